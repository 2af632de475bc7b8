import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zentova.Shell

// Top of the element tree: applies the theme and the text scale to everything below it.
Control {
    id: root
    objectName: "rootView"
    padding: 0

    Material.theme: Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand
    Material.background: Theme.screenBackground
    Material.foreground: "#1B1D29"

    // Every text at 0.92 of its nominal size; button texts keep their case.
    font.pixelSize: Theme.px(14)
    font.capitalization: Font.MixedCase

    contentItem: BrandedSplash {
        objectName: "brandedSplash"
    }
}
