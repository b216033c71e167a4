#pragma once

#include "playback/abstractplaybackbackend.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlistitem.h"
#include "playback/soundsettings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <random>
#include <vector>

class QTimer;

// Plays the rows of one list view through one playback backend. The
// controller is attached to a list view renderer and keeps which of its rows
// is the active one, by row and as a copy of the item, so that the active
// item is found again after every update of the view (re-sorted, filtered or
// re-populated lists name it by the same ids) and still names the last item
// played when that is no row of the list, such as an item of the playback
// queue. It decides which item comes next or before according to the play
// order, serves the playback queue first and then returns to the row after
// the item that was playing when the queue began.
//
// The list shown may change under a playing item (a search, a genre, an
// artist or an album chosen). While the item is a row of the list shown, its
// neighbours there come next and before; once it is not, its neighbours in
// the list that playback was started from do, which is kept as it was when a
// row of it was chosen to play. What was handed to the backend in advance is
// checked against that after every change of the list, so that what plays
// next does not depend on whether the change came before or after the hand-
// over.
//
// For each item it picks the backend that the file-type table names for the
// file, starts it, hands the next media to the backend twenty seconds before
// the end so that the engine can join them, advances at the end of a media,
// keeps resume positions of long media, counts a play two seconds after a
// start and gives up advancing after six backend errors.
//
// The player's sound settings are the controller's, loaded from the shared
// settings file when it is made: every backend it makes gets them before it
// plays anything, and again after each change, whether a window shows them
// or not.
//
// The backend's signals are connected directly: the controller's reactions
// (an error during play(), a stop report during stop()) run nested inside its
// own calls to the backend. A backend that opens a media in the background
// answers the play request later (playResultReady); the start goes on from
// there as if play() had returned that answer. A stop before the answer drops
// the start: what the backend answers or reports afterwards is not taken as
// that start's. The one step deferred by the
// controller itself is the retry after a refused start, posted to the event
// loop and dropped when another play request comes first.
//
// The renderer, the queue and the renderer remembered for the return from
// the queue are not owned; the controller follows their destruction. The
// backend is owned, as a child.
//
// Threads: the GUI thread only; no locks.
class PlaybackController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PlayListAspectListViewRenderer *aspectSource READ aspectSource WRITE attachTo NOTIFY
                       aspectSourceChanged FINAL)
    Q_PROPERTY(int activeItemIndex READ activeItemIndex WRITE setActiveItemIndex NOTIFY
                       activeItemChanged FINAL)
    Q_PROPERTY(int activeMediaID READ activeMediaID NOTIFY activeItemChanged FINAL)
    Q_PROPERTY(bool activeItemSet READ activeItemSet NOTIFY activeItemChanged FINAL)
    Q_PROPERTY(QVariant activeItem READ activeItem NOTIFY activeItemChanged FINAL)
    // The media of activeItem, typed; null while no item is active.
    Q_PROPERTY(Media *activeMedia READ activeMedia NOTIFY activeItemChanged FINAL)
    Q_PROPERTY(PlayStatus playStatus READ playStatus WRITE setPlayStatus NOTIFY playStatusChanged
                       FINAL)
    Q_PROPERTY(PlayOrder playOrder READ playOrder WRITE setPlayOrder NOTIFY playOrderChanged FINAL)
    Q_PROPERTY(RandomMode randomMode READ randomMode WRITE setRandomMode NOTIFY randomModeChanged
                       FINAL)
    Q_PROPERTY(bool isRepeatOneActivated READ isRepeatOneActivated NOTIFY playOrderChanged FINAL)
    Q_PROPERTY(bool isRepeatAllActivated READ isRepeatAllActivated NOTIFY playOrderChanged FINAL)
    Q_PROPERTY(bool isRandomActivated READ isRandomActivated NOTIFY playOrderChanged FINAL)
    Q_PROPERTY(int minimalUpdateInterval READ minimalUpdateInterval WRITE setMinimalUpdateInterval
                       NOTIFY minimalUpdateIntervalChanged FINAL)
    Q_PROPERTY(int minimalMediaLengthForResuming READ minimalMediaLengthForResuming WRITE
                       setMinimalMediaLengthForResuming NOTIFY minimalMediaLengthForResumingChanged
                               FINAL)
    Q_PROPERTY(bool supportsVolume READ supportsVolume NOTIFY initializedBackend FINAL)
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(PlayList *playbackQueue READ playbackQueue NOTIFY playbackQueueChanged FINAL)
    Q_PROPERTY(SoundSettings *soundSettings READ soundSettings CONSTANT FINAL)

