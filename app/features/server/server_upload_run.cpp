/*
 * Sends the photos of the given dossiers that no stored status marks as sent, and reports progress
 * through signals. run() waits its turn in the registry, then hands over to _sendDossiers(), which
 * tries a dossier's unsent photos in batches and falls back to one request per photo when a batch
 * fails. The steps share m_counters and two stop flags, m_cancelRequested and m_signInLost, which
 * are looked at between photos, batches and dossiers, so a request under way is finished first.
 * The status written after an answer is what keeps a photo out of the fallback and of later runs.
 */
#include "app/features/server/server_upload_run.h"

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/image_prepare.h"
#include "app/services/photos_service.h"
#include "app/services/server_run_registry.h"
#include "app/services/storage_service.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"
#include "app/utils/private_temp.h"
#include "app/utils/text_format.h"
#include "platform/wake_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>
#include <utility>

namespace {

using TextFormat::hasText;
using TextFormat::lastComponent;
using TextFormat::megabytes;

const QString kCancelledLine = QStringLiteral("  ⏹ Annule par utilisateur");
// Stands in both debug outputs where the real header would carry the token; the two logging
// methods are not even given the token.
const QString kRedactedHeader = QStringLiteral("Authorization: Bearer [redacted]");

// One photo on its way: the stored file (its name keys the status) and the file actually sent (its prepared
// copy, or the stored file itself when the preparation gave it back).
struct Outgoing {
    QString storeFile;
    QString sentFile;
    // Bytes of sentFile, not of the stored photo, because the batches are split by what is really
    // transmitted.
    qint64 size = 0;
    QString storeName() const { return lastComponent(storeFile); }
    QString sentName() const { return lastComponent(sentFile); }
};

// Only an object whose "status" is a string equal to the sent status counts. A missing entry,
// another type or a recorded failure all mean "not sent", so the photo is tried again. The
// is_string() test has to come before get(), which throws on another type.
bool isSentEntry(const std::optional<nlohmann::ordered_json> &entry)
{
    if (!entry || !entry->is_object())
        return false;
    const auto it = entry->find("status");
    return it != entry->end() && it->is_string() && it->get<std::string>() == UploadStatus::sent.toStdString();
}

// The prepared copy of `file` in its own sub-folder of the work folder: two stored photos whose names differ
// only by their extension give the same copy name, and neither copy may replace the other.
QString preparationFolder(const PrivateTemp::WorkFolder &work, int index)
{
    // The index is the photo's place in the caller's list, so it is unique within one work folder:
    // photo 3 is prepared in the sub-folder "3".
    const QString folder = work.filePath(QString::number(index));
    if (!QDir().mkpath(folder))
        throw AppException(QStringLiteral("Dossier temporaire introuvable"));
    return folder;
}

QString compressLine(qint64 original, qint64 prepared)
{
    return QStringLiteral("    ↳ compress: ") + megabytes(original) + QStringLiteral(" Mo → ") + megabytes(prepared)
        + QStringLiteral(" Mo");
}

} // namespace

