#include "app/utils/route_observer.h"

RouteObserver &routeObserver()
{
    static RouteObserver observer;
    return observer;
}

void RouteObserver::subscribe(RouteAware *aware, int route)
{
    QList<RouteAware *> &list = m_subscribers[route];
    if (list.contains(aware))
        return;
    list.append(aware);
    aware->didPush();
}

void RouteObserver::unsubscribe(RouteAware *aware)
{
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        it->removeAll(aware);
        it = it->isEmpty() ? m_subscribers.erase(it) : std::next(it);
    }
}

// Callbacks may subscribe or unsubscribe: each walk goes over a copy, skipping those removed meanwhile.
void RouteObserver::didPush(int route, int previousRoute)
{
    for (RouteAware *aware : subscribers(previousRoute))
        if (m_subscribers.value(previousRoute).contains(aware))
            aware->didPushNext();
    for (RouteAware *aware : subscribers(route))
        if (m_subscribers.value(route).contains(aware))
            aware->didPush();
}

void RouteObserver::didPop(int route, int previousRoute)
{
    for (RouteAware *aware : subscribers(previousRoute))
        if (m_subscribers.value(previousRoute).contains(aware))
            aware->didPopNext();
    for (RouteAware *aware : subscribers(route))
        if (m_subscribers.value(route).contains(aware))
            aware->didPop();
}
