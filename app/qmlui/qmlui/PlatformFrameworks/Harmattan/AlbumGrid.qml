import QtQuick
import QtQuick.Controls
import Tovel 1.0
import net.nimbrel.vellor 1.0

// The albums of the current view as a grid of covers; a click, or Space or
// Enter on the tile the keyboard is on, plays the album from its first
// track. Tab goes from tile to tile.
Item {
    id: albums
    // The view's album groups (from the core), or null.
    required property PlayListAspectAlbumGroupBuilder groups
    // The player core, whose image provider gives the covers.
    required property VellorCore playerCore
    // Named in the grid's heading, beside the count; empty for none.
    required property string title
    readonly property PlayListAspectAlbumGroupModel groupModel: ViewChain.groups(groups)
    signal playAlbum(int playListID)

    // The grid takes groups of items: here one group, all albums of the view,
    // counted anew whenever the view changes.
    ListModel { id: sections }
    QtObject {
        id: allAlbums
        property int count: 0
        function get(index: int): GroupItem { return albums.groupModel ? albums.groupModel.get(index) : null }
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
            // The grid's loaders load these two and offer them groupModelData
            // and itemModelData. A loader cannot take a component bound to its
            // file in this Qt (pragma ComponentBehavior), so the names they read
            // from around them are out of qmllint's sight: read once each, in
            // the lines that say so.
            headerDelegate: Item {
                id: header
                // The group's album count, -1 while there is no group.
                readonly property int count: groupModelData ? groupModelData.count : -1 // qmllint disable unqualified compiler
                readonly property string title: albums.title // qmllint disable unqualified compiler
                // As high as the heading over the tracks, which names the
                // playlist in the same place.
                implicitHeight: Theme.paneHeadingHeight
                Label {
                    id: gridTitle
                    objectName: "albumGridTitle"
                    visible: header.title !== ""
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom; leftMargin: Theme.spacing }
                    verticalAlignment: Text.AlignVCenter
                    text: header.title
                    color: Theme.text
                    font.bold: true
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, parent.width / 2)
                }
                Label {
                    objectName: "albumCount"
                    anchors {
                        left: gridTitle.visible ? gridTitle.right : parent.left
                        right: parent.right
                        top: parent.top
                        bottom: parent.bottom
                        leftMargin: Theme.spacing
                    }
                    verticalAlignment: Text.AlignVCenter
                    text: header.count < 0 ? ""
                          : header.count === 1 ? qsTr("1 album")
                          : qsTr("%1 albums").arg(header.count)
                    color: Theme.secondaryText
                }
            }
            itemDelegate: Item {
                id: cell
                readonly property GroupItem entry: itemModelData // qmllint disable unqualified compiler
                readonly property VellorCore playerCore: albums.playerCore // qmllint disable unqualified compiler
                // An album without a name is named as the browser names it.
                readonly property string caption: !cell.entry ? ""
                                                  : cell.entry.album ? cell.entry.album
                                                  : qsTr("(Unknown album)")
                objectName: "album:" + (cell.entry ? cell.entry.album : "")
                activeFocusOnTab: cell.entry !== null && cell.entry !== undefined
                // Space plays it, rather than playing or pausing.
                readonly property bool spaceActivates: true
                function play() {
                    if (cell.entry)
                        albums.playAlbum(cell.entry.playlistID) // qmllint disable unqualified compiler
                }
                Keys.onSpacePressed: cell.play()
                Keys.onReturnPressed: cell.play()
                Keys.onEnterPressed: cell.play()
                // A tile reached by Tab scrolls into sight.
                onActiveFocusChanged: {
                    if (!activeFocus)
                        return
                    var flickable = flick // qmllint disable unqualified compiler
                    var top = cell.mapToItem(flickable.contentItem, 0, 0).y
                    if (top < flickable.contentY)
                        flickable.contentY = top
                    else if (top + cell.height > flickable.contentY + flickable.height)
                        flickable.contentY = top + cell.height - flickable.height
                }
                Accessible.role: Accessible.Button
                Accessible.name: cell.entry ? qsTr("Play %1").arg(caption) : ""
                Image {
                    id: cover
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
                    height: width
                    asynchronous: true
                    sourceSize { width: 240; height: 240 }
                    fillMode: Image.PreserveAspectFit
                    source: cell.entry
                            ? ViewChain.coverSource(cell.playerCore, cell.entry.albumArtist, cell.entry.album,
                                                    cell.entry.mediaID)
                            : ""
                }
                // The album's name and its artist under the cover, one line
                // each, together.
                Label {
                    id: caption
                    objectName: "albumCaption:" + (cell.entry ? cell.entry.album : "")
                    anchors { left: parent.left; right: parent.right; top: cover.bottom; margins: 6; topMargin: 4 }
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    text: cell.caption
                }
                Label {
                    objectName: "albumArtist:" + (cell.entry ? cell.entry.album : "")
                    anchors { left: parent.left; right: parent.right; top: caption.bottom; leftMargin: 6; rightMargin: 6 }
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.dimText
                    font.pixelSize: Theme.smallFontSize
                    text: cell.entry ? cell.entry.albumArtist : ""
                }
                Rectangle {
                    anchors.fill: parent
                    visible: cell.activeFocus
                    color: "transparent"
                    radius: 3
                    border.color: Theme.focus
                    border.width: Theme.focusFrameWidth
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: cell.play()
                }
            }
        }
    }
}
