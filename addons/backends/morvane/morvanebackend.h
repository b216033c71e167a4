#pragma once

#include "playback/abstractplaybackbackend.h"
#include "graph/audioformat.h"
#include "filters/audiofilterchain.h"
#include "filters/balancer.h"
#include "filters/bassenhancer.h"
#include "filters/compressor.h"
#include "plugins/morvanepluginmanager.h"
#include "filters/parametricequalizer.h"
#include "filters/stereoenhancer.h"
#include "filters/trebleenhancer.h"
#include "filters/volumeamplifier.h"
#include "analysis/waveformsampler.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

class AudioDecoder;
class AudioSource;
struct DecoderOpening;
class EndpointWorker;
class GaplessSource;
class MorvaneTests;
class QThread;

// The audio engine "Morvane" as the player core sees it: the playback backend
// that the playback controller creates through the engine's factory and
// drives with play, prefetch, pause, stop and seek requests.
//
// The backend owns the whole audio graph, built once in the constructor and
// kept until the destructor: decoder → silence-trimming source → gapless
// source → filter chain (bass, treble, equaliser, stereo width, volume,
// balance, compressor) → endpoint worker → PulseAudio. Only the decoder
// sources change: the decoder trial turns each media to play or prefetch into
// a trimmed source for the gapless source, trying the decoder plug-ins in
// preferredDecoderOrder. A prefetched track is joined to the current one by
// the gapless source inside the playback thread; the controller's play() of
// that media then only switches the bookkeeping. Asked for the prefetched
// media before the current one ended (the user chose it), the backend drops
// what is queued and switches at once.
//
// End of media follows the gapless source's report that the current track
// delivered its last sample (its decoder may have ended up to a second
// earlier, read ahead by the silence-trimming source): at once when a
// prefetched media takes over; after the last media it waits until that
// sample is heard, so that a stop on endOfMedia() loses nothing and the end
// is told when the listener hears it, not after the pause that follows (or
// when the sink reports it played out, for a sink that cannot tell).
//
// Play time comes from the audio the sink has played (processed minus what it
// still holds), counted from the position of the last play, resume or seek,
// kept within [0, length] and never going back while playing on; while the
// sink's counter stands still during playback, the wall clock fills the gap.
// The length is that of the track whose time is told, as last known: it
// holds also once the playback thread has released the track's source or
// gone on to the next track, before the end of the track reaches this
// thread. The time goes on after the track's last sample was read, until
// that sample is heard. A track that ends by itself after playing longer
// than its decoder stated (a length guessed from the head of a file) has its
// length corrected to what played, and written back to its media as the
// decoder trial writes lengths; until then its time stops at the stated
// length. So has one that played from its start without a seek and ended
// more than a second before its stated length (a length guessed from a head
// of another bit rate, a file cut short): after a seek, where the track
// ended tells nothing of its length. A stop or another media never changes
// the length.
// The audio resource is held from every resume until 500 ms after the
// following pause or stop, and a pause of 10 s stops the sink altogether:
// the source is then moved back to what the listener heard last, so that
// nothing the stopped sink dropped is missed on resume.
//
// A failed play() after the output was flushed for it ends in the stopped
// state (reported by playStatusChanged) rather than leaving a playing state
// with a silent, suspended output.
//
// An output that stops with an error while it should play (no sound server
// at a start or a resume, or the server went away) pauses playback and says
// why through errorMessage() ("No sound server: Connection terminated"),
// rather than letting the time run on in silence. What the output held is
// lost with it, so the source moves back to what the listener heard; a
// resume opens a new stream, on a new connection once the server is back.
// Lost during a pause, it is told of only when a resume fails too. Lost
// while the last track's tail played out, the track ends there.
//
// Opening a media (the decoder trial) runs on the backend's opening pool, so
// that a slow or hostile file never holds the GUI thread: play() of a media
// that was not prefetched flushes and suspends the output, answers
// PlayResultPending and finishes when the trial is done, with the signals a
// synchronous play() would have emitted, then playResultReady(). A prefetch
// is opened the same way and joins the gapless source when it is ready; a
// play() of the media whose prefetch is still opening waits for that opening.
// A later play(), prefetch or stop() makes a running opening stale: its
// outcome is dropped and its decoder deleted when it arrives. Seek requests
// made while a play() is pending move the media, in order, before the output
// starts on it, so that nothing of its start is heard first; pause requests
// are carried out, in order, once it has started. Both are dropped when the
// play fails. tearDown() waits for the openings that
// still run (the decoder plug-ins bound their opening time) and deletes their
// decoders.
//
// Threads: the backend, its timers, the gapless source and the filters live
// on the GUI thread; decoders are created and opened on the opening pool and
// handed back without thread affinity; the endpoint worker, the decoders and
// their trimmed sources live on the playback thread "Morvane EWT", which reads through the
// gapless source and the chain. Everything that must happen on the playback
// thread is asked of the worker through typed calls of its slots (blocking
// except the low-latency request, the drain and the stream description); the
// backend holds no lock while it waits. A seek moves the gapless source and
// flushes the sink in one blocking call on the playback thread, between two
// of the worker's pulls. Position queries go through the gapless source,
// whose lock keeps them off a source that the playback thread is reading or
// releasing. Filter settings are written from
// the GUI thread without a lock (the filters keep them atomic).
class MorvaneBackend : public AbstractPlaybackBackend
{
    Q_OBJECT
    Q_PROPERTY(bool gaplessPlaybackEnabled READ gaplessPlaybackEnabled WRITE
                       setGaplessPlaybackEnabled NOTIFY gaplessPlaybackEnabledChanged)
    Q_PROPERTY(bool trimSilenceEnabled READ trimSilenceEnabled WRITE setTrimSilenceEnabled NOTIFY
                       trimSilenceEnabledChanged)
    Q_PROPERTY(QStringList preferredDecoderOrder READ preferredDecoderOrder WRITE
                       setPreferredDecoderOrder NOTIFY preferredDecoderOrderChanged)

public:
    explicit MorvaneBackend(QObject *parent = nullptr);
    ~MorvaneBackend() override;

