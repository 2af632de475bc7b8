import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell

// The application frame of the signed-in expert: the stack of screens (the first route at the bottom),
// the snack bar and the dialogs. Its ShellUi serves every screen's Ui calls while it exists.
Item {
    id: frame
    objectName: "appFrame"

    // The first route's view.
    property alias initialItem: stack.initialItem
    readonly property alias ui: shellUi
    readonly property alias stack: stack

    ShellUi {
        id: shellUi
        onPushRequested: (view, properties) => stack.push(view, properties)
        onPopRequested: stack.pop()
        onPopAllRequested: stack.pop(null)
        onDialogOpened: (id, kind, title, message, confirmLabel, cancelLabel, dismissible, confirmEnabled) => dialogModel.append({
            dialogId: id, kind: kind, heading: title, message: message,
            confirmLabel: confirmLabel, cancelLabel: cancelLabel, dismissible: dismissible, confirmEnabled: confirmEnabled,
            withBar: false, fraction: 0
        })
        onProgressUpdated: (id, title, text, fraction) => {
            for (let i = 0; i < dialogModel.count; ++i)
                if (dialogModel.get(i).dialogId === id) {
                    dialogModel.set(i, { heading: title, message: text, withBar: true, fraction: fraction });
                    return;
                }
        }
        onDialogClosed: id => {
            for (let i = 0; i < dialogModel.count; ++i)
                if (dialogModel.get(i).dialogId === id) {
                    dialogModel.remove(i);
                    return;
                }
        }
    }

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: shellUi.back()
        Keys.onBackPressed: shellUi.back()
    }

    ListModel {
        id: dialogModel
    }

    // Dialogs are popups, not items: an Instantiator makes them.
    Instantiator {
        model: dialogModel
        delegate: Dialog {
            id: dialog
            objectName: kind === "confirm" ? "confirmDialog" : "progressDialog"
            required property int dialogId
            required property string kind
            required property string heading
            required property string message
            required property string confirmLabel
            required property string cancelLabel
            required property bool dismissible
            required property bool confirmEnabled
            required property bool withBar
            required property double fraction

            parent: frame
            anchors.centerIn: parent
            width: Math.min(frame.width - 48, 440)
            modal: true
            closePolicy: dismissible ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.NoAutoClose
            // A popup made here takes nothing from the items around it: the theme is set again.
            Material.theme: Material.Light
            Material.primary: Theme.brand
            Material.accent: Theme.brand
            Material.foreground: "#1B1D29"
            font.pixelSize: Theme.px(14)
            font.capitalization: Font.MixedCase
            background: Rectangle {
                radius: Theme.cardRadius
                color: "white"
            }
            Component.onCompleted: open()
            // Closing by the toolkit (Escape, outside tap) is a dismissal; the model entry then goes.
            onClosed: shellUi.dismissDialog(dialogId)

            header: Label {
                visible: dialog.heading.length > 0
                text: dialog.heading
                padding: 24
                bottomPadding: 0
                font.pixelSize: Theme.px(20)
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }

            contentItem: GridLayout {
                columns: 2
                columnSpacing: 18
                rowSpacing: 14
                BusyIndicator {
                    visible: dialog.kind === "progress" && !dialog.withBar
                    running: visible
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                }
                Label {
                    objectName: "dialogMessage"
                    Layout.fillWidth: true
                    Layout.columnSpan: dialog.kind === "progress" && !dialog.withBar ? 1 : 2
                    text: dialog.message
                    wrapMode: Text.Wrap
                    color: "#3A3D4D"
                    font.pixelSize: Theme.px(15)
                }
                // A progress dialog whose owner reports how far it is.
                ProgressBar {
                    objectName: "dialogProgressBar"
                    visible: dialog.withBar
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    indeterminate: dialog.fraction <= 0
                    value: Math.min(1, Math.max(0, dialog.fraction))
                    Accessible.name: dialog.heading
                }
            }

            footer: DialogButtonBox {
                visible: dialog.kind === "confirm"
                alignment: Qt.AlignRight
                background: Item {}
                Button {
                    objectName: "dialogCancel"
                    text: dialog.cancelLabel
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: shellUi.answerDialog(dialog.dialogId, false)
                }
                Button {
                    id: confirmButton
                    objectName: "dialogConfirm"
                    text: dialog.confirmLabel
                    enabled: dialog.confirmEnabled
                    Material.foreground: "white"
                    leftPadding: 18
                    rightPadding: 18
                    background: Rectangle {
                        implicitHeight: 40
                        radius: Theme.buttonRadius
                        color: confirmButton.down ? Qt.darker(Theme.brand, 1.3) : Theme.brand
                        FocusRing {
                            control: confirmButton
                        }
                    }
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: shellUi.answerDialog(dialog.dialogId, true)
                }
            }
        }
    }

    // The snack bar, at the bottom centre.
    Rectangle {
        id: snackBar
        objectName: "snackBar"
        readonly property bool shown: shellUi.snackBarVisible
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 24 : -height
        width: Math.min(frame.width - 32, Math.max(344, snackRow.implicitWidth + 32))
        height: Math.max(48, snackRow.implicitHeight + 24)
        radius: 6
        color: shellUi.snackBarColor.length > 0 ? shellUi.snackBarColor : "#2B2D3A"
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

        RowLayout {
            id: snackRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8
            Label {
                objectName: "snackBarText"
                Layout.fillWidth: true
                text: shellUi.snackBarText
                color: "white"
                wrapMode: Text.Wrap
                font.pixelSize: Theme.px(14)
            }
            Button {
                objectName: "snackBarAction"
                visible: shellUi.snackBarActionLabel.length > 0
                text: shellUi.snackBarActionLabel
                flat: true
                Material.foreground: "#9DB4FF"
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: shellUi.snackBarActionPressed()
            }
        }
    }
}
