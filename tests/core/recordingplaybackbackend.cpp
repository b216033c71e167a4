/*
 * Records every call of the playback interface as a line in calls and simulates an engine's play
 * state and signals. play() either answers at once or, with starts pending, stores the media until
 * finishPendingStart() answers it. prefetchNext() lets the next play() of that media skip the
 * pending step. playRequests_ is shared by play() and stop(), so deferred pauses are abandoned
 * once either is called again.
 */
#include "recordingplaybackbackend.h"

#include "media.h"

#include <QMetaObject>

#include <utility>

namespace {

QString describe(const SharedMediaPointer &media)
{
    // A missing media is recorded as "null", so a call reads, for example, "play null".
    return media ? QString::number(media->mediaID()) : QStringLiteral("null");
}

} // namespace

RecordingPlaybackBackend::RecordingPlaybackBackend(QObject *parent)
    : AbstractPlaybackBackend(parent)
{
}

RecordingPlaybackBackend::~RecordingPlaybackBackend() = default;

AbstractPlaybackBackend::PlayResult RecordingPlaybackBackend::play(SharedMediaPointer media)
{
    calls.append(QStringLiteral("play ") + describe(media));
    ++playRequests_;
    // Each new play overtakes an earlier pending start and discards the pauses deferred for it.
    dropPendingStart();
    const bool prefetched =
            media && prefetchedMediaId_ != 0 && media->mediaID() == prefetchedMediaId_;
    // A prefetch serves only the very next play(), whether or not that play uses it.
    prefetchedMediaId_ = 0;
    // A null media never goes pending; it takes the immediate answer below.
    if (startsPending_ && media) {
        if (!prefetched) {
            pendingStart_ = media;
            return PlayResultPending;
        }
        startPlaying();
        return PlayResultOk;
    }
    if (playResult_ != PlayResultOk) {
        if (stopsBeforeRefusing_)
            setPlayState(PlayStateStopped);
        emit errorMessage(QStringLiteral("Cannot play media ") + describe(media));
        return playResult_;
    }
    setPlayState(PlayStatePlaying);
    return PlayResultOk;
}

void RecordingPlaybackBackend::prefetchNext(SharedMediaPointer media)
{
    calls.append(QStringLiteral("prefetchNext ") + describe(media));
    prefetchedMediaId_ = media ? media->mediaID() : 0;
}

bool RecordingPlaybackBackend::finishPendingStart()
{
    if (!pendingStart_)
        return false;
    const SharedMediaPointer media = std::exchange(pendingStart_, SharedMediaPointer());
    // The deferred pauses are taken before any signal, so listeners that pause again are not
    // counted twice.
    int pauses = std::exchange(deferredPauses_, 0);
    if (playResult_ != PlayResultOk) {
        setPlayState(PlayStateStopped);
        emit errorMessage(QStringLiteral("Cannot play media ") + describe(media));
        emit playResultReady(playResult_);
        return true;
    }
    startPlaying();
    // The listeners of the answer may ask for another start or a stop, which
    // the pauses asked for before must not follow.
    const quint64 request = playRequests_;
    emit playResultReady(PlayResultOk);
    // With two deferred pauses and no new request, playing goes to paused and back to playing; a
    // play() or stop() from a listener bumps playRequests_ and ends the loop.
    for (; pauses > 0 && request == playRequests_; --pauses)
        togglePause();
    return true;
}

void RecordingPlaybackBackend::startPlaying()
{
    // The engine reports playing at every start, also when it played before.
    playState_ = PlayStatePlaying;
    emit playStatusChanged(PlayStatePlaying);
    // Queued, so newMediaStarted() arrives only after playResultReady() and the pauses have been
    // handled.
    QMetaObject::invokeMethod(this, &RecordingPlaybackBackend::newMediaStarted,
                              Qt::QueuedConnection);
}

void RecordingPlaybackBackend::dropPendingStart()
{
    pendingStart_.reset();
    deferredPauses_ = 0;
}

void RecordingPlaybackBackend::pause()
{
    calls.append(QStringLiteral("pause"));
    if (pendingStart_) {
        // The pause waits until the pending start succeeds.
        ++deferredPauses_;
        return;
    }
    togglePause();
}

void RecordingPlaybackBackend::togglePause()
{
    // A stopped backend ignores pause.
    if (playState_ == PlayStatePlaying)
        setPlayState(PlayStatePaused);
    else if (playState_ == PlayStatePaused)
        setPlayState(PlayStatePlaying);
}

void RecordingPlaybackBackend::stop()
{
    calls.append(QStringLiteral("stop"));
    ++playRequests_;
    dropPendingStart();
    prefetchedMediaId_ = 0;
    setPlayState(PlayStateStopped);
}

void RecordingPlaybackBackend::seekRelativeSeconds(int seconds)
{
    calls.append(QStringLiteral("seekRelativeSeconds %1").arg(seconds));
}

void RecordingPlaybackBackend::seekAbsolutePercentage(int percent)
{
    calls.append(QStringLiteral("seekAbsolutePercentage %1").arg(percent));
}

void RecordingPlaybackBackend::seekAbsoluteSeconds(int seconds)
{
    calls.append(QStringLiteral("seekAbsoluteSeconds %1").arg(seconds));
}

void RecordingPlaybackBackend::setPlayState(PlayState state)
{
    // A stopped backend that is stopped again reports nothing.
    if (state == playState_)
        return;
    playState_ = state;
    emit playStatusChanged(state);
}

AbstractPlaybackBackend *RecordingBackendFactory::createBackend()
{
    ++createdCount;
    // The backend is created without a parent.
    return new RecordingPlaybackBackend;
}
