pragma Singleton
import QtQuick
import net.nimbrel.vellor 1.0

// The pieces of a playlist's view (its aspect) that the window works with,
// by the names the core gives them: the one place that knows those names.
QtObject {
    // The view that the window shows of a playlist; null when it has none yet.
    function mainAspect(controller: PlayListController, list: PlayList): PlayListAspect {
        return controller && list ? controller.playListAspect(list, "aspect") : null
    }
    function find(aspect: PlayListAspect, identifier: string): PlayListAspectExtension {
        return aspect ? aspect.findByIdentifier(identifier) : null
    }
    // The rows as they show, sorted; also the selection's and playback's source.
    function renderer(aspect: PlayListAspect): PlayListAspectListViewRenderer {
        return find(aspect, "listview_sorted") as PlayListAspectListViewRenderer
    }
    function searchFilter(aspect: PlayListAspect): PlayListAspectSearchFilter {
        return find(aspect, "textfilter") as PlayListAspectSearchFilter
    }
    // Genres, artists and albums that narrow the rows.
    function overviewFilter(aspect: PlayListAspect): PlayListAspectOverviewFilter {
        return find(aspect, "overview") as PlayListAspectOverviewFilter
    }
    function albumGroups(aspect: PlayListAspect): PlayListAspectAlbumGroupBuilder {
        return find(aspect, "albumgroupbuilder_coverart") as PlayListAspectAlbumGroupBuilder
    }
    function history(aspect: PlayListAspect): PlayListAspectHistory {
        return find(aspect, "history") as PlayListAspectHistory
    }
    // The renderer's rows, one map of the track's fields for each.
    function rows(renderer: PlayListAspectListViewRenderer): PlayListAspectListViewModel {
        return renderer ? renderer.model as PlayListAspectListViewModel : null
    }
    // The album groups' entries, one GroupItem for each.
    function groups(builder: PlayListAspectAlbumGroupBuilder): PlayListAspectAlbumGroupModel {
        return builder ? builder.model as PlayListAspectAlbumGroupModel : null
    }
    // The cover of an album, or of a track's own picture, from the core's
    // image provider.
    function coverSource(core: VellorCore, artist: string, album: string, mediaID: int): string {
        return "image://coverart/" + core.urlKey(artist, album, mediaID)
    }
}
