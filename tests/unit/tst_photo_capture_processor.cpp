/*
 * Checks what happens to a photo between the shutter and the finished file: the texts built for
 * it, the date burnt into its pixels and the EXIF tags written beside them. Pure helpers are
 * compared with data tables, while whole runs store a synthetic JPEG in a temporary directory,
 * process it in place, and inspect the result with exiftool, the decoder and byte comparisons. The
 * tests share one preference store, one fake connectivity and one captured log, installed once and
 * reset before every row, so a test adjusts the fakes first and only then starts the processor.
 * Asynchronous calls are waited for on the test's own event loop.
 */
#include "app/features/photos/presentation/photo_capture_processor.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/image_codec.h"
#include "app/utils/log.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/exiftool.h"
#include "tests/support/fake_platform.h"
#include "tests/support/isolated_home.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/task_failure.h"

#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Fixtures;
using Kind = Connectivity::Kind;

// Lets the optional position travel through QTest columns and QFETCH. The macro specialises a Qt
// template, so it has to stay outside the anonymous namespace and ahead of the first use of the
// type.
Q_DECLARE_METATYPE(std::optional<GeoPosition>)

namespace {

// The orientation is only a tag here: the pixels stay width × height as drawn. A 64 × 32 shot with
// orientation 6 is therefore one that a viewer shows as 32 × 64. The Software value differs from
// the one the tests expect afterwards, so a tag left unreplaced is noticed.
QByteArray cameraShot(int width, int height, int orientation)
{
    Picture p = quadrants(width, height);
    addCameraTags(p.exif);
    addRequiredTags(p.exif, width, height);
    // EXIF stores Orientation as a 16-bit value, and the type assigned decides the type written,
    // hence the cast from int.
    p.exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    p.exif["Exif.Image.Software"] = "KX firmware 1.2";
    return ImageCodec::encode(p, 95);
}

// The entropy-coded part of a JPEG made by our encoder: what follows its EXIF segment.
QByteArray pixelPart(const QByteArray &jpeg)
{
    // The cut is made at the first FF DB pair, so it holds only while the EXIF segment contains no
    // such pair. The length 2 is given explicitly to take exactly the two bytes. If the pair were
    // absent, indexOf would give -1 and mid would return the whole file, EXIF included.
    return jpeg.mid(jpeg.indexOf(QByteArray("\xFF\xDB", 2)));
}

// Bounding box of the pixels brighter than a threshold (the burnt-in text on a black picture).
QRect inkBox(const Picture &p, int threshold = 60)
{
    // A default QRect is null, and uniting it with a pixel yields that pixel's rectangle. A
    // picture without ink thus returns an empty box, which the test without a watermark relies on.
    QRect box;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.pixel(x, y)[0] > threshold)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// QTest runs the private slots in declaration order, and a slot named like another with _data
// appended supplies its rows. State that must not leak from one row to the next belongs in init().
class TestPhotoCaptureProcessor : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the directory that holds its file is
    // removed.
    std::unique_ptr<JsonPreferenceStore> m_store;
    // The registry keeps this object's address, so init() resets it by assignment and does not
    // replace the object.
    FakeConnectivity m_connectivity;
    PlatformRegistry m_registry;
    QStringList m_log;
    // Guards m_log, because part of the processing runs on a worker and log lines may arrive from
    // there.
    QMutex m_logMutex;
    // Declared last, hence destroyed first: its callback captures this and writes to m_log under
    // m_logMutex, which must both still exist.
    std::unique_ptr<ScopedLogSink> m_sink;

