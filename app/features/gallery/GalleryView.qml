import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Gallery

// The gallery of dossiers: every dossier of the store with its cover, photo count and actions; a search
// field, "Tout selectionner", the sort menu; pull down (or F5) to reload.
Page {
    id: view
    objectName: "galleryView"
    title: "Galerie"
    readonly property alias page: page
    readonly property alias renameDialog: renameDialog
    readonly property alias importDialog: importDialog
    readonly property color muted: "#9A9DAB"

    GalleryPage {
        id: page
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    // Line drawings of this screen's buttons, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "import": "M3.5 6 L9.5 6 L11.5 8.2 L20.5 8.2 L20.5 18.5 L3.5 18.5 Z M12 11 L12 16 M9.6 13.6 L12 16 L14.4 13.6",
        "trash": "M4 6.5 L20 6.5 M9.5 6.5 L9.5 4 L14.5 4 L14.5 6.5 M6.5 6.5 L7.5 20 L16.5 20 L17.5 6.5 M10.5 10 L10.5 16.5 M13.5 10 L13.5 16.5",
        "send": "M7 19 A4.5 4.5 0 0 1 6.6 10 A6 6 0 0 1 17.8 9.6 A4.7 4.7 0 0 1 17.5 19 Z M12 16.5 L12 11.5 M9.6 13.8 L12 11.4 L14.4 13.8",
        "rename": "M4 20 L4.6 16.2 L15.6 5.2 L18.8 8.4 L7.8 19.4 Z M13.4 7.4 L16.6 10.6",
        "zip": "M5.5 3.5 L18.5 3.5 L18.5 20.5 L5.5 20.5 Z M11 3.5 L11 5 L13 5 L13 6.5 L11 6.5 L11 8 L13 8 L13 9.5 L11 9.5 M10 11 L14 11 L14 15 L10 15 Z",
        "folder": "M3.5 6 L9.5 6 L11.5 8.2 L20.5 8.2 L20.5 18.5 L3.5 18.5 Z",
        "search": "M16 10.5 A5.5 5.5 0 1 1 5 10.5 A5.5 5.5 0 1 1 16 10.5 M14.4 14.4 L20 20",
        "close": "M6.5 6.5 L17.5 17.5 M17.5 6.5 L6.5 17.5",
        "chevron": "M9.5 6.5 L15 12 L9.5 17.5"
    })

    // A round icon button named in the screen's icon set.
    component IconButton: RoundIconButton {
        property string iconName
        strokePath: view.icons[iconName] || ""
    }

    // The page's own bar under the home screen's: the import and the multiple delete.
    header: ToolBar {
        objectName: "galleryBar"
        Material.background: "white"
        Material.elevation: 0
        implicitHeight: 52
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: "#E3E6EE"
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: "Galerie"
                color: Theme.brand
                elide: Text.ElideRight
                font.pixelSize: Theme.px(16)
                font.weight: Font.DemiBold
            }
            IconButton {
                objectName: "importButton"
                iconName: "import"
                label: "Importer depuis la galerie"
                onClicked: view.openImportDialog()
            }
            IconButton {
                objectName: "deleteSelectedButton"
                iconName: "trash"
                label: "Supprimer les dossiers selectionnes"
                tint: "#C62828"
                enabled: page.selectedCount >= 1
                onClicked: page.deleteSelected()
            }
        }
    }

    Shortcut {
        sequences: ["F5", StandardKey.Refresh]
        enabled: view.visible
        onActivated: page.reload()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Search, "Tout selectionner", sort and the count: only once there is a dossier.
        Rectangle {
            objectName: "toolsPanel"
            visible: page.dossierCount > 0
            Layout.fillWidth: true
            implicitHeight: tools.implicitHeight + 16
            color: "white"
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: "#E3E6EE"
            }

            ColumnLayout {
                id: tools
                x: Math.max(16, (parent.width - width) / 2)
                y: 8
                width: Math.min(parent.width - 32, 900)
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    TextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: "Rechercher un dossier…"
                        text: page.searchText
                        leftPadding: 40
                        selectByMouse: true
                        inputMethodHints: Qt.ImhNoPredictiveText
                        EnterKey.type: Qt.EnterKeySearch
                        Material.accent: Theme.brand
                        Accessible.name: "Rechercher un dossier"
                        onTextEdited: page.searchText = text
                        Keys.onEscapePressed: event => {
                            if (text.length > 0) {
                                view.clearSearch();
                                event.accepted = true;
                            } else {
                                event.accepted = false;
                            }
                        }
                        VectorIcon {
                            anchors.left: parent.left
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 22
                            height: 22
                            strokePath: view.icons["search"]
                            strokeColor: "#6B6F80"
                        }
                    }
                    IconButton {
                        objectName: "clearSearchButton"
                        visible: page.searchText.length > 0
                        iconName: "close"
                        label: "Effacer"
                        onClicked: view.clearSearch()
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    CheckBox {
                        id: selectAllBox
                        objectName: "selectAllBox"
                        text: "Tout selectionner"
                        checked: page.allSelected
                        font.pixelSize: Theme.px(14)
                        Material.accent: Theme.brand
                        Accessible.name: text
                        onToggled: {
                            page.allSelected = checked;
                            checked = Qt.binding(() => page.allSelected);
                        }
                        Accessible.onToggleAction: toggled()
                    }
                    ComboBox {
                        id: sortBox
                        objectName: "sortBox"
                        Layout.preferredWidth: 150
                        model: page.sortLabels
                        currentIndex: page.sort
                        font.pixelSize: Theme.px(14)
                        Material.accent: Theme.brand
                        Accessible.name: "Trier: " + displayText
                        onActivated: index => page.setSort(index)
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "selectedCount"
                        text: "Selectionnes: " + page.selectedCount
                        color: "#3A3D4D"
                        font.pixelSize: Theme.px(14)
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

        ListView {
            id: list
            objectName: "dossierList"
            anchors.fill: parent
            clip: true
            model: page.dossiers
            spacing: 8
            topMargin: 12
            bottomMargin: 12
            reuseItems: true
            cacheBuffer: 0
            boundsBehavior: Flickable.DragOverBounds
            ScrollBar.vertical: ScrollBar {}

            // Pull-to-refresh: let go after pulling the list down far enough.
            readonly property real pullDistance: Math.max(0, -(contentY + topMargin))
            readonly property bool pulledEnough: pullDistance > 72
            property bool refreshArmed: false
            onPulledEnoughChanged: if (pulledEnough && dragging) refreshArmed = true
            onDraggingChanged: {
                if (!dragging && refreshArmed) {
                    refreshArmed = false;
                    page.reload();
                }
            }

            header: Item {
                width: list.width
                height: list.pullDistance > 4 ? Math.min(list.pullDistance, 72) : 0
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    visible: list.pullDistance > 4 || page.loading
                    running: visible
                    Material.accent: Theme.brand
                }
            }

            delegate: AbstractButton {
                id: row
                required property int index
                required property string name
                required property bool selected
                required property int photoCount
                required property url cover
                required property bool summaryReady
                objectName: "dossierRow_" + index
                x: Math.max(16, (list.width - width) / 2)
                width: Math.min(list.width - 32, 900)
                leftPadding: 4
                rightPadding: 8
                topPadding: 8
                bottomPadding: 8
                implicitHeight: Math.max(80, implicitContentHeight + topPadding + bottomPadding)
                hoverEnabled: true
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "Dossier " + name + ", " + (summaryReady ? photoCount + " photo(s)" : "…")
                Accessible.description: "Tap: ouvrir • Cocher: selectionner"
                Accessible.onPressAction: page.openDossier(name)
                onClicked: page.openDossier(name)
                onPressAndHold: page.deleteDossier(name)
                Keys.onReturnPressed: page.openDossier(name)
                Keys.onEnterPressed: page.openDossier(name)
                Keys.onDeletePressed: page.deleteDossier(name)

                background: Rectangle {
                    radius: Theme.cardRadius
                    color: row.down ? "#ECEEF4" : row.hovered ? "#F7F8FB" : "white"
                    border.color: row.selected ? Theme.brand : "#E3E6EE"
                    border.width: row.selected ? 1.5 : 1
                    FocusRing {
                        control: row
                        baseRadius: Theme.cardRadius
                    }
                }

                contentItem: RowLayout {
                    spacing: 8

                    CheckBox {
                        objectName: "rowCheck"
                        checked: row.selected
                        Material.accent: Theme.brand
                        Accessible.name: "Selectionner le dossier " + row.name
                        onToggled: {
                            page.setSelected(row.name, checked);
                            checked = Qt.binding(() => row.selected);
                        }
                        Accessible.onToggleAction: toggled()
                    }

                    Rectangle {
                        objectName: "thumbnailFrame"
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        radius: 8
                        color: "#EEF0F6"
                        clip: true

                        VectorIcon {
                            anchors.centerIn: parent
                            width: 30
                            height: 30
                            visible: thumbnail.status !== Image.Ready
                            strokePath: view.icons["folder"]
                            strokeColor: "#6B6F80"
                        }
                        Image {
                            id: thumbnail
                            objectName: "thumbnail"
                            anchors.fill: parent
                            asynchronous: true
                            // Decoded on the worker threads at the displayed size, by the JPEG's own scaling.
                            sourceSize.width: 56 * Screen.devicePixelRatio
                            sourceSize.height: 56 * Screen.devicePixelRatio
                            fillMode: Image.PreserveAspectCrop
                            cache: true
                            smooth: true
                            source: row.summaryReady ? row.cover : ""
                            visible: status === Image.Ready
                        }
                        Rectangle {
                            objectName: "countBadge"
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 3
                            height: 18
                            width: Math.max(18, badgeText.implicitWidth + 10)
                            radius: 9
                            color: Theme.brand
                            Label {
                                id: badgeText
                                anchors.centerIn: parent
                                text: row.summaryReady ? String(row.photoCount) : "…"
                                color: "white"
                                font.pixelSize: Theme.px(11)
                                font.weight: Font.DemiBold
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "rowName"
                            Layout.fillWidth: true
                            text: row.name
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            color: "#1B1D29"
                            font.pixelSize: Theme.px(16)
                            font.weight: Font.DemiBold
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Tap: ouvrir • Cocher: selectionner"
                            elide: Text.ElideRight
                            color: "#6B6F80"
                            font.pixelSize: Theme.px(12)
                        }
                    }

                    IconButton {
                        objectName: "sendButton"
                        iconName: "send"
                        label: "Envoyer le dossier"
                        onClicked: page.send(row.name)
                    }
                    IconButton {
                        objectName: "renameButton"
                        iconName: "rename"
                        label: "Renommer le dossier"
                        onClicked: view.openRenameDialog(row.name)
                    }
                    IconButton {
                        objectName: "zipButton"
                        iconName: "zip"
                        label: "Partager le dossier (ZIP)"
                        onClicked: page.shareZip(row.name)
                    }
                    VectorIcon {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        strokePath: view.icons["chevron"]
                        strokeColor: "#6B6F80"
                    }
                }
            }

        }

        Label {
            objectName: "emptyText"
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: page.loaded && list.count === 0
            text: page.dossierCount === 0 ? "Aucun dossier." : "Aucun dossier ne correspond."
            color: "#6B6F80"
            font.pixelSize: Theme.px(15)
        }
        }
    }

    function clearSearch() {
        searchField.clear();
        page.searchText = "";
    }

    function openRenameDialog(name) {
        if (!page.mayChange(name))
            return;
        renameDialog.oldName = name;
        renameField.text = name;
        renameDialog.open();
    }

    function openImportDialog() {
        importField.text = "";
        importDialog.open();
    }

    // Digits only: whatever else is typed or pasted is dropped.
    function digitsOnly(field) {
        const digits = field.text.replace(/[^0-9]/g, "");
        if (digits !== field.text)
            field.text = digits;
    }

    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        property string oldName
        title: "Renommer le dossier"
        modal: true
        anchors.centerIn: parent
        width: Math.min(view.width - 48, 420)
        standardButtons: Dialog.NoButton
        onOpened: renameField.forceActiveFocus()
        onAccepted: page.renameDossier(oldName, renameField.text)

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 4
            Label {
                text: "Nouveau nom"
                color: "#3A3D4D"
                font.pixelSize: Theme.px(13)
            }
            TextField {
                id: renameField
                objectName: "renameField"
                Layout.fillWidth: true
                inputMethodHints: Qt.ImhDigitsOnly
                selectByMouse: true
                Material.accent: Theme.brand
                Accessible.name: "Nouveau nom"
                onTextEdited: view.digitsOnly(renameField)
                onAccepted: renameDialog.accept()
            }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "renameCancel"
                text: "Annuler"
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "renameConfirm"
                text: "Renommer"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.brand
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    Dialog {
        id: importDialog
        objectName: "importDialog"
        title: "Numero de dossier"
        modal: true
        anchors.centerIn: parent
        width: Math.min(view.width - 48, 420)
        onOpened: importField.forceActiveFocus()
        onAccepted: {
            const number = importField.text.trim();
            if (number.length > 0)
                page.importInto(number);
        }

        TextField {
            id: importField
            objectName: "importField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: "Ex: 123456"
            inputMethodHints: Qt.ImhDigitsOnly
            selectByMouse: true
            Material.accent: Theme.brand
            Accessible.name: "Numero de dossier"
            onTextEdited: view.digitsOnly(importField)
            onAccepted: importDialog.accept()
        }

        footer: DialogButtonBox {
            Button {
                objectName: "importCancel"
                text: "Annuler"
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "importConfirm"
                text: "Importer"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.brand
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
