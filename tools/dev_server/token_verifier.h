#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct evp_pkey_st;

// Checks bearer access tokens: RS256 JWTs signed with one of the identity provider's keys (fetched from its
// discovery document and JWKS, refetched when a token names an unknown key), issued by the expected
// issuer and not yet expired. Safe to call from several threads.
class TokenVerifier {
public:
    struct Result {
        bool valid = false;
        std::string error;      // why the token was refused (never contains the token)
        nlohmann::json claims;  // the payload of a valid token
    };

    explicit TokenVerifier(std::string issuer);
    ~TokenVerifier();
    TokenVerifier(const TokenVerifier &) = delete;
    TokenVerifier &operator=(const TokenVerifier &) = delete;

    Result verify(std::string_view token);

private:
    using KeyPtr = std::shared_ptr<evp_pkey_st>;

    KeyPtr keyFor(const std::string &kid);
    bool fetchKeys(std::string &error);

    std::string m_issuer;
    std::mutex m_mutex;
    std::map<std::string, KeyPtr> m_keys;
    std::chrono::steady_clock::time_point m_lastFetch{};
    bool m_fetched = false;
};
