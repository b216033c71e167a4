// The engine backend's requests from the player core: play, prefetch, pause,
// stop, seek, volume, the play-time report and the interfaces it hands out.
// The graph itself is built and the decoders are tried in
// morvanebackendsetup.cpp.
#include "morvanebackend.h"

#include "debugtrace.h"
#include "decoderopening.h"
#include "endpoint/endpointworker.h"
#include "sources/gaplesssource.h"
#include "analysis/morvanetests.h"
#include "mediafunctions.h"
#include "playback/networkstreamedfile.h"
#include "playback/soundsettings.h"
#include "platform/resourcepolicyhandler.h"
#include "sources/trimmedsource.h"

#include <QIODevice>
#include <QThread>

#include <utility>

namespace {

// How long after a second turns its report comes: the position read then is
// past the turn although the sink's clock is read a little late.
constexpr qint64 secondTurnMarginMs = 20;

// How far below its stated length a track may end and keep that length.
constexpr qint64 lengthToleranceMs = 1000;

// The equaliser lifts or cuts a band's centre frequency by twice the gain
// it is given; the player's settings say what is to be heard.
constexpr float equalizerGainPerHeardDB = 0.5f;

// An enhancer at 0 percent leaves the chain and keeps the gain it had.
void applyBoost(Enhancer &enhancer, int percent)
{
    if (percent > 0)
        enhancer.setVolume(float(percent));
    if (enhancer.isEnabled() != (percent > 0))
        enhancer.setEnabled(percent > 0);
}

// The device a decoder reads through, looked for below `object`.
QIODevice *decoderInputDevice(QObject *object)
{
    if (!object)
        return nullptr;
    return object->findChild<QIODevice *>(QStringLiteral("DecoderInputDevice"),
                                          Qt::FindChildrenRecursively);
}

} // namespace

template<typename Call>
bool MorvaneBackend::callWorker(Call call, Qt::ConnectionType type)
{
    if (!worker_)
        return false;
    // A call posted to a thread that no longer runs its events is never
    // carried out, and a blocking one from the worker's own thread never
    // returns: both are refused.
    const QThread *thread = worker_->thread();
    if (!thread || !thread->isRunning()) {
        qWarning("MorvaneBackend: the playback thread does not run; a call of the endpoint "
                 "worker was dropped");
        return false;
    }
    if (type == Qt::BlockingQueuedConnection && thread == QThread::currentThread()) {
        qWarning("MorvaneBackend: a blocking call of the endpoint worker from the playback "
                 "thread was refused");
        return false;
    }
    if (!QMetaObject::invokeMethod(worker_, std::move(call), type)) {
        qWarning("MorvaneBackend: a call of the endpoint worker could not be made");
        return false;
    }
    return true;
}

MorvaneBackend::~MorvaneBackend()
{
    tearDown();
}

AbstractPlaybackBackend::PlayResult MorvaneBackend::play(SharedMediaPointer media)
{
    DEBUG_SCOPE();
    ++playRequests_;
    deferredRequests_.clear();
    deferredSeeks_.clear();
    const bool currentMediaAtEnd = currentMediaAtEnd_;
    currentMediaAtEnd_ = false;
    endOfMediaPending_ = false;
    endHeardTimer_.stop();
    if (media && prefetchedMediaId_ != 0 && prefetchedMediaId_ == media->mediaID()) {
        debugPrint(QStringLiteral("Media was prefetched, switching sources..."));
        // A play still opening is superseded.
        playOpening_.reset();
        prefetchedMediaId_ = 0;
        // The gapless source holds the prefetched source as its next one and
        // switches to it by itself when the current source runs dry.
        if (!currentMediaAtEnd && gaplessSource_->nextSource()) {
            // Chosen while the current media still plays, not reached by its
            // end: what is queued of the current one goes, and the prefetched
            // one starts now.
            forcedFlushBuffersAndRequestLowLatencyAndSuspend();
            gaplessSource_->switchToNextSource();
        } else if (!gaplessPlaybackEnabled_) {
            // Without gapless playback the end of a track is reported during
            // the pause after it, before the gapless source has taken the
            // next one; a prefetch for the track after this one would replace
            // it there. This media plays from now on.
            gaplessSource_->switchToNextSource();
        }
        startCurrentSource(media);
        return PlayResultOk;
    }

    debugPrint(QStringLiteral("Media was not prefetched, initializing..."));
    prefetchedMediaId_ = 0;
    // A source prefetched for another media would follow this one
    // unannounced (without gapless playback it is still held during the
    // pause after a track, when the next media may be another).
    gaplessSource_->setNextSource(nullptr);
    forcedFlushBuffersAndRequestLowLatencyAndSuspend();
    // What plays before is silent now; its time is not reported on while the
    // new media opens.
    playTimeTimer_.stop();
    if (!media) {
        cancelOpenings();
        return refusePlay(PlayResultInitializationFailed);
    }
    if (prefetchOpening_ && prefetchOpening_->mediaId == media->mediaID()) {
        // Its prefetch is still opening: that opening serves the play.
        playOpening_ = std::exchange(prefetchOpening_, nullptr);
        playOpening_->media = media;
    } else {
        cancelOpenings();
        playOpening_ = startOpening(media);
    }
    return PlayResultPending;
}

