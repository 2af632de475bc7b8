// The camera facility: the virtual camera that serves a folder's JPEG files, and the Qt Multimedia adapter
// on a machine without a camera device.

#include "platform/qt/diagnostic_line.h"
#include "platform/qt/qt_camera_controller.h"
#include "platform/qt/qt_camera_provider.h"
#include "platform/qt/virtual_camera.h"
#include "tests/support/fake_camera.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace {

// Stands for a future that finished without an exception. Comparing against a text rather than a
// bool makes a failed QCOMPARE print the actual reason.
const QString kNoFailure = QStringLiteral("<no failure>");

// Spins the event loop instead of blocking, so a future that needs this thread's events to finish
// can do so. False means it was still pending after 60 seconds.
template <typename T> bool settle(const QFuture<T> &future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 60000);
}

// Folds a future's outcome into one string: "<pending>", the exception's text or kNoFailure. The
// tests can then compare a refusal and its wording in one step.
template <typename T> QString failureOf(QFuture<T> future)
{
    if (!settle(future))
        return QStringLiteral("<pending>");
    try {
        // The future has already finished here, so this doesn't wait; it is called because it
        // rethrows the stored exception, and unlike result() it also exists for QFuture<void>.
        future.waitForFinished();
    } catch (const std::exception &e) {
        // Read as UTF-8, so accented reasons such as "Caméra fermée" compare equal to the literals
        // in the tests.
        return QString::fromUtf8(e.what());
    }
    return kNoFailure;
}

// For calls expected to succeed: result() rethrows a stored failure, so a failed call breaks off
// the test instead of handing back a default value.
template <typename T> T valueOf(QFuture<T> future)
{
    if (!settle(future))
        throw std::runtime_error("future still pending");
    return future.result();
}

// Two colours, left and right halves: the preview must keep them where they are.
QByteArray jpeg(int width, int height, QColor left, QColor right)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    // The right half takes the odd column: a width of 5 gives 2 and 3. Together the halves cover
    // the whole image, whose pixels QImage leaves uninitialised.
    painter.fillRect(width / 2, 0, width - width / 2, height, right);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is lossy, so decoded colours come back slightly off; that is why the preview checks go
    // through near() and not equality.
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// The QtTest macros return from the enclosing function, which must be void. A failure here is
// recorded, but it leaves this helper and not the calling test.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An unreadable file gives empty bytes, which then differ from the expected JPEG in the caller's
// comparison.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat info {};
    // The mask drops the file type bits, so a regular file's 0100600 becomes 0600. The -1 for a
    // failed stat can't equal a masked mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The frame is taken by value because map() isn't const. A frame that can't be mapped gives an
// invalid colour, whose channels read 0 and so match none of the colours expected here.
QColor pixelOf(QVideoFrame frame, int x, int y)
{
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    // Rows are stepped by bytesPerLine, as they may be padded. At a stride of 5120, pixel (4, 480)
    // starts at byte 480 * 5120 + 16 = 2457616. The first three of its four bytes are read as red,
    // green and blue.
    const uchar *p = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0) + qsizetype(x) * 4;
    const QColor colour(p[0], p[1], p[2]);
    frame.unmap();
    return colour;
}

bool near(QColor a, QColor b)
{
    // The bound is strict and per channel: 226 against 255 differs by 29 and passes, 225 doesn't.
    return std::abs(a.red() - b.red()) < 30 && std::abs(a.green() - b.green()) < 30
        && std::abs(a.blue() - b.blue()) < 30;
}

} // namespace

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH pass the
// resolution column of streamSizeForResolution.
Q_DECLARE_METATYPE(CameraResolution)

class TestCameraFacility : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots as tests in the order declared. A slot named after another plus
    // _data fills a table first, and its partner then runs once per row.
    void servesTheFolderInTurn();
    void previewIsScaledOffTheFullPicture_data();
    void previewIsScaledOffTheFullPicture();
    void initializeFailsWithReason_data();
    void initializeFailsWithReason();
    void refusedCalls();
    void qtAdapterWithoutDevice();
    void scriptedCameras();
    void streamSizeForResolution_data();
    void streamSizeForResolution();
};

