#include "platform/qt/link_stream.h"

#include <vector>

IncomingLinks::SubscriptionId LinkStream::subscribe(Handler handler)
{
    const SubscriptionId id = m_nextId++;
    m_handlers.emplace(id, std::move(handler));
    return id;
}

void LinkStream::unsubscribe(SubscriptionId id)
{
    m_handlers.erase(id);
}

void LinkStream::deliver(const QString &link)
{
    // A handler may unsubscribe itself (or others) while being called: walk a snapshot of the ids.
    std::vector<SubscriptionId> ids;
    ids.reserve(m_handlers.size());
    for (const auto &entry : m_handlers)
        ids.push_back(entry.first);
    for (const SubscriptionId id : ids) {
        const auto it = m_handlers.find(id);
        if (it == m_handlers.end())
            continue;
        const Handler handler = it->second;
        handler(link);
    }
}
