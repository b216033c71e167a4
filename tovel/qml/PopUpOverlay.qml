import QtQuick
import "MessageOverlay.js" as OverlayScript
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
    property Item popUpParent: typeof app !== "undefined" ? app : null // qmllint disable unqualified compiler
    property MessageOverlay overlay: null

    signal overlayCreated(var item)
    signal aboutToPopUp(var item)
    signal poppedUp(var item)
    signal aboutToClose(var item)
    signal closed(var item)

    // The placement of the open overlay's item: a function of the item.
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

    function popUpAtPos(x: real, y: real) {
        _popUpWith(function(item) { setBoundedPosition(item, x, y) })
    }

    function close() {
        if (overlay)
            _finish(overlay)
    }

    // Done: the overlay fades out and goes, with its item.
    function _finish(opened: MessageOverlay) {
        opened.done = true
    }

    // The lower bound first, then the upper one.
    function _bounded(position: real, size: real, room: real): real {
        return Math.min(Math.max(position, 0), room - size)
    }

    // The position nearest to (x, y) at which item, anything with a width
    // and a height, lies inside the parent. This Qt's compiler does not read
    // the members of a value of any type.
    function boundedPosition(item: var, x: real, y: real): var {
        // qmllint disable compiler
        const width = item.width
        const height = item.height
        // qmllint enable compiler
        return { x: _bounded(x, width, popUpParent.width), y: _bounded(y, height, popUpParent.height) }
    }

    function setBoundedPosition(item: Item, x: real, y: real) {
        item.x = _bounded(x, item.width, popUpParent.width)
        item.y = _bounded(y, item.height, popUpParent.height)
    }

    function _placeTopOrBottom(item: Item) {
        if (!itemToPopupAt || !item)
            return
        const topRight = itemToPopupAt.mapToItem(popUpParent, itemToPopupAt.width, 0)
        const bottomRight = itemToPopupAt.mapToItem(popUpParent, itemToPopupAt.width, itemToPopupAt.height)
        if (bottomRight.y + item.height < popUpParent.height)
            setBoundedPosition(item, bottomRight.x - item.width, bottomRight.y)
        else
            setBoundedPosition(item, topRight.x - item.width, topRight.y - item.height)
    }

    function _placeLeftOrRight(item: Item) {
        if (!itemToPopupAt || !item)
            return
        const topLeft = itemToPopupAt.mapToItem(popUpParent, 0, 0)
        const topRight = itemToPopupAt.mapToItem(popUpParent, itemToPopupAt.width, 0)
        if (topRight.x + item.width < popUpParent.width)
            setBoundedPosition(item, topRight.x, topRight.y)
        else
            setBoundedPosition(item, topLeft.x - item.width, topLeft.y)
    }

    // The overlay over popUpParent that shows the source, or else the
    // component, as a loose item; it opens when asked.
    function _createOverlay(): MessageOverlay {
        return OverlayScript.open(popUpParent, source != "" ? source : sourceComponent, {}, false, true)
    }

    function _popUpWith(placement: var) {
        if (!overlay) {
            _placement = placement
            overlay = _createOverlay()
            if (!overlay)
                return
            _setUp(overlay)
        }
        overlay.open()
    }

    // A new overlay takes the pop-up's looks, and the pop-up passes on what
    // the overlay goes through.
    function _setUp(opened: MessageOverlay) {
        opened.fadeEnabled = fadeEnabled
        // The animation is reached through an alias declared in QML, which
        // this Qt's compiler treats as possibly shadowed and does not compile.
        opened.fadeAnimation.duration = fadeDuration // qmllint disable compiler
        opened.color = backgroundColor
        opened.fadingIn.connect(function() { popUp.aboutToPopUp(popUp.overlay ? popUp.overlay.item : null) })
        opened.fadedIn.connect(function() { popUp.poppedUp(popUp.overlay ? popUp.overlay.item : null) })
        opened.fadingOut.connect(function() { popUp.aboutToClose(popUp.overlay ? popUp.overlay.item : null) })
        opened.fadedOut.connect(function() {
            var item = popUp.overlay ? popUp.overlay.item : null
            popUp.overlay = null
            popUp.closed(item)
        })
        opened.backgroundClicked.connect(function() {
            if (popUp.overlay)
                popUp.overlay.done = true
        })
        opened.itemChanged.connect(_itemCreated)
    }

    function _itemCreated() {
        if (overlay)
            _itemCreatedIn(overlay)
    }

    // Announces the overlay's new item, places it and keeps it in place.
    function _itemCreatedIn(opened: MessageOverlay) {
        const item = opened.item
        if (!item)
            return
        overlayCreated(item)
        if (_placement)
            _follow(_placement, item)
    }

    // Places item now and again whenever it, the parent or the anchor move
    // or change size.
    function _follow(placement: var, item: Item) {
        const callback = function() { placement(item) }
        const signals = [item.widthChanged, item.heightChanged]
        // Out of this Qt's compiler's reach: the parent's and the anchor's
        // signals, which it treats as possibly shadowed; push() on a script
        // array, which the linter takes for a method here; and a call of the
        // callback, a script function.
        // qmllint disable compiler type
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
        // qmllint enable compiler type
    }

    onItemToPopupAtChanged: {
        if (!itemToPopupAt)
            close()
    }

    Component.onDestruction: Private.disconnectCallback()
}
