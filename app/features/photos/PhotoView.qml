import QtQuick
import QtQuick.Controls

// The photo screen (being built).
Page {
    objectName: "photoView"
}
