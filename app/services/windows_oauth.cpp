/*
 * Signs the expert in through the system browser with the OAuth authorization code flow and PKCE,
 * and later renews the tokens. authorize() reads the issuer's discovery document, listens for
 * incoming links, opens the browser, waits for the redirect and trades its code for tokens at the
 * token endpoint; refresh() goes straight from discovery to that endpoint. One process-wide State
 * holds the issuer, the cached discovery document, the running attempts and the states of ended
 * ones. cancel() reaches a running sign-in through its RedirectWaiter, whose flags authorize()
 * reads again after each network call or wait.
 */
#include "app/services/windows_oauth.h"

#include "app/services/app_context.h"
#include "app/services/http/http_agent.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_text.h"
#include "app/utils/log.h"
#include "build_settings.h"
#include "platform/incoming_links.h"
#include "platform/url_launcher.h"
#include "platform/url_scheme_registry.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <memory>

namespace windows_oauth_detail {

// One sign-in attempt: keeps the first redirect that carries an answer, or the expert's cancel, whichever
// comes first.
class RedirectWaiter : public QObject {
    Q_OBJECT

public:
    std::optional<QUrl> accepted;
    // May be set after `accepted`, so both can hold at once; authorize() tests this one first.
    bool cancelled = false;

    void offer(const QUrl &url)
    {
        if (accepted || cancelled)
            return;
        // Stored before the signal, because the waiting coroutine may resume inside the emit and
        // reads it at once.
        accepted = url;
        Q_EMIT settled();
    }

    void cancel()
    {
        // An accepted redirect does not stop a cancel: authorize() looks at the flag again once
        // the code has been exchanged.
        if (cancelled)
            return;
        cancelled = true;
        Q_EMIT settled();
    }

Q_SIGNALS:
    void settled();
};

} // namespace windows_oauth_detail

using windows_oauth_detail::RedirectWaiter;

namespace {

// 26 + 26 + 10 + 4 = 66 characters, the count that _randomString relies on. None of them needs
// escaping in a URL.
const QString kUnreserved
    = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

struct State {
    // Empty until issuer() first fills it from the build settings; held without trailing slashes.
    QString issuer;
    // Kept until setIssuer() or _reset(), so later sign-ins and refreshes make no discovery
    // request.
    std::optional<QJsonObject> discovery;
    // Stays false after a failed registration, so that the next sign-in tries again.
    bool protocolRegistered = false;
    std::chrono::milliseconds redirectTimeout = std::chrono::seconds(300);
    // The sign-ins that are running, for cancel().
    QList<QPointer<RedirectWaiter>> attempts;
    // States of the sign-ins that have ended: a redirect carrying one of them comes from a browser tab
    // left behind (for instance after a cancel) and must not end a later sign-in.
    QStringList endedStates;
};

// The oldest state goes first: when a 17th sign-in ends, the first one's state is forgotten.
constexpr qsizetype kEndedStatesKept = 16;

State &state()
{
    static State s;
    return s;
}

QString clientId()
{
    return QString::fromUtf8(BuildSettings::kOidcClientId);
}

QString trimTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// The status is handed on unjudged: discovery insists on 200, while the token calls take 200 to
// 299.
struct HttpResult {
    int status = 0;
    QString body;
};

// Sends the request and reads the answer as text; a transport failure is raised, typed.
QCoro::Task<HttpResult> send(HttpRequest request)
{
    const HttpResponse response = co_await HttpAgent::send(std::move(request));
    co_return HttpResult{response.statusCode, response.text()};
}

// A form posted to the token endpoint, its fields in the given order.
QCoro::Task<HttpResult> postForm(QString endpoint, QList<std::pair<QString, QString>> fields)
{
    co_return co_await send(HttpRequest::post(QUrl(endpoint), HttpBody::form(std::move(fields))));
}

// One component of a form-encoded query: "+" is a blank, then %XX escapes, the bytes read as UTF-8.
QString formDecode(QByteArray component)
{
    // The order matters: "a+b%2Bc" must give "a b+c". Decoding the escapes first would turn the
    // escaped plus into a blank too.
    component.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(component));
}

QJsonObject parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AppException(QStringLiteral("JSON invalide: ") + error.errorString());
    // Valid JSON may still be an array, which would otherwise read as an object without members.
    if (!document.isObject())
        throw AppException(QStringLiteral("JSON invalide: objet attendu"));
    return document.object();
}