void MorvaneBackend::startCurrentSource(const SharedMediaPointer &media)
{
    startTrackTime(media);
    playTimeTimer_.start(playTimeIntervalMs_);

    streamInfo_.clear();
    streamInfo_.insert(QStringLiteral("media.name"),
                       QStringLiteral("'%1' by '%2'").arg(media->title(), media->artist()));
    streamInfo_.insert(QStringLiteral("media.artist"), media->artist());
    streamInfo_.insert(QStringLiteral("media.title"), media->title());

    internalPlay();
    // A prefetched media has been read on since the gapless source took it,
    // and what is queued of the media before it is still to be heard.
    resyncPlayTimeToCurrentPosition();
    QTimer::singleShot(1, this, &MorvaneBackend::timedStartPlayback);
}

AbstractPlaybackBackend::PlayResult MorvaneBackend::refusePlay(PlayResult result)
{
    // The output was flushed and suspended for the new media: what played
    // before cannot go on where it was, so playback ends here and says so,
    // rather than looking as if it still played.
    deferredRequests_.clear();
    deferredSeeks_.clear();
    internalStop();
    emit errorMessage(playResultMessage(result));
    return result;
}

void MorvaneBackend::openingFinished(const std::shared_ptr<DecoderOpening> &opening)
{
    DEBUG_SCOPE();
    openings_.removeOne(opening);
    if (opening == playOpening_) {
        playOpening_.reset();
        finishPendingPlay(opening);
    } else if (opening == prefetchOpening_) {
        prefetchOpening_.reset();
        finishPrefetch(opening);
    } else {
        debugPrint(QStringLiteral("Dropping a stale opening."));
        delete std::exchange(opening->decoder, nullptr);
    }
}

void MorvaneBackend::finishPendingPlay(const std::shared_ptr<DecoderOpening> &opening)
{
    AudioSource *source = takeSource(*opening);
    if (!source) {
        emit playResultReady(refusePlay(opening->result));
        return;
    }
    gaplessSource_->setSource(source);
    // Seeks asked for while the media opened move it before the output
    // starts on it: a seek after the start would drop the start only once
    // the sink had begun to play it. They count from the media's start.
    startTrackTime(opening->media);
    resyncPlayTimeToCurrentPosition();
    const QList<std::function<void()>> seeks = std::exchange(deferredSeeks_, {});
    for (const std::function<void()> &seek : seeks)
        seek();
    startCurrentSource(opening->media);
    // The other requests made while the media opened follow its start, as
    // they would have followed a play() that answered at once; a request the
    // listeners make on the start comes first.
    const QList<std::function<void()>> requests = std::exchange(deferredRequests_, {});
    const quint64 request = playRequests_;
    emit playResultReady(PlayResultOk);
    for (const std::function<void()> &deferred : requests) {
        if (playRequests_ != request)
            break;
        deferred();
    }
}

void MorvaneBackend::finishPrefetch(const std::shared_ptr<DecoderOpening> &opening)
{
    AudioSource *source = takeSource(*opening);
    if (!source) {
        debugPrint(QStringLiteral("Could not prefetch file due to error..."));
        return;
    }
    prefetchedMediaId_ = opening->mediaId;
    gaplessSource_->setNextSource(source);
    // The end waited for the sink to play out; now the gapless source goes on
    // with this media instead, so the end is told now (from the event loop,
    // not from within this call).
    if (endOfMediaPending_)
        QMetaObject::invokeMethod(this, &MorvaneBackend::sinkDrained, Qt::QueuedConnection);
}

void MorvaneBackend::prefetchNext(SharedMediaPointer media)
{
    DEBUG_SCOPE();
    // What was prefetched or is opening for a prefetch goes either way.
    prefetchOpening_.reset();
    prefetchedMediaId_ = 0;
    if (gaplessSource_)
        gaplessSource_->setNextSource(nullptr);
    if (!media) {
        debugPrint(QStringLiteral("Resetting the prefetched media."));
        return;
    }
    debugPrint(QString::asprintf("Prefetch next media: %d", media->mediaID()));
    prefetchOpening_ = startOpening(media);
}

