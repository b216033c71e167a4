import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The tracks of the current view in columns (title, artist, album, length)
// that sort the view when their heading is clicked. A click selects a row,
// Ctrl adds to the selection and Shift selects a range; a double click or
// Enter plays. The keys move as in any list: Up, Down, Page Up, Page Down,
// Home and End (with Shift to select the rows passed), Ctrl+A selects all.
// Tab reaches the list from the search field. The track now playing is
// marked and kept in sight.
FocusScope {
    id: tracks
    property var theme
    property var renderer: null
    property var selection: null
    property var playback: null
    property bool deletable: false
    readonly property int count: list.count
    property int anchorIndex: -1
    // Bumped whenever the selection or the sort order changes, so that the
    // rows and headings read them again.
    property int revision: 0

    signal playRequested(int index)
    signal queueRequested()
    signal deleteRequested()

    function takeFocus() {
        list.forceActiveFocus()
        if (list.currentIndex < 0 && list.count > 0)
            list.currentIndex = 0
    }

    function playListIDAt(index) {
        var row = renderer ? renderer.model.get(index) : undefined
        return row ? row.id : 0
    }

    function selectOnly(index) {
        if (!selection || index < 0 || index >= list.count)
            return
        selection.clear()
        selection.select(playListIDAt(index), true)
        anchorIndex = index
        list.currentIndex = index
    }

    function toggle(index) {
        if (!selection)
            return
        var id = playListIDAt(index)
        selection.select(id, !selection.isSelected(id))
        anchorIndex = index
        list.currentIndex = index
    }

    function selectRange(index) {
        if (!selection)
            return
        if (anchorIndex < 0)
            anchorIndex = index
        var ids = []
        for (var i = Math.min(anchorIndex, index); i <= Math.max(anchorIndex, index); ++i)
            ids.push(playListIDAt(i))
        selection.clear()
        selection.select(ids, true)
        list.currentIndex = index
    }

    // Moves the current row there, selecting it alone or, with extend, the
    // rows from the anchor to it.
    function moveTo(index, extend) {
        if (list.count === 0)
            return
        index = Math.max(0, Math.min(list.count - 1, index))
        if (extend) tracks.selectRange(index); else tracks.selectOnly(index)
        list.positionViewAtIndex(index, ListView.Contain)
    }

    function sortBy(column) {
        if (!renderer)
            return
        var ascending = renderer.sortedColumn === column ? !renderer.isSortAscending() : true
        renderer.setSortParams(column, ascending)
    }

    function showActiveItem() {
        if (playback && playback.aspectSource === renderer && playback.activeItemIndex >= 0)
            list.positionViewAtIndex(playback.activeItemIndex, ListView.Contain)
    }

    Connections {
        target: tracks.selection
        ignoreUnknownSignals: true
        function onSelectionChanged() { tracks.revision++ }
    }
    Connections {
        target: tracks.renderer
        ignoreUnknownSignals: true
        function onSortParamsChanged() { tracks.revision++ }
    }
    Connections {
        target: tracks.playback
        ignoreUnknownSignals: true
        function onActiveItemChanged() { tracks.showActiveItem() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Column headings; a click sorts by the column, a second one turns
        // the order round.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: theme.rowHeight
            color: theme.panel
            RowLayout {
                anchors { fill: parent; leftMargin: theme.spacing; rightMargin: theme.spacing }
                spacing: theme.spacing
                Repeater {
                    model: [
                        { column: 2, title: qsTr("Title"), stretch: 3 },
                        { column: 3, title: qsTr("Artist"), stretch: 2 },
                        { column: 4, title: qsTr("Album"), stretch: 2 },
                        { column: 5, title: qsTr("Length"), stretch: 0 }
                    ]
                    ToolButton {
                        objectName: "sort:" + modelData.title
                        Layout.fillWidth: modelData.stretch > 0
                        Layout.preferredWidth: modelData.stretch > 0 ? modelData.stretch * 100 : 80
                        focusPolicy: Qt.NoFocus
                        text: {
                            var mark = ""
                            if (tracks.revision >= 0 && tracks.renderer && tracks.renderer.isSorted()
                                    && tracks.renderer.sortedColumn === modelData.column)
                                mark = tracks.renderer.isSortAscending() ? " ▲" : " ▼"
                            return modelData.title + mark
                        }
                        Accessible.name: qsTr("Sort by %1").arg(modelData.title)
                        onClicked: tracks.sortBy(modelData.column)
                    }
                }
            }
        }

        ListView {
            id: list
            objectName: "collectionList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: tracks.renderer ? tracks.renderer.model : null
            boundsBehavior: Flickable.StopAtBounds
            highlightFollowsCurrentItem: false
            keyNavigationEnabled: false
            activeFocusOnTab: true
            Accessible.name: qsTr("Tracks")
            Accessible.role: Accessible.List
            ScrollBar.vertical: ScrollBar { objectName: "trackScrollBar"; policy: ScrollBar.AsNeeded }

            Keys.onPressed: function(event) {
                var extend = (event.modifiers & Qt.ShiftModifier) !== 0
                // A page is the rows that show, less one kept in sight.
                var page = Math.max(1, Math.floor(list.height / tracks.theme.rowHeight) - 1)
                var from = Math.max(0, list.currentIndex)
                if (event.matches(StandardKey.SelectAll)) {
                    if (tracks.selection)
                        tracks.selection.selectAll()
                } else if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) {
                    // The window's keys (next, previous, volume) take these.
                    return
                } else if (event.key === Qt.Key_Up) {
                    tracks.moveTo(list.currentIndex - 1, extend)
                } else if (event.key === Qt.Key_Down) {
                    tracks.moveTo(list.currentIndex + 1, extend)
                } else if (event.key === Qt.Key_PageUp) {
                    tracks.moveTo(from - page, extend)
                } else if (event.key === Qt.Key_PageDown) {
                    tracks.moveTo(from + page, extend)
                } else if (event.key === Qt.Key_Home) {
                    tracks.moveTo(0, extend)
                } else if (event.key === Qt.Key_End) {
                    tracks.moveTo(list.count - 1, extend)
                } else {
                    return
                }
                event.accepted = true
            }
            Keys.onReturnPressed: tracks.playRequested(list.currentIndex)
            Keys.onEnterPressed: tracks.playRequested(list.currentIndex)
            Keys.onDeletePressed: if (tracks.deletable) tracks.deleteRequested()

            delegate: Rectangle {
                id: row
                property var item: playListItem
                readonly property bool isCurrent: tracks.playback !== null && tracks.playback.aspectSource === tracks.renderer
                                                 && tracks.playback.activeItemIndex === index
                readonly property bool isSelected: tracks.revision >= 0 && tracks.selection !== null && item
                                                   && tracks.selection.isSelected(item.playListID)
                objectName: "track:" + (item ? item.title : "")
                width: list.width
                height: tracks.theme.rowHeight
                color: isCurrent ? tracks.theme.current
                                 : isSelected ? tracks.theme.selected
                                              : (index % 2 ? tracks.theme.rowOdd : tracks.theme.rowEven)
                Accessible.role: Accessible.ListItem
                Accessible.name: item ? item.title + ", " + item.artist + ", " + item.album : ""
                Accessible.selected: isSelected

                RowLayout {
                    anchors { fill: parent; leftMargin: tracks.theme.spacing; rightMargin: tracks.theme.spacing }
                    spacing: tracks.theme.spacing
                    Label {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 300
                        elide: Text.ElideRight
                        color: tracks.theme.text
                        font.bold: row.isCurrent
                        text: (row.isCurrent ? "▶ " : "") + (row.item ? row.item.title : "")
                    }
                    Label {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        elide: Text.ElideRight
                        color: tracks.theme.secondaryText
                        text: row.item ? row.item.artist : ""
                    }
                    Label {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 200
                        elide: Text.ElideRight
                        color: tracks.theme.secondaryText
                        text: row.item ? row.item.album : ""
                    }
                    Label {
                        Layout.preferredWidth: 80
                        horizontalAlignment: Text.AlignRight
                        color: tracks.theme.secondaryText
                        text: row.item ? tracks.theme.formatTime(row.item.length) : ""
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton
                    onClicked: function(mouse) {
                        list.forceActiveFocus()
                        if (mouse.modifiers & Qt.ControlModifier)
                            tracks.toggle(index)
                        else if (mouse.modifiers & Qt.ShiftModifier)
                            tracks.selectRange(index)
                        else
                            tracks.selectOnly(index)
                    }
                    onDoubleClicked: tracks.playRequested(index)
                }
            }

            Label {
                objectName: "noResults"
                anchors.centerIn: parent
                visible: list.count === 0
                color: tracks.theme.dimText
                text: qsTr("No results")
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: actions.implicitHeight + tracks.theme.spacing
            color: tracks.theme.panel
            RowLayout {
                id: actions
                anchors { fill: parent; leftMargin: tracks.theme.spacing; rightMargin: tracks.theme.spacing }
                Button {
                    objectName: "playSelectionButton"
                    text: qsTr("Play")
                    focusPolicy: Qt.NoFocus
                    enabled: list.currentIndex >= 0
                    Accessible.name: qsTr("Play the selected track")
                    onClicked: tracks.playRequested(list.currentIndex)
                }
                Button {
                    objectName: "addToQueueButton"
                    text: qsTr("Add to queue")
                    focusPolicy: Qt.NoFocus
                    enabled: tracks.revision >= 0 && tracks.selection !== null && tracks.selection.selectionCount > 0
                    Accessible.name: qsTr("Add the selected tracks to the queue")
                    onClicked: tracks.queueRequested()
                }
                Button {
                    objectName: "removeFromPlayListButton"
                    text: qsTr("Remove")
                    visible: tracks.deletable
                    focusPolicy: Qt.NoFocus
                    enabled: tracks.revision >= 0 && tracks.selection !== null && tracks.selection.selectionCount > 0
                    Accessible.name: qsTr("Remove the selected tracks from this playlist")
                    onClicked: tracks.deleteRequested()
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
