#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

// A dossier's photos as one ZIP archive to share: flat entries named by the photos' file names, Deflate,
// each entry with its photo's modification time. Archives live in the private temporary folder.
namespace DossierZip {

// What is worth putting in an archive: existing files of at least one byte, neither a file being written
// (".tmp") nor a hidden one; sorted by path. Blocking: runs on the worker.
QStringList usableFiles(const QStringList &photos);

// "dossier_" + dossier + "." + the 14-digit local time stamp + ".zip"; every character of the dossier
// outside [A-Za-z0-9_-] becomes "_", so the name never leaves its folder.
QString archiveName(const QString &dossier, const QDateTime &localTime);

// The entry name of each file: its file name, with "_1", "_2"… before the extension when an earlier file
// already took that name (a pending "X.jpg" beside "_sent/X.jpg").
QStringList entryNames(const QStringList &files);

// Writes the archive at `path`, replacing a file already there. Throws AppException with libzip's text, or
// "ZIP vide" when the written file is empty. Blocking.
void write(const QString &path, const QStringList &files);

// The dossier's archive: its usable photos (pending and sent) written into the private temporary folder
// under archiveName(dossier, localTime), after removing the archives of earlier shares there. An empty path
// when the dossier has no usable photo. The file work runs on the worker.
QCoro::Task<QString> create(QString dossier, QDateTime localTime);

} // namespace DossierZip
