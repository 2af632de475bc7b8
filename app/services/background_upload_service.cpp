#include "app/services/background_upload_service.h"

#include "app/services/app_context.h"
#include "app/services/image_prepare.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "app/services/secure_storage.h"
#include "app/services/session_tokens.h"
#include "app/services/storage_service.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "app/utils/time_format.h"
#include "platform/preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

using TextFormat::hasText;
using TextFormat::lastComponent;

const QString kNoServerResult = QStringLiteral("Pas de resultat serveur.");
// What one run did with the photos of the store, for its closing line.
struct Tally {
    int sent = 0;
    int failed = 0;
    int skipped = 0;
};

Tally &tally()
{
    static Tally counts;
    return counts;
}

void throwIfStopped()
{
    if (BackgroundUploadService::stopRequested())
        throw UploadAbortedException();
}

// A failure after which nothing more is recorded: an expired sign-in, or a stop of the run.
bool endsTheRun(const std::exception_ptr &failure)
{
    return SessionExpiredException::matches(failure) || UploadAbortedException::matches(failure)
        || BackgroundUploadService::stopRequested();
}

bool isSecureStoreFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SecureStoreException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// One photo of a dossier on its way: the store's file and the file actually sent (its prepared copy, or
// itself when the preparation gave it back).
struct Outgoing {
    QString storeFile;
    QString sentFile;
    qint64 size = 0;
    QString storeName() const { return lastComponent(storeFile); }
    QString sentName() const { return lastComponent(sentFile); }
};

// The batches of `entries` by the size each one has, in order.
template <typename T, typename SizeOf>
QList<QList<T>> splitBySize(const QList<T> &entries, qint64 limit, SizeOf sizeOf)
{
    QList<qint64> sizes;
    for (const T &entry : entries)
        sizes.append(sizeOf(entry));
    QList<QList<T>> batches;
    for (const QList<int> &indexes : PhotosService::splitBySize(sizes, limit)) {
        QList<T> batch;
        for (const int index : indexes)
            batch.append(entries.at(index));
        batches.append(batch);
    }
    return batches;
}

