#pragma once

#include "addon.h"
#include "playback/playbackcontroller.h"

#include <QPointer>

class AudioRouteContextProviderHarmattan;
class DBusBluetoothDeviceListener;

// Publishes where sound goes (the AudioRouteContext, fed by the platform's
// route provider) as the context property "audioRouteContext" and hands it
// the playback controller, so that playback pauses when sound falls back to
// the loudspeaker. In the same view hook it makes the Bluetooth device
// listener and publishes it as "bluetoothDeviceListener".
//
// The provider is a child of the add-on; the listener has no parent and is
// deleted by deinit(), while the event loop can still run its clean-up.
//
// Threads: the GUI thread only; no locks.
class AudioRouteAddOn : public AddOn
{
    Q_OBJECT

public:
    AudioRouteAddOn();

    void hookDeclarativeView(QQuickView *view) override;
    void hookPlaybackController(PlaybackController *controller) override;
    void deinit() override;

    AudioRouteContextProviderHarmattan *provider() const { return provider_; }
    DBusBluetoothDeviceListener *bluetoothDeviceListener() const { return listener_; }

private:
    QPointer<PlaybackController> playbackController_;
    AudioRouteContextProviderHarmattan *provider_ = nullptr;
    DBusBluetoothDeviceListener *listener_ = nullptr;
};
