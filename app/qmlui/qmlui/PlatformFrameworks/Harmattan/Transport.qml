import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Previous, play or pause, next, shuffle and repeat; the play time with the
// seek bar, and the volume with the button of the sound panel. Shuffle and repeat show the controller's play
// order, so they follow changes made elsewhere (media keys, MPRIS). A narrow
// window has no room for the volume beside the buttons: it gets a row of its
// own below the seek bar. The usual keys of players work anywhere in the
// window (a text field keeps those it edits with) and each control's tooltip
// names its key.
ColumnLayout {
    id: transport
    // The core's playback controller and the media item it plays, or null.
    required property var playback
    required property var media
    required property int playTime
    // Off while a message box waits for an answer.
    required property bool keysEnabled
    readonly property int seekStep: 10
    readonly property int volumeStep: 5
    signal playOrPause()
    spacing: 2
    // By the room it is given: its own width would follow what the buttons'
    // row asks for with the volume in it.
    readonly property bool narrow: parent ? parent.width < 600 : false

    function tipText(action, shortcut) {
        return action + " (" + shortcut.nativeText + ")"
    }

    function seekBy(seconds) {
        if (playback && media)
            playback.setRelativeSeconds(seconds)
    }

    function changeVolume(step) {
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
        spacing: Theme.spacing
        Button {
            id: previousButton
            objectName: "previousButton"
            // A symbol needs less room than a word.
            Layout.preferredWidth: 48
            text: "▮◀"
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Previous track")
            KeyToolTip {
                visible: previousButton.hovered
                text: transport.tipText(qsTr("Previous track"), previousKey)
            }
            // Some way into a track, back to its start; at its start, the
            // track before.
            onClicked: if (transport.playback) transport.playback.restartCurrentPlaybackOrPlayPreviousItem()
        }
        Button {
            id: playPauseButton
            objectName: "playPauseButton"
            Layout.preferredWidth: 48
            text: transport.playback && transport.playback.playStatus === 1 ? "❚❚" : "▶"
            focusPolicy: Qt.NoFocus
            Accessible.name: transport.playback && transport.playback.playStatus === 1 ? qsTr("Pause") : qsTr("Play")
            KeyToolTip {
                visible: playPauseButton.hovered
                text: qsTr("Play or pause (%1)").arg(qsTr("Space"))
            }
            onClicked: transport.playOrPause()
        }
        Button {
            id: nextButton
            objectName: "nextButton"
            Layout.preferredWidth: 48
            text: "▶▮"
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Next track")
            KeyToolTip {
                visible: nextButton.hovered
                text: transport.tipText(qsTr("Next track"), nextKey)
            }
            onClicked: if (transport.playback) transport.playback.playNextItem()
        }
        Button {
            objectName: "shuffleButton"
            text: qsTr("Shuffle")
            checkable: true
            checked: transport.playback ? transport.playback.isRandomActivated : false
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Shuffle")
            onClicked: if (transport.playback) transport.playback.toggleRandomPlayOrder()
        }
        Button {
            objectName: "repeatButton"
            text: transport.playback && transport.playback.isRepeatOneActivated ? qsTr("Repeat one") : qsTr("Repeat")
            checkable: true
            checked: transport.playback ? transport.playback.isRepeatAllActivated
                                          || transport.playback.isRepeatOneActivated : false
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Repeat")
            onClicked: if (transport.playback) transport.playback.toggleRepeatPlayOrder()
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
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Position")
            KeyToolTip {
                visible: seekBar.hovered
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
        spacing: Theme.spacing
        Label { text: qsTr("Volume"); color: Theme.secondaryText }
        Slider {
            id: volumeSlider
            objectName: "volumeSlider"
            Layout.preferredWidth: 120
            Layout.fillWidth: transport.narrow
            from: 0
            to: 100
            value: transport.playback ? transport.playback.volume : 0
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Volume")
            KeyToolTip {
                visible: volumeSlider.hovered
                text: qsTr("Volume (%1, %2)").arg(volumeUpKey.nativeText).arg(volumeDownKey.nativeText)
            }
            onMoved: if (transport.playback) transport.playback.volume = Math.round(value)
        }
        Button {
            id: soundButton
            objectName: "soundButton"
            text: qsTr("Sound")
            checkable: true
            checked: soundPanel.opened
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("Sound")
            onClicked: soundPanel.opened ? soundPanel.close() : soundPanel.open()

            // Below the button, at its right; it keeps what it holds and
            // hands it to the engine also while it is closed.
            SoundPanel {
                id: soundPanel
                playback: transport.playback
                x: soundButton.width - width
                y: soundButton.height
            }
        }
    }
}
