// The root gate and the login screen, driven offscreen: splash, login, the busy button, the error text,
// "Annuler" while the sign-in waits, the signed-in content and sign-out.

#include "app/controllers/auth_controller.h"
#include "app/my_app.h"
#include "app/services/app_context.h"
#include "app/services/windows_oauth.h"
#include "app/utils/log.h"
#include "tests/support/fake_idp.h"
#include "tests/support/isolated_home.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/quick_items.h"
#include "tests/support/sign_in_fakes.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Runs the application's root view in a real Quick window, with a fake identity provider, browser,
// link source and stores behind it. startApplication() builds the controller, the gate, the
// engine, the view and the window for one test, and cleanup() takes them down again. The fakes are
// members wired once in initTestCase(), so what they hold passes from one test to the next. The
// tests depend on an empty secure store at start, since a stored token would lead past the login
// page. A test therefore sets the time-out and the browser's answer before it starts the
// application, and the ones that count openings clear that list at their end.
Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HelpPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HomePlugin)

class TestLoginGate : public QObject {
    Q_OBJECT

    FakeIdp m_idp;
    // Its subscriber count shows whether a sign-in is still listening for a redirect: 1 while it
    // waits, 0 once it is over. Declared before m_browser, which takes its address.
    CountingLinks m_links;
    FakeBrowser m_browser{&m_links};
    RecordingSchemeRegistry m_schemes;
    MemorySecureStore m_store;
    MemoryPreferences m_prefs;
    PlatformRegistry m_platform;

    // Declared in the order of dependence: the gate gets a raw pointer to the controller, and the
    // view gets one to the gate. cleanup() resets them the other way round.
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<MyApp> m_app;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by hand. The component hands the new object to its caller, and setParentItem() makes
    // the window its visual parent but not its owner, so cleanup() must delete it.
    QQuickItem *m_root = nullptr;

    // Searches the live item tree at each call and gives null when nothing matches. That is how
    // the tests tell which page the gate shows; a pointer kept across a page change could dangle.
    QQuickItem *item(const QString &name) { return findItem(m_window->contentItem(), name); }

