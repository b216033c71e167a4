/*
 * Tests the audio route add-on from several sides: platform route values mapped into
 * AudioRouteContext, a real PlaybackController paused when sound goes back to the internal
 * loudspeaker, the context's change signals, what the add-on publishes to a QML view, and how
 * PulseAudioRouteProvider turns a sink's facts into a route value. initTestCase points
 * PULSE_SERVER at a socket in a private folder where no server listens, so routes come only from
 * values the tests write into ContextPropertyStore until the last test starts OwnSoundServer on
 * that socket. init builds a fresh PlayingController with one song and resets the shared context
 * each time, and cleanup detaches the controller before it is freed. Each test that needs stored
 * values turned into routes makes its own AudioRouteContextProviderHarmattan on the stack.
 */
#include "addonmanager.h"
#include "audiorouteaddon.h"
#include "audioroutecontext.h"
#include "audioroutecontextproviderharmattan.h"
#include "contextpropertystore.h"
#include "dbusbluetoothdevicelistener.h"
#include "guardedglobalstatic.h"
#include "playingcontroller.h"
#include "pulseaudiorouteprovider.h"
#include "singletoncreators.h"

#include <QLocalServer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <pulse/def.h>

namespace {

// A PulseAudio daemon of the test's own, with one null sink, on a socket in
// a folder of the test's, started and stopped at will; the tests of the
// whole suite share another one, which must not go away.
class OwnSoundServer
{
public:
    // Only keeps the folder that holds the socket, runtime state and log; nothing runs until
    // start() is called.
    explicit OwnSoundServer(const QString &folder) : folder_(folder) { }
    // Stopping here means a test that fails and returns early still leaves no daemon running.
    ~OwnSoundServer() { stop(); }

    // Static so that initTestCase can name the socket before any server exists; a folder "/tmp/x"
    // gives "unix:/tmp/x/native", the same socket path start() passes to
    // module-native-protocol-unix.
    static QString addressIn(const QString &folder)
    {
        return QStringLiteral("unix:") + folder + QStringLiteral("/native");
    }
    QString address() const { return addressIn(folder_); }

    // Runs pulseaudio in the foreground with a null sink named "own" and the unix protocol module
    // on the folder's socket, then polls "pactl info" until the server answers. It returns true
    // only once one info call exits with code 0, and false if the process never started, exited,
    // or gave no answer in 200 tries. A non-empty sinkProperties such as
    // "device.form_factor=headphones" is appended to the sink's load line as sink_properties.
    bool start(const QString &sinkProperties)
    {
        // Runtime dir, state path and PULSE_SERVER all lead into the folder, so this daemon and
        // the pactl probes below talk only to each other and never to the server the rest of the
        // suite shares.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_);
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder_);
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), folder_ + QStringLiteral("/state"));
        environment.insert(QStringLiteral("PULSE_SERVER"), address());
        process_.setProcessEnvironment(environment);
        QString sink = QStringLiteral("module-null-sink sink_name=own rate=44100 channels=2");
        if (!sinkProperties.isEmpty())
            sink += QStringLiteral(" sink_properties=") + sinkProperties;
        // --daemonize=no keeps the server a child of process_, so terminate() and kill() reach it;
        // --exit-idle-time=-1 keeps it alive while no client is connected; -n skips the default
        // script, so only the two --load modules make up the server; auth-anonymous=1 admits
        // clients without a cookie.
        process_.start(QStringLiteral("pulseaudio"),
                       { QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                         QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                         QStringLiteral("--enable-memfd=no"), QStringLiteral("--load=") + sink,
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                        "socket=")
                                 + folder_ + QStringLiteral("/native"),
                         QStringLiteral("--log-target=file:") + folder_
                                 + QStringLiteral("/pulseaudio.log") });
        if (!process_.waitForStarted(10000))
            return false;
        // At most 200 probes, each followed by a 50 ms wait; the loop also ends as soon as the
        // daemon is no longer running, so a server that died at start is reported without waiting
        // out every try.
        for (int i = 0; i < 200 && process_.state() == QProcess::Running; ++i) {
            QProcess info;
            info.setProcessEnvironment(environment);
            // pactl gets the same environment, so it queries this server's socket and nothing
            // else.
            info.start(QStringLiteral("pactl"), { QStringLiteral("info") });
            if (info.waitForFinished(10000) && info.exitCode() == 0)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Asks first and gives the daemon 10 s to exit, then kills it; calling it when nothing runs
    // does nothing, so the destructor may follow an explicit stop().
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QString folder_;
    // The daemon's process; its state tells stop() whether there is anything to end.
    QProcess process_;
};

} // namespace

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
    void routeOfSink_data();
    void routeOfSink();
    void noSoundServerChangesNothing();
    void silentSoundServerHoldsNothingUp();
    void soundServerGoesAndComesBack();

