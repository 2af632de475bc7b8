// The dossier detail screen's controller against a real HTTP server on 127.0.0.1, with the fake Ui, preferences
// in memory and a signed-in session: the load and its error text, the absence switch (optimistic, rolled
// back, sent one request at a time with the title's number for a row without one), the vehicle-seen
// notification (settings, exact body, HTTP failure, a server that never answers, a screen closed meanwhile)
// and the photo screen opened for the dossier.

#include "app/controllers/auth_controller.h"
#include "app/features/tournees/dossier_page.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/tournees_service.h"
#include "platform/platform_registry.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

using Answer = ScriptedHttpServer::Answer;

// The row carries both an amount and the code ANNULE, so one answer feeds the highlighted
// threshold line and the cancellation alert. Fields it leaves out are expected on screen as "--".
const QByteArray kRow
    = R"({"ok":true,"row":{"Numero_Mission":"A24-118752","Immat":"FG-456-HJ","Marque":"Renault","Modele":"Clio",)"
      R"("Mandant":"AXA","Date_Sinistre":"2024-03-15","Montant_Reparation_TTC":"1200","Code_Etat":"ANNULE"}})";

// The type defaults to JSON because most scripted answers are successes. A delay keeps a request
// in flight long enough for a test to act before the answer arrives.
Answer answer(int status, const QByteArray &body, const QByteArray &type = "application/json", int delayMs = 0)
{
    Answer a;
    a.status = status;
    a.body = body;
    a.contentType = type;
    a.delayMs = delayMs;
    return a;
}

// What the server received as text.
QString bodyOf(const ScriptedHttpServer::Request &request)
{
    return QString::fromUtf8(request.body);
}

// Counts the closes of each progress dialog, to tell "closed once" from "closed again".
class CountingUi : public FakeUi {
public:
    // Ids are appended in call order and repeats are kept, so a size of 1 proves exactly one
    // close, which an empty list of open dialogs alone could not.
    QList<int> closed;
    void closeProgress(int id) override
    {
        // The call is recorded and then passed on, because the tests also check the base class's
        // openProgress.
        closed.append(id);
        FakeUi::closeProgress(id);
    }
};

} // namespace

// The stores, the platform and the signed-in controller are shared by the whole run, while the Ui,
// the server and the preference values are renewed for each test. The platform keeps plain
// pointers to m_prefs and m_secure, so both must outlive everything that reaches them through
// AppContext.
class TestDossierPage : public QObject {
    Q_OBJECT

    IsolatedHome m_home;
    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    PlatformRegistry m_platform;
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<CountingUi> m_ui;
    std::unique_ptr<ScriptedHttpServer> m_server;
    QString m_token;

    // Builds a page with a session and a title number but no detail. The notification tests start
    // here, since a notification needs no loaded row. The page gets a plain pointer to the
    // controller, which stays owned by the fixture.
    std::unique_ptr<DossierPage> makePage(const QString &dossier = QStringLiteral("A24-118752"))
    {
        auto page = std::make_unique<DossierPage>();
        page->setAuth(m_auth.get());
        page->setDossier(dossier);
        return page;
    }

    // A page whose detail came from the server's answer `detail`; the server's record starts empty after it.
    std::unique_ptr<DossierPage> loadedPage(const QByteArray &detail = kRow, const QString &dossier = "A24-118752")
    {
        // The answer is queued before the load starts, so the load's request is the one that takes
        // it.
        m_server->script.append(answer(200, detail));
        auto page = makePage(dossier);
        waitTask(page->_load());
        if (!page->hasDetail())
            qWarning() << "not loaded:" << page->errorText();
        // With the load's own request dropped, a later count or at(0) concerns what the test
        // itself triggers.
        m_server->requests.clear();
        return page;
    }

