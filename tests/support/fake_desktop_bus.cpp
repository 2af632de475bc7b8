/*
 * Gives tests a session bus of their own and stands in on it for the desktop portal, the screen
 * saver service and the file manager. Calls arrive on a worker thread, where one object serving
 * all paths picks a branch by interface and member, records the call and replies as the test has
 * set. The test's thread reads the records and lets held replies go, so records and held replies
 * are shared under one mutex. The private bus must be set up before the fake connects, because the
 * bus address comes from the environment.
 */
#include "tests/support/fake_desktop_bus.h"

#include <QAtomicInt>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QtGlobal>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Builds the path that a portal client can work out beforehand from its unique bus name and its
// token: sender ":1.42" with token "t7" gives /org/freedesktop/portal/desktop/request/1_42/t7. The
// colon is dropped and dots become underscores, since D-Bus object paths allow neither.
QString requestPath(const QDBusMessage &call, const QString &token)
{
    QString sender = call.service();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
}

// Arguments of a call served by a virtual object arrive as raw D-Bus values: maps and string lists are
// made plain Qt values here.
QVariant plain(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Only the outer map is unpacked: a container inside one of its variants, such as
    // attachment_fds, is still a raw argument afterwards.
    if (argument.currentSignature() == QLatin1String("a{sv}"))
        return qdbus_cast<QVariantMap>(argument);
    if (argument.currentSignature() == QLatin1String("as"))
        return qdbus_cast<QStringList>(argument);
    return value;
}

// Accepts the list raw, as it comes out of an options map, or already converted; an absent option
// gives an empty list.
QList<QDBusUnixFileDescriptor> descriptors(const QVariant &value)
{
    QList<QDBusUnixFileDescriptor> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QDBusUnixFileDescriptor>>();
    return list;
}

} // namespace

// Serves every path of the fake services on the fake's own connection.
class FakeDesktopObject : public QDBusVirtualObject {
public:
    explicit FakeDesktopObject(FakeDesktopBus &bus)
        : m_bus(bus)
    {
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        m_sender = message.service();
        QVariantList arguments;
        for (const QVariant &argument : message.arguments())
            arguments.append(plain(argument));
        FakeDesktopBus::Call call{message.path(), message.interface(), message.member(), arguments, {}, {}};
        const QString member = message.member();
        const QString interface = message.interface();

        if (interface == QLatin1String("org.freedesktop.portal.Email") && member == QLatin1String("ComposeEmail")) {
            const QVariantMap options = arguments.value(1).toMap();
            for (const QDBusUnixFileDescriptor &fd : descriptors(options.value(QStringLiteral("attachment_fds")))) {
                char target[4096] = {};
                const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd.fileDescriptor());
                const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
                // readlink() adds no terminator and returns -1 on failure, so the path is cut at
                // the returned length and a failure leaves an empty entry.
                call.attachmentPaths.append(QString::fromLocal8Bit(target, length > 0 ? length : 0));
                QFile file;
                // The descriptor belongs to fd, which closes it, so the file must not. Paths and
                // contents both get an entry for each descriptor, even on failure, so one index
                // means the same attachment in both lists.
                if (file.open(fd.fileDescriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                    call.attachmentContents.append(file.readAll());
                else
                    call.attachmentContents.append(QByteArray());
            }
            // Recorded before the answer goes out, so a client that has its answer already finds
            // the call in calls().
            record(call);
            answerRequest(message, connection, options, lockedValue(m_bus.emailResponse), {});
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.FileChooser")) {
            const QVariantMap options = arguments.value(2).toMap();
            record(call);
            QVariantMap results;
            results.insert(QStringLiteral("uris"), lockedValue(m_bus.chosenUris));
            answerRequest(message, connection, options, lockedValue(m_bus.fileChooserResponse), results);
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.Inhibit") && member == QLatin1String("Inhibit")) {
            record(call);
            // Locked only after record(), which takes the same mutex itself, and kept through
            // answer(), which relies on it. The request number is used up even when the call is
            // then refused or held.
            QMutexLocker lock(&m_bus.m_mutex);
            const QString path = requestPath(message, QStringLiteral("inhibit%1").arg(m_bus.m_nextRequest++));
            return answer(message, connection, m_bus.inhibit, {QVariant::fromValue(QDBusObjectPath(path))});
        }
        if (interface == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
            record(call);
            connection.send(message.createReply());
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.ScreenSaver")) {
            // A path the test did not list answers like a missing object, and the call is not
            // recorded.
            if (!lockedValue(m_bus.screenSaverPaths).contains(message.path())) {
                connection.send(message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("no such object")));
                return true;
            }
            record(call);
            if (member == QLatin1String("Inhibit")) {
                QMutexLocker lock(&m_bus.m_mutex);
                return answer(message, connection, m_bus.screenSaverInhibit, {m_bus.m_nextCookie++});
            }
            // Members other than Inhibit get an empty reply, whatever screenSaverInhibit says.
            connection.send(message.createReply());
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.FileManager1") && member == QLatin1String("ShowItems")) {
            record(call);
            QMutexLocker lock(&m_bus.m_mutex);
            return answer(message, connection, m_bus.showItems, {});
        }
        // An error reply lets the caller fail at once instead of waiting for its timeout. These
        // calls are not recorded.
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("not faked: ") + member));
        return true;
    }

