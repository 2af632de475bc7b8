#include "app/utils/file_lock.h"

#include "app/utils/log.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock(const QString &lockFilePath)
{
    const QByteArray path = QFile::encodeName(lockFilePath);
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        Log::line(QStringLiteral("⚠️ Verrou impossible à ouvrir: ") + lockFilePath);
        return;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        Log::line(QStringLiteral("⚠️ Verrou impossible à prendre: ") + lockFilePath);
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}