    // Matches on the path without its query: a request for "/v1/tournees/absent?x=1" is found
    // under "/v1/tournees/absent". The requests are returned in arrival order.
    QList<ScriptedHttpServer::Request> requestsTo(const QByteArray &path) const
    {
        QList<ScriptedHttpServer::Request> found;
        for (const auto &request : m_server->requests)
            if (request.path.split('?').value(0) == path)
                found.append(request);
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The token is kept in the fixture because the tests compare the Authorization header with
        // "Bearer " followed by exactly this text.
        m_token = makeJwt({{"sub", "jd"}});
        m_secure.entries.insert(QStringLiteral("kc_access_token"), m_token);
        // The stores are filled and the platform registered before the controller is created, so
        // that its start-up finds the stored token.
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        AppContext::setPlatform(&m_platform);
        m_auth = std::make_unique<AuthController>();
        // Initialisation completes through the event loop, hence a wait here instead of a plain
        // check.
        QTRY_VERIFY(m_auth->initialized());
        QVERIFY(m_auth->isAuthenticated());
    }

    void init()
    {
        m_ui = std::make_unique<CountingUi>();
        m_server = std::make_unique<ScriptedHttpServer>();
        m_prefs.values.clear();
        // The address ends in a slash and a space, and the region is padded. The tests expect the
        // path "/v1/notification" and the site "PARIS", so every request also covers the tidying
        // of these settings.
        m_prefs.setString(PrefKeys::apiUrl, m_server->base() + QStringLiteral("/v1/ "));
        m_prefs.setString(PrefKeys::region, QStringLiteral(" PARIS "));
        m_prefs.setString(PrefKeys::initiales, QStringLiteral("JD"));
        // The row cache and the time limit are static and would carry over between tests. A row
        // left in the cache could answer a load without the request that the test counts.
        TourneesService::clearRowCache();
        TourneesService::setTimeLimit(TourneesService::kDefaultTimeLimit);
    }

    void cleanup()
    {
        // Qt Test runs cleanup() even after a failed check, so a shortened limit does not outlast
        // the test that set it.
        TourneesService::setTimeLimit(TourneesService::kDefaultTimeLimit);
        m_server.reset();
        m_ui.reset();
    }

    // The controller is released while the application object and the stores it was built on still
    // exist.
    void cleanupTestCase() { m_auth.reset(); }

    void fmtDate_data()
    {
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << QDateTime() << "--";
        // At 23:59 a conversion to UTC would move the day in zones behind UTC, for instance to
        // 2024-03-06 at UTC-5. The expected text shows that the value's own day is used and its
        // time dropped.
        QTest::newRow("own fields, no time") << QDateTime(QDate(2024, 3, 5), QTime(23, 59)) << "2024-03-05";
        QTest::newRow("year padded") << QDateTime(QDate(987, 1, 9), QTime(0, 0)) << "0987-01-09";
    }

    void fmtDate()
    {
        QFETCH(QDateTime, value);
        QFETCH(QString, expected);
        // An invalid QDateTime in the table stands for an absent date, since _fmtDate takes an
        // optional.
        const std::optional<QDateTime> date = value.isValid() ? std::optional(value) : std::nullopt;
        QCOMPARE(DossierPage::_fmtDate(date), expected);
    }

