/*
 * Keeps the window's snack bar queue, open dialogs and route stack, and reports changes through
 * signals that the frame draws from. Callers come in through the Ui methods, and the frame sends
 * presses and dismissals back, naming a dialog by its id. Snack bars advance through _showNext(),
 * and dialogs are closed through _closeDialog(), which also wakes whoever waits for the answer.
 * Dialogs and routes take their ids from one counter, so the two do not share a number. Lists are
 * updated before signals and callbacks go out, because a handler may call straight back into this
 * object.
 */
#include "app/shell/shell_ui.h"

#include "app/utils/route_observer.h"

#include <QCoroFuture>
#include <QPromise>

ShellUi::ShellUi(QObject *parent)
    : QObject(parent)
{
    m_snackTimer.setSingleShot(true);
    connect(&m_snackTimer, &QTimer::timeout, this, &ShellUi::dismissSnackBar);
    Ui::install(this);
}

ShellUi::~ShellUi()
{
    Ui::uninstall(this);
    // Whoever still waits for an answer gets "no".
    for (Dialog &dialog : m_dialogs)
        if (dialog.answer) {
            dialog.answer->addResult(false);
            dialog.answer->finish();
        }
}

void ShellUi::showSnackBar(QObject *owner, const QString &text, Duration duration, std::optional<SnackBarAction> action)
{
    showColoredSnackBar(owner, text, QString(), duration, std::move(action));
}

void ShellUi::showColoredSnackBar(QObject *owner, const QString &text, const QString &background, Duration duration,
    std::optional<SnackBarAction> action)
{
    // One connection per owner is enough, however many messages it sends. The entry goes when the
    // owner dies, so a new object at the same address is watched again.
    if (owner && !m_watchedOwners.contains(owner)) {
        m_watchedOwners.insert(owner);
        connect(owner, &QObject::destroyed, this, [this, owner] {
            m_watchedOwners.remove(owner);
            _dropSnackBarsOf(owner);
        });
    }
    m_queue.append(SnackBar{owner, owner != nullptr, text, duration, std::move(action), background});
    // A message that stays until closed gives way to a newer one.
    if (!m_current || m_current->duration <= Duration::zero())
        _showNext();
}

void ShellUi::_showNext()
{
    m_current.reset();
    while (!m_queue.isEmpty()) {
        SnackBar next = m_queue.takeFirst();
        // The owner died while its message was waiting. The owned flag tells this apart from a
        // message shown without an owner, whose pointer is null as well.
        if (next.owned && next.owner.isNull())
            continue;
        m_current = std::move(next);
        break;
    }
    if (m_current && m_current->duration > Duration::zero())
        m_snackTimer.start(m_current->duration);
    else
        m_snackTimer.stop();
    Q_EMIT snackBarChanged();
}

void ShellUi::_dropSnackBarsOf(QObject *owner)
{
    // QObject clears its QPointers before it emits destroyed(), so for a dying owner it is the
    // null test that finds the messages.
    m_queue.removeIf([owner](const SnackBar &bar) { return bar.owned && (bar.owner == owner || bar.owner.isNull()); });
    if (m_current && m_current->owned && (m_current->owner == owner || m_current->owner.isNull()))
        _showNext();
}

void ShellUi::snackBarActionPressed()
{
    if (!m_current || !m_current->action)
        return;
    // Copied out first because _showNext() replaces m_current. The callback runs last, so a
    // message it shows joins a queue that has already moved on.
    std::function<void()> onPressed = m_current->action->onPressed;
    _showNext();
    if (onPressed)
        onPressed();
}

void ShellUi::dismissSnackBar()
{
    if (m_current)
        _showNext();
}

QCoro::Task<bool> ShellUi::confirm(ConfirmRequest request)
{
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> future = answer->future();
    const int id = m_nextId++;
    // Listed before the signal goes out, so an answer given from within a handler finds the
    // dialog.
    m_dialogs.append(Dialog{id, request.dismissible, request.confirmEnabled, answer, {}});
    Q_EMIT dialogOpened(id, QStringLiteral("confirm"), request.title, request.message, request.confirmLabel,
        request.cancelLabel, request.dismissible, request.confirmEnabled);
    co_return co_await future;
}

