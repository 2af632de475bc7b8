// The session controller: start-up check, access token and refresh, browser sign-in, sign-out and the display
// name. The refresh protocol shared with other callers and processes has its own test (tst_session_tokens).

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/secure_storage.h"
#include "app/services/windows_oauth.h"
#include "app/utils/log.h"
#include "tests/support/fake_idp.h"
#include "tests/support/isolated_home.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {

// Exercises the session controller against a fake identity provider, a fake browser and an
// in-memory secure store. The helpers here build the tokens and the provider's answers, with
// expiry times relative to now. init() gives each test a fresh store and a provider that grants a
// refresh; a test then seeds the store, builds the controller, whose start-up check reads that
// store, and compares what was returned, stored and requested. The provider and the browser live
// through the whole run, so their counts are compared as differences. Coroutines are run to their
// end with waitTask(), except where a test has to act while one is waiting.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Joins the encoded header, the encoded claims and a fixed text in place of a signature. The
// claims are what the tests are about: a token built this way is accepted at start-up without a
// call to the provider.
QString jwt(const QJsonObject &claims)
{
    return base64Url("{\"alg\":\"none\"}") + QLatin1Char('.')
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QStringLiteral(".sig");
}

// Expiry is absolute, in seconds since the epoch. The tests treat 5 s and 10 s left as already
// expired and 600 s as valid, so the controller's margin lies between 10 and 600 s. The marker
// keeps two tokens made in the same second from being equal.
QString tokenExpiringIn(qint64 seconds, const QString &marker = QStringLiteral("x"))
{
    return jwt({{"exp", QDateTime::currentSecsSinceEpoch() + seconds}, {"m", marker}});
}

