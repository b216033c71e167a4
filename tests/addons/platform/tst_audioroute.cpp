#include "addonmanager.h"
#include "audiorouteaddon.h"
#include "audioroutecontext.h"
#include "audioroutecontextproviderharmattan.h"
#include "contextpropertystore.h"
#include "dbusbluetoothdevicelistener.h"
#include "guardedglobalstatic.h"
#include "playingcontroller.h"
#include "singletoncreators.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>

// The audio route fed from our in-process stand-in of the platform's route
// property, pausing a real playback controller when sound falls back to the
// loudspeaker.
class TestAudioRoute : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void platformValues_data();
    void platformValues();
    void pauseOnReturnToLoudspeaker_data();
    void pauseOnReturnToLoudspeaker();
    void pauseComesBeforeTheRouteChange();
    void sameRouteTwiceIsOneChange();
    void pauseFlagAndDeviceName();
    void addOnPublishesRouteAndListener();

private:
    static void setPlatformRoute(const QVariant &value)
    {
        ContextPropertyStore::instance()->setValue(AudioRouteContextProviderHarmattan::routeKey,
                                                   value);
    }

    std::unique_ptr<PlayingController> playing_;
    PlaybackController *controller_ = nullptr;
};

void TestAudioRoute::initTestCase()
{
    QTest::ignoreMessage(QtDebugMsg, "Registering AudioRouteAddOn");
    initializeSingletons(singletonCreators());
    QVERIFY(GuardedGlobalStatic<AudioRouteAddOn>::existing());
    PlayingController::registerOnce();
}

void TestAudioRoute::init()
{
    playing_ = std::make_unique<PlayingController>();
    QVERIFY(playing_->isValid());
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=300\n");
    controller_ = playing_->makeController({ id });
    QVERIFY(controller_);
    AudioRouteContext *context = AudioRouteContext::instance();
    context->setPlaybackController(nullptr);
    context->updateAudioRoute(AudioRouteContext::AudioRouteUnknown);
    context->setPauseWhenReturningToInternalSpeaker(true);
    ContextPropertyStore::instance()->unsetValue(AudioRouteContextProviderHarmattan::routeKey);
}

void TestAudioRoute::cleanup()
{
    AudioRouteContext::instance()->setPlaybackController(nullptr);
    playing_.reset();
}

void TestAudioRoute::platformValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<AudioRouteContext::AudioRoute>("route");

    QTest::newRow("ihf") << QVariant("ihf") << AudioRouteContext::AudioRouteInternal;
    QTest::newRow("headphone") << QVariant("headphone") << AudioRouteContext::AudioRouteHeadphone;
    QTest::newRow("headset") << QVariant("headset") << AudioRouteContext::AudioRouteHeadset;
    QTest::newRow("bta2dp") << QVariant("bta2dp") << AudioRouteContext::AudioRouteBluetooth;
    QTest::newRow("letter case counts") << QVariant("IHF") << AudioRouteContext::AudioRouteUnknown;
    QTest::newRow("part of a value") << QVariant("ihf2") << AudioRouteContext::AudioRouteUnknown;
    QTest::newRow("empty") << QVariant("") << AudioRouteContext::AudioRouteUnknown;
    QTest::newRow("no value") << QVariant() << AudioRouteContext::AudioRouteUnknown;
}

void TestAudioRoute::platformValues()
{
    QFETCH(QVariant, value);
    QFETCH(AudioRouteContext::AudioRoute, route);

    AudioRouteContextProviderHarmattan provider;
    // From a known route, so that every row is a change.
    setPlatformRoute(QStringLiteral("headset"));
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             AudioRouteContext::AudioRouteHeadset);
    setPlatformRoute(value);
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             value == QVariant("headset") ? AudioRouteContext::AudioRouteHeadset : route);
}

void TestAudioRoute::pauseOnReturnToLoudspeaker_data()
{
    QTest::addColumn<QVariant>("beforeStart");
    QTest::addColumn<QStringList>("afterStart");
    QTest::addColumn<bool>("pauseFlag");
    QTest::addColumn<bool>("paused");

    QTest::newRow("headphones in before start, pulled out")
            << QVariant("headphone") << QStringList{ "ihf" } << true << true;
    QTest::newRow("headphones in after start, pulled out")
            << QVariant() << QStringList{ "headphone", "ihf" } << true << true;
    QTest::newRow("headset in before start, pulled out")
            << QVariant("headset") << QStringList{ "ihf" } << true << true;
    QTest::newRow("bluetooth device gone")
            << QVariant("ihf") << QStringList{ "bta2dp", "ihf" } << true << true;
    QTest::newRow("pause flag off")
            << QVariant("headphone") << QStringList{ "ihf" } << false << false;
    QTest::newRow("unknown to loudspeaker") << QVariant() << QStringList{ "ihf" } << true << false;
    QTest::newRow("other letter case, then loudspeaker")
            << QVariant("headphone") << QStringList{ "IHF", "ihf" } << true << false;
    QTest::newRow("empty value, then loudspeaker")
            << QVariant("headphone") << QStringList{ "", "ihf" } << true << false;
    QTest::newRow("loudspeaker to headphones")
            << QVariant("ihf") << QStringList{ "headphone" } << true << false;
    QTest::newRow("headphones to headset")
            << QVariant("headphone") << QStringList{ "headset" } << true << false;
}

