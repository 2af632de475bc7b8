import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Gallery

// One photo full screen with its annotation editor: the title bar's actions, the photo area (zoom at all
// times, pan with the pan tool, annotations above the photo) and the tool bar at the bottom.
Page {
    id: view
    objectName: "imagePreviewView"
    property string file
    readonly property alias page: page
    readonly property alias photoArea: photoArea
    readonly property alias noteDialog: noteDialog
    readonly property alias rotateSheet: rotateSheet
    readonly property color muted: "#9A9DAB"

    title: page.title
    padding: 0
    focus: true
    font.pixelSize: Theme.px(14)
    font.capitalization: Font.MixedCase
    Material.accent: Theme.brand
    background: Rectangle {
        color: "#15171E"
    }

    ImagePreviewPage {
        id: page
        file: view.file
        areaSize: Qt.size(photoArea.width, photoArea.height)
        onMetadataReady: metadataDialog.open()
        onMetadataEmpty: emptyMetadataDialog.open()
    }

    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: !page.busy
        onActivated: page._undo()
    }

    // Line drawings of this screen's buttons, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "back": "M20 12 L5 12 M11 6 L5 12 L11 18",
        "undo": "M8.5 13.5 L4 9 L8.5 4.5 M4 9 L14.5 9 A5.5 5.5 0 0 1 14.5 20 L10 20",
        "rotate": "M4.5 12 A7.5 7.5 0 1 0 6.7 6.7 M6.4 2.9 L6.4 6.9 L10.4 6.9",
        "info": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M12 11 L12 16.5 M12 7.6 L12 7.8",
        "share": "M19.5 5.5 A2.5 2.5 0 1 1 14.5 5.5 A2.5 2.5 0 1 1 19.5 5.5 M19.5 18.5 A2.5 2.5 0 1 1 14.5 18.5 A2.5 2.5 0 1 1 19.5 18.5 M9 12 A2.5 2.5 0 1 1 4 12 A2.5 2.5 0 1 1 9 12 M8.7 10.8 L14.8 6.7 M8.7 13.2 L14.8 17.3",
        "save": "M4 3.5 L16.5 3.5 L20.5 7.5 L20.5 20.5 L4 20.5 Z M7.5 3.5 L7.5 8.5 L15 8.5 L15 3.5 M7.5 20.5 L7.5 13.5 L17 13.5 L17 20.5",
        "pan": "M12 3 L12 21 M3 12 L21 12 M9 6 L12 3 L15 6 M9 18 L12 21 L15 18 M6 9 L3 12 L6 15 M18 9 L21 12 L18 15",
        "move": "M5.5 4 L18 10.5 L12.5 12.5 L10.5 18 Z M12.5 12.5 L18.5 18.5",
        "circle": "M20 12 A8 8 0 1 1 4 12 A8 8 0 1 1 20 12",
        "text": "M5 6 L5 4.5 L19 4.5 L19 6 M12 4.5 L12 19.5 M9 19.5 L15 19.5",
        "broken": "M4 4 L20 4 L20 11 L16 14 L13 11 L9 15 L4 12 Z M4 15 L9 18 L13 14 L16 17 L20 14 L20 20 L4 20 Z"
    })

    // A round button of the title bar; its tooltip is its accessible name.
    component BarButton: ToolButton {
        id: barButton
        property string iconName
        property string label
        implicitWidth: 44
        implicitHeight: 44
        enabled: !page.busy
        Accessible.name: label
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        ToolTip.text: label
        ToolTip.visible: hovered
        ToolTip.delay: 600
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        contentItem: Item {
            VectorIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                strokePath: view.icons[barButton.iconName] || ""
                strokeColor: barButton.enabled ? "white" : "#7C8096"
            }
        }
        FocusRing {
            gap: -3
            baseRadius: 20
            border.color: "white"
        }
    }

    // A tool of the bottom bar: icon over its text; the active one is white on the brand colour.
    component ToolChoice: ToolButton {
        id: choice
        property string iconName
        property bool active: false
        // Equal shares of the bar.
        Layout.fillWidth: true
        Layout.preferredWidth: 100
        Layout.preferredHeight: 60
        enabled: !page.busy
        font.pixelSize: Theme.px(12)
        font.capitalization: Font.MixedCase
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: active
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        background: Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 10
            color: choice.active ? Theme.brand : (choice.hovered ? "#EEF0F6" : "transparent")
        }
        contentItem: ColumnLayout {
            spacing: 2
            VectorIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                strokePath: view.icons[choice.iconName] || ""
                strokeColor: !choice.enabled ? view.muted : choice.active ? "white" : Theme.brand
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: choice.text
                elide: Text.ElideRight
                font: choice.font
                color: !choice.enabled ? view.muted : choice.active ? "white" : Theme.brand
            }
        }
        FocusRing {
            gap: -2
            baseRadius: 10
        }
    }

    header: ToolBar {
        objectName: "previewBar"
        Material.background: Theme.brand
        Material.foreground: "white"
        Material.elevation: 2
        implicitHeight: 56
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 2
            BarButton {
                objectName: "backButton"
                iconName: "back"
                label: "Retour"
                enabled: true
                onClicked: page.close()
            }
            Label {
                objectName: "screenTitle"
                Layout.fillWidth: true
                leftPadding: 6
                text: view.title
                color: "white"
                elide: Text.ElideMiddle
                font.pixelSize: Theme.px(18)
                font.weight: Font.DemiBold
            }
            BarButton {
                objectName: "undoBarButton"
                iconName: "undo"
                label: "Annuler"
                onClicked: page._undo()
            }
            BarButton {
                objectName: "rotateButton"
                iconName: "rotate"
                label: "Retourner"
                onClicked: rotateSheet.open()
            }
            BarButton {
                objectName: "metadataButton"
                iconName: "info"
                label: "Métadonnées"
                onClicked: page.showMetadata()
            }
            BarButton {
                objectName: "shareButton"
                iconName: "share"
                label: "Partager"
                onClicked: page.share()
            }
            BarButton {
                objectName: "saveButton"
                iconName: "save"
                label: "Sauvegarder (copie GED)"
                onClicked: page.saveNow()
            }
        }
    }

    // The photo fitted inside, the annotations above it. Zoom and pan move both together; annotation
    // coordinates stay those of the unzoomed area.
    Item {
        id: photoArea
        objectName: "photoArea"
        anchors.fill: parent
        clip: true
        property real zoom: 1
        property real panX: 0
        property real panY: 0

        function clampPan() {
            panX = Math.min(0, Math.max(width - width * zoom, panX));
            panY = Math.min(0, Math.max(height - height * zoom, panY));
        }
        // Zoom to `target` (1 to 6) keeping the point (x, y) of the area where it is.
        function zoomTo(target, x, y) {
            const z = Math.max(1, Math.min(6, target));
            const k = z / zoom;
            panX = x - (x - panX) * k;
            panY = y - (y - panY) * k;
            zoom = z;
            clampPan();
        }
        function toScene(x, y) {
            return Qt.point((x - panX) / zoom, (y - panY) / zoom);
        }
        onWidthChanged: clampPan()
        onHeightChanged: clampPan()

        Item {
            id: content
            width: photoArea.width
            height: photoArea.height
            transform: [
                Scale {
                    xScale: photoArea.zoom
                    yScale: photoArea.zoom
                },
                Translate {
                    x: photoArea.panX
                    y: photoArea.panY
                }
            ]
            Image {
                id: photo
                objectName: "photo"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                autoTransform: true
                asynchronous: true
                cache: false
                smooth: true
                mipmap: true
                source: page.imageSource
                Accessible.role: Accessible.Graphic
                Accessible.name: view.title
            }
            AnnotPainter {
                objectName: "annotPainter"
                anchors.fill: parent
                page: view.page
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 8
            visible: photo.status === Image.Error
            VectorIcon {
                objectName: "brokenImage"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                strokeWidth: 1.2
                strokePath: view.icons["broken"]
                strokeColor: "#C9CCD8"
                Accessible.role: Accessible.Graphic
                Accessible.name: "Image illisible"
            }
            Label {
                text: "Image illisible"
                color: "#C9CCD8"
            }
        }

        // Taps and drags in view coordinates of the unzoomed area; pans the view with the pan tool.
        MouseArea {
            id: pointer
            objectName: "photoPointer"
            anchors.fill: parent
            enabled: !page.busy
            preventStealing: true
            property point last
            readonly property bool editing: page.tool === "circle" || page.tool === "move"
            cursorShape: page.tool === "pan" ? (pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor)
                : page.tool === "text" ? Qt.IBeamCursor : Qt.CrossCursor
            onPressed: mouse => {
                last = Qt.point(mouse.x, mouse.y);
                if (editing) {
                    const p = photoArea.toScene(mouse.x, mouse.y);
                    page._handlePanStart(p.x, p.y);
                }
            }
            onPositionChanged: mouse => {
                if (page.tool === "pan") {
                    photoArea.panX += mouse.x - last.x;
                    photoArea.panY += mouse.y - last.y;
                    photoArea.clampPan();
                } else if (editing) {
                    const p = photoArea.toScene(mouse.x, mouse.y);
                    page._handlePanUpdate(p.x, p.y);
                }
                last = Qt.point(mouse.x, mouse.y);
            }
            onReleased: mouse => {
                if (editing) {
                    const p = photoArea.toScene(mouse.x, mouse.y);
                    page._handlePanEnd(p.x, p.y);
                }
            }
            onCanceled: {
                if (editing) {
                    const p = photoArea.toScene(last.x, last.y);
                    page._handlePanEnd(p.x, p.y);
                }
            }
            onClicked: mouse => {
                const p = photoArea.toScene(mouse.x, mouse.y);
                if (page._handleTap(p.x, p.y))
                    noteDialog.openAt(p);
            }
        }

        WheelHandler {
            objectName: "zoomWheel"
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => photoArea.zoomTo(photoArea.zoom * Math.pow(1.0015, event.angleDelta.y), event.x, event.y)
        }
        PinchHandler {
            target: null
            property real startZoom: 1
            onActiveChanged: if (active) startZoom = photoArea.zoom
            onUpdated: if (active) photoArea.zoomTo(startZoom * activeScale, centroid.position.x, centroid.position.y)
        }

        // While saving or transforming: a dark veil with a spinner (zooming still works through it).
        Rectangle {
            objectName: "busyVeil"
            anchors.fill: parent
            visible: page.busy
            color: "#8C000000"
            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
                Material.accent: "white"
            }
        }
    }

    footer: ToolBar {
        objectName: "toolBar"
        Material.background: "white"
        Material.elevation: 6
        implicitHeight: 68
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            spacing: 2
            ToolChoice {
                objectName: "panTool"
                text: "Déplacer/Zoom"
                iconName: "pan"
                active: page.tool === "pan"
                onClicked: page.tool = "pan"
            }
            ToolChoice {
                objectName: "moveTool"
                text: "Déplacer un élément"
                iconName: "move"
                active: page.tool === "move"
                onClicked: page.tool = "move"
            }
            ToolChoice {
                objectName: "circleTool"
                text: "Entourer"
                iconName: "circle"
                active: page.tool === "circle"
                onClicked: page.tool = "circle"
            }
            ToolChoice {
                objectName: "textTool"
                text: "Texte"
                iconName: "text"
                active: page.tool === "text"
                onClicked: page.tool = "text"
            }
            ToolChoice {
                objectName: "undoTool"
                text: "Annuler"
                iconName: "undo"
                onClicked: page._undo()
            }
        }
    }

    // ---- dialogs ---------------------------------------------------------------------------------------

    component DialogButton: Button {
        flat: true
        font.capitalization: Font.MixedCase
        Material.foreground: Theme.brand
        Accessible.name: text
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    Dialog {
        id: noteDialog
        objectName: "noteDialog"
        property point at
        function openAt(point) {
            at = point;
            noteField.text = "";
            open();
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(view.width - 48, 420)
        modal: true
        title: "Ajouter une note"
        Material.theme: Material.Light
        Material.accent: Theme.brand
        onOpened: noteField.forceActiveFocus()
        onAccepted: page._addTextAt(at.x, at.y, noteField.text)
        contentItem: ColumnLayout {
            spacing: 4
            Label {
                text: "Texte"
                color: Theme.brand
                font.pixelSize: Theme.px(12)
            }
            TextArea {
                id: noteField
                objectName: "noteField"
                Layout.fillWidth: true
                wrapMode: TextEdit.Wrap
                placeholderText: "Texte"
                Accessible.name: "Texte"
                // At most three lines.
                onTextChanged: {
                    const lines = text.split("\n");
                    if (lines.length > 3) {
                        const kept = lines.slice(0, 3).join("\n");
                        text = kept;
                        cursorPosition = kept.length;
                    }
                }
                Keys.onTabPressed: event => {
                    nextItemInFocusChain().forceActiveFocus(Qt.TabFocusReason);
                    event.accepted = true;
                }
            }
        }
        footer: DialogButtonBox {
            DialogButton {
                objectName: "noteCancel"
                text: "Annuler"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            DialogButton {
                objectName: "noteOk"
                text: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    component SheetChoice: ItemDelegate {
        property string transformName
        Layout.fillWidth: true
        font.capitalization: Font.MixedCase
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: {
            rotateSheet.close();
            page.applyTransform(transformName);
        }
    }

    // The bottom sheet of the four transforms; dismissing it does nothing.
    Dialog {
        id: rotateSheet
        objectName: "rotateSheet"
        parent: Overlay.overlay
        width: Math.min(view.width, 560)
        x: (parent.width - width) / 2
        y: parent.height - height
        modal: true
        title: "Retourner la photo"
        Material.theme: Material.Light
        Material.accent: Theme.brand
        onOpened: firstChoice.forceActiveFocus()
        contentItem: ColumnLayout {
            spacing: 0
            SheetChoice {
                id: firstChoice
                objectName: "rotate90Choice"
                text: "Rotation 90°"
                transformName: "rotate90"
            }
            SheetChoice {
                objectName: "rotate180Choice"
                text: "Rotation 180°"
                transformName: "rotate180"
            }
            SheetChoice {
                objectName: "flipHorizontalChoice"
                text: "Retourner horizontalement"
                transformName: "flipHorizontal"
            }
            SheetChoice {
                objectName: "flipVerticalChoice"
                text: "Retourner verticalement"
                transformName: "flipVertical"
            }
        }
    }

    component Selectable: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: "#1B1D29"
        selectionColor: "#C5CEF5"
        selectedTextColor: "#1B1D29"
        font.pixelSize: Theme.px(13)
    }
    component Box: Rectangle {
        id: box
        default property alias content: boxColumn.data
        property string heading
        Layout.fillWidth: true
        implicitHeight: boxColumn.implicitHeight + 20
        radius: 8
        color: "#F3F5FA"
        border.color: "#E3E6EE"
        ColumnLayout {
            id: boxColumn
            anchors.fill: parent
            anchors.margins: 10
            spacing: 4
            Label {
                text: box.heading
                font.weight: Font.DemiBold
                color: Theme.brand
            }
        }
    }

    Dialog {
        id: metadataDialog
        objectName: "metadataDialog"
        readonly property var model: page.metadata
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(view.width - 24, 520)
        height: Math.min(view.height - 24, implicitHeight)
        modal: true
        title: "Métadonnées EXIF"
        Material.theme: Material.Light
        Material.accent: Theme.brand
        contentItem: ScrollView {
            id: metadataScroll
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: metadataScroll.availableWidth
                spacing: 10
                Box {
                    objectName: "geoBox"
                    visible: metadataDialog.model.geoBox === true
                    heading: "Géolocalisation"
                    Selectable {
                        objectName: "positionText"
                        text: metadataDialog.model.positionText ? metadataDialog.model.positionText
                            : "GPS présent mais format non reconnu"
                        font.weight: Font.DemiBold
                    }
                    Label {
                        visible: (metadataDialog.model.gpsTags || []).length > 0
                        text: "Tags EXIF GPS:"
                        topPadding: 4
                    }
                    Repeater {
                        model: metadataDialog.model.gpsTags || []
                        Selectable {
                            required property var modelData
                            text: modelData.name + ": " + modelData.value
                        }
                    }
                }
                Label {
                    visible: metadataDialog.model.otherHeading === true
                    text: "Autres métadonnées"
                    font.pixelSize: Theme.px(16)
                    font.weight: Font.DemiBold
                    color: Theme.brand
                }
                Box {
                    visible: metadataDialog.model.hasUserComment === true
                    heading: "UserComment"
                    Selectable {
                        text: metadataDialog.model.userComment || ""
                    }
                }
                Box {
                    visible: metadataDialog.model.hasImageDescription === true
                    heading: "ImageDescription"
                    Selectable {
                        text: metadataDialog.model.imageDescription || ""
                    }
                }
                Repeater {
                    model: metadataDialog.model.otherTags || []
                    Selectable {
                        required property var modelData
                        text: modelData.name + ": " + modelData.value
                    }
                }
            }
        }
        footer: DialogButtonBox {
            DialogButton {
                objectName: "mapButton"
                text: "Voir sur carte"
                visible: metadataDialog.model.hasMap === true
                onClicked: page.openMap()
            }
            DialogButton {
                objectName: "copyButton"
                text: "Copier"
                onClicked: page.copyMetadata()
            }
            DialogButton {
                objectName: "closeMetadataButton"
                text: "Fermer"
                onClicked: metadataDialog.close()
            }
        }
    }

    Dialog {
        id: emptyMetadataDialog
        objectName: "emptyMetadataDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(view.width - 48, 420)
        modal: true
        title: "Métadonnées"
        Material.theme: Material.Light
        Material.accent: Theme.brand
        contentItem: Label {
            text: "Aucune métadonnée EXIF lisible sur cette image."
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            DialogButton {
                text: "Fermer"
                onClicked: emptyMetadataDialog.close()
            }
        }
    }
}
