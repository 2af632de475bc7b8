import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell

// What a signed-in expert sees until the home screen exists: a greeting and the way out.
BrandedBackground {
    id: page
    signal signOutRequested

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 18

        Label {
            objectName: "greeting"
            Layout.alignment: Qt.AlignHCenter
            text: "Connecté"
            color: Theme.brand
            font.pixelSize: Theme.px(26)
            font.weight: Font.Bold
        }
        Button {
            id: signOut
            objectName: "signOutButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 220
            Layout.preferredHeight: 44
            focus: true
            text: "Déconnexion"
            font.capitalization: Font.MixedCase
            font.pixelSize: Theme.px(15)
            Material.foreground: "#C62828"
            background: Rectangle {
                radius: Theme.buttonRadius
                color: signOut.down ? "#FDECEA" : "white"
                border.color: "#C62828"
            }
            onClicked: page.signOutRequested()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }
}
