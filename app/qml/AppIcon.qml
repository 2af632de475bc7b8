import QtQuick
import QtQuick.Shapes

// The application's line icons, drawn on a 24 × 24 grid.
Shape {
    id: icon
    property string name
    property color color: "#1B1D29"
    property real strokeWidth: 1.8
    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true

    readonly property var paths: ({
        "menu": "M4 7 L20 7 M4 12 L20 12 M4 17 L20 17",
        "back": "M20 12 L5 12 M11 6 L5 12 L11 18",
        "camera": "M3.5 8.5 L7.5 8.5 L9.5 5.5 L14.5 5.5 L16.5 8.5 L20.5 8.5 L20.5 19 L3.5 19 Z M15.5 13.2 A3.5 3.5 0 1 1 8.5 13.2 A3.5 3.5 0 1 1 15.5 13.2",
        "settings": "M12 2.8 L12 5 M12 19 L12 21.2 M2.8 12 L5 12 M19 12 L21.2 12 M5.5 5.5 L7.1 7.1 M16.9 16.9 L18.5 18.5 M5.5 18.5 L7.1 16.9 M16.9 7.1 L18.5 5.5 M18 12 A6 6 0 1 1 6 12 A6 6 0 1 1 18 12 M14.5 12 A2.5 2.5 0 1 1 9.5 12 A2.5 2.5 0 1 1 14.5 12",
        "route": "M12 21 C12 21 5 14.8 5 9.8 A7 7 0 0 1 19 9.8 C19 14.8 12 21 12 21 Z M14.5 9.8 A2.5 2.5 0 1 1 9.5 9.8 A2.5 2.5 0 1 1 14.5 9.8",
        "library": "M7.5 3.5 L20.5 3.5 L20.5 16.5 L7.5 16.5 Z M3.5 7.5 L3.5 20.5 L16.5 20.5 M9.5 14 L12.5 10.5 L14.8 13 L16.3 11.5 L18.5 14",
        "upload": "M7 19 A4.5 4.5 0 0 1 6.6 10 A6 6 0 0 1 17.8 9.6 A4.7 4.7 0 0 1 17.5 19 Z M12 16.5 L12 11.5 M9.6 13.8 L12 11.4 L14.4 13.8",
        "help": "M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 M9.6 9.6 A2.5 2.5 0 1 1 12.6 12 C12 12.3 12 12.8 12 13.6 M12 16.6 L12 16.8",
        "logout": "M10 4 L5 4 L5 20 L10 20 M14.5 7.5 L19 12 L14.5 16.5 M19 12 L9.5 12",
        "chevron": "M6.5 9.5 L12 15 L17.5 9.5",
        "person": "M15.5 8 A3.5 3.5 0 1 1 8.5 8 A3.5 3.5 0 1 1 15.5 8 M4.5 20 C5.5 15.8 8.5 14 12 14 C15.5 14 18.5 15.8 19.5 20",
        "gauge": "M4.5 17 A8.5 8.5 0 1 1 19.5 17 M12 13.5 L16 9",
        "clean": "M4 20 L20 20 M7 20 L8.5 12 L15.5 12 L17 20 M10 12 L10 4 L14 4 L14 12",
        "tick": "M5 12.5 L10 17.5 L19 7"
    })

    ShapePath {
        strokeWidth: icon.strokeWidth
        strokeColor: icon.color
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        scale: Qt.size(icon.width / 24, icon.height / 24)
        PathSvg {
            path: icon.paths[icon.name] || ""
        }
    }
}