// The controller is held through a QPointer, which turns null if the controller is destroyed while
// the run is still going on. Its calls therefore go through static functions that take the
// pointer, not through the object.
ServerUploadRun::ServerUploadRun(Settings settings, QPointer<AuthController> auth, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_auth(std::move(auth))
{
}

ServerUploadRun::~ServerUploadRun() = default;

// Only raises a flag; the sending loops act on it at their next check. Returns true for the first
// request and false for repeated ones, so a caller can react once.
bool ServerUploadRun::requestCancel()
{
    if (m_cancelRequested)
        return false;
    m_cancelRequested = true;
    Q_EMIT countersChanged();
    return true;
}

// Each call raises one of the three tallies together with processed, so processed stays their sum:
// 3 sent, 1 failed and 1 skipped give 5. Call it once per judged photo, after the outcome is
// known.
void ServerUploadRun::_fileDone(Tally tally)
{
    if (tally == Tally::sent)
        ++m_counters.sent;
    else if (tally == Tally::failed)
        ++m_counters.failed;
    else
        ++m_counters.skipped;
    ++m_counters.processed;
    ++m_counters.currentFilesDone;
    Q_EMIT countersChanged();
}

// A null file name leaves the one shown unchanged, so a step such as "Analyse" can follow
// "Preparation" without naming the photo again.
void ServerUploadRun::_setStep(const QString &step, const QString &file)
{
    m_counters.step = step;
    if (!file.isNull())
        m_counters.file = file;
    Q_EMIT countersChanged();
}

// Closes a dossier whether it was sent, empty, cancelled or cut short by a lost sign-in, so
// dossiersDone counts dossiers left behind, not successes. The per-dossier file counts stay as
// they are until the next dossier with unsent photos sets them.
void ServerUploadRun::_endDossier(const QString &dossier)
{
    ++m_counters.dossiersDone;
    m_counters.currentDossier.clear();
    m_counters.file.clear();
    m_counters.step.clear();
    ServerRunRegistry::instance().dossierEnded(dossier);
    Q_EMIT countersChanged();
}

PhotosService::TokenRefresh ServerUploadRun::_refreshCallback() const
{
    // Captures a copy of the pointer and not this, so the callback does not depend on the run
    // object's lifetime.
    return [auth = m_auth] { return AuthController::forceRefreshOf(auth); };
}

// Turns a missing or blank token into SessionExpiredException, so that callers handle it like any
// other lost sign-in instead of sending a request without credentials.
QCoro::Task<QString> ServerUploadRun::_accessToken()
{
    const std::optional<QString> token = co_await AuthController::accessTokenOf(m_auth);
    if (!hasText(token))
        throw SessionExpiredException();
    co_return token->trimmed();
}

// Uses the same listing and filter as the run itself, so it also logs the "déjà envoyé" lines. The
// result is a snapshot: photos added or sent afterwards do not change a total already passed to
// run().
QCoro::Task<int> ServerUploadRun::countUnsent(QStringList dossiers)
{
    int total = 0;
    for (const QString &dossier : std::as_const(dossiers)) {
        const QStringList files = co_await StorageService::listAllImages(dossier);
        const QStringList unsent = co_await _getUnsentFiles(dossier, files);
        total += int(unsent.size());
    }
    co_return total;
}

// Keeps the order of the given files and reads the stored status afresh on each call. That is why
// it can be called again after a failed batch to find what is left. The lists are taken by value
// because the coroutine may outlive the caller's arguments while it is suspended.
QCoro::Task<QStringList> ServerUploadRun::_getUnsentFiles(QString dossier, QStringList files)
{
    QStringList unsent;
    for (const QString &file : std::as_const(files)) {
        const QString name = lastComponent(file);
        const std::optional<nlohmann::ordered_json> entry = co_await StorageService::getFileStatus(dossier, name);
        if (isSentEntry(entry))
            _append(QStringLiteral("  ⏭ ") + name + QStringLiteral(" déjà envoyé (skip)"));
        else
            unsent.append(file);
    }
    co_return unsent;
}

QCoro::Task<ServerUploadRun::Outcome> ServerUploadRun::run(QStringList dossiers, int total)
{
    m_running = true;
    // The lost sign-in and the counters start afresh, but m_cancelRequested is kept: a stop asked
    // for before or while waiting below still ends the run before its first dossier.
    m_signInLost = false;
    m_counters = Counters{};
    m_counters.total = total;
    m_counters.dossierCount = int(dossiers.size());
    Q_EMIT countersChanged();

    Outcome outcome;
    outcome.total = total;
    ServerRunRegistry &registry = ServerRunRegistry::instance();
    // An earlier run (of a screen discarded while it was busy) is still ending: this one starts after it.
    while (!registry.begin(dossiers))
        co_await registry.whenIdle();
    // Taken only once the registry has let this run begin, so the device is not kept awake for the
    // wait.
    std::unique_ptr<WakeLock::Hold> awake = AppContext::wakeLock().acquire(QStringLiteral("Envoi des photos"));

    // The exception is kept and handled after the try block, so that the clean-up below is reached
    // on failure too: the registry must be released or a run waiting for it would never start.
    std::exception_ptr failure;
    try {
        _append(QStringLiteral("Plaque: ")
            + (m_settings.plaque.isEmpty() ? QStringLiteral("—") : m_settings.plaque));
        _append(QStringLiteral("Endpoint: ")
            + (m_settings.endpoint.isEmpty() ? QStringLiteral("Endpoint non configuré") : m_settings.endpoint));
        _append(QStringLiteral("Dossiers: ") + QString::number(dossiers.size()));
        _append(QStringLiteral("Fichiers à envoyer: ") + QString::number(total));
        _append(QStringLiteral("Réseau: ") + m_settings.networkLabel);
        _append(QStringLiteral("Mode: pas de déplacement"));
        _append(QStringLiteral("---"));
        // The total was counted by the caller, and zero skips the dossiers altogether: they are
        // not listed again and dossiersDone stays at 0.
        if (total == 0) {
            _append(QStringLiteral("ℹ️ Rien à envoyer (aucun .jpg trouvé)."));
        } else {
            co_await _sendDossiers(dossiers);
            _append(QStringLiteral("---"));
            _append((m_cancelRequested ? QStringLiteral("Stoppe ⏹ (") : QStringLiteral("Terminé ✅ ("))
                + QString::number(m_counters.sent) + QLatin1Char('/') + QString::number(m_counters.total)
                + QStringLiteral(" ok) | ❌ échecs: ") + QString::number(m_counters.failed)
                + QStringLiteral(" | ⚠ skipped: ") + QString::number(m_counters.skipped));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The tallies reached before the error are still copied into the outcome below, so a run
        // that failed midway can report what it sent.
        outcome.runError = true;
        _append(QStringLiteral("Erreur: ") + failureText(failure));
    }

    awake.reset();
    // Lets a waiting run begin. The wake lock hold is dropped first, and nothing after this line
    // sends or records a photo.
    registry.end();
    m_running = false;
    m_counters.currentDossier.clear();
    m_counters.step.clear();
    m_counters.file.clear();
    // True as soon as a stop was asked for, even if the last photo had already gone out by then.
    outcome.cancelled = m_cancelRequested;
    outcome.signInLost = m_signInLost;
    outcome.sent = m_counters.sent;
    outcome.failed = m_counters.failed;
    Q_EMIT countersChanged();
    co_return outcome;
}

// Decides what a failed batch leads to. A lost sign-in or a stop ends the loop normally, an
// aborted upload is rethrown to run(), and other failures lead to the one-by-one fallback. An
// exception leaving this method makes run() report runError.
QCoro::Task<void> ServerUploadRun::_sendDossiers(QStringList dossiers)
{
    for (const QString &dossier : std::as_const(dossiers)) {
        if (m_cancelRequested) {
            _append(QStringLiteral("---"));
            _append(QStringLiteral("Annule par utilisateur"));
            break;
        }
        if (m_signInLost)
            break;
        _append(QStringLiteral("> Dossier ") + dossier);
        const QStringList files = co_await StorageService::listAllImages(dossier);
        const QStringList unsent = co_await _getUnsentFiles(dossier, files);
        // A dossier with nothing to send still counts as done, so dossiersDone can reach
        // dossierCount.
        if (unsent.isEmpty()) {
            _append(QStringLiteral("  (vide ou déjà tout envoyé)"));
            _endDossier(dossier);
            continue;
        }
        m_counters.currentDossier = dossier;
        m_counters.currentFileCount = int(unsent.size());
        m_counters.currentFilesDone = 0;
        _setStep(QStringLiteral("Preparation"));

        // C++ does not allow co_await inside a catch handler, and the fallback needs it, so the
        // exception is carried out of the handler and examined afterwards.
        std::exception_ptr batchFailure;
        try {
            co_await _uploadFilesBatchForDossier(dossier, unsent);
        } catch (...) {
            batchFailure = std::current_exception();
        }
        if (!batchFailure) {
            _endDossier(dossier);
            continue;
        }
        if (SessionExpiredException::matches(batchFailure)) {
            m_signInLost = true;
            _endDossier(dossier);
            break;
        }
        // The process is stopping: nothing more may be sent or recorded.
        if (UploadAbortedException::matches(batchFailure))
            std::rethrow_exception(batchFailure);
        // Tested before the fallback, since otherwise a stop asked for during the failing batch
        // would first cost another round of status reads.
        if (m_cancelRequested) {
            _append(kCancelledLine);
            _endDossier(dossier);
            break;
        }

        // Photos the failed batch recorded "sent" drop out.
        const QStringList remaining = co_await _getUnsentFiles(dossier, unsent);
        _append(QStringLiteral("  ⚠ Batch echec, fallback par fichier (") + QString::number(remaining.size())
            + QLatin1Char('/') + QString::number(unsent.size()) + QStringLiteral(" à envoyer)"));
        _setStep(QStringLiteral("Fallback individuel"));
        std::exception_ptr fallbackFailure;
        try {
            co_await _uploadFilesIndividually(dossier, remaining);
        } catch (...) {
            fallbackFailure = std::current_exception();
        }
        // Failures of single photos are recorded inside the fallback and do not arrive here. What
        // does arrive, apart from a lost sign-in, concerns the whole run, such as an aborted
        // upload or a status that could not be written.
        if (fallbackFailure && !SessionExpiredException::matches(fallbackFailure))
            std::rethrow_exception(fallbackFailure);
        _endDossier(dossier);
        if (fallbackFailure) {
            m_signInLost = true;
            break;
        }
    }
    if (m_signInLost) {
        _append(QStringLiteral("---"));
        _append(QStringLiteral("⛔ Session expirée — envoi interrompu."));
    }
}

// Works in two passes: first all the photos are prepared, because the batches are cut by the sizes
// of the copies, then the batches are sent in order. Returning early on a stop is not an error;
// batches already answered keep their statuses.
QCoro::Task<void> ServerUploadRun::_uploadFilesBatchForDossier(QString dossier, QStringList files)
{
    // The copies live in a work folder of this call, removed with it however the call ends.
    const PrivateTemp::WorkFolder work(QStringLiteral("upload"));
    QList<Outgoing> prepared;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        if (m_cancelRequested) {
            _append(kCancelledLine);
            co_return;
        }
        if (m_signInLost)
            co_return;
        const QString name = lastComponent(file);
        _setStep(QStringLiteral("Preparation"), name);
        const QFileInfo source(file);
        // The photo may have gone since the listing. It is counted as skipped and no status is
        // written, so a later run would look at it again if it came back.
        if (!source.isFile()) {
            _append(QStringLiteral("  ⚠ ") + name + QStringLiteral(" introuvable (skip)"));
            _fileDone(Tally::skipped);
            continue;
        }
        _append(QStringLiteral("  ↑ ") + name + QStringLiteral("  —  ") + QString::number(i + 1) + QLatin1Char('/')
            + QString::number(m_counters.total));
        const qint64 originalSize = source.size();
        const QString copy = co_await prepareImageForUpload(file, preparationFolder(work, int(i)));
        const qint64 size = QFileInfo(copy).size();
        _append(compressLine(originalSize, size));
        prepared.append(Outgoing{file, copy, size});
    }
    if (prepared.isEmpty())
        co_return;

    // The time sets this call apart from an earlier one for the same dossier, and the batch number
    // added below sets its batches apart: with a base of "1000_42", the first two are "1000_42_0"
    // and "1000_42_1".
    const QString base = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
        + QString::number(TextFormat::stableHash(dossier));
    QList<qint64> sizes;
    for (const Outgoing &o : std::as_const(prepared))
        sizes.append(o.size);
    // The indexes refer to prepared, not to files, which also holds the skipped photos. With three
    // files and the second missing, index 1 is the third file.
    const QList<QList<int>> batches = _splitBySize(sizes);
    const qsizetype count = batches.size();
    for (qsizetype b = 0; b < count; ++b) {
        if (m_cancelRequested || m_signInLost)
            co_return;
        const QList<int> &indexes = batches.at(b);
        QStringList sentFiles;
        QStringList sentNames;
        qint64 bytes = 0;
        for (const int index : indexes) {
            sentFiles.append(prepared.at(index).sentFile);
            sentNames.append(prepared.at(index).sentName());
            bytes += prepared.at(index).size;
        }
        const QString position = QString::number(b + 1) + QLatin1Char('/') + QString::number(count);
        _append(QStringLiteral("  • Batch ") + position + QStringLiteral(": ") + QString::number(indexes.size())
            + QStringLiteral(" fichiers (~") + megabytes(bytes) + QStringLiteral(" Mo)"));
        _setStep(QStringLiteral("Envoi batch ") + position);
        const QString uploadId = base + QLatin1Char('_') + QString::number(b);
        _logUploadBatchForPostman(dossier, uploadId, sentNames);

        // Asked for again before each batch, as a long upload may outlast the token used for the
        // one before.
        const QString token = co_await _accessToken();
        const PhotosService::Fields fields{
            {QStringLiteral("dossier"), dossier}, {QStringLiteral("upload_id"), uploadId}};
        const PhotosService::TokenRefresh refresh = _refreshCallback();
        const HttpResponse response
            = co_await PhotosService::uploadFilesBatch(token, fields, sentFiles, refresh, m_settings.retry);
        _setStep(QStringLiteral("Analyse"));
        const BatchOutcome outcome = PhotosService::batchOutcome(response.statusCode, response.text(), sentNames);
        // A refusal of the batch as a whole is thrown before any status of this batch is written.
        // _sendDossiers() catches it and sends the photos one by one; earlier batches are already
        // recorded.
        if (outcome.batchFailure)
            throw AppException(outcome.batchFailure->message);

        // The answer speaks of the names sent; the status goes under the stored photo's name. The batch's
        // statuses are written in one rewrite of the status file, then counted and logged.
        QList<FileStatusUpdate> updates;
        // The pointers lead into outcome.files, so outcome must stay alive and unchanged until the
        // last loop has read them, across the co_await in between.
        QList<std::pair<QString, const BatchOutcome::File *>> judged;
        for (const BatchOutcome::File &result : std::as_const(outcome.files)) {
            for (const int index : indexes) {
                const Outgoing &o = prepared.at(index);
                if (o.sentName() != result.name)
                    continue;
                updates.append(result.sent ? FileStatusUpdate{o.storeName(), UploadStatus::sent, {}}
                                           : FileStatusUpdate{o.storeName(), result.failure.status,
                                                 result.failure.message});
                judged.append({o.storeName(), &result});
            }
        }
        // Written before counting: if the write throws, no photo of this batch has been tallied
        // yet, and the fallback can count them without doubling.
        co_await StorageService::setFileStatuses(dossier, updates);
        for (const auto &[storeName, result] : std::as_const(judged)) {
            if (result->sent) {
                _fileDone(Tally::sent);
            } else {
                _fileDone(Tally::failed);
                _append(QStringLiteral("    ❌ ") + storeName + QStringLiteral(": ") + result->failure.message);
            }
        }
    }
}

// Sends one request per photo and records each result before going on, so one bad photo does not
// stop the others. Only a lost sign-in, an aborted upload or an error while recording a failure
// leaves the loop as an exception.
QCoro::Task<void> ServerUploadRun::_uploadFilesIndividually(QString dossier, QStringList files)
{
    const PrivateTemp::WorkFolder work(QStringLiteral("upload"));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        if (m_cancelRequested) {
            _append(kCancelledLine);
            co_return;
        }
        if (m_signInLost)
            co_return;
        const QString name = lastComponent(file);
        const QFileInfo source(file);
        if (!source.isFile()) {
            _append(QStringLiteral("  ⚠ ") + name + QStringLiteral(" introuvable (skip)"));
            _fileDone(Tally::skipped);
            continue;
        }
        _setStep(QStringLiteral("Preparation"), name);
        _append(QStringLiteral("  ↑ ") + name + QStringLiteral("  —  ") + QString::number(m_counters.processed + 1)
            + QLatin1Char('/') + QString::number(m_counters.total));
        const qint64 originalSize = source.size();
        // Built from the path and the size of the stored photo, without the clock, so a new
        // attempt at an unchanged photo carries the same id. A hash of 42 and 2048 bytes give
        // "42_2048".
        const QString uploadId = QString::number(TextFormat::stableHash(file)) + QLatin1Char('_')
            + QString::number(originalSize);

        QString copy;
        std::exception_ptr failure;
        try {
            copy = co_await prepareImageForUpload(file, preparationFolder(work, int(i)));
            const qint64 size = QFileInfo(copy).size();
            _append(compressLine(originalSize, size));
            _setStep(QStringLiteral("Envoi"));
            const QString token = co_await _accessToken();
            _logUploadForPostman(dossier, uploadId, lastComponent(copy), size);
            const PhotosService::Fields fields{
                {QStringLiteral("dossier"), dossier}, {QStringLiteral("upload_id"), uploadId}};
            const PhotosService::TokenRefresh refresh = _refreshCallback();
            const HttpResponse response
                = co_await PhotosService::uploadFile(token, fields, copy, refresh, m_settings.retry);
            _setStep(QStringLiteral("Analyse"));
            const QString body = response.text();
            // Thrown so that a refusal by the server takes the same path as a network or
            // preparation error: recorded, tallied and logged below.
            if (!PhotosService::_summarizeUploadBody(body, response.statusCode).ok)
                throw AppException(PhotosService::failureFromResponse(body, response.statusCode).message);
            // The status comes before the tally: if writing it fails, the handler takes over and
            // the photo is counted once, as failed, not as both.
            co_await StorageService::setFileStatus(dossier, name, UploadStatus::sent);
            _fileDone(Tally::sent);
        } catch (...) {
            failure = std::current_exception();
        }
        // Frees the copy at once instead of keeping all of them until the work folder goes. The
        // comparison matters: the preparation can give back the stored photo itself, which must
        // not be deleted. An empty path means the preparation failed.
        if (!copy.isEmpty() && copy != file)
            QFile::remove(copy);
        if (!failure)
            continue;
        // No status and no tally for this photo: it stays unsent and is picked up by a run after
        // the next sign-in.
        if (SessionExpiredException::matches(failure)) {
            m_signInLost = true;
            _setStep(QStringLiteral("Erreur"));
            _append(QStringLiteral("    ⛔ Session expirée — arrêt de l'envoi."));
            std::rethrow_exception(failure);
        }
        // The process is stopping: whether the server kept the photo is unknown, so nothing is recorded.
        if (UploadAbortedException::matches(failure))
            std::rethrow_exception(failure);
        _setStep(QStringLiteral("Erreur"));
        const UploadFailureInfo info = PhotosService::failureFromException(failure);
        _fileDone(Tally::failed);
        co_await StorageService::setFileStatus(dossier, name, info.status, info.message);
        _append(QStringLiteral("    ❌ Échec: ") + info.message);
    }
}

