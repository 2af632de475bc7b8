/*
 * Opens or creates the file and waits for an exclusive flock in the constructor, then unlocks and
 * closes in the destructor, leaving the file on disk.
 */
#include "app/utils/file_lock.h"

#include "app/utils/app_exception.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void throwLockFailure(const QString &lockFilePath, int error)
{
    throw AppException(QStringLiteral("Verrou impossible à prendre: ") + lockFilePath + QStringLiteral(" (")
        + QString::fromStdString(std::error_code(error, std::generic_category()).message()) + u')');
}

} // namespace

FileLock::FileLock(const QString &lockFilePath)
{
    const QByteArray path = QFile::encodeName(lockFilePath);
    // Each open gets its own file description, so flock also excludes other threads of this
    // process.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throwLockFailure(lockFilePath, errno);
    int rc;
    // A signal can interrupt the wait; EINTR means asking again.
    do {
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close() may change errno, so the cause is saved first.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throwLockFailure(lockFilePath, error);
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}
