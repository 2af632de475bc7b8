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
        onLeadingClicked: drawer.open()
        logo: "qrc:/zentova/assets/logo_application.png"
    }

    readonly property var pageIcons: ["camera", "settings", "route", "library", "upload"]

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
                readonly property string key: index === 4 ? home.serverPageKey : "page_" + index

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
                                    iconName: view.pageIcons[slot.index]
                                });
                            } else if (slot.index === HomePage.ServerIndex) {
                                setSource(url, { dossier: home.serverDossier, openedByRequest: home.serverOpenedByRequest });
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
        onAboutToShow: home.refreshGreeting()
        padding: 0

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
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                clip: true
                interactive: contentHeight > height
                model: [
                    { entry: HomePage.PhotoEntry, page: 0, label: "Prendre une photo", icon: "camera", name: "photoEntry" },
                    { entry: HomePage.TourneesEntry, page: 2, label: "Tournées", icon: "route", name: "tourneesEntry" },
                    { entry: HomePage.SettingsEntry, page: 1, label: "Paramètres", icon: "settings", name: "settingsEntry" },
                    { entry: HomePage.GalleryEntry, page: 3, label: "Galerie", icon: "library", name: "galleryEntry" },
                    { entry: HomePage.ServerEntry, page: 4, label: "Envois au serveur", icon: "upload", name: "serverEntry" },
                    { entry: HomePage.HelpEntry, page: -1, label: "Aide", icon: "help", name: "helpEntry" },
                    { separator: true },
                    { entry: HomePage.SignOutEntry, page: -1, label: "Déconnexion", icon: "logout", name: "signOutEntry", danger: true }
                ]
                delegate: Loader {
                    required property var modelData
                    width: entries.width
                    sourceComponent: modelData.separator ? separatorComponent : entryComponent
                    Component {
                        id: separatorComponent
                        Item {
                            implicitHeight: 17
                            Rectangle {
                                anchors.centerIn: parent
                                width: parent.width - 32
                                height: 1
                                color: "#E3E6EE"
                            }
                        }
                    }
                    Component {
                        id: entryComponent
                        ItemDelegate {
                            id: delegate
                            readonly property var entry: parent.modelData
                            readonly property bool current: delegate.entry.page === home.currentIndex
                            readonly property color tint: delegate.entry.danger ? "#C62828" : Theme.brand
                            objectName: delegate.entry.name
                            implicitHeight: 52
                            leftPadding: 16
                            highlighted: current
                            onClicked: {
                                drawer.close();
                                home.activateEntry(delegate.entry.entry);
                            }
                            background: Rectangle {
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                radius: 10
                                color: delegate.current ? Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.07)
                                    : delegate.down ? "#EEF0F5" : "transparent"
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
                                        name: delegate.entry.icon
                                        color: delegate.current ? "white" : delegate.tint
                                    }
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: delegate.entry.label
                                    color: delegate.entry.danger ? "#C62828" : "#1B1D29"
                                    font.pixelSize: Theme.px(15)
                                    font.weight: delegate.current ? Font.DemiBold : Font.Normal
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
