pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import net.nimbrel.vellor 1.0

// The folders of the music collection, each with a Remove button, and
// Rescan, which looks through them again for files added, changed, moved or
// deleted since. Removing a folder takes its tracks out of the collection;
// its files stay on the disk. A folder that is no longer on the disk says
// so. The list is the core's, so it follows every add and removal.
// A column, not a layout: its rows come and go with the folders, and it
// only needs its width from whoever holds it.
Column {
    id: musicFolders
    // The player's core and the file-system helpers, which the program
    // hands the window.
    required property VellorCore playerCore
    required property var fileSystem
    // The collection is being scanned: Rescan waits for the scan to end.
    required property bool scanning
    // Each change has the folders looked for on the disk again.
    required property int diskCheck
    // After a folder was taken out of the collection.
    signal removed(string folder)

    readonly property var folders: playerCore.musicFolders
    readonly property int folderCount: playerCore.musicFolders.length

    function remove(folder: string) {
        if (playerCore.removeMusicFolder(folder))
            musicFolders.removed(folder)
    }

    Item {
        width: musicFolders.width
        height: Math.max(heading.implicitHeight, rescanButton.implicitHeight)
        Label {
            id: heading
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            text: qsTr("Music folders")
            color: Theme.dimText
            font.bold: true
            padding: 4
            // In line with the text of the rows under it.
            leftPadding: 6
        }
        Button {
            id: rescanButton
            objectName: "rescanFolders"
            anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
            text: qsTr("Rescan")
            enabled: !musicFolders.scanning && musicFolders.folderCount > 0
            Accessible.name: qsTr("Scan the music folders again")
            KeyToolTip {
                visible: rescanButton.hovered || rescanButton.visualFocus
                text: qsTr("Looks through the folders again for files added, changed, moved "
                           + "or deleted since they were last scanned.")
            }
            onClicked: musicFolders.playerCore.rescanMusicFolders()
        }
    }

    Label {
        objectName: "noMusicFolders"
        width: musicFolders.width
        visible: musicFolders.folderCount === 0
        leftPadding: 6
        rightPadding: 6
        color: Theme.secondaryText
        font.pixelSize: Theme.smallFontSize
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
            readonly property bool missing: musicFolders.diskCheck >= 0 && !musicFolders.fileSystem.dirExists(modelData)
            objectName: "musicFolder:" + modelData
            width: musicFolders.width
            height: 30
            color: index % 2 ? Theme.rowOdd : Theme.rowEven
            Accessible.role: Accessible.ListItem
            Accessible.name: missing ? qsTr("%1, missing").arg(modelData) : modelData

            Label {
                id: folderName
                anchors {
                    left: parent.left
                    right: missingLabel.visible ? missingLabel.left : removeButton.left
                    leftMargin: 6
                    rightMargin: 4
                    verticalCenter: parent.verticalCenter
                }
                elide: Text.ElideMiddle
                color: folderRow.missing ? Theme.dimText : Theme.text
                text: folderRow.modelData
                KeyToolTip {
                    visible: folderHover.hovered && folderName.truncated
                    text: folderRow.modelData
                }
                HoverHandler { id: folderHover }
            }
            Label {
                id: missingLabel
                objectName: "folderMissing:" + folderRow.modelData
                anchors { right: removeButton.left; rightMargin: 4; verticalCenter: parent.verticalCenter }
                visible: folderRow.missing
                color: Theme.dimText
                text: qsTr("(missing)")
                KeyToolTip {
                    visible: missingHover.hovered
                    text: qsTr("The folder is not on the disk. Rescan takes its tracks out of "
                               + "the collection; they come back once the folder is there again.")
                }
                HoverHandler { id: missingHover }
            }
            Button {
                id: removeButton
                objectName: "removeFolder:" + folderRow.modelData
                anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
                height: parent.height - 4
                text: qsTr("Remove")
                Accessible.name: qsTr("Remove %1 from the collection").arg(folderRow.modelData)
                KeyToolTip {
                    visible: removeButton.hovered || removeButton.visualFocus
                    text: qsTr("Takes the folder's tracks out of the collection. "
                               + "The files stay on the disk.")
                }
                onClicked: musicFolders.remove(folderRow.modelData)
            }
        }
    }
}
