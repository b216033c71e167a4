// The Bluetooth device listener on the GUI thread and its worker, which
// makes every call to BlueZ 4 on a thread of its own.

#include "dbusbluetoothdevicelistener.h"
#include "dbusbluetoothdevicelistener_p.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

namespace {

const QString bluezService = QStringLiteral("org.bluez");
const QString propertyChangedSignal = QStringLiteral("PropertyChanged");

// A refresh that keeps the worker longer than this when the listener goes is
// left to finish on its own.
constexpr int shutDownWaitMs = 1000;

std::atomic<int> runningWorkers{ 0 };

} // namespace

BluezInterface::BluezInterface(const QString &path, const char *interface, QObject *parent)
    : QDBusAbstractInterface(bluezService, path, interface, QDBusConnection::systemBus(), parent)
{
}

DBusBluetoothDeviceListenerPrivate::DBusBluetoothDeviceListenerPrivate() : startUpTimer_(this)
{
    startUpTimer_.setSingleShot(true);
    connect(&startUpTimer_, &QTimer::timeout, this,
            &DBusBluetoothDeviceListenerPrivate::initialize);
    startUpTimer_.setInterval(6000);
}

void DBusBluetoothDeviceListenerPrivate::initialize()
{
    if (manager_ || adapter_)
        return;
    startUpTimer_.stop();

    manager_ = new BluezInterface(QStringLiteral("/"), "org.bluez.Manager", this);
    if (manager_->isValid()) {
        const QString adapterPath = defaultAdapterPath();
        if (!adapterPath.isNull()) {
            adapter_ = new BluezInterface(adapterPath, "org.bluez.Adapter", this);
            QDBusConnection::systemBus().connect(
                    bluezService, adapterPath, QStringLiteral("org.bluez.Adapter"),
                    propertyChangedSignal, this,
                    SLOT(adapterPropertyChanged(QString, QDBusVariant)));
        }
    }

    if (!QDBusConnection::systemBus().connect(
                bluezService, QString(), QStringLiteral("org.bluez.Device"), propertyChangedSignal,
                this, SLOT(devicePropertyChanged(QString, QDBusVariant))))
        qWarning("Cannot connect to org.bluez.Device::PropertyChanged signal.");
}

QString DBusBluetoothDeviceListenerPrivate::defaultAdapterPath()
{
    initialize();
    if (!manager_ || !manager_->isValid())
        return QString();
    manager_->setTimeout(callTimeout_);
    // QDBusReply checks the answer's type: anything but an object path is an
    // error, like no answer at all.
    const QDBusReply<QDBusObjectPath> reply = manager_->call(QStringLiteral("DefaultAdapter"));
    if (!reply.isValid())
        return QString();
    return reply.value().path();
}

QVariantMap DBusBluetoothDeviceListenerPrivate::fetchDeviceProperties(const QString &path)
{
    BluezInterface device(path, "org.bluez.Device");
    if (!device.isValid())
        return QVariantMap();
    device.setTimeout(callTimeout_);
    const QDBusReply<QVariantMap> reply = device.call(QStringLiteral("GetProperties"));
    if (!reply.isValid())
        return QVariantMap();
    const QVariantMap properties = reply.value();
    return {
        { QStringLiteral("name"), properties.value(QStringLiteral("Name")) },
        { QStringLiteral("alias"), properties.value(QStringLiteral("Alias")) },
        { QStringLiteral("address"), properties.value(QStringLiteral("Address")) },
        { QStringLiteral("connected"), properties.value(QStringLiteral("Connected")) },
    };
}

QVariantList DBusBluetoothDeviceListenerPrivate::fetchDevices()
{
    initialize();
    QVariantList devices;
    if (!adapter_ || !adapter_->isValid())
        return devices;
    adapter_->setTimeout(callTimeout_);
    const QDBusReply<QList<QDBusObjectPath>> reply = adapter_->call(QStringLiteral("ListDevices"));
    if (!reply.isValid())
        return devices;
    for (const QDBusObjectPath &path : reply.value()) {
        QVariantMap device = fetchDeviceProperties(path.path());
        device.insert(QStringLiteral("path"), path.path());
        devices.append(device);
    }
    return devices;
}