// Files in name order whatever the case of their extension, other files ignored, the turn wrapping
// around and going on in the next opening, a failed picture using up no file; each picture a new owner-only
// file, byte for byte the source.
void TestCameraFacility::servesTheFolderInTurn()
{
    QTemporaryDir source;
    QTemporaryDir pictures;
    const QByteArray a = jpeg(64, 48, Qt::red, Qt::blue);
    const QByteArray b = jpeg(48, 64, Qt::green, Qt::yellow);
    const QByteArray c = jpeg(32, 32, Qt::white, Qt::black);
    // Written as b, a, c on purpose: the expected turn a, b, c can't then come from the order of
    // creation.
    write(source.filePath("b.JPG"), b);
    write(source.filePath("a.jpeg"), a);
    write(source.filePath("c.Jpg"), c);
    write(source.filePath("d.png"), "not served");
    write(source.filePath("notes.txt"), "not served");

    QStringList lines;
    // The sink is attached around the constructor alone, so the single line expected below is one
    // written while the provider is built.
    const int sink = DiagnosticLine::addSink([&lines](const QString &line) { lines.append(line); });
    VirtualCameraProvider provider(source.path());
    DiagnosticLine::removeSink(sink);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().contains(source.path()), qPrintable(lines.constFirst()));

    const QList<CameraDescription> cameras = provider.availableCameras();
    QCOMPARE(cameras.size(), 1);
    QCOMPARE(cameras.constFirst().name, QStringLiteral("Caméra virtuelle"));
    QCOMPARE(cameras.constFirst().lensDirection, LensDirection::external);
    QVERIFY(valueOf(provider.requestPermission()));

    QStringList taken;
    // Reads the picture as soon as its future finishes and keeps the path for the checks at the
    // end. A failed shot throws out of valueOf, so no empty path gets into the list.
    const auto shoot = [&](CameraController &camera) {
        const QString path = valueOf(camera.takePicture(pictures.path()));
        taken.append(path);
        return read(path);
    };
    {
        // This controller dies at the end of the block, so the turn has to outlive it for the
        // second opening to go on where this one stopped.
        auto camera = provider.open(cameras.constFirst(), CameraResolution::max);
        QCOMPARE(failureOf(camera->initialize()), kNoFailure);
        QVERIFY(camera->isInitialized());
        QCOMPARE(shoot(*camera), a);
        // Placed between a and b: had the failed shot used up a file, the next comparison would
        // meet c instead of b.
        QVERIFY(failureOf(camera->takePicture(source.filePath("missing"))) != kNoFailure);
        QCOMPARE(shoot(*camera), b);
        QCOMPARE(shoot(*camera), c);
        QCOMPARE(shoot(*camera), a);
    }
    auto again = provider.open(cameras.constFirst(), CameraResolution::low);
    QCOMPARE(failureOf(again->initialize()), kNoFailure);
    // The turn so far is a, b, c, a, so b follows. The bytes equal the source although this camera
    // was opened at low resolution.
    QCOMPARE(shoot(*again), b);

    // A set drops duplicates, so equal sizes mean five distinct paths, even though a and b were
    // each served twice.
    QCOMPARE(QSet<QString>(taken.begin(), taken.end()).size(), taken.size());
    for (const QString &path : taken) {
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(pictures.path()).absolutePath());
        // The ending is the same for sources named .jpeg, .JPG and .Jpg.
        QVERIFY(path.endsWith(QLatin1String(".jpg")));
        // A plain create under the common umask 022 would give 0644, so this fails unless the mode
        // is restricted explicitly.
        QCOMPARE(modeOf(path), 0600);
    }
    // Five files for five good shots: the failed one left nothing extra behind.
    QCOMPARE(QDir(pictures.path()).entryList(QDir::Files).size(), taken.size());
}

