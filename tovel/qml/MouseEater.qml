import QtQuick

// Swallows every mouse press, release and click, so that nothing behind it
// receives them.
MouseArea {
    hoverEnabled: true
    // The flags added, not or-ed: the QML compiler of this Qt compiles no "|".
    acceptedButtons: Qt.LeftButton + Qt.RightButton + Qt.MiddleButton

    onPressed: function(mouse) {
        mouse.accepted = true
        forceActiveFocus()
    }
    onReleased: function(mouse) { mouse.accepted = true }
    onClicked: function(mouse) { mouse.accepted = true }
    onDoubleClicked: function(mouse) { mouse.accepted = true }
}
