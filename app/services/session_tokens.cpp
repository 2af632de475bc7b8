/*
 * Reads, stores and refreshes the session tokens, and judges expiry from the JWT payload alone. A
 * refresh passes two gates: refresh() merges overlapping calls on one thread into a RefreshFlight,
 * then refreshUnderLock() takes the file lock, looks at the store again, and only then asks
 * WindowsOAuth and stores the answer. Entries are read through read(), so a store that cannot be
 * decrypted ends a refresh with no token rather than an error.
 */
#include "app/services/session_tokens.h"

#include "app/services/secure_storage.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_lock.h"
#include "app/utils/text_format.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>

#include <exception>
#include <memory>

namespace {

using TextFormat::hasText;

// Filled once by the leading call; at most one field is set, and neither when the refresh gave no
// token.
struct RefreshOutcome {
    std::optional<QString> token;
    std::exception_ptr failure;
};

// A refresh that is running on this thread; later callers wait for its outcome instead of sending their own.
class RefreshFlight : public QObject {
    Q_OBJECT

public:
    const std::shared_ptr<RefreshOutcome> outcome = std::make_shared<RefreshOutcome>();

Q_SIGNALS:
    void finished();
};

// One per thread, so the flight needs no mutex; other threads are held off by the file lock.
thread_local QPointer<RefreshFlight> runningFlight;

QCoro::Task<std::optional<QString>> refreshUnderLock(std::optional<QString> unusable)
{
    // Read before waiting for the lock: a different token found afterwards must have been stored
    // during the wait.
    if (!unusable)
        unusable = co_await SessionTokens::read(SecureStorage::kAccessToken);

    // Taken on a worker: waiting for another holder must not block the caller's thread. The job reads the
    // frame's own path by reference (GCC 12 releases captured copies twice here).
    const QString lockPath = SessionTokens::lockPath();
    auto take = [&lockPath] { return std::make_shared<FileLock>(lockPath); };
    // Kept in the coroutine frame, so the lock also covers the store() call at the end.
    const std::shared_ptr<FileLock> lock = co_await Background::run(std::move(take));

    // Whoever held the lock may just have stored fresh tokens, and rotated the refresh token read before:
    // use theirs rather than refresh again.
    const std::optional<QString> current = co_await SessionTokens::read(SecureStorage::kAccessToken);
    // If the caller rejected "A" and the store now holds an unexpired "B", "B" is answered. If it
    // still holds "A", the refresh goes on, even when "A" has not expired.
    if (hasText(current) && current != unusable && !SessionTokens::isJwtExpired(*current))
        co_return current;

    const std::optional<QString> refreshToken = co_await SessionTokens::read(SecureStorage::kRefreshToken);
    if (!hasText(refreshToken))
        co_return std::nullopt;
    const std::optional<OAuthTokens> tokens = co_await WindowsOAuth::refresh(refreshToken->trimmed());
    if (!tokens || !hasText(tokens->accessToken))
        co_return std::nullopt;
    co_await SessionTokens::store(*tokens);
    co_return tokens->accessToken;
}

} // namespace

QString SessionTokens::lockPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/session_refresh.lock");
}

QCoro::Task<std::optional<QString>> SessionTokens::read(QString key)
{
    try {
        co_return co_await SecureStorage::read(key);
    } catch (const SecureStoreException &e) {
        // Matching failures fall out of this handler, because co_await is not allowed inside a
        // catch block; the others go on to the caller.
        const QString all = e.message() + QLatin1Char(' ') + e.details();
        if (!all.contains(QLatin1String("BAD_DECRYPT")) && !all.contains(QLatin1String("BadPaddingException"))
            && !all.contains(QLatin1String("AEADBadTagException")))
            throw;
    }
    // The stored data can no longer be decrypted: start afresh, signed out.
    co_await SecureStorage::deleteAll();
    co_return std::nullopt;
}

QCoro::Task<> SessionTokens::store(OAuthTokens tokens)
{
    if (tokens.accessToken)
        co_await SecureStorage::write(SecureStorage::kAccessToken, *tokens.accessToken);
    if (tokens.idToken && !tokens.idToken->isEmpty())
        co_await SecureStorage::write(SecureStorage::kIdToken, *tokens.idToken);
    if (tokens.refreshToken && !tokens.refreshToken->isEmpty())
        co_await SecureStorage::write(SecureStorage::kRefreshToken, *tokens.refreshToken);
}

QCoro::Task<> SessionTokens::clear()
{
    // Keeps the first failure while the loop goes on to the remaining keys.
    std::exception_ptr failure;
    for (const QString &key :
        {SecureStorage::kAccessToken, SecureStorage::kIdToken, SecureStorage::kRefreshToken}) {
        try {
            co_await SecureStorage::remove(key);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QJsonObject SessionTokens::jwtClaims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // "a.b.c" splits into three parts and the payload is the second; a text without a dot has no
    // payload and gives empty claims.
    if (parts.size() < 2)
        return {};
    const auto bytes = TextFormat::base64UrlDecode(parts.at(1));
    if (!bytes)
        throw AppException(QStringLiteral("base64url invalide"));
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString json = utf8.decode(*bytes);
    if (utf8.hasError())
        throw AppException(QStringLiteral("UTF-8 invalide"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw AppException(QStringLiteral("Contenu de jeton invalide"));
    return document.object();
}

bool SessionTokens::isJwtExpired(const QString &token)
{
    try {
        const QJsonValue exp = jwtClaims(token).value(QStringLiteral("exp"));
        if (!exp.isDouble())
            return false;
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // In seconds: with "exp" at 1000, the token counts as expired from 970 on.
        return now >= exp.toDouble() - 30;
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> SessionTokens::refresh(std::optional<QString> unusable)
{
    if (runningFlight) {
        // Holds the outcome itself, since the flight may be deleted before this coroutine reads
        // it. A follower's own `unusable` is not looked at.
        const std::shared_ptr<const RefreshOutcome> shared = runningFlight->outcome;
        co_await qCoro(runningFlight.data(), &RefreshFlight::finished);
        if (shared->failure)
            std::rethrow_exception(shared->failure);
        std::optional<QString> token = shared->token;
        co_return token;
    }

    auto *flight = new RefreshFlight;
    runningFlight = flight;
    const std::shared_ptr<RefreshOutcome> outcome = flight->outcome;
    try {
        // A failure is kept rather than thrown here, so that the flight is cleared and the
        // followers are woken on both paths.
        outcome->token = co_await refreshUnderLock(std::move(unusable));
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    // Cleared before the signal: a follower that resumes and refreshes again must start a new
    // flight, not wait for a signal already sent.
    runningFlight = nullptr;
    Q_EMIT flight->finished();
    flight->deleteLater();
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    // A copy: the followers read the outcome once they resume, and co_return here may move out of what it
    // is given, even out of a member.
    std::optional<QString> token = outcome->token;
    co_return token;
}

#include "session_tokens.moc"
