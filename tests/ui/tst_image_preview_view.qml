import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Gallery

// The photo editor driven through its items: the photo shown fitted, circles drawn with the mouse also when
// zoomed in (annotations stay in the unzoomed area's coordinates), a note through its dialog, Ctrl+Z, the
// rotation sheet, and names and keyboard reach of every control.
TestCase {
    id: test
    name: "ImagePreviewView"
    when: windowShown
    width: 1000
    height: 640
    visible: true

    // In the runner's working folder (the build tree): the editor takes the path as it is given.
    readonly property string photoPath: "Keltrix.20240315142530.D1.jpg"

    // A small asymmetric picture, saved as the store's JPEG photo.
    Rectangle {
        id: sample
        width: 320
        height: 200
        color: "#3060C0"
        Rectangle {
            width: 160
            height: 100
            color: "#E04040"
        }
    }

    Component {
        id: previewView
        ImagePreviewView {
            width: test.width
            height: test.height
        }
    }

    function initTestCase() {
        let saved = false;
        sample.grabToImage(result => {
            saved = result.saveToFile(test.photoPath);
        });
        tryVerify(() => saved, 10000);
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
        if (!root || !root.visible)
            return out;
        if (root.activeFocusOnTab)
            out.push(root);
        const kids = root.children || [];
        for (let i = 0; i < kids.length; ++i)
            focusables(kids[i], out);
        return out;
    }

    function open() {
        const view = createTemporaryObject(previewView, test, { file: test.photoPath });
        verify(view);
        tryCompare(find(view, "photo"), "status", Image.Ready, 10000);
        waitForRendering(view);
        return view;
    }

    function drag(item, x0, y0, x1, y1) {
        mousePress(item, x0, y0);
        mouseMove(item, (x0 + x1) / 2, (y0 + y1) / 2);
        mouseMove(item, x1, y1);
        mouseRelease(item, x1, y1);
    }

    function test_opensFittedWithTitle() {
        const view = open();
        compare(find(view, "screenTitle").text, "Keltrix.20240315142530.D1.jpg");
        const area = view.photoArea;
        compare(view.page.areaSize.width, area.width);
        compare(view.page.areaSize.height, area.height);
        verify(!find(view, "busyVeil").visible);
        compare(view.page.tool, "pan");
        compare(testSupport.warnings(), []);
    }

    function test_circlesAtAnyZoom() {
        const view = open();
        const area = view.photoArea;
        mouseClick(find(view, "circleTool"));
        compare(view.page.tool, "circle");
        verify(find(view, "circleTool").active);
        drag(area, 200, 200, 240, 200);
        compare(view.page.circleCount, 1);

        // Zoomed in by the wheel around (100, 100): the same drag maps back through the zoom.
        mouseWheel(area, 100, 100, 0, 480);
        tryVerify(() => area.zoom > 1.5);
        const zoom = area.zoom;
        drag(area, 300, 300, 300 + 40 * zoom, 300);
        compare(view.page.circleCount, 2);
        // 5 logical pixels: too small for a circle, though wider than 6 on the screen.
        verify(5 * zoom >= 7);
        drag(area, 300, 300, 300 + 5 * zoom, 300);
        compare(view.page.circleCount, 2);
        // Zoom never leaves 1 to 6.
        for (let i = 0; i < 10; ++i)
            mouseWheel(area, 100, 100, 0, 1200);
        compare(area.zoom, 6);
        for (let i = 0; i < 10; ++i)
            mouseWheel(area, 100, 100, 0, -1200);
        compare(area.zoom, 1);
        compare(area.panX, 0);
    }

    function test_noteThroughItsDialogAndUndo() {
        const view = open();
        mouseClick(find(view, "textTool"));
        mouseClick(view.photoArea, 150, 120);
        const dialog = view.noteDialog;
        tryVerify(() => dialog.opened);
        compare(dialog.title, "Ajouter une note");
        keySequence("C");
        keyClick(Qt.Key_H);
        keyClick(Qt.Key_O);
        keyClick(Qt.Key_C);
        const field = find(dialog.contentItem, "noteField");
        tryVerify(() => field.activeFocus);
        for (let i = 0; i < 5; ++i) {
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_X);
        }
        compare(field.text.split("\n").length, 3);
        mouseClick(find(dialog.footer, "noteOk"));
        tryVerify(() => !dialog.visible);
        compare(view.page.noteCount, 1);
        view.forceActiveFocus();
        keyClick(Qt.Key_Z, Qt.ControlModifier);
        compare(view.page.noteCount, 0);
    }

    function test_rotateSheetTurnsThePhoto() {
        const view = open();
        mouseClick(find(view, "rotateButton"));
        const sheet = view.rotateSheet;
        tryVerify(() => sheet.opened);
        compare(sheet.title, "Retourner la photo");
        mouseClick(find(sheet.contentItem, "rotate90Choice"));
        tryCompare(view.page, "imageVersion", 1, 20000);
        tryVerify(() => !view.page.busy, 20000);
        const photo = find(view, "photo");
        tryCompare(photo, "status", Image.Ready, 10000);
        compare(photo.implicitWidth, 200);
        compare(photo.implicitHeight, 320);
        // Back as it was for the other tests.
        view.page.applyTransform("rotate90");
        tryCompare(view.page, "imageVersion", 2, 20000);
        view.page.applyTransform("rotate180");
        tryCompare(view.page, "imageVersion", 3, 20000);
    }

    function test_everyControlNamedAndReachable() {
        const view = open();
        const names = focusables(view.header, []).concat(focusables(view.footer, [])).map(item => item.Accessible.name);
        compare(names, ["Retour", "Annuler", "Retourner", "Métadonnées", "Partager", "Sauvegarder (copie GED)",
            "Déplacer/Zoom", "Déplacer un élément", "Entourer", "Texte", "Annuler"]);
        find(view, "backButton").forceActiveFocus(Qt.TabFocusReason);
        for (let i = 1; i < names.length; ++i) {
            keyClick(Qt.Key_Tab);
            compare(view.Window.activeFocusItem.Accessible.name, names[i]);
        }
        // The active tool is announced as checked.
        verify(find(view, "panTool").Accessible.checked);
        verify(!find(view, "circleTool").Accessible.checked);
    }

    // With the editor's circles and a note, for the screenshots (ZENTOVA_SHOTS_DIR).
    function test_screenshot() {
        const view = open();
        view.page.tool = "circle";
        drag(view.photoArea, 420, 260, 480, 260);
        drag(view.photoArea, 600, 380, 640, 400);
        view.page._addTextAt(470, 420, "Rayure portière");
        waitForRendering(view);
        testSupport.shoot("image_preview");
        compare(view.page.circleCount, 2);
    }
}
