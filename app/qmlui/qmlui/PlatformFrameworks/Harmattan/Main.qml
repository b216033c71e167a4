// The player's own small interface: the music collection as a list with a
// search field, the track now playing with its cover, the transport buttons,
// play time, seek bar and volume, the scan's progress and a field to add a
// music folder to the collection.
import QtQuick 2.15

Rectangle {
    id: app
    width: 480
    height: 800
    color: "#20232a"
    focus: true

    property var playListController: vellorCore.playListController
    property var musicPlayList: null
    property var musicAspect: null
    property var renderer: null
    property var searchFilter: null
    property var playback: null
    property int playTime: 0
    property var activeMedia: playback && playback.activeItemSet ? playback.activeItem.media : null
    property bool scanning: musicPlayList ? musicPlayList.repopulating : false
    property bool listingAnnounced: false

    function coverSource(artist, album, mediaID) {
        return "image://coverart/" + vellorCore.urlKey(artist, album, mediaID)
    }

    function formatTime(seconds) {
        return vellorCore.formatLength(Math.max(0, seconds))
    }

    // Once the scene is up: the player core is started from here, after
    // creation has returned and the view knows its root object.
    function startPlayerCore() {
        vellorCore.init()
        core.switchToPlayList("playlist")
        // The collection's folders are scanned again at each start, so that
        // files added or removed meanwhile show up.
        if (musicPlayList)
            musicPlayList.repopulate()
    }

    function announceListing() {
        if (listingAnnounced || scanning || !renderer || collection.count === 0)
            return
        listingAnnounced = true
        // The first titles only: reading every row of a large collection
        // here would cost more than listing it.
        var titles = []
        var shown = Math.min(collection.count, 20)
        for (var i = 0; i < shown; ++i) {
            var row = renderer.model.get(i)
            titles.push(row && row.media ? row.media.title : "")
        }
        if (shown < collection.count)
            titles.push("...")
        console.info("Collection listed: " + collection.count + " tracks: " + titles.join(" | "))
    }

    onScanningChanged: announceListing()

    QtObject {
        id: core
        objectName: "core"

        function switchToPlayList(name) {
            if (!app.playListController)
                return false
            var list = app.playListController.playList(name)
            if (!list)
                return false
            app.musicPlayList = list
            app.musicAspect = app.playListController.playListAspect(list, "aspect")
            app.renderer = app.musicAspect ? app.musicAspect.findByIdentifier("listview_sorted") : null
            app.searchFilter = app.musicAspect ? app.musicAspect.findByIdentifier("textfilter") : null
            app.playback = app.playListController.playbackController()
            ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
            return true
        }

        function ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect() {
            if (app.playback && app.renderer && app.playback.aspectSource !== app.renderer)
                app.playback.attachTo(app.renderer)
        }
    }

    Timer {
        interval: 0
        running: true
        onTriggered: app.startPlayerCore()
    }

    Connections {
        target: app.playback
        ignoreUnknownSignals: true
        function onCurrentPlayTime(secs) { app.playTime = secs }
        function onNewMediaStarted() { app.playTime = 0 }
        // The controller goes on with the next track by itself; the user
        // hears of the one skipped.
        function onPlayerInitializationFailed() {
            var media = app.playback.activeItem.media
            statusText.text = qsTr("Cannot play ") + (media ? (media.title || media.location) : "")
                    + (media && media.lastError ? ": " + media.lastError : "")
        }
        function onPlaybackStarted() { statusText.text = "" }
    }

    Keys.onSpacePressed: {
        core.ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
        if (app.playback)
            app.playback.startOrPauseCurrentPlaybackOrStartNewPlayback()
    }

    // Now playing.
    Rectangle {
        id: nowPlaying
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 120
        color: "#2b2f38"

        Image {
            id: nowCover
            anchors { left: parent.left; top: parent.top; margins: 10 }
            width: 100; height: 100
            sourceSize { width: 100; height: 100 }
            fillMode: Image.PreserveAspectFit
            source: app.activeMedia ? app.coverSource(app.activeMedia.artist, app.activeMedia.album,
                                                      app.activeMedia.mediaID)
                                    : "qrc:/qmlui/Common/images/nocover.gif"
        }
        Column {
            anchors { left: nowCover.right; right: parent.right; verticalCenter: nowCover.verticalCenter; margins: 10 }
            spacing: 4
            Text { width: parent.width; elide: Text.ElideRight; color: "white"; font.pixelSize: 20; font.bold: true
                   text: app.activeMedia ? app.activeMedia.title : qsTr("Nothing playing") }
            Text { width: parent.width; elide: Text.ElideRight; color: "#c0c6d4"; font.pixelSize: 16
                   text: app.activeMedia ? app.activeMedia.artist : "" }
            Text { width: parent.width; elide: Text.ElideRight; color: "#9098aa"; font.pixelSize: 14
                   text: app.activeMedia ? app.activeMedia.album : "" }
        }
    }

    // Transport, play time, seek bar and volume.
    Column {
        id: controls
        anchors { left: parent.left; right: parent.right; top: nowPlaying.bottom; margins: 10 }
        spacing: 8

        Row {
            spacing: 8
            anchors.horizontalCenter: parent.horizontalCenter
            Button { label: "|◀"; onClicked: if (app.playback) app.playback.playPreviousItem() }
            Button {
                objectName: "playPauseButton"
                label: app.playback && app.playback.playStatus === 1 ? "❚❚" : "▶"
                onClicked: {
                    core.ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
                    if (app.playback) app.playback.startOrPauseCurrentPlaybackOrStartNewPlayback()
                }
            }
            Button { label: "▶|"; onClicked: if (app.playback) app.playback.playNextItem() }
        }

        Row {
            width: parent.width
            spacing: 8
            Text { id: elapsedText; color: "white"; font.pixelSize: 14; text: app.formatTime(app.playTime) }
            Slider {
                id: seekBar
                width: parent.width - elapsedText.width - totalText.width - 16
                maximum: app.activeMedia ? Math.max(1, app.activeMedia.length) : 1
                value: app.playTime
                onMoved: function(v) { if (app.playback) app.playback.setAbsoluteSeconds(Math.round(v)) }
            }
            Text { id: totalText; color: "white"; font.pixelSize: 14
                   text: app.activeMedia ? app.formatTime(app.activeMedia.length) : "0:00" }
        }

        Row {
            width: parent.width
            spacing: 8
            Text { id: volumeLabel; color: "white"; font.pixelSize: 14; text: qsTr("Volume") }
            Slider {
                width: parent.width - volumeLabel.width - 8
                maximum: 100
                value: app.playback ? app.playback.volume : 0
                onMoved: function(v) { if (app.playback) app.playback.volume = Math.round(v) }
            }
        }

        // Search.
        Field {
            id: searchField
            width: parent.width
            placeholder: qsTr("Search")
            onEdited: function(text) { if (app.searchFilter) app.searchFilter.filterText = text }
        }

        // Scan progress and adding a music folder.
        Text {
            color: "#9fd39f"
            font.pixelSize: 14
            visible: app.scanning
            text: {
                var context = app.musicPlayList && app.musicPlayList.progressManager
                        ? app.musicPlayList.progressManager.topLevelContext : null
                return qsTr("Scanning music…") + (context ? " " + Math.round(context.progressPercentage) + " %" : "")
            }
        }
        Row {
            width: parent.width
            spacing: 8
            Field {
                id: folderField
                width: parent.width - addButton.width - 8
                placeholder: qsTr("Music folder to add, e.g. ") + "/home/me/Music"
            }
            Button {
                id: addButton
                label: qsTr("Add")
                onClicked: {
                    var folder = folderField.text.trim()
                    if (folder.length === 0)
                        return
                    var refusal = vellorCore.addMusicFolder(folder)
                    statusText.text = refusal
                    if (refusal.length === 0)
                        folderField.text = ""
                }
            }
        }
        // Why a folder was not added, or a track not played; takes no room
        // while there is nothing to say.
        Text {
            id: statusText
            objectName: "statusText"
            width: parent.width
            wrapMode: Text.Wrap
            color: "#f0b060"
            font.pixelSize: 14
            visible: text.length > 0
            onTextChanged: if (text.length > 0) console.info("Status: " + text)
        }
    }

    // The collection.
    ListView {
        id: collection
        objectName: "collectionList"
        anchors { left: parent.left; right: parent.right; top: controls.bottom; bottom: parent.bottom; topMargin: 10 }
        clip: true
        model: app.renderer ? app.renderer.model : null
        onCountChanged: app.announceListing()
        delegate: Rectangle {
            width: collection.width
            height: 64
            color: app.playback && app.playback.activeItemIndex === index ? "#3a4456" : (index % 2 ? "#252830" : "#20232a")
            property var item: playListItem
            Image {
                id: rowCover
                anchors { left: parent.left; verticalCenter: parent.verticalCenter; leftMargin: 8 }
                width: 52; height: 52
                sourceSize { width: 52; height: 52 }
                asynchronous: true
                source: item ? app.coverSource(item.artist, item.album, item.mediaID) : ""
            }
            Column {
                anchors { left: rowCover.right; right: lengthText.left; verticalCenter: parent.verticalCenter; margins: 8 }
                Text { width: parent.width; elide: Text.ElideRight; color: "white"; font.pixelSize: 16
                       text: item ? item.title : "" }
                Text { width: parent.width; elide: Text.ElideRight; color: "#a0a8b8"; font.pixelSize: 13
                       text: item ? item.artist + " — " + item.album : "" }
            }
            Text {
                id: lengthText
                anchors { right: parent.right; verticalCenter: parent.verticalCenter; rightMargin: 10 }
                color: "#c0c6d4"; font.pixelSize: 14
                text: item ? app.formatTime(item.length) : ""
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    core.ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
                    app.playback.activeItemIndex = index
                    app.playback.stopCurrentPlaybackAndPlayCurrentItem()
                }
            }
        }
    }
}
