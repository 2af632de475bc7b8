// Browser sign-in with PKCE and the refresh grant, against a scripted provider on 127.0.0.1.

#include "app/services/app_context.h"
#include "app/services/windows_oauth.h"
#include "app/utils/app_exception.h"
#include "app/utils/http_text.h"
#include "app/utils/log.h"
#include "tests/support/fake_idp.h"
#include "tests/support/isolated_home.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QTest>
#include <QUrlQuery>
#include <qcorotask.h>

#include <memory>

namespace {

// The 66 characters that RFC 3986 lets stand in a URL without percent-encoding; a PKCE verifier
// may use no others.
const QString kUnreserved
    = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

// Decodes percent escapes but leaves a plus as it is, which suits the authorization URL, where
// blanks are sent as %20. A missing name gives an empty text.
QString queryValue(const QUrl &url, const QString &name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

// Runs authorize() to its end; the failure's message, or an empty text on success.
QString authorizeFailure(OAuthTokens *tokens = nullptr)
{
    try {
        // The tokens are written on success alone; a failed sign-in leaves them as they were. An
        // exception other than AppException is not turned into a message and passes through to Qt
        // Test.
        const OAuthTokens result = waitTask(WindowsOAuth::authorize());
        if (tokens)
            *tokens = result;
        return QString();
    } catch (const AppException &e) {
        return e.message();
    }
}

// How a sign-in started in the background ended; shared, so that a failed check cannot leave the
// coroutine writing into a finished test's frame.
struct Outcome {
    // Without a value the sign-in is still running, so a test can poll this field for the end.
    std::optional<QString> failure; // empty text on success
    bool cancelled = false;
};

// Turns the exceptions of authorize() into fields that a test can poll, since the tests do not
// await the returned task. The pointer is taken by value because parameters are copied into the
// coroutine frame; a reference could outlive the caller's variable. The task starts at the call
// and runs up to its first suspension.
QCoro::Task<> runAuthorize(std::shared_ptr<Outcome> outcome)
{
    try {
        co_await WindowsOAuth::authorize();
        outcome->failure = QString();
    } catch (const SignInCancelledException &e) {
        outcome->cancelled = true;
        outcome->failure = e.message();
    } catch (const AppException &e) {
        outcome->failure = e.message();
    }
}

} // namespace

// Drives WindowsOAuth from both ends: the fake browser hands redirect links to m_links, and m_idp
// answers the discovery and token requests. The fakes are shared by the slots, and init() sets
// their answers and clears their lists before each case. Where a slot counts requests, it usually
// compares with a count taken at its start.
class TestWindowsOAuth : public QObject {
    Q_OBJECT

    FakeIdp m_idp;
    CountingLinks m_links;
    FakeBrowser m_browser{&m_links};
    RecordingSchemeRegistry m_schemes;
    PlatformRegistry m_platform;

private Q_SLOTS:
    void initTestCase()
    {
        m_platform.incomingLinks = &m_links;
        m_platform.urlLauncher = &m_browser;
        m_platform.urlSchemes = &m_schemes;
        AppContext::setPlatform(&m_platform);
    }

    void init()
    {
        // Makes WindowsOAuth forget the provider's discovery and the finished scheme registration,
        // which it otherwise keeps from one sign-in to the next. Without this, the outcome of a
        // slot would depend on those that ran before it.
        WindowsOAuth::_reset();
        WindowsOAuth::setIssuer(m_idp.issuer());
        WindowsOAuth::setRedirectTimeout(std::chrono::seconds(10));
        m_idp.answerDiscovery(200);
        m_idp.answerToken(200, "{\"access_token\":\"a\",\"id_token\":\"i\",\"refresh_token\":\"r\"}");
        m_browser.canOpen = true;
        // With no responder the browser opens but sends no link, so a case that sets nothing waits
        // until cancel() or the time-out. This also drops the lambda of the previous case, whose
        // captured locals are gone.
        m_browser.respond = nullptr;
        m_browser.opened.clear();
        m_schemes.failure.clear();
        m_schemes.calls.clear();
    }

