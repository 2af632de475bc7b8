#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRect>
#include <QString>
#include <QTest>

#include <optional>

// The accessibility bus (AT-SPI) of the test's private D-Bus session, as a desktop starts it for a screen
// reader; and a small client of it that finds an application's controls by role and name and acts on them.

namespace accessibility_bus {

inline const QString kBus = QStringLiteral("org.a11y.Bus");
inline const QString kBusPath = QStringLiteral("/org/a11y/bus");
inline const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
inline const QString kAction = QStringLiteral("org.a11y.atspi.Action");
inline const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
inline const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");

// Starts the session's accessibility bus (its launcher is activated by D-Bus) and returns its address;
// empty on failure. Its socket goes to a folder of this D-Bus session rather than the user's folders; the
// folder outlives the test, since the bus serves every later test of the session.
inline QString start(QString *error)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        *error = QStringLiteral("no D-Bus session (run inside dbus-run-session)");
        return QString();
    }
    const QByteArray sessionKey = QCryptographicHash::hash(qgetenv("DBUS_SESSION_BUS_ADDRESS"),
        QCryptographicHash::Sha1).toHex().left(16);
    const QString runtimeDir = QDir::tempPath() + QStringLiteral("/zentova-a11y-") + QString::fromLatin1(sessionKey);
    if (!QDir().mkpath(runtimeDir)
        || !QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QStringLiteral("cannot make ") + runtimeDir;
        return QString();
    }
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage environment = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    QMap<QString, QString> variables{{QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir}};
    if (qEnvironmentVariableIsSet("DISPLAY"))
        variables.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    environment << QVariant::fromValue(variables);
    const QDBusMessage updated = session.call(environment, QDBus::Block, 10000);
    if (updated.type() == QDBusMessage::ErrorMessage) {
        *error = updated.errorMessage();
        return QString();
    }
    const QDBusReply<QString> address = session.call(
        QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("GetAddress")), QDBus::Block, 20000);
    if (!address.isValid() || address.value().isEmpty()) {
        *error = QStringLiteral("the accessibility bus did not start: ") + address.error().message();
        return QString();
    }
    return address.value();
}

// One accessible object on the bus: the application's connection and the object's path.
struct Node {
    QString service;
    QString path;
};

// A client of the accessibility bus, as a screen reader is.
class Client {
public:
    explicit Client(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("zentova-test-atspi")))
    {
    }
    ~Client() { QDBusConnection::disconnectFromBus(QStringLiteral("zentova-test-atspi")); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_bus.isConnected(); }

    // The root of the application whose process is `pid`, once it has joined the bus.
    std::optional<Node> application(qint64 pid)
    {
        for (const Node &app : children({QStringLiteral("org.a11y.atspi.Registry"), kRoot})) {
            const QDBusReply<uint> owner = m_bus.interface()->servicePid(app.service);
            if (owner.isValid() && owner.value() == pid)
                return app;
        }
        return std::nullopt;
    }

    QList<Node> children(const Node &node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, kAccessible,
            QStringLiteral("GetChildren"));
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        QList<Node> list;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return list;
        const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QString service;
            QDBusObjectPath path;
            array.beginStructure();
            array >> service >> path;
            array.endStructure();
            list.append({service, path.path()});
        }
        array.endArray();
        return list;
    }

    QString name(const Node &node) { return property(node, QStringLiteral("Name")).toString(); }
    QString description(const Node &node) { return property(node, QStringLiteral("Description")).toString(); }

    QString roleName(const Node &node)
    {
        const QDBusReply<QString> reply = m_bus.call(
            QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetRoleName")),
            QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QString();
    }

    // The first node under `root` (depth first) with that role name and accessible name.
    std::optional<Node> find(const Node &root, const QString &role, const QString &name, int depth = 0)
    {
        if (depth > 40)
            return std::nullopt;
        for (const Node &child : children(root)) {
            if (name == this->name(child) && roleName(child) == role)
                return child;
            if (const auto found = find(child, role, name, depth + 1))
                return found;
        }
        return std::nullopt;
    }

    // Polls for the node until the deadline (the application builds its screens at its own pace).
    std::optional<Node> waitFor(const Node &root, const QString &role, const QString &name, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            if (const auto found = find(root, role, name))
                return found;
            QTest::qWait(200);
        } while (clock.elapsed() < timeoutMs);
        return std::nullopt;
    }

    // Runs the node's action called `action` ("Press", "Toggle"...); false when it has none or refused.
    bool doAction(const Node &node, const QString &action)
    {
        const QDBusMessage names = m_bus.call(
            QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("GetActions")),
            QDBus::Block, 5000);
        if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty())
            return false;
        const QDBusArgument array = names.arguments().constFirst().value<QDBusArgument>();
        int index = -1;
        int i = 0;
        array.beginArray();
        while (!array.atEnd()) {
            QString actionName, description, keyBinding;
            array.beginStructure();
            array >> actionName >> description >> keyBinding;
            array.endStructure();
            if (index < 0 && actionName == action)
                index = i;
            ++i;
        }
        array.endArray();
        if (index < 0)
            return false;
        QDBusMessage call
            = QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("DoAction"));
        call << index;
        const QDBusReply<bool> done = m_bus.call(call, QDBus::Block, 5000);
        return done.isValid() && done.value();
    }

    // Gives the control the keyboard focus, as a screen reader's "go to" does.
    bool grabFocus(const Node &node)
    {
        const QDBusReply<bool> done = m_bus.call(QDBusMessage::createMethodCall(node.service, node.path,
                                                     QStringLiteral("org.a11y.atspi.Component"),
                                                     QStringLiteral("GrabFocus")),
            QDBus::Block, 5000);
        return done.isValid() && done.value();
    }

    // Where the control is on the screen (empty when it has no extents), to point at it with the pointer.
    QRect extents(const Node &node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            node.service, node.path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"));
        call << uint(0); // screen coordinates
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        return QRect(x, y, width, height);
    }

    // Whether the control is drawn now (AT-SPI's "showing" state): hidden ones stay in the tree.
    bool showing(const Node &node)
    {
        constexpr int kShowing = 25;
        const QDBusMessage reply = m_bus.call(
            QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetState")),
            QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QDBusArgument words = reply.arguments().constFirst().value<QDBusArgument>();
        QList<uint> bits;
        words.beginArray();
        while (!words.atEnd()) {
            uint word = 0;
            words >> word;
            bits.append(word);
        }
        words.endArray();
        return bits.size() > kShowing / 32 && (bits[kShowing / 32] >> (kShowing % 32) & 1u) != 0;
    }

private:
    QVariant property(const Node &node, const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << kAccessible << name;
        const QDBusReply<QDBusVariant> reply = m_bus.call(call, QDBus::Block, 5000);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    QDBusConnection m_bus;
};

} // namespace accessibility_bus
