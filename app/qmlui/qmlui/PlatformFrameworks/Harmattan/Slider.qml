import QtQuick 2.15

// A bar with a knob; moved() carries the value the user dragged or clicked to.
Item {
    id: slider
    property real minimum: 0
    property real maximum: 1
    property real value: 0
    signal moved(real value)
    height: 24

    function valueAt(x) {
        var f = Math.max(0, Math.min(1, x / width))
        return minimum + f * (maximum - minimum)
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        height: 4; radius: 2; color: "#4a5263"
        Rectangle {
            height: parent.height; radius: 2; color: "#7fb0ff"
            width: slider.maximum > slider.minimum
                   ? parent.width * Math.max(0, Math.min(1, (slider.value - slider.minimum) / (slider.maximum - slider.minimum))) : 0
        }
    }
    MouseArea {
        anchors.fill: parent
        onPressed: function(mouse) { slider.moved(slider.valueAt(mouse.x)) }
        onPositionChanged: function(mouse) { if (pressed) slider.moved(slider.valueAt(mouse.x)) }
    }
}
