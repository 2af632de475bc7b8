#include "app/services/storage_service.h"

#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_lock.h"
#include "app/utils/text_format.h"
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
#include <unordered_map>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using TextFormat::lastComponent;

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

// Size and last modification of an entry, when a listing asks for them.
struct FileFacts {
    qint64 size = -1;
    qint64 modifiedMs = 0; // since the epoch
    bool known = false;
};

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

// Calls found(folder + "/" + name, facts) for every entry of one folder that is what the caller wants, in
// directory order; false when the folder does not exist. Never descends and never follows a link. With
// `examine`, facts holds the entry's size and time (known stays false when they cannot be read), and an
// entry that disappeared meanwhile is left out.
//
// This is the hot path of every gallery screen. The type comes from the directory listing itself (d_type)
// and an entry is examined only when the file system gives no type or the caller wants its facts:
// libstdc++'s symlink_status() would stat every entry, which costs as much as the rest of a listing.
template <typename Found> bool scanFolder(const QString &dir, Want want, bool examine, Found &&found)
{
    DIR *handle = ::opendir(QFile::encodeName(dir).constData());
    if (!handle) {
        if (errno == ENOENT)
            return false;
        throwUnreadable(dir, std::error_code(errno, std::generic_category()));
    }
    const auto closeHandle = qScopeGuard([handle] { ::closedir(handle); });
    const unsigned char wanted = want == Want::Photos ? DT_REG : DT_DIR;
    const QString prefix = dir + u'/';
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(handle);
        if (!entry)
            break;
        const std::string_view name(entry->d_name);
        if (want == Want::Photos ? !hasJpgSuffix(name) : (name == "." || name == ".."))
            continue;
        unsigned char type = entry->d_type;
        if (type != DT_UNKNOWN && type != wanted)
            continue;
        FileFacts facts;
        if (type == DT_UNKNOWN || examine) {
            struct stat info { };
            if (::fstatat(::dirfd(handle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
                facts.size = qint64(info.st_size);
                facts.modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
                facts.known = true;
            } else if (type == DT_UNKNOWN || errno == ENOENT) {
                continue;
            }
        }
        if (type == wanted)
            found(joined(prefix, name), std::as_const(facts));
    }
    if (errno != 0)
        throwUnreadable(dir, std::error_code(errno, std::generic_category()));
    return true;
}
#else
template <typename Found> bool scanFolder(const QString &dir, Want want, bool examine, Found &&found)
{
    std::error_code ec;
    fs::directory_iterator it(toFsPath(dir), ec);
    if (ec == std::errc::no_such_file_or_directory)
        return false;
    const QString prefix = dir + u'/';
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (want == Want::Photos && !hasJpgSuffix(name.native()))
            continue;
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        if (want == Want::Photos ? type != fs::file_type::regular : type != fs::file_type::directory)
            continue;
        const QString path = prefix + fromFsName(name);
        FileFacts facts;
        if (examine) {
            const QFileInfo info(path);
            if (!info.exists())
                continue;
            facts.size = info.size();
            facts.modifiedMs = info.lastModified().toMSecsSinceEpoch();
            facts.known = true;
        }
        found(path, std::as_const(facts));
    }
    if (ec)
        throwUnreadable(dir, ec);
    return true;
}
#endif

// Entries of one folder that are what the caller wants, as folder + "/" + name, sorted by code units;
// nullopt when the folder does not exist.
std::optional<QStringList> listFolder(const QString &dir, Want want)
{
    QStringList found;
    const auto keep = [&found](QString path, const FileFacts &) { found.append(std::move(path)); };
    if (!scanFolder(dir, want, false, keep))
        return std::nullopt;
    std::sort(found.begin(), found.end());
    return found;
}

bool byPath(const StorePhoto &a, const StorePhoto &b)
{
    return a.path < b.path;
}

