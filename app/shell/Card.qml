import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell

// A white card with a soft border, holding a column of content.
Pane {
    id: card
    property string title
    default property alias content: column.data
    property alias columnSpacing: column.spacing

    padding: 16
    Material.elevation: 0
    background: Rectangle {
        radius: Theme.cardRadius
        color: "white"
        border.color: "#E3E6EE"
    }

    contentItem: ColumnLayout {
        id: column
        spacing: 8
        Label {
            visible: card.title.length > 0
            Layout.fillWidth: true
            text: card.title
            color: Theme.brand
            font.pixelSize: Theme.px(16)
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
    }
}