void TestCameraFacility::previewIsScaledOffTheFullPicture_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("preview");
    // Long sides are brought down to 1280: 1280 / 4000 = 0.32, and 3000 * 0.32 = 960. The 640 x
    // 360 row is already below that and must not be enlarged.
    QTest::newRow("12 MP landscape") << QSize(4000, 3000) << QSize(1280, 960);
    QTest::newRow("12 MP portrait") << QSize(3000, 4000) << QSize(960, 1280);
    QTest::newRow("small, as it is") << QSize(640, 360) << QSize(640, 360);
}

// The preview arrives in the sink at the scaled size with its colours in place, and moves on to the next file
// once a picture is taken, the last of a burst included.
void TestCameraFacility::previewIsScaledOffTheFullPicture()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, preview);
    QTemporaryDir source;
    QTemporaryDir pictures;
    // The left halves are red, green and yellow, so one pixel near the left edge tells which file
    // the preview shows.
    write(source.filePath("1.jpg"), jpeg(picture.width(), picture.height(), Qt::red, Qt::blue));
    write(source.filePath("2.jpg"), jpeg(picture.width(), picture.height(), Qt::green, Qt::green));
    write(source.filePath("3.jpg"), jpeg(picture.width(), picture.height(), Qt::yellow, Qt::yellow));

    VirtualCameraController camera(source.path());
    QVideoSink sink;
    // The spy is attached before the sink is handed to the camera, so the first frame can't slip
    // past the count.
    QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
    camera.setPreviewSink(&sink);
    QCOMPARE(failureOf(camera.initialize()), kNoFailure);
    QVERIFY(QTest::qWaitFor([&] { return frames.size() >= 1; }, 60000));
    QVideoFrame frame = sink.videoFrame();
    QCOMPARE(frame.size(), preview);
    // Both samples lie 4 pixels in from an edge at mid-height (x = 4 and x = 1275 for a width of
    // 1280), far from the seam where scaling and JPEG blend the two colours.
    QVERIFY(near(pixelOf(frame, 4, preview.height() / 2), Qt::red));
    QVERIFY(near(pixelOf(frame, preview.width() - 5, preview.height() / 2), Qt::blue));

    QVERIFY(settle(camera.takePicture(pictures.path())));
    QVERIFY(QTest::qWaitFor([&] { return frames.size() >= 2; }, 60000));
    frame = sink.videoFrame();
    QCOMPARE(frame.size(), preview);
    QVERIFY(near(pixelOf(frame, 4, preview.height() / 2), Qt::green));

    // Two shots in a row: the preview ends on the file after them (the first again), whatever it showed between.
    QFuture<QString> second = camera.takePicture(pictures.path());
    // File 1 is already taken, so these two shots use up 2 and 3, and the turn wraps to 1, the red
    // one. The second call is made without waiting for the first.
    QFuture<QString> third = camera.takePicture(pictures.path());
    QVERIFY(settle(second) && settle(third));
    // Polls for the colour, not for a frame count, since the number of frames in between isn't
    // fixed. Red and yellow are told apart by the green channel, 0 against 255.
    QVERIFY(QTest::qWaitFor([&] { return near(pixelOf(sink.videoFrame(), 4, preview.height() / 2), Qt::red); }, 60000));
}

void TestCameraFacility::initializeFailsWithReason_data()
{
    QTest::addColumn<QString>("content");  // "missing", or the files to create
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "missing" << "Dossier de la caméra virtuelle introuvable : ";
    QTest::newRow("empty folder") << "" << "Aucune photo JPEG dans le dossier de la caméra virtuelle : ";
    // The name c.jpg.part contains .jpg but doesn't end with it, so it must not count as a
    // picture.
    QTest::newRow("no JPEG") << "a.png,b.txt,c.jpg.part" << "Aucune photo JPEG dans le dossier de la caméra virtuelle : ";
}

