#pragma once

#include "app/utils/app_exception.h"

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

// The expert ended the sign-in from the program before it completed; not an error to show.
class SignInCancelledException : public AppException {
public:
    SignInCancelledException();
};

// Sign-in with the organisation's OpenID Connect provider: authorization code with PKCE (S256) in the
// default browser, the redirect coming back through the custom URL scheme on the incoming-link stream;
// and the refresh grant. Failures are AppExceptions with the expert-facing French message.
class WindowsOAuth {
public:
    static inline const QString kRedirectUri = QStringLiteral("com.zentovamobile:/oauthredirect");
    static inline const QString kScopes = QStringLiteral("openid profile email offline_access");
    // The provider shows its login page even when its browser session still knows someone: after a
    // sign-out the next expert on a shared computer signs in as themselves, and the click on the page
    // lets the browser hand the redirect to the program.
    static inline const QString kPrompt = QStringLiteral("login");

    // Runs the browser sign-in and exchanges the code.
    static QCoro::Task<OAuthTokens> authorize();
    // Ends a running sign-in at once: authorize() fails with SignInCancelledException, stops listening
    // for the redirect, and a redirect of that sign-in that comes later is ignored. Does nothing when no
    // sign-in runs.
    static void cancel();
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
    // A parameter of the URL's query read as form data ("+" is a blank, then percent-decoding as
    // UTF-8); nothing when the query does not have it.
    static std::optional<QString> _formValue(const QUrl &url, const QString &name);
    static QCoro::Task<OAuthTokens> _exchangeCode(QString code, QString tokenEndpoint, QString verifier);
    static OAuthTokens _parseTokenResponse(const QString &body);
    static void _ensureProtocolRegistered();
    // Forgets the discovery and the registration of this process.
    static void _reset();
};
