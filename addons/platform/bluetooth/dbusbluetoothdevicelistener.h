#pragma once

#include <QObject>
#include <QVariantList>

class DBusBluetoothDeviceListenerPrivate;
class QThread;

// Lists the Bluetooth devices of the default adapter, as BlueZ 4 on the
// system bus knows them, for the interface: all devices and the connected
// ones, each a record with "name", "alias", "address", "connected" and
// "path". The lists are filled by updateDeviceList() and refreshed whenever a
// device's "Connected" property changes; deviceListChanged() follows every
// refresh, also one that found nothing.
//
// Every D-Bus call blocks, so all of them run on a worker thread of its own
// ("DBusBluetoothWorkerThread") through the private object, which lives
// there; the listener keeps copies for the interface. Each call gives up
// after callTimeout(). Destruction waits for a running refresh only a short
// while: a worker stuck in a call is left to finish and clean up by itself,
// so a stalled daemon cannot hold up shut-down.
//
// Threads: the listener and its copies live on the GUI thread, which reads
// them without a lock. The private object's lock guards its two lists, and is
// held only while they are written or copied, never across a D-Bus call.
class DBusBluetoothDeviceListener : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList connectedDevices READ connectedDevices NOTIFY deviceListChanged)
    Q_PROPERTY(QVariantList allDevices READ allDevices NOTIFY deviceListChanged)

public:
    explicit DBusBluetoothDeviceListener(QObject *parent = nullptr);
    ~DBusBluetoothDeviceListener() override;

    QVariantList connectedDevices() const { return connectedDevices_; }
    QVariantList allDevices() const { return allDevices_; }

    // Queues a refresh on the worker thread and returns at once.
    Q_INVOKABLE void updateDeviceList();

    // How long one call to BlueZ may take, in milliseconds; for calls made
    // from now on.
    int callTimeout() const;
    void setCallTimeout(int msecs);

    // Worker threads of any listener that have not finished yet, abandoned
    // ones included.
    static int runningWorkerCount();

signals:
    void deviceListChanged();

private slots:
    void handleDeviceListChanged();

private:
    QThread *thread_;
    DBusBluetoothDeviceListenerPrivate *d_;
    QVariantList allDevices_;
    QVariantList connectedDevices_;
};
