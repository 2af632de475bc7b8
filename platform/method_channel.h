#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

// One answer to a call on a method channel: a value, an error (code, message, optional details), or
// "not implemented" when nobody serves the channel or the method.
struct MethodAnswer {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::success;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodAnswer success(QVariant value = {})
    {
        MethodAnswer answer;
        answer.value = std::move(value);
        return answer;
    }
    static MethodAnswer error(QString code, QString message, QVariant details = {})
    {
        MethodAnswer answer;
        answer.kind = Kind::error;
        answer.errorCode = std::move(code);
        answer.errorMessage = std::move(message);
        answer.errorDetails = std::move(details);
        return answer;
    }
    static MethodAnswer notImplemented()
    {
        MethodAnswer answer;
        answer.kind = Kind::notImplemented;
        return answer;
    }
};

// What a channel's handler answers through. Copies share one answer: the first one given counts, later
// ones are ignored. It may be kept and answered later, from any thread. A call whose every copy is dropped
// unanswered is answered with the error "no_answer", so that no caller waits forever.
class MethodReply {
public:
    using Deliver = std::function<void(MethodAnswer answer)>;

    explicit MethodReply(Deliver deliver)
        : m_state(std::make_shared<State>(std::move(deliver)))
    {
    }

    void answer(MethodAnswer answer) const { m_state->give(std::move(answer)); }
    void success(QVariant value = {}) const { answer(MethodAnswer::success(std::move(value))); }
    void error(QString code, QString message, QVariant details = {}) const
    {
        answer(MethodAnswer::error(std::move(code), std::move(message), std::move(details)));
    }
    void notImplemented() const { answer(MethodAnswer::notImplemented()); }

private:
    struct State {
        explicit State(Deliver d)
            : deliver(std::move(d))
        {
        }
        ~State()
        {
            give(MethodAnswer::error(QStringLiteral("no_answer"),
                QStringLiteral("The channel's handler dropped the call without answering")));
        }
        State(const State &) = delete;
        State &operator=(const State &) = delete;

        void give(MethodAnswer answer)
        {
            if (!answered.exchange(true))
                deliver(std::move(answer));
        }

        Deliver deliver;
        std::atomic<bool> answered{false};
    };

    std::shared_ptr<State> m_state;
};

// The named method channels between the host and the application: the host sets a handler per channel
// name, the application calls them. Everything runs on the thread that created the registry (the UI
// thread); handlers and callbacks are called later, never from inside `invoke`.
class MethodChannels {
public:
    using Handler = std::function<void(const QString &method, const QVariantMap &arguments, MethodReply reply)>;
    using Callback = std::function<void(MethodAnswer answer)>;

    // Serves `channel` with `handler`, replacing the former one; an empty handler removes it.
    void setHandler(const QString &channel, Handler handler)
    {
        if (handler)
            m_handlers.insert(channel, std::move(handler));
        else
            m_handlers.remove(channel);
    }
    bool hasHandler(const QString &channel) const { return m_handlers.contains(channel); }

    // Calls `method` on `channel`; `done` gets the one answer on this registry's thread.
    void invoke(const QString &channel, const QString &method, const QVariantMap &arguments, Callback done)
    {
        QObject *context = m_context.get();
        QMetaObject::invokeMethod(
            context,
            [this, context, channel, method, arguments, done = std::move(done)]() mutable {
                // Answers given on a worker thread come back to this thread.
                MethodReply reply([context, done](MethodAnswer answer) mutable {
                    QMetaObject::invokeMethod(
                        context, [done, answer = std::move(answer)]() { done(answer); },
                        Qt::QueuedConnection);
                });
                const auto found = m_handlers.constFind(channel);
                if (found == m_handlers.constEnd()) {
                    reply.notImplemented();
                    return;
                }
                // A copy: the handler may replace itself while it runs.
                const Handler handler = *found;
                try {
                    handler(method, arguments, reply);
                } catch (const std::exception &failure) {
                    reply.error(QStringLiteral("error"), QString::fromUtf8(failure.what()));
                }
            },
            Qt::QueuedConnection);
    }

private:
    QHash<QString, Handler> m_handlers;
    // Calls and answers still queued die with the registry; handlers answer before it goes (the host
    // keeps it for the whole run).
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

// One named channel of a registry, as its caller sees it.
class MethodChannel {
public:
    MethodChannel(MethodChannels &channels, QString name)
        : m_channels(&channels)
        , m_name(std::move(name))
    {
    }

    const QString &name() const { return m_name; }
    void invoke(const QString &method, const QVariantMap &arguments, MethodChannels::Callback done) const
    {
        m_channels->invoke(m_name, method, arguments, std::move(done));
    }

private:
    MethodChannels *m_channels;
    QString m_name;
};
