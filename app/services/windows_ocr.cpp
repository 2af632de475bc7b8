#include "app/services/windows_ocr.h"

#include "app/services/app_context.h"
#include "platform/method_channel.h"

#include <QCoroFuture>
#include <QPromise>

#include <memory>
#include <stdexcept>

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
    , m_what((m_message.isEmpty() ? m_code : m_message).toUtf8())
{
}

MissingPluginException::MissingPluginException(const QString &channel, const QString &method)
    : m_what(QStringLiteral("aucune implémentation de la méthode %1 sur le canal %2").arg(method, channel).toUtf8())
{
}

QCoro::Task<QString> WindowsOcr::recognizeFile(QString path)
{
    MethodChannels *channels = AppContext::platform().methodChannels;
    if (!channels)
        throw MissingPluginException(kChannel, kMethod);
    auto promise = std::make_shared<QPromise<MethodAnswer>>();
    promise->start();
    // Watched as a plain future: a registry that goes with the call still queued drops the callback, and
    // with it the promise, which then ends without a result instead of leaving us waiting.
    QFuture<MethodAnswer> answer = promise->future();
    QFuture<void> answered(answer);
    MethodChannels::Callback done = [promise](MethodAnswer reply) {
        promise->addResult(std::move(reply));
        promise->finish();
    };
    channels->invoke(kChannel, kMethod, {{QStringLiteral("path"), path}}, std::move(done));
    promise.reset();
    co_await answered;
    if (answer.resultCount() == 0)
        throw std::runtime_error("le service de lecture n'a pas répondu");
    const MethodAnswer reply = answer.result();
    switch (reply.kind) {
    case MethodAnswer::Kind::success:
        // A null answer is a picture without text; it reads as the empty text.
        co_return reply.value.toString();
    case MethodAnswer::Kind::error:
        throw PlatformException(reply.errorCode, reply.errorMessage, reply.errorDetails);
    case MethodAnswer::Kind::notImplemented:
        break;
    }
    throw MissingPluginException(kChannel, kMethod);
}