void MorvaneBackend::cancelOpenings()
{
    // Still listed in openings_: their outcome is dropped when it arrives.
    playOpening_.reset();
    prefetchOpening_.reset();
    deferredRequests_.clear();
    deferredSeeks_.clear();
}

bool MorvaneBackend::deferWhileOpening(std::function<void()> request)
{
    if (!playOpening_)
        return false;
    deferredRequests_.append(std::move(request));
    return true;
}

bool MorvaneBackend::deferSeekWhileOpening(std::function<void()> seek)
{
    if (!playOpening_)
        return false;
    deferredSeeks_.append(std::move(seek));
    return true;
}

bool MorvaneBackend::isAvailable()
{
    return true;
}

AbstractPlaybackBackend::PlayState MorvaneBackend::playState()
{
    return playState_;
}

QObject *MorvaneBackend::queryInterface(const QString &interfaceName)
{
    DEBUG_SCOPE(QString::asprintf("interfaceName: %s", qPrintable(interfaceName)));
    if (interfaceName == QLatin1String("DEBUG_EndpointWorker")) {
        // The worker lives on the playback thread and can have no parent
        // here; the diagnostics know it is not theirs to keep.
        return worker_;
    }
    if (interfaceName == QLatin1String("Tests") && !tests_)
        tests_ = new MorvaneTests(this);

    const std::pair<QLatin1String, QObject *> interfaces[] = {
        { QLatin1String("TrebleEnhancer"), &trebleEnhancer_ },
        { QLatin1String("BassBoost"), &bassEnhancer_ },
        { QLatin1String("StereoEnhancer"), &stereoEnhancer_ },
        { QLatin1String("ParametricEqualizer"), &equalizer_ },
        { QLatin1String("VolumeAmplifier"), &volumeAmplifier_ },
        { QLatin1String("Balancer"), &balancer_ },
        { QLatin1String("Compressor"), &compressor_ },
        { QLatin1String("WaveformSampler"), &waveformSampler_ },
        { QLatin1String("FilterChain"), &filterChain_ },
        { QLatin1String("Mixer"), this },
        { QLatin1String("AudioOutput"), this },
        { QLatin1String("PluginManager"), &pluginManager_ },
        { QLatin1String("Tests"), tests_ },
    };
    for (const auto &[name, found] : interfaces) {
        if (interfaceName != name)
            continue;
        // The interface's engine hands these objects to QML, which would
        // take an object without parent for its own and delete it.
        if (!found->parent())
            debugFatal(QString::asprintf("No parent set on interface %s. Crash imminent.",
                                         qPrintable(interfaceName)));
        return found;
    }
    return AbstractPlaybackBackend::queryInterface(interfaceName);
}

bool MorvaneBackend::supportsVolume()
{
    if (!invokeWorker(&EndpointWorker::updateVolume))
        return false;
    return worker_->sinkHasVolume();
}

int MorvaneBackend::volume()
{
    if (!invokeWorker(&EndpointWorker::updateVolume))
        return -1;
    return worker_->volume();
}

void MorvaneBackend::setVolume(int percent)
{
    EndpointWorker *worker = worker_;
    callWorker([worker, percent] { worker->setVolume(percent); }, Qt::BlockingQueuedConnection);
}

void MorvaneBackend::setMinimalUpdateInterval(int msecs)
{
    playTimeIntervalMs_ = msecs;
    if (playTimeTimer_.isActive())
        playTimeTimer_.start(msecs);
    debugPrint(QString::asprintf("New minimal update interval: %d", msecs));
    AbstractPlaybackBackend::setMinimalUpdateInterval(msecs);
}

int MorvaneBackend::minimalUpdateInterval()
{
    return playTimeIntervalMs_;
}

bool MorvaneBackend::gaplessPlaybackEnabled() const
{
    return gaplessPlaybackEnabled_;
}

void MorvaneBackend::setGaplessPlaybackEnabled(bool enabled)
{
    if (enabled == gaplessPlaybackEnabled_)
        return;
    gaplessPlaybackEnabled_ = enabled;
    if (gaplessSource_)
        gaplessSource_->setGaplessPlaybackEnabled(enabled);
    emit gaplessPlaybackEnabledChanged();
}

bool MorvaneBackend::trimSilenceEnabled() const
{
    return trimSilenceEnabled_;
}

