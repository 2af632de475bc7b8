#pragma once

#include "app/services/photos_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class AuthController;

// One manual run of the server screen over the ticked dossiers: per dossier, size-limited batches with a
// fall-back to one request per photo, statuses recorded under the stored photos' names, counters and log
// lines for the screen. It belongs to no screen: the screen keeps it alive while it runs and observes it, and
// a screen discarded mid-run only asks it to stop, as the stop button does. The request in flight then ends,
// its outcome is recorded, the prepared copies are deleted and the wake lock is released. Runs never overlap
// (ServerRunRegistry). Everything happens on the UI thread, one request at a time.
class ServerUploadRun : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kBatchLimit = 12582912; // 12 MiB, against the sum of the prepared sizes

    // What the run shows and sends with, read by the screen when the run starts.
    struct Settings {
        QString plaque;   // `region` trimmed; empty when none ("—" in the log)
        QString endpoint; // the shown endpoint; empty when none ("Endpoint non configuré" in the log)
        QString networkLabel;
        bool retry = true;
    };

    struct Counters {
        int total = 0;
        int sent = 0;
        int failed = 0;
        int skipped = 0;
        int processed = 0;
        int dossierCount = 0;
        int dossiersDone = 0;
        QString currentDossier;
        int currentFileCount = 0;
        int currentFilesDone = 0;
        QString step;
        QString file;
    };

    struct Outcome {
        bool cancelled = false;  // the stop was asked (also by a discarded screen)
        bool signInLost = false; // SessionExpiredException stopped the run
        bool runError = false;   // a failure escaped the dossier loop ("Erreur: " logged, no summary line)
        int total = 0;
        int sent = 0;
        int failed = 0;
    };

    ServerUploadRun(Settings settings, QPointer<AuthController> auth, QObject *parent = nullptr);
    ~ServerUploadRun() override;

    const Counters &counters() const { return m_counters; }
    bool cancelRequested() const { return m_cancelRequested; }
    bool signInLost() const { return m_signInLost; }
    bool isRunning() const { return m_running; }

    // Asks the run to stop at its next check (before the next photo, batch or dossier); the request in flight is
    // not interrupted. False when the stop was already asked. The caller logs and shows what it wants.
    bool requestCancel();

    // The number of photos to send over `dossiers`: the unsent ones among each dossier's pending and "_sent"
    // photos. Logs the skip lines of photos recorded "sent".
    QCoro::Task<int> countUnsent(QStringList dossiers);

    // The run itself, from the counters' reset to the summary line: waits until no other run holds the
    // registry, keeps the screen awake, logs the header lines, sends dossier after dossier and logs the
    // summary. Never throws; what went wrong is in the outcome and the log.
    QCoro::Task<Outcome> run(QStringList dossiers, int total);

    // The photos of `files` (stored paths) whose status is not "sent", in order; logs a skip line for each
    // other one.
    QCoro::Task<QStringList> _getUnsentFiles(QString dossier, QStringList files);
    // Prepares every photo, groups the copies by size and sends batch after batch. Throws a general failure
    // when a batch fails as a whole (the caller falls back), SessionExpiredException when sign-in is lost.
    QCoro::Task<void> _uploadFilesBatchForDossier(QString dossier, QStringList files);
    // One request per photo; a failure of one photo is recorded and the next one goes. Throws
    // SessionExpiredException when sign-in is lost.
    QCoro::Task<void> _uploadFilesIndividually(QString dossier, QStringList files);
    // Batches as lists of indexes into `sizes`, in order: a batch closes before a file that would take it
    // beyond `limit`; a file above the limit travels alone.
    static QList<QList<int>> _splitBySize(const QList<qint64> &sizes, qint64 limit = kBatchLimit);
    // The request blocks of the log (and, for a single file, the developer console); never a token.
    void _logUploadBatchForPostman(const QString &dossier, const QString &uploadId, const QStringList &names);
    void _logUploadForPostman(
        const QString &dossier, const QString &uploadId, const QString &preparedName, qint64 size);

Q_SIGNALS:
    // A line or a block for the screen's log (ServerLog::append / appendBlock).
    void logLine(const QString &line);
    void logBlock(const QString &title, const QString &body);
    // Any counter, the step, the file or a flag changed.
    void countersChanged();

private:
    enum class Tally { sent, failed, skipped };

    void _append(const QString &line) { Q_EMIT logLine(line); }
    // One photo of the current dossier is through: counted as sent, failed or skipped.
    void _fileDone(Tally tally);
    // The step, and the current file unless `file` is null.
    void _setStep(const QString &step, const QString &file = QString());
    void _endDossier(const QString &dossier);
    PhotosService::TokenRefresh _refreshCallback() const;
    // The access token, trimmed; SessionExpiredException when there is none.
    QCoro::Task<QString> _accessToken();
    // The dossier loop of a run; a failure that escapes it ends the run with "Erreur: ".
    QCoro::Task<void> _sendDossiers(QStringList dossiers);

    Settings m_settings;
    QPointer<AuthController> m_auth;
    Counters m_counters;
    bool m_cancelRequested = false;
    bool m_signInLost = false;
    bool m_running = false;
};