int ShellUi::showProgress(const QString &text, bool dismissible, std::function<void()> onDismissed)
{
    const int id = m_nextId++;
    m_dialogs.append(Dialog{id, dismissible, true, nullptr, std::move(onDismissed)});
    Q_EMIT dialogOpened(id, QStringLiteral("progress"), QString(), text, QString(), QString(), dismissible, false);
    return id;
}

void ShellUi::closeProgress(int id)
{
    // The caller ends the progress itself, so onDismissed is not run.
    _closeDialog(id, false, false);
}

void ShellUi::updateProgress(int id, const QString &title, const QString &text, double fraction)
{
    for (const Dialog &dialog : std::as_const(m_dialogs))
        if (dialog.id == id && !dialog.answer) {
            // A late update for a closed dialog matches no id and is dropped.
            Q_EMIT progressUpdated(id, title, text, fraction);
            return;
        }
}

void ShellUi::answerDialog(int id, bool yes)
{
    // A disabled "yes" cannot be pressed, also not through an accessibility action.
    for (const Dialog &dialog : std::as_const(m_dialogs))
        if (dialog.id == id && yes && !dialog.confirmEnabled)
            return;
    _closeDialog(id, yes, false);
}

void ShellUi::dismissDialog(int id)
{
    for (const Dialog &dialog : std::as_const(m_dialogs))
        if (dialog.id == id && dialog.dismissible) {
            _closeDialog(id, false, true);
            return;
        }
}

void ShellUi::_closeDialog(int id, bool yes, bool dismissed)
{
    for (qsizetype i = 0; i < m_dialogs.size(); ++i) {
        if (m_dialogs[i].id != id)
            continue;
        // Taken out before anyone is told: a handler that closes the same id again finds nothing,
        // and the promise is answered once. The loop must end after the callbacks, since they may
        // have changed the list.
        Dialog dialog = m_dialogs.takeAt(i);
        Q_EMIT dialogClosed(id);
        if (dialog.answer) {
            dialog.answer->addResult(yes);
            dialog.answer->finish();
        }
        if (dismissed && dialog.onDismissed)
            dialog.onDismissed();
        return;
    }
}

int ShellUi::push(const QUrl &view, const QVariantMap &properties)
{
    const int previous = currentRoute();
    const int route = m_nextId++;
    m_routes.append(route);
    // The screen's controller is built during the push and reads currentRoute() as its own.
    Q_EMIT pushRequested(view, properties);
    Q_EMIT depthChanged();
    routeObserver().didPush(route, previous);
    return route;
}

void ShellUi::pop()
{
    if (m_routes.isEmpty())
        return;
    // Removed before the signals, so currentRoute() already gives the uncovered route: with routes
    // 4 and 7, didPop() gets 7 and 4.
    const int route = m_routes.takeLast();
    Q_EMIT popRequested();
    Q_EMIT depthChanged();
    routeObserver().didPop(route, currentRoute());
}

void ShellUi::back()
{
    for (auto it = m_dialogs.crbegin(); it != m_dialogs.crend(); ++it)
        if (it->dismissible) {
            dismissDialog(it->id);
            return;
        }
    // A dialog that cannot be dismissed keeps the screen under it from being popped.
    if (m_dialogs.isEmpty())
        pop();
}

void ShellUi::closeAllAboveFirst()
{
    while (!m_dialogs.isEmpty()) {
        const Dialog &top = m_dialogs.constLast();
        // A progress dialog closed this way tells its owner, as a dismissal would.
        _closeDialog(top.id, false, top.answer == nullptr);
    }
    if (m_routes.isEmpty())
        return;
    QList<int> popped = m_routes;
    // Emptied before the signals, so handlers see depth 0. The observer is then told from the top
    // down: routes 3, 5, 8 give (8, 5), (5, 3) and (3, kFirstRoute).
    m_routes.clear();
    Q_EMIT popAllRequested();
    Q_EMIT depthChanged();
    for (qsizetype i = popped.size() - 1; i >= 0; --i)
        routeObserver().didPop(popped[i], i > 0 ? popped[i - 1] : kFirstRoute);
}

int ShellUi::currentRoute() const
{
    return m_routes.isEmpty() ? kFirstRoute : m_routes.constLast();
}
