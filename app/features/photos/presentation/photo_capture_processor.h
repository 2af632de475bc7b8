#pragma once

#include "app/utils/exif_compat.h"
#include "app/utils/time_format.h"
#include "platform/location.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Finishes a photo just copied into the store: burns the capture date into the pixels and writes the EXIF
// dates, description, software, hemisphere references and the UserComment context line, in one rewrite of
// the file on the background worker (one decode and one encode with the stamp; without it, only the EXIF
// segment is rewritten).
class PhotoCaptureProcessor {
public:
    struct NetworkInfo {
        bool isOffline = false;
        bool isWifi = false;
        QString label;
    };

    // The job given to the background worker: the photo's bytes, the text to burn in, the JPEG quality.
    struct WatermarkJob {
        QByteArray bytes;
        QString text;
        int quality = 92;
    };

    // Fails when the watermark or the EXIF rewrite fails (a photo that could not be rewritten included), or
    // when the connectivity cannot be queried.
    static QCoro::Task<void> postProcessCaptured(QString dossier, QString captureCode, bool watermark,
        ExifAttributes cameraTags, std::optional<GeoPosition> position, QString storedFile);

    // Never fails: an empty map on any error.
    static QCoro::Task<ExifAttributes> _readExifSafe(QString path);
    // Both maps in one rewrite; entries of the second replace those of the first. False when nothing was
    // written: the file is missing, empty or not a decodable picture.
    static QCoro::Task<bool> _writeExifSafe(ExifAttributes first, ExifValues second, QString path);
    static ExifAttributes _exifToStringObject(const ExifAttributes &attributes);
    // Every UTF-16 code unit outside 32–126 becomes "?".
    static QString _toAsciiSafe(const QString &text);
    static QCoro::Task<void> _burnDateOnImageAtomic(QString file, QDateTime time);
    // One pass over a stored photo on the background worker: read it, make _finishJpeg of it, write the
    // result to the ".tmp" sibling flushed and rename it over the photo. On any failure the photo stays as
    // it was and no temporary is left.
    static QCoro::Task<void> _finishPhotoAtomic(
        QString file, std::optional<QString> stamp, ExifValues attributes);
    // The finished photo. With a stamp: decoded once, turned upright, the date burnt in, the attributes
    // written into its EXIF model, encoded once at 92; throws "decodeImage failed". Without: only the EXIF
    // segment is rewritten and the scan data kept byte for byte, unless the new orientation differs from
    // the stored one: then the pixels are turned upright and encoded once at 95. Empty without a stamp when
    // the bytes are not a whole decodable picture.
    static QByteArray _finishJpeg(
        const QByteArray &bytes, const std::optional<QString> &stamp, const ExifValues &attributes);
    static QByteArray _applyDateWatermarkJpeg(const WatermarkJob &job);
    static QString _fmtOverlayDate(const QDateTime &time); // 05/03/2025 09:07
    static QString _fmtExifDate(const QDateTime &time); // 2025:03:05 09:07:41
    static QCoro::Task<NetworkInfo> _getNetworkInfo();
    static QStringList _getLocalIps();
    // The UserComment line: plaque, dossier, code, net, local_ip, os, ts and the GPS parts, made ASCII-safe.
    static QString _contextLine(const QString &region, const QString &dossier, const QString &captureCode,
        const QString &netLabel, const QStringList &localIps, const QString &timestamp,
        const std::optional<GeoPosition> &position);
};
