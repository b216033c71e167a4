import QtQuick
import QtQuick.Layouts
import net.nimbrel.vellor 1.0

// Genre, artist and album lists of the view's overview filter. What is
// selected in them narrows the tracks; a click selects one entry, Ctrl adds
// another, "All" clears the list's choice. Stacked beside the tracks, side
// by side on a page of its own.
GridLayout {
    id: browser
    // The view's overview filter (from the core), or null.
    required property PlayListAspectOverviewFilter overviewFilter
    required property bool vertical
    columns: vertical ? 1 : 3
    rowSpacing: 0
    columnSpacing: 1

    OverviewList {
        title: qsTr("Genres")
        kind: "genre"
        model: browser.overviewFilter ? browser.overviewFilter.genreModel as PlayListAspectOverviewModel : null
    }
    OverviewList {
        title: qsTr("Artists")
        kind: "artist"
        model: browser.overviewFilter ? browser.overviewFilter.artistModel as PlayListAspectOverviewModel : null
    }
    OverviewList {
        title: qsTr("Albums")
        kind: "albumEntry"
        model: browser.overviewFilter ? browser.overviewFilter.albumModel as PlayListAspectOverviewModel : null
    }
}
