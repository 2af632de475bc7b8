import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Server

// The server screen driven through its items, over a store of two dossiers: rows with their date lines,
// the ticks and "Tout sélectionner", the debug panel, names for assistive technologies and the keyboard path.
TestCase {
    id: test
    name: "ServerView"
    when: windowShown
    width: 1280
    height: 720
    visible: true

    Component {
        id: serverView
        ServerView {
            width: test.width
            height: test.height
            auth: testAuth
        }
    }

    function initTestCase() {
        verify(testSupport.addStoreFile("A24-0001", "Keltrix.20250305090712.A24-0001.jpg"));
        verify(testSupport.addStoreFile("A24-0001", "Keltrix.20250104080000.A24-0001.jpg"));
        verify(testSupport.addStoreFile("B-77", "Keltrix.20241231235900.B-77.jpg"));
    }

    function init() {
        testSupport.clearPrefs();
        testSupport.clearWarnings();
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

    // Every visible item that takes the focus with Tab.
    function focusables(root, out) {
        if (!root || !root.visible)
            return out;
        if (root.activeFocusOnTab)
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            focusables(kids[i], out);
        return out;
    }

    // The screen with its two dossier rows loaded.
    function open() {
        const view = createTemporaryObject(serverView, test);
        verify(view);
        const list = find(view, "dossierList");
        tryCompare(list, "count", 2, 10000);
        waitForRendering(view);
        return view;
    }

    function row(view, index) {
        const item = find(view, "dossierRow_" + index);
        verify(item, "row " + index);
        return item;
    }

    function test_rowsShowNameAndDate() {
        const view = open();
        const expected = [
            { name: "A24-0001", date: "05/03/2025 09:07" },
            { name: "B-77", date: "31/12/2024 23:59" }
        ];
        for (let i = 0; i < expected.length; ++i) {
            const r = row(view, i);
            compare(find(r, "dossierName").text, expected[i].name);
            compare(find(r, "dossierDate").text, expected[i].date);
            compare(r.Accessible.name, expected[i].name);
            verify(!r.checked);
        }
        verify(!find(view, "emptyDossiers").visible);
        verify(!find(view, "selectAllBox").checked);
        compare(testSupport.warnings(), []);
    }

    // The plate and the endpoint from the settings, or their stand-ins.
    function test_plateAndEndpointLines_data() {
        return [
            { tag: "none", region: "", url: "", plaque: "Plaque courante: —", endpoint: "Endpoint: Endpoint non configuré" },
            { tag: "set", region: " idf ", url: "https://api.example.fr/v1/", plaque: "Plaque courante: idf",
              endpoint: "Endpoint: https://api.example.fr/v1/photos" }
        ];
    }
    function test_plateAndEndpointLines(data) {
        testSupport.setPref("region", data.region);
        testSupport.setPref("api_url", data.url);
        const view = open();
        compare(find(view, "plaqueLine").text, data.plaque);
        compare(find(view, "endpointLine").text, data.endpoint);
        compare(find(view, "progressCount").text, "0/0");
        verify(!find(view, "busyLines").visible);
        verify(!find(view, "stopButton").visible);
    }

    // Ticks by mouse and by Space; "Tout sélectionner" follows, and ticks or unticks every row.
    function test_ticksAndSelectAll() {
        const view = open();
        const all = find(view, "selectAllBox");
        mouseClick(row(view, 0));
        tryVerify(() => row(view, 0).checked);
        verify(!all.checked);
        row(view, 1).forceActiveFocus(Qt.TabFocusReason);
        keyClick(Qt.Key_Space);
        tryVerify(() => row(view, 1).checked);
        tryVerify(() => all.checked);
        keyClick(Qt.Key_Space);
        tryVerify(() => !row(view, 1).checked);
        tryVerify(() => !all.checked);
        verify(row(view, 0).checked);

        mouseClick(all);
        tryVerify(() => row(view, 0).checked && row(view, 1).checked);
        verify(view.page.selectAll);
        mouseClick(all);
        tryVerify(() => !row(view, 0).checked && !row(view, 1).checked);
        verify(!all.checked);
    }

    // Pulled down past its top, the list reloads: a dossier added meanwhile shows; no row is ticked by the drag.
    function test_pullDownReloads() {
        const view = open();
        const list = find(view, "dossierList");
        verify(testSupport.addStoreFile("C-3", "Keltrix.20250101120000.C-3.jpg"));
        try {
            mousePress(list, list.width / 2, 20);
            for (let y = 30; y <= 200; y += 10)
                mouseMove(list, list.width / 2, y);
            tryVerify(() => list.contentY < list.originY - 56, 2000, "pulled " + (list.contentY - list.originY));
            mouseRelease(list, list.width / 2, 200);
            tryCompare(list, "count", 3, 10000);
            compare(find(row(view, 2), "dossierName").text, "C-3");
            verify(!row(view, 0).checked);
        } finally {
            verify(testSupport.removeStoreDossier("C-3"));
        }
    }

    // A reload replaces every row; the focused row keeps the keyboard focus, and Space still ticks it.
    function test_reloadKeepsTheFocusedRow() {
        const view = open();
        row(view, 1).forceActiveFocus(Qt.TabFocusReason);
        const before = row(view, 1);
        view.page.refresh();
        tryVerify(() => row(view, 1) !== before, 5000, "no reload");
        tryVerify(() => row(view, 1).activeFocus);
        verify(row(view, 1).visualFocus);
        keyClick(Qt.Key_Space);
        tryVerify(() => row(view, 1).checked);
        verify(!row(view, 0).checked);
    }

    // A switch writes its setting at once and keeps showing the page's value.
    function test_switchesWriteTheirSetting_data() {
        return [
            { tag: "confirm", item: "confirmSwitchControl", key: "api_confirm", property: "confirmBeforeSending" },
            { tag: "retry", item: "retrySwitchControl", key: "api_retry", property: "retry" }
        ];
    }
    function test_switchesWriteTheirSetting(data) {
        const view = open();
        const control = find(view, data.item);
        verify(control.checked);
        mouseClick(control);
        tryVerify(() => testSupport.pref(data.key) === false);
        verify(!view.page[data.property]);
        verify(!control.checked);
        view.page[data.property] = true;
        tryVerify(() => control.checked);
        compare(testSupport.pref(data.key), true);
    }

    function test_debugPanelToggles() {
        const view = open();
        const toggle = find(view, "debugToggle");
        const box = find(view, "logBox");
        verify(!box.visible);
        compare(toggle.Accessible.name, "Afficher le debug");
        compare(toggle.ToolTip.text, "Afficher le debug");
        mouseClick(toggle);
        tryVerify(() => box.visible);
        compare(toggle.Accessible.name, "Masquer le debug");
        compare(toggle.ToolTip.text, "Masquer le debug");
        tryVerify(() => box.height >= 130 && box.height <= 150, 5000, "height " + box.height);
        mouseClick(toggle);
        tryVerify(() => !box.visible);
        compare(toggle.Accessible.name, "Afficher le debug");
    }

    function test_controlsAreNamed() {
        const view = open();
        mouseClick(find(view, "debugToggle"));
        const names = {
            refreshButton: "Rafraichir",
            confirmSwitchControl: "Confirmer avant envoi",
            retrySwitchControl: "Réessayer en cas d’échec",
            selectAllBox: "Tout sélectionner",
            folderButton: "Rafraîchir dossiers",
            sendButton: "Envoyer les dossiers sélectionnés",
            debugToggle: "Masquer le debug",
            copyButton: "Copier",
            txtButton: ".txt",
            shareButton: "Partager (brut)"
        };
        for (const key in names) {
            const item = find(view, key);
            verify(item, key);
            verify(item.visible, key);
            compare(item.Accessible.name, names[key], key);
        }
        compare(find(view, "noteLine").text,
                "Astuce: la suppression est manuelle. Cette page renvoie aussi les fichiers déjà dans _sent.");
        // Whatever takes the focus has a name to speak, the header's buttons included.
        const items = focusables(view, []);
        verify(items.length >= 12, "focusable items: " + items.length);
        for (const item of items)
            verify(item.Accessible.name.length > 0, "unnamed: " + item + " " + item.objectName);
    }

    // Tab walks the switches, "Tout sélectionner", the folder button and the rows to the send button.
    function test_tabReachesTheSendButton() {
        const view = open();
        find(view, "confirmSwitchControl").forceActiveFocus(Qt.TabFocusReason);
        const seen = [];
        for (let i = 0; i < 12 && seen.indexOf("sendButton") < 0; ++i) {
            keyClick(Qt.Key_Tab);
            const focused = test.Window.activeFocusItem;
            if (focused && focused.objectName.length > 0 && seen.indexOf(focused.objectName) < 0)
                seen.push(focused.objectName);
        }
        for (const name of ["retrySwitchControl", "selectAllBox", "folderButton", "dossierRow_0", "dossierRow_1", "sendButton"])
            verify(seen.indexOf(name) >= 0, name + " not reached: " + seen);
        const send = find(view, "sendButton");
        verify(send.visualFocus);
    }
}
