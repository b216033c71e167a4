pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml.Models
import net.nimbrel.vellor 1.0

// The tracks of the current view in columns (title, artist, album, length)
// that sort the view when their heading is clicked. A click selects a row,
// Ctrl adds to the selection and Shift selects a range; a double click
// plays the row, Enter and Play the selected row as the list shows it now.
// The keys move as in any list: Up, Down, Page Up, Page Down, Home and End
// (with Shift to select the rows passed), Ctrl+A selects all. Tab reaches
// the list from the search field. The track now playing is marked and kept
// in sight. A row whose file is no longer on the disk says so.
//
// A right click (or the menu key) offers the selection to the queue and to
// the hand-made playlists; dragging it onto a playlist's name adds it there.
// A hand-made playlist shown in its own order ("#") can be put in order:
// rows dragged within the list, or moved with Alt+Up and Alt+Down.
FocusScope {
    id: tracks
    // The view's rows and the selection in them, the playback controller,
    // the playlist shown and the playlist controller: the core's, or null.
    required property PlayListAspectListViewRenderer renderer
    required property PlayListAspectListViewSelectionController selection
    required property PlaybackController playback
    required property PlayList playList
    required property PlayListController playListController
    // The file-system helpers the program hands the window.
    required property var fileSystem
    required property bool deletable
    // Each change has the rows look for their files again.
    required property int diskCheck
    readonly property int count: list.count
    property int anchorIndex: -1
    // Bumped whenever the selection or the sort order changes, so that the
    // rows and headings read them again.
    property int revision: 0
    readonly property bool isStatic: playList !== null && playList.type === PlayList.Static
    // Rows can be moved where the list shows the playlist's own order.
    readonly property bool orderable: isStatic && revision >= 0 && renderer !== null && !renderer.isSorted()
    readonly property bool dragging: dragGhost.Drag.active
    readonly property string dragKey: "application/x-vellora-tracks"

    // The columns' widths, which the headings and the rows share: each
    // heading stands over its column. A hand-made playlist numbers its rows.
    readonly property int numberWidth: isStatic ? 48 : 0
    readonly property int lengthWidth: 64
    readonly property int columnGap: Theme.spacing
    // Room at the right for the scroll bar, beside the rows.
    readonly property int scrollRoom: 10
    readonly property int textWidth: Math.max(90, list.width - 2 * Theme.spacing - scrollRoom - lengthWidth - 3 * columnGap
                                                  - (isStatic ? numberWidth + columnGap : 0))
    readonly property int titleWidth: Math.round(textWidth * 3 / 7)
    readonly property int artistWidth: Math.round(textWidth * 2 / 7)
    readonly property int albumWidth: textWidth - titleWidth - artistWidth

    signal playRequested(int index)
    // The media of the selected rows that the list shows, in selection order.
    signal queueRequested(var mediaIDs)
    signal deleteRequested()

    function takeFocus() {
        list.forceActiveFocus()
        if (list.currentIndex < 0 && list.count > 0)
            list.currentIndex = 0
    }

    function playListIDAt(index: int): int {
        return renderer ? ViewChain.rows(renderer).playListIDAt(index) : 0
    }

    function selectOnly(index: int) {
        if (!selection || index < 0 || index >= list.count)
            return
        selection.clear()
        selection.select(playListIDAt(index), true)
        anchorIndex = index
        list.currentIndex = index
    }

    function toggle(index: int) {
        if (!selection)
            return
        var id = playListIDAt(index)
        selection.select(id, !selection.isSelected(id))
        anchorIndex = index
        list.currentIndex = index
    }

    function selectRange(index: int) {
        if (!selection)
            return
        if (anchorIndex < 0)
            anchorIndex = index
        var ids = new Array()
        for (var i = Math.min(anchorIndex, index); i <= Math.max(anchorIndex, index); ++i)
            ids.push(playListIDAt(i))
        selection.clear()
        selection.select(ids, true)
        list.currentIndex = index
    }

    // The selected row that Enter and Play start: the first one the list
    // shows now, which a search or a browse may have moved or hidden since
    // it was clicked; -1 for none.
    function selectedRow(): int {
        return revision >= 0 && selection ? selection.firstSelectedItemIndex() : -1
    }

    // Moves the current row there, selecting it alone or, with extend, the
    // rows from the anchor to it.
    function moveTo(index: int, extend: bool) {
        if (list.count === 0)
            return
        index = Math.max(0, Math.min(list.count - 1, index))
        if (extend) tracks.selectRange(index); else tracks.selectOnly(index)
        list.positionViewAtIndex(index, ListView.Contain)
    }

    function sortBy(column: int) {
        if (!renderer)
            return
        // The playlist's own order has one direction only.
        var ascending = column !== PlayListAspectListViewRenderer.SortNone && renderer.sortedColumn === column
                        ? !renderer.isSortAscending() : true
        renderer.setSortParams(column, ascending)
    }

    // The hand-made playlists the selection can go to: every static one but
    // the queue (it has an entry of its own) and the one shown.
    function targetPlayLists(): var {
        var targets = new Array()
        if (!playListController)
            return targets
        for (var i = 0; i < playListController.playListCount; ++i) {
            var candidate = playListController.playList(i)
            if (candidate && candidate.type === PlayList.Static && candidate !== playList
                    && candidate !== playListController.playbackQueue)
                targets.push(candidate)
        }
        return targets
    }

    function addSelectionTo(target: PlayList) {
        if (!target || !selection || selection.selectionCount === 0)
            return
        target.appendMediaIDs(selection.mediaIDsAsVariant())
        console.info("Added " + selection.selectionCount + " tracks to " + target.displayName)
    }

    // The selected rows that the list shows, in selection order: what "Add
    // to queue" takes, as Play takes the first of them. A row that a search
    // or the browser hides is left out.
    // The arrays these functions build are made with new Array() and taken
    // from them by way of new Array().concat(): the QML compiler of this Qt
    // calls no method of an array literal, nor reads a property of the var
    // a function gives back.
    function shownSelectedRows(): var {
        var rows = new Array()
        if (!selection || !renderer)
            return rows
        var ids = selection.playListIDsAsVariant()
        for (var i = 0; i < ids.length; ++i) {
            var index = renderer.findIndexByPlayListID(ids[i])
            if (index >= 0)
                rows.push(index)
        }
        return rows
    }

    // The media of those rows, in selection order.
    function shownSelectedMediaIDs(): var {
        var mediaIDs = new Array()
        var rows = new Array().concat(shownSelectedRows())
        for (var i = 0; i < rows.length; ++i) {
            var mediaID = ViewChain.rows(renderer).mediaIDAt(rows[i])
            if (mediaID)
                mediaIDs.push(mediaID)
        }
        return mediaIDs
    }

    // The selected rows that the list shows, in the order shown.
    function shownSelection(): var {
        return shownSelectedRows().sort(function(a, b) { return a - b })
    }

    // Moves the selected rows that show before the row at index (count: the
    // end), and keeps the current row on the track it was on.
    function moveSelectionBefore(index: int): bool {
        if (!orderable)
            return false
        var rows = new Array().concat(shownSelection())
        if (rows.length === 0)
            return false
        var ids = rows.map(playListIDAt)
        var target = index >= list.count ? playList.effectiveItemCount
                                         : playList.findIndexByPlayListID(playListIDAt(index))
        var currentID = playListIDAt(list.currentIndex)
        var anchorID = playListIDAt(anchorIndex)
        if (target < 0 || !playList.movePlayListIDs(ids, target))
            return false
        var current = renderer.findIndexByPlayListID(currentID)
        if (current >= 0) {
            list.currentIndex = current
            list.positionViewAtIndex(current, ListView.Contain)
        }
        anchorIndex = renderer.findIndexByPlayListID(anchorID)
        return true
    }

    // One step up (-1) or down (1), past the row beside the selection.
    function moveSelection(step: int) {
        var rows = new Array().concat(shownSelection())
        if (!orderable || rows.length === 0)
            return
        if (step < 0 && rows[0] > 0)
            moveSelectionBefore(rows[0] - 1)
        else if (step > 0 && rows[rows.length - 1] < list.count - 1)
            moveSelectionBefore(rows[rows.length - 1] + 2)
    }

    function openMenu(item: Item, x: real, y: real) {
        var targets = targetPlayLists()
        menuTargets.model = targets
        trackMenu.popup(item, x, y)
    }

    // The rows a drag takes: the selection, or the row it starts on when
    // that is not selected.
    function startDrag(index: int, point: point) {
        if (!selection || index < 0)
            return
        if (!selection.isSelected(playListIDAt(index)))
            selectOnly(index)
        dragGhost.mediaIDs = selection.mediaIDsAsVariant()
        dragGhost.sourcePlayList = playList
        dragGhost.trackCount = selection.selectionCount
        moveGhost(point)
        dragGhost.Drag.active = true
    }

    function moveGhost(point: point) {
        dragGhost.x = point.x + 12
        dragGhost.y = point.y + 4
    }

    function finishDrag(): int {
        var action = dragGhost.Drag.drop()
        dragGhost.Drag.active = false
        return action
    }

    function showActiveItem() {
        if (playback && playback.aspectSource === renderer && playback.activeItemIndex >= 0)
            list.positionViewAtIndex(playback.activeItemIndex, ListView.Contain)
    }

    Connections {
        target: tracks.selection
        function onSelectionChanged() { tracks.revision++ }
    }
    Connections {
        target: tracks.renderer
        function onSortParamsChanged() { tracks.revision++ }
        function onUpdateView() { tracks.revision++ }
    }
    Connections {
        target: tracks.playback
        function onActiveItemChanged() { tracks.showActiveItem() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Column headings; a click sorts by the column, a second one turns
        // the order round.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Theme.rowHeight
            color: Theme.panel
            Row {
                anchors { fill: parent; leftMargin: Theme.spacing; rightMargin: Theme.spacing + tracks.scrollRoom }
                spacing: tracks.columnGap
                // The playlist's own order, for the lists that have one of
                // the user's making.
                ToolButton {
                    id: ownOrderHeading
                    objectName: "sort:#"
                    visible: tracks.isStatic
                    width: tracks.numberWidth
                    height: parent.height
                    leftPadding: 4
                    rightPadding: 4
                    text: "#" + (tracks.revision >= 0 && tracks.renderer && !tracks.renderer.isSorted() ? " ▲" : "")
                    contentItem: Label {
                        text: ownOrderHeading.text
                        color: Theme.secondaryText
                        font.bold: true
                        horizontalAlignment: Text.AlignRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    Accessible.name: qsTr("Show the playlist's own order")
                    KeyToolTip {
                        visible: ownOrderHeading.hovered || ownOrderHeading.visualFocus
                        text: qsTr("The playlist's own order, which can be changed by dragging rows or with Alt+Up and Alt+Down")
                    }
                    onClicked: tracks.sortBy(PlayListAspectListViewRenderer.SortNone)
                }
                // Title, artist, album and length, by index.
                Repeater {
                    model: 4
                    ToolButton {
                        id: heading
                        required property int index
                        readonly property int column: [PlayListAspectListViewRenderer.SortTitle,
                                                       PlayListAspectListViewRenderer.SortArtist,
                                                       PlayListAspectListViewRenderer.SortAlbum,
                                                       PlayListAspectListViewRenderer.SortLength][index]
                        readonly property string title: [qsTr("Title"), qsTr("Artist"), qsTr("Album"),
                                                         qsTr("Length")][index]
                        objectName: "sort:" + title
                        width: [tracks.titleWidth, tracks.artistWidth, tracks.albumWidth, tracks.lengthWidth][index]
                        height: parent.height
                        leftPadding: 4
                        rightPadding: 4
                        text: {
                            var mark = ""
                            if (tracks.revision >= 0 && tracks.renderer && tracks.renderer.isSorted()
                                    && tracks.renderer.sortedColumn === heading.column)
                                mark = tracks.renderer.isSortAscending() ? " ▲" : " ▼"
                            return heading.title + mark
                        }
                        // Over the cells' text: the lengths stand at the right.
                        contentItem: Label {
                            text: heading.text
                            elide: Text.ElideRight
                            color: Theme.secondaryText
                            font.bold: true
                            horizontalAlignment: heading.column === PlayListAspectListViewRenderer.SortLength
                                                 ? Text.AlignRight : Text.AlignLeft
                            verticalAlignment: Text.AlignVCenter
                        }
                        Accessible.name: qsTr("Sort by %1").arg(heading.title)
                        onClicked: tracks.sortBy(heading.column)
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
            ScrollBar.vertical: ScrollBar {
                objectName: "trackScrollBar"
                policy: ScrollBar.AsNeeded
                width: tracks.scrollRoom
            }

            Keys.onPressed: function(event) {
                var extend = (event.modifiers & Qt.ShiftModifier) !== 0
                // A page is the rows that show, less one kept in sight.
                var page = Math.max(1, Math.floor(list.height / Theme.rowHeight) - 1)
                var from = Math.max(0, list.currentIndex)
                if (event.matches(StandardKey.SelectAll)) {
                    if (tracks.selection)
                        tracks.selection.selectAll()
                } else if ((event.modifiers & Qt.AltModifier)
                           && (event.key === Qt.Key_Up || event.key === Qt.Key_Down)) {
                    // A hand-made playlist in its own order: the selection moves.
                    tracks.moveSelection(event.key === Qt.Key_Up ? -1 : 1)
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
            Keys.onReturnPressed: tracks.playRequested(tracks.selectedRow())
            Keys.onEnterPressed: tracks.playRequested(tracks.selectedRow())
            Keys.onDeletePressed: if (tracks.deletable) tracks.deleteRequested()
            Keys.onMenuPressed: {
                if (list.currentIndex < 0)
                    return
                if (!tracks.selection.isSelected(tracks.playListIDAt(list.currentIndex)))
                    tracks.selectOnly(list.currentIndex)
                var row = list.itemAtIndex(list.currentIndex)
                if (row)
                    tracks.openMenu(row, Theme.spacing, row.height)
            }

            delegate: Rectangle {
                id: row
                required property int index
                // The track of the row, from the view's model; a row without
                // its media has no title, artist, album, length or location.
                required property bool hasMedia
                required property int playListID
                required property string title
                required property string artist
                required property string album
                required property int length
                required property string location
                readonly property bool isCurrent: tracks.playback !== null && tracks.playback.aspectSource === tracks.renderer
                                                 && tracks.playback.activeItemSet
                                                 && tracks.playback.activeItemIndex === index
                readonly property bool isSelected: tracks.revision >= 0 && tracks.selection !== null && hasMedia
                                                   && tracks.selection.isSelected(playListID)
                // Deleted or moved since the last scan, or on a disk that is
                // not mounted now. Streams have no file to look for.
                readonly property bool fileMissing: tracks.diskCheck >= 0 && hasMedia
                                                    && location.charAt(0) === "/"
                                                    && !tracks.fileSystem.fileExists(location)
                objectName: "track:" + title
                // Beside the scroll bar, not under it.
                width: list.width - tracks.scrollRoom
                height: Theme.rowHeight
                color: isCurrent ? Theme.current
                                 : isSelected ? Theme.selected
                                              : (index % 2 ? Theme.rowOdd : Theme.rowEven)
                Accessible.role: Accessible.ListItem
                Accessible.name: hasMedia ? title + ", " + artist + ", " + album
                                        + (fileMissing ? ", " + qsTr("missing") : "") : ""
                Accessible.selected: isSelected

                Row {
                    anchors { fill: parent; leftMargin: Theme.spacing; rightMargin: Theme.spacing }
                    spacing: tracks.columnGap
                    // Its place in the playlist, also while another column
                    // sorts the rows.
                    Label {
                        objectName: "number:" + row.title
                        visible: tracks.isStatic
                        width: tracks.numberWidth
                        height: parent.height
                        leftPadding: 4
                        rightPadding: 4
                        horizontalAlignment: Text.AlignRight
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.dimText
                        text: {
                            if (!tracks.isStatic || !row.hasMedia)
                                return ""
                            var position = tracks.revision >= 0 && tracks.renderer && tracks.renderer.isSorted()
                                    ? tracks.playList.findIndexByPlayListID(row.playListID) : row.index
                            return position >= 0 ? String(position + 1) : ""
                        }
                    }
                    Item {
                        width: tracks.titleWidth
                        height: parent.height
                        RowLayout {
                            anchors.fill: parent
                            spacing: 4
                            Label {
                                objectName: "title:" + row.title
                                Layout.fillWidth: true
                                leftPadding: 4
                                elide: Text.ElideRight
                                color: row.fileMissing ? Theme.dimText : Theme.text
                                font.bold: row.isCurrent
                                text: (row.isCurrent ? "▶ " : "") + row.title
                            }
                            Label {
                                objectName: "fileMissing:" + row.title
                                visible: row.fileMissing
                                color: Theme.dimText
                                text: qsTr("(missing)")
                                KeyToolTip {
                                    visible: missingHover.hovered
                                    text: row.hasMedia ? qsTr("Its file %1 is not on the disk.").arg(row.location) : ""
                                }
                                HoverHandler { id: missingHover }
                            }
                        }
                    }
                    Label {
                        width: tracks.artistWidth
                        height: parent.height
                        leftPadding: 4
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: Theme.secondaryText
                        text: row.artist
                    }
                    Label {
                        width: tracks.albumWidth
                        height: parent.height
                        leftPadding: 4
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        color: Theme.secondaryText
                        text: row.album
                    }
                    Label {
                        width: tracks.lengthWidth
                        height: parent.height
                        rightPadding: 4
                        horizontalAlignment: Text.AlignRight
                        verticalAlignment: Text.AlignVCenter
                        color: Theme.secondaryText
                        text: row.hasMedia ? Theme.formatTime(row.length) : ""
                    }
                }
                // Where the keys are: the list's current row, while the list
                // has them.
                Rectangle {
                    anchors.fill: parent
                    visible: list.activeFocus && list.currentIndex === row.index
                    color: "transparent"
                    border.color: Theme.focus
                    border.width: 1
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    // The two flags added, not or-ed: the QML compiler of this
                    // Qt compiles no "|".
                    acceptedButtons: Qt.LeftButton + Qt.RightButton
                    // A drag of rows, not a flick of the list.
                    preventStealing: true
                    property point pressedAt
                    property bool dragged: false
                    onPressed: function(mouse) {
                        pressedAt = Qt.point(mouse.x, mouse.y)
                        dragged = false
                    }
                    onPositionChanged: function(mouse) {
                        if (!(mouse.buttons & Qt.LeftButton))
                            return
                        var point = mapToItem(dragGhost.parent, mouse.x, mouse.y)
                        if (!tracks.dragging) {
                            if (Math.abs(mouse.x - pressedAt.x) < Qt.styleHints.startDragDistance
                                    && Math.abs(mouse.y - pressedAt.y) < Qt.styleHints.startDragDistance)
                                return
                            dragged = true
                            list.forceActiveFocus()
                            tracks.startDrag(row.index, point)
                        } else {
                            tracks.moveGhost(point)
                        }
                    }
                    onReleased: if (tracks.dragging) tracks.finishDrag()
                    onCanceled: if (tracks.dragging) dragGhost.Drag.active = false
                    onClicked: function(mouse) {
                        if (dragged)
                            return
                        list.forceActiveFocus()
                        if (mouse.button === Qt.RightButton) {
                            // A right click on a row outside the selection
                            // selects it alone, as a left click would.
                            if (!tracks.selection.isSelected(tracks.playListIDAt(row.index)))
                                tracks.selectOnly(row.index)
                            else
                                list.currentIndex = row.index
                            tracks.openMenu(rowMouse, mouse.x, mouse.y)
                            return
                        }
                        if (mouse.modifiers & Qt.ControlModifier)
                            tracks.toggle(row.index)
                        else if (mouse.modifiers & Qt.ShiftModifier)
                            tracks.selectRange(row.index)
                        else
                            tracks.selectOnly(row.index)
                    }
                    onDoubleClicked: function(mouse) {
                        if (mouse.button === Qt.LeftButton)
                            tracks.playRequested(row.index)
                    }
                }
            }

            // Rows dragged within a list in its own order go where they are
            // dropped: above the row under the pointer, or below it on its
            // lower half. The drop area lies over the rows it orders.
            DropArea {
                id: orderDrop
                objectName: "orderDropArea"
                x: 0
                y: 0
                width: list.width
                height: Math.max(list.contentHeight, list.height)
                keys: [tracks.dragKey]
                property int dropIndex: -1
                function indexAt(y: real): int {
                    var row = list.indexAt(list.width / 2, y)
                    if (row < 0)
                        return list.count
                    var item = list.itemAtIndex(row)
                    return item && y > item.y + item.height / 2 ? row + 1 : row
                }
                onEntered: function(drag) {
                    drag.accepted = tracks.orderable && drag.source.sourcePlayList === tracks.playList
                    dropIndex = drag.accepted ? indexAt(drag.y) : -1
                }
                onPositionChanged: function(drag) { dropIndex = indexAt(drag.y) }
                onExited: dropIndex = -1
                onDropped: function(drop) {
                    var index = indexAt(drop.y)
                    dropIndex = -1
                    if (tracks.moveSelectionBefore(index))
                        drop.acceptProposedAction()
                }
                Rectangle {
                    objectName: "dropMarker"
                    visible: orderDrop.containsDrag && orderDrop.dropIndex >= 0
                    width: list.width
                    height: 2
                    color: Theme.accent
                    y: {
                        var item = list.itemAtIndex(Math.min(orderDrop.dropIndex, list.count - 1))
                        if (!item)
                            return 0
                        return orderDrop.dropIndex >= list.count ? item.y + item.height - 1 : item.y - 1
                    }
                }
            }

            Label {
                objectName: "noResults"
                anchors.centerIn: parent
                visible: list.count === 0
                color: Theme.dimText
                text: qsTr("No results")
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: actions.implicitHeight + Theme.spacing
            color: Theme.panel
            RowLayout {
                id: actions
                anchors { fill: parent; leftMargin: Theme.spacing; rightMargin: Theme.spacing }
                Button {
                    objectName: "playSelectionButton"
                    text: qsTr("Play")
                    enabled: tracks.selectedRow() >= 0
                    Accessible.name: qsTr("Play the selected track")
                    onClicked: tracks.playRequested(tracks.selectedRow())
                }
                Button {
                    objectName: "addToQueueButton"
                    text: qsTr("Add to queue")
                    enabled: tracks.selectedRow() >= 0
                    Accessible.name: qsTr("Add the selected tracks to the queue")
                    onClicked: tracks.queueRequested(tracks.shownSelectedMediaIDs())
                }
                Button {
                    id: addToPlayListButton
                    objectName: "addToPlayListButton"
                    text: qsTr("Add to playlist…")
                    enabled: tracks.revision >= 0 && tracks.selection !== null && tracks.selection.selectionCount > 0
                    Accessible.name: qsTr("Add the selected tracks to a playlist")
                    onClicked: tracks.openMenu(addToPlayListButton, 0, addToPlayListButton.height)
                }
                Button {
                    objectName: "removeFromPlayListButton"
                    text: qsTr("Remove")
                    visible: tracks.deletable
                    enabled: tracks.revision >= 0 && tracks.selection !== null && tracks.selection.selectionCount > 0
                    Accessible.name: qsTr("Remove the selected tracks from this playlist")
                    onClicked: tracks.deleteRequested()
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    Menu {
        id: trackMenu
        objectName: "trackMenu"
        MenuItem {
            objectName: "menuAddToQueue"
            text: qsTr("Add to queue")
            enabled: tracks.selectedRow() >= 0
            onTriggered: tracks.queueRequested(tracks.shownSelectedMediaIDs())
        }
        MenuSeparator {}
        MenuItem {
            objectName: "menuNoPlayList"
            text: qsTr("No playlist of your own yet")
            enabled: false
            visible: menuTargets.count === 0
            height: visible ? implicitHeight : 0
        }
        Instantiator {
            id: menuTargets
            model: []
            delegate: MenuItem {
                required property PlayList modelData
                objectName: "addTo:" + modelData.displayName
                text: qsTr("Add to “%1”").arg(modelData.displayName)
                onTriggered: tracks.addSelectionTo(modelData)
            }
            // After the separator and the placeholder.
            onObjectAdded: function(index, object) { trackMenu.insertItem(index + 3, object) }
            onObjectRemoved: function(index, object) { trackMenu.removeItem(object) }
        }
        MenuSeparator {
            visible: tracks.orderable || tracks.deletable
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "menuMoveUp"
            text: qsTr("Move up (Alt+↑)")
            visible: tracks.orderable
            height: visible ? implicitHeight : 0
            onTriggered: tracks.moveSelection(-1)
        }
        MenuItem {
            objectName: "menuMoveDown"
            text: qsTr("Move down (Alt+↓)")
            visible: tracks.orderable
            height: visible ? implicitHeight : 0
            onTriggered: tracks.moveSelection(1)
        }
        MenuItem {
            objectName: "menuRemove"
            text: qsTr("Remove from this playlist")
            visible: tracks.deletable
            height: visible ? implicitHeight : 0
            onTriggered: tracks.deleteRequested()
        }
    }

    // What a drag of rows carries; it follows the pointer over the whole
    // window, above every pane.
    Rectangle {
        id: dragGhost
        objectName: "dragGhost"
        parent: tracks.Overlay.overlay
        visible: Drag.active
        z: 100
        width: ghostLabel.implicitWidth + 2 * Theme.spacing
        height: Theme.rowHeight
        radius: 4
        color: Theme.selected
        property var mediaIDs: []
        property PlayList sourcePlayList: null
        property int trackCount: 0
        Drag.dragType: Drag.Internal
        Drag.keys: [tracks.dragKey]
        Label {
            id: ghostLabel
            anchors.centerIn: parent
            color: Theme.text
            text: dragGhost.trackCount === 1 ? qsTr("1 track") : qsTr("%1 tracks").arg(dragGhost.trackCount)
        }
    }
}
