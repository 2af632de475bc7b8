import QtQuick
import Zentova.Shell
import Zentova.Home

// What the signed-in expert sees: the application frame with the home screen as its first route.
AppFrame {
    id: screen
    objectName: "homeScreen"
    property QtObject auth

    initialItem: HomeView {
        auth: screen.auth
    }
}
