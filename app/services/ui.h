#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

// A button on a snack bar.
struct SnackBarAction {
    QString label;
    std::function<void()> onPressed;
};

// A question with a filled "yes" button and a "no" button; dismissing it (outside tap, Escape) answers
// no when it is dismissible.
struct ConfirmRequest {
    QString title;
    QString message;
    QString confirmLabel = QStringLiteral("Confirmer");
    QString cancelLabel = QStringLiteral("Annuler");
    bool dismissible = true;
    // When false the "yes" button is shown disabled (the action is impossible now, as sending offline).
    bool confirmEnabled = true;
};

// Dialogs, snack bars and navigation of the screens. The QML shell implements it for the window; tests
// install a scripted one. Screens reach it through Ui::instance(), on the UI thread.
class Ui {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kSnackBarDuration{4000};
    // A snack bar with this duration stays until the expert closes it (its action, or a newer message).
    static constexpr Duration kUntilClosed{0};

    virtual ~Ui() = default;

    // The installed implementation; without one, a silent stand-in that only writes the diagnostic log.
    static Ui &instance();
    static void install(Ui *ui);
    // Removes `ui` if it is the installed one.
    static void uninstall(Ui *ui);

    // A transient message of the screen `owner`: it goes away with that screen.
    virtual void showSnackBar(QObject *owner, const QString &text, Duration duration = kSnackBarDuration,
        std::optional<SnackBarAction> action = std::nullopt)
        = 0;
    // True when the expert answered yes; false for "no", a dismissal, or when the dialog was closed by
    // closeAllAboveFirst().
    virtual QCoro::Task<bool> confirm(ConfirmRequest request) = 0;
    // A modal progress dialog; returns its identifier for closeProgress(). A dismissible one may be closed
    // by the expert, which then calls `onDismissed`.
    virtual int showProgress(const QString &text, bool dismissible = false, std::function<void()> onDismissed = {})
        = 0;
    virtual void closeProgress(int id) = 0;
    // Changes what an open progress dialog shows: a title, the status text and a bar filled to `fraction`
    // (0 to 1; 0 or less: a bar that runs without a known end).
    virtual void updateProgress(int /*id*/, const QString & /*title*/, const QString & /*text*/, double /*fraction*/) { }
    // A snack bar on a background of its own colour, "#RRGGBB" (green for a success, orange for a warning,
    // red for an error); by default the ordinary one.
    virtual void showColoredSnackBar(QObject *owner, const QString &text, const QString & /*background*/,
        Duration duration = kSnackBarDuration, std::optional<SnackBarAction> action = std::nullopt)
    {
        showSnackBar(owner, text, duration, std::move(action));
    }

    // Opens a screen over the current one; returns the new route's identifier.
    virtual int push(const QUrl &view, const QVariantMap &properties = {}) = 0;
    // Closes the top screen (never the first route).
    virtual void pop() = 0;

    // Opens a screen like push() and completes when that screen's route is closed: with the result it
    // closed itself with (closeWithResult), or an invalid QVariant when it was closed another way (the back
    // action, closeAllAboveFirst()). The caller checks that it still exists after the wait.
    QCoro::Task<QVariant> pushForResult(QUrl view, QVariantMap properties = {});
    // Closes `route`, when it is the top screen, handing `result` to the opener waiting on it.
    void closeWithResult(int route, const QVariant &result);
    // Closes every dialog and every screen above the first route.
    virtual void closeAllAboveFirst() = 0;
    // The route on top: the one a screen being built belongs to.
    virtual int currentRoute() const = 0;

    static constexpr int kFirstRoute = 0;
};

// Installs a Ui for the lifetime of the object (tests, the shell's frame).
class ScopedUi {
public:
    explicit ScopedUi(Ui *ui)
        : m_ui(ui)
    {
        Ui::install(ui);
    }
    ~ScopedUi() { Ui::uninstall(m_ui); }
    ScopedUi(const ScopedUi &) = delete;
    ScopedUi &operator=(const ScopedUi &) = delete;

private:
    Ui *m_ui;
};
