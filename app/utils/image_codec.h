#pragma once

#include "app/utils/bitmap_font.h"

#include <QByteArray>
#include <QStringView>

#include <exiv2/exif.hpp>

#include <cstdint>
#include <memory>
#include <optional>

// A decoded picture: 8-bit RGB pixels, rows top to bottom, with the EXIF model of its file (IFD0 with its
// EXIF and GPS directories; the thumbnail directory is dropped, it would no longer match the pixels).
struct Picture {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint8_t[]> rgb;
    Exiv2::ExifData exif;
    Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;

    static Picture blank(int width, int height);
    std::uint8_t *pixel(int x, int y)
    {
        return rgb.get() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    }
    const std::uint8_t *pixel(int x, int y) const
    {
        return rgb.get() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    }
    std::size_t byteCount() const { return std::size_t(width) * std::size_t(height) * 3; }
};

struct Rgba {
    std::uint8_t r, g, b, a;
};

// JPEG decoding and encoding (libjpeg-turbo), the EXIF model (Exiv2) and the pixel operations that the
// capture and upload paths need. Thread-safe: every call works on its own data.
namespace ImageCodec {

struct JpegHeader {
    int width;
    int height;
};

// Size of a JPEG picture from its headers, without decoding the pixels; nothing when the bytes are not one.
std::optional<JpegHeader> readHeader(const QByteArray &bytes);

// The EXIF model of a JPEG file's APP1 segment. Empty when there is none or when it is damaged beyond
// reading; returns false when the bytes are not a JPEG picture at all.
bool readExif(const QByteArray &bytes, Exiv2::ExifData &exif, Exiv2::ByteOrder &byteOrder);

// Decodes a JPEG picture with its EXIF model, scaled by scaleNum/scaleDenom when libjpeg-turbo offers that
// factor. Decodes through the defects a viewer shows whole (stray bytes between segments, damaged entropy
// data); nothing when the bytes are not a decodable JPEG picture or when a scan is cut short (a truncated
// file included).
std::optional<Picture> decode(const QByteArray &bytes, int scaleNum = 1, int scaleDenom = 1);

// The smallest decoding scale factor at which a width × height picture is still at least minWidth ×
// minHeight.
std::pair<int, int> scaleAtLeast(int width, int height, int minWidth, int minHeight);

// Encodes as baseline JPEG (4:2:0) at quality 1–100, with the picture's EXIF model in an APP1 segment.
// Throws when the EXIF model cannot fit a JPEG segment; empty when the encoder fails.
QByteArray encode(const Picture &picture, int quality);

// The same JPEG stream with its EXIF segment replaced by one holding the model (added after SOI and a JFIF
// APP0 when it has none; removed for an empty model): every other byte, the scan data included, stays as it
// was. Empty when the bytes do not start like a JPEG picture. Throws when the model cannot fit a segment.
QByteArray withExif(const QByteArray &jpeg, const Exiv2::ExifData &exif, Exiv2::ByteOrder byteOrder);

// The EXIF orientation (1–8) of IFD0; 1 when missing or out of range.
int orientation(const Exiv2::ExifData &exif);
// Turns the pixels upright per the EXIF orientation and removes the tag, so the picture reads as "normal".
void applyOrientation(Picture &picture);
// The pixels as a viewer shows a picture stored with this EXIF orientation (1–8).
Picture oriented(const Picture &picture, int orientation);

Picture rotated90(const Picture &picture); // clockwise
Picture rotated180(const Picture &picture);
Picture rotated270(const Picture &picture);
Picture mirroredHorizontally(const Picture &picture);
Picture mirroredVertically(const Picture &picture);

// Nearest-neighbour resampling to exactly width × height; the EXIF model is moved along.
Picture resizedNearest(Picture picture, int width, int height);

// Draws text with its line's top-left corner at (x, y), blending the colour by its alpha times the glyph's
// coverage; what falls outside the picture is clipped. Characters the font lacks advance like a blank.
void drawText(Picture &picture, const BitmapFont &font, int x, int y, QStringView text, Rgba colour);

} // namespace ImageCodec