    // Sends the press to the window at the item's centre, not to the item itself, so a disabled or
    // covered button reacts as it would to a real mouse. An item of 200 × 48 at (540, 400) is
    // pressed at (640, 424). The target must not be null.
    void click(QQuickItem *target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Root's part: the controller, the gate and its view in a window.
    void startApplication()
    {
        m_auth = std::make_unique<AuthController>();
        m_app = std::make_unique<MyApp>(m_auth.get());
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(
            m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Zentova/Shell/RootView.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The gate goes in as an initial property so that the view's bindings find it when they
        // are first evaluated; set after creation, it would come too late for them.
        m_root = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"app", QVariant::fromValue<QObject *>(m_app.get())}}));
        QVERIFY(m_root);
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1280, 720);
        m_root->setParentItem(m_window->contentItem());
        // A plain QQuickWindow does not size the items put into it, unlike QQuickView, so the root
        // gets the window's size explicitly.
        m_root->setSize(QSizeF(1280, 720));
        m_window->show();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded; a
        // later call has no effect.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_platform.incomingLinks = &m_links;
        m_platform.urlLauncher = &m_browser;
        m_platform.urlSchemes = &m_schemes;
        m_platform.secureStore = &m_store;
        m_platform.preferences = &m_prefs;
        AppContext::setPlatform(&m_platform);
        WindowsOAuth::setIssuer(m_idp.issuer());
    }

    void cleanup()
    {
        // The view goes first, while the window it is shown in and the engine that runs its
        // bindings still exist. The controller goes last because the gate was built on it.
        delete m_root;
        m_root = nullptr;
        m_window.reset();
        m_engine.reset();
        m_app.reset();
        m_auth.reset();
        // Lets the event loop deliver what the destroyed objects left queued, so that it does not
        // run in the middle of the next test.
        QTest::qWait(30);
    }

    void splashThenLoginScreen()
    {
        startApplication();
        // The start-up check answers on a later turn of the event loop: the splash comes first.
        QVERIFY(item("brandedSplash"));
        // Together with the two checks after the switch, this shows that the gate replaces one
        // page by the other: the splash and the login page are not in the tree at the same time.
        QVERIFY(!item("loginPage"));
        QTRY_VERIFY(item("loginPage"));
        QVERIFY(!item("brandedSplash"));
        QCOMPARE(m_root->property("title").toString(), QStringLiteral("Pexaro Dossier"));
        QVERIFY(!item("loginError")->isVisible());
        QCOMPARE(item("versionLabel")->property("text").toString(), QStringLiteral("v0.2.0"));
        QCOMPARE(item("loginButtonText")->property("text").toString(), QStringLiteral("Se connecter"));
        QVERIFY(item("loginButton")->isEnabled());
    }

    void timedOutSignInShowsTheError()
    {
        // 400 ms is long enough to see the busy state and press a second time, and well within the
        // 5 s that the QTRY macros wait by default.
        WindowsOAuth::setRedirectTimeout(std::chrono::milliseconds(400));
        m_browser.respond = nullptr;
        startApplication();
        QTRY_VERIFY(item("loginPage"));
        QStringList logged;
        // Declared after the list it writes to, so it is destroyed first and its callback cannot
        // reach a list that is gone.
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });
        click(item("loginButton"));
        QTRY_COMPARE(item("loginButtonText")->property("text").toString(), QStringLiteral("Connexion…"));
        QVERIFY(!item("loginButton")->isEnabled());
        QVERIFY(item("loginBusy")->isVisible());
        // A second press while busy starts nothing.
        click(item("loginButton"));

        QTRY_COMPARE(item("loginButtonText")->property("text").toString(), QStringLiteral("Se connecter"));
        QVERIFY(item("loginButton")->isEnabled());
        QVERIFY(item("loginError")->isVisible());
        QCOMPARE(item("loginError")->property("text").toString(),
            QStringLiteral("Exception: Délai de connexion dépassé."));
        // Two presses, one opening: the press made while busy did not start another sign-in.
        QCOMPARE(m_browser.opened.size(), 1);
        QTRY_VERIFY(logged.contains(QStringLiteral("❌ Pas de token")));
        // The browser is shared by the tests, and the next one counts its openings from zero.
        m_browser.opened.clear();
    }

    void cancelWhileWaiting()
    {
        // The product's wait: only "Annuler" can end it within the test's time.
        WindowsOAuth::setRedirectTimeout(std::chrono::seconds(300));
        m_browser.respond = nullptr;
        startApplication();
        QTRY_VERIFY(item("loginPage"));
        // Key events and active focus need an active window; without this the focus checks below
        // could not succeed.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // Unlike the pages, this button is in the tree even while hidden, so one lookup serves
        // both attempts as long as the login page stays.
        QQuickItem *cancel = item("cancelSignInButton");
        QVERIFY(cancel);
        QVERIFY(!cancel->isVisible());
        QStringList logged;
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });

        // Started from the keyboard; the focus moves to "Annuler", which screen readers name.
        QTRY_VERIFY(item("loginButton")->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_VERIFY(cancel->isVisible());
        QCOMPARE(item("loginButtonText")->property("text").toString(), QStringLiteral("Connexion…"));
        // Waited for, because the next Return goes to whichever item has the focus; pressed too
        // early it would not reach this button.
        QTRY_VERIFY(cancel->hasActiveFocus());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(cancel);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Annuler"));
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(m_links.subscribers(), 1);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_COMPARE(item("loginButtonText")->property("text").toString(), QStringLiteral("Se connecter"));
        QVERIFY(!cancel->isVisible());
        QVERIFY(item("loginButton")->isEnabled());
        QTRY_VERIFY(item("loginButton")->hasActiveFocus());
        // A cancel is no error: nothing shown, the wait is over, only the log tells.
        QVERIFY(!item("loginError")->isVisible());
        QCOMPARE(m_links.subscribers(), 0);
        QCOMPARE(m_browser.opened.size(), 1);
        QTRY_VERIFY(logged.contains(QStringLiteral("❌ Pas de token")));
        QVERIFY(logged.contains(QStringLiteral("[AuthController] connexion annulée")));

        // And by mouse, on a second attempt.
        click(item("loginButton"));
        QTRY_VERIFY(cancel->isVisible());
        click(cancel);
        QTRY_VERIFY(item("loginButton")->isEnabled());
        // One opening from the keyboard attempt and one from this attempt: neither cancel opened
        // the browser again.
        QCOMPARE(m_browser.opened.size(), 2);
        QCOMPARE(m_links.subscribers(), 0);
        m_browser.opened.clear();
    }

    void signInThenSignOut()
    {
        WindowsOAuth::setRedirectTimeout(std::chrono::seconds(10));
        // The access token, the refresh token and the code of the redirect share the digits 4242,
        // so the loop at the end can look for one marker to prove that none of the three was
        // logged.
        const QString access = QStringLiteral("opaque-access-token-4242");
        m_idp.answerToken(
            200, "{\"access_token\":\"" + access.toStdString() + "\",\"refresh_token\":\"refresh-4242\"}");
        // Plays the provider's redirect. The state is copied from the opened address, because an
        // OAuth client uses it to match the answer to its own request.
        m_browser.respond = [](const QUrl &url) {
            return QStringList{QStringLiteral("com.zentovamobile:/oauthredirect?code=code-4242&state=")
                + QUrlQuery(url).queryItemValue(QStringLiteral("state"))};
        };
        startApplication();
        QTRY_VERIFY(item("loginPage"));
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QStringList logged;
        const ScopedLogSink sink([&](const QString &line) { logged.append(line); });
        click(item("loginButton"));
        QTRY_VERIFY(item("homeView"));
        // Sign-out is in the home screen's drawer, whose greeting has no name to show.
        QTRY_VERIFY(item("menuButton") && item("menuButton")->isVisible());
        click(item("menuButton"));
        QTRY_VERIFY(item("signOutEntry"));
        // click() uses the entry's position at the moment of the call, so the drawer needs time to
        // come to rest before its entry is pressed.
        QTest::qWait(400);
        QCOMPARE(item("greeting")->property("text").toString(), QStringLiteral("Connecté"));
        QCOMPARE(m_store.entries.value("kc_access_token"), access);
        // The health probe reports to the log only, whatever its outcome.
        QTRY_VERIFY(std::any_of(logged.begin(), logged.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("STATUS: ")) || line.startsWith(QStringLiteral("❌ Sonde"));
        }));

        click(item("signOutEntry"));
        QTRY_VERIFY(item("loginPage"));
        // Nothing may remain, the refresh token included: with one left behind, the next start
        // could sign in again without the expert.
        QVERIFY(m_store.entries.isEmpty());
        QVERIFY(!item("loginError")->isVisible());
        // The keyboard is back on "Se connecter" for the next expert.
        QTRY_VERIFY(item("loginButton")->hasActiveFocus());
        for (const QString &line : logged)
            QVERIFY2(!line.contains(QStringLiteral("4242")), qPrintable(line));
        QVERIFY(logged.contains(QStringLiteral("[MyApp] écran: accueil")));
        QVERIFY(logged.contains(QStringLiteral("[MyApp] écran: connexion")));
    }
};

ZENTOVA_TEST_MAIN(TestLoginGate)
#include "tst_login_gate.moc"
