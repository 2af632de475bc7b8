#include "app/utils/image_codec.h"

#include <exiv2/error.hpp>
#include <exiv2/tags.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Larger pictures are refused rather than allocated: no camera comes near, a forged header easily does.
constexpr std::int64_t kMaxPixels = 200'000'000;
// APP1 payload limit: 65535 minus the length field and the "Exif\0\0" header.
constexpr std::size_t kMaxTiffSize = 65535 - 2 - 6;

struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h)
        : handle(h)
    {
    }
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TjHandle(const TjHandle &) = delete;
    TjHandle &operator=(const TjHandle &) = delete;
};

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Where the first "Exif" APP1 segment lies: its marker's offset, its whole size (marker and length field
// included) and its TIFF structure.
struct ExifSegment {
    std::size_t offset;
    std::size_t size;
    const unsigned char *tiff;
    std::size_t tiffSize;
};

// The first "Exif" APP1 segment, found by walking the markers before the scan. Bytes between segments are
// skipped as the decoder skips them.
std::optional<ExifSegment> findExifSegment(const QByteArray &bytes)
{
    const unsigned char *data = bytesOf(bytes);
    const std::size_t size = std::size_t(bytes.size());
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) { // stray byte
            ++pos;
            continue;
        }
        const unsigned char marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image: no metadata beyond
            return std::nullopt;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return std::nullopt;
        const unsigned char *payload = data + pos + 4;
        const std::size_t payloadSize = length - 2;
        if (marker == 0xE1 && payloadSize > 6 && std::memcmp(payload, "Exif\0\0", 6) == 0)
            return ExifSegment{pos, 2 + length, payload + 6, payloadSize - 6};
        pos += 2 + length;
    }
    return std::nullopt;
}

// The stream without the bytes that stand between its segments, which the decoder skips with a warning
// ("extraneous bytes before marker"): segments are copied by their length, a scan's entropy-coded data up to
// the next marker that is neither a stuffed 0xFF nor a restart. Nothing when the stream ends before its
// end-of-image marker, as a file cut short anywhere does.
std::optional<QByteArray> withoutStrayBytes(const QByteArray &bytes)
{
    const unsigned char *data = bytesOf(bytes);
    const std::size_t size = std::size_t(bytes.size());
    QByteArray out;
    out.reserve(bytes.size());
    out.append(bytes.constData(), 2); // SOI
    std::size_t pos = 2;
    const auto keep = [&](std::size_t count) {
        out.append(bytes.constData() + pos, qsizetype(count));
        pos += count;
    };
    while (pos + 1 < size) {
        if (data[pos] != 0xFF) { // stray byte
            ++pos;
            continue;
        }
        const unsigned char marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            keep(1);
            continue;
        }
        if (marker == 0x00) { // a stuffed zero outside a scan is stray too
            pos += 2;
            continue;
        }
        keep(2);
        if (marker == 0xD9)
            return out;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (pos + 2 > size)
            return std::nullopt;
        const std::size_t length = (std::size_t(data[pos]) << 8) | data[pos + 1];
        if (length < 2 || pos + length > size)
            return std::nullopt;
        keep(length);
        if (marker != 0xDA)
            continue;
        const std::size_t scan = pos;
        while (pos + 1 < size) {
            if (data[pos] == 0xFF) {
                const unsigned char next = data[pos + 1];
                if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
                    break;
                pos += next == 0xFF ? 1 : 2;
            } else {
                ++pos;
            }
        }
        out.append(bytes.constData() + scan, qsizetype(pos - scan));
    }
    return std::nullopt;
}

// The decoder's warnings for a scan whose data ends early: the file's end ("Premature end of JPEG file")
// or a marker in the middle of the data ("premature end of data segment").
bool isTruncationWarning(const char *message)
{
    return message
        && (std::strstr(message, "Premature end of JPEG file")
            || std::strstr(message, "premature end of data segment"));
}

void muteExiv2()
{
    static const bool muted = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)muted;
}

void dropThumbnail(Exiv2::ExifData &exif)
{
    for (auto it = exif.begin(); it != exif.end();) {
        if (it->groupName() == "Thumbnail")
            it = exif.erase(it);
        else
            ++it;
    }
}

