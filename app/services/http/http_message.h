#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <utility>

class HttpCanceller;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;
using HttpFields = QList<std::pair<QString, QString>>;

// A file sent as one part of a multipart body, read from disk while it is sent.
struct HttpFilePart {
    QString field;       // the part's name
    QString fileName;    // the name the server sees
    QString path;        // where it is read from
    QString contentType; // type/subtype
};

// What a request carries after its head.
struct HttpBody {
    enum class Kind { None, Bytes, Form, Multipart };
    Kind kind = Kind::None;
    QByteArray bytes;
    QByteArray contentType;
    HttpFields fields;            // form fields, or the text parts of a multipart body (first, in order)
    QList<HttpFilePart> files;    // the file parts of a multipart body, after the text parts

    static HttpBody none() { return {}; }
    static HttpBody data(QByteArray bytes, QByteArray contentType);
    static HttpBody form(HttpFields fields);
    static HttpBody multipart(HttpFields fields, QList<HttpFilePart> files);
};

// One request to the API or the identity provider.
struct HttpRequest {
    // What a 3xx answer leads to. A redirect to another origin is never followed.
    enum class Redirects {
        Answer,           // the 3xx is the answer
        FollowSameOrigin, // followed on the same origin (bounded, bearer kept); another origin fails
    };

    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QString bearer; // sent as "Authorization: Bearer <token>" when not empty
    HttpBody body;
    // Bounds the wait for the status line and headers; while the body is being sent it bounds each stall
    // of the upload instead, so that a large upload on a slow line is not cut for its size.
    std::chrono::milliseconds responseLimit{30000};
    // Once the headers are in, the rest of the answer may not stall longer than this.
    std::chrono::milliseconds bodyStallLimit{30000};
    Redirects redirects = Redirects::FollowSameOrigin;
    // Ends the request with HttpAbortedException when it fires.
    QPointer<HttpCanceller> canceller;

    static HttpRequest get(QUrl url, QString bearer = {});
    static HttpRequest post(QUrl url, HttpBody body, QString bearer = {});
};

// An answer, untouched.
struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;

    // First header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray &name) const;
    // The body in the charset it declares (JSON without one: UTF-8, anything else: Latin-1).
    QString text() const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

namespace HttpUrl {

// base + each segment percent-encoded as one path segment ("A24/1" -> "A24%2F1", "12 B" -> "12%20B"), then
// the query with its names and values encoded, so that "&" or "=" inside a value stays inside it. A segment
// "." or ".." raises HttpClientException: it cannot travel as a name.
QUrl build(const QUrl &base, const QStringList &segments, const HttpFields &query = {});
// Whether two URLs name the same server: scheme, host and port (the scheme's default when absent).
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace HttpUrl
