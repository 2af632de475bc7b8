#include "app/services/image_prepare.h"

#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_replace.h"
#include "app/utils/image_codec.h"
#include "platform/preference_store.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

QCoro::Task<QString> prepareImageForUpload(QString sourceFile, QString workFolder)
{
    const int maxSide = ImagePrepare::maxSideFromPreference(
        AppContext::preferences().getString(PrefKeys::imageResize).value_or(QStringLiteral("original")));
    const QString output = ImagePrepare::outputPathFor(sourceFile, workFolder);
    auto prepared = co_await ImagePrepare::_prepareWithImagePackage(sourceFile, output, maxSide);
    co_return prepared;
}

namespace ImagePrepare {

int maxSideFromPreference(const QString &value)
{
    bool ok = false;
    const int number = value.trimmed().toInt(&ok, 10);
    return ok ? number : 0;
}

QString outputPathFor(const QString &sourceFile, const QString &workFolder)
{
    // The name is the last path component whichever separator precedes it.
    QString name = sourceFile.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    // Never fall back to the root folder.
    if (workFolder.isEmpty())
        throw AppException(QStringLiteral("Dossier temporaire introuvable"));
    return workFolder + QLatin1Char('/') + name + QStringLiteral(".jpg");
}

std::pair<int, int> targetSize(int width, int height, int maxSide)
{
    if (maxSide <= 0 || std::max(width, height) <= maxSide)
        return {width, height};
    if (width < height)
        return {std::max(1, int(std::lround(double(width) * maxSide / height))), maxSide};
    return {maxSide, std::max(1, int(std::lround(double(height) * maxSide / width)))};
}

QCoro::Task<QString> _prepareWithImagePackage(QString sourceFile, QString outputPath, int maxSide)
{
    // One job does the reading, the picture work and the writing, all off the interface's thread.
    // It reads the frame's parameters by reference: GCC 12 would release captured copies twice.
    auto job = [&]() -> QString {
        try {
            // A source already in the work folder under the copy's name would be overwritten by its copy.
            if (QFileInfo(outputPath) == QFileInfo(sourceFile))
                return sourceFile;
            QFile source(sourceFile);
            if (!source.open(QIODevice::ReadOnly))
                return sourceFile;
            CompressJob compress{source.readAll(), maxSide, 80};
            source.close();
            if (compress.bytes.isEmpty())
                return sourceFile;
            const std::optional<QByteArray> encoded = _compressInIsolate(compress);
            if (!encoded || encoded->isEmpty())
                return sourceFile;
            FileReplace::writeFlushed(outputPath, *encoded);
            const QFileInfo written(outputPath);
            return written.exists() && written.size() != 0 ? outputPath : sourceFile;
        } catch (...) {
            return sourceFile;
        }
    };
    auto prepared = co_await Background::run(std::move(job));
    co_return prepared;
}

std::optional<QByteArray> _compressInIsolate(const CompressJob &job)
{
    const auto header = ImageCodec::readHeader(job.bytes);
    if (!header)
        return std::nullopt;
    Exiv2::ExifData exif;
    Exiv2::ByteOrder order;
    ImageCodec::readExif(job.bytes, exif, order);
    const bool sideways = ImageCodec::orientation(exif) >= 5;
    const int uprightWidth = sideways ? header->height : header->width;
    const int uprightHeight = sideways ? header->width : header->height;
    const auto [width, height] = targetSize(uprightWidth, uprightHeight, job.maxSide);

    // Decoding at a reduced scale that still covers the target saves most of the decoder's work; the final
    // nearest-neighbour step gives the exact size.
    const auto [num, denom] = sideways
        ? ImageCodec::scaleAtLeast(header->width, header->height, height, width)
        : ImageCodec::scaleAtLeast(header->width, header->height, width, height);
    std::optional<Picture> picture = ImageCodec::decode(job.bytes, num, denom);
    if (!picture)
        return std::nullopt;
    ImageCodec::applyOrientation(*picture);
    Picture sized = ImageCodec::resizedNearest(std::move(*picture), width, height);
    sized.exif["Exif.Image.Orientation"] = std::uint16_t(1);
    QByteArray encoded = ImageCodec::encode(sized, job.quality);
    if (encoded.isEmpty())
        return std::nullopt;
    return encoded;
}

} // namespace ImagePrepare