private:
    // While an AudioRouteContextProviderHarmattan exists, a value written here reaches
    // AudioRouteContext at once: the tests compare the route right after the write, without
    // running the event loop.
    static void setPlatformRoute(const QVariant &value)
    {
        ContextPropertyStore::instance()->setValue(AudioRouteContextProviderHarmattan::routeKey,
                                                   value);
    }

    // Rebuilt by init for every test, so each test plays a fresh song from a fresh database.
    std::unique_ptr<PlayingController> playing_;
    // Owned through playing_; it no longer exists after cleanup has reset playing_.
    PlaybackController *controller_ = nullptr;
    // Holds the socket that PULSE_SERVER names and the silent server's socket; it must last the
    // whole run, because PULSE_SERVER is set only once.
    QTemporaryDir serverFolder_;
};

void TestAudioRoute::initTestCase()
{
    // The route here comes from the tests alone: the route provider of the
    // process looks for a sound server where there is none until the last
    // tests start one.
    QVERIFY(serverFolder_.isValid());
    // Set before the singletons are created, so a route provider created from here on tries this
    // folder's socket, where nothing listens yet.
    qputenv("PULSE_SERVER", OwnSoundServer::addressIn(serverFolder_.path()).toUtf8());
    // The add-on is expected to announce its registration at debug level; if that message does not
    // appear, the test fails.
    QTest::ignoreMessage(QtDebugMsg, "Registering AudioRouteAddOn");
    initializeSingletons(singletonCreators());
    QVERIFY(GuardedGlobalStatic<AudioRouteAddOn>::existing());
    // Comes after the singletons, as PlayingController asks; it registers static objects with
    // process-wide registries, so it runs only once for the whole program.
    PlayingController::registerOnce();
}

// The context and the property store are singletons that outlive each test, so every test starts
// from the same state: no controller hooked, route unknown, pause flag on and no stored route
// value.
void TestAudioRoute::init()
{
    playing_ = std::make_unique<PlayingController>();
    QVERIFY(playing_->isValid());
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=300\n");
    controller_ = playing_->makeController({ id });
    QVERIFY(controller_);
    AudioRouteContext *context = AudioRouteContext::instance();
    // Detached first, so the route reset below cannot act on a controller left over from an
    // earlier test.
    context->setPlaybackController(nullptr);
    context->updateAudioRoute(AudioRouteContext::AudioRouteUnknown);
    context->setPauseWhenReturningToInternalSpeaker(true);
    // Unset rather than set to empty: an empty string is a value of its own, which the "empty" row
    // maps to the unknown route.
    ContextPropertyStore::instance()->unsetValue(AudioRouteContextProviderHarmattan::routeKey);
}

// The context outlives the controller, so it is detached before playing_ deletes the controller
// together with its owner object.
void TestAudioRoute::cleanup()
{
    AudioRouteContext::instance()->setPlaybackController(nullptr);
    playing_.reset();
}

// Only exact, case-sensitive values map to a route: "IHF", "ihf2", "" and no value at all each
// give the unknown route.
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

    // Lives only for this row; while it exists, stored route values reach the context.
    AudioRouteContextProviderHarmattan provider;
    // From a known route, so that every row is a change.
    setPlatformRoute(QStringLiteral("headset"));
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             AudioRouteContext::AudioRouteHeadset);
    setPlatformRoute(value);
    // The headset row writes the same value twice and expects the route to stay headset.
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             value == QVariant("headset") ? AudioRouteContext::AudioRouteHeadset : route);
}

// Each row gives the route before playback starts, the values written after it starts, the pause
// flag, and whether playback ends paused. A pause happens only on a change from a known route
// other than the loudspeaker to "ihf", with the flag on. In "other letter case", headphone goes to
// unknown through "IHF", and then "ihf" is a change from unknown to internal, so playback goes on.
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

    // Written before the provider exists; the provider reads it when it starts, which the rows
    // with a value "before start" rely on.
    setPlatformRoute(beforeStart);
    AudioRouteContext::instance()->setPauseWhenReturningToInternalSpeaker(pauseFlag);
    AudioRouteContextProviderHarmattan provider;
    // Hooking through the add-on manager is part of what is tested: it must hand the controller to
    // the context, as the next line checks.
    AddOnManager::instance()->hookPlaybackController(controller_);
    QCOMPARE(AudioRouteContext::instance()->playbackController(), controller_);
    // Playback must be running before the route changes, so a paused status can only come from
    // those changes.
    playing_->playRow(0);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);

    // Every value is written in turn and takes effect at once, so the status can be checked
    // without waiting.
    for (const QString &value : afterStart)
        setPlatformRoute(value);
    QCOMPARE(controller_->playStatus(),
             paused ? PlaybackController::PlayStatusPaused : PlaybackController::PlayStatusPlaying);
}

