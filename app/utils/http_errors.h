#pragma once

#include "app/utils/app_exception.h"

// Transport failures of the HTTP layer, typed so that the upload logic can tell the passing ones (time-out,
// broken connection, protocol breakdown) from the others. Each carries the HTTP client's own description.

// Any failure of the HTTP client that is none of the kinds below (TLS, redirects, unsupported schemes...).
class HttpClientException : public AppException {
public:
    using AppException::AppException;
};

// No answer (status line and headers) within the time limit, or an answer that stopped arriving.
class HttpTimeoutException : public HttpClientException {
public:
    using HttpClientException::HttpClientException;
};

// Socket-level failure: connection refused or reset, host not found, network down.
class HttpSocketException : public HttpClientException {
public:
    using HttpClientException::HttpClientException;
};

// The peer broke the HTTP protocol (unreadable status line or headers, truncated answer).
class HttpProtocolException : public HttpClientException {
public:
    using HttpClientException::HttpClientException;
};

// A redirect to another server (scheme, host or port): never followed, so that the bearer token and the
// request body never leave the server they were meant for.
class HttpRedirectException : public HttpClientException {
public:
    HttpRedirectException()
        : HttpClientException(QStringLiteral("Redirection vers un autre serveur refusée."))
    {
    }
};

// The request was ended by its caller's canceller before its answer was complete.
class HttpAbortedException : public HttpClientException {
public:
    HttpAbortedException()
        : HttpClientException(QStringLiteral("Requête interrompue."))
    {
    }
};
