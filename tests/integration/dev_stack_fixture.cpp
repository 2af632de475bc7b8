/*
 * Runs a node identity provider and an API server as child processes on loopback ports, and talks
 * to both over blocking HTTP calls. The provider starts first, because its port is part of the
 * issuer URL that the server gets on its command line; the server's own port is then read from its
 * output. URLs are built from these two ports, so they are usable only after a successful start. A
 * sign-in keeps one HttpClient from the authorization request to the code exchange, so cookies set
 * on the way are sent back. Process output is gathered in two buffers that also feed the error
 * messages.
 */
#include "dev_stack_fixture.h"

#include "tests/support/stop_process.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkCookieJar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>

#include <sys/prctl.h>

namespace {

const QString kIdpDir = QStringLiteral(ZENTOVA_DEV_IDP_DIR);
const QString kServerExe = QStringLiteral(ZENTOVA_DEV_SERVER_EXE);
constexpr int kRequestTimeoutMs = 60000;

// Listening on port 0 lets the system choose a port. The probe closes on return, which frees the
// number for the provider; 0 means that listening failed.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Keys and values are percent-encoded before they enter the query, because QUrlQuery leaves a plus
// sign alone and a form parser reads it as a space: "a+b" has to travel as "a%2Bb".
QByteArray form(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery query;
    for (const auto &[key, value] : fields)
        query.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(key)),
            QString::fromUtf8(QUrl::toPercentEncoding(value)));
    return query.query(QUrl::FullyEncoded).toUtf8();
}

const QList<QPair<QByteArray, QByteArray>> kFormHeaders{
    {"Content-Type", "application/x-www-form-urlencoded"}};

} // namespace

// Header names compare without case, and the first match wins. An absent header and an empty one
// both give an empty result.
QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Blocks the caller in a local event loop until the reply finishes or the time limit passes. Other
// events of the thread are still handled meanwhile, so slots may run during a call.
HttpAnswer HttpClient::wait(QNetworkReply *reply)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRequestTimeoutMs, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit its signal again; entering the loop then
    // would last until the timeout.
    if (!reply->isFinished())
        loop.exec();
    // A timed-out reply is aborted, so the answer carries a cancellation error, and status 0 if no
    // response header had arrived.
    if (!reply->isFinished())
        reply->abort();
    HttpAnswer answer;
    answer.elapsedMs = clock.elapsed();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    answer.headers = reply->rawHeaderPairs();
    // Everything needed has been copied into the answer by now; the reply is deleted once control
    // is back in an event loop.
    reply->deleteLater();
    return answer;
}

HttpAnswer HttpClient::send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
    const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url);
    // Without this, Qt 6 follows redirects itself, and authorize() would not see the Location
    // headers it reads.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return wait(m_manager.sendCustomRequest(request, verb, body));
}

HttpAnswer HttpClient::sendMultipart(
    const QUrl &url, QHttpMultiPart *multipart, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_manager.post(request, multipart);
    // The body must outlive the upload, so it is tied to the reply and deleted with it.
    multipart->setParent(reply);
    return wait(reply);
}

void HttpClient::forgetCookies()
{
    // The manager takes ownership of the new jar, so the next request carries no earlier session.
    m_manager.setCookieJar(new QNetworkCookieJar(&m_manager));
}

DevStack::DevStack()
{
    for (QProcess *process : {&m_idp, &m_server}) {
        // One merged stream lets the output buffers hold error messages too, and start() finds the
        // port line whichever stream it is printed on.
        process->setProcessChannelMode(QProcess::MergedChannels);
        // The services end with the test program, also when it crashes.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
}

// Runs before the members are destroyed, so both processes have been told to stop before their
// temporary folders are removed.
DevStack::~DevStack()
{
    stopProcess(m_server);
    stopProcess(m_idp);
}

// Stays the same across restartIdp(), which keeps the port; the server was given this string once,
// at its start.
QString DevStack::issuer() const
{
    return QStringLiteral("http://127.0.0.1:%1/realms/zentova").arg(m_idpPort);
}

QUrl DevStack::api(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_serverPort).arg(pathAndQuery));
}