QString requireText(const QJsonObject &object, const QString &member)
{
    const QJsonValue value = object.value(member);
    // A missing member reads as undefined, so it is refused here like a number or null; an empty
    // string passes.
    if (!value.isString())
        throw AppException(QStringLiteral("Document de découverte OIDC sans ") + member);
    return value.toString();
}

// Unsubscribes from the incoming links when the sign-in ends, whichever way it ends.
class Subscription {
public:
    Subscription(IncomingLinks *links, IncomingLinks::Handler handler)
        : m_links(links)
        , m_id(links->subscribe(std::move(handler)))
    {
    }
    ~Subscription() { m_links->unsubscribe(m_id); }
    // A copy would unsubscribe the same identifier a second time.
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

private:
    IncomingLinks *m_links;
    IncomingLinks::SubscriptionId m_id;
};

} // namespace

QString WindowsOAuth::issuer()
{
    State &s = state();
    // Setting an empty issuer, or one made of slashes, therefore brings back the built-in one.
    if (s.issuer.isEmpty())
        s.issuer = trimTrailingSlashes(QString::fromUtf8(BuildSettings::kOidcIssuer));
    return s.issuer;
}

void WindowsOAuth::setIssuer(const QString &newIssuer)
{
    state().issuer = trimTrailingSlashes(newIssuer);
    // The endpoints belong to the former issuer, so the next call has to discover them again.
    state().discovery.reset();
}

void WindowsOAuth::setRedirectTimeout(std::chrono::milliseconds timeout)
{
    // Read when a sign-in starts to wait; a wait already running keeps its earlier limit.
    state().redirectTimeout = timeout;
}

// Leaves the issuer, the time limit and the running attempts as they are.
void WindowsOAuth::_reset()
{
    state().discovery.reset();
    state().protocolRegistered = false;
    state().endedStates.clear();
}

// Being an AppException, it is also caught by a handler for that type; a caller that treats a
// cancel apart must catch this type first.
SignInCancelledException::SignInCancelledException()
    : AppException(QStringLiteral("Connexion annulée."))
{
}

void WindowsOAuth::cancel()
{
    // A copy: a cancelled sign-in resumes inside cancel() and leaves the list.
    const QList<QPointer<RedirectWaiter>> running = state().attempts;
    for (const QPointer<RedirectWaiter> &attempt : running) {
        if (attempt)
            attempt->cancel();
    }
}

QCoro::Task<QJsonObject> WindowsOAuth::_discover()
{
    if (state().discovery) {
        // A copy: QCoro moves a returned non-const lvalue, which would empty the cache.
        const QJsonObject cached = *state().discovery;
        co_return cached;
    }
    HttpRequest request = HttpRequest::get(QUrl(issuer() + QStringLiteral("/.well-known/openid-configuration")));
    request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
    const HttpResult answer = co_await send(std::move(request));
    // Raised before anything is cached, so a failed discovery is simply tried again by the next
    // call.
    if (answer.status != 200)
        throw AppException(QStringLiteral("Découverte OIDC impossible (HTTP ")
            + QString::number(answer.status) + QStringLiteral(")."));
    const QJsonObject document = parseObject(answer.body);
    state().discovery = document;
    co_return document;
}

QString WindowsOAuth::_randomString(int length)
{
    // Rejection sampling keeps every character equally likely: 198 = 3 × 66.
    QString text;
    text.reserve(length);
    while (text.size() < length) {
        const quint32 value = QRandomGenerator::system()->generate();
        // Each 32-bit value gives up to four characters, lowest byte first. The length is tested
        // here too, so that leftover bytes are dropped instead of overshooting.
        for (int shift = 0; shift < 32 && text.size() < length; shift += 8) {
            const quint32 byte = (value >> shift) & 0xFF;
            // Byte 130 gives 130 % 66 = 64, which is "_"; byte 200 is skipped. If 198 to 255 were
            // kept, the first 58 characters would come up four times in 256 and the others three
            // times.
            if (byte < 198)
                text += kUnreserved.at(byte % 66);
        }
    }
    return text;
}

