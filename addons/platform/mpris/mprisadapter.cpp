// The MPRIS2 adapter: the player's state read as MPRIS2 values, MPRIS2
// requests carried out on the controllers, and the change notices.

#include "mprisadapter.h"

#include "coverartprovider.h"
#include "globalconfiguration.h"
#include "media.h"
#include "mediafunctions.h"
#include "mediametadata.h"
#include "mprisadaptors.h"
#include "objectutils.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlistcontroller.h"
#include "playlists/playlistitem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>
#include <QImageReader>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const char mprisServiceName[] = "org.mpris.MediaPlayer2.vellora";
const char mprisObjectPath[] = "/org/mpris/MediaPlayer2";
// Both paths only serve as prefixes of track and playlist ids; nothing in this file registers an
// object at them.
const char trackListPath[] = "/net/nimbrel/vellora/TrackList";
const char playListsPath[] = "/net/nimbrel/vellora/PlayLists";
const char playerInterface[] = "org.mpris.MediaPlayer2.Player";
const char playlistsInterface[] = "org.mpris.MediaPlayer2.Playlists";

// Only ASCII letters, digits and underscore are allowed in an object path element, so accented
// letters fail this test even though they are letters.
bool isPathElementCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// A playlist identifier as one element of an object path. Identifiers made
// from display names may hold letters and digits beyond ASCII, which no
// object path may; those are written as "_" and the hexadecimal UTF-8 bytes,
// so that every playlist keeps an id that a client can send back.
QString pathElementOf(const QString &identifier)
{
    // An empty identifier falls through to the second branch and becomes "_". An identifier such
    // as "ab c" becomes "_616220" + "63". An identifier that is already a valid element is kept as
    // it is, and playListOfId tries it literally before any hex decoding.
    if (!identifier.isEmpty()
        && std::all_of(identifier.begin(), identifier.end(), isPathElementCharacter))
        return identifier;
    return QLatin1Char('_') + QString::fromLatin1(identifier.toUtf8().toHex());
}

// Leaves the key out rather than sending an empty string, so clients see the field as absent.
void addText(QVariantMap &map, const char *key, const QString &text)
{
    if (!text.isEmpty())
        map.insert(QLatin1String(key), text);
}

// Zero and negative values mean unknown here, so the key is left out. For example, a year of 0
// adds neither "year" nor "xesam:contentCreated".
void addPositive(QVariantMap &map, const char *key, int value)
{
    if (value > 0)
        map.insert(QLatin1String(key), value);
}

} // namespace

