/*
 * Checks CompatExif on JPEG files in a temporary directory: reading tags as text, queuing new
 * values and applying them on close(). Pictures are built in memory with Exiv2 and ImageCodec,
 * saved by photo() and changed through write(), which opens, queues and closes in that order.
 * Queued values reach the disk in close(), whose result tells whether they were applied, so a test
 * must wait for it before looking at the file. Results are read back through CompatExif and, where
 * a second opinion is needed, through exiftool or ImageCodec::readExif.
 */
#include "app/utils/exif_compat.h"
#include "app/utils/image_codec.h"
#include "tests/support/exiftool.h"
#include "tests/support/isolated_home.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/task_failure.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Fixtures;

namespace {

// A camera photo: tags in IFD0, EXIF and GPS, among them one that no table knows and one name present in two
// directories.
QByteArray cameraPhoto()
{
    Picture p = quadrants(48, 32);
    addCameraTags(p.exif);
    p.exif["Exif.Image.Orientation"] = std::uint16_t(6);
    p.exif["Exif.Image.Software"] = "KX firmware 1.2";
    // The same name is stored again in the EXIF directory with a date in 2024. The two values
    // differ so that the reading test can tell which one wins.
    p.exif["Exif.Image.DateTimeOriginal"] = "2001:01:01 00:00:00";
    Exiv2::UShortValue bits;
    bits.read("8 8 8");
    p.exif.add(Exiv2::ExifKey("Exif.Image.BitsPerSample"), &bits);
    // Exiv2 stores a copy of the value, so the temporary may die at the end of this statement.
    p.exif.add(Exiv2::ExifKey(0xc350, "Image"), std::make_unique<Exiv2::ULongValue>(7).get());
    p.exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
    p.exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
    // A DataValue reads its bytes as decimal numbers separated by spaces. The type matters to the
    // reader: undefined data comes back as "<data>", unsigned bytes as a bracketed list.
    Exiv2::DataValue exifVersion(Exiv2::undefined);
    exifVersion.read("48 50 51 50");
    p.exif.add(Exiv2::ExifKey("Exif.Photo.ExifVersion"), &exifVersion);
    p.exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::DataValue version(Exiv2::unsignedByte);
    version.read("2 3 0 0");
    p.exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), &version);
    // Quality 90 differs from the 95 used by a rewrite, so a rewritten file cannot match this one
    // by accident.
    return ImageCodec::encode(p, 90);
}

// Opens, reads and closes with nothing queued, a sequence that must leave the file as it was.
ExifAttributes read(const QString &path)
{
    auto exif = QCoro::waitFor(CompatExif::fromPath(path));
    auto map = QCoro::waitFor(exif.getAttributes());
    QCoro::waitFor(exif.close());
    return map;
}

// Whether close() reports the writes applied.
bool write(const QString &path, const ExifValues &values)
{
    auto exif = QCoro::waitFor(CompatExif::fromPath(path));
    // This call only queues the values; the file is rewritten during close().
    exif.writeAttributes(values);
    return QCoro::waitFor(exif.close());
}

// The entropy-coded part of a JPEG made by our encoder: what follows the EXIF segment.
QByteArray pixelPart(const QByteArray &jpeg)
{
    // The cut is made at the first FF DB, the JPEG marker of a quantisation table, so the tables
    // are compared along with the scan. It relies on that byte pair not occurring earlier, inside
    // the EXIF data.
    return jpeg.mid(jpeg.indexOf(QByteArray("\xFF\xDB", 2)));
}

} // namespace

