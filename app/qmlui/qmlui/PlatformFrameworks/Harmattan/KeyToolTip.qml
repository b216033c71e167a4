import QtQuick
import QtQuick.Controls

// A control's tooltip, listed by the window (F12) while it shows, in the
// window's colours. A file of its own, not an inline component: the QML disk
// cache of Qt 6.4 never takes back a file holding one, and compiles it again
// at every start.
ToolTip {
    id: tip
    delay: 500
    contentItem: Label {
        objectName: "toolTip"
        text: tip.text
        color: Theme.text
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.panel
        border.color: Theme.border
        radius: 3
    }
}
