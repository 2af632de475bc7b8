// Time and peak memory per 12-megapixel photo of the capture post-processing and of the preparation for
// upload, each beside its floor measured in the same run: the bare libjpeg-turbo decode/encode cycles that
// the operation cannot avoid.
#include "app/features/photos/presentation/photo_capture_processor.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/image_codec.h"
#include "app/utils/image_prepare.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/fake_platform.h"
#include "tests/support/picture_fixtures.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRuns = 7;

// A photo-like picture: smooth shapes with sensor-like noise, so that the JPEG has a camera's size.
QByteArray makePhoto()
{
    Picture p = Picture::blank(kWidth, kHeight);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 7.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            auto *px = p.pixel(x, y);
            const float base = 110.0f + 60.0f * std::sin(x * 0.004f) * std::cos(y * 0.006f)
                + 30.0f * std::sin((x + y) * 0.05f);
            px[0] = std::uint8_t(std::clamp(base + 20.0f + noise(random), 0.0f, 255.0f));
            px[1] = std::uint8_t(std::clamp(base + noise(random), 0.0f, 255.0f));
            px[2] = std::uint8_t(std::clamp(base - 25.0f + noise(random), 0.0f, 255.0f));
        }
    Fixtures::addCameraTags(p.exif);
    p.exif["Exif.Image.Orientation"] = std::uint16_t(1);
    p.exif["Exif.Photo.DateTimeOriginal"] = "2025:03:05 09:07:41";
    return ImageCodec::encode(p, 92);
}

// The bare cycle: decode to RGB (at a scale), encode at a quality (optionally after a size change).
void bareCycle(
    const QByteArray &jpeg, int quality, tjscalingfactor scale = {1, 1}, int outWidth = 0, int outHeight = 0)
{
    tjhandle dec = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(dec, reinterpret_cast<const unsigned char *>(jpeg.constData()),
        static_cast<unsigned long>(jpeg.size()), &w, &h, &sub, &cs);
    w = TJSCALED(w, scale);
    h = TJSCALED(h, scale);
    auto rgb = std::make_unique_for_overwrite<unsigned char[]>(std::size_t(w) * std::size_t(h) * 3);
    tjDecompress2(dec, reinterpret_cast<const unsigned char *>(jpeg.constData()),
        static_cast<unsigned long>(jpeg.size()), rgb.get(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(dec);
    tjhandle enc = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    tjCompress2(enc, rgb.get(), outWidth ? outWidth : w, 0, outHeight ? outHeight : h, TJPF_RGB, &out, &size,
        TJSAMP_420, quality, 0);
    tjFree(out);
    tjDestroy(enc);
}

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

struct Measure {
    double ms;
    double peakMb; // resident memory above the level before the run
};

// Runs the operations in turns (one warm-up round first), so that a change in the machine's load weighs on
// an operation and its floor alike; the median time of each, and its peak memory.
std::vector<Measure> measure(const std::vector<std::function<void()>> &operations)
{
    for (const auto &run : operations)
        run();
    std::vector<std::vector<double>> times(operations.size());
    std::vector<long> peaks(operations.size(), 0);
    for (int round = 0; round < kRuns; ++round) {
        for (std::size_t i = 0; i < operations.size(); ++i) {
            QFile clear(
                QStringLiteral("/proc/self/clear_refs")); // resets the peak (VmHWM) to the current size
            if (clear.open(QIODevice::WriteOnly))
                clear.write("5");
            clear.close();
            const long before = statusKb("VmRSS:");
            QElapsedTimer timer;
            timer.start();
            operations[i]();
            times[i].push_back(double(timer.nsecsElapsed()) / 1e6);
            peaks[i] = std::max(peaks[i], statusKb("VmHWM:") - before);
        }
    }
    std::vector<Measure> results;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        results.push_back({times[i][times[i].size() / 2], double(peaks[i]) / 1024.0});
    }
    return results;
}

void report(const char *name, const Measure &op, const Measure &floor)
{
    const double decodedMb = double(kWidth) * kHeight * 3 / (1024.0 * 1024.0);
    std::printf("%-34s %8.1f ms   floor %8.1f ms   ratio %.2f   peak +%.0f MB (%.2f × decoded %.0f MB)\n",
        name, op.ms, floor.ms, op.ms / floor.ms, op.peakMb, op.peakMb / decodedMb, decodedMb);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toUtf8());
    JsonPreferenceStore preferences(dir.filePath(QStringLiteral("preferences.json")));
    PlatformRegistry registry;
    registry.preferences = &preferences;
    FakeConnectivity connectivity;
    connectivity.addresses = {QStringLiteral("192.168.1.20")};
    registry.connectivity = &connectivity;
    AppContext::setPlatform(&registry);

    const QByteArray photo = makePhoto();
    const QString source = dir.filePath(QStringLiteral("Keltrix.20250305090741.123456.jpg"));
    Fixtures::writeFile(source, photo);
    std::printf("photo %d × %d, JPEG %.2f MB, median of %d runs\n", kWidth, kHeight,
        double(photo.size()) / (1024.0 * 1024.0), kRuns);

    {
        // Each run finishes a fresh copy of the camera's file, as the camera screen does.
        const QString stored = dir.filePath(QStringLiteral("stored.jpg"));
        const auto m = measure(
            {[&] {
                 Fixtures::writeFile(stored, photo);
                 QCoro::waitFor(PhotoCaptureProcessor::postProcessCaptured(QStringLiteral("123456"),
                     QStringLiteral("720"), true, {}, GeoPosition{48.856613, 2.352222, 35, 12.5}, stored));
             },
                [&] {
                    Fixtures::writeFile(stored, photo);
                    bareCycle(photo, 92);
                    bareCycle(photo, 95);
                }});
        report("postProcessCaptured (watermark)", m[0], m[1]);
    }

    for (const char *setting : {"2048", "original"}) {
        preferences.setString(PrefKeys::imageResize, QString::fromLatin1(setting));
        const auto prepare = [&] {
            if (QCoro::waitFor(prepareImageForUpload(source)) == source)
                std::fprintf(stderr, "preparation fell back to the source\n");
        };
        if (std::strcmp(setting, "2048") == 0) {
            const auto m = measure({prepare,
                [&] {
                    bareCycle(photo, 80, {1, 1}, 2048, 1536);
                },
                [&] {
                    bareCycle(photo, 80, {5, 8}, 2048, 1536);
                }});
            report("prepareImageForUpload \"2048\"", m[0], m[1]);
            report("  (floor with the 5/8 scaled decode)", m[0], m[2]);
        } else {
            const auto m = measure({prepare, [&] { bareCycle(photo, 80); }});
            report("prepareImageForUpload \"original\"", m[0], m[1]);
        }
    }
    return 0;
}
