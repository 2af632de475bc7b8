// The photo endpoint of the development API server against a server that throws the body away: the same
// curl -F upload of 12 photos of 1 MiB to both, in the same run. Goal: at most 1.5 times the discard time.
// The benchmark is its own identity provider (discovery document, key set, one signed access token), so
// the API server checks a real RS256 token as it does in use.

#include "api_server.h"
#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace bench;

namespace {

constexpr int kPhotos = 12;
constexpr std::size_t kPhotoSize = 1024 * 1024;
constexpr int kRounds = 9;
constexpr double kGoal = 1.5;

} // namespace

int main()
{
    const auto work = std::filesystem::temp_directory_path() / ("photo_upload_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::vector<std::string> photos;
    std::mt19937 random(42);
    for (int i = 0; i < kPhotos; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Keltrix.202412150930%02d.BENCH.jpg", i);
        photos.push_back((work / name).string());
        writeRandomJpeg(photos.back(), kPhotoSize, random);
    }

    const BenchIssuer identity;
    const std::string &issuer = identity.issuer();
    const std::string &token = identity.token();
    const DiscardServer discard(ApiServer::kMaxBody);
    const int discardPort = discard.port();

    ApiServer api({issuer, work / "data", true});
    const int apiPort = api.bind(0);
    Running apiThread([&] { api.serve(); }, [&] { api.stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Each upload goes to a dossier of its own, as new photos do.
    auto command = [&](int port, int round) {
        std::vector<std::string> args{"curl", "-sS", "-f", "-o", "/dev/null", "-H", "Authorization: Bearer " + token,
                                      "-F", "site=idf", "-F", "dossier=BENCH" + std::to_string(round), "-F", "upload_id=bench"};
        for (const auto &photo : photos) {
            args.push_back("-F");
            args.push_back("photos=@" + photo + ";type=image/jpeg");
        }
        args.push_back("http://127.0.0.1:" + std::to_string(port) + "/v1/mobile/photos");
        return args;
    };
    std::vector<double> discardTimes;
    std::vector<double> apiTimes;
    bool failed = runCurl(command(discardPort, 0)) < 0 || runCurl(command(apiPort, 0)) < 0; // warm-up
    for (int round = 1; round <= kRounds && !failed; ++round) {
        discardTimes.push_back(runCurl(command(discardPort, round)));
        apiTimes.push_back(runCurl(command(apiPort, round)));
        failed = discardTimes.back() < 0 || apiTimes.back() < 0;
    }
    const bool stored = std::filesystem::exists(work / ("data/idf/BENCH" + std::to_string(kRounds))
                                                / std::filesystem::path(photos.back()).filename());
    std::filesystem::remove_all(work);
    if (failed || !stored) {
        std::fprintf(stderr, "photo_upload_bench: an upload failed\n");
        return 1;
    }

    const double discardMs = median(discardTimes);
    const double apiMs = median(apiTimes);
    const double ratio = apiMs / discardMs;
    std::printf("curl -F, %d photos of 1 MiB, median of %d runs\n", kPhotos, kRounds);
    std::printf("  discard server : %7.1f ms\n", discardMs);
    std::printf("  photo endpoint : %7.1f ms\n", apiMs);
    std::printf("  ratio          : %7.2f (goal <= %.1f) %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
    return ratio <= kGoal ? 0 : 1;
}
