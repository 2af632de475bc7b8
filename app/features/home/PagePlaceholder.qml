import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zentova.Shell

// A page whose screen is not part of this build: its symbol and title.
Item {
    id: placeholder
    property string title
    property string iconName

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            radius: 20
            color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.08)
            AppIcon {
                anchors.centerIn: parent
                width: 34
                height: 34
                name: placeholder.iconName
                color: Theme.brand
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: placeholder.title
            color: Theme.brand
            font.pixelSize: Theme.px(20)
            font.weight: Font.DemiBold
        }
    }
}
