import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Settings

// The settings form driven through its items: text fields, lists, switches, the custom days and saving.
TestCase {
    id: test
    name: "SettingsView"
    when: windowShown
    width: 1280
    height: 720
    // Shown, so that clicks and layouts behave as in the window.
    visible: true

    Component {
        id: settingsView
        SettingsView {
            width: test.width
            height: test.height
            auth: testAuth
        }
    }

    SignalSpy {
        id: savedSpy
        signalName: "settingsSaved"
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

    function scrollTo(view, item) {
        const scroller = find(view, "settingsScroller");
        const y = item.mapToItem(scroller.contentItem, 0, 0).y;
        scroller.contentY = Math.max(0, Math.min(y - 200, scroller.contentHeight - scroller.height));
        wait(20);
    }

    function choose(view, combo, index) {
        scrollTo(view, combo);
        mouseClick(combo);
        tryVerify(() => combo.popup.opened);
        const steps = index - Math.max(combo.currentIndex, -1);
        for (let i = 0; i < Math.abs(steps); ++i)
            keyClick(steps > 0 ? Qt.Key_Down : Qt.Key_Up);
        keyClick(Qt.Key_Return);
        tryVerify(() => !combo.popup.visible);
    }

    function typeInto(view, field, text) {
        scrollTo(view, field);
        mouseClick(field);
        field.selectAll();
        keyClick(Qt.Key_Backspace);
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i]);
    }

    function test_defaultsAndSaving() {
        const view = createTemporaryObject(settingsView, test);
        savedSpy.target = view;
        savedSpy.clear();
        const region = find(view, "regionCombo");
        compare(region.displayText, "Choisir une plaque");
        compare(find(view, "imageSizeCombo").displayText, "Ne pas retailler (original)");
        verify(find(view, "lensCombo").visible);
        verify(!find(view, "singleLensLine").visible);
        compare(find(view, "lensCombo").model, ["Grand-angle", "Standard", "Zoom"]);
        verify(!find(view, "profileCard").visible);

        typeInto(view, find(view, "initialsField"), "jd");
        choose(view, region, 2);
        compare(region.displayText, "ÎLE-DE-FRANCE");
        choose(view, find(view, "imageSizeCombo"), 3);
        scrollTo(view, find(view, "gpsSwitchControl"));
        mouseClick(find(view, "gpsSwitchControl"));
        mouseClick(find(view, "plateScannerSwitchControl"));
        choose(view, find(view, "lensCombo"), 2);

        // "Personnalisé" and a number typed digit by digit: the field stays while typing.
        const retention = find(view, "retentionCombo");
        choose(view, retention, 2);
        const days = find(view, "customDaysField");
        verify(days.visible);
        typeInto(view, days, "120");
        verify(days.visible);
        compare(view.page.cleanupDays, 120);

        const save = find(view, "saveButton");
        scrollTo(view, save);
        mouseClick(save);
        compare(savedSpy.count, 1);
        compare(testSupport.pref("initiales"), "jd");
        compare(testSupport.pref("region"), "idf");
        compare(testSupport.pref("image_resize"), "2560");
        compare(testSupport.pref("enable_gps"), false);
        compare(testSupport.pref("enable_plate_scanner"), true);
        compare(testSupport.pref("cleanup_days"), 120);
        compare(testSupport.pref("preferred_back_camera"), 2);
        compare(testSupport.warnings(), []);
    }

    function test_cleanupSwitchLocksTheRetention() {
        testSupport.setPref("cleanup_days", 45);
        const view = createTemporaryObject(settingsView, test);
        const retention = find(view, "retentionCombo");
        compare(retention.displayText, "Personnalisé");
        verify(!find(view, "customDaysField").visible);
        const cleanup = find(view, "cleanupSwitchControl");
        scrollTo(view, cleanup);
        mouseClick(cleanup);
        verify(!view.page.cleanupEnabled);
        verify(!retention.enabled);
        compare(find(view, "nextCleanupLabel").text, "Prochain nettoyage : inconnu · photos de plus de 45 jours");
        compare(testSupport.warnings(), []);
    }
}
