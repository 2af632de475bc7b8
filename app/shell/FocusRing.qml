import QtQuick
import Zentova.Shell

// The keyboard focus around a control with a drawn background: a ring just outside its edge, shown while
// the focus came from the keyboard.
Rectangle {
    id: ring
    // The control whose focus is shown; by default the item the ring sits in.
    property Item control: parent
    property real gap: 3
    property real baseRadius: Theme.buttonRadius

    anchors.fill: parent
    anchors.margins: -gap
    radius: baseRadius + gap
    color: "transparent"
    border.width: 2
    border.color: "#4F6BED"
    visible: ring.control !== null && ring.control.visualFocus === true
}
