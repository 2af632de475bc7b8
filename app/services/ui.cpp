#include "app/services/ui.h"

#include "app/utils/log.h"
#include "app/utils/route_observer.h"

#include <QCoroFuture>
#include <QPromise>

#include <memory>
#include <utility>

namespace {

// Used before the shell's frame exists and after it has gone: nothing to show, so the log says what was
// dropped.
class DetachedUi : public Ui {
public:
    void showSnackBar(QObject *, const QString &text, Duration, std::optional<SnackBarAction>) override
    {
        Log::line(QStringLiteral("⚠️ Message sans écran: ") + text);
    }
    QCoro::Task<bool> confirm(ConfirmRequest) override { co_return false; }
    int showProgress(const QString &, bool, std::function<void()>) override { return 0; }
    void closeProgress(int) override { }
    int push(const QUrl &view, const QVariantMap &) override
    {
        Log::line(QStringLiteral("⚠️ Écran non ouvert (pas de fenêtre): ") + view.toString());
        return kFirstRoute;
    }
    void pop() override { }
    void closeAllAboveFirst() override { }
    int currentRoute() const override { return kFirstRoute; }
};

Ui *g_installed = nullptr;

} // namespace

Ui &Ui::instance()
{
    static DetachedUi detached;
    return g_installed ? *g_installed : detached;
}

void Ui::install(Ui *ui)
{
    g_installed = ui;
}

void Ui::uninstall(Ui *ui)
{
    if (g_installed == ui)
        g_installed = nullptr;
}

namespace {

// The opener's side of a screen opened for a result: completed when the route is popped, however that
// happens, so that no opener waits for ever.
struct ResultWait : RouteAware {
    QPromise<QVariant> promise;
    QVariant result;
    bool done = false;

    void didPop() override
    {
        if (std::exchange(done, true))
            return;
        promise.addResult(result);
        promise.finish();
    }
};

// The waits by route; the waiting coroutine owns each and removes it when it resumes.
QHash<int, std::weak_ptr<ResultWait>> &resultWaits()
{
    static QHash<int, std::weak_ptr<ResultWait>> waits;
    return waits;
}

} // namespace

QCoro::Task<QVariant> Ui::pushForResult(QUrl view, QVariantMap properties)
{
    auto wait = std::make_shared<ResultWait>();
    wait->promise.start();
    QFuture<QVariant> future = wait->promise.future();
    const int route = push(view, properties);
    if (route == kFirstRoute)
        co_return QVariant();
    resultWaits().insert(route, wait);
    routeObserver().subscribe(wait.get(), route);
    const QVariant result = co_await future;
    routeObserver().unsubscribe(wait.get());
    if (resultWaits().value(route).lock() == wait)
        resultWaits().remove(route);
    co_return result;
}

void Ui::closeWithResult(int route, const QVariant &result)
{
    if (route == kFirstRoute || route != currentRoute())
        return;
    if (const auto wait = resultWaits().value(route).lock())
        wait->result = result;
    pop();
}
