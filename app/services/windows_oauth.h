#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// Tokens of the identity provider's token endpoint; each may be absent.
struct OAuthTokens {
    std::optional<QString> accessToken;
    std::optional<QString> idToken;
    std::optional<QString> refreshToken;
};

// Sign-in with the organisation's OpenID Connect provider: authorization code with PKCE (S256) in the
// default browser, the redirect coming back through the custom URL scheme on the incoming-link stream;
// and the refresh grant. Failures are AppExceptions with the expert-facing French message.
class WindowsOAuth {
public:
    static inline const QString kRedirectUri = QStringLiteral("com.zentovamobile:/oauthredirect");
    static inline const QString kScopes = QStringLiteral("openid profile email offline_access");

    // Runs the browser sign-in and exchanges the code.
    static QCoro::Task<OAuthTokens> authorize();
    // Nothing when the token endpoint answers an unsuccessful status.
    static QCoro::Task<std::optional<OAuthTokens>> refresh(QString refreshToken);

    // The issuer of the build, trailing "/" removed.
    static QString issuer();
    // Points the flow at another provider (tests, development); forgets the cached discovery.
    static void setIssuer(const QString &issuer);
    // How long a sign-in waits for the redirect (300 s; tests shorten it).
    static void setRedirectTimeout(std::chrono::milliseconds timeout);

private:
    friend class TestWindowsOAuth;

    static QCoro::Task<QJsonObject> _discover();
    static QString _randomString(int length);
    static QString _codeChallengeS256(const QString &verifier);
    static QUrl _authorizationUrl(
        const QString &authorizationEndpoint, const QString &state, const QString &codeChallenge);
    static bool _isRedirect(const QUrl &url);
    static QCoro::Task<OAuthTokens> _exchangeCode(QString code, QString tokenEndpoint, QString verifier);
    static OAuthTokens _parseTokenResponse(const QString &body);
    static void _ensureProtocolRegistered();
    // Forgets the discovery and the registration of this process.
    static void _reset();
};
