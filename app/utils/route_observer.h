#pragma once

#include <QHash>
#include <QList>

// A screen that wants to know about navigation around its own route.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    // Its route was pushed (also called once when it subscribes).
    virtual void didPush() { }
    // The route above its own was popped: it is on top again.
    virtual void didPopNext() { }
    // Another route was pushed above its own.
    virtual void didPushNext() { }
    // Its own route was popped.
    virtual void didPop() { }
};

// Observer of page routes. The navigator reports pushes and pops; screens subscribe with their route.
class RouteObserver {
public:
    void subscribe(RouteAware *aware, int route);
    // From every route it was subscribed to.
    void unsubscribe(RouteAware *aware);

    void didPush(int route, int previousRoute);
    void didPop(int route, int previousRoute);

private:
    void notify(int route, void (RouteAware::*callback)());

    QHash<int, QList<RouteAware *>> m_subscribers;
};

// The one observer of the application's navigator.
RouteObserver &routeObserver();
