import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Gallery

// The photos of one dossier: a grid of two columns of square tiles, sent photos marked "Envoyée", photos the
// server refused marked "Échec" with its message. Tap opens the editor, long press (or Delete) asks to delete;
// pull down (or F5) to reload. Arrow keys move between tiles.
Page {
    id: view
    objectName: "dossierGalleryView"
    title: "Dossier " + dossier
    // Given by the gallery when it opens the screen.
    property string dossier
    readonly property alias page: page
    readonly property alias grid: grid
    readonly property color muted: "#9A9DAB"

    DossierGalleryPage {
        id: page
        dossier: view.dossier
    }

    // The screen takes the keyboard, so that Escape reaches the stack and goes back.
    // Back from the editor the grid is read again: the keyboard stays on the tile, its ring shown only when
    // the keyboard brought it there.
    StackView.onActivated: {
        const tile = grid.itemAtIndex(Math.max(0, grid.currentIndex));
        grid.keepFocus(tile !== null && tile.visualFocus);
        if (tile)
            tile.forceActiveFocus();
        else
            view.forceActiveFocus();
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    // Line drawings of this screen's buttons, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "send": "M7 19 A4.5 4.5 0 0 1 6.6 10 A6 6 0 0 1 17.8 9.6 A4.7 4.7 0 0 1 17.5 19 Z M12 16.5 L12 11.5 M9.6 13.8 L12 11.4 L14.4 13.8",
        "label-off": "M3.5 12 L8 6.5 L19.5 6.5 L19.5 17.5 L8 17.5 Z M3.5 3.5 L20.5 20.5",
        "add-photo": "M3.5 7.5 L7 7.5 L8.8 5 L13 5 M20.5 12 L20.5 19.5 L3.5 19.5 L3.5 7.5 M15 13.5 A3 3 0 1 1 9 13.5 A3 3 0 1 1 15 13.5 M18.5 2.5 L18.5 8.5 M15.5 5.5 L21.5 5.5",
        "refresh": "M19.5 12 A7.5 7.5 0 1 1 17.3 6.7 M17.6 2.9 L17.6 6.9 L13.6 6.9",
        "alert": "M12 3.5 L21 19.5 L3 19.5 Z M12 9.5 L12 14 M12 16.6 L12 16.8",
        "photo": "M3.5 4.5 L20.5 4.5 L20.5 19.5 L3.5 19.5 Z M3.5 16 L9 10.5 L13 14.5 L15.5 12 L20.5 17 M17.5 8.5 A1.5 1.5 0 1 1 14.5 8.5 A1.5 1.5 0 1 1 17.5 8.5"
    })

    // A round icon button on the brand bar; its tooltip is its accessible name.
    component BarButton: ToolButton {
        id: barButton
        property string iconName
        property string label
        implicitWidth: 48
        implicitHeight: 48
        Accessible.name: label
        Accessible.onPressAction: if (enabled) clicked()
        ToolTip.text: label
        ToolTip.visible: hovered
        ToolTip.delay: 600
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: Item {
            VectorIcon {
                anchors.centerIn: parent
                width: 24
                height: 24
                strokePath: view.icons[barButton.iconName] || ""
                strokeColor: "white"
            }
        }
        FocusRing {
            gap: -4
            baseRadius: 24
            border.color: "white"
        }
    }

    // The screen's bar: back, the title, then the dossier's actions.
    header: ToolBar {
        objectName: "dossierBar"
        Material.background: Theme.brand
        Material.foreground: "white"
        Material.elevation: 2
        implicitHeight: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4
            ToolButton {
                objectName: "backButton"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                Accessible.name: "Retour"
                Accessible.onPressAction: clicked()
                ToolTip.text: "Retour"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                contentItem: Item {
                    AppIcon {
                        anchors.centerIn: parent
                        name: "back"
                        color: "white"
                    }
                }
                onClicked: page.close()
                FocusRing {
                    gap: -4
                    baseRadius: 24
                    border.color: "white"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                spacing: 0
                Label {
                    objectName: "screenTitle"
                    Layout.fillWidth: true
                    text: view.title
                    color: "white"
                    elide: Text.ElideRight
                    font.pixelSize: Theme.px(20)
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "photoCount"
                    Layout.fillWidth: true
                    visible: page.loaded
                    text: page.count + (page.count > 1 ? " photos" : " photo")
                    color: "#C9CCE0"
                    elide: Text.ElideRight
                    font.pixelSize: Theme.px(13)
                }
            }
            BarButton {
                objectName: "sendButton"
                iconName: "send"
                label: "Envoyer ce dossier"
                onClicked: page.send()
            }
            BarButton {
                objectName: "untagButton"
                iconName: "label-off"
                label: "Marquer comme non envoyées"
                onClicked: page.untag()
            }
            BarButton {
                objectName: "importButton"
                iconName: "add-photo"
                label: "Importer depuis la galerie"
                onClicked: page.importPictures()
            }
        }
    }

    Shortcut {
        sequences: ["F5", StandardKey.Refresh]
        enabled: view.visible && view.StackView.status === StackView.Active
        onActivated: {
            const tile = grid.itemAtIndex(grid.currentIndex);
            if (tile && tile.activeFocus)
                grid.keepFocus(tile.visualFocus);
            page.reload();
        }
    }

    Item {
        anchors.fill: parent

            VectorIcon {
                objectName: "pullMark"
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(4, grid.pull - 36)
                width: 26
                height: 26
                visible: grid.pull > 8
                opacity: Math.min(1, grid.pull / 64)
                rotation: 360 * opacity
                strokePath: view.icons["refresh"]
                strokeColor: Theme.brand
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                visible: page.loaded && grid.count === 0
                spacing: 12
                VectorIcon {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    strokePath: view.icons["photo"]
                    strokeColor: "#B8BBC8"
                }
                Label {
                    objectName: "emptyText"
                    Layout.fillWidth: true
                    text: "Aucune image dans ce dossier."
                    Accessible.ignored: !parent.visible
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: "#6B6F80"
                    font.pixelSize: Theme.px(15)
                }
            }

        GridView {
            id: grid
            objectName: "photoGrid"
            readonly property int columns: 2
            readonly property real gap: 10
            // A wide window keeps the tiles at a size that still shows a few rows.
            width: Math.min(parent.width, 860)
            height: parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            leftMargin: 12
            rightMargin: 12
            topMargin: 12
            bottomMargin: 12
            cellWidth: Math.floor((width - leftMargin - rightMargin) / columns)
            cellHeight: cellWidth
            model: page.photos
            clip: true
            // Pulled down even when empty or shorter than the screen.
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: false
            currentIndex: -1
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: "Photos du dossier " + view.dossier

            readonly property real pull: Math.max(0, -(contentY + topMargin))
            onDragEnded: if (pull > 64) page.reload()

            // A reload rebuilds the tiles: the keyboard focus goes back to the tile that had it.
            property int restoreIndex: -1
            property int restoreReason: Qt.OtherFocusReason
            function keepFocus(shown) {
                restoreIndex = Math.max(0, currentIndex);
                restoreReason = shown ? Qt.TabFocusReason : Qt.OtherFocusReason;
            }
            Connections {
                target: page
                function onReloaded() {
                    if (grid.restoreIndex >= 0)
                        Qt.callLater(grid.restoreFocus);
                }
                function onPhotosChanged() {
                    if (grid.currentIndex >= grid.count)
                        grid.currentIndex = grid.count - 1;
                }
            }
            function focusTile(index, reason) {
                if (index < 0 || index >= count)
                    return;
                currentIndex = index;
                positionViewAtIndex(index, GridView.Contain);
                const tile = itemAtIndex(index);
                if (tile)
                    tile.forceActiveFocus(reason === undefined ? Qt.TabFocusReason : reason);
            }
            function restoreFocus() {
                const target = Math.min(restoreIndex, count - 1);
                restoreIndex = -1;
                forceLayout();
                focusTile(target, restoreReason);
            }

            delegate: AbstractButton {
                id: tile
                required property int index
                required property var modelData
                readonly property string file: modelData.file
                readonly property string name: modelData.name
                readonly property string sizeText: modelData.sizeText
                readonly property bool isSent: modelData.isSent
                readonly property bool failed: modelData.failed
                readonly property string failureText: modelData.failureText
                objectName: "tile_" + index
                width: grid.cellWidth
                height: grid.cellHeight
                padding: grid.gap / 2
                focusPolicy: Qt.StrongFocus
                activeFocusOnTab: true
                hoverEnabled: true
                Accessible.role: Accessible.Button
                Accessible.name: name
                Accessible.description: sizeText + (isSent ? ", Envoyée" : "") + (failed ? ", Échec: " + failureText : "")
                Accessible.onPressAction: clicked()
                onClicked: page.openPreview(file)
                onPressAndHold: page.deleteImage(file)
                onActiveFocusChanged: if (activeFocus) grid.currentIndex = index
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Keys.onDeletePressed: {
                    grid.keepFocus(true);
                    page.deleteImage(file);
                }
                Keys.onLeftPressed: grid.focusTile(index - 1)
                Keys.onRightPressed: grid.focusTile(index + 1)
                Keys.onUpPressed: grid.focusTile(index - grid.columns)
                Keys.onDownPressed: grid.focusTile(index + grid.columns)

                contentItem: Rectangle {
                    color: "#E4E6EE"
                    clip: true

                    VectorIcon {
                        anchors.centerIn: parent
                        width: 36
                        height: 36
                        visible: photo.status !== Image.Ready
                        strokePath: view.icons["photo"]
                        strokeColor: "#A9ACBB"
                    }

                    Image {
                        id: photo
                        objectName: "tileImage"
                        anchors.fill: parent
                        source: tile.modelData.url
                        asynchronous: true
                        autoTransform: true
                        fillMode: Image.PreserveAspectCrop
                        // Decoded at the tile's size, not the photo's.
                        sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
                        cache: false
                        opacity: status === Image.Ready ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 160 } }
                    }

                    // Pressed or hovered.
                    Rectangle {
                        anchors.fill: parent
                        color: "black"
                        opacity: tile.down ? 0.18 : tile.hovered ? 0.06 : 0
                    }

                    RowLayout {
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.margins: 8
                        spacing: 6

                        Rectangle {
                            objectName: "sentBadge"
                            visible: tile.isSent
                            implicitWidth: sentRow.implicitWidth + 16
                            implicitHeight: 26
                            radius: 13
                            color: "#2E7D32"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Envoyée"
                            Accessible.ignored: !visible
                            RowLayout {
                                id: sentRow
                                anchors.centerIn: parent
                                spacing: 4
                                AppIcon {
                                    Layout.preferredWidth: 15
                                    Layout.preferredHeight: 15
                                    name: "tick"
                                    color: "white"
                                }
                                Label {
                                    Accessible.ignored: true
                                    text: "Envoyée"
                                    color: "white"
                                    font.pixelSize: Theme.px(12)
                                    font.weight: Font.DemiBold
                                }
                            }
                        }

                        // The server's refusal: its message on hover, on a tap, or read by assistive technologies.
                        AbstractButton {
                            id: failureBadge
                            objectName: "failureBadge"
                            visible: tile.failed
                            property bool tapped: false
                            readonly property alias tip: failureTip
                            implicitWidth: failRow.implicitWidth + 16
                            implicitHeight: 26
                            hoverEnabled: true
                            focusPolicy: Qt.StrongFocus
                            activeFocusOnTab: tile.failed
                            Accessible.role: Accessible.Button
                            Accessible.name: "Échec"
                            Accessible.ignored: !visible
                            Accessible.description: tile.failureText
                            Accessible.onPressAction: clicked()
                            onClicked: tapped = !tapped
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            Keys.onDeletePressed: {
                                grid.currentIndex = tile.index;
                                grid.keepFocus(true);
                                page.deleteImage(tile.file);
                            }
                            onActiveFocusChanged: if (!activeFocus) tapped = false
                            background: Rectangle {
                                radius: 13
                                color: failureBadge.down ? "#8E1B1B" : "#C62828"
                                FocusRing {
                                    control: failureBadge
                                    gap: 2
                                    baseRadius: 13
                                }
                            }
                            contentItem: Item {
                                RowLayout {
                                    id: failRow
                                    anchors.centerIn: parent
                                    spacing: 4
                                    VectorIcon {
                                        Layout.preferredWidth: 15
                                        Layout.preferredHeight: 15
                                        strokePath: view.icons["alert"]
                                        strokeColor: "white"
                                    }
                                    Label {
                                        Accessible.ignored: true
                                        text: "Échec"
                                        color: "white"
                                        font.pixelSize: Theme.px(12)
                                        font.weight: Font.DemiBold
                                    }
                                }
                            }
                            ToolTip {
                                id: failureTip
                                objectName: "failureTip"
                                parent: failureBadge
                                y: failureBadge.height + 6
                                x: 0
                                width: Math.min(implicitWidth, tile.width - 24)
                                visible: tile.failed && (failureBadge.hovered || failureBadge.tapped)
                                delay: failureBadge.tapped ? 0 : 300
                                text: tile.failureText
                                contentItem: Label {
                                    text: tile.failureText
                                    wrapMode: Text.Wrap
                                    color: "white"
                                    font.pixelSize: Theme.px(13)
                                }
                                background: Rectangle {
                                    radius: 6
                                    color: "#2B2D3A"
                                    opacity: 0.95
                                }
                            }
                            Timer {
                                running: failureBadge.tapped
                                interval: 6000
                                onTriggered: failureBadge.tapped = false
                            }
                        }
                    }

                    // The name and the size on a translucent band.
                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: band.implicitHeight + 14
                        color: Qt.rgba(0.055, 0.075, 0.22, 0.72)
                        ColumnLayout {
                            id: band
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 2
                            Label {
                                objectName: "tileName"
                                Layout.fillWidth: true
                                // Lines break after the dots of the name rather than inside its parts.
                                text: tile.name.replace(/\./g, ".\u200B")
                                Accessible.name: tile.name
                                color: "white"
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                font.pixelSize: Theme.px(13)
                                font.weight: Font.Medium
                            }
                            Label {
                                objectName: "tileSize"
                                Layout.fillWidth: true
                                text: tile.sizeText
                                color: "#D5D8E8"
                                font.pixelSize: Theme.px(12)
                            }
                        }
                    }
                }

                background: Item {
                    FocusRing {
                        control: tile
                        anchors.margins: tile.padding - 3
                        gap: 0
                        baseRadius: 2
                        border.width: 3
                    }
                }
            }
        }
    }
}
