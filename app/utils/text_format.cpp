/*
 * Stateless text helpers that compute their result from the argument alone.
 */
#include "app/utils/text_format.h"

#include <algorithm>

namespace TextFormat {

quint32 stableHash(const QString &text)
{
    quint32 hash = 2166136261u;
    const QByteArray bytes = text.toUtf8();
    for (const char c : bytes) {
        // The cast stops bytes above 127 from being sign-extended where char is signed, which
        // would change the hash.
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    return hash;
}

std::optional<QByteArray> base64UrlDecode(const QString &text)
{
    QString padded = text;
    padded.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores omitted padding: six characters get two signs, seven get one.
    while (padded.size() % 4 != 0)
        padded += QLatin1Char('=');
    const auto decoded = QByteArray::fromBase64Encoding(padded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

bool hasText(const std::optional<QString> &value)
{
    return value && !value->trimmed().isEmpty();
}

QString lastComponent(const QString &path)
{
    // Without a separator both searches give -1, so the whole text is returned; a trailing
    // separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace TextFormat
