/*
 * Keeps the subscribers of each route and turns pushes and pops into callbacks, first for the
 * previous route's screens, then for those of the route itself.
 */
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
    // Comes last because the callback may change m_subscribers, which can invalidate the list
    // reference.
    aware->didPush();
}

void RouteObserver::unsubscribe(RouteAware *aware)
{
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        it->removeAll(aware);
        // Routes left without subscribers are dropped; erase supplies the next iterator, as the
        // erased one is no longer valid.
        it = it->isEmpty() ? m_subscribers.erase(it) : std::next(it);
    }
}

void RouteObserver::didPush(int route, int previousRoute)
{
    notify(previousRoute, &RouteAware::didPushNext);
    notify(route, &RouteAware::didPush);
}

void RouteObserver::didPop(int route, int previousRoute)
{
    notify(previousRoute, &RouteAware::didPopNext);
    notify(route, &RouteAware::didPop);
}

// Callbacks may subscribe or unsubscribe: the walk goes over a copy, skipping those removed meanwhile.
void RouteObserver::notify(int route, void (RouteAware::*callback)())
{
    for (RouteAware *aware : m_subscribers.value(route))
        if (m_subscribers.value(route).contains(aware))
            (aware->*callback)();
}
