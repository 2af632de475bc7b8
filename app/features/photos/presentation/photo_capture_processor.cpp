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
    return QString::number(value, 'f', decimals);
}

} // namespace

QCoro::Task<void> PhotoCaptureProcessor::postProcessCaptured(QString dossier, QString captureCode,
    bool watermark, ExifAttributes cameraTags, std::optional<GeoPosition> position, QString storedFile)
{
    const QString region
        = AppContext::preferences().getString(PrefKeys::region).value_or(QString()).trimmed();
    const NetworkInfo net = co_await _getNetworkInfo();
    const QStringList ips = _getLocalIps();

    // One instant for the EXIF dates, the watermark and "ts=".
    const TimeFormat::Clock::time_point now = TimeFormat::Clock::now();
    const QDateTime localNow = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), Qt::LocalTime);
    const QString exifDate = _fmtExifDate(localNow);

    if (watermark)
        co_await _burnDateOnImageAtomic(storedFile, localNow);

    const QString line
        = _contextLine(region, dossier, captureCode, net.label, ips, TimeFormat::iso8601Local(now), position);
    if (!position)
        Log::line(QStringLiteral("⚠️ GPS non disponible pour cette photo"));
    else
        Log::line(QStringLiteral("📍 GPS capture: %1, %2 (±%3m)")
                      .arg(fixed(position->latitude, 6), fixed(position->longitude, 6),
                          fixed(position->accuracy, 1)));

    ExifValues attributes{
        {QStringLiteral("DateTime"), exifDate},
        {QStringLiteral("DateTimeOriginal"), exifDate},
        {QStringLiteral("DateTimeDigitized"), exifDate},
        {QStringLiteral("Orientation"), QStringLiteral("1")},
        {QStringLiteral("ImageDescription"),
            _toAsciiSafe(QStringLiteral("dossier=") + dossier + QStringLiteral("; code=") + captureCode)},
        {QStringLiteral("UserComment"), line},
        {QStringLiteral("Software"), QStringLiteral("zentova_mobile")},
    };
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

    const bool tagged = co_await _writeExifSafe(cameraTags, attributes, storedFile);
    if (!tagged)
        throw AppException(QStringLiteral("EXIF non écrit, photo illisible: %1").arg(storedFile));

    if (position) {
        std::exception_ptr failure;
        try {
            const ExifAttributes written = co_await _readExifSafe(storedFile);
            const QString comment = written.value(QStringLiteral("UserComment"));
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
    if (!localIps.isEmpty())
        parts << QStringLiteral("local_ip=") + localIps.join(QLatin1Char(','));
    parts << QStringLiteral("os=") + osName();
    parts << QStringLiteral("ts=") + timestamp;
    if (position) {
        parts << QStringLiteral("gps_lat=") + fixed(position->latitude, 6);
        parts << QStringLiteral("gps_lon=") + fixed(position->longitude, 6);
        parts << QStringLiteral("gps_alt=") + fixed(position->altitude, 1) + QLatin1Char('m');
        parts << QStringLiteral("gps_acc=") + fixed(position->accuracy, 1) + QLatin1Char('m');
    }
    return _toAsciiSafe(parts.join(QStringLiteral("; ")));
}

QCoro::Task<ExifAttributes> PhotoCaptureProcessor::_readExifSafe(QString path)
{
    ExifAttributes result;
    try {
        CompatExif exif = co_await CompatExif::fromPath(path);
        const ExifAttributes attributes = co_await exif.getAttributes();
        co_await exif.close();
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
    CompatExif exif = co_await CompatExif::fromPath(path);
    try {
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
    const bool written = co_await exif.close();
    co_return written;
}

ExifAttributes PhotoCaptureProcessor::_exifToStringObject(const ExifAttributes &attributes)
{
    ExifAttributes result;
    for (const auto &[name, value] : attributes) {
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
    // The jobs read the frame's variables by reference: GCC 12 would release captured copies twice.
    auto read = [&] {
        QFile photo(file);
        if (!photo.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Lecture impossible: %1 (%2)").arg(file, photo.errorString()));
        return photo.readAll();
    };
    const QByteArray bytes = co_await Background::run(std::move(read));
    if (bytes.isEmpty())
        throw AppException(QStringLiteral("Image file empty before watermark"));

    const WatermarkJob job{bytes, _fmtOverlayDate(time), 92};
    auto render = [&] { return _applyDateWatermarkJpeg(job); };
    const QByteArray watermarked = co_await Background::run(std::move(render));
    if (watermarked.isEmpty())
        throw AppException(QStringLiteral("Watermark: empty bytes"));

    auto replace = [&] {
        const QString temporary = file + QStringLiteral(".tmp");
        FileReplace::writeFlushed(temporary, watermarked);
        if (QFileInfo(temporary).size() < 1)
            throw AppException(QStringLiteral("Watermark: empty tmp file"));
        // One atomic rename instead of delete-then-rename: a crash in between can no longer lose the photo.
        FileReplace::replace(temporary, file);
        if (QFileInfo(file).size() <= 0)
            throw AppException(QStringLiteral("Watermark: empty final file"));
    };
    co_await Background::run(std::move(replace));
}

QByteArray PhotoCaptureProcessor::_applyDateWatermarkJpeg(const WatermarkJob &job)
{
    std::optional<Picture> picture = ImageCodec::decode(job.bytes);
    if (!picture)
        throw AppException(QStringLiteral("decodeImage failed"));
    ImageCodec::applyOrientation(*picture);

    const BitmapFont &font = BitmapFont::arial14();
    const int w = picture->width, h = picture->height;
    const int n = int(job.text.size());
    const int x = std::clamp(w - 8 * n - 14, 0, w);
    const int y = std::clamp(h - font.lineHeight - 14, 0, h);
    ImageCodec::drawText(*picture, font, x + 2, y + 2, job.text, {0, 0, 0, 160});
    ImageCodec::drawText(*picture, font, x, y, job.text, {255, 255, 255, 220});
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
    if (!connectivity)
        throw AppException(QStringLiteral("Connectivité indisponible"));
    const QList<Connectivity::Kind> kinds = connectivity->connectionKinds();
    NetworkInfo info;
    info.isWifi = kinds.contains(Connectivity::Kind::wifi);
    info.isOffline = kinds.isEmpty() || kinds.contains(Connectivity::Kind::none);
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
    try {
        Connectivity *connectivity = AppContext::platform().connectivity;
        return connectivity ? connectivity->interfaceAddresses() : QStringList();
    } catch (...) {
        return {};
    }
}
