/*
 * Holds the current audio route and the connected device name, and emits a change signal only when
 * a value really changes. It pauses playback when sound moves to the loudspeaker from a known
 * route, if that option is on.
 */
#include "audioroutecontext.h"

#include "playback/playbackcontroller.h"

#include <QCoreApplication>

AudioRouteContext *AudioRouteContext::instance()
{
    // Dies with the application object, which outlives every user.
    static QPointer<AudioRouteContext> context;
    // The QPointer turns null once the context is deleted, so a later call makes a new one instead
    // of returning a dangling pointer.
    if (!context)
        context = new AudioRouteContext(QCoreApplication::instance());
    return context;
}

AudioRouteContext::AudioRouteContext(QObject *parent) : QObject(parent) { }

void AudioRouteContext::setPauseWhenReturningToInternalSpeaker(bool pause)
{
    if (pause == pauseWhenReturningToInternalSpeaker_)
        return;
    pauseWhenReturningToInternalSpeaker_ = pause;
    emit pauseWhenReturningToInternalSpeakerChanged();
}

void AudioRouteContext::setPlaybackController(PlaybackController *controller)
{
    playbackController_ = controller;
}

void AudioRouteContext::updateAudioRoute(AudioRouteContext::AudioRoute newRoute)
{
    // Example: Headphone to Internal pauses; Unknown to Internal only sets the route; the same
    // route twice does nothing.
    if (newRoute == currentAudioRoute_)
        return;
    // Paused before the change is announced, so that nobody listening to
    // the route hears a moment of loudspeaker.
    if (playbackController_ && pauseWhenReturningToInternalSpeaker_
        && newRoute == AudioRouteInternal && currentAudioRoute_ != AudioRouteUnknown)
        playbackController_->pauseCurrentPlayback();
    currentAudioRoute_ = newRoute;
    emit currentAudioRouteChanged();
}

void AudioRouteContext::updateConnectedDeviceName(const QString &deviceName)
{
    // Compared first, so a repeated device name emits nothing.
    if (deviceName == connectedDeviceName_)
        return;
    connectedDeviceName_ = deviceName;
    emit connectedDeviceNameChanged();
}
