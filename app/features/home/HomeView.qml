import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Home
import Zentova.Settings

// The home screen: top bar, drawer and the main pages, each built on its first visit and then kept.
Page {
    id: view
    objectName: "homeView"
    // What screen readers call the screen: the current page's title.
    title: home.title
    property QtObject auth
    readonly property alias home: home
    readonly property alias drawer: drawer

    HomePage {
        id: home
        auth: view.auth
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    BusyIndicator {
        objectName: "homeProgress"
        anchors.centerIn: parent
        visible: !home.settingsChecked
        running: visible
    }

    header: ScreenBar {
        objectName: "homeBar"
        visible: home.settingsChecked
        leading: "menu"
        title: home.title
        onLeadingClicked: {
            // Opened from the keyboard, the drawer shows where its focus is.
            drawer.keyboardFocus = leadingButton.visualFocus;
            drawer.open();
        }
        logo: "qrc:/zentova/assets/logo_application.png"
    }

    StackLayout {
        id: pages
        objectName: "homePages"
        anchors.fill: parent
        visible: home.settingsChecked
        currentIndex: home.currentIndex

        Repeater {
            model: 5
            delegate: Item {
                id: slot
                required property int index
                objectName: "pageSlot" + index
                readonly property bool visited: (home.visitedMask & (1 << index)) !== 0
                // The server page is built anew for each send request.
                readonly property string key: index === HomePage.ServerIndex ? home.serverPageKey : "page_" + index

                Repeater {
                    model: slot.visited ? [slot.key] : []
                    delegate: Loader {
                        // The page's identity: a new one builds the page anew.
                        required property string modelData
                        objectName: "pageLoader" + slot.index
                        width: slot.width
                        height: slot.height
                        Component.onCompleted: {
                            if (slot.index === HomePage.SettingsIndex) {
                                sourceComponent = settingsComponent;
                                return;
                            }
                            const url = home.pageView(slot.index);
                            if (url.length === 0) {
                                setSource("PagePlaceholder.qml", {
                                    title: home.pageTitle(slot.index, false),
                                    iconName: home.pageIcon(slot.index)
                                });
                            } else if (slot.index === HomePage.PhotoIndex || slot.index === HomePage.TourneesIndex) {
                                setSource(url, { auth: view.auth });
                            } else if (slot.index === HomePage.ServerIndex) {
                                setSource(url, { auth: view.auth, dossier: home.serverDossier, openedByRequest: home.serverOpenedByRequest });
                            } else {
                                setSource(url);
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: settingsComponent
        SettingsView {
            auth: view.auth
            onSettingsSaved: home.onSettingsSaved()
        }
    }

    Drawer {
        id: drawer
        objectName: "drawer"
        width: Math.min(view.width * 0.8, 320)
        height: view.Window.height
        edge: Qt.LeftEdge
        padding: 0
        // The entries take the keyboard focus; Escape closes the drawer.
        focus: true
        // Whether the drawer was opened from the keyboard (its entry then shows its focus ring).
        property bool keyboardFocus: false
        onAboutToShow: home.refreshGreeting()
        onOpened: {
            let first = 0;
            for (let i = 0; i < home.entries.length; ++i)
                if (home.entries[i].page === home.currentIndex) {
                    first = i;
                    break;
                }
            entries.focusEntry(first, keyboardFocus ? Qt.TabFocusReason : Qt.PopupFocusReason);
        }
        onClosed: keyboardFocus = false

        background: Rectangle {
            color: "white"
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header on the diagonal brand gradient.
            Item {
                objectName: "drawerHeader"
                Layout.fillWidth: true
                Layout.preferredHeight: 176
                Canvas {
                    anchors.fill: parent
                    onWidthChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d");
                        ctx.reset();
                        const shade = ctx.createLinearGradient(0, 0, width, height);
                        shade.addColorStop(0, Theme.brand);
                        shade.addColorStop(1, "#1A2A5E");
                        ctx.fillStyle = shade;
                        ctx.fillRect(0, 0, width, height);
                    }
                }
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 4
                    Rectangle {
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        radius: 12
                        color: "white"
                        Image {
                            anchors.centerIn: parent
                            width: 48
                            height: 48
                            sourceSize: Qt.size(96, 96)
                            source: "qrc:/zentova/assets/logo_application.png"
                            mipmap: true
                        }
                    }
                    Item { Layout.fillHeight: true }
                    Label {
                        text: "PEXARO Terrain"
                        color: "white"
                        font.pixelSize: Theme.px(19)
                        font.weight: Font.Bold
                    }
                    Label {
                        objectName: "greeting"
                        text: home.greeting
                        color: "#E6E9F5"
                        font.pixelSize: Theme.px(14)
                    }
                    Label {
                        text: "Photos"
                        color: "#B8C0DE"
                        font.pixelSize: Theme.px(13)
                    }
                }
            }

            ListView {
                id: entries
                objectName: "drawerEntries"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                clip: true
                interactive: contentHeight > height
                model: home.entries

                // Moves the keyboard focus to an entry (clamped to the list), with its focus ring.
                function focusEntry(index, reason) {
                    if (count === 0)
                        return;
                    const target = Math.max(0, Math.min(count - 1, index));
                    positionViewAtIndex(target, ListView.Contain);
                    const entry = itemAtIndex(target);
                    // Focused before it becomes current, so that the focus keeps its reason (and its ring).
                    if (entry)
                        entry.forceActiveFocus(reason === undefined ? Qt.TabFocusReason : reason);
                    currentIndex = target;
                }

                delegate: ItemDelegate {
                    id: delegate
                    required property var modelData
                    required property int index
                    readonly property bool current: modelData.page === home.currentIndex
                    readonly property color tint: modelData.danger ? "#C62828" : Theme.brand
                    objectName: modelData.name
                    width: entries.width
                    text: modelData.label
                    Accessible.name: text
                    // Reached with Tab as well as with the arrows.
                    focusPolicy: Qt.StrongFocus
                    implicitHeight: 52 + topInset
                    topInset: modelData.separatorBefore ? 17 : 0
                    leftInset: 8
                    rightInset: 8
                    topPadding: topInset
                    bottomPadding: 0
                    leftPadding: 16
                    highlighted: current

                    function activate() {
                        drawer.close();
                        home.activateEntry(modelData.entry);
                    }
                    onClicked: activate()
                    Accessible.onPressAction: activate()
                    Keys.onReturnPressed: activate()
                    Keys.onEnterPressed: activate()
                    Keys.onUpPressed: entries.focusEntry(index - 1)
                    Keys.onDownPressed: entries.focusEntry(index + 1)
                    Keys.onPressed: event => {
                        const edge = event.key === Qt.Key_Home || event.key === Qt.Key_End;
                        if (edge)
                            entries.focusEntry(event.key === Qt.Key_Home ? 0 : entries.count - 1);
                        // Tab, Escape and the rest go on to the drawer and the window.
                        event.accepted = edge;
                    }

                    // The line that sets the last entry apart.
                    Rectangle {
                        visible: delegate.modelData.separatorBefore
                        x: 16
                        y: 8
                        width: delegate.width - 32
                        height: 1
                        color: "#E3E6EE"
                    }
                    background: Rectangle {
                        radius: 10
                        color: delegate.current ? Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.07)
                            : delegate.down ? "#EEF0F5" : delegate.visualFocus ? "#F3F4F8" : "transparent"
                        border.width: delegate.visualFocus ? 2 : 0
                        border.color: "#4F6BED"
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        Rectangle {
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                            radius: 9
                            color: delegate.current ? Theme.brand
                                : Qt.rgba(delegate.tint.r, delegate.tint.g, delegate.tint.b, 0.08)
                            AppIcon {
                                anchors.centerIn: parent
                                width: 20
                                height: 20
                                name: delegate.modelData.icon
                                color: delegate.current ? "white" : delegate.tint
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: delegate.text
                            color: delegate.modelData.danger ? "#C62828" : "#1B1D29"
                            font.pixelSize: Theme.px(15)
                            font.weight: delegate.current ? Font.DemiBold : Font.Normal
                        }
                    }
                }
            }
        }
    }
}
