// The home screen's controller with a scripted Ui: the required-settings check, the drawer entries, the send
// requests, the greeting and sign-out; and the send-request bus and the route observer it relies on.

#include "app/controllers/auth_controller.h"
#include "app/features/home/home_page.h"
#include "app/features/settings/settings_page.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/send_request_bus.h"
#include "app/utils/route_observer.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Drives HomePage against in-memory preferences, an in-memory secure store and a FakeUi, whose
// recorded snack bars, pushes, routes and dialogs the tests read back. The stores are registered
// with AppContext once and emptied before each test, while the FakeUi is made anew. The page
// checks its settings asynchronously after construction, so tests that need complete settings
// store them first and wait for the check before acting. Send requests travel over a bus shared by
// the whole process, whose counter is not reset between tests. RecordingAware keeps route
// callbacks in order for the route observer test at the end.
struct RecordingAware : RouteAware {
    QStringList calls;
    void didPush() override { calls.append(QStringLiteral("push")); }
    void didPopNext() override { calls.append(QStringLiteral("popNext")); }
    void didPushNext() override { calls.append(QStringLiteral("pushNext")); }
    void didPop() override { calls.append(QStringLiteral("pop")); }
};

} // namespace

class TestHomePage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;

    // Called before the page is built, so that its check finds the values. A region made only of
    // blanks is enough to make the check fail again.
    void completeSettings()
    {
        m_prefs.setString(PrefKeys::initiales, QStringLiteral("JD"));
        m_prefs.setString(PrefKeys::region, QStringLiteral("ouest"));
        m_prefs.setString(PrefKeys::apiUrl, QStringLiteral("https://api.example/v1/mobile"));
    }

    // Builds a page and returns it once its settings check has ended, whether or not settings are
    // missing.
    std::unique_ptr<HomePage> checkedHome()
    {
        auto home = std::make_unique<HomePage>();
        // QTRY_VERIFY leaves the enclosing function with a plain return, which a function
        // returning a pointer cannot contain; the void lambda gives it one to leave. On a timeout
        // the failure is recorded but the page is still returned.
        [&] { QTRY_VERIFY(home->settingsChecked()); }();
        return home;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The registry holds the addresses of these members, which is why init() empties the
        // stores in place instead of replacing them.
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        AppContext::setPlatform(&m_platform);
    }
    void init()
    {
        m_prefs.values.clear();
        m_secure.entries.clear();
        m_ui = std::make_unique<FakeUi>();
    }
    // Runs after the test function has returned, so pages held in its locals are destroyed while
    // the FakeUi still exists.
    void cleanup() { m_ui.reset(); }

    void firstStartWithoutSettings()
    {
        auto home = std::make_unique<HomePage>();
        // No event loop has run since construction, so the check must still be pending here.
        QVERIFY(!home->settingsChecked()); // the progress indicator
        QTRY_VERIFY(home->settingsChecked());
        QVERIFY(home->settingsMissing());
        QCOMPARE(home->currentIndex(), int(HomePage::SettingsIndex));
        QCOMPARE(home->title(), QStringLiteral("Paramètres (obligatoires)"));

        home->activateEntry(HomePage::GalleryEntry);
        QCOMPARE(home->currentIndex(), int(HomePage::SettingsIndex));
        QCOMPARE(m_ui->snackTexts(), QStringList{"Veuillez d'abord compléter les paramètres."});
        QCOMPARE(m_ui->snackBars.first().duration, std::chrono::milliseconds(4000));
        // Help is refused too, although it is not one of the pages: with the gallery refusal above
        // this makes five snack bars and no push.
        for (int entry : {HomePage::PhotoEntry, HomePage::TourneesEntry, HomePage::ServerEntry, HomePage::HelpEntry})
            home->activateEntry(entry);
        QCOMPARE(m_ui->snackBars.size(), 5);
        QVERIFY(m_ui->pushes.isEmpty());

        // Saving complete settings from the settings page goes to the photo page.
        SettingsPage settings;
        settings.start();
        // Sender and receiver live in one thread, so the slot runs inside the emission and the
        // checks after savePrefs() need no waiting.
        connect(&settings, &SettingsPage::settingsSaved, home.get(), &HomePage::onSettingsSaved);
        settings.setProperty("initialsText", QStringLiteral("JD"));
        settings.setRegionIndex(0);
        settings.savePrefs();
        QVERIFY(!home->settingsMissing());
        QCOMPARE(home->currentIndex(), int(HomePage::PhotoIndex));
        QCOMPARE(home->title(), QStringLiteral("Prendre une photo"));
        QCOMPARE(HomePage::pageTitle(HomePage::SettingsIndex, home->settingsMissing()), QStringLiteral("Paramètres"));
    }

    void savingIncompleteSettingsStaysOnSettings()
    {
        completeSettings();
        auto home = checkedHome();
        QCOMPARE(home->currentIndex(), int(HomePage::PhotoIndex));
        // Three blanks replace a valid region: the value is present but counts as missing, and the
        // page goes back from photo to settings.
        m_prefs.setString(PrefKeys::region, QStringLiteral("   "));
        home->onSettingsSaved();
        QVERIFY(home->settingsMissing());
        QCOMPARE(home->currentIndex(), int(HomePage::SettingsIndex));
    }

    void entriesSelectPagesAndVisitedPagesAreKept()
    {
        completeSettings();
        auto home = checkedHome();
        // Bit n stands for page n. Only the photo page, index 0, has been shown so far.
        QCOMPARE(home->visitedMask(), 1 << 0);
        home->activateEntry(HomePage::GalleryEntry);
        home->activateEntry(HomePage::TourneesEntry);
        home->activateEntry(HomePage::SettingsEntry);
        QCOMPARE(home->currentIndex(), int(HomePage::SettingsIndex));
        QCOMPARE(home->title(), QStringLiteral("Paramètres"));
        // Photo (0), settings (1), tournées (2) and gallery (3) have been visited; bit 4, the
        // server page, stays clear.
        QCOMPARE(home->visitedMask(), 0b01111);
        // Pages run from 0 to 4, so 7 is out of range and selects the photo page instead of
        // leaving an invalid index.
        home->selectPage(7);
        QCOMPARE(home->currentIndex(), int(HomePage::PhotoIndex));
        home->activateEntry(HomePage::HelpEntry);
        // Help opens as a route above the home screen, so it changes neither the current index nor
        // the visited pages.
        QCOMPARE(m_ui->pushes.size(), 1);
        QCOMPARE(m_ui->pushes.first().view, QUrl(HomePage::kHelpView));
        QVERIFY(m_ui->snackBars.isEmpty());
    }

    void pages_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("missingTitle");
        QTest::addColumn<QString>("icon");
        QTest::newRow("photo") << 0 << "Prendre une photo" << "Prendre une photo" << "camera";
        // The one row whose title depends on the missing-settings flag.
        QTest::newRow("settings") << 1 << "Paramètres" << "Paramètres (obligatoires)" << "settings";
        QTest::newRow("tournées") << 2 << "Tournées" << "Tournées" << "route";
        QTest::newRow("gallery") << 3 << "Galerie" << "Galerie" << "library";
        QTest::newRow("server") << 4 << "Serveur" << "Serveur" << "upload";
        // This row and the next sit just outside both ends of the range 0 to 4.
        QTest::newRow("below the pages") << -1 << "" << "" << "";
        QTest::newRow("past the pages") << 5 << "" << "" << "";
    }

    // Each page's title, icon and view come from one row; an index outside the pages has none.
    void pages()
    {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QString, missingTitle);
        QFETCH(QString, icon);
        QCOMPARE(HomePage::pageTitle(index, false), title);
        QCOMPARE(HomePage::pageTitle(index, true), missingTitle);
        QCOMPARE(HomePage::pageIcon(index), icon);
        // An empty title marks the two out-of-range rows; the view is compared for those only.
        if (title.isEmpty())
            QCOMPARE(HomePage::pageView(index), QString());
    }

    // The drawer as the view shows it: its entries in order, each choosing its own page.
    void drawerEntries()
    {
        completeSettings();
        auto home = checkedHome();
        QStringList labels;
        QStringList names;
        for (const QVariant &value : HomePage::entries()) {
            const QVariantMap entry = value.toMap();
            labels.append(entry.value(QStringLiteral("label")).toString());
            names.append(entry.value(QStringLiteral("name")).toString());
            // Drawer order differs from page order: the second entry, Tournées, has page 2 and the
            // third, Paramètres, page 1. An entry that selects no page needs an explicit negative
            // number, since a missing key would read as 0, the photo page.
            const int page = entry.value(QStringLiteral("page")).toInt();
            home->activateEntry(entry.value(QStringLiteral("entry")).toInt());
            if (page >= 0)
                QCOMPARE(home->currentIndex(), page);
        }
        QCOMPARE(labels,
            (QStringList{"Prendre une photo", "Tournées", "Paramètres", "Galerie", "Envois au serveur", "Aide",
                "Déconnexion"}));
        QCOMPARE(names,
            (QStringList{"photoEntry", "tourneesEntry", "settingsEntry", "galleryEntry", "serverEntry", "helpEntry",
                "signOutEntry"}));
        const QVariantMap signOut = HomePage::entries().constLast().toMap();
        QVERIFY(signOut.value(QStringLiteral("danger")).toBool());
        QVERIFY(signOut.value(QStringLiteral("separatorBefore")).toBool());
        // The loop activated all seven entries, and Help alone pushed a route.
        QCOMPARE(m_ui->pushes.size(), 1);
        // An entry the drawer does not have does nothing.
        home->activateEntry(42);
        // The server entry was the last one with a page, so index 4 has survived Help, sign-out
        // and the unknown entry.
        QCOMPARE(home->currentIndex(), int(HomePage::ServerIndex));
    }

    void eachSendRequestRecreatesTheServerPage()
    {
        completeSettings();
        auto home = checkedHome();
        QSignalSpy recreated(home.get(), &HomePage::serverPageChanged);
        QCOMPARE(home->serverPageKey(), QStringLiteral("server_0"));
        QVERIFY(!home->serverOpenedByRequest());

        SendRequestBus::instance().request(QStringLiteral("123456"));
        const QString first = home->serverPageKey();
        // The same dossier is requested again on purpose: the key carries the bus counter, so it
        // changes even when the dossier does not.
        SendRequestBus::instance().request(QStringLiteral("123456"));
        QCOMPARE(recreated.size(), 2);
        QVERIFY(home->serverPageKey() != first);
        QCOMPARE(home->serverPageKey(), QStringLiteral("server_%1").arg(SendRequestBus::instance().counter()));
        QCOMPARE(home->serverDossier(), QStringLiteral("123456"));
        QVERIFY(home->serverOpenedByRequest());
        QCOMPARE(home->currentIndex(), int(HomePage::ServerIndex));
        QVERIFY(home->isVisited(HomePage::ServerIndex));
    }

    void aRequestClosesDialogsAndPushedScreens()
    {
        completeSettings();
        auto home = checkedHome();
        home->activateEntry(HomePage::HelpEntry);
        // Stays empty until the dialog is answered, which tells "no answer yet" from "answered
        // no".
        std::optional<bool> answer;
        // The coroutine writes through its reference parameter after resuming, so the variable
        // passed in must outlive the task.
        auto ask = [](std::optional<bool> &out) -> QCoro::Task<> {
            out = co_await Ui::instance().confirm({QStringLiteral("Supprimer ?"), QString()});
        };
        // A QCoro task starts at once and runs to its first suspension, so the dialog is already
        // open on the next line. The task is kept, not waited for, because the request below is
        // what ends it.
        auto asking = ask(answer);
        QCOMPARE(m_ui->openDialogs(), 1);
        QCOMPARE(m_ui->routes.size(), 1);

        SendRequestBus::instance().request(QStringLiteral("sans_dossier"));
        // Closing the dialog from outside answers it with false, so the waiting coroutine finishes
        // instead of staying suspended.
        QTRY_COMPARE(answer, std::optional<bool>(false));
        QCOMPARE(m_ui->openDialogs(), 0);
        QVERIFY(m_ui->routes.isEmpty());
        QCOMPARE(home->currentIndex(), int(HomePage::ServerIndex));
        QCOMPARE(home->serverDossier(), QStringLiteral("sans_dossier"));
    }

    void requestsBeforeTheHomeScreenAreNotActedUpon()
    {
        completeSettings();
        // Sent before any page exists; the page built next must not replay it, although the bus
        // still holds it.
        SendRequestBus::instance().request(QStringLiteral("early"));
        auto home = checkedHome();
        QCOMPARE(home->currentIndex(), int(HomePage::PhotoIndex));
        QVERIFY(!home->serverOpenedByRequest());
        home.reset();
        // Without a home screen a request only changes the bus.
        const int before = SendRequestBus::instance().counter();
        // Compared with the counter read just before, because earlier tests may already have
        // raised it.
        SendRequestBus::instance().request(QStringLiteral("later"));
        QCOMPARE(SendRequestBus::instance().value()->id, before + 1);
        // Closing dialogs and screens is the home page's reaction to a request, and neither
        // request here had a page to react.
        QCOMPARE(m_ui->closeAllCalls, 0);
    }

    void greeting_data()
    {
        QTest::addColumn<QString>("idToken"); // empty: none stored
        QTest::addColumn<QString>("greeting");
        // The greeting takes the first word after leading blanks: "  Jeanne    Marie Dupont "
        // gives "Jeanne". Any whitespace separates words, as the tab in the next row shows.
        QTest::newRow("blanks around and between") << makeJwt({{"name", "  Jeanne    Marie Dupont "}}) << "Bonjour, Jeanne";
        QTest::newRow("tab separated") << makeJwt({{"name", "Paul\tMartin"}}) << "Bonjour, Paul";
        QTest::newRow("blank name") << makeJwt({{"name", "   "}}) << "Connecté";
        QTest::newRow("no token") << QString() << "Connecté";
        QTest::newRow("unreadable token") << QStringLiteral("not-a-jwt") << "Connecté";
    }
    void greeting()
    {
        QFETCH(QString, idToken);
        // Stored before the AuthController is built, so that the token is there when it
        // initializes.
        if (!idToken.isEmpty())
            m_secure.entries.insert(QStringLiteral("kc_id_token"), idToken);
        AuthController auth;
        QTRY_VERIFY(auth.initialized());
        HomePage home;
        QCOMPARE(home.greeting(), QStringLiteral("Connecté"));
        home.setAuth(&auth);
        // Waits for the refresh to finish; otherwise the comparison could still see the default
        // "Connecté".
        waitTask(home._refreshGreeting());
        QTEST(home.greeting(), "greeting");
    }

    void signOutWorksWhileSettingsAreMissing()
    {
        m_secure.entries.insert(QStringLiteral("kc_access_token"), makeJwt({{"sub", "jd"}}));
        m_secure.entries.insert(QStringLiteral("kc_id_token"), makeJwt({{"name", "Jeanne"}}));
        AuthController auth;
        QTRY_VERIFY(auth.initialized());
        QVERIFY(auth.isAuthenticated());
        // completeSettings() is not called, so this page's check ends with settings missing.
        auto home = checkedHome();
        home->setAuth(&auth);
        QVERIFY(home->settingsMissing());
        // Sign-out is exempt from the refusal other entries get in this state, hence no snack bar
        // below. It completes asynchronously, so its result is polled.
        home->activateEntry(HomePage::SignOutEntry);
        QTRY_VERIFY(!auth.isAuthenticated());
        QVERIFY(m_ui->snackBars.isEmpty());
        QVERIFY(!m_secure.entries.contains(QStringLiteral("kc_access_token")));
    }

    void routeObserverTellsSubscribersAboutTheirRoute()
    {
        RecordingAware home;
        RecordingAware pushed;
        routeObserver().subscribe(&home, Ui::kFirstRoute);
        QCOMPARE(home.calls, QStringList{"push"}); // at subscription
        // push() returns the route's id, which ties the second subscriber to that route rather
        // than to the first one.
        const int route = m_ui->push(QUrl(QStringLiteral("qrc:/x.qml")));
        routeObserver().subscribe(&pushed, route);
        // One pop reaches both subscribers: the removed route gets "pop" and the one uncovered
        // beneath it gets "popNext".
        m_ui->pop();
        QCOMPARE(home.calls, (QStringList{"push", "pushNext", "popNext"}));
        QCOMPARE(pushed.calls, (QStringList{"push", "pop"}));
        // The observer was given the addresses of two locals, so both are taken out before they go
        // out of scope.
        routeObserver().unsubscribe(&home);
        routeObserver().unsubscribe(&pushed);
        m_ui->push(QUrl(QStringLiteral("qrc:/x.qml")));
        m_ui->closeAllAboveFirst();
        // The push and the closing after unsubscribing add nothing to the three calls already
        // recorded.
        QCOMPARE(home.calls.size(), 3);
    }
};

ZENTOVA_TEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
