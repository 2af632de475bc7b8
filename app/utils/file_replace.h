#pragma once

#include <QByteArray>
#include <QString>

// Rewriting a user file through a temporary sibling. Failures throw AppException.
namespace FileReplace {

// Writes the bytes to path (created or truncated) and flushes them to the disk before returning. When
// that fails (a full disk), the file at path is removed: path names the temporary, never the user's file.
void writeFlushed(const QString &path, const QByteArray &bytes);

// Renames source over target in one step: at every moment target names either the old or the new file.
// When the rename fails, the temporary source is removed and target stays as it was.
void replace(const QString &source, const QString &target);

} // namespace FileReplace
