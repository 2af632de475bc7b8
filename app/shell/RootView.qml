import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zentova.Shell

// Top of the element tree: the theme and text scale for everything below it, and the gate: the splash
// until the stored sign-in has been checked, then the login screen or the home screen.
Control {
    id: root
    objectName: "rootView"
    padding: 0

    // MyApp: the session controller (`auth`), the login action, the title and the version label.
    required property QtObject app
    readonly property QtObject auth: app.auth
    readonly property string title: app.title

    Material.theme: Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand
    Material.background: Theme.screenBackground
    Material.foreground: "#1B1D29"

    // Every text at 0.92 of its nominal size; button texts keep their case.
    font.pixelSize: Theme.px(14)
    font.capitalization: Font.MixedCase

    contentItem: Loader {
        objectName: "gate"
        // Keyboard focus goes to the screen's main button.
        focus: true
        sourceComponent: !root.auth.initialized ? splash : root.auth.isAuthenticated ? signedIn : login
    }

    Component {
        id: splash
        BrandedSplash {
            objectName: "brandedSplash"
        }
    }

    Component {
        id: login
        LoginPage {
            objectName: "loginPage"
            busy: root.auth.isSigningIn
            errorText: root.auth.lastError
            version: root.app.version
            onLoginRequested: root.app.login()
            onCancelRequested: root.auth.cancelSignIn()
        }
    }

    Component {
        id: signedIn
        // The home screen in the frame of screens; its module sits above this one, so it is loaded by address.
        Loader {
            objectName: "homeLoader"
            focus: true
            Component.onCompleted: setSource("qrc:/qt/qml/Zentova/Home/HomeScreen.qml", { auth: root.auth })
        }
    }
}
