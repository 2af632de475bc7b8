/*
 * Finishes a captured photo: it gathers network, time and position facts, turns them into EXIF
 * values and a text line, then rewrites the stored file once. postProcessCaptured drives the
 * sequence; _finishPhotoAtomic does the file work in a background job and passes the bytes to
 * _finishJpeg, which chooses between a full re-encode and a metadata-only rewrite. The class holds
 * no state between calls, so data travels through parameters, preferences and the photo file
 * itself. The network step runs before the file is touched, and a last read of the EXIF serves for
 * logging alone.
 */
#include "app/features/photos/presentation/photo_capture_processor.h"

#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_replace.h"
#include "app/utils/image_codec.h"
#include "app/utils/log.h"
#include "platform/connectivity.h"
#include "platform/preference_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <exception>

namespace {

// The operating system's name in the context line ("linux" here, "windows" on Windows).
QString osName()
{
    return QSysInfo::kernelType() == QLatin1String("winnt") ? QStringLiteral("windows")
                                                            : QSysInfo::kernelType();
}

QString fixed(double value, int decimals)
{
    // QString::number ignores the user's locale, so the decimal sign is a point: fixed(48.5, 6)
    // gives "48.500000".
    return QString::number(value, 'f', decimals);
}

// The date near the lower right corner, 14 pixels from both edges: a shadow, then the text in white.
void burnDate(Picture &picture, const QString &text)
{
    const BitmapFont &font = BitmapFont::arial14();
    const int w = picture.width, h = picture.height;
    const int n = int(text.size());
    // The text width is estimated at 8 pixels per character. "05/03/2025 09:07" has 16, so in a
    // picture 1600 wide x = 1600 - 128 - 14 = 1458. The clamp pins the text to the left edge when
    // the picture is narrower than 142 pixels, instead of giving a negative start.
    const int x = std::clamp(w - 8 * n - 14, 0, w);
    const int y = std::clamp(h - font.lineHeight - 14, 0, h);
    // The shadow has to come first: drawn second, it would darken the white strokes it overlaps.
    ImageCodec::drawText(picture, font, x + 2, y + 2, text, {0, 0, 0, 160});
    ImageCodec::drawText(picture, font, x, y, text, {255, 255, 255, 220});
}

// The picture with the attributes written into its EXIF model, encoded once with it.
QByteArray encodeTagged(Picture &picture, const ExifValues &attributes, int quality)
{
    CompatExif::_applyAttributes(picture.exif, attributes);
    // Both callers turn the picture upright before this point, so the width and height recorded
    // here describe the pixels that are about to be encoded.
    CompatExif::_completeStandardTags(picture.exif, picture.width, picture.height);
    return ImageCodec::encode(picture, quality);
}

} // namespace

