pragma Singleton
import QtQuick

// Colours, sizes and the one time format of the window, in one place: one
// instance that every file of the window reads. The controls are drawn in
// one style (Fusion, chosen at start); the window hands these colours to it
// as its palette, so that buttons, fields, sliders, menus and tooltips wear
// the same dark colours as the lists.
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
    // The controls' own faces and edges.
    readonly property color button: "#353a45"
    readonly property color field: "#181a20"
    readonly property color border: "#4a5060"
    readonly property color disabledText: "#6a7082"
    // The frame around whatever the keyboard is on, and the face of a
    // toggle that is on (Shuffle, Repeat).
    readonly property color focus: "#7fb0ff"
    readonly property color toggledOn: "#3d6fb8"

    readonly property int spacing: 8
    readonly property int rowHeight: 36
    // A row of a form (a name, a slider, its value), as desktop forms space
    // them: apart enough to read and to hit.
    readonly property int formRowHeight: 32
    // The cover of the track now playing: large where the window is tall,
    // smaller where the rows need the height.
    readonly property int coverSize: 120
    readonly property int smallCoverSize: 64
    readonly property int iconSize: 20
    readonly property int focusFrameWidth: 2
    readonly property int sideWidth: 250
    // The browser's lists: a heading over rows of this height. The window
    // gives them a whole number of rows, none cut at the bottom.
    readonly property int browserHeadingHeight: 24
    readonly property int browserRowHeight: 26
    // The tabs over the main pane.
    readonly property int tabHeight: 32
    // The heading under the tabs that names the playlist shown (the album
    // grid's heading has the same height).
    readonly property int paneHeadingHeight: 28
    readonly property int fontSize: 14
    readonly property int smallFontSize: 12
    readonly property int titleFontSize: 18

    // From this width on the window shows the browser beside the tracks.
    readonly property int twoPaneWidth: 900
    readonly property int minimumWidth: 360
    readonly property int minimumHeight: 480

    // m:ss, or h:mm:ss from an hour on.
    function formatTime(seconds: real): string {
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
