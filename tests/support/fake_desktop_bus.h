#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class FakeDesktopObject;
class QProcess;

// The session bus of a test program: the private session of scripts/test, or else a dbus-daemon of its
// own for the program's lifetime. Create it before the first use of the session bus.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

private:
    std::unique_ptr<QProcess> m_daemon;
};

// Fake desktop services (portal, ScreenSaver, FileManager1) on the session bus, served by a connection of
// their own in a thread of their own: calls from the code under test really cross the bus daemon.
// It records the calls of this program's session-bus connection (other programs on a shared bus are
// answered, not recorded) and answers as the test scripted it. Thread-safe.
class FakeDesktopBus {
public:
    static constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
    static constexpr char kScreenSaver[] = "org.freedesktop.ScreenSaver";
    static constexpr char kFileManager[] = "org.freedesktop.FileManager1";

    // How a method answers.
    enum class Answer { grant, refuse, hold };

    struct Call {
        QString path;
        QString interface;
        QString member;
        QVariantList arguments;
        QStringList attachmentPaths;        // e-mail: where each passed descriptor points
        QList<QByteArray> attachmentContents; // e-mail: what can be read through it
    };

    FakeDesktopBus();
    ~FakeDesktopBus();
    FakeDesktopBus(const FakeDesktopBus &) = delete;
    FakeDesktopBus &operator=(const FakeDesktopBus &) = delete;

    // Owns a well-known name; a name not owned makes the bus answer "service unknown".
    bool own(const QString &name);

    // Scripting, set before the calls it scripts. `screenSaverPaths`: where that service answers (other
    // paths: "unknown object").
    Answer inhibit = Answer::grant;
    Answer screenSaverInhibit = Answer::grant;
    QStringList screenSaverPaths{QStringLiteral("/org/freedesktop/ScreenSaver")};
    uint emailResponse = 0;       // the Request's Response code of ComposeEmail
    uint fileChooserResponse = 0; // ... of OpenFile and SaveFile
    QStringList chosenUris;       // the "uris" of a file chooser's answer
    Answer showItems = Answer::grant;

    // Answers the calls held so far (Answer::hold) as granted.
    void releaseHeld();

    QList<Call> calls() const;
    QList<Call> calls(const QString &member) const;

private:
    friend class FakeDesktopObject;
    QDBusConnection connection() const;

    mutable QMutex m_mutex;
    QString m_connectionName;
    QString m_client; // unique name of the program's session-bus connection
    QThread m_thread;
    FakeDesktopObject *m_object = nullptr;
    QList<Call> m_calls;
    QList<QDBusMessage> m_held;
    uint m_nextCookie = 100;
    int m_nextRequest = 1;
};
