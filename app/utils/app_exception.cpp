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
