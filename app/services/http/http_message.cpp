/*
 * Builds request descriptions, reads headers and text out of answers, and assembles and compares
 * addresses. The factories take their arguments by value and move them into a plain struct, so a
 * caller can hand over large bodies without a copy. A response stays as received: text() looks up
 * Content-Type at each call and decodes the raw body from it.
 */
#include "app/services/http/http_message.h"

#include "app/utils/http_errors.h"
#include "app/utils/http_text.h"

HttpBody HttpBody::data(QByteArray bytes, QByteArray contentType)
{
    HttpBody body;
    body.kind = Kind::Bytes;
    body.bytes = std::move(bytes);
    body.contentType = std::move(contentType);
    return body;
}

HttpBody HttpBody::form(HttpFields fields)
{
    HttpBody body;
    body.kind = Kind::Form;
    body.fields = std::move(fields);
    return body;
}

HttpBody HttpBody::multipart(HttpFields fields, QList<HttpFilePart> files)
{
    HttpBody body;
    body.kind = Kind::Multipart;
    body.fields = std::move(fields);
    body.files = std::move(files);
    return body;
}

HttpRequest HttpRequest::get(QUrl url, QString bearer)
{
    HttpRequest request;
    request.url = std::move(url);
    request.bearer = std::move(bearer);
    return request;
}

HttpRequest HttpRequest::post(QUrl url, HttpBody body, QString bearer)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.bearer = std::move(bearer);
    return request;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    // The list is walked in order, so when a header is repeated the first one wins.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

QString HttpResponse::text() const
{
    return HttpText::decode(header("Content-Type"), body);
}

QUrl HttpUrl::build(const QUrl &base, const QStringList &segments, const HttpFields &query)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    // Trailing slashes go only when a segment follows, as each segment brings its own: "/api/"
    // with "x" gives "/api/x", not "/api//x".
    while (!segments.isEmpty() && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    for (const QString &segment : segments) {
        // QUrl decodes "%2E": "." and ".." would reach the server as steps up the path, not as a name.
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw HttpClientException(QStringLiteral("Segment d'adresse invalide: ") + segment);
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    if (path.isEmpty())
        path = QStringLiteral("/");
    url.setPath(path, QUrl::TolerantMode);
    // An empty query leaves the one carried by base in place; a non-empty one replaces it.
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(HttpText::formBody(query)), QUrl::TolerantMode);
    return url;
}

bool HttpUrl::sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}
