import QtQuick

// Finds the items on both sides of a splitter and moves size between them.
QtObject {
    id: logic

    property bool debug: false
    property int startX
    property int startY
    property Item itemBefore
    property Item itemAfter
    property real startSizeBefore
    property real startSizeAfter
    property bool autoAttachToSiblings: true
    property bool parentCanBlockUpdate: false
    property Item target
    property Item connectedParent: null
    property int orientation: Qt.Horizontal
    readonly property bool isHorizontal: orientation === Qt.Horizontal

    function _mainSize(item) {
        return isHorizontal ? item.height : item.width
    }

    function _setMainSize(item, size) {
        if (isHorizontal)
            item.height = size
        else
            item.width = size
    }

    function _clamp(size, limit) {
        return Math.max(1, Math.min(limit, size))
    }

    function findSiblings() {
        if (!autoAttachToSiblings || !connectedParent)
            return
        var children = connectedParent.children
        for (var i = 0; i < children.length - 1; ++i) {
            if (children[i] === target) {
                itemBefore = i > 0 ? children[i - 1] : null
                itemAfter = children[i + 1]
                if (debug)
                    console.log("Splitter between " + itemBefore + " and " + itemAfter)
            }
        }
    }

    function initFromParent() {
        if (connectedParent)
            connectedParent.childrenChanged.disconnect(findSiblings)
        connectedParent = target ? target.parent : null
        if (!connectedParent)
            return
        parentCanBlockUpdate = connectedParent.hasOwnProperty("blockUpdate")
        if (connectedParent.hasOwnProperty("orientation"))
            orientation = connectedParent.orientation === Qt.Vertical ? Qt.Horizontal : Qt.Vertical
        connectedParent.childrenChanged.connect(findSiblings)
        findSiblings()
    }

    function _blockParent(block) {
        if (parentCanBlockUpdate && connectedParent)
            connectedParent.blockUpdate = block
    }

    function press(sceneX, sceneY) {
        _blockParent(true)
        startX = sceneX
        startY = sceneY
        startSizeBefore = itemBefore ? _mainSize(itemBefore) : 0
        startSizeAfter = itemAfter ? _mainSize(itemAfter) : 0
    }

    function move(sceneX, sceneY) {
        var d = isHorizontal ? sceneY - startY : sceneX - startX
        var limit = startSizeBefore + startSizeAfter
        if (itemBefore)
            _setMainSize(itemBefore, _clamp(startSizeBefore + d, limit))
        if (itemAfter)
            _setMainSize(itemAfter, _clamp(startSizeAfter - d, limit))
    }

    function release(sceneX, sceneY) {
        move(sceneX, sceneY)
        _blockParent(false)
    }

    function moveBy(d) {
        // Missing neighbours count as size 0 in the limit.
        var sizeBefore = itemBefore ? _mainSize(itemBefore) : 0
        var sizeAfter = itemAfter ? _mainSize(itemAfter) : 0
        var limit = sizeBefore + sizeAfter
        _blockParent(true)
        if (itemBefore)
            _setMainSize(itemBefore, _clamp(sizeBefore + d, limit))
        if (itemAfter)
            _setMainSize(itemAfter, _clamp(sizeAfter - d, limit))
        _blockParent(false)
    }

    Component.onDestruction: {
        if (connectedParent)
            connectedParent.childrenChanged.disconnect(findSiblings)
    }
}