public:
    // The enums have a fixed int type: the interface and saved states hand
    // in plain numbers, and values outside the named ones are stored (a
    // random mode) or limited (a play order), never undefined.
    enum PlayOrder : int {
        PlayOrderNormal = 0,
        PlayOrderRepeatAll = 1,
        PlayOrderRepeatOne = 2,
        PlayOrderRandom = 3,
        PlayOrderRepeatRandom = 4,
        PlayOrderMax = 5
    };
    Q_ENUM(PlayOrder)

    // The numbers of AbstractPlaybackBackend::PlayState.
    enum PlayStatus : int { PlayStatusStopped = 0, PlayStatusPlaying = 1, PlayStatusPaused = 2 };
    Q_ENUM(PlayStatus)

    // Precalculated: a shuffled table of the rows, each played once per
    // round. Any other value: a random row at every step.
    enum RandomMode : int { RandomModePrecalculated = 0, RandomModeReallyRandom = 1 };
    Q_ENUM(RandomMode)

    // Why a media could not be played, as the user can act on it: the file
    // is gone, it is there but cannot be opened for reading, no decoder
    // takes it, or the player failed to start it for another reason.
    enum PlayProblem : int {
        PlayProblemFileMissing = 0,
        PlayProblemFileUnreadable = 1,
        PlayProblemCannotDecode = 2,
        PlayProblemCannotStart = 3
    };
    Q_ENUM(PlayProblem)

    // Takes a backend of the first registered factory, when there is one.
    explicit PlaybackController(QObject *parent = nullptr);
    ~PlaybackController() override;

    // Detaches first when a renderer is attached; a null renderer only
    // detaches.
    Q_INVOKABLE void attachTo(PlayListAspectListViewRenderer *source);
    // Keeps the media id of the active item, so it is found again in the
    // next list attached.
    Q_INVOKABLE void detach();
    Q_INVOKABLE PlayListAspectListViewRenderer *aspectSource() const { return source_.data(); }

    // Rows relative to the active one in the play order; -1 for none. With
    // modify set, a step in a precalculated random order moves along the
    // shuffled table.
    Q_INVOKABLE int nextActiveItemIndex(bool modifyRandomPlayOrderTableIndex = false);
    Q_INVOKABLE int previousActiveItemIndex(bool modifyRandomPlayOrderTableIndex = false);
    Q_INVOKABLE int relativeActiveItemIndex(int offset,
                                            bool modifyRandomPlayOrderTableIndex = false);

    // The backend's helper object of that name; null without backend.
    Q_INVOKABLE QObject *queryInterface(const QString &interfaceName);
    // Seeks to the resume position of the active item's media, once.
    Q_INVOKABLE void resumeAtLastPlayPosition();

    // The renderer's row at the active index, else the copy of the last
    // active item; never null.
    PlayListItem *activePlayListItem();
    // The renderer's item one step back in the play order, or null.
    PlayListItem *previousItem(bool modify);
    // The item that plays next: the head of the playback queue (taken out of
    // it when consume is set), the row after the queue's return item, or the
    // next row in the play order; null for none.
    PlayListItem *nextItem(bool consume);
    void setPlaybackQueue(PlayList *queue);
    // The row showing the item: the first with both ids equal, else the last
    // with the same media id; -1 for none.
    int indexOfItem(PlayListItem *item);
    // Makes the item active; an item the list does not show plays as the
    // active item copy.
    void setActiveItem(PlayListItem *item);
    // Plays the queued row of that playlist id now. It leaves the queue as a
    // queued row does when its turn comes, and after the queue the list goes
    // on as it would have. False when the queue has no such row.
    Q_INVOKABLE bool playQueuedItem(int playListID);

    // Drops the backend for another one when the name differs and a factory
    // of that name exists (or no backend exists at all).
    void switchBackend(const QString &name);
    void killBackend();
    AbstractPlaybackBackend *playbackBackend() const { return backend_.data(); }
    QString backendName() const { return backendName_; }
    int errorCount() const { return errorCounter_; }

    int activeItemIndex() const;
    // A row of the list also becomes the list's selected row, so that
    // playing "the chosen row" and the row saved with the list's state are
    // the row that plays, whoever made it active.
    void setActiveItemIndex(int index);
    int activeMediaID();
    bool activeItemSet() const;
    QVariant activeItem();
    Media *activeMedia();
    PlayStatus playStatus() const;
    void setPlayStatus(PlaybackController::PlayStatus status);
    PlayOrder playOrder() const { return playOrder_; }
    RandomMode randomMode() const { return randomMode_; }
    bool isRepeatOneActivated() const { return playOrder_ == PlayOrderRepeatOne; }
    bool isRepeatAllActivated() const
    {
        return playOrder_ == PlayOrderRepeatAll || playOrder_ == PlayOrderRepeatRandom;
    }
    bool isRandomActivated() const
    {
        return playOrder_ == PlayOrderRandom || playOrder_ == PlayOrderRepeatRandom;
    }
    int minimalUpdateInterval() const { return minimalUpdateInterval_; }
    void setMinimalUpdateInterval(int msecs);
    int minimalMediaLengthForResuming() const { return minimalMediaLengthForResuming_; }
    // 0 switches resume positions off.
    void setMinimalMediaLengthForResuming(int secs);
    bool supportsVolume() const;
    int volume() const;
    void setVolume(int percent);
    PlayList *playbackQueue() const { return playbackQueue_.data(); }
    SoundSettings *soundSettings() const { return soundSettings_; }

    // For tests: the milliseconds since the epoch that the timing rules read
    // (the wall clock by default), and a fixed seed for the shuffle.
    void setClock(std::function<qint64()> clock);
    void setShuffleSeed(quint32 seed);

    // What is kept across runs: the last active item (by its ids) and the
    // volume, as "key:value" entries. Loading makes the item active again
    // once a list showing it is attached, without playing it.
    QStringList saveState() const;
    void loadState(const QStringList &entries);

