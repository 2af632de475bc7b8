#pragma once

#include <QCoroTask>
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <exception>

// A failure the host reported on a method channel: its code ("bad_args", "ocr_failed" …) and its message,
// which is meant for the expert (the host writes it in French).
class PlatformException : public std::exception {
public:
    PlatformException(QString code, QString message, QVariant details = {});

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariant &details() const { return m_details; }
    // The message, or the code when the host gave none.
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
    QByteArray m_what;
};

// Nobody serves the channel or the method: the host is older than the application, or has no OCR.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(const QString &channel, const QString &method);
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The host's text recognition, reached through the "zentova/ocr" method channel.
class WindowsOcr {
public:
    static inline const QString kChannel = QStringLiteral("zentova/ocr");
    static inline const QString kMethod = QStringLiteral("recognize");

    // The text the host reads in the picture at `path` (empty when it reads nothing). Throws
    // PlatformException when the host reports a failure, MissingPluginException when it does not serve the
    // channel, std::runtime_error when the registry has no channels or the call went unanswered.
    static QCoro::Task<QString> recognizeFile(QString path);
};