    PlayResult play(SharedMediaPointer media) override;
    void prefetchNext(SharedMediaPointer media) override;
    bool isAvailable() override;
    PlayState playState() override;
    QObject *queryInterface(const QString &interfaceName) override;
    bool supportsVolume() override;
    int volume() override;
    void setVolume(int percent) override;
    void setMinimalUpdateInterval(int msecs) override;
    int minimalUpdateInterval() override;
    void applySoundSettings(const SoundSettings &settings) override;

    bool gaplessPlaybackEnabled() const;
    void setGaplessPlaybackEnabled(bool enabled);
    bool trimSilenceEnabled() const;
    void setTrimSilenceEnabled(bool enabled);
    QStringList preferredDecoderOrder() const;
    // Emits on every call, also with the same list.
    void setPreferredDecoderOrder(const QStringList &order);

    // The description handed to the sink for the media now playing.
    QVariantMap streamInfo() const { return streamInfo_; }
    // The source the gapless source holds for the prefetched media, or 0.
    int prefetchedMediaId() const { return prefetchedMediaId_; }

    // Builds the graph; the constructor runs it. Starts with tearDown().
    void startUp();
    // Stops playback, detaches the sources and removes the graph: the worker
    // is deleted on the playback thread before that thread ends.
    void tearDown();

    // The decoder trial, on the calling thread: on success `source` is a new
    // trimmed source on the playback thread, ready for the gapless source,
    // else null. play() and prefetchNext() run the same trial on the opening
    // pool.
    PlayResult initializeSource(const SharedMediaPointer &media, AudioSource *&source);

    // The text errorMessage() carries for a refused play.
    static QString playResultMessage(PlayResult result);

    Q_INVOKABLE QVariantMap getStats();

public slots:
    void pause() override;
    void stop() override;
    void seekRelativeSeconds(int seconds) override;
    void seekAbsolutePercentage(int percent) override;
    void seekAbsoluteSeconds(int seconds) override;
    void seekAbsoluteMilliseconds(qint64 milliseconds) override;