// The photos of one folder with their facts, in listFolder's order; nullopt when the folder does not exist.
std::optional<QList<StorePhoto>> examinePhotos(const QString &dir, bool sent)
{
    QList<StorePhoto> photos;
    photos.reserve(32); // a dossier's usual share, without a reallocation per doubling
    const qsizetype nameAt = dir.size() + 1;
    const auto keep = [&](QString path, const FileFacts &facts) {
        StorePhoto photo;
        photo.name = path.mid(nameAt);
        photo.path = std::move(path);
        photo.sent = sent;
        if (facts.known) {
            photo.size = facts.size;
            photo.modified = QDateTime::fromMSecsSinceEpoch(facts.modifiedMs, Qt::UTC);
        }
        photos.append(std::move(photo));
    };
    if (!scanFolder(dir, Want::Photos, true, keep))
        return std::nullopt;
    // One folder: the names give the order of the paths.
    std::sort(photos.begin(), photos.end(),
        [](const StorePhoto &a, const StorePhoto &b) { return a.name < b.name; });
    return photos;
}

QString textMember(const Json &entry, const char *key)
{
    const auto member = entry.find(key);
    if (member == entry.end() || !member->is_string())
        return {};
    const std::string &text = member->get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Fills in each photo's status and message from a dossier's "files" object, read the way getFileStatus
// reads one entry: an entry that is not an object counts as none.
void applyStatuses(QList<StorePhoto> &photos, const Json &files)
{
    if (files.empty())
        return;
    // ordered_json finds a member by walking the members: a dossier of many entries gets an index.
    std::unordered_map<std::string_view, const Json *> index;
    if (files.size() > 8) {
        index.reserve(files.size());
        for (auto it = files.begin(); it != files.end(); ++it)
            index.emplace(it.key(), &*it);
    }
    std::string key; // reused: photo names are plain ASCII as a rule
    for (StorePhoto &photo : photos) {
        const QString &name = photo.name;
        if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
            key.resize(std::size_t(name.size()));
            std::transform(
                name.cbegin(), name.cend(), key.begin(), [](QChar c) { return char(c.unicode()); });
        } else {
            key = name.toStdString();
        }
        const Json *entry = nullptr;
        if (index.empty()) {
            const auto found = files.find(key);
            entry = found == files.end() ? nullptr : &*found;
        } else if (const auto found = index.find(key); found != index.end()) {
            entry = found->second;
        }
        if (!entry || !entry->is_object())
            continue;
        photo.status = textMember(*entry, "status");
        photo.message = textMember(*entry, "message");
    }
}

// The entries of a folder that is created, empty, when it is missing.
QStringList listCreatingFolder(const QString &dir, Want want)
{
    if (auto entries = listFolder(dir, want))
        return std::move(*entries);
    ensureDir(dir);
    return {};
}

// The dossier folders under the root, created when missing: its sub-folders but "_sent", by name.
QStringList dossierNames(const QString &root)
{
    const QStringList folders = listCreatingFolder(root, Want::Folders);
    QStringList names;
    names.reserve(folders.size());
    for (const QString &folder : folders) {
        QString name = folder.mid(root.size() + 1);
        if (name != kSentName)
            names.append(std::move(name));
    }
    return names;
}

// The whole content of a small file; nullopt when it cannot be opened or read. The whole-store listing
// reads a status file per dossier: plain reads spare QFile's three extra examinations of each file.
std::optional<QByteArray> readWhole(const QString &path)
{
#ifdef Q_OS_UNIX
    // Non-blocking: a pipe left under the file's name reads as empty instead of stalling the worker.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return content;
        if (count > 0)
            content.append(buffer, qsizetype(count));
        else if (errno != EINTR)
            return std::nullopt;
    }
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
#endif
}

