#pragma once

#include "platform/incoming_links.h"

#include <map>

// The incoming-link stream of the running instance: the host delivers links that a second start
// forwarded, subscribers receive them on the UI thread.
class LinkStream : public IncomingLinks {
public:
    SubscriptionId subscribe(Handler handler) override;
    void unsubscribe(SubscriptionId id) override;

    void deliver(const QString &link);

private:
    std::map<SubscriptionId, Handler> m_handlers;
    SubscriptionId m_nextId = 1;
};