// Parameters are taken by value because the coroutine suspends before it has used them; references
// to a caller's variables could dangle by then.
QCoro::Task<void> PhotoCaptureProcessor::postProcessCaptured(QString dossier, QString captureCode,
    bool watermark, ExifAttributes cameraTags, std::optional<GeoPosition> position, QString storedFile)
{
    const QString region
        = AppContext::preferences().getString(PrefKeys::region).value_or(QString()).trimmed();
    // An exception from here leaves the coroutine before the photo has been opened, so the file
    // keeps its original content.
    const NetworkInfo net = co_await _getNetworkInfo();
    const QStringList ips = _getLocalIps();

    // One instant for the EXIF dates, the watermark and "ts=".
    const TimeFormat::Clock::time_point now = TimeFormat::Clock::now();
    const QDateTime localNow = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), Qt::LocalTime);
    const QString exifDate = _fmtExifDate(localNow);

    // The position goes into this line as decimal numbers. The EXIF attributes below receive just
    // the hemisphere letters, so UserComment is where the coordinates are kept.
    const QString line
        = _contextLine(region, dossier, captureCode, net.label, ips, TimeFormat::iso8601Local(now), position);
    if (!position)
        Log::line(QStringLiteral("⚠️ GPS non disponible pour cette photo"));
    else
        Log::line(QStringLiteral("📍 GPS capture: %1, %2 (±%3m)")
                      .arg(fixed(position->latitude, 6), fixed(position->longitude, 6),
                          fixed(position->accuracy, 1)));

    // The camera's tags first; the system's replace those of the same name.
    ExifValues attributes;
    for (const auto &[name, text] : cameraTags)
        attributes.insert(name, text);
    // Orientation "1" declares the pixels upright. _finishJpeg makes that true: it turns them when
    // the stored value differs, for instance 6. Dropping this entry would also drop that turn in
    // photos without a watermark.
    const ExifValues system{
        {QStringLiteral("DateTime"), exifDate},
        {QStringLiteral("DateTimeOriginal"), exifDate},
        {QStringLiteral("DateTimeDigitized"), exifDate},
        {QStringLiteral("Orientation"), QStringLiteral("1")},
        {QStringLiteral("ImageDescription"),
            _toAsciiSafe(QStringLiteral("dossier=") + dossier + QStringLiteral("; code=") + captureCode)},
        {QStringLiteral("UserComment"), line},
        {QStringLiteral("Software"), QStringLiteral("zentova_mobile")},
    };
    for (const auto &[name, value] : system)
        attributes.insert(name, value);
    // Zero counts as north and east: latitude -33.9 gives "S", 0 gives "N". A failure here is
    // logged and the photo is still finished without these tags.
    if (position) {
        try {
            attributes.insert(QStringLiteral("GPSLatitudeRef"),
                position->latitude >= 0 ? QStringLiteral("N") : QStringLiteral("S"));
            attributes.insert(QStringLiteral("GPSLongitudeRef"),
                position->longitude >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
            Log::line(QStringLiteral("📝 Tags GPS de référence ajoutés (Lat/LonRef uniquement)"));
        } catch (...) {
            Log::line(QStringLiteral("⚠️ Impossible d'ajouter les tags GPS EXIF: ")
                + failureText(std::current_exception()));
        }
    }

    // The stamp and the tags in one rewrite of the photo. The task is named before it is awaited: GCC 12
    // destroys the temporaries of a co_await expression twice.
    const std::optional<QString> stamp
        = watermark ? std::optional<QString>(_fmtOverlayDate(localNow)) : std::nullopt;
    QCoro::Task<void> finishing = _finishPhotoAtomic(storedFile, stamp, attributes);
    // A failed rewrite throws from here to the caller, so the check below runs on a finished file.
    co_await std::move(finishing);

    // This check affects the log and nothing else. _readExifSafe answers with an empty map on
    // error, which leads to the "non trouvé" message rather than to a failure.
    if (position) {
        std::exception_ptr failure;
        try {
            const ExifAttributes written = co_await _readExifSafe(storedFile);
            const QString comment = written.value(QStringLiteral("UserComment"));
            // These are the keys _contextLine writes; renaming them there without changing them
            // here would make the check report a loss that did not happen.
            if (comment.contains(QLatin1String("gps_lat")) && comment.contains(QLatin1String("gps_lon")))
                Log::line(QStringLiteral("✅ GPS confirmé dans UserComment"));
            else
                Log::line(QStringLiteral("⚠️ GPS non trouvé dans UserComment"));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            Log::line(QStringLiteral("⚠️ Impossible de vérifier GPS: ") + failureText(failure));
    }
}

// Builds "key=value" parts joined by "; ", for example "dossier=12; code=A1; net=Mobile; os=linux;
// ts=...". A blank region, an empty address list or an absent position drops its whole part, so a
// reader must search by key and not by place. The dossier and code parts stay even when their
// values are empty.
QString PhotoCaptureProcessor::_contextLine(const QString &region, const QString &dossier,
    const QString &captureCode, const QString &netLabel, const QStringList &localIps,
    const QString &timestamp, const std::optional<GeoPosition> &position)
{
    QStringList parts;
    if (!region.trimmed().isEmpty())
        parts << QStringLiteral("plaque=") + region.trimmed();
    parts << QStringLiteral("dossier=") + dossier;
    parts << QStringLiteral("code=") + captureCode;
    parts << QStringLiteral("net=") + netLabel;
    // Addresses are joined by a bare comma, which keeps "; " as the separator between parts.
    if (!localIps.isEmpty())
        parts << QStringLiteral("local_ip=") + localIps.join(QLatin1Char(','));
    parts << QStringLiteral("os=") + osName();
    parts << QStringLiteral("ts=") + timestamp;
    if (position) {
        // Six decimals of a degree are about 0.1 metre of latitude, finer than the one decimal
        // given for the accuracy in metres.
        parts << QStringLiteral("gps_lat=") + fixed(position->latitude, 6);
        parts << QStringLiteral("gps_lon=") + fixed(position->longitude, 6);
        parts << QStringLiteral("gps_alt=") + fixed(position->altitude, 1) + QLatin1Char('m');
        parts << QStringLiteral("gps_acc=") + fixed(position->accuracy, 1) + QLatin1Char('m');
    }
    // Applied once to the joined line: the separators are plain ASCII and survive, while a region
    // such as "Évry" becomes "?vry".
    return _toAsciiSafe(parts.join(QStringLiteral("; ")));
}

QCoro::Task<ExifAttributes> PhotoCaptureProcessor::_readExifSafe(QString path)
{
    ExifAttributes result;
    try {
        CompatExif exif = co_await CompatExif::fromPath(path);
        const ExifAttributes attributes = co_await exif.getAttributes();
        co_await exif.close();
        // Assigned after close() has succeeded, so an error at any of the three awaited steps
        // leads to the empty map.
        result = _exifToStringObject(attributes);
    } catch (...) {
        result.clear();
    }
    co_return result;
}

QCoro::Task<bool> PhotoCaptureProcessor::_writeExifSafe(ExifAttributes first, ExifValues second, QString path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() == 0)
        co_return false;
    // This stands outside the try block: an exception while opening reaches the caller, unlike one
    // thrown while the values are being queued.
    CompatExif exif = co_await CompatExif::fromPath(path);
    try {
        // The order decides who wins: the first map is queued before the second, whose entries
        // then replace those of the same name.
        if (!first.isEmpty()) {
            ExifValues values;
            for (const auto &[name, text] : first)
                values.insert(name, text);
            exif.writeAttributes(values);
        }
        if (!second.isEmpty())
            exif.writeAttributes(second);
    } catch (...) {
        // Whatever happened while queueing, the queued entries are still written below.
    }
    // The queued values reach the file in this call, and its result is what the caller gets.
    const bool written = co_await exif.close();
    co_return written;
}

