import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Tournees

// The expert's round: the stops of the chosen day, a search, same-place marks, reordering by the handle (or
// Ctrl+↑/↓), the route in Google Maps and a stop's dossier; pull down (or F5) to reload.
Page {
    id: view
    objectName: "tourneesView"
    title: "Tournées"
    property QtObject auth
    readonly property alias page: page
    readonly property alias dayDialog: dayDialog
    readonly property color muted: "#6B6F80"
    readonly property color deepPurple: "#673AB7"
    readonly property color redAccent: "#FF5252"

    TourneesPage {
        id: page
        auth: view.auth
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    // Line drawings of this screen, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "refresh": "M19.5 12 A7.5 7.5 0 1 1 17 6.4 M17.5 2.8 L17.5 6.8 L13.5 6.8",
        "calendar": "M4 6 L20 6 L20 20 L4 20 Z M4 10 L20 10 M8 3.5 L8 7.5 M16 3.5 L16 7.5 M8 14 L9 14 M11.5 14 L12.5 14 M15 14 L16 14 M8 17 L9 17 M11.5 17 L12.5 17",
        "map": "M3.5 6 L9 4 L15 6 L20.5 4 L20.5 18 L15 20 L9 18 L3.5 20 Z M9 4 L9 18 M15 6 L15 20",
        "key": "M10.5 12 A3.8 3.8 0 1 1 2.9 12 A3.8 3.8 0 1 1 10.5 12 M10.5 12 L21 12 M17.5 12 L17.5 15.5 M20.5 12 L20.5 14.5",
        "search": "M16 10.5 A5.5 5.5 0 1 1 5 10.5 A5.5 5.5 0 1 1 16 10.5 M14.4 14.4 L20 20",
        "close": "M6.5 6.5 L17.5 17.5 M17.5 6.5 L6.5 17.5",
        "chevron": "M9.5 6.5 L15 12 L9.5 17.5",
        "left": "M14.5 6.5 L9 12 L14.5 17.5",
        "drag": "M9 6 L9 6.2 M15 6 L15 6.2 M9 12 L9 12.2 M15 12 L15 12.2 M9 18 L9 18.2 M15 18 L15 18.2"
    })

    // A round icon button named in the screen's icon set.
    component IconButton: RoundIconButton {
        property string iconName
        strokePath: view.icons[iconName] || ""
    }

    // A flat bar button with a line icon and its text.
    component BarButton: ToolButton {
        id: barButton
        property string iconName
        Material.foreground: Theme.brand
        font.pixelSize: Theme.px(14)
        font.capitalization: Font.MixedCase
        font.weight: Font.Medium
        Accessible.name: text
        Accessible.description: enabled ? "" : "Indisponible"
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: if (enabled) clicked()
        Keys.onEnterPressed: if (enabled) clicked()
        contentItem: RowLayout {
            spacing: 6
            VectorIcon {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                strokePath: view.icons[barButton.iconName] || ""
                strokeColor: barButton.enabled ? Theme.brand : "#9A9DAB"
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

    // A small rounded label on a coloured ground.
    component Chip: Rectangle {
        property alias text: chipText.text
        property color textColor: "white"
        implicitWidth: chipText.implicitWidth + 14
        implicitHeight: 22
        radius: 11
        Label {
            id: chipText
            anchors.centerIn: parent
            color: parent.textColor
            font.pixelSize: Theme.px(11)
            font.weight: Font.DemiBold
            font.letterSpacing: 0.3
        }
    }

    Shortcut {
        sequences: ["F5", StandardKey.Refresh]
        enabled: view.visible && !page.loading
        onActivated: page.reload()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The search and the day.
        Rectangle {
            objectName: "toolsPanel"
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

            // One row on a wide window; on a narrow one the actions go under the search and the day.
            GridLayout {
                id: tools
                readonly property bool wide: width >= 760
                x: Math.max(16, (parent.width - width) / 2)
                y: 8
                width: Math.min(parent.width - 32, 900)
                columns: wide ? 3 : 2
                columnSpacing: 8
                rowSpacing: 0

                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Rechercher : dossier, adresse, immat, état…"
                    leftPadding: 40
                    rightPadding: clearButton.visible ? 44 : 12
                    selectByMouse: true
                    inputMethodHints: Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeySearch
                    Material.accent: Theme.brand
                    Accessible.name: "Rechercher"
                    Accessible.description: placeholderText
                    onTextChanged: page._onSearchChanged(text)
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
                        strokeColor: view.muted
                    }
                    IconButton {
                        id: clearButton
                        objectName: "clearSearchButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 40
                        implicitHeight: 40
                        visible: page.searchText.length > 0
                        iconName: "close"
                        label: "Effacer la recherche"
                        tint: view.muted
                        onClicked: view.clearSearch()
                    }
                }

                Button {
                    id: dayButton
                    objectName: "dayButton"
                    Layout.preferredWidth: 150
                    text: page.selectedDayText
                    flat: true
                    font.pixelSize: Theme.px(15)
                    font.capitalization: Font.MixedCase
                    Accessible.name: "Jour : " + text
                    Accessible.description: "Choisir le jour"
                    Accessible.onPressAction: clicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: dayDialog.openOnSelectedDay()
                    background: Rectangle {
                        implicitHeight: 44
                        radius: Theme.buttonRadius
                        color: dayButton.down ? "#E4E7F0" : dayButton.hovered ? "#EEF0F6" : "#F3F4F8"
                        border.color: "#D9DCE6"
                        FocusRing {
                            control: dayButton
                        }
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        VectorIcon {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            strokePath: view.icons["calendar"]
                            strokeColor: Theme.brand
                        }
                        Label {
                            text: dayButton.text
                            color: Theme.brand
                            font: dayButton.font
                        }
                        Item { Layout.fillWidth: true }
                    }
                }

                // The screen's actions; its title is the home screen's bar.
                RowLayout {
                    objectName: "screenActions"
                    Layout.columnSpan: tools.wide ? 1 : 2
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    spacing: 4
                    BarButton {
                        objectName: "tokenButton"
                        visible: page.showTokenButton
                        text: "TOKEN (terminal)"
                        iconName: "key"
                        onClicked: page.copyToken()
                    }
                    BarButton {
                        objectName: "mapButton"
                        text: "MAP"
                        iconName: "map"
                        onClicked: page.openMaps()
                    }
                    IconButton {
                        objectName: "refreshButton"
                        iconName: "refresh"
                        label: "Actualiser"
                        enabled: !page.loading
                        onClicked: page.reload()
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "loadingSpinner"
                anchors.centerIn: parent
                visible: page.loading
                running: visible
                Material.accent: Theme.brand
            }

            Label {
                objectName: "errorText"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 640)
                visible: !page.loading && page.errorText.length > 0
                text: page.errorText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: "#C62828"
                font.pixelSize: Theme.px(15)
            }

            ListView {
                id: list
                objectName: "stopList"
                anchors.fill: parent
                visible: !page.loading && page.errorText.length === 0
                clip: true
                model: page.stops
                spacing: 8
                topMargin: 12
                bottomMargin: 12
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.vertical: ScrollBar {}
                // The row being dragged by its handle: the list holds still meanwhile.
                property Item dragged: null
                interactive: dragged === null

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
                        visible: list.pullDistance > 4
                        running: visible
                        Material.accent: Theme.brand
                    }
                }

                move: Transition {
                    NumberAnimation { properties: "y"; duration: 150; easing.type: Easing.OutCubic }
                }
                displaced: Transition {
                    NumberAnimation { properties: "y"; duration: 150; easing.type: Easing.OutCubic }
                }

                delegate: AbstractButton {
                    id: row
                    required property int index
                    required property string key
                    required property string dossier
                    required property string adresse
                    required property string immat
                    required property string etat
                    required property bool annule
                    required property string rdvText
                    required property int sameLieuCount
                    // How far the handle has dragged the row.
                    property real dragOffset: 0
                    objectName: "stopRow_" + dossier
                    x: Math.max(16, (list.width - width) / 2)
                    width: Math.min(list.width - 32, 900)
                    z: list.dragged === row ? 10 : 0
                    leftPadding: 4
                    rightPadding: 8
                    topPadding: 10
                    bottomPadding: 10
                    implicitHeight: Math.max(72, implicitContentHeight + topPadding + bottomPadding)
                    hoverEnabled: true
                    activeFocusOnTab: true
                    opacity: annule ? 0.5 : 1
                    Behavior on opacity {
                        NumberAnimation { duration: 200 }
                    }
                    transform: Translate { y: row.dragOffset }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Dossier " + dossier + (adresse.length > 0 ? ", " + adresse : "")
                        + (annule ? ", absent" : "") + ", RDV " + rdvText
                    Accessible.description: "Entrée : ouvrir le dossier • Ctrl+↑/↓ : déplacer"
                    Accessible.onPressAction: page.openDossier(dossier)
                    onClicked: page.openDossier(dossier)
                    Keys.onReturnPressed: page.openDossier(dossier)
                    Keys.onEnterPressed: page.openDossier(dossier)
                    Keys.onPressed: event => view.moveKey(row, event)
                    onActiveFocusChanged: if (activeFocus) list.currentIndex = index

                    background: Rectangle {
                        radius: Theme.cardRadius
                        color: row.sameLieuCount > 1
                            ? (row.down ? "#E6DDF6" : row.hovered ? "#EFE9FA" : "#F4EFFB")
                            : (row.down ? "#ECEEF4" : row.hovered ? "#F7F8FB" : "white")
                        border.color: list.dragged === row ? Theme.brand : "#E3E6EE"
                        border.width: list.dragged === row ? 1.5 : 1
                        FocusRing {
                            control: row
                            baseRadius: Theme.cardRadius
                        }
                    }

                    contentItem: RowLayout {
                        spacing: 8

                        // Only the handle starts a drag; from the keyboard it moves the stop with ↑/↓.
                        ToolButton {
                            id: handle
                            objectName: "dragHandle_" + row.dossier
                            Layout.preferredWidth: 36
                            Layout.fillHeight: true
                            Accessible.name: "Déplacer le dossier " + row.dossier
                            Accessible.description: "Glisser, ou ↑/↓ au clavier"
                            Keys.onUpPressed: view.moveStop(row, -1)
                            Keys.onDownPressed: view.moveStop(row, 1)
                            Keys.onPressed: event => view.moveKey(row, event)
                            ToolTip.text: "Glisser pour réordonner"
                            ToolTip.visible: hovered && list.dragged === null
                            ToolTip.delay: 600
                            contentItem: Item {
                                VectorIcon {
                                    anchors.centerIn: parent
                                    width: 24
                                    height: 24
                                    strokePath: view.icons["drag"]
                                    strokeColor: list.dragged === row ? Theme.brand : "#9A9DAB"
                                    strokeWidth: 3.2
                                }
                            }
                            background: Rectangle {
                                radius: 8
                                color: handleArea.containsMouse || list.dragged === row ? "#EEF0F6" : "transparent"
                                FocusRing {
                                    control: handle
                                    gap: -1
                                }
                            }
                            MouseArea {
                                id: handleArea
                                anchors.fill: parent
                                hoverEnabled: true
                                preventStealing: true
                                cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                                property real startY: 0
                                onPressed: mouse => {
                                    startY = mapToItem(list.contentItem, mouse.x, mouse.y).y;
                                    list.dragged = row;
                                }
                                onPositionChanged: mouse => {
                                    if (list.dragged === row)
                                        row.dragOffset = mapToItem(list.contentItem, mouse.x, mouse.y).y - startY;
                                }
                                onReleased: view.dropRow(row)
                                onCanceled: {
                                    row.dragOffset = 0;
                                    list.dragged = null;
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10
                                Label {
                                    objectName: "dossierText"
                                    text: row.dossier
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    Layout.fillWidth: row.immat.length === 0
                                    Layout.maximumWidth: implicitWidth
                                    color: "#1B1D29"
                                    font.pixelSize: Theme.px(16)
                                    font.weight: Font.DemiBold
                                }
                                // The font's figures are of one width, so plates line up.
                                Label {
                                    objectName: "immatText"
                                    visible: row.immat.length > 0
                                    text: row.immat
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    Layout.maximumWidth: 120
                                    color: "#7A7D8C"
                                    font.pixelSize: Theme.px(14)
                                }
                                Item { Layout.fillWidth: true }
                            }
                            Label {
                                objectName: "adresseText"
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: row.adresse
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: "#3A3D4D"
                                font.pixelSize: Theme.px(14)
                            }
                            Flow {
                                Layout.fillWidth: true
                                Layout.topMargin: 2
                                spacing: 6
                                Chip {
                                    objectName: "sameLieuChip"
                                    visible: row.sameLieuCount > 1
                                    text: "MÊME LIEU ×" + row.sameLieuCount
                                    color: view.deepPurple
                                }
                                Chip {
                                    objectName: "etatChip"
                                    visible: row.etat.length > 0
                                    text: row.etat.toUpperCase()
                                    color: view.etatColor(row.etat)
                                }
                                Chip {
                                    objectName: "absentChip"
                                    visible: row.annule
                                    text: "ABSENT"
                                    color: view.redAccent
                                }
                                Label {
                                    objectName: "rdvText"
                                    height: 22
                                    verticalAlignment: Text.AlignVCenter
                                    text: "RDV: " + row.rdvText
                                    color: view.muted
                                    font.pixelSize: Theme.px(13)
                                }
                            }
                        }

                        VectorIcon {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            strokePath: view.icons["chevron"]
                            strokeColor: view.muted
                        }
                    }
                }
            }
        }
    }

    function etatColor(etat) {
        const code = etat.toUpperCase();
        return code === "ANNULE" ? redAccent : code === "TERMINE" ? "#4CAF50" : "#607D8B";
    }

    function clearSearch() {
        searchField.clear();
        // The field gives up the keyboard focus, as after a tap on the clear button.
        searchField.focus = false;
        list.forceActiveFocus();
    }

    // One step up (-1) or down (1), keeping the keyboard focus on the moved stop.
    function moveStop(row, step) {
        const from = row.index;
        const to = from + step;
        if (to < 0 || to >= list.count)
            return;
        const focused = view.Window.activeFocusItem;
        page._onReorder(from, step > 0 ? to + 1 : to);
        // The list hands its focus to its current row: make that the moved one, and keep the focus where it was.
        list.currentIndex = to;
        if (focused)
            focused.forceActiveFocus(Qt.TabFocusReason);
        list.positionViewAtIndex(to, ListView.Contain);
    }

    function moveKey(row, event) {
        if (!(event.modifiers & Qt.ControlModifier))
            return;
        if (event.key === Qt.Key_Up) {
            moveStop(row, -1);
            event.accepted = true;
        } else if (event.key === Qt.Key_Down) {
            moveStop(row, 1);
            event.accepted = true;
        }
    }

    // The dragged row lands in the gap nearest to its middle.
    function dropRow(row) {
        if (list.dragged !== row)
            return;
        const middle = row.y + row.dragOffset + row.height / 2;
        let gap = list.count;
        for (let i = 0; i < list.count; ++i) {
            const other = list.itemAtIndex(i);
            if (other && other !== row && middle < other.y + other.height / 2) {
                gap = i;
                break;
            }
            if (!other && i > row.index) {
                gap = i;
                break;
            }
        }
        const from = row.index;
        row.dragOffset = 0;
        list.dragged = null;
        if (gap !== from && gap !== from + 1)
            page._onReorder(from, gap);
    }

    // The day picker: a month at a time, from 1 January of last year to 31 December of next year. The arrows
    // move the day, Page ↑/↓ the month, Entrée picks and Échap cancels.
    Dialog {
        id: dayDialog
        objectName: "dayDialog"
        title: "Choisir le jour"
        modal: true
        anchors.centerIn: parent
        width: Math.min(view.width - 32, 360)
        Material.accent: Theme.brand
        font.capitalization: Font.MixedCase
        background: Rectangle {
            radius: Theme.cardRadius
            color: "white"
        }
        header: Label {
            text: dayDialog.title
            padding: 20
            bottomPadding: 0
            color: "#1B1D29"
            font.pixelSize: Theme.px(18)
            font.weight: Font.DemiBold
        }
        property int year
        property int month // 0 to 11, as MonthGrid counts
        property int day

        function openOnSelectedDay() {
            year = page.selectedYear;
            month = page.selectedMonth - 1;
            day = page.selectedDate;
            open();
        }
        function inRange(y) {
            return y >= page.firstYear && y <= page.lastYear;
        }
        function moveDays(n) {
            const d = new Date(year, month, day + n);
            if (!inRange(d.getFullYear()))
                return;
            year = d.getFullYear();
            month = d.getMonth();
            day = d.getDate();
        }
        function moveMonths(n) {
            const first = new Date(year, month + n, 1);
            if (!inRange(first.getFullYear()))
                return;
            const last = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
            year = first.getFullYear();
            month = first.getMonth();
            day = Math.min(day, last);
        }

        onOpened: grid.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: page.pickDay(year, month + 1, day)

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                IconButton {
                    objectName: "previousMonth"
                    iconName: "left"
                    label: "Mois précédent"
                    enabled: dayDialog.inRange(new Date(dayDialog.year, dayDialog.month - 1, 1).getFullYear())
                    onClicked: dayDialog.moveMonths(-1)
                }
                Label {
                    objectName: "monthTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: {
                        const name = grid.locale.standaloneMonthName(dayDialog.month);
                        return name.charAt(0).toUpperCase() + name.slice(1) + " " + dayDialog.year;
                    }
                    color: Theme.brand
                    font.pixelSize: Theme.px(16)
                    font.weight: Font.DemiBold
                }
                IconButton {
                    objectName: "nextMonth"
                    iconName: "chevron"
                    label: "Mois suivant"
                    enabled: dayDialog.inRange(new Date(dayDialog.year, dayDialog.month + 1, 1).getFullYear())
                    onClicked: dayDialog.moveMonths(1)
                }
            }
            DayOfWeekRow {
                Layout.fillWidth: true
                locale: grid.locale
                delegate: Label {
                    required property string shortName
                    text: shortName.charAt(0).toUpperCase() + shortName.slice(1, 3)
                    horizontalAlignment: Text.AlignHCenter
                    color: view.muted
                    font.pixelSize: Theme.px(12)
                }
            }
            MonthGrid {
                id: grid
                objectName: "monthGrid"
                Layout.fillWidth: true
                month: dayDialog.month
                year: dayDialog.year
                locale: Qt.locale("fr_FR")
                focus: true
                activeFocusOnTab: true
                Accessible.role: Accessible.Table
                Accessible.name: "Jour choisi : " + dayDialog.day + " " + grid.locale.standaloneMonthName(dayDialog.month) + " " + dayDialog.year
                Keys.onLeftPressed: dayDialog.moveDays(-1)
                Keys.onRightPressed: dayDialog.moveDays(1)
                Keys.onUpPressed: dayDialog.moveDays(-7)
                Keys.onDownPressed: dayDialog.moveDays(7)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_PageUp) {
                        dayDialog.moveMonths(-1);
                        event.accepted = true;
                    } else if (event.key === Qt.Key_PageDown) {
                        dayDialog.moveMonths(1);
                        event.accepted = true;
                    }
                }
                Keys.onReturnPressed: dayDialog.accept()
                Keys.onEnterPressed: dayDialog.accept()
                delegate: Rectangle {
                    id: cell
                    required property int day
                    required property int month
                    required property int year
                    required property bool today
                    readonly property bool inMonth: month === dayDialog.month
                    readonly property bool chosen: inMonth && day === dayDialog.day
                    implicitWidth: 38
                    implicitHeight: 38
                    radius: 19
                    color: chosen ? Theme.brand : cellArea.containsMouse && inMonth ? "#EEF0F6" : "transparent"
                    border.width: today && !chosen ? 1 : grid.visualFocus && chosen ? 2 : 0
                    border.color: grid.visualFocus && chosen ? "#4F6BED" : Theme.brand
                    Label {
                        anchors.centerIn: parent
                        text: cell.day
                        opacity: cell.inMonth ? 1 : 0.35
                        color: cell.chosen ? "white" : "#1B1D29"
                        font.pixelSize: Theme.px(14)
                        font.weight: cell.chosen ? Font.DemiBold : Font.Normal
                    }
                    MouseArea {
                        id: cellArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: cell.inMonth
                        onClicked: dayDialog.day = cell.day
                        onDoubleClicked: {
                            dayDialog.day = cell.day;
                            dayDialog.accept();
                        }
                    }
                }
            }
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            Button {
                objectName: "dayCancel"
                text: "Annuler"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "dayConfirm"
                text: "OK"
                flat: true
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.brand
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