    void cleanup()
    {
        // Links a fake browser still has to deliver belong to the finished case.
        QTest::qWait(40);
    }

    void randomStringsAndChallenge()
    {
        // Fifty rounds of two lengths check 50 × 88 = 4400 characters, so a stray one has little
        // chance to stay hidden.
        for (int round = 0; round < 50; ++round) {
            for (const int length : {64, 24}) {
                const QString text = WindowsOAuth::_randomString(length);
                QCOMPARE(text.size(), length);
                for (const QChar c : text)
                    QVERIFY2(kUnreserved.contains(c), qPrintable(text));
            }
        }
        // Two draws of 64 characters are equal with a chance too small to matter, so this does not
        // fail by accident.
        QVERIFY(WindowsOAuth::_randomString(64) != WindowsOAuth::_randomString(64));
        // RFC 7636, appendix B.
        QCOMPARE(
            WindowsOAuth::_codeChallengeS256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void authorizationUrlReplacesTheQuery()
    {
        // The endpoint already carries a query and a fragment, and both must go. Were the old
        // query kept, there would be ten items instead of eight, with client_id and prompt in them
        // twice.
        const QUrl url = WindowsOAuth::_authorizationUrl(
            QStringLiteral("https://idp.example/realms/zentova/auth?prompt=login&client_id=other#frag"),
            QStringLiteral("st~ate"), QStringLiteral("chal-lenge_"));
        QCOMPARE(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment),
            QStringLiteral("https://idp.example/realms/zentova/auth"));
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        const QList<std::pair<QString, QString>> expected{
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("client_id"), QStringLiteral("appli-mobile")},
            {QStringLiteral("redirect_uri"), QStringLiteral("com.zentovamobile:/oauthredirect")},
            {QStringLiteral("scope"), QStringLiteral("openid profile email offline_access")},
            {QStringLiteral("state"), QStringLiteral("st~ate")},
            {QStringLiteral("code_challenge"), QStringLiteral("chal-lenge_")},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
            // The provider shows its login page even to a browser whose session knows someone.
            {QStringLiteral("prompt"), QStringLiteral("login")},
        };
        QCOMPARE(items.size(), expected.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QCOMPARE(items.at(i).first, expected.at(i).first);
            QCOMPARE(items.at(i).second, expected.at(i).second);
        }
        // Blanks are encoded, not sent as "+" that a provider could read literally.
        QVERIFY(url.toEncoded().contains("scope=openid%20profile%20email%20offline_access"));
    }

    void redirectMatching_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("code") << "com.zentovamobile:/oauthredirect?code=1&state=s" << true;
        QTest::newRow("scheme in other case") << "COM.ZentovaMobile:/oauthredirect?code=1" << true;
        QTest::newRow("error only") << "com.zentovamobile:/oauthredirect?error=access_denied" << true;
        // An empty code still ends the wait, so the user gets the message about the missing code
        // (see failedRedirects) instead of sitting through the time-out.
        QTest::newRow("empty code still answers") << "com.zentovamobile:/oauthredirect?code=" << true;
        QTest::newRow("neither code nor error") << "com.zentovamobile:/oauthredirect?state=s" << false;
        QTest::newRow("no query") << "com.zentovamobile:/oauthredirect" << false;
        QTest::newRow("other scheme") << "https://evil.example/oauthredirect?code=1" << false;
        QTest::newRow("scheme prefix only") << "com.zentovamobilex:/oauthredirect?code=1" << false;
    }

    void redirectMatching()
    {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        // The state is not judged at this step: links without one are accepted here, and
        // authorize() refuses them afterwards with its own message.
        QCOMPARE(WindowsOAuth::_isRedirect(QUrl(link)), accepted);
    }

