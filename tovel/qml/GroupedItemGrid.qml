pragma ComponentBehavior: Bound
import QtQuick
import "DeferredExecution.js" as Deferred
import "private/GroupedItemGrid.js" as Private

// A grid of grouped items: one header per group, then the group's items in
// rows of itemsPerRow cells. Item delegates are created only for the part
// that the surrounding flickable shows, plus cacheBuffer above and below,
// and destroyed again when they leave it.
//
// Each row of the model offers its group as the role "group" (an object
// with count and get(index)); the model's own get(index) gives the group
// or a row holding it. Items are named by ids "id<group>><item>".
Column {
    id: grid

    property int itemsPerRow
    spacing: 5
    property int cellWidth: width / itemsPerRow - spacing
    property int cellHeight: cellWidth
    property int fullCellWidth: cellWidth + spacing
    property int fullCellHeight: cellHeight + spacing
    property int cacheBuffer: fullCellHeight * 8
    property alias model: groupRepeater.model
    property Component headerDelegate
    property Component itemDelegate
    property Flickable flickable: null

    signal clicked()

    // Ids and navigation

    function itemId(groupIndex, itemIndex) {
        return "id" + groupIndex + ">" + itemIndex
    }

    function groupIndexFromItemId(itemId) {
        var text = String(itemId)
        var separator = text.indexOf(">")
        if (separator < 0 || text.indexOf("id") !== 0)
            return -1
        var value = parseInt(text.substring(2, separator), 10)
        return isNaN(value) ? -1 : value
    }

    function itemIndexFromItemId(itemId) {
        var text = String(itemId)
        var separator = text.indexOf(">")
        if (separator < 0)
            return -1
        var value = parseInt(text.substring(separator + 1), 10)
        return isNaN(value) ? -1 : value
    }

    function _groupCount() {
        return model && model.count !== undefined ? model.count : 0
    }

    function _group(groupIndex) {
        if (groupIndex < 0 || groupIndex >= _groupCount())
            return null
        var entry = model.get(groupIndex)
        if (entry && entry.group !== undefined)
            return entry.group
        return entry
    }

    function _itemCount(groupIndex) {
        var group = _group(groupIndex)
        return group ? group.count : 0
    }

    function _validIds(itemId) {
        var groupIndex = groupIndexFromItemId(itemId)
        var itemIndex = itemIndexFromItemId(itemId)
        if (groupIndex < 0 || itemIndex < 0 || groupIndex >= _groupCount())
            return null
        return { group: groupIndex, item: itemIndex }
    }

    function nextItemId(itemId) {
        var ids = _validIds(itemId)
        if (!ids)
            return false
        if (ids.item + 1 < _itemCount(ids.group))
            return grid.itemId(ids.group, ids.item + 1)
        for (var g = ids.group + 1; g < _groupCount(); ++g) {
            if (_itemCount(g) > 0)
                return grid.itemId(g, 0)
        }
        return false
    }

    function prevItemId(itemId) {
        var ids = _validIds(itemId)
        if (!ids)
            return false
        if (ids.item > 0)
            return grid.itemId(ids.group, Math.min(ids.item, _itemCount(ids.group)) - 1)
        for (var g = ids.group - 1; g >= 0; --g) {
            var count = _itemCount(g)
            if (count > 0)
                return grid.itemId(g, count - 1)
        }
        return false
    }

    function firstItemId() {
        if (_groupCount() === 0)
            return false
        if (_itemCount(0) > 0)
            return itemId(0, 0)
        return nextItemId(itemId(0, 0))
    }

    function lastItemId() {
        var groups = _groupCount()
        if (groups === 0)
            return false
        for (var g = groups - 1; g >= 0; --g) {
            var count = _itemCount(g)
            if (count > 0)
                return itemId(g, count - 1)
        }
        return false
    }

    // 1 when left comes before right, -1 when after, 0 when equal.
    function itemIdCompare(left, right) {
        var leftGroup = groupIndexFromItemId(left)
        var rightGroup = groupIndexFromItemId(right)
        if (leftGroup !== rightGroup)
            return leftGroup < rightGroup ? 1 : -1
        var leftItem = itemIndexFromItemId(left)
        var rightItem = itemIndexFromItemId(right)
        if (leftItem !== rightItem)
            return leftItem < rightItem ? 1 : -1
        return 0
    }

    function getRange(itemId1, itemId2) {
        var range = [itemId1]
        var direction = itemIdCompare(itemId1, itemId2)
        if (direction === 0)
            return range
        var current = itemId1
        while (current !== itemId2) {
            current = direction > 0 ? nextItemId(current) : prevItemId(current)
            if (current === false)
                break
            range.push(current)
        }
        return range
    }

    function getByItemId(itemId) {
        var ids = _validIds(itemId)
        if (!ids || ids.item >= _itemCount(ids.group))
            return false
        return _group(ids.group).get(ids.item)
    }

    // Lazy creation of the item delegates

    function _isVisible(item, y, height) {
        if (!flickable)
            return true
        var top = item.mapToItem(flickable, 0, y).y
        return top <= flickable.height + cacheBuffer && top + height >= -cacheBuffer
    }

    // Also true for an item destroyed meanwhile, which a script's reference
    // outlives. ObjectUtils is a context property of the plug-in, out of
    // qmllint's sight.
    function _isNull(object) {
        return ObjectUtils.isNull(object) // qmllint disable unqualified
    }

    function _destroyAllItems() {
        for (var i = 0; i < Private.itemLoaders.length; ++i) {
            if (!_isNull(Private.itemLoaders[i]))
                Private.itemLoaders[i].destroy()
        }
        Private.itemLoaders = []
    }

    function _scheduleUpdate() {
        if (Deferred.isScheduled("deferredUpdateLoadState"))
            return
        if (height < 0 || (flickable && flickable.contentHeight < 0))
            return
        // The timer is the grid's: an update still waiting when the grid
        // goes dies with it.
        Deferred.invoke(_updateLoadState, "deferredUpdateLoadState", grid)
    }

    function _updateLoadState() {
        // An Array, not [], which the qmllint of this Qt takes for a list
        // that cannot be pushed to.
        var kept = new Array()
        var loaded = {}
        for (var i = 0; i < Private.itemLoaders.length; ++i) {
            var loader = Private.itemLoaders[i]
            if (_isNull(loader))
                continue
            if (_isVisible(loader, 0, loader.height)) {
                kept.push(loader)
                loaded[loader.itemId] = true
            } else {
                loader.destroy()
            }
        }
        Private.itemLoaders = kept

        for (var g = 0; g < groupRepeater.count; ++g) {
            var container = groupRepeater.itemAt(g)
            if (!container || !_isVisible(container, 0, container.height))
                continue
            var group = _group(g)
            var count = group ? group.count : 0
            // itemAt() gives an Item: the container's own properties are out
            // of qmllint's sight.
            var area = container.itemArea // qmllint disable type
            for (var n = 0; n < count; ++n) {
                var id = itemId(g, n)
                if (loaded[id])
                    continue
                var cellY = Math.floor(n / itemsPerRow) * fullCellHeight
                if (!_isVisible(area, cellY, fullCellHeight))
                    continue
                var created = itemLoaderComponent.createObject(area, {
                    itemId: id,
                    groupIndex: g,
                    itemIndex: n,
                    itemModelData: group.get(n)
                })
                created.visible = true
                Private.itemLoaders.push(created)
            }
        }
    }

    function _modelReset() {
        _destroyAllItems()
        _scheduleUpdate()
    }

    property var _connectedModel: null

    function _connectModel() {
        if (_connectedModel) {
            try {
                _connectedModel.modelAboutToBeReset.disconnect(_destroyAllItems)
                _connectedModel.modelReset.disconnect(_scheduleUpdate)
            } catch (e) {
                // A model without these signals.
            }
        }
        _connectedModel = null
        if (model && typeof model === "object") {
            try {
                model.modelAboutToBeReset.connect(_destroyAllItems)
                model.modelReset.connect(_scheduleUpdate)
                _connectedModel = model
            } catch (e) {
                // A model without these signals.
            }
        }
    }

    onModelChanged: {
        _connectModel()
        _modelReset()
    }
    onHeightChanged: _scheduleUpdate()

    Connections {
        target: grid.flickable
        ignoreUnknownSignals: true
        function onContentYChanged() { grid._scheduleUpdate() }
        function onContentHeightChanged() { grid._scheduleUpdate() }
        function onContentWidthChanged() { grid._scheduleUpdate() }
        function onHeightChanged() { grid._scheduleUpdate() }
        function onWidthChanged() { grid._scheduleUpdate() }
    }

    Component {
        id: itemLoaderComponent
        Loader {
            property string itemId
            property int groupIndex
            property int itemIndex
            property var itemModelData
            // The cell follows the grid's measures: items made while the grid
            // had other ones (or none, hidden) take their places when it
            // changes.
            x: (itemIndex % grid.itemsPerRow) * grid.fullCellWidth
            y: Math.floor(itemIndex / grid.itemsPerRow) * grid.fullCellHeight
            width: grid.cellWidth
            height: grid.cellHeight
            visible: false
            sourceComponent: grid.itemDelegate
        }
    }

    Repeater {
        id: groupRepeater

        // A group put in or taken out moves the groups after it, and the
        // grid's height may stay as it was (groups replaced by as many), so
        // nothing else would bring the items up to date: they are all made
        // again, as after a reset.
        onItemAdded: grid._modelReset()
        onItemRemoved: grid._modelReset()

        delegate: Rectangle {
            id: groupContainer

            required property var group
            property alias itemArea: itemArea

            width: grid.width
            height: header.height + grid.spacing + itemArea.height
            color: "transparent"

            MouseArea {
                anchors.fill: parent
                onClicked: grid.clicked()
            }

            Loader {
                id: header
                property var groupModelData: groupContainer.group
                width: parent.width
                // The loaded header is an Item, which the loader types as QtObject.
                height: item ? item.implicitHeight : 0 // qmllint disable type
                sourceComponent: grid.headerDelegate
            }

            Item {
                id: itemArea
                y: header.height + grid.spacing
                width: parent.width
                height: Math.ceil((groupContainer.group ? groupContainer.group.count : 0) / grid.itemsPerRow)
                        * grid.fullCellHeight
            }
        }
    }

    Component.onDestruction: _destroyAllItems()
}
