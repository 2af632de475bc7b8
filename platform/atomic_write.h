#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Checked writes of whole files, shared by the application and the platform adapters (header-only, so
// that neither side links the other).
//
// Qt 6.4's QSaveFile::commit() renames its temporary over the real file even when the buffered data
// could not be flushed (a full disk): the file would be left empty and the commit reported as a success.
// Here the write, the flush and the sync to the disk are checked before the rename, and a failure cancels
// it: the former file stays as it was and no temporary is left behind.
namespace AtomicWrite {

// Writes the bytes to an open file and makes them durable. Returns the system's reason of a failure.
inline std::optional<QString> writeAll(QFileDevice &file, QByteArrayView bytes)
{
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush())
        return file.errorString();
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        return QString::fromStdString(std::error_code(errno, std::generic_category()).message());
#endif
    return std::nullopt;
}

// Replaces the content of `path` in one step through a temporary sibling. Returns the system's reason of
// a failure; the file at `path` is then untouched.
inline std::optional<QString> replaceContent(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (std::optional<QString> failure = writeAll(file, bytes)) {
        // The destructor removes the temporary.
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace AtomicWrite