QMap<QString, QString> DevStack::programSettings() const
{
    return {
        {QStringLiteral("ZENTOVA_API_BASE_URL"), api(QStringLiteral("/v1/mobile")).toString()},
        {QStringLiteral("ZENTOVA_HEALTH_URL"), api(QStringLiteral("/v1/phealth")).toString()},
        {QStringLiteral("ZENTOVA_OIDC_ISSUER"), issuer()},
        {QStringLiteral("ZENTOVA_PROFILE_ME_URL"), api(QStringLiteral("/v1.0/me")).toString()},
    };
}

// Moves what has arrived into the buffer and returns all output so far, so repeated calls lose
// nothing.
QString DevStack::serverOutput()
{
    m_serverOutput += m_server.readAll();
    return QString::fromUtf8(m_serverOutput);
}

QString DevStack::idpOutput()
{
    m_idpOutput += m_idp.readAll();
    return QString::fromUtf8(m_idpOutput);
}

// Returns once the process runs, which is before it serves requests; idpAnswers() covers that
// second wait. Port, token lifetime and data folder come from members, so a restart uses the same
// values.
bool DevStack::startIdp(QString *error)
{
    m_idp.setWorkingDirectory(kIdpDir);
    m_idp.start(QStandardPaths::findExecutable(QStringLiteral("node")),
        {QStringLiteral("server.js"), QStringLiteral("--port"), QString::number(m_idpPort),
            QStringLiteral("--access-token-ttl"), QString::number(m_accessTokenTtl),
            QStringLiteral("--data-dir"), m_idpDir.path()});
    if (!m_idp.waitForStarted(10000)) {
        *error = QStringLiteral("node did not start");
        return false;
    }
    return true;
}

// Polls until the discovery document comes with status 200. A refused connection gives status 0
// and another try after 100 ms, while an exited process ends the wait early. The clock belongs to
// the caller, who decides what else counts against the 30 s.
bool DevStack::idpAnswers(const QElapsedTimer &clock)
{
    HttpClient http;
    const QUrl discovery(issuer() + QStringLiteral("/.well-known/openid-configuration"));
    while (clock.elapsed() < 30000 && m_idp.state() != QProcess::NotRunning) {
        if (http.send("GET", discovery).status == 200)
            return true;
        QThread::msleep(100);
    }
    return false;
}

bool DevStack::restartIdp(QString *error)
{
    idpOutput();
    stopProcess(m_idp);
    // Collects what the provider printed while stopping, before a new run begins on the same
    // QProcess.
    idpOutput();
    if (!startIdp(error))
        return false;
    QElapsedTimer clock;
    clock.start();
    if (idpAnswers(clock))
        return true;
    *error = QStringLiteral("the identity provider did not answer after its restart: ") + idpOutput();
    return false;
}

