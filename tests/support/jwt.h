/*
 * Joins three dot-separated segments: a fixed header and the claims, each as base64url without
 * padding, and the literal text sig.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// An unsigned JWT with the given claims (the application only reads them).
inline QString makeJwt(QJsonObject claims, qint64 validForSeconds = 3600)
{
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // Replaces an exp already in the claims; a validForSeconds of -60 gives a token that expired a
    // minute ago.
    claims.insert(QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + validForSeconds);
    return part("{\"alg\":\"none\"}") + QLatin1Char('.') + part(QJsonDocument(claims).toJson(QJsonDocument::Compact))
        + QStringLiteral(".sig");
}
