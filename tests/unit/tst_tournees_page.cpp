// The rounds screen's controller with the fake Ui, clipboard and URL launcher, against a scripted API server on
// 127.0.0.1: place keys and the filter, the search's debounce, the Google Maps address and its dialog, reordering
// under a search and beside a twin on another day (the order the server receives), the token copy, loads that
// fail, hang or overtake one another, and the return from a dossier.

#include "app/controllers/auth_controller.h"
#include "app/features/tournees/tournees_page.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/tournees_service.h"
#include "app/utils/log.h"
#include "platform/platform_registry.h"
#include "tests/support/fake_platform.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The shared day of the test. Literal dates are chosen against it: "2026-03-17" is one day later,
// "2026-03-10" earlier, and the map messages spell out 2026-03-16 and 2026-03-18, so moving kDay
// means changing those too.
const QDate kDay(2026, 3, 16);

// Builds a stop directly, without the JSON parsing that row() data goes through. Empty state or
// plate text becomes nullopt, and a nullopt day leaves rdv unset, which is how a stop without an
// appointment is made.
DossierStop stop(const QString &dossier, const QString &adresse, std::optional<QDate> day = kDay,
    const QString &etat = {}, const QString &immat = {})
{
    DossierStop s;
    s.dossier = dossier;
    s.adresse = adresse;
    s.etat = etat.isEmpty() ? std::nullopt : std::optional(etat);
    // No parser runs on these stops, so the cancelled flag has to be derived here to agree with
    // the state text.
    s.annule = etat == QLatin1String("ANNULE");
    s.immat = immat.isEmpty() ? std::nullopt : std::optional(immat);
    if (day)
        s.rdv = QDateTime(*day, QTime(9, 30));
    return s;
}

// A hydrate row as the API sends it.
QJsonObject row(const QString &dossier, const QString &nom, const QString &cp, const QString &day = kDay.toString(Qt::ISODate),
    const QString &etat = {}, const QString &immat = {})
{
    // The postal code is sent even when empty, while the date, state and plate keys below are left
    // out altogether when empty. The tests use both forms of missing data.
    QJsonObject r{{"Numero_Mission", dossier}, {"nom", nom}, {"code_postal", cp}};
    if (!day.isEmpty())
        r.insert("DateRDV_Expertise", day + QStringLiteral("T09:30:00"));
    if (!etat.isEmpty())
        r.insert("Code_Etat", etat);
    if (!immat.isEmpty())
        r.insert("Immat", immat);
    return r;
}

QByteArray answer(const QList<QJsonObject> &rows)
{
    QJsonArray array;
    for (const QJsonObject &r : rows)
        array.append(r);
    return QJsonDocument(QJsonObject{{"ok", true}, {"rows", array}}).toJson(QJsonDocument::Compact);
}

// Keeps order and duplicates, so comparing two of these lists checks the sequence and shows a
// dossier that occurs twice.
QStringList numbers(const QList<DossierStop> &stops)
{
    QStringList out;
    for (const DossierStop &s : stops)
        out.append(s.dossier);
    return out;
}

} // namespace

