// The development stack: sign-in against the local identity provider without a browser, then every route
// of the substitute API server with a valid, an expired and a forged token, planned faults and bad requests.

#include "tests/integration/dev_stack_fixture.h"
#include "tests/support/isolated_home.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// 2048 filler bytes between a JPEG header and the end marker, 2070 bytes in all. It is not a real
// picture, but these tests rely on the server accepting it as a photo, and they compare the stored
// file with it byte for byte.
const QByteArray kJpeg = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000") + QByteArray(2048, '\x11')
                         + QByteArray::fromHex("ffd9");

// The name goes between the quotes unescaped, so it must hold no quote or line break. The value
// becomes the body as it stands and no Content-Type is set.
QHttpPart textPart(const QByteArray &name, const QByteArray &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
    part.setBody(value);
    return part;
}

// Every file goes out under the field name "photos" and is declared image/jpeg, even "notes.txt"
// and "a.png" in the tests below. When the server refuses those two, it therefore cannot be
// because of the declared type. The file name is sent raw, which lets rows pass backslashes,
// slashes and accented bytes.
QHttpPart filePart(const QByteArray &fileName, const QByteArray &content)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"photos\"; filename=\"" + fileName + "\"");
    part.setRawHeader("Content-Type", "image/jpeg");
    part.setBody(content);
    return part;
}

// Site and dossier fields, then the files, as the program sends them.
QHttpMultiPart *photoBody(const QByteArray &site, const QByteArray &dossier,
                          const QList<QPair<QByteArray, QByteArray>> &files)
{
    // The body has no parent, and callers here pass it straight to sendMultipart() without keeping
    // the pointer.
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // A null array leaves the field out altogether, while an empty but non-null one such as ""
    // still sends the field with an empty value.
    if (!site.isNull())
        multipart->append(textPart("site", site));
    if (!dossier.isNull())
        multipart->append(textPart("dossier", dossier));
    multipart->append(textPart("upload_id", "test-upload"));
    for (const auto &[name, content] : files)
        multipart->append(filePart(name, content));
    return multipart;
}

// A member of a JSON document by a path like "rows/0/Numero_Mission"; "#" gives an array's size.
QString at(const QJsonDocument &doc, const QString &path)
{
    // Walks the document one step at a time. For "rows/0/Numero_Mission" it takes member "rows" of
    // the object, element 0 of that array, then the member of that element. A document that is
    // itself an array starts with an index, as in "1/numero_dossier".
    QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    for (const QString &step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Ends the walk at once, so steps after "#" are ignored. A value that is not an array
        // counts as size 0.
        if (step == QLatin1String("#"))
            return QString::number(value.toArray().size());
        bool index = false;
        // A step that reads as a whole number is taken as an array index, so an object member
        // named with digits only cannot be reached this way. "A24-118760" is no number and works
        // as a member name.
        const int i = step.toInt(&index);
        // A missing member or an index out of range gives an undefined value, and the remaining
        // steps stay undefined instead of failing.
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    // Scalars become text, so true compares as "true" and 2 as "2". Undefined, null, objects and
    // arrays all come out as an empty string, so comparing with "" does not prove that a member
    // exists.
    return value.toVariant().toString();
}

// Local date as yyyy-MM-dd, used as a prefix to match the date part of appointment values.
QString today()
{
    return QDate::currentDate().toString(Qt::ISODate);
}

} // namespace

// Runs one development stack for the whole class and checks it over HTTP. Qt Test calls the
// private slots in the order they are declared, and that order matters: initTestCase() starts the
// stack, signInWithoutBrowser() fills the tokens, and later tests take a fresh one from bearer()
// and mostly send their requests through call(). Running a later test on its own therefore needs
// signInWithoutBrowser() as well. Absences, stop order and posted data build up in the server
// between tests, so tests that depend on them post to /_control/reset first.
class TestDevStack : public QObject {
    Q_OBJECT

private:
    // Gives the complete Authorization value, "Bearer " included, and may replace both tokens in
    // m_tokens on the way.
    QByteArray bearer();
    HttpAnswer call(const QString &route, const QByteArray &token);

    DevStack m_stack;
    HttpClient m_http;
    // The session of jdupont. Only signInWithoutBrowser() and bearer() change it; sign-ins by
    // other experts keep their tokens in local variables.
    OidcTokens m_tokens;
    // The access token from the code exchange, never replaced by a refresh, so that
    // refusedTokens() has a genuine token that has run out.
    QString m_firstAccessToken;

private slots:
    void initTestCase();
    void signInWithoutBrowser();
    void pkceIsEnforced_data();
    void pkceIsEnforced();
    void expertsIdentities_data();
    void expertsIdentities();
    void routesAnswerWithToken_data();
    void routesAnswerWithToken();
    void roundsFixture();
    void roundsNumbersOutOfTheUsualMould();
    void redirectFault();
    void photosAreStoredPerSiteAndDossier();
    void postedDataIsRemembered();
    void photoPathsStayInsideDataFolder_data();
    void photoPathsStayInsideDataFolder();
    void faults_data();
    void faults();
    void badRequests_data();
    void badRequests();
    void oversizedBodyIsRefused();
    void refusedTokens_data();
    void refusedTokens();
};

// Access tokens live a few seconds here: one is refreshed when it has less than half its life left.
constexpr int kAccessTokenTtl = 6;

// Called for nearly every request, because a token obtained at the start of the run would expire
// long before the end.
QByteArray TestDevStack::bearer()
{
    const qint64 exp = DevStack::jwtPayload(m_tokens.accessToken).value(QStringLiteral("exp")).toInteger();
    // With a lifetime of 6 the limit is 3 seconds: a token with exp 1000 is still used at 997 and
    // replaced at 998. A token without a readable exp counts as 0 and is replaced too.
    if (exp - QDateTime::currentSecsSinceEpoch() < kAccessTokenTtl / 2) {
        const HttpAnswer answer = m_stack.refresh(m_http, m_tokens.refreshToken);
        // When the refresh fails the old tokens stay in place, and the failure shows up in the
        // caller's own status check.
        if (answer.status == 200) {
            m_tokens.accessToken = answer.object().value(QStringLiteral("access_token")).toString();
            // The provider rotates refresh tokens, so the new one must be kept together with the
            // access token; the next refresh starts from it.
            m_tokens.refreshToken = answer.object().value(QStringLiteral("refresh_token")).toString();
        }
    }
    return "Bearer " + m_tokens.accessToken.toLatin1();
}

