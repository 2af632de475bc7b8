import QtQuick
import Zentova.Shell

// A shield with a tick, drawn in the brand colour.
VectorIcon {
    property color color: Theme.brand
    viewWidth: 16
    viewHeight: 18
    fillColor: color
    fillPath: "M8 0 L16 3 L16 8 C16 13 12.5 16.5 8 18 C3.5 16.5 0 13 0 8 L0 3 Z"
    strokeColor: "white"
    strokePath: "M4.5 9 L7 11.5 L11.5 6.5"
}
