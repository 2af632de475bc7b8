#pragma once

#include <QByteArray>
#include <QString>

// Rewriting a user file through a temporary sibling. Failures throw AppException.
namespace FileReplace {

// Writes the bytes to path (created or truncated) and flushes them to the disk before returning.
void writeFlushed(const QString &path, const QByteArray &bytes);

// Renames source over target in one step: at every moment target names either the old or the new file.
void replace(const QString &source, const QString &target);

} // namespace FileReplace
