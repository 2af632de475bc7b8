import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Server

// The server screen: the store's dossiers to tick, the run that sends their pending photos with its progress,
// and the debug log. Wide windows put the dossier list beside the progress; narrow ones below it.
Page {
    id: view
    objectName: "serverView"
    title: "Serveur"
    property QtObject auth
    // The home screen's arguments: the dossier of a send request and whether the page was opened for one.
    property string dossier
    property bool openedByRequest: false
    readonly property alias page: page
    readonly property bool wide: width >= 960
    readonly property color muted: "#9A9DAB"

    ServerPage {
        id: page
        auth: view.auth
        initialDossier: view.dossier
        autoStart: view.openedByRequest
        // Shown from a button or by the error dialog: bring the log into sight.
        onDebugShownChanged: if (page.debugShown) Qt.callLater(view.revealDebug)
    }

    function revealDebug() {
        const top = debugCard.mapToItem(scroller.contentItem, 0, 0).y;
        const bottom = top + debugCard.height + 16;
        if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(bottom - scroller.height, Math.max(0, scroller.contentHeight - scroller.height));
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top - 16);
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    // The page's own bar under the home screen's: the plate, the stop button while a run goes on, refresh.
    header: ToolBar {
        objectName: "serverBar"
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
                objectName: "plaqueLine"
                Layout.fillWidth: true
                text: "Plaque courante: " + (page.plaque.length > 0 ? page.plaque : "—")
                color: Theme.brand
                elide: Text.ElideRight
                font.pixelSize: Theme.px(16)
                font.weight: Font.DemiBold
            }
            IconButton {
                objectName: "stopButton"
                visible: page.busy
                iconName: "stop"
                label: "Stopper les transferts"
                tint: "#C62828"
                onClicked: page.requestCancel()
            }
            IconButton {
                objectName: "refreshButton"
                iconName: "refresh"
                label: "Rafraichir"
                enabled: !page.busy
                onClicked: page.refresh()
            }
        }
    }

    // Line drawings of this screen's buttons, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "refresh": "M19.5 12 A7.5 7.5 0 1 1 17.3 6.7 M17.6 2.9 L17.6 6.9 L13.6 6.9",
        "stop": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M9 9 L15 9 L15 15 L9 15 Z",
        "folder": "M3.5 6 L9.5 6 L11.5 8.2 L20.5 8.2 L20.5 18.5 L3.5 18.5 Z M12 11 L12 16 M9.6 13.6 L12 16 L14.4 13.6",
        "eye": "M2.5 12 C5 7.5 8.3 5.5 12 5.5 C15.7 5.5 19 7.5 21.5 12 C19 16.5 15.7 18.5 12 18.5 C8.3 18.5 5 16.5 2.5 12 Z M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12",
        "eye-off": "M2.5 12 C5 7.5 8.3 5.5 12 5.5 C15.7 5.5 19 7.5 21.5 12 C19 16.5 15.7 18.5 12 18.5 C8.3 18.5 5 16.5 2.5 12 Z M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12 M4 4 L20 20",
        "copy": "M8.5 8.5 L19.5 8.5 L19.5 20.5 L8.5 20.5 Z M15.5 8.5 L15.5 3.5 L4.5 3.5 L4.5 15.5 L8.5 15.5",
        "file": "M13.5 3.5 L6 3.5 L6 20.5 L18 20.5 L18 8 Z M13.5 3.5 L13.5 8 L18 8 M9 12.5 L15 12.5 M9 16 L15 16",
        "share": "M19.5 5.5 A2.5 2.5 0 1 1 14.5 5.5 A2.5 2.5 0 1 1 19.5 5.5 M19.5 18.5 A2.5 2.5 0 1 1 14.5 18.5 A2.5 2.5 0 1 1 19.5 18.5 M9 12 A2.5 2.5 0 1 1 4 12 A2.5 2.5 0 1 1 9 12 M8.7 10.8 L14.8 6.7 M8.7 13.2 L14.8 17.3"
    })

    // A round icon button named in the screen's icon set.
    component IconButton: RoundIconButton {
        property string iconName
        strokePath: view.icons[iconName] || ""
    }

    // A flat button with a small icon and its text, which is also its accessible name.
    component TextIconButton: ToolButton {
        id: textButton
        property string iconName
        Material.foreground: Theme.brand
        font.pixelSize: Theme.px(13)
        font.capitalization: Font.MixedCase
        leftPadding: 8
        rightPadding: 10
        Accessible.name: text
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        contentItem: RowLayout {
            spacing: 5
            VectorIcon {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                strokePath: view.icons[textButton.iconName] || ""
                strokeColor: textButton.enabled ? Theme.brand : view.muted
            }
            Label {
                text: textButton.text
                color: textButton.enabled ? Theme.brand : view.muted
                font: textButton.font
            }
        }
        FocusRing {
            gap: -2
        }
    }

    // A switch with its title, whose state is the page's: a toggle asks the page, which writes the setting
    // at once.
    component SettingSwitch: RowLayout {
        id: switchRow
        property string title
        property bool value
        property alias control: control
        signal switched(bool on)
        Layout.fillWidth: true
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: switchRow.title
            wrapMode: Text.Wrap
            font.pixelSize: Theme.px(15)
            color: control.enabled ? "#1B1D29" : view.muted
        }
        Switch {
            id: control
            objectName: switchRow.objectName + "Control"
            checked: switchRow.value
            enabled: !page.busy
            Material.accent: Theme.brand
            Accessible.name: switchRow.title
            Accessible.description: enabled ? "" : "Indisponible"
            onToggled: {
                switchRow.switched(checked);
                checked = Qt.binding(() => switchRow.value);
            }
            // Toggled by an assistive technology: the same as a click.
            function flip() {
                if (!enabled)
                    return;
                toggle();
                toggled();
            }
            Accessible.onToggleAction: flip()
            Accessible.onPressAction: flip()
            FocusRing {
                gap: 0
                baseRadius: 12
            }
        }
    }

    component InfoLine: Label {
        Layout.fillWidth: true
        wrapMode: Text.WrapAnywhere
        color: "#3A3D4D"
        font.pixelSize: Theme.px(14)
    }

    Flickable {
        id: scroller
        objectName: "serverScroller"
        anchors.fill: parent
        contentHeight: grid.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        GridLayout {
            id: grid
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(scroller.width - 32, view.wide ? 1100 : 680)
            columns: view.wide ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16

            // Where the run stands.
            Card {
                objectName: "progressCard"
                Layout.row: 0
                Layout.column: 0
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                columnSpacing: 8

                InfoLine {
                    objectName: "endpointLine"
                    text: "Endpoint: " + (page.endpoint.length > 0 ? page.endpoint : "Endpoint non configuré")
                    color: page.endpoint.length > 0 ? "#3A3D4D" : "#B3261E"
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 12
                    ProgressBar {
                        objectName: "progressBar"
                        Layout.fillWidth: true
                        indeterminate: page.busy
                        value: 0
                        Material.accent: Theme.brand
                        Accessible.name: "Progression de l’envoi"
                    }
                    Label {
                        objectName: "progressCount"
                        text: page.busy ? page.processed + "/" + page.total : "0/0"
                        color: Theme.brand
                        font.pixelSize: Theme.px(15)
                        font.weight: Font.DemiBold
                    }
                }
                InfoLine {
                    objectName: "waitingLine"
                    visible: page.waitingForPreviousRun
                    text: "Arrêt de l’envoi précédent…"
                    color: "#8A5A00"
                }
                ColumnLayout {
                    objectName: "busyLines"
                    visible: page.busy
                    Layout.fillWidth: true
                    spacing: 4

                    Label {
                        id: busyLine
                        objectName: "busyLine"
                        // 0 to 3 dots, cycling with the animation.
                        property real phase: 0
                        readonly property int dots: Math.floor(4 * phase) % 4
                        text: "Envoi en cours" + ".".repeat(dots)
                        color: Theme.brand
                        font.pixelSize: Theme.px(15)
                        font.weight: Font.Medium
                        // Read once, not at every dot.
                        Accessible.name: "Envoi en cours"
                        NumberAnimation on phase {
                            running: page.busy
                            from: 0
                            to: 1
                            duration: 900
                            loops: Animation.Infinite
                        }
                    }
                    InfoLine {
                        objectName: "dossiersLine"
                        visible: page.dossierCount > 0
                        text: "Dossiers: " + page.dossiersDone + "/" + page.dossierCount
                    }
                    InfoLine {
                        objectName: "currentDossierLine"
                        visible: page.currentDossier.length > 0
                        text: "Dossier " + page.currentDossier + ": " + page.currentFilesDone + "/" + page.currentFileCount
                    }
                    InfoLine {
                        objectName: "stepLine"
                        visible: page.step.length > 0
                        text: "Etape: " + page.step
                    }
                    InfoLine {
                        objectName: "fileLine"
                        visible: page.file.length > 0
                        text: "Fichier: " + page.file
                        color: "#6B6F80"
                    }
                    InfoLine {
                        objectName: "cancelLine"
                        visible: page.cancelRequested
                        text: "Annulation en cours…"
                        color: "#C62828"
                        font.weight: Font.Medium
                    }
                }
            }

            // The two switches.
            Card {
                objectName: "optionsCard"
                Layout.row: 1
                Layout.column: 0
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                columnSpacing: 0
                topPadding: 6
                bottomPadding: 6

                SettingSwitch {
                    objectName: "confirmSwitch"
                    title: "Confirmer avant envoi"
                    value: page.confirmBeforeSending
                    onSwitched: on => page.confirmBeforeSending = on
                }
                SettingSwitch {
                    objectName: "retrySwitch"
                    title: "Réessayer en cas d’échec"
                    value: page.retry
                    onSwitched: on => page.retry = on
                }
            }

            // The dossiers to tick and the send button.
            Card {
                objectName: "dossiersCard"
                Layout.row: view.wide ? 0 : 2
                Layout.column: view.wide ? 1 : 0
                Layout.rowSpan: view.wide ? 4 : 1
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                columnSpacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    CheckBox {
                        id: selectAllBox
                        objectName: "selectAllBox"
                        Layout.fillWidth: true
                        text: "Tout sélectionner"
                        checked: page.selectAll
                        enabled: !page.busy
                        font.pixelSize: Theme.px(14)
                        font.weight: Font.Medium
                        Material.accent: Theme.brand
                        Accessible.name: text
                        Accessible.description: enabled ? "" : "Indisponible"
                        onToggled: {
                            page.selectAll = checked;
                            checked = Qt.binding(() => page.selectAll);
                        }
                        function flip() {
                            if (!enabled)
                                return;
                            toggle();
                            toggled();
                        }
                        Accessible.onToggleAction: flip()
                        Accessible.onPressAction: flip()
                        FocusRing {
                            gap: -4
                        }
                    }
                    IconButton {
                        objectName: "folderButton"
                        iconName: "folder"
                        label: "Rafraîchir dossiers"
                        enabled: !page.busy
                        onClicked: page.refresh()
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: "#E3E6EE"
                }

                ListView {
                    id: dossierList
                    objectName: "dossierList"
                    Layout.fillWidth: true
                    // The rows themselves up to a comfortable height; beyond that the list scrolls.
                    Layout.preferredHeight: Math.max(120, Math.min(contentHeight, view.wide ? 420 : 340))
                    clip: true
                    model: page.dossiers
                    boundsBehavior: Flickable.DragOverBounds
                    ScrollBar.vertical: ScrollBar {}
                    // Pulled down past the top: reload keeping the selection.
                    readonly property bool pulled: contentY < originY - 56
                    property bool reloadOnRelease: false
                    onPulledChanged: if (pulled && dragging) reloadOnRelease = true
                    onDraggingChanged: {
                        if (!dragging && reloadOnRelease) {
                            reloadOnRelease = false;
                            if (!page.busy)
                                page.refresh();
                        }
                    }

                    // A reload replaces every row: the row that had the keyboard focus gets it back.
                    property int focusedRow: -1
                    property int focusReason: Qt.OtherFocusReason
                    property int restoreRow: -1
                    Connections {
                        target: page.dossiers
                        function onModelAboutToBeReset() {
                            dossierList.restoreRow = dossierList.activeFocus ? dossierList.focusedRow : -1;
                        }
                        function onModelReset() {
                            if (dossierList.restoreRow >= 0)
                                Qt.callLater(dossierList.restoreFocus);
                        }
                    }
                    function restoreFocus() {
                        const target = Math.min(restoreRow, count - 1);
                        restoreRow = -1;
                        if (target < 0)
                            return;
                        forceLayout();
                        positionViewAtIndex(target, ListView.Contain);
                        const item = itemAtIndex(target);
                        if (item)
                            item.forceActiveFocus(focusReason);
                    }

                    VectorIcon {
                        objectName: "pullMark"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: Math.max(4, -dossierList.contentY + dossierList.originY - 36)
                        width: 24
                        height: 24
                        visible: dossierList.contentY < dossierList.originY - 8
                        opacity: Math.min(1, (dossierList.originY - dossierList.contentY) / 56)
                        rotation: 360 * opacity
                        strokePath: view.icons["refresh"]
                        strokeColor: Theme.brand
                    }

                    Label {
                        objectName: "emptyDossiers"
                        anchors.centerIn: parent
                        visible: dossierList.count === 0
                        text: "Aucun dossier disponible"
                        color: "#6B6F80"
                        font.pixelSize: Theme.px(14)
                    }

                    delegate: CheckDelegate {
                        id: row
                        required property int index
                        required property string name
                        required property string dateText
                        required property bool selected
                        objectName: "dossierRow_" + index
                        width: ListView.view.width
                        text: name
                        checked: selected
                        enabled: !page.busy
                        // Reached with Tab like every other control; Space ticks.
                        focusPolicy: Qt.StrongFocus
                        activeFocusOnTab: true
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 6
                        bottomPadding: 6
                        spacing: 14
                        Material.accent: Theme.brand
                        Accessible.name: name
                        Accessible.description: enabled ? dateText : "Indisponible"
                        onActiveFocusChanged: {
                            if (activeFocus) {
                                ListView.view.focusedRow = index;
                                ListView.view.focusReason = focusReason;
                            }
                        }
                        onToggled: {
                            page.setSelected(index, checked);
                            checked = Qt.binding(() => row.selected);
                        }
                        function flip() {
                            if (!enabled)
                                return;
                            toggle();
                            toggled();
                        }
                        Accessible.onToggleAction: flip()
                        Accessible.onPressAction: flip()
                        indicator: CheckIndicator {
                            x: row.leftPadding
                            y: row.topPadding + (row.availableHeight - height) / 2
                            control: row
                        }
                        contentItem: ColumnLayout {
                            spacing: 1
                            Label {
                                objectName: "dossierName"
                                Layout.fillWidth: true
                                Layout.leftMargin: row.indicator.width + row.spacing
                                text: row.name
                                elide: Text.ElideRight
                                color: row.enabled ? "#1B1D29" : view.muted
                                font.pixelSize: Theme.px(15)
                                font.weight: Font.Medium
                            }
                            Label {
                                objectName: "dossierDate"
                                Layout.fillWidth: true
                                Layout.leftMargin: row.indicator.width + row.spacing
                                text: row.dateText
                                color: "#6B6F80"
                                font.pixelSize: Theme.px(13)
                            }
                        }
                        background: Rectangle {
                            implicitHeight: 56
                            radius: Theme.buttonRadius
                            color: row.down ? "#E8EAF1" : row.hovered ? "#F3F4F8" : "transparent"
                            FocusRing {
                                control: row
                                gap: -2
                            }
                        }
                    }
                }

                Button {
                    id: sendButton
                    objectName: "sendButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    implicitHeight: Math.max(48, implicitContentHeight + 20)
                    text: page.busy ? "Envoi en cours..." : "Envoyer les dossiers sélectionnés"
                    enabled: !page.busy
                    font.pixelSize: Theme.px(15)
                    font.weight: Font.Medium
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    Accessible.description: enabled ? "" : "Indisponible"
                    Accessible.onPressAction: if (enabled) clicked()
                    Keys.onReturnPressed: if (enabled) clicked()
                    Keys.onEnterPressed: if (enabled) clicked()
                    onClicked: page.uploadSelected()
                    background: Rectangle {
                        radius: Theme.buttonRadius
                        color: !sendButton.enabled ? "#D9DBE3" : sendButton.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
                        FocusRing {
                            control: sendButton
                        }
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        Item { Layout.fillWidth: true }
                        AppIcon {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            name: "upload"
                            color: sendButton.enabled ? "white" : "#6B6F80"
                        }
                        Label {
                            Layout.maximumWidth: sendButton.availableWidth - 40
                            text: sendButton.text
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            color: sendButton.enabled ? "white" : "#6B6F80"
                            font: sendButton.font
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
            }

            // The debug log: shown on demand, copied or shared whole.
            Card {
                id: debugCard
                objectName: "debugCard"
                Layout.row: view.wide ? 2 : 3
                Layout.column: 0
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                columnSpacing: 8

                Flow {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        height: 40
                        rightPadding: 8
                        verticalAlignment: Text.AlignVCenter
                        text: "Debug envoi"
                        color: Theme.brand
                        font.pixelSize: Theme.px(16)
                        font.weight: Font.DemiBold
                    }
                    IconButton {
                        objectName: "debugToggle"
                        height: 40
                        iconName: page.debugShown ? "eye-off" : "eye"
                        label: page.debugShown ? "Masquer le debug" : "Afficher le debug"
                        onClicked: page.debugShown = !page.debugShown
                    }
                    TextIconButton {
                        objectName: "copyButton"
                        height: 40
                        iconName: "copy"
                        text: "Copier"
                        onClicked: page.copyRawLog()
                    }
                    TextIconButton {
                        objectName: "txtButton"
                        height: 40
                        iconName: "file"
                        text: ".txt"
                        onClicked: page.shareRawLogFile()
                    }
                    TextIconButton {
                        objectName: "shareButton"
                        height: 40
                        iconName: "share"
                        text: "Partager (brut)"
                        onClicked: page.shareRawLog()
                    }
                }

                Rectangle {
                    objectName: "logBox"
                    visible: page.debugShown
                    Layout.fillWidth: true
                    Layout.preferredHeight: 140
                    radius: Theme.buttonRadius
                    color: "#F4F5F9"
                    border.color: logView.activeFocus ? "#4F6BED" : "#E3E6EE"
                    border.width: logView.activeFocus ? 2 : 1

                    ListView {
                        id: logView
                        objectName: "logView"
                        anchors.fill: parent
                        anchors.margins: 8
                        clip: true
                        model: page.log
                        boundsBehavior: Flickable.StopAtBounds
                        activeFocusOnTab: true
                        // Follows the end while lines arrive, unless the expert scrolled back to read.
                        property bool following: true
                        onMovementEnded: following = atYEnd
                        onCountChanged: if (following) Qt.callLater(positionViewAtEnd)
                        // Shown or resized: the lines written meanwhile are at the end.
                        onVisibleChanged: if (visible && following) Qt.callLater(positionViewAtEnd)
                        onHeightChanged: if (following) Qt.callLater(positionViewAtEnd)
                        Keys.onUpPressed: { following = false; flick(0, 800); }
                        Keys.onDownPressed: flick(0, -800)
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_End) {
                                following = true;
                                positionViewAtEnd();
                                event.accepted = true;
                            } else if (event.key === Qt.Key_Home) {
                                following = false;
                                positionViewAtBeginning();
                                event.accepted = true;
                            }
                        }
                        ScrollBar.vertical: ScrollBar {
                            policy: ScrollBar.AsNeeded
                        }
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Debug envoi"
                        Accessible.description: logSnapshot
                        // The log as one text for assistive technologies, refreshed at most twice a second.
                        property string logSnapshot
                        property bool logChanged: true
                        Connections {
                            target: page.log
                            function onCountChanged() { logView.logChanged = true; }
                        }
                        Timer {
                            interval: 500
                            running: page.debugShown
                            repeat: true
                            triggeredOnStart: true
                            onTriggered: {
                                if (!logView.logChanged)
                                    return;
                                logView.logChanged = false;
                                logView.logSnapshot = page.log.visibleText();
                            }
                        }

                        delegate: Text {
                            required property string line
                            width: ListView.view.width - 10
                            text: line
                            wrapMode: Text.WrapAnywhere
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: Theme.px(12)
                            color: "#2B2D3A"
                        }
                    }
                }
            }

            // In a wide window, takes the height the dossier list has beyond the left column.
            Item {
                visible: view.wide
                Layout.row: 3
                Layout.column: 0
                Layout.fillHeight: true
                Layout.fillWidth: true
            }

            Label {
                objectName: "noteLine"
                Layout.row: view.wide ? 4 : 5
                Layout.column: 0
                Layout.columnSpan: view.wide ? 2 : 1
                Layout.fillWidth: true
                text: "Astuce: la suppression est manuelle. Cette page renvoie aussi les fichiers déjà dans _sent."
                wrapMode: Text.Wrap
                color: "#6B6F80"
                font.pixelSize: Theme.px(13)
                font.italic: true
            }
        }
    }
}