private:
    // The parameter is a reference so that the copy is made under the lock; passed by value, it
    // would be copied before the lock is taken.
    template<typename T>
    T lockedValue(const T &value)
    {
        QMutexLocker lock(&m_bus.m_mutex);
        return value;
    }

    void record(const FakeDesktopBus::Call &call)
    {
        QMutexLocker lock(&m_bus.m_mutex);
        // Other programs on a shared session bus are answered, not counted.
        if (m_sender == m_bus.m_client)
            m_bus.m_calls.append(call);
    }

    // Called with the mutex held.
    bool answer(const QDBusMessage &message, const QDBusConnection &connection, FakeDesktopBus::Answer how,
        const QVariantList &values)
    {
        switch (how) {
        case FakeDesktopBus::Answer::grant:
            connection.send(message.createReply(values));
            break;
        case FakeDesktopBus::Answer::refuse:
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused by the test")));
            break;
        case FakeDesktopBus::Answer::hold:
            // The reply is built now and kept; the caller gets nothing until releaseHeld() sends
            // it.
            m_bus.m_held.append(message.createReply(values));
            break;
        }
        return true;
    }

    // The call returns the request's path, then the request answers with its Response signal.
    void answerRequest(const QDBusMessage &message, const QDBusConnection &connection, const QVariantMap &options,
        uint response, const QVariantMap &results)
    {
        const QString path = requestPath(message, options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusMessage signal
            = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
    }

    FakeDesktopBus &m_bus;
    QString m_sender; // of the call being handled
};

// Build this before the first use of QDBusConnection::sessionBus(), which connects once and keeps
// that connection. The daemon's death signal follows the thread that starts it, so that thread
// must last as long as the bus is needed.
PrivateSessionBus::PrivateSessionBus()
{
    if (qEnvironmentVariableIsSet("ZENTOVA_PRIVATE_DBUS") && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return;
    // Never the user's own session: a real portal there would answer instead of the fakes.
    m_daemon = std::make_unique<QProcess>();
    // The daemon goes with the test, also when the test crashes.
    m_daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without forking, the daemon stays our direct child, so terminate() and the death signal
    // reach it. It prints its address on standard output, which is read below.
    m_daemon->start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted() || !m_daemon->waitForReadyRead(10000))
        qFatal("dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_daemon->readLine().trimmed());
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (!m_daemon)
        return;
    m_daemon->terminate();
    // A daemon that ignores the request for five seconds is killed; the last wait then collects
    // it.
    if (!m_daemon->waitForFinished(5000))
        m_daemon->kill();
    m_daemon->waitForFinished(5000);
}

FakeDesktopBus::FakeDesktopBus()
{
    m_client = QDBusConnection::sessionBus().baseService();
    static QAtomicInt instances;
    // Qt's connection names are shared by the whole process, so each instance takes a number:
    // fake-desktop-0, then fake-desktop-1.
    m_connectionName = QStringLiteral("fake-desktop-%1").arg(instances.fetchAndAddRelaxed(1));
    // The thread must be running before the blocking call below, which waits for its event loop to
    // do the registration.
    m_thread.start();
    m_object = new FakeDesktopObject(*this);
    m_object->moveToThread(&m_thread);
    QDBusConnection bus = connection();
    if (!bus.isConnected())
        qFatal("the fake desktop services cannot reach the session bus");
    // Registered from the object's own thread, where the bus creates its helpers.
    QMetaObject::invokeMethod(
        m_object, [bus, this]() mutable { bus.registerVirtualObject(QStringLiteral("/"), m_object, QDBusConnection::SubPath); },
        Qt::BlockingQueuedConnection);
}

FakeDesktopBus::~FakeDesktopBus()
{
    {
        // The inner scope drops this handle before the named connection is closed.
        QDBusConnection bus = connection();
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
    // Deleted only once its thread has ended, as it could otherwise still be handling a call.
    delete m_object;
}

// Qt returns the existing connection when the name is already in use, so repeated calls share one
// connection.
QDBusConnection FakeDesktopBus::connection() const
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
}

// False when another connection holds the name. The handlers go by path, interface and member, and
// do not check which names are owned.
bool FakeDesktopBus::own(const QString &name)
{
    return connection().registerService(name);
}

void FakeDesktopBus::releaseHeld()
{
    // Held across sending and clearing: a reply added by answer() in between would be cleared
    // without being sent.
    QMutexLocker lock(&m_mutex);
    QDBusConnection bus = connection();
    for (const QDBusMessage &reply : std::as_const(m_held))
        bus.send(reply);
    m_held.clear();
}

QList<FakeDesktopBus::Call> FakeDesktopBus::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QList<FakeDesktopBus::Call> FakeDesktopBus::calls(const QString &member) const
{
    // Matches the member alone, so "Inhibit" returns the portal's calls and the screen saver's
    // together, oldest first.
    QMutexLocker lock(&m_mutex);
    QList<Call> matching;
    for (const Call &call : m_calls)
        if (call.member == member)
            matching.append(call);
    return matching;
}
