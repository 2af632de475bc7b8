/*
 * Decodes an answer's bytes by its Content-Type and builds form bodies, keeping no state between
 * calls.
 */
#include "app/utils/http_text.h"

#include <QStringDecoder>
#include <QUrl>

QString HttpText::decode(const QByteArray &contentType, const QByteArray &body)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    // Part 0 is the media type. With text/html; charset="utf-8", part 1 gives the charset and the
    // quotes are stripped before the lookup.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype eq = parameter.indexOf('=');
        if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray charset = parameter.mid(eq + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
        // Only the first charset counts; an unknown one falls back on the media type.
        break;
    }
    if (mediaType == "application/json" || mediaType.endsWith("+json"))
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

QByteArray HttpText::formBody(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Encoding both sides keeps a literal & or = from splitting a field: value c&d is sent as
        // c%26d.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}