void MorvaneBackend::setTrimSilenceEnabled(bool enabled)
{
    if (enabled == trimSilenceEnabled_)
        return;
    trimSilenceEnabled_ = enabled;
    if (gaplessSource_) {
        gaplessSource_->visitSources([enabled](AudioSource *current, AudioSource *next) {
            if (auto *trimmed = qobject_cast<TrimmedSource *>(current))
                trimmed->setTrimmingEnabled(enabled);
            if (auto *trimmed = qobject_cast<TrimmedSource *>(next))
                trimmed->setTrimmingEnabled(enabled);
        });
    }
    emit trimSilenceEnabledChanged();
}

void MorvaneBackend::applySoundSettings(const SoundSettings &settings)
{
    setGaplessPlaybackEnabled(settings.gaplessPlayback());
    setTrimSilenceEnabled(settings.trimSilence());

    for (int band = 0; band < ParametricEqualizer::BandCount; ++band) {
        const float gain = float(settings.equalizerGain(band)) * equalizerGainPerHeardDB;
        // Every change of a gain clears the filter's histories, which can be
        // heard: only the bands that differ.
        if (equalizer_.gainDB(band) != gain)
            equalizer_.setGainDB(band, gain);
    }
    // A flat equaliser stays out of the chain, as it is at the start.
    if (equalizer_.isEnabled() == settings.equalizerFlat())
        equalizer_.setEnabled(!settings.equalizerFlat());

    applyBoost(bassEnhancer_, settings.bassBoost());
    applyBoost(trebleEnhancer_, settings.trebleBoost());
    stereoEnhancer_.setVolume(float(settings.stereoWidth()));
    balancer_.setStereoBalance(float(settings.balance()));
    if (balancer_.isEnabled() != (settings.balance() != 0))
        balancer_.setEnabled(settings.balance() != 0);
    if (compressor_.isEnabled() != settings.compressor())
        compressor_.setEnabled(settings.compressor());
}

QStringList MorvaneBackend::preferredDecoderOrder() const
{
    return preferredDecoderOrder_;
}

void MorvaneBackend::setPreferredDecoderOrder(const QStringList &order)
{
    preferredDecoderOrder_ = order;
    emit preferredDecoderOrderChanged();
}

QString MorvaneBackend::playResultMessage(PlayResult result)
{
    switch (result) {
    case PlayResultOk:
        return QString();
    case PlayResultMediaNotFound:
        return QStringLiteral("Could not find media file.");
    case PlayResultFormatNotSupported:
        return QStringLiteral("The format of the media file is not supported.");
    default:
        return QStringLiteral("Could not initialize the playback of this media file.");
    }
}

QVariantMap MorvaneBackend::getStats()
{
    QVariantMap stats;
    QVariantMap workerStats;
    if (invokeWorker(&EndpointWorker::updateStats))
        workerStats = worker_->stats();
    stats.insert(QStringLiteral("endpointWorker"), workerStats);
    return stats;
}

void MorvaneBackend::pause()
{
    DEBUG_SCOPE();
    if (deferWhileOpening([this] { pause(); }))
        return;
    if (playState_ == PlayStatePaused)
        internalPlay();
    else
        internalPause();
}

void MorvaneBackend::stop()
{
    DEBUG_SCOPE();
    ++playRequests_;
    internalStop();
}

void MorvaneBackend::seekRelativeSeconds(int seconds)
{
    DEBUG_SCOPE();
    if (deferSeekWhileOpening([this, seconds] { seekRelativeSeconds(seconds); }))
        return;
    // From what the listener hears now, not from where the source has read
    // to: that is ahead by all the sink holds, seconds on a sink alone.
    const qint64 position = heardPosition();
    if (position < 0)
        return;
    seekTo(position + qint64(seconds) * 1000);
}

void MorvaneBackend::seekAbsolutePercentage(int percent)
{
    DEBUG_SCOPE();
    if (deferSeekWhileOpening([this, percent] { seekAbsolutePercentage(percent); }))
        return;
    if (!hasCurrentSource())
        return;
    seekTo(gaplessSource_->length() * qint64(percent) / 100);
}

void MorvaneBackend::seekAbsoluteSeconds(int seconds)
{
    seekAbsoluteMilliseconds(qint64(seconds) * 1000);
}

void MorvaneBackend::seekAbsoluteMilliseconds(qint64 milliseconds)
{
    DEBUG_SCOPE();
    if (deferSeekWhileOpening([this, milliseconds] { seekAbsoluteMilliseconds(milliseconds); }))
        return;
    if (!hasCurrentSource())
        return;
    seekTo(milliseconds);
}

