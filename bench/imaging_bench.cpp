// Time and peak memory per 12-megapixel photo of the capture post-processing and of the preparation for
// upload, each beside its floor measured in the same run: the bare libjpeg-turbo work that the operation
// cannot avoid.
//
// Times: the median of several rounds in this process, the operations and their floors in turns so that a
// change in the machine's load weighs on both alike. Peak memory: each operation once in a fresh process
// (this program started again with --peak NAME), so that no block freed by an earlier run is reused; the
// figure is the highest resident size during the operation above the size just before it.
//
//   imaging_bench                 the whole report
//   imaging_bench --peak NAME DIR one operation's peak in kB, on DIR/photo.jpg (used by the report)
#include "app/features/photos/presentation/photo_capture_processor.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/utils/image_codec.h"
#include "app/services/image_prepare.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"
#include "tests/support/fake_platform.h"
#include "tests/support/picture_fixtures.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRuns = 7;
constexpr int kPeakRuns = 3;
constexpr int kTargetWidth = 2048; // image_resize "2048" on a landscape 4:3 photo
constexpr int kTargetHeight = 1536;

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

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// Straight libjpeg-turbo decode to RGB at a scale factor.
Rgb bareDecode(const QByteArray &jpeg, tjscalingfactor scale = {1, 1})
{
    tjhandle dec = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(dec, data, size, &w, &h, &sub, &cs) != 0)
        throw std::runtime_error(tjGetErrorStr2(dec));
    Rgb out{TJSCALED(w, scale), TJSCALED(h, scale), {}};
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    if (tjDecompress2(dec, data, size, out.pixels.data(), out.width, 0, out.height, TJPF_RGB, 0) != 0)
        throw std::runtime_error(tjGetErrorStr2(dec));
    tjDestroy(dec);
    return out;
}

// Straight libjpeg-turbo encode, baseline 4:2:0.
QByteArray bareEncode(const Rgb &picture, int quality)
{
    tjhandle enc = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(enc, picture.pixels.data(), picture.width, 0, picture.height, TJPF_RGB, &out, &size,
            TJSAMP_420, quality, 0)
        != 0)
        throw std::runtime_error(tjGetErrorStr2(enc));
    QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(enc);
    return bytes;
}

// The smallest scale factor whose decode still covers the target, as the preparation chooses it.
tjscalingfactor coveringScale(int width, int height, int targetWidth, int targetHeight)
{
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; i < count; ++i)
        if (double(factors[i].num) / factors[i].denom < double(best.num) / best.denom
            && TJSCALED(width, factors[i]) >= targetWidth && TJSCALED(height, factors[i]) >= targetHeight)
            best = factors[i];
    return best;
}

// Nearest-neighbour resampling, the preparation's own way of reaching the exact size.
Rgb resized(const Rgb &in, int width, int height)
{
    Rgb out{width, height, {}};
    out.pixels.resize(std::size_t(width) * std::size_t(height) * 3);
    std::vector<std::size_t> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[std::size_t(x)] = std::size_t(std::int64_t(x) * in.width / width) * 3;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = in.pixels.data()
            + std::size_t(std::int64_t(y) * in.height / height) * std::size_t(in.width) * 3;
        unsigned char *dest = out.pixels.data() + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x, dest += 3)
            std::memcpy(dest, row + columns[std::size_t(x)], 3);
    }
    return out;
}

// The preparation's floor: the same scaled decode, the resize to the target, the encode at quality 80.
QByteArray preparationFloor(const QByteArray &jpeg)
{
    const Rgb decoded = bareDecode(jpeg, coveringScale(kWidth, kHeight, kTargetWidth, kTargetHeight));
    return bareEncode(resized(decoded, kTargetWidth, kTargetHeight), 80);
}

