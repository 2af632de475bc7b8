import QtQuick
import Zentova.Shell

// A soft disc: the brand colour at 16 % in the centre, fading to transparent at the rim.
Canvas {
    id: disc
    property real diameter: 100
    width: diameter
    height: diameter

    onDiameterChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const r = diameter / 2;
        if (r <= 0)
            return;
        const glow = ctx.createRadialGradient(r, r, 0, r, r, r);
        glow.addColorStop(0, Qt.rgba(Theme.brand.r, Theme.brand.g, Theme.brand.b, 0.16));
        glow.addColorStop(1, "transparent");
        ctx.fillStyle = glow;
        ctx.beginPath();
        ctx.arc(r, r, r, 0, 2 * Math.PI);
        ctx.fill();
    }
}
