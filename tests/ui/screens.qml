import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Shell

// Not a test: the screens as the expert sees them, photographed under a real X server by scripts/screenshots
// (the login screen with the keyboard on its button, home with its drawer open by mouse and by keyboard,
// settings, help with two sections open).
TestCase {
    id: shots
    name: "Screens"
    when: windowShown
    width: 1280
    height: 720
    visible: true

    // The application's top as the window holds it: theme, text scale and the gate.
    Component {
        id: rootView
        RootView {
            width: shots.width
            height: shots.height
            app: QtObject {
                readonly property QtObject auth: testAuth
                readonly property string title: "Pexaro Dossier"
                readonly property string version: "v0.2.0"
                function login() {
                }
            }
        }
    }

    Component {
        id: loginPage
        LoginPage {
            width: shots.width
            height: shots.height
            version: "v0.2.0"
        }
    }

    function initTestCase() {
        // Top-left of the X screen, where the photographs are cut.
        shots.Window.window.x = 0;
        shots.Window.window.y = 0;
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

    function settle() {
        wait(700);
    }

    function test_login() {
        const login = createTemporaryObject(loginPage, shots);
        // Reached with Tab, as a keyboard user does.
        login.forceActiveFocus();
        keyClick(Qt.Key_Tab);
        tryVerify(() => find(login, "loginButton").visualFocus);
        settle();
        verify(testSupport.shoot("login_focus"));
    }

    function test_screens() {
        testSupport.setPref("initiales", "JD");
        testSupport.setPref("region", "ouest");
        testSupport.setPref("api_url", "https://api.pexaro.example/v1/mobile");
        testSupport.setPref("cleanup_last_run", new Date(Date.now() - 5 * 3600 * 1000).toISOString().slice(0, 23).replace("Z", ""));
        const root = createTemporaryObject(rootView, shots);
        tryVerify(() => find(root, "homeView") !== null);
        const screen = find(root, "homeScreen");
        const view = find(root, "homeView");
        tryVerify(() => view.home.settingsChecked);

        // From the keyboard: the focus ring on the second entry.
        find(view.header, "menuButton").forceActiveFocus(Qt.TabFocusReason);
        settle();
        verify(testSupport.shoot("home_menu_focus"));
        keyClick(Qt.Key_Return);
        tryVerify(() => view.drawer.opened);
        keyClick(Qt.Key_Down);
        settle();
        verify(testSupport.shoot("home_drawer_focus"));
        keyClick(Qt.Key_Escape);
        tryVerify(() => !view.drawer.visible);

        mouseClick(find(view.header, "menuButton"));
        tryVerify(() => view.drawer.opened);
        settle();
        verify(testSupport.shoot("home_drawer"));

        mouseClick(find(view.drawer.contentItem, "settingsEntry"));
        tryVerify(() => !view.drawer.visible);
        settle();
        verify(testSupport.shoot("settings"));
        const scroller = find(view, "settingsScroller");
        scroller.contentY = scroller.contentHeight - scroller.height;
        settle();
        verify(testSupport.shoot("settings_end"));

        mouseClick(find(view.header, "menuButton"));
        tryVerify(() => view.drawer.opened);
        mouseClick(find(view.drawer.contentItem, "helpEntry"));
        tryVerify(() => !view.drawer.visible);
        tryCompare(screen.stack, "depth", 2);
        tryVerify(() => !screen.stack.busy);
        const help = screen.stack.currentItem;
        mouseClick(find(help, "helpSectionHeader1"));
        wait(Qt.styleHints.mouseDoubleClickInterval + 50);
        mouseClick(find(help, "helpSectionHeader3"));
        settle();
        verify(testSupport.shoot("help"));

        // A confirmation over the home screen, then the snack bar of a save.
        mouseClick(find(help.header, "backButton"));
        tryCompare(screen.stack, "depth", 1);
        tryVerify(() => !screen.stack.busy);
        testSupport.openConfirm();
        settle();
        verify(testSupport.shoot("dialog"));
        mouseClick(find(screen.Overlay.overlay, "dialogCancel"));
        tryVerify(() => testSupport.confirmAnswer() === "no");
        find(view, "settingsView").page.savePrefs();
        settle();
        verify(testSupport.shoot("snackbar"));
    }
}