// A well-formed request to one route of the server.
HttpAnswer TestDevStack::call(const QString &route, const QByteArray &authorization)
{
    // The second argument is the whole Authorization value with its scheme, not a bare token. This
    // is what lets refusedTokens() send a "Basic" value through the same requests.
    Headers headers{{"Accept", "application/json"}};
    // An empty value leaves the header out, which is how the "missing" rows are made.
    if (!authorization.isEmpty())
        headers.append(qMakePair(QByteArray("Authorization"), authorization));
    // Used for the JSON posts only. The photo upload takes the plain list, since a multipart
    // request needs its own Content-Type with the boundary in it.
    Headers json = headers;
    json.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    const QString context = QStringLiteral("?limit=200&offset=0&site=idf&initiale=JD");
    if (route == QLatin1String("phealth"))
        return m_http.send("GET", m_stack.api(QStringLiteral("/v1/phealth")), {}, headers);
    if (route == QLatin1String("me"))
        return m_http.send("GET", m_stack.api(QStringLiteral("/v1.0/me?$select=displayName,mail,userPrincipalName,jobTitle")),
                           {}, headers);
    if (route == QLatin1String("dossier"))
        return m_http.send("GET", m_stack.api(QStringLiteral("/v1/mobile/dossier?immatriculation=AB123CD&site=idf")), {},
                           headers);
    if (route == QLatin1String("tournees"))
        return m_http.send("GET", m_stack.api(QStringLiteral("/v1/mobile/tournees") + context), {}, headers);
    if (route == QLatin1String("dossiers"))
        return m_http.send("GET", m_stack.api(QStringLiteral("/v1/mobile/dossiers/A24-118785") + context), {}, headers);
    // This and the "absent" request below change what the server later returns for the rounds. A
    // test that checks row order or absences must reset the server first.
    if (route == QLatin1String("reorder"))
        return m_http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/tournees/reorder") + context),
                           R"({"ordre":["A24-118760","123456"]})", json);
    if (route == QLatin1String("absent"))
        return m_http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/tournees/absent") + context),
                           R"({"dossier":"A24-118752","absent":true})", json);
    if (route == QLatin1String("notification"))
        return m_http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/notification")),
                           R"({"dossier":"123456","site":"idf","initiale":"JD","commentaire":"Véhicule vu au garage"})", json);
    // Two files with time stamps one minute apart. The "refused file" and "file left out" rows in
    // faults_data() name them exactly, and the "photos" row expects 2 accepted, so a change here
    // must be made there too.
    if (route == QLatin1String("photos"))
        return m_http.sendMultipart(m_stack.api(QStringLiteral("/v1/mobile/photos")),
                                    photoBody("idf", "123456", {{"Keltrix.20241215093000.123456.jpg", kJpeg},
                                                                {"Keltrix.20241215093100.123456.jpg", kJpeg}}),
                                    headers);
    // A misspelt route in a data row stops the run here. qFatal() does not return, so no answer is
    // needed after it.
    qFatal("unknown route");
}

void TestDevStack::initTestCase()
{
    QString error;
    // A failure here makes Qt Test skip the other tests, so none of them has to check that the
    // stack is running.
    QVERIFY2(m_stack.start(kAccessTokenTtl, &error), qPrintable(error));
}

void TestDevStack::signInWithoutBrowser()
{
    const HttpAnswer discovery = m_http.send("GET", QUrl(m_stack.issuer() + QStringLiteral("/.well-known/openid-configuration")));
    QCOMPARE(discovery.status, 200);
    const QJsonObject config = discovery.object();
    QCOMPARE(config.value(QStringLiteral("issuer")).toString(), m_stack.issuer());
    QCOMPARE(config.value(QStringLiteral("authorization_endpoint")).toString(), m_stack.issuer() + QStringLiteral("/auth"));
    QCOMPARE(config.value(QStringLiteral("token_endpoint")).toString(), m_stack.issuer() + QStringLiteral("/token"));
    QVERIFY(config.value(QStringLiteral("code_challenge_methods_supported")).toArray().contains(QStringLiteral("S256")));

    const QString verifier = DevStack::randomString(64);
    const QString state = DevStack::randomString(24);
    QString error;
    // The verifier stays on this side and only its challenge goes out. The same verifier must be
    // given to exchangeCode() below, or the provider answers invalid_grant, as pkceIsEnforced()
    // shows.
    const QUrl redirect = m_stack.authorize(m_http, QStringLiteral("jdupont"), DevStack::codeChallenge(verifier), state, &error);
    QVERIFY2(!redirect.isEmpty(), qPrintable(error));
    // The redirect uses the app's own scheme with a single slash, so it has no host and
    // "/oauthredirect" is the path. Nothing has to open it: the code is read straight from the
    // URL.
    QCOMPARE(redirect.scheme(), QStringLiteral("com.zentovamobile"));
    QCOMPARE(redirect.path(), QStringLiteral("/oauthredirect"));
    const QUrlQuery query(redirect);
    QCOMPARE(query.queryItemValue(QStringLiteral("state")), state);
    // The issuer is itself a URL and may arrive percent-encoded in the query. The default decoding
    // can leave some of it encoded, so full decoding is requested before comparing.
    QCOMPARE(query.queryItemValue(QStringLiteral("iss"), QUrl::FullyDecoded), m_stack.issuer());
    const QString code = query.queryItemValue(QStringLiteral("code"));
    QVERIFY(!code.isEmpty());

    const HttpAnswer exchange = m_stack.exchangeCode(m_http, code, verifier);
    QCOMPARE(exchange.status, 200);
    const QJsonObject tokens = exchange.object();
    // Filled by position: access token, ID token, refresh token, then the whole answer. The order
    // must follow the members of OidcTokens.
    m_tokens = {tokens.value(QStringLiteral("access_token")).toString(), tokens.value(QStringLiteral("id_token")).toString(),
                tokens.value(QStringLiteral("refresh_token")).toString(), tokens};
    QVERIFY(!m_tokens.refreshToken.isEmpty());
    const QJsonObject access = DevStack::jwtPayload(m_tokens.accessToken);
    QCOMPARE(access.value(QStringLiteral("iss")).toString(), m_stack.issuer());
    QCOMPARE(access.value(QStringLiteral("sub")).toString(), QStringLiteral("jdupont"));
    // Checks that the lifetime given to start() reaches the tokens, for example iat 1000 and exp
    // 1006. The refresh limit in bearer() and the wait in refusedTokens() both rest on it.
    const qint64 lifetime = access.value(QStringLiteral("exp")).toInteger() - access.value(QStringLiteral("iat")).toInteger();
    QCOMPARE(lifetime, kAccessTokenTtl);
    const QJsonObject identity = DevStack::jwtPayload(m_tokens.idToken);
    QCOMPARE(identity.value(QStringLiteral("name")).toString(), QStringLiteral("Julien Dupont"));
    QCOMPARE(identity.value(QStringLiteral("aud")).toString(), QString::fromLatin1(DevStack::kClientId));
    // Must be saved before the refresh below replaces m_tokens.accessToken.
    m_firstAccessToken = m_tokens.accessToken;

    // The refresh grant, with the scopes the program sends, rotates the refresh token.
    const HttpAnswer refreshed = m_stack.refresh(m_http, m_tokens.refreshToken);
    QCOMPARE(refreshed.status, 200);
    const QString newRefresh = refreshed.object().value(QStringLiteral("refresh_token")).toString();
    QVERIFY(!newRefresh.isEmpty());
    QVERIFY(newRefresh != m_tokens.refreshToken);
    // From here on bearer() works with the refreshed pair; the ID token remains the one from the
    // code exchange.
    m_tokens.accessToken = refreshed.object().value(QStringLiteral("access_token")).toString();
    m_tokens.refreshToken = newRefresh;
    QVERIFY(!DevStack::jwtPayload(m_tokens.accessToken).isEmpty());
}