void MorvaneBackend::seekTo(qint64 ms)
{
    timedTrackSought_ = true;
    // The source that is sought decides where it ends.
    const qint64 length = gaplessSource_->length();
    const qint64 target = qMax<qint64>(0, length > 0 ? qMin(ms, length) : ms);
    // The source moves and the sink drops what it holds in one call on the
    // playback thread, which pulls nothing in between: all that is dropped
    // was read before the seek, and all that is written after it is read
    // from the target. Moved from here, the source could be pulled from
    // between the flush and the move, and the listener would hear the old
    // position after the seek or miss the start of the new one.
    // What the sink was given until the flush is counted there too, before
    // the playback thread writes anything from the target: the target is
    // heard once the sink has played all of it.
    GaplessSource *source = gaplessSource_;
    EndpointWorker *worker = worker_;
    qint64 givenUs = -1;
    const auto moveAndFlush = [source, worker, target, &givenUs] {
        source->seek(target);
        worker->flushAndRequestLowLatency();
        worker->updateProcessedUSeconds();
        givenUs = worker->sinkHasTiming() ? worker->processedUSeconds() : -1;
    };
    if (!callWorker(moveAndFlush, Qt::BlockingQueuedConnection))
        gaplessSource_->seek(target);
    resyncPlayTime(target, givenUs);
}

qint64 MorvaneBackend::clampedToTrack(qint64 ms) const
{
    if (timedLength_ > 0)
        ms = qMin(ms, timedLength_);
    return qMax<qint64>(ms, 0);
}

void MorvaneBackend::startTrackTime(const SharedMediaPointer &media)
{
    timedMedia_ = media;
    timedSource_ = nullptr;
    timedLength_ = -1;
    timedLengthImplausible_ = false;
    timedTrackSought_ = false;
    if (!gaplessSource_)
        return;
    qint64 stated = -1;
    gaplessSource_->visitSources([this, &stated](AudioSource *current, AudioSource *) {
        timedSource_ = current;
        if (current)
            stated = current->length();
    });
    if (media && lengthTheFileHolds(*media, stated) >= 0)
        timedLengthImplausible_ = true;
    else if (stated > 0)
        timedLength_ = stated;
}

bool MorvaneBackend::lookAtTrack(qint64 *position)
{
    bool playing = false;
    qint64 at = -1;
    // One look under the lock: the playback thread releases an ended source,
    // or goes on to the next track, at any moment.
    gaplessSource_->visitSources([this, &playing, &at](AudioSource *current, AudioSource *) {
        playing = current != nullptr;
        if (!current || current != timedSource_) {
            // The track whose time is told has been read to its end.
            at = timedLength_;
            return;
        }
        const qint64 length = current->length();
        if (length > 0 && !timedLengthImplausible_)
            timedLength_ = length;
        at = current->position();
    });
    if (position)
        *position = at;
    return playing;
}

void MorvaneBackend::requestLowLatency()
{
    postToWorker(&EndpointWorker::requestLowLatency);
}

void MorvaneBackend::forcedFlushBuffersAndRequestLowLatency()
{
    invokeWorker(&EndpointWorker::forcedFlushAndRequestLowLatency);
}

void MorvaneBackend::flushBuffersAndRequestLowLatency()
{
    postToWorker(&EndpointWorker::flushAndRequestLowLatency);
}

void MorvaneBackend::timedStartPlayback()
{
    emit newMediaStarted();
}

