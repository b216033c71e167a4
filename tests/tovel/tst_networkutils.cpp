/*
 * Tests NetworkUtils and its NetworkConfigurationManager, with the network state supplied through
 * the manager's state-source factory. The factory builds a FakeNetworkStateSource from the static
 * initial configuration and records it in latest. Each test therefore sets the network before
 * constructing NetworkUtils, then changes it through latest to drive onlineStateChanged, session
 * renewal and attemptToOpenNetworkSession(). A second group gives made-up interface lists to
 * SystemNetworkStateSource, both directly and through createInterfaceSource. A last test checks
 * only that the real system's answer agrees between manager, utils, properties and QML.
 */
#include "networkconfigurationmanager.h"
#include "networksession.h"
#include "networkstatesource.h"
#include "networkutils.h"
#include "performancedata.h"
#include "testsupport.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace {

// The upper bound in ms for every wait; each wait ends as soon as its condition holds, so a
// passing run takes far less.
constexpr int Timeout = 15000;

// A network whose state the test sets. The machine's own network cannot be
// switched on and off by a test, so this is the one stand-in here.
class FakeNetworkStateSource : public NetworkStateSource
{
    Q_OBJECT

public:
    // Returns whatever create() or setConfiguration() last stored. refresh() only counts its
    // calls, so a test can see that a step re-read the state without that read changing anything.
    NetworkConfiguration currentConfiguration() const override { return configuration_; }
    void refresh() override { ++refreshes; }

    // Emits changed() only when the active flag or the bearer differs from the current one, so
    // repeating the same configuration sends no signal.
    void setConfiguration(bool active, NetworkConfiguration::BearerType bearer)
    {
        const NetworkConfiguration next(active, bearer);
        if (next == configuration_)
            return;
        configuration_ = next;
        emit changed();
    }

    int refreshes = 0;

    // What the next source made for a manager starts with, and the last one made.
    static NetworkConfiguration initial;
    // A QPointer, so a test can check that the source still exists before it uses it.
    static QPointer<FakeNetworkStateSource> latest;

    // Passed to setStateSourceFactory(). Each call makes a new source starting at initial and
    // records it as latest, so the test can reach the source its manager made.
    static NetworkStateSource *create()
    {
        auto *source = new FakeNetworkStateSource;
        source->configuration_ = initial;
        latest = source;
        return source;
    }

private:
    NetworkConfiguration configuration_;
};

NetworkConfiguration FakeNetworkStateSource::initial;
QPointer<FakeNetworkStateSource> FakeNetworkStateSource::latest;

// Builds one interface record for the configuration rows. wireless lets a row describe an
// interface reported with the Ethernet type that must still count as Wi-Fi.
NetworkInterfaceInfo interface(const QString &name, QNetworkInterface::InterfaceType type,
                               QNetworkInterface::InterfaceFlags flags, int addresses,
                               bool wireless = false)
{
    NetworkInterfaceInfo info;
    info.name = name;
    info.type = type;
    info.flags = flags;
    info.addressCount = addresses;
    info.wireless = wireless;
    return info;
}

// Up and running together; rows drop one of the two flags to describe an interface that is down,
// or up with no carrier.
const QNetworkInterface::InterfaceFlags UpRunning =
        QNetworkInterface::IsUp | QNetworkInterface::IsRunning;

// A live loopback with two addresses, which the rows show never counts as online on its own.
NetworkInterfaceInfo loopback()
{
    return interface(QStringLiteral("lo"), QNetworkInterface::Loopback,
                     UpRunning | QNetworkInterface::IsLoopBack, 2);
}

// Interfaces the loopback-only tests hand to the system source.
QList<NetworkInterfaceInfo> listedInterfaces;

// The lambda reads listedInterfaces each time it is called, not at construction, so appending to
// the list later changes what the next refresh or check sees.
NetworkStateSource *createInterfaceSource()
{
    return new SystemNetworkStateSource([] { return listedInterfaces; }, false);
}

} // namespace

// Registered so that the bearer enum and the interface list can be QTest data columns.
Q_DECLARE_METATYPE(NetworkConfiguration::BearerType)
Q_DECLARE_METATYPE(NetworkInterfaceInfo)

