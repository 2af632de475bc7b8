/*
 * Puts a lock check in front of another store's reads. read asks the Secret Service over D-Bus for
 * the path of its default collection, then readUnlessLocked asks that collection for its Locked
 * property. Only a clear yes ends in a failure here; the other answers pass the read on to
 * m_inner. Writes and removals go straight through.
 */
#include "platform/qt/lock_aware_secure_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
// Applies to each of the two calls in turn, so a slow service can hold back a read for nearly 20
// seconds.
constexpr int kDbusProbeTimeoutMs = 10000;

} // namespace

// Only a reference is kept, so inner must outlive this store.
LockAwareSecureStore::LockAwareSecureStore(SecureStore &inner)
    : m_inner(inner)
    , m_calls(new QObject)
{
}

LockAwareSecureStore::~LockAwareSecureStore()
{
    // Deletes the pending watchers and cuts their connections; the handlers capture this and must
    // not run after it is gone.
    delete m_calls.data();
}

void LockAwareSecureStore::read(const QString &key, Callback done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No session bus means nothing to ask, so the read is passed on at once.
    if (!bus.isConnected()) {
        m_inner.read(key, std::move(done));
        return;
    }
    QDBusMessage alias = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(alias, kDbusProbeTimeoutMs), m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_calls,
        [this, key, done = std::move(done)](QDBusPendingCallWatcher *call) mutable {
            call->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *call;
            const QString path = reply.isError() ? QString() : reply.value().path();
            // The Secret Service answers "/" when no collection has the alias.
            if (path.isEmpty() || path == QLatin1String("/")) {
                m_inner.read(key, std::move(done));
                return;
            }
            // The key and the callback move on to the second call; done has not been called yet.
            readUnlessLocked(path, key, std::move(done));
        });
}

void LockAwareSecureStore::write(const QString &key, const QString &value, Callback done)
{
    m_inner.write(key, value, std::move(done));
}

void LockAwareSecureStore::remove(const QString &key, Callback done)
{
    m_inner.remove(key, std::move(done));
}

void LockAwareSecureStore::readUnlessLocked(const QString &collection, const QString &key, Callback done)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(get, kDbusProbeTimeoutMs), m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_calls,
        [this, key, done = std::move(done)](QDBusPendingCallWatcher *call) mutable {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            // An error reply, a timeout included, counts as not locked.
            if (!reply.isError() && reply.value().variant().toBool()) {
                Result locked;
                locked.ok = false;
                // In the store's own terms, as QtKeychain reports a locked collection on a write.
                locked.errorMessage = QStringLiteral("The default collection is locked");
                locked.errorDetails = QStringLiteral("AccessDenied");
                // The inner store is not asked at all, so it cannot report the entry as missing.
                done(std::move(locked));
                return;
            }
            m_inner.read(key, std::move(done));
        });
}