MPRISAdapter::MPRISAdapter(QObject *parent, QObject *rootObject,
                           PlayListController *playListController,
                           PlaybackController *playbackController)
    : QObject(parent),
      rootObject_(rootObject),
      playListController_(playListController),
      playbackController_(playbackController)
{
    // The custom playlist types must be known to the D-Bus type system before the adaptors below
    // marshal them in replies and signals.
    registerMprisPlaylistTypes();

    new PlayerAdaptor(this);
    new MediaPlayer2Adaptor(this);
    new PlaylistsAdaptor(this);
    new PropertiesAdaptor(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    // A taken name only warns. The object is still registered at the MPRIS2 path, so the adapter
    // keeps working but clients cannot find it by name.
    if (!bus.registerService(QLatin1String(mprisServiceName)))
        qWarning("Cannot register service to %s.", mprisServiceName);
    bus.registerObject(QLatin1String(mprisObjectPath), this);

    // Either controller may be null. The getters below then return fixed defaults, and the calls
    // that change state do nothing.
    if (playbackController) {
        connect(playbackController, &PlaybackController::currentPlayTime, this,
                &MPRISAdapter::playbackControllerCurrentPositionChanged);
        connect(playbackController, &PlaybackController::playOrderChanged, this,
                &MPRISAdapter::playbackControllerPlayOrderChanged);
        connect(playbackController, &PlaybackController::volumeChanged, this,
                &MPRISAdapter::playbackControllerVolumeChanged);
        connect(playbackController, &PlaybackController::newMediaStarted, this,
                &MPRISAdapter::playbackControllerNewMediaStarted);
        connect(playbackController, &PlaybackController::playStatusChanged, this,
                &MPRISAdapter::playbackControllerPlayStatusChanged);
        connect(playbackController, &PlaybackController::playbackSeekedToAbsoluteSeconds, this,
                &MPRISAdapter::playbackControllerSeeked);
    }
    if (playListController) {
        connect(playListController, &PlayListController::playListChanged, this,
                &MPRISAdapter::playListControllerPlayListChanged);
        connect(playListController, &PlayListController::playListsChanged, this,
                &MPRISAdapter::playListControllerPlayListsChanged);
    }
    if (playbackController)
        connect(playbackController, &PlaybackController::aspectSourceChanged, this,
                &MPRISAdapter::playbackControllerAspectSourceChanged);
}

MprisPlaylist MPRISAdapter::makeMprisPlaylist(PlayList *playList)
{
    MprisPlaylist playlist;
    // A null playlist yields the bare PlayLists path with an empty name. It stands for "no
    // playlist" in ActivePlaylist and for "the set changed" in PlaylistChanged.
    if (!playList) {
        playlist.id = QDBusObjectPath(QLatin1String(playListsPath));
        return playlist;
    }
    // For example, identifier "rock" gives "/net/nimbrel/vellora/PlayLists/rock", and playListOfId
    // maps it back.
    playlist.id = QDBusObjectPath(QLatin1String(playListsPath) + QLatin1Char('/')
                                  + pathElementOf(playList->identifier()));
    playlist.name = playList->displayName();
    return playlist;
}

QDBusObjectPath MPRISAdapter::trackId(int mediaID)
{
    // Media id 42 gives "/net/nimbrel/vellora/TrackList/42". SetPosition compares a client's track
    // id against this exact path.
    return QDBusObjectPath(QLatin1String(trackListPath) + QLatin1Char('/')
                           + QString::number(mediaID));
}

QDBusObjectPath MPRISAdapter::noTrackId()
{
    return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
}

void MPRISAdapter::refuseCall(const QString &errorName, const QString &message)
{
    // When the method is called locally rather than over D-Bus, there is no caller to reply to, so
    // the refusal is silent.
    if (calledFromDBus())
        sendErrorReply(errorName, message);
}

QString MPRISAdapter::identity() const
{
    return QStringLiteral("Vellora");
}

QString MPRISAdapter::desktopEntry() const
{
    return QStringLiteral("Vellora");
}

QStringList MPRISAdapter::supportedUriSchemes() const
{
    return { QStringLiteral("file") };
}

QStringList MPRISAdapter::supportedMimeTypes() const
{
    return {
        QStringLiteral("application/ogg"),
        QStringLiteral("application/x-ogg"),
        QStringLiteral("application/x-ogm-audio"),
        QStringLiteral("audio/aac"),
        QStringLiteral("audio/mp4"),
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/vorbis"),
        QStringLiteral("audio/x-flac"),
        QStringLiteral("audio/x-mp3"),
        QStringLiteral("audio/x-mpeg"),
        QStringLiteral("audio/x-ms-wma"),
        QStringLiteral("audio/x-musepack"),
        QStringLiteral("audio/x-oggflac"),
        QStringLiteral("audio/x-vorbis"),
        QStringLiteral("audio/x-vorbis+ogg"),
        QStringLiteral("x-content/audio-player"),
    };
}

bool MPRISAdapter::canGoNext() const
{
    return playbackController_ && playbackController_->nextItem(false);
}

bool MPRISAdapter::canGoPrevious() const
{
    return playbackController_ && playbackController_->previousItem(false);
}

// RepeatAll and RepeatRandom both read as "Playlist", RepeatOne as "Track". Every other order,
// Random included, reads as "None".
QString MPRISAdapter::loopStatus() const
{
    if (!playbackController_)
        return QStringLiteral("None");
    switch (playbackController_->playOrder()) {
    case PlaybackController::PlayOrderRepeatAll:
    case PlaybackController::PlayOrderRepeatRandom:
        return QStringLiteral("Playlist");
    case PlaybackController::PlayOrderRepeatOne:
        return QStringLiteral("Track");
    default:
        return QStringLiteral("None");
    }
}

bool MPRISAdapter::trySetLoopStatus(const QString &status)
{
    // The return value tells only whether the name is valid. Without a controller, a valid name is
    // accepted but changes nothing.
    const bool known = status == QLatin1String("None") || status == QLatin1String("Track")
            || status == QLatin1String("Playlist");
    if (!known || !playbackController_)
        return known;
    // The random flag is read first so that "None" and "Playlist" keep shuffle as it was. For
    // example, RepeatRandom set to "None" becomes Random.
    const bool random = playbackController_->isRandomActivated();
    if (status == QLatin1String("None"))
        playbackController_->setPlayOrder(random ? PlaybackController::PlayOrderRandom
                                                 : PlaybackController::PlayOrderNormal);
    else if (status == QLatin1String("Track"))
        playbackController_->setPlayOrder(PlaybackController::PlayOrderRepeatOne);
    else
        playbackController_->setPlayOrder(random ? PlaybackController::PlayOrderRepeatRandom
                                                 : PlaybackController::PlayOrderRepeatAll);
    return true;
}

QVariantMap MPRISAdapter::metadata() const
{
    // No track: the one entry MPRIS2 reserves for it.
    QVariantMap noTrack{ { QStringLiteral("mpris:trackid"), QVariant::fromValue(noTrackId()) } };
    const SharedMediaPointer media = currentMedia();
    // Without a current media, the map holds only the reserved no-track id.
    if (!media)
        return noTrack;

    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(media->mediaID())));
    addPositive(map, "xesam:id", media->mediaID());
    // xesam:size is sent as an int, so sizes are clamped. A 3 GiB file is reported as 2147483647.
    if (media->fileSize() > 0)
        map.insert(QStringLiteral("xesam:size"), int(qMin<qint64>(media->fileSize(), INT_MAX)));
    const QString &location = media->location();
    if (!location.isEmpty()) {
        const QUrl url = isLocalFile(location) ? QUrl::fromLocalFile(location) : QUrl(location);
        addText(map, "xesam:url", url.toString());
    }
    addText(map, "xesam:title", media->title());
    addText(map, "xesam:album", media->album());
    // Artist, album artist and genre are always sent as one-element lists, even when the string is
    // empty.
    map.insert(QStringLiteral("xesam:artist"), QStringList{ media->artist() });
    addText(map, "xesam:author", media->artist());
    map.insert(QStringLiteral("xesam:albumArtist"), QStringList{ media->albumArtist() });
    if (media->length() > 0) {
        // Seconds are converted to microseconds, the unit MPRIS2 uses. A 215 s track gives
        // 215000000 under both keys.
        const qlonglong length = qlonglong(media->length()) * 1000000;
        map.insert(QStringLiteral("mpris:length"), length);
        map.insert(QStringLiteral("xesam:mediaDuration"), length);
    }
    addText(map, "xesam:trackNumber", media->trackNo());
    addPositive(map, "year", media->year());
    addPositive(map, "xesam:contentCreated", media->year());
    map.insert(QStringLiteral("xesam:genre"), QStringList{ media->genre() });
    addText(map, "mpris:artUrl", artUrl(*media));
    if (MediaAudioInfo *info = media->audioInfo(true)) {
        addText(map, "xesam:audioCodec", info->codec);
        addPositive(map, "xesam:audioBitrate", info->bitrate);
        addPositive(map, "xesam:audioSampleRate", info->sampleRate);
        addPositive(map, "xesam:audioChannels", info->channels);
    }
    return map;
}

