import QtQuick
import Tovel 1.0

// Drags a splitter; the positions are taken in scene coordinates, since the
// splitter itself moves while it is dragged.
MouseArea {
    id: area

    property SplitterLogic logic
    property Item splitter
    // Whether the splitter lies between items stacked vertically, as its
    // logic says.
    property bool horizontal: false

    signal dragPressed(variant mouse)
    signal dragReleased(variant mouse)

    preventStealing: true

    function _scenePoint(x: real, y: real): point {
        return area.mapToItem(null, x, y)
    }

    onPressed: function(mouse) {
        var p = _scenePoint(mouse.x, mouse.y)
        logic.press(p.x, p.y)
        dragPressed(mouse)
    }
    onPositionChanged: function(mouse) {
        if (!pressed)
            return
        var p = _scenePoint(mouse.x, mouse.y)
        logic.move(p.x, p.y)
    }
    onReleased: function(mouse) {
        var p = _scenePoint(mouse.x, mouse.y)
        logic.release(p.x, p.y)
        dragReleased(mouse)
    }

    CursorArea {
        anchors.fill: area
        cursor: area.horizontal ? CursorArea.SplitVCursor : CursorArea.SplitHCursor
    }
}
