import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zentova.Shell
import Zentova.Help

// The help screen: the fluency meter and the user guide.
Page {
    id: view
    objectName: "helpView"
    title: "Aide"
    readonly property alias page: page

    HelpPage {
        id: page
        window: view.Window.window
    }
    // The meter rates the screen once the stack has shown it, not the frames that build and slide it in.
    // The screen takes the keyboard, so that Escape reaches the stack and goes back.
    StackView.onActivated: {
        page.markOpened();
        view.forceActiveFocus();
    }

    background: Rectangle {
        color: Theme.screenBackground
    }

    header: ScreenBar {
        title: "Aide"
        leading: "back"
        onLeadingClicked: page.close()
    }

    Flickable {
        id: scroller
        objectName: "helpScroller"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(scroller.width - 32, 760)
            spacing: 12

            // The fluency card, in the level's colour.
            Rectangle {
                objectName: "fluencyCard"
                Layout.fillWidth: true
                implicitHeight: fluencyRow.implicitHeight + 32
                radius: Theme.cardRadius
                color: Qt.rgba(page.levelColor.r, page.levelColor.g, page.levelColor.b, 0.08)
                border.color: Qt.rgba(page.levelColor.r, page.levelColor.g, page.levelColor.b, 0.40)

                RowLayout {
                    id: fluencyRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    Rectangle {
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64
                        radius: 32
                        color: page.levelColor
                        Label {
                            objectName: "fluencyScore"
                            anchors.centerIn: parent
                            text: page.scoreText
                            color: "white"
                            font.pixelSize: Theme.px(18)
                            font.weight: Font.Bold
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "fluencyLevel"
                            Layout.fillWidth: true
                            textFormat: Text.StyledText
                            text: "Fluidité appareil : <font color=\"" + page.levelColor + "\">" + page.levelWord + "</font>"
                            // The same words without their colour markup.
                            Accessible.name: "Fluidité appareil : " + page.levelWord
                            font.pixelSize: Theme.px(17)
                            font.weight: Font.DemiBold
                            color: "#1B1D29"
                        }
                        Label {
                            objectName: "fluencyAdvice"
                            Layout.fillWidth: true
                            text: page.advice
                            wrapMode: Text.Wrap
                            color: "#4A4D5C"
                        }
                    }
                }
            }

            Repeater {
                model: page.sections
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    required property int index
                    property bool expanded: false
                    objectName: "helpSection" + index
                    Layout.fillWidth: true
                    implicitHeight: tileColumn.implicitHeight
                    radius: Theme.cardRadius
                    color: "white"
                    border.color: "#E3E6EE"
                    clip: true

                    ColumnLayout {
                        id: tileColumn
                        width: parent.width
                        spacing: 0
                        ItemDelegate {
                            id: header
                            objectName: "helpSectionHeader" + tile.index
                            Layout.fillWidth: true
                            implicitHeight: 56
                            leftPadding: 16
                            rightPadding: 12
                            text: tile.modelData.title
                            Accessible.name: text
                            focusPolicy: Qt.StrongFocus
                            Accessible.description: tile.expanded ? "Section ouverte" : "Section fermée"
                            Accessible.onPressAction: tile.expanded = !tile.expanded
                            onClicked: tile.expanded = !tile.expanded
                            Keys.onReturnPressed: tile.expanded = !tile.expanded
                            Keys.onEnterPressed: tile.expanded = !tile.expanded
                            background: Rectangle {
                                radius: Theme.cardRadius
                                color: header.down ? "#EEF0F5" : "transparent"
                                border.width: header.visualFocus ? 2 : 0
                                border.color: "#4F6BED"
                            }
                            contentItem: RowLayout {
                                spacing: 8
                                Label {
                                    Layout.fillWidth: true
                                    text: header.text
                                    font.pixelSize: Theme.px(16)
                                    font.weight: Font.DemiBold
                                    color: "#1B1D29"
                                    elide: Text.ElideRight
                                }
                                AppIcon {
                                    name: "chevron"
                                    color: "#6B6F80"
                                    rotation: tile.expanded ? 180 : 0
                                    Behavior on rotation { NumberAnimation { duration: 150 } }
                                }
                            }
                        }
                        ColumnLayout {
                            objectName: "helpSectionBullets" + tile.index
                            visible: tile.expanded
                            Layout.fillWidth: true
                            Layout.leftMargin: 16
                            Layout.rightMargin: 16
                            Layout.bottomMargin: 14
                            spacing: 8
                            Repeater {
                                model: tile.modelData.bullets
                                delegate: RowLayout {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    spacing: 10
                                    Rectangle {
                                        Layout.alignment: Qt.AlignTop
                                        Layout.topMargin: 7
                                        Layout.preferredWidth: 6
                                        Layout.preferredHeight: 6
                                        radius: 3
                                        color: Theme.brand
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: parent.modelData
                                        wrapMode: Text.Wrap
                                        color: "#3A3D4D"
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
