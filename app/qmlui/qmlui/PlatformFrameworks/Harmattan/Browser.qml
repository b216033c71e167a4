import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Genre, artist and album lists of the view's overview filter. What is
// selected in them narrows the tracks; a click selects one entry, Ctrl adds
// another, "All" clears the list's choice. Stacked beside the tracks, side
// by side on a page of its own.
GridLayout {
    id: browser
    property var theme
    property var overviewFilter: null
    property bool vertical: true
    columns: vertical ? 1 : 3
    rowSpacing: 0
    columnSpacing: 1

    OverviewList {
        theme: browser.theme
        title: qsTr("Genres")
        kind: "genre"
        model: browser.overviewFilter ? browser.overviewFilter.genreModel : null
    }
    OverviewList {
        theme: browser.theme
        title: qsTr("Artists")
        kind: "artist"
        model: browser.overviewFilter ? browser.overviewFilter.artistModel : null
    }
    OverviewList {
        theme: browser.theme
        title: qsTr("Albums")
        kind: "albumEntry"
        model: browser.overviewFilter ? browser.overviewFilter.albumModel : null
    }
}
