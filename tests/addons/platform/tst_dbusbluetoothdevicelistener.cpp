/*
 * Tests DBusBluetoothDeviceListener against FakeBluez, a virtual object registered as org.bluez on
 * a second connection, "fakebluez", to a private dbus-daemon that initTestCase starts and makes
 * the process's system bus. An update calls DefaultAdapter on "/", ListDevices on the adapter and
 * GetProperties on each device from the listener's worker, which hands the lists back to the
 * listener, which then emits deviceListChanged. The fake records every call and answers it
 * normally, with an error, with a value of the wrong type, or holds it until release(). Since the
 * fake answers on the test's thread, the tests with held calls show that the listener's thread
 * never waits on its worker. cleanup waits until no worker runs, so none outlives the fake it was
 * calling.
 */
#include "dbusbluetoothdevicelistener.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// The path the fake gives from DefaultAdapter; ListDevices is answered on this path only.
const QString adapterPath = QStringLiteral("/org/bluez/1/hci0");

// What the fake BlueZ does with a call.
enum class Answer { Normal, Error, WrongType, Stall };

// A fake BlueZ 4 of our own, on its own connection to the test's system bus:
// the manager at "/", one adapter and the devices the test gives it. Each
// method can be made to answer with an error, with a value of the wrong type,
// or not at all until the test releases the held call.
class FakeBluez : public QDBusVirtualObject
{
    Q_OBJECT

public:
    // One device: its object path, the map GetProperties answers with, and how GetProperties is
    // answered.
    struct Device
    {
        QString path;
        QVariantMap properties;
        Answer answer = Answer::Normal;
    };

    // Read at every ListDevices and GetProperties, so a test may change it between updates, as
    // connectedChangeRefreshes does with Connected.
    QList<Device> devices;
    Answer defaultAdapter = Answer::Normal;
    Answer listDevices = Answer::Normal;
    // Every message received, as "member path", e.g. "ListDevices /org/bluez/1/hci0"; the tests
    // count these.
    QStringList calls;
    // Calls answered with Stall, which get no reply until release().
    QList<QDBusMessage> held;

    QString introspect(const QString &) const override { return QString(); }

    // Dispatches on member and path alone, without looking at the interface; anything else,
    // including waitForTheWorker's Echo and GetProperties on an unknown path, gets an
    // UnknownMethod error. It returns true for every message.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QString path = message.path();
        // Recorded before anything else, so refused and held calls are counted too.
        calls << member + QLatin1Char(' ') + path;
        if (member == QLatin1String("DefaultAdapter") && path == QLatin1String("/"))
            return answer(message, connection, defaultAdapter,
                          QVariant::fromValue(QDBusObjectPath(adapterPath)));
        if (member == QLatin1String("ListDevices") && path == adapterPath) {
            QList<QDBusObjectPath> paths;
            for (const Device &device : devices)
                paths << QDBusObjectPath(device.path);
            return answer(message, connection, listDevices, QVariant::fromValue(paths));
        }
        if (member == QLatin1String("GetProperties")) {
            for (const Device &device : devices) {
                if (device.path == path)
                    return answer(message, connection, device.answer, device.properties);
            }
        }
        // The reply Echo gets; waitForTheWorker accepts any answer.
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }

    // Answers the held calls as they would have been answered.
    void release(const QDBusConnection &connection)
    {
        // The held list is taken out and emptied before any reply is sent.
        const QList<QDBusMessage> messages = std::exchange(held, {});
        for (const QDBusMessage &message : messages) {
            QList<QDBusObjectPath> paths;
            for (const Device &device : devices)
                paths << QDBusObjectPath(device.path);
            // A held ListDevices gets the current devices whatever listDevices says now; any other
            // held call, DefaultAdapter or GetProperties, gets an error.
            if (message.member() == QLatin1String("ListDevices"))
                connection.send(message.createReply(QVariant::fromValue(paths)));
            else
                connection.send(message.createErrorReply(QDBusError::Failed, "released"));
        }
    }

signals:
    // Tells a test that the worker is now inside a call, waiting for the answer.
    void callHeld();

