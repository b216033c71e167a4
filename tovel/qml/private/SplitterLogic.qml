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

    function _mainSize(item: Item): real {
        return isHorizontal ? item.height : item.width
    }

    function _setMainSize(item: Item, size: real) {
        if (isHorizontal)
            item.height = size
        else
            item.width = size
    }

    function _clamp(size: real, limit: real): real {
        return Math.max(1, Math.min(limit, size))
    }

    function _childCount(parentItem: Item): int {
        return parentItem.children.length
    }

    function _childAt(parentItem: Item, index: int): Item {
        return parentItem.children[index]
    }

    function _hasProperty(object: QtObject, name: string): bool {
        return object.hasOwnProperty(name)
    }

    function findSiblings() {
        if (!autoAttachToSiblings || !connectedParent)
            return
        for (var i = 0; i < _childCount(connectedParent) - 1; ++i) {
            if (_childAt(connectedParent, i) === target) {
                itemBefore = i > 0 ? _childAt(connectedParent, i - 1) : null
                itemAfter = _childAt(connectedParent, i + 1)
                if (debug)
                    console.log("Splitter between " + itemBefore + " and " + itemAfter)
            }
        }
    }

    function initFromParent() {
        // childrenChanged is a member of Item that this Qt's compiler does
        // not compile, as a derived type may shadow it.
        if (connectedParent)
            connectedParent.childrenChanged.disconnect(findSiblings) // qmllint disable compiler
        connectedParent = target ? target.parent : null
        if (!connectedParent)
            return
        parentCanBlockUpdate = _hasProperty(connectedParent, "blockUpdate")
        // The parent is any item; an AutoRow or an AutoColumn says its
        // orientation, which an Item does not have.
        if (_hasProperty(connectedParent, "orientation"))
            orientation = connectedParent.orientation === Qt.Vertical ? Qt.Horizontal : Qt.Vertical // qmllint disable compiler type
        // As above: childrenChanged is not compiled.
        connectedParent.childrenChanged.connect(findSiblings) // qmllint disable compiler
        findSiblings()
    }

    function _blockParent(block: bool) {
        // The parent is an AutoRow or an AutoColumn when it has blockUpdate,
        // which an Item does not have.
        if (parentCanBlockUpdate && connectedParent)
            connectedParent.blockUpdate = block // qmllint disable compiler
    }

    function press(sceneX: real, sceneY: real) {
        _blockParent(true)
        startX = sceneX
        startY = sceneY
        startSizeBefore = itemBefore ? _mainSize(itemBefore) : 0
        startSizeAfter = itemAfter ? _mainSize(itemAfter) : 0
    }

    function move(sceneX: real, sceneY: real) {
        var d = isHorizontal ? sceneY - startY : sceneX - startX
        var limit = startSizeBefore + startSizeAfter
        if (itemBefore)
            _setMainSize(itemBefore, _clamp(startSizeBefore + d, limit))
        if (itemAfter)
            _setMainSize(itemAfter, _clamp(startSizeAfter - d, limit))
    }

    function release(sceneX: real, sceneY: real) {
        move(sceneX, sceneY)
        _blockParent(false)
    }

    function moveBy(d: real) {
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
        // As in initFromParent: childrenChanged is not compiled.
        if (connectedParent)
            connectedParent.childrenChanged.disconnect(findSiblings) // qmllint disable compiler
    }
}