// Checks what can be missing on a machine first, so that each case gets its own message, then
// launches both processes and waits for them. On failure the processes already started keep
// running until the object is destroyed.
bool DevStack::start(int accessTokenTtlSeconds, QString *error)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        *error = QStringLiteral("node is not installed");
        return false;
    }
    if (!QFileInfo::exists(kIdpDir + QStringLiteral("/node_modules/oidc-provider/package.json"))) {
        *error = QStringLiteral("the identity provider's packages are missing: run tools/dev_stack install");
        return false;
    }
    if (!m_dir.isValid() || !m_idpDir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    m_idpPort = freePort();
    m_accessTokenTtl = accessTokenTtlSeconds;
    if (!startIdp(error))
        return false;

    m_server.start(kServerExe,
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--issuer"), issuer(),
            QStringLiteral("--data-dir"), dataDir(), QStringLiteral("--quiet")});
    const QRegularExpression listening(QStringLiteral("dev_server: http://127\\.0\\.0\\.1:(\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (m_serverPort == 0 && clock.elapsed() < 30000 && m_server.state() != QProcess::NotRunning) {
        m_server.waitForReadyRead(200);
        const auto match = listening.match(serverOutput());
        if (match.hasMatch())
            m_serverPort = match.captured(1).toInt();
    }
    if (m_serverPort == 0) {
        *error = QStringLiteral("the API server did not start: ") + serverOutput();
        return false;
    }

    // The same clock goes on: if the server took 4 s to announce its port, 26 s are left for the
    // provider, which has been starting up meanwhile.
    if (idpAnswers(clock))
        return true;
    *error = QStringLiteral("the identity provider did not answer: ") + idpOutput();
    return false;
}

// The 66 characters are those a PKCE verifier may contain, and none needs escaping in a URL. The
// upper bound is exclusive, so the index runs from 0 to 65.
QString DevStack::randomString(int length)
{
    static const QString alphabet
        = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet.at(QRandomGenerator::system()->bounded(alphabet.size()));
    return out;
}

// The S256 form of PKCE: the 32-byte digest becomes 43 URL-safe characters once the padding is
// dropped.
QString DevStack::codeChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Decodes the middle part of a three-part token and does not look at the signature. Any other
// number of parts, or a payload that is not a JSON object, gives an empty object.
QJsonObject DevStack::jwtPayload(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

QUrl DevStack::authorize(
    HttpClient &http, const QString &login, const QString &challenge, const QString &state, QString *error)
{
    QUrl url(issuer() + QStringLiteral("/auth"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(kClientId));
    query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(kRedirectUri));
    query.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(kScopes));
    query.addQueryItem(QStringLiteral("state"), state);
    // An empty challenge sends the request without PKCE.
    if (!challenge.isEmpty()) {
        query.addQueryItem(QStringLiteral("code_challenge"), challenge);
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    }
    url.setQuery(query);

    // Follows redirects by hand until the provider sends the browser to the program's scheme.
    auto follow = [&](HttpAnswer answer) -> QUrl {
        for (int hop = 0; hop < 10; ++hop) {
            const QByteArray location = answer.header("Location");
            if (answer.status < 300 || answer.status >= 400 || location.isEmpty())
                return {};
            // Resolved against the page last requested, as a Location may be relative; url is
            // captured by reference and moves on with each hop.
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            // Any scheme but http ends the walk: "com.zentovamobile:/oauthredirect?code=…" is
            // returned, not fetched.
            if (next.scheme() != QLatin1String("http"))
                return next;
            url = next;
            answer = http.send("GET", url);
        }
        return {};
    };

    HttpAnswer answer = http.send("GET", url);
    const QUrl loginPage = url.resolved(QUrl::fromEncoded(answer.header("Location")));
    if (answer.status != 303 && answer.status != 302) {
        // No login page: the provider answered at once (an error redirect).
        const QUrl direct = follow(answer);
        if (direct.isEmpty())
            *error = QStringLiteral("authorization request: HTTP %1 %2")
                         .arg(answer.status)
                         .arg(QString::fromUtf8(answer.body));
        return direct;
    }
    // The provider went straight to the program's scheme without a login page. Whether the URL
    // holds a code or an error is left to the caller.
    if (loginPage.scheme() != QLatin1String("http"))
        return loginPage;
    answer = http.send("GET", loginPage);
    // Takes the form's target from the HTML; the match depends on this attribute order and on
    // double quotes.
    const auto action = QRegularExpression(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\""))
                            .match(QString::fromUtf8(answer.body));
    if (answer.status != 200 || !action.hasMatch()) {
        *error = QStringLiteral("login page: HTTP %1").arg(answer.status);
        return {};
    }
    // Set before the POST, so that follow() resolves the first redirect against the form's
    // address.
    url = loginPage.resolved(QUrl(action.captured(1)));
    answer = http.send("POST", url,
        form(
            {{QStringLiteral("login"), login}, {QStringLiteral("password"), QString::fromLatin1(kPassword)}}),
        kFormHeaders);
    // follow() works on a copy, so the message below reports the status of the POST, not of a
    // later hop.
    const QUrl redirect = follow(answer);
    if (redirect.isEmpty())
        *error = QStringLiteral("login: HTTP %1").arg(answer.status);
    return redirect;
}

