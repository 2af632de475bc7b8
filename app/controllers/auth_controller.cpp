/*
 * Keeps the sign-in state by moving tokens between the browser sign-in, the secure store and the
 * callers that need them. The constructor launches _bootstrap, which decides from the stored
 * access token whether the expert is signed in; signIn and signOut change that later. Token
 * requests read the store anew and refresh through _refreshIfPossible, so no token is kept in a
 * member. These paths turn a standard exception into text in m_lastError, and changed() tells
 * observers to read the state again.
 */
#include "app/controllers/auth_controller.h"

#include "app/services/secure_storage.h"
#include "app/services/session_tokens.h"
#include "app/services/windows_oauth.h"
#include "app/utils/app_exception.h"
#include "app/utils/log.h"
#include "app/utils/text_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace {

using TextFormat::hasText;

// The text the login screen shows; a secure-store failure also leaves its details in the diagnostic log.
QString shownError(const std::exception &e)
{
    // The pointer form of dynamic_cast gives null for other exceptions, so they skip the log and
    // go straight to the returned text.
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
    // A QCoro task starts without being awaited, so the constructor can return while the check is
    // still running; m_initialized tells observers when its result counts.
    _bootstrap();
}

AuthController::~AuthController() = default;

QCoro::Task<bool> AuthController::_refreshIfPossible(std::optional<QString> unusable)
{
    bool refreshed = false;
    try {
        refreshed = (co_await SessionTokens::refresh(std::move(unusable))).has_value();
    } catch (...) {
        // Non-standard exceptions are taken in too, so callers have just the bool to test and a
        // failed refresh does not fill m_lastError.
        refreshed = false;
    }
    // Success turns the flag on, but failure leaves it as it was: a refresh that fails in
    // getAccessToken does not sign the expert out.
    if (refreshed)
        m_isAuthenticated = true;
    co_return refreshed;
}

QCoro::Task<> AuthController::_bootstrap()
{
    try {
        // A token of blanks is no token: it would leave the expert signed in without a usable token.
        std::optional<QString> access = co_await SessionTokens::read(SecureStorage::kAccessToken);
        m_isAuthenticated = hasText(access) && !SessionTokens::isJwtExpired(*access);
        if (!m_isAuthenticated) {
            co_await _refreshIfPossible(access);
            // _refreshIfPossible reports a bool and not the token, so the store is read again and
            // put to the same test. This second verdict replaces the flag the refresh may have
            // set.
            access = co_await SessionTokens::read(SecureStorage::kAccessToken);
            m_isAuthenticated = hasText(access) && !SessionTokens::isJwtExpired(*access);
        }
    } catch (const std::exception &e) {
        m_isAuthenticated = false;
        m_lastError = shownError(e);
    }
    // Set after a failure as well, otherwise observers would wait for the start-up check forever
    // after a store error.
    m_initialized = true;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> AuthController::getAccessToken()
{
    try {
        const std::optional<QString> access = co_await SessionTokens::read(SecureStorage::kAccessToken);
        if (!hasText(access))
            co_return std::nullopt;
        if (!SessionTokens::isJwtExpired(*access))
            co_return access;
        if (!co_await _refreshIfPossible(access))
            co_return access; // the API rejects it and the caller's own handling applies
        const std::optional<QString> fresh = co_await SessionTokens::read(SecureStorage::kAccessToken);
        if (!hasText(fresh))
            co_return std::nullopt;
        co_return fresh;
    } catch (const std::exception &e) {
        m_lastError = shownError(e);
    }
    // Reached from the handler alone, since each path through the try block returns; it announces
    // the new m_lastError.
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AuthController::forceRefreshOf(QPointer<AuthController> auth)
{
    if (!auth)
        co_return std::nullopt;
    co_return co_await auth->forceRefresh();
}

QCoro::Task<std::optional<QString>> AuthController::accessTokenOf(QPointer<AuthController> auth)
{
    if (!auth)
        co_return std::nullopt;
    co_return co_await auth->getAccessToken();
}

QCoro::Task<std::optional<QString>> AuthController::forceRefresh()
{
    try {
        if (!co_await _refreshIfPossible(std::nullopt)) // the stored token, which the API rejected
            co_return std::nullopt;
        const std::optional<QString> access = co_await SessionTokens::read(SecureStorage::kAccessToken);
        if (!hasText(access))
            co_return std::nullopt;
        // Surrounding blanks are removed here, whereas getAccessToken hands the token out as
        // stored.
        co_return access->trimmed();
    } catch (const std::exception &e) {
        m_lastError = shownError(e);
    }
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<> AuthController::signIn()
{
    // Cleared and announced before the browser step, so an old error is gone while the new sign-in
    // runs.
    m_lastError = QString();
    m_isSigningIn = true;
    Q_EMIT changed();
    try {
        const OAuthTokens tokens = co_await WindowsOAuth::authorize();
        // Thrown inside the try block, so a missing token is reported like a failed authorization
        // and nothing is stored.
        if (!tokens.accessToken || tokens.accessToken->isEmpty())
            throw AppException(QStringLiteral("Access token manquant"));
        co_await SessionTokens::store(tokens);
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
    try {
        co_await SessionTokens::clear();
    } catch (const std::exception &e) {
        m_lastError = shownError(e);
    }
    // Runs whether or not clear() threw: a store failure is shown, but the expert is signed out
    // all the same.
    m_isAuthenticated = false;
    Q_EMIT changed();
}

void AuthController::requestSignOut()
{
    // The task is not awaited; signOut catches standard exceptions itself and reports through
    // changed().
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
    const QJsonObject claims = SessionTokens::jwtClaims(*idToken);
    // The first claim that is neither absent nor null wins: with a null "name" and no
    // "preferred_username", the "email" is shown.
    for (const QString &claim :
        {QStringLiteral("name"), QStringLiteral("preferred_username"), QStringLiteral("email")}) {
        const QJsonValue value = claims.value(claim);
        if (value.isUndefined() || value.isNull())
            continue;
        if (value.isString())
            co_return value.toString();
        // A QJsonDocument takes an array or object at its top, so a bare value is wrapped first:
        // 42 becomes [42], and dropping the first and last characters leaves 42.
        co_return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }
    co_return std::nullopt;
}
