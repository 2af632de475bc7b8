#include "app/services/storage_service.h"

#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_lock.h"
#include "app/utils/time_format.h"
#include "platform/atomic_write.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const QString kRootName = QStringLiteral("photos_pexaro");
const QString kSentName = QStringLiteral("_sent");
const QString kNoDossier = QStringLiteral("sans_dossier");
const QString kStatusName = QStringLiteral("_upload_status.json");
// Serialises the writes of one dossier (status file, new photo names, moves), across threads and processes.
const QString kLockName = QStringLiteral(".upload_status.lock");

QString rootPath()
{
    // Looked up once: on Linux the lookup reads and parses user-dirs.dirs, at every listing otherwise.
    static const QString root
        = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/' + kRootName;
    return root;
}

QString systemReason(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message());
}

// A path with a NUL character would be cut short by the system: it names no file of ours.
bool isUsablePath(const QString &path)
{
    return !path.isEmpty() && !path.contains(QChar(u'\0'));
}

fs::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    const QByteArray bytes = QFile::encodeName(path);
    return fs::path(std::string(bytes.constData(), std::size_t(bytes.size())));
#endif
}

QString fromFsName(const fs::path &name)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(name.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(name.native()));
#endif
}

// Exists in any form, a dangling link included; never follows a link.
bool entryExists(const QString &path)
{
    if (!isUsablePath(path))
        return false;
    std::error_code ec;
    return fs::symlink_status(toFsPath(path), ec).type() != fs::file_type::not_found && !ec;
}

bool isRealDirectory(const QString &path)
{
    std::error_code ec;
    return isUsablePath(path) && fs::symlink_status(toFsPath(path), ec).type() == fs::file_type::directory;
}

void ensureDir(const QString &path)
{
    std::error_code ec;
    fs::create_directories(toFsPath(path), ec);
    if (ec)
        throw AppException(QStringLiteral("Creation du dossier impossible: ") + path + QStringLiteral(" (")
            + systemReason(ec) + u')');
}

// The name of a photo: its last path component, whichever separator precedes it.
QString lastComponent(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// ".jpg" in any case, tested on the name as the system gives it: names that are no photo cost nothing.
template <typename Name> bool hasJpgSuffix(const Name &name)
{
    const std::size_t n = name.size();
    const auto lower = [&](std::size_t i) { return name[n - i] | 0x20; };
    return n >= 4 && name[n - 4] == '.' && lower(3) == 'j' && lower(2) == 'p' && lower(1) == 'g';
}

[[noreturn]] void throwUnreadable(const QString &dir, const std::error_code &ec)
{
    throw AppException(QStringLiteral("Lecture du dossier impossible: ") + dir + QStringLiteral(" (")
        + systemReason(ec) + u')');
}

enum class Want { Photos, Folders };

#ifdef Q_OS_UNIX
// prefix + name in one allocation when the name is plain ASCII, as photo names are.
QString joined(const QString &prefix, std::string_view name)
{
    if (!std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return prefix + QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    QString path;
    path.reserve(prefix.size() + qsizetype(name.size()));
    path.append(prefix).append(QLatin1StringView(name.data(), qsizetype(name.size())));
    return path;
}

// Entries of one folder that are what the caller wants, as folder + "/" + name, sorted by code units;
// nullopt when the folder does not exist. Never descends and never follows a link.
//
// This is the hot path of every gallery screen. The type comes from the directory listing itself (d_type)
// and an entry is examined only when the file system gives no type: libstdc++'s symlink_status() would
// stat every entry, which costs as much as the rest of a listing.
std::optional<QStringList> listFolder(const QString &dir, Want want)
{
    DIR *handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle) {
        if (errno == ENOENT)
            return std::nullopt;
        throwUnreadable(dir, std::error_code(errno, std::generic_category()));
    }
    const auto closeHandle = qScopeGuard([handle] { ::closedir(handle); });
    const unsigned char wanted = want == Want::Photos ? DT_REG : DT_DIR;
    const QString prefix = dir + u'/';
    QStringList found;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(handle);
        if (!entry)
            break;
        const std::string_view name(entry->d_name);
        if (want == Want::Photos ? !hasJpgSuffix(name) : (name == "." || name == ".."))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info { };
            if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == wanted)
            found.append(joined(prefix, name));
    }
    if (errno != 0)
        throwUnreadable(dir, std::error_code(errno, std::generic_category()));
    std::sort(found.begin(), found.end());
    return found;
}
#else
std::optional<QStringList> listFolder(const QString &dir, Want want)
{
    std::error_code ec;
    fs::directory_iterator it(toFsPath(dir), ec);
    if (ec == std::errc::no_such_file_or_directory)
        return std::nullopt;
    QStringList found;
    const QString prefix = dir + u'/';
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (want == Want::Photos && !hasJpgSuffix(name.native()))
            continue;
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        if (want == Want::Photos ? type == fs::file_type::regular : type == fs::file_type::directory)
            found.append(prefix + fromFsName(name));
    }
    if (ec)
        throwUnreadable(dir, ec);
    std::sort(found.begin(), found.end());
    return found;
}
#endif