    void signInExchangesTheCodeWithTheVerifier()
    {
        QString sentState;
        // Called with the authorization URL when the sign-in opens the browser. The links must
        // carry the state that authorize() made up for this attempt, so it is read from that URL.
        m_browser.respond = [&](const QUrl &url) {
            sentState = queryValue(url, QStringLiteral("state"));
            return QStringList{
                // Ignored: no answer in it, or not our scheme.
                QStringLiteral("com.zentovamobile:/oauthredirect?state=") + sentState,
                QStringLiteral("other:/x?code=evil&state=") + sentState,
                QStringLiteral("com.zentovamobile:/oauthredirect?code=the%20code&state=") + sentState,
                // Later answers are ignored.
                QStringLiteral("com.zentovamobile:/oauthredirect?code=second&state=") + sentState,
            };
        };
        QStringList logged;
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });
        OAuthTokens tokens;
        QCOMPARE(authorizeFailure(&tokens), QString());
        QCOMPARE(tokens.accessToken, QStringLiteral("a"));
        QCOMPARE(tokens.idToken, QStringLiteral("i"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("r"));
        // The subscription has to end with the sign-in; one left over would go on taking links
        // meant for later attempts.
        QCOMPARE(m_links.subscribers(), 0);

        QCOMPARE(m_browser.opened.size(), 1);
        const QUrl opened = m_browser.opened.first();
        QCOMPARE(opened.path(), QStringLiteral("/realms/zentova/auth"));
        QCOMPARE(queryValue(opened, QStringLiteral("prompt")), QStringLiteral("login"));

        const auto requests = m_idp.tokenRequests();
        QCOMPARE(requests.size(), 1);
        const auto fields = requests.first().fields();
        QStringList names;
        for (const auto &field : fields)
            names.append(field.first);
        // The exact fields in the order sent. There is no client secret; the verifier is what
        // proves that the same client started the sign-in.
        QCOMPARE(names, (QStringList{"grant_type", "client_id", "redirect_uri", "code", "code_verifier"}));
        QCOMPARE(requests.first().field("grant_type"), QStringLiteral("authorization_code"));
        QCOMPARE(requests.first().field("code"), QStringLiteral("the code"));
        const QString verifier = requests.first().field("code_verifier");
        QCOMPARE(verifier.size(), 64);
        // Ties both halves of PKCE together: the browser URL carried the hash, the token request
        // carries the text it was made from. Hashing the verifier again must give the challenge.
        QCOMPARE(
            WindowsOAuth::_codeChallengeS256(verifier), queryValue(opened, QStringLiteral("code_challenge")));

        // The scheme was registered for this executable, once for the process.
        QCOMPARE(m_schemes.calls.size(), 1);
        QCOMPARE(m_schemes.calls.first().first, QStringLiteral("com.zentovamobile"));
        QCOMPARE(m_schemes.calls.first().second, QCoreApplication::applicationFilePath());
        // The last redirect of that sign-in comes late; a new sign-in must not take it.
        QTest::qWait(50);
        QCOMPARE(authorizeFailure(), QString());
        QCOMPARE(m_schemes.calls.size(), 1);
        // Two sign-ins, one discovery: the answer is kept. The count is absolute, so a slot that
        // contacts the provider must not be placed before this one.
        QCOMPARE(m_idp.discoveries(), 1);

        // Neither the code nor the verifier nor a token reaches the log.
        for (const QString &line : logged)
            QVERIFY2(
                !line.contains(verifier) && !line.contains(QStringLiteral("the code")), qPrintable(line));
    }

    void failedRedirects_data()
    {
        QTest::addColumn<QString>("redirect"); // %1 is the state that was sent
        QTest::addColumn<QString>("message");
        // The message joins error and description with a blank, so without a description it ends
        // in one.
        QTest::newRow("error without description")
            << "com.zentovamobile:/oauthredirect?error=access_denied&state=%1"
            << QStringLiteral("Connexion refusée: access_denied ");
        QTest::newRow("error with description")
            << "com.zentovamobile:/"
               "oauthredirect?error=access_denied&error_description=Annul%C3%A9e+par&state=%1"
            << QStringLiteral("Connexion refusée: access_denied Annulée par");
        // As the development provider sends its cancel: blanks as "+", the apostrophe percent-encoded.
        QTest::newRow("provider's cancel")
            << "com.zentovamobile:/oauthredirect?error=access_denied&error_description="
               "Connexion+annul%C3%A9e+par+l%E2%80%99utilisateur&state=%1&iss=http%3A%2F%2F127.0.0.1"
            << QStringLiteral("Connexion refusée: access_denied Connexion annulée par l’utilisateur");
        // Pluses become blanks before the percent escapes are decoded: 1%2B1%20%3D+2 gives 1+1 =
        // 2. In the other order the encoded plus would turn into a blank too.
        QTest::newRow("encoded plus and blank")
            << "com.zentovamobile:/oauthredirect?error=server_error&error_description=1%2B1%20%3D+2&state=%1"
            << QStringLiteral("Connexion refusée: server_error 1+1 = 2");
        QTest::newRow("missing state") << "com.zentovamobile:/oauthredirect?code=1"
                                       << QStringLiteral("État OAuth invalide (anti-CSRF).");
        // A state that no sign-in has sent ends the attempt with an error. A link with the state
        // of an earlier, cancelled sign-in is merely passed over; see cancelEndsTheWaitAtOnce().
        QTest::newRow("other state") << "com.zentovamobile:/oauthredirect?code=1&state=x%1"
                                     << QStringLiteral("État OAuth invalide (anti-CSRF).");
        QTest::newRow("empty code") << "com.zentovamobile:/oauthredirect?code=&state=%1"
                                    << QStringLiteral("Code d'autorisation manquant.");
    }

    void failedRedirects()
    {
        QFETCH(QString, redirect);
        QFETCH(QString, message);
        m_browser.respond = [&](const QUrl &url) {
            // replace() swaps just the text %1 and leaves percent escapes such as %2B alone. A row
            // without %1 is sent as it stands.
            return QStringList{
                QString(redirect).replace(QStringLiteral("%1"), queryValue(url, QStringLiteral("state")))};
        };
        const auto before = m_idp.tokenRequests().size();
        QCOMPARE(authorizeFailure(), message);
        QCOMPARE(m_links.subscribers(), 0);
        // A refused redirect must not reach the token endpoint, so the count has to stay where it
        // was before the sign-in.
        QCOMPARE(m_idp.tokenRequests().size(), before);
    }

    void formValues_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value"); // null: absent
        QTest::newRow("plus is a blank") << "s:/r?a=x+y"
                                         << "a"
                                         << "x y";
        QTest::newRow("encoded plus stays") << "s:/r?a=x%2By"
                                            << "a"
                                            << "x+y";
        QTest::newRow("UTF-8 escapes") << "s:/r?a=%C3%A9t%C3%A9"
                                       << "a"
                                       << "été";
        // %5F is an underscore: names are decoded before they are compared.
        QTest::newRow("encoded name") << "s:/r?error%5Fdescription=z"
                                      << "error_description"
                                      << "z";
        QTest::newRow("first of two") << "s:/r?a=1&a=2"
                                      << "a"
                                      << "1";
        QTest::newRow("without value") << "s:/r?b&a"
                                       << "a"
                                       << "";
        QTest::newRow("empty value") << "s:/r?a="
                                     << "a"
                                     << "";
        QTest::newRow("equals in value") << "s:/r?a=b=c"
                                         << "a"
                                         << "b=c";
        // Neither a longer name that starts with "a" nor a value equal to "a" counts as the field.
        QTest::newRow("absent") << "s:/r?ab=1&b=a"
                                << "a" << QString();
        QTest::newRow("no query") << "s:/r"
                                  << "a" << QString();
    }

    void formValues()
    {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QFETCH(QString, value);
        // StrictMode takes the link as written, without the corrections that Qt's tolerant parsing
        // makes.
        const std::optional<QString> got = WindowsOAuth::_formValue(QUrl(link, QUrl::StrictMode), name);
        // isNull() and not isEmpty(): an empty value in the table expects a field that is there.
        QCOMPARE(got.has_value(), !value.isNull());
        if (got)
            QCOMPARE(*got, value);
    }

    void cancelEndsTheWaitAtOnce()
    {
        // Nobody answers in the browser: the sign-in would wait for the whole time-out.
        WindowsOAuth::setRedirectTimeout(std::chrono::seconds(300));
        const auto outcome = std::make_shared<Outcome>();
        auto attempt = runAuthorize(outcome);
        QTRY_COMPARE(m_browser.opened.size(), 1);
        QCOMPARE(m_links.subscribers(), 1);
        // The time-out of 300 seconds lies far beyond the five that the QTRY macros wait by
        // default, so the end seen below can come from this call alone.
        WindowsOAuth::cancel();
        // Over on the next turn of the event loop, not at the time-out; no longer listening.
        QTRY_VERIFY(outcome->failure.has_value());
        QVERIFY(outcome->cancelled);
        QCOMPARE(*outcome->failure, QStringLiteral("Connexion annulée."));
        QCOMPARE(m_links.subscribers(), 0);
        const QString cancelledState = queryValue(m_browser.opened.first(), QStringLiteral("state"));

        // The cancelled sign-in's redirect comes late, during the next sign-in: it is not taken for that
        // one's answer, which still comes through.
        const auto tokenRequests = m_idp.tokenRequests().size();
        // Delivers the stale link ahead of the right one. Were the stale one taken, the token
        // request would carry "late" instead of "mine", or the sign-in would end with the state
        // error.
        m_browser.respond = [&](const QUrl &url) {
            return QStringList{
                QStringLiteral("com.zentovamobile:/oauthredirect?code=late&state=") + cancelledState,
                QStringLiteral("com.zentovamobile:/oauthredirect?code=mine&state=")
                    + queryValue(url, QStringLiteral("state")),
            };
        };
        QCOMPARE(authorizeFailure(), QString());
        QCOMPARE(m_idp.tokenRequests().size(), tokenRequests + 1);
        QCOMPARE(m_idp.tokenRequests().last().field("code"), QStringLiteral("mine"));

        // Nothing runs: cancel changes nothing, and the next sign-in is not affected.
        WindowsOAuth::cancel();
        // A cancel() that finds nothing running must not be remembered, or this attempt would end
        // at once.
        QCOMPARE(authorizeFailure(), QString());
    }

    void cancelBeforeTheBrowserOrDuringTheExchange()
    {
        // During the discovery: the browser is not opened.
        const auto early = std::make_shared<Outcome>();
        // A QCoro task starts at the call, so authorize() is already waiting for the discovery
        // when cancel() comes on the next line.
        auto first = runAuthorize(early);
        WindowsOAuth::cancel();
        QTRY_VERIFY(early->failure.has_value());
        QVERIFY(early->cancelled);
        QVERIFY(m_browser.opened.isEmpty());
        QCOMPARE(m_links.subscribers(), 0);

        // While the code is exchanged: the redirect is taken, the sign-in sends the code on the next turn of
        // the event loop, and "Annuler" comes on the turn after, before the provider's answer can be read;
        // the tokens are not handed out.
        const auto late = std::make_shared<Outcome>();
        const auto before = m_idp.tokenRequests().size();
        auto second = runAuthorize(late);
        QTRY_COMPARE(m_browser.opened.size(), 1);
        m_links.deliver(QStringLiteral("com.zentovamobile:/oauthredirect?code=c&state=")
            + queryValue(m_browser.opened.first(), QStringLiteral("state")));
        // Queued, so that it runs after the sign-in has sent the code. Called directly, cancel()
        // would come before the exchange, and the count checked below would not have grown.
        QMetaObject::invokeMethod(
            this, [] { WindowsOAuth::cancel(); }, Qt::QueuedConnection);
        QTRY_VERIFY(late->failure.has_value());
        QVERIFY(late->cancelled);
        QCOMPARE(m_idp.tokenRequests().size(), before + 1);
        QCOMPARE(m_links.subscribers(), 0);
    }

    void otherFailures()
    {
        // No redirect in time.
        WindowsOAuth::setRedirectTimeout(std::chrono::milliseconds(150));
        QCOMPARE(authorizeFailure(), QStringLiteral("Délai de connexion dépassé."));
        QCOMPARE(m_links.subscribers(), 0);

        // No browser.
        m_browser.canOpen = false;
        QCOMPARE(authorizeFailure(), QStringLiteral("Impossible d'ouvrir le navigateur pour la connexion."));
        QCOMPARE(m_links.subscribers(), 0);
        // Needed for the next part. The short time-out stays in force, so the fake browser has 150
        // milliseconds to deliver its link.
        m_browser.canOpen = true;

        // The token endpoint refuses the code.
        m_browser.respond = [](const QUrl &url) {
            return QStringList{QStringLiteral("com.zentovamobile:/oauthredirect?code=c&state=")
                + queryValue(url, QStringLiteral("state"))};
        };
        m_idp.answerToken(400, "{\"error\":\"invalid_grant\"}");
        QCOMPARE(authorizeFailure(), QStringLiteral("Échec de l'échange de jeton (HTTP 400)."));
        QCOMPARE(m_links.subscribers(), 0);
    }

    void discoveryFailureIsNotCached()
    {
        m_idp.answerDiscovery(503);
        const int before = m_idp.discoveries();
        QCOMPARE(authorizeFailure(), QStringLiteral("Découverte OIDC impossible (HTTP 503)."));
        QVERIFY(m_browser.opened.isEmpty());
        m_idp.answerDiscovery(200);
        QVERIFY(waitTask(WindowsOAuth::refresh(QStringLiteral("r"))).has_value());
        QVERIFY(waitTask(WindowsOAuth::refresh(QStringLiteral("r"))).has_value());
        // The failed discovery counts one and the first refresh() another; the second refresh()
        // uses the kept answer. Had the failure been kept, the refreshes could not have succeeded.
        QCOMPARE(m_idp.discoveries(), before + 2);

        // A discovery without a token endpoint cannot be used.
        WindowsOAuth::_reset();
        // token_endpoint is a number here. The reset above is needed, as the good discovery from
        // the first half would otherwise still be in use.
        m_idp.answerDiscovery(
            200, "{\"authorization_endpoint\":\"http://127.0.0.1:1/auth\",\"token_endpoint\":7}");
        QVERIFY(!authorizeFailure().isEmpty());
        QVERIFY(m_browser.opened.isEmpty());
    }

    void refreshGrant()
    {
        m_idp.answerToken(200, "{\"access_token\":\"A2\",\"refresh_token\":\"R2\"}");
        const auto tokens = waitTask(WindowsOAuth::refresh(QStringLiteral("R1")));
        QVERIFY(tokens);
        QCOMPARE(tokens->accessToken, QStringLiteral("A2"));
        // The answer has no id_token, which a refresh may leave out; the field is then nullopt,
        // not an empty text.
        QCOMPARE(tokens->idToken, std::nullopt);
        QCOMPARE(tokens->refreshToken, QStringLiteral("R2"));
        const auto request = m_idp.tokenRequests().last();
        QStringList names;
        for (const auto &field : request.fields())
            names.append(field.first + QLatin1Char('=') + field.second);
        QCOMPARE(names,
            (QStringList{"grant_type=refresh_token", "client_id=appli-mobile", "refresh_token=R1",
                "scope=openid profile email offline_access"}));

        // An unsuccessful status is no failure: nothing comes back.
        m_idp.answerToken(400, "{\"error\":\"invalid_grant\"}");
        // The same status makes authorize() raise an error. Here the caller gets an empty optional
        // and can tell a refused token from a broken answer.
        QCOMPARE(waitTask(WindowsOAuth::refresh(QStringLiteral("R1"))).has_value(), false);

        // A malformed answer is a failure.
        m_idp.answerToken(200, "{\"access_token\":42}");
        QVERIFY_THROWS_EXCEPTION(AppException, waitTask(WindowsOAuth::refresh(QStringLiteral("R1"))));
        m_idp.answerToken(200, "<html>");
        QVERIFY_THROWS_EXCEPTION(AppException, waitTask(WindowsOAuth::refresh(QStringLiteral("R1"))));
    }

    void unreachableProviderIsRaised()
    {
        // Nothing normally listens on port 1, so the connection is refused. init() has cleared the
        // discovery, so refresh() must contact this address, and the next init() sets the issuer
        // back.
        WindowsOAuth::setIssuer(QStringLiteral("http://127.0.0.1:1/realms/zentova"));
        QVERIFY_THROWS_EXCEPTION(AppException, waitTask(WindowsOAuth::refresh(QStringLiteral("r"))));
    }

    void failedRegistrationDoesNotStopTheSignIn()
    {
        m_schemes.failure = QStringLiteral("disque plein");
        m_browser.respond = [](const QUrl &url) {
            return QStringList{QStringLiteral("com.zentovamobile:/oauthredirect?code=c&state=")
                + queryValue(url, QStringLiteral("state"))};
        };
        QStringList logged;
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });
        QCOMPARE(authorizeFailure(), QString());
        QVERIFY(logged.contains(
            QStringLiteral("⚠️ Enregistrement du protocole OAuth échoué: disque plein")));
        // Tried again at the next sign-in, and not after it succeeded.
        m_schemes.failure.clear();
        QCOMPARE(authorizeFailure(), QString());
        QCOMPARE(authorizeFailure(), QString());
        // Three sign-ins, two registrations: the first failed, the second succeeded, and the third
        // had nothing left to register.
        QCOMPARE(m_schemes.calls.size(), 2);
    }

    void answersAreReadInTheirCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The bytes tell the readings apart: C3 A9 is é in UTF-8 but two characters in Latin-1,
        // and E9 is é in Latin-1 but no complete character in UTF-8. A wrong choice therefore
        // shows in the text.
        QTest::newRow("json without charset is UTF-8")
            << QByteArray("application/json") << QByteArray("\xc3\xa9") << QStringLiteral("é");
        QTest::newRow("problem+json")
            << QByteArray("application/problem+json") << QByteArray("\xc3\xa9") << QStringLiteral("é");
        QTest::newRow("text without charset is Latin-1")
            << QByteArray("text/plain") << QByteArray("\xe9") << QStringLiteral("é");
        QTest::newRow("declared Latin-1 json") << QByteArray("application/json; charset=ISO-8859-1")
                                               << QByteArray("\xe9") << QStringLiteral("é");
        // A declared charset goes before the default of the type. It is recognized in quotes and
        // without a blank after the semicolon.
        QTest::newRow("declared UTF-8 quoted")
            << QByteArray("text/html;charset=\"utf-8\"") << QByteArray("\xc3\xa9") << QStringLiteral("é");
        // A charset that is not known falls back to Latin-1, as if none were given, instead of
        // failing.
        QTest::newRow("unknown charset")
            << QByteArray("text/plain; charset=x-unknown") << QByteArray("\xe9") << QStringLiteral("é");
    }

    void answersAreReadInTheirCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(HttpText::decode(contentType, body), text);
    }
};

ZENTOVA_TEST_MAIN(TestWindowsOAuth)
#include "tst_windows_oauth.moc"
