import QtQuick
import QtQuick.Shapes
import Zentova.Shell

// A shield with a tick, drawn in the brand colour.
Shape {
    id: icon
    property color color: Theme.brand
    implicitWidth: 16
    implicitHeight: 18
    antialiasing: true

    ShapePath {
        strokeWidth: -1
        fillColor: icon.color
        scale: Qt.size(icon.width / 16, icon.height / 18)
        PathSvg {
            path: "M8 0 L16 3 L16 8 C16 13 12.5 16.5 8 18 C3.5 16.5 0 13 0 8 L0 3 Z"
        }
    }
    ShapePath {
        strokeWidth: 1.8
        strokeColor: "white"
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        scale: Qt.size(icon.width / 16, icon.height / 18)
        PathSvg {
            path: "M4.5 9 L7 11.5 L11.5 6.5"
        }
    }
}
