import QtQuick 2.15
import QtQuick.Controls 2.15

// The folders of the music collection, each with a Remove button, and
// Rescan, which looks through them again for files added, changed, moved or
// deleted since. Removing a folder takes its tracks out of the collection;
// its files stay on the disk. A folder that is no longer on the disk says
// so. The list is the core's, so it follows every add and removal.
// A column, not a layout: its rows come and go with the folders, and it
// only needs its width from whoever holds it.
Column {
    id: musicFolders
    property var theme
    // The collection is being scanned: Rescan waits for the scan to end.
    property bool scanning: false
    // Each change has the folders looked for on the disk again.
    property int diskCheck: 0
    // After a folder was taken out of the collection.
    signal removed(string folder)

    readonly property var folders: vellorCore.musicFolders

    function remove(folder) {
        if (vellorCore.removeMusicFolder(folder))
            musicFolders.removed(folder)
    }

    Item {
        width: musicFolders.width
        height: Math.max(heading.implicitHeight, rescanButton.implicitHeight)
        Label {
            id: heading
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            text: qsTr("Music folders")
            color: musicFolders.theme.dimText
            font.bold: true
            padding: 4
        }
        Button {
            id: rescanButton
            objectName: "rescanFolders"
            anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
            text: qsTr("Rescan")
            enabled: !musicFolders.scanning && musicFolders.folders.length > 0
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Scan the music folders again")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Looks through the folders again for files added, changed, moved "
                               + "or deleted since they were last scanned.")
            onClicked: vellorCore.rescanMusicFolders()
        }
    }

    Label {
        objectName: "noMusicFolders"
        width: musicFolders.width
        visible: musicFolders.folders.length === 0
        leftPadding: 6
        rightPadding: 6
        color: musicFolders.theme.secondaryText
        font.pixelSize: musicFolders.theme.smallFontSize
        wrapMode: Text.Wrap
        text: qsTr("No folders: add one to fill the collection.")
    }

    // A row for each folder; a collection has a few.
    Repeater {
        model: musicFolders.folders
        delegate: Rectangle {
            id: folderRow
            required property string modelData
            required property int index
            // Deleted, moved, or on a disk that is not mounted now.
            readonly property bool missing: musicFolders.diskCheck >= 0 && !FsUtils.dirExists(modelData)
            objectName: "musicFolder:" + modelData
            width: musicFolders.width
            height: 30
            color: index % 2 ? musicFolders.theme.rowOdd : musicFolders.theme.rowEven
            Accessible.role: Accessible.ListItem
            Accessible.name: missing ? qsTr("%1, missing").arg(modelData) : modelData

            Label {
                anchors {
                    left: parent.left
                    right: missingLabel.visible ? missingLabel.left : removeButton.left
                    leftMargin: 6
                    rightMargin: 4
                    verticalCenter: parent.verticalCenter
                }
                elide: Text.ElideMiddle
                color: folderRow.missing ? musicFolders.theme.dimText : musicFolders.theme.text
                text: folderRow.modelData
                ToolTip.visible: folderHover.hovered && truncated
                ToolTip.text: folderRow.modelData
                HoverHandler { id: folderHover }
            }
            Label {
                id: missingLabel
                objectName: "folderMissing:" + folderRow.modelData
                anchors { right: removeButton.left; rightMargin: 4; verticalCenter: parent.verticalCenter }
                visible: folderRow.missing
                color: musicFolders.theme.dimText
                text: qsTr("(missing)")
                ToolTip.visible: missingHover.hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("The folder is not on the disk. Rescan takes its tracks out of "
                                   + "the collection; they come back once the folder is there again.")
                HoverHandler { id: missingHover }
            }
            Button {
                id: removeButton
                objectName: "removeFolder:" + folderRow.modelData
                anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
                height: parent.height - 4
                text: qsTr("Remove")
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Remove %1 from the collection").arg(folderRow.modelData)
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Takes the folder's tracks out of the collection. "
                                   + "The files stay on the disk.")
                onClicked: musicFolders.remove(folderRow.modelData)
            }
        }
    }
}