// The APP1 segment holding an EXIF model (marker, length, "Exif\0\0", TIFF structure); empty for an empty
// model. Throws when the model cannot fit a JPEG segment.
QByteArray exifSegment(const Exiv2::ExifData &exif, Exiv2::ByteOrder byteOrder)
{
    if (exif.empty())
        return {};
    muteExiv2();
    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, byteOrder, exif);
    if (tiff.size() > kMaxTiffSize)
        throw std::length_error("EXIF data too large for a JPEG segment");
    const std::size_t length = 2 + 6 + tiff.size();
    QByteArray segment;
    segment.reserve(qsizetype(2 + length));
    const char head[4] = {char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)};
    segment.append(head, 4);
    segment.append("Exif\0\0", 6);
    segment.append(reinterpret_cast<const char *>(tiff.data()), qsizetype(tiff.size()));
    return segment;
}

// Where a new EXIF segment goes: after SOI and a JFIF APP0 that directly follows it, where readers look.
std::size_t exifInsertionPoint(const unsigned char *jpeg, std::size_t size)
{
    std::size_t at = 2;
    if (size >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        at = 4 + ((std::size_t(jpeg[4]) << 8) | jpeg[5]);
    return at > size ? 2 : at;
}

// Keeps PixelXDimension/PixelYDimension true to the pixels when they are present.
void updatePixelDimensions(Picture &picture)
{
    const auto setIfPresent = [&](const char *key, int value) {
        auto it = picture.exif.findKey(Exiv2::ExifKey(key));
        if (it != picture.exif.end())
            *it = std::uint32_t(value);
    };
    setIfPresent("Exif.Photo.PixelXDimension", picture.width);
    setIfPresent("Exif.Photo.PixelYDimension", picture.height);
}

// Copies pixels so that dest(x, y) = src(map(x, y)), for destination size w × h.
template <typename Map> Picture remap(const Picture &src, int w, int h, Map map)
{
    Picture dest = Picture::blank(w, h);
    // Tiles keep both the reads and the writes within cache lines for the rotations.
    constexpr int tile = 32;
    for (int ty = 0; ty < h; ty += tile) {
        const int yEnd = std::min(h, ty + tile);
        for (int tx = 0; tx < w; tx += tile) {
            const int xEnd = std::min(w, tx + tile);
            for (int y = ty; y < yEnd; ++y) {
                std::uint8_t *out = dest.pixel(tx, y);
                for (int x = tx; x < xEnd; ++x, out += 3) {
                    const auto [sx, sy] = map(x, y);
                    const std::uint8_t *in = src.pixel(sx, sy);
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
            }
        }
    }
    return dest;
}

} // namespace

Picture Picture::blank(int width, int height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb = std::make_unique_for_overwrite<std::uint8_t[]>(picture.byteCount());
    return picture;
}

namespace ImageCodec {

std::optional<JpegHeader> readHeader(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    TjHandle tj(tjInitDecompress());
    if (!tj.handle)
        return std::nullopt;
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
    // A warning (stray bytes between segments) still yields the headers; an error leaves them unread.
    if (tjDecompressHeader3(tj.handle, bytesOf(bytes), static_cast<unsigned long>(bytes.size()), &width,
            &height, &subsamp, &colorspace)
            != 0
        && (tjGetErrorCode(tj.handle) != TJERR_WARNING || subsamp < 0 || colorspace < 0))
        return std::nullopt;
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxPixels)
        return std::nullopt;
    return JpegHeader{width, height};
}

bool readExif(const QByteArray &bytes, Exiv2::ExifData &exif, Exiv2::ByteOrder &byteOrder)
{
    exif.clear();
    byteOrder = Exiv2::littleEndian;
    if (!readHeader(bytes))
        return false;
    const auto segment = findExifSegment(bytes);
    if (!segment)
        return true;
    muteExiv2();
    try {
        const auto order = Exiv2::ExifParser::decode(exif, segment->tiff, std::uint32_t(segment->tiffSize));
        if (order != Exiv2::invalidByteOrder)
            byteOrder = order;
        dropThumbnail(exif);
    } catch (...) {
        // Damaged EXIF: the picture stays usable without its metadata.
        exif.clear();
    }
    return true;
}

std::optional<Picture> decode(const QByteArray &bytes, int scaleNum, int scaleDenom)
{
    const auto header = readHeader(bytes);
    if (!header)
        return std::nullopt;
    const tjscalingfactor factor{scaleNum, scaleDenom};
    Picture picture = Picture::blank(TJSCALED(header->width, factor), TJSCALED(header->height, factor));
    // 1 with the first warning's text when the decoding stopped at it, -1 on an error.
    const auto decodeInto = [&picture](const QByteArray &stream, int flags) {
        TjHandle tj(tjInitDecompress());
        if (!tj.handle)
            return std::make_pair(-1, std::string("no decoder"));
        const int rc = tjDecompress2(tj.handle, bytesOf(stream), static_cast<unsigned long>(stream.size()),
            picture.rgb.get(), picture.width, 0, picture.height, TJPF_RGB, flags | TJFLAG_LIMITSCANS);
        if (rc == 0)
            return std::make_pair(0, std::string());
        // Stopping at the first warning leaves no room for an error after it: the code says which it was.
        const bool warning = (flags & TJFLAG_STOPONWARNING) && tjGetErrorCode(tj.handle) == TJERR_WARNING;
        return std::make_pair(warning ? 1 : -1, std::string(tjGetErrorStr2(tj.handle)));
    };
    // Viewers show a picture whole through most warnings (stray bytes between segments, damaged entropy
    // data); a scan cut short leaves the rest of the picture grey and stays undecodable. The decoder reports
    // only its first warning, so the stray bytes go first and the rest of the stream is judged on its own.
    auto [strict, warning] = decodeInto(bytes, TJFLAG_STOPONWARNING);
    if (strict != 0) {
        if (strict < 0 || isTruncationWarning(warning.c_str()))
            return std::nullopt;
        const std::optional<QByteArray> stream = withoutStrayBytes(bytes);
        if (!stream)
            return std::nullopt;
        if (stream->size() != bytes.size()) {
            std::tie(strict, warning) = decodeInto(*stream, TJFLAG_STOPONWARNING);
            if (strict < 0 || (strict > 0 && isTruncationWarning(warning.c_str())))
                return std::nullopt;
        }
        if (strict != 0) {
            // Through the warnings: the decoder keeps the first one's text unless an error followed it.
            const auto [rc, message] = decodeInto(*stream, 0);
            if (rc != 0 && message != warning)
                return std::nullopt;
        }
    }
    readExif(bytes, picture.exif, picture.byteOrder);
    return picture;
}

std::pair<int, int> scaleAtLeast(int width, int height, int minWidth, int minHeight)
{
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    std::pair<int, int> best{1, 1};
    double bestRatio = 1.0;
    for (int i = 0; i < count; ++i) {
        const double ratio = double(factors[i].num) / factors[i].denom;
        if (ratio < bestRatio && TJSCALED(width, factors[i]) >= minWidth
            && TJSCALED(height, factors[i]) >= minHeight) {
            best = {factors[i].num, factors[i].denom};
            bestRatio = ratio;
        }
    }
    return best;
}

QByteArray encode(const Picture &picture, int quality)
{
    const QByteArray segment = exifSegment(picture.exif, picture.byteOrder);

    TjHandle tj(tjInitCompress());
    if (!tj.handle || picture.width <= 0 || picture.height <= 0)
        return {};
    unsigned char *jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int rc = tjCompress2(tj.handle, picture.rgb.get(), picture.width, 0, picture.height, TJPF_RGB,
        &jpeg, &jpegSize, TJSAMP_420, std::clamp(quality, 1, 100), 0);
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
    if (rc != 0 || !jpeg || jpegSize < 4)
        return {};

    // The EXIF segment goes after SOI and the encoder's JFIF APP0, where readers look for it.
    const std::size_t insertAt = exifInsertionPoint(jpeg, jpegSize);
    QByteArray out;
    out.reserve(qsizetype(jpegSize) + segment.size());
    out.append(reinterpret_cast<const char *>(jpeg), qsizetype(insertAt));
    out.append(segment);
    out.append(reinterpret_cast<const char *>(jpeg + insertAt), qsizetype(jpegSize - insertAt));
    return out;
}

QByteArray withExif(const QByteArray &jpeg, const Exiv2::ExifData &exif, Exiv2::ByteOrder byteOrder)
{
    if (jpeg.size() < 4 || bytesOf(jpeg)[0] != 0xFF || bytesOf(jpeg)[1] != 0xD8)
        return {};
    const QByteArray segment = exifSegment(exif, byteOrder);
    std::size_t at = 0, replaced = 0;
    if (const auto old = findExifSegment(jpeg)) {
        at = old->offset;
        replaced = old->size;
    } else {
        at = exifInsertionPoint(bytesOf(jpeg), std::size_t(jpeg.size()));
    }
    QByteArray out;
    out.reserve(jpeg.size() - qsizetype(replaced) + segment.size());
    out.append(jpeg.constData(), qsizetype(at));
    out.append(segment);
    out.append(jpeg.constData() + at + replaced, jpeg.size() - qsizetype(at + replaced));
    return out;
}

int orientation(const Exiv2::ExifData &exif)
{
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0)
        return 1;
    const long value = it->toLong(0);
    return value >= 1 && value <= 8 ? int(value) : 1;
}