// An empty refresh or ID token leaves its key out altogether, which stands for a provider that did
// not send one, rather than for one that sent an empty value.
std::string tokenResponse(const QString &access, const QString &refresh, const QString &id = {})
{
    QJsonObject o{{"access_token", access}, {"token_type", "Bearer"}};
    if (!refresh.isEmpty())
        o.insert("refresh_token", refresh);
    if (!id.isEmpty())
        o.insert("id_token", id);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

class TestAuthController : public QObject {
    Q_OBJECT

    FakeIdp m_idp;
    CountingLinks m_links;
    FakeBrowser m_browser{&m_links};
    RecordingSchemeRegistry m_schemes;
    // Recreated by init() for each test, so entries, scripted failures and the lists of writes and
    // removals start empty.
    std::unique_ptr<MemorySecureStore> m_store;
    PlatformRegistry m_platform;

    // A controller whose start-up check has finished.
    std::unique_ptr<AuthController> started()
    {
        auto controller = std::make_unique<AuthController>();
        // Runs the event loop while it waits, which the start-up check needs to finish. It stops
        // the program on failure because QVERIFY returns without a value and cannot be used in a
        // function that returns one.
        if (!QTest::qWaitFor([&] { return controller->initialized(); }, 5000))
            qFatal("start-up check did not finish");
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_platform.incomingLinks = &m_links;
        m_platform.urlLauncher = &m_browser;
        m_platform.urlSchemes = &m_schemes;
        AppContext::setPlatform(&m_platform);
        WindowsOAuth::setIssuer(m_idp.issuer());
    }

    void init()
    {
        // The assignment destroys the previous store, so the platform's pointer has to be renewed
        // right after it and before a controller is built.
        m_store = std::make_unique<MemorySecureStore>();
        m_platform.secureStore = m_store.get();
        // The default answer grants a refresh and replaces the refresh token by R2. A test that
        // wants a refusal, or a session that starts signed out despite a refresh token, must
        // script its own answer.
        m_idp.answerToken(200, tokenResponse(tokenExpiringIn(600, "fresh"), "R2"));
        m_idp.setTokenDelay(std::chrono::milliseconds(0));
        // With no answer set, the browser opens the page but no redirect comes back; a sign-in
        // then ends by time-out or by cancel.
        m_browser.respond = nullptr;
        m_browser.canOpen = true;
        WindowsOAuth::setRedirectTimeout(std::chrono::seconds(10));
    }

    void startUpCheck_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<int>("tokenRequests");
        QTest::newRow("valid token, no provider call") << tokenExpiringIn(600) << "R1" << true << 0;
        // Ten seconds of validity are left, which already counts as expired: one request is made
        // with R1, and the session starts signed in.
        QTest::newRow("expired token refreshed") << tokenExpiringIn(10) << "R1" << true << 1;
        QTest::newRow("expired, no refresh token") << tokenExpiringIn(10) << QString() << false << 0;
        QTest::newRow("no token, refresh token") << QString() << "R1" << true << 1;
        QTest::newRow("nothing stored") << QString() << QString() << false << 0;
        QTest::newRow("blank token is no token") << QStringLiteral("   ") << QString() << false << 0;
        // A token that is not a JWT has no readable expiry date, so it is taken as valid and R1 is
        // not used.
        QTest::newRow("opaque token never expires") << QStringLiteral("opaque") << "R1" << true << 0;
    }

    void startUpCheck()
    {
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        QFETCH(bool, authenticated);
        QFETCH(int, tokenRequests);
        // The test is for null and not for empty: a null column means that the entry does not
        // exist, while the row of three blanks must really be stored.
        if (!access.isNull())
            m_store->entries.insert("kc_access_token", access);
        if (!refresh.isNull())
            m_store->entries.insert("kc_refresh_token", refresh);
        // The provider has kept the requests of earlier rows and tests, so only the growth since
        // this point is compared.
        const auto before = m_idp.tokenRequests().size();

        auto controller = std::make_unique<AuthController>();
        QSignalSpy changed(controller.get(), &AuthController::changed);
        // The check has not finished when the constructor returns, so the spy attached above
        // misses nothing. The whole start-up must then give exactly one signal.
        QVERIFY(!controller->initialized());
        QTRY_VERIFY(controller->initialized());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller->isAuthenticated(), authenticated);
        QVERIFY(controller->lastError().isNull());
        QCOMPARE(m_idp.tokenRequests().size() - before, tokenRequests);
        // The refresh sent the stored token, and the new one from the provider took its place.
        // Keeping R1 would fail with a provider that accepts a refresh token once.
        if (tokenRequests) {
            QCOMPARE(m_idp.tokenRequests().last().field("refresh_token"), refresh);
            QCOMPARE(m_store->entries.value("kc_refresh_token"), QStringLiteral("R2"));
        }
    }

    void undecryptableStoreIsEmptied_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        // The sign of a failed decryption may be in the message or in the details, here
        // BAD_DECRYPT, BadPaddingException or AEADBadTagException, so the rows cover both fields,
        // one of them with an empty message.
        QTest::newRow("in the message") << "error:1e000065:Cipher functions:OPENSSL_internal:BAD_DECRYPT"
                                        << "";
        QTest::newRow("in the details") << "Decryption failed"
                                        << "javax.crypto.BadPaddingException: pad";
        QTest::newRow("AEAD tag") << ""
                                  << "AEADBadTagException";
    }

    void undecryptableStoreIsEmptied()
    {
        QFETCH(QString, message);
        QFETCH(QString, details);
        m_store->entries
            = {{"kc_access_token", tokenExpiringIn(600)}, {"kc_refresh_token", "R1"}, {"kc_id_token", "I"}};
        // One failing read is enough to remove the three entries. No error is shown, because the
        // expert can do nothing about it except sign in again.
        m_store->readFailure.insert("kc_access_token", {message, details});
        auto controller = started();
        QVERIFY(!controller->isAuthenticated());
        QVERIFY(controller->lastError().isNull());
        QVERIFY(m_store->entries.isEmpty());
    }

    void otherStoreFailures()
    {
        // Here the store itself is out of reach, which says nothing about its entries; unlike a
        // failed decryption, this has to be shown.
        m_store->readFailure.insert("kc_access_token", {"No keyring daemon", "NoBackendAvailable"});
        auto controller = started();
        QVERIFY(!controller->isAuthenticated());
        QVERIFY(
            controller->lastError().startsWith(QStringLiteral("Exception: Trousseau de clés inaccessible")));

        // getAccessToken reports it and gives nothing.
        QSignalSpy changed(controller.get(), &AuthController::changed);
        // The scripted failure still stands after start-up, so this call meets it again. The
        // caller gets no value instead of an exception, and one signal announces the error.
        QCOMPARE(waitTask(controller->getAccessToken()), std::nullopt);
        QCOMPARE(changed.size(), 1);

        // No store at all reads the same way.
        m_platform.secureStore = nullptr;
        auto without = started();
        QVERIFY(without->lastError().startsWith(QStringLiteral("Exception: Trousseau de clés inaccessible")));
        // Put back while both controllers still exist; init() sets it again in any case before the
        // next test.
        m_platform.secureStore = m_store.get();
    }

    // What the secure store says (QtKeychain's code and text, as the Secret Service gives them) reaches the
    // login screen in French; the store's own words stay in the exception's details and the diagnostic log.
    void storeFailuresReadInFrench_data()
    {
        // The text and the code are what the store reports. The message is the expected wording
        // without the prefix "Exception: ", which the controller adds for the login screen and
        // SecureStorage does not.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString locked
            = QStringLiteral("Le trousseau de clés est verrouillé: déverrouillez-le puis réessayez.");
        const QString unreachable = QStringLiteral(
            "Trousseau de clés inaccessible (Secret Service): vérifiez que le trousseau de la session (GNOME "
            "Keyring ou KWallet) est installé et démarré, puis réessayez.");
        QTest::newRow("locked collection") << "Cannot create an item in a locked collection"
                                           << "AccessDenied" << locked;
        // The code says nothing useful here, so the word in the text has to decide. In the row
        // above, both the code and the text point to a locked keyring.
        QTest::newRow("locked, said in the text only") << "The collection is locked"
                                                       << "OtherError" << locked;
        QTest::newRow("no session bus") << "Cannot autolaunch D-Bus without X11 $DISPLAY"
                                        << "OtherError" << unreachable;
        QTest::newRow("bus socket gone") << "Could not connect: No such file or directory"
                                         << "OtherError" << unreachable;
        QTest::newRow("no keyring behind the service")
            << "Object does not exist at path “/org/freedesktop/secrets/collection/login”"
            << "OtherError" << unreachable;
        QTest::newRow("service not on the bus")
            << "The name org.freedesktop.secrets was not provided by any .service files"
            << "OtherError" << unreachable;
        QTest::newRow("no back-end") << "No keychain service available"
                                     << "NoBackendAvailable" << unreachable;
        // A refusal by the user has its own code and its own advice; it must not be taken for the
        // locked keyring, whose code AccessDenied begins the same way.
        QTest::newRow("refused at the prompt")
            << "Access to keychain denied"
            << "AccessDeniedByUser"
            << QStringLiteral(
                   "L’accès au trousseau de clés a été refusé: acceptez la demande d’accès puis réessayez.");
        // Neither the text nor the code is recognised, which leads to the general advice.
        QTest::newRow("anything else")
            << "Unknown error"
            << "OtherError"
            << QStringLiteral("Erreur du trousseau de clés (Secret Service): réessayez; "
                              "si l’erreur persiste, fermez puis rouvrez la session.");
    }

    void storeFailuresReadInFrench()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, message);
        m_store->readFailure.insert("kc_access_token", {text, code});
        QStringList logged;
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });
        auto controller = started();
        QCOMPARE(controller->lastError(), QStringLiteral("Exception: ") + message);
        // The log keeps the original words as code, then text, for example "[AuthController]
        // trousseau de clés: OtherError: Unknown error".
        QVERIFY(logged.contains(
            QStringLiteral("[AuthController] trousseau de clés: ") + code + QStringLiteral(": ") + text));

        // Still a SecureStoreException, for the callers that tell it apart.
        try {
            // Reads past the controller, straight from the storage service. The failure is still
            // scripted, so the same French message must come back, with the original code and text
            // in the details.
            waitTask(SecureStorage::read(QStringLiteral("kc_access_token")));
            QFAIL("no failure");
        } catch (const SecureStoreException &e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.details(), code + QStringLiteral(": ") + text);
        }
    }

    void accessToken()
    {
        // One controller serves the whole test while the store changes under it. The results
        // follow these changes, so the token is read from the store at each call and not
        // remembered from start-up.
        auto controller = started();
        QCOMPARE(waitTask(controller->getAccessToken()), std::nullopt);

        m_store->entries.insert("kc_access_token", "   ");
        QCOMPARE(waitTask(controller->getAccessToken()), std::nullopt);

        // Returned as stored, blanks included.
        const QString valid = tokenExpiringIn(600) + QStringLiteral(" ");
        m_store->entries.insert("kc_access_token", valid);
        QCOMPARE(waitTask(controller->getAccessToken()), valid);

        // Expired and the provider refuses: the expired token, for the API to reject.
        const QString expired = tokenExpiringIn(5);
        m_store->entries.insert("kc_access_token", expired);
        // The blanks around the refresh token are removed for the request, which carries R1, but
        // the stored entry stays as it is; the last part of the test checks that again.
        m_store->entries.insert("kc_refresh_token", " R1 ");
        m_idp.answerToken(400, "{\"error\":\"invalid_grant\"}");
        QCOMPARE(waitTask(controller->getAccessToken()), expired);
        QCOMPARE(m_idp.tokenRequests().last().field("refresh_token"), QStringLiteral("R1"));
        // Where getAccessToken falls back to the expired token, a forced refresh reports the
        // refusal by returning nothing.
        QCOMPARE(waitTask(controller->forceRefresh()), std::nullopt);

        // Expired and refreshed: the new one. A provider without a new refresh token keeps the old one.
        const QString fresh = tokenExpiringIn(600, "fresh");
        m_idp.answerToken(200, tokenResponse(fresh, QString()));
        QCOMPARE(waitTask(controller->getAccessToken()), fresh);
        QCOMPARE(m_store->entries.value("kc_refresh_token"), QStringLiteral(" R1 "));
        QVERIFY(controller->isAuthenticated());
    }

    void signInStoresTheTokens()
    {
        // The refusal below makes the start end signed out although a refresh token is stored.
        // With init()'s default answer the controller would start signed in and R-old would become
        // R2.
        m_store->entries.insert("kc_refresh_token", "R-old");
        m_idp.answerToken(400, "{\"error\":\"invalid_grant\"}");
        auto controller = started();
        QVERIFY(!controller->isAuthenticated());
        const QString access = tokenExpiringIn(600, "signed-in");
        const QString id = jwt({{"preferred_username", "jdupont"}, {"email", "j@x"}});
        m_idp.answerToken(200, tokenResponse(access, QString(), id));
        m_browser.respond = [](const QUrl &url) {
            return QStringList{QStringLiteral("com.zentovamobile:/oauthredirect?code=c&state=")
                + QUrlQuery(url).queryItemValue(QStringLiteral("state"))};
        };

        // Records the busy flag at each signal, so the comparison checks the number of signals as
        // well as their order: one at the start and one at the end.
        QList<bool> busy;
        connect(controller.get(), &AuthController::changed, this,
            [&] { busy.append(controller->isSigningIn()); });
        waitTask(controller->signIn());
        QCOMPARE(busy, (QList<bool>{true, false}));
        QVERIFY(controller->isAuthenticated());
        QVERIFY(controller->lastError().isNull());
        QCOMPARE(m_store->entries.value("kc_access_token"), access);
        QCOMPARE(m_store->entries.value("kc_id_token"), id);
        // The answer had no refresh token, so signing in must leave the older one in place and not
        // erase it.
        QCOMPARE(m_store->entries.value("kc_refresh_token"), QStringLiteral("R-old"));
        QCOMPARE(waitTask(controller->getDisplayName()), QStringLiteral("jdupont"));

        // Sign-out removes the three entries in order; nothing is handed out afterwards.
        m_store->removals.clear();
        waitTask(controller->signOut());
        QCOMPARE(m_store->removals, (QStringList{"kc_access_token", "kc_id_token", "kc_refresh_token"}));
        QVERIFY(!controller->isAuthenticated());
        QCOMPARE(waitTask(controller->getAccessToken()), std::nullopt);
        QCOMPARE(waitTask(controller->getDisplayName()), std::nullopt);
    }

    void failedSignIn_data()
    {
        QTest::addColumn<QString>("tokenBody");
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("error");
        // An empty body leaves init()'s good answer in place, so this row can fail for want of a
        // redirect but not because of the token answer.
        QTest::newRow("time-out") << QString() << false
                                  << QStringLiteral("Exception: Délai de connexion dépassé.");
        QTest::newRow("no access token")
            << "{\"id_token\":\"i\"}" << true << QStringLiteral("Exception: Access token manquant");
        QTest::newRow("empty access token")
            << "{\"access_token\":\"\"}" << true << QStringLiteral("Exception: Access token manquant");
    }

    void failedSignIn()
    {
        QFETCH(QString, tokenBody);
        QFETCH(bool, redirect);
        QFETCH(QString, error);
        auto controller = started();
        // Short for the time-out row, yet enough for the other rows, where the fake browser
        // answers the opened address itself.
        WindowsOAuth::setRedirectTimeout(std::chrono::milliseconds(100));
        if (!tokenBody.isEmpty())
            m_idp.answerToken(200, tokenBody.toStdString());
        if (redirect) {
            m_browser.respond = [](const QUrl &url) {
                return QStringList{QStringLiteral("com.zentovamobile:/oauthredirect?code=c&state=")
                    + QUrlQuery(url).queryItemValue(QStringLiteral("state"))};
            };
        }
        waitTask(controller->signIn());
        QCOMPARE(controller->lastError(), error);
        QVERIFY(!controller->isAuthenticated());
        QVERIFY(!controller->isSigningIn());
        // An answer without a usable access token must not leave a blank entry behind.
        QVERIFY(!m_store->entries.contains("kc_access_token"));
        QTest::qWait(30);
    }

    void cancelledSignIn()
    {
        auto controller = started();
        controller->cancelSignIn(); // nothing runs: nothing happens
        QVERIFY(!controller->isSigningIn());

        // A failed sign-in first: its error goes once a new sign-in starts, and a cancel adds none.
        WindowsOAuth::setRedirectTimeout(std::chrono::milliseconds(50));
        // No redirect is set, so this ends after 50 ms with the time-out error that the cancelled
        // attempt has to clear.
        waitTask(controller->signIn());
        QVERIFY(!controller->lastError().isNull());
        WindowsOAuth::setRedirectTimeout(std::chrono::seconds(300));

        const auto opened = m_browser.opened.size();
        QList<bool> busy;
        connect(controller.get(), &AuthController::changed, this,
            [&] { busy.append(controller->isSigningIn()); });
        QStringList logged;
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });
        // Held on the heap and shared with the coroutine, so the flag remains valid even if a
        // failed check ends this function while the sign-in is still waiting.
        const auto done = std::make_shared<bool>(false);
        // The controller and the flag are parameters and not captures. Parameters are copied into
        // the coroutine's frame, while captures belong to the lambda object, which is gone after
        // this statement although the coroutine is still suspended.
        auto task = [](AuthController *c, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await c->signIn();
            *finished = true;
        }(controller.get(), done);
        // Waits until the browser has been opened, so the cancel meets a sign-in that is really
        // waiting for its redirect.
        QTRY_COMPARE(m_browser.opened.size(), opened + 1);
        QVERIFY(controller->isSigningIn());
        controller->cancelSignIn();
        // Over at once, not after the 300 s wait.
        QTRY_VERIFY(*done);
        QCOMPARE(busy, (QList<bool>{true, false}));
        QVERIFY(!controller->isAuthenticated());
        // Null again: the new attempt removed the earlier time-out error, and the cancel did not
        // put one in its place.
        QVERIFY(controller->lastError().isNull());
        QCOMPARE(m_links.subscribers(), 0);
        QVERIFY(m_store->writes.isEmpty());
        QVERIFY(logged.contains(QStringLiteral("[AuthController] connexion annulée")));
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<QString>("name");
        // The three rows take away one claim at a time and so fix the order: name, then
        // preferred_username, then email.
        QTest::newRow("name first") << jwt(
            {{"email", "e"}, {"preferred_username", "u"}, {"name", "Julien Dupont"}})
                                    << "Julien Dupont";
        QTest::newRow("then the user name") << jwt({{"email", "e"}, {"preferred_username", "u"}}) << "u";
        QTest::newRow("then the e-mail") << jwt({{"email", "c@zentova.example"}}) << "c@zentova.example";
        // The claim is a JSON number; it is turned into text and not skipped as a missing name.
        QTest::newRow("a number as text") << jwt({{"name", 42}}) << "42";
        QTest::newRow("none of them") << jwt({{"sub", "x"}}) << QString();
        QTest::newRow("not a JWT") << "opaque" << QString();
    }

    void displayName()
    {
        QFETCH(QString, idToken);
        QFETCH(QString, name);
        m_store->entries.insert("kc_id_token", idToken);
        auto controller = started();
        const std::optional<QString> got = waitTask(controller->getDisplayName());
        QCOMPARE(got.value_or(QString()), name);
        // QCOMPARE treats a null and an empty string as equal, so this second check is what tells
        // "no name" from an empty name.
        QCOMPARE(got.has_value(), !name.isNull());
    }
};

ZENTOVA_TEST_MAIN(TestAuthController)
#include "tst_auth_controller.moc"