void TestDevStack::pkceIsEnforced_data()
{
    QTest::addColumn<bool>("sendChallenge");
    QTest::addColumn<QString>("verifierSent");
    QTest::newRow("no code challenge") << false << QString();
    // Each call to randomString() gives a new value, so this verifier does not match the one whose
    // challenge the test sends.
    QTest::newRow("wrong verifier") << true << DevStack::randomString(64);
}

void TestDevStack::pkceIsEnforced()
{
    QFETCH(bool, sendChallenge);
    QFETCH(QString, verifierSent);
    // A separate client and another login keep this flow apart from the jdupont session in
    // m_tokens.
    HttpClient http;
    const QString verifier = DevStack::randomString(64);
    QString error;
    const QUrl redirect = m_stack.authorize(http, QStringLiteral("mlefebvre"),
                                            sendChallenge ? DevStack::codeChallenge(verifier) : QString(),
                                            DevStack::randomString(24), &error);
    // The refusal also comes back as a redirect, with "error" in place of "code" in the query, so
    // the URL is read in both cases without checking the error text first.
    const QUrlQuery query(redirect);
    if (!sendChallenge) {
        QCOMPARE(query.queryItemValue(QStringLiteral("error")), QStringLiteral("invalid_request"));
        QVERIFY(!query.hasQueryItem(QStringLiteral("code")));
        return;
    }
    // With a challenge the provider still issues a code, because a wrong verifier can only be
    // noticed when the code is exchanged.
    const HttpAnswer exchange = m_stack.exchangeCode(http, query.queryItemValue(QStringLiteral("code")), verifierSent);
    QCOMPARE(exchange.status, 400);
    QCOMPARE(exchange.object().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
}

// Three identities with less and less in them: a full name, then a user name with an e-mail, then
// an e-mail alone. An empty expected value matches a claim that is absent as well as an empty one,
// since both read back as "".
void TestDevStack::expertsIdentities_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("email");
    QTest::newRow("full name") << "jdupont" << "Julien Dupont" << "jdupont" << "julien.dupont@zentova.example";
    QTest::newRow("user name and e-mail") << "mlefebvre" << "" << "mlefebvre" << "marion.lefebvre@zentova.example";
    QTest::newRow("e-mail only") << "c.rousseau@zentova.example" << "" << "" << "c.rousseau@zentova.example";
}

void TestDevStack::expertsIdentities()
{
    QFETCH(QString, login);
    QFETCH(QString, name);
    QFETCH(QString, username);
    QFETCH(QString, email);
    QString error;
    // Signs in on its own and keeps the tokens local, so the shared session still belongs to
    // jdupont afterwards.
    const OidcTokens tokens = m_stack.signIn(login, &error);
    QVERIFY2(!tokens.idToken.isEmpty(), qPrintable(error));
    const QJsonObject claims = DevStack::jwtPayload(tokens.idToken);
    QCOMPARE(claims.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(claims.value(QStringLiteral("preferred_username")).toString(), username);
    QCOMPARE(claims.value(QStringLiteral("email")).toString(), email);

    // The directory profile answers from the same identity.
    HttpAnswer profile = m_http.send("GET", m_stack.api(QStringLiteral("/v1.0/me?$select=displayName,mail")), {},
                                     {{"Authorization", "Bearer " + tokens.accessToken.toLatin1()}});
    QCOMPARE(profile.status, 200);
    QCOMPARE(profile.object().value(QStringLiteral("displayName")).toString(), name);
    QCOMPARE(profile.object().value(QStringLiteral("mail")).toString(), email);
    // The request selects only displayName and mail, so a field it did not ask for must not appear
    // in the answer.
    QVERIFY(!profile.object().contains(QStringLiteral("jobTitle")));

    // A wrong password leads nowhere.
    HttpClient http;
    // Built by hand because the test has to stop at the login form and send a wrong password
    // there. The redirect address is percent-encoded, %3A%2F standing for ":/".
    QUrl url(m_stack.issuer() + QStringLiteral("/auth?response_type=code&client_id=appli-mobile&scope=openid"
                                                "&redirect_uri=com.zentovamobile%3A%2Foauthredirect&state=s"
                                                "&code_challenge_method=S256&code_challenge=")
             + DevStack::codeChallenge(DevStack::randomString(64)));
    // Relies on the client handing back the redirect instead of following it. Location may be
    // relative, so it is resolved against the request URL.
    const QUrl loginPage = url.resolved(QUrl::fromEncoded(http.send("GET", url).header("Location")));
    // "/login" is appended to the text of the URL, which works only while the login page's address
    // has no query part. The login is percent-encoded because one of them contains "@".
    const HttpAnswer refused = http.send("POST", QUrl(loginPage.toString() + QStringLiteral("/login")),
                                         "login=" + QUrl::toPercentEncoding(login) + "&password=nope",
                                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(refused.status, 401);
    // Without a Location there is no redirect back to the app, and so no way for a code to be
    // handed out.
    QVERIFY(refused.header("Location").isEmpty());
}

// "path" is read by at() and "expected" is compared as text, so booleans and numbers are written
// as "true" and "2". The search answers with a bare array, hence the path "1/numero_dossier" for
// its second hit.
void TestDevStack::routesAnswerWithToken_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("health") << "phealth" << "status" << "ok";
    QTest::newRow("profile") << "me" << "displayName" << "Julien Dupont";
    QTest::newRow("dossier search") << "dossier" << "1/numero_dossier" << "A23-097311";
    QTest::newRow("rounds") << "tournees" << "ok" << "true";
    QTest::newRow("dossier detail") << "dossiers" << "row/Numero_Mission" << "A24-118785";
    QTest::newRow("stop order") << "reorder" << "ok" << "true";
    QTest::newRow("absence") << "absent" << "absent" << "true";
    QTest::newRow("vehicle seen") << "notification" << "ok" << "true";
    QTest::newRow("photos") << "photos" << "accepted" << "2";
}

void TestDevStack::routesAnswerWithToken()
{
    QFETCH(QString, route);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const HttpAnswer answer = call(route, bearer());
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.header("Content-Type").startsWith("application/json"), answer.header("Content-Type").constData());
    QCOMPARE(at(answer.json(), path), expected);
}