void DBusBluetoothDeviceListenerPrivate::updateDeviceList()
{
    // Fetched without the lock: the GUI thread takes it to copy the lists
    // and must never wait for BlueZ.
    const QVariantList all = fetchDevices();
    QVariantList connected;
    for (const QVariant &device : all) {
        if (device.toMap().value(QStringLiteral("connected")).toBool())
            connected.append(device);
    }
    {
        QMutexLocker locker(&lock_);
        allDevices_ = all;
        connectedDevices_ = connected;
    }
    emit deviceListChanged();
}

void DBusBluetoothDeviceListenerPrivate::copyLists(QVariantList *all, QVariantList *connected) const
{
    // Both under one lock, so that the copies come from the same refresh.
    QMutexLocker locker(&lock_);
    *all = allDevices_;
    *connected = connectedDevices_;
}

void DBusBluetoothDeviceListenerPrivate::devicePropertyChanged(const QString &name,
                                                               const QDBusVariant &)
{
    if (name == QLatin1String("Connected"))
        updateDeviceList();
}

void DBusBluetoothDeviceListenerPrivate::adapterPropertyChanged(const QString &,
                                                                const QDBusVariant &)
{
}

DBusBluetoothDeviceListener::DBusBluetoothDeviceListener(QObject *parent)
    : QObject(parent), thread_(new QThread), d_(nullptr)
{
    thread_->setObjectName(QStringLiteral("DBusBluetoothWorkerThread"));
    ++runningWorkers;
    connect(
            thread_, &QThread::finished, thread_, [] { --runningWorkers; }, Qt::DirectConnection);
    thread_->start(QThread::InheritPriority);

    d_ = new DBusBluetoothDeviceListenerPrivate;
    d_->moveToThread(thread_);
    // Started on the worker thread, which owns the timer: a timer moved while
    // running is handed over by a queued call that leaks when the thread ends
    // before it ran.
    QMetaObject::invokeMethod(&d_->startUpTimer_, qOverload<>(&QTimer::start));
    // The worker's private object goes when its thread ends, also when the
    // listener did not wait for that.
    connect(thread_, &QThread::finished, d_, &QObject::deleteLater);
    connect(d_, &DBusBluetoothDeviceListenerPrivate::deviceListChanged, this,
            &DBusBluetoothDeviceListener::handleDeviceListChanged);
}

DBusBluetoothDeviceListener::~DBusBluetoothDeviceListener()
{
    disconnect(d_, nullptr, this, nullptr);
    thread_->quit();
    if (thread_->wait(QDeadlineTimer(shutDownWaitMs))) {
        delete thread_;
        return;
    }

    // The worker waits for BlueZ. It quits once the call returns or times
    // out, and its thread object goes on the GUI thread after that.
    qWarning("The Bluetooth worker is still waiting for BlueZ; it is left to finish.");
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    if (thread_->isFinished()) {
        // Finished before the connection was made; a deleteLater posted in
        // between dies with the object.
        thread_->wait();
        delete thread_;
    }
}

void DBusBluetoothDeviceListener::updateDeviceList()
{
    QMetaObject::invokeMethod(d_, "updateDeviceList");
}

int DBusBluetoothDeviceListener::callTimeout() const
{
    return d_->callTimeout_;
}

void DBusBluetoothDeviceListener::setCallTimeout(int msecs)
{
    d_->callTimeout_ = msecs;
}

int DBusBluetoothDeviceListener::runningWorkerCount()
{
    return runningWorkers;
}

void DBusBluetoothDeviceListener::handleDeviceListChanged()
{
    d_->copyLists(&allDevices_, &connectedDevices_);
    emit deviceListChanged();
}
