import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// The track now playing: its cover, title, artist and album; the times and
// the seek bar are the transport's, beside it.
RowLayout {
    id: nowPlaying
    // The media item now playing (from the core), or null.
    required property Media media
    required property string coverSource
    required property int coverSize
    spacing: Theme.spacing + 4

    Image {
        objectName: "nowPlayingCover"
        Layout.preferredWidth: nowPlaying.coverSize
        Layout.preferredHeight: nowPlaying.coverSize
        sourceSize { width: Theme.coverSize; height: Theme.coverSize }
        fillMode: Image.PreserveAspectFit
        source: nowPlaying.media ? nowPlaying.coverSource : "qrc:/qmlui/Common/images/nocover.gif"
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Cover")
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 2
        Label {
            objectName: "nowPlayingTitle"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: nowPlaying.coverSize >= Theme.coverSize ? Theme.titleFontSize + 4 : Theme.titleFontSize
            font.bold: true
            text: nowPlaying.media ? nowPlaying.media.title : qsTr("Nothing playing")
        }
        Label {
            objectName: "nowPlayingArtist"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.pixelSize: Theme.fontSize
            text: nowPlaying.media ? nowPlaying.media.artist : ""
        }
        Label {
            objectName: "nowPlayingAlbum"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: Theme.dimText
            font.pixelSize: Theme.fontSize
            text: nowPlaying.media ? nowPlaying.media.album : ""
        }
    }
}