// Pins down the special cases the sample rounds must contain. An edit to the sample data that
// loses one of them fails here. Only counts and flags are checked, so a stop order left by an
// earlier test does no harm.
void TestDevStack::roundsFixture()
{
    const HttpAnswer answer = call(QStringLiteral("tournees"), bearer());
    QCOMPARE(answer.status, 200);
    const QJsonArray rows = answer.object().value(QStringLiteral("rows")).toArray();
    int todayStops = 0;
    int cancelled = 0;
    int withoutNumber = 0;
    int missionOnly = 0;
    int buffers = 0;
    QSet<QString> places;
    bool samePlaceToday = false;
    bool oldPlateLayout = false;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        // Stops must carry the current day's date, so the server's data has to move with the
        // calendar; fixed dates would stop matching the next day.
        if (row.value(QStringLiteral("DateRDV_Expertise")).toString().startsWith(today())) {
            ++todayStops;
            const QString place = row.value(QStringLiteral("nom")).toString() + row.value(QStringLiteral("code_postal")).toString();
            // Looked up before the insert below. The other way round every stop would find itself,
            // and a single one would already count as a shared place.
            samePlaceToday = samePlaceToday || places.contains(place);
            places.insert(place);
        }
        // The comparison adds 1 when true and 0 when false, as do the three counters that follow.
        cancelled += row.value(QStringLiteral("Code_Etat")).toString() == QLatin1String("ANNULE");
        // A row with neither number counts here, and one with "mission" alone counts in
        // missionOnly. A row that has Numero_Mission counts in neither.
        withoutNumber += !row.contains(QStringLiteral("Numero_Mission")) && !row.contains(QStringLiteral("mission"));
        missionOnly += !row.contains(QStringLiteral("Numero_Mission")) && row.contains(QStringLiteral("mission"));
        buffers += row.value(QStringLiteral("Lieu_RV")).toObject().value(QStringLiteral("type")).toString() == QLatin1String("Buffer");
        oldPlateLayout = oldPlateLayout || row.value(QStringLiteral("Immat")).toString().contains(QLatin1Char(' '));
    }
    QVERIFY(todayStops >= 3);
    QVERIFY(samePlaceToday);
    QVERIFY(oldPlateLayout);
    QCOMPARE(cancelled, 1);
    QCOMPARE(withoutNumber, 1);
    QCOMPARE(missionOnly, 1);
    QCOMPARE(buffers, 1);
}

// A row numbered under "mission" only (padded) and a number holding a "/" work like any other dossier.
void TestDevStack::roundsNumbersOutOfTheUsualMould()
{
    HttpClient http;
    // Clears the order and the absence left by earlier tests, such as the "reorder" and "absent"
    // rows of routesAnswerWithToken().
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/_control/reset"))).status, 200);
    // The token is taken once for several requests. bearer() leaves it about 3 seconds or more
    // after a normal answer, so the requests using these lists have to finish within that time.
    const Headers headers{{"Authorization", bearer()}, {"Accept", "application/json"}};
    const Headers json{{"Authorization", bearer()}, {"Content-Type", "application/json"}};
    const QJsonArray rows = call(QStringLiteral("tournees"), bearer()).object().value(QStringLiteral("rows")).toArray();
    bool missionToday = false;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        // The blanks around the number are part of the expected value: the listing must give the
        // number exactly as padded.
        missionToday = missionToday
            || (row.value(QStringLiteral("mission")).toString() == QLatin1String(" A24-118830 ")
                && row.value(QStringLiteral("DateRDV_Expertise")).toString().startsWith(today()));
    }
    QVERIFY(missionToday);

    // Asked for without the blanks, so the server has to ignore the padding when it looks up a
    // dossier.
    const HttpAnswer byMission = http.send("GET", m_stack.api(QStringLiteral("/v1/mobile/dossiers/A24-118830")), {}, headers);
    QCOMPARE(byMission.status, 200);
    QCOMPARE(at(byMission.json(), "row/Immat"), QStringLiteral("BC-234-DE"));
    // The slash stays encoded as %2F, so "A24/1" travels as one path segment. A plain slash would
    // make it two.
    const HttpAnswer encoded = http.send("GET", m_stack.api(QStringLiteral("/v1/mobile/dossiers/A24%2F1?limit=200&offset=0")),
                                         {}, headers);
    QCOMPARE(encoded.status, 200);
    QCOMPARE(at(encoded.json(), "row/Numero_Mission"), QStringLiteral("A24/1"));

    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/tournees/absent")),
                       R"({"dossier":"A24-118830","absent":true})", json)
                 .status,
             200);
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/notification")),
                       R"({"dossier":"A24/1","site":"idf","initiale":"JD","commentaire":""})", json)
                 .status,
             200);
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/tournees/reorder")),
                       R"({"ordre":["A24-118830","A24/1"]})", json)
                 .status,
             200);
    const QJsonDocument rounds = call(QStringLiteral("tournees"), bearer()).json();
    // The posts above used the bare number, yet the row comes back with its blanks. The server
    // must trim for matching only and leave the row itself unchanged.
    QCOMPARE(at(rounds, "rows/0/mission"), QStringLiteral(" A24-118830 "));
    QCOMPARE(at(rounds, "rows/0/Absent"), QStringLiteral("true"));
    QCOMPARE(at(rounds, "rows/1/Numero_Mission"), QStringLiteral("A24/1"));
    // Leaves the sample order and absences as they were for the tests that follow.
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/_control/reset"))).status, 200);
}

