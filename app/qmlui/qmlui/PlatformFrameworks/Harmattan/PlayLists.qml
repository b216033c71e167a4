import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The playlists: the six default ones and the user's own. A click shows
// one; new playlists are made from the selected tracks; the user's own can
// be renamed and deleted. Everything is saved at once, so it is there after
// a restart.
ColumnLayout {
    id: playLists
    property var theme
    property var playListController: null
    property var currentPlayList: null
    property var selection: null
    // "new", "rename" or "" while the name field is closed.
    property string editing: ""
    signal switchRequested(string name)
    signal addFolderRequested()
    signal folderRemoved(string folder)
    spacing: 0

    function save() {
        if (playListController)
            playListController.savePlayListsAndStates()
    }

    function finishEditing(name) {
        var text = name.trim()
        if (text !== "" && playListController) {
            if (editing === "new") {
                var list = playListController.createPlayListWithDisplayName(text)
                if (list) {
                    playListController.createDefaultAspectForPlayList(list)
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

    readonly property bool currentIsOwn: currentPlayList && playListController
                                         ? playListController.isPlayListDeletable(currentPlayList.identifier) : false

    Label {
        Layout.fillWidth: true
        text: qsTr("Playlists")
        color: theme.dimText
        font.bold: true
        padding: 4
    }

    ListView {
        id: lists
        objectName: "playListList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: playLists.playListController ? playLists.playListController.playLists : []
        boundsBehavior: Flickable.StopAtBounds
        Accessible.name: qsTr("Playlists")
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: Rectangle {
            // The controller lists each playlist as its name, display name
            // and the playlist itself.
            readonly property var list: modelData.playList
            objectName: "playlist:" + (list ? list.displayName : "")
            width: lists.width
            height: 26
            color: list === playLists.currentPlayList ? playLists.theme.selected
                                                      : (index % 2 ? playLists.theme.rowOdd : playLists.theme.rowEven)
            Accessible.role: Accessible.ListItem
            Accessible.name: list ? list.displayName : ""
            Label {
                anchors { fill: parent; leftMargin: 6; rightMargin: 6 }
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: playLists.theme.text
                text: list ? list.displayName : ""
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (list) playLists.switchRequested(list.identifier)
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
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Save the playlist name")
            onClicked: playLists.finishEditing(nameField.text)
        }
    }

    MusicFolders {
        Layout.fillWidth: true
        theme: playLists.theme
        onRemoved: function(folder) { playLists.folderRemoved(folder) }
    }

    Flow {
        Layout.fillWidth: true
        spacing: 2
        Button {
            objectName: "newPlayListButton"
            text: qsTr("New from selection")
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("New playlist from the selected tracks")
            onClicked: {
                playLists.editing = "new"
                nameField.text = ""
                nameField.forceActiveFocus()
            }
        }
        Button {
            objectName: "renamePlayListButton"
            text: qsTr("Rename")
            enabled: playLists.currentIsOwn
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Rename the playlist")
            onClicked: {
                playLists.editing = "rename"
                nameField.text = playLists.currentPlayList.displayName
                nameField.forceActiveFocus()
            }
        }
        Button {
            objectName: "deletePlayListButton"
            text: qsTr("Delete")
            enabled: playLists.currentIsOwn
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Delete the playlist")
            onClicked: {
                var name = playLists.currentPlayList.identifier
                playLists.switchRequested("playlist")
                playLists.playListController.deletePlayList(name)
                playLists.save()
            }
        }
        Button {
            objectName: "addFolderButton"
            text: qsTr("Add music folder…")
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Add a music folder to the collection")
            onClicked: playLists.addFolderRequested()
        }
    }
}
