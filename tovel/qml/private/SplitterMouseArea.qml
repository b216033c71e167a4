import QtQuick
import Tovel 1.0

// Drags a splitter; the positions are taken in scene coordinates, since the
// splitter itself moves while it is dragged.
MouseArea {
    id: area

    property SplitterLogic logic
    property Item splitter

    signal dragPressed(variant mouse)
    signal dragReleased(variant mouse)

    preventStealing: true

    function _scenePoint(mouse) {
        return area.mapToItem(null, mouse.x, mouse.y)
    }

    onPressed: function(mouse) {
        var p = _scenePoint(mouse)
        logic.press(p.x, p.y)
        dragPressed(mouse)
    }
    onPositionChanged: function(mouse) {
        if (!pressed)
            return
        var p = _scenePoint(mouse)
        logic.move(p.x, p.y)
    }
    onReleased: function(mouse) {
        var p = _scenePoint(mouse)
        logic.release(p.x, p.y)
        dragReleased(mouse)
    }

    CursorArea {
        anchors.fill: area
        cursor: area.logic && area.logic.isHorizontal ? CursorArea.SplitVCursor
                                                         : CursorArea.SplitHCursor
    }
}
