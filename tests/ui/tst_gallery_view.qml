import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Gallery

// The gallery of dossiers driven through its items, over a store of three dossiers: rows with their count,
// the search and its empty text, "Tout selectionner" over hidden rows, the empty store, names for assistive
// technologies and the keyboard path.
TestCase {
    id: test
    name: "GalleryView"
    when: windowShown
    width: 1280
    height: 720
    visible: true

    Component {
        id: galleryView
        GalleryView {
            width: test.width
            height: test.height
        }
    }

    function initTestCase() {
        verify(testSupport.addStoreFile("1234", "Keltrix.20250305090712.1234.jpg"));
        verify(testSupport.addStoreFile("1234", "Keltrix.20250305090800.1234.jpg"));
        verify(testSupport.addStoreFile("0120", "Keltrix.20250104080000.0120.jpg"));
        verify(testSupport.addStoreFile("1342", "Keltrix.20241231235900.1342.jpg"));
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
        const view = createTemporaryObject(galleryView, test);
        verify(view);
        tryCompare(find(view, "dossierList"), "count", 3, 10000);
        waitForRendering(view);
        return view;
    }

    function rowNames(view) {
        const list = find(view, "dossierList");
        const names = [];
        for (let i = 0; i < list.count; ++i)
            names.push(find(find(view, "dossierRow_" + i), "rowName").text);
        return names;
    }

    function test_rowsShowNameAndCount() {
        const view = open();
        compare(rowNames(view).sort(), ["0120", "1234", "1342"]);
        for (let i = 0; i < 3; ++i) {
            const row = find(view, "dossierRow_" + i);
            const badge = find(row, "countBadge");
            compare(badge.children[0].text, row.name === "1234" ? "2" : "1");
        }
        // Numbers ascending once the sort menu says so.
        view.page.setSort(0);
        tryVerify(() => rowNames(view).join() === "0120,1234,1342", 10000, rowNames(view).join());
        // The store's stand-in photos do not decode (the folder icon stays); nothing else may warn.
        compare(testSupport.warnings().filter(w => w.indexOf("decod") < 0 && w.indexOf("no image") < 0), []);
    }

    function test_searchFiltersAndSelectAllTakesHiddenRows() {
        const view = open();
        const field = find(view, "searchField");
        field.forceActiveFocus();
        keyClick(Qt.Key_1);
        keyClick(Qt.Key_2);
        const list = find(view, "dossierList");
        tryCompare(list, "count", 2);
        compare(rowNames(view).sort(), ["0120", "1234"]);
        verify(find(view, "clearSearchButton").visible);

        mouseClick(find(view, "selectAllBox"));
        tryCompare(view.page, "selectedCount", 3);
        compare(find(view, "selectedCount").text, "Selectionnes: 3");
        verify(find(view, "deleteSelectedButton").enabled);
        mouseClick(find(view, "selectAllBox"));
        tryCompare(view.page, "selectedCount", 0);
        verify(!find(view, "deleteSelectedButton").enabled);

        field.forceActiveFocus();
        keyClick(Qt.Key_9);
        tryCompare(list, "count", 0);
        const empty = find(view, "emptyText");
        verify(empty.visible);
        compare(empty.text, "Aucun dossier ne correspond.");

        mouseClick(find(view, "clearSearchButton"));
        tryCompare(list, "count", 3);
        compare(field.text, "");
        verify(!empty.visible);
    }

    function test_rowTickCountsAndAllSelectedFollows() {
        const view = open();
        for (let i = 0; i < 3; ++i)
            mouseClick(find(find(view, "dossierRow_" + i), "rowCheck"));
        tryCompare(view.page, "selectedCount", 3);
        verify(find(view, "selectAllBox").checked);
        mouseClick(find(find(view, "dossierRow_1"), "rowCheck"));
        tryCompare(view.page, "selectedCount", 2);
        verify(!find(view, "selectAllBox").checked);
    }

    function test_emptyStore() {
        verify(testSupport.removeStoreDossier("1342"));
        verify(testSupport.removeStoreDossier("0120"));
        verify(testSupport.removeStoreDossier("1234"));
        try {
            const view = createTemporaryObject(galleryView, test);
            const empty = find(view, "emptyText");
            tryVerify(() => empty.visible, 10000);
            compare(empty.text, "Aucun dossier.");
            verify(!find(view, "toolsPanel").visible);
            verify(find(view, "importButton").enabled);
            verify(!find(view, "deleteSelectedButton").enabled);
        } finally {
            initTestCase();
        }
    }

    function test_controlsAreNamed() {
        const view = open();
        const names = {
            importButton: "Importer depuis la galerie",
            deleteSelectedButton: "Supprimer les dossiers selectionnes",
            searchField: "Rechercher un dossier",
            selectAllBox: "Tout selectionner"
        };
        for (const key in names)
            compare(find(view, key).Accessible.name, names[key], key);
        compare(find(view, "searchField").placeholderText, "Rechercher un dossier…");
        const row = find(view, "dossierRow_0");
        compare(find(row, "sendButton").Accessible.name, "Envoyer le dossier");
        compare(find(row, "renameButton").Accessible.name, "Renommer le dossier");
        compare(find(row, "zipButton").Accessible.name, "Partager le dossier (ZIP)");
        verify(row.Accessible.name.indexOf(row.name) >= 0);
        const items = focusables(view, []);
        verify(items.length >= 18, "focusable items: " + items.length);
        for (const item of items)
            verify(item.Accessible.name.length > 0, "unnamed: " + item + " " + item.objectName);
    }

    // Tab goes from the search field through the tools into the first row and its buttons.
    function test_tabReachesTheRowButtons() {
        const view = open();
        find(view, "searchField").forceActiveFocus(Qt.TabFocusReason);
        const seen = [];
        for (let i = 0; i < 14 && seen.indexOf("zipButton") < 0; ++i) {
            keyClick(Qt.Key_Tab);
            const focused = test.Window.activeFocusItem;
            if (focused && focused.objectName.length > 0 && seen.indexOf(focused.objectName) < 0)
                seen.push(focused.objectName);
        }
        for (const name of ["selectAllBox", "sortBox", "dossierRow_0", "rowCheck", "sendButton", "renameButton", "zipButton"])
            verify(seen.indexOf(name) >= 0, name + " not reached: " + seen);
        verify(test.Window.activeFocusItem.visualFocus);
    }

    // The rename dialog opens on the current name and keeps digits only; the import dialog likewise.
    function test_renameAndImportDialogsKeepDigits() {
        const view = open();
        const row = find(view, "dossierRow_0");
        mouseClick(find(row, "renameButton"));
        const dialog = view.renameDialog;
        tryVerify(() => dialog.opened, 5000);
        const field = find(dialog.contentItem, "renameField");
        verify(field.activeFocus);
        compare(field.text, row.name);
        field.selectAll();
        keyClick(Qt.Key_A);
        keyClick(Qt.Key_4);
        keyClick(Qt.Key_2);
        compare(field.text, "42");
        keyClick(Qt.Key_Escape);
        tryVerify(() => !dialog.visible, 5000);

        mouseClick(find(view, "importButton"));
        const ask = view.importDialog;
        tryVerify(() => ask.opened, 5000);
        const number = find(ask.contentItem, "importField");
        verify(number.activeFocus);
        compare(number.placeholderText, "Ex: 123456");
        keyClick(Qt.Key_X);
        keyClick(Qt.Key_7);
        compare(number.text, "7");
        keyClick(Qt.Key_Escape);
        tryVerify(() => !ask.visible, 5000);
    }
}