// The redirect URI must repeat the one from the authorization request, and the verifier is the
// plain string whose hash was sent there. The answer is returned as it came, so a refusal shows in
// its status.
HttpAnswer DevStack::exchangeCode(HttpClient &http, const QString &code, const QString &verifier)
{
    return http.send("POST", QUrl(issuer() + QStringLiteral("/token")),
        form({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("client_id"), QString::fromLatin1(kClientId)},
            {QStringLiteral("redirect_uri"), QString::fromLatin1(kRedirectUri)},
            {QStringLiteral("code"), code}, {QStringLiteral("code_verifier"), verifier}}),
        kFormHeaders);
}

HttpAnswer DevStack::refresh(HttpClient &http, const QString &refreshToken)
{
    return http.send("POST", QUrl(issuer() + QStringLiteral("/token")),
        form({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("client_id"), QString::fromLatin1(kClientId)},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("scope"), QString::fromLatin1(kScopes)}}),
        kFormHeaders);
}

// Pass an empty error string: text already in it would be taken for a message from authorize() and
// kept instead of the redirect's.
OidcTokens DevStack::signIn(const QString &login, QString *error)
{
    HttpClient http;
    const QString verifier = randomString(64);
    const QString state = randomString(24);
    const QUrl redirect = authorize(http, login, codeChallenge(verifier), state, error);
    const QUrlQuery query(redirect);
    // The state must come back unchanged, which ties the redirect to this request. A redirect with
    // the right state but no code goes on with an empty code and is reported by the exchange.
    if (redirect.isEmpty() || query.queryItemValue(QStringLiteral("state")) != state) {
        if (error->isEmpty())
            *error = QStringLiteral("unexpected redirect: ") + redirect.toString();
        return {};
    }
    const HttpAnswer answer = exchangeCode(http, query.queryItemValue(QStringLiteral("code")), verifier);
    if (answer.status != 200) {
        *error = QStringLiteral("code exchange: HTTP %1 %2")
                     .arg(answer.status)
                     .arg(QString::fromUtf8(answer.body));
        return {};
    }
    const QJsonObject tokens = answer.object();
    return {tokens.value(QStringLiteral("access_token")).toString(),
        tokens.value(QStringLiteral("id_token")).toString(),
        tokens.value(QStringLiteral("refresh_token")).toString(), tokens};
}

bool DevStack::waitServerIdle()
{
    HttpClient http;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        const HttpAnswer state = http.send("GET", api(QStringLiteral("/_control/state")));
        // The default of -1 keeps an answer without the field from counting as idle.
        if (state.status == 200 && state.object().value(QStringLiteral("in_flight")).toInt(-1) == 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

// A failed request or an unknown kind falls through the chain of empty values and gives an empty
// array.
QJsonArray DevStack::posted(const QString &kind)
{
    HttpClient http;
    return http.send("GET", api(QStringLiteral("/_control/state")))
        .object()
        .value(QStringLiteral("posted"))
        .toObject()
        .value(kind)
        .toArray();
}

// True only when the server accepts the plan with status 200.
bool DevStack::plan(const QByteArray &faultJson)
{
    HttpClient http;
    return http.send("POST", api(QStringLiteral("/_control/faults")), faultJson,
                   {{"Content-Type", "application/json"}})
               .status
        == 200;
}