class TestCompatExif : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes over an earlier file of the same name, so tests sharing the default name each start
    // from fresh bytes. The path is valid as long as m_dir exists.
    QString photo(const QByteArray &bytes, const QString &name = QStringLiteral("photo.jpg"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    void readsEveryDirectoryInOrderAsText()
    {
        const ExifAttributes map = read(photo(cameraPhoto()));
        // IFD0 first, then EXIF, then GPS; DateTimeOriginal keeps its IFD0 place with the EXIF value.
        QCOMPARE(map.keys(),
            (QStringList{"BitsPerSample", "Make", "Model", "Orientation", "Software", "DateTimeOriginal",
                "0xc350", "ExposureTime", "FNumber", "ISOSpeedRatings", "ExifVersion", "ExposureBiasValue",
                "GPSVersionID", "GPSLatitudeRef"}));
        // Several numbers come back as a bracketed list, a single one as plain text, and a
        // rational as an unreduced-looking fraction such as "1/125", not as a decimal.
        QCOMPARE(map.value("BitsPerSample"), "[8, 8, 8]");
        QCOMPARE(map.value("Orientation"), "6");
        QCOMPARE(map.value("Software"), "KX firmware 1.2");
        QCOMPARE(map.value("DateTimeOriginal"), "2024:05:06 07:08:09");
        // A tag without a known name is listed under its number in hexadecimal.
        QCOMPARE(map.value("0xc350"), "7");
        QCOMPARE(map.value("ExposureTime"), "1/125");
        QCOMPARE(map.value("ExposureBiasValue"), "-1/3");
        QCOMPARE(map.value("ExifVersion"), "<data>");
        QCOMPARE(map.value("GPSVersionID"), "[2, 3, 0, 0]");
        QCOMPARE(map.value("GPSLatitudeRef"), "N");
    }

    // Comments as other writers store them, read from the file.
    void userCommentFromAFile_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("text");
        // The length is given because the text contains NULs, at which the plain constructor would
        // stop. Here 12 is the 8-byte prefix plus two little-endian UTF-16 units.
        QTest::newRow("UNICODE, UTF-16 in the ASCII range") << QByteArray("UNICODE\0h\0i\0", 12) << "hi";
        QTest::newRow("undefined character code") << QByteArray("\0\0\0\0\0\0\0\0abc", 11) << "abc";
        QTest::newRow("no prefix, 5 bytes") << QByteArray("hello") << "hello";
    }

    void userCommentFromAFile()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, text);
        Picture p = quadrants(16, 16);
        Exiv2::DataValue comment(Exiv2::undefined);
        // The raw-byte overload is used so that NULs and the prefix are stored exactly as the
        // table gives them.
        comment.read(reinterpret_cast<const Exiv2::byte *>(stored.constData()), long(stored.size()));
        p.exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &comment);
        QCOMPARE(read(photo(ImageCodec::encode(p, 90), "comment.jpg")).value("UserComment"), text);
    }

    // The decoding and encoding run on the worker: the interface's loop keeps turning meanwhile.
    void rewriteLeavesTheEventLoopResponsive()
    {
        Picture big = quadrants(2400, 1600);
        // Every seventh byte is overwritten with a value that wraps at 256, such as 217 for i = 7
        // and 178 for i = 14. The noise makes the picture costlier to encode, leaving the timer
        // time to fire.
        for (std::size_t i = 0; i < big.byteCount(); i += 7)
            big.rgb[i] = std::uint8_t(i * 31);
        const QString path = photo(ImageCodec::encode(big, 92), "big.jpg");
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1);
        // Waiting inside write() runs an event loop, so the timer can tick there, provided that
        // the heavy work does not block this thread.
        write(path, {{"Software", "zentova_mobile"}});
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    }

    void decodeUserComment_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The 21 bytes are the 8-byte prefix and 13 bytes of text, where "é" takes two in UTF-8.
        QTest::newRow("ASCII prefix, UTF-8 text")
            << QByteArray("ASCII\0\0\0dossier=12 é", 21) << "dossier=12 é";
        QTest::newRow("undefined (zero) prefix") << QByteArray("\0\0\0\0\0\0\0\0abc", 11) << "abc";
        // The UNICODE prefix alone does not decide the decoding: these two bytes are UTF-8, while
        // the next row holds UTF-16 under the same prefix.
        QTest::newRow("UNICODE prefix, UTF-8 text") << QByteArray("UNICODE\0\xC3\xA9", 10) << "é";
        QTest::newRow("UNICODE prefix, UTF-16 ASCII") << QByteArray("UNICODE\0h\0i\0", 12) << "hi";
        QTest::newRow("JIS prefix") << QByteArray("JIS\0\0\0\0\0x", 9) << "x";
        // The first 8 bytes are matched without regard to case or padding, and the remaining " ok
        // " is trimmed to "ok".
        QTest::newRow("prefix read loosely") << QByteArray(" ascii \0 ok ", 12) << "ok";
        // A leading "A" is enough for the first 8 bytes to be taken as a prefix: "Abcdefgh" is
        // dropped and "ijk" remains.
        QTest::newRow("first byte A") << QByteArray("Abcdefghijk") << "ijk";
        QTest::newRow("shorter than a prefix") << QByteArray("hello") << "hello";
        QTest::newRow("no prefix kept whole") << QByteArray("plain text here") << "plain text here";
        // The invalid byte becomes the replacement character; the valid text before it is kept.
        QTest::newRow("malformed UTF-8") << QByteArray("ASCII\0\0\0a\xFF", 10) << QStringLiteral("a\uFFFD");
        QTest::newRow("empty") << QByteArray() << "";
    }

    void decodeUserComment()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(CompatExif::_decodeUserComment(bytes), text);
    }

    // Every tag the system writes, read back by exiftool and by CompatExif; the camera's tags survive.
    void writesAreReadBackIndependently()
    {
        const QString path = photo(cameraPhoto());
        auto exif = QCoro::waitFor(CompatExif::fromPath(path));
        // Two calls queue into the same set. UserComment is given in both, and the later value
        // must replace "placeholder".
        exif.writeAttributes({{"DateTime", "2025:03:05 09:07:41"}, {"UserComment", "placeholder"}});
        exif.writeAttributes({{"DateTimeOriginal", "2025:03:05 09:07:41"},
            {"DateTimeDigitized", "2025:03:05 09:07:41"}, {"Orientation", "1"},
            {"ImageDescription", "dossier=12; code=720"}, {"UserComment", "dossier=12; os=windows"},
            {" Software ", "zentova_mobile"}, {"GPSLatitudeRef", "S"}, {"GPSLongitudeRef", "W"}});
        // The queue can be inspected before close(): names from the first call are still there
        // after the second.
        QCOMPARE(exif.pending().keys().first(), "DateTime");
        QCOMPARE(exif.pending().value("UserComment"), "dossier=12; os=windows");
        QVERIFY(QCoro::waitFor(exif.close()));
        QVERIFY(exif.pending().isEmpty());
        // The rewrite goes through a neighbouring file with this suffix, which must be gone once
        // the write has succeeded.
        QVERIFY(!QFile::exists(path + ".exiftmp"));

        // exiftool uses its own names for some tags: DateTime appears as ModifyDate and
        // DateTimeDigitized as CreateDate.
        const QJsonObject tags = Exiftool::tags(path);
        QCOMPARE(tags.value("IFD0:Orientation").toInt(), 1);
        QCOMPARE(tags.value("IFD0:Software").toString(), "zentova_mobile");
        QCOMPARE(tags.value("IFD0:ModifyDate").toString(), "2025:03:05 09:07:41");
        QCOMPARE(tags.value("IFD0:ImageDescription").toString(), "dossier=12; code=720");
        QCOMPARE(tags.value("ExifIFD:DateTimeOriginal").toString(), "2025:03:05 09:07:41");
        QCOMPARE(tags.value("ExifIFD:CreateDate").toString(), "2025:03:05 09:07:41");
        QCOMPARE(tags.value("ExifIFD:UserComment").toString(), "dossier=12; os=windows");
        QCOMPARE(tags.value("GPS:GPSLatitudeRef").toString(), "S");
        QCOMPARE(tags.value("GPS:GPSLongitudeRef").toString(), "W");
        QCOMPARE(tags.value("IFD0:Make").toString(), "Keltrix Optics");
        QCOMPARE(tags.value("IFD0:Model").toString(), "KX-720");
        // The stored exposure of 1/125 s, which exiftool gives as a number.
        QCOMPARE(tags.value("ExifIFD:ExposureTime").toDouble(), 0.008);
        QCOMPARE(tags.value("ExifIFD:FNumber").toDouble(), 2.8);
        QCOMPARE(tags.value("ExifIFD:ISO").toInt(), 200);
        QCOMPARE(tags.value("GPS:GPSVersionID").toString(), "2 3 0 0");
        // The raw bytes show the 8-byte character code, "ASCII" and three NULs, ahead of the text,
        // which the decoded value above would hide.
        QVERIFY(Exiftool::rawHex(path, "UserComment").startsWith("41 53 43 49 49 00 00 00 64 6f 73"));
        QCOMPARE(tags.value("File:ImageWidth").toInt(), 48); // pixels untouched: not turned upright

        const ExifAttributes map = read(path);
        QCOMPARE(map.value("UserComment"), "dossier=12; os=windows");
        QCOMPARE(map.value("Orientation"), "1");
        QCOMPARE(map.value("Software"), "zentova_mobile");
        QCOMPARE(map.value("GPSLatitudeRef"), "S");
        QCOMPARE(map.value("Make"), "Keltrix Optics");
        QCOMPARE(map.value("ExposureTime"), "1/125");
    }

    // An ASCII value's count includes its terminating NUL; exiftool finds nothing to report on the result.
    void asciiTagsCountTheirTerminator_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<long>("count");
        // One letter and the NUL make 2. In the same way a date of 19 characters counts 20, and an
        // empty value still counts 1.
        QTest::newRow("GPSLatitudeRef") << "GPSLatitudeRef"
                                        << "S"
                                        << "Exif.GPSInfo.GPSLatitudeRef" << 2L;
        QTest::newRow("GPSLongitudeRef") << "GPSLongitudeRef"
                                         << "W"
                                         << "Exif.GPSInfo.GPSLongitudeRef" << 2L;
        QTest::newRow("DateTime") << "DateTime"
                                  << "2025:03:05 09:07:41"
                                  << "Exif.Image.DateTime" << 20L;
        QTest::newRow("DateTimeOriginal") << "DateTimeOriginal"
                                          << "2025:03:05 09:07:41"
                                          << "Exif.Photo.DateTimeOriginal" << 20L;
        QTest::newRow("DateTimeDigitized") << "DateTimeDigitized"
                                           << "2025:03:05 09:07:41"
                                           << "Exif.Photo.DateTimeDigitized" << 20L;
        QTest::newRow("Software") << "Software"
                                  << "zentova_mobile"
                                  << "Exif.Image.Software" << 15L;
        QTest::newRow("ImageDescription, empty") << "ImageDescription"
                                                 << ""
                                                 << "Exif.Image.ImageDescription" << 1L;
    }

    void asciiTagsCountTheirTerminator()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, key);
        QFETCH(long, count);
        Picture p = quadrants(32, 16);
        addCameraTags(p.exif);
        // The fixture is completed first, so that anything the validation reports would come from
        // the write and not from the picture.
        addRequiredTags(p.exif, p.width, p.height);
        const QString path = photo(ImageCodec::encode(p, 90), "ascii.jpg");
        QVERIFY(write(path, {{name, value}}));

        // The count is taken from the Exiv2 data directly, because CompatExif returns text that no
        // longer shows the terminator.
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order;
        QVERIFY(ImageCodec::readExif(readFile(path), exif, order));
        const auto it = exif.findKey(Exiv2::ExifKey(key.toStdString()));
        QVERIFY(it != exif.end());
        QCOMPARE(long(it->count()), count);
        QCOMPARE(read(path).value(name), value);
        QCOMPARE(Exiftool::validation(path), "OK");
    }

    // A GPS directory holds its version: the one of a photo is kept, one created for the references gets
    // 2.3.0.0, and none is created without a GPS tag.
    void gpsDirectoryHoldsItsVersion_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("version");
        QTest::newRow("created") << QString() << "GPSLatitudeRef"
                                 << "2 3 0 0";
        // The stored version differs from the one given to a new directory, so overwriting it
        // would be noticed.
        QTest::newRow("kept") << "2 2 0 0"
                              << "GPSLatitudeRef"
                              << "2 2 0 0";
        QTest::newRow("no GPS directory") << QString() << "Software" << QString();
    }

    void gpsDirectoryHoldsItsVersion()
    {
        QFETCH(QString, stored);
        QFETCH(QString, written);
        QFETCH(QString, version);
        Picture p = quadrants(32, 16);
        if (!stored.isEmpty()) {
            Exiv2::DataValue value(Exiv2::unsignedByte);
            value.read(stored.toStdString());
            p.exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), &value);
        }
        const QString path = photo(ImageCodec::encode(p, 90), "gps.jpg");
        // "N" serves every row, since both written tags hold plain ASCII.
        QVERIFY(write(path, {{written, "N"}}));
        const QJsonObject tags = Exiftool::tags(path);
        QCOMPARE(tags.value("GPS:GPSVersionID").toString(), version);
        // A missing key also reads as an empty string, so its presence is checked separately.
        QCOMPARE(tags.contains("GPS:GPSVersionID"), !version.isEmpty());
    }

    void valuesAreConvertedPerTagType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("SHORT from text") << "Orientation" << QVariant("1") << "1";
        QTest::newRow("SHORT from integer") << "Orientation" << QVariant(3) << "3";
        QTest::newRow("SHORT text trimmed") << "Orientation" << QVariant(" 8 ") << "8";
        // The fixture's orientation is 6, so reading 6 means that the value was rejected and the
        // old one kept. The same holds for 70000, which exceeds the 65535 a SHORT can hold.
        QTest::newRow("SHORT not a number") << "Orientation" << QVariant("x") << "6";
        QTest::newRow("SHORT out of range") << "Orientation" << QVariant(70000) << "6";
        // Text is not converted for a RATIONAL tag, so the camera's 1/125 stays.
        QTest::newRow("RATIONAL text not stored") << "ExposureTime" << QVariant("1/100") << "1/125";
        QTest::newRow("ASCII from integer") << "Software" << QVariant(42) << "42";
        QTest::newRow("LONG into IFD0") << "ImageWidth" << QVariant("4000") << "4000";
    }

    void valuesAreConvertedPerTagType()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, readBack);
        const QString path = photo(cameraPhoto());
        write(path, {{name, value}});
        QCOMPARE(read(path).value(name), readBack);
    }

    void namesNoTableKnowsWriteNothingButStillReencode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty name") << "   ";
        QTest::newRow("unknown name") << "Bogus";
        // A name that reading produces for an unknown tag is not accepted back for writing.
        QTest::newRow("hexadecimal name from reading") << "0xc350";
        QTest::newRow("unknown GPS name") << "GPSBogus";
    }

    void namesNoTableKnowsWriteNothingButStillReencode()
    {
        QFETCH(QString, name);
        const QByteArray original = cameraPhoto();
        const QString path = photo(original);
        const ExifAttributes before = read(path);
        // The name is queued even though it matches no tag, and a non-empty queue is enough to
        // make close() rewrite the picture.
        write(path, {{name, "9"}});
        QCOMPARE(read(path), before);
        // Re-encoded once at quality 95: the same pixel stream as our encoder's at 95.
        const QByteArray rewritten = readFile(path);
        QVERIFY(rewritten != original);
        // Decoding the original and encoding it once at 95 must give the same bytes, which rules
        // out a second lossy pass or another quality.
        QCOMPARE(pixelPart(rewritten), pixelPart(ImageCodec::encode(*ImageCodec::decode(original), 95)));
    }

    void unusableFilesAreLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = cameraPhoto();
        QTest::newRow("zero bytes") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("not a picture at all");
        // The headers and most of the scan are intact, but the end is missing; such a picture must
        // be refused, not saved half decoded.
        QTest::newRow("truncated JPEG") << good.left(good.size() - 40);
        // FF DA opens the scan, so this file stops just before its image data.
        QTest::newRow("only the headers") << good.left(good.indexOf(QByteArray("\xFF\xDA", 2)));
    }

    void unusableFilesAreLeftAlone()
    {
        QFETCH(QByteArray, bytes);
        const QString path = photo(bytes, QStringLiteral("unusable.jpg"));
        QVERIFY(!write(path, {{"Software", "zentova_mobile"}}));
        QCOMPARE(readFile(path), bytes);
        QVERIFY(!QFile::exists(path + ".exiftmp"));
        // The two cut JPEGs still begin with the JPEG signature and may hold readable tags, so
        // empty attributes are required only of the other two rows.
        if (!bytes.startsWith("\xFF\xD8"))
            QVERIFY(read(path).isEmpty());
    }

    void missingFileAndNothingPending()
    {
        const QString missing = m_dir.filePath("missing.jpg");
        QVERIFY(read(missing).isEmpty());
        QVERIFY(!write(missing, {{"Software", "zentova_mobile"}}));
        // A write to a missing path must not create the file.
        QVERIFY(!QFile::exists(missing));

        // Reading then closing does not touch the file, byte for byte.
        const QByteArray original = cameraPhoto();
        const QString path = photo(original);
        QVERIFY(!read(path).isEmpty());
        QCOMPARE(readFile(path), original);
    }

    // Stray bytes before the scan: the tags are read, and written in a clean rewrite.
    void strayBytesBeforeTheScanAreReadAndRewritten()
    {
        const QString path = photo(withStrayBytesBeforeScan(cameraPhoto()), "stray.jpg");
        QCOMPARE(read(path).value("Model"), "KX-720");
        QVERIFY(write(path, {{"Software", "zentova_mobile"}}));
        const QByteArray rewritten = readFile(path);
        // The two stray bytes stood directly before the scan marker, so the search includes the
        // marker to avoid matching the same pair elsewhere.
        QVERIFY(!rewritten.contains(QByteArray("\x12\x34\xFF\xDA", 4)));
        QCOMPARE(read(path).value("Software"), "zentova_mobile");
        QCOMPARE(read(path).value("Model"), "KX-720");
    }

    void damagedExifReadsEmptyAndRewritesCleanly()
    {
        QByteArray jpeg = cameraPhoto();
        // Adding 6 skips the "Exif" identifier and its two NULs, which leads to the first byte of
        // the TIFF header.
        const qsizetype tiff = jpeg.indexOf(QByteArray("Exif\0\0", 6)) + 6;
        jpeg[tiff] = 'X'; // byte-order mark destroyed
        const QString path = photo(jpeg);
        QVERIFY(read(path).isEmpty());
        // The pixels are still intact, so the picture can be rewritten with a new EXIF block even
        // though the old one cannot be parsed.
        write(path, {{"Software", "zentova_mobile"}});
        QCOMPARE(read(path).value("Software"), "zentova_mobile");
        QCOMPARE(Exiftool::tags(path).value("IFD0:Software").toString(), "zentova_mobile");
    }

    void fileSystemErrorsReachTheCaller()
    {
        // The temporary file cannot be created: a folder already holds its name.
        const QString path = photo(cameraPhoto(), QStringLiteral("blocked.jpg"));
        // The folder takes the exact name of the temporary file, which makes the failure
        // reproducible without depending on access rights.
        QVERIFY(QDir(m_dir.path()).mkdir("blocked.jpg.exiftmp"));
        auto exif = QCoro::waitFor(CompatExif::fromPath(path));
        exif.writeAttributes({{"Software", "zentova_mobile"}});
        QVERIFY(TaskFailure::of(exif.close()).startsWith("Écriture impossible"));
        // The queue is emptied even when close() fails, so a caller that wants to try again has to
        // queue its values anew.
        QVERIFY(exif.pending().isEmpty());
        // The failure came before the original was replaced, so it still has the camera's value.
        QCOMPARE(read(path).value("Software"), "KX firmware 1.2");
    }
};

ZENTOVA_TEST_MAIN(TestCompatExif)
#include "tst_exif_compat.moc"
