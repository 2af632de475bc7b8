/*
 * Exercises ImageCodec on pictures built in memory: turning and resizing pixels, drawing text,
 * decoding damaged JPEG data, and carrying or replacing EXIF tags. Most tests draw a picture from
 * the fixtures, encode it with the codec itself, alter the picture or its bytes, and decode the
 * result again, so no picture files are needed. Colours that have been through JPEG compression
 * are compared with a tolerance, while pure pixel operations and segment edits are compared
 * exactly. The tests share no state and can run in any order.
 */
#include "app/utils/image_codec.h"
#include "tests/support/isolated_home.h"
#include "tests/support/picture_fixtures.h"

#include <QGuiApplication>
#include <QTest>

using namespace Fixtures;

// Lets Rgba be used as a column type in the data tables. The macro specialises a Qt template, so
// it must stand at global scope and not in the unnamed namespace below.
Q_DECLARE_METATYPE(Rgba)

namespace {

// Builds the same picture on each call. recoverableDefectsDecodeWhole() relies on that: it
// compares pixels from one call's bytes with those from another, so the encoding has to be
// repeatable.
QByteArray cleanPhoto()
{
    Picture p = quadrants(64, 48);
    addCameraTags(p.exif);
    return ImageCodec::encode(p, 90);
}

// The stream without its EXIF segment (the first APP1 "Exif" one, found by its header), and where it was.
std::pair<QByteArray, qsizetype> withoutExifSegment(const QByteArray &jpeg)
{
    // The length 6 is needed because of the two zero bytes; without it the search text would end
    // after "Exif". The marker and the length field, 2 bytes each, stand before this header, so a
    // position below 4, including -1 for not found, means there is no segment to cut.
    const qsizetype header = jpeg.indexOf(QByteArray("Exif\0\0", 6));
    if (header < 4)
        return {jpeg, -1};
    const qsizetype at = header - 4;
    // The big-endian length field counts itself and the payload but not the marker, hence the
    // extra 2. Length bytes 01 2C, for example, mean 300, and 302 bytes are cut.
    const qsizetype size = 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    return {jpeg.left(at) + jpeg.mid(at + size), at};
}

} // namespace

class TestImageCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A 64 × 32 picture of four quadrants stored with each orientation must come out as a viewer shows it.
    void orientationTurnsPixelsUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Rgba>("topLeft");
        QTest::addColumn<Rgba>("topRight");
        QTest::addColumn<Rgba>("bottomLeft");
        QTest::addColumn<Rgba>("bottomRight");
        // Orientations 5 to 8 swap width and height.
        const QSize wide(64, 32), tall(32, 64);
        QTest::newRow("1 normal") << 1 << wide << kRed << kGreen << kBlue << kYellow;
        QTest::newRow("2 mirrored") << 2 << wide << kGreen << kRed << kYellow << kBlue;
        QTest::newRow("3 rotated 180") << 3 << wide << kYellow << kBlue << kGreen << kRed;
        QTest::newRow("4 flipped") << 4 << wide << kBlue << kYellow << kRed << kGreen;
        QTest::newRow("5 transposed") << 5 << tall << kRed << kBlue << kGreen << kYellow;
        // A clockwise quarter turn brings the stored left column to the top, read from the bottom
        // up: blue becomes top left and red top right.
        QTest::newRow("6 rotate 90 cw") << 6 << tall << kBlue << kRed << kYellow << kGreen;
        QTest::newRow("7 transversed") << 7 << tall << kYellow << kGreen << kBlue << kRed;
        QTest::newRow("8 rotate 90 ccw") << 8 << tall << kGreen << kYellow << kRed << kBlue;
        QTest::newRow("out of range reads as normal") << 9 << wide << kRed << kGreen << kBlue << kYellow;
    }

    void orientationTurnsPixelsUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(Rgba, topLeft);
        QFETCH(Rgba, topRight);
        QFETCH(Rgba, bottomLeft);
        QFETCH(Rgba, bottomRight);

        Picture stored = quadrants(64, 32);
        // EXIF stores the orientation as a 16-bit number, and Exiv2 chooses the tag's type from
        // the C++ type assigned.
        stored.exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
        stored.exif["Exif.Image.Make"] = "Keltrix";
        auto picture = ImageCodec::decode(ImageCodec::encode(stored, 95));
        QVERIFY(picture);
        QCOMPARE(ImageCodec::orientation(picture->exif), orientation <= 8 ? orientation : 1);
        ImageCodec::applyOrientation(*picture);

        QCOMPARE(QSize(picture->width, picture->height), size);
        // The probes lie 4 pixels from the edges: 59 is the right one at a width of 64, and 27 at
        // a width of 32. That keeps them away from the borders between quadrants, where JPEG
        // compression mixes the colours.
        const int r = picture->width - 5, b = picture->height - 5;
        QVERIFY(near(meanAround(*picture, 4, 4), topLeft));
        QVERIFY(near(meanAround(*picture, r, 4), topRight));
        QVERIFY(near(meanAround(*picture, 4, b), bottomLeft));
        QVERIFY(near(meanAround(*picture, r, b), bottomRight));
        // The tag is gone (the picture now reads as normal); the other tags stay.
        QVERIFY(picture->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) == picture->exif.end());
        QCOMPARE(picture->exif["Exif.Image.Make"].toString(), std::string("Keltrix"));
    }

    void rotationsAndMirrorsAreExact()
    {
        // 3 × 2 with a distinct value per pixel: every pixel must land where the transform says.
        Picture p = Picture::blank(3, 2);
        // Only the first of the three colour bytes carries the pixel's number, which is also the
        // one `values` reads back.
        for (int i = 0; i < 6; ++i)
            p.rgb[std::size_t(i) * 3] = std::uint8_t(i);
        const auto values = [](const Picture &q) {
            QList<int> v;
            for (int y = 0; y < q.height; ++y)
                for (int x = 0; x < q.width; ++x)
                    v << q.pixel(x, y)[0];
            return v;
        };
        // 0 1 2 / 3 4 5
        QCOMPARE(values(ImageCodec::rotated90(p)), (QList<int>{3, 0, 4, 1, 5, 2}));
        QCOMPARE(values(ImageCodec::rotated180(p)), (QList<int>{5, 4, 3, 2, 1, 0}));
        QCOMPARE(values(ImageCodec::rotated270(p)), (QList<int>{2, 5, 1, 4, 0, 3}));
        QCOMPARE(values(ImageCodec::mirroredHorizontally(p)), (QList<int>{2, 1, 0, 5, 4, 3}));
        QCOMPARE(values(ImageCodec::mirroredVertically(p)), (QList<int>{3, 4, 5, 0, 1, 2}));
        // The flat list above would be the same for a 3 × 2 result, so the new width is checked
        // separately.
        QCOMPARE(ImageCodec::rotated90(p).width, 2);
    }

    void nearestNeighbourResize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("halve") << 2 << QList<int>{0, 2};
        // Fixes the rounding: column x reads source column x * 4 / 3 rounded down, which gives 0,
        // 1 and 2. Sampling at pixel centres would give 0, 2 and 3.
        QTest::newRow("uneven shrink") << 3 << QList<int>{0, 1, 2};
        QTest::newRow("double") << 8 << QList<int>{0, 0, 1, 1, 2, 2, 3, 3};
        QTest::newRow("same size") << 4 << QList<int>{0, 1, 2, 3};
    }

    void nearestNeighbourResize()
    {
        QFETCH(int, width);
        QFETCH(QList<int>, expected);
        Picture p = Picture::blank(4, 1);
        for (int i = 0; i < 4; ++i)
            p.rgb[std::size_t(i) * 3] = std::uint8_t(i);
        // The tag starts with the old width; the resize has to rewrite it, or the EXIF data would
        // contradict the picture.
        p.exif["Exif.Photo.PixelXDimension"] = std::uint32_t(4);
        const Picture out = ImageCodec::resizedNearest(std::move(p), width, 1);
        QList<int> got;
        for (int x = 0; x < out.width; ++x)
            got << out.pixel(x, 0)[0];
        QCOMPARE(got, expected);
        QCOMPARE(out.exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"))->toLong(), long(width));
    }

    void textIsBlendedByAlphaAndClipped()
    {
        const BitmapFont &font = BitmapFont::arial14();
        QCOMPARE(font.lineHeight, 16);
        Picture p = solid(40, 30, {0, 0, 0, 255});
        ImageCodec::drawText(p, font, 2, 1, u"1", {255, 255, 255, 220});
        // Ink lies inside the glyph's box, and full coverage gives exactly the colour's alpha.
        const auto *g = font.glyph(u'1');
        int brightest = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const int v = p.pixel(x, y)[0];
                brightest = std::max(brightest, v);
                // The glyph's offsets count from the drawing position (2, 1), so the box is
                // shifted by both. A pixel changed outside it fails the test.
                const bool inBox = x >= 2 + g->xOffset && x < 2 + g->xOffset + g->width && y >= 1 + g->yOffset
                    && y < 1 + g->yOffset + g->height;
                if (!inBox)
                    QCOMPARE(v, 0);
            }
        // On black, fully covered white ink at alpha 220 gives 255 * 220 / 255 = 220; a higher
        // value would mean the alpha was ignored or the ink applied twice.
        QCOMPARE(brightest, 220);

        // Text running off every edge is clipped (AddressSanitizer watches the writes).
        Picture small = solid(6, 6, {90, 90, 90, 255});
        for (const QPoint at : {QPoint(-7, -9), QPoint(3, 2), QPoint(-100, 100), QPoint(5, -3)})
            ImageCodec::drawText(small, font, at.x(), at.y(), u"05/03/2025 09:07 é", {0, 0, 0, 160});
    }

    void exifTravelsThroughEncodeAndDecode()
    {
        Picture p = quadrants(32, 16);
        addCameraTags(p.exif);
        p.exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        // Belongs to an embedded thumbnail and, unlike the camera and GPS tags, must not survive
        // the encoding; the last check looks for its absence.
        p.exif["Exif.Thumbnail.Compression"] = std::uint16_t(6);
        const QByteArray jpeg = ImageCodec::encode(p, 80);
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        QVERIFY(jpeg.contains(QByteArray("Exif\0\0", 6)));

        auto back = ImageCodec::decode(jpeg);
        QVERIFY(back);
        QCOMPARE(back->exif["Exif.Image.Model"].toString(), std::string("KX-720"));
        QCOMPARE(back->exif["Exif.Photo.ExposureTime"].toString(), std::string("1/125"));
        QCOMPARE(back->exif["Exif.GPSInfo.GPSLatitudeRef"].toString(), std::string("S"));
        QVERIFY(back->exif.findKey(Exiv2::ExifKey("Exif.Thumbnail.Compression")) == back->exif.end());
    }

    void badInputsDecodeToNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = ImageCodec::encode(quadrants(64, 48), 90);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("hello, this is text");
        QTest::newRow("SOI only") << QByteArray("\xFF\xD8", 2);
        QTest::newRow("truncated") << good.left(good.size() / 2);
        // Cuts after the scan marker and its 2-byte length, so the size and the tables are
        // readable but there is no pixel data.
        QTest::newRow("headers only") << good.left(good.indexOf(QByteArray("\xFF\xDA", 2)) + 4);
        // A first, harmless warning must not hide the cut that follows it.
        const QByteArray stray = withStrayBytesBeforeScan(good);
        QTest::newRow("cut in its scan") << cutInScan(good);
        QTest::newRow("stray bytes, then cut in its scan") << cutInScan(stray);
        // The closing marker makes the file look complete at both ends, so the missing pixel rows
        // have to be noticed while decoding the scan.
        QTest::newRow("scan cut short before an end marker") << cutInScan(good) + QByteArray("\xFF\xD9", 2);
        QTest::newRow("stray bytes, scan cut short before an end marker")
            << cutInScan(stray) + QByteArray("\xFF\xD9", 2);
        // Only the last 2 bytes are missing and the scan is whole, yet this counts as a cut file
        // and must be refused as well.
        QTest::newRow("end marker missing") << good.left(good.size() - 2);
    }

    void badInputsDecodeToNothing()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!ImageCodec::decode(bytes));
    }

    // Defects that the decoder warns about but every viewer shows whole: the picture decodes with its size,
    // its pixels and its EXIF.
    void recoverableDefectsDecodeWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = cleanPhoto();
        // Position of the APP1 marker, so that the row below can put its bytes between two
        // segments.
        const qsizetype exif = good.indexOf("\xFF\xE1");
        QTest::newRow("two stray bytes before the scan") << withStrayBytesBeforeScan(good);
        QTest::newRow("stray bytes before the EXIF segment")
            << QByteArray(good).insert(exif, QByteArray("\x00\x7F\x20", 3));
        // The last 2 bytes are the end marker; the extra letters go between it and the scan.
        QTest::newRow("stray bytes after the scan") << good.left(good.size() - 2) + "AB" + good.right(2);
    }

    void recoverableDefectsDecodeWhole()
    {
        QFETCH(QByteArray, bytes);
        const auto clean = ImageCodec::decode(cleanPhoto());
        QVERIFY(clean);
        const auto header = ImageCodec::readHeader(bytes);
        QVERIFY(header);
        QCOMPARE(QSize(header->width, header->height), QSize(64, 48));
        // The second round decodes at half size, 32 × 24. Its pixels are not compared because the
        // reference was decoded at full size.
        for (const auto &[num, denom] : {std::pair{1, 1}, std::pair{1, 2}}) {
            auto picture = ImageCodec::decode(bytes, num, denom);
            QVERIFY(picture);
            QCOMPARE(QSize(picture->width, picture->height), QSize(64 * num / denom, 48 * num / denom));
            QCOMPARE(picture->exif["Exif.Image.Model"].toString(), std::string("KX-720"));
            if (denom == 1)
                QVERIFY(std::equal(
                    picture->rgb.get(), picture->rgb.get() + picture->byteCount(), clean->rgb.get()));
        }
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order;
        QVERIFY(ImageCodec::readExif(bytes, exif, order));
        QCOMPARE(exif["Exif.Image.Make"].toString(), std::string("Keltrix Optics"));
    }

    void damagedExifLeavesAUsablePicture()
    {
        Picture p = quadrants(32, 16);
        addCameraTags(p.exif);
        QByteArray jpeg = ImageCodec::encode(p, 90);
        // The TIFF header starts after the 6 bytes of "Exif\0\0", and its bytes 4 to 7 hold the
        // offset of the first directory. With the low bytes set in little-endian order, that
        // offset becomes at least 0x7F7F = 32639.
        const qsizetype tiff = jpeg.indexOf(QByteArray("Exif\0\0", 6)) + 6;
        // The IFD0 offset now points far beyond the segment.
        jpeg[tiff + 4] = char(0x7F);
        jpeg[tiff + 5] = char(0x7F);
        auto back = ImageCodec::decode(jpeg);
        QVERIFY(back);
        QCOMPARE(back->width, 32);
        QVERIFY(back->exif.findKey(Exiv2::ExifKey("Exif.Image.Make")) == back->exif.end());
        // Re-encoding it works too.
        QVERIFY(!ImageCodec::encode(*back, 90).isEmpty());
    }

    // A new EXIF model in place of the old one, whatever the file's layout: every other byte stays.
    void exifSegmentIsReplacedAlone_data()
    {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<qsizetype>("segmentAt");
        const QByteArray tagged = cleanPhoto(); // SOI, JFIF APP0, EXIF APP1
        // SOI takes bytes 0 and 1, the APP0 marker 2 and 3, and the length, which counts itself,
        // starts at 4. The segment therefore ends at 4 plus that length; a length of 16 gives 20.
        const qsizetype afterJfif = 4 + ((uchar(tagged[4]) << 8) | uchar(tagged[5]));
        QTest::newRow("after the JFIF segment") << tagged << afterJfif;
        // As many cameras write it: the EXIF segment right after SOI, no JFIF segment.
        QTest::newRow("right after SOI") << tagged.left(2) + tagged.mid(afterJfif) << qsizetype(2);
        // Reading EXIF from a file that has none must succeed with an empty model, since the test
        // goes on to add tags to it.
        QTest::newRow("none yet, added after the JFIF segment")
            << ImageCodec::encode(quadrants(64, 48), 90) << afterJfif;
        QTest::newRow("stray bytes before the scan") << withStrayBytesBeforeScan(tagged) << afterJfif;
    }

    void exifSegmentIsReplacedAlone()
    {
        QFETCH(QByteArray, jpeg);
        QFETCH(qsizetype, segmentAt);
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order;
        // Also returns the byte order of the file, which is handed back to withExif() so that the
        // new segment is written in the same order.
        QVERIFY(ImageCodec::readExif(jpeg, exif, order));
        exif["Exif.Image.Software"] = "zentova_mobile";
        exif["Exif.Image.Orientation"] = std::uint16_t(1);
        const QByteArray out = ImageCodec::withExif(jpeg, exif, order);

        Exiv2::ExifData back;
        QVERIFY(ImageCodec::readExif(out, back, order));
        QCOMPARE(back.count(), exif.count());
        QCOMPARE(back["Exif.Image.Software"].toString(), std::string("zentova_mobile"));
        // One match shows that the old segment was replaced and not left beside the new one.
        QCOMPARE(out.count(QByteArray("Exif\0\0", 6)), 1);
        const auto [rest, at] = withoutExifSegment(out);
        QCOMPARE(at, segmentAt);
        // With the EXIF segment cut out of both, the remaining bytes must be identical, stray ones
        // included.
        QCOMPARE(rest, withoutExifSegment(jpeg).first);
        QVERIFY(ImageCodec::decode(out));
    }

    void exifSegmentEdges()
    {
        const QByteArray tagged = cleanPhoto();
        // An empty model leaves no segment.
        const QByteArray untagged = ImageCodec::withExif(tagged, Exiv2::ExifData(), Exiv2::littleEndian);
        QCOMPARE(untagged, withoutExifSegment(tagged).first);
        Exiv2::ExifData exif;
        exif["Exif.Image.Software"] = "zentova_mobile";
        // Input without a usable JPEG structure gives an empty result and no exception, unlike the
        // oversized model further down.
        QVERIFY(ImageCodec::withExif("not a picture", exif, Exiv2::littleEndian).isEmpty());
        QVERIFY(ImageCodec::withExif(QByteArray("\xFF\xD8", 2), exif, Exiv2::littleEndian).isEmpty());
        // A model too large for one segment fails instead of writing a damaged file (Exiv2 leaves out large
        // single tags by itself, not many small ones).
        for (int i = 0; i < 300; ++i) {
            // 300 tags of 300 characters make 90000 bytes of text, more than the 65535 that a
            // segment's 16-bit length can express. Counting up from 0xc400 gives each tag its own
            // number.
            Exiv2::AsciiValue text;
            text.read(std::string(300, 'x'));
            exif.add(Exiv2::ExifKey(std::uint16_t(0xc400 + i), "Image"), &text);
        }
        QVERIFY_THROWS_EXCEPTION(std::length_error, ImageCodec::withExif(tagged, exif, Exiv2::littleEndian));
    }

    void scaledDecodeNeverUndershoots()
    {
        // Scales are eighths: 4/8 of 4000 is 2000 and falls short of 2048, while 5/8 gives 2500 ×
        // 1875 and covers both sides.
        QCOMPARE(ImageCodec::scaleAtLeast(4000, 3000, 2048, 1536), std::make_pair(5, 8));
        QCOMPARE(ImageCodec::scaleAtLeast(1200, 900, 1200, 900), std::make_pair(1, 1));
        // An exact fit is enough: 4000 / 8 = 500 and 3000 / 8 = 375.
        QCOMPARE(ImageCodec::scaleAtLeast(4000, 3000, 500, 375), std::make_pair(1, 8));
        const auto scaled = ImageCodec::decode(ImageCodec::encode(quadrants(80, 60), 90), 5, 8);
        QVERIFY(scaled);
        // 80 * 5 / 8 is 50, and 60 * 5 / 8 is 37.5, which is rounded up so that the decoded
        // picture is not smaller than the scale promises.
        QCOMPARE(QSize(scaled->width, scaled->height), QSize(50, 38));
    }
};

ZENTOVA_TEST_MAIN(TestImageCodec)
#include "tst_image_codec.moc"
