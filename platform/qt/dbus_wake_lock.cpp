/*
 * Keeps the screen awake through asynchronous session-bus calls: the desktop portal is asked
 * first, the ScreenSaver service when the portal call fails. acquire() creates one Grant, shared
 * by the returned hold and the reply handlers, which record in it what must be given back.
 * Destroying the hold marks the Grant released and returns what has arrived so far; a handler that
 * finds the mark returns a later answer itself. The caller gets a hold in every case, and a final
 * failure is only logged.
 */
#include "platform/qt/dbus_wake_lock.h"

#include "platform/qt/diagnostic_line.h"
#include "platform/qt/portal_request.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
// Desktops publish the service at one of these paths.
const QStringList kScreenSaverPaths
    = {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")};
constexpr uint kInhibitIdle = 8;
// Bounds each call: a portal silent for 5 seconds yields an error reply, which starts the
// ScreenSaver attempt.
constexpr int kCallTimeoutMs = 5000;

// What the desktop granted a hold, shared between the hold and the answers still on their way.
struct Grant {
    // Set once, by the hold's destructor; from then on an arriving grant is returned at once and
    // no new attempt starts.
    bool released = false;
    QString requestPath;     // portal: the request to close
    QString screenSaverPath; // ScreenSaver: where the cookie came from
    uint cookie = 0;
    // Kept apart from the cookie's value, so that a cookie of 0 is still given back.
    bool hasCookie = false;
};

void warn(const QString &reason)
{
    DiagnosticLine::write(QStringLiteral("⚠️ Mise en veille de l'écran non empêchée: ") + reason);
}

// Returns whatever the grant holds at this moment, without waiting for a reply. Each part is
// cleared once sent, so a second call releases nothing twice, and a call on an empty grant sends
// nothing.
void giveBack(Grant &grant)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!grant.requestPath.isEmpty()) {
        bus.send(QDBusMessage::createMethodCall(QLatin1String(kPortalService), grant.requestPath,
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
        grant.requestPath.clear();
    }
    if (grant.hasCookie) {
        QDBusMessage uninhibit = QDBusMessage::createMethodCall(
            kScreenSaverService, grant.screenSaverPath, kScreenSaverInterface, QStringLiteral("UnInhibit"));
        uninhibit << grant.cookie;
        bus.send(uninhibit);
        grant.hasCookie = false;
    }
}

// Sends the message and later passes the typed reply to the handler from the event loop. An error,
// a timeout or a reply of the wrong type all reach the handler as reply.isError().
template<typename Reply, typename Handler>
void callAsync(const QDBusMessage &message, Handler handler)
{
    // Owned by the application, so that an answer still awaited when it ends is not leaked.
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [handler = std::move(handler)](QDBusPendingCallWatcher *pending) {
            pending->deleteLater();
            handler(Reply(*pending));
        });
}

// Tries one path and, from its reply handler, the next. With two paths, an unknown object at index
// 0 leads to index 1 (0 + 1 < 2); the same error there ends in the warning (1 + 1 is not < 2).
// Other errors, a timeout included, warn at once.
void inhibitScreenSaver(std::shared_ptr<Grant> grant, QString reason, int pathIndex)
{
    const QString path = kScreenSaverPaths.at(pathIndex);
    QDBusMessage inhibit
        = QDBusMessage::createMethodCall(kScreenSaverService, path, kScreenSaverInterface, QStringLiteral("Inhibit"));
    inhibit << QCoreApplication::applicationName() << reason;
    callAsync<QDBusPendingReply<uint>>(inhibit, [grant, reason, path, pathIndex](const QDBusPendingReply<uint> &reply) {
        if (reply.isError()) {
            if (grant->released)
                return;
            // The service is there but not at this path: try the next one.
            const QDBusError::ErrorType error = reply.error().type();
            const bool anotherPath = (error == QDBusError::UnknownObject || error == QDBusError::UnknownMethod
                                         || error == QDBusError::UnknownInterface)
                && pathIndex + 1 < kScreenSaverPaths.size();
            if (anotherPath)
                inhibitScreenSaver(grant, reason, pathIndex + 1);
            else
                warn(reply.error().message());
            return;
        }
        // UnInhibit must go to the path that issued the cookie, so both are recorded before any
        // release.
        grant->screenSaverPath = path;
        grant->cookie = reply.value();
        grant->hasCookie = true;
        if (grant->released)
            giveBack(*grant);
    });
}

void inhibitThroughPortal(std::shared_ptr<Grant> grant, QString reason)
{
    QDBusMessage inhibit = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    inhibit << QString() << kInhibitIdle << QVariantMap{{QStringLiteral("reason"), reason}};
    callAsync<QDBusPendingReply<QDBusObjectPath>>(inhibit, [grant, reason](const QDBusPendingReply<QDBusObjectPath> &reply) {
        if (reply.isError()) {
            // Any portal error leads to the older service, unless the hold is already gone and
            // nothing needs inhibiting.
            if (!grant->released)
                inhibitScreenSaver(grant, reason, 0);
            return;
        }
        grant->requestPath = reply.value().path();
        if (grant->released)
            giveBack(*grant);
    });
}

class DBusHold : public WakeLock::Hold {
public:
    explicit DBusHold(std::shared_ptr<Grant> grant)
        : m_grant(std::move(grant))
    {
    }
    // The flag serves an answer still on its way: giveBack() finds nothing to return yet, and the
    // reply handler does it later through its own share of the Grant.
    ~DBusHold() override
    {
        m_grant->released = true;
        giveBack(*m_grant);
    }
    DBusHold(const DBusHold &) = delete;
    DBusHold &operator=(const DBusHold &) = delete;

private:
    std::shared_ptr<Grant> m_grant;
};

} // namespace

std::unique_ptr<WakeLock::Hold> DBusWakeLock::acquire(const QString &reason)
{
    auto grant = std::make_shared<Grant>();
    if (!QDBusConnection::sessionBus().isConnected())
        warn(QStringLiteral("pas de bus de session"));
    else
        inhibitThroughPortal(grant, reason);
    // Without a session bus the hold is still non-null; its Grant stays empty, so destroying it
    // sends nothing.
    return std::make_unique<DBusHold>(grant);
}
