#pragma once

#include "app/features/server/server_dossier_list.h"
#include "app/features/server/server_log.h"
#include "app/features/server/server_upload_run.h"
#include "app/utils/route_observer.h"
#include "platform/share_sheet.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AuthController;

// The server screen, the home screen's "Serveur" page: the store's dossiers with the date of their latest
// photo, ticks, and a run that sends every photo not yet recorded as sent, with progress and a debug log that
// can be copied or shared. The home screen builds it anew, with a dossier and the auto-start flag, for each
// send request.
class ServerPage : public QObject, public QQmlParserStatus, public RouteAware {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY authChanged)
    // Construction arguments, read once when the screen starts.
    Q_PROPERTY(QString initialDossier MEMBER m_initialDossier NOTIFY argumentsChanged)
    Q_PROPERTY(bool autoStart MEMBER m_autoStart NOTIFY argumentsChanged)

    Q_PROPERTY(QString plaque READ plaque NOTIFY configChanged) // empty when none ("—" shown)
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY configChanged) // empty when none
    Q_PROPERTY(bool confirmBeforeSending READ confirmBeforeSending WRITE setConfirmBeforeSending NOTIFY switchesChanged)
    Q_PROPERTY(bool retry READ retry WRITE setRetry NOTIFY switchesChanged)

    Q_PROPERTY(ServerDossierList *dossiers READ dossiers CONSTANT)
    Q_PROPERTY(bool selectAll READ selectAll WRITE setSelectAll NOTIFY selectAllChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // A new screen's run waits for the run of the screen it replaced to stop.
    Q_PROPERTY(bool waitingForPreviousRun READ waitingForPreviousRun NOTIFY busyChanged)
    Q_PROPERTY(bool cancelRequested READ cancelRequested NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    Q_PROPERTY(int processed READ processed NOTIFY progressChanged)
    Q_PROPERTY(int dossierCount READ dossierCount NOTIFY progressChanged)
    Q_PROPERTY(int dossiersDone READ dossiersDone NOTIFY progressChanged)
    Q_PROPERTY(QString currentDossier READ currentDossier NOTIFY progressChanged)
    Q_PROPERTY(int currentFileCount READ currentFileCount NOTIFY progressChanged)
    Q_PROPERTY(int currentFilesDone READ currentFilesDone NOTIFY progressChanged)
    Q_PROPERTY(QString step READ step NOTIFY progressChanged)
    Q_PROPERTY(QString file READ file NOTIFY progressChanged)

    Q_PROPERTY(bool debugShown READ debugShown WRITE setDebugShown NOTIFY debugShownChanged)
    Q_PROPERTY(ServerLog *log READ log CONSTANT)

public:
    static constexpr int kFirstRefreshMs = 800;
    static constexpr int kBusyAnimationMs = 900;

    explicit ServerPage(QObject *parent = nullptr);
    // A busy screen being discarded (a send request, a sign-out) stops its run as the stop button does.
    ~ServerPage() override;

    void classBegin() override { }
    void componentComplete() override { _bootstrap(); }

    QObject *auth() const;
    void setAuth(QObject *auth);

    QString plaque() const { return m_plaque; }
    QString endpoint() const { return m_endpoint; }
    bool confirmBeforeSending() const { return m_confirm; }
    void setConfirmBeforeSending(bool on); // writes api_confirm at once
    bool retry() const { return m_retry; }
    void setRetry(bool on); // writes api_retry at once

    ServerDossierList *dossiers() { return &m_dossiers; }
    bool selectAll() const { return m_selectAll; }
    // The "Tout sélectionner" box: ticks or unticks every dossier.
    void setSelectAll(bool on);
    // One row's tick; "Tout sélectionner" follows.
    Q_INVOKABLE void setSelected(int row, bool on);

    bool busy() const { return m_busy; }
    bool waitingForPreviousRun() const { return m_waiting; }
    bool cancelRequested() const;
    int total() const;
    int processed() const;
    int dossierCount() const;
    int dossiersDone() const;
    QString currentDossier() const;
    int currentFileCount() const;
    int currentFilesDone() const;
    QString step() const;
    QString file() const;

    bool debugShown() const { return m_debugShown; }
    void setDebugShown(bool shown);
    ServerLog *log() { return &m_log; }

    // The buttons.
    Q_INVOKABLE void refresh(); // reload keeping the selection (refresh, folder button, pull-down)
    Q_INVOKABLE void uploadSelected();
    Q_INVOKABLE void requestCancel();
    Q_INVOKABLE void copyRawLog();
    Q_INVOKABLE void shareRawLog();
    Q_INVOKABLE void shareRawLogFile();

    // The date of a dossier: over its photos, the date in the file name or else the modification time.
    static std::optional<QDateTime> _dossierDate(const QStringList &names, const QList<QDateTime> &modified);
    // "debug_upload_" + yyyyMMdd + "_" + HHmmss + ".txt" of a local time.
    static QString _debugFileName(const QDateTime &localTime);

    // --- the screen's operations ---
    void _bootstrap();
    QCoro::Task<> _loadDossiers(bool preserveSelection);
    QCoro::Task<bool> _hasConfigAndToken();
    QCoro::Task<> _uploadSelected();
    void _requestCancel();
    void _append(const QString &line) { m_log.append(line); }
    void _appendBlock(const QString &title, const QString &body) { m_log.appendBlock(title, body); }
    void _copyRawLog();
    QCoro::Task<> _shareRawLog();
    QCoro::Task<> _shareRawLogFile();
    void _showUploadSuccess(int sent, int total);
    QCoro::Task<> _showUploadError();
    QCoro::Task<> _showSessionExpiredDialog();

    // RouteAware: reload keeping the selection when the screen starts observing and on return to it.
    void didPush() override;
    void didPopNext() override;

Q_SIGNALS:
    void authChanged();
    void argumentsChanged();
    void configChanged();
    void switchesChanged();
    void selectAllChanged();
    void busyChanged();
    void progressChanged();
    void debugShownChanged();

private:
    void _readConfig();
    void _setBusy(bool busy);
    void _setWaiting(bool waiting);
    // What a share does when the desktop answers: a failure is shown.
    ShareSheet::Callback _shareDone();

    QPointer<AuthController> m_auth;
    QString m_initialDossier;
    bool m_autoStart = false;
    bool m_started = false;
    int m_route = -1;

    QString m_plaque;
    QString m_endpoint;
    bool m_confirm = true;
    bool m_retry = true;

    ServerDossierList m_dossiers;
    bool m_selectAll = false;
    bool m_busy = false;
    bool m_waiting = false;
    // Between the send button and the run's start (checks, counting, confirmation).
    bool m_starting = false;
    // The send request's dossier, ticked by the first listing applied.
    std::optional<QString> m_pendingInitial;
    int m_loadGeneration = 0;
    bool m_debugShown = false;
    ServerLog m_log;
    // The run going on or the last one; kept alive by the run's own coroutine as well.
    std::shared_ptr<ServerUploadRun> m_run;
};
