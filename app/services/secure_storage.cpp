#include "app/services/secure_storage.h"

#include "app/services/app_context.h"
#include "platform/secure_store.h"

#include <coroutine>
#include <functional>

namespace {

// Awaits one callback-style store operation.
struct StoreCall {
    std::function<void(SecureStore::Callback)> start;
    SecureStore::Result result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        start([this, handle](SecureStore::Result r) {
            result = std::move(r);
            handle.resume();
        });
    }
    SecureStore::Result await_resume() { return std::move(result); }
};

SecureStore &store()
{
    SecureStore *secure = AppContext::platform().secureStore;
    if (!secure)
        throw SecureStoreException(QStringLiteral("Stockage sécurisé indisponible"), QString());
    return *secure;
}

void check(const SecureStore::Result &result)
{
    if (!result.ok)
        throw SecureStoreException(result.errorMessage, result.errorDetails);
}

} // namespace

SecureStoreException::SecureStoreException(QString message, QString details)
    : AppException(std::move(message))
    , m_details(std::move(details))
{
}

QCoro::Task<std::optional<QString>> SecureStorage::read(QString key)
{
    SecureStore &secure = store();
    // A named awaiter: GCC 12 mishandles temporaries with destructors in a co_await expression.
    StoreCall call{[&secure, key](SecureStore::Callback done) { secure.read(key, std::move(done)); }, {}};
    const SecureStore::Result result = co_await call;
    check(result);
    co_return result.value;
}

QCoro::Task<> SecureStorage::write(QString key, QString value)
{
    SecureStore &secure = store();
    StoreCall call{
        [&secure, key, value](SecureStore::Callback done) { secure.write(key, value, std::move(done)); }, {}};
    const SecureStore::Result result = co_await call;
    check(result);
}

QCoro::Task<> SecureStorage::remove(QString key)
{
    SecureStore &secure = store();
    StoreCall call{[&secure, key](SecureStore::Callback done) { secure.remove(key, std::move(done)); }, {}};
    const SecureStore::Result result = co_await call;
    check(result);
}

QCoro::Task<> SecureStorage::deleteAll()
{
    // Every key is tried; the first failure is raised once all have been.
    std::optional<SecureStoreException> failure;
    for (const QString &key : {kAccessToken, kRefreshToken, kIdToken}) {
        try {
            co_await remove(key);
        } catch (const SecureStoreException &e) {
            if (!failure)
                failure = e;
        }
    }
    if (failure)
        throw *failure;
}