// The status file's content: an object with a "files" object, empty when the file is missing, blank,
// unreadable, malformed or not an object. A "files" member that is not an object is as good as absent:
// the next update replaces it. `filter` may leave members out while parsing, as nlohmann's callback.
Json statusMapOf(const QString &statusFile, const Json::parser_callback_t &filter = nullptr)
{
    Json map = Json::object();
    if (const auto read = readWhole(statusFile)) {
        const QByteArray content = read->trimmed();
        if (!content.isEmpty()) {
            Json parsed = Json::parse(content.constBegin(), content.constEnd(), filter, false);
            if (parsed.is_object())
                map = std::move(parsed);
        }
    }
    if (!map.contains("files") || !map["files"].is_object())
        map["files"] = Json::object();
    return map;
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

QString StorageService::effectiveDossier(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? kNoDossier : trimmed;
}

QString StorageService::safeNamePart(QString text)
{
    static const QRegularExpression outside(QStringLiteral("[^A-Za-z0-9_-]"));
    return text.replace(outside, QStringLiteral("_"));
}

QString StorageService::dossierPart(const QString &dossier)
{
    return safeNamePart(effectiveDossier(dossier));
}

QString StorageService::photoFileName(const QString &dossier, const QDateTime &localTime)
{
    return QStringLiteral("Keltrix.") + TimeFormat::timestamp14(localTime) + u'.' + dossierPart(dossier)
        + QStringLiteral(".jpg");
}

QString StorageService::dossierFolderName(const QString &dossier)
{
    const QString name = effectiveDossier(dossier);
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
    return statusMapOf(_statusFile(dossierDir));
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
    recordStatuses(dossierDir, {FileStatusUpdate{fileName, status, message}});
}

void StorageService::recordStatuses(const QString &dossierDir, const QList<FileStatusUpdate> &updates)
{
    Json map = _loadStatusMap(dossierDir);
    const std::string now = utf8(TimeFormat::nowIso8601Local());
    for (const FileStatusUpdate &update : updates) {
        Json entry = Json::object();
        entry["status"] = utf8(update.status);
        const QString trimmed = update.message.trimmed();
        if (!trimmed.isEmpty())
            entry["message"] = utf8(trimmed);
        entry["updated_at"] = now;
        map["files"][utf8(update.fileName)] = std::move(entry);
    }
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
    auto job = [] { return dossierNames(rootPath()); };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QList<StoreDossier>> StorageService::listStore()
{
    auto job = [] {
        const QString root = rootPath();
        QList<StoreDossier> store;
        for (QString &name : dossierNames(root)) {
            QString folder = root + u'/' + name;
            auto pending = examinePhotos(folder, false);
            if (!pending)
                continue; // removed since the root was read
            QList<StorePhoto> photos = std::move(*pending);
            if (auto sent = examinePhotos(folder + u'/' + kSentName, true)) {
                const qsizetype count = photos.size();
                photos.reserve(count + sent->size());
                photos.append(std::move(*sent));
                std::inplace_merge(photos.begin(), photos.begin() + count, photos.end(), byPath);
            }
            QDateTime latest;
            for (const StorePhoto &photo : std::as_const(photos)) {
                if (photo.modified.isValid() && (!latest.isValid() || latest < photo.modified))
                    latest = photo.modified;
            }
            if (!photos.isEmpty()) {
                // The listing reads "status" and "message" only: the entries' dates are left out as they
                // are parsed, which spares ordered_json the copies it makes of members while it grows.
                static const Json::parser_callback_t withoutDates
                    = [](int, Json::parse_event_t event, Json &parsed) {
                          return event != Json::parse_event_t::key || parsed != "updated_at";
                      };
                const Json statuses = statusMapOf(_statusFile(folder), withoutDates);
                applyStatuses(photos, statuses.at("files"));
            }
            store.append(StoreDossier{std::move(name), std::move(folder), latest, std::move(photos)});
        }
        return store;
    };
    auto result = co_await Background::run(std::move(job));
    co_return result;
}

QCoro::Task<QList<StorePhoto>> StorageService::listDossierPhotos(QString dossier)
{
    auto job = [&] {
        const QString folder = rootPath() + u'/' + dossierFolderName(dossier);
        std::optional<QList<StorePhoto>> pending = examinePhotos(folder, false);
        if (!pending) {
            ensureDir(folder); // as listImages does
            return QList<StorePhoto>();
        }
        QList<StorePhoto> photos = std::move(*pending);
        if (auto sent = examinePhotos(folder + u'/' + kSentName, true))
            photos.append(std::move(*sent));
        if (!photos.isEmpty())
            applyStatuses(photos, statusMapOf(_statusFile(folder)).at("files"));
        return photos;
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

QCoro::Task<void> StorageService::setFileStatuses(QString dossier, QList<FileStatusUpdate> updates)
{
    if (updates.isEmpty())
        co_return;
    auto job = [&] {
        const QString dir = _dossierDir(dossier);
        const FileLock lock(dir + u'/' + kLockName);
        recordStatuses(dir, updates);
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