// A planned answer can carry a Location header, so that a client's handling of redirects can be tried.
void TestDevStack::redirectFault()
{
    const QByteArray redirect = "{\"route\":\"tournees\",\"status\":302,\"location\":\"http://127.0.0.1:9/ailleurs\"}";
    QVERIFY(m_stack.plan(redirect));
    // Uses up the planned answer. The 302 itself must arrive: a client that followed it would go
    // to port 9 on the local machine and report something else.
    const HttpAnswer answer = call(QStringLiteral("tournees"), bearer());
    QCOMPARE(answer.status, 302);
    QCOMPARE(answer.header("Location"), QByteArray("http://127.0.0.1:9/ailleurs"));
    // The doubled backslashes put JSON escapes in the plan, which decode to a real line break.
    // Copied into a header, the text after it would become a header of its own, so the server has
    // to refuse the plan. Nothing is then left waiting for the next test.
    const QByteArray twoLines = "{\"route\":\"tournees\",\"status\":302,\"location\":\"http://a/\\r\\nX-Injected: 1\"}";
    QVERIFY(!m_stack.plan(twoLines));
}

void TestDevStack::photosAreStoredPerSiteAndDossier()
{
    // The refused file sits between two good ones, which shows that one refusal neither stops the
    // later files nor fails the request. Results keep the order in which the files were sent.
    const HttpAnswer answer = m_http.sendMultipart(
        m_stack.api(QStringLiteral("/v1/mobile/photos")),
        photoBody("sud_est", "A24-118790", {{"Keltrix.1.jpg", kJpeg}, {"notes.txt", "pas une photo"}, {"Keltrix.2.jpg", kJpeg}}),
        {{"Authorization", bearer()}});
    QCOMPARE(answer.status, 200);
    const QJsonDocument doc = answer.json();
    QCOMPARE(at(doc, "accepted"), QStringLiteral("2"));
    QCOMPARE(at(doc, "results/#"), QStringLiteral("3"));
    QCOMPARE(at(doc, "results/1/filename"), QStringLiteral("notes.txt"));
    QCOMPARE(at(doc, "results/1/accepted"), QStringLiteral("false"));
    QVERIFY(at(doc, "results/1/reason").contains(QStringLiteral("validation")));
    QCOMPARE(at(doc, "results/2/accepted"), QStringLiteral("true"));
    const QDir folder(m_stack.dataDir() + QStringLiteral("/sud_est/A24-118790"));
    // Compares the full list, so it also proves that notes.txt was not stored. entryList() sorts
    // by name, which makes the order predictable.
    QCOMPARE(folder.entryList(QDir::Files), QStringList({QStringLiteral("Keltrix.1.jpg"), QStringLiteral("Keltrix.2.jpg")}));
    QFile stored(folder.filePath(QStringLiteral("Keltrix.2.jpg")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), kJpeg);

    // Only non-JPEG parts: the whole request is refused.
    const HttpAnswer refused = m_http.sendMultipart(m_stack.api(QStringLiteral("/v1/mobile/photos")),
                                                    photoBody("idf", "1", {{"a.png", "\x89PNG\r\n"}}),
                                                    {{"Authorization", bearer()}});
    // The status changes to 422 when no file is accepted, but the answer still carries a result
    // for each file, so a client can show the reason.
    QCOMPARE(refused.status, 422);
    QCOMPARE(at(refused.json(), "results/0/accepted"), QStringLiteral("false"));
}

void TestDevStack::postedDataIsRemembered()
{
    HttpClient http;
    // The checks below read entry 0 of the posted lists, which holds only if earlier posts have
    // been cleared.
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/_control/reset"))).status, 200);
    const Headers json{{"Authorization", bearer()}, {"Content-Type", "application/json"}};
    // "inconnu" is no known dossier. The post is still accepted and recorded, but the listing must
    // pass over it.
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/tournees/reorder")),
                       R"({"ordre":["A24-118815","A24-118760","inconnu"]})", json)
                 .status,
             200);
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/v1/mobile/tournees/absent")),
                       R"({"dossier":"A24-118760","absent":true})", json)
                 .status,
             200);
    QCOMPARE(call(QStringLiteral("notification"), bearer()).status, 200);

    const QJsonDocument rounds = call(QStringLiteral("tournees"), bearer()).json();
    QCOMPARE(at(rounds, "rows/0/Numero_Mission"), QStringLiteral("A24-118815"));
    QCOMPARE(at(rounds, "rows/1/Numero_Mission"), QStringLiteral("A24-118760"));
    QCOMPARE(at(rounds, "rows/1/Absent"), QStringLiteral("true"));
    // A dossier the order did not mention comes after the two it did: 123456 takes the first place
    // behind them.
    QCOMPARE(at(rounds, "rows/2/Numero_Mission"), QStringLiteral("123456"));

    // The control routes are called without an Authorization header, unlike the API routes.
    const QJsonDocument state = http.send("GET", m_stack.api(QStringLiteral("/_control/state"))).json();
    QCOMPARE(at(state, "posted/reorder/0/ordre/2"), QStringLiteral("inconnu"));
    QCOMPARE(at(state, "posted/notification/0/commentaire"), QStringLiteral("Véhicule vu au garage"));
    // The posted body holds no expert, so the server has to take this from the token of the
    // caller, here jdupont.
    QCOMPARE(at(state, "posted/notification/0/expert"), QStringLiteral("jdupont"));
    QCOMPARE(at(state, "absences/A24-118760"), QStringLiteral("true"));
    QCOMPARE(http.send("POST", m_stack.api(QStringLiteral("/_control/reset"))).status, 200);
}