// NetworkUtils on a network the test controls, the interface check on
// interface lists the test makes, and the real system answer checked only
// for agreement between its parts.
class TestNetworkUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionIsTimed();
    void onlineRightAfterConstruction_data();
    void onlineRightAfterConstruction();
    void connectedToCell_data();
    void connectedToCell();
    void managerChangesForwarded();
    void deferredUpdateRenewsSession();
    void everyUpdateRenewsSession();
    void openSessionWhenOnlineDoesNotWait();
    void openSessionOfflineTimesOut();
    void openSessionWaitsForConnection();
    void sessionReplacedWhileWaiting();
    void utilsDeletedWhileWaiting();
    void adoptManagerFromRunnable();
    void adoptNullManager();
    void fromScript();

    void interfaceConfiguration_data();
    void interfaceConfiguration();
    void loopbackOnlyIsOffline();
    void interfaceSourceNoticesChanges();
    void systemAnswerIsConsistent();

private:
    // Sets the next source's starting state and reinstalls the factory. It must run before
    // NetworkUtils is constructed, because only the source made during construction uses initial.
    static void setFakeNetwork(bool active, NetworkConfiguration::BearerType bearer)
    {
        FakeNetworkStateSource::initial = NetworkConfiguration(active, bearer);
        NetworkConfigurationManager::setStateSourceFactory(&FakeNetworkStateSource::create);
    }
};

void TestNetworkUtils::init()
{
    // Every test starts online over Ethernet unless it sets something else.
    setFakeNetwork(true, NetworkConfiguration::BearerEthernet);
}

void TestNetworkUtils::cleanup()
{
    NetworkConfigurationManager::setStateSourceFactory(nullptr);
}

// Construction must record a "runtime" detail under the "QNetworkConfigurationManager" aspect of
// "Start Up", with a positive start and a stop no earlier than the start. If several aspects
// match, the loop keeps the last one.
void TestNetworkUtils::constructionIsTimed()
{
    NetworkUtils utils;
    PerformanceData *data = PerformanceDataManager::instance()->data(QStringLiteral("Start Up"));
    QVERIFY(data);
    PerformanceDataAspect *aspect = nullptr;
    for (PerformanceDataAspect *candidate : data->aspects()) {
        if (candidate->identifier() == QStringLiteral("QNetworkConfigurationManager"))
            aspect = candidate;
    }
    QVERIFY(aspect);
    PerformanceDataDetail *detail = aspect->detail(QStringLiteral("runtime"));
    QVERIFY(detail);
    QVERIFY(detail->startTimeStamp() > 0);
    QVERIFY(detail->stopTimeStamp() >= detail->startTimeStamp());
}

void TestNetworkUtils::onlineRightAfterConstruction_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<NetworkConfiguration::BearerType>("bearer");
    QTest::addColumn<bool>("cell");

    QTest::newRow("ethernet") << true << NetworkConfiguration::BearerEthernet << false;
    QTest::newRow("3G") << true << NetworkConfiguration::BearerWCDMA << true;
    QTest::newRow("offline") << false << NetworkConfiguration::BearerUnknown << false;
}

// Checks the state straight after the constructor, before any event loop has run: no session
// exists yet, and the getters agree with the properties scripts read.
void TestNetworkUtils::onlineRightAfterConstruction()
{
    QFETCH(bool, active);
    QFETCH(NetworkConfiguration::BearerType, bearer);
    QFETCH(bool, cell);
    setFakeNetwork(active, bearer);
    NetworkUtils utils;
    QVERIFY(utils.networkConfigurationManager());
    // The manager is owned by utils through its QObject parent.
    QCOMPARE(utils.networkConfigurationManager()->parent(), &utils);
    QVERIFY(!utils.networkSession());
    QCOMPARE(utils.isOnline(), active);
    QCOMPARE(utils.property("isOnline").toBool(), active);
    QCOMPARE(utils.connectedToCell(), cell);
    QCOMPARE(utils.property("connectedToCell").toBool(), cell);
}