private:
    // Sends one reply for the given way of answering, or none for Stall, which keeps the message
    // in held instead.
    bool answer(const QDBusMessage &message, const QDBusConnection &connection, Answer how,
                const QVariant &value)
    {
        switch (how) {
        case Answer::Normal:
            connection.send(message.createReply(value));
            break;
        case Answer::Error:
            connection.send(message.createErrorReply(QDBusError::Failed, "refused"));
            break;
        case Answer::WrongType:
            // A string where the caller expects an object path, a list of paths or a property map.
            connection.send(message.createReply(QVariant(QStringLiteral("wrong"))));
            break;
        case Answer::Stall:
            held << message;
            emit callHeld();
            break;
        }
        return true;
    }
};

// The map a device's GetProperties answers with, with BlueZ's capitalized keys; the listener's
// records carry no Class, so it is not passed on.
QVariantMap bluezProperties(const QString &name, const QString &alias, const QString &address,
                            bool connected)
{
    return { { "Name", name },
             { "Alias", alias },
             { "Address", address },
             { "Connected", connected },
             { "Class", 0x240404u } };
}

// The record the listener is expected to publish: lowercase keys and the device's path. A property
// missing from BlueZ's answer comes out as an invalid QVariant under its key, as the "missing
// properties" row expects.
QVariantMap record(const QString &path, const QVariant &name, const QVariant &alias,
                   const QVariant &address, const QVariant &connected)
{
    return { { "name", name },
             { "alias", alias },
             { "address", address },
             { "connected", connected },
             { "path", path } };
}

// The listener, telling which object sent the lists it takes over: its
// worker's object, on the worker thread.
class ListenerWithWorker : public DBusBluetoothDeviceListener
{
public:
    using QObject::sender;
};

// Waits until the listener's worker has handled every signal the fake BlueZ
// sent so far, and this thread has taken in what the worker handed it
// meanwhile. A call from the worker's thread to the fake is answered after
// those signals, on the same connection: once it has returned they wait in
// the worker's queue ahead of a call queued then, which hands back to this
// thread behind the lists the worker posted. Any answer will do.
bool waitForTheWorker(QObject *worker, QObject *here)
{
    // Shared by the lambdas, so the flag stays valid even if the wait below gives up before they
    // run.
    auto done = std::make_shared<bool>(false);
    // Queued to the worker object, so it runs on the worker's thread after everything already
    // waiting in its queue.
    const bool queued = QMetaObject::invokeMethod(
            worker,
            [worker, here, done] {
                // A blocking call from the worker's thread; the fake's reply comes after the
                // signals it sent earlier, on the same connection.
                QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
                        QStringLiteral("org.bluez"), QStringLiteral("/"),
                        QStringLiteral("org.bluez.Test"), QStringLiteral("Echo")));
                // Queued behind those signals, which are now in the worker's queue.
                QMetaObject::invokeMethod(
                        worker,
                        [here, done] {
                            // Runs once the worker has handled them, and queues the flag on this
                            // thread behind the lists the worker has handed over.
                            QMetaObject::invokeMethod(
                                    here, [done] { *done = true; }, Qt::QueuedConnection);
                        },
                        Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    // False if the call could not be queued to the worker or 30 s passed without the flag.
    return queued && QTest::qWaitFor([&done] { return *done; }, 30000);
}

} // namespace

// The listener against a fake BlueZ on a private dbus-daemon that the test
// starts and makes the process's system bus.
class TestDBusBluetoothDeviceListener : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void emptyUntilTheFirstUpdate();
    void lists_data();
    void lists();
    void noBluezGivesEmptyLists();
    void connectedChangeRefreshes();
    void lockIsNotHeldAcrossCalls();
    void stalledCallTimesOut();
    void destructionDoesNotWaitForAStalledCall();

private:
    // The connection made under this name in initTestCase, looked up by name each time.
    QDBusConnection fakeConnection() const { return QDBusConnection(QStringLiteral("fakebluez")); }
    void emitDeviceProperty(const QString &path, const QString &name, const QVariant &value);

    QTemporaryDir folder_;
    QProcess daemon_;
    FakeBluez *fake_ = nullptr;
};