QString MPRISAdapter::artUrl(const Media &media) const
{
    // The result is cached per media id, including an empty result, so a media without a cover is
    // not looked up again until another media is asked for.
    if (media.mediaID() == artMediaId_)
        return artUrl_;
    artMediaId_ = media.mediaID();
    artUrl_.clear();
    // The previous media's written cover is deleted, so at most one such file exists at a time.
    if (!artFile_.isEmpty()) {
        QFile::remove(artFile_);
        artFile_.clear();
    }
    const QString &location = media.location();
    // Found as the window finds the cover it shows.
    const QSharedPointer<QIODevice> cover = CoverArtProvider::instance()->deviceForArtistAlbum(
            media.artist(), media.album(), isLocalFile(location) ? location : QString());
    if (!cover)
        return artUrl_;
    // A cover that already lives in a file is referred to by its absolute path, and nothing is
    // written.
    if (const auto *file = qobject_cast<QFile *>(cover.data())) {
        artUrl_ = QUrl::fromLocalFile(QFileInfo(file->fileName()).absoluteFilePath()).toString();
        return artUrl_;
    }
    // A picture from the tags: clients read covers from files, so it gets
    // one, named after the media, since clients keep pictures by their URL.
    const QByteArray bytes = cover->readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is detected from the bytes themselves. Bytes that no image reader recognizes give
    // no art URL.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty())
        return artUrl_;
    // The application cache directory is used when the configuration names none. A PNG for media
    // 42 ends up at "<cache>/mpris/cover-42.png".
    QString folder = GlobalConfiguration::instance()->cacheDir();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    folder = QDir(folder).filePath(QStringLiteral("mpris"));
    const QString path = QDir(folder).filePath(
            QStringLiteral("cover-%1.%2").arg(media.mediaID()).arg(QString::fromLatin1(format)));
    QFile file(path);
    // On any failure, the partly written file is removed and the URL stays empty. Since
    // artMediaId_ is already set, the write is not retried for this media.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        return artUrl_;
    }
    artFile_ = path;
    artUrl_ = QUrl::fromLocalFile(path).toString();
    return artUrl_;
}