void TestCameraFacility::initializeFailsWithReason()
{
    QFETCH(QString, content);
    QFETCH(QString, reason);
    QTemporaryDir root;
    // A subfolder of the temporary one, so it can be absent while its parent exists.
    QString folder = root.filePath("camera");
    if (content != QLatin1String("missing")) {
        QVERIFY(QDir().mkpath(folder));
        // Skipping empty parts turns "" into no names at all; otherwise one empty name would make
        // write() open the folder itself.
        for (const QString &name : content.split(u',', Qt::SkipEmptyParts))
            write(folder + u'/' + name, "x");
    }
    VirtualCameraProvider provider(folder);
    // Listing and opening still work with an unusable folder; the reason comes out at
    // initialize().
    auto camera = provider.open(provider.availableCameras().constFirst(), CameraResolution::max);
    QCOMPARE(failureOf(camera->initialize()), reason + QDir(folder).absolutePath());
    QVERIFY(!camera->isInitialized());
    // A failed initialize leaves the camera uninitialised, not closed: the reason differs from the
    // "Caméra fermée" given after dispose().
    QCOMPARE(failureOf(camera->takePicture(root.path())), QStringLiteral("Caméra non initialisée"));
}

// Zoom outside its range, a point outside the preview, no folder for the picture, any call after dispose, a
// camera of another provider.
void TestCameraFacility::refusedCalls()
{
    QTemporaryDir source;
    QTemporaryDir pictures;
    write(source.filePath("1.jpg"), jpeg(32, 32, Qt::red, Qt::blue));
    VirtualCameraProvider provider(source.path());
    auto camera = provider.open(provider.availableCameras().constFirst(), CameraResolution::max);
    QCOMPARE(failureOf(camera->initialize()), kNoFailure);

    QCOMPARE(valueOf(camera->minZoomLevel()), 1.0);
    QCOMPARE(valueOf(camera->maxZoomLevel()), 4.0);
    QCOMPARE(failureOf(camera->setZoomLevel(2.5)), kNoFailure);
    // One level on each side of 1.0 to 4.0, then NaN, which compares false with both bounds and
    // would pass a check written as level < min || level > max.
    for (double level : {0.5, 4.01, std::numeric_limits<double>::quiet_NaN()})
        QVERIFY(failureOf(camera->setZoomLevel(level)).startsWith(QStringLiteral("Niveau de zoom hors limites")));
    // Coordinates are fractions of the preview with the edge included: 1.0 is accepted, 1.2 below
    // is not.
    QCOMPARE(failureOf(camera->setFocusPoint(QPointF(0.5, 1.0))), kNoFailure);
    QCOMPARE(failureOf(camera->setExposurePoint(std::nullopt)), kNoFailure);
    QCOMPARE(failureOf(camera->setFocusPoint(QPointF(1.2, 0.5))), QStringLiteral("Point hors de l'aperçu"));
    for (const QString &folder : {QString(), pictures.filePath("missing")})
        QCOMPARE(failureOf(camera->takePicture(folder)), QStringLiteral("Dossier de destination introuvable : ") + folder);

    camera->dispose();
    QVERIFY(!camera->isInitialized());
    const QString closed = QStringLiteral("Caméra fermée");
    // The folder exists, and the zoom of 1.0 further down is in range, so these refusals come from
    // the closing and not from the arguments.
    QCOMPARE(failureOf(camera->takePicture(pictures.path())), closed);
    QCOMPARE(failureOf(camera->minZoomLevel()), closed);
    QCOMPARE(failureOf(camera->setZoomLevel(1.0)), closed);
    QCOMPARE(failureOf(camera->setFlashMode(CameraFlashMode::automatic)), closed);
    QCOMPARE(failureOf(camera->setFocusMode(CameraFocusMode::automatic)), closed);
    QCOMPARE(failureOf(camera->initialize()), QStringLiteral("Caméra fermée"));
    QVERIFY(QDir(pictures.path()).isEmpty());

    // open() still returns a controller for a description this provider didn't list; the refusal
    // is reported by initialize().
    auto stranger = provider.open({QStringLiteral("Webcam"), LensDirection::external, "/dev/video7"},
        CameraResolution::max);
    QCOMPARE(failureOf(stranger->initialize()), QStringLiteral("Caméra introuvable : Webcam"));
}

