/*
 * Feeds photos to the upload preparation and checks the path it returns and the file behind it. A
 * typical case writes a source with storedPhoto() or raw bytes, awaits prepareImageForUpload()
 * with a work folder, then reads the result back through ImageCodec or exiftool. A path other than
 * the source's means that a copy was made; the source's own path means that the preparation fell
 * back to the stored photo. The size limit comes from a preference store shared by the whole
 * class, so a case whose result depends on it sets it first.
 */
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/image_codec.h"
#include "app/services/image_prepare.h"
#include "app/utils/private_temp.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/exiftool.h"
#include "tests/support/isolated_home.h"
#include "tests/support/picture_fixtures.h"
#include "tests/support/task_failure.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace Fixtures;

namespace {

// A stored photo: four quadrants, the capture's tags, an orientation.
QByteArray storedPhoto(int width, int height, int orientation = 1)
{
    Picture p = quadrants(width, height);
    addCameraTags(p.exif);
    p.exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    p.exif["Exif.Photo.DateTimeOriginal"] = "2025:03:05 09:07:41";
    Exiv2::DataValue comment(Exiv2::undefined);
    // The length is explicit because the text holds NUL bytes: 8 bytes of character code plus 29
    // of content make 37. Without it the array would end after "ASCII".
    const QByteArray text("ASCII\0\0\0dossier=12; gps_lat=48.856613", 37);
    comment.read(reinterpret_cast<const Exiv2::byte *>(text.constData()), long(text.size()));
    p.exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &comment);
    return ImageCodec::encode(p, 92);
}

} // namespace

