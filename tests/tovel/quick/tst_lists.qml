import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0
import "qrc:/Tovel/DeferredExecution.js" as Deferred

// The extended list view, the grouped item grid and the queue manager in a
// real scene of the module.
Item {
    id: app
    width: 400
    height: 300

    Component {
        id: queueComponent
        QueueManager {}
    }

    Component {
        id: listComponent
        ExtListView {
            width: 200
            height: 100
            heightOfDelegate: 20
            model: 50
            delegate: Rectangle { width: 200; height: 20 }
            property var asked: []
            onSetCurrentIndex: function(index) { asked = asked.concat([index]) }
        }
    }

    // Groups of the given sizes; each item names its group and place.
    function groupModel(sizes) {
        var text = "import QtQuick 2.15; ListModel {}"
        var model = Qt.createQmlObject(text, app)
        for (var g = 0; g < sizes.length; ++g) {
            var items = []
            for (var i = 0; i < sizes[g]; ++i)
                items.push({ name: g + "/" + i })
            model.append({ title: "group " + g, group: items })
        }
        return model
    }

    Component {
        id: gridComponent
        GroupedItemGrid {
            width: 400
            itemsPerRow: 4
            headerDelegate: Item {
                implicitHeight: 20
                property string label: groupModelData.count + " items"
            }
            itemDelegate: Rectangle { objectName: "cell " + itemId; property string name: itemModelData.name }
        }
    }

    Component {
        id: flickableComponent
        Flickable {
            width: 400
            height: 300
            contentHeight: grid.height
            property alias grid: grid
            GroupedItemGrid {
                id: grid
                width: 400
                itemsPerRow: 4
                flickable: parent.parent
                itemDelegate: Rectangle { objectName: "cell " + itemId }
            }
        }
    }

    function cells(item) {
        var found = []
        var walk = function(node) {
            for (var i = 0; i < node.children.length; ++i) {
                var child = node.children[i]
                if (child.objectName.indexOf("cell ") === 0)
                    found.push(child.objectName.substring(5))
                walk(child)
            }
        }
        walk(item)
        return found
    }

    TestCase {
        name: "Lists"
        when: windowShown

        function init() {
            QmlTestSupport.freshOfflineStorage()
        }

        // Returns once every QML Timer started before it with an interval of
        // at most ms has fired: they run on one animation clock, started
        // earlier they are due no later, and each reports through the event
        // queue in the order they fell due.
        function waitForTimersStartedBefore(ms) {
            var timer = createTemporaryQmlObject(
                        "import QtQuick 2.15; Timer { property bool fired: false; onTriggered: fired = true }",
                        app)
            timer.interval = ms
            timer.start()
            tryVerify(function() { return timer.fired })
        }

        // Returns once every deferred call (DeferredExecution.js, as the grid
        // schedules its updates) asked for before it has had its turn: they
        // run from native timers of 1 ms, which Qt fires in the order they
        // were started.
        function waitForDeferredCallsAskedBefore() {
            var done = false
            Deferred.invoke(function() { done = true })
            tryVerify(function() { return done })
        }

        function test_queueOrder() {
            var queue = createTemporaryObject(queueComponent, app)
            var started = []
            var finishedCount = 0
            queue.startWorkerOnSubject.connect(function(index, subject) { started.push([index, subject]) })
            queue.finished.connect(function() { ++finishedCount })
            var subjects = []
            for (var i = 0; i < 20; ++i)
                subjects.push("s" + i)
            queue.enqueueMany(subjects)
            compare(queue.subjectsCount, 20)
            queue.startWorkers()
            compare(started.length, 8)
            for (i = 0; i < 8; ++i)
                compare(started[i], [i, "s" + i])
            verify(queue.running)

            // Workers finish out of order; each frees a place for the next.
            var next = 0
            var finishOrder = [3, 0, 7, 1, 2, 4, 6, 5]
            for (var round = 0; round < 20; ++round) {
                var index = round < 8 ? finishOrder[round] : round
                queue.workerFinished(index, "r" + index)
                tryCompare(queue, "workerActive", Math.min(8, 20 - round - 1))
            }
            tryCompare(queue, "running", false)
            tryVerify(function() { return finishedCount === 1 })
            compare(started.length, 20)
            for (i = 0; i < 20; ++i)
                compare(started[i][0], i)
            compare(queue.resultsCount, 20)
            compare(queue.result(3), "r3")
            // The queue goes on from a timer of 1 ms: one started again
            // would have fired by now.
            waitForTimersStartedBefore(1)
            compare(finishedCount, 1)
        }

        function test_queueHoles() {
            var queue = createTemporaryObject(queueComponent, app, { workerCount: 2 })
            queue.enqueueOne("a")
            queue.enqueueOne("b")
            queue.startWorkers()
            queue.workerFinished(1, "B")
            compare(queue.resultsCount, 2)
            compare(queue.result(0), undefined)
        }

        function test_queueEmptyFinishesAtOnce() {
            var queue = createTemporaryObject(queueComponent, app)
            var finishedCount = 0
            queue.finished.connect(function() { ++finishedCount })
            queue.startWorkers()
            compare(finishedCount, 1)
        }

        function test_queueReset() {
            var queue = createTemporaryObject(queueComponent, app)
            queue.enqueueMany(["a", "b"])
            queue.startWorkers()
            queue.reset()
            compare(queue.subjectsCount, 0)
            compare(queue.currentIndex, -1)
            compare(queue.workerActive, 0)
            compare(queue.subjects(), [])
        }

        function test_gridIds_data() {
            return [
                { tag: "next in group", sizes: [3, 2], call: "nextItemId", arg: "id0>1", expected: "id0>2" },
                { tag: "next across groups", sizes: [3, 2], call: "nextItemId", arg: "id0>2", expected: "id1>0" },
                { tag: "next over an empty group", sizes: [1, 0, 2], call: "nextItemId", arg: "id0>0", expected: "id2>0" },
                { tag: "next at the end", sizes: [3, 2], call: "nextItemId", arg: "id1>1", expected: false },
                { tag: "next of an invalid id", sizes: [3], call: "nextItemId", arg: "bogus", expected: false },
                { tag: "next in a missing group", sizes: [3], call: "nextItemId", arg: "id5>0", expected: false },
                { tag: "prev in group", sizes: [3, 2], call: "prevItemId", arg: "id1>1", expected: "id1>0" },
                { tag: "prev across groups", sizes: [3, 0, 2], call: "prevItemId", arg: "id2>0", expected: "id0>2" },
                { tag: "prev at the start", sizes: [3], call: "prevItemId", arg: "id0>0", expected: false },
                { tag: "prev of an item past its group's end", sizes: [3, 2], call: "prevItemId", arg: "id0>7", expected: "id0>2" },
                { tag: "first", sizes: [3, 2], call: "firstItemId", expected: "id0>0" },
                { tag: "first with an empty first group", sizes: [0, 2], call: "firstItemId", expected: "id1>0" },
                { tag: "first of an empty model", sizes: [], call: "firstItemId", expected: false },
                { tag: "last", sizes: [3, 2], call: "lastItemId", expected: "id1>1" },
                { tag: "last with an empty last group", sizes: [3, 0], call: "lastItemId", expected: "id0>2" },
                { tag: "last of empty groups", sizes: [0, 0], call: "lastItemId", expected: false },
                { tag: "group of an id", sizes: [1], call: "groupIndexFromItemId", arg: "id12>3", expected: 12 },
                { tag: "item of an id", sizes: [1], call: "itemIndexFromItemId", arg: "id12>3", expected: 3 },
                { tag: "group without separator", sizes: [1], call: "groupIndexFromItemId", arg: "id12", expected: -1 },
            ]
        }

        function test_gridIds(data) {
            var grid = createTemporaryObject(gridComponent, app, { model: groupModel(data.sizes) })
            compare(grid[data.call](data.arg), data.expected)
        }

        function test_gridRange_data() {
            return [
                { tag: "forwards", from: "id0>1", to: "id1>0", expected: ["id0>1", "id0>2", "id1>0"] },
                { tag: "backwards", from: "id1>0", to: "id0>1", expected: ["id1>0", "id0>2", "id0>1"] },
                { tag: "same", from: "id0>1", to: "id0>1", expected: ["id0>1"] },
                { tag: "beyond the end", from: "id1>0", to: "id9>0", expected: ["id1>0", "id1>1"] },
            ]
        }

        function test_gridRange(data) {
            var grid = createTemporaryObject(gridComponent, app, { model: groupModel([3, 2]) })
            compare(grid.getRange(data.from, data.to), data.expected)
        }

        function test_gridCompareAndLookup() {
            var grid = createTemporaryObject(gridComponent, app, { model: groupModel([3, 2]) })
            compare(grid.itemIdCompare("id0>1", "id1>0"), 1)
            compare(grid.itemIdCompare("id1>0", "id0>2"), -1)
            compare(grid.itemIdCompare("id1>1", "id1>1"), 0)
            compare(grid.getByItemId("id1>1").name, "1/1")
            compare(grid.getByItemId("id1>5"), false)
        }

        function test_gridGroupsLayout() {
            var grid = createTemporaryObject(gridComponent, app, { model: groupModel([5, 2]) })
            // Without a flickable every item counts as visible.
            // Headers of 20, a gap of 5 below each, rows of 95 + 5, and 5
            // between the groups: (20 + 5 + 200) + 5 + (20 + 5 + 100).
            tryCompare(grid, "height", 355)
            tryVerify(function() { return cells(grid).length === 7 })
            compare(cells(grid).sort(), ["id0>0", "id0>1", "id0>2", "id0>3", "id0>4", "id1>0", "id1>1"])
            // cellWidth = 400 / 4 - 5 = 95; the fifth item starts the second row.
            var fifth = findChild(grid, "cell id0>4")
            var first = findChild(grid, "cell id0>0")
            compare(fifth.parent.y - first.parent.y, 100)
            compare(fifth.parent.x, 0)
            compare(findChild(grid, "cell id0>3").parent.x, 300)
            compare(first.parent.width, 95)
            compare(first.name, "0/0")
            compare(grid.groupIndexFromItemId(findChild(grid, "cell id1>1").parent.itemId), 1)
        }

        function test_gridCreatesOnlyNearTheVisibleArea() {
            // 200 items in one group: 50 rows of 100 pixels.
            var flickable = createTemporaryObject(flickableComponent, app)
            flickable.grid.model = groupModel([200])
            tryVerify(function() { return cells(flickable.grid).length > 0 })
            // Visible 300 pixels plus 800 below: rows 0 to 10.
            var near = cells(flickable.grid)
            verify(near.indexOf("id0>0") >= 0)
            verify(near.indexOf("id0>40") >= 0)
            verify(near.indexOf("id0>60") < 0)

            flickable.contentY = 3000
            tryVerify(function() { return cells(flickable.grid).indexOf("id0>0") < 0 })
            verify(cells(flickable.grid).indexOf("id0>120") >= 0)

            flickable.contentY = 0
            tryVerify(function() { return cells(flickable.grid).indexOf("id0>0") >= 0 })
            verify(cells(flickable.grid).indexOf("id0>120") < 0)
        }

        // Groups taken out and put back in one go, with as many items as
        // before, leave the grid as high as it was: the items of the new
        // groups are made all the same, and show the new groups' data.
        function test_gridFollowsGroupsReplaced_data() {
            return [
                { tag: "same sizes", before: [3], after: [3] },
                { tag: "one more item in the same row", before: [2], after: [3] },
                { tag: "two groups for two", before: [2, 1], after: [1, 2] },
            ]
        }

        function test_gridFollowsGroupsReplaced(data) {
            var flickable = createTemporaryObject(flickableComponent, app)
            var model = groupModel(data.before)
            flickable.grid.model = model
            tryVerify(function() { return cells(flickable.grid).length > 0 })
            var expectedCells = []
            var expectedNames = []
            model.clear()
            for (var g = 0; g < data.after.length; ++g) {
                var items = []
                for (var i = 0; i < data.after[g]; ++i) {
                    items.push({ name: "new " + g + "/" + i })
                    expectedCells.push("id" + g + ">" + i)
                    expectedNames.push("new " + g + "/" + i)
                }
                model.append({ title: "new group " + g, group: items })
            }
            for (var waited = 0; waited < 5000
                 && cells(flickable.grid).sort().join() !== expectedCells.join(); waited += 50)
                wait(50)
            compare(cells(flickable.grid).sort(), expectedCells)
            var names = []
            for (g = 0; g < data.after.length; ++g) {
                for (i = 0; i < data.after[g]; ++i)
                    names.push(findChild(flickable.grid, "cell id" + g + ">" + i).parent.itemModelData.name)
            }
            compare(names, expectedNames)
        }

        // Items made before the grid's measures change (a grid that was
        // hidden, a window made wider) take the cells of the new measures.
        function test_gridItemsFollowTheMeasures_data() {
            return [
                { tag: "narrower", startWidth: 400, width: 200, perRow: 4, cellWidth: 45 },
                { tag: "fewer per row", startWidth: 400, width: 400, perRow: 2, cellWidth: 195 },
                { tag: "made at no width", startWidth: 0, width: 400, perRow: 4, cellWidth: 95 },
            ]
        }

        function test_gridItemsFollowTheMeasures(data) {
            var flickable = createTemporaryObject(flickableComponent, app)
            var grid = flickable.grid
            grid.width = data.startWidth
            grid.model = groupModel([3])
            tryVerify(function() { return cells(grid).length === 3 })
            grid.width = data.width
            grid.itemsPerRow = data.perRow
            // The grid's new height comes with its layout, and the update it
            // schedules then runs before the check.
            waitForItemPolished(grid)
            waitForDeferredCallsAskedBefore()
            compare(cells(grid).sort(), ["id0>0", "id0>1", "id0>2"])
            var fullCell = data.cellWidth + grid.spacing
            for (var i = 0; i < 3; ++i) {
                var cell = findChild(grid, "cell id0>" + i).parent
                compare(cell.width, data.cellWidth, "width of " + i)
                compare(cell.x, (i % data.perRow) * fullCell, "x of " + i)
                compare(cell.y, Math.floor(i / data.perRow) * fullCell, "y of " + i)
            }
        }

        // An update still waiting when its grid goes does nothing; a script
        // error from it fails the test.
        function test_gridGoneBeforeItsUpdate() {
            var flickable = flickableComponent.createObject(app)
            var model = groupModel([200])
            flickable.grid.model = model
            flickable.contentY = 100
            flickable.destroy()
            waitForDeferredCallsAskedBefore()
            model.destroy()
        }

        function test_listKeys_data() {
            return [
                { tag: "down without current", current: -1, key: Qt.Key_Down, expected: [0] },
                { tag: "up without current", current: -1, key: Qt.Key_Up, expected: [4] },
                { tag: "down", current: 3, key: Qt.Key_Down, expected: [4] },
                { tag: "down at the end", current: 49, key: Qt.Key_Down, expected: [] },
                { tag: "up at the start", current: 0, key: Qt.Key_Up, expected: [] },
                { tag: "page down near the end", current: 48, key: Qt.Key_PageDown, expected: [49] },
                { tag: "page up near the start", current: 2, key: Qt.Key_PageUp, expected: [0] },
                { tag: "home", current: 10, key: Qt.Key_Home, expected: [0] },
                { tag: "end", current: 10, key: Qt.Key_End, expected: [49] },
            ]
        }

        function test_listKeys(data) {
            var list = createTemporaryObject(listComponent, app)
            list.currentIndex = data.current
            list.forceActiveFocus()
            keyClick(data.key)
            compare(list.asked, data.expected)
            // The view asks; it does not move by itself.
            compare(list.currentIndex, data.current)
        }

        function test_listVisibleRange() {
            var list = createTemporaryObject(listComponent, app)
            compare(list.firstVisibleItem(), 0)
            compare(list.lastVisibleItem(), 4)
            compare(list.itemsPerPage(), 4)
            verify(list.isItemVisible(4))
            verify(!list.isItemVisible(5))
            var activated = 0
            list.currentItemActivated.connect(function() { ++activated })
            list.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(activated, 1)
        }
    }
}
