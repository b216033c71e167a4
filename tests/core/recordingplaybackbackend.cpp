#include "recordingplaybackbackend.h"

#include "media.h"

namespace {

QString describe(const SharedMediaPointer &media)
{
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
}

void RecordingPlaybackBackend::pause()
{
    calls.append(QStringLiteral("pause"));
    if (playState_ == PlayStatePlaying)
        setPlayState(PlayStatePaused);
    else if (playState_ == PlayStatePaused)
        setPlayState(PlayStatePlaying);
}

void RecordingPlaybackBackend::stop()
{
    calls.append(QStringLiteral("stop"));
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
    return new RecordingPlaybackBackend;
}
