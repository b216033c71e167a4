/*
 * Tests QmKeysAdapter, which turns MeeGo::QmKeys reports into keyPressed and keyReleased signals
 * carrying a Qt key code, and QmKeysAddOn as start-up creates it. The table-driven test sends each
 * platform key in several states to a fresh adapter and checks which signal fires, with which
 * code. The last three functions depend on running in declared order, sharing the one add-on.
 * Start-up creates it with no adapter; the playback hook then creates the adapter as its child;
 * the view hook publishes that same adapter as a QML context property.
 */
#include "addonmanager.h"
#include "guardedglobalstatic.h"
#include "qmkeys.h"
#include "qmkeysadapter.h"
#include "qmkeysaddon.h"
#include "singletoncreators.h"
#include "testsupport.h"

#include <QQmlContext>
#include <QQuickView>
#include <QSignalSpy>

// The key adapter driven from our stand-in of the phone's key service, and
// its add-on as start-up makes it.
class TestQmKeysAdapter : public QObject
{
    Q_OBJECT

private slots:
    void keyReports_data();
    void keyReports();
    void everyAdapterHearsTheService();
    void startUpMakesTheAddOn();
    void playbackHookMakesTheAdapter();
    void viewHookPublishesTheSameAdapter();
};

void TestQmKeysAdapter::keyReports_data()
{
    QTest::addColumn<int>("platformKey");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("pressed"); // 0: no keyPressed
    QTest::addColumn<int>("released"); // 0: no keyReleased

    const struct
    {
        const char *name;
        int platformKey;
        int qtKey;
    } keys[] = {
        { "volume up", 2, 0x01000072 }, { "volume down", 3, 0x01000070 },
        { "call", 4, 0x01100007 },      { "play/pause", 5, 0x01000086 },
        { "stop", 6, 0x01000081 },      { "fast forward", 7, 0x01000102 },
        { "rewind", 8, 0x010000C5 },    { "next", 15, 0x01000083 },
        { "previous", 16, 0x01000082 }, { "pause", 17, 0x01000085 },
        { "play", 18, 0x01000080 },
    };
    // Each known key gets two rows: state 1 must give only a press and state 0 only a release,
    // both with the table's code.
    for (const auto &key : keys) {
        QTest::addRow("%s down", key.name) << key.platformKey << 1 << key.qtKey << 0;
        QTest::addRow("%s up", key.name) << key.platformKey << 0 << 0 << key.qtKey;
    }
    // State 2 counts as a press, while 3 and 7 count as releases, as these rows pin.
    QTest::newRow("held is a press") << 2 << 2 << 0x01000072 << 0;
    QTest::newRow("state 3 is a release") << 5 << 3 << 0 << 0x01000086;
    QTest::newRow("state 7 is a release") << 18 << 7 << 0 << 0x01000080;
    // Here the expected code is given by the Qt enum name, not by a raw value.
    QTest::newRow("call key is the hang-up key") << 4 << 2 << int(Qt::Key_ToggleCallHangup) << 0;
    // Keys outside the table must give no signal in any of states 0, 1 or 2.
    for (int unknown : { 0, 1, 9, 14, 19, 255 }) {
        for (int state : { 0, 1, 2 })
            QTest::addRow("key %d state %d ignored", unknown, state) << unknown << state << 0 << 0;
    }
}

void TestQmKeysAdapter::keyReports()
{
    QFETCH(int, platformKey);
    QFETCH(int, state);
    QFETCH(int, pressed);
    QFETCH(int, released);

    QmKeysAdapter adapter;
    QSignalSpy pressedSpy(&adapter, &QmKeysAdapter::keyPressed);
    QSignalSpy releasedSpy(&adapter, &QmKeysAdapter::keyReleased);
    MeeGo::QmKeys::report(platformKey, state);

    // A report gives at most one signal of each kind; a zero in the row means none.
    QCOMPARE(pressedSpy.size(), pressed ? 1 : 0);
    QCOMPARE(releasedSpy.size(), released ? 1 : 0);
    if (pressed)
        QCOMPARE(pressedSpy.at(0).at(0).toInt(), pressed);
    if (released)
        QCOMPARE(releasedSpy.at(0).at(0).toInt(), released);
}

void TestQmKeysAdapter::everyAdapterHearsTheService()
{
    QmKeysAdapter first;
    QSignalSpy firstSpy(&first, &QmKeysAdapter::keyPressed);
    {
        QmKeysAdapter second;
        QSignalSpy secondSpy(&second, &QmKeysAdapter::keyPressed);
        // Two live adapters both hear a single report.
        MeeGo::QmKeys::report(MeeGo::QmKeys::Play, MeeGo::QmKeys::KeyDown);
        QCOMPARE(secondSpy.size(), 1);
    }
    // The second adapter's key object is gone with it.
    MeeGo::QmKeys::report(MeeGo::QmKeys::Pause, MeeGo::QmKeys::KeyDown);
    QCOMPARE(firstSpy.size(), 2);
    QCOMPARE(firstSpy.at(1).at(0).toInt(), int(Qt::Key_MediaPause));
}

void TestQmKeysAdapter::startUpMakesTheAddOn()
{
    // Nothing in this test class creates singletons earlier, so the add-on must not exist until
    // the next call.
    QVERIFY(!GuardedGlobalStatic<QmKeysAddOn>::existing());
    QTest::ignoreMessage(QtDebugMsg, "Registering QmKeysAddOn");
    initializeSingletons(singletonCreators());
    QmKeysAddOn *addOn = GuardedGlobalStatic<QmKeysAddOn>::existing();
    QVERIFY(addOn);
    QCOMPARE(AddOnManager::instance()->addOns().count(addOn), 1);
    QCOMPARE(addOn->metaObject()->className(), "QmKeysAddOn");
    // No adapter exists until a playback controller is hooked.
    QVERIFY(!addOn->adapter());
}

void TestQmKeysAdapter::playbackHookMakesTheAdapter()
{
    QmKeysAddOn *addOn = GuardedGlobalStatic<QmKeysAddOn>::existing();
    QVERIFY(addOn);
    // Even a null controller is enough for the hook to create the adapter.
    AddOnManager::instance()->hookPlaybackController(nullptr);
    QmKeysAdapter *adapter = addOn->adapter();
    QVERIFY(adapter);
    QCOMPARE(adapter->parent(), addOn);

    QSignalSpy pressed(adapter, &QmKeysAdapter::keyPressed);
    MeeGo::QmKeys::report(MeeGo::QmKeys::Right, MeeGo::QmKeys::KeyDown);
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(pressed.at(0).at(0).toInt(), int(Qt::Key_MediaNext));
}

void TestQmKeysAdapter::viewHookPublishesTheSameAdapter()
{
    QmKeysAddOn *addOn = GuardedGlobalStatic<QmKeysAddOn>::existing();
    QVERIFY(addOn);
    QmKeysAdapter *adapter = addOn->adapter();
    QQuickView view;
    AddOnManager::instance()->hookDeclarativeView(&view);
    // The view hook reuses the adapter made by the playback hook instead of making another.
    QCOMPARE(addOn->adapter(), adapter);
    QCOMPARE(
            view.rootContext()->contextProperty(QStringLiteral("qmKeysAdapter")).value<QObject *>(),
            adapter);
}

VELLORA_TEST_MAIN(TestQmKeysAdapter)
#include "tst_qmkeysadapter.moc"
