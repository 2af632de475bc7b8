#pragma once

#include <QDBusArgument>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// A file-chooser filter as the portal takes it: a name and (kind, pattern) rules, kind 0 a glob, 1 a MIME type.
struct PortalFileFilter {
    struct Rule {
        uint kind = 0;
        QString pattern;
    };
    QString name;
    QList<Rule> rules;
};
Q_DECLARE_METATYPE(PortalFileFilter::Rule)
Q_DECLARE_METATYPE(PortalFileFilter)
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter::Rule &rule);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter::Rule &rule);
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter &filter);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter &filter);

// One call of a desktop portal that answers through a Request object: the call returns the request's
// path, the outcome comes later with the request's Response signal. The request deletes itself once it
// has called `done`, which happens exactly once, on the calling thread: with the response, with the
// call's error, or when the portal leaves the bus before it answered.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // Registers the D-Bus types of the portal's arguments (file filters, lists of file descriptors).
    static void registerTypes();

    struct Outcome {
        enum class Kind { answered, cancelled, failed };
        Kind kind = Kind::failed;
        QVariantMap results;
        QString errorName;    // failed: the D-Bus error name, empty when the portal answered "other"
        QString errorMessage; // failed: readable reason
    };
    using Callback = std::function<void(Outcome outcome)>;

    // Calls `interface`.`method` on the portal with `arguments` followed by `options` (a handle token is
    // added to them, so that the response cannot arrive before we listen to it).
    static void start(const QString &interface, const QString &method, const QVariantList &arguments,
        QVariantMap options, Callback done);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);
    void onPortalGone();

private:
    explicit PortalRequest(Callback done);
    void listen(const QString &path);
    void finish(Outcome outcome);

    Callback m_done;
    QString m_path;
    bool m_finished = false;
};
