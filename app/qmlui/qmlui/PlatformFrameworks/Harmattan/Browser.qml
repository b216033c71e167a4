import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Genre, artist and album lists of the view's overview filter. What is
// selected in them narrows the tracks; a click selects one entry, Ctrl adds
// another, "All" clears the list's choice. Stacked beside the tracks, side
// by side on a page of its own.
GridLayout {
    id: browser
    property var theme
    property var overviewFilter: null
    property bool vertical: true
    columns: vertical ? 1 : 3
    rowSpacing: 0
    columnSpacing: 1

    component OverviewList: ColumnLayout {
        id: overview
        property string title
        property string kind
        property var model: null
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 0
        Label {
            Layout.fillWidth: true
            text: overview.title
            color: browser.theme.dimText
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
                objectName: overview.kind + ":" + (index === 0 ? "All" : displayName)
                width: entries.width
                height: 26
                color: selected ? browser.theme.selected : (index % 2 ? browser.theme.rowOdd : browser.theme.rowEven)
                Accessible.role: Accessible.ListItem
                Accessible.name: displayName
                Accessible.selected: selected
                Label {
                    anchors { fill: parent; leftMargin: 6; rightMargin: 6 }
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: browser.theme.text
                    font.bold: selected
                    text: (index === 0 ? qsTr("All") : (displayName === "" ? qsTr("(unknown)") : displayName))
                          + (itemCount > 0 ? "  (" + itemCount + ")" : "")
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: function(mouse) {
                        var model = overview.model
                        // Read before any change: a change rebuilds the list,
                        // and this entry with it.
                        var row = index
                        if (row === 0 || (mouse.modifiers & Qt.ControlModifier)) {
                            model.setSelected(row, row === 0 ? true : !selected)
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

    OverviewList {
        title: qsTr("Genres")
        kind: "genre"
        model: browser.overviewFilter ? browser.overviewFilter.genreModel : null
    }
    OverviewList {
        title: qsTr("Artists")
        kind: "artist"
        model: browser.overviewFilter ? browser.overviewFilter.artistModel : null
    }
    OverviewList {
        title: qsTr("Albums")
        kind: "albumEntry"
        model: browser.overviewFilter ? browser.overviewFilter.albumModel : null
    }
}
