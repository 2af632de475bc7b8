import QtQuick
import QtQuick.Controls

Page {
    property QtObject auth
}
