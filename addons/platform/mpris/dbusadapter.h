#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>

// The player's own small service on the session bus, "net.nimbrel.vellora"
// at "/net/nimbrel/vellora": no methods and no properties, only the signal
// "startedUp" once the player core is up (sent from the constructor) and
// "quitting" when the watched object (the playback controller) is destroyed
// at shut-down. When the name is taken or there is no bus it warns and goes
// on; the signals then reach whoever listens to this connection, if anyone.
//
// The watched object is not owned. The adapter is never deleted before the
// process ends.
//
// Threads: the GUI thread only; no locks.
class DBusAdapter : public QObject
{
    Q_OBJECT

public:
    DBusAdapter(QObject *parent, QObject *watched);

signals:
    void startedUp();
    void quitting();

private:
    QObject *watched_;
};

// Relays the adapter's two signals as the interface "net.nimbrel.vellora".
class VelloraAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.nimbrel.vellora")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"net.nimbrel.vellora\">\n"
                "    <signal name=\"startedUp\"/>\n"
                "    <signal name=\"quitting\"/>\n"
                "  </interface>\n")

public:
    explicit VelloraAdaptor(DBusAdapter *parent);

signals:
    void startedUp();
    void quitting();
};