// "stored" is the path expected below the data folder. Site and dossier keep their whole text with
// unsuitable characters turned into "_", whereas a file name first loses everything up to its last
// slash or backslash. So "../../dehors" becomes "______dehors", and "../../../evil.jpg" becomes
// "evil.jpg".
void TestDevStack::photoPathsStayInsideDataFolder_data()
{
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QByteArray>("dossier");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QString>("stored");
    QTest::newRow("parent folders") << QByteArray("../../dehors") << QByteArray("..") << QByteArray("../../../evil.jpg")
                                    << "______dehors/__/evil.jpg";
    QTest::newRow("absolute paths") << QByteArray("/etc") << QByteArray("/tmp/x") << QByteArray("/abs/path/y.jpg")
                                    << "_etc/_tmp_x/y.jpg";
    QTest::newRow("backslashes") << QByteArray("idf") << QByteArray("A\\..\\..\\B") << QByteArray("..\\..\\z.jpg")
                                 << "idf/A_______B/z.jpg";
    // Leading dots are replaced as well, so "..jpg" becomes "__jpg", while the dot inside "y.jpg"
    // stays.
    QTest::newRow("hidden file") << QByteArray("idf") << QByteArray("123") << QByteArray("..jpg") << "idf/123/__jpg";
    QTest::newRow("only dots") << QByteArray("idf") << QByteArray("123") << QByteArray("..") << "idf/123/__";
    // Replacement works on bytes, not letters. Each "é" is two bytes in UTF-8, so a blank plus "é"
    // gives three underscores on each side of the "t".
    QTest::newRow("accents and spaces") << QByteArray("idf") << QByteArray("dossier été 1") << QByteArray("photo 1.jpg")
                                        << "idf/dossier___t___1/photo_1.jpg";
}

void TestDevStack::photoPathsStayInsideDataFolder()
{
    QFETCH(QByteArray, site);
    QFETCH(QByteArray, dossier);
    QFETCH(QByteArray, fileName);
    QFETCH(QString, stored);
    const HttpAnswer answer = m_http.sendMultipart(m_stack.api(QStringLiteral("/v1/mobile/photos")),
                                                   photoBody(site, dossier, {{fileName, kJpeg}}), {{"Authorization", bearer()}});
    QCOMPARE(answer.status, 200);
    // The answer repeats the name as it was sent, not the cleaned one used on disk.
    QCOMPARE(at(answer.json(), "results/0/filename"), QString::fromUtf8(fileName));
    QVERIFY2(QFile::exists(m_stack.dataDir() + QLatin1Char('/') + stored), qPrintable(stored));
    // Nothing beside the data folder, nothing left in the spool.
    QCOMPARE(QDir(m_stack.workDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("data")});
    QVERIFY(QDir(m_stack.dataDir() + QStringLiteral("/.incoming")).isEmpty());
}

// "count" inside a plan says how many requests it affects, and "times" how many calls the test
// expects to see it. "contains" and "lacks" are searched in the raw body, where an empty text
// checks nothing, and "minimumMs" is a lower limit on the elapsed time.
void TestDevStack::faults_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contains");
    QTest::addColumn<QString>("lacks");
    QTest::addColumn<int>("minimumMs");
    QTest::newRow("status") << "tournees" << QByteArray(R"({"route":"tournees","status":503})") << 1 << 503 << "panne" << "" << 0;
    QTest::newRow("status twice") << "photos" << QByteArray(R"({"route":"photos","status":503,"count":2})") << 2 << 503
                                  << "panne" << "" << 0;
    QTest::newRow("given body") << "notification"
                                << QByteArray(R"({"route":"notification","status":500,"body":"Erreur SMTP","content_type":"text/plain"})")
                                << 1 << 500 << "Erreur SMTP" << "" << 0;
    // A plan with a delay and no status lets the normal answer through, only later.
    QTest::newRow("delay") << "phealth" << QByteArray(R"({"route":"phealth","delay_ms":600})") << 1 << 200 << "ok" << "" << 600;
    QTest::newRow("delayed photos") << "photos" << QByteArray(R"({"route":"photos","delay_ms":600})") << 1 << 200 << "accepted"
                                    << "" << 600;
    // Qt's HTTP client sends a request again, once, when the connection closes before any answer: the
    // program sees a dropped connection only when the retry is dropped too.
    QTest::newRow("dropped connection") << "dossiers" << QByteArray(R"({"route":"dossiers","drop":true,"count":2})") << 1 << 0 << "" << "" << 0;
    QTest::newRow("dropped upload") << "photos" << QByteArray(R"({"route":"photos","drop":true,"count":2})") << 1 << 0 << "" << "" << 0;
    // The request as a whole still succeeds with 200; the refusal appears only in the result for
    // the named file.
    QTest::newRow("refused file") << "photos"
                                  << QByteArray(R"({"route":"photos","refuse_file":"Keltrix.20241215093100.123456.jpg","refuse_reason":"FTP upload failed: 550 Permission denied"})")
                                  << 1 << 200 << "550 Permission denied" << "" << 0;
    // The file is missing from the results altogether instead of being marked as refused, a case
    // where a client gets 200 and no word about one of its photos.
    QTest::newRow("file left out") << "photos"
                                   << QByteArray(R"({"route":"photos","omit_file":"Keltrix.20241215093000.123456.jpg"})") << 1 << 200
                                   << "Keltrix.20241215093100" << "Keltrix.20241215093000" << 0;
    QTest::newRow("every route") << "me" << QByteArray(R"({"route":"*","status":429})") << 1 << 429 << "" << "" << 0;
    // Covers the routes without a row of their own above. The pieces join into
    // {"route":"dossier","status":502}, and the route also serves as the row name.
    for (const char *route : {"dossier", "reorder", "absent"})
        QTest::newRow(route) << route << (QByteArray(R"({"route":")") + route + R"(","status":502})") << 1 << 502 << "" << "" << 0;
}

