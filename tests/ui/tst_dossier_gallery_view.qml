import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Gallery

// The photos of one dossier driven through its items: tiles in order with their names and sizes, the
// "Envoyée" and "Échec" badges (the message on a tap and for assistive technologies), the empty text, the
// bar's actions, names, and the keyboard path (Tab, arrows).
TestCase {
    id: test
    name: "DossierGalleryView"
    when: windowShown
    width: 1280
    height: 720
    visible: true

    readonly property string sentName: "Keltrix.20250304080000.D-1.jpg"
    readonly property string recordedName: "Keltrix.20250306100000.D-1.jpg"
    readonly property string failedName: "Keltrix.20250305090712.D-1.jpg"

    Component {
        id: dossierView
        DossierGalleryView {
            width: test.width
            height: test.height
        }
    }

    function initTestCase() {
        verify(testSupport.addStoreFile("D-1/_sent", sentName));
        verify(testSupport.addStoreFile("D-1", recordedName));
        verify(testSupport.addStoreFile("D-1", failedName));
        verify(testSupport.writeStoreText("D-1", "_upload_status.json", JSON.stringify({ files: {
            [recordedName]: { status: "sent" },
            [failedName]: { status: "failed_action", message: "Photo refusée : plaque illisible" }
        } })));
    }

    function init() {
        testSupport.clearWarnings();
    }

    function cleanup() {
        compare(testSupport.warnings().filter(w => w.indexOf("DossierGalleryView") >= 0), []);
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
        if (!root || !root.visible)
            return out;
        if (root.activeFocusOnTab)
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            focusables(kids[i], out);
        return out;
    }

    function open(dossier, count) {
        const view = createTemporaryObject(dossierView, test, { dossier: dossier });
        verify(view);
        tryCompare(view.page, "loaded", true, 10000);
        tryCompare(view.grid, "count", count, 10000);
        waitForRendering(view);
        return view;
    }

    function tile(view, index) {
        const item = view.grid.itemAtIndex(index);
        verify(item, "tile " + index);
        return item;
    }

    // Newest path first ("_sent/" sorts after the pending names), each with its name, size and badges.
    function test_tilesAndBadges_data() {
        return [
            { tag: "sent folder", index: 0, file: sentName, sent: true, failed: false },
            { tag: "pending recorded sent", index: 1, file: recordedName, sent: true, failed: false },
            { tag: "refused by the server", index: 2, file: failedName, sent: false, failed: true }
        ];
    }

    function test_tilesAndBadges(data) {
        const view = open("D-1", 3);
        compare(find(view, "screenTitle").text, "Dossier D-1");
        compare(find(view, "emptyState").visible, false);
        const item = tile(view, data.index);
        compare(item.Accessible.name, data.file);
        compare(find(item, "tileName").text.replace(/\u200B/g, ""), data.file);
        compare(find(item, "tileSize").text, "4 o");
        compare(find(item, "sentBadge").visible, data.sent);
        const badge = find(item, "failureBadge");
        compare(badge.visible, data.failed);
        compare(item.Accessible.description.indexOf("Envoyée") >= 0, data.sent);
        if (data.failed) {
            compare(badge.Accessible.name, "Échec");
            compare(badge.Accessible.description, "Photo refusée : plaque illisible");
            compare(item.Accessible.description, "4 o, Échec: Photo refusée : plaque illisible");
            const tip = badge.tip;
            compare(tip.visible, false);
            mouseClick(badge);
            tryCompare(tip, "visible", true, 5000);
            compare(tip.text, "Photo refusée : plaque illisible");
            mouseClick(badge);
            tryCompare(tip, "visible", false, 5000);
        }
    }

    function test_emptyDossier() {
        const view = open("Vide", 0);
        const empty = find(view, "emptyText");
        verify(empty.visible);
        compare(empty.text, "Aucune image dans ce dossier.");
        compare(find(view, "photoCount").text, "0 photo");
    }

    // The bar's actions in order, each named; Tab then reaches every tile and the failure badge; arrows move
    // between tiles.
    function test_keyboardAndNames() {
        const view = open("D-1", 3);
        const back = find(view, "backButton");
        compare(back.Accessible.name, "Retour");
        const names = ["sendButton", "untagButton", "importButton"].map(n => find(view, n).Accessible.name);
        compare(names, ["Envoyer ce dossier", "Marquer comme non envoyées", "Importer depuis la galerie"]);

        const stops = focusables(view, []);
        for (const item of stops)
            verify(item.Accessible.name.length > 0, "unnamed: " + item);
        back.forceActiveFocus(Qt.TabFocusReason);
        const reached = [];
        for (let i = 0; i < stops.length; ++i) {
            keyClick(Qt.Key_Tab);
            reached.push(view.Window.activeFocusItem.objectName);
        }
        for (const expected of ["sendButton", "untagButton", "importButton", "tile_0", "tile_1", "tile_2", "failureBadge"])
            verify(reached.indexOf(expected) >= 0, expected + " not reached: " + reached);

        tile(view, 0).forceActiveFocus(Qt.TabFocusReason);
        verify(tile(view, 0).visualFocus);
        keyClick(Qt.Key_Right);
        verify(tile(view, 1).activeFocus);
        keyClick(Qt.Key_Down);
        verify(tile(view, 1).activeFocus, "no tile below: the focus stays");
        keyClick(Qt.Key_Left);
        keyClick(Qt.Key_Down);
        verify(tile(view, 2).activeFocus);
        keyClick(Qt.Key_Up);
        verify(tile(view, 0).activeFocus);
    }
}
