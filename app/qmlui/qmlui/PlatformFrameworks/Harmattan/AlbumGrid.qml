import QtQuick 2.15
import QtQuick.Controls 2.15
import Tovel 1.0

// The albums of the current view as a grid of covers; a click plays the
// album from its first track.
Item {
    id: albums
    property var theme
    property var groups: null
    property var coverSource
    readonly property var groupModel: groups ? groups.model : null
    signal playAlbum(int playListID)

    // The grid takes groups of items: here one group, all albums of the view,
    // counted anew whenever the view changes.
    ListModel { id: sections }
    QtObject {
        id: allAlbums
        property int count: 0
        function get(index) { return albums.groupModel ? albums.groupModel.get(index) : null }
    }

    function rebuild() {
        sections.clear()
        allAlbums.count = groupModel ? groupModel.rowCount() : 0
        if (groupModel)
            sections.append({ group: allAlbums })
    }

    onGroupModelChanged: rebuild()
    Connections {
        target: albums.groupModel
        ignoreUnknownSignals: true
        function onModelReset() { albums.rebuild() }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: grid.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        GroupedItemGrid {
            id: grid
            objectName: "albumGrid"
            width: flick.width
            flickable: flick
            itemsPerRow: Math.max(1, Math.floor(flick.width / 180))
            cellHeight: cellWidth + 40
            model: sections
            headerDelegate: Item {
                implicitHeight: 28
                Label {
                    objectName: "albumCount"
                    anchors { fill: parent; leftMargin: albums.theme.spacing }
                    verticalAlignment: Text.AlignVCenter
                    text: !groupModelData ? ""
                          : groupModelData.count === 1 ? qsTr("1 album")
                          : qsTr("%1 albums").arg(groupModelData.count)
                    color: albums.theme.secondaryText
                }
            }
            itemDelegate: Item {
                // An album without a name is named as the browser names it.
                readonly property string caption: !itemModelData ? ""
                                                  : itemModelData.album ? itemModelData.album
                                                  : qsTr("(Unknown album)")
                objectName: "album:" + (itemModelData ? itemModelData.album : "")
                Accessible.role: Accessible.Button
                Accessible.name: itemModelData ? qsTr("Play %1").arg(caption) : ""
                Image {
                    id: cover
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    height: width
                    asynchronous: true
                    sourceSize { width: 160; height: 160 }
                    fillMode: Image.PreserveAspectFit
                    source: itemModelData
                            ? albums.coverSource(itemModelData.albumArtist, itemModelData.album, itemModelData.mediaID)
                            : ""
                }
                Label {
                    objectName: "albumCaption:" + (itemModelData ? itemModelData.album : "")
                    anchors { left: parent.left; right: parent.right; top: cover.bottom }
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    color: albums.theme.text
                    text: parent.caption
                }
                Label {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    color: albums.theme.dimText
                    font.pixelSize: albums.theme.smallFontSize
                    text: itemModelData ? itemModelData.albumArtist : ""
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (itemModelData) albums.playAlbum(itemModelData.playlistID)
                }
            }
        }
    }
}
