import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Photos

// The photo screen driven through its items: names for assistive technologies, the keyboard path, the
// field's filter, the scanner button's switch, and the layout in narrow and wide windows.
TestCase {
    id: test
    name: "PhotoView"
    when: windowShown
    width: 1280
    height: 720
    visible: true

    Component {
        id: photoView
        PhotoView {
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

    function init() {
        testSupport.clearPrefs();
        testSupport.clearWarnings();
    }

    function open() {
        const view = createTemporaryObject(photoView, test);
        verify(view);
        waitForRendering(view);
        return view;
    }

    function test_controlsAreNamed() {
        const view = open();
        const names = {
            dossierField: "N° de dossier",
            searchButton: "Rechercher le dossier",
            cameraButton: "Ouvrir l’appareil photo",
            resetButton: "Nouveau dossier"
        };
        for (const key in names) {
            const item = find(view, key);
            verify(item, key);
            verify(item.visible, key);
            compare(item.Accessible.name, names[key], key);
        }
        compare(find(view, "dossierHelp").text,
                "Taper le numéro de dossier ou une plaque puis appuyer sur Rechercher / scanner la plaque du véhicule");
        // No photo yet: no last-photo block; no options before a search.
        verify(!find(view, "lastPhotoCard").visible);
        verify(!find(view, "lookupOptions").visible);
        verify(!find(view, "searchingMark").visible);
        compare(testSupport.warnings(), []);
    }

    // The scanner button follows the setting, also when it changes while the screen is open.
    function test_scannerButtonFollowsTheSetting() {
        const view = open();
        const scan = find(view, "scanButton");
        verify(!scan.visible);
        testSupport.setPref("enable_plate_scanner", true);
        testSupport.bumpSettingsRevision();
        tryVerify(() => scan.visible);
        compare(scan.Accessible.name, "Scanner une plaque");
    }

    function test_fieldKeepsOnlyLettersDigitsBlanksAndDashes() {
        const view = open();
        const field = find(view, "dossierField");
        field.forceActiveFocus();
        for (const key of [Qt.Key_A, Qt.Key_Slash, Qt.Key_1, Qt.Key_Underscore, Qt.Key_Minus, Qt.Key_2])
            keyClick(key);
        keyClick(Qt.Key_Space);
        keyClick(Qt.Key_B);
        compare(field.text, "a1-2 b");
        compare(view.page.dossierText, "a1-2 b");
        compare(view.page.effectiveDossier, "a1-2 b");
        compare(find(view, "currentDossier").text, "Dossier : a1-2 b");
    }

    // Tab walks the field, its search button, the camera button and the bar's "Nouveau dossier", each
    // showing its focus.
    function test_tabReachesEveryControl() {
        const view = open();
        const field = find(view, "dossierField");
        field.forceActiveFocus(Qt.TabFocusReason);
        const seen = [];
        for (let i = 0; i < 6; ++i) {
            keyClick(Qt.Key_Tab);
            const focused = test.Window.activeFocusItem;
            if (focused && focused.objectName.length > 0 && seen.indexOf(focused.objectName) < 0)
                seen.push(focused.objectName);
        }
        for (const name of ["searchButton", "cameraButton", "resetButton"])
            verify(seen.indexOf(name) >= 0, name + " not reached: " + seen);
    }

    // Wide windows put the cards side by side within 1100 px; narrow ones fill the width less the margins.
    function test_layoutFitsTheWindow_data() {
        return [
            { tag: "landscape", w: 1280, h: 720 },
            { tag: "portrait", w: 420, h: 860 }
        ];
    }
    function test_layoutFitsTheWindow(data) {
        const view = open();
        view.width = data.w;
        view.height = data.h;
        waitForRendering(view);
        const card = find(view, "dossierCard");
        const left = card.mapToItem(view, 0, 0).x;
        verify(left >= 16, "left " + left);
        verify(left + card.width <= data.w - 16, "right " + (left + card.width));
        verify(card.width >= Math.min(data.w - 32, 600) - 1, "width " + card.width);
        const camera = find(view, "cameraButton");
        verify(camera.width <= card.width);
    }
}
