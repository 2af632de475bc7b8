import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Tournees

// The rounds screen driven through its items, over today's four stops from a scripted API server (two at the
// same place written differently, one cancelled, one finished) and one of tomorrow: rows and chips, the
// cancelled row at half opacity, the search, names and the keyboard path, reordering from the keyboard and by
// the handle (the order the server receives), and the day picker.
TestCase {
    id: test
    name: "TourneesView"
    when: windowShown
    width: 1100
    height: 720
    visible: true

    Component {
        id: tourneesView
        TourneesView {
            width: test.width
            height: test.height
            auth: testAuth
        }
    }

    readonly property string today: Qt.formatDate(new Date(), "yyyy-MM-dd")
    readonly property string tomorrow: {
        const d = new Date();
        d.setDate(d.getDate() + 1);
        return Qt.formatDate(d, "yyyy-MM-dd");
    }

    function rows() {
        const r = (n, nom, cp, day, etat, immat) => {
            const o = { Numero_Mission: n, nom: nom, code_postal: cp, DateRDV_Expertise: day + "T09:30:00" };
            if (etat)
                o.Code_Etat = etat;
            if (immat)
                o.Immat = immat;
            return o;
        };
        return [
            r("A24-101", "Garage  du Centre", "75011", today, "EN_COURS", "AB-123-CD"),
            r("A24-102", "Carrosserie Martin", "69003", today, "ANNULE", "EF-456-GH"),
            r("A24-103", "garage du centre", "75011", today, "TERMINE", ""),
            r("A24-104", "Parking Gare de Lyon", "75012", today, "", "IJ-789-KL"),
            r("A24-900", "Demain", "75001", tomorrow, "", "")
        ];
    }

    function initTestCase() {
        testSupport.serveApi(JSON.stringify({ ok: true, rows: rows() }));
    }

    function init() {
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

    function focusables(root, out) {
        if (!root || !root.visible || !root.enabled)
            return out;
        if (root.activeFocusOnTab)
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            focusables(kids[i], out);
        return out;
    }

    function open() {
        const view = createTemporaryObject(tourneesView, test);
        verify(view);
        tryCompare(find(view, "stopList"), "count", 4, 15000);
        waitForRendering(view);
        return view;
    }

    function shown(view) {
        const out = [];
        const list = find(view, "stopList");
        for (let i = 0; i < list.count; ++i)
            out.push(list.itemAtIndex(i).dossier);
        return out;
    }

    function lastReorder() {
        const posts = testSupport.apiRequests().filter(r => r.indexOf("POST /tournees/reorder") === 0);
        return posts.length === 0 ? null : JSON.parse(posts[posts.length - 1].split("\n")[1]).ordre;
    }

    function test_rowsAndChips() {
        const view = open();
        compare(shown(view), ["A24-101", "A24-102", "A24-103", "A24-104"]);
        const first = find(view, "stopRow_A24-101");
        compare(find(first, "dossierText").text, "A24-101");
        compare(find(first, "immatText").text, "AB-123-CD");
        verify(find(first, "immatText").width <= 120);
        compare(find(first, "adresseText").text, "Garage  du Centre, 75011");
        compare(find(first, "rdvText").text, "RDV: " + today);
        const same = find(first, "sameLieuChip");
        verify(same.visible);
        compare(same.text, "MÊME LIEU ×2");
        compare(find(first, "etatChip").text, "EN_COURS");
        compare(find(first, "etatChip").color, Qt.color("#607D8B"));
        verify(!find(first, "absentChip").visible);
        compare(first.opacity, 1);

        const cancelled = find(view, "stopRow_A24-102");
        tryCompare(cancelled, "opacity", 0.5);
        compare(find(cancelled, "etatChip").color, Qt.color("#FF5252"));
        verify(find(cancelled, "absentChip").visible);
        compare(find(cancelled, "absentChip").text, "ABSENT");
        verify(!find(cancelled, "sameLieuChip").visible);

        const finished = find(view, "stopRow_A24-103");
        compare(find(finished, "etatChip").color, Qt.color("#4CAF50"));
        verify(find(finished, "sameLieuChip").visible);
        const plain = find(view, "stopRow_A24-104");
        verify(!find(plain, "etatChip").visible);
        compare(testSupport.warnings(), []);
    }

    function test_searchAndClear() {
        const view = open();
        const field = find(view, "searchField");
        compare(field.placeholderText, "Rechercher : dossier, adresse, immat, état…");
        field.forceActiveFocus();
        keyClick(Qt.Key_A);
        keyClick(Qt.Key_N);
        keyClick(Qt.Key_N);
        tryVerify(() => shown(view).join() === "A24-102", 5000, shown(view).join());
        const clear = find(view, "clearSearchButton");
        verify(clear.visible);
        mouseClick(clear);
        compare(field.text, "");
        verify(!field.activeFocus);
        tryCompare(find(view, "stopList"), "count", 4);
        verify(!clear.visible);
    }

    function test_controlsAreNamedAndReachable() {
        const view = open();
        compare(find(view, "tokenButton").visible, view.page.showTokenButton);
        compare(find(view, "tokenButton").Accessible.name, "TOKEN (terminal)");
        compare(find(view, "mapButton").Accessible.name, "MAP");
        compare(find(view, "refreshButton").Accessible.name, "Actualiser");
        verify(find(view, "refreshButton").enabled);
        compare(find(view, "searchField").Accessible.name, "Rechercher");
        compare(find(view, "dayButton").Accessible.name, "Jour : " + today);
        compare(find(view, "dayButton").width, 150);
        compare(find(view, "dragHandle_A24-101").Accessible.name, "Déplacer le dossier A24-101");
        const items = focusables(view, []);
        for (const item of items)
            verify(item.Accessible.name.length > 0, "unnamed: " + item + " " + item.objectName);

        find(view, "searchField").forceActiveFocus(Qt.TabFocusReason);
        const seen = [];
        for (let i = 0; i < 12 && seen.indexOf("stopRow_A24-102") < 0; ++i) {
            keyClick(Qt.Key_Tab);
            const focused = test.Window.activeFocusItem;
            if (focused && focused.objectName.length > 0 && seen.indexOf(focused.objectName) < 0)
                seen.push(focused.objectName);
        }
        for (const name of ["dayButton", "mapButton", "refreshButton", "stopRow_A24-101", "dragHandle_A24-101", "stopRow_A24-102"])
            verify(seen.indexOf(name) >= 0, name + " not reached: " + seen);
        verify(test.Window.activeFocusItem.visualFocus);
    }

    // Ctrl+↓ on a row and ↑ on a handle move the stop; the server gets the whole order, tomorrow's included.
    function test_reorderFromTheKeyboard() {
        const view = open();
        const row = find(view, "stopRow_A24-101");
        row.forceActiveFocus(Qt.TabFocusReason);
        keyClick(Qt.Key_Down, Qt.ControlModifier);
        compare(shown(view), ["A24-102", "A24-101", "A24-103", "A24-104"]);
        verify(row.activeFocus, "focus on " + test.Window.activeFocusItem + " " + (test.Window.activeFocusItem ? test.Window.activeFocusItem.objectName : ""));
        tryVerify(() => lastReorder() !== null, 10000);
        compare(lastReorder(), ["A24-102", "A24-101", "A24-103", "A24-104", "A24-900"]);

        find(view, "dragHandle_A24-104").forceActiveFocus(Qt.TabFocusReason);
        keyClick(Qt.Key_Up);
        compare(shown(view), ["A24-102", "A24-101", "A24-104", "A24-103"]);
        tryVerify(() => lastReorder().join() === "A24-102,A24-101,A24-104,A24-103,A24-900", 10000);
    }

    // Dragging the handle of the last row above the first; pressing the row itself drags nothing.
    function test_dragByTheHandle() {
        const view = open();
        const list = find(view, "stopList");
        const before = shown(view).join();
        const body = find(view, "stopRow_A24-104");
        mouseDrag(find(body, "adresseText"), 5, 5, 0, -300);
        compare(shown(view).join(), before);

        const handle = find(view, "dragHandle_A24-104");
        const top = list.itemAtIndex(0);
        const target = handle.mapFromItem(top, 0, 4).y;
        mousePress(handle, handle.width / 2, handle.height / 2);
        for (let step = 1; step <= 6; ++step)
            mouseMove(handle, handle.width / 2, handle.height / 2 + (target - handle.height / 2) * step / 6);
        mouseRelease(handle, handle.width / 2, target);
        tryVerify(() => shown(view)[0] === "A24-104", 5000, shown(view).join());
        compare(shown(view).slice(1).sort(), ["A24-101", "A24-102", "A24-103"]);
        tryVerify(() => lastReorder() !== null && lastReorder()[0] === "A24-104", 10000);
        // Hand the server its order back for the other tests.
        testSupport.serveApi(JSON.stringify({ ok: true, rows: rows() }));
    }

    // The picker opens on the selected day; Escape and "Annuler" change nothing; arrows and Enter pick.
    function test_dayPicker() {
        const view = open();
        const dialog = view.dayDialog;
        const button = find(view, "dayButton");
        mouseClick(button);
        tryVerify(() => dialog.opened, 5000);
        compare(dialog.year, view.page.selectedYear);
        compare(dialog.month + 1, view.page.selectedMonth);
        compare(dialog.day, view.page.selectedDate);
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Escape);
        tryVerify(() => !dialog.visible, 5000);
        compare(button.text, today);
        compare(find(view, "stopList").count, 4);

        button.forceActiveFocus(Qt.TabFocusReason);
        keyClick(Qt.Key_Return);
        tryVerify(() => dialog.opened, 5000);
        keyClick(Qt.Key_Right);
        mouseClick(find(dialog.footer, "dayCancel"));
        tryVerify(() => !dialog.visible, 5000);
        compare(button.text, today);

        mouseClick(button);
        tryVerify(() => dialog.opened, 5000);
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Return);
        tryVerify(() => !dialog.visible, 5000);
        compare(button.text, tomorrow);
        tryCompare(find(view, "stopList"), "count", 1);
        compare(shown(view), ["A24-900"]);
        // The first and last days of the range are the picker's limits.
        compare(view.page.firstYear, new Date().getFullYear() - 1);
        compare(view.page.lastYear, new Date().getFullYear() + 1);
    }
}