QString MPRISAdapter::playbackStatus() const
{
    if (!playbackController_)
        return QStringLiteral("Stopped");
    switch (playbackController_->playStatus()) {
    case PlaybackController::PlayStatusPlaying:
        return QStringLiteral("Playing");
    case PlaybackController::PlayStatusPaused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

qlonglong MPRISAdapter::position() const
{
    // position_ holds whole seconds from currentPlayTime. For example, 75 s is reported as
    // 75000000 µs.
    return qlonglong(position_) * 1000000;
}

bool MPRISAdapter::trySetRate(double rate)
{
    // A rate of zero, within a tiny tolerance, pauses playback as MPRIS2 asks. Any other rate
    // besides 1.0 is refused by returning false.
    if (std::fabs(rate) <= double(1e-12f)) {
        if (playbackController_)
            playbackController_->pauseCurrentPlayback();
        return true;
    }
    return rate == 1.0;
}

bool MPRISAdapter::shuffle() const
{
    return playbackController_ && playbackController_->isRandomActivated();
}

void MPRISAdapter::setShuffle(bool shuffle)
{
    if (!playbackController_)
        return;
    const PlaybackController::PlayOrder order = playbackController_->playOrder();
    // Only the repeat-all orders are carried across. From RepeatOne, turning shuffle on gives
    // Random and turning it off gives Normal, so repeat-one is dropped.
    const bool repeatAll = order == PlaybackController::PlayOrderRepeatAll
            || order == PlaybackController::PlayOrderRepeatRandom;
    if (shuffle)
        playbackController_->setPlayOrder(repeatAll ? PlaybackController::PlayOrderRepeatRandom
                                                    : PlaybackController::PlayOrderRandom);
    else
        playbackController_->setPlayOrder(repeatAll ? PlaybackController::PlayOrderRepeatAll
                                                    : PlaybackController::PlayOrderNormal);
}

double MPRISAdapter::volume() const
{
    // The controller's volume is in percent. For example, 75 becomes 0.75.
    return playbackController_ ? playbackController_->volume() / 100.0 : 0.0;
}

bool MPRISAdapter::trySetVolume(double volume)
{
    if (std::isnan(volume))
        return false;
    // Limited before the conversion: a double beyond int is no number of
    // percent at all.
    volume = qBound(0.0, volume, 1.0);
    if (playbackController_)
        playbackController_->setVolume(int(volume * 100));
    return true;
}

MaybePlaylist MPRISAdapter::activePlaylist() const
{
    MaybePlaylist active;
    PlayListAspectListViewRenderer *renderer =
            playbackController_ ? playbackController_->aspectSource() : nullptr;
    PlayListAspect *aspect = renderer ? renderer->playListAspect() : nullptr;
    // Without a renderer, the answer is invalid (no active playlist). With a renderer but no
    // aspect or playlist, it is valid but carries the bare PlayLists id.
    if (!renderer) {
        active.playlist = makeMprisPlaylist(nullptr);
        return active;
    }
    active.valid = true;
    active.playlist = makeMprisPlaylist(aspect ? aspect->playList() : nullptr);
    return active;
}

QStringList MPRISAdapter::orderings() const
{
    return { QStringLiteral("UserDefined") };
}

uint MPRISAdapter::playlistCount() const
{
    return playListController_ ? uint(playListController_->playListCount()) : 0;
}

void MPRISAdapter::Raise()
{
    int raised = 0;
    // Only visible top-level windows are raised. A minimized one is restored first, since raising
    // alone would leave it minimized.
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (!window->isVisible())
            continue;
        if (window->windowState() & Qt::WindowMinimized)
            window->showNormal();
        window->raise();
        window->requestActivate();
        ++raised;
    }
    if (raised > 0)
        qInfo("Raised the player's window, as asked over D-Bus");
}

void MPRISAdapter::Next()
{
    if (playbackController_)
        playbackController_->playNextItem();
}

bool MPRISAdapter::OpenUri(const QString &)
{
    // Every URI is refused by returning false; nothing is opened.
    return false;
}

void MPRISAdapter::Pause()
{
    if (playbackController_)
        playbackController_->pauseCurrentPlayback();
}

void MPRISAdapter::Play()
{
    // Skipped while already playing, because PlayPause uses the same controller call to switch
    // between the states.
    if (playbackController_
        && playbackController_->playStatus() != PlaybackController::PlayStatusPlaying)
        playbackController_->startOrPauseCurrentPlaybackOrStartNewPlayback();
}

void MPRISAdapter::PlayPause()
{
    if (playbackController_)
        playbackController_->startOrPauseCurrentPlaybackOrStartNewPlayback();
}

void MPRISAdapter::Previous()
{
    if (playbackController_)
        playbackController_->playPreviousItem();
}

void MPRISAdapter::Seek(qlonglong Offset)
{
    if (!playbackController_)
        return;
    // Offset is in microseconds. 1500000 gives 1.5 s, which rounds to 2, while -2500000 rounds to
    // -2.
    const float seconds = float(double(Offset) * 0.000001);
    // Halves round up; offsets beyond any track are limited to what an int
    // holds, and the controller stops at either end of the track.
    const double rounded = std::floor(double(seconds) + 0.5);
    playbackController_->setRelativeSeconds(int(qBound(double(INT_MIN), rounded, double(INT_MAX))));
}

void MPRISAdapter::SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
{
    // MPRIS2: only for the track now playing, and only within it.
    const SharedMediaPointer media = currentMedia();
    // A track id from an earlier track, or a negative position, is ignored without an error, as
    // MPRIS2 asks.
    if (!media || TrackId != trackId(media->mediaID()) || Position < 0)
        return;
    // Past the end of the track (known in whole seconds): nothing.
    if (media->length() > 0 && Position / 1000000 > media->length())
        return;
    // To the millisecond; a backend that seeks only in whole seconds takes
    // the nearest of those.
    const qint64 milliseconds = Position / 1000;
    AbstractPlaybackBackend *backend =
            playbackController_ ? playbackController_->playbackBackend() : nullptr;
    // Seeked is only sent when there was a backend to seek.
    if (backend) {
        backend->seekAbsoluteMilliseconds(milliseconds);
        emit Seeked(milliseconds * 1000);
    }
}

void MPRISAdapter::Stop()
{
    if (playbackController_)
        playbackController_->stopCurrentPlayback();
}

void MPRISAdapter::ActivatePlaylist(const QDBusObjectPath &PlaylistId)
{
    PlayList *playList = playListOfId(PlaylistId);
    if (!playList || !rootObject_)
        return;
    // The core object is found by its object name under the root object. Both calls go through the
    // meta-object system by method name, so a missing method makes them do nothing.
    QObject *core = ObjectUtils::findObjectByObjectName(rootObject_, QStringLiteral("core"));
    if (!core)
        return;
    // The switch comes first so that the second call attaches the playback controller to the list
    // just switched to.
    QMetaObject::invokeMethod(core, "switchToPlayList",
                              Q_ARG(QVariant, QVariant(playList->identifier())));
    QMetaObject::invokeMethod(core,
                              "ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect");
}

// Ordering and reverse order are ignored, since "UserDefined" is the only ordering offered.
MprisPlaylistList MPRISAdapter::GetPlaylists(uint Index, uint MaxCount, const QString &, bool)
{
    MprisPlaylistList playlists;
    if (!playListController_)
        return playlists;
    // The sum is taken in 64 bits so that a large Index plus MaxCount cannot wrap around as uint.
    // With 5 lists, Index 3 and MaxCount 10 return lists 3 and 4; an Index past the end returns
    // none.
    const qint64 end =
            qMin<qint64>(qint64(Index) + qint64(MaxCount), playListController_->playListCount());
    for (qint64 i = Index; i < end; ++i)
        playlists.append(makeMprisPlaylist(playListController_->playList(int(i))));
    return playlists;
}

void MPRISAdapter::notifyPropertyChanged(const QStringList &properties)
{
    // One signal per interface; a notice never names another interface's
    // property.
    QVariantMap player;
    QVariantMap playlists;
    for (const QString &name : properties) {
        // Values are read through the Qt property system, so each name must match a property of
        // this object exactly. Names that are not properties are skipped.
        const QVariant value = property(name.toLatin1().constData());
        if (!value.isValid())
            continue;
        // Only these two names belong to the Playlists interface. Every other name is sent as a
        // Player property.
        const bool ofPlaylists =
                name == QLatin1String("ActivePlaylist") || name == QLatin1String("PlaylistCount");
        (ofPlaylists ? playlists : player).insert(name, value);
    }
    const auto send = [](const char *interface, const QVariantMap &changed) {
        if (changed.isEmpty())
            return;
        QDBusMessage message = QDBusMessage::createSignal(
                QLatin1String(mprisObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"));
        // New values are sent inline, with an empty list of invalidated properties.
        message << QLatin1String(interface) << changed << QStringList();
        QDBusConnection::sessionBus().send(message);
    };
    send(playerInterface, player);
    send(playlistsInterface, playlists);
}

void MPRISAdapter::notifyPropertyChanged(const QString &propertyName)
{
    notifyPropertyChanged(QStringList{ propertyName });
}

void MPRISAdapter::playbackControllerCurrentPositionChanged(int secs)
{
    // Position changes are only stored; MPRIS2 sends no PropertiesChanged for Position. Clients
    // read it on demand, and jumps are announced through Seeked.
    position_ = secs;
}

void MPRISAdapter::playbackControllerPlayOrderChanged()
{
    notifyPropertyChanged(QStringList{ QStringLiteral("Shuffle"), QStringLiteral("LoopStatus") });
}

void MPRISAdapter::playbackControllerVolumeChanged()
{
    notifyPropertyChanged(QStringLiteral("Volume"));
}

void MPRISAdapter::playbackControllerNewMediaStarted()
{
    // A new media can change all four: the status, the metadata and whether a next or previous
    // item exists.
    notifyPropertyChanged(QStringList{ QStringLiteral("PlaybackStatus"), QStringLiteral("Metadata"),
                                       QStringLiteral("CanGoNext"),
                                       QStringLiteral("CanGoPrevious") });
}

void MPRISAdapter::playbackControllerSeeked(int secs)
{
    emit Seeked(qlonglong(secs) * 1000000);
}

void MPRISAdapter::playbackControllerPlayStatusChanged()
{
    notifyPropertyChanged(QStringLiteral("PlaybackStatus"));
}

void MPRISAdapter::playbackControllerAspectSourceChanged()
{
    notifyPropertyChanged(QStringLiteral("ActivePlaylist"));
}

void MPRISAdapter::playListControllerPlayListChanged(PlayList *playList)
{
    // A single playlist's change carries its own id and name.
    emit PlaylistChanged(makeMprisPlaylist(playList));
}

void MPRISAdapter::playListControllerPlayListsChanged()
{
    notifyPropertyChanged(QStringLiteral("PlaylistCount"));
    // A change to the set of playlists is also reported as a change of the null playlist, whose id
    // is the bare PlayLists path.
    emit PlaylistChanged(makeMprisPlaylist(nullptr));
}

SharedMediaPointer MPRISAdapter::currentMedia() const
{
    if (!playbackController_)
        return {};
    PlayListItem *item = playbackController_->activePlayListItem();
    // An item that belongs to no saved playlist (id 0 or less) counts as no track.
    if (!item || item->playListID() <= 0)
        return {};
    // A media whose row is gone comes back from the database unloaded,
    // without a location.
    SharedMediaPointer media = item->media();
    // Media with no positive id or no location is not reported. That keeps every announced track
    // id and URL real.
    if (!media || media->mediaID() <= 0 || media->location().isEmpty())
        return {};
    return media;
}

PlayList *MPRISAdapter::playListOfId(const QDBusObjectPath &id) const
{
    if (!playListController_)
        return nullptr;
    const QStringList parts = id.path().split(QLatin1Char('/'));
    if (parts.isEmpty())
        return nullptr;
    const QString &last = parts.last();
    // The literal lookup comes first, so identifiers that already fit an object path are found as
    // they are.
    if (PlayList *playList = playListController_->playList(last))
        return playList;
    // An identifier that had to be written in hexadecimal (pathElementOf).
    if (last.startsWith(QLatin1Char('_'))) {
        const QByteArray hex = last.mid(1).toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so a round trip through toHex rejects
        // malformed input. "_6162" gives "ab", while "_61x62" matches nothing; uppercase digits
        // are accepted through toLower.
        if (!bytes.isEmpty() && bytes.toHex() == hex.toLower())
            return playListController_->playList(QString::fromUtf8(bytes));
    }
    return nullptr;
}
