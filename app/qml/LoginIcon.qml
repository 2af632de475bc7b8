import QtQuick
import QtQuick.Shapes

// The login symbol: an arrow entering a door frame.
Shape {
    id: icon
    property color color: "white"
    implicitWidth: 20
    implicitHeight: 20
    antialiasing: true

    ShapePath {
        strokeWidth: 2
        strokeColor: icon.color
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        scale: Qt.size(icon.width / 20, icon.height / 20)
        PathSvg {
            path: "M12 3 L17 3 L17 17 L12 17 M2 10 L12 10 M8 6 L12 10 L8 14"
        }
    }
}
