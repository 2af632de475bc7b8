import QtQuick
import QtQuick.Controls
import QtTest
import Zentova.Help

// The help screen: the fluency card at first, the collapsible sections, the meter rating the screen once
// its stack has shown it, loading without a warning.
TestCase {
    id: test
    name: "HelpView"
    when: windowShown
    width: 1280
    height: 720
    // Shown, so that clicks and layouts behave as in the window.
    visible: true

    Component {
        id: helpView
        HelpView {
            width: test.width
            height: test.height
        }
    }

    Component {
        id: stackView
        StackView {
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

    function test_cardAndSections() {
        const view = createTemporaryObject(helpView, test);
        verify(view);
        compare(find(view, "fluencyScore").text, "100%");
        verify(find(view, "fluencyLevel").text.indexOf("Fluide") > 0);
        compare(view.page.sections.length, 10);

        const bullets = find(view, "helpSectionBullets1");
        verify(!bullets.visible);
        mouseClick(find(view, "helpSectionHeader1"));
        tryVerify(() => bullets.visible);
        verify(bullets.height > 100);
        wait(Qt.styleHints.mouseDoubleClickInterval + 50);
        mouseClick(find(view, "helpSectionHeader1"));
        tryVerify(() => !bullets.visible);
        compare(testSupport.warnings(), []);
    }

    function test_scoreFollowsTheLevel() {
        const view = createTemporaryObject(helpView, test);
        // Real frames keep coming while the window redraws; the card follows the controller's level.
        compare(find(view, "fluencyScore").text, view.page.scoreText);
        compare(find(view, "fluencyAdvice").text, view.page.advice);
        compare(testSupport.warnings(), []);
    }

    function test_ratedOnceTheStackHasShownIt() {
        const stack = createTemporaryObject(stackView, test);
        stack.push(helpView);
        const view = stack.currentItem;
        verify(view);
        tryVerify(() => !stack.busy);
        tryVerify(() => view.page.opened);
        // The frames that built and slid in the screen made no score.
        compare(find(view, "fluencyScore").text, "100%");
        compare(testSupport.warnings(), []);
    }
}