void TestNetworkUtils::connectedToCell_data()
{
    QTest::addColumn<NetworkConfiguration::BearerType>("bearer");
    QTest::addColumn<bool>("cell");

    QTest::newRow("unknown") << NetworkConfiguration::BearerUnknown << false;
    QTest::newRow("ethernet") << NetworkConfiguration::BearerEthernet << false;
    QTest::newRow("WLAN") << NetworkConfiguration::BearerWLAN << false;
    QTest::newRow("2G") << NetworkConfiguration::Bearer2G << true;
    QTest::newRow("CDMA2000") << NetworkConfiguration::BearerCDMA2000 << true;
    QTest::newRow("WCDMA") << NetworkConfiguration::BearerWCDMA << true;
    QTest::newRow("HSPA") << NetworkConfiguration::BearerHSPA << true;
    QTest::newRow("Bluetooth") << NetworkConfiguration::BearerBluetooth << true;
    QTest::newRow("WiMAX") << NetworkConfiguration::BearerWiMAX << true;
    QTest::newRow("cellular") << NetworkConfiguration::BearerCellular << true;
}

void TestNetworkUtils::connectedToCell()
{
    QFETCH(NetworkConfiguration::BearerType, bearer);
    QFETCH(bool, cell);
    NetworkUtils utils;
    // latest now points at the source made for this utils' manager.
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    QVERIFY(network);
    // The bearer of the connection now, not of the one at construction.
    network->setConfiguration(true, bearer);
    QCOMPARE(utils.connectedToCell(), cell);
}

void TestNetworkUtils::managerChangesForwarded()
{
    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    NetworkUtils utils;
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    QSignalSpy changed(&utils, &NetworkUtils::onlineStateChanged);

    network->setConfiguration(true, NetworkConfiguration::BearerWLAN);
    // One change of online state, from offline to WLAN, gives exactly one signal.
    QCOMPARE(changed.size(), 1);
    QVERIFY(utils.isOnline());
    // Another medium while online is no change of the online state.
    network->setConfiguration(true, NetworkConfiguration::BearerEthernet);
    QCOMPARE(changed.size(), 1);
    network->setConfiguration(false, NetworkConfiguration::BearerUnknown);
    QCOMPARE(changed.size(), 2);
    QVERIFY(!utils.isOnline());
}

// After construction an update runs by itself. It must refresh the source exactly once, emit
// onlineStateChanged once, and leave a session built on the current HSPA configuration.
void TestNetworkUtils::deferredUpdateRenewsSession()
{
    setFakeNetwork(true, NetworkConfiguration::BearerHSPA);
    NetworkUtils utils;
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    QSignalSpy changed(&utils, &NetworkUtils::onlineStateChanged);
    QVERIFY(!utils.networkSession());
    // The configurations are read again a while after construction.
    QVERIFY(changed.wait(Timeout));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(network->refreshes, 1);
    NetworkSession *session = utils.networkSession();
    QVERIFY(session);
    QCOMPARE(session->parent(), &utils);
    QCOMPARE(session->configuration().bearerType(), NetworkConfiguration::BearerHSPA);
    // Made, not opened.
    QVERIFY(!session->isOpen());
}

void TestNetworkUtils::everyUpdateRenewsSession()
{
    NetworkUtils utils;
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    QSignalSpy changed(&utils, &NetworkUtils::onlineStateChanged);
    QSignalSpy completed(utils.networkConfigurationManager(),
                         &NetworkConfigurationManager::updateCompleted);
    utils.networkConfigurationManager()->updateConfigurations();
    // The update completes from the event loop, not within the call.
    QCOMPARE(completed.size(), 0);
    QVERIFY(completed.wait(Timeout));
    // Each completed update (also the deferred one, should it come now)
    // tells scripts once.
    QCOMPARE(changed.size(), completed.size());
    QPointer<NetworkSession> first = utils.networkSession();
    QVERIFY(first);

    network->setConfiguration(true, NetworkConfiguration::BearerBluetooth);
    utils.networkConfigurationManager()->updateConfigurations();
    QVERIFY(completed.wait(Timeout));
    QCOMPARE(changed.size(), completed.size());
    // Every completed update makes a new session on the configuration of the moment. The old
    // session is deleted later, which the QTRY below waits for through its QPointer.
    QVERIFY(utils.networkSession() != first);
    QCOMPARE(utils.networkSession()->configuration().bearerType(),
             NetworkConfiguration::BearerBluetooth);
    QTRY_VERIFY_WITH_TIMEOUT(!first, Timeout);
}