    // The detail from the network, the texts the tabs show, and the failures as the error text alone.
    void loadFromNetwork()
    {
        auto page = loadedPage();
        QVERIFY(page->hasDetail());
        QVERIFY(!page->loading());
        QCOMPARE(page->errorText(), QString());
        const QVariantMap shown = page->detailView();
        QCOMPARE(shown.value("carTitle").toString(), "FG-456-HJ");
        QCOMPARE(shown.value("vehicleSection").toString(), "FG-456-HJ");
        QCOMPARE(shown.value("vehicule").toString(), "Renault Clio");
        QCOMPARE(shown.value("companySection").toString(), "AXA");
        QCOMPARE(shown.value("alertes").toStringList(), QStringList{"Dossier annulé"});
        // Each line is flattened to "label = value", with " (!)" when highlighted, so a single
        // comparison covers order, text and highlighting. The amount 1200, for example, gives
        // "Seuil Cie Rép. = 1200 (!)".
        QStringList lines;
        for (const QVariant &line : shown.value("lines").toList()) {
            const QVariantMap l = line.toMap();
            lines.append(l.value("label").toString() + " = " + l.value("value").toString()
                + (l.value("highlight").toBool() ? " (!)" : ""));
        }
        QCOMPARE(lines,
            QStringList({"Date sinistre = 2024-03-15", "Déjà vu = --", "Bris de glace = --", "Choc = --",
                "Lieu d’expertise = --", "Seuil Cie Rép. = 1200 (!)", "Irrép. = --"}));
        QCOMPARE(shown.value("reparateur").toMap().value("nom").toString(), "--");
        QVERIFY(m_ui->snackBars.isEmpty());
    }

