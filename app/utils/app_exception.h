#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure carrying a French message for the expert. Screens show text(), after their own prefix.
class AppException : public std::exception {
public:
    explicit AppException(QString message);

    const QString &message() const { return m_message; }
    // "Exception: " + message: the form screens and the session controller show.
    QString text() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The text form of any caught failure, for log lines and messages: what() of a standard exception (for
// AppException its text()), "erreur inconnue" for anything else.
QString failureText(const std::exception_ptr &failure);
