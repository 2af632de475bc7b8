import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Photos

// The photo screen: the dossier (typed or found from a plate), the camera, and the last photo with its
// upload. Wide windows put the last photo beside the dossier; narrow ones below it.
Page {
    id: view
    objectName: "photoView"
    title: "Prendre une photo"
    property QtObject auth
    // Opened for one dossier (the dossier detail screen): its number, and whether the camera opens at once.
    property string initialDossier
    property bool openCameraOnStart: false
    readonly property alias page: page
    readonly property bool wide: width >= 880

    PhotoPage {
        id: page
        auth: view.auth
        initialDossier: view.initialDossier
        openCameraOnStart: view.openCameraOnStart
        onDossierTextChanged: dossierField.showPageText()
        onDossierWritten: dossierField.cursorPosition = dossierField.length
        onUploadPromptChanged: {
            if (page.uploadPromptOpen)
                uploadPrompt.open();
            else
                uploadPrompt.close();
        }
        onPlateDialogChanged: {
            if (page.plateDialogOpen) {
                plateField.text = page.plateDialog.scanned;
                plateDialog.open();
            } else {
                plateDialog.close();
            }
        }
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    // The page's own bar under the home screen's: the dossier at work and "Nouveau dossier".
    header: ToolBar {
        objectName: "photoBar"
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
            spacing: 8
            Label {
                objectName: "currentDossier"
                Layout.fillWidth: true
                text: "Dossier : " + page.effectiveDossier
                color: Theme.brand
                elide: Text.ElideRight
                font.pixelSize: Theme.px(16)
                font.weight: Font.DemiBold
            }
            BarButton {
                objectName: "resetButton"
                text: "Nouveau dossier"
                iconName: "newfile"
                enabled: !page.busy
                onClicked: page.confirmReset()
            }
        }
    }

    // A flat button with a line icon, its text as its accessible name and tooltip.
    component BarButton: ToolButton {
        id: barButton
        property string iconName
        Material.foreground: Theme.brand
        font.pixelSize: Theme.px(14)
        font.capitalization: Font.MixedCase
        Accessible.name: text
        // Qt 6.4 reports no disabled state to assistive technologies: the description says it.
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        ToolTip.text: text
        ToolTip.visible: hovered
        ToolTip.delay: 600
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        contentItem: RowLayout {
            spacing: 6
            AppIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: barButton.iconName
                color: barButton.enabled ? Theme.brand : "#9A9DAB"
            }
            Label {
                text: barButton.text
                color: barButton.enabled ? Theme.brand : "#9A9DAB"
                font: barButton.font
            }
        }
        FocusRing {
            gap: -2
        }
    }

    // A round icon button inside the dossier field.
    component FieldButton: ToolButton {
        id: fieldButton
        property string iconName
        property string label
        implicitWidth: 40
        implicitHeight: 40
        Accessible.name: label
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        ToolTip.text: label
        ToolTip.visible: hovered
        ToolTip.delay: 600
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: fieldButton.iconName
                color: fieldButton.enabled ? Theme.brand : "#9A9DAB"
            }
        }
        FocusRing {
            gap: -2
            baseRadius: 20
        }
    }

    // A filled button in the brand colour (or an outlined one).
    component ActionButton: Button {
        id: action
        property string iconName
        property bool outlined: false
        readonly property color tint: enabled ? Theme.brand : "#9A9DAB"
        Layout.fillWidth: true
        // A long dossier number wraps the text onto a second line rather than hiding it.
        implicitHeight: Math.max(48, implicitContentHeight + 20)
        font.pixelSize: Theme.px(15)
        font.weight: Font.Medium
        font.capitalization: Font.MixedCase
        Accessible.name: text
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        background: Rectangle {
            radius: Theme.buttonRadius
            color: action.outlined ? (action.down ? "#EEF0F5" : "white")
                : !action.enabled ? "#D9DBE3" : action.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
            border.width: action.outlined ? 1 : 0
            border.color: action.tint
            FocusRing {
                control: action
            }
        }
        contentItem: RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            AppIcon {
                visible: action.iconName.length > 0
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: action.iconName
                color: action.outlined ? action.tint : "white"
            }
            Label {
                Layout.maximumWidth: action.availableWidth - 40
                text: action.text
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: action.outlined ? action.tint : "white"
                font: action.font
            }
            Item { Layout.fillWidth: true }
        }
    }

    Flickable {
        id: scroller
        objectName: "photoScroller"
        anchors.fill: parent
        contentHeight: grid.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        GridLayout {
            id: grid
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(scroller.width - 32, columns === 2 ? 1100 : 640)
            columns: view.wide && page.lastPhoto.length > 0 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16

            Card {
                objectName: "dossierCard"
                title: "Dossier"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                columnSpacing: 10

                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: "N° de dossier"
                    color: "#4A4D5C"
                    font.pixelSize: Theme.px(13)
                    font.weight: Font.Medium
                }
                TextField {
                    id: dossierField
                    objectName: "dossierField"
                    Layout.fillWidth: true
                    Accessible.name: "N° de dossier"
                    Accessible.description: enabled ? helpLine.text : "Indisponible"
                    placeholderText: "Ex. A24-118752 ou AB-123-CD"
                    font.pixelSize: Theme.px(16)
                    inputMethodHints: Qt.ImhNoPredictiveText
                    rightPadding: fieldButtons.width + 8
                    enabled: !page.busy
                    selectByMouse: true
                    Component.onCompleted: text = page.dossierText
                    // Typing and pasting go to the page, which keeps only letters, digits, blanks and "-".
                    onTextChanged: page.dossierText = text
                    onAccepted: page.search()
                    function showPageText() {
                        if (text === page.dossierText)
                            return;
                        const cursor = cursorPosition - (text.length - page.dossierText.length);
                        text = page.dossierText;
                        cursorPosition = Math.max(0, Math.min(cursor, length));
                    }

                    RowLayout {
                        id: fieldButtons
                        anchors.right: parent.right
                        anchors.rightMargin: 2
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 0
                        FieldButton {
                            objectName: "searchButton"
                            iconName: "search"
                            label: "Rechercher le dossier"
                            enabled: !page.busy && !page.searching
                            onClicked: page.search()
                        }
                        FieldButton {
                            objectName: "scanButton"
                            visible: page.plateScannerEnabled
                            iconName: "scan"
                            label: "Scanner une plaque"
                            enabled: !page.busy
                            onClicked: page.openPlateScanner()
                        }
                    }
                }
                Label {
                    id: helpLine
                    objectName: "dossierHelp"
                    Layout.fillWidth: true
                    text: "Taper le numéro de dossier ou une plaque puis appuyer sur Rechercher / scanner la plaque du véhicule"
                    wrapMode: Text.Wrap
                    color: "#6B6F80"
                    font.pixelSize: Theme.px(13)
                }
                RowLayout {
                    objectName: "searchingMark"
                    visible: page.searching
                    spacing: 8
                    BusyIndicator {
                        running: parent.visible
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                    }
                    Label {
                        text: "Recherche du dossier en cours…"
                        color: "#4A4D5C"
                        font.pixelSize: Theme.px(13)
                    }
                }
                ComboBox {
                    id: options
                    objectName: "lookupOptions"
                    Layout.fillWidth: true
                    visible: page.lookupOptions.length >= 2
                    enabled: !page.busy
                    model: page.lookupOptions
                    // Nothing chosen until the expert picks one.
                    currentIndex: -1
                    displayText: "Choisir parmi les " + page.lookupOptions.length + " dossiers trouvés"
                    font.capitalization: Font.MixedCase
                    Accessible.name: "Dossiers trouvés pour la plaque"
                    Accessible.description: enabled ? displayText : "Indisponible"
                    Accessible.onPressAction: if (enabled) popup.open()
                    onActivated: index => {
                        page.chooseLookupOption(index);
                        currentIndex = -1;
                    }
                    onModelChanged: currentIndex = -1
                }
                ActionButton {
                    objectName: "cameraButton"
                    Layout.topMargin: 6
                    text: "Ouvrir l’appareil photo"
                    iconName: "camera"
                    enabled: !page.busy
                    onClicked: page.openCamera()
                }
            }

            Card {
                objectName: "lastPhotoCard"
                visible: page.lastPhoto.length > 0
                title: "Dernière photo"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                columnSpacing: 10

                Label {
                    text: "Aperçu :"
                    color: "#4A4D5C"
                    font.pixelSize: Theme.px(13)
                    font.weight: Font.Medium
                }
                // The whole picture, at most 500 × 320, with rounded corners; a long press or the Delete key
                // deletes it.
                Item {
                    id: preview
                    objectName: "lastPhotoPreview"
                    readonly property real fit: picture.implicitWidth > 0 && picture.implicitHeight > 0
                        ? Math.min(1, 500 / picture.implicitWidth, 320 / picture.implicitHeight,
                                   parent.width / picture.implicitWidth)
                        : 0
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: picture.status === Image.Ready ? Math.round(picture.implicitWidth * fit) : Math.min(500, parent.width)
                    Layout.preferredHeight: picture.status === Image.Ready ? Math.round(picture.implicitHeight * fit) : 200
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Aperçu de la dernière photo"
                    Accessible.description: "Appui long ou touche Suppr : supprimer la photo"
                    Keys.onDeletePressed: if (!page.busy) page.deleteLastPhoto()

                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: "#EEF0F5"
                        visible: picture.status !== Image.Ready
                        BusyIndicator {
                            anchors.centerIn: parent
                            running: picture.status === Image.Loading
                        }
                    }
                    Image {
                        id: picture
                        anchors.fill: parent
                        // Decoded off the UI thread, at the size it is shown (twice that for sharp screens).
                        asynchronous: true
                        sourceSize: Qt.size(1000, 640)
                        autoTransform: true
                        cache: false
                        fillMode: Image.PreserveAspectFit
                        source: page.lastPhotoUrl
                    }
                    // Rounds the corners: a frame in the card's colour whose inner edge has the corner radius.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -6
                        radius: 18
                        color: "transparent"
                        border.width: 6
                        border.color: "white"
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -4
                        radius: 16
                        color: "transparent"
                        border.width: 2
                        border.color: "#4F6BED"
                        visible: preview.activeFocus
                    }
                    TapHandler {
                        onLongPressed: if (!page.busy) page.deleteLastPhoto()
                    }
                }
                Label {
                    objectName: "lastPhotoDossier"
                    Layout.fillWidth: true
                    text: "Dossier : " + page.effectiveDossier
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.px(14)
                    color: "#1B1D29"
                }
                Label {
                    objectName: "lastPhotoFile"
                    Layout.fillWidth: true
                    text: "Fichier : " + page.lastPhotoName
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: Theme.px(14)
                    color: "#1B1D29"
                }
                ActionButton {
                    objectName: "sendPhotoButton"
                    Layout.topMargin: 6
                    text: "Envoyer cette photo"
                    iconName: "send"
                    enabled: !page.busy
                    onClicked: page.promptUpload()
                }
                ActionButton {
                    objectName: "sendDossierButton"
                    text: "Envoyer toutes les photos du dossier " + page.effectiveDossier
                    iconName: "upload"
                    outlined: true
                    enabled: !page.busy
                    onClicked: page.sendWholeDossier()
                }
                BarButton {
                    objectName: "deletePhotoButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Supprimer"
                    iconName: "trash"
                    enabled: !page.busy
                    Accessible.description: enabled ? "Supprimer la dernière photo" : "Indisponible"
                    onClicked: page.deleteLastPhoto()
                }
            }
        }
    }

    // "Envoyer cette photo ?": what will go, where, and whether it can go now.
    Dialog {
        id: uploadPrompt
        objectName: "uploadPrompt"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(view.width - 32, 460)
        modal: true
        title: "Envoyer cette photo ?"
        Material.theme: Material.Light
        Material.primary: Theme.brand
        Material.accent: Theme.brand
        font.pixelSize: Theme.px(14)
        font.capitalization: Font.MixedCase
        background: Rectangle {
            radius: Theme.cardRadius
            color: "white"
        }
        // Escape or a tap outside: "Plus tard".
        onClosed: if (page.uploadPromptOpen) page.answerUploadPrompt(false)

        contentItem: ColumnLayout {
            spacing: 6
            Repeater {
                model: page.uploadPrompt.lines || []
                delegate: Label {
                    required property var modelData
                    objectName: "promptLine_" + modelData.role
                    Layout.fillWidth: true
                    text: modelData.text
                    wrapMode: Text.WrapAnywhere
                    color: modelData.color.length > 0 ? modelData.color : "#3A3D4D"
                    font.pixelSize: Theme.px(14)
                    font.weight: modelData.color.length > 0 ? Font.Medium : Font.Normal
                }
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            Button {
                objectName: "promptLater"
                text: "Plus tard"
                flat: true
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: page.answerUploadPrompt(false)
            }
            Button {
                id: sendNow
                objectName: "promptSend"
                text: "Envoyer maintenant"
                enabled: page.uploadPrompt.sendAllowed === true
                Material.foreground: "white"
                leftPadding: 18
                rightPadding: 18
                background: Rectangle {
                    implicitHeight: 40
                    radius: Theme.buttonRadius
                    color: !sendNow.enabled ? "#D9DBE3" : sendNow.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
                    FocusRing {
                        control: sendNow
                    }
                }
                Accessible.name: text
                Accessible.description: enabled ? "" : "Indisponible"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: page.answerUploadPrompt(true)
            }
        }
    }

    // "Plaque reconnue": the scanned plate, which the expert may correct before the search.
    Dialog {
        id: plateDialog
        objectName: "plateDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(view.width - 32, 420)
        modal: true
        title: "Plaque reconnue"
        Material.theme: Material.Light
        Material.primary: Theme.brand
        Material.accent: Theme.brand
        font.pixelSize: Theme.px(14)
        font.capitalization: Font.MixedCase
        background: Rectangle {
            radius: Theme.cardRadius
            color: "white"
        }
        onOpened: plateField.forceActiveFocus()
        onClosed: if (page.plateDialogOpen) page.answerPlateDialog(false, "")

        contentItem: ColumnLayout {
            spacing: 8
            Label {
                objectName: "plateSuggestion"
                Layout.fillWidth: true
                visible: text.length > 0
                text: page.plateDialog.suggestion || ""
                color: "#3A3D4D"
                wrapMode: Text.Wrap
            }
            Label {
                text: "Immatriculation"
                color: "#4A4D5C"
                font.pixelSize: Theme.px(13)
                font.weight: Font.Medium
            }
            TextField {
                id: plateField
                objectName: "plateField"
                Layout.fillWidth: true
                Accessible.name: "Immatriculation"
                inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                onTextEdited: {
                    const cursor = cursorPosition;
                    text = text.toUpperCase();
                    cursorPosition = cursor;
                }
                onAccepted: page.answerPlateDialog(true, text)
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            Button {
                text: "Annuler"
                flat: true
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: page.answerPlateDialog(false, "")
            }
            Button {
                id: proceed
                text: "Continuer"
                Material.foreground: "white"
                leftPadding: 18
                rightPadding: 18
                background: Rectangle {
                    implicitHeight: 40
                    radius: Theme.buttonRadius
                    color: proceed.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
                    FocusRing {
                        control: proceed
                    }
                }
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: page.answerPlateDialog(true, plateField.text)
            }
        }
    }
}
