pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// What the engine does to the sound: gapless playback and silence trimming,
// the ten bands of the equaliser with a way back to flat, bass, treble,
// stereo width and balance, and the compressor. The settings are the
// player's (the playback controller's sound settings), which keeps them in
// the "sound" group of the settings file and hands them to the engine from
// its start, window or not: the panel shows them and changes them. The
// equaliser's decibels are those heard: a band at -6 cuts its centre
// frequency by 6 dB.
Popup {
    id: panel
    objectName: "soundPanel"
    // The core's playback controller, or null.
    required property PlaybackController playback
    // Its sound settings, or null before the core runs.
    readonly property SoundSettings settings: playback ? playback.soundSettings : null
    readonly property int bandCount: 10
    // The equaliser's centre frequencies, an octave apart, by the names
    // equalisers give them.
    readonly property list<string> bandNames: ["32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"]
    readonly property list<int> bandHertz: [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
    readonly property real bandLimit: settings ? settings.equalizerLimit : 12
    // Every band gets the same room, wide enough for its name and its gain.
    readonly property int bandWidth: 40

    padding: Theme.spacing
    // Kept within the window, made smaller where it has to be.
    margins: Theme.spacing
    palette.windowText: Theme.text
    // A press on the button that opened it is the button's: it closes it.
    // The two flags added, not or-ed: the QML compiler of this Qt compiles
    // no "|".
    closePolicy: Popup.CloseOnEscape + Popup.CloseOnPressOutsideParent
    background: Rectangle {
        color: Theme.panel
        border.color: Theme.dimText
        radius: 4
    }

    // A boost's percent, or "Off" at 0, where it is out of the chain.
    function boostText(level: int): string {
        return settings ? (level > 0 ? qsTr("%1 %").arg(level) : qsTr("Off")) : "–"
    }

    function signedText(value: real): string {
        if (!settings)
            return "–"
        var rounded = Math.round(value * 10) / 10
        return (rounded > 0 ? "+" : "") + rounded
    }

    // Where the window is too small for the whole panel, what it holds
    // scrolls inside it; where it fits, nothing moves and the sliders keep
    // every drag.
    Flickable {
        id: view
        anchors.fill: parent
        implicitWidth: controls.implicitWidth
        implicitHeight: controls.implicitHeight
        contentWidth: controls.implicitWidth
        contentHeight: controls.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width + 1 || contentHeight > height + 1
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: controls
            width: view.contentWidth
            spacing: Theme.spacing

            RowLayout {
                spacing: Theme.spacing
                Switch {
                    objectName: "gaplessSwitch"
                    text: qsTr("Gapless")
                    checked: panel.settings ? panel.settings.gaplessPlayback : false
                    enabled: panel.settings !== null
                    onToggled: panel.settings.gaplessPlayback = checked
                }
                Switch {
                    objectName: "trimSilenceSwitch"
                    text: qsTr("Trim silence")
                    checked: panel.settings ? panel.settings.trimSilence : false
                    enabled: panel.settings !== null
                    onToggled: panel.settings.trimSilence = checked
                }
            }

            RowLayout {
                spacing: Theme.spacing
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Equaliser (dB)")
                    color: Theme.text
                }
                // Sets every band back to 0; there is nothing to set back while
                // they are.
                Button {
                    objectName: "equalizerFlat"
                    text: qsTr("Flat")
                    enabled: panel.settings ? !panel.settings.equalizerFlat : false
                    onClicked: panel.settings.flattenEqualizer()
                }
            }

            RowLayout {
                spacing: Theme.spacing / 2
                Repeater {
                    model: panel.bandCount
                    ColumnLayout {
                        id: band
                        required property int index
                        readonly property real gain: panel.settings ? panel.settings.equalizerGains[index] : 0
                        Layout.preferredWidth: panel.bandWidth
                        spacing: 2
                        Label {
                            objectName: "equalizerGain:" + band.index
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme.secondaryText
                            font.pixelSize: Theme.smallFontSize
                            text: panel.signedText(band.gain)
                        }
                        Slider {
                            objectName: "equalizerBand:" + band.index
                            Layout.preferredWidth: panel.bandWidth
                            Layout.preferredHeight: 120
                            orientation: Qt.Vertical
                            from: -panel.bandLimit
                            to: panel.bandLimit
                            stepSize: 1
                            snapMode: Slider.SnapAlways
                            value: band.gain
                            enabled: panel.settings !== null
                            Accessible.name: qsTr("%1 Hz").arg(panel.bandHertz[band.index])
                            onMoved: panel.settings.setEqualizerGain(band.index, value)
                        }
                        Label {
                            objectName: "equalizerBandName:" + band.index
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme.dimText
                            font.pixelSize: Theme.smallFontSize
                            text: panel.bandNames[band.index]
                        }
                    }
                }
            }

            // A form: each slider on a row of a desktop form's height, its
            // name and its value centred beside it.
            GridLayout {
                columns: 3
                columnSpacing: Theme.spacing
                rowSpacing: 0
                enabled: panel.settings !== null

                Label { text: qsTr("Bass"); color: Theme.text }
                Slider {
                    objectName: "bassSlider"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.formRowHeight
                    from: 0
                    to: 100
                    stepSize: 5
                    snapMode: Slider.SnapAlways
                    value: panel.settings ? panel.settings.bassBoost : 0
                    Accessible.name: qsTr("Bass")
                    onMoved: panel.settings.bassBoost = Math.round(value)
                }
                Label {
                    objectName: "bassValue"
                    color: Theme.secondaryText
                    text: panel.boostText(panel.settings ? panel.settings.bassBoost : 0)
                }

                Label { text: qsTr("Treble"); color: Theme.text }
                Slider {
                    objectName: "trebleSlider"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.formRowHeight
                    from: 0
                    to: 100
                    stepSize: 5
                    snapMode: Slider.SnapAlways
                    value: panel.settings ? panel.settings.trebleBoost : 0
                    Accessible.name: qsTr("Treble")
                    onMoved: panel.settings.trebleBoost = Math.round(value)
                }
                Label {
                    objectName: "trebleValue"
                    color: Theme.secondaryText
                    text: panel.boostText(panel.settings ? panel.settings.trebleBoost : 0)
                }

                Label { text: qsTr("Width"); color: Theme.text }
                Slider {
                    objectName: "stereoWidthSlider"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.formRowHeight
                    from: 0
                    to: 200
                    stepSize: 10
                    snapMode: Slider.SnapAlways
                    value: panel.settings ? panel.settings.stereoWidth : 100
                    Accessible.name: qsTr("Stereo width")
                    onMoved: panel.settings.stereoWidth = Math.round(value)
                }
                Label {
                    objectName: "stereoWidthValue"
                    color: Theme.secondaryText
                    text: panel.settings ? qsTr("%1 %").arg(panel.settings.stereoWidth) : "–"
                }

                Label { text: qsTr("Balance"); color: Theme.text }
                Slider {
                    objectName: "balanceSlider"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.formRowHeight
                    from: -100
                    to: 100
                    stepSize: 10
                    snapMode: Slider.SnapAlways
                    value: panel.settings ? panel.settings.balance : 0
                    Accessible.name: qsTr("Balance")
                    onMoved: panel.settings.balance = Math.round(value)
                }
                Label {
                    objectName: "balanceValue"
                    color: Theme.secondaryText
                    text: panel.signedText(panel.settings ? panel.settings.balance : 0)
                }
            }

            Switch {
                objectName: "compressorSwitch"
                text: qsTr("Compressor")
                checked: panel.settings ? panel.settings.compressor : false
                enabled: panel.settings !== null
                onToggled: panel.settings.compressor = checked
            }
        }
    }
}