QString WindowsOAuth::_codeChallengeS256(const QString &verifier)
{
    // The hash covers the verifier's characters as sent, not decoded bytes. The 32-byte digest
    // becomes 43 base64url characters once the padding is dropped.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl WindowsOAuth::_authorizationUrl(
    const QString &authorizationEndpoint, const QString &stateValue, const QString &codeChallenge)
{
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), clientId()},
        {QStringLiteral("redirect_uri"), kRedirectUri},
        {QStringLiteral("scope"), kScopes},
        {QStringLiteral("state"), stateValue},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("prompt"), kPrompt},
    };
    QUrl url(authorizationEndpoint);
    // The fields are already form-encoded; tolerant mode keeps their %XX escapes, where decoded
    // mode would encode each "%" again.
    url.setQuery(QString::fromLatin1(HttpText::formBody(fields)), QUrl::TolerantMode);
    return url;
}

bool WindowsOAuth::_isRedirect(const QUrl &url)
{
    const QString expected = QUrl(kRedirectUri).scheme().toLower();
    if (url.scheme().toLower() != expected)
        return false;
    // Tests presence, not content: a link with an empty "code=" counts as an answer, and
    // authorize() then reports the missing code. Links of the same scheme with neither field are
    // ignored.
    return _formValue(url, QStringLiteral("code")) || _formValue(url, QStringLiteral("error"));
}

std::optional<QString> WindowsOAuth::_formValue(const QUrl &url, const QString &name)
{
    // QUrlQuery would keep "+" as it is: providers encode blanks as "+" in the redirect's query.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty())
        return std::nullopt;
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // The first pair with the name wins. "code" without "=" gives an empty string, which
        // differs from the nullopt of an absent name.
        if (formDecode(equals < 0 ? pair : pair.left(equals)) == name)
            return equals < 0 ? QString() : formDecode(pair.mid(equals + 1));
    }
    return std::nullopt;
}

void WindowsOAuth::_ensureProtocolRegistered()
{
    State &s = state();
    if (s.protocolRegistered)
        return;
    const QString scheme = QUrl(kRedirectUri).scheme();
    if (scheme.isEmpty())
        return;
    UrlSchemeRegistry *registry = AppContext::platform().urlSchemes;
    const QString failure = registry
        ? registry->registerScheme(scheme, QCoreApplication::applicationFilePath())
        : QStringLiteral("aucun registre de protocoles");
    // registerScheme answers with the failure's text, empty on success. A failure is logged rather
    // than raised, so the sign-in goes on.
    if (!failure.isEmpty()) {
        Log::line(QStringLiteral("⚠️ Enregistrement du protocole OAuth échoué: ") + failure);
        return;
    }
    s.protocolRegistered = true;
}

