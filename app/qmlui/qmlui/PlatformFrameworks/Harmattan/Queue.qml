pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// The playback queue: the tracks that play next, in their order, before the
// list goes on. A track can be moved (dragged to its new place, Alt+Up and
// Alt+Down, or the Up and Down buttons) or taken out; Delete takes out the
// chosen one, a double click or Enter plays it now.
FocusScope {
    id: queue
    // The core's playlist controller, or null.
    required property PlayListController playListController
    readonly property PlayList queueList: playListController ? playListController.playbackQueue : null
    readonly property PlayListAspect aspect: ViewChain.mainAspect(playListController, queueList)
    readonly property PlayListAspectListViewRenderer renderer: ViewChain.renderer(aspect)

    // The queue plays in the order it was filled: no sorting here. A queue
    // kept from the last session shows once its view has run.
    onRendererChanged: {
        if (!renderer)
            return
        if (renderer.isSorted())
            renderer.setSortParams(PlayListAspectListViewRenderer.SortNone, true)
        else if (queueList.effectiveItemCount > 0 && ViewChain.rows(renderer).rowCount() === 0)
            aspect.update()
    }

    // The playlist id of the row at index; 0, which no queued row has, for
    // an index outside the rows.
    function idAt(index: int): int {
        return renderer ? ViewChain.rows(renderer).playListIDAt(index) : 0
    }

    function play(index: int) {
        var id = idAt(index)
        var playback = playListController ? playListController.playbackController() : null
        if (id !== 0 && playback)
            playback.playQueuedItem(id)
    }

    function remove(index: int) {
        var id = idAt(index)
        if (id !== 0 && queueList)
            queueList.deletePlayListIDs([id])
    }

    // Puts the row at index before the row at target (list.count: the end);
    // the row keeps its identity, and stays the chosen one.
    function moveBefore(index: int, target: int) {
        var id = idAt(index)
        if (id === 0 || !queueList || target < 0 || target > list.count)
            return
        var before = idAt(target)
        var position = before !== 0 ? queueList.findIndexByPlayListID(before) : queueList.effectiveItemCount
        if (position < 0 || !queueList.movePlayListIDs([id], position))
            return
        list.currentIndex = renderer.findIndexByPlayListID(id)
        list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }

    function move(index: int, offset: int) {
        var target = index + offset
        if (index < 0 || target < 0 || target >= list.count)
            return
        moveBefore(index, offset > 0 ? target + 1 : target)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: list
            objectName: "queueList"
            activeFocusOnTab: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: queue.renderer ? queue.renderer.model : null
            boundsBehavior: Flickable.StopAtBounds
            Accessible.name: qsTr("Queue")
            Accessible.role: Accessible.List
            ScrollBar.vertical: ScrollBar {
                id: queueBar
                policy: ScrollBar.AsNeeded
            }
            Keys.onDeletePressed: queue.remove(list.currentIndex)
            Keys.onUpPressed: function(event) {
                if (event.modifiers & Qt.AltModifier)
                    queue.move(list.currentIndex, -1)
                else
                    event.accepted = false
            }
            Keys.onDownPressed: function(event) {
                if (event.modifiers & Qt.AltModifier)
                    queue.move(list.currentIndex, 1)
                else
                    event.accepted = false
            }
            // Where a dragged row goes: before this row (list.count: the
            // end), -1 while no row is dragged.
            property int dropIndex: -1
            function dropIndexAt(item: Item, x: real, y: real): int {
                var point = item.mapToItem(list.contentItem, x, y)
                var row = list.indexAt(list.width / 2, point.y)
                if (row < 0)
                    return point.y < 0 ? 0 : list.count
                var rowItem = list.itemAtIndex(row)
                return rowItem && point.y > rowItem.y + rowItem.height / 2 ? row + 1 : row
            }
            Keys.onReturnPressed: queue.play(list.currentIndex)
            Keys.onEnterPressed: queue.play(list.currentIndex)
            delegate: Rectangle {
                id: row
                required property int index
                // The track of the row, from the view's model; a row without
                // its media has no title, artist or length.
                required property bool hasMedia
                required property string title
                required property string artist
                required property int length
                objectName: "queued:" + title
                // Beside the scroll bar, when there is one, not under it.
                width: list.width - (queueBar.size < 1 ? queueBar.width : 0)
                height: Theme.rowHeight
                color: list.currentIndex === index ? Theme.selected : (index % 2 ? Theme.rowOdd : Theme.rowEven)
                Accessible.role: Accessible.ListItem
                Accessible.name: hasMedia ? title + ", " + artist : ""
                Label {
                    anchors { fill: parent; leftMargin: Theme.spacing; rightMargin: Theme.spacing }
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: Theme.text
                    text: (row.index + 1) + ". "
                          + (row.hasMedia ? row.title + " – " + row.artist + "  "
                                          + Theme.formatTime(row.length) : "")
                }
                MouseArea {
                    anchors.fill: parent
                    // A drag moves the row instead of flicking the list.
                    preventStealing: true
                    property point pressedAt
                    onPressed: function(mouse) {
                        pressedAt = Qt.point(mouse.x, mouse.y)
                        list.currentIndex = row.index
                        list.forceActiveFocus()
                    }
                    onPositionChanged: function(mouse) {
                        if (list.dropIndex < 0
                                && Math.abs(mouse.x - pressedAt.x) < Qt.styleHints.startDragDistance
                                && Math.abs(mouse.y - pressedAt.y) < Qt.styleHints.startDragDistance)
                            return
                        list.dropIndex = list.dropIndexAt(this, mouse.x, mouse.y)
                    }
                    onReleased: {
                        var target = list.dropIndex
                        list.dropIndex = -1
                        if (target >= 0)
                            queue.moveBefore(row.index, target)
                    }
                    onCanceled: list.dropIndex = -1
                    onDoubleClicked: queue.play(row.index)
                }
            }
            Rectangle {
                objectName: "queueDropMarker"
                visible: list.dropIndex >= 0
                z: 10
                width: list.width
                height: 2
                color: Theme.accent
                y: {
                    var item = list.itemAtIndex(Math.min(list.dropIndex, list.count - 1))
                    if (!item)
                        return 0
                    return list.dropIndex >= list.count ? item.y + item.height - 1 : item.y - 1
                }
            }
            Label {
                objectName: "queueEmpty"
                anchors.centerIn: parent
                visible: list.count === 0
                color: Theme.dimText
                text: qsTr("The queue is empty. Select tracks and choose \"Add to queue\".")
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "queueUpButton"
                text: qsTr("Up")
                enabled: list.currentIndex > 0
                Accessible.name: qsTr("Move up in the queue")
                onClicked: queue.move(list.currentIndex, -1)
            }
            Button {
                objectName: "queueDownButton"
                text: qsTr("Down")
                enabled: list.currentIndex >= 0 && list.currentIndex < list.count - 1
                Accessible.name: qsTr("Move down in the queue")
                onClicked: queue.move(list.currentIndex, 1)
            }
            Button {
                objectName: "queueRemoveButton"
                text: qsTr("Remove")
                enabled: list.currentIndex >= 0
                Accessible.name: qsTr("Remove from the queue")
                onClicked: queue.remove(list.currentIndex)
            }
            Button {
                objectName: "queueClearButton"
                text: qsTr("Clear")
                enabled: list.count > 0
                Accessible.name: qsTr("Clear the queue")
                onClicked: if (queue.queueList) queue.queueList.clear()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
