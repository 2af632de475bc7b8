import QtQuick
import QtQuick.Controls

// The camera screen (being built).
Page {
    objectName: "cameraCaptureView"
}