// Returns groups of positions in sizes, not the sizes themselves; the caller maps them back to its
// own list.
QList<QList<int>> ServerUploadRun::_splitBySize(const QList<qint64> &sizes, qint64 limit)
{
    return PhotosService::splitBySize(sizes, limit);
}

void ServerUploadRun::_logUploadBatchForPostman(
    const QString &dossier, const QString &uploadId, const QStringList &names)
{
    QStringList body{QStringLiteral("URL: ") + m_settings.endpoint, kRedactedHeader,
        QStringLiteral("plaque=") + m_settings.plaque, QStringLiteral("dossier=") + dossier,
        QStringLiteral("upload_id=") + uploadId, QStringLiteral("fichiers=") + QString::number(names.size())};
    if (!names.isEmpty()) {
        // Shows at most three names and the number of the others: five photos give "a.jpg, b.jpg,
        // c.jpg; +2".
        QString list = names.mid(0, 3).join(QStringLiteral(", "));
        if (names.size() > 3)
            list += QStringLiteral("; +") + QString::number(names.size() - 3);
        body.append(QStringLiteral("liste=") + list);
    }
    Q_EMIT logBlock(QStringLiteral("POST (multipart) - Batch"), body.join(QLatin1Char('\n')));
}

// Describes the request twice: a short block for the debug log through logBlock, and a longer text
// with a curl command for the application log. The size is that of the prepared copy, whereas the
// upload id contains the size of the stored photo.
void ServerUploadRun::_logUploadForPostman(
    const QString &dossier, const QString &uploadId, const QString &preparedName, qint64 size)
{
    const QString &endpoint = m_settings.endpoint;
    const QString &plaque = m_settings.plaque;
    const QString sizeText = QString::number(size) + QStringLiteral(" bytes)");
    const QStringList body{QStringLiteral("URL: ") + endpoint, kRedactedHeader, QStringLiteral("plaque=") + plaque,
        QStringLiteral("dossier=") + dossier, QStringLiteral("upload_id=") + uploadId,
        QStringLiteral("file=@") + preparedName + QStringLiteral(" (") + sizeText};
    Q_EMIT logBlock(QStringLiteral("POST (multipart) - Rejouable Postman"), body.join(QLatin1Char('\n')));

    const QStringList console{QString(), QStringLiteral("================ POSTMAN DEBUG ================"),
        QStringLiteral("POST ") + endpoint, kRedactedHeader, QString(), QStringLiteral("multipart/form-data:"),
        QStringLiteral("  plaque=") + plaque, QStringLiteral("  dossier=") + dossier,
        QStringLiteral("  upload_id=") + uploadId,
        QStringLiteral("  file=@") + preparedName + QStringLiteral(" (") + sizeText, QString(),
        QStringLiteral("CURL (copiable):"), QStringLiteral("curl -X POST '") + endpoint + QStringLiteral("' \\"),
        QStringLiteral("  -H '") + kRedactedHeader + QStringLiteral("' \\"),
        QStringLiteral("  -F 'plaque=") + plaque + QStringLiteral("' \\"),
        QStringLiteral("  -F 'dossier=") + dossier + QStringLiteral("' \\"),
        QStringLiteral("  -F 'upload_id=") + uploadId + QStringLiteral("' \\"),
        QStringLiteral("  -F 'file=@/chemin/vers/") + preparedName + QStringLiteral("'"),
        QStringLiteral("=============================================="), QString()};
    // Passed on line by line; the empty strings in the list become the blank lines that set the
    // block apart.
    for (const QString &line : console)
        Log::line(line);
}
