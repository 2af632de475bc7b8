#include "app/services/secure_storage.h"

#include "app/services/app_context.h"
#include "platform/secure_store.h"

#include <coroutine>
#include <functional>
#include <initializer_list>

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

const QString kLocked
    = QStringLiteral("Le trousseau de clés est verrouillé: déverrouillez-le puis réessayez.");
const QString kUnreachable = QStringLiteral(
    "Trousseau de clés inaccessible (Secret Service): vérifiez que le trousseau de la session (GNOME "
    "Keyring ou KWallet) est installé et démarré, puis réessayez.");

bool mentionsAny(const QString &text, std::initializer_list<QLatin1String> words)
{
    for (const QLatin1String &word : words) {
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The expert's message for a store failure, from the store's error code (QtKeychain's name for it) and its
// own text, which is English and too technical to show.
QString failureMessage(const QString &code, const QString &text)
{
    // The Secret Service reports a locked collection as "access denied", or only in its text.
    if (code == QLatin1String("AccessDenied") || mentionsAny(text, {QLatin1String("locked")}))
        return kLocked;
    if (code == QLatin1String("AccessDeniedByUser"))
        return QStringLiteral(
            "L’accès au trousseau de clés a été refusé: acceptez la demande d’accès puis réessayez.");
    // No session bus, no Secret Service on it, or no keyring behind it.
    if (code == QLatin1String("NoBackendAvailable") || code == QLatin1String("NotImplemented")
        || mentionsAny(text,
            {QLatin1String("D-Bus"), QLatin1String("DBus"), QLatin1String("Could not connect"),
                QLatin1String("org.freedesktop.secrets"), QLatin1String("ServiceUnknown"),
                QLatin1String("not provided by any"), QLatin1String("does not exist"),
                QLatin1String("No such object"), QLatin1String("NoReply"), QLatin1String("no reply"),
                QLatin1String("timeout"), QLatin1String("timed out")}))
        return kUnreachable;
    if (code == QLatin1String("CouldNotDeleteEntry"))
        return QStringLiteral(
            "Le trousseau de clés n’a pas pu effacer les identifiants de connexion: réessayez.");
    return QStringLiteral("Erreur du trousseau de clés (Secret Service): réessayez; si l’erreur persiste, "
                          "fermez puis rouvrez la session.");
}

SecureStore &store()
{
    SecureStore *secure = AppContext::platform().secureStore;
    if (!secure)
        throw SecureStoreException(kUnreachable, QStringLiteral("no secure store in this process"));
    return *secure;
}

void check(const SecureStore::Result &result)
{
    if (result.ok)
        return;
    // The store's own words stay in the details, for the diagnostic log and the checks on them.
    QString details = result.errorDetails;
    if (!result.errorMessage.isEmpty())
        details += (details.isEmpty() ? QString() : QStringLiteral(": ")) + result.errorMessage;
    throw SecureStoreException(failureMessage(result.errorDetails, result.errorMessage), details);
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
