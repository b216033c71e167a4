#pragma once

#include <QDBusAbstractInterface>
#include <QDBusContext>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>

// A plain proxy of one BlueZ object. Unlike QDBusInterface it does not ask
// the object for its introspection data when made, a blocking call that
// would ignore our time-out; every call names its method and is checked by
// the reply type the caller expects.
class BluezInterface : public QDBusAbstractInterface
{
    Q_OBJECT

public:
    BluezInterface(const QString &path, const char *interface, QObject *parent = nullptr);
};

// The listener's worker: connects to BlueZ, fetches the devices and keeps
// the two lists. Made on the GUI thread and moved to the worker thread, where
// every slot and invokable runs.
//
// Connection to BlueZ happens 6 s after the worker started or on the first
// refresh, whichever comes first, and once only.
//
// Threads: the worker thread, except the lists, which the GUI thread copies
// under lock_. lock_ guards allDevices_ and connectedDevices_ and nothing
// else; it is never held across a D-Bus call, so the GUI thread never waits
// for BlueZ. callTimeout_ is atomic, set from the GUI thread.
class DBusBluetoothDeviceListenerPrivate : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    DBusBluetoothDeviceListenerPrivate();

    Q_INVOKABLE void updateDeviceList();

    QString defaultAdapterPath();
    QVariantMap fetchDeviceProperties(const QString &path);
    QVariantList fetchDevices();

    // Copies both lists (GUI thread).
    void copyLists(QVariantList *all, QVariantList *connected) const;

    std::atomic<int> callTimeout_{ 10000 };
    // Single shot, 6 s; started by the listener once the object is on the
    // worker thread.
    QTimer startUpTimer_;

signals:
    void deviceListChanged();

private slots:
    void initialize();
    void devicePropertyChanged(const QString &name, const QDBusVariant &value);
    void adapterPropertyChanged(const QString &name, const QDBusVariant &value);

private:
    mutable QRecursiveMutex lock_;
    BluezInterface *manager_ = nullptr;
    BluezInterface *adapter_ = nullptr;
    QVariantList allDevices_;
    QVariantList connectedDevices_;
};
