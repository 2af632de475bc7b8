// The photo upload client against curl: uploadFilesBatch of 12 photos of 1 MiB and `curl -F` with the same
// files, to the development API server on loopback, in the same run. Goal: at least 0.9 times curl's
// throughput. Then the memory of a 100 MiB batch sent to a server that throws the body away: the program's
// peak resident size may grow by less than 16 MiB (the files are streamed from disk, never loaded whole).
// The benchmark is its own identity provider (discovery document, key set, one signed access token).

#include "api_server.h"
#include "bench_support.h"

#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace bench;

namespace {

constexpr int kPhotos = 12;
constexpr std::size_t kPhotoSize = 1024 * 1024;
constexpr int kRounds = 9;
constexpr double kThroughputGoal = 0.9;
constexpr int kBigFiles = 10;
constexpr std::size_t kBigFileSize = 10 * 1024 * 1024;
constexpr long kMemoryGoalKiB = 16 * 1024;

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The client's diagnostic lines go to standard output: silenced while measuring.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

// Milliseconds of one uploadFilesBatch, or -1 when the answer is not a success.
double timedUpload(const QString &token, const QString &dossier, const QStringList &files)
{
    QElapsedTimer timer;
    timer.start();
    const HttpResponse response = QCoro::waitFor(PhotosService::uploadFilesBatch(token,
        {{QStringLiteral("dossier"), dossier}, {QStringLiteral("upload_id"), QStringLiteral("bench")}}, files, {},
        false));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return response.isSuccess() ? ms : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const auto work = std::filesystem::temp_directory_path() / ("upload_client_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::mt19937 random(42);
    QStringList photos;
    for (int i = 0; i < kPhotos; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Keltrix.202412150930%02d.BENCH.jpg", i);
        writeRandomJpeg(work / name, kPhotoSize, random);
        photos.append(QString::fromStdString((work / name).string()));
    }

    const BenchIssuer identity;
    const std::string &token = identity.token();
    const QString qtoken = QString::fromStdString(token);

    ApiServer api({identity.issuer(), work / "data", true});
    const int apiPort = api.bind(0);
    Running apiThread([&] { api.serve(); }, [&] { api.stop(); });

    // The server that throws every body away, for the 100 MiB batch.
    const DiscardServer discard(std::size_t(kBigFiles + 1) * kBigFileSize);
    const int discardPort = discard.port();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    JsonPreferenceStore preferences(QString::fromStdString((work / "preferences.json").string()));
    PlatformRegistry platform;
    platform.preferences = &preferences;
    AppContext::setPlatform(&platform);
    preferences.setString(PrefKeys::region, QStringLiteral("idf"));
    const auto pointAt = [&](int port) {
        preferences.setString(PrefKeys::apiUrl, QStringLiteral("http://127.0.0.1:%1/v1/mobile").arg(port));
    };

    // Memory first, before anything else has raised the peak: one small request warms the client up.
    long growthKiB = -1;
    {
        QStringList big;
        for (int i = 0; i < kBigFiles; ++i) {
            const auto path = work / ("big" + std::to_string(i) + ".jpg");
            writeRandomJpeg(path, kBigFileSize, random);
            big.append(QString::fromStdString(path.string()));
        }
        pointAt(discardPort);
        const QuietStdout quiet;
        if (timedUpload(qtoken, QStringLiteral("WARM"), {photos.first()}) >= 0) {
            const long before = peakResidentKiB();
            if (timedUpload(qtoken, QStringLiteral("BIG"), big) >= 0)
                growthKiB = peakResidentKiB() - before;
        }
    }

    pointAt(apiPort);
    auto command = [&](int round) {
        std::vector<std::string> args{"curl", "-sS", "-f", "-o", "/dev/null", "-H", "Authorization: Bearer " + token,
            "-H", "Accept: application/json", "-F", "site=idf", "-F", "dossier=CURL" + std::to_string(round), "-F",
            "upload_id=bench"};
        for (const QString &photo : photos) {
            args.push_back("-F");
            args.push_back("photos=@" + photo.toStdString() + ";type=image/jpeg");
        }
        args.push_back("http://127.0.0.1:" + std::to_string(apiPort) + "/v1/mobile/photos");
        return args;
    };
    std::vector<double> curlTimes;
    std::vector<double> clientTimes;
    bool failed = false;
    {
        const QuietStdout quiet;
        failed = runCurl(command(0)) < 0 || timedUpload(qtoken, QStringLiteral("CLIENT0"), photos) < 0; // warm-up
        for (int round = 1; round <= kRounds && !failed; ++round) {
            curlTimes.push_back(runCurl(command(round)));
            clientTimes.push_back(timedUpload(qtoken, QStringLiteral("CLIENT") + QString::number(round), photos));
            failed = curlTimes.back() < 0 || clientTimes.back() < 0;
        }
    }
    const bool stored = std::filesystem::exists(
        work / ("data/idf/CLIENT" + std::to_string(kRounds)) / std::filesystem::path(photos.last().toStdString()).filename());
    std::filesystem::remove_all(work);
    if (failed || !stored || growthKiB < 0) {
        std::fprintf(stderr, "upload_client_bench: an upload failed\n");
        return 1;
    }

    const double megabytes = double(kPhotos) * double(kPhotoSize) / (1024.0 * 1024.0);
    const double curlMs = median(curlTimes);
    const double clientMs = median(clientTimes);
    const double ratio = curlMs / clientMs; // client throughput relative to curl's
    const bool throughputMet = ratio >= kThroughputGoal;
    const bool memoryMet = growthKiB < kMemoryGoalKiB;
    std::printf("uploadFilesBatch vs curl -F, %d photos of 1 MiB to the development API, median of %d runs\n", kPhotos,
        kRounds);
    std::printf("  curl -F          : %7.1f ms  (%6.1f MiB/s)\n", curlMs, megabytes / (curlMs / 1000.0));
    std::printf("  uploadFilesBatch : %7.1f ms  (%6.1f MiB/s)\n", clientMs, megabytes / (clientMs / 1000.0));
    std::printf("  throughput ratio : %7.2f (goal >= %.1f) %s\n", ratio, kThroughputGoal, throughputMet ? "met" : "MISSED");
    std::printf("  peak memory growth, %d MiB batch: %ld KiB (goal < %ld KiB) %s\n", kBigFiles * 10, growthKiB,
        kMemoryGoalKiB, memoryMet ? "met" : "MISSED");
    return throughputMet && memoryMet ? 0 : 1;
}