// The zero-delay timer acts as a probe: it fires only if something spins the event loop. eventsRan
// staying false therefore shows that both calls returned without waiting.
void TestNetworkUtils::openSessionWhenOnlineDoesNotWait()
{
    NetworkUtils utils;
    bool eventsRan = false;
    QObject scope; // the timer must not outlive this test
    QTimer::singleShot(0, &scope, [&eventsRan] { eventsRan = true; });
    QVERIFY(utils.attemptToOpenNetworkSession());
    QVERIFY(utils.networkSession());
    QVERIFY(utils.networkSession()->isOpen());
    // Already open: true again, and no event loop ran for either answer.
    QVERIFY(utils.attemptToOpenNetworkSession(30000));
    QVERIFY(!eventsRan);
}

// With 50 ms and no connection the call must fail, yet it must still leave a session behind,
// closed.
void TestNetworkUtils::openSessionOfflineTimesOut()
{
    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    NetworkUtils utils;
    QVERIFY(!utils.attemptToOpenNetworkSession(50));
    QVERIFY(utils.networkSession());
    QVERIFY(!utils.networkSession()->isOpen());
    QVERIFY(!utils.isOnline());
    // Opening read the state again.
    QVERIFY(FakeNetworkStateSource::latest->refreshes >= 1);
}

// The timer can only fire while the call waits, so the call can return true only if its wait runs
// the event loop and notices the WLAN configuration arrive.
void TestNetworkUtils::openSessionWaitsForConnection()
{
    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    NetworkUtils utils;
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    QTimer::singleShot(0, this, [network] {
        network->setConfiguration(true, NetworkConfiguration::BearerWLAN);
    });
    QVERIFY(utils.attemptToOpenNetworkSession(Timeout));
    QVERIFY(utils.isOnline());
    QVERIFY(utils.networkSession()->isOpen());
}

// The outer timer runs inside the open call's wait. It records the session being waited on and
// swaps the session by running the update handler. Only then does it schedule the connection on a
// second timer, so going online happens after the swap. The checks show that the call followed the
// new session and that the old one was deleted.
void TestNetworkUtils::sessionReplacedWhileWaiting()
{
    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    NetworkUtils utils;
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    QPointer<NetworkSession> waitedOn;
    bool waitedOnWasWaiting = false;
    bool replacedWhileWaiting = false;
    QPointer<NetworkSession> replacement;
    // While the caller waits, a configuration update replaces the session it
    // waits on; then the connection comes.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        waitedOn = utils.networkSession();
        waitedOnWasWaiting = waitedOn && waitedOn->isWaiting();
        // Looked up by name, so handleNetworkUpdateCompleted must stay a slot or invokable. The
        // return value is not checked; if the lookup fails, replacedWhileWaiting stays false and
        // the test fails there.
        QMetaObject::invokeMethod(&utils, "handleNetworkUpdateCompleted");
        replacement = utils.networkSession();
        replacedWhileWaiting = waitedOn && replacement && replacement != waitedOn;
        QTimer::singleShot(0, &scope, [network] {
            network->setConfiguration(true, NetworkConfiguration::BearerEthernet);
        });
    });
    QVERIFY(utils.attemptToOpenNetworkSession(Timeout));
    QVERIFY(waitedOnWasWaiting);
    QVERIFY(replacedWhileWaiting);
    QCOMPARE(utils.networkSession(), replacement.data());
    // The replaced session went once the wait was over.
    QVERIFY(!waitedOn);
}

// The object is deleted from a timer during its own wait, and the call must still return false.
void TestNetworkUtils::utilsDeletedWhileWaiting()
{
    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    auto *utils = new NetworkUtils;
    QObject scope;
    QTimer::singleShot(0, &scope, [utils] { delete utils; });
    QVERIFY(!utils->attemptToOpenNetworkSession(Timeout));
}

