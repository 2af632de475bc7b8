import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell

// The top bar of a screen: brand colour, an optional leading button (back arrow or drawer) and the title.
ToolBar {
    id: bar
    property string title
    // "back", "menu" or "" for none.
    property string leading
    // Shown on a small white tile before the title.
    property url logo
    // A page's own bar below the home screen's: white, with the title in the brand colour.
    property bool secondary: false
    readonly property color contentColor: secondary ? Theme.brand : "white"
    // What screen readers and the tooltip call the leading button.
    readonly property string leadingName: leading === "menu" ? "Ouvrir le menu" : leading === "back" ? "Retour" : ""
    readonly property alias leadingButton: leadingButton
    signal leadingClicked

    Material.background: secondary ? "white" : Theme.brand
    Material.foreground: contentColor
    Material.elevation: secondary ? 0 : 2
    implicitHeight: secondary ? 48 : 56

    Rectangle {
        visible: bar.secondary
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: "#E3E6EE"
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.leading.length > 0 ? 4 : 16
        anchors.rightMargin: 8
        spacing: 8
        ToolButton {
            id: leadingButton
            objectName: bar.leading + "Button"
            visible: bar.leading.length > 0
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            Accessible.name: bar.leadingName
            ToolTip.text: bar.leadingName
            ToolTip.visible: hovered && bar.leadingName.length > 0
            ToolTip.delay: 600
            contentItem: Item {
                AppIcon {
                    anchors.centerIn: parent
                    name: bar.leading
                    color: bar.contentColor
                }
            }
            onClicked: bar.leadingClicked()
            Accessible.onPressAction: if (enabled) clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            // The Material ripple is faint on the brand colour: a ring marks the keyboard focus.
            FocusRing {
                gap: -4
                baseRadius: 24
                border.color: bar.secondary ? "#4F6BED" : "white"
            }
        }
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Rectangle {
                visible: bar.logo.toString().length > 0
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 8
                color: "white"
                Image {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    sourceSize: Qt.size(48, 48)
                    source: bar.logo
                    mipmap: true
                }
            }
            Label {
                objectName: "screenTitle"
                Layout.fillWidth: true
                text: bar.title
                color: bar.contentColor
                elide: Text.ElideRight
                font.pixelSize: Theme.px(bar.secondary ? 17 : 20)
                font.weight: Font.DemiBold
            }
        }
    }
}
