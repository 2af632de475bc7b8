/*
 * Makes portal calls whose real answer arrives later as a Response signal, and marshals the file
 * filters they take. start creates a request object, subscribes to the expected path, and only
 * then sends the call. A response, a call error or the loss of the portal each lead to finish,
 * which reports the first of them and drops the rest. The request owns its two watchers, so they
 * go when it is deleted.
 */
#include "platform/qt/portal_request.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include <atomic>

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The path the portal gives a request made with `token` by this connection: the sender's unique name
// without its colon, dots as underscores.
QString expectedRequestPath(const QDBusConnection &bus, const QString &token)
{
    // For example, sender :1.42 and token zentova7 give
    // /org/freedesktop/portal/desktop/request/1_42/zentova7.
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
}

QString nextToken()
{
    // Makes tokens unique within the process, so that two open requests never share a path; the
    // sender's name separates processes.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("zentova%1").arg(++counter);
}

} // namespace

// Written as the D-Bus structure (us). The field order is the wire format and must match the
// reading operator.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter::Rule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter::Rule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

// Nests the rules as an array, giving (sa(us)); the rules go through the operator for Rule.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

void PortalRequest::registerTypes()
{
    // A static local is initialised once, even with several threads, so repeated calls cost
    // nothing.
    static const bool once = [] {
        qDBusRegisterMetaType<PortalFileFilter::Rule>();
        qDBusRegisterMetaType<QList<PortalFileFilter::Rule>>();
        qDBusRegisterMetaType<PortalFileFilter>();
        qDBusRegisterMetaType<QList<PortalFileFilter>>();
        qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
        return true;
    }();
    Q_UNUSED(once);
}

// Owned by the application, so that a request still open when it ends is not leaked.
PortalRequest::PortalRequest(Callback done)
    : QObject(QCoreApplication::instance())
    , m_done(std::move(done))
{
}

void PortalRequest::start(const QString &interface, const QString &method, const QVariantList &arguments,
    QVariantMap options, Callback done)
{
    registerTypes();
    // No one else holds this pointer: the request lives until finish schedules its deletion.
    auto *request = new PortalRequest(std::move(done));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Outcome outcome;
        outcome.errorName = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
        outcome.errorMessage = QStringLiteral("no session bus");
        // Never answer from inside the call.
        QMetaObject::invokeMethod(
            request, [request, outcome] { request->finish(outcome); }, Qt::QueuedConnection);
        return;
    }

    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    request->listen(expectedRequestPath(bus, token));

    // If the portal process dies, no Response will come; this watcher ends the wait.
    auto *portalWatcher = new QDBusServiceWatcher(QLatin1String(kPortalService), bus,
        QDBusServiceWatcher::WatchForUnregistration, request);
    connect(portalWatcher, &QDBusServiceWatcher::serviceUnregistered, request, &PortalRequest::onPortalGone);

    QDBusMessage call
        = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath), interface, method);
    // Portal methods take their options map as the last argument.
    call.setArguments(arguments + QVariantList{options});
    // The reply only says that the request was opened. The user may take any time after that, as
    // the outcome comes by signal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *pending;
        // The portal refused the call or could not be reached, so no Response will follow.
        if (reply.isError()) {
            Outcome outcome;
            outcome.errorName = reply.error().name();
            outcome.errorMessage = reply.error().message();
            request->finish(outcome);
            return;
        }
        // Portals older than the handle token choose the path themselves.
        if (reply.value().path() != request->m_path)
            request->listen(reply.value().path());
    });
}

// Moves the subscription to path. The old one is removed first, so that the request listens to one
// path at a time; on the first call m_path is empty and there is none to remove.
void PortalRequest::listen(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_path.isEmpty())
        bus.disconnect(QLatin1String(kPortalService), m_path, kRequestInterface, QStringLiteral("Response"), this,
            SLOT(onResponse(uint, QVariantMap)));
    m_path = path;
    // The signal is bound by its signature text, so the slot's parameter types must stay uint and
    // QVariantMap.
    bus.connect(QLatin1String(kPortalService), m_path, kRequestInterface, QStringLiteral("Response"), this,
        SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::onResponse(uint response, const QVariantMap &results)
{
    Outcome outcome;
    outcome.results = results;
    // The portal answers 0 for success and 1 for a cancel by the user; other codes, such as 2,
    // become a failure with the number in its message.
    switch (response) {
    case 0:
        outcome.kind = Outcome::Kind::answered;
        break;
    case 1:
        outcome.kind = Outcome::Kind::cancelled;
        break;
    default:
        outcome.kind = Outcome::Kind::failed;
        outcome.errorMessage = QStringLiteral("the portal ended the request (response %1)").arg(response);
        break;
    }
    finish(outcome);
}

void PortalRequest::onPortalGone()
{
    Outcome outcome;
    outcome.errorName = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
    outcome.errorMessage = QStringLiteral("the portal left the bus before it answered");
    finish(outcome);
}

void PortalRequest::finish(Outcome outcome)
{
    // Deletion is deferred, so another event can still arrive after the first outcome; this keeps
    // done from being called twice.
    if (m_finished)
        return;
    m_finished = true;
    // Empty when there was no session bus, as listen was not called then.
    if (!m_path.isEmpty())
        QDBusConnection::sessionBus().disconnect(QLatin1String(kPortalService), m_path, kRequestInterface,
            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    deleteLater();
    // Moved to a local, so the callback and what it captured no longer depend on the request while
    // it runs.
    const Callback done = std::move(m_done);
    done(std::move(outcome));
}
