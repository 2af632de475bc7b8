import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Zentova.Shell
import Zentova.Photos

// The camera screen: the preview over a black background, the top bar (leave, send the dossier, saving,
// flash, GPS), the result banner and the shutter (at the bottom when taller than wide, at the right when
// wider than tall).
Page {
    id: view
    objectName: "cameraCaptureView"

    property string dossier
    property string captureCode
    // The session controller; by default the one of the frame the screen was pushed on.
    property QtObject auth
    readonly property QtObject frameAuth: StackView.view && StackView.view.parent
        && StackView.view.parent.auth !== undefined ? StackView.view.parent.auth : null
    readonly property bool landscape: width > height
    readonly property alias page: page

    focus: true
    padding: 0
    Material.theme: Material.Dark
    Material.accent: "white"
    font.pixelSize: Theme.px(14)
    font.capitalization: Font.MixedCase
    background: Rectangle {
        color: "black"
    }

    // Leaving by Escape or the back action closes with the last photo, as the check button does.
    Keys.onEscapePressed: event => {
        event.accepted = true;
        page.finish();
    }
    Keys.onBackPressed: event => {
        event.accepted = true;
        page.finish();
    }
    Component.onCompleted: forceActiveFocus()
    StackView.onActivated: forceActiveFocus()

    CameraCapturePage {
        id: page
        dossier: view.dossier
        captureCode: view.captureCode
        auth: view.auth ? view.auth : view.frameAuth
        previewSink: preview.videoSink
    }

    VideoOutput {
        id: preview
        objectName: "cameraPreview"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
        visible: !page.loading
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "Aperçu de la caméra : prendre une photo"
        Accessible.onPressAction: page.shutterPressed()
        Keys.onSpacePressed: page.shutterPressed()
        Keys.onReturnPressed: page.shutterPressed()
        Keys.onEnterPressed: page.shutterPressed()

        PinchArea {
            anchors.fill: parent
            enabled: !page.loading
            onPinchStarted: page.pinchStarted()
            onPinchUpdated: pinch => page.pinchUpdated(pinch.scale)

            MouseArea {
                objectName: "previewTapArea"
                anchors.fill: parent
                onClicked: mouse => page.focusTapped(mouse.x, mouse.y, width, height)
                onWheel: wheel => page.wheelTurned(wheel.angleDelta.y)
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            color: "transparent"
            border.width: 2
            border.color: "#4F6BED"
            visible: preview.activeFocus
        }
    }

    BusyIndicator {
        objectName: "cameraSpinner"
        anchors.centerIn: parent
        running: page.loading
        visible: running
    }

    Rectangle {
        objectName: "focusRing"
        visible: page.focusVisible
        width: 48
        height: 48
        radius: 24
        x: page.focusPoint.x - width / 2
        y: page.focusPoint.y - height / 2
        color: "transparent"
        border.width: 2
        border.color: "white"
    }

    Rectangle {
        objectName: "focusHint"
        visible: page.hintVisible
        opacity: page.hintOpacity
        Behavior on opacity {
            NumberAnimation {
                duration: 600
            }
        }
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 120
        width: Math.min(hintRow.implicitWidth + 32, view.width - 32)
        height: hintRow.implicitHeight + 20
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.55)

        RowLayout {
            id: hintRow
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 8
            AppIcon {
                name: "touch"
                color: "white"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            Label {
                Layout.fillWidth: true
                text: "Appuyer sur l'image pour faire la mise au point"
                color: "white"
                elide: Text.ElideRight
            }
        }
    }

    // A round icon button of the top bar.
    component BarButton: RoundButton {
        id: barButton
        property string iconName
        property string tip
        implicitWidth: 48
        implicitHeight: 48
        padding: 0
        flat: true
        Accessible.name: tip
        Accessible.onPressAction: clicked()
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
        ToolTip.delay: 600
        background: Rectangle {
            radius: width / 2
            color: barButton.down ? Qt.rgba(0, 0, 0, 0.75) : Qt.rgba(0, 0, 0, 0.45)
            FocusRing {
                control: barButton
                baseRadius: barButton.width / 2
                border.color: "white"
            }
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                width: 26
                height: 26
                name: barButton.iconName
                color: "white"
                opacity: barButton.enabled ? 1 : 0.5
            }
        }
    }

    RowLayout {
        id: leftGroup
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 16
        spacing: 10

        BarButton {
            objectName: "finishButton"
            iconName: "check-circle"
            tip: "Terminer"
            onClicked: page.finish()
        }

        Item {
            implicitWidth: uploadButton.implicitWidth
            implicitHeight: uploadButton.implicitHeight

            BarButton {
                id: uploadButton
                objectName: "uploadButton"
                anchors.fill: parent
                iconName: page.uploading ? "" : "cloud-upload"
                tip: "Envoyer les photos du dossier"
                enabled: !page.uploading
                onClicked: page.uploadPressed()
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 30
                height: 30
                running: page.uploading
                visible: running
            }
            Rectangle {
                objectName: "photoCountBadge"
                visible: page.photoCount > 0
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: -4
                anchors.topMargin: -4
                width: Math.max(20, badgeText.implicitWidth + 10)
                height: 20
                radius: 10
                color: "#E53935"
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: page.photoCount
                    color: "white"
                    font.pixelSize: Theme.px(11)
                    font.bold: true
                }
            }
        }

        Label {
            objectName: "uploadProgress"
            visible: page.uploading && page.uploadProgressText.length > 0
            text: page.uploadProgressText
            color: "white"
            font.pixelSize: Theme.px(14)
            font.weight: Font.Medium
            style: Text.Raised
            styleColor: Qt.rgba(0, 0, 0, 0.6)
        }
    }

    RowLayout {
        id: rightGroup
        anchors.verticalCenter: leftGroup.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 16
        spacing: 8

        Rectangle {
            objectName: "savingPill"
            visible: page.processing
            implicitWidth: savingRow.implicitWidth + 24
            implicitHeight: 36
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.6)
            RowLayout {
                id: savingRow
                anchors.centerIn: parent
                spacing: 8
                BusyIndicator {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    padding: 0
                    running: page.processing
                }
                Label {
                    text: "Enregistrement…"
                    color: "white"
                }
            }
        }

        AbstractButton {
            id: flashPill
            objectName: "flashButton"
            readonly property string mode: page.flashMode
            implicitWidth: flashRow.implicitWidth + 24
            implicitHeight: 36
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Mode flash"
            Accessible.description: mode === "always" ? "Toujours" : mode === "off" ? "Désactivé" : "Auto"
            Accessible.onPressAction: clicked()
            ToolTip.visible: hovered
            ToolTip.text: "Mode flash"
            ToolTip.delay: 600
            onClicked: page.flashPressed()
            background: Rectangle {
                radius: height / 2
                color: flashPill.mode === "always" ? Qt.rgba(1, 0.92, 0.23, 0.9) : Qt.rgba(0, 0, 0, 0.6)
                border.width: flashPill.mode === "auto" ? 1 : 0
                border.color: Qt.rgba(1, 1, 1, 0.5)
                FocusRing {
                    control: flashPill
                    baseRadius: flashPill.height / 2
                    border.color: "white"
                }
            }
            contentItem: Item {
                RowLayout {
                    id: flashRow
                    anchors.centerIn: parent
                    spacing: 4
                    AppIcon {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        name: flashPill.mode === "always" ? "flash-on" : flashPill.mode === "off" ? "flash-off" : "flash-auto"
                        color: flashPill.mode === "always" ? "black" : "white"
                    }
                    Label {
                        visible: flashPill.mode === "auto"
                        text: "Auto"
                        color: "white"
                    }
                }
            }
        }

        Rectangle {
            objectName: "gpsPill"
            visible: page.gpsEnabled
            implicitWidth: gpsRow.implicitWidth + 24
            implicitHeight: 36
            radius: height / 2
            color: page.gpsPermission ? Qt.rgba(0.18, 0.49, 0.2, 0.8) : Qt.rgba(0.78, 0.16, 0.16, 0.8)
            Accessible.role: Accessible.StaticText
            Accessible.name: gpsLabel.text
            RowLayout {
                id: gpsRow
                anchors.centerIn: parent
                spacing: 4
                AppIcon {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    name: page.gpsPermission ? "location-on" : "location-off"
                    color: "white"
                }
                Label {
                    id: gpsLabel
                    text: page.gpsPermission ? "GPS" : "No GPS"
                    color: "white"
                }
            }
        }
    }

    Rectangle {
        objectName: "resultBanner"
        visible: page.resultText.length > 0
        y: 88
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: Math.max(48, resultLabel.implicitHeight + 20)
        radius: 10
        color: page.resultIsError ? Qt.rgba(0.83, 0.18, 0.18, 0.9) : Qt.rgba(0.22, 0.56, 0.24, 0.85)

        Label {
            id: resultLabel
            objectName: "resultText"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: closeResult.left
            anchors.leftMargin: 48
            anchors.rightMargin: 4
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.resultText
            color: "white"
            font.bold: true
        }
        ToolButton {
            id: closeResult
            objectName: "closeResultButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "Fermer"
            Accessible.onPressAction: clicked()
            ToolTip.visible: hovered
            ToolTip.text: "Fermer"
            ToolTip.delay: 600
            onClicked: page.closeResult()
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                AppIcon {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    name: "close"
                    color: "white"
                }
            }
        }
    }

    AbstractButton {
        id: shutter
        objectName: "shutterButton"
        width: 80
        height: 80
        x: view.landscape ? view.width - 40 - width : (view.width - width) / 2
        y: view.landscape ? (view.height - height) / 2 : view.height - 40 - height
        enabled: page.shutterEnabled
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: "Prendre une photo"
        Accessible.onPressAction: clicked()
        ToolTip.visible: hovered
        ToolTip.text: "Prendre une photo"
        ToolTip.delay: 600
        onClicked: page.shutterPressed()
        background: Rectangle {
            radius: width / 2
            border.width: 6
            border.color: "white"
            color: page.processing ? Qt.rgba(1, 0.6, 0, 0.5)
                : page.shutterState === CameraCapturePage.capturing ? "#FF9800"
                : page.shutterState === CameraCapturePage.error ? "#F44336"
                : shutter.down ? Qt.rgba(1, 1, 1, 0.25) : "transparent"
            FocusRing {
                control: shutter
                baseRadius: shutter.width / 2
                border.color: "white"
            }
        }
    }
}
