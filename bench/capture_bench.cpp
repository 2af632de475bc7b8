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
//   capture_bench [rounds]      (default 9)
#include "app/features/photos/presentation/camera_capture_page.h"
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
#include <QTemporaryDir>
#include <QTimer>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr double kGoal = 1.2;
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

// The camera screen's controller on the virtual camera, with the settings of the measured shot.
struct Screen {
    MemoryPreferences preferences;
    FakeConnectivity connectivity;
    FakeLocation location;
    FakeSoundPlayer sound;
    FakeWakeLock wakeLock;
    VirtualCameraProvider cameras;
    PlatformRegistry registry;
    FakeUi ui;
    std::unique_ptr<CameraCapturePage> page;

    explicit Screen(const QString &cameraFolder)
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
        ui.push(QUrl(QStringLiteral("qrc:/qt/qml/Zentova/Photos/CameraCaptureView.qml")),
            {{QStringLiteral("dossier"), kDossier}, {QStringLiteral("captureCode"), kCode}});
        page = std::make_unique<CameraCapturePage>();
        page->setDossier(kDossier);
        page->setCaptureCode(kCode);
        page->start();
        if (!waitFor([this] { return !page->loading() && page->controller(); }, 20000))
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
            QObject::connect(page.get(), &CameraCapturePage::shotChanged, &loop, &QEventLoop::quit);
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

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    IsolatedHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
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
        const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
        QTemporaryDir cameraFolder;
        const QByteArray photo = makePhoto();
        const QString cameraFile = cameraFolder.filePath(QStringLiteral("camera.jpg"));
        Fixtures::writeFile(cameraFile, photo);
        Screen screen(cameraFolder.path());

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
        return ratio <= kGoal ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "capture_bench: %s\n", e.what());
        return 1;
    }
}
