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

    function itemId(groupIndex: int, itemIndex: int): string {
        return "id" + groupIndex + ">" + itemIndex
    }

    function groupIndexFromItemId(itemId: string): int {
        const text = String(itemId)
        const separator = text.indexOf(">")
        if (separator < 0 || text.indexOf("id") !== 0)
            return -1
        const value = parseInt(text.substring(2, separator), 10)
        return isNaN(value) ? -1 : value
    }

    function itemIndexFromItemId(itemId: string): int {
        const text = String(itemId)
        const separator = text.indexOf(">")
        if (separator < 0)
            return -1
        const value = parseInt(text.substring(separator + 1), 10)
        return isNaN(value) ? -1 : value
    }

    // The model and its groups are objects of any type with a count and
    // get(index) (a ListModel, a QtObject declared in QML, a C++ model):
    // read in these four functions only, which the QML compiler of this Qt
    // leaves to the interpreter, as it reads no property of a var.
    // qmllint disable compiler
    function _groupCount(): int {
        return model && model.count !== undefined ? model.count : 0
    }

    function _group(groupIndex: int): var {
        if (groupIndex < 0 || groupIndex >= _groupCount())
            return null
        const entry = model.get(groupIndex)
        if (entry && entry.group !== undefined)
            return entry.group
        return entry
    }

    function _countOf(group: var): int {
        return group ? group.count : 0
    }

    function _itemOf(group: var, itemIndex: int): var {
        return group.get(itemIndex)
    }
    // qmllint enable compiler

    function _itemCount(groupIndex: int): int {
        return _countOf(_group(groupIndex))
    }

    function _validIds(groupIndex: int, itemIndex: int): bool {
        return groupIndex >= 0 && itemIndex >= 0 && groupIndex < _groupCount()
    }

    // The id after itemId, or false for none.
    function nextItemId(itemId: string): var {
        var groupIndex = groupIndexFromItemId(itemId)
        var itemIndex = itemIndexFromItemId(itemId)
        if (!_validIds(groupIndex, itemIndex))
            return false
        if (itemIndex + 1 < _itemCount(groupIndex))
            return grid.itemId(groupIndex, itemIndex + 1)
        for (var g = groupIndex + 1; g < _groupCount(); ++g) {
            if (_itemCount(g) > 0)
                return grid.itemId(g, 0)
        }
        return false
    }

    // The id before itemId, or false for none.
    function prevItemId(itemId: string): var {
        var groupIndex = groupIndexFromItemId(itemId)
        var itemIndex = itemIndexFromItemId(itemId)
        if (!_validIds(groupIndex, itemIndex))
            return false
        if (itemIndex > 0)
            return grid.itemId(groupIndex, Math.min(itemIndex, _itemCount(groupIndex)) - 1)
        for (var g = groupIndex - 1; g >= 0; --g) {
            var count = _itemCount(g)
            if (count > 0)
                return grid.itemId(g, count - 1)
        }
        return false
    }

    function firstItemId(): var {
        if (_groupCount() === 0)
            return false
        if (_itemCount(0) > 0)
            return itemId(0, 0)
        return nextItemId(itemId(0, 0))
    }

    function lastItemId(): var {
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
    function itemIdCompare(left: string, right: string): int {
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

    function getRange(itemId1: string, itemId2: string): var {
        // An Array, not [], which the qmllint of this Qt takes for a list
        // that cannot be pushed to.
        var range = new Array()
        range.push(itemId1)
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

    function getByItemId(itemId: string): var {
        const groupIndex = groupIndexFromItemId(itemId)
        const itemIndex = itemIndexFromItemId(itemId)
        if (!_validIds(groupIndex, itemIndex) || itemIndex >= _itemCount(groupIndex))
            return false
        return _itemOf(_group(groupIndex), itemIndex)
    }

    // Lazy creation of the item delegates

    function _isVisible(item: Item, y: real, height: real): bool {
        if (!flickable)
            return true
        const top = item.mapToItem(flickable, 0, y).y
        return top <= flickable.height + cacheBuffer && top + height >= -cacheBuffer
    }

    // Also true for an item destroyed meanwhile, which a script's reference
    // outlives. ObjectUtils is a context property of the plug-in, out of
    // sight of qmllint and of the compiler.
    function _isNull(object: Item): bool {
        return ObjectUtils.isNull(object) // qmllint disable unqualified compiler
    }

    function _loaderCount(): int {
        return Private.itemLoaders.length
    }

    function _loaderAt(index: int): ItemLoader {
        return Private.itemLoaders[index]
    }

    function _destroyAllItems() {
        for (var i = 0; i < _loaderCount(); ++i) {
            if (!_isNull(_loaderAt(i)))
                _loaderAt(i).destroy()
        }
        Private.itemLoaders = []
    }

    // A flickable whose content has no height yet. Flickable's contentHeight
    // is not FINAL in this Qt: the compiler leaves its reading to the
    // interpreter.
    function _flickableUnsized(): bool {
        return flickable !== null && flickable.contentHeight < 0 // qmllint disable compiler
    }

    function _scheduleUpdate() {
        if (Deferred.isScheduled("deferredUpdateLoadState"))
            return
        if (height < 0 || _flickableUnsized())
            return
        // The timer is the grid's: an update still waiting when the grid
        // goes dies with it.
        Deferred.invoke(_updateLoadState, "deferredUpdateLoadState", grid)
    }

    // The area of the items of the group at groupIndex, null while its
    // container is missing or out of sight. itemAt() gives an Item: the
    // container's own properties are out of sight of qmllint and of the
    // compiler.
    function _visibleItemArea(groupIndex: int): Item {
        const container = groupRepeater.itemAt(groupIndex)
        if (!container || !_isVisible(container, 0, container.height))
            return null
        return container.itemArea // qmllint disable type compiler
    }

    function _updateLoadState() {
        // An Array, not [], which the qmllint of this Qt takes for a list
        // that cannot be pushed to.
        var kept = new Array()
        var loaded = {}
        for (var i = 0; i < _loaderCount(); ++i) {
            var loader = _loaderAt(i)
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
            var area = _visibleItemArea(g)
            if (!area)
                continue
            var group = _group(g)
            var count = _countOf(group)
            for (var n = 0; n < count; ++n) {
                var id = itemId(g, n)
                if (loaded[id])
                    continue
                var cellY = Math.floor(n / itemsPerRow) * fullCellHeight
                if (!_isVisible(area, cellY, fullCellHeight))
                    continue
                // createObject() gives a QtObject. Cast to Item, not to
                // ItemLoader: in a file loaded as a module's type, this Qt's
                // interpreter casts to none of the file's inline components.
                var created = itemLoaderComponent.createObject(area, {
                    itemId: id,
                    groupIndex: g,
                    itemIndex: n,
                    itemModelData: _itemOf(group, n)
                }) as Item
                created.visible = true
                Private.itemLoaders.push(created)
            }
        }
    }

    function _modelReset() {
        _destroyAllItems()
        _scheduleUpdate()
    }

    // The model as an object, null for an array or a number: a model with
    // resets (a C++ one) has its items made again after each.
    readonly property QtObject _modelObject: Qt.isQtObject(model) ? model : null

    Connections {
        target: grid._modelObject
        ignoreUnknownSignals: true
        function onModelAboutToBeReset() { grid._destroyAllItems() }
        function onModelReset() { grid._scheduleUpdate() }
    }

    onModelChanged: _modelReset()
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

    // The loader of one item, which hands the item delegate its id, place
    // and data.
    component ItemLoader: Loader {
        property string itemId
        property int groupIndex
        property int itemIndex
        property var itemModelData
    }

    Component {
        id: itemLoaderComponent
        ItemLoader {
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
                height: item ? (item as Item).implicitHeight : 0
                sourceComponent: grid.headerDelegate
            }

            Item {
                id: itemArea
                y: header.height + grid.spacing
                width: parent.width
                height: Math.ceil(grid._countOf(groupContainer.group) / grid.itemsPerRow) * grid.fullCellHeight
            }
        }
    }

    Component.onDestruction: _destroyAllItems()
}
