// Time from the shutter press to a 12-megapixel photo stored and post-processed (GPS off, date stamp on),
// beside the least work that gives the same photo, measured in the same run: one decode, the stamp, one
// encode at quality 92 with the EXIF segment written into it, and the file written (flushed, as every
// photo is).
//
// The shot: the camera screen's controller with the virtual camera serving the picture, from the press of
// its shutter until its processing has ended (the picture copied out of the camera, its tags read, the copy
// into the store, the post-processing, the store recounted). Median of several rounds, the shot and the
// least work in turns so that a change in the machine's load weighs on both alike. The goal is at most 1.2
// times the least work; the program exits with 1 when it is missed.
//
// Then, under a private X server, the window of the camera screen while it takes 3 such photos: the frame
// timings the help screen rates (from the frame's start on the UI thread to its hand-over to the screen),
// with a small animation kept running so that the window draws every frame, the longest frame of each shot,
// and two references of the same length: no shot, and no shot but one core kept busy by a thread of its own.
// Goal: no frame above 50 ms; the program exits with 1 when it is missed.
//
//   capture_bench [rounds]      (default 9)
//   capture_bench --frames      the window part alone, on the display of DISPLAY (used by the report)
#include "app/features/photos/presentation/camera_capture_page.h"
#include "app/shell/frame_timings.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/exif_compat.h"
#include "app/utils/file_replace.h"
#include "app/utils/image_codec.h"
#include "platform/platform_registry.h"
#include "platform/qt/virtual_camera.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/picture_fixtures.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <functional>
#include <random>
#include <utility>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_PhotosPlugin)

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr double kGoal = 1.2;
constexpr double kFrameGoalMs = 50.0;
constexpr int kFrameShots = 3;
const QUrl kView(QStringLiteral("qrc:/qt/qml/Zentova/Photos/CameraCaptureView.qml"));
const QString kDossier = QStringLiteral("123456");
const QString kCode = QStringLiteral("720");

// A photo-like picture: smooth shapes, edges and sensor-like noise, so that its JPEG has a camera's size.
QByteArray makePhoto()
{
    Picture p = Picture::blank(kWidth, kHeight);
    std::mt19937 random(12);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            auto *px = p.pixel(x, y);
            const float base = 115.0f + 55.0f * std::sin(float(x) * 0.0035f) * std::cos(float(y) * 0.005f)
                + 25.0f * std::sin(float(x + 2 * y) * 0.04f) + ((x / 250 + y / 250) % 2 ? 18.0f : -18.0f);
            px[0] = std::uint8_t(std::clamp(base + 22.0f + noise(random), 0.0f, 255.0f));
            px[1] = std::uint8_t(std::clamp(base + noise(random), 0.0f, 255.0f));
            px[2] = std::uint8_t(std::clamp(base - 28.0f + noise(random), 0.0f, 255.0f));
        }
    Fixtures::addCameraTags(p.exif);
    Fixtures::addRequiredTags(p.exif, kWidth, kHeight);
    p.exif["Exif.Image.Orientation"] = std::uint16_t(1);
    p.exif["Exif.Photo.DateTimeOriginal"] = "2025:03:05 09:07:41";
    return ImageCodec::encode(p, 95);
}

// The least work: read the camera's file, decode it once (bare libjpeg-turbo), burn the date in, write the
// system's tags into its EXIF model, encode once at 92 with the EXIF segment, write the file flushed.
void leastWork(const QString &cameraFile, const QString &target)
{
    const QByteArray bytes = Fixtures::readFile(cameraFile);
    Picture picture;
    if (!ImageCodec::readExif(bytes, picture.exif, picture.byteOrder))
        throw std::runtime_error("the camera's file is not a picture");
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(tj, data, size, &w, &h, &sub, &cs) != 0)
        throw std::runtime_error(tjGetErrorStr2(tj));
    Picture decoded = Picture::blank(w, h);
    if (tjDecompress2(tj, data, size, decoded.rgb.get(), w, 0, h, TJPF_RGB, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(tj));
    tjDestroy(tj);
    decoded.exif = std::move(picture.exif);
    decoded.byteOrder = picture.byteOrder;

    const QString text = QStringLiteral("05/03/2025 09:07");
    const BitmapFont &font = BitmapFont::arial14();
    const int x = w - 8 * int(text.size()) - 14, y = h - font.lineHeight - 14;
    ImageCodec::drawText(decoded, font, x + 2, y + 2, text, {0, 0, 0, 160});
    ImageCodec::drawText(decoded, font, x, y, text, {255, 255, 255, 220});
    decoded.exif["Exif.Image.DateTime"] = "2025:03:05 09:07:41";
    decoded.exif["Exif.Photo.DateTimeOriginal"] = "2025:03:05 09:07:41";
    decoded.exif["Exif.Photo.DateTimeDigitized"] = "2025:03:05 09:07:41";
    decoded.exif["Exif.Image.Orientation"] = std::uint16_t(1);
    decoded.exif["Exif.Image.ImageDescription"] = "dossier=123456; code=720";
    decoded.exif["Exif.Image.Software"] = "zentova_mobile";
    FileReplace::writeFlushed(target, ImageCodec::encode(decoded, 92));
}