// The entries of a folder that is created, empty, when it is missing.
QStringList listCreatingFolder(const QString &dir, Want want)
{
    if (auto entries = listFolder(dir, want))
        return std::move(*entries);
    ensureDir(dir);
    return {};
}

// Moves a photo; when the rename fails (another volume, a locked file), copies it and then deletes the
// source, whose failure is ignored. Returns false when the photo is not at the target afterwards.
bool moveOrCopy(const QString &source, const QString &target)
{
    std::error_code ec;
    fs::rename(toFsPath(source), toFsPath(target), ec);
    if (!ec)
        return true;
    if (!QFile::copy(source, target))
        return false;
    QFile::remove(source);
    return true;
}

QString dossierPart(const QString &dossier)
{
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9_-]"));
    QString part = dossier.trimmed();
    if (part.isEmpty())
        part = kNoDossier;
    return part.replace(outside, QStringLiteral("_"));
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

// ---- names and paths --------------------------------------------------------------------------------

QString StorageService::_rootDir()
{
    const QString root = rootPath();
    ensureDir(root);
    return root;
}

QString StorageService::photoFileName(const QString &dossier, const QDateTime &localTime)
{
    return QStringLiteral("Keltrix.") + TimeFormat::timestamp14(localTime) + u'.' + dossierPart(dossier)
        + QStringLiteral(".jpg");
}

QString StorageService::dossierFolderName(const QString &dossier)
{
    const QString name = dossier.trimmed();
    if (name.isEmpty())
        return kNoDossier;
    // A separator or a dot folder would reach outside the root, and the root's "_sent" is never a
    // dossier (its photos would be hidden from the gallery and removed by the cleanup).
    if (name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(u'\0')) || name == u"."
        || name == u".." || name == kSentName)
        throw AppException(QStringLiteral("Nom de dossier invalide"));
    return name;
}

QString StorageService::_dossierDir(const QString &dossier)
{
    const QString dir = rootPath() + u'/' + dossierFolderName(dossier);
    if (!isRealDirectory(dir))
        ensureDir(dir);
    return dir;
}

QString StorageService::_sentDir(const QString &dossierDir)
{
    const QString dir = dossierDir + u'/' + kSentName;
    if (!isRealDirectory(dir))
        ensureDir(dir);
    return dir;
}

QString StorageService::_statusFile(const QString &dossierDir)
{
    return dossierDir + u'/' + kStatusName;
}

QString StorageService::_replaceDossierInFilename(
    const QString &fileName, const QString &oldName, const QString &newName)
{
    if (oldName.isEmpty())
        return fileName;
    // In a dated photo name the search starts after the timestamp, so that a dossier number that also
    // occurs among the timestamp's digits never rewrites the capture date.
    qsizetype from = 0;
    if (_dateFromFilename(fileName))
        from = fileName.indexOf(u'.', fileName.indexOf(u'.') + 1);
    if (from < 0)
        return fileName;

    QString result = fileName;
    const QString dotted = u'.' + oldName + u'.';
    const qsizetype at = result.indexOf(dotted, from);
    if (at >= 0)
        return result.replace(at, dotted.size(), u'.' + newName + u'.');
    const qsizetype plain = result.indexOf(oldName, from);
    if (plain >= 0)
        result.replace(plain, oldName.size(), newName);
    return result;
}