// The two folders, the store and the registry serve all cases in turn. A preference set in one
// case is still there in the next, and copies with the same name take each other's place in m_tmp.
class TestImagePrepare : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
    std::unique_ptr<JsonPreferenceStore> m_store;
    PlatformRegistry m_registry;

    QString photo(
        const QByteArray &bytes, const QString &name = QStringLiteral("Keltrix.20250305090741.12.jpg"))
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    // A null value removes the key, which is a different case from storing text that the
    // preparation does not understand.
    void setResize(const QVariant &value)
    {
        if (value.isNull())
            m_store->remove(PrefKeys::imageResize);
        else
            m_store->setString(PrefKeys::imageResize, value.toString());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_store = std::make_unique<JsonPreferenceStore>(m_dir.filePath("prefs/preferences.json"));
        m_registry.preferences = m_store.get();
        AppContext::setPlatform(&m_registry);
    }

    void sizeFollowsThePreference_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("copy");
        QTest::newRow("2048, landscape 4000 × 3000")
            << QVariant("2048") << QSize(4000, 3000) << QSize(2048, 1536);
        // 750 × 333 / 1000 = 249.75, which rounds up to 250; cutting the fraction off would give
        // 249.
        QTest::newRow("rounded to the nearest pixel")
            << QVariant("333") << QSize(1000, 750) << QSize(333, 250);
        QTest::newRow("portrait: height capped") << QVariant("333") << QSize(750, 1000) << QSize(250, 333);
        QTest::newRow("square: width capped") << QVariant("100") << QSize(300, 300) << QSize(100, 100);
        QTest::newRow("smaller than the cap") << QVariant("1600") << QSize(1200, 900) << QSize(1200, 900);
        QTest::newRow("value trimmed") << QVariant(" 160 ") << QSize(320, 240) << QSize(160, 120);
        QTest::newRow("original") << QVariant("original") << QSize(320, 240) << QSize(320, 240);
        QTest::newRow("no value") << QVariant() << QSize(320, 240) << QSize(320, 240);
        QTest::newRow("unknown value") << QVariant("grand") << QSize(320, 240) << QSize(320, 240);
        QTest::newRow("negative") << QVariant("-100") << QSize(320, 240) << QSize(320, 240);
    }

    void sizeFollowsThePreference()
    {
        QFETCH(QVariant, setting);
        QFETCH(QSize, source);
        QFETCH(QSize, copy);
        setResize(setting);
        const QByteArray original = storedPhoto(source.width(), source.height());
        const QString path = photo(original);
        const QString prepared = QCoro::waitFor(prepareImageForUpload(path, m_tmp.path()));

        QCOMPARE(prepared, m_tmp.filePath("Keltrix.20250305090741.12.jpg"));
        QCOMPARE(readFile(path), original); // the stored photo is never modified
        const auto header = ImageCodec::readHeader(readFile(prepared));
        QVERIFY(header);
        QCOMPARE(QSize(header->width, header->height), copy);
        if (copy == source) { // not resized, still re-encoded, at quality 80
            // Compares from the first quantisation table marker (FF DB) on, so the segments before
            // it, such as the metadata, do not count. Equal tables and scan data show that the
            // copy was encoded from the decoded original at quality 80.
            const auto pixels = [](const QByteArray &jpeg) { return jpeg.mid(jpeg.indexOf("\xFF\xDB")); };
            QCOMPARE(
                pixels(readFile(prepared)), pixels(ImageCodec::encode(*ImageCodec::decode(original), 80)));
        }
    }

    // Sideways photo: the copy stands upright, says so, and keeps the rest of the metadata.
    void copyIsUprightWithTheSourceMetadata()
    {
        // Orientation 6 makes the 64 × 32 photo 32 × 64 upright. Capping the height at 40 gives a
        // width of 32 × 40 / 64 = 20.
        setResize("40");
        const QString path = photo(storedPhoto(64, 32, 6));
        const QString prepared = QCoro::waitFor(prepareImageForUpload(path, m_tmp.path()));
        QVERIFY(prepared != path);

        auto copy = ImageCodec::decode(readFile(prepared));
        QVERIFY(copy);
        QCOMPARE(QSize(copy->width, copy->height), QSize(20, 40));
        // Stored red, green over blue, yellow becomes blue, red over yellow, green. The sampled
        // points keep clear of the colour borders at x = 10 and y = 20.
        QVERIFY(near(meanAround(*copy, 3, 3, 1), kBlue, 40));
        QVERIFY(near(meanAround(*copy, 16, 3, 1), kRed, 40));
        QVERIFY(near(meanAround(*copy, 3, 36, 1), kYellow, 40));
        QVERIFY(near(meanAround(*copy, 16, 36, 1), kGreen, 40));

        const QJsonObject tags = Exiftool::tags(prepared);
        // The pixels are already turned, so a 6 left here would make viewers turn the picture a
        // second time.
        QCOMPARE(tags.value("IFD0:Orientation").toInt(), 1);
        QCOMPARE(tags.value("IFD0:Make").toString(), "Keltrix Optics");
        QCOMPARE(tags.value("ExifIFD:DateTimeOriginal").toString(), "2025:03:05 09:07:41");
        QCOMPARE(tags.value("ExifIFD:UserComment").toString(), "dossier=12; gps_lat=48.856613");
        QCOMPARE(tags.value("ExifIFD:ExposureTime").toDouble(), 0.008);
        QCOMPARE(tags.value("File:EncodingProcess").toInt(), 0); // baseline DCT
    }

    // A photo with a defect every viewer shows through is prepared like any other: reduced, upright, tagged.
    void strayBytesBeforeTheScanArePreparedAtReducedSize()
    {
        setResize("40");
        const QString path = photo(withStrayBytesBeforeScan(storedPhoto(320, 160, 6)));
        const QString prepared = QCoro::waitFor(prepareImageForUpload(path, m_tmp.path()));
        QCOMPARE(prepared, m_tmp.filePath("Keltrix.20250305090741.12.jpg"));
        auto copy = ImageCodec::decode(readFile(prepared));
        QVERIFY(copy);
        QCOMPARE(QSize(copy->width, copy->height), QSize(20, 40));
        QVERIFY(near(meanAround(*copy, 3, 3, 1), kBlue, 40));
        QVERIFY(near(meanAround(*copy, 16, 36, 1), kGreen, 40));
        const QJsonObject tags = Exiftool::tags(prepared);
        QCOMPARE(tags.value("IFD0:Orientation").toInt(), 1);
        QCOMPARE(tags.value("IFD0:Make").toString(), "Keltrix Optics");
    }

    void anyFailureGivesTheSourceFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("writableTemp");
        const QByteArray good = storedPhoto(64, 48);
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("not an image") << QByteArray("%PDF-1.4 not a picture") << true;
        QTest::newRow("truncated JPEG") << good.left(good.size() * 2 / 3) << true;
        const QByteArray stray = withStrayBytesBeforeScan(good);
        // Stray bytes alone are tolerated, as the case above shows; a cut in the scan on top of
        // them is not.
        QTest::newRow("stray bytes, then cut in its scan") << cutInScan(stray) << true;
        QTest::newRow("work folder not writable") << good << false;
    }

    void anyFailureGivesTheSourceFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, writableTemp);
        setResize("2048");
        // A file cannot take the place of a directory, so writing the copy fails without relying
        // on folder permissions, which do not stop a root user.
        if (!writableTemp) // a folder holds the copy's name
            QVERIFY(QDir(m_tmp.path()).mkpath("source.jpg"));
        const QString path = photo(bytes, "source.jpg");
        QCOMPARE(QCoro::waitFor(prepareImageForUpload(path, m_tmp.path())), path);
        QCOMPARE(readFile(path), bytes);
        QDir(m_tmp.path()).rmdir("source.jpg");

        const QString missing = m_dir.filePath("missing.jpg");
        QCOMPARE(QCoro::waitFor(prepareImageForUpload(missing, m_tmp.path())), missing);
    }

    // The copy of picked.jpg would bear the source's own path here, so the source is returned at
    // full size although the cap of 20 is below its width of 64.
    void sourceInTheWorkFolderIsNotOverwritten()
    {
        setResize("20");
        const QByteArray original = storedPhoto(64, 32);
        const QString path = m_tmp.filePath("picked.jpg");
        writeFile(path, original);
        QCOMPARE(QCoro::waitFor(prepareImageForUpload(path, m_tmp.path())), path);
        QCOMPARE(readFile(path), original);
    }

    void missingWorkFolderReachesTheCaller()
    {
        const QString path = photo(storedPhoto(32, 16), "source.jpg");
        // An empty work folder is the one failure in these cases that is raised to the caller
        // instead of turning into the source path.
        QCOMPARE(TaskFailure::of(prepareImageForUpload(path, QString())), "Dossier temporaire introuvable");
        // Joined to an empty folder, the copy's name would become a path at the root of the file
        // system.
        QVERIFY(!QFile::exists("/source.jpg"));
    }

    // A screen and the unattended upload sending the same dossier at once: each run prepares its own copy
    // under the name the server sees, neither rewrites the other's, and one run's end leaves the other's.
    void twoRunsKeepTheirOwnCopies()
    {
        const QString path = photo(storedPhoto(64, 32));
        auto first = std::make_unique<PrivateTemp::WorkFolder>(QStringLiteral("upload"));
        const PrivateTemp::WorkFolder second(QStringLiteral("upload"));
        setResize("40");
        const QString a = QCoro::waitFor(prepareImageForUpload(path, first->path()));
        setResize("20");
        const QString b = QCoro::waitFor(prepareImageForUpload(path, second.path()));
        QVERIFY(a != path && b != path && a != b);
        QCOMPARE(QFileInfo(a).fileName(), QFileInfo(b).fileName());
        // Each run has its own folder directly under the private one, which lets both copies bear
        // the same file name.
        QCOMPARE(QFileInfo(QFileInfo(a).absolutePath()).absolutePath(), PrivateTemp::folder());
        QCOMPARE(ImageCodec::readHeader(readFile(a))->width, 40);

        const QByteArray secondCopy = readFile(b);
        // Ending the first run deletes its copy; the second copy's bytes were read beforehand for
        // the comparison.
        first.reset();
        QVERIFY(!QFile::exists(a));
        QCOMPARE(readFile(b), secondCopy);
        QCOMPARE(ImageCodec::readHeader(secondCopy)->width, 20);
    }

    void outputPathKeepsTheNameWithoutItsExtension_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("store photo") << "/d/123456/Keltrix.20250305090741.123456.jpg"
                                     << "Keltrix.20250305090741.123456.jpg";
        QTest::newRow("other extension") << "/d/pic.jpeg"
                                         << "pic.jpg";
        // A backslash also counts as a folder separator, and the upper-case extension becomes
        // .jpg.
        QTest::newRow("backslash separator") << "C:\\photos\\IMG_1.JPG"
                                             << "IMG_1.jpg";
        QTest::newRow("no extension") << "/d/photo"
                                      << "photo.jpg";
    }

    void outputPathKeepsTheNameWithoutItsExtension()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QCOMPARE(ImagePrepare::outputPathFor(source, "/w/run"), "/w/run/" + name);
    }
};

ZENTOVA_TEST_MAIN(TestImagePrepare)
#include "tst_image_prepare.moc"
