import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The playback queue: the tracks that play next, in their order, before the
// list goes on. A track can be moved up or down or taken out; Delete takes
// out the chosen one, a double click or Enter plays it now.
FocusScope {
    id: queue
    property var theme
    property var playListController: null
    readonly property var queueList: playListController ? playListController.playbackQueue : null
    readonly property var aspect: queueList ? playListController.playListAspect(queueList, "aspect") : null
    readonly property var renderer: aspect ? aspect.findByIdentifier("listview_sorted") : null

    // The queue plays in the order it was filled: no sorting here. A queue
    // kept from the last session shows once its view has run.
    onRendererChanged: {
        if (!renderer)
            return
        if (renderer.isSorted())
            renderer.setSortParams(0, true)
        else if (queueList.effectiveItemCount > 0 && renderer.model.rowCount() === 0)
            aspect.update()
    }

    function rowAt(index) {
        return renderer ? renderer.model.get(index) : undefined
    }

    function play(index) {
        var row = rowAt(index)
        var playback = playListController ? playListController.playbackController() : null
        if (row && playback)
            playback.playQueuedItem(row.id)
    }

    function remove(index) {
        var row = rowAt(index)
        if (row && queueList)
            queueList.deletePlayListIDs([row.id])
    }

    function move(index, offset) {
        var row = rowAt(index)
        var target = index + offset
        if (!row || !queueList || target < 0 || target >= list.count)
            return
        queueList.deletePlayListIDs([row.id])
        queueList.insertMediaIDs([row.mediaID], target)
        list.currentIndex = target
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ListView {
            id: list
            objectName: "queueList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: queue.renderer ? queue.renderer.model : null
            boundsBehavior: Flickable.StopAtBounds
            Accessible.name: qsTr("Queue")
            Accessible.role: Accessible.List
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Keys.onDeletePressed: queue.remove(list.currentIndex)
            Keys.onReturnPressed: queue.play(list.currentIndex)
            Keys.onEnterPressed: queue.play(list.currentIndex)
            delegate: Rectangle {
                property var item: playListItem
                objectName: "queued:" + (item ? item.title : "")
                width: list.width
                height: queue.theme.rowHeight
                color: ListView.isCurrentItem ? queue.theme.selected : (index % 2 ? queue.theme.rowOdd : queue.theme.rowEven)
                Accessible.role: Accessible.ListItem
                Accessible.name: item ? item.title + ", " + item.artist : ""
                Label {
                    anchors { fill: parent; leftMargin: queue.theme.spacing; rightMargin: queue.theme.spacing }
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: queue.theme.text
                    text: (index + 1) + ". " + (item ? item.title + " – " + item.artist + "  "
                                                        + queue.theme.formatTime(item.length) : "")
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        list.currentIndex = index
                        list.forceActiveFocus()
                    }
                    onDoubleClicked: queue.play(index)
                }
            }
            Label {
                objectName: "queueEmpty"
                anchors.centerIn: parent
                visible: list.count === 0
                color: queue.theme.dimText
                text: qsTr("The queue is empty. Select tracks and choose \"Add to queue\".")
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "queueUpButton"
                text: qsTr("Up")
                enabled: list.currentIndex > 0
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Move up in the queue")
                onClicked: queue.move(list.currentIndex, -1)
            }
            Button {
                objectName: "queueDownButton"
                text: qsTr("Down")
                enabled: list.currentIndex >= 0 && list.currentIndex < list.count - 1
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Move down in the queue")
                onClicked: queue.move(list.currentIndex, 1)
            }
            Button {
                objectName: "queueRemoveButton"
                text: qsTr("Remove")
                enabled: list.currentIndex >= 0
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Remove from the queue")
                onClicked: queue.remove(list.currentIndex)
            }
            Button {
                objectName: "queueClearButton"
                text: qsTr("Clear")
                enabled: list.count > 0
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Clear the queue")
                onClicked: if (queue.queueList) queue.queueList.clear()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
