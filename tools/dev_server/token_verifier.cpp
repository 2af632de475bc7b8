/*
 * Checks signed JSON Web Tokens against the RSA keys that an OpenID Connect provider publishes.
 * verify() splits the token, obtains the key named in its header, checks the signature and only
 * then looks at the dates and the issuer. Keys are found through the provider's discovery document
 * and cached by key id; an unknown id leads to a new fetch, limited in rate. The cache and its
 * fetch state are guarded by one mutex, held by keyFor().
 */
#include "token_verifier.h"

#include "base64url.h"
#include "url_parts.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <vector>

namespace {

using Json = nlohmann::json;

// Unknown key ids trigger a refetch of the JWKS at most this often, so that forged tokens cannot make us
// hammer the identity provider.
constexpr auto kRefetchInterval = std::chrono::seconds(2);

// Makes an OpenSSL free function part of the unique_ptr type, so each early return below releases
// what was allocated.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// JWKs store integers as big-endian bytes in base64url: "AQAB" decodes to 01 00 01, which is
// 65537. Undecodable or empty text gives null.
BigNum bigNumFrom(const std::string &base64url)
{
    const auto bytes = base64UrlDecode(base64url);
    if (!bytes || bytes->empty())
        return nullptr;
    return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes->data()),
                            static_cast<int>(bytes->size()), nullptr));
}

// Builds the key through the OpenSSL 3 parameter interface. The builder refers to the two numbers
// until the parameters are produced, so they must stay alive until then. Returns null if any step
// fails.
std::shared_ptr<EVP_PKEY> rsaPublicKey(const std::string &n, const std::string &e)
{
    const BigNum modulus = bigNumFrom(n);
    const BigNum exponent = bigNumFrom(e);
    if (!modulus || !exponent)
        return nullptr;
    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1
        || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        return nullptr;
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // Shared ownership lets a verification finish with its key even if a refetch replaces the
    // cache meanwhile.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// RS256 is RSA with PKCS#1 v1.5 padding, OpenSSL's default for RSA keys, over SHA-256. The call
// may return 0 or a negative number on failure, so only 1 counts as valid.
bool verifyWith(EVP_PKEY *key, std::string_view signedPart, std::string_view signature)
{
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char *>(signedPart.data()),
                            signedPart.size())
           == 1;
}

// Anything but a 200 answer holding a JSON object is an error. The client does not follow
// redirects by default, so a redirect also ends as an HTTP error.
std::optional<Json> getJson(const std::string &url, std::string &error)
{
    const auto parts = UrlParts::parse(url);
    if (!parts) {
        error = "URL invalide: " + url;
        return std::nullopt;
    }
    httplib::Client client(parts->origin());
    // Short limits, because keyFor() holds its mutex during the fetch and other callers wait for
    // it.
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(5));
    const auto response = client.Get(parts->pathAndQuery());
    if (!response) {
        error = "fournisseur d'identité injoignable (" + httplib::to_string(response.error()) + ")";
        return std::nullopt;
    }
    if (response->status != 200) {
        error = "fournisseur d'identité: HTTP " + std::to_string(response->status) + " pour " + url;
        return std::nullopt;
    }
    // With exceptions turned off, a parse failure yields a discarded value, which is not an object
    // and is caught by the next test.
    Json body = Json::parse(response->body, nullptr, false);
    if (!body.is_object()) {
        error = "réponse JSON invalide de " + url;
        return std::nullopt;
    }
    return body;
}

