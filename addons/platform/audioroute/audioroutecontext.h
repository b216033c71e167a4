#pragma once

#include "playback/playbackcontroller.h"

#include <QObject>
#include <QPointer>
#include <QString>

// Where sound currently goes (loudspeaker, headset, headphones, Bluetooth),
// for the interface to show and for the player to pause by itself when sound
// would suddenly come out of the loudspeaker because headphones were pulled
// out or a Bluetooth device went away. A platform provider feeds the route
// through updateAudioRoute().
//
// A change out of AudioRouteUnknown never pauses: an unknown route may have
// been the loudspeaker already.
//
// One object per process (instance()), a child of the application object.
// The playback controller is not owned.
//
// Threads: the GUI thread only; no locks.
class AudioRouteContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AudioRoute currentAudioRoute READ currentAudioRoute NOTIFY currentAudioRouteChanged)
    Q_PROPERTY(bool pauseWhenReturningToInternalSpeaker READ pauseWhenReturningToInternalSpeaker
                       WRITE setPauseWhenReturningToInternalSpeaker NOTIFY
                               pauseWhenReturningToInternalSpeakerChanged)
    Q_PROPERTY(
            QString connectedDeviceName READ connectedDeviceName NOTIFY connectedDeviceNameChanged)

public:
    enum AudioRoute {
        AudioRouteUnknown = 0,
        AudioRouteInternal = 1,
        AudioRouteHeadset = 2,
        AudioRouteHeadphone = 3,
        AudioRouteBluetooth = 4
    };
    Q_ENUM(AudioRoute)

    static AudioRouteContext *instance();

    explicit AudioRouteContext(QObject *parent = nullptr);

    AudioRoute currentAudioRoute() const { return currentAudioRoute_; }
    bool pauseWhenReturningToInternalSpeaker() const
    {
        return pauseWhenReturningToInternalSpeaker_;
    }
    void setPauseWhenReturningToInternalSpeaker(bool pause);
    QString connectedDeviceName() const { return connectedDeviceName_; }
    PlaybackController *playbackController() const { return playbackController_; }
    void setPlaybackController(PlaybackController *controller);

signals:
    void currentAudioRouteChanged();
    void pauseWhenReturningToInternalSpeakerChanged();
    void connectedDeviceNameChanged();

public slots:
    void updateAudioRoute(AudioRouteContext::AudioRoute newRoute);
    void updateConnectedDeviceName(const QString &deviceName);

private:
    QPointer<PlaybackController> playbackController_;
    AudioRoute currentAudioRoute_ = AudioRouteUnknown;
    QString connectedDeviceName_;
    bool pauseWhenReturningToInternalSpeaker_ = true;
};
