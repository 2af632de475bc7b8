/*
 * Sets up the local servers, signed token and photo files that benchmarks run against. Both HTTP
 * servers follow one order: routes first, then a bind to a free loopback port, then a Running
 * whose thread accepts requests on that bound socket. The issuer makes one RSA key, publishes its
 * public half as a key set and signs its token with the private half, so a client that fetches the
 * set can check the token.
 */
#include "bench_support.h"

#include "base64url.h"

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace bench {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

std::string bigNumParam(EVP_PKEY *key, const char *name)
{
    // Left null so that OpenSSL allocates the number, which is then this function's to free.
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return {};
    // Sized to the exact big-endian length, without leading zeros: an exponent of 65537 takes
    // three bytes, 01 00 01, and encodes as "AQAB".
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
    const auto *data = reinterpret_cast<const unsigned char *>(input.data());
    // The call with a null buffer only asks for the largest signature size; the second one signs
    // and sets the length actually used.
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestSign(context, nullptr, &length, data, input.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(
                context, reinterpret_cast<unsigned char *>(signature.data()), &length, data, input.size())
            != 1)
            signature.clear();
        signature.resize(length);
    }
    EVP_MD_CTX_free(context);
    return signature;
}

} // namespace

Running::Running(std::function<void()> serve, std::function<void()> stop)
    : m_stop(std::move(stop))
    , m_thread(std::move(serve))
{
}

Running::~Running()
{
    // The stop must come before the join, which waits until the serve function returns.
    m_stop();
    m_thread.join();
}

struct BenchIssuer::State {
    Key key{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048))};
    httplib::Server server;
    std::string issuer;
    std::string token;
    nlohmann::json jwks;
    // Declared last, so destroyed first: the serving thread has ended before the server and the
    // strings its handlers read go away.
    std::unique_ptr<Running> running;
};

BenchIssuer::BenchIssuer()
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    // Binding before the thread starts makes the port known in time for the issuer URL, which the
    // handlers and the token both carry.
    const int port = s.server.bind_to_any_port("127.0.0.1");
    s.issuer = "http://127.0.0.1:" + std::to_string(port) + "/realms/zentova";
    s.jwks = {{"keys",
        {{{"kty", "RSA"}, {"kid", "bench"}, {"use", "sig"}, {"alg", "RS256"},
            {"n", bigNumParam(s.key.get(), OSSL_PKEY_PARAM_RSA_N)},
            {"e", bigNumParam(s.key.get(), OSSL_PKEY_PARAM_RSA_E)}}}}};
    s.server.Get("/realms/zentova/.well-known/openid-configuration",
        [&s](const httplib::Request &, httplib::Response &res) {
            res.set_content(nlohmann::json{{"issuer", s.issuer}, {"jwks_uri", s.issuer + "/jwks"}}.dump(),
                "application/json");
        });
    s.server.Get("/realms/zentova/jwks", [&s](const httplib::Request &, httplib::Response &res) {
        res.set_content(s.jwks.dump(), "application/json");
    });
    s.running = std::make_unique<Running>([&s] { s.server.listen_after_bind(); }, [&s] { s.server.stop(); });

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The signature covers the encoded header and payload with the dot between them, and "kid"
    // names the key published in the set.
    const std::string signedPart = base64UrlEncode(R"({"alg":"RS256","typ":"at+jwt","kid":"bench"})") + "."
        + base64UrlEncode(
            nlohmann::json{{"iss", s.issuer}, {"sub", "bench"}, {"iat", now}, {"exp", now + 3600}}.dump());
    s.token = signedPart + "." + base64UrlEncode(signRs256(s.key.get(), signedPart));
}

BenchIssuer::~BenchIssuer() = default;

const std::string &BenchIssuer::issuer() const
{
    return m_state->issuer;
}

const std::string &BenchIssuer::token() const
{
    return m_state->token;
}

DiscardServer::DiscardServer(std::size_t maxBody)
{
    m_server.set_tcp_nodelay(true);
    m_server.set_payload_max_length(maxBody);
    m_server.Post("/v1/mobile/photos",
        [](const httplib::Request &, httplib::Response &res, const httplib::ContentReader &reader) {
            // Returning true asks for the next piece, so the body is drained without being stored
            // before the reply is set.
            reader([](const httplib::MultipartFormData &) { return true; },
                [](const char *, std::size_t) { return true; });
            res.set_content(R"({"ok":true})", "application/json");
        });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_running
        = std::make_unique<Running>([this] { m_server.listen_after_bind(); }, [this] { m_server.stop(); });
}

void writeRandomJpeg(const std::filesystem::path &path, std::size_t size, std::mt19937 &random)
{
    std::string bytes(size, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    // The markers overwrite random bytes, so the length stays `size`; a size below 4 still gives a
    // 4-byte file.
    bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
    bytes.replace(bytes.size() - 2, 2, "\xFF\xD9");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::filesystem::path> writeBenchPhotos(
    const std::filesystem::path &folder, int count, std::size_t size, std::mt19937 &random)
{
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Index 7 ends the digits in 07, so names sort in index order up to 99.
        std::snprintf(name, sizeof name, "Keltrix.202412150930%02d.BENCH.jpg", i);
        photos.push_back(folder / name);
        writeRandomJpeg(photos.back(), size, random);
    }
    return photos;
}

// Needs at least one value. An even count gives the upper middle one: 4, 1, 3, 2 sorts to 1, 2, 3,
// 4 and index 2 holds 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace bench
