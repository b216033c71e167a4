// The C++ types the window names, registered for QML in one place.
#include "qmltypes.h"

#include "aspects/groupitem.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectextension.h"
#include "aspects/playlistaspecthistory.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectlistviewselectioncontroller.h"
#include "coverartprovider.h"
#include "declarativecoverartimageprovider.h"
#include "graphicsinfoitem.h"
#include "media.h"
#include "mediadatabase.h"
#include "playback/playbackcontroller.h"
#include "playback/soundsettings.h"
#include "playlists/playlist.h"
#include "playlists/playlistcontroller.h"
#include "qdeclarativetime.h"
#include "tovelplugin.h"
#include "vellorcore.h"

#include <qqml.h>

namespace {

// The URI the window imports. Every registration below uses it with major version 1.
const char moduleUri[] = "net.nimbrel.vellor";

} // namespace

// plugin is dereferenced without a check, so callers must pass a live plugin.
void registerQmlTypes(TovelPlugin *plugin)
{
    // An anonymous type has no QML name. Objects of that type reach QML only as property values or
    // arguments, known by their C++ type.
    qmlRegisterAnonymousType<VellorCore>(moduleUri, 1);
    qmlRegisterAnonymousType<CoverArtProvider>(moduleUri, 1);
    qmlRegisterAnonymousType<DeclarativeCoverArtImageProvider>(moduleUri, 1);
    qmlRegisterAnonymousType<PlayListController>(moduleUri, 1);
    // An uncreatable type is named, so QML can use it as a property type, but any attempt to
    // instantiate it fails with the given message.
    qmlRegisterUncreatableType<PlaybackController>(moduleUri, 1, 0, "PlaybackController",
                                                   "Cannot create PlaybackController directly.");
    qmlRegisterUncreatableType<SoundSettings>(moduleUri, 1, 0, "SoundSettings",
                                              "The playback controller has the sound settings.");
    qmlRegisterAnonymousType<Media>(moduleUri, 1);
    qmlRegisterUncreatableType<MediaDatabase>(moduleUri, 1, 0, "MediaDatabase",
                                              "The player core opens the media database.");
    qmlRegisterUncreatableType<PlayList>(
            moduleUri, 1, 0, "PlayList",
            "Cannot create PlayList directly, use PlayListController instead.");
    qmlRegisterAnonymousType<PlayListAspect>(moduleUri, 1);
    qmlRegisterAnonymousType<PlayListAspectExtension>(moduleUri, 1);
    qmlRegisterAnonymousType<PlayListAspectHistory>(moduleUri, 1);
    qmlRegisterUncreatableType<PlayListAspectListViewRenderer>(
            moduleUri, 1, 0, "PlayListAspectListViewRenderer",
            "Cannot create PlayListAspectListViewRenderer directly, use PlayListController "
            "instead.");
    qmlRegisterAnonymousType<PlayListAspectListViewSelectionController>(moduleUri, 1);
    qmlRegisterUncreatableType<PlayListAspectAlbumGroupBuilder>(
            moduleUri, 1, 0, "PlayListAspectAlbumGroupBuilder",
            "Cannot create PlayListAspectAlbumGroupBuilder directly, use PlayListController "
            "instead.");
    qmlRegisterUncreatableType<GroupItem>(
            moduleUri, 1, 0, "GroupItem",
            "Cannot create GroupItem directly, use PlayListController instead.");
    // Time and GraphicsInfoItem are the only types here that QML can instantiate.
    qmlRegisterType<QDeclarativeTime>(moduleUri, 1, 0, "Time");
    qmlRegisterType<GraphicsInfoItem>(moduleUri, 1, 0, "GraphicsInfoItem");
    // The plugin registers its own types, after the player's, and receives only the URI to use.
    plugin->registerTypes("Tovel");
}