    // Tests that keep the default name write to the same path one after the other, so each has to
    // store its own bytes before processing. A test passes another name to keep its file apart.
    QString stored(
        const QByteArray &bytes, const QString &name = QStringLiteral("Keltrix.20250305090741.12.jpg"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    QStringList log()
    {
        // The list is copied while the lock is held, so the caller compares a snapshot that later
        // log lines cannot change.
        QMutexLocker lock(&m_logMutex);
        return m_log;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The preferences live inside the temporary directory, so the tests neither read nor alter
        // those of the user running them.
        m_store = std::make_unique<JsonPreferenceStore>(m_dir.filePath("prefs/preferences.json"));
        m_registry.preferences = m_store.get();
        m_registry.connectivity = &m_connectivity;
        // The registry's pointers are filled in before it is published, so code that asks the
        // context for the platform finds the store and the fake.
        AppContext::setPlatform(&m_registry);
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) {
            QMutexLocker lock(&m_logMutex);
            m_log << line;
        });
    }

    // Runs before every test function and every data row. Exact comparisons of the log depend on
    // the clearing, and a region or a simulated failure set by one row would otherwise change the
    // next.
    void init()
    {
        // Held until the function returns. QMutex is not recursive, so nothing called here may log
        // on this thread: the sink would wait for the same lock.
        QMutexLocker lock(&m_logMutex);
        m_log.clear();
        m_connectivity = FakeConnectivity();
        m_store->remove(PrefKeys::region);
    }

