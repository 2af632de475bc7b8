#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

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
    static QCoro::Task<QString> markAsSent(QString dossier, QString file);
    static QCoro::Task<void> setFileStatus(
        QString dossier, QString fileName, QString status, QString message = {});
    static QCoro::Task<std::optional<nlohmann::ordered_json>> getFileStatus(
        QString dossier, QString fileName);
    static QCoro::Task<void> renameDossier(QString oldName, QString newName);
    static QCoro::Task<void> deleteDossier(QString dossier);
    static QCoro::Task<void> deleteImage(QString file);
    static QCoro::Task<int> unmarkDossierSent(QString dossier);
    static QCoro::Task<int> deleteSentOlderThan(std::chrono::milliseconds age);

    // Documents + "/photos_pexaro", created when missing.
    static QString _rootDir();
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
    // Read-modify-write of one entry; the caller holds the dossier's lock.
    static void recordStatus(
        const QString &dossierDir, const QString &fileName, const QString &status, const QString &message);
    static void _renameFilesInDir(const QString &folder, const QString &oldPart, const QString &newPart);
    static QString _uniqueTarget(const QString &folder, const QString &fileName);
};