    void loadFailure_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        // The status of this row is never served: without a session the load fails before any
        // request goes out.
        QTest::newRow("no session") << false << 200 << "Exception: Non connecté : access token manquant";
        QTest::newRow("server error") << true << 500 << "Exception: HTTP 500: panne";
    }

    void loadFailure()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, expected);
        // A fallback rather than a scripted answer means that a repeated request would get the
        // same failure and show up in the count below.
        m_server->fallback = answer(status, "panne", "text/plain");
        auto page = makePage();
        if (!signedIn)
            page->setAuth(nullptr);
        waitTask(page->_load());
        QVERIFY(!page->loading());
        QVERIFY(!page->hasDetail());
        QCOMPARE(page->errorText(), expected);
        // A failed load is reported in the page's own error text, not as a passing message.
        QVERIFY(m_ui->snackBars.isEmpty());
        // One request for the HTTP error shows that the load is not retried; none for the missing
        // session shows that the check comes first.
        QCOMPARE(m_server->requests.size(), signedIn ? 1 : 0);
    }

    // The switch shows the change before the answer; the server is told this dossier and the value.
    void absenceOptimistic()
    {
        auto page = loadedPage();
        // The 300 ms delay holds back the first answer, so the switch value read right after the
        // toggle cannot come from the server.
        m_server->script = {answer(200, R"({"ok":true})", "application/json", 300), Answer()};
        page->toggleAbsent(true);
        QVERIFY(page->absent());
        // Waiting for the message before toggling back keeps the two requests apart. Overlapping
        // toggles are the subject of absenceSequence.
        QTRY_COMPARE(m_ui->snackTexts(), QStringList{"Marqué absent"});
        page->toggleAbsent(false);
        QVERIFY(!page->absent());
        QTRY_COMPARE(m_ui->snackTexts(), QStringList({"Marqué absent", "Absence retirée"}));
        const auto sent = requestsTo("/v1/tournees/absent");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(bodyOf(sent.at(0)), R"({"dossier":"A24-118752","absent":true})");
        QCOMPARE(bodyOf(sent.at(1)), R"({"dossier":"A24-118752","absent":false})");
        QCOMPARE(sent.at(0).headers.value("authorization"), "Bearer " + m_token.toUtf8());
    }

    void absenceOffline()
    {
        // The detail is loaded while the server is still reachable; the address is changed
        // afterwards, so the toggle is the first call to fail.
        auto page = loadedPage();
        // A port nobody listens on any more: the connection is refused.
        QTcpServer closed;
        // Port 0 lets the system choose a free port, whose number is used once the listener is
        // closed.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        m_prefs.setString(PrefKeys::apiUrl, QStringLiteral("http://127.0.0.1:%1").arg(port));
        page->toggleAbsent(true);
        // The refusal is delivered through the event loop, which has not run yet, so the switch
        // still shows the wish. It is rolled back by the time the message appears.
        QVERIFY(page->absent());
        QTRY_COMPARE(m_ui->snackBars.size(), 1);
        QVERIFY(!page->absent());
        // Only the start of the text is compared, because the rest is the network layer's own
        // wording.
        QVERIFY2(m_ui->snackBars.at(0).text.startsWith("Erreur: Exception: "), qPrintable(m_ui->snackBars.at(0).text));
    }

    // A row keyed only "mission" maps to an empty number: the request carries the title's number instead.
    void absenceForRowWithoutNumber()
    {
        // The row says 77 and the title D-77. The two differ on purpose, so the request body
        // reveals which one was used.
        auto page = loadedPage(R"({"ok":true,"row":{"mission":"77","Immat":"AA-111-BB"}})", QStringLiteral("D-77"));
        QVERIFY(page->hasDetail());
        QCOMPARE(page->currentDetail()->dossier, QString());
        page->toggleAbsent(true);
        QTRY_COMPARE(m_ui->snackTexts(), QStringList{"Marqué absent"});
        const auto sent = requestsTo("/v1/tournees/absent");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(bodyOf(sent.at(0)), R"({"dossier":"D-77","absent":true})");
    }

    // Quick toggles: one request at a time, the latest wish last, and the switch ends where the server is.
    void absenceSequence_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // answers in order, the first one slow
        QTest::addColumn<QList<bool>>("toggles");
        QTest::addColumn<QList<bool>>("sentValues");
        QTest::addColumn<bool>("finalSwitch");
        QTest::addColumn<QStringList>("snacks");
        const QString refused = QStringLiteral("Erreur: Exception: HTTP 500: refusé");
        QTest::newRow("on then off") << QList<int>{200, 200} << QList<bool>{true, false} << QList<bool>{true, false}
                                     << false << QStringList{"Marqué absent", "Absence retirée"};
        // The refusal of "on" arrives when "off" is already wanted. It is reported, but the switch
        // keeps the newer wish, which the second answer then accepts.
        QTest::newRow("first refused, the newer wish stays")
            << QList<int>{500, 200} << QList<bool>{true, false} << QList<bool>{true, false} << false
            << QStringList{refused, "Absence retirée"};
        // The server accepted "on" and refused "off", so it still holds true and the switch
        // returns to true, not to the value last asked for.
        QTest::newRow("second refused, back to the accepted value")
            << QList<int>{200, 500} << QList<bool>{true, false} << QList<bool>{true, false} << true
            << QStringList{"Marqué absent", refused};
        // While the first "on" is out, "off" is replaced by the second "on" before it can be sent.
        // Three toggles give two requests, both true, and the second is sent although the server
        // already holds that value.
        QTest::newRow("wishes made meanwhile fold into the latest")
            << QList<int>{200, 200} << QList<bool>{true, false, true} << QList<bool>{true, true} << true
            << QStringList{"Marqué absent", "Marqué absent"};
    }

    void absenceSequence()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<bool>, toggles);
        QFETCH(QList<bool>, sentValues);
        QFETCH(bool, finalSwitch);
        QFETCH(QStringList, snacks);
        auto page = loadedPage();
        // The first answer takes this long. With the 50 ms of slack allowed below, the second
        // request must arrive at least 350 ms after the first.
        constexpr int slowMs = 400;
        for (qsizetype i = 0; i < statuses.size(); ++i)
            m_server->script.append(answer(statuses.at(i), statuses.at(i) == 200 ? R"({"ok":true})" : "refusé",
                statuses.at(i) == 200 ? "application/json" : "text/plain; charset=utf-8", i == 0 ? slowMs : 0));
        QElapsedTimer clock;
        QList<qint64> arrivals;
        // Arrival times are taken on the server's side, so they show when a request really came
        // in, not when the toggle was called.
        m_server->onRequest = [&](const ScriptedHttpServer::Request &) { arrivals.append(clock.elapsed()); };
        clock.start();
        // The toggles follow one another without returning to the event loop, so all but the first
        // are made while the first request is still pending.
        for (bool value : toggles)
            page->toggleAbsent(value);
        QCOMPARE(page->absent(), toggles.last());
        QTRY_COMPARE(m_ui->snackTexts(), snacks);
        // The values are read back from the bodies in arrival order, so both a superfluous request
        // and a swapped pair would fail the comparison.
        QList<bool> sent;
        for (const auto &request : requestsTo("/v1/tournees/absent"))
            sent.append(bodyOf(request).contains(QStringLiteral("\"absent\":true")));
        QCOMPARE(sent, sentValues);
        // The second request left only once the slow first one was answered.
        QVERIFY2(arrivals.value(1) - arrivals.value(0) >= slowMs - 50, qPrintable(QString::number(arrivals.value(1))));
        QCOMPARE(page->absent(), finalSwitch);
    }

    // Every missing piece ends in the notification's error, after the progress dialog closed, without a request.
    void notificationRefused_data()
    {
        // Names the preference to blank; it is empty for the row that removes the session instead.
        QTest::addColumn<QString>("emptied");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("message");
        QTest::newRow("no session") << "" << false << "Non connecté : access token manquant";
        QTest::newRow("api_url") << PrefKeys::apiUrl << true << "api_url manquant (Paramètres)";
        // Both settings are blank here, and the message names the region, which fixes the order of
        // the checks: region before initiales.
        QTest::newRow("region, initiales too") << PrefKeys::region << true << "region/site manquant (Paramètres)";
        QTest::newRow("initiales") << PrefKeys::initiales << true << "initiales manquantes (Paramètres)";
    }

    void notificationRefused()
    {
        QFETCH(QString, emptied);
        QFETCH(bool, signedIn);
        QFETCH(QString, message);
        auto page = makePage();
        if (!signedIn)
            page->setAuth(nullptr);
        if (emptied == PrefKeys::region)
            m_prefs.setString(PrefKeys::initiales, QStringLiteral(" "));
        // The setting is filled with spaces rather than removed, so a blank value has to count as
        // missing.
        if (!emptied.isEmpty())
            m_prefs.setString(emptied, QStringLiteral("  "));
        waitTask(page->_notifyVehicleSeen(QStringLiteral("x")));
        QCOMPARE(m_ui->snackTexts(), QStringList{"❌ Erreur notification: Exception: " + message});
        // The dialog opens before the settings are checked, so each early failure must still close
        // it, and exactly once.
        QCOMPARE(m_ui->closed.size(), 1);
        QVERIFY(m_ui->openProgress.isEmpty());
        QCOMPARE(m_ui->progressUpdates.size(), 1);
        QCOMPARE(m_ui->progressUpdates.at(0).title, "Envoi en cours…");
        QCOMPARE(m_ui->progressUpdates.at(0).text, "Notification / mail…");
        QVERIFY(m_server->requests.isEmpty());
    }

    void notificationSent()
    {
        auto page = makePage();
        // A 201 instead of a 200 shows that success is not tied to one status code.
        m_server->script.append(answer(201, "{}"));
        // The outer spaces and the line break are trimmed from the comment, while the accents and
        // guillemets inside must reach the server unchanged as UTF-8.
        waitTask(page->_notifyVehicleSeen(QStringLiteral("  Vu au garage « Duval »\n")));
        QCOMPARE(m_ui->snackTexts(), QStringList{"✅ Notification envoyée"});
        QCOMPARE(m_ui->closed.size(), 1);
        QCOMPARE(m_server->requests.size(), 1);
        const auto &request = m_server->requests.at(0);
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, "/v1/notification");
        QCOMPARE(request.headers.value("accept"), "application/json");
        QCOMPARE(request.headers.value("content-type"), "application/json");
        QCOMPARE(request.headers.value("authorization"), "Bearer " + m_token.toUtf8());
        // The whole body is compared as text, so the order of the keys and the absence of extra
        // fields matter too.
        QCOMPARE(bodyOf(request),
            R"({"dossier":"A24-118752","site":"PARIS","initiale":"JD","commentaire":"Vu au garage « Duval »"})");
    }

    void notificationHttpError()
    {
        auto page = makePage();
        m_server->script.append(answer(500, "Serveur indisponible", "text/plain; charset=utf-8"));
        waitTask(page->_notifyVehicleSeen(QString()));
        QCOMPARE(m_ui->snackTexts(),
            QStringList{"❌ Erreur notification: Exception: HTTP 500: Serveur indisponible"});
        QCOMPARE(m_ui->closed.size(), 1);
        QVERIFY(m_ui->openProgress.isEmpty());
        // The failure closes its own dialog by id. Closing every dialog or changing the route
        // would disturb whatever else the user has open.
        QCOMPARE(m_ui->closeAllCalls, 0);
        QVERIFY(m_ui->routes.isEmpty());
        QVERIFY(!page->notifying());
        // A null comment is sent as an empty string; the field is not left out.
        QVERIFY(bodyOf(m_server->requests.at(0)).endsWith(R"("commentaire":""})"));
    }

    // A server that takes the request and never answers: the time limit ends the wait and the dialog.
    void notificationTimeOut()
    {
        // The limit is set before the request starts and is short enough for the test to run
        // quickly. The same figure appears in the expected message.
        TourneesService::setTimeLimit(std::chrono::milliseconds(300));
        auto page = makePage();
        Answer silent;
        silent.silent = true;
        m_server->script.append(silent);
        QElapsedTimer clock;
        clock.start();
        waitTask(page->_notifyVehicleSeen(QString()));
        QCOMPARE(m_ui->closed.size(), 1);
        QVERIFY(m_ui->openProgress.isEmpty());
        QCOMPARE(m_ui->snackTexts(),
            QStringList{"❌ Erreur notification: Exception: Pas de réponse du serveur en 300 ms"});
        // A loose bound for slow machines: the message already proves which limit applied, and the
        // clock merely shows that the wait ended.
        QVERIFY(clock.elapsed() < 20000);
    }

    // The screen closes while the request is out: the dialog still closes, no message is shown.
    void notificationAfterClose()
    {
        auto page = makePage();
        m_server->script.append(answer(200, "{}", "application/json", 300));
        // This variant hands back no task to wait for, so the test follows its progress through
        // the server and the Ui.
        page->notifyVehicleSeen(QString());
        // The page may go only once the request has arrived; the 300 ms delay then guarantees that
        // the answer comes after the page is destroyed.
        QTRY_COMPARE(m_server->requests.size(), 1);
        page.reset();
        QTRY_COMPARE(m_ui->closed.size(), 1);
        QVERIFY(m_ui->openProgress.isEmpty());
        // The server did answer 200, so a success message would have been due had the page still
        // existed.
        QVERIFY(m_ui->snackBars.isEmpty());
    }

    void photoScreen()
    {
        auto page = loadedPage();
        page->openPhotoPage();
        QCOMPARE(m_ui->pushes.size(), 1);
        const FakeUi::Push &push = m_ui->pushes.at(0);
        QCOMPARE(push.view, QUrl("qrc:/qt/qml/Zentova/Photos/PhotoView.qml"));
        QCOMPARE(push.properties.value("initialDossier").toString(), "A24-118752");
        QCOMPARE(push.properties.value("openCameraOnStart").toBool(), true);
        // Compared by address: the photo screen must receive the same controller, and so the same
        // session, not another one.
        QCOMPARE(push.properties.value("auth").value<QObject *>(), m_auth.get());
    }
};

// The guiless main creates a QCoreApplication, which gives sockets and timers their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestDossierPage)
#include "tst_dossier_page.moc"
