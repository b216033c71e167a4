pragma Singleton
import QtQuick

// The pieces of a playlist's view (its aspect) that the window works with,
// by the names the core gives them: the one place that knows those names.
QtObject {
    function find(aspect, identifier) {
        return aspect ? aspect.findByIdentifier(identifier) : null
    }
    // The rows as they show, sorted; also the selection's and playback's source.
    function renderer(aspect) { return find(aspect, "listview_sorted") }
    function searchFilter(aspect) { return find(aspect, "textfilter") }
    // Genres, artists and albums that narrow the rows.
    function overviewFilter(aspect) { return find(aspect, "overview") }
    function albumGroups(aspect) { return find(aspect, "albumgroupbuilder_coverart") }
    function history(aspect) { return find(aspect, "history") }
}
