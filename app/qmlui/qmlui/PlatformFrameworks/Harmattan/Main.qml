pragma ComponentBehavior: Bound
// The player's window: the track now playing and the transport on top, the
// search field with the view's history, then the playlists beside the
// browser (genres, artists, albums) over the tracks, the album grid and the
// queue; below 900 pixels one column with a tab for each part. Messages come as
// overlays. The state it shows is the core's: the views, selections and
// search text come back as they were left.
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import QtQuick.Window
import net.nimbrel.vellor 1.0

Rectangle {
    id: app
    width: 1200
    height: 800
    color: Theme.background

    // The one style's colours: every control of the window, its menus,
    // tooltips and panels take them from here.
    palette {
        window: Theme.panel
        windowText: Theme.text
        base: Theme.field
        alternateBase: Theme.rowOdd
        text: Theme.text
        button: Theme.button
        buttonText: Theme.text
        brightText: Theme.text
        highlight: Theme.toggledOn
        highlightedText: Theme.text
        toolTipBase: Theme.panel
        toolTipText: Theme.text
        placeholderText: Theme.dimText
        link: Theme.accent
        light: Qt.lighter(Theme.button, 1.5)
        midlight: Qt.lighter(Theme.button, 1.2)
        mid: Theme.border
        dark: Theme.background
        shadow: "#101216"
        disabled.text: Theme.disabledText
        disabled.windowText: Theme.disabledText
        disabled.buttonText: Theme.disabledText
    }

    // The program sets these as context properties, which qmllint cannot
    // see: read here only, and handed to the parts that need them.
    readonly property VellorCore playerCore: vellorCore // qmllint disable unqualified compiler
    readonly property var fileSystem: FsUtils // qmllint disable unqualified compiler

    property PlayListController playListController: playerCore.playListController
    property PlayList musicPlayList: null
    property PlayListAspect musicAspect: null
    property PlayListAspectListViewRenderer renderer: null
    property PlayListAspectSearchFilter searchFilter: null
    property PlayListAspectOverviewFilter overviewFilter: null
    property PlayListAspectAlbumGroupBuilder albumGroups: null
    property PlayListAspectHistory history: null
    property PlayListAspectListViewSelectionController selection: renderer ? renderer.selectionController : null
    property PlaybackController playback: null
    property int playTime: 0
    property Media activeMedia: playback ? playback.activeMedia : null
    // Nothing plays once the last track ended or failed: no time played either.
    onActiveMediaChanged: if (!activeMedia) playTime = 0
    property bool scanning: musicPlayList ? musicPlayList.repopulating : false
    // The music collection, whichever list shows: its scans (at the start,
    // after a folder was added or removed, on Rescan) show in the status bar.
    readonly property PlayList collection: playListController ? playListController.playList("playlist") : null
    readonly property bool collectionScanning: collection ? collection.repopulating : false
    // Counted up whenever the window should look at the disk again to say
    // which folders and tracks are missing there: after each scan of the
    // collection, when the window comes to the front or the playlists are
    // shown, and when a track turned out to have no file.
    property int diskCheck: 0
    property bool listingAnnounced: false
    property bool started: false
    readonly property bool wide: width >= Theme.twoPaneWidth
    // The track now playing beside the transport, or above it.
    readonly property bool wideHeader: width >= 700
    // A short window gives the rows the height a large cover would take.
    readonly property bool tall: height >= 700
    readonly property int nowPlayingWidth: wideHeader ? Math.round(Math.min(480, width * 0.4)) : width - 2 * Theme.spacing
    // The room the transport has: the volume joins the buttons' row only
    // where it fits.
    readonly property int transportWidth: wideHeader ? width - 3 * Theme.spacing - nowPlayingWidth
                                                     : width - 2 * Theme.spacing
    // The genres, artists and albums over the tracks, folded away to give
    // the album grid, or the rows, the whole pane.
    property bool browserOpen: true
    readonly property bool isCollection: musicPlayList ? musicPlayList.identifier === "playlist" : false
    readonly property bool isStaticPlayList: musicPlayList ? musicPlayList.type === PlayList.Static : false

    function coverSource(artist: string, album: string, mediaID: int): string {
        return ViewChain.coverSource(playerCore, artist, album, mediaID)
    }

    // The program calls this once the view has its root object, which the
    // core hands to the add-ons, and the window is shown.
    function startPlayerCore() {
        playerCore.init()
        // Without its library the core has nothing to run; the program ends.
        if (!playerCore.playListController)
            return
        core.switchToPlayList("playlist")
        // The collection's folders are scanned again at each start, so that
        // files added or removed meanwhile show up.
        if (musicPlayList)
            musicPlayList.repopulate()
        started = true
        // Without a folder no scan comes, and the library read says it all.
        if (collection && collection.dynPlayList.length === 0)
            offerToFillCollection()
    }

    function announceListing() {
        if (listingAnnounced || scanning || !renderer || trackList.count === 0)
            return
        listingAnnounced = true
        // The first titles only: reading every row of a large collection
        // here would cost more than listing it.
        var titles = ""
        var shown = Math.min(trackList.count, 20)
        for (var i = 0; i < shown; ++i) {
            var media = ViewChain.rows(renderer).mediaAt(i)
            titles += (i > 0 ? " | " : "") + (media ? media.title : "")
        }
        if (shown < trackList.count)
            titles += " | ..."
        console.info("Collection listed: " + trackList.count + " tracks: " + titles)
    }

    // Plays the row of the current list.
    function playIndex(index: int) {
        if (!renderer || !playback || index < 0)
            return
        core.ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
        renderer.selectedItemIndex = index
        playback.stopCurrentPlaybackAndPlayCurrentItem()
    }

    function playOrPause() {
        core.ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
        // From a stop, a row selected in the list as it shows now plays.
        var row = playback && playback.playStatus === PlaybackController.PlayStatusStopped && selection
                  ? selection.firstSelectedItemIndex() : -1
        if (row >= 0)
            playIndex(row)
        else if (playback)
            playback.startOrPauseCurrentPlaybackOrStartNewPlayback()
    }

    function addToQueue(mediaIDs: var) {
        var queue = playListController ? playListController.playbackQueue : null
        // An empty list adds nothing: the queue sees to that.
        if (!queue || !mediaIDs)
            return
        queue.appendMediaIDs(mediaIDs)
    }

    // For diagnostics and the window test (F12): every named item that shows
    // on screen, with the part of it that shows, in window coordinates, and
    // its text when it has one.
    function reportItems() {
        // A diagnostic walk that reads the text of any item that has one:
        // left to the interpreter, which the compiler of this Qt needs for
        // the nested function.
        var lines = ["Window items begin"] // qmllint disable compiler
        var visit = function(item, clipRect) {
            if (!item || !item.visible || item.opacity <= 0)
                return
            var topLeft = item.mapToItem(null, 0, 0)
            var rect = { x: topLeft.x, y: topLeft.y, w: item.width, h: item.height }
            var shown = clipRect
            var left = Math.max(rect.x, clipRect.x)
            var top = Math.max(rect.y, clipRect.y)
            var right = Math.min(rect.x + rect.w, clipRect.x + clipRect.w)
            var bottom = Math.min(rect.y + rect.h, clipRect.y + clipRect.h)
            if (item.objectName && item.objectName.length > 0 && right > left && bottom > top) {
                var text = typeof item.text === "string" ? "\t" + item.text.replace(/\n/g, " ") : ""
                lines.push("Window item: " + Math.round(left) + " " + Math.round(top) + " "
                           + Math.round(right - left) + " " + Math.round(bottom - top) + " "
                           + item.objectName + text)
            }
            if (item.clip)
                shown = { x: left, y: top, w: Math.max(0, right - left), h: Math.max(0, bottom - top) }
            for (var i = 0; i < item.children.length; ++i)
                visit(item.children[i], shown)
        }
        visit(app, { x: 0, y: 0, w: app.width, h: app.height })
        // Menus, tooltips and other pop-ups float above the window's items.
        visit(app.Overlay.overlay, { x: 0, y: 0, w: app.width, h: app.height })
        lines.push("Window items end")
        console.info(lines.join("\n"))
    }

    onScanningChanged: announceListing()

    function setMinimumSize() {
        if (Window.window) {
            // A property of Qt's window that this Qt does not mark FINAL: the
            // compiler leaves the function to the interpreter.
            Window.window.minimumWidth = Theme.minimumWidth // qmllint disable compiler
            Window.window.minimumHeight = Theme.minimumHeight
            // The tooltips that controls share live on the window, outside
            // this item: they get the same colours.
            var roles = ["window", "windowText", "base", "alternateBase", "text", "button", "buttonText",
                         "brightText", "highlight", "highlightedText", "toolTipBase", "toolTipText",
                         "placeholderText", "link", "light", "midlight", "mid", "dark", "shadow"]
            for (var i = 0; i < roles.length; ++i)
                Window.window.palette[roles[i]] = app.palette[roles[i]]
        }
    }
    Window.onWindowChanged: setMinimumSize()
    Component.onCompleted: setMinimumSize()

    // The track in the window title.
    Binding {
        target: app.Window.window
        property: "title"
        value: app.activeMedia && app.activeMedia.title
               ? app.activeMedia.title + (app.activeMedia.artist ? " – " + app.activeMedia.artist : "")
                 + " - Vellora"
               : "Vellora"
        when: app.Window.window !== null
    }

    QtObject {
        id: core
        objectName: "core"

        function switchToPlayList(name: string): bool {
            if (!app.playListController)
                return false
            var list = app.playListController.playList(name)
            if (!list)
                return false
            var aspect = ViewChain.mainAspect(app.playListController, list)
            if (!aspect)
                aspect = app.playListController.createDefaultAspectForPlayList(list)
            app.musicPlayList = list
            app.musicAspect = aspect
            app.renderer = ViewChain.renderer(aspect)
            app.searchFilter = ViewChain.searchFilter(aspect)
            app.overviewFilter = ViewChain.overviewFilter(aspect)
            app.albumGroups = ViewChain.albumGroups(aspect)
            app.history = ViewChain.history(aspect)
            app.playback = app.playListController.playbackController()
            // A list that SQL fills (the statistics lists) reads the library:
            // it runs again when shown, with what was played since. Its
            // order, like the queue's, is its content: no column sorts it,
            // and the lists of single plays show no albums.
            app.playListController.setPresetSortOrder(name)
            app.playListController.setPresetGroup(name)
            if (list.dynPlayListClassIdentifier === "SQL")
                list.repopulate()
            // A view that has not run since the start (a playlist that
            // nothing repopulates) runs now, so that its tracks show.
            if (app.started && app.renderer && ViewChain.rows(app.renderer).rowCount() === 0
                    && list.effectiveItemCount > 0)
                aspect.update()
            // What plays goes on from its own list; the next play request
            // moves playback over to this one.
            if (app.playback && app.playback.playStatus !== PlaybackController.PlayStatusPlaying)
                ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
            header.showSearchText()
            return true
        }

        function ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect() {
            if (app.playback && app.renderer && app.playback.aspectSource !== app.renderer)
                app.playback.attachTo(app.renderer)
        }
    }

    // An empty collection says how to fill it once a scan of it has ended
    // (the one of each start, one after a folder went): not while the
    // library is read or scanned, and not when the collection holds tracks.
    function offerToFillCollection() {
        if (started && isCollection && !collectionScanning
                && (!searchFilter || searchFilter.filterText === "")
                && collection && collection.effectiveItemCount === 0)
            messages.showEmptyCollection()
    }
    Connections {
        target: app.started ? app.collection : null
        function onRepopulationCompleted() { app.offerToFillCollection() }
    }

    Connections {
        target: app.playerCore
        function onNewerLibraryKeptAside(keptFile: string) { messages.showNewerLibraryKeptAside(keptFile) }
        function onLibraryWriteFailed(problem: int, databaseFile: string) {
            messages.showLibraryWriteFailed(problem, databaseFile)
        }
        // Back from a file manager, say: what it did to the folders shows.
        function onAppActivated() { app.diskCheck++ }
    }

    Connections {
        target: app.playback
        function onCurrentPlayTime(secs: int) { app.playTime = secs }
        function onNewMediaStarted() { app.playTime = 0 }
        function onPlaybackFailed(trackName: string, location: string, problem: int) {
            messages.showUnplayable(trackName, location, problem)
            // Gone from the disk: others may have gone with it.
            if (problem === PlaybackController.PlayProblemFileMissing)
                app.diskCheck++
        }
        function onPlaybackError(message: string) { messages.showPlaybackError(message) }
    }

    Connections {
        target: app.collection
        function onRepopulationCompleted() { app.diskCheck++ }
    }

    // A playlist whose definition went past what a run may take or write
    // keeps its tracks; the message says which one.
    Connections {
        target: app.playListController
        function onPopulationStopped(message: string) {
            messages.show(qsTr("A playlist was not updated"), message, false)
        }
    }

    // Space plays and pauses wherever the focus is, except while typing;
    // Escape leaves the text field.
    Shortcut {
        sequence: "Space"
        context: Qt.WindowShortcut
        // A button, a field or a list whose entries Space picks keeps it.
        enabled: !messages.showing && !(app.Window.activeFocusItem
                                        && (app.isButton(app.Window.activeFocusItem)
                                            || "cursorPosition" in app.Window.activeFocusItem
                                            || "spaceActivates" in app.Window.activeFocusItem))
        onActivated: app.playOrPause()
    }
    Shortcut {
        // Qt's StandardKey, which the qmllint of this Qt does not know.
        sequence: StandardKey.Find // qmllint disable unqualified compiler
        onActivated: header.focusSearch()
    }
    // Escape closes the message box, wherever the focus is.
    Shortcut {
        sequence: "Escape"
        enabled: messages.showing
        onActivated: messages.closeMessage()
    }

    // A button of any kind (push, tool, tab, toggle, switch). Asked of what
    // it can do: the style's types do not answer to the templates' names.
    function isButton(item: Item): bool {
        return (item as T.AbstractButton) !== null
    }

    // A control that the keyboard brought the focus to; other items do not
    // say.
    function hasVisualFocus(item: Item): bool {
        var control = item as T.Control
        return control !== null && control.visualFocus
    }

    // Enter and Return press the button the keyboard is on, as Space does.
    Keys.onPressed: function(event) {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return
        var control = app.Window.activeFocusItem
        if (!app.isButton(control) || !control.enabled)
            return
        if (control.checkable)
            control.toggle()
        control.clicked()
        event.accepted = true
    }

    // The frame around the control the keyboard is on: one for the whole
    // window, above the panes and pop-ups, shown while the keyboard brought
    // the control there. Lists and the album grid frame the row or tile
    // the keys are on themselves.
    Rectangle {
        id: focusFrame
        parent: app.Overlay.overlay
        z: 1000
        readonly property Item target: app.Window.activeFocusItem
        // Controls say whether the keyboard brought them the focus.
        readonly property bool shown: target !== null && app.hasVisualFocus(target)
                                      && target.visible
                                      && !("cursorPosition" in target)
        // Where the target is now: it moves with its panes and lists, which
        // it is not told of, so it is looked at again at each frame.
        function cornerOf(item: Item): point {
            return item.mapToItem(focusFrame.parent, 0, 0)
        }
        function follow() {
            if (!shown)
                return
            // On the control's own edge, where its neighbours do not reach.
            var corner = focusFrame.cornerOf(target)
            x = corner.x
            y = corner.y
            width = target.width
            height = target.height
        }
        onShownChanged: follow()
        onTargetChanged: follow()
        visible: shown
        color: "transparent"
        radius: 3
        border.color: Theme.focus
        border.width: Theme.focusFrameWidth
        Connections {
            target: app.Window.window
            enabled: focusFrame.shown
            function onAfterAnimating() { focusFrame.follow() }
        }
    }
    Shortcut {
        sequence: "F12"
        // Also while a menu is open, which holds the window's shortcuts.
        context: Qt.ApplicationShortcut
        onActivated: app.reportItems()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: nowPlayingRow.implicitHeight + 2 * Theme.spacing
            color: Theme.panel

            GridLayout {
                id: nowPlayingRow
                anchors { fill: parent; margins: Theme.spacing }
                columns: app.wideHeader ? 2 : 1
                columnSpacing: Theme.spacing
                rowSpacing: Theme.spacing
                NowPlaying {
                    Layout.preferredWidth: app.nowPlayingWidth
                    Layout.maximumWidth: app.nowPlayingWidth
                    Layout.alignment: Qt.AlignTop
                    media: app.activeMedia
                    coverSize: app.tall ? Theme.coverSize : Theme.smallCoverSize
                    coverSource: app.activeMedia ? app.coverSource(app.activeMedia.artist, app.activeMedia.album,
                                                                   app.activeMedia.mediaID) : ""
                }
                Transport {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    playback: app.playback
                    media: app.activeMedia
                    playTime: app.playTime
                    keysEnabled: !messages.showing
                    narrow: app.transportWidth < 540
                    onPlayOrPause: app.playOrPause()
                    onSearchRequested: header.focusSearch()
                }
            }
        }

        SearchBar {
            id: header
            Layout.fillWidth: true
            searchFilter: app.searchFilter
            history: app.history
            resultCount: trackList.count
            onLeaveSearch: trackList.takeFocus()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The playlists beside the tracks.
            ColumnLayout {
                id: sidePane
                visible: app.wide
                Layout.preferredWidth: Theme.sideWidth
                Layout.maximumWidth: Theme.sideWidth
                Layout.fillHeight: true
                spacing: 0
            }

            ColumnLayout {
                id: mainPane
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                // Genres, artists and albums above the tracks.
                Item {
                    id: browserSlot
                    visible: app.wide && app.browserOpen
                    clip: true
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.browserHeadingHeight + Theme.browserRowHeight
                                            * Math.max(3, Math.floor(mainPane.height * 0.35 / Theme.browserRowHeight))
                }

                // The tabs, and the browser's toggle of their height at
                // their end, with the window's margins around them.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.spacing
                    Layout.rightMargin: Theme.spacing
                    Layout.topMargin: Theme.spacing / 2
                    Layout.bottomMargin: Theme.spacing / 2
                    spacing: Theme.spacing
                    TabBar {
                        id: tabs
                        Layout.fillWidth: true
                        // Side by side, a hairline of the bar between them.
                        spacing: 1
                        readonly property list<string> names: app.wide
                                                     ? [qsTr("Tracks"), qsTr("Albums"), qsTr("Queue")]
                                                     : [qsTr("Tracks"), qsTr("Albums"), qsTr("Queue"), qsTr("Browse"),
                                                        qsTr("Playlists")]
                        // The tab the user chose, by name: the buttons are made
                        // anew when the layout switches, which would go back to
                        // the first. A tab the layout has not (the browser and
                        // the playlists show beside the tracks when wide) gives
                        // the tracks.
                        property string chosen: qsTr("Tracks")
                        Repeater {
                            model: tabs.names
                            // The chosen tab's button, or the tracks', is
                            // current again as the layout's buttons come.
                            onItemAdded: function(index) {
                                if (index === Math.max(0, tabs.names.indexOf(tabs.chosen)))
                                    tabs.setCurrentIndex(index)
                            }
                            TabButton {
                                id: tab
                                required property string modelData
                                objectName: "tab:" + modelData
                                text: modelData
                                Accessible.name: modelData
                                // The chosen tab stands out at a glance: the
                                // face of a toggle that is on, a line of the
                                // accent at its foot and bright text, where
                                // the others are plain buttons with dimmer
                                // text.
                                contentItem: Label {
                                    text: tab.text
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    color: tab.checked ? Theme.text : Theme.secondaryText
                                }
                                background: Rectangle {
                                    implicitHeight: Theme.tabHeight
                                    color: tab.checked ? Theme.toggledOn
                                                       : tab.down ? Theme.border
                                                                  : tab.hovered ? Qt.lighter(Theme.button, 1.2) : Theme.button
                                    Rectangle {
                                        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                                        height: 3
                                        visible: tab.checked
                                        color: Theme.accent
                                    }
                                }
                                onClicked: {
                                    tabs.chosen = modelData
                                    // The grid of covers takes the whole pane;
                                    // back at the tracks the browser is there.
                                    if (modelData === qsTr("Albums"))
                                        app.browserOpen = false
                                    else if (modelData === qsTr("Tracks"))
                                        app.browserOpen = true
                                }
                            }
                        }
                    }
                    ToolButton {
                        id: browserToggle
                        objectName: "browserToggle"
                        visible: app.wide
                        Layout.preferredHeight: tabs.height
                        checkable: true
                        checked: app.browserOpen
                        text: qsTr("Browser")
                        icon.name: app.browserOpen ? "pan-up-symbolic" : "pan-down-symbolic"
                        icon.source: app.browserOpen ? "qrc:/qmlui/Common/icons/pan-up.svg"
                                                     : "qrc:/qmlui/Common/icons/pan-down.svg"
                        icon.width: Theme.iconSize
                        icon.height: Theme.iconSize
                        Accessible.name: app.browserOpen ? qsTr("Hide the genres, artists and albums")
                                                         : qsTr("Show the genres, artists and albums")
                        onClicked: app.browserOpen = !app.browserOpen
                        KeyToolTip {
                            visible: browserToggle.hovered || browserToggle.visualFocus
                            text: browserToggle.Accessible.name
                        }
                    }
                }

                // In one column the playlist shown has no list beside the
                // tracks that marks it: it is named here, under the tabs,
                // and on the Albums tab in the same place by the grid's own
                // heading, so that the name stays put from tab to tab and
                // the grid has the whole pane.
                Label {
                    objectName: "shownPlayList"
                    visible: !app.wide && pages.currentIndex !== 1
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.paneHeadingHeight
                    Layout.leftMargin: Theme.spacing
                    Layout.rightMargin: Theme.spacing
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: Theme.text
                    font.bold: true
                    text: app.musicPlayList ? app.musicPlayList.displayName : ""
                }

                StackLayout {
                    id: pages
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: tabs.currentIndex

                    TrackList {
                        id: trackList
                        renderer: app.renderer
                        selection: app.selection
                        playback: app.playback
                        playList: app.musicPlayList
                        playListController: app.playListController
                        fileSystem: app.fileSystem
                        deletable: app.isStaticPlayList
                        diskCheck: app.diskCheck
                        onCountChanged: app.announceListing()
                        onPlayRequested: function(index) { app.playIndex(index) }
                        onQueueRequested: function(mediaIDs) { app.addToQueue(mediaIDs) }
                        onDeleteRequested: {
                            if (app.isStaticPlayList && app.selection && app.selection.selectionCount > 0) {
                                app.musicPlayList.deletePlayListIDs(app.selection.playListIDsAsVariant())
                                app.selection.clear()
                            }
                        }
                    }
                    AlbumGrid {
                        groups: app.albumGroups
                        title: !app.wide && app.musicPlayList ? app.musicPlayList.displayName : ""
                        playerCore: app.playerCore
                        onPlayAlbum: function(playListID) {
                            if (!app.renderer)
                                return
                            var index = app.renderer.findIndexByPlayListID(playListID)
                            if (index >= 0)
                                app.playIndex(index)
                        }
                    }
                    Queue {
                        playListController: app.playListController
                    }
                    Item { id: browsePage }
                    Item { id: playListsPage }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + Theme.spacing
            color: Theme.panel
            RowLayout {
                id: statusRow
                anchors { fill: parent; leftMargin: Theme.spacing; rightMargin: Theme.spacing }
                Label {
                    objectName: "scanProgress"
                    color: Theme.good
                    visible: app.scanning || app.collectionScanning
                    text: {
                        var scanned = app.collectionScanning ? app.collection : app.musicPlayList
                        var context = scanned && scanned.progressManager
                                ? scanned.progressManager.topLevelContext : null
                        return qsTr("Scanning music…") + (context ? " " + Math.round(context.progressPercentage) + " %" : "")
                    }
                }
                Label {
                    Layout.fillWidth: true
                    objectName: "selectionText"
                    color: Theme.secondaryText
                    horizontalAlignment: Text.AlignRight
                    text: app.selection && app.selection.selectionCount > 0
                          ? qsTr("%1 selected").arg(app.selection.selectionCount) : ""
                }
            }
        }
    }

    // One instance of each, placed beside the tracks or on a tab of their own.
    Browser {
        parent: app.wide ? browserSlot : browsePage
        anchors.fill: parent
        overviewFilter: app.overviewFilter
        vertical: !app.wide && app.width < 600
    }
    PlayLists {
        parent: app.wide ? sidePane : playListsPage
        anchors.fill: app.wide ? undefined : parent
        Layout.fillWidth: true
        Layout.fillHeight: true
        playListController: app.playListController
        currentPlayList: app.musicPlayList
        selection: app.selection
        playerCore: app.playerCore
        fileSystem: app.fileSystem
        collectionScanning: app.collectionScanning
        diskCheck: app.diskCheck
        onVisibleChanged: if (visible) app.diskCheck++
        onSwitchRequested: function(name) { core.switchToPlayList(name) }
        onAddFolderRequested: messages.showAddFolder("")
        onFolderRemoved: function(folder) {
            messages.show(qsTr("Folder removed"),
                          qsTr("%1 is no longer in the collection, and its tracks have left it. "
                               + "The files themselves stay on the disk.").arg(folder), false)
        }
    }

    Messages {
        id: messages
        anchors.fill: parent
        playerCore: app.playerCore
        playListController: app.playListController
        fileSystem: app.fileSystem
        // The keys go back to the tracks when the box took them along.
        onBoxGone: function(overlay) {
            var focused = app.Window.activeFocusItem
            var inside = focused
            while (inside && inside !== overlay)
                inside = inside.parent
            if (!focused || focused === app.Window.contentItem || inside)
                trackList.takeFocus()
        }
    }
}
