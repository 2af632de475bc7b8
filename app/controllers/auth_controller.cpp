#include "app/controllers/auth_controller.h"

#include "app/services/secure_storage.h"
#include "app/services/windows_oauth.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_lock.h"
#include "app/utils/log.h"
#include "app/utils/text_format.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QStringDecoder>

#include <exception>
#include <memory>

namespace {

bool hasText(const std::optional<QString> &value)
{
    return value && !value->trimmed().isEmpty();
}

// The text the login screen shows; a secure-store failure also leaves its details in the diagnostic log.
QString shownError(const std::exception &e)
{
    if (const auto *store = dynamic_cast<const SecureStoreException *>(&e)) {
        if (!store->details().isEmpty())
            Log::line(QStringLiteral("[AuthController] trousseau de clés: ") + store->details());
    }
    // An AppException's what() is its text().
    return QString::fromUtf8(e.what());
}

} // namespace

AuthController::AuthController(QObject *parent)
    : QObject(parent)
{
    _bootstrap();
}

AuthController::~AuthController() = default;

QString AuthController::refreshLockPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/session_refresh.lock");
}

QByteArray AuthController::_base64UrlDecode(const QString &text)
{
    const auto decoded = TextFormat::base64UrlDecode(text);
    if (!decoded)
        throw AppException(QStringLiteral("base64url invalide"));
    return *decoded;
}

