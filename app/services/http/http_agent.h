#pragma once

#include "app/services/http/http_message.h"

#include <QCoroTask>
#include <QObject>

// Ends, at once, every request in flight that carries it (HttpRequest::canceller): they fail with
// HttpAbortedException and their connection is closed.
class HttpCanceller : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    void cancel() { Q_EMIT cancelled(); }

Q_SIGNALS:
    void cancelled();
};

// The one HTTP client of the program: every call to the API and to the identity provider goes through it.
// HTTP/1.1 on a socket of the calling thread, with kept-alive connections per origin and per thread (each
// thread has its own, made on first use and closed with the thread); request bodies streamed from disk in
// large blocks as the socket drains; TLS with the system's certificate authorities and full verification.
// Transport failures are typed (app/utils/http_errors.h); a redirect never leads to another origin.
class HttpAgent {
public:
    static QCoro::Task<HttpResponse> send(HttpRequest request);

    static constexpr int kMaxRedirects = 5;
    // An answer larger than this is refused: no call of ours expects one, and it would have to fit in memory.
    static constexpr qint64 kMaxBody = 64 * 1024 * 1024;

    // Idle kept-alive connections of the calling thread (tests).
    static int idleConnections();
};
