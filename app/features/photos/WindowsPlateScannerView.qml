import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Zentova.Shell
import Zentova.Photos

// The plate scanner: a dark title bar with the back action; the camera preview on black with the aiming
// frame (green while a picture is being read), the status near the top and the pause button near the
// bottom. Without a camera, the status alone in the middle.
Page {
    id: view
    objectName: "plateScannerView"

    readonly property alias page: page
    readonly property bool alone: !page.loading && !page.cameraReady

    focus: true
    padding: 0
    title: "Scanner une plaque"
    Material.theme: Material.Dark
    Material.accent: "white"
    font.pixelSize: Theme.px(14)
    font.capitalization: Font.MixedCase
    background: Rectangle {
        color: "black"
    }

    Keys.onEscapePressed: event => {
        event.accepted = true;
        page.back();
    }
    Keys.onBackPressed: event => {
        event.accepted = true;
        page.back();
    }
    Component.onCompleted: forceActiveFocus()
    StackView.onActivated: forceActiveFocus()

    WindowsPlateScannerPage {
        id: page
        previewSink: preview.videoSink
    }

    // Line drawings of the floating button, on the 24 × 24 grid of the application's icons.
    readonly property var icons: ({
        "pause": "M9 5.5 L9 18.5 M15 5.5 L15 18.5",
        "play": "M8 5 L19 12 L8 19 Z"
    })

    header: ToolBar {
        objectName: "scannerTitleBar"
        Material.background: "#121212"
        Material.foreground: "white"
        Material.elevation: 2
        implicitHeight: 56

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 8
            ToolButton {
                id: backButton
                objectName: "scannerBackButton"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Retour"
                Accessible.onPressAction: clicked()
                ToolTip.text: "Retour"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: page.back()
                contentItem: Item {
                    AppIcon {
                        anchors.centerIn: parent
                        name: "back"
                        color: "white"
                    }
                }
                FocusRing {
                    gap: -4
                    baseRadius: 24
                    border.color: "white"
                }
            }
            Label {
                objectName: "scannerTitle"
                Layout.fillWidth: true
                text: view.title
                color: "white"
                elide: Text.ElideRight
                font.pixelSize: Theme.px(20)
                font.weight: Font.DemiBold
            }
        }
    }

    BusyIndicator {
        objectName: "scannerSpinner"
        anchors.centerIn: parent
        running: page.loading
        visible: running
    }

    VideoOutput {
        id: preview
        objectName: "scannerPreview"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
        visible: page.cameraReady
    }

    Rectangle {
        objectName: "scannerFrame"
        visible: page.cameraReady
        anchors.centerIn: parent
        width: parent.width * 0.7
        height: 120
        radius: 12
        color: "transparent"
        border.width: 3
        border.color: page.busy ? "#4CAF50" : "white"
        Accessible.role: Accessible.Graphic
        Accessible.name: page.busy ? "Cadre de visée : lecture en cours" : "Cadre de visée"
    }

    Rectangle {
        id: statusBox
        objectName: "scannerStatusBox"
        visible: !page.loading && page.statusText.length > 0
        color: view.alone ? "transparent" : Qt.rgba(0, 0, 0, 0.6)
        radius: 10
        width: view.alone ? parent.width - 48 : Math.min(statusLabel.implicitWidth + 32, parent.width - 32)
        height: statusLabel.implicitHeight + (view.alone ? 0 : 16)
        x: (parent.width - width) / 2
        y: view.alone ? (parent.height - height) / 2 : 20

        Label {
            id: statusLabel
            objectName: "scannerStatus"
            anchors.centerIn: parent
            width: parent.width - (view.alone ? 0 : 32)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.statusText
            color: "white"
            font.pixelSize: Theme.px(view.alone ? 16 : 15)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Button {
        id: pauseButton
        objectName: "scannerPauseButton"
        visible: page.cameraReady
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: Math.min(parent.width - 48, 320)
        height: 56
        focusPolicy: Qt.StrongFocus
        text: page.scanning ? "Pause" : "Reprendre"
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: page.togglePause()
        background: Rectangle {
            objectName: "scannerPauseBackground"
            radius: height / 2
            color: page.scanning ? (pauseButton.down ? "#1565C0" : "#1E88E5") : (pauseButton.down ? "#616161" : "#757575")
            FocusRing {
                control: pauseButton
                baseRadius: pauseButton.height / 2
                border.color: "white"
            }
        }
        contentItem: Item {
            implicitWidth: buttonRow.implicitWidth
            implicitHeight: buttonRow.implicitHeight
            RowLayout {
                id: buttonRow
                anchors.centerIn: parent
                spacing: 10
                VectorIcon {
                    objectName: "scannerPauseIcon"
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    strokePath: view.icons[page.scanning ? "pause" : "play"]
                    strokeColor: "white"
                    fillPath: page.scanning ? "" : view.icons["play"]
                    fillColor: "white"
                    strokeWidth: page.scanning ? 2.6 : 1.8
                }
                Label {
                    text: pauseButton.text
                    color: "white"
                    font.pixelSize: Theme.px(16)
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
