/*
 * Registers itself with Ui for its lifetime and turns each call into entries in public lists that
 * the test reads. Progress dialogs and routes draw their ids from one counter, so an id is never
 * shared between them. Pushes and pops are also reported to the route observer. Confirmations
 * without a scripted answer suspend their caller on a promise in m_pending, which
 * closeAllAboveFirst() or the destructor answers with false.
 */
#pragma once

// A scripted Ui for controller tests: records snack bars and pushes, answers confirmations from a queue
// (or keeps them open until closeAllAboveFirst), tracks open progress dialogs and the route stack.

#include "app/services/ui.h"
#include "app/utils/route_observer.h"

#include <QCoroFuture>
#include <QList>
#include <QPromise>

#include <memory>

class FakeUi : public Ui {
public:
    struct SnackBar {
        // Becomes null once the owner is destroyed, so a recorded snack bar may outlive it.
        QPointer<QObject> owner;
        QString text;
        Duration duration;
        QString actionLabel;
        std::function<void()> action;
        QString color; // empty: an ordinary snack bar
    };
    struct ProgressUpdate {
        int id;
        QString title;
        QString text;
        double fraction;
    };
    struct Push {
        QUrl view;
        QVariantMap properties;
        int route;
    };

    FakeUi() { Ui::install(this); }
    ~FakeUi() override
    {
        // Uninstalled first, then open confirmations are answered so that no caller stays
        // suspended.
        Ui::uninstall(this);
        for (auto &pending : m_pending)
            answer(*pending, false);
    }

    // Answers of the next confirmations, in order; when empty a confirmation stays open.
    QList<bool> answers;
    QList<ConfirmRequest> confirmations;
    QList<SnackBar> snackBars;
    QList<Push> pushes;
    QList<int> routes; // above the first route
    QList<int> openProgress;
    int progressShown = 0; // every progress dialog shown, also those closed already
    QList<ProgressUpdate> progressUpdates;
    int closeAllCalls = 0;

    QStringList snackTexts() const
    {
        QStringList texts;
        for (const SnackBar &bar : snackBars)
            texts.append(bar.text);
        return texts;
    }
    // Confirmations answered from `answers` are never counted, since they don't enter m_pending.
    int openDialogs() const { return int(m_pending.size() + openProgress.size()); }

    void showSnackBar(QObject *owner, const QString &text, Duration duration = kSnackBarDuration,
        std::optional<SnackBarAction> action = std::nullopt) override
    {
        snackBars.append({owner, text, duration, action ? action->label : QString(),
            action ? action->onPressed : std::function<void()>(), QString()});
    }
    void showColoredSnackBar(QObject *owner, const QString &text, const QString &background,
        Duration duration = kSnackBarDuration, std::optional<SnackBarAction> action = std::nullopt) override
    {
        showSnackBar(owner, text, duration, std::move(action));
        snackBars.last().color = background;
    }
    QCoro::Task<bool> confirm(ConfirmRequest request) override
    {
        // With answers {true, false}, the first two confirmations return those values and a third
        // stays open.
        confirmations.append(request);
        if (!answers.isEmpty())
            co_return answers.takeFirst();
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        m_pending.append(promise);
        QFuture<bool> future = promise->future();
        co_return co_await future;
    }
    int showProgress(const QString &, bool, std::function<void()>) override
    {
        openProgress.append(m_nextId);
        ++progressShown;
        return m_nextId++;
    }
    void closeProgress(int id) override { openProgress.removeAll(id); }
    void updateProgress(int id, const QString &title, const QString &text, double fraction) override
    {
        // Updates for a closed dialog are dropped, so progressUpdates shows only those that
        // reached an open one.
        if (openProgress.contains(id))
            progressUpdates.append({id, title, text, fraction});
    }
    int push(const QUrl &view, const QVariantMap &properties = {}) override
    {
        const int previous = currentRoute();
        const int route = m_nextId++;
        routes.append(route);
        pushes.append({view, properties, route});
        // The route is already on the stack here, so an observer that asks for currentRoute() gets
        // the new one.
        routeObserver().didPush(route, previous);
        return route;
    }
    void pop() override
    {
        if (routes.isEmpty())
            return;
        const int route = routes.takeLast();
        routeObserver().didPop(route, currentRoute());
    }
    void closeAllAboveFirst() override
    {
        ++closeAllCalls;
        // The list is emptied before answering, so a confirmation opened in response isn't added
        // to the list being walked.
        for (auto &pending : std::exchange(m_pending, {}))
            answer(*pending, false);
        openProgress.clear();
        // Popping one by one reports each route: for {3, 5} the observer gets didPop(5, 3), then
        // didPop(3, kFirstRoute).
        while (!routes.isEmpty())
            pop();
    }
    int currentRoute() const override { return routes.isEmpty() ? kFirstRoute : routes.constLast(); }

private:
    static void answer(QPromise<bool> &promise, bool yes)
    {
        // The result has to come before finish(); a finished promise ignores it.
        promise.addResult(yes);
        promise.finish();
    }
    QList<std::shared_ptr<QPromise<bool>>> m_pending;
    int m_nextId = 1;
};
