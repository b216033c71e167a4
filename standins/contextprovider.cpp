#include "contextprovider.h"

#include "contextpropertystore.h"
#include "guardedglobalstatic.h"

namespace ContextProvider {

Service::Service(QDBusConnection::BusType busType, const QString &busName, QObject *parent)
    : QObject(parent), busType_(busType), busName_(busName)
{
}

Property::Property(Service &, const QString &key, QObject *parent) : QObject(parent), key_(key) { }

Property::~Property()
{
    // The store may be gone already when the property dies in the process
    // clean-up.
    if (!GuardedGlobalStatic<ContextPropertyStore>::isDestroyed())
        unsetValue();
}

void Property::setValue(const QVariant &value)
{
    ContextPropertyStore::instance()->setValue(key_, value);
}

void Property::unsetValue()
{
    ContextPropertyStore::instance()->unsetValue(key_);
}

} // namespace ContextProvider