// Means of the three channels over a grid of cells: what a picture shows once the noise is averaged away.
std::vector<double> cellMeans(const Rgb &picture, int cellsX, int cellsY)
{
    std::vector<double> means(std::size_t(cellsX) * std::size_t(cellsY) * 3, 0.0);
    for (int cy = 0; cy < cellsY; ++cy)
        for (int cx = 0; cx < cellsX; ++cx) {
            const int x0 = cx * picture.width / cellsX, x1 = (cx + 1) * picture.width / cellsX;
            const int y0 = cy * picture.height / cellsY, y1 = (cy + 1) * picture.height / cellsY;
            double sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[c]
                            += picture
                                   .pixels[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 3
                                       + std::size_t(c)];
            const double n = double(x1 - x0) * double(y1 - y0);
            for (int c = 0; c < 3; ++c)
                means[(std::size_t(cy) * std::size_t(cellsX) + std::size_t(cx)) * 3 + std::size_t(c)]
                    = sum[c] / n;
        }
    return means;
}

// A floor that computes something else proves nothing: its output must be the photo at the target size.
// Mean difference of 100 × 75 cell means from the full-size photo's, in levels; a sheared picture is far off.
double floorDeviation(const QByteArray &photo, const QByteArray &floorOutput)
{
    const Rgb out = bareDecode(floorOutput);
    if (out.width != kTargetWidth || out.height != kTargetHeight)
        throw std::runtime_error("the floor's output has the wrong size");
    const std::vector<double> expected = cellMeans(bareDecode(photo), 100, 75);
    const std::vector<double> got = cellMeans(out, 100, 75);
    double total = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        total += std::abs(got[i] - expected[i]);
    return total / double(got.size());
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

// The setting of one bench process: a preference store, a connectivity fake, a private temporary folder.
struct Environment {
    QTemporaryDir tmp;
    JsonPreferenceStore preferences;
    FakeConnectivity connectivity;
    PlatformRegistry registry;

    explicit Environment(const QString &dir)
        : preferences(dir + QStringLiteral("/preferences.json"))
    {
        qputenv("TMPDIR", tmp.path().toUtf8());
        registry.preferences = &preferences;
        connectivity.addresses = {QStringLiteral("192.168.1.20")};
        registry.connectivity = &connectivity;
        AppContext::setPlatform(&registry);
    }
};

// Every measured operation by name: the program's operations and their floors, on the photo in dir.
std::map<std::string, std::function<void()>> operations(
    Environment &env, const QString &dir, const QByteArray &photo)
{
    const QString source = dir + QStringLiteral("/Keltrix.20250305090741.123456.jpg");
    const QString stored = dir + QStringLiteral("/stored.jpg");
    const auto prepare = [&env, source](const char *setting) {
        return [&env, source, setting] {
            env.preferences.setString(PrefKeys::imageResize, QString::fromLatin1(setting));
            if (QCoro::waitFor(prepareImageForUpload(source, env.tmp.path())) == source)
                throw std::runtime_error("the preparation fell back to the source");
        };
    };
    return {
        // Each run finishes a fresh copy of the camera's file, as the camera screen does.
        {"postprocess",
            [&photo, stored] {
                Fixtures::writeFile(stored, photo);
                QCoro::waitFor(PhotoCaptureProcessor::postProcessCaptured(QStringLiteral("123456"),
                    QStringLiteral("720"), true, {}, GeoPosition{48.856613, 2.352222, 35, 12.5}, stored));
            }},
        // One decode and one encode at 92 (stamp and tags go into that one pass), the file written.
        {"postprocess-floor",
            [&photo, stored] {
                Fixtures::writeFile(stored, photo);
                Fixtures::writeFile(stored, bareEncode(bareDecode(photo), 92));
            }},
        {"prepare-2048", prepare("2048")},
        {"prepare-2048-floor", [&photo] { (void)preparationFloor(photo); }},
        {"prepare-original", prepare("original")},
        {"prepare-original-floor", [&photo] { (void)bareEncode(bareDecode(photo), 80); }},
    };
}

// In a fresh process: the peak resident size during one run of the operation, in kB above the size before.
int peakOnly(const std::string &name, const QString &dir)
{
    Environment env(dir);
    const QByteArray photo = Fixtures::readFile(dir + QStringLiteral("/photo.jpg"));
    auto all = operations(env, dir, photo);
    const auto it = all.find(name);
    if (photo.isEmpty() || it == all.end())
        return 2;
    QFile clear(QStringLiteral("/proc/self/clear_refs")); // resets the peak (VmHWM) to the current size
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 3;
    clear.close();
    const long before = statusKb("VmRSS:");
    it->second();
    std::printf("%ld\n", statusKb("VmHWM:") - before);
    return 0;
}

// The highest of a few fresh-process peaks of the operation, in MB.
double peakMb(const std::string &name, const QString &dir)
{
    long highest = -1;
    for (int run = 0; run < kPeakRuns; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--peak"), QString::fromStdString(name), dir});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            throw std::runtime_error("the peak measurement of " + name + " failed");
        // The figure is the last line: the operation's own log lines come before it.
        bool ok = false;
        const long kb = child.readAllStandardOutput().trimmed().split('\n').last().toLong(&ok);
        if (!ok || kb <= 0)
            throw std::runtime_error("no peak figure from the measurement of " + name);
        highest = std::max(highest, kb);
    }
    return double(highest) / 1024.0;
}

// The median time of each operation over rounds that run them in turns, after one warm-up round.
std::vector<double> medianMs(const std::vector<std::function<void()>> &runs)
{
    for (const auto &run : runs)
        run();
    std::vector<std::vector<double>> times(runs.size());
    for (int round = 0; round < kRuns; ++round)
        for (std::size_t i = 0; i < runs.size(); ++i) {
            QElapsedTimer timer;
            timer.start();
            runs[i]();
            times[i].push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    std::vector<double> medians;
    for (auto &t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

void report(const char *label, double ms, double floorMs, double peak, double floorPeak, double decodedMb)
{
    std::printf("%-34s %8.1f ms  floor %8.1f ms  ratio %.2f   peak +%5.1f MB  floor +%5.1f MB  ratio %.2f  "
                "(decoded picture %.1f MB)\n",
        label, ms, floorMs, ms / floorMs, peak, floorPeak, peak / floorPeak, decodedMb);
    std::fflush(stdout);
}

double decodedMb(tjscalingfactor scale)
{
    return double(TJSCALED(kWidth, scale)) * double(TJSCALED(kHeight, scale)) * 3 / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
            return peakOnly(argv[2], QString::fromLocal8Bit(argv[3]));

        QTemporaryDir dir;
        const QByteArray photo = makePhoto();
        Fixtures::writeFile(dir.filePath(QStringLiteral("photo.jpg")), photo);
        Fixtures::writeFile(dir.filePath(QStringLiteral("Keltrix.20250305090741.123456.jpg")), photo);
        Environment env(dir.path());
        auto all = operations(env, dir.path(), photo);
        std::printf(
            "photo %d × %d, JPEG %.2f MB; times: median of %d runs; peaks: highest of %d fresh processes\n",
            kWidth, kHeight, double(photo.size()) / (1024.0 * 1024.0), kRuns, kPeakRuns);

        const double deviation = floorDeviation(photo, preparationFloor(photo));
        std::printf("preparation floor: %d × %d, mean deviation from the photo %.2f levels\n", kTargetWidth,
            kTargetHeight, deviation);
        if (deviation > 4.0)
            throw std::runtime_error("the preparation floor does not produce the photo at the target size");

        const struct {
            const char *label;
            std::string name;
            tjscalingfactor scale;
        } rows[] = {
            {"postProcessCaptured (watermark)", "postprocess", {1, 1}},
            {"prepareImageForUpload \"2048\"", "prepare-2048",
                coveringScale(kWidth, kHeight, kTargetWidth, kTargetHeight)},
            {"prepareImageForUpload \"original\"", "prepare-original", {1, 1}},
        };
        for (const auto &row : rows) {
            const auto ms = medianMs({all.at(row.name), all.at(row.name + "-floor")});
            report(row.label, ms[0], ms[1], peakMb(row.name, dir.path()),
                peakMb(row.name + "-floor", dir.path()), decodedMb(row.scale));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "imaging_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
