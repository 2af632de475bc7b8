#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

// One photo of a whole-store listing.
struct StorePhoto {
    QString path; // as the per-dossier listings give it
    QString name; // file name, the key of its status entry
    qint64 size = -1; // bytes; -1 when the file cannot be examined
    QDateTime modified; // last modification, in UTC; invalid when the file cannot be examined
    QString status; // recorded upload status; empty when none is recorded
    QString message; // the status entry's message, when it has one
    bool sent = false; // lies in the dossier's "_sent" folder
};

Q_DECLARE_TYPEINFO(StorePhoto, Q_RELOCATABLE_TYPE);

// One dossier of a whole-store listing with its pending and sent photos, in listAllImages order.
struct StoreDossier {
    QString name;
    QString folder;
    QDateTime modified; // latest modification among its photos, in UTC; invalid when it has none
    QList<StorePhoto> photos;
};

// One status to record, for setFileStatuses.
struct FileStatusUpdate {
    QString fileName;
    QString status;
    QString message;
};

// The local photo store: one folder per dossier under Documents/photos_pexaro, sent photos in "_sent",
// per-photo upload statuses in "_upload_status.json". No state in memory: every operation works on the
// file system, on the background worker.
class StorageService {
public:
    static QCoro::Task<QString> saveCaptured(QString dossier, QString sourceFile, QString captureCode = {});
    static QCoro::Task<QStringList> listImages(QString dossier);
    static QCoro::Task<QStringList> listSentImages(QString dossier);
    static QCoro::Task<QStringList> listAllImages(QString dossier);
    static QCoro::Task<QStringList> listDossiers();
    // Every dossier of listDossiers with the photos of its listAllImages, their sizes, dates and
    // statuses, in one worker job: what the whole-store screens read instead of a job per dossier.
    static QCoro::Task<QList<StoreDossier>> listStore();
    // One dossier's pending photos and then its sent ones, each folder by name, with their sizes, dates and
    // statuses (the status file read once): what a one-dossier screen reads instead of a job per photo.
    static QCoro::Task<QList<StorePhoto>> listDossierPhotos(QString dossier);
    static QCoro::Task<QString> markAsSent(QString dossier, QString file);
    static QCoro::Task<void> setFileStatus(
        QString dossier, QString fileName, QString status, QString message = {});
    // Several statuses of one dossier in one rewrite of its status file (a batch's answer): one flush to disk
    // instead of one per photo. Nothing is written when `updates` is empty.
    static QCoro::Task<void> setFileStatuses(QString dossier, QList<FileStatusUpdate> updates);
    static QCoro::Task<std::optional<nlohmann::ordered_json>> getFileStatus(
        QString dossier, QString fileName);
    static QCoro::Task<void> renameDossier(QString oldName, QString newName);
    static QCoro::Task<void> deleteDossier(QString dossier);
    static QCoro::Task<void> deleteImage(QString file);
    static QCoro::Task<int> unmarkDossierSent(QString dossier);
    static QCoro::Task<int> deleteSentOlderThan(std::chrono::milliseconds age);

    // The dossier a typed text stands for: trimmed, "sans_dossier" when empty.
    static QString effectiveDossier(const QString &typed);
    // Documents + "/photos_pexaro", created when missing.
    static QString _rootDir();
    // `text` with every character outside [A-Za-z0-9_-] as "_": a part of a file name that stays in its folder.
    static QString safeNamePart(QString text);
    // The dossier as photo names carry it: effectiveDossier with every character outside [A-Za-z0-9_-] as "_".
    static QString dossierPart(const QString &dossier);
    // "Keltrix." + 14-digit local timestamp + "." + dossier part + ".jpg".
    static QString photoFileName(const QString &dossier, const QDateTime &localTime);
    static QString _replaceDossierInFilename(
        const QString &fileName, const QString &oldName, const QString &newName);
    static std::optional<QDateTime> _dateFromFilename(const QString &fileName);

private:
    // The helpers below do blocking file work: they run inside the operations' worker jobs only.

    // Folder name of a dossier text: trimmed, "sans_dossier" when empty. Throws "Nom de dossier invalide"
    // for a text that would leave the root or name the root's "_sent".
    static QString dossierFolderName(const QString &dossier);
    // The dossier's folder, created when missing.
    static QString _dossierDir(const QString &dossier);
    // The "_sent" folder of a dossier folder, created when missing.
    static QString _sentDir(const QString &dossierDir);
    static QString _statusFile(const QString &dossierDir);
    static nlohmann::ordered_json _loadStatusMap(const QString &dossierDir);
    static void _saveStatusMap(const QString &dossierDir, const nlohmann::ordered_json &map);
    // Read-modify-write of entries; the caller holds the dossier's lock.
    static void recordStatus(
        const QString &dossierDir, const QString &fileName, const QString &status, const QString &message);
    static void recordStatuses(const QString &dossierDir, const QList<FileStatusUpdate> &updates);
    static void _renameFilesInDir(const QString &folder, const QString &oldPart, const QString &newPart);
    static QString _uniqueTarget(const QString &folder, const QString &fileName);
};