void applyOrientation(Picture &picture)
{
    const int value = orientation(picture.exif);
    if (value != 1) {
        Picture upright = oriented(picture, value);
        upright.exif = std::move(picture.exif);
        upright.byteOrder = picture.byteOrder;
        picture = std::move(upright);
        updatePixelDimensions(picture);
    }
    const auto it = picture.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != picture.exif.end())
        picture.exif.erase(it);
}

Picture oriented(const Picture &p, int value)
{
    const int w = p.width, h = p.height;
    using XY = std::pair<int, int>;
    switch (value) {
    case 2:
        return remap(p, w, h, [&](int x, int y) { return XY{w - 1 - x, y}; });
    case 3:
        return remap(p, w, h, [&](int x, int y) { return XY{w - 1 - x, h - 1 - y}; });
    case 4:
        return remap(p, w, h, [&](int x, int y) { return XY{x, h - 1 - y}; });
    case 5:
        return remap(p, h, w, [&](int x, int y) { return XY{y, x}; });
    case 6:
        return remap(p, h, w, [&](int x, int y) { return XY{y, h - 1 - x}; });
    case 7:
        return remap(p, h, w, [&](int x, int y) { return XY{w - 1 - y, h - 1 - x}; });
    case 8:
        return remap(p, h, w, [&](int x, int y) { return XY{w - 1 - y, x}; });
    default:
        return remap(p, w, h, [](int x, int y) { return XY{x, y}; });
    }
}

