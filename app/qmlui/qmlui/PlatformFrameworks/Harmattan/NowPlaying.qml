import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The track now playing: its cover, title, artist and album.
RowLayout {
    id: nowPlaying
    property var theme
    property var media: null
    property string coverSource
    spacing: theme.spacing

    Image {
        objectName: "nowPlayingCover"
        Layout.preferredWidth: theme.coverSize
        Layout.preferredHeight: theme.coverSize
        sourceSize { width: theme.coverSize; height: theme.coverSize }
        fillMode: Image.PreserveAspectFit
        source: nowPlaying.media ? nowPlaying.coverSource : "qrc:/qmlui/Common/images/nocover.gif"
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Cover")
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            objectName: "nowPlayingTitle"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: theme.text
            font.pixelSize: theme.titleFontSize
            font.bold: true
            text: nowPlaying.media ? nowPlaying.media.title : qsTr("Nothing playing")
        }
        Label {
            objectName: "nowPlayingArtist"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: theme.secondaryText
            font.pixelSize: theme.fontSize
            text: nowPlaying.media ? nowPlaying.media.artist : ""
        }
        Label {
            objectName: "nowPlayingAlbum"
            Layout.fillWidth: true
            elide: Text.ElideRight
            color: theme.dimText
            font.pixelSize: theme.fontSize
            text: nowPlaying.media ? nowPlaying.media.album : ""
        }
    }
}
