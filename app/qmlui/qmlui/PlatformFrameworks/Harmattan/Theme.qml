pragma Singleton
import QtQuick 2.15

// Colours, sizes and the one time format of the window, in one place: one
// instance that every file of the window reads.
QtObject {
    readonly property color background: "#20232a"
    readonly property color panel: "#2b2f38"
    readonly property color rowEven: "#20232a"
    readonly property color rowOdd: "#252830"
    readonly property color selected: "#34507a"
    readonly property color current: "#4a6a3a"
    readonly property color text: "#ffffff"
    readonly property color secondaryText: "#b0b8c8"
    readonly property color dimText: "#8890a2"
    readonly property color accent: "#7fb0ff"
    readonly property color good: "#9fd39f"

    readonly property int spacing: 8
    readonly property int rowHeight: 36
    readonly property int coverSize: 96
    readonly property int sideWidth: 240
    readonly property int fontSize: 14
    readonly property int smallFontSize: 12
    readonly property int titleFontSize: 18

    // From this width on the window shows the browser beside the tracks.
    readonly property int twoPaneWidth: 900
    readonly property int minimumWidth: 360
    readonly property int minimumHeight: 480

    // m:ss, or h:mm:ss from an hour on.
    function formatTime(seconds) {
        var total = Math.max(0, Math.floor(seconds || 0))
        var h = Math.floor(total / 3600)
        var m = Math.floor((total % 3600) / 60)
        var s = total % 60
        var ss = (s < 10 ? "0" : "") + s
        if (h > 0)
            return h + ":" + (m < 10 ? "0" : "") + m + ":" + ss
        return m + ":" + ss
    }
}
