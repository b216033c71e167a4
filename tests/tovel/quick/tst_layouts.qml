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
}