std::optional<Json> decodeJsonPart(std::string_view part)
{
    const auto bytes = base64UrlDecode(part);
    if (!bytes)
        return std::nullopt;
    Json value = Json::parse(*bytes, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

} // namespace

TokenVerifier::TokenVerifier(std::string issuer)
    : m_issuer(std::move(issuer))
{
    // Trailing slashes go so that the discovery path joins with a single slash. The issuer claim
    // is later compared with this trimmed form.
    while (!m_issuer.empty() && m_issuer.back() == '/')
        m_issuer.pop_back();
}

TokenVerifier::~TokenVerifier() = default;

// Must be called with m_mutex held, as keyFor() does. Makes two requests, the discovery document
// and then the key set it points to.
bool TokenVerifier::fetchKeys(std::string &error)
{
    // Noted before the requests, so a failed attempt counts towards the interval too.
    m_lastFetch = std::chrono::steady_clock::now();
    const auto discovery = getJson(m_issuer + "/.well-known/openid-configuration", error);
    if (!discovery)
        return false;
    const auto jwksUri = discovery->find("jwks_uri");
    if (jwksUri == discovery->end() || !jwksUri->is_string()) {
        error = "document de découverte sans jwks_uri";
        return false;
    }
    const auto jwks = getJson(jwksUri->get<std::string>(), error);
    if (!jwks)
        return false;
    const auto keys = jwks->find("keys");
    if (keys == jwks->end() || !keys->is_array()) {
        error = "JWKS sans clés";
        return false;
    }
    std::map<std::string, KeyPtr> fresh;
    for (const Json &jwk : *keys) {
        // A key without "use" is taken as a signing key; encryption keys and other key types are
        // skipped.
        if (!jwk.is_object() || jwk.value("kty", "") != "RSA" || jwk.value("use", "sig") != "sig")
            continue;
        if (!jwk.contains("n") || !jwk["n"].is_string() || !jwk.contains("e") || !jwk["e"].is_string())
            continue;
        if (auto key = rsaPublicKey(jwk["n"].get<std::string>(), jwk["e"].get<std::string>()))
            fresh[jwk.value("kid", "")] = std::move(key);
    }
    // The new set replaces the old one as a whole, so keys the provider has withdrawn disappear.
    // On the error paths above the old keys stay usable.
    m_keys = std::move(fresh);
    m_fetched = true;
    return true;
}

// The lock covers the lookup and the fetch, so callers that arrive during a fetch wait and then
// find its result instead of starting their own.
TokenVerifier::KeyPtr TokenVerifier::keyFor(const std::string &kid)
{
    const std::lock_guard lock(m_mutex);
    auto lookup = [&]() -> KeyPtr {
        if (const auto it = m_keys.find(kid); it != m_keys.end())
            return it->second;
        // A token without a key id is accepted when the provider publishes a single key.
        if (kid.empty() && m_keys.size() == 1)
            return m_keys.begin()->second;
        return nullptr;
    };
    if (auto key = lookup())
        return key;
    // The interval applies only after a first successful fetch. Until then each call tries again,
    // so the provider may start later than this server. Afterwards, an unknown id 1 second after
    // the last attempt is refused without a request.
    if (m_fetched && std::chrono::steady_clock::now() - m_lastFetch < kRefetchInterval)
        return nullptr;
    std::string error;
    if (!fetchKeys(error))
        return nullptr;
    return lookup();
}

TokenVerifier::Result TokenVerifier::verify(std::string_view token)
{
    Result result;
    const auto firstDot = token.find('.');
    // Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5, so the payload starts at 3
    // and has length 5 - 2 - 1 = 2.
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos) {
        result.error = "jeton mal formé";
        return result;
    }
    const auto header = decodeJsonPart(token.substr(0, firstDot));
    auto payload = decodeJsonPart(token.substr(firstDot + 1, secondDot - firstDot - 1));
    const auto signature = base64UrlDecode(token.substr(secondDot + 1));
    if (!header || !payload || !signature) {
        result.error = "jeton mal formé";
        return result;
    }
    // Only the algorithm the provider signs with; "none" or HMAC variants are never accepted.
    if (header->value("alg", "") != "RS256") {
        result.error = "algorithme de signature refusé";
        return result;
    }
    const auto kidMember = header->find("kid");
    // A key id that is not a string is treated as absent, which leaves only the single-key rule in
    // keyFor().
    const std::string kid = kidMember != header->end() && kidMember->is_string() ? kidMember->get<std::string>() : "";
    const KeyPtr key = keyFor(kid);
    if (!key) {
        result.error = "clé de signature inconnue";
        return result;
    }
    // The signature covers the encoded text, header and payload with the dot between them, so the
    // original characters are passed rather than the decoded JSON.
    if (!verifyWith(key.get(), token.substr(0, secondDot), *signature)) {
        result.error = "signature invalide";
        return result;
    }
    // Claims are read only from here on, once the signature has shown who issued them. An expiry
    // is mandatory, while "nbf" is optional.
    const auto exp = payload->find("exp");
    if (exp == payload->end() || !exp->is_number()) {
        result.error = "jeton sans expiration";
        return result;
    }
    // Both dates are seconds since the Unix epoch and may have a fraction, hence the double. No
    // clock tolerance is applied: a token expiring at 1000 is refused from 1000.0 on.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (now >= exp->get<double>()) {
        result.error = "jeton expiré";
        return result;
    }
    if (const auto nbf = payload->find("nbf"); nbf != payload->end() && nbf->is_number() && now < nbf->get<double>()) {
        result.error = "jeton pas encore valide";
        return result;
    }
    // The comparison is exact, so the scheme, host and port must be those configured here, even if
    // the provider answers under other names.
    if (payload->value("iss", "") != m_issuer) {
        result.error = "émetteur inattendu";
        return result;
    }
    result.valid = true;
    // Filled in only on success; a refused token returns an error text without its claims.
    result.claims = std::move(*payload);
    return result;
}
