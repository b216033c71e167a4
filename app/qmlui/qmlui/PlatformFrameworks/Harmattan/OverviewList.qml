pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// One list of the browser: its title over its entries, "All" first. A click
// selects one entry, Ctrl adds another, "All" clears the list's choice. By
// keys: Up and Down go through the entries, Space or Enter picks the one
// the frame is on, Ctrl+Space adds it or takes it out.
// A file of its own, not an inline component: the QML disk cache of Qt 6.4
// never takes back a file holding one, and compiles it again at every start.
ColumnLayout {
    id: overview
    required property string title
    required property string kind
    // One of the overview filter's models (from the core), or null.
    required property PlayListAspectOverviewModel model
    Layout.fillWidth: true
    Layout.fillHeight: true
    spacing: 0

    // As a click on the entry does; with add, as a Ctrl+click.
    function choose(row: int, add: bool) {
        var filterModel = overview.model
        if (!filterModel || row < 0)
            return
        if (row === 0 || add) {
            filterModel.setSelected(row, row === 0 ? true : !filterModel.selected(row))
            return
        }
        // One entry alone: away with what was chosen before.
        if (!filterModel.selected(0))
            filterModel.setSelected(0, true)
        filterModel.setSelected(row, true)
    }
    Label {
        id: heading
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.browserHeadingHeight
        verticalAlignment: Text.AlignVCenter
        text: overview.title
        color: Theme.dimText
        font.bold: true
        padding: 4
        // In line with the text of the rows under it.
        leftPadding: 6
    }
    ListView {
        id: entries
        objectName: overview.kind + "List"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: overview.model
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        currentIndex: 0
        readonly property int entryHeight: Theme.browserRowHeight
        // Space picks an entry here, rather than playing or pausing.
        readonly property bool spaceActivates: true
        Keys.onSpacePressed: function(event) {
            // Read before the change, which rebuilds the list.
            var row = entries.currentIndex
            overview.choose(row, (event.modifiers & Qt.ControlModifier) !== 0)
            entries.currentIndex = row
        }
        Keys.onReturnPressed: {
            var row = entries.currentIndex
            overview.choose(row, false)
            entries.currentIndex = row
        }
        Keys.onEnterPressed: {
            var row = entries.currentIndex
            overview.choose(row, false)
            entries.currentIndex = row
        }
        Accessible.name: overview.title
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar {
            id: entriesBar
            policy: ScrollBar.AsNeeded
        }
        delegate: Rectangle {
            id: entry
            required property int index
            required property string displayName
            required property bool selected
            required property int itemCount
            objectName: overview.kind + ":" + (index === 0 ? "All" : displayName)
            // Beside the scroll bar, when there is one, not under it.
            width: entries.width - (entriesBar.size < 1 ? entriesBar.width : 0)
            height: entries.entryHeight
            color: selected ? Theme.selected : (index % 2 ? Theme.rowOdd : Theme.rowEven)
            Accessible.role: Accessible.ListItem
            Accessible.name: displayName
            Accessible.selected: selected
            Rectangle {
                anchors.fill: parent
                visible: entries.activeFocus && entries.currentIndex === entry.index
                color: "transparent"
                border.color: Theme.focus
                border.width: 1
            }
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
                    // Read before any change: a change rebuilds the list,
                    // and this entry with it.
                    var row = entry.index
                    entries.currentIndex = row
                    overview.choose(row, (mouse.modifiers & Qt.ControlModifier) !== 0)
                }
            }
        }
    }
}