    void requestLowLatency();
    void forcedFlushBuffersAndRequestLowLatency();
    void flushBuffersAndRequestLowLatency();

signals:
    void gaplessPlaybackEnabledChanged();
    void trimSilenceEnabledChanged();
    void preferredDecoderOrderChanged();

private slots:
    void timedStartPlayback();
    void emitCurrentPlayTime();
    void emitUpdateStreamInfo();
    void sourceEof(AudioSource *source, qint64 position);
    void sinkDrained();
    void outputFailed(const QString &message);
    // Tells the end of the last media once the sink's played clock has come
    // to its last sample; otherwise looks again when it should have.
    void checkEndHeard();
    void internalPause();
    void forcedFlushBuffersAndRequestLowLatencyAndSuspend();
    void handleResourceReleaseTimerTimeout();
    void handlePausedStatePowerSaving();
    void handleCompressorEnabledChanged();

private:
    void internalPlay();
    void internalStop();
    // The part of play() after the current source was chosen.
    void startCurrentSource(const SharedMediaPointer &media);
    // A play() that cannot start: the output was flushed for it, so playback
    // ends and says why.
    PlayResult refusePlay(PlayResult result);
    // What the decoder trial for `media` tries, not started yet.
    std::shared_ptr<DecoderOpening> newOpening(const SharedMediaPointer &media);
    // A new opening of `media` on the opening pool, delivered to
    // openingFinished() on this thread.
    std::shared_ptr<DecoderOpening> startOpening(const SharedMediaPointer &media);
    void openingFinished(const std::shared_ptr<DecoderOpening> &opening);
    void finishPendingPlay(const std::shared_ptr<DecoderOpening> &opening);
    void finishPrefetch(const std::shared_ptr<DecoderOpening> &opening);
    // Makes the running openings stale.
    void cancelOpenings();
    // The opened decoder in a trimmed source on the playback thread, the
    // media's length written back; null when the opening failed.
    AudioSource *takeSource(DecoderOpening &opening);
    // While a play() is pending, keeps `request` for after its start and
    // answers true.
    bool deferWhileOpening(std::function<void()> request);
    // While a play() is pending, keeps the seek for before its start and
    // answers true.
    bool deferSeekWhileOpening(std::function<void()> seek);
    // Calls a worker slot on the playback thread and waits for it to return;
    // false (with a warning when there is a worker) when it could not be made.
    bool invokeWorker(void (EndpointWorker::*slot)());
    // Queues a worker slot for the playback thread; false as above.
    bool postToWorker(void (EndpointWorker::*slot)());
    // `call` (a worker slot or a function) on the playback thread with the
    // connection type given, refused where it could never be carried out.
    template<typename Call>
    bool callWorker(Call call, Qt::ConnectionType type);
    // Clamps the target to the current track and moves there; what the sink
    // holds is dropped.
    void seekTo(qint64 ms);
    // `ms` within [0, the length of the track whose time is told] (the
    // length when known).
    qint64 clampedToTrack(qint64 ms) const;
    // The track whose time is told from now on is the gapless source's
    // current one, of `media` (null: none).
    void startTrackTime(const SharedMediaPointer &media);
    // Under the gapless source's lock: whether a source plays. When it is the
    // track whose time is told, its length becomes the last known one and its
    // position goes into `position` (ms); when it is not (that track has been
    // read to its end), the last known length does (-1 when unknown).
    bool lookAtTrack(qint64 *position = nullptr);
    // The sink's processed microseconds; -1 when unknown.
    qint64 processedUSeconds();
    // Of those, what the listener has heard; -1 when unknown.
    qint64 playedUSeconds();
    // The track whose time is told ended by itself at `position` (ms): its
    // length becomes what played where that tells it better than the length
    // stated.
    void correctLengthToWhatPlayed(qint64 position);
    // Where the sink's processed clock (µs) stands once it has taken the last
    // sample of the track that ended last; -1 when unknown.
    qint64 processedUSecondsAtLastEnd();
    // Emits endOfMedia() for the end that waited to be heard.
    void tellPendingEnd();
    // The play time counts on from `ms` (clamped to the track), heard once
    // the sink has played what it was given until now (`givenUs`, when it
    // was counted already): after a seek that flushed the sink, or when
    // the sink holds nothing.
    void resyncPlayTime(qint64 ms, qint64 givenUs = -1);
    // The play time counts on from the current source's position, heard once
    // the sink has played what it holds.
    void resyncPlayTimeToCurrentPosition();
    // The position heard when the sink had played `playedUs`.
    qint64 positionHeardAt(qint64 playedUs) const;
    void restartPlayTimeCount();
    // The position of the current track that the listener heard last (ms,
    // the millisecond begun counted whole), or -1 without a current source.
    qint64 heardPosition();
    // The current source's position in ms, or -1 without a current source.
    qint64 currentPosition() const;
    bool hasCurrentSource() const;
    // Stores the decoder's length (seconds) in the media when it is known and
    // differs.
    static void updateMediaLength(const SharedMediaPointer &media, qint64 lengthMs);
    // -1 when the media's file can hold a length (ms) its decoder states (or
    // when it is not judged: unknown, or not a local file); else the length
    // in seconds to take instead (0: unknown). A damaged header states days
    // for a file of kilobytes.
    static int lengthTheFileHolds(const Media &media, qint64 lengthMs);

