#pragma once

#include "addon.h"
#include "playback/playbackcontroller.h"

#include <QPointer>
#include <QVariantMap>

class Media;

namespace ContextProvider {
class Property;
class Service;
} // namespace ContextProvider

// Publishes the track now playing as the context property "Media.NowPlaying"
// of the provider "net.nimbrel.Vellora", following the playback controller it
// is handed: a new media or a stop that leaves the controller playing or
// paused publishes the active item's media, a stop that leaves it stopped
// withdraws the value. Pausing and resuming publish nothing new.
//
// The context service and property are made by the playback hook and kept
// until the process ends; the controller is not owned.
//
// Threads: the GUI thread only; no locks.
class PublishAddOn : public AddOn
{
    Q_OBJECT

public:
    PublishAddOn();

    void hookPlaybackController(PlaybackController *controller) override;

    // The published map of a media: album, album artist (as "artist"),
    // title, whole seconds, the location as URL text and genre.
    static QVariantMap nowPlayingOf(const Media &media);

private slots:
    void updateNowPlaying();

private:
    QPointer<PlaybackController> controller_;
    ContextProvider::Service *service_ = nullptr;
    ContextProvider::Property *property_ = nullptr;
};