signals:
    void aspectSourceChanged();
    void playOrderChanged(PlaybackController::PlayOrder newOrder);
    void randomModeChanged(PlaybackController::RandomMode newMode);
    void activeItemChanged(int newActiveItemIndex, int oldActiveItemIndex);
    void startingPlayback();
    void playbackStarted();
    void playbackStartedDeferred();
    void newMediaStarted();
    void stoppingPlayback(bool temporarily);
    void playbackStopped(bool temporarily);
    void playStatusChanged(PlaybackController::PlayStatus playStatus);
    void streamingStateChanged(bool initializing, qint64 bytesBuffered, qint64 totalBytes);
    void currentPlayTime(int secs);
    void mediaPrefetched(PlayListItem *item);
    void playbackSeekedToAbsoluteSeconds(int secs);
    void problemWithMedia(PlayListItem *item);
    void playerInitializationFailed(PlayListItem *item);
    // Right after playerInitializationFailed(), for the user: the track's
    // title (its file name when it has none), its location and what went
    // wrong, as values that stay valid whatever happens to the media item.
    void playbackFailed(const QString &trackName, const QString &location,
                        PlaybackController::PlayProblem problem);
    // What the backend reported going wrong outside a start, for the user as
    // the backend words it: playback was interrupted (the sound server went
    // away, or was not there when the track started to play).
    void playbackError(const QString &message);
    void minimalUpdateIntervalChanged();
    void tearingDownBackend();
    void initializedBackend();
    void volumeChanged(int percent);
    void playbackQueueChanged();
    void activeItemHasLastPlayPosition(int lastPlayPosition);
    void minimalMediaLengthForResumingChanged();

public slots:
    void setPlayOrder(PlaybackController::PlayOrder newOrder);
    void setRandomMode(PlaybackController::RandomMode newMode);
    void togglePlayOrder();
    void toggleRepeatPlayOrder();
    void toggleRandomPlayOrder();
    void volumeUp();
    void volumeDown();

    void stopCurrentPlaybackAndPlayCurrentItem();
    void startOrPauseCurrentPlaybackOrStartNewPlayback();
    void startCurrentPlaybackOrStartNewPlayback();
    void pauseCurrentPlayback();
    void stopCurrentPlayback();
    void restartCurrentPlayback();
    void playNextItem();
    void playPreviousItem();
    void restartCurrentPlaybackOrPlayPreviousItem();
    void setAbsoluteSeconds(int secs);
    void setRelativeSeconds(int secs);
    void setAbsolutePercentage(int percent);
    void seekForwardOneSecond();
    void seekBackwardOneSecond();