ExifAttributes PhotoCaptureProcessor::_exifToStringObject(const ExifAttributes &attributes)
{
    ExifAttributes result;
    for (const auto &[name, value] : attributes) {
        // Names are compared after trimming, so a name made of blanks is dropped. A null value is
        // dropped too, but an empty, non-null text is kept.
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || value.isNull())
            continue;
        result.insert(trimmed, value);
    }
    return result;
}

QString PhotoCaptureProcessor::_toAsciiSafe(const QString &text)
{
    QString safe = text;
    for (QChar &ch : safe)
        if (ch.unicode() < 32 || ch.unicode() > 126)
            ch = QLatin1Char('?');
    return safe;
}

QCoro::Task<void> PhotoCaptureProcessor::_burnDateOnImageAtomic(QString file, QDateTime time)
{
    // Having a stamp selects the decode and re-encode path of _finishJpeg, here with no attributes
    // to add. The task is named before the await for the same reason as in postProcessCaptured.
    const std::optional<QString> stamp = _fmtOverlayDate(time);
    QCoro::Task<void> finishing = _finishPhotoAtomic(file, stamp, {});
    co_await std::move(finishing);
}

QCoro::Task<void> PhotoCaptureProcessor::_finishPhotoAtomic(
    QString file, std::optional<QString> stamp, ExifValues attributes)
{
    // The job reads the frame's variables by reference: GCC 12 would release captured copies twice.
    auto pass = [&] {
        const bool stamped = stamp.has_value();
        const QString unreadable = QStringLiteral("EXIF non écrit, photo illisible: %1").arg(file);
        // Without a stamp a missing file gets the "illisible" message. With one, the same case is
        // reported by the failing open() below.
        if (!stamped && !QFileInfo::exists(file))
            throw AppException(unreadable);
        QFile photo(file);
        if (!photo.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Lecture impossible: %1 (%2)").arg(file, photo.errorString()));
        const QByteArray bytes = photo.readAll();
        // readAll returns what it got before an error, so a partly read photo is not empty; the
        // error state has to be tested separately, before the bytes are used.
        if (photo.error() != QFileDevice::NoError)
            throw AppException(QStringLiteral("Lecture impossible: %1 (%2)").arg(file, photo.errorString()));
        // The photo is closed before the rename further down, since Windows refuses to replace a
        // file that is still open.
        photo.close();
        if (bytes.isEmpty())
            throw AppException(stamped ? QStringLiteral("Image file empty before watermark") : unreadable);

        const QByteArray finished = _finishJpeg(bytes, stamp, attributes);
        if (finished.isEmpty())
            throw AppException(stamped ? QStringLiteral("Watermark: empty bytes") : unreadable);

        // The temporary file sits beside the photo ("a.jpg" gives "a.jpg.tmp"), which keeps both
        // on one file system, as an atomic rename requires.
        const QString temporary = file + QStringLiteral(".tmp");
        FileReplace::writeFlushed(temporary, finished);
        if (stamped && QFileInfo(temporary).size() < 1) {
            QFile::remove(temporary);
            throw AppException(QStringLiteral("Watermark: empty tmp file"));
        }
        // One atomic rename instead of delete-then-rename: a crash in between can no longer lose the photo.
        FileReplace::replace(temporary, file);
        if (stamped && QFileInfo(file).size() <= 0)
            throw AppException(QStringLiteral("Watermark: empty final file"));
    };
    // The job refers to this frame's variables, so it must be awaited here and not left running
    // after the coroutine ends.
    co_await Background::run(std::move(pass));
}

QByteArray PhotoCaptureProcessor::_finishJpeg(
    const QByteArray &bytes, const std::optional<QString> &stamp, const ExifValues &attributes)
{
    if (stamp) {
        std::optional<Picture> picture = ImageCodec::decode(bytes);
        if (!picture)
            throw AppException(QStringLiteral("decodeImage failed"));
        // The picture is turned before the date is drawn. In the other order, a photo stored with
        // orientation 6 would show the date sideways and in another corner.
        ImageCodec::applyOrientation(*picture);
        burnDate(*picture, *stamp);
        return encodeTagged(*picture, attributes, 92);
    }

    Exiv2::ExifData exif;
    Exiv2::ByteOrder byteOrder;
    if (!ImageCodec::readExif(bytes, exif, byteOrder))
        return {};
    // The stored orientation must be read before the attributes are applied, because they may
    // overwrite it. Stored 6 with attribute "1" takes the re-encoding branch; stored 1, or
    // attributes that leave the orientation alone, go on to the metadata rewrite.
    const int stored = ImageCodec::orientation(exif);
    CompatExif::_applyAttributes(exif, attributes);
    if (ImageCodec::orientation(exif) != stored) {
        // Pixels stored turned would show turned under the new orientation (1 after a capture): they are
        // turned upright first, in one decode and one encode at the quality of a metadata rewrite.
        std::optional<Picture> picture = ImageCodec::decode(bytes);
        if (!picture)
            return {};
        // This picture was decoded from the untouched bytes, so it still carries the stored
        // orientation and can be turned by it. The EXIF data edited above is abandoned, and
        // encodeTagged applies the attributes again to the picture's own model.
        ImageCodec::applyOrientation(*picture);
        return encodeTagged(*picture, attributes, 95);
    }
    // Only the EXIF segment changes. The scan must still decode whole, as a rewrite's decode would require:
    // the smallest scale reads every entropy-coded unit for a fraction of the work.
    const std::optional<ImageCodec::JpegHeader> header = ImageCodec::readHeader(bytes);
    if (!header || !ImageCodec::decode(bytes, 1, 8))
        return {};
    CompatExif::_completeStandardTags(exif, header->width, header->height);
    // The byte order found when reading the EXIF data is passed back for writing it.
    return ImageCodec::withExif(bytes, exif, byteOrder);
}

// Follows the same decode, turn and draw order as _finishJpeg, but works from bytes to bytes with
// the job's own quality and adds no attributes.
QByteArray PhotoCaptureProcessor::_applyDateWatermarkJpeg(const WatermarkJob &job)
{
    std::optional<Picture> picture = ImageCodec::decode(job.bytes);
    if (!picture)
        throw AppException(QStringLiteral("decodeImage failed"));
    ImageCodec::applyOrientation(*picture);
    burnDate(*picture, job.text);
    return ImageCodec::encode(*picture, job.quality);
}

QString PhotoCaptureProcessor::_fmtOverlayDate(const QDateTime &time)
{
    return time.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString PhotoCaptureProcessor::_fmtExifDate(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // EXIF dates use colons in the date part too, and two-digit fields: month 3 is padded to "03".
    return QStringLiteral("%1:%2:%3 %4:%5:%6")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

QCoro::Task<PhotoCaptureProcessor::NetworkInfo> PhotoCaptureProcessor::_getNetworkInfo()
{
    Connectivity *connectivity = AppContext::platform().connectivity;
    // A platform without connectivity support is an error here, whereas _getLocalIps answers the
    // same case with an empty list.
    if (!connectivity)
        throw AppException(QStringLiteral("Connectivité indisponible"));
    const QList<Connectivity::Kind> kinds = connectivity->connectionKinds();
    NetworkInfo info;
    info.isWifi = kinds.contains(Connectivity::Kind::wifi);
    info.isOffline = kinds.isEmpty() || kinds.contains(Connectivity::Kind::none);
    // Several kinds can be present at once, and the first match in this chain names the network:
    // mobile together with Wi-Fi gives "Wi-Fi". isOffline is worked out separately, so a list
    // holding both mobile and none is labelled "Mobile" with isOffline set.
    if (info.isWifi)
        info.label = QStringLiteral("Wi-Fi");
    else if (kinds.contains(Connectivity::Kind::mobile))
        info.label = QStringLiteral("Mobile");
    else if (kinds.contains(Connectivity::Kind::ethernet))
        info.label = QStringLiteral("Ethernet");
    else if (info.isOffline)
        info.label = QStringLiteral("Offline");
    else
        info.label = QStringLiteral("Unknown");
    co_return info;
}

QStringList PhotoCaptureProcessor::_getLocalIps()
{
    // The addresses are optional detail: on failure the list is empty, and _contextLine then
    // leaves out the local_ip part.
    try {
        Connectivity *connectivity = AppContext::platform().connectivity;
        return connectivity ? connectivity->interfaceAddresses() : QStringList();
    } catch (...) {
        return {};
    }
}
