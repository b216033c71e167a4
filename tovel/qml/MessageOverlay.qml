import QtQuick
import "DeferredExecution.js" as Deferred

// A modal overlay that loads a component into a dimmed frame above the
// scene and fades it in; the loaded item sets done when it has finished,
// which fades the overlay out, unloads the item and, with destroyOnDone,
// destroys the overlay. The loaded item sees the names frame, overlay and
// overlayRoot. Created at run time by MessageOverlay.js.
MouseEater {
    id: messageOverlay

    property url source
    property Component sourceComponent
    property var params
    property bool embedded: false
    property bool autoOpen: true
    property bool destroyOnDone: true
    property bool opened: false
    property bool done: false
    property bool looseItem: false

    property alias color: fader.color
    property alias fadeAnimation: fader.fadeAnimation
    property alias fadeEnabled: fader.fadeEnabled
    property alias frame: frameItem
    // The loaded item; set by the overlay only.
    property Item item: null

    signal backgroundClicked()
    signal fadingIn()
    signal fadedIn()
    signal fadingOut()
    signal fadedOut()

    anchors.fill: parent
    z: 10000
    enabled: opened

    function open() {
        if (!loader.item) {
            done = false
            if (source != "")
                loader.source = source
            else
                loader.sourceComponent = sourceComponent
            // The loader's new item calls open() again.
            return
        }
        fader.fadeIn()
    }

    function close() {
        if (loader.item && fader.opacity > 0)
            fader.fadeOut()
        else
            unload()
    }

    function unload() {
        Deferred.invoke(function() {
            loader.sourceComponent = undefined
            loader.source = ""
            if (messageOverlay.destroyOnDone) {
                // Not from inside the handler that finished the item.
                Deferred.invoke(function() { messageOverlay.destroy() })
            }
        })
    }

    // Set while the overlay itself changes opened, which is no request to
    // open or close.
    property bool _settingOpened: false

    function _follow() {
        if (_settingOpened)
            return
        if (opened && fader.opacity === 0)
            open()
        else if (!opened && fader.opacity === 1)
            close()
    }

    onOpenedChanged: _follow()
    onSourceChanged: _follow()
    onDoneChanged: {
        if (done) {
            // After every handler of done, whatever fadeEnabled says.
            Deferred.invoke(function() { messageOverlay.close() })
        }
    }
    onClicked: backgroundClicked()

    Component.onCompleted: {
        // A loose item keeps its own size and position; fixed at creation.
        if (!looseItem) {
            frameItem.anchors.margins = 30
            loader.anchors.fill = frameItem
        }
        if (autoOpen)
            open()
    }

    Fader {
        id: fader
        anchors.fill: parent
        color: "#e0000000"
        opacity: 0

        onFadingIn: {
            messageOverlay.fadingIn()
            // The opacity is still 0 here: following opened would fade in
            // a second time.
            messageOverlay._settingOpened = true
            messageOverlay.opened = true
            messageOverlay._settingOpened = false
        }
        onFadedIn: messageOverlay.fadedIn()
        onFadingOut: messageOverlay.fadingOut()
        onFadedOut: {
            messageOverlay._settingOpened = true
            messageOverlay.opened = false
            messageOverlay._settingOpened = false
            if (messageOverlay.done)
                messageOverlay.unload()
            messageOverlay.fadedOut()
        }

        Item {
            id: frameItem
            anchors.fill: parent

            Loader {
                id: loader

                // The names the loaded item sees.
                readonly property Item frame: frameItem
                readonly property Item overlay: messageOverlay
                readonly property Item overlayRoot: messageOverlay

                onItemChanged: {
                    // Users of the overlay hear of the item before it is shown.
                    messageOverlay.item = item as Item
                    if (item)
                        messageOverlay.open()
                }
            }
        }
    }
}
