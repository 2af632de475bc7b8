import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentova.Shell

// A rounded pill with a shield and a short reassurance.
Rectangle {
    id: pill
    property alias text: label.text

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.06)
    border.color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.16)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 8
        ShieldIcon {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 18
        }
        Label {
            id: label
            color: Theme.brand
            font.pixelSize: Theme.px(13)
            font.weight: Font.Medium
        }
    }
}