// The camera screen on the virtual camera, with the settings of the measured shot: its controller alone, or
// its view in a window.
struct Screen {
    MemoryPreferences preferences;
    FakeConnectivity connectivity;
    FakeLocation location;
    FakeSoundPlayer sound;
    FakeWakeLock wakeLock;
    VirtualCameraProvider cameras;
    PlatformRegistry registry;
    FakeUi ui;
    std::unique_ptr<CameraCapturePage> ownPage;
    QQmlEngine *engine = nullptr;
    std::unique_ptr<QQuickItem> view;
    std::unique_ptr<QQuickWindow> window;
    CameraCapturePage *page = nullptr;

    Screen(const QString &cameraFolder, bool withWindow)
        : cameras(cameraFolder)
    {
        preferences.values.insert(PrefKeys::enableGps, false);
        preferences.values.insert(PrefKeys::enableWatermark, true);
        preferences.values.insert(PrefKeys::focusHintShown, true);
        connectivity.addresses = {QStringLiteral("192.168.1.20")};
        registry.preferences = &preferences;
        registry.connectivity = &connectivity;
        registry.location = &location;
        registry.sound = &sound;
        registry.wakeLock = &wakeLock;
        registry.cameras = &cameras;
        AppContext::setPlatform(&registry);
        // Rounds follow each other faster than the shutter's minimum interval on the real clock.
        CameraCapturePage::setClock([] {
            static qint64 now = 0;
            return now += 1'000'000;
        });
        const QVariantMap inputs{
            {QStringLiteral("dossier"), kDossier}, {QStringLiteral("captureCode"), kCode}};
        ui.push(kView, inputs);
        if (withWindow) {
            engine = new QQmlEngine(QCoreApplication::instance());
            engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
            QQmlComponent component(engine, kView);
            view.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(inputs)));
            if (!view)
                throw std::runtime_error(component.errorString().toStdString());
            page = view->property("page").value<CameraCapturePage *>();
            window = std::make_unique<QQuickWindow>();
            window->resize(1280, 720);
            view->setParentItem(window->contentItem());
            view->setSize(QSizeF(1280, 720));
            // Keeps the window drawing every frame: a stall of the UI thread then shows in the timings.
            QQmlComponent spinner(engine);
            spinner.setData("import QtQuick\nRectangle { width: 8; height: 8; color: \"red\"\n"
                            "RotationAnimation on rotation { from: 0; to: 360; duration: 1000; "
                            "loops: Animation.Infinite } }",
                QUrl());
            auto *item = qobject_cast<QQuickItem *>(spinner.create());
            if (!item)
                throw std::runtime_error(spinner.errorString().toStdString());
            item->setParentItem(window->contentItem());
            window->show();
        } else {
            ownPage = std::make_unique<CameraCapturePage>();
            ownPage->setDossier(kDossier);
            ownPage->setCaptureCode(kCode);
            ownPage->start();
            page = ownPage.get();
        }
        if (!page || !waitFor([this] { return !page->loading() && page->controller(); }, 20000))
            throw std::runtime_error("the camera screen does not open the virtual camera");
    }

    // Turns the event loop until the condition holds; false after the time limit.
    bool waitFor(const std::function<bool()> &done, int limitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limitMs)
                return false;
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            if (page)
                QObject::connect(page, &CameraCapturePage::shotChanged, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // One press of the shutter, until the shot is stored and post-processed; the stored photo.
    QString shoot()
    {
        page->shutterPressed();
        if (!page->takingPicture())
            throw std::runtime_error("the shutter did not take the press");
        if (!waitFor([this] { return !page->processing() && !page->takingPicture(); }, 60000))
            throw std::runtime_error("the shot does not end");
        if (!QFile::exists(page->lastSavedFile()))
            throw std::runtime_error("the shot did not end with a stored photo");
        return page->lastSavedFile();
    }
};