// The controller must already be paused when currentAudioRouteChanged is emitted for the
// loudspeaker, so a listener of the route change already sees the paused state; the lambda records
// the status at every emission, and exactly one is expected.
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
    // Disconnected before the lambda's captured locals go out of scope, since later tests emit the
    // same signal.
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
    // The second update with the same route emits nothing.
    QCOMPARE(changes.size(), 1);
    // Read as a plain property, the way QML reads it; the headset route reads as the integer 2.
    QCOMPARE(context->property("currentAudioRoute").toInt(), 2);
}

void TestAudioRoute::pauseFlagAndDeviceName()
{
    AudioRouteContext *context = AudioRouteContext::instance();
    QSignalSpy flagChanges(context, &AudioRouteContext::pauseWhenReturningToInternalSpeakerChanged);
    QSignalSpy nameChanges(context, &AudioRouteContext::connectedDeviceNameChanged);
    // Set once through the property system and once through the setter: the first false is a
    // change and the second is not, so one signal.
    context->setProperty("pauseWhenReturningToInternalSpeaker", false);
    context->setPauseWhenReturningToInternalSpeaker(false);
    QCOMPARE(flagChanges.size(), 1);
    QVERIFY(!context->pauseWhenReturningToInternalSpeaker());
    context->updateConnectedDeviceName(QStringLiteral("Car kit"));
    context->updateConnectedDeviceName(QStringLiteral("Car kit"));
    QCOMPARE(nameChanges.size(), 1);
    QCOMPARE(context->connectedDeviceName(), QStringLiteral("Car kit"));
    // Cleared because the context keeps the name into later tests.
    context->updateConnectedDeviceName(QString());
}

void TestAudioRoute::addOnPublishesRouteAndListener()
{
    AudioRouteAddOn *addOn = GuardedGlobalStatic<AudioRouteAddOn>::existing();
    QVERIFY(addOn);
    setPlatformRoute(QStringLiteral("headset"));
    QQuickView view;
    // Hooking the view makes the provider, as a child of the add-on, and publishes both the
    // context and the Bluetooth listener into the view's root context.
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
    // The listener has no parent: deinit alone ends it, which the QPointer at the end checks.
    QVERIFY(!listener->parent());
    QCOMPARE(view.rootContext()
                     ->contextProperty(QStringLiteral("bluetoothDeviceListener"))
                     .value<QObject *>(),
             listener);

    // Scripts read the routes by name and compare the published object's
    // route with them; the type itself is not for declaring.
    QQmlComponent component(view.engine());
    // The enum values are read under the type's name, and the published audioRouteContext object
    // is compared with one of them.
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
    // The enum keeps its numbers in QML: unknown 0, internal 1, headphone 3 and bluetooth 4, with
    // headset at 2 as sameRouteTwiceIsOneChange reads it.
    QCOMPARE(scene->property("unknown").toInt(), 0);
    QCOMPARE(scene->property("internal").toInt(), 1);
    QCOMPARE(scene->property("headphone").toInt(), 3);
    QCOMPARE(scene->property("bluetooth").toInt(), 4);
    QVERIFY(scene->property("isHeadset").toBool());
    QQmlComponent declaring(view.engine());
    // The type cannot be created from a script, and the error text must lead the script's writer
    // to the audioRouteContext property.
    declaring.setData("import net.nimbrel.vellor 1.0\nAudioRouteContext {}\n",
                      QUrl(QStringLiteral("file:///declaring.qml")));
    std::unique_ptr<QObject> declared(declaring.create());
    QVERIFY(!declared);
    QVERIFY2(declaring.errorString().contains(QStringLiteral("audioRouteContext")),
             qPrintable(declaring.errorString()));

    QPointer<DBusBluetoothDeviceListener> watched(listener);
    // deinit deletes the listener, which turns the QPointer null, and the add-on no longer hands
    // it out.
    AddOnManager::instance()->deinit();
    QVERIFY(!watched);
    QVERIFY(!addOn->bluetoothDeviceListener());
}