void MorvaneBackend::emitCurrentPlayTime()
{
    // Once the end of the track has been told, the current source may
    // already be the next track, whose time starts with the play() of it.
    // Until then the time told is still this track's, and its length holds:
    // the playback thread may end the track while this waits for the worker
    // below. An end that waits to be heard is still to come: its time goes
    // on with what the sink plays, after the source has gone.
    qint64 sourcePosition = -1;
    if (!gaplessSource_ || (currentMediaAtEnd_ && !endOfMediaPending_))
        return;
    if (!lookAtTrack(&sourcePosition) && !endOfMediaPending_) {
        // The source has just been read to its end, and the end, on its way
        // from the playback thread, is not known here yet. The next look
        // comes at the interval, not after the wait for a second's turn set
        // at the last report: the second heard meanwhile would go untold.
        if (playTimeTimer_.isActive())
            playTimeTimer_.start(playTimeIntervalMs_);
        return;
    }

    qint64 position;
    if (playTimeBaseUSeconds_ == -1) {
        if (sourcePosition < 0)
            return;
        position = clampedToTrack(sourcePosition);
    } else {
        const qint64 now = playedUSeconds();
        position = positionHeardAt(now);
        if (playState_ == PlayStatePlaying && now == lastProcessedUSeconds_
            && now > playTimeBaseUSeconds_) {
            // The sink has not reported progress since the last report,
            // having played this track before: the server suspended it. Not
            // before the first of the track is heard: an idle sink plays out
            // what it mixed ahead before it comes to the track.
            position += playTimeClock_.elapsed();
        } else {
            lastProcessedUSeconds_ = now;
            playTimeClock_.restart();
        }
        position = clampedToTrack(position);
        // While the track plays on, the time never goes back: the wall clock
        // may have run ahead of a sink that then catches up.
        if (playState_ == PlayStatePlaying)
            position = qMax(position, lastReportedPosition_);
    }
    const bool moving = position > lastReportedPosition_;
    lastReportedPosition_ = position;
    emit currentPlayTime(int(position / 1000));
    if (playState_ == PlayStatePlaying && playTimeBaseUSeconds_ != -1
        && playTimeTimer_.isActive()) {
        // While the time moves with what is heard, the next report comes
        // just after the next whole second is heard: a time shown at each
        // report then turns with the audio, not up to an interval late. No
        // sooner than the interval allows, and no later either: a turn
        // closer than that is told at the interval, late, rather than
        // skipped. Before the first sound the reports keep to the interval.
        qint64 next = playTimeIntervalMs_;
        if (moving)
            next = qMax<qint64>(next, 1000 - position % 1000 + secondTurnMarginMs);
        playTimeTimer_.start(int(next));
    }

    // A stream read through a download reports how far the download is. The
    // look-up runs under the gapless source's lock, so the source cannot be
    // released meanwhile.
    qint64 downloaded = -1;
    qint64 size = -1;
    gaplessSource_->visitSources([&downloaded, &size](AudioSource *current, AudioSource *) {
        auto *streamed = qobject_cast<NetworkStreamedFile *>(decoderInputDevice(current));
        if (streamed) {
            downloaded = streamed->downloadedLength();
            size = streamed->size();
        }
    });
    if (downloaded >= 0)
        emit streamingStateChanged(false, downloaded, size);
}

void MorvaneBackend::emitUpdateStreamInfo()
{
    EndpointWorker *worker = worker_;
    callWorker([worker, info = streamInfo_] { worker->updateStreamInfo(info); },
               Qt::QueuedConnection);
}

void MorvaneBackend::sourceEof(AudioSource *source, qint64 position)
{
    // Posted before a stop, arriving after it: nothing plays that could end.
    if (playState_ == PlayStateStopped)
        return;
    if (source == timedSource_)
        correctLengthToWhatPlayed(position);
    currentMediaAtEnd_ = true;
    if (prefetchedMediaId_ != 0 || !worker_) {
        // The gapless source goes on with the prefetched media: nothing is
        // waited for.
        emit endOfMedia();
        return;
    }
    // Nothing follows: the track's last sample is ahead of what the sink has
    // played, and a stop now would cut the tail. It is heard when the sink's
    // played clock comes to where it was written; the pause that follows a
    // track without gapless playback is not waited for. The drain still
    // plays out a tail too short for the stream's pre-buffer, and tells the
    // end on a sink without a clock.
    endOfMediaPending_ = true;
    endHeardAtUSeconds_ = processedUSecondsAtLastEnd();
    if (!postToWorker(&EndpointWorker::drain)) {
        // No drained() will come: the end is reported now rather than never.
        tellPendingEnd();
        return;
    }
    checkEndHeard();
}

void MorvaneBackend::correctLengthToWhatPlayed(qint64 position)
{
    // Played on past what the decoder stated (a length guessed from the head
    // of the file), or stated more than the file can hold: what played is
    // the length.
    const bool tooShort = timedLength_ > 0 && position > timedLength_;
    // Ended well before what was stated (a length guessed from a head of
    // another bit rate, a file cut short): counted from the start without a
    // seek, what played is the length. Only a local file: a download that
    // broke off ends a stream early too. Within a second the stated length
    // stands; decoders estimate some formats' lengths that closely.
    const bool tooLong = timedLength_ > 0 && position > 0 && !timedTrackSought_
            && timedLength_ - position > lengthToleranceMs && timedMedia_
            && isLocalFile(timedMedia_->location());
    if (!tooShort && !tooLong && !timedLengthImplausible_)
        return;
    timedLengthImplausible_ = false;
    timedLength_ = position;
    if (timedMedia_)
        updateMediaLength(timedMedia_, position);
}

