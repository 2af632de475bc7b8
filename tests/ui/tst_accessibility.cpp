// The login, home, drawer, settings and help screens as a screen reader meets them: walked through Qt's
// accessibility interfaces, every control has a plain-text name, a default action that does what a click
// does, and its true enabled state; the drawer and the help screen work from the keyboard alone.

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/preference_keys.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "tests/support/accessibility_bus.h"
#include "tests/support/fake_camera.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/quick_items.h"
#include "tests/support/sign_in_fakes.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>
#include <optional>

// Builds one screen at a time from QML compiled into the program, in a real window, then judges it
// from outside through accessibility nodes, key events and QML properties. The data-driven tests
// name a screen by a string that showScreen() turns into set-up steps; control() then finds a node
// and a polled predicate decides whether the effect came. The platform fakes are shared by the
// whole class, so initTestCase() registers them before init() refills the stores and creates the
// controller for each row. cleanup() takes the screen down again in dependency order. These
// imports link the statically built QML modules in, without which the qrc URLs used below would
// not load.
Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HelpPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HomePlugin)
Q_IMPORT_QML_PLUGIN(Zentova_PhotosPlugin)

namespace {

// Roles a person acts on (Qt reports a Quick Controls page as a page tab: it is named, not acted on).
bool interactive(QAccessible::Role role)
{
    // These roles decide which nodes must have a name, an action and a truthful enabled state. A
    // role that falls to the default is still checked for markup in its name, but nothing more, so
    // a new kind of control has to be added here to be covered.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

// The visible nodes under `root`, depth first, as an assistive technology walks them.
void walk(QAccessibleInterface *root, QList<QAccessibleInterface *> &nodes)
{
    // The parent is listed before its children and `root` itself is left out: a window holding A
    // (with child a1) and B gives A, a1, B.
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        // An invisible node is skipped with its whole subtree, so a visible child of a hidden page
        // is not listed. A null child is skipped because an interface may return none for an
        // index.
        if (!child || child->state().invisible)
            continue;
        nodes.append(child);
        walk(child, nodes);
    }
}

// Text for failure messages: role in hexadecimal, name, then object name. A button named "Retour"
// whose object is backButton gives 2b "Retour" (backButton). The object name stays empty for a
// node without a QObject.
QString describe(QAccessibleInterface *node)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::number(int(node->role()), 16), node->text(QAccessible::Name),
            node->object() ? node->object()->objectName() : QString());
}

} // namespace

