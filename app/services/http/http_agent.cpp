#include "app/services/http/http_agent.h"

#include "app/services/http/http_exchange.h"
#include "app/utils/http_errors.h"

#include <QCoroSignal>

#include <memory>

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<HttpResponse> HttpAgent::send(HttpRequest request)
{
    for (int hop = 0;; ++hop) {
        std::optional<HttpResponse> response;
        // A kept-alive connection the server closed meanwhile gets one more try on a new connection.
        for (const bool reuse : {true, false}) {
            // Deleted from the event loop: it may end inside one of its own socket's signals.
            const std::unique_ptr<HttpExchange, DeleteLater> exchange(new HttpExchange(request, reuse));
            exchange->start();
            if (!exchange->isDone())
                co_await qCoro(exchange.get(), &HttpExchange::finished);
            if (exchange->failure()) {
                if (reuse && exchange->staleConnection())
                    continue;
                std::rethrow_exception(exchange->failure());
            }
            response = exchange->response();
            break;
        }
        const QByteArray location = response->header("Location");
        if (!isRedirect(response->statusCode) || location.isEmpty()
            || request.redirects == HttpRequest::Redirects::Answer)
            co_return *response;
        const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
        // Another origin is never contacted: it would receive the bearer token and the body.
        if (!target.isValid() || !HttpUrl::sameOrigin(target, request.url))
            throw HttpRedirectException();
        if (hop >= kMaxRedirects)
            throw HttpClientException(QStringLiteral("Trop de redirections."));
        const int status = response->statusCode;
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body = HttpBody::none();
        }
        request.url = target;
    }
}

int HttpAgent::idleConnections()
{
    return HttpPool::idleCount();
}
