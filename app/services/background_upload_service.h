#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The two jobs that run without a window: the cleanup of old sent photos, and the unattended upload of
// every pending photo of the store, dossier after dossier, in size-limited batches with a per-file
// fall-back. Each run reads preferences, tokens and the store afresh.
class BackgroundUploadService {
public:
    static constexpr qint64 kBatchLimit = 0xC00000; // 12 MiB per request
    static inline const QString kCleanupTask = QStringLiteral("background_cleanup_task");

    // Deletes the photos sent longer ago than cleanup_days; 0 when the cleanup is switched off.
    static QCoro::Task<int> cleanupSentIfEnabled();
    // True when the run got through (nothing to send included), false without a token or after a failure.
    static QCoro::Task<bool> uploadPending();
    // The task handler: the cleanup for "background_cleanup_task", the upload for any other name. True
    // when the job got through.
    static QCoro::Task<bool> callbackDispatcher(QString taskName);

    // Asks a running upload to stop (the process is asked to end): the request in flight is given up and its
    // photos keep their status, no further photo is prepared or sent, the prepared copies are removed and
    // uploadPending yields false. In force until clearStop().
    static void requestStop();
    static bool stopRequested();
    static void clearStop();
    // Removes the work folders that runs ended without their own clean-up (killed, power cut) left in the
    // private temporary folder, whatever kind of run made them. A folder whose run is still going stays.
    static void _removeLeftoverCopies();

    static QCoro::Task<void> _uploadDossier(QString dossier, QStringList files, QString token);
    static QList<QList<std::pair<QString, qint64>>> _splitBySize(
        const QList<std::pair<QString, qint64>> &entries, qint64 limit);
    static void _log(const QString &text);
};
