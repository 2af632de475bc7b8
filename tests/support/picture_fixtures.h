#pragma once

#include "app/utils/image_codec.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Pictures made in the tests: no fixture files.
namespace Fixtures {

inline const Rgba kRed{230, 20, 20, 255};
inline const Rgba kGreen{20, 200, 40, 255};
inline const Rgba kBlue{20, 40, 220, 255};
inline const Rgba kYellow{240, 230, 30, 255};

inline void fill(Picture &p, int x0, int y0, int x1, int y1, Rgba c)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            auto *px = p.pixel(x, y);
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
        }
}

// Four solid quadrants: red top left, green top right, blue bottom left, yellow bottom right.
inline Picture quadrants(int width, int height)
{
    Picture p = Picture::blank(width, height);
    fill(p, 0, 0, width / 2, height / 2, kRed);
    fill(p, width / 2, 0, width, height / 2, kGreen);
    fill(p, 0, height / 2, width / 2, height, kBlue);
    fill(p, width / 2, height / 2, width, height, kYellow);
    return p;
}

inline Picture solid(int width, int height, Rgba c)
{
    Picture p = Picture::blank(width, height);
    fill(p, 0, 0, width, height, c);
    return p;
}

// Camera-like tags: what a rewrite must keep.
inline void addCameraTags(Exiv2::ExifData &exif)
{
    exif["Exif.Image.Make"] = "Keltrix Optics";
    exif["Exif.Image.Model"] = "KX-720";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(200);
}

// The tags a camera's EXIF always holds besides those above, the ones an EXIF validator requires.
inline void addRequiredTags(Exiv2::ExifData &exif, int width, int height)
{
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = std::uint16_t(2);
    exif["Exif.Image.YCbCrPositioning"] = std::uint16_t(1);
    Exiv2::DataValue version(Exiv2::undefined);
    version.read("48 50 51 50");
    exif.add(Exiv2::ExifKey("Exif.Photo.ExifVersion"), &version);
    Exiv2::DataValue components(Exiv2::undefined);
    components.read("1 2 3 0");
    exif.add(Exiv2::ExifKey("Exif.Photo.ComponentsConfiguration"), &components);
    Exiv2::DataValue flashpix(Exiv2::undefined);
    flashpix.read("48 49 48 48");
    exif.add(Exiv2::ExifKey("Exif.Photo.FlashpixVersion"), &flashpix);
    exif["Exif.Photo.ColorSpace"] = std::uint16_t(1);
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
}

// The photo with two stray bytes before its start-of-scan marker: a defect the decoder warns about and every
// viewer shows whole.
inline QByteArray withStrayBytesBeforeScan(const QByteArray &jpeg)
{
    QByteArray damaged = jpeg;
    damaged.insert(jpeg.indexOf(QByteArray("\xFF\xDA", 2)), "\x12\x34", 2);
    return damaged;
}

// The photo cut halfway through its scan data, as a write that stopped short leaves it.
inline QByteArray cutInScan(const QByteArray &jpeg)
{
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return jpeg.left(scan + (jpeg.size() - scan) / 2);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mean colour of a square of pixels around (x, y): robust against JPEG's small errors.
inline Rgba meanAround(const Picture &p, int x, int y, int radius = 2)
{
    int r = 0, g = 0, b = 0, n = 0;
    for (int yy = y - radius; yy <= y + radius; ++yy)
        for (int xx = x - radius; xx <= x + radius; ++xx) {
            if (xx < 0 || yy < 0 || xx >= p.width || yy >= p.height)
                continue;
            const auto *px = p.pixel(xx, yy);
            r += px[0];
            g += px[1];
            b += px[2];
            ++n;
        }
    return n ? Rgba{std::uint8_t(r / n), std::uint8_t(g / n), std::uint8_t(b / n), 255} : Rgba{0, 0, 0, 0};
}

inline bool near(Rgba a, Rgba b, int tolerance = 24)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance
        && std::abs(a.b - b.b) <= tolerance;
}

} // namespace Fixtures
