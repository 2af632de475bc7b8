import QtQuick
import QtQuick.Controls
import Zentova.Shell

// A round button showing a line icon; its tooltip is its accessible name.
ToolButton {
    id: button
    // The icon's stroke, drawn in a 24 × 24 box.
    property string strokePath
    property string label
    property color tint: Theme.brand
    property color disabledTint: "#9A9DAB"

    implicitWidth: 44
    implicitHeight: 44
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
        VectorIcon {
            anchors.centerIn: parent
            width: 22
            height: 22
            strokePath: button.strokePath
            strokeColor: button.enabled ? button.tint : button.disabledTint
        }
    }
    FocusRing {
        gap: -2
        baseRadius: 20
    }
}