void TestDevStack::faults()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, fault);
    QFETCH(int, times);
    QFETCH(int, status);
    QFETCH(QString, contains);
    QFETCH(QString, lacks);
    QFETCH(int, minimumMs);
    // Each row has to use up its plan completely, otherwise what is left would hit the requests of
    // the next row.
    QVERIFY(m_stack.plan(fault));
    for (int i = 0; i < times; ++i) {
        const HttpAnswer answer = call(route, bearer());
        QCOMPARE(answer.status, status);
        // Status 0 means that no HTTP answer arrived. The error code then has to show that the
        // server closed the connection, which rules out a time-out or a refused connection.
        if (status == 0)
            QVERIFY2(answer.error == QNetworkReply::RemoteHostClosedError, qPrintable(answer.errorText));
        QVERIFY2(answer.body.contains(contains.toUtf8()), answer.body.constData());
        if (!lacks.isEmpty())
            QVERIFY2(!answer.body.contains(lacks.toUtf8()), answer.body.constData());
        QVERIFY(answer.elapsedMs >= minimumMs);
    }
    // Used up: the route answers normally again.
    QCOMPARE(call(route, bearer()).status, 200);
}

// "error" is a piece of text the message must contain, usually the name of the offending field.
// The QByteArray columns need explicit constructors because Qt Test stores a plain literal as a
// QString, and a type that differs from the column's stops the run.
void TestDevStack::badRequests_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Bodies are written by hand with a fixed boundary, since QHttpMultiPart would not produce the
    // broken ones needed here.
    const QByteArray multipart = "multipart/form-data; boundary=XYZ";
    // Returns one part from its opening "--XYZ" line to the line break after the value. The
    // closing "--XYZ--" is left to the rows, so that "truncated multipart" can do without it.
    auto part = [](const QByteArray &name, const QByteArray &value, const QByteArray &file = {}) {
        QByteArray disposition = "form-data; name=\"" + name + "\"";
        if (!file.isEmpty())
            disposition += "; filename=\"" + file + "\"";
        return "--XYZ\r\nContent-Disposition: " + disposition + "\r\n\r\n" + value + "\r\n";
    };
    const QByteArray site = part("site", "idf");
    const QByteArray dossier = part("dossier", "123456");
    const QByteArray photo = part("photos", kJpeg, "a.jpg");
    const QString photos = QStringLiteral("/v1/mobile/photos");
    QTest::newRow("no site") << QByteArray("POST") << photos << multipart << dossier + photo + "--XYZ--\r\n" << 400 << "site";
    QTest::newRow("no dossier") << QByteArray("POST") << photos << multipart << site + photo + "--XYZ--\r\n" << 400 << "dossier";
    // Two blanks count as no dossier at all.
    QTest::newRow("blank dossier") << QByteArray("POST") << photos << multipart << site + part("dossier", "  ") + photo + "--XYZ--\r\n"
                                   << 400 << "dossier";
    QTest::newRow("no photo") << QByteArray("POST") << photos << multipart << site + dossier + "--XYZ--\r\n" << 400 << "photo";
    // The photo is good but its field is not called "photos", so it must not be picked up.
    QTest::newRow("file under another name") << QByteArray("POST") << photos << multipart
                                             << site + dossier + part("fichier", kJpeg, "a.jpg") + "--XYZ--\r\n" << 400 << "photos";
    QTest::newRow("truncated multipart") << QByteArray("POST") << photos << multipart << site + "--XYZ\r\nContent-Disp" << 400
                                         << "multipart";
    QTest::newRow("no boundary") << QByteArray("POST") << photos << QByteArray("multipart/form-data") << site << 400 << "multipart";
    QTest::newRow("not multipart") << QByteArray("POST") << photos << QByteArray("application/json") << QByteArray("{}") << 400
                                   << "multipart";
    QTest::newRow("search without plate") << QByteArray("GET") << "/v1/mobile/dossier?site=idf" << QByteArray() << QByteArray()
                                          << 400 << "immatriculation";
    QTest::newRow("bad limit") << QByteArray("GET") << "/v1/mobile/tournees?limit=-3" << QByteArray() << QByteArray() << 400 << "limit";
    QTest::newRow("unknown dossier") << QByteArray("GET") << "/v1/mobile/dossiers/999999" << QByteArray() << QByteArray() << 404
                                     << "introuvable";
    QTest::newRow("order not JSON") << QByteArray("POST") << "/v1/mobile/tournees/reorder" << QByteArray("application/json")
                                    << QByteArray("{ordre") << 400 << "JSON";
    QTest::newRow("order not a list") << QByteArray("POST") << "/v1/mobile/tournees/reorder" << QByteArray("application/json")
                                      << QByteArray(R"({"ordre":"123456"})") << 400 << "ordre";
    // Numbers are refused even though 123456 is a known dossier when written as text; the server
    // does not convert them.
    QTest::newRow("order of numbers") << QByteArray("POST") << "/v1/mobile/tournees/reorder" << QByteArray("application/json")
                                      << QByteArray(R"({"ordre":[123456]})") << 400 << "ordre";
    QTest::newRow("absence without flag") << QByteArray("POST") << "/v1/mobile/tournees/absent" << QByteArray("application/json")
                                          << QByteArray(R"({"dossier":"123456"})") << 400 << "absent";
    QTest::newRow("absence flag as text") << QByteArray("POST") << "/v1/mobile/tournees/absent" << QByteArray("application/json")
                                          << QByteArray(R"({"dossier":"123456","absent":"oui"})") << 400 << "absent";
    QTest::newRow("absence of unknown dossier") << QByteArray("POST") << "/v1/mobile/tournees/absent" << QByteArray("application/json")
                                                << QByteArray(R"({"dossier":"000","absent":true})") << 404 << "introuvable";
    QTest::newRow("notification without initials") << QByteArray("POST") << "/v1/mobile/notification" << QByteArray("application/json")
                                                    << QByteArray(R"({"dossier":"123456","site":"idf","commentaire":""})") << 400
                                                    << "initiale";
    // This is valid JSON, but a list where an object is expected, and it gets the same kind of
    // message as unreadable JSON.
    QTest::newRow("notification as a list") << QByteArray("POST") << "/v1/mobile/notification" << QByteArray("application/json")
                                            << QByteArray("[]") << 400 << "JSON";
    // Fields are missing here too, yet the message must speak of JSON, so decoding has to fail
    // before any field is checked.
    QTest::newRow("invalid UTF-8") << QByteArray("POST") << "/v1/mobile/notification" << QByteArray("application/json")
                                   << QByteArray("{\"dossier\":\"\xff\xfe\",\"site\":\"idf\"}") << 400 << "JSON";
    QTest::newRow("unknown route") << QByteArray("GET") << "/v1/mobile/inconnu" << QByteArray() << QByteArray() << 404 << "inconnue";
}