void TestAudioRoute::pauseOnReturnToLoudspeaker()
{
    QFETCH(QVariant, beforeStart);
    QFETCH(QStringList, afterStart);
    QFETCH(bool, pauseFlag);
    QFETCH(bool, paused);

    setPlatformRoute(beforeStart);
    AudioRouteContext::instance()->setPauseWhenReturningToInternalSpeaker(pauseFlag);
    AudioRouteContextProviderHarmattan provider;
    AddOnManager::instance()->hookPlaybackController(controller_);
    QCOMPARE(AudioRouteContext::instance()->playbackController(), controller_);
    playing_->playRow(0);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);

    for (const QString &value : afterStart)
        setPlatformRoute(value);
    QCOMPARE(controller_->playStatus(),
             paused ? PlaybackController::PlayStatusPaused : PlaybackController::PlayStatusPlaying);
}

void TestAudioRoute::pauseComesBeforeTheRouteChange()
{
    setPlatformRoute(QStringLiteral("headphone"));
    AudioRouteContextProviderHarmattan provider;
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);

    QList<PlaybackController::PlayStatus> statusAtChange;
    connect(AudioRouteContext::instance(), &AudioRouteContext::currentAudioRouteChanged, this,
            [&] { statusAtChange << controller_->playStatus(); });
    setPlatformRoute(QStringLiteral("ihf"));
    disconnect(AudioRouteContext::instance(), nullptr, this, nullptr);
    QCOMPARE(statusAtChange, { PlaybackController::PlayStatusPaused });
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             AudioRouteContext::AudioRouteInternal);
}

void TestAudioRoute::sameRouteTwiceIsOneChange()
{
    AudioRouteContext *context = AudioRouteContext::instance();
    QSignalSpy changes(context, &AudioRouteContext::currentAudioRouteChanged);
    context->updateAudioRoute(AudioRouteContext::AudioRouteHeadset);
    context->updateAudioRoute(AudioRouteContext::AudioRouteHeadset);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(context->property("currentAudioRoute").toInt(), 2);
}

void TestAudioRoute::pauseFlagAndDeviceName()
{
    AudioRouteContext *context = AudioRouteContext::instance();
    QSignalSpy flagChanges(context, &AudioRouteContext::pauseWhenReturningToInternalSpeakerChanged);
    QSignalSpy nameChanges(context, &AudioRouteContext::connectedDeviceNameChanged);
    context->setProperty("pauseWhenReturningToInternalSpeaker", false);
    context->setPauseWhenReturningToInternalSpeaker(false);
    QCOMPARE(flagChanges.size(), 1);
    QVERIFY(!context->pauseWhenReturningToInternalSpeaker());
    context->updateConnectedDeviceName(QStringLiteral("Car kit"));
    context->updateConnectedDeviceName(QStringLiteral("Car kit"));
    QCOMPARE(nameChanges.size(), 1);
    QCOMPARE(context->connectedDeviceName(), QStringLiteral("Car kit"));
    context->updateConnectedDeviceName(QString());
}

void TestAudioRoute::addOnPublishesRouteAndListener()
{
    AudioRouteAddOn *addOn = GuardedGlobalStatic<AudioRouteAddOn>::existing();
    QVERIFY(addOn);
    setPlatformRoute(QStringLiteral("headset"));
    QQuickView view;
    AddOnManager::instance()->hookDeclarativeView(&view);
    QVERIFY(addOn->provider());
    QCOMPARE(addOn->provider()->parent(), addOn);
    // Read at start.
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             AudioRouteContext::AudioRouteHeadset);
    QCOMPARE(view.rootContext()
                     ->contextProperty(QStringLiteral("audioRouteContext"))
                     .value<QObject *>(),
             AudioRouteContext::instance());
    DBusBluetoothDeviceListener *listener = addOn->bluetoothDeviceListener();
    QVERIFY(listener);
    QVERIFY(!listener->parent());
    QCOMPARE(view.rootContext()
                     ->contextProperty(QStringLiteral("bluetoothDeviceListener"))
                     .value<QObject *>(),
             listener);

    // Scripts read the routes by name and compare the published object's
    // route with them; the type itself is not for declaring.
    QQmlComponent component(view.engine());
    component.setData("import QtQuick 2.15\nimport net.nimbrel.vellor 1.0\n"
                      "QtObject {\n"
                      "  property int unknown: AudioRouteContext.AudioRouteUnknown\n"
                      "  property int internal: AudioRouteContext.AudioRouteInternal\n"
                      "  property int headphone: AudioRouteContext.AudioRouteHeadphone\n"
                      "  property int bluetooth: AudioRouteContext.AudioRouteBluetooth\n"
                      "  property bool isHeadset: audioRouteContext.currentAudioRoute\n"
                      "      === AudioRouteContext.AudioRouteHeadset\n"
                      "}\n",
                      QUrl(QStringLiteral("file:///route.qml")));
    std::unique_ptr<QObject> scene(component.create(view.rootContext()));
    QVERIFY2(scene, qPrintable(component.errorString()));
    QCOMPARE(scene->property("unknown").toInt(), 0);
    QCOMPARE(scene->property("internal").toInt(), 1);
    QCOMPARE(scene->property("headphone").toInt(), 3);
    QCOMPARE(scene->property("bluetooth").toInt(), 4);
    QVERIFY(scene->property("isHeadset").toBool());
    QQmlComponent declaring(view.engine());
    declaring.setData("import net.nimbrel.vellor 1.0\nAudioRouteContext {}\n",
                      QUrl(QStringLiteral("file:///declaring.qml")));
    std::unique_ptr<QObject> declared(declaring.create());
    QVERIFY(!declared);
    QVERIFY2(declaring.errorString().contains(QStringLiteral("audioRouteContext")),
             qPrintable(declaring.errorString()));

    QPointer<DBusBluetoothDeviceListener> watched(listener);
    AddOnManager::instance()->deinit();
    QVERIFY(!watched);
    QVERIFY(!addOn->bluetoothDeviceListener());
}

VELLORA_TEST_MAIN(TestAudioRoute)
#include "tst_audioroute.moc"
