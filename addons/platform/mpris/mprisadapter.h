#pragma once

#include "media.h"
#include "mprisplaylist.h"

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class PlayList;
class PlayListController;
class PlaybackController;

// The player as an MPRIS2 media player: "org.mpris.MediaPlayer2.vellora" at
// "/org/mpris/MediaPlayer2" with the root, player and playlists interfaces
// (no track list). The adapter translates between MPRIS2 and the playback and
// playlist controllers; its three adaptors (mprisadaptors.h) only forward to
// its slots and properties by name. Every answer except the position is
// computed from the controllers when it is asked for; the position is the
// last one the playback controller reported, in whole seconds, and the
// cover's URL ("mpris:artUrl"), which is looked up once per track: an image
// file found for the track is named as it is, a picture in the track's own
// tags is written to a file in the cache folder first (one at a time).
//
// QtDBus sends no PropertiesChanged for adaptor properties, so the adapter
// sends it itself whenever the controllers report a change, reading each
// value through the same property that answers a Get.
//
// Requests the player cannot carry out (opening a URI, an unknown loop status,
// a rate other than 1.0 or 0.0) answer false from the try... functions, which
// the adaptors turn into D-Bus errors through refuseCall(): QtDBus gives the
// call's context to the object behind the adaptors, not to the adaptors.
//
// The root object and the controllers are not owned and may go first; the
// adapter then answers as a player without a track.
//
// Threads: the GUI thread only, where the bus delivers calls; no locks.
class MPRISAdapter : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)
    Q_PROPERTY(bool CanControl READ canControl)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(MaybePlaylist ActivePlaylist READ activePlaylist)
    Q_PROPERTY(QStringList Orderings READ orderings)
    Q_PROPERTY(uint PlaylistCount READ playlistCount)

public:
    MPRISAdapter(QObject *parent, QObject *rootObject, PlayListController *playListController,
                 PlaybackController *playbackController);

    // The "(oss)" structure of the playlist; of no playlist for null.
    static MprisPlaylist makeMprisPlaylist(PlayList *playList);
    // The track id of a media: an object path, as MPRIS2 requires.
    static QDBusObjectPath trackId(int mediaID);
    static QDBusObjectPath noTrackId();

    // Answers the D-Bus call being delivered with that error instead of a
    // reply; nothing outside a call.
    void refuseCall(const QString &errorName, const QString &message);

    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const;
    QStringList supportedMimeTypes() const;
    bool fullscreen() const { return false; }
    void setFullscreen(bool) { }
    bool canSetFullscreen() const { return false; }
    bool canControl() const { return true; }
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPause() const { return true; }
    bool canPlay() const { return true; }
    bool canSeek() const { return true; }
    QString loopStatus() const;
    void setLoopStatus(const QString &status) { trySetLoopStatus(status); }
    // False for a text MPRIS2 does not define; nothing changes then.
    bool trySetLoopStatus(const QString &status);
    double maximumRate() const { return 1.0; }
    QVariantMap metadata() const;
    double minimumRate() const { return 1.0; }
    QString playbackStatus() const;
    qlonglong position() const;
    double rate() const { return 1.0; }
    void setRate(double rate) { trySetRate(rate); }
    // A rate of (nearly) zero pauses and 1.0 is what plays anyway; any other
    // rate is beyond the player and answers false.
    bool trySetRate(double rate);
    bool shuffle() const;
    void setShuffle(bool shuffle);
    double volume() const;
    void setVolume(double volume) { trySetVolume(volume); }
    // Limited to 0.0 .. 1.0; false only for a value that is not a number.
    bool trySetVolume(double volume);
    MaybePlaylist activePlaylist() const;
    QStringList orderings() const;
    uint playlistCount() const;

signals:
    void Seeked(qlonglong Position);
    void PlaylistChanged(MprisPlaylist Playlist);

public slots:
    // Brings the player's window to the front, also from a minimised state.
    void Raise();
    void Quit() { }
    void Next();
    // The player opens nothing it is handed: always false.
    bool OpenUri(const QString &Uri);
    void Pause();
    void Play();
    void PlayPause();
    void Previous();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
    void Stop();
    void ActivatePlaylist(const QDBusObjectPath &PlaylistId);
    MprisPlaylistList GetPlaylists(uint Index, uint MaxCount, const QString &Order,
                                   bool ReverseOrder);

private slots:
    void notifyPropertyChanged(const QStringList &properties);
    void notifyPropertyChanged(const QString &propertyName);
    void playbackControllerCurrentPositionChanged(int secs);
    void playbackControllerPlayOrderChanged();
    void playbackControllerVolumeChanged();
    void playbackControllerNewMediaStarted();
    void playbackControllerSeeked(int secs);
    void playbackControllerPlayStatusChanged();
    void playbackControllerAspectSourceChanged();
    void playListControllerPlayListChanged(PlayList *playList);
    void playListControllerPlayListsChanged();

private:
    // The media of the track now playing; null when there is none or its
    // media cannot be found.
    SharedMediaPointer currentMedia() const;
    // The playlist an id names: its last path element, as made by
    // makeMprisPlaylist.
    PlayList *playListOfId(const QDBusObjectPath &id) const;
    // The URL of the media's cover; empty when it has none.
    QString artUrl(const Media &media) const;

    // Guarded: the controllers go at shut-down while the adapter stays, and
    // a call may still arrive in between.
    QPointer<QObject> rootObject_;
    QPointer<PlayListController> playListController_;
    QPointer<PlaybackController> playbackController_;
    int position_ = 0; // seconds
    // The cover of the media last asked for, by media id, and the file
    // written for a picture from its tags (empty for none).
    mutable int artMediaId_ = 0;
    mutable QString artUrl_;
    mutable QString artFile_;
};
