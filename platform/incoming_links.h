#pragma once

#include <QString>

#include <functional>

// Stream of app links (sign-in redirects) that reach the running instance, for example forwarded by a
// second start of the program.
class IncomingLinks {
public:
    using Handler = std::function<void(const QString &link)>;
    using SubscriptionId = quint64;

    virtual ~IncomingLinks() = default;

    // Handlers are called on the UI thread, in subscription order, for every link delivered after they
    // subscribed.
    virtual SubscriptionId subscribe(Handler handler) = 0;
    virtual void unsubscribe(SubscriptionId id) = 0;
};