// This machine has no camera device: nothing listed, permission granted (the screen then finds no camera),
// an unknown device fails at initialize, and every later call fails without a crash.
void TestCameraFacility::qtAdapterWithoutDevice()
{
    // A device node is neither a regular file nor a directory, so entryList shows it only with
    // QDir::System.
    if (!QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty())
        QSKIP("this machine has a camera device");
    QTemporaryDir pictures;
    QtCameraProvider provider;
    QVERIFY(provider.availableCameras().isEmpty());
    QVERIFY(valueOf(provider.requestPermission()));

    auto camera = provider.open({QStringLiteral("Webcam"), LensDirection::external, "/dev/video7"},
        CameraResolution::max);
    QVideoSink sink;
    camera->setPreviewSink(&sink);
    QCOMPARE(failureOf(camera->initialize()), QStringLiteral("Caméra introuvable : Webcam"));
    QVERIFY(!camera->isInitialized());
    QVERIFY(failureOf(camera->takePicture(pictures.path())) != kNoFailure);
    QVERIFY(failureOf(camera->maxZoomLevel()) != kNoFailure);
    camera->dispose();
    // After dispose() the closed state takes precedence over the missing device, so the same call
    // now gives another reason.
    QCOMPARE(failureOf(camera->initialize()), QStringLiteral("Caméra fermée"));
    QVERIFY(QDir(pictures.path()).isEmpty());
}

// The screen tests' cameras: pictures from given bytes, a delay during which the event loop runs (a second
// press can come), a failure after the delay, switches for what the camera lacks, and the calls recorded.
void TestCameraFacility::scriptedCameras()
{
    QTemporaryDir pictures;
    const QByteArray first = jpeg(40, 30, Qt::red, Qt::blue);
    const QByteArray second = jpeg(30, 40, Qt::green, Qt::green);
    ScriptedCameras provider;
    provider.cameras = FakeCameras::make(2, 1);
    provider.setPictures({first, second});
    // Longer than the 100 ms wait below, so the first picture is still pending when the second is
    // asked for.
    provider.script->pictureDelayMs = 300;
    provider.script->flashUnsupported = true;
    provider.script->minZoom = 1.5;
    provider.script->maxZoom = 8.0;

    auto camera = provider.open(provider.cameras.at(2), CameraResolution::max);
    QCOMPARE(provider.last().camera.id, QByteArray("back1"));
    QCOMPARE(provider.last().resolution, CameraResolution::max);
    QCOMPARE(failureOf(camera->initialize()), kNoFailure);
    QCOMPARE(failureOf(camera->setFlashMode(CameraFlashMode::automatic)), QStringLiteral("flash unsupported"));
    QCOMPARE(valueOf(camera->minZoomLevel()), 1.5);
    QCOMPARE(valueOf(camera->maxZoomLevel()), 8.0);
    // Refused because 1.0 is below the scripted 1.5, yet recorded: the list of zoom levels checked
    // at the end holds both 1.0 and 6.0.
    QCOMPARE(failureOf(camera->setZoomLevel(1.0)), QStringLiteral("zoom out of range"));
    QCOMPARE(failureOf(camera->setZoomLevel(6.0)), kNoFailure);
    QCOMPARE(failureOf(camera->setFocusPoint(QPointF(0.25, 0.75))), kNoFailure);

    QFuture<QString> a = camera->takePicture(pictures.path());
    QTest::qWait(100);
    QVERIFY(!a.isFinished());
    QFuture<QString> b = camera->takePicture(pictures.path());
    // The highest number of pictures pending at once. It keeps its value, while picturesPending
    // falls back to 0 when both are done.
    QCOMPARE(provider.last().mostPicturesPending, 2);
    QCOMPARE(read(valueOf(a)), first);
    QCOMPARE(read(valueOf(b)), second);
    QCOMPARE(provider.last().picturesPending, 0);

    // Set after the camera was opened and still obeyed, so the script is consulted while the
    // camera is in use.
    provider.script->pictureFailure = QStringLiteral("disk full");
    QFuture<QString> failing = camera->takePicture(pictures.path());
    QVERIFY(!failing.isFinished());
    QCOMPARE(failureOf(failing), QStringLiteral("disk full"));

    provider.script->pictureFailure.clear();
    QFuture<QString> orphan = camera->takePicture(pictures.path());
    // Destroying the controller must finish the pending future with a failure; left unfinished, it
    // would make failureOf give "<pending>" after a minute.
    camera.reset();
    QCOMPARE(failureOf(orphan), QStringLiteral("Caméra fermée"));
    QVERIFY(provider.last().disposed);
    // The record is read from the provider after the controller is gone, so it must not live in
    // the controller.
    QCOMPARE(provider.last().zoomLevels, (QList<double>{1.0, 6.0}));
    QCOMPARE(provider.last().flashModes, QList<CameraFlashMode>{CameraFlashMode::automatic});
    QCOMPARE(provider.last().focusPoints, (QList<std::optional<QPointF>>{QPointF(0.25, 0.75)}));
    // Counts requests, not results: two delivered, one failed and one cut off by the closing.
    QCOMPARE(provider.last().pictureFolders.size(), 4);

    provider.script->initializeFailure = QStringLiteral("Device busy");
    // The temporary controller lives until the end of the full expression, so it is still there
    // while failureOf waits.
    QCOMPARE(failureOf(provider.open(provider.cameras.at(0), CameraResolution::high)->initialize()),
        QStringLiteral("Device busy"));
    provider.listingFailure = QStringLiteral("no bus");
    // Listing returns its value directly, so its failure is thrown from the call itself and not
    // carried by a future.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, provider.availableCameras());
}

