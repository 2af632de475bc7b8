import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Home

// The home screen in its frame, driven through the drawer: the required settings, the snack bar, the help
// screen, a send request over a dialog and a pushed screen, and sign-out.
TestCase {
    id: test
    name: "HomeView"
    when: windowShown
    width: 1280
    height: 720
    // Shown, so that clicks and layouts behave as in the window.
    visible: true

    Component {
        id: homeScreen
        HomeScreen {
            width: test.width
            height: test.height
            auth: testAuth
        }
    }

    function find(root, name) {
        if (!root)
            return null;
        if (root.objectName === name)
            return root;
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i) {
            const found = find(kids[i], name);
            if (found)
                return found;
        }
        if (root.contentItem && root.contentItem !== root) {
            const found = find(root.contentItem, name);
            if (found)
                return found;
        }
        return null;
    }

    function homeView(screen) {
        return find(screen, "homeView");
    }

    function openDrawerAndChoose(screen, entry) {
        const view = homeView(screen);
        mouseClick(find(view.header, "menuButton"));
        tryVerify(() => view.drawer.opened);
        const item = find(view.drawer.contentItem, entry);
        verify(item, entry);
        mouseClick(item);
        tryVerify(() => !view.drawer.visible);
    }

    function init() {
        testSupport.clearPrefs();
        testSupport.clearWarnings();
    }

    function test_firstStartAndTheDrawer() {
        const screen = createTemporaryObject(homeScreen, test);
        const view = homeView(screen);
        tryVerify(() => view.home.settingsChecked);
        compare(find(view.header, "screenTitle").text, "Paramètres (obligatoires)");
        verify(find(view, "pageLoader1").item);
        verify(find(view, "pageLoader0").item);
        verify(!find(view, "pageLoader3"));

        mouseClick(find(view.header, "menuButton"));
        tryVerify(() => view.drawer.opened);
        tryCompare(find(view.drawer.contentItem, "greeting"), "text", "Bonjour, Jeanne");
        mouseClick(find(view.drawer.contentItem, "galleryEntry"));
        tryVerify(() => !view.drawer.visible);
        tryVerify(() => screen.ui.snackBarVisible);
        compare(find(screen, "snackBarText").text, "Veuillez d'abord compléter les paramètres.");
        compare(view.home.currentIndex, 1);

        // Completing the settings from the settings page goes to the photo page.
        const settings = find(view, "settingsView");
        settings.page.initialsText = "JD";
        settings.page.regionIndex = 1;
        settings.page.savePrefs();
        tryCompare(find(view.header, "screenTitle"), "text", "Prendre une photo");
        verify(find(view, "pageLoader0").item);
        // The settings page stays alive.
        compare(find(view, "settingsView"), settings);

        settings.page.initialsText = "JD (non enregistré)";
        openDrawerAndChoose(screen, "tourneesEntry");
        compare(find(view.header, "screenTitle").text, "Tournées");
        // Visiting another page rebuilds none of those already built.
        compare(find(view, "settingsView"), settings);
        compare(settings.page.initialsText, "JD (non enregistré)");
        compare(testSupport.warnings(), []);
    }

    function test_helpThenASendRequestOverADialog() {
        testSupport.setPref("initiales", "JD");
        testSupport.setPref("region", "ouest");
        testSupport.setPref("api_url", "http://127.0.0.1:1/v1/mobile");
        const screen = createTemporaryObject(homeScreen, test);
        const view = homeView(screen);
        tryVerify(() => view.home.settingsChecked);
        compare(view.home.currentIndex, 0);

        openDrawerAndChoose(screen, "helpEntry");
        tryCompare(screen.stack, "depth", 2);
        const help = screen.stack.currentItem;
        compare(help.objectName, "helpView");
        tryVerify(() => !screen.stack.busy);
        mouseClick(find(help.header, "backButton"));
        tryCompare(screen.stack, "depth", 1);
        tryVerify(() => !screen.stack.busy);

        openDrawerAndChoose(screen, "helpEntry");
        tryCompare(screen.stack, "depth", 2);
        testSupport.openConfirm();
        tryVerify(() => find(screen.Overlay.overlay, "dialogConfirm") !== null);
        compare(testSupport.confirmAnswer(), "pending");

        testSupport.requestSend("123456");
        tryCompare(screen.stack, "depth", 1);
        tryVerify(() => testSupport.confirmAnswer() === "no");
        tryVerify(() => find(screen.Overlay.overlay, "dialogConfirm") === null);
        compare(find(view.header, "screenTitle").text, "Serveur");
        const first = find(view, "pageLoader4").item;
        verify(first);
        testSupport.requestSend("123456");
        tryVerify(() => find(view, "pageLoader4") && find(view, "pageLoader4").item !== first);
        compare(testSupport.warnings(), []);
    }

    function test_signOutWhileSettingsAreMissing() {
        const screen = createTemporaryObject(homeScreen, test);
        const view = homeView(screen);
        tryVerify(() => view.home.settingsChecked);
        tryVerify(() => testAuth.isAuthenticated);
        openDrawerAndChoose(screen, "signOutEntry");
        tryVerify(() => !testAuth.isAuthenticated);
        verify(!screen.ui.snackBarVisible);
        compare(testSupport.warnings(), []);
    }
}