Picture rotated90(const Picture &picture)
{
    return oriented(picture, 6);
}

Picture rotated180(const Picture &picture)
{
    return oriented(picture, 3);
}

Picture rotated270(const Picture &picture)
{
    return oriented(picture, 8);
}

Picture mirroredHorizontally(const Picture &picture)
{
    return oriented(picture, 2);
}

Picture mirroredVertically(const Picture &picture)
{
    return oriented(picture, 4);
}

Picture resizedNearest(Picture picture, int width, int height)
{
    if (width == picture.width && height == picture.height)
        return picture;
    Picture out = Picture::blank(width, height);
    std::vector<int> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[std::size_t(x)] = int(std::int64_t(x) * picture.width / width);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = picture.pixel(0, int(std::int64_t(y) * picture.height / height));
        std::uint8_t *dest = out.pixel(0, y);
        for (int x = 0; x < width; ++x, dest += 3) {
            const std::uint8_t *in = row + std::size_t(columns[std::size_t(x)]) * 3;
            dest[0] = in[0];
            dest[1] = in[1];
            dest[2] = in[2];
        }
    }
    out.exif = std::move(picture.exif);
    out.byteOrder = picture.byteOrder;
    updatePixelDimensions(out);
    return out;
}

void drawText(Picture &picture, const BitmapFont &font, int x, int y, QStringView text, Rgba colour)
{
    int penX = x;
    const BitmapFont::Glyph *blank = font.glyph(u' ');
    for (const QChar ch : text) {
        const BitmapFont::Glyph *g = font.glyph(ch.unicode());
        if (!g) {
            penX += blank ? blank->advance : 0;
            continue;
        }
        const unsigned char *coverage = font.coverageOf(*g);
        for (int gy = 0; gy < g->height; ++gy) {
            const int py = y + g->yOffset + gy;
            if (py < 0 || py >= picture.height)
                continue;
            for (int gx = 0; gx < g->width; ++gx) {
                const int px = penX + g->xOffset + gx;
                if (px < 0 || px >= picture.width)
                    continue;
                const int alpha = (colour.a * coverage[gy * g->width + gx] + 127) / 255;
                if (alpha == 0)
                    continue;
                std::uint8_t *p = picture.pixel(px, py);
                p[0] = std::uint8_t((p[0] * (255 - alpha) + colour.r * alpha + 127) / 255);
                p[1] = std::uint8_t((p[1] * (255 - alpha) + colour.g * alpha + 127) / 255);
                p[2] = std::uint8_t((p[2] * (255 - alpha) + colour.b * alpha + 127) / 255);
            }
        }
        penX += g->advance;
    }
}

} // namespace ImageCodec
