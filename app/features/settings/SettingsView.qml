import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Settings

// The settings screen: the form, kept on screen until "Enregistrer".
Page {
    id: view
    objectName: "settingsView"
    title: "Paramètres"
    property QtObject auth
    readonly property alias page: page
    signal settingsSaved

    SettingsPage {
        id: page
        auth: view.auth
        window: view.Window.window
        onSettingsSaved: view.settingsSaved()
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    header: ScreenBar {
        title: "Paramètres"
        secondary: true
    }

    // A caption above a field.
    component Caption: Label {
        Layout.fillWidth: true
        color: "#4A4D5C"
        font.pixelSize: Theme.px(13)
        font.weight: Font.Medium
    }

    // A switch with its title and an optional subtitle.
    component SwitchRow: RowLayout {
        id: row
        property string title
        property string subtitle
        property alias checked: control.checked
        property alias control: control
        signal toggled(bool checked)
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                Layout.fillWidth: true
                text: row.title
                wrapMode: Text.Wrap
                font.pixelSize: Theme.px(15)
                color: "#1B1D29"
            }
            Label {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: Theme.px(13)
                color: "#6B6F80"
            }
        }
        Switch {
            id: control
            objectName: row.objectName + "Control"
            Accessible.name: row.title
            Accessible.description: row.subtitle
            onToggled: row.toggled(checked)
            // Toggled by an assistive technology: the same as a click, so the setting follows.
            function flip() {
                if (!enabled)
                    return;
                toggle();
                toggled();
            }
            Accessible.onToggleAction: flip()
            Accessible.onPressAction: flip()
        }
    }

    // A choice list named by its caption; its default action opens the list, as a click does.
    component ChoiceList: ComboBox {
        property string caption
        Layout.fillWidth: true
        // The locked state is spoken: Qt 6.4 reports no disabled state to assistive technologies.
        property string lockedReason: "Indisponible"
        Accessible.name: caption
        Accessible.description: enabled ? displayText : lockedReason
        Accessible.onPressAction: {
            if (enabled)
                popup.open();
        }
        // The read-only text inside repeats the value the list already gives.
        Component.onCompleted: contentItem.Accessible.ignored = true
    }

    // A text field named by its caption.
    component CaptionedField: TextField {
        property string caption
        Layout.fillWidth: true
        Accessible.name: caption
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentHeight: form.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(scroller.width - 32, 720)
            spacing: 14

            Card {
                objectName: "profileCard"
                visible: page.profileName.length > 0 || page.profileEmail.length > 0 || page.profileJobTitle.length > 0
                Layout.fillWidth: true
                RowLayout {
                    spacing: 14
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        radius: 22
                        color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.08)
                        AppIcon {
                            anchors.centerIn: parent
                            name: "person"
                            color: Theme.brand
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: "Profil"
                            color: Theme.brand
                            font.pixelSize: Theme.px(16)
                            font.weight: Font.DemiBold
                        }
                        Label {
                            objectName: "profileName"
                            visible: page.profileName.length > 0
                            text: "Nom : " + page.profileName
                        }
                        Label {
                            objectName: "profileEmail"
                            visible: page.profileEmail.length > 0
                            text: "Email : " + page.profileEmail
                        }
                        Label {
                            objectName: "profileJobTitle"
                            visible: page.profileJobTitle.length > 0
                            text: "Poste : " + page.profileJobTitle
                        }
                    }
                }
            }

            Card {
                Layout.fillWidth: true
                columnSpacing: 6
                Caption { text: initials.caption }
                CaptionedField {
                    id: initials
                    objectName: "initialsField"
                    caption: "Initiales de l’expert"
                    text: page.initialsText
                    onTextEdited: page.initialsText = text
                }
                Caption {
                    text: region.caption
                    Layout.topMargin: 8
                }
                ChoiceList {
                    id: region
                    objectName: "regionCombo"
                    caption: "Plaque de rattachement"
                    model: page.regionLabels
                    currentIndex: page.regionIndex
                    displayText: currentIndex < 0 ? "Choisir une plaque" : currentText
                    onActivated: index => page.regionIndex = index
                }
                Caption {
                    text: imageSize.caption
                    Layout.topMargin: 8
                }
                ChoiceList {
                    id: imageSize
                    objectName: "imageSizeCombo"
                    caption: "Taille des images envoyées"
                    model: page.imageSizeLabels
                    currentIndex: page.imageSizeIndex
                    onActivated: index => page.imageSizeIndex = index
                }
            }

            Card {
                title: "Orientation"
                Layout.fillWidth: true
                SwitchRow {
                    objectName: "orientationSwitch"
                    title: "Verrouiller en portrait"
                    subtitle: "Desactiver pour autoriser portrait/paysage"
                    checked: page.orientationLock
                    onToggled: on => page.orientationLock = on
                }
            }

            Card {
                title: "Nettoyage auto des photos envoyées"
                Layout.fillWidth: true
                SwitchRow {
                    objectName: "cleanupSwitch"
                    title: "Activer le nettoyage automatique"
                    checked: page.cleanupEnabled
                    onToggled: on => page.cleanupEnabled = on
                }
                Caption {
                    text: retention.caption
                    Layout.topMargin: 4
                }
                ChoiceList {
                    id: retention
                    objectName: "retentionCombo"
                    caption: "Conserver les photos envoyées"
                    lockedReason: "Indisponible tant que le nettoyage automatique est désactivé"
                    enabled: page.cleanupEnabled
                    model: page.retentionLabels
                    currentIndex: page.retentionIndex
                    onActivated: index => page.chooseRetention(index)
                }
                Caption {
                    visible: page.customDaysVisible
                    text: customDays.caption
                }
                CaptionedField {
                    id: customDays
                    objectName: "customDaysField"
                    caption: "Nombre de jours"
                    visible: page.customDaysVisible
                    text: page.customDaysText
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator { regularExpression: /[0-9]{0,5}/ }
                    rightPadding: suffix.implicitWidth + 12
                    onTextEdited: page.customDaysText = text
                    Label {
                        id: suffix
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: "jours"
                        color: "#6B6F80"
                    }
                }
                RowLayout {
                    Layout.topMargin: 4
                    spacing: 14
                    Button {
                        id: cleanNow
                        objectName: "cleanNowButton"
                        text: "Nettoyer maintenant"
                        leftPadding: 18
                        rightPadding: 18
                        Material.foreground: Theme.brand
                        // Busy while a clean-up runs.
                        enabled: !page.cleaning
                        background: Rectangle {
                            implicitHeight: 40
                            radius: Theme.buttonRadius
                            color: cleanNow.down ? "#D9DCEC" : cleanNow.hovered ? "#E1E4F1" : "#E8EAF4"
                            opacity: cleanNow.enabled ? 1 : 0.6
                            FocusRing {
                                control: cleanNow
                            }
                        }
                        Accessible.name: text
                        Accessible.description: enabled ? "" : "Indisponible pendant le nettoyage"
                        Accessible.onPressAction: if (enabled) clicked()
                        onClicked: page.runCleanupNow()
                    }
                    BusyIndicator {
                        visible: page.cleaning
                        running: visible
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                    }
                }
                Label {
                    objectName: "nextCleanupLabel"
                    Layout.fillWidth: true
                    text: page.nextCleanupLabel
                    wrapMode: Text.Wrap
                    color: "#7A7E8E"
                    font.pixelSize: Theme.px(12)
                }
            }

            Card {
                title: "Fonctionnalités avancées"
                Layout.fillWidth: true
                columnSpacing: 12
                ColumnLayout {
                    objectName: "singleLensLine"
                    visible: page.lensLabels.length < 2
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: "Objectif"
                        font.pixelSize: Theme.px(15)
                        color: "#1B1D29"
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Objectif standard (un seul disponible sur cet appareil)"
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.px(13)
                        color: "#6B6F80"
                    }
                }
                ColumnLayout {
                    visible: page.lensLabels.length >= 2
                    Layout.fillWidth: true
                    spacing: 4
                    Caption { text: lens.caption }
                    ChoiceList {
                        id: lens
                        objectName: "lensCombo"
                        caption: "Objectif par défaut"
                        model: page.lensLabels
                        currentIndex: page.selectedLens
                        onActivated: index => page.selectedLens = index
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "L'objectif choisi sera utilisé automatiquement à l'ouverture de la caméra."
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.px(13)
                        color: "#6B6F80"
                    }
                }
                SwitchRow {
                    objectName: "plateScannerSwitch"
                    title: "Reconnaissance de plaque"
                    subtitle: "Affiche le bouton scanner dans la saisie du dossier. Désactiver pour réduire la consommation mémoire."
                    checked: page.plateScanner
                    onToggled: on => page.plateScanner = on
                }
                SwitchRow {
                    objectName: "gpsSwitch"
                    title: "Géolocaliser les photos"
                    subtitle: "Intègre les coordonnées GPS dans les métadonnées EXIF. Désactiver accélère la prise de photo."
                    checked: page.gps
                    onToggled: on => page.gps = on
                }
                SwitchRow {
                    objectName: "watermarkSwitch"
                    title: "Incruster la date sur les photos"
                    subtitle: "Affiche la date et l'heure directement sur l'image. Désactiver accélère l'enregistrement."
                    checked: page.watermark
                    onToggled: on => page.watermark = on
                }
            }

            Card {
                Layout.fillWidth: true
                columnSpacing: 6
                Caption { text: apiUrl.caption }
                CaptionedField {
                    id: apiUrl
                    objectName: "apiUrlField"
                    caption: "URL de l'API"
                    text: page.apiUrlText
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextEdited: page.apiUrlText = text
                }
            }

            Button {
                id: save
                objectName: "saveButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                text: "Enregistrer"
                Material.foreground: "white"
                font.pixelSize: Theme.px(16)
                font.weight: Font.DemiBold
                background: Rectangle {
                    radius: Theme.buttonRadius
                    color: save.down ? Qt.darker(Theme.brand, 1.3) : save.hovered ? Qt.lighter(Theme.brand, 1.25) : Theme.brand
                    FocusRing {
                        control: save
                    }
                }
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: page.savePrefs()
            }
        }
    }
}
