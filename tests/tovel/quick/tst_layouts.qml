import QtQuick 2.15
import QtTest 1.2
import Tovel 1.0

TestCase {
    name: "Layouts"
    width: 600
    height: 400
    when: windowShown
    // A test case item is hidden itself; the scene is shown so that the
    // rows and columns count their children as visible.
    visible: true

    AutoRow {
        id: row
        width: 300
        height: 20
        Item { id: fixed; width: 100; height: 20 }
        Item { id: autoA; width: 50; height: 20 }
        Item { id: autoB; width: 150; height: 20 }
        autoSizedChildren: [autoA, autoB]
    }

    function test_autoRow_data() {
        return [
            { tag: "300", width: 300, a: 50, b: 150 },
            { tag: "500", width: 500, a: 100, b: 300 },
        ]
    }

    function test_autoRow(data) {
        row.width = data.width
        compare(row.orientation, Qt.Horizontal)
        compare(row._logic.visibleNonAutoSizedChildrenSize, 100)
        fuzzyCompare(autoA.width, data.a, 1e-9)
        fuzzyCompare(autoB.width, data.b, 1e-9)
        row.width = 300
    }

    AutoColumn {
        id: column
        y: 40
        width: 100
        height: 202
        Item { id: top; width: 100; height: 50 }
        Splitter { id: splitter }
        Item { id: bottom; width: 100; height: 50 }
        autoSizedChildren: [top, bottom]
    }

    function test_autoColumnAndSplitter() {
        compare(column.orientation, Qt.Vertical)
        verify(splitter.isHorizontal)
        compare(splitter.itemBefore, top)
        compare(splitter.itemAfter, bottom)
        compare(splitter.height, 2)
        compare(splitter.width, 100)
        compare(top.height, 100)
        compare(bottom.height, 100)
        splitter.setPosition(splitter.position + 30)
        compare(top.height, 130)
        compare(bottom.height, 70)
        verify(!column.blockUpdate)
        // The column places the splitter when it next lays out.
        tryCompare(splitter, "position", 130)
        splitter.setPosition(splitter.position + 1000)
        compare(top.height, 200, "the limit: both sizes together")
        compare(bottom.height, 1)
    }

    function test_splitterDrag() {
        top.height = 100
        bottom.height = 100
        tryCompare(splitter, "position", 100)
        var before = top.height
        mousePress(splitter, 5, 1)
        verify(column.blockUpdate, "the column waits during the drag")
        mouseMove(splitter, 5, 21)
        mouseRelease(splitter, 5, 21)
        verify(!column.blockUpdate)
        compare(top.height, before + 20)
        compare(top.height + bottom.height, 200)
    }

    // A splitter lies across the direction of its parent when the parent
    // says it, as an AutoRow does, and is horizontal otherwise.
    Component {
        id: splitRowComponent
        AutoRow {
            property alias first: rowFirst
            property alias second: rowSecond
            property alias splitter: rowSplitter
            width: 202
            height: 50
            Item { id: rowFirst; width: 20; height: 50 }
            Splitter { id: rowSplitter }
            Item { id: rowSecond; width: 20; height: 50 }
            autoSizedChildren: [rowFirst, rowSecond]
        }
    }

    Component {
        id: splitColumnComponent
        Column {
            property alias first: columnFirst
            property alias second: columnSecond
            property alias splitter: columnSplitter
            width: 50
            Item { id: columnFirst; width: 50; height: 100 }
            Splitter { id: columnSplitter }
            Item { id: columnSecond; width: 50; height: 100 }
        }
    }

    function test_splitterFollowsItsParent_data() {
        return [
            { tag: "auto row", component: splitRowComponent, horizontal: false, size: "width" },
            { tag: "plain column", component: splitColumnComponent, horizontal: true, size: "height" },
        ]
    }

    function test_splitterFollowsItsParent(data) {
        var scene = createTemporaryObject(data.component, this)
        verify(scene)
        var splitter = scene.splitter
        compare(splitter.isHorizontal, data.horizontal)
        compare(splitter.itemBefore, scene.first)
        compare(splitter.itemAfter, scene.second)
        compare(scene.first[data.size], 100)
        // The parent places the splitter when it next lays out.
        tryCompare(splitter, "position", 100)
        splitter.setPosition(130)
        compare(scene.first[data.size], 130)
        compare(scene.second[data.size], 70)
    }

    Component {
        id: extraChild
        Item { width: 40; height: 20 }
    }

    // The row lets go of a child that is destroyed and shares its place.
    function test_destroyedChild() {
        row.width = 300
        autoA.width = 50
        autoB.width = 150
        var extra = extraChild.createObject(row)
        compare(row._logic.visibleNonAutoSizedChildrenSize, 140)
        fuzzyCompare(autoA.width, 40, 1e-9)
        fuzzyCompare(autoB.width, 120, 1e-9)
        extra.destroy()
        tryCompare(row._logic, "visibleNonAutoSizedChildrenSize", 100)
        fuzzyCompare(autoA.width, 50, 1e-9)
        fuzzyCompare(autoB.width, 150, 1e-9)
        fixed.width = 60
        compare(row._logic.visibleNonAutoSizedChildrenSize, 60)
        fuzzyCompare(autoA.width, 60, 1e-9)
        fixed.width = 100
    }

    function test_hidingShares() {
        autoA.width = 100
        autoB.width = 100
        row.width = 300
        autoB.visible = false
        compare(autoA.width, 200)
        autoB.visible = true
    }

    FilteredImage {
        id: image
    }

    function test_filteredImage_data() {
        return [
            { tag: "empty", source: "", inverted: false, scaling: 1, expected: "" },
            { tag: "inverted", source: "file:///a.png", inverted: true, scaling: 2, expected: "image://filtered/invert,scale=2@file:///a.png" },
            { tag: "plain", source: "file:///a.png", inverted: false, scaling: 0.5, expected: "image://filtered/scale=0.5@file:///a.png" },
        ]
    }

    function test_filteredImage(data) {
        image.inverted = data.inverted
        image.imageScaling = data.scaling
        image.imageSource = data.source
        compare(String(image.source), data.expected)
        image.imageSource = ""
    }

    // ConstrainedText: shrinks to the width it is given, never grows.
    Text {
        id: measure
        text: "A line of text that is long"
        font.pixelSize: 20
        visible: false
    }

    ConstrainedText {
        id: constrained
        y: 250
        height: 40
        text: measure.text
        font.pixelSize: 20
    }

    function constrainedLabel() {
        for (var i = 0; i < constrained.children.length; ++i) {
            if (constrained.children[i].paintedWidth !== undefined)
                return constrained.children[i]
        }
        return null
    }

    function test_constrainedText_data() {
        return [
            { tag: "twice as wide as its place", share: 0.5, scale: 0.5 },
            { tag: "four times as wide", share: 0.25, scale: 0.25 },
            { tag: "room to spare", share: 2, scale: 1 },
            { tag: "no width yet", share: 0, scale: 1 },
        ]
    }

    function test_constrainedText(data) {
        var label = constrainedLabel()
        verify(label)
        verify(measure.implicitWidth > 100)
        constrained.width = measure.implicitWidth * data.share
        var scale = constrained.width > 0 ? Math.min(1, constrained.width / label.paintedWidth) : 1
        fuzzyCompare(label.scale, scale, 1e-6)
        fuzzyCompare(label.scale, data.scale, 0.01)
        fuzzyCompare(constrained.implicitWidth, label.implicitWidth * scale, 1e-4)
        fuzzyCompare(constrained.implicitHeight, label.implicitHeight * scale, 1e-4)
        fuzzyCompare(label.width, constrained.width / scale, 1e-4)
        fuzzyCompare(label.height, constrained.height / scale, 1e-4)
        compare(label.transformOrigin, Item.TopLeft)
        constrained.width = measure.implicitWidth * 2
    }

    function test_constrainedTextFollowsItsText() {
        var label = constrainedLabel()
        constrained.width = measure.implicitWidth
        fuzzyCompare(label.scale, 1, 1e-6)
        constrained.text = measure.text + measure.text
        tryVerify(function() { return Math.abs(label.scale - 0.5) < 0.02 })
        fuzzyCompare(constrained.implicitWidth, label.implicitWidth * label.scale, 1e-6)
        constrained.text = measure.text
        tryVerify(function() { return Math.abs(label.scale - 1) < 1e-6 })
        constrained.width = measure.implicitWidth * 2
    }

    // FlickableColumn and FlickableRow: flick only when the content is
    // larger than the view, and the eater under the content fills the view.
    Component {
        id: flickableColumnComponent
        FlickableColumn {
            width: 200
            height: 100
            decoratorWidth: 10
            spacing: 5
            Rectangle { width: 20; height: 50 }
            Rectangle { width: 20; height: 50 }
            Rectangle { width: 20; height: 50 }
        }
    }

    Component {
        id: flickableRowComponent
        FlickableRow {
            width: 100
            height: 200
            decoratorHeight: 10
            spacing: 5
            Rectangle { width: 50; height: 20 }
            Rectangle { width: 50; height: 20 }
            Rectangle { width: 50; height: 20 }
        }
    }

    function test_flickableColumn() {
        var view = createTemporaryObject(flickableColumnComponent, this)
        verify(view)
        var column = view.column
        compare(column.children.length, 3)
        compare(column.height, 160)
        compare(view.contentHeight, 160)
        verify(view.interactive)
        compare(view.mouseEater.width, 190)
        compare(view.mouseEater.height, 160)
        compare(column.width, 190)
        compare(column.children[0].parent, column)

        // Content lower than the view: no flicking, the eater fills the view.
        column.children[1].visible = false
        column.children[2].visible = false
        tryCompare(column, "height", 50)
        verify(!view.interactive)
        compare(view.mouseEater.height, 100)
        view.decoratorWidth = 0
        compare(column.width, 200)
    }

    function test_flickableRow() {
        var view = createTemporaryObject(flickableRowComponent, this)
        verify(view)
        var row = view.row
        compare(row.children.length, 3)
        compare(row.width, 160)
        compare(view.contentWidth, 160)
        verify(view.interactive)
        compare(view.mouseEater.height, 190)
        compare(view.mouseEater.width, 160)
        compare(row.height, 190)

        row.children[1].visible = false
        row.children[2].visible = false
        tryCompare(row, "width", 50)
        verify(!view.interactive)
        compare(view.mouseEater.width, 100)
        view.decoratorHeight = 0
        compare(row.height, 200)
    }

    // MouseEater: what lies behind it gets no press, click or double click.
    Component {
        id: eaterSceneComponent
        Item {
            width: 100
            height: 100
            property int behindPresses: 0
            property alias eater: eater
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onPressed: parent.behindPresses++
                onClicked: parent.behindPresses++
                onDoubleClicked: parent.behindPresses++
            }
            MouseEater {
                id: eater
                anchors.fill: parent
            }
        }
    }

    function test_mouseEater_data() {
        return [
            { tag: "left", button: Qt.LeftButton },
            { tag: "right", button: Qt.RightButton },
            { tag: "middle", button: Qt.MiddleButton },
        ]
    }

    function test_mouseEater(data) {
        var scene = createTemporaryObject(eaterSceneComponent, this, { y: 300 })
        verify(scene)
        verify(scene.eater.hoverEnabled)
        compare(scene.eater.acceptedButtons, Qt.LeftButton | Qt.RightButton | Qt.MiddleButton)
        verify(!scene.eater.activeFocus)
        mouseClick(scene.eater, 50, 50, data.button)
        verify(scene.eater.activeFocus)
        mouseDoubleClickSequence(scene.eater, 50, 50, data.button)
        compare(scene.behindPresses, 0)
    }
}
