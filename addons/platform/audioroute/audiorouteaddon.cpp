/*
 * Connects the audio-route context and the Bluetooth listener to the QML view. Each of the two
 * steps is timed as its own start-up record in the performance data. Only the first hook makes the
 * provider and the listener; later hooks register the types again and publish the same objects.
 * The playback controller hook only passes the controller on to the context.
 */
#include "audiorouteaddon.h"

#include "audioroutecontext.h"
#include "audioroutecontextproviderharmattan.h"
#include "dbusbluetoothdevicelistener.h"
#include "performancedata.h"
#include "singletoncreators.h"

#include <QQmlContext>
#include <QQuickView>
#include <QtQml>

REGISTER_SINGLETON(AudioRouteAddOn)

namespace {

const QString startUpCategory = QStringLiteral("Start Up");
const QString runtimeDetail = QStringLiteral("runtime");

} // namespace

AudioRouteAddOn::AudioRouteAddOn()
{
    qDebug("Registering AudioRouteAddOn");
}

void AudioRouteAddOn::hookDeclarativeView(QQuickView *view)
{
    PerformanceDataManager *timing = PerformanceDataManager::instance();
    const QString providerRecord = QStringLiteral("AudioRouteContextProviderPlatform");
    // Start and stop must use the same category, record and detail strings to close the same
    // timing.
    timing->startDetail(startUpCategory, providerRecord, runtimeDetail);
    // A second view hook keeps the one provider: two would each feed the
    // context.
    if (!provider_)
        provider_ = new AudioRouteContextProviderHarmattan(this);
    // Under its own name, so that scripts read the routes by name
    // (AudioRouteContext.AudioRouteInternal); the one object is the context
    // property.
    qmlRegisterUncreatableType<AudioRouteContext>(
            "net.nimbrel.vellor", 1, 0, "AudioRouteContext",
            QStringLiteral("AudioRouteContext is offered as the context property "
                           "audioRouteContext."));
    // The type is registered even without a view; only the context property needs one.
    if (view)
        view->rootContext()->setContextProperty(QStringLiteral("audioRouteContext"),
                                                AudioRouteContext::instance());
    timing->stopDetail(startUpCategory, providerRecord, runtimeDetail);

    const QString listenerRecord = QStringLiteral("BluetoothDeviceListener");
    timing->startDetail(startUpCategory, listenerRecord, runtimeDetail);
    if (!listener_)
        listener_ = new DBusBluetoothDeviceListener();
    // Registered without a name: scripts can reach the listener's properties and signals but
    // cannot create one.
    qmlRegisterAnonymousType<DBusBluetoothDeviceListener>("Vellora", 1);
    if (view)
        view->rootContext()->setContextProperty(QStringLiteral("bluetoothDeviceListener"),
                                                listener_);
    timing->stopDetail(startUpCategory, listenerRecord, runtimeDetail);
}

void AudioRouteAddOn::hookPlaybackController(PlaybackController *controller)
{
    playbackController_ = controller;
    // The context keeps its own guarded pointer, so it sees null if the controller is deleted.
    AudioRouteContext::instance()->setPlaybackController(controller);
}

void AudioRouteAddOn::deinit()
{
    // The provider is not deleted here; it lives until its parent add-on goes. Clearing the
    // pointer lets a later view hook make a new listener.
    delete listener_;
    listener_ = nullptr;
}