// A manager made on a thread-pool thread is handed to utils through the queued done signal.
// setFakeNetwork(false) runs after utils is built, so the adopted manager's source starts offline
// while the original was online. isOnline() turning false therefore shows the new manager is in
// use; it must also be in the test's thread and parented to utils.
void TestNetworkUtils::adoptManagerFromRunnable()
{
    NetworkUtils utils;
    NetworkConfigurationManager *own = utils.networkConfigurationManager();

    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    auto *runnable = new NetworkConfigurationRunnable;
    // A string-based connect to the slot by its declared name. The queued connection makes the
    // slot run in the test's thread, from the event loop that QTRY spins.
    QVERIFY(connect(runnable, SIGNAL(done(NetworkConfigurationManager *)), &utils,
                    SLOT(networkConfigurationManagerDone(NetworkConfigurationManager *)),
                    Qt::QueuedConnection));
    QThreadPool::globalInstance()->start(runnable);
    QTRY_VERIFY_WITH_TIMEOUT(utils.networkConfigurationManager() != own, Timeout);

    NetworkConfigurationManager *adopted = utils.networkConfigurationManager();
    QCOMPARE(adopted->thread(), thread());
    QCOMPARE(adopted->parent(), &utils);
    QVERIFY(!utils.isOnline());
    auto *network = qobject_cast<FakeNetworkStateSource *>(adopted->stateSource());
    QVERIFY(network);
    QSignalSpy changed(&utils, &NetworkUtils::onlineStateChanged);
    network->setConfiguration(true, NetworkConfiguration::BearerEthernet);
    QVERIFY(changed.size() >= 1);
    QVERIFY(utils.isOnline());
}

// A null manager is ignored: the original manager stays, still online from init()'s Ethernet
// state.
void TestNetworkUtils::adoptNullManager()
{
    NetworkUtils utils;
    NetworkConfigurationManager *own = utils.networkConfigurationManager();
    QVERIFY(QMetaObject::invokeMethod(&utils, "networkConfigurationManagerDone",
                                      Q_ARG(NetworkConfigurationManager *, nullptr)));
    QCOMPARE(utils.networkConfigurationManager(), own);
    QVERIFY(utils.isOnline());
}

// utils is parented to the engine, which deletes it. The component binds to the context property.
// open(20) while offline must return false. After the source goes online over CDMA2000, both
// bindings and the counter update from one onlineStateChanged, and openDefault(), with no timeout
// argument, must return true.
void TestNetworkUtils::fromScript()
{
    setFakeNetwork(false, NetworkConfiguration::BearerUnknown);
    QQmlEngine engine;
    auto *utils = new NetworkUtils(&engine);
    QPointer<FakeNetworkStateSource> network = FakeNetworkStateSource::latest;
    engine.rootContext()->setContextProperty(QStringLiteral("NetworkUtils"), utils);

    QQmlComponent component(&engine);
    component.setData(R"(
import QtQml 2.15
QtObject {
    property bool online: NetworkUtils.isOnline
    property bool cell: NetworkUtils.connectedToCell
    property int changes: 0
    property var watcher: Connections {
        target: NetworkUtils
        function onOnlineStateChanged() { changes++; }
    }
    function open(msecs) { return NetworkUtils.attemptToOpenNetworkSession(msecs); }
    function openDefault() { return NetworkUtils.attemptToOpenNetworkSession(); }
}
)",
                      QUrl());
    // Declared after the engine, so it is destroyed before the engine its bindings live in.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    QCOMPARE(root->property("online").toBool(), false);
    QCOMPARE(root->property("cell").toBool(), false);

    QVariant opened;
    QVERIFY(QMetaObject::invokeMethod(root.get(), "open", Q_RETURN_ARG(QVariant, opened),
                                      Q_ARG(QVariant, 20)));
    QCOMPARE(opened, QVariant(false));

    network->setConfiguration(true, NetworkConfiguration::BearerCDMA2000);
    QCOMPARE(root->property("changes").toInt(), 1);
    QCOMPARE(root->property("online").toBool(), true);
    QCOMPARE(root->property("cell").toBool(), true);
    QVERIFY(QMetaObject::invokeMethod(root.get(), "openDefault", Q_RETURN_ARG(QVariant, opened)));
    QCOMPARE(opened, QVariant(true));
}

