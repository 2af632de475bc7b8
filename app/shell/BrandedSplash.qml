import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentova.Shell

// Shown while the stored sign-in is checked: the first frame of the window.
BrandedBackground {
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 80
            Layout.preferredWidth: 80 * (implicitWidth > 0 ? implicitWidth / implicitHeight : 1)
            source: "qrc:/zentova/assets/lumzor.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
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
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            running: true
        }
    }
}
