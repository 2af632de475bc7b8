// Writes a seed corpus for imaging_fuzz: small JPEG pictures with EXIF of every value type, every
// orientation, comments with each character-code prefix, a GPS directory, and stray bytes between segments.
#include "app/utils/image_codec.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// Writes ten files in call order: seed_0 is orientation 1 and seed_1 its damaged copy, seed_2 and
// seed_3 are the same pair for orientation 2, then one file per orientation up to seed_9. Exits
// with 2 on wrong usage and 1 at the first failed write.
int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    int count = 0;
    const auto write = [&](const QByteArray &bytes) {
        QFile file(QStringLiteral("%1/seed_%2.jpg").arg(QString::fromLocal8Bit(argv[1])).arg(count++));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // Each prefix is exactly 8 bytes, nulls included, so the text below is built with an explicit
    // length; a plain C string would stop at the first null. Orientation 1 takes UNICODE, 2 JIS, 3
    // the zeros, 4 ASCII, then round again.
    const char *prefixes[] = {"ASCII\0\0\0", "UNICODE\0", "JIS\0\0\0\0\0", "\0\0\0\0\0\0\0\0"};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        Picture p = Picture::blank(24 + orientation, 16);
        for (std::size_t i = 0; i < p.byteCount(); ++i)
            p.rgb[i] = std::uint8_t(i * 7 + std::size_t(orientation));
        p.exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
        p.exif["Exif.Image.Make"] = "Keltrix";
        p.exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
        p.exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        p.exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
        p.exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(200);
        p.exif["Exif.Photo.PixelXDimension"] = std::uint32_t(p.width);
        p.exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        p.exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(35, 1);
        // Raw undefined bytes, so that the prefix goes into the tag exactly as spelled above.
        Exiv2::DataValue comment(Exiv2::undefined);
        const QByteArray text = QByteArray(prefixes[orientation % 4], 8) + "dossier=12; gps_lat=48.8";
        comment.read(reinterpret_cast<const Exiv2::byte *>(text.constData()), long(text.size()));
        p.exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &comment);
        Exiv2::FloatValue f;
        f.read("1.5 2.5");
        p.exif.add(Exiv2::ExifKey(0xc350, "Image"), &f);
        // Odd orientations are little-endian. As the prefix also follows the orientation, UNICODE
        // and zero prefixes come out little-endian, ASCII and JIS big-endian.
        p.byteOrder = orientation % 2 ? Exiv2::littleEndian : Exiv2::bigEndian;
        const QByteArray jpeg = ImageCodec::encode(p, 50 + 5 * orientation);
        if (!write(jpeg))
            return 1;
        // Defects the decoder recovers from: stray bytes before the scan, or between SOI and the EXIF.
        QByteArray stray = jpeg;
        if (orientation == 1 && !write(stray.insert(jpeg.indexOf("\xFF\xDA"), "\x12\x34", 2)))
            return 1;
        stray = jpeg;
        // Offset 2 is just behind the two-byte SOI marker. The length argument is needed because
        // the first stray byte is a null.
        if (orientation == 2 && !write(stray.insert(2, "\x00\x7F", 2)))
            return 1;
    }
    std::printf("%d seeds in %s\n", count, argv[1]);
    return 0;
}
