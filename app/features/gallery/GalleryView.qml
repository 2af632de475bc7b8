import QtQuick
import QtQuick.Controls
import Zentova.Shell
import Zentova.Gallery

Page {
    objectName: "galleryView"
    title: "Galerie"
}
