import QtQuick
import QtQuick.Controls

// A tool button that stays pressed in: while it is on, its face wears the
// accent colour, so that Shuffle, Repeat and the like show their state at a
// glance, also from across the room.
ToolButton {
    id: toggle
    checkable: true
    display: AbstractButton.IconOnly
    icon.width: Theme.iconSize
    icon.height: Theme.iconSize
    icon.color: Theme.text
    Accessible.checkable: true
    Accessible.checked: checked
    background: Rectangle {
        implicitWidth: 36
        implicitHeight: 36
        radius: 3
        color: toggle.checked ? (toggle.down ? Qt.darker(Theme.toggledOn, 1.2) : Theme.toggledOn)
                              : toggle.down ? Theme.border : toggle.hovered ? Theme.button : "transparent"
        border.color: toggle.checked ? Qt.lighter(Theme.toggledOn, 1.3) : "transparent"
    }
}