// The session's refresh; a failure is logged and gives nothing. unusable: the token found expired or
// rejected, the stored one when not given.
QCoro::Task<std::optional<QString>> refreshOrLog(std::optional<QString> unusable)
{
    try {
        co_return co_await SessionTokens::refresh(std::move(unusable));
    } catch (...) {
        BackgroundUploadService::_log(
            QStringLiteral("Refresh token echoue: ") + failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

// The token-refresh callback of the uploads, after the API rejected the stored token.
PhotosService::TokenRefresh refreshCallback()
{
    return [] { return refreshOrLog(std::nullopt); };
}

// The stored access token, refreshed first when it has expired; nothing when there is none or the refresh
// fails.
QCoro::Task<std::optional<QString>> accessToken()
{
    const std::optional<QString> token = co_await SessionTokens::read(SecureStorage::kAccessToken);
    if (!hasText(token))
        co_return std::nullopt;
    if (SessionTokens::isJwtExpired(*token))
        co_return co_await refreshOrLog(token);
    co_return token;
}

// Gives a store's photo its failure, counted for the closing line.
QCoro::Task<void> recordFailure(QString dossier, QString storeName, UploadFailureInfo failure)
{
    co_await StorageService::setFileStatus(dossier, storeName, failure.status, failure.message);
    ++tally().failed;
}

// Records what an answer means for the files it carried: accepted photos move to "_sent", the others get
// their failure. The store's photo is found by the name it was sent under.
QCoro::Task<void> applyOutcome(QString dossier, BatchOutcome outcome, QList<Outgoing> files)
{
    for (const BatchOutcome::File &result : std::as_const(outcome.files)) {
        for (const Outgoing &file : std::as_const(files)) {
            if (file.sentName() != result.name)
                continue;
            if (result.sent) {
                co_await StorageService::markAsSent(dossier, file.storeFile);
                ++tally().sent;
            } else {
                co_await recordFailure(dossier, file.storeName(), result.failure);
            }
        }
    }
}

QCoro::Task<void> sendOneByOne(
    QString dossier, QList<Outgoing> batch, QString token, PhotosService::Fields fields)
{
    for (const Outgoing &file : std::as_const(batch)) {
        throwIfStopped();
        std::exception_ptr failure;
        try {
            const PhotosService::TokenRefresh refresh = refreshCallback();
            const HttpResponse response
                = co_await PhotosService::uploadFile(token, fields, file.sentFile, refresh, true);
            // A 2xx answer still speaks for the file when it lists it as refused.
            const QStringList names{file.sentName()};
            const BatchOutcome outcome
                = PhotosService::batchOutcome(response.statusCode, response.text(), names);
            const QList<Outgoing> single{file};
            if (outcome.batchFailure)
                co_await recordFailure(dossier, file.storeName(), *outcome.batchFailure);
            else
                co_await applyOutcome(dossier, outcome, single);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (endsTheRun(failure))
                std::rethrow_exception(failure);
            co_await recordFailure(dossier, file.storeName(), PhotosService::failureFromException(failure));
        }
    }
}

} // namespace

void BackgroundUploadService::_log(const QString &text)
{
    Log::line(QStringLiteral("[BackgroundUpload] ") + text);
}

QCoro::Task<int> BackgroundUploadService::cleanupSentIfEnabled()
{
    PreferenceStore &preferences = AppContext::preferences();
    const std::optional<bool> enabled = preferences.getBool(PrefKeys::cleanupEnabled);
    if (enabled && !*enabled) {
        _log(QStringLiteral("Nettoyage auto desactive"));
        co_return 0;
    }
    const qint64 days = preferences.getInt(PrefKeys::cleanupDays).value_or(30);
    // A typing slip of a huge number of days must not overflow the age.
    const qint64 bounded = std::clamp<qint64>(days, -100000000, 100000000);
    const int deleted = co_await StorageService::deleteSentOlderThan(std::chrono::hours(24) * bounded);
    if (!preferences.setString(PrefKeys::cleanupLastRun, TimeFormat::nowIso8601Local())) {
        const QString failure = QStringLiteral("Date du dernier nettoyage non enregistrée (")
            + QString::number(deleted) + QStringLiteral(" fichiers supprimes)");
        _log(failure);
        throw AppException(failure);
    }
    _log(QStringLiteral("Nettoyage auto: ") + QString::number(deleted)
        + QStringLiteral(" fichiers supprimes (> ") + QString::number(days) + QStringLiteral(" jours)"));
    co_return deleted;
}

QList<QList<std::pair<QString, qint64>>> BackgroundUploadService::_splitBySize(
    const QList<std::pair<QString, qint64>> &entries, qint64 limit)
{
    return splitBySize(entries, limit, [](const std::pair<QString, qint64> &e) { return e.second; });
}

QCoro::Task<void> BackgroundUploadService::_uploadDossier(QString dossier, QStringList files, QString token)
{
    // A screen may send the same dossier while this job runs, in this process or another: the run prepares
    // into a work folder of its own, one sub-folder per photo (two photos may give one copy name), so that no
    // other preparation rewrites or removes a copy while it is being sent. The copies keep the name
    // prepareImageForUpload gives them, the name the server's answer refers to. The folder goes with the run.
    std::exception_ptr failure;
    try {
        const PrivateTemp::WorkFolder work(QStringLiteral("upload"));
        const int maxSide = ImagePrepare::maxSideFromPreference(
            AppContext::preferences().getString(PrefKeys::imageResize).value_or(QStringLiteral("original")));
        QList<Outgoing> outgoing;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString &file = files.at(i);
            const QString folder = work.path() + QLatin1Char('/') + QString::number(i);
            QDir().mkpath(folder);
            const QString output = ImagePrepare::outputPathFor(file, folder);
            const QString prepared = co_await ImagePrepare::_prepareWithImagePackage(file, output, maxSide);
            outgoing.append(Outgoing{file, prepared, QFileInfo(prepared).size()});
            throwIfStopped();
        }
        const QList<QList<Outgoing>> batches
            = splitBySize(outgoing, kBatchLimit, [](const Outgoing &o) { return o.size; });
        const QString trimmed = token.trimmed();
        for (qsizetype b = 0; b < batches.size(); ++b) {
            throwIfStopped();
            const QList<Outgoing> &batch = batches.at(b);
            const QString uploadId = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
                + QString::number(TextFormat::stableHash(dossier)) + QLatin1Char('_') + QString::number(b);
            const PhotosService::Fields fields{
                {QStringLiteral("dossier"), dossier}, {QStringLiteral("upload_id"), uploadId}};
            QStringList sentFiles;
            QStringList sentNames;
            for (const Outgoing &o : batch) {
                sentFiles.append(o.sentFile);
                sentNames.append(o.sentName());
            }

            std::exception_ptr batchFailure;
            try {
                const PhotosService::TokenRefresh refresh = refreshCallback();
                const HttpResponse response
                    = co_await PhotosService::uploadFilesBatch(trimmed, fields, sentFiles, refresh, true);
                const BatchOutcome outcome
                    = PhotosService::batchOutcome(response.statusCode, response.text(), sentNames);
                if (outcome.batchFailure)
                    throw AppException(outcome.batchFailure->message);
                co_await applyOutcome(dossier, outcome, batch);
            } catch (...) {
                batchFailure = std::current_exception();
            }
            if (batchFailure) {
                if (endsTheRun(batchFailure))
                    std::rethrow_exception(batchFailure);
                _log(QStringLiteral("Batch echec (fallback individuel): ") + failureText(batchFailure));
                co_await sendOneByOne(dossier, batch, trimmed, fields);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// The run itself; uploadPending adds its closing line.
QCoro::Task<bool> uploadEveryDossier()
{
    using Service = BackgroundUploadService;
    std::exception_ptr failure;
    try {
        std::optional<QString> token = co_await accessToken();
        if (!hasText(token)) {
            Service::_log(QStringLiteral("Token manquant ou expire"));
            co_return false;
        }
        const QStringList dossiers = co_await StorageService::listDossiers();
        if (dossiers.isEmpty()) {
            Service::_log(QStringLiteral("Aucun dossier a envoyer"));
            co_return true;
        }
        bool anything = false;
        for (const QString &dossier : dossiers) {
            throwIfStopped();
            const QStringList files = co_await StorageService::listImages(dossier);
            if (files.isEmpty())
                continue;
            // A photo the server already has ("sent" by a screen that leaves it in place) or that waits for
            // the expert ("failed_action") stays out; every other one goes.
            QStringList kept;
            for (const QString &file : files) {
                const auto entry = co_await StorageService::getFileStatus(dossier, lastComponent(file));
                const std::string status
                    = entry && entry->contains("status") && (*entry)["status"].is_string()
                    ? (*entry)["status"].get<std::string>()
                    : std::string();
                if (status == UploadStatus::failedAction.toStdString()
                    || status == UploadStatus::sent.toStdString())
                    ++tally().skipped;
                else
                    kept.append(file);
            }
            if (kept.isEmpty())
                continue;
            anything = true;
            // A refresh during an earlier dossier stored a newer token: carry it on rather than refresh
            // again.
            const std::optional<QString> stored = co_await SessionTokens::read(SecureStorage::kAccessToken);
            if (hasText(stored) && !SessionTokens::isJwtExpired(*stored))
                token = stored;
            Service::_log(QStringLiteral("Dossier ") + dossier + QStringLiteral(": ")
                + QString::number(kept.size()) + QStringLiteral(" fichiers"));
            co_await Service::_uploadDossier(dossier, kept, *token);
        }
        if (!anything)
            Service::_log(QStringLiteral("Aucun fichier en attente"));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (UploadAbortedException::matches(failure) || Service::stopRequested())
        Service::_log(
            QStringLiteral("Envoi interrompu : arret demande, les photos non confirmees restent a envoyer"));
    else if (isSecureStoreFailure(failure))
        // A locked keyring answers like an empty one would: the tokens are there, the store cannot be read.
        Service::_log(QStringLiteral("Trousseau de cles verrouille ou injoignable, jetons illisibles: ")
            + failureText(failure));
    else
        Service::_log(QStringLiteral("Erreur upload background: ") + failureText(failure));
    co_return false;
}

} // namespace

QCoro::Task<bool> BackgroundUploadService::uploadPending()
{
    tally() = Tally{};
    _removeLeftoverCopies();
    const bool ok = co_await uploadEveryDossier();
    const Tally counts = tally();
    _log(QStringLiteral("Bilan: ") + QString::number(counts.sent) + QStringLiteral(" photos envoyees, ")
        + QString::number(counts.failed) + QStringLiteral(" en echec, ") + QString::number(counts.skipped)
        + QStringLiteral(" ignorees"));
    co_return ok;
}

// The stop is the aborted state of the photo requests: one flag, set and lifted together.
void BackgroundUploadService::requestStop()
{
    PhotosService::abortRequests();
}

bool BackgroundUploadService::stopRequested()
{
    return PhotosService::requestsAborted();
}

void BackgroundUploadService::clearStop()
{
    PhotosService::allowRequests();
}

void BackgroundUploadService::_removeLeftoverCopies()
{
    try {
        for (const PrivateTemp::WorkFolder::Leftover &leftover : PrivateTemp::WorkFolder::removeLeftovers())
            _log((leftover.removed ? QStringLiteral("Copies d'un envoi interrompu supprimees: ")
                                   : QStringLiteral("Copies d'un envoi interrompu impossibles a supprimer: "))
                + leftover.name);
    } catch (...) {
        // The run itself reports an unusable temporary folder, when it needs one.
        _log(QStringLiteral("Copies d'envois interrompus non verifiees: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<bool> BackgroundUploadService::callbackDispatcher(QString taskName)
{
    if (taskName == kCleanupTask) {
        std::exception_ptr failure;
        try {
            co_await cleanupSentIfEnabled();
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        _log(QStringLiteral("Erreur nettoyage: ") + failureText(failure));
        co_return false;
    }
    co_return co_await uploadPending();
}