QJsonObject AuthController::_jwtClaims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return {};
    const QByteArray bytes = _base64UrlDecode(parts.at(1));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString json = utf8.decode(bytes);
    if (utf8.hasError())
        throw AppException(QStringLiteral("UTF-8 invalide"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw AppException(QStringLiteral("Contenu de jeton invalide"));
    return document.object();
}

bool AuthController::_isJwtExpired(const QString &token)
{
    try {
        if (token.split(QLatin1Char('.')).size() < 2)
            return false;
        const QJsonValue exp = _jwtClaims(token).value(QStringLiteral("exp"));
        if (!exp.isDouble())
            return false;
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        return now >= exp.toDouble() - 30;
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> AuthController::_safeRead(QString key)
{
    try {
        co_return co_await SecureStorage::read(key);
    } catch (const SecureStoreException &e) {
        const QString all = e.message() + QLatin1Char(' ') + e.details();
        if (!all.contains(QLatin1String("BAD_DECRYPT")) && !all.contains(QLatin1String("BadPaddingException"))
            && !all.contains(QLatin1String("AEADBadTagException")))
            throw;
    }
    // The stored data can no longer be decrypted: start afresh, signed out.
    co_await SecureStorage::deleteAll();
    co_return std::nullopt;
}

QCoro::Task<bool> AuthController::_refreshIfPossible()
{
    // The provider rotates refresh tokens and revokes the grant when a used one comes back: overlapping
    // callers share the running refresh.
    if (m_refreshFlight)
        co_return co_await qCoro(m_refreshFlight.data(), &RefreshFlight::finished);

    auto *flight = new RefreshFlight(this);
    m_refreshFlight = flight;
    bool refreshed = false;
    try {
        refreshed = co_await _refreshUnderLock();
    } catch (...) {
        refreshed = false;
    }
    m_refreshFlight = nullptr;
    Q_EMIT flight->finished(refreshed);
    flight->deleteLater();
    co_return refreshed;
}

QCoro::Task<bool> AuthController::_refreshUnderLock()
{
    const std::optional<QString> seen = co_await _safeRead(SecureStorage::kAccessToken);

    // Other processes of this user (the background upload) refresh under the same lock. The lock is
    // taken on a worker: waiting for it must not block the UI thread.
    // The job reads the frame's own path by reference (GCC 12 releases captured copies twice here).
    const QString lockPath = refreshLockPath();
    auto take = [&lockPath] { return std::make_shared<FileLock>(lockPath); };
    const std::shared_ptr<FileLock> lock = co_await Background::run(std::move(take));

    // Whoever held the lock may just have stored a fresh token: use it rather than refresh again.
    const std::optional<QString> current = co_await _safeRead(SecureStorage::kAccessToken);
    if (hasText(current) && current != seen && !_isJwtExpired(*current)) {
        m_isAuthenticated = true;
        co_return true;
    }

    const std::optional<QString> refreshToken = co_await _safeRead(SecureStorage::kRefreshToken);
    if (!hasText(refreshToken))
        co_return false;
    const std::optional<OAuthTokens> tokens = co_await WindowsOAuth::refresh(refreshToken->trimmed());
    if (!tokens || !hasText(tokens->accessToken))
        co_return false;
    co_await SecureStorage::write(SecureStorage::kAccessToken, *tokens->accessToken);
    if (tokens->idToken && !tokens->idToken->isEmpty())
        co_await SecureStorage::write(SecureStorage::kIdToken, *tokens->idToken);
    if (tokens->refreshToken && !tokens->refreshToken->isEmpty())
        co_await SecureStorage::write(SecureStorage::kRefreshToken, *tokens->refreshToken);
    m_isAuthenticated = true;
    co_return true;
}

QCoro::Task<> AuthController::_bootstrap()
{
    try {
        // A token of blanks is no token: it would leave the expert signed in without a usable token.
        std::optional<QString> access = co_await _safeRead(SecureStorage::kAccessToken);
        m_isAuthenticated = hasText(access) && !_isJwtExpired(*access);
        if (!m_isAuthenticated) {
            co_await _refreshIfPossible();
            access = co_await _safeRead(SecureStorage::kAccessToken);
            m_isAuthenticated = hasText(access) && !_isJwtExpired(*access);
        }
    } catch (const std::exception &e) {
        m_isAuthenticated = false;
        m_lastError = shownError(e);
    }
    m_initialized = true;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> AuthController::getAccessToken()
{
    try {
        const std::optional<QString> access = co_await _safeRead(SecureStorage::kAccessToken);
        if (!hasText(access))
            co_return std::nullopt;
        if (!_isJwtExpired(*access))
            co_return access;
        if (!co_await _refreshIfPossible())
            co_return access; // the API rejects it and the caller's own handling applies
        const std::optional<QString> fresh = co_await _safeRead(SecureStorage::kAccessToken);
        if (!hasText(fresh))
            co_return std::nullopt;
        co_return fresh;
    } catch (const std::exception &e) {
        m_lastError = shownError(e);
    }
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AuthController::forceRefresh()
{
    try {
        if (!co_await _refreshIfPossible())
            co_return std::nullopt;
        const std::optional<QString> access = co_await _safeRead(SecureStorage::kAccessToken);
        if (!hasText(access))
            co_return std::nullopt;
        co_return access->trimmed();
    } catch (const std::exception &e) {
        m_lastError = shownError(e);
    }
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<> AuthController::signIn()
{
    m_lastError = QString();
    m_isSigningIn = true;
    Q_EMIT changed();
    try {
        const OAuthTokens tokens = co_await WindowsOAuth::authorize();
        if (!tokens.accessToken || tokens.accessToken->isEmpty())
            throw AppException(QStringLiteral("Access token manquant"));
        co_await SecureStorage::write(SecureStorage::kAccessToken, *tokens.accessToken);
        if (tokens.idToken && !tokens.idToken->isEmpty())
            co_await SecureStorage::write(SecureStorage::kIdToken, *tokens.idToken);
        if (tokens.refreshToken && !tokens.refreshToken->isEmpty())
            co_await SecureStorage::write(SecureStorage::kRefreshToken, *tokens.refreshToken);
        m_isAuthenticated = true;
    } catch (const SignInCancelledException &) {
        // The expert chose to stop: nothing to report, the login button is back.
        m_isAuthenticated = false;
        Log::line(QStringLiteral("[AuthController] connexion annulée"));
    } catch (const std::exception &e) {
        m_lastError = shownError(e);
        m_isAuthenticated = false;
        Log::line(QStringLiteral("[AuthController] connexion échouée: ") + m_lastError);
    }
    m_isSigningIn = false;
    Q_EMIT changed();
}

QCoro::Task<> AuthController::signOut()
{
    // Each entry is removed even when an earlier removal failed; the failure is then shown.
    std::optional<QString> failure;
    for (const QString &key :
        {SecureStorage::kAccessToken, SecureStorage::kIdToken, SecureStorage::kRefreshToken}) {
        try {
            co_await SecureStorage::remove(key);
        } catch (const std::exception &e) {
            if (!failure)
                failure = shownError(e);
        }
    }
    if (failure)
        m_lastError = *failure;
    m_isAuthenticated = false;
    Q_EMIT changed();
}

void AuthController::requestSignOut()
{
    signOut();
}

void AuthController::cancelSignIn()
{
    if (m_isSigningIn)
        WindowsOAuth::cancel();
}

QCoro::Task<std::optional<QString>> AuthController::getDisplayName()
{
    const std::optional<QString> idToken = co_await SecureStorage::read(SecureStorage::kIdToken);
    if (!idToken || idToken->isEmpty())
        co_return std::nullopt;
    const QJsonObject claims = _jwtClaims(*idToken);
    for (const QString &claim :
        {QStringLiteral("name"), QStringLiteral("preferred_username"), QStringLiteral("email")}) {
        const QJsonValue value = claims.value(claim);
        if (value.isUndefined() || value.isNull())
            continue;
        if (value.isString())
            co_return value.toString();
        co_return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }
    co_return std::nullopt;
}