// The platform fakes live for the whole run and are emptied between tests, while the server, Ui
// and AuthController are rebuilt for each one. A typical test feeds rows to the server, loads a
// page from it, drives the page's methods, then compares allStops(), the shown rows, the recorded
// requests and the messages of the fake Ui.
class TestTourneesPage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    // Holds the access token. Clearing its entries in the middle of a test is how the session
    // loses its token.
    MemorySecureStore m_secure;
    FakeClipboard m_clipboard;
    CountingLinks m_links;
    // Receives the address of m_links, which is declared first so that it is constructed earlier
    // and destroyed later than the browser.
    FakeBrowser m_browser{&m_links};
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<ScriptedHttpServer> m_server;
    QString m_token;
    QStringList m_log;
    // Its callback appends to m_log. Being declared after that list, it is destroyed before it.
    std::unique_ptr<ScopedLogSink> m_sink;

    // A page of the signed-in expert on kDay, loaded from the server's answer `rows`.
    std::unique_ptr<TourneesPage> loadedPage(const QList<QJsonObject> &rows)
    {
        // The fallback stays in place after this load, so later requests in the same test get the
        // same rows until the test changes it.
        m_server->fallback.body = answer(rows);
        auto page = std::make_unique<TourneesPage>();
        page->setAuth(m_auth.get());
        page->_pickDay(kDay);
        // Waiting for the task lets callers check the page at once, and leaves exactly one request
        // on the server, a count that several tests build on.
        waitTask(page->_load());
        return page;
    }

    // The server records loads and reorders in one list, so method and path pick out the saves.
    // The result is rebuilt on each call, which lets QTRY_COMPARE poll it until a save arrives.
    QList<QByteArray> reorderBodies() const
    {
        QList<QByteArray> bodies;
        for (const ScriptedHttpServer::Request &r : std::as_const(m_server->requests))
            if (r.method == "POST" && r.path.startsWith("/tournees/reorder"))
                bodies.append(r.body);
        return bodies;
    }

    // Malformed JSON or a missing key gives an empty list, so the comparison fails instead of
    // crashing. Numbers would be turned into text as well: this checks the order, not the JSON
    // type.
    static QStringList ordre(const QByteArray &body)
    {
        return QJsonDocument::fromJson(body).object().value("ordre").toVariant().toStringList();
    }

    // Writes a row as its dossier plus "×n" when sameLieuCount is above zero: "1×2" is dossier 1
    // at a place with a count of 2, and a plain "4" has a count of 0.
    QStringList shownRows(TourneesPage &page) const
    {
        QStringList out;
        for (const TourneesStopList::Row &r : page.stops()->rows())
            out.append(r.stop.dossier + (r.sameLieuCount > 0 ? QStringLiteral("×%1").arg(r.sameLieuCount) : QString()));
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once, before the first init(), so the platform is in place before any controller or
        // page is created.
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.clipboard = &m_clipboard;
        m_platform.urlLauncher = &m_browser;
        AppContext::setPlatform(&m_platform);
        m_token = makeJwt({{"sub", "jd"}});
        m_sink = std::make_unique<ScopedLogSink>([this](const QString &line) { m_log.append(line); });
    }

    void init()
    {
        m_log.clear();
        m_server = std::make_unique<ScriptedHttpServer>();
        m_prefs.values.clear();
        // The new server's address and the token are stored before AuthController is built, so
        // nothing it starts can meet the previous test's values.
        m_prefs.setString(PrefKeys::apiUrl, m_server->base());
        m_secure.entries = {{QStringLiteral("kc_access_token"), m_token}};
        m_clipboard.content.clear();
        m_clipboard.secret = false;
        m_browser.opened.clear();
        m_browser.canOpen = true;
        m_ui = std::make_unique<FakeUi>();
        m_auth = std::make_unique<AuthController>();
        // The controller becomes ready asynchronously. QTRY_VERIFY keeps the event loop running
        // until then, so that no test works with a half-started session.
        QTRY_VERIFY(m_auth->initialized());
        // The limit is static and so shared by all tests; hangingServerEndsTheLoad shortens it.
        TourneesService::setTimeLimit(TourneesService::kDefaultTimeLimit);
    }

    // Qt Test calls this after a failed test too. The objects go first, so lines logged during
    // their destruction are also searched for the token, and the limit is restored before the
    // check, because a failing QVERIFY2 returns at once.
    void cleanup()
    {
        m_auth.reset();
        m_ui.reset();
        m_server.reset();
        TourneesService::setTimeLimit(TourneesService::kDefaultTimeLimit);
        for (const QString &line : std::as_const(m_log))
            QVERIFY2(!line.contains(m_token), "token in the log");
    }

    void placeKey_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case, blanks around, runs of blanks")
            << "  12 Rue  de la PAIX, 75002 " << "12 rue de la\tpaix, 75002" << true;
        // Blanks are collapsed before commas are removed. "Garage Nord , 75001" therefore keeps
        // two blanks, "garage nord  75001", against one in "garage nord 75001".
        QTest::newRow("blank before the comma differs") << "Garage Nord , 75001" << "Garage Nord, 75001" << false;
        // The comma is dropped, not replaced by a blank: both sides become "ab".
        QTest::newRow("comma removed after the blanks") << "A,B" << "AB" << true;
        QTest::newRow("other place") << "Garage Nord, 75001" << "Garage Sud, 75001" << false;
    }
    void placeKey()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Without this, a function returning an empty key for everything would pass the rows that
        // expect equal keys.
        QVERIFY(!TourneesPage::_addrKey(a).isEmpty());
        QCOMPARE(TourneesPage::_addrKey(a) == TourneesPage::_addrKey(b), same);
    }

    void placeKeyExact()
    {
        // The double blank is intended: it is what remains around the removed comma. Collapsing
        // blanks once more at the end would change which places count as the same.
        QCOMPARE(TourneesPage::_addrKey(QStringLiteral("  Garage  Nord , 75001 ")), QStringLiteral("garage nord  75001"));
        QCOMPARE(TourneesPage::_addrKey(QStringLiteral(" \t ")), QString());
        // The pipe and the line break each end up as a single blank. The pipe matters because it
        // separates waypoints in the Maps address, where one inside a place would split it in two.
        QCOMPARE(TourneesPage::_cleanAddr(QStringLiteral(" a|b\r\n  c ")), QStringLiteral("a b c"));
    }

    void filter_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the day, no search") << kDay << "" << QStringList{"101", "102", "103", "104"};
        QTest::newRow("another day") << kDay.addDays(1) << "" << QStringList{"201"};
        // 102 is in Paris, so it can match only through its state ANNULE. 104 matches through
        // Annecy as well.
        QTest::newRow("ann finds the cancelled ones") << kDay << "ann" << QStringList{"102", "104"};
        QTest::newRow("plate, any case") << kDay << "ab-1" << QStringList{"103"};
        QTest::newRow("place") << kDay << "lyon" << QStringList{"101"};
        QTest::newRow("number") << kDay << "104" << QStringList{"104"};
        QTest::newRow("no appointment never shows") << kDay << "300" << QStringList{};
    }
    void filter()
    {
        // Stops of another day and without a day sit between the others, so the expected 101, 102,
        // 103, 104 also shows that filtering keeps the input order.
        const QList<DossierStop> stops{stop("101", "Garage, Lyon"), stop("102", "Paris", kDay, "ANNULE"),
            stop("201", "Paris", kDay.addDays(1)), stop("103", "Nantes", kDay, "TERMINE", "AB-123-CD"),
            stop("300", "Paris", std::nullopt), stop("104", "Annecy", kDay, "ANNULE")};
        QFETCH(QDate, day);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(numbers(TourneesPage::filterStops(stops, day, query)), expected);
    }

    // The day is the appointment's own calendar date: 23:30 stays on its day whatever its zone.
    void dayFromTheAppointmentsOwnFields()
    {
        DossierStop late = stop("1", "x");
        // 23:30 at ten hours behind UTC is 09:30 UTC on the 17th. A conversion to UTC before the
        // comparison would move this stop to the next day.
        late.rdv = QDateTime(kDay, QTime(23, 30), Qt::OffsetFromUTC, -10 * 3600);
        QVERIFY(TourneesPage::_matchSelectedDay(late, kDay));
        QVERIFY(!TourneesPage::_matchSelectedDay(stop("2", "x", std::nullopt), kDay));
        // The year is padded to four digits.
        QCOMPARE(TourneesPage::_fmtDate(QDate(987, 3, 4)), QStringLiteral("0987-03-04"));
        QCOMPARE(TourneesPage::_fmtDate(std::nullopt), QStringLiteral("--"));
    }

    // Keystrokes undone before the debounce ends filter nothing; a kept text filters once, trimmed.
    void searchDebounce()
    {
        TourneesPage page;
        QSignalSpy filtered(&page, &TourneesPage::filtered);
        page._onSearchChanged(QStringLiteral("a"));
        page._onSearchChanged(QStringLiteral("ab"));
        page._onSearchChanged(QStringLiteral("a"));
        page._onSearchChanged(QString());
        QVERIFY(page.searchPending());
        QTRY_VERIFY(!page.searchPending());
        // When the delay ends, the text is back to the one already applied, the empty one, so the
        // signal is not emitted.
        QCOMPARE(filtered.size(), 0);
        QCOMPARE(page.searchText(), QString());

        page._onSearchChanged(QStringLiteral(" ab "));
        QTRY_VERIFY(!page.searchPending());
        QCOMPARE(filtered.size(), 1);
        QCOMPARE(page.searchText(), QStringLiteral("ab"));
        // The cleared field goes through the same debounce.
        page._onSearchChanged(QString());
        // The old search stays in force until the delay has passed, even when the field is
        // cleared.
        QCOMPARE(page.searchText(), QStringLiteral("ab"));
        QTRY_COMPARE(page.searchText(), QString());
        QCOMPARE(filtered.size(), 2);
    }

    void loadShowsTheDayWithSamePlaceCounts()
    {
        // Rows 1 and 2 differ in case and blanks only, so they share a place key. Row 4 shares its
        // place with row 3, but that one is on the 17th, and row 5 has no appointment.
        auto page = loadedPage({row("1", "12 Rue  de la PAIX", "75002"), row("2", " 12 rue de la paix", "75002"),
            row("3", "Garage", "69001", "2026-03-17"), row("4", "Garage", "69001"), row("5", "Sans rdv", "1", "")});
        QVERIFY(!page->loading());
        QCOMPARE(page->errorText(), QString());
        QCOMPARE(numbers(page->allStops()), (QStringList{"1", "2", "3", "4", "5"}));
        // The count covers the selected day: 4 has no suffix despite its twin on the 17th. Row 5
        // is kept in allStops() but not shown.
        QCOMPARE(shownRows(*page), (QStringList{"1×2", "2×2", "4"}));
        const auto &request = m_server->requests.constFirst();
        QCOMPARE(request.headers.value("authorization"), "Bearer " + m_token.toUtf8());
        // The other day is a filter over what is loaded: no request.
        page->_pickDay(kDay.addDays(1));
        QCOMPARE(shownRows(*page), QStringList{"3"});
        QCOMPARE(m_server->requests.size(), 1);
        // Outside the picker's range nothing changes.
        page->_pickDay(QDate(page->firstDay().year() - 1, 12, 31));
        QCOMPARE(page->selectedDay(), kDay.addDays(1));
    }

    void loadFailures_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The status is irrelevant here, since the load stops before any request is sent.
        QTest::newRow("no token") << false << 200 << "Exception: Non connecté : access token manquant";
        QTest::newRow("server error") << true << 500 << "HTTP 500";
    }
    void loadFailures()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, error);
        // A successful load comes first, so that there is a list for the failing load to keep.
        auto page = loadedPage({row("1", "Paris", "75001")});
        QCOMPARE(page->stops()->count(), 1);
        if (!signedIn)
            m_secure.entries.clear();
        m_server->fallback.status = status;
        m_server->fallback.body = "boom";
        const qsizetype before = m_server->requests.size();
        waitTask(page->_load());
        QVERIFY(!page->loading());
        QVERIFY2(page->errorText().contains(error), qPrintable(page->errorText()));
        QCOMPARE(m_ui->snackTexts().constLast(), QStringLiteral("Erreur de chargement: ") + page->errorText());
        // Counted from before the failing load: one more request when signed in, none without a
        // token.
        QCOMPARE(m_server->requests.size(), before + (signedIn ? 1 : 0));
        // The earlier stops stay in memory for the next success.
        QCOMPARE(page->allStops().size(), 1);
    }

    // A server that never answers: the request's time limit ends the spinner with the error.
    void hangingServerEndsTheLoad()
    {
        // Set before reload(), so that the request is made under the short limit.
        TourneesService::setTimeLimit(std::chrono::milliseconds(300));
        m_server->fallback.silent = true;
        TourneesPage page;
        page.setAuth(m_auth.get());
        // reload() returns without waiting for the answer, so the loading state can be observed on
        // the next line.
        page.reload();
        QVERIFY(page.loading());
        QTRY_VERIFY_WITH_TIMEOUT(!page.loading(), 20000);
        QVERIFY(!page.errorText().isEmpty());
        QCOMPARE(m_ui->snackTexts(), QStringList{QStringLiteral("Erreur de chargement: ") + page.errorText()});
    }

    // The newest load's answer is the one shown, even when an older one ends after it.
    void newestLoadWins()
    {
        ScriptedHttpServer::Answer slow;
        slow.body = answer({row("old", "Paris", "75001")});
        slow.delayMs = 400;
        // The scripted answer serves the first request and the fallback serves the next one, so
        // "old" is delayed by 400 ms and "new" is not.
        m_server->script = {slow};
        m_server->fallback.body = answer({row("new", "Lyon", "69001")});
        TourneesPage page;
        page.setAuth(m_auth.get());
        page._pickDay(kDay);
        page.reload();
        // The first request must have reached the server before the second load starts; otherwise
        // the slow answer could go to the wrong one.
        QTRY_COMPARE(m_server->requests.size(), 1);
        page.reload();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests.size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!page.loading(), 10000);
        QCOMPARE(numbers(page.allStops()), QStringList{"new"});
        QCOMPARE(shownRows(page), QStringList{"new"});
    }

    // A search hides 2: the three shown move as one block to where the first of them (1) was; the hidden one
    // and the other day's keep their places.
    void reorderUnderSearch()
    {
        auto page = loadedPage({row("9", "Autre jour", "1", "2026-03-17"), row("1", "Rue A", "75001"),
            row("2", "Caché", "75002"), row("3", "Rue C", "75003"), row("4", "Rue D", "75004")});
        page->_onSearchChanged(QStringLiteral("rue"));
        QTRY_COMPARE(shownRows(*page), (QStringList{"1", "3", "4"}));
        // Moves row 2 of 1, 3, 4 to the gap before row 0. In the full list 9, 1, 2, 3, 4 the block
        // 4, 1, 3 starts where 1 stood, and the hidden 2 follows it.
        page->_onReorder(2, 0);
        QCOMPARE(shownRows(*page), (QStringList{"4", "1", "3"}));
        QCOMPARE(numbers(page->allStops()), (QStringList{"9", "4", "1", "3", "2"}));
        QTRY_COMPARE(reorderBodies().size(), 1);
        // The server receives the full list, including the stop hidden by the search and the one
        // of the other day, not just the visible rows.
        QCOMPARE(ordre(reorderBodies().constFirst()), (QStringList{"9", "4", "1", "3", "2"}));
        // Dragged down: the gap after the last row.
        page->_onReorder(0, 3);
        // Gaps are numbered with the dragged row still in the list, so among three rows 3 means
        // the end: 4, 1, 3 becomes 1, 3, 4.
        QCOMPARE(shownRows(*page), (QStringList{"1", "3", "4"}));
        QTRY_COMPARE(reorderBodies().size(), 2);
        QCOMPARE(ordre(reorderBodies().constLast()), (QStringList{"9", "1", "3", "4", "2"}));
    }

    // The same dossier at the same place on another day is another stop: it stays where it was and is sent.
    void reorderKeepsAHiddenTwin()
    {
        // The number and place of 7 occur twice, so only the date tells the two apart. The full
        // list 7, 1, 7, 2 shows 1, 7, 2 on kDay.
        auto page = loadedPage({row("7", "Garage", "75001", "2026-03-10"), row("1", "Rue A", "75001"),
            row("7", "Garage", "75001"), row("2", "Rue B", "75002")});
        QCOMPARE(shownRows(*page), (QStringList{"1", "7", "2"}));
        page->_onReorder(2, 0);
        QCOMPARE(shownRows(*page), (QStringList{"2", "1", "7"}));
        QCOMPARE(numbers(page->allStops()), (QStringList{"7", "2", "1", "7"}));
        // The numbers read the same whichever twin comes first, so the date has to prove that the
        // hidden one stayed in front.
        QCOMPARE(page->allStops().constFirst().rdv->date(), QDate(2026, 3, 10));
        QTRY_COMPARE(reorderBodies().size(), 1);
        QCOMPARE(ordre(reorderBodies().constFirst()), (QStringList{"7", "2", "1", "7"}));
    }

    // A refused order is kept locally without a word; without a token nothing is sent.
    void reorderFailuresAreSilent()
    {
        auto page = loadedPage({row("1", "A", "1"), row("2", "B", "2")});
        m_server->fallback.status = 500;
        page->_onReorder(1, 0);
        QTRY_COMPARE(reorderBodies().size(), 1);
        // The new order is applied locally whatever the server answers: the 500 does not bring
        // back 1, 2.
        QCOMPARE(numbers(page->allStops()), (QStringList{"2", "1"}));
        m_secure.entries.clear();
        page->_onReorder(1, 0);
        QCOMPARE(numbers(page->allStops()), (QStringList{"1", "2"}));
        // An absent request cannot be polled for, so one more save is run to its end before
        // checking that the count is still 1.
        waitTask(page->_persistReorder());
        QCOMPARE(reorderBodies().size(), 1);
        QCOMPARE(m_ui->snackTexts(), QStringList());
    }

    void mapsUrl_data()
    {
        QTest::addColumn<QStringList>("places");
        QTest::addColumn<QByteArray>("url");
        // Blanks, the comma and non-ASCII characters are percent-encoded as UTF-8, so the curly
        // apostrophe becomes the three bytes E2 80 99, while ( ) ~ * ! ' stay as they are.
        QTest::newRow("one stop: a destination, no origin")
            << QStringList{"Garage d’Île (Nord), 75001 ~*!'"}
            << QByteArray("https://www.google.com/maps/dir/?api=1&destination=Garage%20d%E2%80%99%C3%8Ele%20(Nord)%2C%2075001%20~*!'&travelmode=driving");
        // An unescaped & would end the origin parameter early, so it has to become %26.
        QTest::newRow("two stops: no waypoints")
            << QStringList{"A & B", "C/D?"}
            << QByteArray("https://www.google.com/maps/dir/?api=1&origin=A%20%26%20B&destination=C%2FD%3F&travelmode=driving");
        // The first place is the origin, the last the destination, and those between become
        // waypoints. An unescaped # would start the fragment and cut off the rest.
        QTest::newRow("three stops") << QStringList{"a", "b#1", "c"}
                                     << QByteArray("https://www.google.com/maps/dir/?api=1&origin=a&destination=c&travelmode=driving&waypoints=b%231");
    }
    void mapsUrl()
    {
        QFETCH(QStringList, places);
        QFETCH(QByteArray, url);
        QCOMPARE(TourneesPage::_mapsDirUrl(places), url);
        // The launcher gets these bytes back from the parsed address.
        QCOMPARE(QUrl::fromEncoded(url, QUrl::StrictMode).toEncoded(), url);
    }

    // Twelve active stops (and a cancelled one, and one without a place): "Ouvrir" takes the first ten.
    void mapsWithTwelveStops_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("Ouvrir") << true;
        QTest::newRow("Annuler") << false;
    }
    void mapsWithTwelveStops()
    {
        // Both unusable stops come first, so an address starting at "Lieu 1" shows that they were
        // skipped before the ten were counted.
        QList<QJsonObject> rows{row("0", "Annulé", "1", kDay.toString(Qt::ISODate), "ANNULE"), row("00", "", "")};
        for (int i = 1; i <= 12; ++i)
            rows.append(row(QString::number(i), QStringLiteral("Lieu %1").arg(i), ""));
        auto page = loadedPage(rows);
        QFETCH(bool, open);
        // The scripted reply to the confirmation dialog: true accepts, false declines.
        m_ui->answers = {open};
        waitTask(page->_openMaps());
        QCOMPARE(m_ui->snackTexts().constFirst(), QStringLiteral("MAP: 12 stop(s) actifs pour 2026-03-16"));
        QCOMPARE(m_ui->confirmations.size(), 1);
        const ConfirmRequest &ask = m_ui->confirmations.constFirst();
        QCOMPARE(ask.title, QStringLiteral("Trop de points pour Google Maps"));
        QCOMPARE(ask.message, QStringLiteral("Vous avez 12 stops.\nGoogle Maps peut refuser.\n\nOuvrir quand même avec les 10 premiers ?"));
        QCOMPARE(ask.confirmLabel, QStringLiteral("Ouvrir"));
        QCOMPARE(ask.cancelLabel, QStringLiteral("Annuler"));
        if (!open) {
            QCOMPARE(m_browser.opened.size(), 0);
            return;
        }
        QCOMPARE(m_browser.opened.size(), 1);
        // Stops 1 and 10 are the ends and 2 to 9 the eight waypoints, joined by %7C; 11 and 12 are
        // dropped. With an empty postal code no comma follows the place.
        QCOMPARE(m_browser.opened.constFirst().toEncoded(),
            QByteArray("https://www.google.com/maps/dir/?api=1&origin=Lieu%201&destination=Lieu%2010&travelmode=driving"
                       "&waypoints=Lieu%202%7CLieu%203%7CLieu%204%7CLieu%205%7CLieu%206%7CLieu%207%7CLieu%208%7CLieu%209"));
        QCOMPARE(m_ui->snackTexts().size(), 1);
    }

    void mapsMessages()
    {
        auto page = loadedPage({row("1", "Annulé", "1", kDay.toString(Qt::ISODate), "ANNULE"), row("2", "Paris", "75001")});
        // The fake still records the address it was asked to open, so both the address and the
        // failure message can be checked.
        m_browser.canOpen = false;
        waitTask(page->_openMaps());
        QCOMPARE(m_browser.opened.constFirst().toEncoded(),
            QByteArray("https://www.google.com/maps/dir/?api=1&destination=Paris%2C%2075001&travelmode=driving"));
        QCOMPARE(m_ui->snackTexts(),
            (QStringList{"MAP: 1 stop(s) actifs pour 2026-03-16", "Impossible d’ouvrir Google Maps"}));
        m_ui->snackBars.clear();
        // No row falls on this day, so the count is 0 and the second message replaces the opening
        // of Maps.
        page->_pickDay(kDay.addDays(2));
        waitTask(page->_openMaps());
        QCOMPARE(m_ui->snackTexts(),
            (QStringList{"MAP: 0 stop(s) actifs pour 2026-03-18", "Aucun stop actif (absents/annulés ?)"}));
        QCOMPARE(m_ui->confirmations.size(), 0);
    }

    // The token goes to the clipboard as a secret, never to the log; without one, a message.
    void tokenCopy()
    {
        if (!TourneesPage::showTokenButton())
            QSKIP("this build leaves the token button out");
        TourneesPage page;
        page.setAuth(m_auth.get());
        waitTask(page._debugBearerTokenToTerminal());
        QCOMPARE(m_clipboard.content, m_token);
        QVERIFY(m_clipboard.secret);
        QCOMPARE(m_ui->snackTexts(), QStringList{"Token copié dans le presse-papier"});

        // Emptied so that the check after the second call shows that nothing was copied, not that
        // the first token was still there.
        m_clipboard.content.clear();
        m_clipboard.secret = false;
        m_secure.entries.clear();
        waitTask(page._debugBearerTokenToTerminal());
        QCOMPARE(m_clipboard.content, QString());
        QCOMPARE(m_ui->snackTexts().constLast(), QStringLiteral("Token manquant (reconnectez-vous)"));
    }

    // A stop opens its dossier with the session; the list is loaded again once that screen closes.
    void dossierReturnReloads()
    {
        auto page = loadedPage({row("1", "Paris", "75001")});
        page->openDossier(QStringLiteral("1"));
        QTRY_COMPARE(m_ui->pushes.size(), 1);
        // A reference into the fake's list, so it is read before pop() below.
        const FakeUi::Push &push = m_ui->pushes.constFirst();
        QCOMPARE(push.view, QUrl(TourneesPage::kDossierView));
        QCOMPARE(push.properties.value("dossier").toString(), QStringLiteral("1"));
        QCOMPARE(push.properties.value("auth").value<QObject *>(), m_auth.get());
        // Opening the dossier sends no request by itself, so the second one counted at the end
        // comes from the return.
        QCOMPARE(m_server->requests.size(), 1);
        // The longer answer must be in place before pop(), since closing the screen starts the
        // reload.
        m_server->fallback.body = answer({row("1", "Paris", "75001"), row("2", "Lyon", "69001")});
        m_ui->pop();
        QTRY_COMPARE(page->stops()->count(), 2);
        QCOMPARE(m_server->requests.size(), 2);
    }
};

ZENTOVA_TEST_MAIN(TestTourneesPage)
#include "tst_tournees_page.moc"