    // Only the region, dossier, addresses and position vary; code, network and time are fixed by
    // the test body. The expected lines contain os=linux, which ties them to that platform.
    void contextLine_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("dossier");
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<std::optional<GeoPosition>>("position");
        QTest::addColumn<QString>("line");
        const QString ts = "2025-03-14T09:26:53.589793";
        // The region loses its surrounding spaces, addresses are joined with a comma and no space,
        // coordinates have six decimals, and altitude and accuracy have one decimal and a unit.
        QTest::newRow("everything")
            << " idf "
            << "123456" << QStringList{"192.168.1.20", "fe80::1"}
            << std::optional<GeoPosition>(GeoPosition{48.856613, 2.352222, 35.0, 12.5})
            << "plaque=idf; dossier=123456; code=720; net=Wi-Fi; local_ip=192.168.1.20,fe80::1; os=linux; "
               "ts=2025-03-14T09:26:53.589793; gps_lat=48.856613; gps_lon=2.352222; gps_alt=35.0m; "
               "gps_acc=12.5m";
        // A region of blanks counts as empty. A part without a value disappears together with its
        // key and separator, so the line starts directly at dossier=.
        QTest::newRow("no region, no address, no position")
            << "  "
            << "123456" << QStringList() << std::optional<GeoPosition>()
            << "dossier=123456; code=720; net=Wi-Fi; os=linux; ts=2025-03-14T09:26:53.589793";
        // The sign carries the hemisphere in this text, and 12.34 is written as 12.3m.
        QTest::newRow("south and west, rounding")
            << ""
            << "A1" << QStringList{"10.0.0.5"}
            << std::optional<GeoPosition>(GeoPosition{-0.5, -1.25, 35, 12.34})
            << "dossier=A1; code=720; net=Wi-Fi; local_ip=10.0.0.5; os=linux; ts=2025-03-14T09:26:53.589793; "
               "gps_lat=-0.500000; gps_lon=-1.250000; gps_alt=35.0m; gps_acc=12.3m";
        QTest::newRow("non-ASCII becomes ?")
            << "" << QStringLiteral("Él 📷\t") << QStringList() << std::optional<GeoPosition>()
            << "dossier=?l ???; code=720; net=Wi-Fi; os=linux; ts=2025-03-14T09:26:53.589793";
        Q_UNUSED(ts)
    }

    void contextLine()
    {
        QFETCH(QString, region);
        QFETCH(QString, dossier);
        QFETCH(QStringList, ips);
        QFETCH(std::optional<GeoPosition>, position);
        QFETCH(QString, line);
        QCOMPARE(PhotoCaptureProcessor::_contextLine(
                     region, dossier, "720", "Wi-Fi", ips, "2025-03-14T09:26:53.589793", position),
            line);
    }

    // The lists put the winning kind last, so a label taken from the first entry would fail: Wi-Fi
    // wins over mobile, and mobile over ethernet. An empty list means the same as none, whereas a
    // VPN alone is unknown but still online.
    void networkLabel_data()
    {
        QTest::addColumn<QList<Kind>>("kinds");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("offline");
        QTest::newRow("Wi-Fi first") << QList<Kind>{Kind::ethernet, Kind::mobile, Kind::wifi} << "Wi-Fi"
                                     << false;
        QTest::newRow("mobile before ethernet")
            << QList<Kind>{Kind::ethernet, Kind::mobile} << "Mobile" << false;
        QTest::newRow("ethernet") << QList<Kind>{Kind::ethernet} << "Ethernet" << false;
        QTest::newRow("none") << QList<Kind>{Kind::none} << "Offline" << true;
        QTest::newRow("empty list") << QList<Kind>{} << "Offline" << true;
        QTest::newRow("VPN alone") << QList<Kind>{Kind::vpn} << "Unknown" << false;
    }

    void networkLabel()
    {
        QFETCH(QList<Kind>, kinds);
        QFETCH(QString, label);
        QFETCH(bool, offline);
        m_connectivity.kinds = kinds;
        const auto info = QCoro::waitFor(PhotoCaptureProcessor::_getNetworkInfo());
        QCOMPARE(info.label, label);
        QCOMPARE(info.isOffline, offline);
        // Follows from the input list directly, so the flag is checked in every row without a
        // column of its own.
        QCOMPARE(info.isWifi, kinds.contains(Kind::wifi));
    }

    void dateTexts()
    {
        const QDateTime t(QDate(2025, 3, 5), QTime(9, 7, 41), Qt::LocalTime);
        // The overlay is day first and drops the seconds: 09:07:41 becomes 09:07, without rounding
        // up.
        QCOMPARE(PhotoCaptureProcessor::_fmtOverlayDate(t), "05/03/2025 09:07");
        QCOMPARE(PhotoCaptureProcessor::_fmtExifDate(t), "2025:03:05 09:07:41");
        // A year below 1000 is written without a leading zero, while the time fields stay padded
        // to two digits.
        QCOMPARE(PhotoCaptureProcessor::_fmtExifDate(QDateTime(QDate(987, 12, 31), QTime(23, 0, 5))),
            "987:12:31 23:00:05");
    }

    // The date sits 14 pixels from the lower right corner, or at x = 0 on a picture narrower than 142 pixels.
    void watermarkPosition_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // The 16 characters are 8 pixels wide each, so the line takes 128 pixels, or 142 with the
        // margin. On 400 × 100 it starts at x = 258, y = 70.
        QTest::newRow("wide") << QSize(400, 100) << 400 - 8 * 16 - 14 << 100 - 16 - 14;
        // 100 - 142 is negative, so x is clamped to 0 and the text runs off the right edge; y is
        // 30 as usual.
        QTest::newRow("narrower than 142") << QSize(100, 60) << 0 << 60 - 16 - 14;
        // Here the height is the limit: 20 - 16 - 14 is -10, clamped to 0, while x stays at 58.
        QTest::newRow("lower than the line") << QSize(200, 20) << 200 - 142 << 0;
    }

    void watermarkPosition()
    {
        QFETCH(QSize, size);
        QFETCH(int, x);
        QFETCH(int, y);
        // On a black picture any bright pixel must come from the text, which is what lets inkBox
        // find it.
        const QByteArray black = ImageCodec::encode(solid(size.width(), size.height(), {0, 0, 0, 255}), 95);
        const QByteArray out
            = PhotoCaptureProcessor::_applyDateWatermarkJpeg({black, "05/03/2025 09:07", 92});
        auto picture = ImageCodec::decode(out);
        QVERIFY(picture);
        // Ink begins at the glyph's own offset from the pen, so the offsets of '0', the first
        // character of the date, are added to the expected corner.
        const BitmapFont &font = BitmapFont::arial14();
        const QRect ink = inkBox(*picture);
        // '0' starts at the pen; digits sit 3 rows below the line's top. JPEG may smear a pixel or two.
        QVERIFY2(std::abs(ink.left() - (x + font.glyph(u'0')->xOffset)) <= 2,
            qPrintable(QString::number(ink.left())));
        QVERIFY2(std::abs(ink.top() - (y + font.glyph(u'0')->yOffset)) <= 2,
            qPrintable(QString::number(ink.top())));
    }

    // Watermark on, with a position: every tag read back by exiftool, the camera's tags kept, one instant.
    void postProcessWithWatermarkAndPosition()
    {
        m_store->setString(PrefKeys::region, " idf ");
        // An IPv4 and an IPv6 address, to show that both reach local_ip in the order given.
        m_connectivity.addresses = {"10.0.0.5", "2001:db8::7"};
        // These are handed over as the caller's tags, besides those already in the file.
        // ExposureTime is a fraction in text form and must come back as a number: 1/125 is 0.008.
        ExifAttributes cameraTags{{"Make", "Keltrix Optics"}, {"Model", "KX-720"}, {"ExposureTime", "1/125"}};
        const QString path = stored(cameraShot(64, 32, 6));
        QCoro::waitFor(PhotoCaptureProcessor::postProcessCaptured(
            QStringLiteral("Él"), "720", true, cameraTags, GeoPosition{-0.5, 2.352222, 35, 12.34}, path));

        const QJsonObject tags = Exiftool::tags(path);
        // The instant is taken during processing and cannot be known beforehand. Its form is
        // checked first, then the other dates are compared with it.
        const QString date = tags.value("IFD0:ModifyDate").toString();
        QVERIFY(QRegularExpression(R"(^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$)").match(date).hasMatch());
        QCOMPARE(tags.value("ExifIFD:DateTimeOriginal").toString(), date);
        QCOMPARE(tags.value("ExifIFD:CreateDate").toString(), date);
        // The shot was stored with orientation 6. Once the pixels are turned upright, keeping 6
        // would make viewers turn them a second time.
        QCOMPARE(tags.value("IFD0:Orientation").toInt(), 1);
        QCOMPARE(tags.value("IFD0:Software").toString(), "zentova_mobile");
        QCOMPARE(tags.value("IFD0:ImageDescription").toString(), "dossier=?l; code=720");
        // Latitude -0.5 gives S and longitude 2.352222 gives E. The coordinates themselves are
        // looked for in the UserComment below.
        QCOMPARE(tags.value("GPS:GPSLatitudeRef").toString(), "S");
        QCOMPARE(tags.value("GPS:GPSLongitudeRef").toString(), "E");
        QCOMPARE(tags.value("GPS:GPSVersionID").toString(), "2 3 0 0");
        QCOMPARE(tags.value("IFD0:Make").toString(), "Keltrix Optics");
        QCOMPARE(tags.value("IFD0:Model").toString(), "KX-720");
        QCOMPARE(tags.value("ExifIFD:ExposureTime").toDouble(), 0.008);
        // EXIF puts an eight-byte character code before the text of a UserComment. It is not part
        // of the decoded string, so it is checked on the raw bytes.
        QVERIFY(Exiftool::rawHex(path, "UserComment").startsWith("41 53 43 49 49 00 00 00"));

        const QString comment = tags.value("ExifIFD:UserComment").toString();
        QVERIFY2(
            comment.startsWith("plaque=idf; dossier=?l; code=720; net=Wi-Fi; local_ip=10.0.0.5,2001:db8::7; "
                               "os=linux; ts="),
            qPrintable(comment));
        QVERIFY(comment.endsWith("; gps_lat=-0.500000; gps_lon=2.352222; gps_alt=35.0m; gps_acc=12.3m"));
        // ts= is the instant of the EXIF dates: same date and time to the second.
        const QString ts = comment.section("ts=", 1).section(';', 0, 0);
        // Positions 4, 7 and 10 turn 2025:03:05 09:07:41 into 2025-03-05T09:07:41, which is 19
        // characters, so left(19) drops the fraction of a second. The copy matters because
        // QString::replace changes the string it is called on.
        QCOMPARE(ts.left(19), QString(date).replace(4, 1, '-').replace(7, 1, '-').replace(10, 1, 'T'));

        // The watermark turned the pixels upright (64 × 32 stored sideways) and nothing was left behind.
        QCOMPARE(tags.value("File:ImageWidth").toInt(), 32);
        QCOMPARE(tags.value("File:ImageHeight").toInt(), 64);
        QCOMPARE(QDir(m_dir.path()).entryList({"*.tmp", "*.exiftmp"}, QDir::Files), QStringList());
        // Every value well formed: an ASCII tag's count includes its terminating NUL.
        QCOMPARE(Exiftool::validation(path), "OK");
        // The whole list is compared, so an extra, missing or reordered message fails as well.
        QCOMPARE(log(),
            (QStringList{"📍 GPS capture: -0.500000, 2.352222 (±12.3m)",
                "📝 Tags GPS de référence ajoutés (Lat/LonRef uniquement)",
                "✅ GPS confirmé dans UserComment"}));
    }

    // Watermark off, no position: no GPS references; only the EXIF segment is rewritten, the scan data kept
    // byte for byte, unless the camera stored the pixels turned: Orientation 1 must then tell the truth, so
    // they are turned upright in one encode at 95.
    void postProcessWithoutWatermarkOrPosition_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        // Orientation 3 keeps 64 × 32, since half a turn does not swap the sides; orientation 6
        // swaps them.
        QTest::newRow("upright: scan data kept") << 1 << QSize(64, 32);
        QTest::newRow("upside down") << 3 << QSize(64, 32);
        QTest::newRow("sideways") << 6 << QSize(32, 64);
    }

    void postProcessWithoutWatermarkOrPosition()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        m_connectivity.kinds = {Kind::ethernet};
        // Failing to list the addresses is tolerated: the photo is still processed, and local_ip
        // is simply absent from the comment checked below. A failing query for the connection
        // kinds, by contrast, aborts the run, as failures() shows.
        m_connectivity.failAddresses = true;
        const QByteArray shot = cameraShot(64, 32, orientation);
        const QString path = stored(shot);
        QCoro::waitFor(
            PhotoCaptureProcessor::postProcessCaptured("123456", "720", false, {}, std::nullopt, path));

        const QJsonObject tags = Exiftool::tags(path);
        QCOMPARE(tags.value("IFD0:Orientation").toInt(), 1);
        QCOMPARE(QSize(tags.value("File:ImageWidth").toInt(), tags.value("File:ImageHeight").toInt()), size);
        // The dimensions recorded in EXIF must follow the pixels actually written, so they swap
        // together with them.
        QCOMPARE(QSize(tags.value("ExifIFD:ExifImageWidth").toInt(),
                     tags.value("ExifIFD:ExifImageHeight").toInt()),
            size);
        QCOMPARE(tags.value("IFD0:Software").toString(), "zentova_mobile");
        QCOMPARE(tags.value("IFD0:Model").toString(), "KX-720");
        QVERIFY(!tags.contains("GPS:GPSLatitudeRef"));
        QVERIFY(!tags.contains("GPS:GPSLongitudeRef"));
        QVERIFY(tags.value("ExifIFD:UserComment")
                    .toString()
                    .startsWith("dossier=123456; code=720; net=Ethernet; os=linux; ts="));
        const QByteArray now = readFile(path);
        // An upright shot has to keep its compressed data. For the others the expected bytes are
        // rebuilt by the same steps: decode once, turn, encode at 95. This works as a byte
        // comparison because the same encoder runs on the same pixels.
        if (orientation == 1) {
            QCOMPARE(pixelPart(now), pixelPart(shot));
        } else {
            Picture upright = *ImageCodec::decode(shot);
            ImageCodec::applyOrientation(upright);
            QCOMPARE(pixelPart(now), pixelPart(ImageCodec::encode(upright, 95)));
        }
        QCOMPARE(QDir(m_dir.path()).entryList({"*.tmp", "*.exiftmp"}, QDir::Files), QStringList());
        QCOMPARE(Exiftool::validation(path), "OK");
        QCOMPARE(log(), QStringList{"⚠️ GPS non disponible pour cette photo"});
    }

    // With the stamp, one generation: the pixels are those of one encode at 92 of the upright, stamped
    // picture (a second encode would change them).
    void stampedPhotoIsOneGeneration()
    {
        const QByteArray shot = cameraShot(320, 240, 6);
        const QString path = stored(shot, "one_generation.jpg");
        QCoro::waitFor(
            PhotoCaptureProcessor::postProcessCaptured("123456", "720", true, {}, std::nullopt, path));
        // The stamp's text depends on when processing ran, so the instant is read back from the
        // EXIF date. That has seconds, which is enough to rebuild a stamp that stops at minutes.
        const QDateTime instant = QDateTime::fromString(
            CompatExif::_readWithImage(path).value("DateTime"), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        // A missing or malformed date would parse to an invalid QDateTime and make the comparison
        // below meaningless.
        QVERIFY(instant.isValid());
        // The helper receives the shot as stored, still sideways, and turns it upright itself
        // before stamping.
        const QByteArray once = PhotoCaptureProcessor::_applyDateWatermarkJpeg(
            {shot, PhotoCaptureProcessor::_fmtOverlayDate(instant), 92});
        QCOMPARE(pixelPart(readFile(path)), pixelPart(once));
    }

    // What the camera screen does: the camera's own tags, read from its file, passed back in. A webcam's
    // picture has no EXIF at all; a phone-like camera's has the EXIF directory's own tags (ColorSpace,
    // PixelXDimension...). Either way the photo's EXIF validates: the required tags are there, each in its
    // directory, and the pixel dimensions are those of the pixels written.
    void cameraTagsPassedBackValidate_data()
    {
        QTest::addColumn<bool>("webcam");
        QTest::addColumn<bool>("watermark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("webcam, stamp") << true << true << QSize(64, 48);
        QTest::newRow("webcam, no stamp") << true << false << QSize(64, 48);
        QTest::newRow("camera turned, stamp") << false << true << QSize(48, 64);
        QTest::newRow("camera turned, no stamp") << false << false << QSize(48, 64);
    }
    void cameraTagsPassedBackValidate()
    {
        QFETCH(bool, webcam);
        QFETCH(bool, watermark);
        QFETCH(QSize, size);
        const QByteArray shot = webcam ? ImageCodec::encode(quadrants(64, 48), 90) : cameraShot(64, 48, 6);
        const QString path = stored(shot, "passed_back.jpg");
        const ExifAttributes cameraTags = QCoro::waitFor(PhotoCaptureProcessor::_readExifSafe(path));
        // Confirms the premise of the row: the webcam picture really yields no tags, and the other
        // one does.
        QCOMPARE(cameraTags.isEmpty(), webcam);
        QCoro::waitFor(
            PhotoCaptureProcessor::postProcessCaptured("123456", "720", watermark, cameraTags, std::nullopt, path));
        QCOMPARE(Exiftool::validation(path), "OK");
        const QJsonObject tags = Exiftool::tags(path);
        QCOMPARE(tags.value("ExifIFD:ExifImageWidth").toInt(), size.width());
        QCOMPARE(tags.value("ExifIFD:ExifImageHeight").toInt(), size.height());
        QCOMPARE(tags.value("File:ImageWidth").toInt(), size.width());
        // ColorSpace belongs in the Exif directory. The tags are passed back by bare name, so this
        // catches one written to the main directory instead.
        QVERIFY(!tags.contains("IFD0:ColorSpace"));
    }

    // The decoding and encoding of a large photo run on the worker: the interface's loop keeps turning.
    void processingLeavesTheEventLoopResponsive()
    {
        Picture big = quadrants(2400, 1600);
        // Overwriting every seventh byte with varying values adds fine detail, which makes the
        // picture costlier to compress than flat quadrants and the run long enough to observe.
        for (std::size_t i = 0; i < big.byteCount(); i += 7)
            big.rgb[i] = std::uint8_t(i * 31);
        const QString path = stored(ImageCodec::encode(big, 92), "big.jpg");
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // The timer can fire only while this thread's event loop runs. Work done on this thread
        // would block the loop, and the count would stay near zero.
        timer.start(1);
        QCoro::waitFor(
            PhotoCaptureProcessor::postProcessCaptured("123456", "720", true, {}, std::nullopt, path));
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    }

    // Two stray bytes before the scan, a defect every viewer shows through: the photo is stamped when asked
    // and tagged either way.
    void strayBytesBeforeTheScanAreStampedAndTagged_data()
    {
        QTest::addColumn<bool>("watermark");
        QTest::newRow("watermark") << true;
        QTest::newRow("no watermark") << false;
    }

    void strayBytesBeforeTheScanAreStampedAndTagged()
    {
        QFETCH(bool, watermark);
        Picture black = solid(320, 120, {0, 0, 0, 255});
        addCameraTags(black.exif);
        const QString path = stored(withStrayBytesBeforeScan(ImageCodec::encode(black, 95)), "stray.jpg");
        QCoro::waitFor(PhotoCaptureProcessor::postProcessCaptured(
            "123456", "720", watermark, {}, GeoPosition{48.856613, 2.352222, 35, 12.5}, path));

        const auto picture = ImageCodec::decode(readFile(path));
        QVERIFY(picture);
        const QRect ink = inkBox(*picture);
        // With the margin the text starts at 320 - 142 = 178 and ends above row 106; both limits
        // allow two pixels of JPEG smear. Without a watermark the picture must stay black, so the
        // stray bytes may not produce bright pixels either.
        if (watermark)
            QVERIFY2(ink.left() >= 320 - 142 - 2 && ink.bottom() < 120 - 14 + 2,
                qPrintable(QString::number(ink.left())));
        else
            QVERIFY(ink.isEmpty());
        const QJsonObject tags = Exiftool::tags(path);
        QCOMPARE(tags.value("IFD0:Software").toString(), "zentova_mobile");
        QCOMPARE(tags.value("IFD0:Model").toString(), "KX-720");
        QCOMPARE(tags.value("GPS:GPSLatitudeRef").toString(), "N");
        QVERIFY(tags.value("ExifIFD:UserComment").toString().startsWith("dossier=123456; code=720;"));
        QVERIFY(log().contains("✅ GPS confirmé dans UserComment"));
    }

    // The expected message shows which step stopped the run: with a watermark the photo is decoded
    // first, without one the EXIF step is the first to read it.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("watermark");
        QTest::addColumn<bool>("connectivityFails");
        QTest::addColumn<QString>("message");
        const QByteArray shot = cameraShot(64, 32, 1);
        const QByteArray truncated = shot.left(shot.size() - 100);
        const QByteArray stray = withStrayBytesBeforeScan(shot);
        const QByteArray strayTruncated = cutInScan(stray);
        QTest::newRow("empty photo") << QByteArray() << true << false << "Image file empty before watermark";
        QTest::newRow("not a picture")
            << QByteArray("garbage bytes") << true << false << "decodeImage failed";
        QTest::newRow("truncated photo") << truncated << true << false << "decodeImage failed";
        QTest::newRow("cut in its scan") << cutInScan(shot) << true << false << "decodeImage failed";
        QTest::newRow("stray bytes, then cut in its scan")
            << strayTruncated << true << false << "decodeImage failed";
        // The photo itself is good here, so the row shows that a stamped picture is not written
        // out when a later input fails.
        QTest::newRow("connectivity query fails") << shot << true << true << "connectivity query failed";
        // Without a watermark nothing decodes the photo before the EXIF step, which must not pass for done.
        const QString unwritten = QStringLiteral("EXIF non écrit, photo illisible: %1");
        QTest::newRow("no watermark, empty photo") << QByteArray() << false << false << unwritten;
        QTest::newRow("no watermark, not a picture")
            << QByteArray("garbage bytes") << false << false << unwritten;
        QTest::newRow("no watermark, truncated photo") << cutInScan(shot) << false << false << unwritten;
        QTest::newRow("no watermark, stray bytes, then cut in its scan")
            << strayTruncated << false << false << unwritten;
    }

    // A failure before the EXIF step, or of the EXIF step on a photo it cannot read, leaves the photo as the
    // camera made it.
    void failures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, watermark);
        QFETCH(bool, connectivityFails);
        QFETCH(QString, message);
        m_connectivity.failKinds = connectivityFails;
        const QString path = stored(bytes, "failing.jpg");
        // The path is inserted only where the message has a placeholder, since QString::arg warns
        // when there is nothing to replace.
        QCOMPARE(TaskFailure::of(PhotoCaptureProcessor::postProcessCaptured(
                     "1", "720", watermark, {}, std::nullopt, path)),
            message.contains("%1") ? message.arg(path) : message);
        QCOMPARE(readFile(path), bytes);
        // Both names are the photo's full path with a suffix, so a leftover would lie right beside
        // it.
        QVERIFY(!QFile::exists(path + ".tmp") && !QFile::exists(path + ".exiftmp"));
    }

    // The stamp and the tags go in one rename: when the new file cannot be written, the photo stays as the
    // camera made it and nothing is left beside it.
    void writeFailureLeavesThePhotoUntouched_data()
    {
        QTest::addColumn<bool>("watermark");
        QTest::newRow("watermark") << true;
        QTest::newRow("no watermark") << false;
    }

    void writeFailureLeavesThePhotoUntouched()
    {
        QFETCH(bool, watermark);
        const QByteArray shot = cameraShot(64, 32, 1);
        // The flag becomes 1 or 0, giving each row its own name. The directory made below stays in
        // place, so a second mkdir with the same name would fail.
        const QString name = QStringLiteral("write_fails_%1.jpg").arg(watermark);
        const QString path = stored(shot, name);
        // A directory occupying the temporary file's name makes opening that file for writing
        // fail, without touching permissions.
        QVERIFY(QDir(m_dir.path()).mkdir(name + ".tmp"));
        const QString failure = TaskFailure::of(
            PhotoCaptureProcessor::postProcessCaptured("1", "720", watermark, {}, std::nullopt, path));
        QVERIFY2(failure.startsWith("Écriture impossible"), qPrintable(failure));
        QCOMPARE(readFile(path), shot);
        // The filter on files leaves the blocking directory out of the list, while the wildcard
        // would still reveal any temporary file starting with the photo's name.
        QCOMPARE(QDir(m_dir.path()).entryList({name + "*"}, QDir::Files), QStringList{name});
    }

    void readExifSafe()
    {
        // A file that does not exist gives an empty set of tags and not an exception, so the
        // caller needs no separate check.
        QVERIFY(
            QCoro::waitFor(PhotoCaptureProcessor::_readExifSafe(m_dir.filePath("missing.jpg"))).isEmpty());
        const ExifAttributes tags
            = QCoro::waitFor(PhotoCaptureProcessor::_readExifSafe(stored(cameraShot(16, 16, 3))));
        // Reading reports the orientation as the camera stored it, in text form; turning pixels is
        // left to processing.
        QCOMPARE(tags.value("Orientation"), "3");
        QCOMPARE(tags.value("Model"), "KX-720");
        // Keys are trimmed, and an entry is dropped when its key is blank or its value is a null
        // string, so one of the three remains.
        QCOMPARE(
            PhotoCaptureProcessor::_exifToStringObject({{" Make ", "K"}, {"  ", "x"}, {"Model", QString()}}),
            (ExifAttributes{{"Make", "K"}}));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the definition.
ZENTOVA_TEST_MAIN(TestPhotoCaptureProcessor)
#include "tst_photo_capture_processor.moc"