private slots:
    void handleUpdateView();

    void playbackBackendErrorMessage(const QString &message);
    void playbackBackendCurrentPlayTime(int seconds);
    void playbackBackendStreamingStateChanged(bool initializing, qint64 bytesBuffered,
                                              qint64 totalBytes);
    void playbackBackendNewMediaStarted();
    void playbackBackendPlayStatusChanged(AbstractPlaybackBackend::PlayState status);
    void resetPrefetching();
    void playbackBackendEndOfMedia();
    void deferredPlaybackStartedTimerTimeout();
    // The rest of a start once the backend has answered the play request.
    void finishStartPlayback(AbstractPlaybackBackend::PlayResult result);

private:
    void internalStartPlayback();
    void internalStopPlayback(bool temporarily, bool stopBackend);
    // The full stop; dropStart also forgets a start that the backend has not
    // answered yet.
    void stopPlayback(bool dropStart);
    void advanceToNextItem();
    // Hands the next item to the backend when the same backend plays it.
    void prefetchNextItem();
    // Hands the next item over again when the one handed over is no longer
    // the next one.
    void refreshPrefetch();
    // For an active item that the list shown leaves out, the item one step
    // after (1) or before (-1) it in the play order is found in the list
    // playback was started from: true with the item there, or null at that
    // list's end. False when the active item is a row of the list shown,
    // when a random order is on or when the started list does not hold it.
    bool hiddenActiveItemNeighbour(int offset, PlayListItem **neighbour);
    // Whether the list playback was started from holds the item, with the
    // item one step after (1) or before (-1) it there, or null at its end.
    bool startedListNeighbour(const PlayListItem &item, int offset, bool wrap,
                              PlayListItem **neighbour);
    // Takes the rows of the list shown as the list that plays.
    void takeStartedList();

    // Back to the unattached state; the renderer itself is not touched.
    void forgetSource();
    void dropRandomTable();
    void buildRandomTable();
    // Every request to play something else makes a pending retry stale.
    void cancelPendingRetry() { ++playRequestSerial_; }
    qint64 now() const { return clock_(); }

    // The item's media; none for an empty item or one without database (a
    // lookup of id 0 would hand out an empty media object).
    static SharedMediaPointer mediaOf(const PlayListItem *item);
    static void forgetItem(PlayListItem &item);
    static QString fileNameOf(const Media &media);
    // What kept the media from playing, from the backend's answer and what
    // the file system says about its file now.
    static PlayProblem problemOf(const Media &media, AbstractPlaybackBackend::PlayResult result);

    QPointer<PlayListAspectListViewRenderer> source_;
    PlayOrder playOrder_ = PlayOrderNormal;
    RandomMode randomMode_ = RandomModePrecalculated;
    std::vector<int> randomTable_;
    int randomTablePosition_ = 0;
    int itemCount_ = 0;
    int activeItemIndex_ = -1;
    PlayListItem activeItem_;
    QPointer<AbstractPlaybackBackend> backend_;
    QString backendName_;
    PlayListItem prefetchedItem_;
    int mediaLength_ = 0;
    int playPosition_ = 0;
    int minimalUpdateInterval_ = 500;
    qint64 lastPlayTimeReport_ = 0;
    int minimalMediaLengthForResuming_ = 600;
    qint64 playbackStartTime_ = 0;
    int volume_ = 100;
    int errorCounter_ = 0;
    QPointer<PlayList> playbackQueue_;
    PlayListItem queueItem_;
    // The rows of the list that playback was started from, as they were
    // then, and the copy of one of them handed out as a neighbour.
    QList<PlayListItem> startedList_;
    PlayListItem startedNeighbour_;
    PlayListItem returnItem_;
    QPointer<PlayListAspectListViewRenderer> returnRenderer_;
    SoundSettings *soundSettings_;
    QTimer *deferredPlaybackStartedTimer_;

    std::function<qint64()> clock_;
    // Seeded once: seeding again at every shuffle would repeat the same
    // sequence within one second of the clock.
    std::mt19937 random_;
    quint64 playRequestSerial_ = 0;
    // The media whose play() runs now or has not been answered yet: a
    // backend may report the end of what played before (a stop) ahead of its
    // refusal, and the stop forgets the active item; the error still belongs
    // to this media. A stop asked of the backend drops the start, and with it
    // this media.
    SharedMediaPointer startingMedia_;
    // Whether the media that is active now was really started: one whose
    // start was refused has no position of its own to resume from.
    bool activeMediaStarted_ = false;
};