// One instance serves all the tests and rows, so what init() and cleanup() do not reset carries
// over. Members are destroyed in reverse order of declaration, which takes the window down before
// the engine and the engine before the controller, as cleanup() does.
class TestAccessibility : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    FakeCameras m_cameras;
    // Holds plain pointers to the three fakes above, so they must stay declared before it to
    // outlive it.
    PlatformRegistry m_platform;

    // Made anew by init() once the tokens are stored, and lent to the QML as a plain pointer, so
    // it must outlive the screen.
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by this class: setParentItem() gives it only a visual parent, not a QObject owner, so
    // the window would not delete it.
    QQuickItem *m_root = nullptr;
    // Empty means not answered yet, which is different from false, an answer of no.
    std::optional<bool> m_answer; // of the confirmation a screen asked for

    // Searches the live scene at each call, since pages and dialogs come and go. It gives null
    // when nothing has that name, and needs a window to exist.
    QQuickItem *item(const QString &name) { return findItem(m_window->contentItem(), name); }

    QList<QAccessibleInterface *> nodes()
    {
        // A fresh snapshot for each call. The interfaces belong to Qt and go with their objects,
        // so take a new list after the screen changes instead of keeping an old one.
        QList<QAccessibleInterface *> list;
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_window.get());
        if (window)
            walk(window, list);
        return list;
    }

    // The visible control of that role and name, or null.
    QAccessibleInterface *control(QAccessible::Role role, const QString &name)
    {
        // Names are compared exactly, accents and apostrophes included. If two nodes share role
        // and name, the first in depth-first order wins.
        for (QAccessibleInterface *node : nodes())
            if (node->role() == role && node->text(QAccessible::Name) == name)
                return node;
        return nullptr;
    }

    void show(const QString &url, const QVariantMap &properties)
    {
        // Each screen gets its own engine, so QML singletons and loaded types start over and
        // nothing leaks from the previous row.
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get(), QUrl(url));
        // A qrc URL loads synchronously, so the component is either ready here or has failed, and
        // errorString() then tells which QML line is at fault.
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The properties are set before the object is completed, so its bindings see them from the
        // start. The cast gives null if the QML root is not an Item.
        m_root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        QVERIFY(m_root);
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1280, 720);
        // The content item does not lay out its children, so the root must be attached and given
        // the window's size by hand.
        m_root->setParentItem(m_window->contentItem());
        m_root->setSize(QSizeF(1280, 720));
        m_window->show();
        // Active focus, and with it the key tests, depends on the window being the active one.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void showLogin(bool busy)
    {
        show(QStringLiteral("qrc:/qt/qml/Zentova/Shell/LoginPage.qml"), {{QStringLiteral("busy"), busy}});
    }

    // Call this before showHome(): with these three values stored the home screen opens on its
    // first page, and without them on the settings page.
    void completeSettings()
    {
        m_prefs.setString(PrefKeys::initiales, QStringLiteral("JD"));
        m_prefs.setString(PrefKeys::region, QStringLiteral("ouest"));
        m_prefs.setString(PrefKeys::apiUrl, QStringLiteral("https://api.example/v1/mobile"));
    }

    void showHome()
    {
        // The controller is handed over as a QObject pointer, the type under which a QML property
        // can take it.
        show(QStringLiteral("qrc:/qt/qml/Zentova/Home/HomeScreen.qml"),
            {{QStringLiteral("auth"), QVariant::fromValue<QObject *>(m_auth.get())}});
        // The order of the waits matters: home() dereferences the homeView item, so that item must
        // exist before settingsChecked can be read. The last wait gives the controller time to
        // accept the tokens stored by init().
        QTRY_VERIFY(item(QStringLiteral("homeView")));
        QTRY_VERIFY(home()->property("settingsChecked").toBool());
        QTRY_VERIFY(m_auth->isAuthenticated());
    }

    // This and drawer() look homeView up without a null check, so they may be called only once
    // showHome() has succeeded.
    QObject *home() { return item(QStringLiteral("homeView"))->property("home").value<QObject *>(); }
    QObject *drawer() { return item(QStringLiteral("homeView"))->property("drawer").value<QObject *>(); }
    // The navigation stack of the root item: depth 1 is the home screen alone, depth 2 the help
    // screen on top of it.
    QObject *stack() { return m_root->property("stack").value<QObject *>(); }

    void openDrawer()
    {
        QMetaObject::invokeMethod(drawer(), "open");
        // A popup reports itself opened only when its enter transition has ended, so the entries
        // are settled when this returns.
        QTRY_VERIFY(drawer()->property("opened").toBool());
    }

    void showHelp()
    {
        completeSettings();
        showHome();
        // Index 5 leads to the help screen, which the depth going from 1 to 2 confirms. The wait
        // on busy then lets the push transition finish, so that the home page is no longer on show
        // beside it.
        QVERIFY(QMetaObject::invokeMethod(home(), "activateEntry", Q_ARG(int, 5)));
        QTRY_COMPARE(stack()->property("depth").toInt(), 2);
        QTRY_VERIFY(!stack()->property("busy").toBool());
    }

    // A confirmation as a screen asks for one; its answer lands in m_answer.
    QCoro::Task<> ask()
    {
        // The request is a local of the coroutine and so lives in its frame, which keeps it alive
        // while the dialog waits for an answer.
        ConfirmRequest request;
        request.title = QStringLiteral("Supprimer la photo ?");
        request.message = QStringLiteral("La photo sera supprimée de l'appareil.");
        request.confirmLabel = QStringLiteral("Supprimer");
        // Control goes back to the caller here with the dialog still up. The assignment below runs
        // only once someone has answered.
        const bool yes = co_await Ui::instance().confirm(request);
        m_answer = yes;
    }

    // Brings up one of the screens the tests walk.
    void showScreen(const QString &screen)
    {
        // The strings must match the "screen" column of the two data functions. One that matches
        // no branch ends in QFAIL, so a misspelt row cannot pass unnoticed.
        if (screen == QLatin1String("login")) {
            showLogin(false);
        } else if (screen == QLatin1String("login, signing in")) {
            showLogin(true);
        } else if (screen == QLatin1String("home")) {
            completeSettings();
            showHome();
        } else if (screen == QLatin1String("home, last photo")) {
            // The photo screen (the home screen's first page) with a photo of dossier D1 in the store.
            completeSettings();
            const QString photo = StorageService::_rootDir() + QStringLiteral("/D1/Keltrix.20241210093000.D1.jpg");
            // QImage::save() does not create directories, so the dossier's folder has to exist
            // first.
            QDir().mkpath(QFileInfo(photo).absolutePath());
            // A real JPEG is written, so the preview has something to decode. The pixels of a new
            // QImage are uninitialised until fill() is called.
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            QVERIFY(picture.save(photo, "JPG"));
            // Both values must be stored before showHome(), so that the home screen finds the
            // photo and its dossier when it starts.
            m_prefs.setString(PrefKeys::lastPhotoPath, photo);
            m_prefs.setString(PrefKeys::lastPhotoDossier, QStringLiteral("D1"));
            showHome();
        } else if (screen == QLatin1String("drawer")) {
            completeSettings();
            showHome();
            openDrawer();
        } else if (screen == QLatin1String("settings")) {
            completeSettings();
            showHome();
            QVERIFY(QMetaObject::invokeMethod(home(), "selectPage", Q_ARG(int, 1)));
            // Existing is not enough: the settings view must also be visible, because walk() drops
            // hidden nodes.
            QTRY_VERIFY(item(QStringLiteral("settingsView")) && item(QStringLiteral("settingsView"))->isVisible());
        } else if (screen == QLatin1String("settings, no clean-up")) {
            // completeSettings() is left out here, so the settings page comes up without a call to
            // selectPage().
            m_prefs.setBool(PrefKeys::cleanupEnabled, false);
            showHome();
            QTRY_VERIFY(item(QStringLiteral("settingsView")) && item(QStringLiteral("settingsView"))->isVisible());
        } else if (screen == QLatin1String("help")) {
            showHelp();
        } else if (screen == QLatin1String("dialog")) {
            completeSettings();
            showHome();
            // m_answer outlives a row, so an answer from an earlier dialog row would otherwise
            // count as this one's.
            m_answer.reset();
            // The returned task is dropped. The coroutine stays suspended on its own and fills
            // m_answer later.
            ask();
            // Reachable once it has faded in.
            QTRY_VERIFY(control(QAccessible::Button, QStringLiteral("Supprimer")));
        } else {
            QFAIL(qPrintable(QStringLiteral("no such screen: ") + screen));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // As when a screen reader is attached: the session's accessibility bus runs and the platform's
        // bridge to it activates the controls' accessible properties.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QFAIL("needs an X display and a D-Bus session (run through scripts/test)");
        QString error;
        QVERIFY2(!accessibility_bus::start(&error).isEmpty(), qPrintable(error));
        // Activation arrives through the event loop after the bus has started, hence a wait, and a
        // long one for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
        // The style has to be chosen before the first Qt Quick Controls type is loaded, since
        // later calls have no effect.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_cameras.cameras = FakeCameras::make(3, 1);
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.cameras = &m_cameras;
        // Registered before the first init(), which constructs an AuthController.
        AppContext::setPlatform(&m_platform);
    }

    void init()
    {
        // Runs before each data row, so a setting saved by one row, such as the location switch
        // turned off, is not seen by the next.
        m_prefs.values.clear();
        m_secure.entries.clear();
        // The tokens go in before the controller is constructed. With them in store showHome() can
        // expect a signed-in user without going through the login page.
        m_secure.entries.insert(QStringLiteral("kc_access_token"), makeJwt({{"sub", "jd"}}));
        m_secure.entries.insert(QStringLiteral("kc_id_token"), makeJwt({{"name", "Jeanne Dupont"}}));
        m_auth = std::make_unique<AuthController>();
    }

    void cleanup()
    {
        // The items go first, while the window, the engine and the controller they refer to still
        // exist. This also runs after a failed row, where m_root may be null, and deleting null
        // does nothing.
        delete m_root;
        m_root = nullptr;
        m_window.reset();
        m_engine.reset();
        m_auth.reset();
        // Lets queued events and deferred deletions run before the next row builds its screen.
        QTest::qWait(30);
    }

    void everyControlNamedActionableAndTrue_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("expected"); // names that must be among the screen's controls
        QTest::addColumn<QStringList>("disabled"); // of those, the ones that must be disabled
        QTest::newRow("login") << QStringLiteral("login") << QStringList{QStringLiteral("Se connecter")} << QStringList();
        QTest::newRow("login, signing in") << QStringLiteral("login, signing in")
                                           << QStringList{QStringLiteral("Connexion…"), QStringLiteral("Annuler")}
                                           << QStringList{QStringLiteral("Connexion…")};
        // Required settings missing: the settings page comes first, its list of retention locked.
        QTest::newRow("settings, no clean-up")
            << QStringLiteral("settings, no clean-up") << QStringList{QStringLiteral("Paramètres (obligatoires)"),
                   QStringLiteral("Conserver les photos envoyées")}
            << QStringList{QStringLiteral("Conserver les photos envoyées")};
        QTest::newRow("home") << QStringLiteral("home")
                              << QStringList{QStringLiteral("Ouvrir le menu"), QStringLiteral("N° de dossier"),
                                     QStringLiteral("Rechercher le dossier"),
                                     QStringLiteral("Ouvrir l’appareil photo"), QStringLiteral("Nouveau dossier")}
                              << QStringList();
        // The dossier number in the third name comes from the stored lastPhotoDossier, so it must
        // stay the same as in showScreen().
        QTest::newRow("home, last photo")
            << QStringLiteral("home, last photo")
            << QStringList{QStringLiteral("Aperçu de la dernière photo"), QStringLiteral("Envoyer cette photo"),
                   QStringLiteral("Envoyer toutes les photos du dossier D1"), QStringLiteral("Supprimer")}
            << QStringList();
        QTest::newRow("drawer") << QStringLiteral("drawer")
                                << QStringList{QStringLiteral("Prendre une photo"), QStringLiteral("Tournées"),
                                       QStringLiteral("Paramètres"), QStringLiteral("Galerie"),
                                       QStringLiteral("Envois au serveur"), QStringLiteral("Aide"),
                                       QStringLiteral("Déconnexion")}
                                << QStringList();
        // Some names use the typographic apostrophe and others the straight one, as in "l’expert"
        // and "l'API". The comparison is exact, so copy them as the screen spells them.
        QTest::newRow("settings") << QStringLiteral("settings")
                                  << QStringList{QStringLiteral("Initiales de l’expert"),
                                         QStringLiteral("Plaque de rattachement"),
                                         QStringLiteral("Taille des images envoyées"),
                                         QStringLiteral("Verrouiller en portrait"),
                                         QStringLiteral("Activer le nettoyage automatique"),
                                         QStringLiteral("Conserver les photos envoyées"),
                                         QStringLiteral("Nettoyer maintenant"), QStringLiteral("Objectif par défaut"),
                                         QStringLiteral("Reconnaissance de plaque"),
                                         QStringLiteral("Géolocaliser les photos"),
                                         QStringLiteral("Incruster la date sur les photos"),
                                         QStringLiteral("URL de l'API"), QStringLiteral("Enregistrer")}
                                  << QStringList();
        QTest::newRow("help") << QStringLiteral("help")
                              << QStringList{QStringLiteral("Retour"), QStringLiteral("Fluidité appareil : Fluide"),
                                     QStringLiteral("À quoi sert l'application")}
                              << QStringList();
        QTest::newRow("dialog") << QStringLiteral("dialog")
                                << QStringList{QStringLiteral("Annuler"), QStringLiteral("Supprimer")} << QStringList();
    }

    // Every visible node has a plain-text name; every control has a name, a default action and the
    // enabled state of its item.
    void everyControlNamedActionableAndTrue()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, disabled);
        showScreen(screen);
        // A failed QVERIFY in a helper returns from that helper only, so the test has to stop
        // itself here rather than walk a half-built screen.
        if (QTest::currentTestFailed())
            return;
        QStringList names;
        QStringList disabledNames;
        int controls = 0;
        for (QAccessibleInterface *node : nodes()) {
            const QString name = node->text(QAccessible::Name);
            names.append(name);
            // An angle bracket would mean that rich-text markup had reached the name, to be read
            // aloud as it stands.
            QVERIFY2(!name.contains(QLatin1Char('<')) && !name.contains(QLatin1Char('>')), qPrintable(describe(node)));
            if (!interactive(node->role()))
                continue;
            ++controls;
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(describe(node)));
            auto *quickItem = qobject_cast<QQuickItem *>(node->object());
            QVERIFY2(quickItem, qPrintable(describe(node)));
            // Qt 6.4 reports every Qt Quick item as enabled: a disabled control then says so in its
            // description.
            const bool saysDisabled = node->state().disabled
                || node->text(QAccessible::Description).startsWith(QLatin1String("Indisponible"));
            // Fails both ways: for a disabled item that does not say so (false against true) and
            // for an enabled one that claims to be disabled (true against false).
            QVERIFY2(saysDisabled == !quickItem->isEnabled(), qPrintable(describe(node)));
            if (saysDisabled)
                disabledNames.append(name);
            // A text field is typed into rather than pressed, so it needs no action. Its name and
            // enabled state have been checked by now.
            if (node->role() == QAccessible::EditableText)
                continue;
            QAccessibleActionInterface *actions = node->actionInterface();
            QVERIFY2(actions, qPrintable(describe(node)));
            const QStringList offered = actions->actionNames();
            // One of the three is enough, since controls differ in what they offer: a switch may
            // toggle where a button presses and a choice list shows its menu.
            QVERIFY2(offered.contains(QAccessibleActionInterface::pressAction())
                    || offered.contains(QAccessibleActionInterface::toggleAction())
                    || offered.contains(QAccessibleActionInterface::showMenuAction()),
                qPrintable(describe(node) + QStringLiteral(": ") + offered.join(QLatin1Char(','))));
        }
        // Without this a screen with no controls in the tree would pass, because the loop would
        // have checked nothing.
        QVERIFY(controls > 0);
        for (const QString &name : expected)
            QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" among ") + names.join(QLatin1Char('|'))));
        // The whole list is compared, in walk order, so a control that is disabled without being
        // listed in the row fails too. `expected` above is only a subset.
        QCOMPARE(disabledNames, disabled);
    }

    void defaultActionsDoWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("effect");
        const QString press = QAccessibleActionInterface::pressAction();
        const QString toggle = QAccessibleActionInterface::toggleAction();
        // Kept as int because a row's values must have exactly the type of their column, and the
        // role column is declared as int.
        const int button = QAccessible::Button;
        const int listItem = QAccessible::ListItem;
        const int checkBox = QAccessible::CheckBox;
        const int comboBox = QAccessible::ComboBox;
        QTest::newRow("login") << "login" << button << "Se connecter" << press << "loginRequested";
        QTest::newRow("cancel") << "login, signing in" << button << "Annuler" << press << "cancelRequested";
        QTest::newRow("menu") << "home" << button << "Ouvrir le menu" << press << "drawer open";
        QTest::newRow("gallery entry") << "drawer" << listItem << "Galerie" << press << "page 3";
        QTest::newRow("settings entry") << "drawer" << listItem << "Paramètres" << press << "page 1";
        QTest::newRow("help entry") << "drawer" << listItem << "Aide" << press << "help open";
        QTest::newRow("sign-out entry") << "drawer" << listItem << "Déconnexion" << press << "signed out";
        // This row and the next use both actions on the same switch: whichever one an assistive
        // technology calls, the setting must go off.
        QTest::newRow("switch toggled") << "settings" << checkBox << "Géolocaliser les photos" << toggle << "gps off";
        QTest::newRow("switch pressed") << "settings" << checkBox << "Géolocaliser les photos" << press << "gps off";
        QTest::newRow("choice list") << "settings" << comboBox << "Plaque de rattachement" << press << "list open";
        QTest::newRow("save") << "settings" << button << "Enregistrer" << press << "page 0";
        QTest::newRow("back") << "help" << button << "Retour" << press << "help closed";
        QTest::newRow("dialog confirmed") << "dialog" << button << "Supprimer" << press << "confirmed";
        QTest::newRow("dialog cancelled") << "dialog" << button << "Annuler" << press << "cancelled";
        QTest::newRow("help section") << "help" << listItem << "À quoi sert l'application" << press << "section open";
    }

    void defaultActionsDoWhatAClickDoes()
    {
        QFETCH(QString, screen);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, action);
        QFETCH(QString, effect);
        showScreen(screen);
        if (QTest::currentTestFailed())
            return;
        QAccessibleInterface *node = control(QAccessible::Role(role), name);
        QVERIFY2(node, qPrintable(name));
        QVERIFY(node->actionInterface());
        QVERIFY2(node->actionInterface()->actionNames().contains(action),
            qPrintable(node->actionInterface()->actionNames().join(QLatin1Char(','))));

        // Tells whether the effect has happened. It is called again and again while waiting, so it
        // reads live state at each call.
        std::function<bool()> done;
        std::unique_ptr<QSignalSpy> spy;
        if (effect == QLatin1String("loginRequested") || effect == QLatin1String("cancelRequested")) {
            // The signals are declared in QML and have no C++ member pointer, so the spy takes the
            // string form. It must be attached before the action runs.
            spy = std::make_unique<QSignalSpy>(m_root, (effect == QLatin1String("loginRequested")
                                                           ? SIGNAL(loginRequested())
                                                           : SIGNAL(cancelRequested())));
            done = [&] { return spy->count() == 1; };
        } else if (effect == QLatin1String("drawer open")) {
            done = [&] { return drawer()->property("opened").toBool(); };
        } else if (effect.startsWith(QLatin1String("page "))) {
            // The number follows the five characters of "page ", so "page 3" gives 3.
            const int page = effect.mid(5).toInt();
            QVERIFY(home()->property("currentIndex").toInt() != page);
            // `page` is captured by value because it goes out of scope with this block, before the
            // predicate is called. The drawer must also have closed, not just the page have
            // changed.
            done = [&, page] {
                return home()->property("currentIndex").toInt() == page && !drawer()->property("visible").toBool();
            };
        } else if (effect == QLatin1String("help open")) {
            done = [&] { return stack()->property("depth").toInt() == 2; };
        } else if (effect == QLatin1String("help closed")) {
            done = [&] { return stack()->property("depth").toInt() == 1; };
        } else if (effect == QLatin1String("signed out")) {
            done = [&] { return !m_auth->isAuthenticated(); };
        } else if (effect == QLatin1String("gps off")) {
            // The setting itself changes, and the form saves it.
            QObject *page = item(QStringLiteral("settingsView"))->property("page").value<QObject *>();
            // With the preferences cleared the setting starts on, so turning it off is a real
            // change.
            QVERIFY(page->property("gps").toBool());
            // The node must agree with the setting: a screen reader would otherwise go on
            // announcing the switch as checked.
            done = [&, page] { return !page->property("gps").toBool() && !node->state().checked; };
        } else if (effect == QLatin1String("list open")) {
            done = [&] {
                QQuickItem *combo = qobject_cast<QQuickItem *>(node->object());
                QObject *popup = combo ? combo->property("popup").value<QObject *>() : nullptr;
                return popup && popup->property("opened").toBool();
            };
        } else if (effect == QLatin1String("confirmed") || effect == QLatin1String("cancelled")) {
            const bool yes = effect == QLatin1String("confirmed");
            // An empty m_answer equals neither true nor false, so "cancelled" passes only on an
            // actual no, not on silence. The dialog must be gone as well.
            done = [&, yes] { return m_answer == yes && !item(QStringLiteral("dialogConfirm")); };
        } else if (effect == QLatin1String("section open")) {
            done = [&] { return item(QStringLiteral("helpSectionBullets0"))->isVisible(); };
        }
        // An empty std::function is false, so an effect that matched no branch above stops the
        // test here.
        QVERIFY2(done, qPrintable(effect));
        // The effect must not hold beforehand, or the action would get credit for something
        // already true.
        QVERIFY(!done());
        node->actionInterface()->doAction(action);
        QTRY_VERIFY2(done(), qPrintable(effect));
        if (spy) {
            // The wait above ends at the first signal. These 50 ms leave time for a second one, so
            // an action that fires twice fails.
            QTest::qWait(50);
            QCOMPARE(spy->count(), 1);
        }
    }

    // Tab reaches the menu button, Enter opens the drawer on the current page's entry, arrows move between
    // the entries with a visible focus, Enter chooses one; Escape closes the drawer and leaves the help screen.
    void keyboardAlone()
    {
        completeSettings();
        showHome();
        QQuickItem *menu = item(QStringLiteral("menuButton"));
        QVERIFY(menu);
        // Being on the Tab chain is checked through the property, then focus is forced, so the
        // test does not depend on where focus starts. The Tab reason makes the control treat it as
        // keyboard focus.
        QVERIFY(menu->activeFocusOnTab());
        menu->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_VERIFY(drawer()->property("opened").toBool());
        QQuickItem *photo = item(QStringLiteral("photoEntry"));
        QTRY_VERIFY(photo->hasActiveFocus());
        QVERIFY(photo->property("visualFocus").toBool());
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QTRY_VERIFY(item(QStringLiteral("tourneesEntry"))->hasActiveFocus());
        QVERIFY(item(QStringLiteral("tourneesEntry"))->property("visualFocus").toBool());
        // From the second entry Tab goes to the third just as Down would. The two Up keys below
        // then lead back from settings through tournées to photo.
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QTRY_VERIFY(item(QStringLiteral("settingsEntry"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QTRY_VERIFY(photo->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // Waits on visible rather than opened, because visible turns false only when the closing
        // transition is over.
        QTRY_VERIFY(!drawer()->property("visible").toBool());

        // Down to "Galerie", chosen with Enter.
        menu->forceActiveFocus(Qt::TabFocusReason);
        // Space this time, where Return was used before, so both keys are shown to press the menu
        // button.
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(drawer()->property("opened").toBool());
        QTRY_VERIFY(photo->hasActiveFocus());
        // Three steps from the photo entry: tournées, settings, gallery.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(m_window.get(), Qt::Key_Down);
        QTRY_VERIFY(item(QStringLiteral("galleryEntry"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_COMPARE(home()->property("currentIndex").toInt(), 3);
        QTRY_VERIFY(!drawer()->property("visible").toBool());

        // The last entry, then help with Space; Escape goes back where the back arrow does.
        menu->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        // Page 3 is current now, so the drawer must open with focus on the gallery entry, not on
        // the first one.
        QTRY_VERIFY(item(QStringLiteral("galleryEntry")) && item(QStringLiteral("galleryEntry"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_End);
        QTRY_VERIFY(item(QStringLiteral("signOutEntry"))->hasActiveFocus());
        // One step up from the last entry is help, so sign-out is focused on the way but not
        // chosen.
        QTest::keyClick(m_window.get(), Qt::Key_Up);
        QTRY_VERIFY(item(QStringLiteral("helpEntry"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_COMPARE(stack()->property("depth").toInt(), 2);
        // The keys below should meet the help screen at rest, not in the middle of its transition.
        QTRY_VERIFY(!stack()->property("busy").toBool());
        // Tab goes from the back arrow to the first section, which Enter opens.
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QTRY_VERIFY(item(QStringLiteral("backButton"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QTRY_VERIFY(item(QStringLiteral("helpSectionHeader0"))->hasActiveFocus());
        QVERIFY(item(QStringLiteral("helpSectionHeader0"))->property("visualFocus").toBool());
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_VERIFY(item(QStringLiteral("helpSectionBullets0"))->isVisible());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_COMPARE(stack()->property("depth").toInt(), 1);
        // Passing over the sign-out entry and leaving help with Escape must not have ended the
        // session.
        QVERIFY(m_auth->isAuthenticated());
    }
};

ZENTOVA_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
