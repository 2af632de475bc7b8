import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Photos

// The plate scanner's view where no camera can be used (this runner's cameras cannot be opened): the title
// bar and its back action named and reached by Tab, the reason alone in the middle in white with 24 px
// margins, and none of the scanning controls. The view with a working camera (frame, pause button) is
// driven in tst_windows_plate_scanner_page.
TestCase {
    id: test
    name: "WindowsPlateScannerView"
    when: windowShown
    width: 900
    height: 640
    visible: true

    Component {
        id: scannerView
        WindowsPlateScannerView {
            width: test.width
            height: test.height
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
        testSupport.clearWarnings();
    }

    function open() {
        const view = createTemporaryObject(scannerView, test);
        verify(view);
        tryCompare(view.page, "loading", false, 10000);
        waitForRendering(view);
        return view;
    }

    function test_withoutCamera() {
        const view = open();
        verify(!view.page.cameraReady);
        const status = find(view, "scannerStatus");
        verify(status.visible);
        verify(status.text.startsWith("Erreur caméra: "), status.text);
        compare(status.Accessible.name, status.text);
        compare(String(status.color), "#ffffff");
        // Alone, centred in the area under the title bar, 24 px from each side.
        const box = find(view, "scannerStatusBox");
        const area = box.parent;
        fuzzyCompare(box.x, 24, 0.5);
        fuzzyCompare(box.width, area.width - 48, 0.5);
        fuzzyCompare(box.y + box.height / 2, area.height / 2, 1);
        compare(status.horizontalAlignment, Text.AlignHCenter);
        for (const name of ["scannerPauseButton", "scannerFrame", "scannerPreview", "scannerSpinner"])
            verify(!find(view, name).visible, name);
        compare(testSupport.warnings(), []);
    }

    function test_titleBarAndBackAction() {
        const view = open();
        compare(find(view, "scannerTitle").text, "Scanner une plaque");
        const back = find(view, "scannerBackButton");
        verify(back.visible);
        compare(back.Accessible.name, "Retour");
        // Dark bar, white title.
        const bar = find(view, "scannerTitleBar");
        verify(bar.background.color.hslLightness < 0.2, String(bar.background.color));
        compare(String(find(view, "scannerTitle").color), "#ffffff");
        // The keyboard reaches the back action, and its focus is shown.
        view.forceActiveFocus();
        let reached = false;
        for (let i = 0; i < 4 && !reached; ++i) {
            keyClick(Qt.Key_Tab);
            reached = back.activeFocus;
        }
        verify(reached);
        verify(back.visualFocus);
    }
}