// Rows for the order routeOf decides in: a Bluetooth sink name or bus gives "bta2dp" even with a
// headset port; a headphone or headset port, by type or by name, decides next; a speaker port
// gives "ihf" even on a headphone form factor; without ports the form factor decides; anything
// else gives "ihf". A name that only begins like a Bluetooth sink's, such as "bluez_sinkhole",
// still gives "ihf".
void TestAudioRoute::routeOfSink_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("deviceBus");
    QTest::addColumn<QByteArray>("formFactor");
    QTest::addColumn<QByteArray>("portName");
    QTest::addColumn<int>("portType");
    QTest::addColumn<QString>("route");

    // The port types are the integer values of libpulse's port type enum; the unknown one is used
    // where a sink reports no port type.
    const int unknown = PA_DEVICE_PORT_TYPE_UNKNOWN;
    QTest::newRow("plain sink") << QByteArray("alsa_output.pci") << QByteArray("pci")
                                << QByteArray() << QByteArray() << unknown << "ihf";
    QTest::newRow("speaker port") << QByteArray("alsa_output.pci") << QByteArray("pci")
                                  << QByteArray("internal") << QByteArray("analog-output-speaker")
                                  << int(PA_DEVICE_PORT_TYPE_SPEAKER) << "ihf";
    QTest::newRow("headphones port type")
            << QByteArray("alsa_output.pci") << QByteArray("pci") << QByteArray("internal")
            << QByteArray("analog-output") << int(PA_DEVICE_PORT_TYPE_HEADPHONES) << "headphone";
    QTest::newRow("headphones port name")
            << QByteArray("alsa_output.pci") << QByteArray("pci") << QByteArray()
            << QByteArray("[Out] Headphones") << unknown << "headphone";
    QTest::newRow("headset port type")
            << QByteArray("alsa_output.usb") << QByteArray("usb") << QByteArray()
            << QByteArray("analog-output") << int(PA_DEVICE_PORT_TYPE_HEADSET) << "headset";
    QTest::newRow("headset port name")
            << QByteArray("alsa_output.pci") << QByteArray("pci") << QByteArray()
            << QByteArray("analog-output-headset") << unknown << "headset";
    QTest::newRow("speaker port of a headphone sink")
            << QByteArray("alsa_output.usb") << QByteArray("usb") << QByteArray("headphones")
            << QByteArray("analog-output-speaker") << int(PA_DEVICE_PORT_TYPE_SPEAKER) << "ihf";
    QTest::newRow("headphone sink without ports")
            << QByteArray("phones") << QByteArray() << QByteArray("headphones") << QByteArray()
            << unknown << "headphone";
    QTest::newRow("headset sink without ports")
            << QByteArray("usb_headset") << QByteArray() << QByteArray("headset") << QByteArray()
            << unknown << "headset";
    QTest::newRow("bluetooth by name")
            << QByteArray("bluez_sink.00_11_22_33_44_55.a2dp_sink") << QByteArray() << QByteArray()
            << QByteArray() << unknown << "bta2dp";
    QTest::newRow("bluetooth headset by bus")
            << QByteArray("bluetooth_headset") << QByteArray("bluetooth") << QByteArray("headset")
            << QByteArray("headset-output") << int(PA_DEVICE_PORT_TYPE_HEADSET) << "bta2dp";
    QTest::newRow("name only begins like bluetooth")
            << QByteArray("bluez_sinkhole") << QByteArray() << QByteArray() << QByteArray()
            << unknown << "ihf";
}

void TestAudioRoute::routeOfSink()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, deviceBus);
    QFETCH(QByteArray, formFactor);
    QFETCH(QByteArray, portName);
    QFETCH(int, portType);
    QFETCH(QString, route);

    // routeOf is a static function of the sink's facts alone, so no server is needed, and it
    // answers with the same strings the platform property uses.
    PulseAudioRouteProvider::SinkFacts sink;
    sink.name = name;
    sink.deviceBus = deviceBus;
    sink.formFactor = formFactor;
    sink.activePortName = portName;
    sink.activePortType = portType;
    QCOMPARE(PulseAudioRouteProvider::routeOf(sink), route);
}