void TestDBusBluetoothDeviceListener::initTestCase()
{
    QVERIFY(folder_.isValid());
    // A daemon on a socket in the test folder; --print-address=1 writes its address to standard
    // output, read just below.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  { "--session", "--nofork", "--nopidfile", "--print-address=1",
                    "--address=unix:path=" + folder_.filePath("system_bus") });
    QVERIFY(daemon_.waitForStarted());
    QVERIFY(daemon_.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    // Before anything in the process makes the system bus connection.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    QVERIFY(QDBusConnection::systemBus().isConnected());
    // The fake answers on a second connection to the same bus, so the listener's calls travel
    // through the daemon as they would to a real BlueZ.
    QVERIFY(QDBusConnection::connectToBus(address, QStringLiteral("fakebluez")).isConnected());
}

void TestDBusBluetoothDeviceListener::init()
{
    // A fresh fake for every test, so answers, recorded calls and held messages never carry over.
    fake_ = new FakeBluez;
    // SubPath lets this one object also receive calls for the adapter's path and every device path
    // below "/".
    QVERIFY(fakeConnection().registerVirtualObject(QStringLiteral("/"), fake_,
                                                   QDBusConnection::SubPath));
    QVERIFY(fakeConnection().registerService(QStringLiteral("org.bluez")));
}

// The service and object go before the fake is deleted, so no call reaches a deleted object; then
// it waits for workers, since destructionDoesNotWaitForAStalledCall leaves one running until the
// release.
void TestDBusBluetoothDeviceListener::cleanup()
{
    fakeConnection().unregisterService(QStringLiteral("org.bluez"));
    fakeConnection().unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    delete fake_;
    fake_ = nullptr;
    QTRY_COMPARE(DBusBluetoothDeviceListener::runningWorkerCount(), 0);
}

void TestDBusBluetoothDeviceListener::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("fakebluez"));
    daemon_.terminate();
    daemon_.waitForFinished();
}

// Sends org.bluez.Device's PropertyChanged from the fake's connection, with the name and the value
// wrapped in a D-Bus variant.
void TestDBusBluetoothDeviceListener::emitDeviceProperty(const QString &path, const QString &name,
                                                         const QVariant &value)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.bluez.Device"),
                                                     QStringLiteral("PropertyChanged"));
    signal << name << QVariant::fromValue(QDBusVariant(value));
    QVERIFY(fakeConnection().send(signal));
}

// Creating the listener calls nothing and publishes nothing; the lists stay empty until
// updateDeviceList, even after queued events have run.
void TestDBusBluetoothDeviceListener::emptyUntilTheFirstUpdate()
{
    fake_->devices = { { "/dev_a", bluezProperties("A", "a", "00:11", true) } };
    DBusBluetoothDeviceListener listener;
    QSignalSpy changes(&listener, &DBusBluetoothDeviceListener::deviceListChanged);
    QCoreApplication::processEvents();
    QVERIFY(listener.allDevices().isEmpty());
    QVERIFY(listener.connectedDevices().isEmpty());
    QCOMPARE(changes.size(), 0);
    QVERIFY(fake_->calls.isEmpty());

    listener.updateDeviceList();
    QVERIFY(changes.wait());
    QCOMPARE(listener.allDevices().size(), 1);
}

