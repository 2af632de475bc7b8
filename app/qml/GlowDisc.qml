import QtQuick
import QtQuick.Shapes
import Zentova.Shell

// A soft disc: the brand colour at 16 % in the centre, fading to transparent at the rim.
Shape {
    id: disc
    property real diameter: 100
    width: diameter
    height: diameter
    antialiasing: true

    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        fillGradient: RadialGradient {
            centerX: disc.diameter / 2
            centerY: disc.diameter / 2
            centerRadius: disc.diameter / 2
            focalX: centerX
            focalY: centerY
            GradientStop { position: 0.0; color: Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.16) }
            GradientStop { position: 1.0; color: "transparent" }
        }
        PathAngleArc {
            centerX: disc.diameter / 2
            centerY: disc.diameter / 2
            radiusX: disc.diameter / 2
            radiusY: disc.diameter / 2
            startAngle: 0
            sweepAngle: 360
        }
    }
}
