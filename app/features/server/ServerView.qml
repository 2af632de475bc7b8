import QtQuick
import QtQuick.Controls
import Zentova.Server

// The server screen (built in a later change).
Item {
    id: view
    objectName: "serverView"
    property QtObject auth
    // The home screen's arguments: the dossier of a send request and whether the page was opened for one.
    property string dossier
    property bool openedByRequest: false

    ServerPage {
        id: page
        auth: view.auth
        initialDossier: view.dossier
        autoStart: view.openedByRequest
    }
}
