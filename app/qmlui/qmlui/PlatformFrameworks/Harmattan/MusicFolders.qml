import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The folders of the music collection, each with a Remove button. Removing
// a folder takes its tracks out of the collection; its files stay on the
// disk. The list is the core's, so it follows every add and removal.
ColumnLayout {
    id: musicFolders
    property var theme
    // After a folder was taken out of the collection.
    signal removed(string folder)
    spacing: 0

    readonly property var folders: vellorCore.musicFolders

    function remove(folder) {
        if (vellorCore.removeMusicFolder(folder))
            musicFolders.removed(folder)
    }

    Label {
        Layout.fillWidth: true
        text: qsTr("Music folders")
        color: musicFolders.theme.dimText
        font.bold: true
        padding: 4
    }

    Label {
        objectName: "noMusicFolders"
        Layout.fillWidth: true
        visible: musicFolders.folders.length === 0
        leftPadding: 6
        color: musicFolders.theme.secondaryText
        font.pixelSize: musicFolders.theme.smallFontSize
        wrapMode: Text.Wrap
        text: qsTr("No folders: add one to fill the collection.")
    }

    ListView {
        id: folderList
        objectName: "musicFolderList"
        Layout.fillWidth: true
        // A few rows at most; more scroll.
        Layout.preferredHeight: Math.min(contentHeight, 4 * 30)
        visible: count > 0
        clip: true
        model: musicFolders.folders
        boundsBehavior: Flickable.StopAtBounds
        Accessible.name: qsTr("Music folders")
        Accessible.role: Accessible.List
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: Rectangle {
            required property string modelData
            required property int index
            objectName: "musicFolder:" + modelData
            width: folderList.width
            height: 30
            color: index % 2 ? musicFolders.theme.rowOdd : musicFolders.theme.rowEven
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData
            RowLayout {
                anchors { fill: parent; leftMargin: 6; rightMargin: 2 }
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideMiddle
                    color: musicFolders.theme.text
                    text: modelData
                    ToolTip.visible: folderHover.hovered && truncated
                    ToolTip.text: modelData
                    HoverHandler { id: folderHover }
                }
                Button {
                    objectName: "removeFolder:" + modelData
                    text: qsTr("Remove")
                    focusPolicy: Qt.NoFocus
                    Accessible.name: qsTr("Remove %1 from the collection").arg(modelData)
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: qsTr("Takes the folder's tracks out of the collection. "
                                       + "The files stay on the disk.")
                    onClicked: musicFolders.remove(modelData)
                }
            }
        }
    }
}