void TestAudioRoute::noSoundServerChangesNothing()
{
    setPlatformRoute(QStringLiteral("headphone"));
    AudioRouteContextProviderHarmattan provider;
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);
    // The provider made when the singletons were set up, aimed by PULSE_SERVER at the socket where
    // nothing listens.
    PulseAudioRouteProvider *pulse = PulseAudioRouteProvider::running();
    QVERIFY(pulse);

    // Two refused tries: the second comes from the retry after the first.
    QSignalSpy tries(pulse, &PulseAudioRouteProvider::serverUnavailable);
    QVERIFY(tries.wait(20000));
    QVERIFY(tries.wait(20000));
    // A refused server changes nothing: the stored value is still the one the test wrote, the
    // context keeps the headphone route, and playback goes on.
    QVERIFY(!pulse->isConnected());
    QCOMPARE(ContextPropertyStore::instance()->value(AudioRouteContextProviderHarmattan::routeKey),
             QVariant(QStringLiteral("headphone")));
    QCOMPARE(AudioRouteContext::instance()->currentAudioRoute(),
             AudioRouteContext::AudioRouteHeadphone);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);
}

void TestAudioRoute::silentSoundServerHoldsNothingUp()
{
    // Takes the connection and never answers.
    QLocalServer silent;
    const QString path = serverFolder_.filePath(QStringLiteral("silent"));
    QVERIFY(silent.listen(path));
    {
        // A provider of its own, with no parent, aimed at the silent socket; the block destroys it
        // while its connection still waits for an answer.
        PulseAudioRouteProvider provider(nullptr, "unix:" + path.toUtf8());
        QSignalSpy refused(&provider, &PulseAudioRouteProvider::serverUnavailable);
        // Once the silent server holds a pending connection, the provider has reached the socket;
        // no answer will ever be sent to it.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 20000);
        // Still waiting for the answer, while the event loop runs: a
        // provider that waited itself would only come back once libpulse
        // gave up on the server.
        QVERIFY(refused.isEmpty());
        QVERIFY(!provider.isConnected());
    }
    // Neither the waiting connection nor the provider's destruction left a route value in the
    // store.
    QVERIFY(!ContextPropertyStore::instance()
                     ->value(AudioRouteContextProviderHarmattan::routeKey)
                     .isValid());
}

void TestAudioRoute::soundServerGoesAndComesBack()
{
    const QVariant noValue;
    auto routeValue = [] {
        return ContextPropertyStore::instance()->value(
                AudioRouteContextProviderHarmattan::routeKey);
    };
    AudioRouteContext *context = AudioRouteContext::instance();
    AudioRouteContextProviderHarmattan provider;
    AddOnManager::instance()->hookPlaybackController(controller_);
    // The provider made at start-up, still retrying the socket where no server has listened so
    // far.
    PulseAudioRouteProvider *pulse = PulseAudioRouteProvider::running();
    QVERIFY(pulse);

    // The provider finds the server on one of its tries.
    OwnSoundServer server(serverFolder_.path());
    // The sink's form factor is set to headphones, so the route found must be "headphone", both in
    // the store and in the context.
    QVERIFY(server.start(QStringLiteral("device.form_factor=headphones")));
    QTRY_COMPARE_WITH_TIMEOUT(routeValue(), QVariant(QStringLiteral("headphone")), 20000);
    QVERIFY(pulse->isConnected());
    QCOMPARE(context->currentAudioRoute(), AudioRouteContext::AudioRouteHeadphone);
    // Playback starts only now, so when the server goes away the change is one away from a known
    // route that is not the loudspeaker.
    playing_->playRow(0);

    // A server that goes away says nothing about the loudspeaker: the route
    // becomes unknown and playback goes on.
    QSignalSpy lost(pulse, &PulseAudioRouteProvider::serverUnavailable);
    // The stored route becomes unset once the server is gone, and the provider reports the loss.
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(routeValue(), noValue, 20000);
    QVERIFY(!lost.isEmpty());
    QCOMPARE(context->currentAudioRoute(), AudioRouteContext::AudioRouteUnknown);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);

    // Back with a plain sink: found again, out of the unknown route without
    // a pause.
    QVERIFY(server.start(QString()));
    // A sink without properties gives "ihf"; from the unknown route this is no return to the
    // loudspeaker, so playback is not paused, as in the "unknown to loudspeaker" row.
    QTRY_COMPARE_WITH_TIMEOUT(routeValue(), QVariant(QStringLiteral("ihf")), 20000);
    QCOMPARE(context->currentAudioRoute(), AudioRouteContext::AudioRouteInternal);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);

    // Ends with the store unset again and no daemon running, since the destructor's stop() would
    // otherwise do it.
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(routeValue(), noValue, 20000);
}

VELLORA_TEST_MAIN(TestAudioRoute)
#include "tst_audioroute.moc"
