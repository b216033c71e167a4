import QtQuick
import "private" as Private

// A bar between two items that moves size from one to the other when it is
// dragged. A horizontal splitter lies between items stacked vertically.
Rectangle {
    id: splitter

    property int splitterSize: 2
    property real position: isHorizontal ? y : x
    property alias autoAttachToSiblings: logic.autoAttachToSiblings
    property alias itemBefore: logic.itemBefore
    property alias itemAfter: logic.itemAfter
    property alias isHorizontal: logic.isHorizontal
    property alias orientation: logic.orientation

    signal pressed(variant mouse)
    signal released(variant mouse)

    function setPosition(pos: real) {
        logic.moveBy(pos - position)
    }

    color: "#AAAAAA"
    width: isHorizontal ? (parent ? parent.width : 0) : splitterSize
    height: isHorizontal ? splitterSize : (parent ? parent.height : 0)

    property Private.SplitterLogic _logic: Private.SplitterLogic {
        id: logic
        target: splitter
    }

    Private.SplitterMouseArea {
        anchors.fill: parent
        logic: logic
        splitter: splitter
        horizontal: logic.isHorizontal
        onDragPressed: function(mouse) { splitter.pressed(mouse) }
        onDragReleased: function(mouse) { splitter.released(mouse) }
    }

    onParentChanged: logic.initFromParent()
    Component.onCompleted: logic.initFromParent()
}