void TestNetworkUtils::interfaceConfiguration_data()
{
    QTest::addColumn<QList<NetworkInterfaceInfo>>("interfaces");
    QTest::addColumn<bool>("active");
    QTest::addColumn<NetworkConfiguration::BearerType>("bearer");

    const auto eth = [](QNetworkInterface::InterfaceFlags flags, int addresses) {
        return interface(QStringLiteral("eth0"), QNetworkInterface::Ethernet, flags, addresses);
    };
    // An empty list is offline with an unknown bearer, the same answer as loopback alone.
    QTest::newRow("none") << QList<NetworkInterfaceInfo>() << false
                          << NetworkConfiguration::BearerUnknown;
    QTest::newRow("loopback only") << QList<NetworkInterfaceInfo>({ loopback() }) << false
                                   << NetworkConfiguration::BearerUnknown;
    QTest::newRow("ethernet") << QList<NetworkInterfaceInfo>({ loopback(), eth(UpRunning, 1) })
                              << true << NetworkConfiguration::BearerEthernet;
    QTest::newRow("ethernet down")
            << QList<NetworkInterfaceInfo>({ loopback(), eth(QNetworkInterface::CanBroadcast, 1) })
            << false << NetworkConfiguration::BearerUnknown;
    QTest::newRow("ethernet up, no carrier")
            << QList<NetworkInterfaceInfo>({ eth(QNetworkInterface::IsUp, 1) }) << false
            << NetworkConfiguration::BearerUnknown;
    QTest::newRow("ethernet without address") << QList<NetworkInterfaceInfo>({ eth(UpRunning, 0) })
                                              << false << NetworkConfiguration::BearerUnknown;
    QTest::newRow("loopback flag on another type")
            << QList<NetworkInterfaceInfo>({ eth(UpRunning | QNetworkInterface::IsLoopBack, 1) })
            << false << NetworkConfiguration::BearerUnknown;
    QTest::newRow("Wi-Fi seen as ethernet") << QList<NetworkInterfaceInfo>(
            { interface("wlan0", QNetworkInterface::Ethernet, UpRunning, 1, true) })
                                            << true << NetworkConfiguration::BearerWLAN;
    QTest::newRow("Wi-Fi") << QList<NetworkInterfaceInfo>(
            { interface("wlan0", QNetworkInterface::Wifi, UpRunning, 1) })
                           << true << NetworkConfiguration::BearerWLAN;
    QTest::newRow("WiMAX") << QList<NetworkInterfaceInfo>(
            { interface("wmx0", QNetworkInterface::Ieee80216, UpRunning, 1) })
                           << true << NetworkConfiguration::BearerWiMAX;
    QTest::newRow("cellular modem") << QList<NetworkInterfaceInfo>(
            { interface("phonet0", QNetworkInterface::Phonet, UpRunning, 1) })
                                    << true << NetworkConfiguration::BearerCellular;
    // PPP counts as online, but its bearer stays unknown.
    QTest::newRow("PPP") << QList<NetworkInterfaceInfo>(
            { interface("ppp0", QNetworkInterface::Ppp, UpRunning, 1) })
                         << true << NetworkConfiguration::BearerUnknown;
    // eth0 is up but not running, so the Wi-Fi interface listed before eth1 decides the bearer;
    // loopback never counts.
    QTest::newRow("first carrying one decides") << QList<NetworkInterfaceInfo>(
            { loopback(), eth(QNetworkInterface::IsUp, 1),
              interface("wlan0", QNetworkInterface::Wifi, UpRunning, 1),
              interface("eth1", QNetworkInterface::Ethernet, UpRunning, 1) })
                                                << true << NetworkConfiguration::BearerWLAN;
}

// configurationFromInterfaces is static, so these rows test the rule with no source, manager or
// timer involved.
void TestNetworkUtils::interfaceConfiguration()
{
    QFETCH(QList<NetworkInterfaceInfo>, interfaces);
    QFETCH(bool, active);
    QFETCH(NetworkConfiguration::BearerType, bearer);
    const NetworkConfiguration configuration =
            SystemNetworkStateSource::configurationFromInterfaces(interfaces);
    QCOMPARE(configuration.isActive(), active);
    QCOMPARE(configuration.bearerType(), bearer);
}

