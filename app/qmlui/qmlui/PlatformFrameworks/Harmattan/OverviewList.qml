pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One list of the browser: its title over its entries, "All" first. A click
// selects one entry, Ctrl adds another, "All" clears the list's choice.
// A file of its own, not an inline component: the QML disk cache of Qt 6.4
// never takes back a file holding one, and compiles it again at every start.
ColumnLayout {
    id: overview
    required property string title
    required property string kind
    // One of the overview filter's models (from the core), or null.
    required property var model
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 0
    Label {
        Layout.fillWidth: true
        text: overview.title
        color: Theme.dimText
        font.bold: true
        padding: 4
    }
    ListView {
        id: entries
        objectName: overview.kind + "List"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: overview.model
        boundsBehavior: Flickable.StopAtBounds
        Accessible.name: overview.title
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: Rectangle {
            id: entry
            required property int index
            required property string displayName
            required property bool selected
            required property int itemCount
            objectName: overview.kind + ":" + (index === 0 ? "All" : displayName)
            width: entries.width
            height: 26
            color: selected ? Theme.selected : (index % 2 ? Theme.rowOdd : Theme.rowEven)
            Accessible.role: Accessible.ListItem
            Accessible.name: displayName
            Accessible.selected: selected
            Label {
                anchors { fill: parent; leftMargin: 6; rightMargin: 6 }
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: Theme.text
                font.bold: entry.selected
                text: (entry.index === 0 ? qsTr("All")
                                         : (entry.displayName === "" ? qsTr("(unknown)") : entry.displayName))
                      + (entry.itemCount > 0 ? "  (" + entry.itemCount + ")" : "")
            }
            MouseArea {
                anchors.fill: parent
                onClicked: function(mouse) {
                    var model = overview.model
                    // Read before any change: a change rebuilds the list,
                    // and this entry with it.
                    var row = entry.index
                    if (row === 0 || (mouse.modifiers & Qt.ControlModifier)) {
                        model.setSelected(row, row === 0 ? true : !entry.selected)
                        return
                    }
                    // One entry alone: away with what was chosen before.
                    if (!model.selected(0))
                        model.setSelected(0, true)
                    model.setSelected(row, true)
                }
            }
        }
    }
}