// Any failure of DefaultAdapter or ListDevices gives empty lists; a failing GetProperties keeps
// the device as a record holding only its path, which is not among the connected ones. The
// connected list holds the records whose connected is true.
void TestDBusBluetoothDeviceListener::lists_data()
{
    QTest::addColumn<QList<FakeBluez::Device>>("devices");
    QTest::addColumn<int>("defaultAdapter");
    QTest::addColumn<int>("listDevices");
    QTest::addColumn<QVariantList>("all");
    QTest::addColumn<QVariantList>("connected");

    // Answers are ints because the columns are; lists() turns them back into Answer.
    const int normal = int(Answer::Normal);
    const QVariantMap a = record("/dev_a", "Phone", "My phone", "00:11:22:33:44:55", true);
    const QVariantMap b = record("/dev_b", "Headset", "Car", "66:77:88:99:AA:BB", false);
    const QList<FakeBluez::Device> two = {
        { "/dev_a", bluezProperties("Phone", "My phone", "00:11:22:33:44:55", true) },
        { "/dev_b", bluezProperties("Headset", "Car", "66:77:88:99:AA:BB", false) },
    };

    QTest::newRow("connected and known")
            << two << normal << normal << QVariantList{ a, b } << QVariantList{ a };
    QTest::newRow("no devices") << QList<FakeBluez::Device>() << normal << normal << QVariantList()
                                << QVariantList();
    QTest::newRow("no default adapter")
            << two << int(Answer::Error) << normal << QVariantList() << QVariantList();
    QTest::newRow("default adapter of the wrong type")
            << two << int(Answer::WrongType) << normal << QVariantList() << QVariantList();
    QTest::newRow("device list refused")
            << two << normal << int(Answer::Error) << QVariantList() << QVariantList();
    QTest::newRow("device list of the wrong type")
            << two << normal << int(Answer::WrongType) << QVariantList() << QVariantList();

    QList<FakeBluez::Device> refused = two;
    refused[0].answer = Answer::Error;
    QTest::newRow("properties refused")
            << refused << normal << normal << QVariantList{ QVariantMap{ { "path", "/dev_a" } }, b }
            << QVariantList();
    QList<FakeBluez::Device> wrongType = two;
    wrongType[0].answer = Answer::WrongType;
    QTest::newRow("properties of the wrong type")
            << wrongType << normal << normal
            << QVariantList{ QVariantMap{ { "path", "/dev_a" } }, b } << QVariantList();

    QList<FakeBluez::Device> partial = {
        { "/dev_c", QVariantMap{ { "Address", "CC:CC" }, { "Connected", true } } }
    };
    QTest::newRow("missing properties")
            << partial << normal << normal
            << QVariantList{ record("/dev_c", QVariant(), QVariant(), "CC:CC", true) }
            << QVariantList{ record("/dev_c", QVariant(), QVariant(), "CC:CC", true) };
}

void TestDBusBluetoothDeviceListener::lists()
{
    QFETCH(QList<FakeBluez::Device>, devices);
    QFETCH(int, defaultAdapter);
    QFETCH(int, listDevices);
    QFETCH(QVariantList, all);
    QFETCH(QVariantList, connected);

    fake_->devices = devices;
    fake_->defaultAdapter = Answer(defaultAdapter);
    fake_->listDevices = Answer(listDevices);
    DBusBluetoothDeviceListener listener;
    QSignalSpy changes(&listener, &DBusBluetoothDeviceListener::deviceListChanged);
    listener.updateDeviceList();
    QVERIFY(changes.wait());
    QCOMPARE(listener.allDevices(), all);
    QCOMPARE(listener.connectedDevices(), connected);
    // The property read by scripts gives the same list.
    QCOMPARE(listener.property("allDevices").toList(), all);
}

void TestDBusBluetoothDeviceListener::noBluezGivesEmptyLists()
{
    // Without the service name, the calls fail at the bus and the fake records nothing, yet the
    // listener still signals once, with empty lists.
    fakeConnection().unregisterService(QStringLiteral("org.bluez"));
    DBusBluetoothDeviceListener listener;
    QSignalSpy changes(&listener, &DBusBluetoothDeviceListener::deviceListChanged);
    listener.updateDeviceList();
    QVERIFY(changes.wait());
    QVERIFY(listener.allDevices().isEmpty());
    QVERIFY(listener.connectedDevices().isEmpty());
    QVERIFY(fake_->calls.isEmpty());
}

void TestDBusBluetoothDeviceListener::connectedChangeRefreshes()
{
    fake_->devices = { { "/dev_a", bluezProperties("A", "a", "00:11", false) } };
    ListenerWithWorker listener;
    QPointer<QObject> worker;
    // Runs while the listener takes in the worker's lists, so sender() there is the worker's
    // object.
    connect(&listener, &DBusBluetoothDeviceListener::deviceListChanged, this,
            [&] { worker = listener.sender(); });
    QSignalSpy changes(&listener, &DBusBluetoothDeviceListener::deviceListChanged);
    listener.updateDeviceList();
    QVERIFY(changes.wait());
    QVERIFY(worker);
    QVERIFY(listener.connectedDevices().isEmpty());
    const qsizetype listCalls = fake_->calls.count("ListDevices " + adapterPath);
    // One update, one ListDevices.
    QCOMPARE(listCalls, 1);

    // Changed only in the fake's data; the listener sees it only once it asks again.
    fake_->devices[0].properties["Connected"] = true;
    // Other properties do not refresh the lists: nothing follows them, also
    // once the worker has handled them.
    emitDeviceProperty("/dev_a", "Alias", "b");
    emitDeviceProperty("/dev_a", "Name", "B");
    emitDeviceProperty("/dev_a", "Trusted", true);
    // The three signals have been handled and anything they led to has arrived here, so nothing
    // may have followed them.
    QVERIFY(waitForTheWorker(worker, this));
    QCOMPARE(changes.size(), 1);
    QVERIFY(listener.connectedDevices().isEmpty());
    QCOMPARE(fake_->calls.count("ListDevices " + adapterPath), 1);

    // Only a change of Connected makes the worker update again, with a second ListDevices.
    emitDeviceProperty("/dev_a", "Connected", true);
    QVERIFY(changes.wait());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(listener.connectedDevices().size(), 1);
    QCOMPARE(fake_->calls.count("ListDevices " + adapterPath), 2);
}

