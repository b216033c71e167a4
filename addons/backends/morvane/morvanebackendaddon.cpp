// The engine's add-on: its registration at start-up and its backend factory.
#include "morvanebackendaddon.h"

#include "morvanebackend.h"
#include "playback/playbackbackendregistry.h"
#include "platform/resourcepolicyhandler.h"
#include "singletoncreators.h"

#include <QQmlContext>
#include <QQuickView>

REGISTER_SINGLETON(MorvaneBackendAddOn)

MorvaneBackendAddOn::MorvaneBackendAddOn()
{
    qDebug("Registering MorvaneBackendAddOn");
}

MorvaneBackendAddOn::~MorvaneBackendAddOn() = default;

void MorvaneBackendAddOn::hookDeclarativeView(QQuickView *view)
{
    // Any QML in this view can then reach the shared ResourcePolicyHandler by that name.
    view->rootContext()->setContextProperty(QStringLiteral("resourcePolicyHandler"),
                                            ResourcePolicyHandler::instance());
}

void MorvaneBackendAddOn::init()
{
    // The registry keeps this object as a factory, so it must outlive the registry's use of it.
    PlaybackBackendRegistry::instance()->registerFactory(this);
}

QString MorvaneBackendAddOn::name() const
{
    return QStringLiteral("Morvane");
}

QString MorvaneBackendAddOn::displayName() const
{
    return QStringLiteral("Morvane");
}

AbstractPlaybackBackend *MorvaneBackendAddOn::createBackend()
{
    // Each call builds a new backend, whose constructor starts its own playback thread; nothing
    // here keeps the pointer.
    return new MorvaneBackend;
}
