#pragma once

#include "aspects/groupitem.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectalbumgroupmodel.h"
#include "aspects/playlistaspectextension.h"
#include "aspects/playlistaspecthistory.h"
#include "aspects/playlistaspectlistviewmodel.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectlistviewselectioncontroller.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "aspects/playlistaspectoverviewmodel.h"
#include "aspects/playlistaspectsearchfilter.h"
#include "coverartprovider.h"
#include "declarativecoverartimageprovider.h"
#include "graphicsinfoitem.h"
#include "media.h"
#include "mediadatabase.h"
#include "playback/playbackcontroller.h"
#include "playback/soundsettings.h"
#include "playlists/playlist.h"
#include "playlists/playlistcontroller.h"
#include "progresscontext.h"
#include "progressmanager.h"
#include "qdeclarativetime.h"
#include "vellorcore.h"

#include <QtQml/qqmlregistration.h>

class TovelPlugin;

// Registers the player's types under "net.nimbrel.vellor" 1.0, which the
// window imports, and the component library's under "Tovel". Once per
// process, before the first QML engine loads the window.
void registerQmlTypes(TovelPlugin *plugin);

// The player's types as the window names them. The classes live in the
// subsystem libraries, which know nothing of QML; each is declared here as
// a foreign type of the module, and the build (qmltyperegistrar) writes the
// module's registration and its type description for qmllint from these
// declarations and the classes' own meta-objects. A named type can be the
// type of a property in QML; none of them can be created there, except the
// helpers "Time" and "GraphicsInfoItem". An anonymous type has no name in
// QML: properties and arguments of that type are known by their C++ type
// alone.

struct ForeignVellorCore
{
    Q_GADGET
    QML_FOREIGN(VellorCore)
    QML_NAMED_ELEMENT(VellorCore)
    QML_UNCREATABLE("The program makes the player core.")
};

struct ForeignCoverArtProvider
{
    Q_GADGET
    QML_FOREIGN(CoverArtProvider)
    QML_ANONYMOUS
};

struct ForeignDeclarativeCoverArtImageProvider
{
    Q_GADGET
    QML_FOREIGN(DeclarativeCoverArtImageProvider)
    QML_ANONYMOUS
};

struct ForeignPlayListController
{
    Q_GADGET
    QML_FOREIGN(PlayListController)
    QML_NAMED_ELEMENT(PlayListController)
    QML_UNCREATABLE("The player core has the playlist controller.")
};

struct ForeignPlaybackController
{
    Q_GADGET
    QML_FOREIGN(PlaybackController)
    QML_NAMED_ELEMENT(PlaybackController)
    QML_UNCREATABLE("Cannot create PlaybackController directly.")
};

struct ForeignSoundSettings
{
    Q_GADGET
    QML_FOREIGN(SoundSettings)
    QML_NAMED_ELEMENT(SoundSettings)
    QML_UNCREATABLE("The playback controller has the sound settings.")
};

struct ForeignMedia
{
    Q_GADGET
    QML_FOREIGN(Media)
    QML_NAMED_ELEMENT(Media)
    QML_UNCREATABLE("The media database makes the media.")
};

struct ForeignMediaDatabase
{
    Q_GADGET
    QML_FOREIGN(MediaDatabase)
    QML_NAMED_ELEMENT(MediaDatabase)
    QML_UNCREATABLE("The player core opens the media database.")
};

struct ForeignPlayList
{
    Q_GADGET
    QML_FOREIGN(PlayList)
    QML_NAMED_ELEMENT(PlayList)
    QML_UNCREATABLE("Cannot create PlayList directly, use PlayListController instead.")
};

struct ForeignPlayListAspect
{
    Q_GADGET
    QML_FOREIGN(PlayListAspect)
    QML_NAMED_ELEMENT(PlayListAspect)
    QML_UNCREATABLE("Cannot create PlayListAspect directly, use PlayListController instead.")
};

struct ForeignPlayListAspectExtension
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectExtension)
    QML_NAMED_ELEMENT(PlayListAspectExtension)
    QML_UNCREATABLE("Cannot create PlayListAspectExtension directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectHistory
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectHistory)
    QML_NAMED_ELEMENT(PlayListAspectHistory)
    QML_UNCREATABLE("Cannot create PlayListAspectHistory directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectListViewRenderer
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectListViewRenderer)
    QML_NAMED_ELEMENT(PlayListAspectListViewRenderer)
    QML_UNCREATABLE("Cannot create PlayListAspectListViewRenderer directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectListViewSelectionController
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectListViewSelectionController)
    QML_NAMED_ELEMENT(PlayListAspectListViewSelectionController)
    QML_UNCREATABLE("Cannot create PlayListAspectListViewSelectionController "
                    "directly, use PlayListController instead.")
};

struct ForeignPlayListAspectAlbumGroupBuilder
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectAlbumGroupBuilder)
    QML_NAMED_ELEMENT(PlayListAspectAlbumGroupBuilder)
    QML_UNCREATABLE("Cannot create PlayListAspectAlbumGroupBuilder directly, use "
                    "PlayListController instead.")
};

struct ForeignGroupItem
{
    Q_GADGET
    QML_FOREIGN(GroupItem)
    QML_NAMED_ELEMENT(GroupItem)
    QML_UNCREATABLE("Cannot create GroupItem directly, use PlayListController instead.")
};

struct ForeignTime
{
    Q_GADGET
    QML_FOREIGN(QDeclarativeTime)
    QML_NAMED_ELEMENT(Time)
};

struct ForeignGraphicsInfoItem
{
    Q_GADGET
    QML_FOREIGN(GraphicsInfoItem)
    QML_NAMED_ELEMENT(GraphicsInfoItem)
};

struct ForeignPlayListAspectSearchFilter
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectSearchFilter)
    QML_NAMED_ELEMENT(PlayListAspectSearchFilter)
    QML_UNCREATABLE("Cannot create PlayListAspectSearchFilter directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectOverviewFilter
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectOverviewFilter)
    QML_NAMED_ELEMENT(PlayListAspectOverviewFilter)
    QML_UNCREATABLE("Cannot create PlayListAspectOverviewFilter directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectListViewModel
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectListViewModel)
    QML_NAMED_ELEMENT(PlayListAspectListViewModel)
    QML_UNCREATABLE("Cannot create PlayListAspectListViewModel directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectOverviewModel
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectOverviewModel)
    QML_NAMED_ELEMENT(PlayListAspectOverviewModel)
    QML_UNCREATABLE("Cannot create PlayListAspectOverviewModel directly, use "
                    "PlayListController instead.")
};

struct ForeignPlayListAspectAlbumGroupModel
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectAlbumGroupModel)
    QML_NAMED_ELEMENT(PlayListAspectAlbumGroupModel)
    QML_UNCREATABLE("Cannot create PlayListAspectAlbumGroupModel directly, use "
                    "PlayListController instead.")
};

// The progress of a playlist's scan, as the status bar shows it.
struct ForeignProgressManager
{
    Q_GADGET
    QML_FOREIGN(ProgressManager)
    QML_ANONYMOUS
};

struct ForeignProgressContext
{
    Q_GADGET
    QML_FOREIGN(ProgressContext)
    QML_ANONYMOUS
};