void TestDBusBluetoothDeviceListener::lockIsNotHeldAcrossCalls()
{
    fake_->devices = { { "/dev_a", bluezProperties("A", "a", "00:11", true) } };
    fake_->listDevices = Answer::Stall;
    DBusBluetoothDeviceListener listener;
    QSignalSpy held(fake_, &FakeBluez::callHeld);
    QSignalSpy changes(&listener, &DBusBluetoothDeviceListener::deviceListChanged);
    listener.updateDeviceList();
    // The worker is now inside ListDevices, which the fake holds.
    QVERIFY(held.wait());

    // The interface copies the lists while the worker waits for BlueZ; the
    // fake BlueZ answers from this thread, so waiting for the worker's lock
    // here would let the call run into its time-out.
    QVERIFY(QMetaObject::invokeMethod(&listener, "handleDeviceListChanged", Qt::DirectConnection));
    // The slot returned at once with the lists still empty, instead of waiting for the worker.
    QCOMPARE(changes.size(), 1);
    QVERIFY(listener.allDevices().isEmpty());

    fake_->listDevices = Answer::Normal;
    // The held ListDevices is answered with the device, and the later GetProperties is answered
    // normally.
    fake_->release(fakeConnection());
    QTRY_COMPARE(listener.allDevices().size(), 1);
    QCOMPARE(listener.connectedDevices().size(), 1);
}

void TestDBusBluetoothDeviceListener::stalledCallTimesOut()
{
    fake_->devices = { { "/dev_a", bluezProperties("A", "a", "00:11", true) } };
    fake_->defaultAdapter = Answer::Stall;
    DBusBluetoothDeviceListener listener;
    // A 200 ms limit for each call, read back through callTimeout.
    listener.setCallTimeout(200);
    QCOMPARE(listener.callTimeout(), 200);
    QSignalSpy changes(&listener, &DBusBluetoothDeviceListener::deviceListChanged);
    listener.updateDeviceList();
    // The worker gives up on the held DefaultAdapter and reports empty lists.
    QVERIFY(changes.wait(20000));
    QVERIFY(listener.allDevices().isEmpty());
    QCOMPARE(fake_->held.size(), 1);
    // Still held after the timeout; answered now so the fake holds nothing more.
    fake_->release(fakeConnection());
}

void TestDBusBluetoothDeviceListener::destructionDoesNotWaitForAStalledCall()
{
    fake_->devices = { { "/dev_a", bluezProperties("A", "a", "00:11", true) } };
    fake_->listDevices = Answer::Stall;
    QSignalSpy held(fake_, &FakeBluez::callHeld);
    auto *listener = new DBusBluetoothDeviceListener;
    listener->updateDeviceList();
    QVERIFY(held.wait());

    // The warning the listener's destruction is expected to print.
    QTest::ignoreMessage(QtWarningMsg,
                         "The Bluetooth worker is still waiting for BlueZ; it is left to finish.");
    // Returns without waiting: the worker is left running, counted by runningWorkerCount.
    delete listener;
    // Returned while the call is still held: the fake answers on this thread.
    QCOMPARE(DBusBluetoothDeviceListener::runningWorkerCount(), 1);
    QCOMPARE(fake_->held.size(), 1);

    fake_->listDevices = Answer::Normal;
    // Answering the held call lets the worker finish, and the count returns to 0.
    fake_->release(fakeConnection());
    QTRY_COMPARE(DBusBluetoothDeviceListener::runningWorkerCount(), 0);
}

VELLORA_TEST_MAIN(TestDBusBluetoothDeviceListener)
#include "tst_dbusbluetoothdevicelistener.moc"
