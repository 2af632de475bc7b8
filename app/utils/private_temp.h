#pragma once

#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// The program's private temporary folder: one per user, mode 0700, in the user's cache folder rather than in
// the shared /tmp, so that no other account can read a photo copy, a log or an archive, or plant a file under
// a name the program is about to use. Every temporary file of the program lives there.
namespace PrivateTemp {

// The folder (cache folder + "/tmp"), created with mode 0700 when missing and tightened to 0700 when looser.
// Throws AppException when it cannot be made, is a symbolic link, or belongs to another user.
QString folder();

// A new empty file in the folder, open for reading and writing, mode 0600; "XXXXXX" in the template becomes
// a random part ("camera_XXXXXX.jpg"). The file is removed with the object unless autoRemove is switched off.
std::unique_ptr<QTemporaryFile> createFile(const QString &nameTemplate);

// A folder of one run inside the private folder (an upload's copies, an archive being built): claimed by a
// lock on its ".owner" file for as long as the object lives, and removed with everything in it when the
// object goes, however the run ends. Two runs never share a folder, so neither removes the other's files.
class WorkFolder {
public:
    // purpose: a plain word naming the kind of run ("upload"); it starts the folder's name.
    explicit WorkFolder(const QString &purpose);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    struct Leftover {
        QString name;
        bool removed = false;
    };
    // Removes the work folders of runs that are over: their lock is free (the kernel drops it when a process
    // ends, however it ends), or they were never claimed and are an hour old. A live run's folder stays.
    static QList<Leftover> removeLeftovers();

private:
    QString m_path;
    int m_claim = -1;
};

} // namespace PrivateTemp
