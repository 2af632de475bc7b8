import QtQuick
import Zentova.Shell

// Frame of the splash and login screens: white, drifting particles, three soft glows, content on top.
Item {
    id: background
    default property alias content: contentLayer.data
    clip: true

    // White, unless the window already is: drawn again at every frame of the particles, a rectangle over the
    // whole window would cost as much as all the rest of the screen with llvmpipe.
    Rectangle {
        anchors.fill: parent
        color: "white"
        visible: !background.Window.window || !Qt.colorEqual(background.Window.window.color, "white")
    }

    ParticleField {
        id: field
        objectName: "particleField"
        anchors.fill: parent
    }

    // The particles' own pace, not the display's: a redraw at every display frame would keep most of a core
    // busy without a graphics chip. Nothing moves while the window is minimised or the background hidden.
    Timer {
        interval: field.frameInterval
        repeat: true
        running: background.visible && field.width > 0 && field.height > 0
                 && background.Window.visibility !== Window.Minimized
                 && background.Window.visibility !== Window.Hidden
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
