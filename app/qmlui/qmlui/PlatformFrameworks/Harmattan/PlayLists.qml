pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// The playlists: the six default ones and the user's own. A click shows
// one; new playlists are made from the selected tracks; the user's own can
// be renamed and deleted, after the user has confirmed it. Tracks dragged
// onto the name of a hand-made playlist (the queue among them) are added to
// it. Everything is saved at once, so it is there after a restart.
ColumnLayout {
    id: playLists
    // The core's playlist controller, the playlist shown and the selection
    // in it, or null.
    required property PlayListController playListController
    required property PlayList currentPlayList
    required property PlayListAspectListViewSelectionController selection
    // For the music folders: the player's core and the file-system helpers,
    // whether the collection is being scanned, and a count that has them
    // looked for on the disk again at each change.
    required property VellorCore playerCore
    required property var fileSystem
    required property bool collectionScanning
    required property int diskCheck
    // "new", "rename" or "" while the name field is closed.
    property string editing: ""
    // The playlist whose deletion waits for the user's answer, or null.
    property PlayList deleting: null
    signal switchRequested(string name)
    signal addFolderRequested()
    signal folderRemoved(string folder)
    spacing: 0

    // Now rather than with the controller's own save a moment later; the
    // views' results wait for the quit.
    function save() {
        if (playListController)
            playListController.savePlayListsAndStatesWithoutResults()
    }

    function finishEditing(name: string) {
        // By way of String(): trim() called on the typed string itself
        // crashes the qmllint of this Qt.
        var text = String(name).trim()
        if (text !== "" && playListController) {
            if (editing === "new") {
                var list = playListController.createPlayListWithDisplayName(text)
                if (list) {
                    var aspect = playListController.createDefaultAspectForPlayList(list)
                    // A list of the user's making shows in its own order,
                    // which the user can change.
                    var renderer = ViewChain.renderer(aspect)
                    if (renderer)
                        renderer.setSortParams(PlayListAspectListViewRenderer.SortNone, true)
                    if (selection && selection.selectionCount > 0)
                        list.appendMediaIDs(selection.mediaIDsAsVariant())
                    save()
                }
            } else if (editing === "rename" && currentPlayList) {
                currentPlayList.displayName = text
                save()
            }
        }
        editing = ""
    }

    function confirmDelete() {
        var list = deleting
        deleting = null
        if (!list || !playListController)
            return
        var name = list.identifier
        if (currentPlayList === list)
            switchRequested("playlist")
        playListController.deletePlayList(name)
        save()
    }

    // The name field or the question hides once answered: the keys it had
    // go to the list of playlists rather than stay with a hidden field.
    function keysBackToTheList() {
        var focused = playLists.Window.activeFocusItem
        if (!focused || focused === playLists || focused === nameField || focused === keepButton
                || focused === confirmButton)
            lists.forceActiveFocus()
    }
    onEditingChanged: if (editing === "") keysBackToTheList()
    onDeletingChanged: if (deleting === null) keysBackToTheList()

    readonly property bool currentIsOwn: currentPlayList && playListController
                                         ? playListController.isPlayListDeletable(currentPlayList.identifier) : false

    Label {
        Layout.fillWidth: true
        text: qsTr("Playlists")
        color: Theme.dimText
        font.bold: true
        padding: 4
        // In line with the text of the rows under it.
        leftPadding: 6
    }

    ListView {
        id: lists
        objectName: "playListList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: playLists.playListController ? playLists.playListController.playLists : []
        boundsBehavior: Flickable.StopAtBounds
        // Up and Down go through the playlists, Space or Enter shows the
        // one the frame is on.
        activeFocusOnTab: true
        readonly property bool spaceActivates: true
        // The entry the keys are on; the list keeps the focus itself, and
        // a new model (the playlists change) leaves the cursor where it was.
        property int cursor: 0
        keyNavigationEnabled: false
        function moveCursor(step: int) {
            cursor = Math.max(0, Math.min(count - 1, cursor + step))
            positionViewAtIndex(cursor, ListView.Contain)
        }
        Keys.onUpPressed: moveCursor(-1)
        Keys.onDownPressed: moveCursor(1)
        function showCurrent() {
            var chosen = playLists.playListController && lists.cursor >= 0
                    ? playLists.playListController.playList(lists.cursor) : null
            if (chosen)
                playLists.switchRequested(chosen.identifier)
        }
        Keys.onSpacePressed: showCurrent()
        Keys.onReturnPressed: showCurrent()
        Keys.onEnterPressed: showCurrent()
        Accessible.name: qsTr("Playlists")
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar {
            id: listsBar
            policy: ScrollBar.AsNeeded
        }
        delegate: Rectangle {
            id: entry
            // The controller lists the playlists in its own order: the
            // entry's playlist is the controller's at the entry's index.
            required property int index
            readonly property PlayList list: playLists.playListController
                                             ? playLists.playListController.playList(index) : null
            objectName: "playlist:" + (list ? list.displayName : "")
            // The view hands the focus to its current entry: it belongs to
            // the list, whose keys move the cursor.
            onActiveFocusChanged: {
                if (activeFocus) {
                    focus = false
                    lists.forceActiveFocus()
                }
            }
            // Beside the scroll bar, when there is one, not under it.
            width: lists.width - (listsBar.size < 1 ? listsBar.width : 0)
            height: 26
            color: list === playLists.currentPlayList ? Theme.selected
                                                      : (index % 2 ? Theme.rowOdd : Theme.rowEven)
            Accessible.role: Accessible.ListItem
            Accessible.name: list ? list.displayName : ""
            Label {
                anchors { fill: parent; leftMargin: 6; rightMargin: 6 }
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: Theme.text
                font.bold: entry.list === playLists.currentPlayList
                text: entry.list ? entry.list.displayName : ""
            }
            Rectangle {
                anchors.fill: parent
                visible: lists.activeFocus && lists.cursor === entry.index
                color: "transparent"
                border.color: Theme.focus
                border.width: 1
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    lists.cursor = entry.index
                    if (entry.list)
                        playLists.switchRequested(entry.list.identifier)
                }
            }
            // Tracks dragged from another list: a hand-made playlist takes
            // them at its end.
            DropArea {
                id: drop
                anchors.fill: parent
                keys: ["application/x-vellora-tracks"]
                onEntered: function(drag) {
                    drag.accepted = entry.list !== null && entry.list.type === PlayList.Static
                                    && drag.source.sourcePlayList !== entry.list
                }
                onDropped: function(dropped) {
                    var ids = dropped.source.mediaIDs
                    entry.list.appendMediaIDs(ids)
                    console.info("Added " + ids.length + " tracks to " + entry.list.displayName)
                    dropped.acceptProposedAction()
                }
            }
            Rectangle {
                anchors.fill: parent
                visible: drop.containsDrag
                color: "transparent"
                border.color: Theme.accent
                border.width: 2
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        visible: playLists.editing !== ""
        TextField {
            id: nameField
            objectName: "playListNameField"
            Layout.fillWidth: true
            placeholderText: qsTr("Playlist name")
            Accessible.name: qsTr("Playlist name")
            Keys.onReturnPressed: playLists.finishEditing(text)
            Keys.onEnterPressed: playLists.finishEditing(text)
            Keys.onEscapePressed: playLists.editing = ""
        }
        Button {
            objectName: "playListNameOk"
            text: qsTr("OK")
            Accessible.name: qsTr("Save the playlist name")
            onClicked: playLists.finishEditing(nameField.text)
        }
    }

    // A deleted playlist cannot be had back: the user confirms first.
    ColumnLayout {
        objectName: "deletePlayListQuestion"
        Layout.fillWidth: true
        visible: playLists.deleting !== null
        Label {
            objectName: "deletePlayListText"
            Layout.fillWidth: true
            padding: 4
            wrapMode: Text.Wrap
            color: Theme.text
            text: playLists.deleting
                  ? qsTr("Delete the playlist “%1”? Its tracks stay in the collection.").arg(playLists.deleting.displayName)
                  : ""
        }
        RowLayout {
            Button {
                id: confirmButton
                objectName: "deletePlayListConfirm"
                text: qsTr("Delete")
                Accessible.name: qsTr("Delete the playlist for good")
                Keys.onEscapePressed: playLists.deleting = null
                onClicked: playLists.confirmDelete()
            }
            Button {
                id: keepButton
                objectName: "deletePlayListCancel"
                text: qsTr("Keep")
                Accessible.name: qsTr("Keep the playlist")
                Keys.onEscapePressed: playLists.deleting = null
                Keys.onReturnPressed: playLists.deleting = null
                Keys.onEnterPressed: playLists.deleting = null
                onClicked: playLists.deleting = null
            }
        }
    }

    MusicFolders {
        Layout.fillWidth: true
        playerCore: playLists.playerCore
        fileSystem: playLists.fileSystem
        scanning: playLists.collectionScanning
        diskCheck: playLists.diskCheck
        onRemoved: function(folder) { playLists.folderRemoved(folder) }
    }

    // Inside the column, whatever its width: three short ones in a row,
    // the folder's across it.
    GridLayout {
        Layout.fillWidth: true
        Layout.margins: 4
        columns: 3
        columnSpacing: 4
        rowSpacing: 4
        Button {
            id: newButton
            objectName: "newPlayListButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: qsTr("New…")
            Accessible.name: qsTr("New playlist from the selected tracks")
            KeyToolTip {
                visible: newButton.hovered || newButton.visualFocus
                text: qsTr("New playlist from the selected tracks")
            }
            onClicked: {
                playLists.editing = "new"
                nameField.text = ""
                nameField.forceActiveFocus()
            }
        }
        Button {
            objectName: "renamePlayListButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: qsTr("Rename")
            enabled: playLists.currentIsOwn
            Accessible.name: qsTr("Rename the playlist")
            onClicked: {
                playLists.editing = "rename"
                nameField.text = playLists.currentPlayList.displayName
                nameField.forceActiveFocus()
            }
        }
        Button {
            objectName: "deletePlayListButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: qsTr("Delete")
            enabled: playLists.currentIsOwn && playLists.deleting === null
            Accessible.name: qsTr("Delete the playlist")
            onClicked: {
                playLists.editing = ""
                playLists.deleting = playLists.currentPlayList
                keepButton.forceActiveFocus()
            }
        }
        Button {
            objectName: "addFolderButton"
            Layout.fillWidth: true
            Layout.columnSpan: 3
            text: qsTr("Add music folder…")
            icon.name: "folder-new"
            icon.source: "qrc:/qmlui/Common/icons/folder-new.svg"
            icon.color: Theme.text
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            Accessible.name: qsTr("Add a music folder to the collection")
            onClicked: playLists.addFolderRequested()
        }
    }
}