void TestDevStack::badRequests()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    Headers headers{{"Authorization", bearer()}};
    if (!contentType.isEmpty())
        headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    const HttpAnswer answer = m_http.send(verb, m_stack.api(path), body, headers);
    QCOMPARE(answer.status, status);
    // The default of true makes a missing "ok" fail the comparison, so the answer must say false
    // explicitly.
    QCOMPARE(answer.object().value(QStringLiteral("ok")).toBool(true), false);
    const QString message = answer.object().value(QStringLiteral("error")).toString();
    QVERIFY2(message.contains(error), qPrintable(message));
    // A good request straight afterwards shows that the bad one did not bring the server down.
    QCOMPARE(call(QStringLiteral("phealth"), bearer()).status, 200);
}

void TestDevStack::oversizedBodyIsRefused()
{
    // 67108865 bytes, one more than 64 MiB for the file alone; the multipart framing adds a little
    // on top. The message is expected to name the limit of 64.
    const QByteArray big(64 * 1024 * 1024 + 1, '\xd8');
    const HttpAnswer answer = m_http.sendMultipart(m_stack.api(QStringLiteral("/v1/mobile/photos")),
                                                   photoBody("idf", "123456", {{"big.jpg", big}}), {{"Authorization", bearer()}});
    QCOMPARE(answer.status, 413);
    QVERIFY(answer.object().value(QStringLiteral("error")).toString().contains(QStringLiteral("64")));
    // No part of the refused file may appear under its final name.
    QVERIFY(!QFile::exists(m_stack.dataDir() + QStringLiteral("/idf/123456/big.jpg")));
    QCOMPARE(call(QStringLiteral("phealth"), bearer()).status, 200);
}

void TestDevStack::refusedTokens_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("reason");
    // Expiry and absence are tried on all nine routes, which would reveal a route that skips the
    // token check. The other kinds use one route each, giving 22 rows in all. A route added to
    // call() should be added here as well.
    const QStringList routes{"phealth", "me", "dossier", "tournees", "dossiers", "reorder", "absent", "notification", "photos"};
    for (const QString &route : routes)
        QTest::addRow("expired %s", qPrintable(route)) << "expired" << route << "expiré";
    for (const QString &route : routes)
        QTest::addRow("missing %s", qPrintable(route)) << "missing" << route << "manquant";
    QTest::newRow("forged signature") << "forged" << "tournees" << "signature";
    QTest::newRow("unsigned") << "unsigned" << "tournees" << "algorithme";
    QTest::newRow("not a JWT") << "garbage" << "photos" << "mal formé";
    QTest::newRow("other scheme") << "basic" << "phealth" << "manquant";
}

void TestDevStack::refusedTokens()
{
    QFETCH(QString, kind);
    QFETCH(QString, route);
    QFETCH(QString, reason);
    // Stays empty for "missing", which no branch below handles, and call() then sends no
    // Authorization header.
    QByteArray authorization;
    if (kind == QLatin1String("expired")) {
        // The first token of the session: wait until it is past its expiry.
        const qint64 exp = DevStack::jwtPayload(m_firstAccessToken).value(QStringLiteral("exp")).toInteger();
        // Waits until the clock is past exp, not just equal to it: with exp 1006 the loop ends at
        // 1007. Only the first expired row can have to wait, since the others reuse the same
        // token.
        while (QDateTime::currentSecsSinceEpoch() <= exp)
            QThread::msleep(200);
        authorization = "Bearer " + m_firstAccessToken.toLatin1();
    } else if (kind == QLatin1String("forged")) {
        // A valid token whose payload claims another expert: the signature no longer matches.
        QList<QByteArray> parts = bearer().mid(7).split('.');
        QJsonObject payload = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
        payload.insert(QStringLiteral("sub"), QStringLiteral("mlefebvre"));
        // Tokens use the URL alphabet of Base64 without "=" at the end. Any other encoding could
        // be refused as malformed before the signature is looked at.
        parts[1] = QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        authorization = "Bearer " + parts.join('.');
    } else if (kind == QLatin1String("unsigned")) {
        QList<QByteArray> parts = bearer().mid(7).split('.');
        parts[0] = QByteArray(R"({"alg":"none","typ":"at+jwt"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // Emptied, not removed: the token then ends in a dot and still has three parts, so the
        // refusal must come from the algorithm and not from the shape.
        parts[2].clear();
        authorization = "Bearer " + parts.join('.');
    } else if (kind == QLatin1String("garbage")) {
        authorization = "Bearer n'importe quoi";
    } else if (kind == QLatin1String("basic")) {
        // Another scheme is treated as if no token had been sent, so the expected reason is the
        // same as for a missing one.
        authorization = "Basic " + QByteArray("jdupont:expert").toBase64();
    }
    const HttpAnswer answer = call(route, authorization);
    QCOMPARE(answer.status, 401);
    // A 401 answer has to name the scheme the client should use, whatever the reason for the
    // refusal.
    QVERIFY(answer.header("WWW-Authenticate").startsWith("Bearer"));
    const QString message = answer.object().value(QStringLiteral("error")).toString();
    QVERIFY2(message.contains(reason), qPrintable(message));
}

// The .moc file is included below because the class with Q_OBJECT is declared in this .cpp file.
// Without it the class's meta-object code would be missing when linking.
ZENTOVA_TEST_MAIN(TestDevStack)
#include "tst_dev_stack.moc"