QCoro::Task<OAuthTokens> WindowsOAuth::authorize()
{
    // The attempt exists from the start, so that a cancel during the discovery counts too. The sign-in
    // may end inside the attempt's own signal: it is deleted from the event loop.
    const std::unique_ptr<RedirectWaiter, void (*)(RedirectWaiter *)> attempt(
        new RedirectWaiter, [](RedirectWaiter *w) { w->deleteLater(); });
    RedirectWaiter *target = attempt.get();
    state().attempts.append(target);
    // Declared before the guard that refers to it, so that it is still alive when the guard runs.
    QString stateValue;
    // Runs on success, failure and cancel alike.
    const auto ended = qScopeGuard([target, &stateValue] {
        State &s = state();
        s.attempts.removeAll(target);
        // Still empty when the sign-in ended before its state was drawn, as when discovery failed.
        if (stateValue.isEmpty())
            return;
        s.endedStates.append(stateValue);
        while (s.endedStates.size() > kEndedStatesKept)
            s.endedStates.removeFirst();
    });

    const QJsonObject discovery = co_await _discover();
    if (target->cancelled)
        throw SignInCancelledException();
    const QString authorizationEndpoint = requireText(discovery, QStringLiteral("authorization_endpoint"));
    const QString tokenEndpoint = requireText(discovery, QStringLiteral("token_endpoint"));

    // Done before the browser opens, since the redirect comes back through this scheme.
    _ensureProtocolRegistered();

    // The verifier stays here until the exchange; the browser's URL carries just its hash.
    const QString verifier = _randomString(64);
    const QString challenge = _codeChallengeS256(verifier);
    stateValue = _randomString(24);

    PlatformRegistry &platform = AppContext::platform();
    if (!platform.incomingLinks || !platform.urlLauncher)
        throw AppException(QStringLiteral("Impossible d'ouvrir le navigateur pour la connexion."));

    // Subscribed before the browser opens, so that a quick redirect is not missed. Declared after
    // the attempt, it is destroyed first, and the handler's raw pointer does not outlive the
    // waiter.
    const Subscription subscription(platform.incomingLinks, [target](const QString &link) {
        const QUrl url(link, QUrl::StrictMode);
        if (!url.isValid() || !_isRedirect(url))
            return;
        const std::optional<QString> linkState = _formValue(url, QStringLiteral("state"));
        // A link without a state passes on; one with a code is then refused by the state
        // comparison below.
        if (linkState && state().endedStates.contains(*linkState))
            return;
        target->offer(url);
    });

    if (!platform.urlLauncher->openUrl(_authorizationUrl(authorizationEndpoint, stateValue, challenge)))
        throw AppException(QStringLiteral("Impossible d'ouvrir le navigateur pour la connexion."));

    // The redirect or a cancel may already have come while the browser was being opened. Its
    // signal would be gone, and waiting for it would last the whole time limit.
    if (!target->accepted && !target->cancelled)
        co_await qCoro(target, &RedirectWaiter::settled, state().redirectTimeout);
    if (target->cancelled)
        throw SignInCancelledException();
    // Neither flag is set, so the wait ended by its time limit.
    if (!target->accepted)
        throw AppException(QStringLiteral("Délai de connexion dépassé."));
    const QUrl redirect = *target->accepted;

    if (const std::optional<QString> error = _formValue(redirect, QStringLiteral("error"))) {
        const QString description
            = _formValue(redirect, QStringLiteral("error_description")).value_or(QString());
        throw AppException(QStringLiteral("Connexion refusée: ") + *error + QLatin1Char(' ') + description);
    }
    // An absent state is nullopt, which is unequal to any text, so it is refused as well.
    if (_formValue(redirect, QStringLiteral("state")) != stateValue)
        throw AppException(QStringLiteral("État OAuth invalide (anti-CSRF)."));
    const QString code = _formValue(redirect, QStringLiteral("code")).value_or(QString());
    if (code.isEmpty())
        throw AppException(QStringLiteral("Code d'autorisation manquant."));

    const OAuthTokens tokens = co_await _exchangeCode(code, tokenEndpoint, verifier);
    // Cancelled while the code was being exchanged: the expert no longer wants this sign-in.
    if (target->cancelled)
        throw SignInCancelledException();
    co_return tokens;
}

// The arguments are taken by value because they must outlive the suspension. The server hashes the
// verifier and compares it with the challenge from the authorization URL; redirect_uri has to
// repeat the one sent there.
QCoro::Task<OAuthTokens> WindowsOAuth::_exchangeCode(QString code, QString tokenEndpoint, QString verifier)
{
    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("client_id"), clientId()},
        {QStringLiteral("redirect_uri"), kRedirectUri},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
    };
    const HttpResult answer = co_await postForm(tokenEndpoint, std::move(fields));
    if (answer.status < 200 || answer.status > 299)
        throw AppException(QStringLiteral("Échec de l'échange de jeton (HTTP ")
            + QString::number(answer.status) + QStringLiteral(")."));
    co_return _parseTokenResponse(answer.body);
}

// Gives nullopt for any status outside 200 to 299, a 500 as much as a 400. Transport failures, a
// failed discovery and an unreadable answer are raised instead, so callers must handle both.
QCoro::Task<std::optional<OAuthTokens>> WindowsOAuth::refresh(QString refreshToken)
{
    const QJsonObject discovery = co_await _discover();
    const QString tokenEndpoint = requireText(discovery, QStringLiteral("token_endpoint"));
    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("client_id"), clientId()},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("scope"), kScopes},
    };
    const HttpResult answer = co_await postForm(tokenEndpoint, std::move(fields));
    if (answer.status < 200 || answer.status > 299)
        co_return std::nullopt;
    co_return _parseTokenResponse(answer.body);
}

OAuthTokens WindowsOAuth::_parseTokenResponse(const QString &body)
{
    const QJsonObject object = parseObject(body);
    // A missing or null member is nullopt, and an empty string is kept as it is. A member of
    // another type, such as a number, raises.
    const auto text = [&object](const QString &member) -> std::optional<QString> {
        const QJsonValue value = object.value(member);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            throw AppException(QStringLiteral("Réponse de jeton invalide: ") + member);
        return value.toString();
    };
    // No token is required here: an answer of "{}" gives three empty optionals, which the caller
    // has to check.
    return OAuthTokens{text(QStringLiteral("access_token")), text(QStringLiteral("id_token")),
        text(QStringLiteral("refresh_token"))};
}

#include "windows_oauth.moc"
