// The photo upload client against curl: uploadFilesBatch of 12 photos of 1 MiB and `curl -F` with the same
// files, to the development API server on loopback, in the same run. Goal: at least 0.9 times curl's
// throughput. curl is timed by its own transfer timings (-w: time_total - time_pretransfer), which leave out
// its process start-up and its connection set-up (the client keeps its connection alive between uploads);
// the servers run in processes of their own (dev_server, discard_server), so that this process's CPU time
// is the client's, shown beside curl's. Then the memory of a 100 MiB batch sent to the discard server: the
// program's peak resident size may grow by less than 16 MiB (the files are streamed from disk, never loaded
// whole). Then the same 100 MiB batch (10 files of 10 MiB) side by side with `curl -F` to the discard server:
// throughput ratio (goal >= 0.9) and CPU ratio (client CPU over curl's whole process, goal <= 2.0). The
// benchmark is the identity provider the API server checks its RS256 token against.

#include "bench_support.h"
#include "process_timing.h"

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
constexpr int kBigRounds = 5;
constexpr double kCpuGoal = 2.0;

// Starts the peak resident size afresh from the current size, so that what the preparation (writing the
// files) raised it to does not hide the upload's own peak.
void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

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

struct ClientRun {
    double ms = -1; // -1 when the answer is not a success
    double cpuMs = 0;
};

// One uploadFilesBatch: its wall-clock time and the CPU time this process spent on it.
ClientRun timedUpload(const QString &token, const QString &dossier, const QStringList &files)
{
    const double cpuBefore = processCpuMs();
    QElapsedTimer timer;
    timer.start();
    const HttpResponse response = QCoro::waitFor(PhotosService::uploadFilesBatch(token,
        {{QStringLiteral("dossier"), dossier}, {QStringLiteral("upload_id"), QStringLiteral("bench")}}, files,
        {}, false));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return ClientRun{response.isSuccess() ? ms : -1, processCpuMs() - cpuBefore};
}

