import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Tournees

// One dossier of the round: GENERAL (vehicle, company, claim facts, alerts) and DETAILS (vehicle-seen
// notification, absence, repairer and insured party), with the photo screen and a refresh on the bar.
Page {
    id: view
    objectName: "dossierView"
    title: dossier
    // Given by the rounds screen when it opens this one.
    property string dossier
    property QtObject auth
    readonly property alias page: page
    readonly property alias notifyDialog: notifyDialog
    readonly property color muted: "#757575"
    readonly property color ink: "#424242"

    DossierPage {
        id: page
        dossier: view.dossier
        auth: view.auth
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    // Line drawings of this screen, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "refresh": "M19.5 12 A7.5 7.5 0 1 1 17.3 6.7 M17.6 2.9 L17.6 6.9 L13.6 6.9",
        "car": "M5 16.5 L5 12 L7 7.5 C7.3 6.8 7.9 6.5 8.6 6.5 L15.4 6.5 C16.1 6.5 16.7 6.8 17 7.5 L19 12 L19 16.5 Z M5 12 L19 12 M5 16.5 L5 18.5 L7.5 18.5 L7.5 16.5 M16.5 16.5 L16.5 18.5 L19 18.5 L19 16.5 M8 14.3 L8.2 14.3 M15.8 14.3 L16 14.3",
        "company": "M4 20.5 L20 20.5 M5.5 20.5 L5.5 4.5 L14.5 4.5 L14.5 20.5 M14.5 9.5 L18.5 9.5 L18.5 20.5 M8.5 8 L11.5 8 M8.5 11.5 L11.5 11.5 M8.5 15 L11.5 15",
        "warning": "M12 3.5 L21 19.5 L3 19.5 Z M12 9.5 L12 14 M12 16.6 L12 16.8",
        "error": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M12 7.5 L12 13 M12 16.2 L12 16.4",
        "calendar": "M4 6 L20 6 L20 20 L4 20 Z M4 10 L20 10 M8 3.5 L8 7.5 M16 3.5 L16 7.5",
        "eye": "M2.5 12 C5 7.5 8.3 5.5 12 5.5 C15.7 5.5 19 7.5 21.5 12 C19 16.5 15.7 18.5 12 18.5 C8.3 18.5 5 16.5 2.5 12 Z M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12",
        "glass": "M4.5 4.5 L19.5 4.5 L19.5 19.5 L4.5 19.5 Z M12 4.5 L10 10 L14 12.5 L11.5 19.5 M10 10 L4.5 12",
        "impact": "M12 2.5 L13.8 8.2 L19.5 6 L16 10.8 L21.5 13.5 L15.5 14.5 L16.8 20.5 L12 16.8 L7.2 20.5 L8.5 14.5 L2.5 13.5 L8 10.8 L4.5 6 L10.2 8.2 Z",
        "place": "M12 21 C12 21 5 14.8 5 9.8 A7 7 0 0 1 19 9.8 C19 14.8 12 21 12 21 Z M14.5 9.8 A2.5 2.5 0 1 1 9.5 9.8 A2.5 2.5 0 1 1 14.5 9.8",
        "euro": "M17.5 6.5 A7 7 0 1 0 17.5 17.5 M4.5 10.5 L13.5 10.5 M4.5 13.5 L13.5 13.5",
        "tool": "M14.5 4 A4.5 4.5 0 0 0 10.2 9.8 L3.8 16.2 A1.9 1.9 0 0 0 6.5 18.9 L12.9 12.5 A4.5 4.5 0 0 0 18.7 8.2 L16 10.5 L13.5 10 L13 7.5 L15.5 4.8 Z",
        "person": "M15.5 8 A3.5 3.5 0 1 1 8.5 8 A3.5 3.5 0 1 1 15.5 8 M4.5 20 C5.5 15.8 8.5 14 12 14 C15.5 14 18.5 15.8 19.5 20",
        "info": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M12 11 L12 16.5 M12 7.6 L12 7.8"
    })

    component Glyph: VectorIcon {
        property string name
        property color color: view.muted
        implicitWidth: 18
        implicitHeight: 18
        strokePath: view.icons[name] || ""
        strokeColor: color
    }

    // A round icon button on the brand bar; its tooltip is its accessible name.
    component BarButton: ToolButton {
        id: barButton
        property string iconName
        property string label
        implicitWidth: 48
        implicitHeight: 48
        Accessible.name: label
        // Qt 6.4 reports no disabled state to assistive technologies: the description says it.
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
                visible: barButton.iconName === "camera"
                name: "camera"
                color: "white"
                opacity: barButton.enabled ? 1 : 0.45
            }
            VectorIcon {
                anchors.centerIn: parent
                visible: barButton.iconName !== "camera"
                width: 24
                height: 24
                strokePath: view.icons[barButton.iconName] || ""
                strokeColor: "white"
                opacity: barButton.enabled ? 1 : 0.45
            }
        }
        FocusRing {
            gap: -4
            baseRadius: 24
            border.color: "white"
        }
    }

    // A dark grey band with a white icon and the title in capitals.
    component Section: Rectangle {
        id: section
        property string title
        property string iconName
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 40
        radius: 6
        color: "#7A7A7A"
        Accessible.role: Accessible.Heading
        Accessible.name: sectionTitle.text
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 10
            Glyph {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                name: section.iconName
                color: "white"
            }
            Label {
                id: sectionTitle
                objectName: "sectionTitle"
                Layout.fillWidth: true
                text: section.title.toUpperCase()
                color: "white"
                elide: Text.ElideRight
                font.pixelSize: Theme.px(15)
                font.weight: Font.Bold
                font.letterSpacing: 0.4
            }
        }
    }

    // An icon, "label : " in grey, then the value (bold black when highlighted).
    component Line: RowLayout {
        id: lineRow
        property string iconName
        property string label
        property string value
        property bool highlight: false
        Layout.fillWidth: true
        spacing: 10
        Glyph {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            name: lineRow.iconName
        }
        Label {
            Layout.alignment: Qt.AlignTop
            text: lineRow.label + " : "
            color: view.muted
            font.pixelSize: Theme.px(15)
        }
        Label {
            objectName: "lineValue"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: lineRow.value
            color: lineRow.highlight ? "black" : view.ink
            wrapMode: Text.Wrap
            font.pixelSize: Theme.px(15)
            font.weight: lineRow.highlight ? Font.Bold : Font.Normal
        }
    }

    // A person or business: the name in bold, then the town and the address when there are some.
    component Contact: Card {
        id: contactCard
        property var person: ({})
        Layout.fillWidth: true
        columnSpacing: 4
        Label {
            objectName: "contactName"
            Layout.fillWidth: true
            text: contactCard.person.nom || "--"
            color: "black"
            wrapMode: Text.Wrap
            font.pixelSize: Theme.px(16)
            font.weight: Font.Bold
        }
        Label {
            objectName: "contactTown"
            Layout.fillWidth: true
            visible: text.length > 0
            text: contactCard.person.ville || ""
            color: view.ink
            wrapMode: Text.Wrap
            font.pixelSize: Theme.px(15)
        }
        Label {
            objectName: "contactAddress"
            Layout.fillWidth: true
            visible: text.length > 0
            text: contactCard.person.adresse || ""
            color: view.ink
            wrapMode: Text.Wrap
            font.pixelSize: Theme.px(15)
        }
    }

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
            Label {
                objectName: "screenTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                text: view.title
                color: "white"
                elide: Text.ElideRight
                font.pixelSize: Theme.px(20)
                font.weight: Font.DemiBold
            }
            BarButton {
                objectName: "photoButton"
                iconName: "camera"
                label: "Prendre une photo"
                enabled: !page.loading
                onClicked: page.openPhotoPage()
            }
            BarButton {
                objectName: "refreshButton"
                iconName: "refresh"
                label: "Actualiser"
                enabled: !page.loading
                onClicked: page.reload()
            }
        }
    }

    footer: TabBar {
        id: tabs
        objectName: "tabBar"
        currentIndex: page.tab
        onCurrentIndexChanged: page.tab = currentIndex
        Material.accent: Theme.brand
        Material.foreground: Theme.brand
        Material.background: "white"
        Material.elevation: 4
        font.capitalization: Font.MixedCase
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        Repeater {
            model: ["GENERAL", "DETAILS"]
            delegate: TabButton {
                required property string modelData
                required property int index
                objectName: "tab_" + modelData
                text: modelData
                Accessible.name: text
                // Selects the tab as a tap does (emitting clicked() alone would not).
                Accessible.onPressAction: tabs.setCurrentIndex(index)
                implicitHeight: 56
                FocusRing {
                    gap: -4
                    baseRadius: 4
                }
            }
        }
    }

    BusyIndicator {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        running: page.loading
        visible: running
        Material.accent: Theme.brand
    }

    ColumnLayout {
        objectName: "errorState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: !page.loading && page.errorText.length > 0
        spacing: 12
        Glyph {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            name: "error"
            color: "#C62828"
        }
        Label {
            objectName: "errorText"
            Layout.fillWidth: true
            text: page.errorText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: "#3A3D4D"
            font.pixelSize: Theme.px(15)
        }
    }

    Label {
        objectName: "emptyText"
        anchors.centerIn: parent
        visible: !page.loading && page.errorText.length === 0 && !page.hasDetail
        text: "Aucune donnée"
        color: view.muted
        font.pixelSize: Theme.px(15)
    }

    ScrollView {
        id: scroller
        objectName: "content"
        anchors.fill: parent
        visible: !page.loading && page.errorText.length === 0 && page.hasDetail
        contentWidth: availableWidth
        clip: true

        Item {
            width: scroller.availableWidth
            implicitHeight: (page.tab === 0 ? general.implicitHeight : details.implicitHeight) + 32

            // GENERAL
            ColumnLayout {
                id: general
                objectName: "generalTab"
                visible: page.tab === 0
                width: Math.min(parent.width - 32, 760)
                x: (parent.width - width) / 2
                y: 16
                spacing: 10

                Card {
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 12
                        Glyph {
                            Layout.preferredWidth: 28
                            Layout.preferredHeight: 28
                            name: "car"
                            color: Theme.brand
                        }
                        Label {
                            objectName: "carTitle"
                            Layout.fillWidth: true
                            text: page.detail.carTitle || ""
                            color: "black"
                            elide: Text.ElideRight
                            font.pixelSize: Theme.px(18)
                            font.weight: Font.Bold
                        }
                    }
                }
                Section {
                    objectName: "vehicleSection"
                    title: page.detail.vehicleSection || ""
                    iconName: "car"
                }
                Card {
                    Layout.fillWidth: true
                    Label {
                        objectName: "vehicleText"
                        Layout.fillWidth: true
                        text: page.detail.vehicule || "-"
                        color: "black"
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.px(19)
                        font.weight: Font.DemiBold
                    }
                    // The record has nothing for these two places yet.
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: "-"
                            color: view.muted
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Label {
                            text: "-"
                            color: view.muted
                        }
                    }
                }
                Section {
                    objectName: "companySection"
                    title: page.detail.companySection || ""
                    iconName: "company"
                }
                Card {
                    objectName: "factsCard"
                    Layout.fillWidth: true
                    columnSpacing: 10
                    Repeater {
                        model: page.detail.lines || []
                        delegate: Line {
                            required property var modelData
                            objectName: "line_" + modelData.label
                            iconName: modelData.icon
                            label: modelData.label
                            value: modelData.value
                            highlight: modelData.highlight
                        }
                    }
                }
                Section {
                    objectName: "alertSection"
                    title: "ALERTES"
                    iconName: "warning"
                }
                Card {
                    objectName: "alertCard"
                    Layout.fillWidth: true
                    Repeater {
                        model: page.detail.alertes || []
                        delegate: RowLayout {
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 10
                            Glyph {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                name: "error"
                                color: "#D32F2F"
                            }
                            Label {
                                objectName: "alertText"
                                Layout.fillWidth: true
                                text: modelData
                                color: "#D32F2F"
                                wrapMode: Text.Wrap
                                font.pixelSize: Theme.px(15)
                                font.weight: Font.Medium
                            }
                        }
                    }
                    Label {
                        objectName: "noAlert"
                        visible: (page.detail.alertes || []).length === 0
                        text: "Aucune alerte"
                        color: view.muted
                        font.pixelSize: Theme.px(15)
                    }
                }
            }

            // DETAILS
            ColumnLayout {
                id: details
                objectName: "detailsTab"
                visible: page.tab === 1
                width: general.width
                x: general.x
                y: 16
                spacing: 10

                Card {
                    Layout.fillWidth: true
                    Button {
                        id: notifyButton
                        objectName: "notifyButton"
                        Layout.fillWidth: true
                        text: "Véhicule vu — envoyer mail"
                        enabled: !page.loading && !page.notifying
                        font.capitalization: Font.MixedCase
                        font.pixelSize: Theme.px(15)
                        Material.foreground: "white"
                        Accessible.name: text
                        Accessible.description: enabled ? "" : "Indisponible"
                        Accessible.onPressAction: if (enabled) clicked()
                        background: Rectangle {
                            implicitHeight: 44
                            radius: Theme.buttonRadius
                            color: !notifyButton.enabled ? "#D9DBE3"
                                : notifyButton.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
                            FocusRing {
                                control: notifyButton
                            }
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Item {
                                Layout.fillWidth: true
                            }
                            AppIcon {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                name: "send"
                                color: "white"
                            }
                            Label {
                                text: notifyButton.text
                                color: "white"
                                font: notifyButton.font
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                        }
                        onClicked: notifyDialog.openFresh()
                    }
                    Label {
                        objectName: "notifyNote"
                        Layout.fillWidth: true
                        text: "Envoie POST /notification (dossier + site + initiale + commentaire)."
                        color: view.muted
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.px(13)
                    }
                }
                Card {
                    Layout.fillWidth: true
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                text: "Véhicule absent"
                                color: "black"
                                font.pixelSize: Theme.px(16)
                                font.weight: Font.Medium
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: absentSwitch.toggle(), absentSwitch.toggled()
                                }
                            }
                            Label {
                                objectName: "absentSubtitle"
                                Layout.fillWidth: true
                                text: "Sera ignoré dans l’itinéraire MAP"
                                color: view.muted
                                wrapMode: Text.Wrap
                                font.pixelSize: Theme.px(13)
                            }
                        }
                        Switch {
                            id: absentSwitch
                            objectName: "absentSwitch"
                            checked: page.absent
                            Material.accent: Theme.brand
                            Accessible.name: "Véhicule absent"
                            Accessible.description: "Sera ignoré dans l’itinéraire MAP"
                            // A screen reader's toggle sets `checked` without `toggled`: route it like a tap.
                            Accessible.onToggleAction: page.toggleAbsent(!page.absent)
                            // The page holds the truth: the switch follows it again after each use.
                            onToggled: {
                                page.toggleAbsent(checked);
                                checked = Qt.binding(() => page.absent);
                            }
                            FocusRing {
                                gap: -2
                                baseRadius: height / 2
                            }
                        }
                    }
                }
                Section {
                    objectName: "repairerSection"
                    title: "RÉPARATEUR"
                    iconName: "tool"
                }
                Contact {
                    objectName: "repairerCard"
                    person: page.detail.reparateur || ({})
                }
                Section {
                    objectName: "insuredSection"
                    title: "ASSURÉ"
                    iconName: "person"
                }
                Contact {
                    objectName: "insuredCard"
                    person: page.detail.assure || ({})
                }
            }
        }
    }

    // "Véhicule vu — envoyer mail": an optional comment, then the page sends it.
    Dialog {
        id: notifyDialog
        objectName: "notifyDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(view.width - 32, 460)
        modal: true
        title: "Véhicule vu — envoyer mail"
        Material.theme: Material.Light
        Material.primary: Theme.brand
        Material.accent: Theme.brand
        font.pixelSize: Theme.px(14)
        font.capitalization: Font.MixedCase
        background: Rectangle {
            radius: Theme.cardRadius
            color: "white"
        }

        function openFresh() {
            commentField.text = "";
            open();
        }
        function send() {
            const comment = commentField.text;
            close();
            page.notifyVehicleSeen(comment);
        }
        onOpened: commentField.forceActiveFocus()

        contentItem: ColumnLayout {
            spacing: 10
            Label {
                objectName: "notifyDossier"
                Layout.fillWidth: true
                text: "Dossier: " + view.dossier
                color: "#3A3D4D"
                wrapMode: Text.Wrap
            }
            Label {
                text: "Commentaire (optionnel)"
                color: "#4A4D5C"
                font.pixelSize: Theme.px(13)
                font.weight: Font.Medium
            }
            ScrollView {
                id: commentScroll
                Layout.fillWidth: true
                // Grows with the text up to three lines, then scrolls.
                Layout.preferredHeight: Math.min(commentField.implicitHeight,
                    commentField.topPadding + commentField.bottomPadding
                    + 3 * commentField.font.pixelSize * 1.45)
                TextArea {
                    id: commentField
                    objectName: "commentField"
                    wrapMode: TextEdit.Wrap
                    Accessible.name: "Commentaire (optionnel)"
                    // Tab leaves the field instead of writing a tab character.
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: notifyCancel
                }
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: Item {}
            Button {
                id: notifyCancel
                objectName: "notifyCancel"
                text: "Annuler"
                flat: true
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: notifyDialog.close()
            }
            Button {
                id: notifySend
                objectName: "notifySend"
                text: "Envoyer"
                Material.foreground: "white"
                leftPadding: 16
                rightPadding: 18
                Accessible.name: text
                Accessible.onPressAction: clicked()
                background: Rectangle {
                    implicitHeight: 40
                    radius: Theme.buttonRadius
                    color: notifySend.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
                    FocusRing {
                        control: notifySend
                    }
                }
                contentItem: RowLayout {
                    spacing: 6
                    AppIcon {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        name: "send"
                        color: "white"
                    }
                    Label {
                        text: notifySend.text
                        color: "white"
                        font: notifySend.font
                    }
                }
                onClicked: notifyDialog.send()
            }
        }
    }
}
