import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.impl
import net.nimbrel.vellor 1.0

// Previous, play or pause, next, shuffle and repeat; the play time with the
// seek bar, and the volume with the button of the sound panel. The buttons
// show the desktop's icons, or the window's own where its icon theme has
// none. Shuffle and repeat are toggles that show the controller's play order
// (off, all, one), so they follow changes made elsewhere (media keys, MPRIS).
// Where the room is narrow the volume gets a row of its own below the seek
// bar. The usual keys of players work anywhere in the window (a text field
// keeps those it edits with) and each control's tooltip names its key.
ColumnLayout {
    id: transport
    // The core's playback controller and the media item it plays, or null.
    required property PlaybackController playback
    required property Media media
    required property int playTime
    // Off while a message box waits for an answer.
    required property bool keysEnabled
    readonly property int seekStep: 10
    readonly property int volumeStep: 5
    // By the room the window gives it: its own width would follow what the
    // buttons' row asks for with the volume in it.
    required property bool narrow
    readonly property string iconFolder: "qrc:/qmlui/Common/icons/"
    readonly property bool playing: playback !== null && playback.playStatus === PlaybackController.PlayStatusPlaying
    readonly property bool repeatOne: playback !== null && playback.isRepeatOneActivated
    readonly property bool repeatAll: playback !== null && playback.isRepeatAllActivated
    signal playOrPause()
    // Ctrl+F, which the open sound panel would otherwise keep from the window.
    signal searchRequested()
    spacing: 2

    function tipText(action: string, shortcut: Shortcut): string {
        return action + " (" + shortcut.nativeText + ")"
    }

    function seekBy(seconds: int) {
        if (playback && media)
            playback.setRelativeSeconds(seconds)
    }

    function changeVolume(step: int) {
        if (playback)
            playback.volume = Math.max(0, Math.min(100, playback.volume + step))
    }

    // The keys do what the buttons do, whatever that is.
    Shortcut {
        id: previousKey
        sequence: "Ctrl+Left"
        enabled: transport.keysEnabled
        onActivated: previousButton.clicked()
    }
    Shortcut {
        id: nextKey
        sequence: "Ctrl+Right"
        enabled: transport.keysEnabled
        onActivated: nextButton.clicked()
    }
    Shortcut {
        id: seekBackKey
        sequence: "Shift+Left"
        enabled: transport.keysEnabled
        onActivated: transport.seekBy(-transport.seekStep)
    }
    Shortcut {
        id: seekForwardKey
        sequence: "Shift+Right"
        enabled: transport.keysEnabled
        onActivated: transport.seekBy(transport.seekStep)
    }
    Shortcut {
        id: volumeUpKey
        sequence: "Ctrl+Up"
        enabled: transport.keysEnabled
        onActivated: transport.changeVolume(transport.volumeStep)
    }
    Shortcut {
        id: volumeDownKey
        sequence: "Ctrl+Down"
        enabled: transport.keysEnabled
        onActivated: transport.changeVolume(-transport.volumeStep)
    }

    RowLayout {
        id: buttonRow
        Layout.fillWidth: true
        spacing: 4
        ToolButton {
            id: previousButton
            objectName: "previousButton"
            display: AbstractButton.IconOnly
            icon.name: "media-skip-backward"
            icon.source: transport.iconFolder + "media-skip-backward.svg"
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            text: qsTr("Previous track")
            Accessible.name: qsTr("Previous track")
            KeyToolTip {
                visible: previousButton.hovered || previousButton.visualFocus
                text: transport.tipText(qsTr("Previous track"), previousKey)
            }
            // Some way into a track, back to its start; at its start, the
            // track before.
            onClicked: if (transport.playback) transport.playback.restartCurrentPlaybackOrPlayPreviousItem()
        }
        // The largest, as players have it.
        RoundButton {
            id: playPauseButton
            objectName: "playPauseButton"
            display: AbstractButton.IconOnly
            implicitWidth: 44
            implicitHeight: 44
            icon.name: transport.playing ? "media-playback-pause" : "media-playback-start"
            icon.source: transport.iconFolder + (transport.playing ? "media-playback-pause.svg"
                                                                   : "media-playback-start.svg")
            icon.width: Theme.iconSize + 4
            icon.height: Theme.iconSize + 4
            text: transport.playing ? qsTr("Pause") : qsTr("Play")
            Accessible.name: transport.playing ? qsTr("Pause") : qsTr("Play")
            KeyToolTip {
                visible: playPauseButton.hovered || playPauseButton.visualFocus
                text: qsTr("Play or pause (%1)").arg(qsTr("Space"))
            }
            onClicked: transport.playOrPause()
        }
        ToolButton {
            id: nextButton
            objectName: "nextButton"
            display: AbstractButton.IconOnly
            icon.name: "media-skip-forward"
            icon.source: transport.iconFolder + "media-skip-forward.svg"
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            text: qsTr("Next track")
            Accessible.name: qsTr("Next track")
            KeyToolTip {
                visible: nextButton.hovered || nextButton.visualFocus
                text: transport.tipText(qsTr("Next track"), nextKey)
            }
            onClicked: if (transport.playback) transport.playback.playNextItem()
        }
        Item { implicitWidth: Theme.spacing }
        // On, the toggle wears the accent colour.
        ToggleButton {
            id: shuffleButton
            objectName: "shuffleButton"
            checked: transport.playback ? transport.playback.isRandomActivated : false
            icon.name: "media-playlist-shuffle"
            icon.source: transport.iconFolder + "media-playlist-shuffle.svg"
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            text: qsTr("Shuffle")
            Accessible.name: qsTr("Shuffle")
            KeyToolTip {
                visible: shuffleButton.hovered || shuffleButton.visualFocus
                text: shuffleButton.checked ? qsTr("Shuffle: on") : qsTr("Shuffle: off")
            }
            onClicked: if (transport.playback) transport.playback.toggleRandomPlayOrder()
        }
        // Off, all, one: each click the next. "One" has an icon of its own
        // and a "1" on it, whatever the icon theme draws.
        ToggleButton {
            id: repeatButton
            objectName: "repeatButton"
            checked: transport.repeatAll || transport.repeatOne
            icon.name: transport.repeatOne ? "media-playlist-repeat-song" : "media-playlist-repeat"
            icon.source: transport.iconFolder + (transport.repeatOne ? "media-playlist-repeat-song.svg"
                                                                     : "media-playlist-repeat.svg")
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            text: transport.repeatOne ? qsTr("Repeat one") : qsTr("Repeat")
            Accessible.name: transport.repeatOne ? qsTr("Repeat one") : qsTr("Repeat")
            KeyToolTip {
                visible: repeatButton.hovered || repeatButton.visualFocus
                text: transport.repeatOne ? qsTr("Repeat: this track")
                                          : transport.repeatAll ? qsTr("Repeat: the whole list") : qsTr("Repeat: off")
            }
            onClicked: if (transport.playback) transport.playback.toggleRepeatPlayOrder()
            Label {
                objectName: "repeatOneMark"
                visible: transport.repeatOne
                anchors { right: parent.right; bottom: parent.bottom; rightMargin: 3; bottomMargin: 1 }
                text: "1"
                color: Theme.text
                font.pixelSize: 10
                font.bold: true
            }
        }
        Item { Layout.fillWidth: true }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing
        Label {
            objectName: "elapsedTime"
            color: Theme.text
            text: Theme.formatTime(transport.playTime)
        }
        Slider {
            id: seekBar
            objectName: "seekBar"
            Layout.fillWidth: true
            from: 0
            to: transport.media ? Math.max(1, transport.media.length) : 1
            // Left alone while it is dragged.
            Binding on value {
                when: !seekBar.pressed
                value: transport.playTime
            }
            enabled: transport.media !== null
            // The arrow keys step as Shift+Left and Shift+Right do.
            stepSize: transport.seekStep
            Accessible.name: qsTr("Position")
            KeyToolTip {
                visible: seekBar.hovered || seekBar.visualFocus
                text: qsTr("Position (%1, %2)").arg(seekBackKey.nativeText).arg(seekForwardKey.nativeText)
            }
            onMoved: if (transport.playback) transport.playback.setAbsoluteSeconds(Math.round(value))
        }
        Label {
            objectName: "totalTime"
            color: Theme.text
            text: Theme.formatTime(transport.media ? transport.media.length : 0)
        }
    }

    RowLayout {
        id: volumeRow
        Layout.fillWidth: true
        visible: transport.narrow
        spacing: Theme.spacing
    }

    // Placed at the end of the buttons' row, or in a row of its own.
    RowLayout {
        parent: transport.narrow ? volumeRow : buttonRow
        Layout.fillWidth: transport.narrow
        spacing: 4
        IconImage {
            Layout.preferredWidth: Theme.iconSize
            Layout.preferredHeight: Theme.iconSize
            name: "audio-volume-high"
            source: transport.iconFolder + "audio-volume-high.svg"
            sourceSize { width: Theme.iconSize; height: Theme.iconSize }
            color: Theme.secondaryText
        }
        Slider {
            id: volumeSlider
            objectName: "volumeSlider"
            Layout.preferredWidth: 120
            Layout.fillWidth: transport.narrow
            from: 0
            to: 100
            stepSize: transport.volumeStep
            value: transport.playback ? transport.playback.volume : 0
            Accessible.name: qsTr("Volume")
            KeyToolTip {
                visible: volumeSlider.hovered || volumeSlider.visualFocus
                text: qsTr("Volume (%1, %2)").arg(volumeUpKey.nativeText).arg(volumeDownKey.nativeText)
            }
            onMoved: if (transport.playback) transport.playback.volume = Math.round(value)
        }
        ToolButton {
            id: soundButton
            objectName: "soundButton"
            text: qsTr("Sound")
            icon.name: "view-media-equalizer"
            icon.source: transport.iconFolder + "view-media-equalizer.svg"
            icon.width: Theme.iconSize
            icon.height: Theme.iconSize
            checkable: true
            checked: soundPanel.opened
            Accessible.name: qsTr("Sound")
            KeyToolTip {
                visible: soundButton.hovered && !soundPanel.opened
                text: qsTr("Equaliser, balance and the other sound settings")
            }
            onClicked: soundPanel.opened ? soundPanel.close() : soundPanel.open()

            // Below the button, at its right; it keeps what it holds and
            // hands it to the engine also while it is closed. It takes the
            // keys while it is open: Tab goes through it, Escape closes it.
            SoundPanel {
                id: soundPanel
                playback: transport.playback
                x: soundButton.width - width
                y: soundButton.height
                focus: true
                // The panel holds the window's shortcuts while it is open;
                // the search is still reached. Only then: while the panel is
                // closed this Qt still counts its shortcut, and the window's
                // own for the same keys would then be ambiguous and do
                // nothing.
                Shortcut {
                    // Qt's StandardKey, which the qmllint of this Qt does not know.
                    sequence: StandardKey.Find // qmllint disable unqualified compiler
                    enabled: soundPanel.opened
                    onActivated: {
                        soundPanel.close()
                        transport.searchRequested()
                    }
                }
                // Back to the button when nothing else took the keys.
                onClosed: {
                    var focused = soundButton.Window.activeFocusItem
                    if (!focused || focused === soundButton.Window.contentItem)
                        soundButton.forceActiveFocus()
                }
            }
        }
    }
}
