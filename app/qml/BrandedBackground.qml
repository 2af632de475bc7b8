import QtQuick
import Zentova.Shell

// Frame of the splash and login screens: white, drifting particles, three soft glows, content on top.
Item {
    id: background
    default property alias content: contentLayer.data
    clip: true

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    ParticleField {
        id: field
        objectName: "particleField"
        anchors.fill: parent
    }

    // One step of the particles per displayed frame.
    FrameAnimation {
        running: background.visible && field.width > 0 && field.height > 0
        onTriggered: field.advance()
    }

    GlowDisc {
        diameter: 220
        x: background.width + 60 - diameter
        y: -120
    }
    GlowDisc {
        diameter: 260
        x: -80
        y: background.height + 140 - diameter
    }
    GlowDisc {
        diameter: 140
        x: -40
        y: 140
    }

    Item {
        id: contentLayer
        anchors.fill: parent
    }
}
