// Arbitrary bytes through the EXIF reading, the EXIF rewrite and the upload preparation's worker: none may
// crash, hang or touch memory it does not own, whatever the file holds.
#include "app/utils/exif_compat.h"
#include "app/utils/image_codec.h"
#include "app/services/image_prepare.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)CompatExif::_readBytes(bytes);

    // Full-size decoding only for small pictures, so that a forged header cannot make each run slow.
    const auto header = ImageCodec::readHeader(bytes);
    const bool small = header && std::int64_t(header->width) * header->height <= 1'000'000;
    const int maxSide = (size % 2 == 1 && small) ? 0 : 48;
    try {
        if (small) // the capture's tag writes into whatever EXIF the file holds
            (void)CompatExif::_rewriteBytes(bytes,
                {{QStringLiteral("DateTime"), QStringLiteral("2025:03:05 09:07:41")},
                    {QStringLiteral("DateTimeOriginal"), QStringLiteral("2025:03:05 09:07:41")},
                    {QStringLiteral("Orientation"), QStringLiteral("1")},
                    {QStringLiteral("UserComment"), QStringLiteral("dossier=12; os=linux")},
                    {QStringLiteral("Software"), QStringLiteral("zentova_mobile")},
                    {QStringLiteral("GPSLatitudeRef"), QStringLiteral("N")},
                    {QStringLiteral("ImageWidth"), 640}});
    } catch (const std::exception &) {
    }
    try {
        (void)ImagePrepare::_compressInIsolate({bytes, maxSide, 80});
    } catch (const std::exception &) {
        // Refusals (EXIF too large for a segment, no memory) are answers, not faults.
    }
    return 0;
}