// The same rule through the whole stack. An empty backendName marks a source working from the
// interface list. With only loopback listed, the manager reports offline, and opening fails but
// still creates a closed session.
void TestNetworkUtils::loopbackOnlyIsOffline()
{
    listedInterfaces = { loopback() };
    NetworkConfigurationManager::setStateSourceFactory(&createInterfaceSource);
    NetworkUtils utils;
    auto *source = qobject_cast<SystemNetworkStateSource *>(
            utils.networkConfigurationManager()->stateSource());
    QVERIFY(source);
    QCOMPARE(source->backendName(), QString());
    QVERIFY(!utils.isOnline());
    QVERIFY(!utils.connectedToCell());
    QVERIFY(!utils.attemptToOpenNetworkSession(20));
    QVERIFY(!utils.networkSession()->isOpen());
}

void TestNetworkUtils::interfaceSourceNoticesChanges()
{
    listedInterfaces = { loopback() };
    SystemNetworkStateSource source([] { return listedInterfaces; }, false);
    QSignalSpy changed(&source, &NetworkStateSource::changed);
    QVERIFY(!source.currentConfiguration().isActive());

    // The list is read again on refresh (and on every poll), not before.
    listedInterfaces.append(interface("eth0", QNetworkInterface::Ethernet, UpRunning, 1));
    QVERIFY(!source.currentConfiguration().isActive());
    source.refresh();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(source.currentConfiguration(),
             NetworkConfiguration(true, NetworkConfiguration::BearerEthernet));
    // A second refresh with an unchanged list emits nothing, because the configuration stays the
    // same.
    source.refresh();
    QCOMPARE(changed.size(), 1);

    // The manager on such a source hears the change through the same check
    // a waiting session makes.
    listedInterfaces = { loopback() };
    // The factory is swapped again for the manager part, and cleanup() clears it afterwards.
    NetworkConfigurationManager::setStateSourceFactory(&createInterfaceSource);
    NetworkUtils utils;
    QVERIFY(!utils.isOnline());
    QSignalSpy utilsChanged(&utils, &NetworkUtils::onlineStateChanged);
    listedInterfaces.append(interface("wlan0", QNetworkInterface::Wifi, UpRunning, 1));
    utils.networkConfigurationManager()->checkState();
    QCOMPARE(utilsChanged.size(), 1);
    QVERIFY(utils.isOnline());
    QVERIFY(!utils.connectedToCell());
}

// Runs on the machine's real network, so it asserts no particular state, only agreement between
// its parts. The comparison with the interface reading applies only when no backend is named,
// since only then does the source work from the interfaces.
void TestNetworkUtils::systemAnswerIsConsistent()
{
    NetworkConfigurationManager::setStateSourceFactory(nullptr);
    NetworkUtils utils;
    NetworkConfigurationManager *manager = utils.networkConfigurationManager();
    auto *source = qobject_cast<SystemNetworkStateSource *>(manager->stateSource());
    QVERIFY(source);
    qInfo("network information backend: %s; online: %d",
          qPrintable(source->backendName().isEmpty() ? QStringLiteral("none (interfaces)")
                                                     : source->backendName()),
          int(utils.isOnline()));

    const NetworkConfiguration configuration = manager->defaultConfiguration();
    QCOMPARE(manager->isOnline(), configuration.isActive());
    QCOMPARE(utils.isOnline(), configuration.isActive());
    if (source->backendName().isEmpty()) {
        QCOMPARE(configuration,
                 SystemNetworkStateSource::configurationFromInterfaces(
                         SystemNetworkStateSource::systemInterfaces()));
    }
    if (!configuration.isActive())
        QVERIFY(!utils.connectedToCell());

    // The property and its signal as scripts see them.
    const QMetaObject *meta = utils.metaObject();
    // Both properties must be read-only and notify through onlineStateChanged, the one signal that
    // bindings on either property hear.
    for (const char *name : { "isOnline", "connectedToCell" }) {
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        QVERIFY(property.isValid());
        QVERIFY(!property.isWritable());
        QCOMPARE(property.notifySignal().name(), QByteArray("onlineStateChanged"));
    }
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("NetworkUtils"), &utils);
    QQmlExpression read(engine.rootContext(), nullptr, QStringLiteral("NetworkUtils.isOnline"));
    QCOMPARE(read.evaluate(), QVariant(utils.isOnline()));

    // Opening a session answers as the online state says.
    if (utils.isOnline())
        QVERIFY(utils.attemptToOpenNetworkSession(Timeout));
}

VELLORA_TEST_MAIN(TestNetworkUtils)
#include "tst_networkutils.moc"