// The finished photo must be the one the least work makes: same size, stamped, tagged.
void checkFinished(const QString &stored)
{
    const ExifAttributes tags = CompatExif::_readWithImage(stored);
    const auto header = ImageCodec::readHeader(Fixtures::readFile(stored));
    if (!header || header->width != kWidth || header->height != kHeight
        || tags.value(QStringLiteral("Software")) != QLatin1String("zentova_mobile")
        || tags.value(QStringLiteral("Model")) != QLatin1String("KX-720"))
        throw std::runtime_error("the shot did not leave a finished photo");
}

// Longest frame and longest interval between two frames' starts, in ms.
std::pair<double, double> frameFigures(const QList<FrameTiming> &frames)
{
    double worst = 0, gap = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        worst = std::max(worst, frames[i].durationMs());
        if (i > 0)
            gap = std::max(gap, double(frames[i].vsyncStartUs - frames[i - 1].vsyncStartUs) / 1000.0);
    }
    return {worst, gap};
}

// The window part, in this process on the display of DISPLAY: the frames drawn while the photos are taken,
// and for comparison during as long a time without a shot. One line: the number of frames, the longest
// frame, the longest interval between frames' starts, the longest stall of the UI thread (between two
// turns of a 1 ms timer), then the longest frame and interval without a shot; times in ms.
void framesOnly(const QString &cameraFolder, std::FILE *report)
{
    Screen screen(cameraFolder, true);
    FrameTimings timings;
    QList<FrameTiming> frames;
    bool recording = false;
    QObject::connect(&timings, &FrameTimings::reported, [&](const QList<FrameTiming> &batch) {
        if (recording)
            frames += batch;
    });
    timings.setWindow(screen.window.get());
    QElapsedTimer clock;
    qint64 lastTick = -1, stallNs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (recording && lastTick >= 0)
            stallNs = std::max(stallNs, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticker.start(1);
    screen.waitFor([] { return false; }, 1500); // the first frames and the preview

    QElapsedTimer shots;
    shots.start();
    recording = true;
    std::vector<qint64> shotStartsUs;
    for (int shot = 0; shot < kFrameShots; ++shot) {
        shotStartsUs.push_back(FrameTimings::nowUs());
        screen.shoot();
    }
    screen.waitFor([] { return false; }, 300); // the last batch
    recording = false;
    const QList<FrameTiming> during = std::exchange(frames, {});
    const double stallMs = double(stallNs) / 1e6;
    // The longest frame of each shot: a frame belongs to the last shot started before it.
    std::vector<double> perShot(shotStartsUs.size(), 0.0);
    for (const FrameTiming &frame : during) {
        const auto after = std::upper_bound(shotStartsUs.begin(), shotStartsUs.end(), frame.vsyncStartUs);
        if (after != shotStartsUs.begin()) {
            double &worstOfShot = perShot[std::size_t(after - shotStartsUs.begin() - 1)];
            worstOfShot = std::max(worstOfShot, frame.durationMs());
        }
    }

    const int spanMs = int(shots.elapsed());
    recording = true;
    screen.waitFor([] { return false; }, spanMs);
    recording = false;
    const QList<FrameTiming> idle = std::exchange(frames, {});

    // The control: as long with one core kept busy by a thread of its own, nothing asked of the UI thread.
    // Frames as long as during the shots mean they wait for the processor, not for the shots' UI work.
    std::atomic<bool> busy = true;
    std::thread burner([&busy] {
        volatile std::uint64_t x = 1;
        while (busy.load(std::memory_order_relaxed))
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    });
    recording = true;
    screen.waitFor([] { return false; }, spanMs);
    recording = false;
    busy = false;
    burner.join();
    if (during.size() < 2 || idle.size() < 2 || frames.size() < 2)
        throw std::runtime_error("the window drew no frames");
    const auto [worst, gap] = frameFigures(during);
    const auto [idleWorst, idleGap] = frameFigures(idle);
    const auto [busyWorst, busyGap] = frameFigures(frames);
    std::fprintf(report, "%lld %.1f %.1f %.1f %.1f %.1f %.1f %.1f", static_cast<long long>(during.size()),
        worst, gap, stallMs, idleWorst, idleGap, busyWorst, busyGap);
    for (const double ms : perShot)
        std::fprintf(report, " %.1f", ms);
    std::fprintf(report, "\n");
}

// Runs framesOnly in a child process under a private X server; its figures, or nothing when it failed.
std::optional<std::vector<double>> framesUnderXvfb(const QString &cameraFolder)
{
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(10000))
        return std::nullopt;
    QByteArray display;
    while (!display.contains('\n') && server.waitForReadyRead(10000))
        display += server.readAllStandardOutput();
    display = display.trimmed();
    std::optional<std::vector<double>> figures;
    if (!display.isEmpty()) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--frames"), cameraFolder});
        if (child.waitForFinished(300000) && child.exitStatus() == QProcess::NormalExit
            && child.exitCode() == 0) {
            const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() == 8 + kFrameShots) {
                figures.emplace();
                for (const QByteArray &part : parts)
                    figures->push_back(part.toDouble());
            }
        }
    }
    server.terminate();
    server.waitForFinished(5000);
    return figures;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home;
    const bool framesMode = argc == 3 && std::strcmp(argv[1], "--frames") == 0;
    if (!framesMode && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("capture_bench"));
    // The program's diagnostic lines go to standard output: the report gets its own copy of it, the lines
    // go nowhere.
    const int reportFd = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    std::FILE *report = fdopen(reportFd, "w");
    if (reportFd < 0 || devNull < 0 || !report || dup2(devNull, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "capture_bench: cannot set the output up\n");
        return 1;
    }
    close(devNull);

    try {
        if (framesMode) {
            framesOnly(QString::fromLocal8Bit(argv[2]), report);
            std::fflush(report);
            return 0;
        }
        const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
        QTemporaryDir cameraFolder;
        const QByteArray photo = makePhoto();
        const QString cameraFile = cameraFolder.filePath(QStringLiteral("camera.jpg"));
        Fixtures::writeFile(cameraFile, photo);
        Screen screen(cameraFolder.path(), false);

        const QString leastTarget = home.path() + QStringLiteral("/least.jpg");
        std::vector<double> shotMs, leastMs;
        for (int round = -1; round < rounds; ++round) { // round -1 warms up
            QElapsedTimer timer;
            timer.start();
            const QString stored = screen.shoot();
            const double shotTime = double(timer.nsecsElapsed()) / 1e6;
            checkFinished(stored);
            QFile::remove(stored);

            timer.start();
            leastWork(cameraFile, leastTarget);
            const double leastTime = double(timer.nsecsElapsed()) / 1e6;
            QFile::remove(leastTarget);
            if (round >= 0) {
                shotMs.push_back(shotTime);
                leastMs.push_back(leastTime);
            }
        }

        const double shotMedian = medianOf(shotMs), leastMedian = medianOf(leastMs);
        const double ratio = shotMedian / leastMedian;
        std::fprintf(report, "photo %d × %d, JPEG %.2f MB; median of %d rounds\n", kWidth, kHeight,
            double(photo.size()) / (1024.0 * 1024.0), rounds);
        std::fprintf(report, "%-34s %8.1f ms  least work %8.1f ms  ratio %.2f  (goal ≤ %.1f: %s)\n",
            "shutter to photo finished (stamp)", shotMedian, leastMedian, ratio, kGoal,
            ratio <= kGoal ? "met" : "missed");
        std::fflush(report);

        const auto frames = framesUnderXvfb(cameraFolder.path());
        if (!frames) {
            std::fprintf(report, "window while %d photos are taken: not measured (no X server or the window "
                                 "failed)\n",
                kFrameShots);
            return 1;
        }
        const double worst = (*frames)[1];
        QByteArrayList shotTexts;
        for (std::size_t i = 8; i < frames->size(); ++i)
            shotTexts.append(QByteArray::number((*frames)[i], 'f', 1));
        const QByteArray perShotText = shotTexts.join(", ");
        std::fprintf(report,
            "window while %d photos are taken: %.0f frames, longest frame %.1f ms (goal ≤ %.0f ms: %s), "
            "longest interval between frames %.1f ms, longest pause of the UI thread %.1f ms (its waits "
            "for the render thread included)\n"
            "longest frame of each shot:      %s ms\n"
            "window as long without a shot:   longest frame %.1f ms, longest interval between frames %.1f "
            "ms\n"
            "and with one core kept busy:     longest frame %.1f ms, longest interval between frames %.1f "
            "ms\n",
            kFrameShots, (*frames)[0], worst, kFrameGoalMs, worst <= kFrameGoalMs ? "met" : "missed",
            (*frames)[2], (*frames)[3], perShotText.constData(), (*frames)[4], (*frames)[5], (*frames)[6],
            (*frames)[7]);
        std::fflush(report);
        return ratio <= kGoal && worst <= kFrameGoalMs ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "capture_bench: %s\n", e.what());
        return 1;
    }
}
