#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// What the gallery screens share: the orientation preference, sizes as text, the guard against changing a
// dossier that a server run is sending, and the import of pictures from the picture library.
namespace GalleryCommon {

inline const QString kSendingDossier = QStringLiteral("Envoi en cours pour ce dossier.");
inline const QString kNotJpeg = QStringLiteral("Format non pris en charge (JPEG uniquement).");
inline const QString kImporting = QStringLiteral("Import des photos...");

// The orientation_lock preference: missing, unreadable or true → portrait only. A desktop window does not
// turn; the screens keep the reading for the platforms that do.
bool orientationLocked();

// "1.00 Mo" from 1 048 576 bytes, "2 Ko" from 1536 (halves away from zero), "1023 o" below 1024.
QString formatBytes(qint64 bytes);

// True, after showing "Envoi en cours pour ce dossier." on the owner's snack bar, when a server run still has
// the dossier to send: a delete, rename or untag would then be undone or lose statuses by the run's writes.
bool refuseWhileSending(QObject *owner, const QString &dossier);

// Whether the file holds a JPEG picture (its first bytes), whatever its name says.
bool isJpegFile(const QString &path);

struct ImportTexts {
    QString nothingPicked; // snack bar when the picker returns no file
    // The success message; "%1" is the count and "%2" the dossier.
    QString countFormat;
};

struct ImportOutcome {
    bool picked = false; // the expert picked at least one file
    int saved = 0;
    int notJpeg = 0; // picks left out for not being JPEG pictures
    QString error; // the first failure's text; the pictures saved before it stay
};

// The picker, then the non-dismissible "Import des photos..." dialog, then each picked JPEG saved into the
// dossier by the store, in the picker's order; ends with the snack bar of the outcome on the owner (when it
// still exists): the count message (followed by the format message when picks were left out), or
// "Erreur import: " + the first failure's text. The caller reloads when `saved` > 0 or on failure.
QCoro::Task<ImportOutcome> importPictures(QPointer<QObject> owner, QString dossier, ImportTexts texts);

} // namespace GalleryCommon