void TestCameraFacility::streamSizeForResolution_data()
{
    QTest::addColumn<QList<QSize>>("offered");
    QTest::addColumn<CameraResolution>("resolution");
    QTest::addColumn<QSize>("chosen");
    // Deliberately unsorted: neither the first nor the last entry is the largest.
    const QList<QSize> webcam{{640, 480}, {1920, 1080}, {1280, 720}, {320, 240}};
    QTest::newRow("max: the largest") << webcam << CameraResolution::max << QSize(1920, 1080);
    QTest::newRow("high: 720 lines") << webcam << CameraResolution::high << QSize(1280, 720);
    QTest::newRow("medium: 480 lines") << webcam << CameraResolution::medium << QSize(640, 480);
    QTest::newRow("portrait stream") << QList<QSize>{{1080, 1920}, {2160, 3840}} << CameraResolution::veryHigh
                                     << QSize(1080, 1920);
    // Both sizes are too large for low, and the smaller is still chosen, so a non-empty offer
    // gives a usable size.
    QTest::newRow("none small enough: the smallest") << QList<QSize>{{1280, 720}, {640, 480}}
                                                     << CameraResolution::low << QSize(640, 480);
    // A default QSize is -1 x -1 and invalid, which marks that there was nothing to choose.
    QTest::newRow("nothing offered") << QList<QSize>{} << CameraResolution::max << QSize();
}

void TestCameraFacility::streamSizeForResolution()
{
    QFETCH(QList<QSize>, offered);
    QFETCH(CameraResolution, resolution);
    QFETCH(QSize, chosen);
    QCOMPARE(QtCameraController::photoSize(offered, resolution), chosen);
}

// Supplies main() with the application object that the event loop waits in these tests rely on.
QTEST_MAIN(TestCameraFacility)
#include "tst_camera_facility.moc"
