import QtQuick

// Shares the main size of a row or column that its other children leave
// free among the chosen children, in proportion to the sizes they had.
QtObject {
    id: logic

    property bool debug: false
    property Item target
    property real targetWidth: target ? target.width : 0
    property real targetHeight: target ? target.height : 0
    // The target is a Row or a Column, whose spacing an Item does not have;
    // it is not read through their common type either, as this Qt's
    // compiler does not compile spacing, which a derived type may shadow.
    property real targetSpacing: target ? target.spacing : 0 // qmllint disable type compiler
    property list<Item> autoSizedChildren
    property int orientation: Qt.Horizontal
    readonly property bool isHorizontal: orientation === Qt.Horizontal
    property real visibleNonAutoSizedChildrenSize: 0
    property bool blockUpdate: true

    // A list property lets go of the children that are destroyed.
    property list<Item> _connectedChildren

    function _mainSize(item: Item): real {
        return isHorizontal ? item.width : item.height
    }

    function _crossSize(item: Item): real {
        return isHorizontal ? item.height : item.width
    }

    function _setMainSize(item: Item, size: real) {
        if (isHorizontal)
            item.width = size
        else
            item.height = size
    }

    function _isAutoSized(item: Item): bool {
        for (var i = 0; i < autoSizedChildren.length; ++i) {
            if (autoSizedChildren[i] === item)
                return true
        }
        return false
    }

    function _isVisible(item: Item): bool {
        return item.visible && item.opacity > 0 && _crossSize(item) > 0
    }

    function _childCount(parentItem: Item): int {
        return parentItem.children.length
    }

    function _childAt(parentItem: Item, index: int): Item {
        return parentItem.children[index]
    }

    function _disconnectChild(child: Item) {
        if (!child)
            return
        child.visibleChanged.disconnect(update)
        child.opacityChanged.disconnect(update)
        child.widthChanged.disconnect(update)
        child.heightChanged.disconnect(update)
    }

    function _disconnectChildren() {
        for (var i = 0; i < _connectedChildren.length; ++i)
            _disconnectChild(_connectedChildren[i])
        _connectedChildren = []
    }

    function updateNonAutoSizedChildren() {
        update()
    }

    function update() {
        if (blockUpdate || !target)
            return
        _disconnectChildren()
        var connected = []
        var sum = 0
        var visibleCount = 0
        var childCount = _childCount(target)
        if (debug)
            console.log("Target " + target + " with " + childCount + " children")
        for (var i = 0; i < childCount; ++i) {
            var child = _childAt(target, i)
            var visible = _isVisible(child)
            var size = visible ? _mainSize(child) : 0
            if (visible)
                ++visibleCount
            if (!_isAutoSized(child)) {
                if (debug)
                    console.log("Child " + child + " size " + size + " floored to "
                                + Math.floor(size))
                sum += Math.floor(size)
                if (isHorizontal)
                    child.widthChanged.connect(update)
                else
                    child.heightChanged.connect(update)
            }
            child.visibleChanged.connect(update)
            child.opacityChanged.connect(update)
            connected[i] = child
        }
        _connectedChildren = connected
        var spacingTotal = Math.max(0, visibleCount - 1) * targetSpacing
        if (debug)
            console.log("Spacing " + spacingTotal + ", " + autoSizedChildren.length
                        + " auto-sized children, sum " + (sum + spacingTotal))
        visibleNonAutoSizedChildrenSize = sum + spacingTotal

        var count = autoSizedChildren.length
        if (count === 0)
            return
        var total = 0
        for (var j = 0; j < count; ++j)
            total += _mainSize(autoSizedChildren[j])
        var shares = []
        var invisibleShare = 0
        for (var k = 0; k < count; ++k) {
            var item = autoSizedChildren[k]
            var share = total > 0 ? _mainSize(item) / total : 1 / count
            shares[k] = share
            if (!_isVisible(item))
                invisibleShare += share
        }
        if (invisibleShare >= 1)
            return
        var remaining = (isHorizontal ? targetWidth : targetHeight)
                - visibleNonAutoSizedChildrenSize
        for (var m = 0; m < count; ++m)
            _setMainSize(autoSizedChildren[m], remaining * shares[m] / (1 - invisibleShare))
    }

    onTargetWidthChanged: update()
    onTargetHeightChanged: update()
    onTargetSpacingChanged: update()
    onAutoSizedChildrenChanged: update()
}