    MorvanePluginManager pluginManager_;
    PlayState playState_;
    QThread *playbackThread_;
    EndpointWorker *worker_;
    GaplessSource *gaplessSource_;
    int prefetchedMediaId_;
    // The current media's decoder reported its end since the last play.
    bool currentMediaAtEnd_;
    // The end of the last media is reported once the sink has played it.
    bool endOfMediaPending_;
    // Where the sink's processed clock (µs) stands at the last sample of the
    // media whose end is pending; -1 when unknown (then the sink's drained()
    // tells the end).
    qint64 endHeardAtUSeconds_;
    QTimer endHeardTimer_;
    QVariantMap streamInfo_;
    AudioFilterChain filterChain_;
    ParametricEqualizer equalizer_;
    TrebleEnhancer trebleEnhancer_;
    BassEnhancer bassEnhancer_;
    Balancer balancer_;
    StereoEnhancer stereoEnhancer_;
    VolumeAmplifier volumeAmplifier_;
    Compressor compressor_;
    WaveformSampler waveformSampler_;
    AudioFormat requiredFormat_;
    QThreadPool openingPool_;
    // The opening a pending play() waits for, and that of the prefetch.
    std::shared_ptr<DecoderOpening> playOpening_;
    std::shared_ptr<DecoderOpening> prefetchOpening_;
    // Every opening started and not yet delivered, stale ones included.
    QList<std::shared_ptr<DecoderOpening>> openings_;
    QList<std::function<void()>> deferredRequests_;
    QList<std::function<void()>> deferredSeeks_;
    // Counts play() and stop() requests: deferred requests belong to one.
    quint64 playRequests_;
    // Reports the play time, at whole seconds of the audio heard while it
    // plays (see emitCurrentPlayTime()), else every playTimeIntervalMs_.
    QTimer playTimeTimer_;
    int playTimeIntervalMs_ = 500;
    QTimer streamInfoTimer_;
    QTimer resourceReleaseTimer_;
    QTimer powerSavingTimer_;
    MorvaneTests *tests_;
    QStringList preferredDecoderOrder_;
    bool gaplessPlaybackEnabled_;
    bool trimSilenceEnabled_;
    qint64 playTimeBaseUSeconds_;
    qint64 playTimeBasePosition_; // ms
    // The position stays at the base until the sink has played that far
    // (after a seek), rather than counting back from it.
    bool playTimeWaitsForBase_ = false;
    QElapsedTimer playTimeClock_;
    qint64 lastProcessedUSeconds_;
    qint64 lastReportedPosition_; // ms
    // The track whose time is told: its media, its source (compared with the
    // gapless source's current one, never used: the playback thread may have
    // released it) and its last known length (ms, -1 when unknown).
    SharedMediaPointer timedMedia_;
    AudioSource *timedSource_;
    qint64 timedLength_;
    // The track's stated length is more than its file can hold: its length is
    // unknown until its end, and then what played.
    bool timedLengthImplausible_;
    // The track whose time is told was sought since it started: its
    // position no longer counts what played from its start.
    bool timedTrackSought_;
};
