#pragma once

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
// declarations and the classes' own meta-objects. An anonymous type has no
// name in QML: properties and arguments of that type are known by their C++
// type alone.

struct ForeignVellorCore
{
    Q_GADGET
    QML_FOREIGN(VellorCore)
    QML_ANONYMOUS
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
    QML_ANONYMOUS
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
    QML_ANONYMOUS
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
    QML_ANONYMOUS
};

struct ForeignPlayListAspectExtension
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectExtension)
    QML_ANONYMOUS
};

struct ForeignPlayListAspectHistory
{
    Q_GADGET
    QML_FOREIGN(PlayListAspectHistory)
    QML_ANONYMOUS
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
    QML_ANONYMOUS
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
