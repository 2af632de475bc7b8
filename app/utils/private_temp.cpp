#include "app/utils/private_temp.h"

#include "app/utils/app_exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const QString kWorkPrefix = QStringLiteral("work_");
const QString kOwnerFile = QStringLiteral(".owner");
// A work folder without its owner file is a run that died between creating the folder and claiming it.
constexpr qint64 kUnclaimedFolderAgeSecs = 3600;

QString systemError(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw AppException(QStringLiteral("Dossier temporaire privé refusé: ") + path + QLatin1Char(' ') + reason);
}

[[noreturn]] void unusable(const QString &path, int error)
{
    throw AppException(QStringLiteral("Dossier temporaire privé inutilisable: ") + path + QStringLiteral(" (")
        + systemError(error) + QLatin1Char(')'));
}

// Closes a descriptor on every path out of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Takes the owner lock of a folder's ".owner" file: locked under a temporary name and renamed, so that no
// other run ever sees the owner file unlocked. The descriptor holding the lock, or -1.
int claim(const QString &folder)
{
    const QByteArray pending = QFile::encodeName(folder + QLatin1Char('/') + kOwnerFile + QStringLiteral(".new"));
    const QByteArray final = QFile::encodeName(folder + QLatin1Char('/') + kOwnerFile);
    Descriptor fd(::open(pending.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0
        || ::rename(pending.constData(), final.constData()) != 0)
        return -1;
    return fd.release();
}

// Whether the owner lock of a work folder can be taken, which means its run is over; the lock is held on the
// returned descriptor (-1 when the run still lives or the file cannot be opened).
int claimAbandoned(const QString &ownerFile)
{
    Descriptor fd(::open(QFile::encodeName(ownerFile).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    return fd.release();
}

} // namespace

namespace PrivateTemp {

QString folder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        throw AppException(QStringLiteral("Dossier temporaire introuvable"));
    const QString path = cache + QStringLiteral("/tmp");
    if (!QDir().mkpath(cache))
        unusable(path, ENOENT);
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        unusable(path, errno);

    // Checked on the opened folder itself, so that nothing can swap it between the check and the change.
    Descriptor fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            refuse(path, QStringLiteral("est un lien symbolique"));
        unusable(path, error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        unusable(path, errno);
    if (st.st_uid != ::geteuid())
        refuse(path, QStringLiteral("appartient à un autre utilisateur"));
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        unusable(path, errno);
    return path;
}

std::unique_ptr<QTemporaryFile> createFile(const QString &nameTemplate)
{
    auto file = std::make_unique<QTemporaryFile>(folder() + QLatin1Char('/') + nameTemplate);
    if (!file->open())
        throw AppException(QStringLiteral("Fichier temporaire impossible à créer: ") + file->errorString());
    return file;
}

WorkFolder::WorkFolder(const QString &purpose)
{
    QByteArray name = QFile::encodeName(folder() + QLatin1Char('/') + kWorkPrefix + purpose + QStringLiteral("_XXXXXX"));
    // mkdtemp creates the folder with mode 0700 under a name no other run has.
    if (!::mkdtemp(name.data()))
        throw AppException(QStringLiteral("Dossier temporaire inutilisable"));
    m_path = QFile::decodeName(name);
    m_claim = claim(m_path);
    if (m_claim < 0) {
        QDir(m_path).removeRecursively();
        throw AppException(QStringLiteral("Dossier temporaire inutilisable"));
    }
}

WorkFolder::~WorkFolder()
{
    // Removed while still claimed: no clean-up of another run takes it for a leftover half-way.
    QDir(m_path).removeRecursively();
    ::close(m_claim);
}

QList<WorkFolder::Leftover> WorkFolder::removeLeftovers()
{
    QList<Leftover> found;
    const QFileInfoList folders = QDir(folder()).entryInfoList({kWorkPrefix + QLatin1Char('*')},
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : folders) {
        const QString owner = entry.filePath() + QLatin1Char('/') + kOwnerFile;
        int held = -1;
        if (QFileInfo::exists(owner)) {
            held = claimAbandoned(owner);
            if (held < 0)
                continue;
        } else if (entry.lastModified().secsTo(QDateTime::currentDateTime()) < kUnclaimedFolderAgeSecs) {
            continue;
        }
        const Descriptor lock(held);
        found.append(Leftover{entry.fileName(), QDir(entry.filePath()).removeRecursively()});
    }
    return found;
}

} // namespace PrivateTemp
