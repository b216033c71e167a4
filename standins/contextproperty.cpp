#include "contextproperty.h"

#include "contextpropertystore.h"
#include "pulseaudiorouteprovider.h"

ContextProperty::ContextProperty(const QString &key, QObject *parent) : QObject(parent), key_(key)
{
    connect(ContextPropertyStore::instance(), &ContextPropertyStore::valueChanged, this,
            &ContextProperty::storeValueChanged);
    // The phone's audio policy publishes the route for everyone; on a desktop
    // our own provider does, started by the first subscriber, as the context
    // framework starts a provider on demand.
    if (key == PulseAudioRouteProvider::routeKey)
        PulseAudioRouteProvider::ensureRunning();
}

QVariant ContextProperty::value() const
{
    return ContextPropertyStore::instance()->value(key_);
}

void ContextProperty::storeValueChanged(const QString &key)
{
    if (key == key_)
        emit valueChanged();
}
