#pragma once

#include "app/services/windows_oauth.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

// The expert's session tokens (access, ID and refresh token in the secure store) for every part of the
// program that needs them: the session controller and the unattended upload read, store and refresh them
// here, the same way.
//
// The provider rotates refresh tokens and revokes the whole sign-in when a used one comes back, so a refresh
// token must never be sent twice: overlapping refreshes of one thread share one request, and every thread
// and process of this user refreshes under one lock file, reading the store again once it holds the lock.
class SessionTokens {
public:
    // The per-user lock file of the refresh. Programs of earlier versions take the same file.
    static QString lockPath();

    // A store entry. An undecryptable store (its key lost) is emptied and reads as absent, which means
    // signed out; any other store failure raises SecureStoreException.
    static QCoro::Task<std::optional<QString>> read(QString key);
    // The access token always; the ID and refresh tokens only when present and not empty (a provider that
    // sends no new refresh token leaves the old one in place).
    static QCoro::Task<> store(OAuthTokens tokens);
    // Removes the access, ID and refresh token, in this order, each even when an earlier removal failed;
    // the first failure is raised afterwards.
    static QCoro::Task<> clear();

    // The claims of a JWT's payload; empty for a text that is not a JWT. Throws AppException when the
    // payload is not base64url of a UTF-8 JSON object.
    static QJsonObject jwtClaims(const QString &token);
    // Expired 30 s before its "exp" claim; a token without a readable numeric "exp" never expires.
    static bool isJwtExpired(const QString &token);

    // Refreshes the tokens with the stored refresh token and stores the new ones; answers the access token
    // now stored, or nothing when there is no refresh token or the provider gives no access token.
    // unusable: the access token the caller found expired or rejected (the stored one when not given); a
    // different, unexpired token found in the store once the lock is held was stored by another refresh and
    // is answered without asking the provider. Network and store failures are raised, to every caller that
    // shared the refresh.
    static QCoro::Task<std::optional<QString>> refresh(std::optional<QString> unusable = std::nullopt);
};
