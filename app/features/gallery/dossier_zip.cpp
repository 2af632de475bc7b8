/*
 * Turns a dossier's photos into a single ZIP file. create lists the photos, then hands a job to
 * the worker that filters and sorts them with usableFiles, clears earlier archives and calls
 * write. write pairs each file with the name at the same index from entryNames, so the two lists
 * must keep the same length and order. Failures inside libzip leave write as an AppException,
 * after the archive handle has been released.
 */
#include "app/features/gallery/dossier_zip.h"

#include "app/services/storage_service.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/private_temp.h"
#include "app/utils/time_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <algorithm>

namespace DossierZip {

QStringList usableFiles(const QStringList &photos)
{
    QStringList kept;
    for (const QString &path : photos) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        if (name.endsWith(QLatin1String(".tmp")) || name.startsWith(u'.'))
            continue;
        if (!info.exists() || !info.isFile() || info.size() < 1)
            continue;
        kept.append(path);
    }
    // A fixed order makes the suffixes given by entryNames repeatable for the same set of photos.
    std::sort(kept.begin(), kept.end());
    return kept;
}

QString archiveName(const QString &dossier, const QDateTime &localTime)
{
    return QStringLiteral("dossier_") + StorageService::safeNamePart(dossier) + u'.' + TimeFormat::timestamp14(localTime) + QStringLiteral(".zip");
}

QStringList entryNames(const QStringList &files)
{
    QStringList names;
    QSet<QString> taken;
    for (const QString &path : files) {
        const QString name = QFileInfo(path).fileName();
        QString entry = name;
        if (taken.contains(entry)) {
            const qsizetype dot = name.lastIndexOf(u'.');
            // A dot in first place does not start an extension, so such a name is kept whole as
            // the stem.
            const QString stem = dot > 0 ? name.left(dot) : name;
            const QString extension = dot > 0 ? name.mid(dot) : QString();
            // Counts up until a name is free, checking generated names too: X.jpg, X.jpg, X_1.jpg
            // become X.jpg, X_1.jpg, X_1_1.jpg.
            for (int n = 1; taken.contains(entry); ++n)
                entry = stem + u'_' + QString::number(n) + extension;
        }
        taken.insert(entry);
        names.append(entry);
    }
    return names;
}

namespace {

[[noreturn]] void fail(zip_t *archive, const QString &what)
{
    // The message belongs to the archive, so it is copied before zip_discard frees both.
    // Discarding drops the pending changes without writing them.
    const QString text = what + QStringLiteral(": ") + QString::fromLocal8Bit(zip_strerror(archive));
    zip_discard(archive);
    throw AppException(text);
}

} // namespace

void write(const QString &path, const QStringList &files)
{
    QFile::remove(path); // a failure shows at the open below
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        // With no archive to ask, the text is built from the error code alone, and copied before
        // zip_error_fini releases it.
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&details));
        zip_error_fini(&details);
        throw AppException(text);
    }
    const QStringList entries = entryNames(files);
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Offset 0 and length -1 mean the whole file. Its bytes are read when zip_close runs, so
        // the photos must stay in place until then.
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(files[i]).constData(), 0, -1);
        if (!source)
            fail(archive, files[i]);
        const zip_int64_t index = zip_file_add(archive, entries[i].toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes ownership of the source when it succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            fail(archive, entries[i]);
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
            fail(archive, entries[i]);
        const QDateTime modified = QFileInfo(files[i]).lastModified();
        if (modified.isValid()
            && zip_file_set_mtime(archive, zip_uint64_t(index), time_t(modified.toSecsSinceEpoch()), 0) != 0)
            fail(archive, entries[i]);
    }
    // The entries are compressed and written here, so a photo that cannot be read may show up as a
    // failure at this point. A failed close leaves the archive open, which is why fail can still
    // discard it.
    if (zip_close(archive) != 0)
        fail(archive, QFileInfo(path).fileName());
    // libzip writes no file for an archive without entries, and a missing file has size 0, so an
    // empty list ends here too.
    if (QFileInfo(path).size() < 1)
        throw AppException(QStringLiteral("ZIP vide"));
}

QCoro::Task<QString> create(QString dossier, QDateTime localTime)
{
    // Each awaited value is named first: GCC 12 mishandles temporaries (a lambda's captures, a compound
    // assignment's operand) that live inside a co_await expression.
    const QStringList photos = co_await StorageService::listAllImages(dossier);
    const QString name = archiveName(dossier, localTime);
    // The captures are copies, so the worker shares no data with the coroutine.
    auto job = [photos, name]() -> QString {
        const QStringList files = usableFiles(photos);
        // Returns before the clean-up: when there is nothing to share, earlier archives stay.
        if (files.isEmpty())
            return {};
        const QString folder = PrivateTemp::folder();
        // The archives of earlier shares: the mail program has had them long since.
        const QStringList earlier
            = QDir(folder).entryList({QStringLiteral("dossier_*.zip")}, QDir::Files | QDir::Hidden | QDir::System);
        // The pattern matches archives of every dossier, not just this one. It runs before write,
        // or it would delete the new archive as well.
        for (const QString &old : earlier)
            QFile::remove(folder + u'/' + old);
        const QString path = folder + u'/' + name;
        write(path, files);
        return path;
    };
    const QString path = co_await Background::run(std::move(job));
    co_return path;
}

} // namespace DossierZip
