#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Small text helpers shared by several screens and services.
namespace TextFormat {

// Stable integer hash of a text (FNV-1a over its UTF-8 bytes), the same in every run and on every machine.
quint32 stableHash(const QString &text);

// Decodes base64url text (padding optional); nothing when it is not base64url.
std::optional<QByteArray> base64UrlDecode(const QString &text);

// Whether an optional text holds something besides blanks (a token of blanks is no token).
bool hasText(const std::optional<QString> &value);

// The last component of a path, whichever separator ("/" or "\\") precedes it.
QString lastComponent(const QString &path);

// bytes / 1 048 576 with two decimals and a full stop: "1.00".
QString megabytes(qint64 bytes);

} // namespace TextFormat