// `curl -F` with the same fields and files as uploadFilesBatch, to the photo endpoint on `port`.
std::vector<std::string> curlCommand(
    const std::string &token, const std::string &dossier, const QStringList &files, int port)
{
    std::vector<std::string> args{"curl", "-sS", "-f", "-o", "/dev/null", "-H", "Authorization: Bearer " + token,
        "-H", "Accept: application/json", "-F", "site=idf", "-F", "dossier=" + dossier, "-F", "upload_id=bench"};
    for (const QString &file : files) {
        args.push_back("-F");
        args.push_back("photos=@" + file.toStdString() + ";type=image/jpeg");
    }
    args.push_back("http://127.0.0.1:" + std::to_string(port) + "/v1/mobile/photos");
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const auto work
        = std::filesystem::temp_directory_path() / ("upload_client_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::mt19937 random(42);
    QStringList photos;
    for (const auto &photo : writeBenchPhotos(work, kPhotos, kPhotoSize, random))
        photos.append(QString::fromStdString(photo.string()));

    const BenchIssuer identity;
    const std::string &token = identity.token();
    const QString qtoken = QString::fromStdString(token);

    const ServerProcess api({ZENTOVA_DEV_SERVER_EXE, "--port", "0", "--issuer", identity.issuer(),
        "--data-dir", (work / "data").string(), "--quiet"});
    // The server that throws every body away, for the 100 MiB batch.
    const ServerProcess discard(
        {ZENTOVA_DISCARD_SERVER_EXE, std::to_string(std::size_t(kBigFiles + 1) * kBigFileSize)});
    const int apiPort = api.port();
    const int discardPort = discard.port();
    if (apiPort < 0 || discardPort < 0) {
        std::fprintf(stderr, "upload_client_bench: a server did not start\n");
        std::filesystem::remove_all(work);
        return 1;
    }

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
    QStringList big;
    {
        for (int i = 0; i < kBigFiles; ++i) {
            const auto path = work / ("big" + std::to_string(i) + ".jpg");
            writeRandomJpeg(path, kBigFileSize, random);
            big.append(QString::fromStdString(path.string()));
        }
        pointAt(discardPort);
        const QuietStdout quiet;
        if (timedUpload(qtoken, QStringLiteral("WARM"), {photos.first()}).ms >= 0) {
            resetPeakResident();
            const long before = peakResidentKiB();
            if (timedUpload(qtoken, QStringLiteral("BIG"), big).ms >= 0)
                growthKiB = peakResidentKiB() - before;
        }
    }

    pointAt(apiPort);
    auto command = [&](int round) {
        return curlCommand(token, "CURL" + std::to_string(round), photos, apiPort);
    };
    std::vector<double> curlTimes;
    std::vector<double> curlTotals;
    std::vector<double> curlCpu;
    std::vector<double> clientTimes;
    std::vector<double> clientCpu;
    std::optional<CurlRun> curlStart;
    bool failed = false;
    {
        const QuietStdout quiet;
        failed = !runCurlTimed(command(0))
            || timedUpload(qtoken, QStringLiteral("CLIENT0"), photos).ms < 0; // warm-up
        for (int round = 1; round <= kRounds && !failed; ++round) {
            const std::optional<CurlRun> curl = runCurlTimed(command(round));
            const ClientRun client
                = timedUpload(qtoken, QStringLiteral("CLIENT") + QString::number(round), photos);
            failed = !curl || client.ms < 0;
            if (failed)
                break;
            curlTimes.push_back(curl->transferMs);
            curlTotals.push_back(curl->totalMs);
            curlCpu.push_back(curl->cpuMs);
            clientTimes.push_back(client.ms);
            clientCpu.push_back(client.cpuMs);
        }
        // What curl's CPU time owes to its start-up alone: a run that sends nothing.
        curlStart = runCurlTimed({"curl", "-sS", "-o", "/dev/null", "file:///dev/null"});
    }

    // The 100 MiB batch side by side with curl, to the discard server (its work is in its own process).
    pointAt(discardPort);
    const auto bigCommand = [&] { return curlCommand(token, "BIG", big, discardPort); };
    std::vector<double> bigCurlTimes;
    std::vector<double> bigCurlCpu;
    std::vector<double> bigClientTimes;
    std::vector<double> bigClientCpu;
    {
        const QuietStdout quiet;
        failed = failed || timedUpload(qtoken, QStringLiteral("BIG"), big).ms < 0; // warm-up
        for (int round = 1; round <= kBigRounds && !failed; ++round) {
            const std::optional<CurlRun> curl = runCurlTimed(bigCommand());
            const ClientRun client = timedUpload(qtoken, QStringLiteral("BIG"), big);
            failed = !curl || client.ms < 0;
            if (failed)
                break;
            bigCurlTimes.push_back(curl->transferMs);
            bigCurlCpu.push_back(curl->cpuMs);
            bigClientTimes.push_back(client.ms);
            bigClientCpu.push_back(client.cpuMs);
        }
    }
    const bool stored = std::filesystem::exists(work / ("data/idf/CLIENT" + std::to_string(kRounds))
        / std::filesystem::path(photos.last().toStdString()).filename());
    std::filesystem::remove_all(work);
    if (failed || !stored || growthKiB < 0 || !curlStart) {
        std::fprintf(stderr, "upload_client_bench: an upload failed\n");
        return 1;
    }

    const double megabytes = double(kPhotos) * double(kPhotoSize) / (1024.0 * 1024.0);
    const double curlMs = median(curlTimes);
    const double clientMs = median(clientTimes);
    const double ratio = curlMs / clientMs; // client throughput relative to curl's
    const bool throughputMet = ratio >= kThroughputGoal;
    const bool memoryMet = growthKiB < kMemoryGoalKiB;
    std::printf("uploadFilesBatch vs curl -F, %d photos of 1 MiB to the development API (own process), "
                "median of %d runs\n",
        kPhotos, kRounds);
    std::printf(
        "  curl -F          : %7.1f ms  (%6.1f MiB/s)  transfer once connected (-w); time_total %.1f ms\n",
        curlMs, megabytes / (curlMs / 1000.0), median(curlTotals));
    std::printf("  uploadFilesBatch : %7.1f ms  (%6.1f MiB/s)  call to answer, connection kept alive\n",
        clientMs, megabytes / (clientMs / 1000.0));
    std::printf("  CPU time         : client %.1f ms per upload; curl %.1f ms per process, of which %.1f ms "
                "start-up alone\n",
        median(clientCpu), median(curlCpu), curlStart->cpuMs);
    std::printf("  throughput ratio : %7.2f (goal >= %.1f) %s\n", ratio, kThroughputGoal,
        throughputMet ? "met" : "MISSED");
    std::printf("  peak memory growth, %d MiB batch: %ld KiB (goal < %ld KiB) %s\n", kBigFiles * 10,
        growthKiB, kMemoryGoalKiB, memoryMet ? "met" : "MISSED");

    const double bigMegabytes = double(kBigFiles) * double(kBigFileSize) / (1024.0 * 1024.0);
    const double bigCurlMs = median(bigCurlTimes);
    const double bigClientMs = median(bigClientTimes);
    const double bigRatio = bigCurlMs / bigClientMs;
    const double cpuRatio = median(bigClientCpu) / median(bigCurlCpu);
    const bool bigThroughputMet = bigRatio >= kThroughputGoal;
    const bool cpuMet = cpuRatio <= kCpuGoal;
    std::printf("uploadFilesBatch vs curl -F, %d files of 10 MiB to the discard server (own process), median "
                "of %d runs\n",
        kBigFiles, kBigRounds);
    std::printf("  curl -F          : %7.1f ms  (%6.1f MiB/s)  transfer once connected (-w); CPU %.1f ms per "
                "process\n",
        bigCurlMs, bigMegabytes / (bigCurlMs / 1000.0), median(bigCurlCpu));
    std::printf("  uploadFilesBatch : %7.1f ms  (%6.1f MiB/s)  call to answer; CPU %.1f ms\n", bigClientMs,
        bigMegabytes / (bigClientMs / 1000.0), median(bigClientCpu));
    std::printf("  throughput ratio : %7.2f (goal >= %.1f) %s   CPU ratio: %.2f (goal <= %.1f) %s\n", bigRatio,
        kThroughputGoal, bigThroughputMet ? "met" : "MISSED", cpuRatio, kCpuGoal, cpuMet ? "met" : "MISSED");
    return throughputMet && memoryMet && bigThroughputMet && cpuMet ? 0 : 1;
}
