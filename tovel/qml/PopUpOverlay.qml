import QtQuick
import "MessageOverlay.js" as MessageOverlay
import "private/PopUpOverlay.js" as Private

// A pop-up placed next to an item (itemToPopupAt): it shows its component
// in a loose message overlay over popUpParent, below or above the anchor
// item, to its right or left, or at a given position, always inside the
// parent, and follows the anchor while the parent or the anchor move.
Item {
    id: popUp

    property Item itemToPopupAt: popUp
    property Component sourceComponent
    property url source
    property bool fadeEnabled: true
    property int fadeDuration: 50
    property color backgroundColor: "transparent"
    // The window's root, which the program names app, where there is one:
    // found by that name through the context, out of qmllint's sight.
    property Item popUpParent: typeof app !== "undefined" ? app : null // qmllint disable unqualified
    property var overlay: null

    signal overlayCreated(var item)
    signal aboutToPopUp(var item)
    signal poppedUp(var item)
    signal aboutToClose(var item)
    signal closed(var item)

    property var _placement: null

    function popUp() {
        popUpTopOrBottom()
    }

    function popUpTopOrBottom() {
        _popUpWith(_placeTopOrBottom)
    }

    function popUpLeftOrRight() {
        _popUpWith(_placeLeftOrRight)
    }

    function popUpAtPos(x, y) {
        _popUpWith(function(item) { setBoundedPosition(item, x, y) })
    }

    function close() {
        if (overlay)
            overlay.done = true
    }

    // The lower bound first, then the upper one.
    function boundedPosition(item, x, y) {
        return { x: Math.min(Math.max(x, 0), popUpParent.width - item.width),
                 y: Math.min(Math.max(y, 0), popUpParent.height - item.height) }
    }

    function setBoundedPosition(item, x, y) {
        var position = boundedPosition(item, x, y)
        item.x = position.x
        item.y = position.y
    }

    function _placeTopOrBottom(item) {
        if (!itemToPopupAt || !item)
            return
        var topRight = itemToPopupAt.mapToItem(popUpParent, itemToPopupAt.width, 0)
        var bottomRight = itemToPopupAt.mapToItem(popUpParent, itemToPopupAt.width, itemToPopupAt.height)
        if (bottomRight.y + item.height < popUpParent.height)
            setBoundedPosition(item, bottomRight.x - item.width, bottomRight.y)
        else
            setBoundedPosition(item, topRight.x - item.width, topRight.y - item.height)
    }

    function _placeLeftOrRight(item) {
        if (!itemToPopupAt || !item)
            return
        var topLeft = itemToPopupAt.mapToItem(popUpParent, 0, 0)
        var topRight = itemToPopupAt.mapToItem(popUpParent, itemToPopupAt.width, 0)
        if (topRight.x + item.width < popUpParent.width)
            setBoundedPosition(item, topRight.x, topRight.y)
        else
            setBoundedPosition(item, topLeft.x - item.width, topLeft.y)
    }

    function _popUpWith(placement) {
        if (!overlay) {
            _placement = placement
            overlay = MessageOverlay.open(popUpParent, source != "" ? source : sourceComponent,
                                          {}, false, true)
            if (!overlay)
                return
            overlay.fadeEnabled = fadeEnabled
            overlay.fadeAnimation.duration = fadeDuration
            overlay.color = backgroundColor
            overlay.fadingIn.connect(function() { popUp.aboutToPopUp(popUp.overlay ? popUp.overlay.item : null) })
            overlay.fadedIn.connect(function() { popUp.poppedUp(popUp.overlay ? popUp.overlay.item : null) })
            overlay.fadingOut.connect(function() { popUp.aboutToClose(popUp.overlay ? popUp.overlay.item : null) })
            overlay.fadedOut.connect(function() {
                var item = popUp.overlay ? popUp.overlay.item : null
                popUp.overlay = null
                popUp.closed(item)
            })
            overlay.backgroundClicked.connect(function() {
                if (popUp.overlay)
                    popUp.overlay.done = true
            })
            overlay.itemChanged.connect(_itemCreated)
        }
        overlay.open()
    }

    function _itemCreated() {
        if (!overlay || !overlay.item)
            return
        var item = overlay.item
        overlayCreated(item)
        if (!_placement)
            return
        var placement = _placement
        var callback = function() { placement(item) }
        var signals = [item.widthChanged, item.heightChanged]
        if (popUpParent) {
            signals.push(popUpParent.widthChanged)
            signals.push(popUpParent.heightChanged)
        }
        if (itemToPopupAt) {
            signals.push(itemToPopupAt.xChanged)
            signals.push(itemToPopupAt.yChanged)
        }
        Private.connectCallback(callback, signals)
        callback()
    }

    onItemToPopupAtChanged: {
        if (!itemToPopupAt)
            close()
    }

    Component.onDestruction: Private.disconnectCallback()
}