std::optional<QDateTime> StorageService::_dateFromFilename(const QString &fileName)
{
    const QStringList parts = lastComponent(fileName).split(u'.');
    if (parts.size() < 2 || parts[1].size() != 14)
        return std::nullopt;
    const QString &digits = parts[1];
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const auto number = [&](int from, int length) { return digits.mid(from, length).toInt(); };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::LocalTime);
}

QString StorageService::_uniqueTarget(const QString &folder, const QString &fileName)
{
    QString target = folder + u'/' + fileName;
    if (!entryExists(target))
        return target;
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString stem = dot >= 0 ? fileName.left(dot) : fileName;
    const QString extension = dot >= 0 ? fileName.mid(dot) : QString();
    for (int n = 1;; ++n) {
        target = folder + u'/' + stem + u'_' + QString::number(n) + extension;
        if (!entryExists(target))
            return target;
    }
}

// ---- status file ------------------------------------------------------------------------------------

Json StorageService::_loadStatusMap(const QString &dossierDir)
{
    Json map = Json::object();
    QFile file(_statusFile(dossierDir));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.readAll().trimmed();
        if (!content.isEmpty()) {
            Json parsed = Json::parse(content.constBegin(), content.constEnd(), nullptr, false);
            if (parsed.is_object())
                map = std::move(parsed);
        }
    }
    // A "files" member that is not an object is as good as absent: the next update replaces it.
    if (!map.contains("files") || !map["files"].is_object())
        map["files"] = Json::object();
    return map;
}

void StorageService::_saveStatusMap(const QString &dossierDir, const Json &map)
{
    const std::string text = map.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Written beside the file and renamed over it: a crash or a full disk leaves the former content.
    if (const auto failure = AtomicWrite::replaceContent(_statusFile(dossierDir), text))
        throw AppException(QStringLiteral("Enregistrement des statuts impossible: ") + *failure);
}

void StorageService::recordStatus(
    const QString &dossierDir, const QString &fileName, const QString &status, const QString &message)
{
    Json map = _loadStatusMap(dossierDir);
    Json entry = Json::object();
    entry["status"] = utf8(status);
    const QString trimmed = message.trimmed();
    if (!trimmed.isEmpty())
        entry["message"] = utf8(trimmed);
    entry["updated_at"] = utf8(TimeFormat::nowIso8601Local());
    map["files"][utf8(fileName)] = std::move(entry);
    _saveStatusMap(dossierDir, map);
}

// ---- operations -------------------------------------------------------------------------------------
// Each operation does its file work in one worker job, which reads the coroutine's own by-value
// parameters by reference: the coroutine frame outlives the job it awaits. Copies captured into the job
// would be released twice under GCC 12, which mishandles the temporary that Background::run awaits.

