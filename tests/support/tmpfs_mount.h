#pragma once

// A small tmpfs mounted on a folder for the lifetime of the object: a real file system that fills up,
// to see what a write does on a full disk. Mounting needs root (as in CI); a test skips when refused:
//
//     TmpfsMount disk(folder);
//     if (!disk.mounted())
//         QSKIP(qPrintable(disk.skipReason()));
//     ... files that must exist before the disk is full ...
//     QVERIFY(disk.fill());

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class TmpfsMount {
public:
    static constexpr qint64 kDefaultSize = 256 * 1024;

    // Mounts a tmpfs of `size` bytes on `folder`, created when missing; whatever the folder held is hidden
    // until the unmount.
    explicit TmpfsMount(const QString &folder, qint64 size = kDefaultSize)
        : m_folder(QDir(folder).absolutePath())
    {
        QDir().mkpath(m_folder);
        const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
            == 0)
            m_mounted = true;
        else
            m_reason = QStringLiteral("a tmpfs cannot be mounted here (mount: %1); this test needs root")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }

    ~TmpfsMount()
    {
        if (!m_mounted)
            return;
        const QByteArray path = QFile::encodeName(m_folder);
        // A file still open somewhere (a failing test) keeps it busy: detach it then, it goes when closed.
        if (::umount2(path.constData(), 0) != 0)
            ::umount2(path.constData(), MNT_DETACH);
    }

    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return m_mounted; }
    QString skipReason() const { return m_reason; }
    QString folder() const { return m_folder; }
    // The file that takes the free space.
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }

    // Takes every free block with the filler file; true when the disk is then full.
    bool fill()
    {
        const int fd
            = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(16 * 1024, 'f');
        for (qsizetype size = chunk.size(); size > 0;) {
            const ssize_t written = ::write(fd, chunk.constData(), std::size_t(size));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                size /= 2; // the last blocks go in smaller pieces
        }
        ::close(fd);
        return freeBytes() == 0;
    }

    // Gives the filler's space back.
    void release() { QFile::remove(fillerPath()); }

    qint64 freeBytes() const
    {
        struct statvfs info { };
        if (::statvfs(QFile::encodeName(m_folder).constData(), &info) != 0)
            return -1;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_reason;
};
