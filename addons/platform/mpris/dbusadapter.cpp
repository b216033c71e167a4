// The player's own D-Bus service: registration and the two announcements.

#include "dbusadapter.h"

#include <QDBusConnection>

namespace {
const char serviceName[] = "net.nimbrel.vellora";
const char objectPath[] = "/net/nimbrel/vellora";
} // namespace

DBusAdapter::DBusAdapter(QObject *parent, QObject *watched) : QObject(parent), watched_(watched)
{
    // Child adaptor that relays this object's two signals on the bus; its interface is exported
    // once the object is registered below.
    new VelloraAdaptor(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QLatin1String(serviceName)))
        qWarning("Cannot register service to %s.", serviceName);
    bus.registerObject(QLatin1String(objectPath), this);

    if (watched_)
        connect(watched_, &QObject::destroyed, this, &DBusAdapter::quitting);
    // Sent from the constructor, so only the adaptor's relay, set up above, passes it on; Qt
    // connections made after construction never see it.
    emit startedUp();
}

VelloraAdaptor::VelloraAdaptor(DBusAdapter *parent) : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}
