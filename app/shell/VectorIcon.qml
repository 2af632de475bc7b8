import QtQuick

// A small vector drawing given as SVG path data on a `viewWidth` × `viewHeight` grid, scaled to the item:
// an optional filled path, then an optional stroked one with round caps and joins. Painted through a
// canvas so that it draws the same with every scene-graph backend.
Canvas {
    id: icon
    property string fillPath
    property color fillColor: "transparent"
    property string strokePath
    property color strokeColor: "#1B1D29"
    property real strokeWidth: 1.8
    property real viewWidth: 24
    property real viewHeight: 24
    implicitWidth: viewWidth
    implicitHeight: viewHeight
    antialiasing: true

    onFillPathChanged: requestPaint()
    onFillColorChanged: requestPaint()
    onStrokePathChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onStrokeWidthChanged: requestPaint()
    onViewWidthChanged: requestPaint()
    onViewHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        if (width <= 0 || height <= 0)
            return;
        ctx.scale(width / viewWidth, height / viewHeight);
        if (fillPath.length > 0 && fillColor.a > 0) {
            ctx.path = fillPath;
            ctx.fillStyle = fillColor;
            ctx.fill();
        }
        if (strokePath.length > 0 && strokeColor.a > 0 && strokeWidth > 0) {
            ctx.path = strokePath;
            ctx.strokeStyle = strokeColor;
            ctx.lineWidth = strokeWidth;
            ctx.lineCap = "round";
            ctx.lineJoin = "round";
            ctx.stroke();
        }
    }
}