QCoro::Task<QString> StorageService::saveCaptured(QString dossier, QString sourceFile, QString captureCode)
{
    Q_UNUSED(captureCode) // the camera's resolution code; the photo name does not carry it
    auto job = [&] {
        const QString dir = _dossierDir(dossier);
        // Two saves of the same second must not choose the same free name.
        const FileLock lock(dir + u'/' + kLockName);
        QDateTime time = QDateTime::currentDateTime();
        QString target = dir + u'/' + photoFileName(dossier, time);
        while (entryExists(target)) {
            time = time.addSecs(1);
            target = dir + u'/' + photoFileName(dossier, time);
        }
        // QFile::copy writes a temporary sibling and renames it: no half photo under the final name.
        QFile source(sourceFile);
        if (!source.copy(target))
            throw AppException(QStringLiteral("Copie de la photo impossible: ") + source.errorString());
        return target;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QStringList> StorageService::listImages(QString dossier)
{
    auto job = [&] {
        return listCreatingFolder(rootPath() + u'/' + dossierFolderName(dossier), Want::Photos);
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QStringList> StorageService::listSentImages(QString dossier)
{
    auto job = [&] {
        return listCreatingFolder(rootPath() + u'/' + dossierFolderName(dossier) + u'/' + kSentName, Want::Photos);
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QStringList> StorageService::listAllImages(QString dossier)
{
    auto job = [&] {
        const QString dir = rootPath() + u'/' + dossierFolderName(dossier);
        QStringList photos = listCreatingFolder(dir, Want::Photos);
        if (const auto sent = listFolder(dir + u'/' + kSentName, Want::Photos)) {
            const qsizetype pending = photos.size();
            photos.append(*sent);
            std::inplace_merge(photos.begin(), photos.begin() + pending, photos.end());
        }
        return photos;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QStringList> StorageService::listDossiers()
{
    auto job = [] {
        const QString root = rootPath();
        const QStringList folders = listCreatingFolder(root, Want::Folders);
        QStringList names;
        names.reserve(folders.size());
        for (const QString &folder : folders) {
            QString name = folder.mid(root.size() + 1);
            if (name != kSentName)
                names.append(std::move(name));
        }
        return names;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QString> StorageService::markAsSent(QString dossier, QString file)
{
    auto job = [&] {
        const QString dir = _dossierDir(dossier);
        const FileLock lock(dir + u'/' + kLockName);
        if (!entryExists(file))
            return file;
        const QString name = lastComponent(file);
        const QString target = _sentDir(dir) + u'/' + name;
        if (!entryExists(target)) {
            if (!moveOrCopy(file, target))
                throw AppException(QStringLiteral("Deplacement de la photo impossible: ") + file);
        }
        recordStatus(dir, name, QStringLiteral("sent"), QString());
        return target;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<void> StorageService::setFileStatus(
    QString dossier, QString fileName, QString status, QString message)
{
    auto job = [&] {
        const QString dir = _dossierDir(dossier);
        const FileLock lock(dir + u'/' + kLockName);
        recordStatus(dir, fileName, status, message);
    };
    co_await Background::run(std::move(job));
}

QCoro::Task<std::optional<Json>> StorageService::getFileStatus(QString dossier, QString fileName)
{
    auto job = [&]() -> std::optional<Json> {
        // No lock: the file is only ever replaced whole, so a reader sees one complete version.
        const Json map = _loadStatusMap(_dossierDir(dossier));
        const Json &files = map.at("files");
        const auto entry = files.find(utf8(fileName));
        if (entry == files.end() || !entry->is_object())
            return std::nullopt;
        return *entry;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

void StorageService::_renameFilesInDir(const QString &folder, const QString &oldPart, const QString &newPart)
{
    // Names are taken first: renaming while listing could meet a renamed photo again.
    const QStringList photos = listFolder(folder, Want::Photos).value_or(QStringList());
    for (const QString &photo : photos) {
        const QString name = lastComponent(photo);
        const QString renamed = _replaceDossierInFilename(name, oldPart, newPart);
        if (renamed == name)
            continue;
        const QString target = _uniqueTarget(folder, renamed);
        if (!moveOrCopy(photo, target) || !entryExists(target))
            throw AppException(QStringLiteral("Renommage fichier echoue"));
    }
}

QCoro::Task<void> StorageService::renameDossier(QString oldName, QString newName)
{
    auto job = [&] {
        if (oldName.trimmed().isEmpty() || newName.trimmed().isEmpty())
            throw AppException(QStringLiteral("Nom de dossier invalide"));
        const QString from = dossierFolderName(oldName);
        const QString to = dossierFolderName(newName);
        if (from == to)
            return;
        const QString root = rootPath();
        const QString oldDir = root + u'/' + from;
        const QString newDir = root + u'/' + to;
        if (!isRealDirectory(oldDir))
            throw AppException(QStringLiteral("Dossier introuvable"));
        if (entryExists(newDir))
            throw AppException(QStringLiteral("Dossier deja existant"));
        std::error_code ec;
        fs::rename(toFsPath(oldDir), toFsPath(newDir), ec);
        if (ec)
            throw AppException(QStringLiteral("Renommage du dossier impossible: ") + systemReason(ec));

        // Photo names carry the dossier part, not the folder name: "AB 12" is "AB_12" in them.
        const QString oldPart = dossierPart(from);
        const QString newPart = dossierPart(to);
        const FileLock lock(newDir + u'/' + kLockName);
        _renameFilesInDir(newDir, oldPart, newPart);
        const QString sent = newDir + u'/' + kSentName;
        if (isRealDirectory(sent))
            _renameFilesInDir(sent, oldPart, newPart);
    };
    co_await Background::run(std::move(job));
}

QCoro::Task<void> StorageService::deleteDossier(QString dossier)
{
    auto job = [&] {
        const QString dir = rootPath() + u'/' + dossierFolderName(dossier);
        std::error_code ec;
        fs::remove_all(toFsPath(dir), ec); // removes links, never what they point to
        if (ec)
            throw AppException(QStringLiteral("Suppression du dossier impossible: ") + systemReason(ec));
    };
    co_await Background::run(std::move(job));
}

QCoro::Task<void> StorageService::deleteImage(QString file)
{
    auto job = [&] {
        if (!entryExists(file))
            return;
        QFile photo(file);
        if (!photo.remove())
            throw AppException(QStringLiteral("Suppression de la photo impossible: ") + photo.errorString());
    };
    co_await Background::run(std::move(job));
}

QCoro::Task<int> StorageService::unmarkDossierSent(QString dossier)
{
    auto job = [&] {
        const QString dir = _dossierDir(dossier);
        const FileLock lock(dir + u'/' + kLockName);
        int moved = 0;
        const QStringList sent = listFolder(dir + u'/' + kSentName, Want::Photos).value_or(QStringList());
        for (const QString &photo : sent) {
            const QString target = _uniqueTarget(dir, lastComponent(photo));
            if (!moveOrCopy(photo, target))
                throw AppException(QStringLiteral("Deplacement de la photo impossible: ") + photo);
            ++moved;
        }

        Json map = _loadStatusMap(dir);
        map["files"] = Json::object();
        _saveStatusMap(dir, map);

        if (moved > 0)
            return moved;
        return int(listFolder(dir, Want::Photos).value_or(QStringList()).size());
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<int> StorageService::deleteSentOlderThan(std::chrono::milliseconds age)
{
    auto job = [age] {
        using Rep = std::chrono::milliseconds::rep;
        const Rep back
            = age.count() == std::numeric_limits<Rep>::min() ? std::numeric_limits<Rep>::max() : -age.count();
        const QDateTime cutoff = QDateTime::currentDateTime().addMSecs(back);
        const QString root = rootPath();

        // Our own walk rather than recursive_directory_iterator: an unreadable folder is skipped alone,
        // and links are never followed.
        QStringList candidates;
        std::vector<QString> pending{root};
        while (!pending.empty()) {
            const QString dir = pending.back();
            pending.pop_back();
            const bool isSent = lastComponent(dir) == kSentName;
            std::error_code ec;
            fs::directory_iterator it(toFsPath(dir), ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::error_code typeError;
                const fs::file_type type = it->symlink_status(typeError).type();
                const QString path = dir + u'/' + fromFsName(it->path().filename());
                if (type == fs::file_type::directory)
                    pending.push_back(path);
                else if (isSent && type == fs::file_type::regular
                    && hasJpgSuffix(it->path().filename().native()))
                    candidates.append(path);
            }
        }

        int deleted = 0;
        for (const QString &photo : std::as_const(candidates)) {
            std::optional<QDateTime> date = _dateFromFilename(lastComponent(photo));
            if (!date) {
                const QDateTime modified = QFileInfo(photo).lastModified();
                if (!modified.isValid())
                    continue;
                date = modified;
            }
            if (*date < cutoff && QFile::remove(photo))
                ++deleted;
        }
        return deleted;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}
