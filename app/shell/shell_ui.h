#pragma once

#include "app/services/ui.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

template <typename T> class QPromise;

// The window's implementation of Ui, created by AppFrame.qml: it keeps the snack bar, the open dialogs and
// the route stack, and the frame draws them. Installed as Ui::instance() while it exists.
class ShellUi : public QObject, public Ui {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool snackBarVisible READ snackBarVisible NOTIFY snackBarChanged)
    Q_PROPERTY(QString snackBarText READ snackBarText NOTIFY snackBarChanged)
    Q_PROPERTY(QString snackBarActionLabel READ snackBarActionLabel NOTIFY snackBarChanged)
    // "#RRGGBB", or empty for the frame's own colour.
    Q_PROPERTY(QString snackBarColor READ snackBarColor NOTIFY snackBarChanged)
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

public:
    explicit ShellUi(QObject *parent = nullptr);
    ~ShellUi() override;

    void showSnackBar(QObject *owner, const QString &text, Duration duration = kSnackBarDuration,
        std::optional<SnackBarAction> action = std::nullopt) override;
    QCoro::Task<bool> confirm(ConfirmRequest request) override;
    int showProgress(const QString &text, bool dismissible = false, std::function<void()> onDismissed = {}) override;
    void closeProgress(int id) override;
    void updateProgress(int id, const QString &title, const QString &text, double fraction) override;
    void showColoredSnackBar(QObject *owner, const QString &text, const QString &background,
        Duration duration = kSnackBarDuration, std::optional<SnackBarAction> action = std::nullopt) override;
    int push(const QUrl &view, const QVariantMap &properties = {}) override;
    void pop() override;
    void closeAllAboveFirst() override;
    int currentRoute() const override;

    bool snackBarVisible() const { return m_current.has_value(); }
    QString snackBarText() const { return m_current ? m_current->text : QString(); }
    QString snackBarActionLabel() const { return m_current && m_current->action ? m_current->action->label : QString(); }
    QString snackBarColor() const
    {
        return m_current ? m_current->color : QString();
    }
    int depth() const { return int(m_routes.size()); }

    // From the frame.
    Q_INVOKABLE void snackBarActionPressed();
    Q_INVOKABLE void dismissSnackBar();
    Q_INVOKABLE void answerDialog(int id, bool yes);
    // Escape, a tap outside or the window's back action on a dialog: only a dismissible one closes.
    Q_INVOKABLE void dismissDialog(int id);
    Q_INVOKABLE void back();

Q_SIGNALS:
    void snackBarChanged();
    void depthChanged();
    void pushRequested(const QUrl &view, const QVariantMap &properties);
    void popRequested();
    void popAllRequested();
    // kind: "confirm" or "progress".
    void dialogOpened(int id, const QString &kind, const QString &title, const QString &message,
        const QString &confirmLabel, const QString &cancelLabel, bool dismissible, bool confirmEnabled);
    void dialogClosed(int id);
    void progressUpdated(int id, const QString &title, const QString &text, double fraction);

private:
    struct SnackBar {
        QPointer<QObject> owner;
        bool owned = false; // gone with its owner
        QString text;
        Duration duration;
        std::optional<SnackBarAction> action;
        QString color; // empty: the frame's own
    };
    struct Dialog {
        int id = 0;
        bool dismissible = false;
        bool confirmEnabled = true;
        std::shared_ptr<QPromise<bool>> answer;  // confirmations
        std::function<void()> onDismissed;       // progress dialogs
    };

    void _showNext();
    void _dropSnackBarsOf(QObject *owner);
    void _closeDialog(int id, bool yes, bool dismissed);

    std::optional<SnackBar> m_current;
    QList<SnackBar> m_queue;
    QTimer m_snackTimer;
    QList<Dialog> m_dialogs;
    QSet<QObject *> m_watchedOwners;
    QList<int> m_routes; // above the first route, bottom to top
    int m_nextId = 1;
};