qint64 MorvaneBackend::processedUSecondsAtLastEnd()
{
    if (!worker_ || !worker_->sinkHasTiming())
        return -1;
    // Asked on the playback thread between two pulls, where what the sink
    // has taken and what the gapless source handed out since the end belong
    // together; every sample pulled was written.
    EndpointWorker *worker = worker_;
    GaplessSource *gapless = gaplessSource_;
    qint64 after = -1;
    if (!callWorker(
                [worker, gapless, &after] {
                    worker->updateProcessedUSeconds();
                    after = gapless->samplesAfterLastEnd();
                },
                Qt::BlockingQueuedConnection)
        || after < 0) {
        return -1;
    }
    const qint64 perSecond = qint64(requiredFormat_.sampleRate) * requiredFormat_.channels;
    if (perSecond <= 0)
        return -1;
    return worker_->processedUSeconds() - after * 1000000 / perSecond;
}

void MorvaneBackend::checkEndHeard()
{
    endHeardTimer_.stop();
    // While paused the clock stands; the resume looks again.
    if (!endOfMediaPending_ || endHeardAtUSeconds_ < 0 || playState_ != PlayStatePlaying)
        return;
    const qint64 played = playedUSeconds();
    if (played < 0)
        return;
    const qint64 remaining = endHeardAtUSeconds_ - played;
    if (remaining <= 0) {
        tellPendingEnd();
        return;
    }
    // Due then, unless the stream runs dry or the sink stands still
    // meanwhile: looked at again at least twice a second.
    endHeardTimer_.start(int(qMin<qint64>(remaining / 1000 + 1, 500)));
}

void MorvaneBackend::sinkDrained()
{
    if (endOfMediaPending_)
        tellPendingEnd();
}

void MorvaneBackend::tellPendingEnd()
{
    // The last report is of the end the listener hears now.
    if (playState_ == PlayStatePlaying)
        emitCurrentPlayTime();
    endOfMediaPending_ = false;
    endHeardTimer_.stop();
    emit endOfMedia();
}

void MorvaneBackend::outputFailed(const QString &message)
{
    DEBUG_SCOPE(message);
    // Posted from the playback thread: a stop, or a start that has opened a
    // new stream since, made it old news.
    if (playState_ == PlayStateStopped || !worker_ || !worker_->outputHasFailed())
        return;
    if (endOfMediaPending_) {
        // The last track was read to its end and its tail was playing out:
        // the tail is lost, and the track is over.
        endOfMediaPending_ = false;
        emit errorMessage(message);
        emit endOfMedia();
        return;
    }
    const bool playing = playState_ == PlayStatePlaying;
    // What the output held went with it: playback goes on from what the
    // listener heard.
    const qint64 heard = heardPosition();
    if (playing)
        internalPause();
    if (heard >= 0 && hasCurrentSource()) {
        gaplessSource_->seek(heard);
        resyncPlayTime(heard);
    }
    // A pause lost nothing that a resume would not find again.
    if (playing)
        emit errorMessage(message);
}

void MorvaneBackend::internalPlay()
{
    DEBUG_SCOPE();
    playTimeTimer_.start(playTimeIntervalMs_);
    powerSavingTimer_.stop();
    resourceReleaseTimer_.stop();
    // Playback does not wait for the grant.
    ResourcePolicyHandler::instance()->acquire();
    invokeWorker(&EndpointWorker::resume);
    streamInfoTimer_.start();
    playState_ = PlayStatePlaying;
    resyncPlayTimeToCurrentPosition();
    emit playStatusChanged(PlayStatePlaying);
    if (endOfMediaPending_)
        checkEndHeard();
}

void MorvaneBackend::internalPause()
{
    DEBUG_SCOPE();
    streamInfoTimer_.stop();
    invokeWorker(&EndpointWorker::suspend);
    resourceReleaseTimer_.start();
    powerSavingTimer_.start();
    playTimeTimer_.stop();
    playState_ = PlayStatePaused;
    emitCurrentPlayTime();
    emit playStatusChanged(PlayStatePaused);
}

void MorvaneBackend::internalStop()
{
    DEBUG_SCOPE();
    streamInfoTimer_.stop();
    invokeWorker(&EndpointWorker::stop);
    cancelOpenings();
    endOfMediaPending_ = false;
    endHeardTimer_.stop();
    currentMediaAtEnd_ = false;
    if (gaplessSource_) {
        gaplessSource_->setSource(nullptr);
        gaplessSource_->setNextSource(nullptr);
        // The prefetched source is gone with it; a later play of that media
        // must go through the trial again instead of finding nothing.
        prefetchedMediaId_ = 0;
    }
    startTrackTime({});
    resourceReleaseTimer_.start();
    powerSavingTimer_.stop();
    if (playState_ != PlayStateStopped) {
        playState_ = PlayStateStopped;
        emit playStatusChanged(PlayStateStopped);
    }
    playTimeTimer_.stop();
}

