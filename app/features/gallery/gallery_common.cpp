/*
 * Holds what gallery screens share: the orientation preference, size texts, the refusal while a
 * dossier is being sent, and the import of picked pictures. importPictures waits for the picker,
 * checks each pick on the worker, stores the JPEG ones one after another and reports the result in
 * a snack bar. The owner may disappear during any wait, so it is tested again before messages are
 * shown for it.
 */
#include "app/features/gallery/gallery_common.h"

#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/server_run_registry.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/log.h"
#include "platform/picture_picker.h"
#include "platform/preference_store.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <cmath>
#include <memory>

namespace GalleryCommon {

bool orientationLocked()
{
    try {
        // An unset preference and one that cannot be read both count as locked.
        return AppContext::preferences().getBool(PrefKeys::orientationLock).value_or(true);
    } catch (const std::exception &) {
        return true;
    }
}

QString formatBytes(qint64 bytes)
{
    // Units are powers of 1024: 1572864 gives "1.50 Mo", 1536 is 1.5 and rounds to "2 Ko", and
    // 1023 stays "1023 o".
    if (bytes >= 1048576)
        return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" Mo");
    if (bytes >= 1024)
        return QString::number(qint64(std::llround(double(bytes) / 1024.0))) + QStringLiteral(" Ko");
    return QString::number(bytes) + QStringLiteral(" o");
}

bool refuseWhileSending(QObject *owner, const QString &dossier)
{
    // True means refused, with the message already shown, so the caller just has to stop.
    if (!ServerRunRegistry::instance().isSending(dossier))
        return false;
    Ui::instance().showSnackBar(owner, kSendingDossier);
    return true;
}

namespace {

// Whether an open file starts like a JPEG picture (SOI then a marker).
bool startsLikeJpeg(QFile &file)
{
    const QByteArray head = file.read(3);
    // The size is tested first because a shorter file gives fewer bytes. The casts are needed
    // where char is signed: 0xFF would read as -1 and not match.
    return head.size() == 3 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0xD8 && quint8(head[2]) == 0xFF;
}

} // namespace

bool isJpegFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives false here, while the check in importPictures throws for
    // it.
    return file.open(QIODevice::ReadOnly) && startsLikeJpeg(file);
}

namespace {

// The picker's answer as an awaitable: the callback comes later, on this thread.
QCoro::Task<PicturePicker::Result> pick()
{
    // QPromise cannot be copied, so the coroutine and the callback share one.
    auto promise = std::make_shared<QPromise<PicturePicker::Result>>();
    // The future is taken before the picker is called, so an answer that came at once would not be
    // lost.
    QFuture<PicturePicker::Result> future = promise->future();
    promise->start();
    AppContext::picturePicker().pickImages([promise](PicturePicker::Result result) {
        promise->addResult(std::move(result));
        promise->finish();
    });
    co_return co_await future;
}

} // namespace

QCoro::Task<ImportOutcome> importPictures(QPointer<QObject> owner, QString dossier, ImportTexts texts)
{
    ImportOutcome outcome;
    const PicturePicker::Result picked = co_await pick();
    if (!owner)
        co_return outcome;
    if (!picked.errorMessage.isEmpty()) {
        Ui::instance().showSnackBar(owner, QStringLiteral("Erreur import: ") + picked.errorMessage);
        co_return outcome;
    }
    if (picked.paths.isEmpty()) {
        Ui::instance().showSnackBar(owner, texts.nothingPicked);
        co_return outcome;
    }
    // Stays true even if the import fails later: photos saved before the failure are in the store,
    // and the caller reloads on this flag.
    outcome.picked = true;
    const int dialog = Ui::instance().showProgress(kImporting, false);
    try {
        // The first exception ends the loop, while a pick that is not a JPEG is just skipped. Of
        // five picks with the third not a JPEG and the fifth unreadable, three are saved, one is
        // counted in notJpeg and error is set.
        for (const QString &path : picked.paths) {
            // A pick that cannot be read (removed or locked since it was picked) is a failure, not a format.
            auto check = [path] {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw AppException(QStringLiteral("Lecture de la photo impossible: ")
                        + QFileInfo(path).fileName() + QStringLiteral(" (") + file.errorString() + u')');
                return startsLikeJpeg(file);
            };
            const bool jpeg = co_await Background::run(std::move(check));
            if (!jpeg) {
                Log::line(QStringLiteral("Import: pas une image JPEG, ignorée: ") + QFileInfo(path).fileName());
                ++outcome.notJpeg;
                continue;
            }
            co_await StorageService::saveCaptured(dossier, path);
            ++outcome.saved;
        }
    } catch (const std::exception &) {
        outcome.error = failureText(std::current_exception());
    }
    // Closed before the owner is tested, or the progress dialog would stay open once the owner is
    // gone.
    Ui::instance().closeProgress(dialog);
    if (!owner)
        co_return outcome;
    if (!outcome.error.isEmpty()) {
        Ui::instance().showSnackBar(owner, QStringLiteral("Erreur import: ") + outcome.error);
        co_return outcome;
    }
    // The first arg fills %1 with the count and the second fills %2 with the dossier; the JPEG
    // remark is added once, however many picks were skipped.
    QString message = texts.countFormat.arg(outcome.saved).arg(dossier);
    if (outcome.notJpeg > 0)
        message += u'\n' + kNotJpeg;
    Ui::instance().showSnackBar(owner, message);
    co_return outcome;
}

} // namespace GalleryCommon
