#include "publishaddon.h"

#include "contextprovider.h"
#include "media.h"
#include "mediafunctions.h"
#include "playback/playbackcontroller.h"
#include "singletoncreators.h"

#include <QUrl>

REGISTER_SINGLETON(PublishAddOn)

PublishAddOn::PublishAddOn()
{
    qDebug("Registering PublishAddOn");
}

void PublishAddOn::hookPlaybackController(PlaybackController *controller)
{
    if (controller_)
        disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;

    // The service and property are made once: a second controller handed
    // over publishes under the same key. They go with the add-on at process
    // exit.
    if (!service_) {
        service_ = new ContextProvider::Service(QDBusConnection::SessionBus,
                                                QStringLiteral("net.nimbrel.Vellora"), this);
        property_ =
                new ContextProvider::Property(*service_, QStringLiteral("Media.NowPlaying"), this);
    }

    if (!controller)
        return;
    connect(controller, &PlaybackController::newMediaStarted, this,
            &PublishAddOn::updateNowPlaying);
    connect(controller, &PlaybackController::playbackStopped, this,
            &PublishAddOn::updateNowPlaying);
}

QVariantMap PublishAddOn::nowPlayingOf(const Media &media)
{
    const QString &location = media.location();
    const QUrl url = isLocalFile(location) ? QUrl::fromLocalFile(location) : QUrl(location);
    return {
        { QStringLiteral("album"), media.album() },
        { QStringLiteral("artist"), media.albumArtist() },
        { QStringLiteral("title"), media.title() },
        { QStringLiteral("duration"), media.length() },
        { QStringLiteral("resource"), url.toString() },
        { QStringLiteral("genre"), media.genre() },
    };
}

void PublishAddOn::updateNowPlaying()
{
    if (!controller_ || !property_)
        return;
    if (controller_->playStatus() == PlaybackController::PlayStatusStopped) {
        property_->unsetValue();
        return;
    }
    // Playing or paused with no media to show (an item without database, a
    // media that could not be found): withdrawing the value tells
    // subscribers the truth, an empty record would not.
    const SharedMediaPointer media = controller_->activePlayListItem()->media();
    if (!media) {
        property_->unsetValue();
        return;
    }
    property_->setValue(nowPlayingOf(*media));
}
