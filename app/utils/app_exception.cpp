/*
 * Turns failures into text, for what() and for caught exceptions of any type.
 */
#include "app/utils/app_exception.h"

AppException::AppException(QString message)
    : m_message(std::move(message))
    , m_what(text().toUtf8())
{
}

QString AppException::text() const
{
    return QStringLiteral("Exception: ") + m_message;
}

// The pointer must not be null: it is rethrown to learn its type.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("erreur inconnue");
    }
}
