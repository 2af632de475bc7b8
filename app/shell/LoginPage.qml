import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell

// The login screen: logo, product and maker, the promise of a secure sign-in, the last error and the
// login button, over the branded background. While the sign-in waits for the browser, "Annuler" ends it.
BrandedBackground {
    id: page

    property bool busy: false
    property string errorText: ""
    property string version: ""
    signal loginRequested
    signal cancelRequested

    // The keyboard follows the button that can act: "Annuler" while waiting, "Se connecter" otherwise,
    // also when the screen comes back after a sign-out (the focus was in the home screen's drawer).
    onBusyChanged: (busy ? cancelButton : loginButton).forceActiveFocus()
    Component.onCompleted: (busy ? cancelButton : loginButton).forceActiveFocus()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, page.width - 48)
        spacing: 12

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 64
            Layout.preferredWidth: 64 * (implicitWidth > 0 ? implicitWidth / implicitHeight : 1)
            source: "qrc:/zentova/assets/logo_application.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: "Photos Pexaro"
            color: Theme.brand
            font.pixelSize: Theme.px(26)
            font.weight: Font.Bold
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "ZENTOVA"
            color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.65)
            font.pixelSize: Theme.px(12)
            font.weight: Font.DemiBold
            font.letterSpacing: 4
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 6
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Capturer, organiser et envoyer ses photos en toute securite."
            color: "#4A4E63"
            font.pixelSize: Theme.px(15)
        }
        InfoPill {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: "Authentification securisee"
        }
        Label {
            objectName: "loginError"
            Layout.fillWidth: true
            visible: page.errorText.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.errorText
            color: "#C62828"
            font.pixelSize: Theme.px(13)
        }
        Button {
            id: loginButton
            objectName: "loginButton"
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.preferredHeight: 48
            enabled: !page.busy
            focus: true
            highlighted: true
            // Read by screen readers; the label inside shows it.
            text: page.busy ? "Connexion…" : "Se connecter"
            Accessible.name: text
            // Qt 6.4 tells assistive technologies of no disabled state: the description does.
            Accessible.description: enabled ? "" : "Indisponible pendant la connexion"
            Material.background: Theme.brand
            font.capitalization: Font.MixedCase
            background: Rectangle {
                radius: Theme.buttonRadius
                color: loginButton.enabled ? (loginButton.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand)
                                           : Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.45)
                FocusRing {
                    control: loginButton
                }
            }
            contentItem: RowLayout {
                spacing: 10
                Item {
                    Layout.fillWidth: true
                }
                BusyIndicator {
                    objectName: "loginBusy"
                    visible: page.busy
                    running: page.busy
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    Material.accent: "white"
                }
                LoginIcon {
                    visible: !page.busy
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                }
                Label {
                    objectName: "loginButtonText"
                    text: loginButton.text
                    color: "white"
                    font.pixelSize: Theme.px(16)
                    font.weight: Font.DemiBold
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            onClicked: page.loginRequested()
            Accessible.onPressAction: if (enabled) clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
        Button {
            id: cancelButton
            objectName: "cancelSignInButton"
            Layout.alignment: Qt.AlignHCenter
            visible: page.busy
            flat: true
            text: "Annuler"
            font.capitalization: Font.MixedCase
            font.pixelSize: Theme.px(15)
            Material.foreground: Theme.brand
            Accessible.name: "Annuler"
            Accessible.description: "Arrête d’attendre la connexion dans le navigateur"
            onClicked: page.cancelRequested()
            Accessible.onPressAction: if (enabled) clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
        Label {
            objectName: "versionLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            text: page.version
            color: "#8A8EA3"
            font.pixelSize: Theme.px(12)
        }
    }
}
