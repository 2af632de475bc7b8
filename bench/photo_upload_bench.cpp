// The photo endpoint of the development API server against a server that throws the body away: the same
// curl -F upload of 12 photos of 1 MiB to both, in the same run. Goal: at most 1.5 times the discard time.
// Both servers run in processes of their own (the dev_server program and the bench's discard_server), and
// the times are curl's own transfer timings (-w), so that neither curl's start-up nor the benchmark's
// process weighs in. The benchmark is the identity provider the API server checks its RS256 token against.

#include "api_server.h"
#include "bench_support.h"
#include "process_timing.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace bench;

namespace {

constexpr int kPhotos = 12;
constexpr std::size_t kPhotoSize = 1024 * 1024;
constexpr int kRounds = 9;
constexpr double kGoal = 1.5;

struct Series {
    std::vector<double> transfer;
    std::vector<double> total;
};

} // namespace

int main()
{
    const auto work
        = std::filesystem::temp_directory_path() / ("photo_upload_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::mt19937 random(42);
    const std::vector<std::filesystem::path> photos = writeBenchPhotos(work, kPhotos, kPhotoSize, random);

    const BenchIssuer identity;
    const std::string &token = identity.token();
    bool failed = false;
    bool stored = false;
    Series discardRuns;
    Series apiRuns;
    double discardCpuMs = 0;
    double apiCpuMs = 0;
    {
        const ServerProcess discard({ZENTOVA_DISCARD_SERVER_EXE, std::to_string(ApiServer::kMaxBody)});
        const ServerProcess api({ZENTOVA_DEV_SERVER_EXE, "--port", "0", "--issuer", identity.issuer(),
            "--data-dir", (work / "data").string(), "--quiet"});
        if (discard.port() < 0 || api.port() < 0) {
            std::fprintf(stderr, "photo_upload_bench: a server did not start\n");
            std::filesystem::remove_all(work);
            return 1;
        }

        // Each upload goes to a dossier of its own, as new photos do.
        auto command = [&](int port, int round) {
            std::vector<std::string> args{"curl", "-sS", "-f", "-o", "/dev/null", "-H",
                "Authorization: Bearer " + token, "-F", "site=idf", "-F",
                "dossier=BENCH" + std::to_string(round), "-F", "upload_id=bench"};
            for (const auto &photo : photos) {
                args.push_back("-F");
                args.push_back("photos=@" + photo.string() + ";type=image/jpeg");
            }
            args.push_back("http://127.0.0.1:" + std::to_string(port) + "/v1/mobile/photos");
            return args;
        };
        const auto measure = [&](const ServerProcess &server, int round, Series &series, double &cpuMs) {
            const double cpuBefore = server.cpuMs();
            const std::optional<CurlRun> run = runCurlTimed(command(server.port(), round));
            cpuMs += server.cpuMs() - cpuBefore;
            if (!run)
                return false;
            series.transfer.push_back(run->transferMs);
            series.total.push_back(run->totalMs);
            return true;
        };
        Series warmUp;
        double ignored = 0;
        failed = !measure(discard, 0, warmUp, ignored) || !measure(api, 0, warmUp, ignored);
        for (int round = 1; round <= kRounds && !failed; ++round)
            failed = !measure(discard, round, discardRuns, discardCpuMs)
                || !measure(api, round, apiRuns, apiCpuMs);
        stored = std::filesystem::exists(
            work / ("data/idf/BENCH" + std::to_string(kRounds)) / photos.back().filename());
    }
    std::filesystem::remove_all(work);
    if (failed || !stored) {
        std::fprintf(stderr, "photo_upload_bench: an upload failed\n");
        return 1;
    }

    const double discardMs = median(discardRuns.transfer);
    const double apiMs = median(apiRuns.transfer);
    const double ratio = apiMs / discardMs;
    std::printf("curl -F, %d photos of 1 MiB, median of %d runs; curl's transfer time (-w: time_total - "
                "time_pretransfer), servers in processes of their own\n",
        kPhotos, kRounds);
    std::printf("  discard server : %7.1f ms  (time_total %7.1f ms)  server CPU %6.1f ms per upload\n",
        discardMs, median(discardRuns.total), discardCpuMs / kRounds);
    std::printf("  photo endpoint : %7.1f ms  (time_total %7.1f ms)  server CPU %6.1f ms per upload\n", apiMs,
        median(apiRuns.total), apiCpuMs / kRounds);
    std::printf(
        "  ratio          : %7.2f (goal <= %.1f) %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
    return ratio <= kGoal ? 0 : 1;
}
