import QtQuick

// The login symbol: an arrow entering a door frame.
VectorIcon {
    property color color: "white"
    viewWidth: 20
    viewHeight: 20
    strokeColor: color
    strokeWidth: 2
    strokePath: "M12 3 L17 3 L17 17 L12 17 M2 10 L12 10 M8 6 L12 10 L8 14"
}