void MorvaneBackend::forcedFlushBuffersAndRequestLowLatencyAndSuspend()
{
    invokeWorker(&EndpointWorker::forcedFlushAndRequestLowLatencyAndSuspend);
}

void MorvaneBackend::handleResourceReleaseTimerTimeout()
{
    ResourcePolicyHandler::instance()->release();
}

void MorvaneBackend::handlePausedStatePowerSaving()
{
    DEBUG_SCOPE();
    // Stopping the sink drops what it holds and has not played; playback
    // goes on later from what the listener heard last, not from where the
    // decoder stopped reading.
    const qint64 heard = heardPosition();
    invokeWorker(&EndpointWorker::stop);
    if (heard >= 0 && hasCurrentSource()) {
        timedTrackSought_ = true;
        gaplessSource_->seek(heard);
        resyncPlayTime(heard);
    }
    // The stopped sink dropped the rest of an ended track, and its clock
    // starts again from nothing: the end is told as soon as playback
    // resumes.
    if (endOfMediaPending_)
        endHeardAtUSeconds_ = 0;
}

void MorvaneBackend::handleCompressorEnabledChanged()
{
    volumeAmplifier_.setAntiClipThreshold(compressor_.isEnabled() ? compressor_.threshold() : 1.0f);
}

bool MorvaneBackend::invokeWorker(void (EndpointWorker::*slot)())
{
    return callWorker(slot, Qt::BlockingQueuedConnection);
}

bool MorvaneBackend::postToWorker(void (EndpointWorker::*slot)())
{
    return callWorker(slot, Qt::QueuedConnection);
}

qint64 MorvaneBackend::processedUSeconds()
{
    if (!worker_ || !worker_->sinkHasTiming())
        return -1;
    // A stale copy would move the play time by what the sink played since.
    if (!invokeWorker(&EndpointWorker::updateProcessedUSeconds))
        return -1;
    return worker_->processedUSeconds();
}

qint64 MorvaneBackend::playedUSeconds()
{
    const qint64 processed = processedUSeconds();
    if (processed < 0)
        return -1;
    return processed - worker_->queuedUSeconds();
}

void MorvaneBackend::resyncPlayTime(qint64 ms, qint64 givenUs)
{
    // Asked for a position (a seek after the flush, or what was heard before
    // the sink stopped): the listener hears it once the sink has played
    // what it was given before, which a flush leaves mixed ahead of what
    // it plays. Until then the time stays there.
    playTimeBaseUSeconds_ = givenUs >= 0 ? givenUs : processedUSeconds();
    if (playTimeBaseUSeconds_ < 0)
        playTimeBaseUSeconds_ = playedUSeconds();
    playTimeBasePosition_ = clampedToTrack(ms);
    playTimeWaitsForBase_ = true;
    restartPlayTimeCount();
}

void MorvaneBackend::resyncPlayTimeToCurrentPosition()
{
    // The current source's position is where its reading stopped, the end
    // of what the sink was given: it is heard once the sink has played
    // everything processed until now.
    const qint64 position = currentPosition();
    playTimeBaseUSeconds_ = processedUSeconds();
    playTimeBasePosition_ = clampedToTrack(position < 0 ? 0 : position);
    playTimeWaitsForBase_ = false;
    restartPlayTimeCount();
}

qint64 MorvaneBackend::positionHeardAt(qint64 playedUs) const
{
    qint64 since = playedUs - playTimeBaseUSeconds_;
    if (playTimeWaitsForBase_)
        since = qMax<qint64>(0, since);
    return playTimeBasePosition_ + since / 1000;
}

void MorvaneBackend::restartPlayTimeCount()
{
    lastProcessedUSeconds_ = 0;
    lastReportedPosition_ = 0;
    playTimeClock_.restart();
}

qint64 MorvaneBackend::heardPosition()
{
    if (!hasCurrentSource())
        return -1;
    if (playTimeBaseUSeconds_ == -1)
        return currentPosition();
    const qint64 played = playedUSeconds();
    if (played < 0)
        return currentPosition();
    // Rounded up: the frames of the millisecond begun were heard, and a
    // playback that goes on from here would play them again.
    return clampedToTrack(positionHeardAt(played + 999));
}

qint64 MorvaneBackend::currentPosition() const
{
    if (!hasCurrentSource())
        return -1;
    return gaplessSource_->position();
}

bool MorvaneBackend::hasCurrentSource() const
{
    return gaplessSource_ && gaplessSource_->source();
}
