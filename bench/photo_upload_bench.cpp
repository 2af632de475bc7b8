// The photo endpoint of the development API server against a server that throws the body away: the same
// curl -F upload of 12 photos of 1 MiB to both, in the same run. Goal: at most 1.5 times the discard time.
// The benchmark is its own identity provider (discovery document, key set, one signed access token), so
// the API server checks a real RS256 token as it does in use.

#include "api_server.h"
#include "base64url.h"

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
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int kPhotos = 12;
constexpr std::size_t kPhotoSize = 1024 * 1024;
constexpr int kRounds = 9;
constexpr double kGoal = 1.5;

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
        && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(input.data()), input.size()) == 1) {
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
    explicit Running(std::function<void()> serve)
        : m_thread(std::move(serve))
    {
    }
    void stopWith(std::function<void()> stop) { m_stop = std::move(stop); }
    ~Running()
    {
        if (m_stop)
            m_stop();
        m_thread.join();
    }

private:
    std::thread m_thread;
    std::function<void()> m_stop;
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

} // namespace

int main()
{
    const auto work = std::filesystem::temp_directory_path() / ("photo_upload_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    std::vector<std::string> photos;
    std::mt19937 random(42);
    for (int i = 0; i < kPhotos; ++i) {
        std::string bytes(kPhotoSize, '\0');
        for (auto &byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
        bytes.replace(bytes.size() - 2, 2, "\xFF\xD9");
        char name[64];
        std::snprintf(name, sizeof name, "Keltrix.202412150930%02d.BENCH.jpg", i);
        photos.push_back((work / name).string());
        std::ofstream(photos.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // The identity provider: one key, its discovery document and key set.
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
    httplib::Server issuerServer;
    const int issuerPort = issuerServer.bind_to_any_port("127.0.0.1");
    const std::string issuer = "http://127.0.0.1:" + std::to_string(issuerPort) + "/realms/zentova";
    const nlohmann::json jwks{{"keys", {{{"kty", "RSA"}, {"kid", "bench"}, {"use", "sig"}, {"alg", "RS256"},
                                         {"n", bigNumParam(key.get(), OSSL_PKEY_PARAM_RSA_N)},
                                         {"e", bigNumParam(key.get(), OSSL_PKEY_PARAM_RSA_E)}}}}};
    issuerServer.Get("/realms/zentova/.well-known/openid-configuration", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(nlohmann::json{{"issuer", issuer}, {"jwks_uri", issuer + "/jwks"}}.dump(), "application/json");
    });
    issuerServer.Get("/realms/zentova/jwks", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(jwks.dump(), "application/json");
    });
    Running issuerThread([&] { issuerServer.listen_after_bind(); });
    issuerThread.stopWith([&] { issuerServer.stop(); });

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string signedPart = base64UrlEncode(R"({"alg":"RS256","typ":"at+jwt","kid":"bench"})") + "."
                                   + base64UrlEncode(nlohmann::json{{"iss", issuer}, {"sub", "bench"}, {"iat", now},
                                                                    {"exp", now + 3600}}.dump());
    const std::string token = signedPart + "." + base64UrlEncode(signRs256(key.get(), signedPart));

    // The server that throws every body away.
    httplib::Server discard;
    discard.set_tcp_nodelay(true);
    discard.set_payload_max_length(ApiServer::kMaxBody);
    discard.Post("/v1/mobile/photos", [](const httplib::Request &, httplib::Response &res, const httplib::ContentReader &reader) {
        reader([](const httplib::MultipartFormData &) { return true; }, [](const char *, std::size_t) { return true; });
        res.set_content(R"({"ok":true})", "application/json");
    });
    const int discardPort = discard.bind_to_any_port("127.0.0.1");
    Running discardThread([&] { discard.listen_after_bind(); });
    discardThread.stopWith([&] { discard.stop(); });

    ApiServer api({issuer, work / "data", true});
    const int apiPort = api.bind(0);
    Running apiThread([&] { api.serve(); });
    apiThread.stopWith([&] { api.stop(); });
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
