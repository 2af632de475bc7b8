// The photo upload client against curl: uploadFilesBatch of 12 photos of 1 MiB and `curl -F` with the same
// files, to the development API server on loopback, in the same run. Goal: at least 0.9 times curl's
// throughput. Then the memory of a 100 MiB batch sent to a server that throws the body away: the program's
// peak resident size may grow by less than 16 MiB (the files are streamed from disk, never loaded whole).
// The benchmark is its own identity provider (discovery document, key set, one signed access token).

#include "api_server.h"
#include "base64url.h"

#include "app/services/app_context.h"
#include "app/services/photos_service.h"
#include "app/services/preference_keys.h"
#include "platform/platform_registry.h"
#include "platform/qt/json_preference_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kPhotos = 12;
constexpr std::size_t kPhotoSize = 1024 * 1024;
constexpr int kRounds = 9;
constexpr double kThroughputGoal = 0.9;
constexpr int kBigFiles = 10;
constexpr std::size_t kBigFileSize = 10 * 1024 * 1024;
constexpr long kMemoryGoalKiB = 16 * 1024;

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

std::string bigNumParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return {};
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    return base64UrlEncode(bytes);
}

std::string signRs256(EVP_PKEY *key, const std::string &input)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    std::size_t length = 0;
    std::string signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(input.data()),
               input.size())
            == 1) {
        signature.resize(length);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
            reinterpret_cast<const unsigned char *>(input.data()), input.size());
        signature.resize(length);
    }
    EVP_MD_CTX_free(context);
    return signature;
}

// Serves a server on its own thread until the object ends.
class Running {
public:
    Running(std::function<void()> serve, std::function<void()> stop)
        : m_stop(std::move(stop))
        , m_thread(std::move(serve))
    {
    }
    ~Running()
    {
        m_stop();
        m_thread.join();
    }

private:
    std::function<void()> m_stop;
    std::thread m_thread;
};

double runCurl(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

void writeRandomJpeg(const std::filesystem::path &path, std::size_t size, std::mt19937 &random)
{
    std::string bytes(size, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
    bytes.replace(bytes.size() - 2, 2, "\xFF\xD9");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

    // The identity provider: one key, its discovery document and key set.
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
    httplib::Server issuerServer;
    const int issuerPort = issuerServer.bind_to_any_port("127.0.0.1");
    const std::string issuer = "http://127.0.0.1:" + std::to_string(issuerPort) + "/realms/zentova";
    const nlohmann::json jwks{{"keys", {{{"kty", "RSA"}, {"kid", "bench"}, {"use", "sig"}, {"alg", "RS256"},
                                           {"n", bigNumParam(key.get(), OSSL_PKEY_PARAM_RSA_N)},
                                           {"e", bigNumParam(key.get(), OSSL_PKEY_PARAM_RSA_E)}}}}};
    issuerServer.Get("/realms/zentova/.well-known/openid-configuration",
        [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(nlohmann::json{{"issuer", issuer}, {"jwks_uri", issuer + "/jwks"}}.dump(), "application/json");
        });
    issuerServer.Get("/realms/zentova/jwks",
        [&](const httplib::Request &, httplib::Response &res) { res.set_content(jwks.dump(), "application/json"); });
    Running issuerThread([&] { issuerServer.listen_after_bind(); }, [&] { issuerServer.stop(); });

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string signedPart = base64UrlEncode(R"({"alg":"RS256","typ":"at+jwt","kid":"bench"})") + "."
        + base64UrlEncode(
            nlohmann::json{{"iss", issuer}, {"sub", "bench"}, {"iat", now}, {"exp", now + 3600}}.dump());
    const std::string token = signedPart + "." + base64UrlEncode(signRs256(key.get(), signedPart));
    const QString qtoken = QString::fromStdString(token);

    ApiServer api({issuer, work / "data", true});
    const int apiPort = api.bind(0);
    Running apiThread([&] { api.serve(); }, [&] { api.stop(); });

    // The server that throws every body away, for the 100 MiB batch.
    httplib::Server discard;
    discard.set_tcp_nodelay(true);
    discard.set_payload_max_length(std::size_t(kBigFiles + 1) * kBigFileSize);
    discard.Post("/v1/mobile/photos",
        [](const httplib::Request &, httplib::Response &res, const httplib::ContentReader &reader) {
            reader([](const httplib::MultipartFormData &) { return true; },
                [](const char *, std::size_t) { return true; });
            res.set_content(R"({"ok":true})", "application/json");
        });
    const int discardPort = discard.bind_to_any_port("127.0.0.1");
    Running discardThread([&] { discard.listen_after_bind(); }, [&] { discard.stop(); });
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
