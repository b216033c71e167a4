pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Tovel 1.0

// SettingsGroup comes from the C++ registration of the Tovel plug-in, which
// the linter cannot see.
// qmllint disable import type property
// What the engine does to the sound: gapless playback and silence trimming,
// the ten bands of the equaliser with a way back to flat, bass, treble,
// stereo width and balance, and the compressor. Each setting is kept in the
// "sound" group of the settings file and handed to the engine when it
// changes, when the playback controller comes and whenever the engine is
// made anew, so that the first track of a start already plays with what was
// left. The numbers beside the controls are read back from the engine: they
// show what plays, not only what was asked for.
Popup {
    id: panel
    objectName: "soundPanel"
    // The core's playback controller, or null.
    required property var playback
    // Raised after every hand-over, so that what is read back from the
    // engine is read again.
    property int engineRevision: 0
    readonly property int bandCount: 10
    // The equaliser's centre frequencies, an octave apart.
    readonly property var bandNames: ["32", "64", "128", "256", "512", "1k", "2k", "4k", "8k", "16k"]
    readonly property real bandLimit: 6

    padding: Theme.spacing
    // Kept within the window, made smaller where it has to be.
    margins: Theme.spacing
    palette.windowText: Theme.text
    // A press on the button that opened it is the button's: it closes it.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    background: Rectangle {
        color: Theme.panel
        border.color: Theme.dimText
        radius: 4
    }

    SettingsGroup {
        id: settings
        groupName: "sound"
        property bool gaplessPlayback: false
        property bool trimSilence: false
        // The gain of each band in the engine's decibels, lowest band first,
        // separated by spaces.
        property string equalizerGains: "0 0 0 0 0 0 0 0 0 0"
        // Percent of the enhancers' gain; 0 is off.
        property int bassBoost: 0
        property int trebleBoost: 0
        // Percent: 0 mono, 100 as recorded, above that wider.
        property int stereoWidth: 100
        // Percent, -100 full left … +100 full right.
        property int balance: 0
        property bool compressor: false

        onGaplessPlaybackChanged: panel.applyMixer()
        onTrimSilenceChanged: panel.applyMixer()
        onEqualizerGainsChanged: panel.applyEqualizer()
        onBassBoostChanged: panel.applyBoost("BassBoost", bassBoost)
        onTrebleBoostChanged: panel.applyBoost("TrebleEnhancer", trebleBoost)
        onStereoWidthChanged: panel.applyStereoWidth()
        onBalanceChanged: panel.applyBalance()
        onCompressorChanged: panel.applyCompressor()
    }

    onPlaybackChanged: applyAll()
    Connections {
        target: panel.playback
        ignoreUnknownSignals: true
        function onInitializedBackend() { panel.applyAll() }
    }

    // The engine's objects are asked for each time: a new engine brings new
    // ones.
    function engine(name) {
        return playback ? playback.queryInterface(name) : null
    }

    function gains() {
        var parts = settings.equalizerGains.split(" ")
        var result = []
        for (var i = 0; i < bandCount; ++i) {
            var gain = Number(parts[i])
            result[i] = isFinite(gain) ? Math.max(-bandLimit, Math.min(bandLimit, gain)) : 0
        }
        return result
    }

    function setGain(band, gain) {
        var values = gains()
        values[band] = gain
        settings.equalizerGains = values.join(" ")
    }

    function applyAll() {
        applyMixer()
        applyEqualizer()
        applyBoost("BassBoost", settings.bassBoost)
        applyBoost("TrebleEnhancer", settings.trebleBoost)
        applyStereoWidth()
        applyBalance()
        applyCompressor()
    }

    function applyMixer() {
        var mixer = engine("Mixer")
        if (!mixer)
            return
        mixer.gaplessPlaybackEnabled = settings.gaplessPlayback
        mixer.trimSilenceEnabled = settings.trimSilence
        ++engineRevision
    }

    function applyEqualizer() {
        var equalizer = engine("ParametricEqualizer")
        if (!equalizer)
            return
        var values = gains()
        var flat = true
        for (var i = 0; i < bandCount; ++i) {
            // Every change of a gain clears the filter's history, which can
            // be heard: only the bands that differ.
            if (equalizer.gainDB(i) !== values[i])
                equalizer.setGainDB(i, values[i])
            flat = flat && values[i] === 0
        }
        // A flat equaliser is left out of the chain, as it was before.
        if (equalizer.enabled === flat)
            equalizer.enabled = !flat
        ++engineRevision
    }

    function applyBoost(name, level) {
        var boost = engine(name)
        if (!boost)
            return
        // At 0 the enhancer leaves the chain and keeps the engine's own gain.
        if (level > 0)
            boost.volume = level
        if (boost.enabled !== level > 0)
            boost.enabled = level > 0
        ++engineRevision
    }

    function applyStereoWidth() {
        var width = engine("StereoEnhancer")
        if (!width)
            return
        width.volume = settings.stereoWidth
        ++engineRevision
    }

    function applyBalance() {
        var balancer = engine("Balancer")
        if (!balancer)
            return
        balancer.stereoBalance = settings.balance
        if (balancer.enabled !== (settings.balance !== 0))
            balancer.enabled = settings.balance !== 0
        ++engineRevision
    }

    function applyCompressor() {
        var compressor = engine("Compressor")
        if (!compressor)
            return
        if (compressor.enabled !== settings.compressor)
            compressor.enabled = settings.compressor
        ++engineRevision
    }

    // What the engine has now, for the numbers beside the controls.
    // Reading engineRevision here makes the bindings that call this read
    // the engine again after each hand-over.
    function engineValue(name, read) {
        var found = engineRevision >= 0 ? engine(name) : null
        return found ? read(found) : undefined
    }

    // A boost's percent, or "Off" when it is out of the chain.
    function boostText(name) {
        var level = engineValue(name, function(boost) { return boost.enabled ? boost.volume : 0 })
        return level === undefined ? "–" : level > 0 ? qsTr("%1 %").arg(level) : qsTr("Off")
    }

    function signedText(value, unit) {
        if (value === undefined)
            return "–"
        var rounded = Math.round(value * 10) / 10
        return (rounded > 0 ? "+" : "") + rounded + unit
    }

    ColumnLayout {
        spacing: Theme.spacing

        RowLayout {
            spacing: Theme.spacing
            Switch {
                objectName: "gaplessSwitch"
                text: qsTr("Gapless")
                checked: settings.gaplessPlayback
                focusPolicy: Qt.NoFocus
                onToggled: settings.gaplessPlayback = checked
            }
            Switch {
                objectName: "trimSilenceSwitch"
                text: qsTr("Trim silence")
                checked: settings.trimSilence
                focusPolicy: Qt.NoFocus
                onToggled: settings.trimSilence = checked
            }
        }

        RowLayout {
            spacing: Theme.spacing
            Label {
                Layout.fillWidth: true
                text: qsTr("Equaliser (dB)")
                color: Theme.text
            }
            Label {
                objectName: "equalizerState"
                color: Theme.secondaryText
                text: panel.engineValue("ParametricEqualizer", function(equalizer) { return equalizer.enabled })
                      ? qsTr("On") : qsTr("Flat")
            }
            Button {
                objectName: "equalizerFlat"
                text: qsTr("Flat")
                focusPolicy: Qt.NoFocus
                onClicked: settings.equalizerGains = "0 0 0 0 0 0 0 0 0 0"
            }
        }

        RowLayout {
            spacing: 0
            Repeater {
                model: panel.bandCount
                ColumnLayout {
                    id: band
                    required property int index
                    spacing: 2
                    Label {
                        objectName: "equalizerGain:" + band.index
                        Layout.alignment: Qt.AlignHCenter
                        color: Theme.secondaryText
                        font.pixelSize: Theme.smallFontSize
                        text: panel.signedText(panel.engineValue("ParametricEqualizer", function(equalizer) {
                            return equalizer.gainDB(band.index)
                        }), "")
                    }
                    Slider {
                        objectName: "equalizerBand:" + band.index
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredHeight: 120
                        orientation: Qt.Vertical
                        from: -panel.bandLimit
                        to: panel.bandLimit
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: panel.gains()[band.index]
                        focusPolicy: Qt.NoFocus
                        Accessible.name: qsTr("%1 Hz").arg(panel.bandNames[band.index])
                        onMoved: panel.setGain(band.index, value)
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        color: Theme.dimText
                        font.pixelSize: Theme.smallFontSize
                        text: panel.bandNames[band.index]
                    }
                }
            }
        }

        GridLayout {
            columns: 3
            columnSpacing: Theme.spacing
            rowSpacing: 0

            Label { text: qsTr("Bass"); color: Theme.text }
            Slider {
                objectName: "bassSlider"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 5
                snapMode: Slider.SnapAlways
                value: settings.bassBoost
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Bass")
                onMoved: settings.bassBoost = Math.round(value)
            }
            Label {
                objectName: "bassValue"
                color: Theme.secondaryText
                text: panel.boostText("BassBoost")
            }

            Label { text: qsTr("Treble"); color: Theme.text }
            Slider {
                objectName: "trebleSlider"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 5
                snapMode: Slider.SnapAlways
                value: settings.trebleBoost
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Treble")
                onMoved: settings.trebleBoost = Math.round(value)
            }
            Label {
                objectName: "trebleValue"
                color: Theme.secondaryText
                text: panel.boostText("TrebleEnhancer")
            }

            Label { text: qsTr("Width"); color: Theme.text }
            Slider {
                objectName: "stereoWidthSlider"
                Layout.fillWidth: true
                from: 0
                to: 200
                stepSize: 10
                snapMode: Slider.SnapAlways
                value: settings.stereoWidth
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Stereo width")
                onMoved: settings.stereoWidth = Math.round(value)
            }
            Label {
                objectName: "stereoWidthValue"
                color: Theme.secondaryText
                text: {
                    var width = panel.engineValue("StereoEnhancer", function(enhancer) { return enhancer.volume })
                    return width === undefined ? "–" : qsTr("%1 %").arg(width)
                }
            }

            Label { text: qsTr("Balance"); color: Theme.text }
            Slider {
                objectName: "balanceSlider"
                Layout.fillWidth: true
                from: -100
                to: 100
                stepSize: 10
                snapMode: Slider.SnapAlways
                value: settings.balance
                focusPolicy: Qt.NoFocus
                Accessible.name: qsTr("Balance")
                onMoved: settings.balance = Math.round(value)
            }
            Label {
                objectName: "balanceValue"
                color: Theme.secondaryText
                text: panel.signedText(panel.engineValue("Balancer", function(balancer) {
                    return balancer.enabled ? balancer.stereoBalance : 0
                }), "")
            }
        }

        Switch {
            objectName: "compressorSwitch"
            text: qsTr("Compressor")
            checked: settings.compressor
            focusPolicy: Qt.NoFocus
            onToggled: settings.compressor = checked
        }
    }
}
