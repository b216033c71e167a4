import QtQuick

// A rectangle that fades in and out; every change of its opacity is
// animated while fadeEnabled is on.
Rectangle {
    id: fader

    property alias fadeAnimation: fadeAnimation
    property alias fadeEnabled: fadeBehavior.enabled

    signal fadingIn()
    signal fadedIn()
    signal fadingOut()
    signal fadedOut()

    function fadeIn() {
        visible = true
        fadingIn()
        opacity = 1
    }

    function fadeOut() {
        fadingOut()
        opacity = 0
    }

    onOpacityChanged: {
        if (opacity === 1) {
            fadedIn()
        } else if (opacity === 0) {
            visible = false
            fadedOut()
        }
    }

    Behavior on opacity {
        id: fadeBehavior
        NumberAnimation {
            id: fadeAnimation
            duration: 250
        }
    }
}
