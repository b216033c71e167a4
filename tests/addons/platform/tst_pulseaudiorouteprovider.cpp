/*
 * Tests that the process's route provider follows the default sink on the shared test sound
 * server, and that AudioRouteContext pauses a playing controller when the route falls back to the
 * internal speaker. Each row loads a null sink through pactl, marked as headphones, headset or
 * bluetooth by properties or by name, makes it the default and waits for the expected route. It
 * then unloads the sink or sets the server's own sink back as the default. The checks are: the
 * route returns to internal in exactly one change, the published key reads "ihf", and the
 * controller pauses only when the pause flag is on.
 */
#include "addonmanager.h"
#include "audiorouteaddon.h"
#include "audioroutecontext.h"
#include "audioroutecontextproviderharmattan.h"
#include "contextpropertystore.h"
#include "guardedglobalstatic.h"
#include "playingcontroller.h"
#include "pulseaudiorouteprovider.h"
#include "pulsetestsupport.h"
#include "singletoncreators.h"

#include <QSignalSpy>

// The audio route followed on the sound server that the tests share: sinks
// that say what they are are loaded beside its null sink, made the default
// and taken away again, while a real playback controller plays.
class TestPulseAudioRouteProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sinkGoneWhilePlaying_data();
    void sinkGoneWhilePlaying();

private:
    // Loads a null sink; false when the server refused it.
    bool loadSink(const QString &name, const QString &properties)
    {
        // sink_properties is added only when non-empty, so a row with no properties depends on the
        // sink name alone.
        QStringList arguments{ QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                               QStringLiteral("sink_name=") + name };
        if (!properties.isEmpty())
            arguments << QStringLiteral("sink_properties=") + properties;
        bool isNumber = false;
        // pactl prints the new module index on success; output that does not parse as an int
        // counts as a refusal. A kept index is later used by unloadSinks.
        const int module = PulseTest::pactl(arguments).trimmed().toInt(&isNumber);
        if (!isNumber)
            return false;
        modules_.append(module);
        return true;
    }
    static void setDefaultSink(const QString &name)
    {
        PulseTest::pactl({ QStringLiteral("set-default-sink"), name });
    }
    // What the test loaded goes, and the server's own sink is the default
    // again, whatever happened in the test.
    void unloadSinks()
    {
        // takeLast unloads in reverse load order and empties modules_, so a second call only
        // resets the default.
        while (!modules_.isEmpty())
            PulseTest::pactl(
                    { QStringLiteral("unload-module"), QString::number(modules_.takeLast()) });
        // The default is reset even when nothing was loaded, so a test that fails midway still
        // leaves the server's sink selected.
        setDefaultSink(PulseTest::sinkName);
    }
    static QVariant routeValue()
    {
        return ContextPropertyStore::instance()->value(PulseAudioRouteProvider::routeKey);
    }

    std::unique_ptr<PlayingController> playing_;
    PlaybackController *controller_ = nullptr;
    QList<int> modules_;
};

void TestPulseAudioRouteProvider::initTestCase()
{
    // Failing here in initTestCase skips every test function when the server is absent.
    QVERIFY2(PulseTest::serverIsRunning(), "needs the test sound server");
    QTest::ignoreMessage(QtDebugMsg, "Registering AudioRouteAddOn");
    initializeSingletons(singletonCreators());
    QVERIFY(GuardedGlobalStatic<AudioRouteAddOn>::existing());
    PlayingController::registerOnce();
    // Whatever an earlier run left behind.
    setDefaultSink(PulseTest::sinkName);
}

void TestPulseAudioRouteProvider::init()
{
    playing_ = std::make_unique<PlayingController>();
    QVERIFY(playing_->isValid());
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=300\n");
    controller_ = playing_->makeController({ id });
    QVERIFY(controller_);
    AudioRouteContext *context = AudioRouteContext::instance();
    // The context starts each test with no controller; the test hooks the controller only after
    // the accessory route is reached.
    context->setPlaybackController(nullptr);
    // Each row overrides this with its own pause flag in the test body.
    context->setPauseWhenReturningToInternalSpeaker(true);
}

void TestPulseAudioRouteProvider::cleanup()
{
    unloadSinks();
    AudioRouteContext::instance()->setPlaybackController(nullptr);
    playing_.reset();
}

void TestPulseAudioRouteProvider::sinkGoneWhilePlaying_data()
{
    QTest::addColumn<QString>("sink");
    QTest::addColumn<QString>("properties");
    QTest::addColumn<AudioRouteContext::AudioRoute>("route");
    QTest::addColumn<bool>("unload"); // else the default goes back to the server's sink
    QTest::addColumn<bool>("pauseFlag");
    QTest::addColumn<bool>("paused");

    const auto headphone = AudioRouteContext::AudioRouteHeadphone;
    const auto headset = AudioRouteContext::AudioRouteHeadset;
    const auto bluetooth = AudioRouteContext::AudioRouteBluetooth;
    // The columns are: sink name, sink properties, route expected once it is the default, unload
    // or switch back, pause flag, and whether the controller should end up paused.
    QTest::newRow("headphone sink unloaded")
            << "vellora_phones"
            << "device.form_factor=headphones" << headphone << true << true << true;
    QTest::newRow("default back from headphones to the loudspeaker")
            << "vellora_phones"
            << "device.form_factor=headphones" << headphone << false << true << true;
    // With the pause flag off, the return to the loudspeaker must leave playback running.
    QTest::newRow("headphone sink unloaded, pause flag off")
            << "vellora_phones"
            << "device.form_factor=headphones" << headphone << true << false << false;
    QTest::newRow("headset sink unloaded")
            << "vellora_headset"
            << "device.form_factor=headset" << headset << true << true << true;
    // No properties here: only the name sets this sink apart, and it is still expected to give the
    // bluetooth route.
    QTest::newRow("bluetooth sink by name unloaded") << "bluez_sink.vellora_test"
                                                     << "" << bluetooth << true << true << true;
    QTest::newRow("bluetooth sink by bus, default back to the loudspeaker")
            << "vellora_bluetooth"
            << "device.bus=bluetooth" << bluetooth << false << true << true;
}

void TestPulseAudioRouteProvider::sinkGoneWhilePlaying()
{
    QFETCH(QString, sink);
    QFETCH(QString, properties);
    QFETCH(AudioRouteContext::AudioRoute, route);
    QFETCH(bool, unload);
    QFETCH(bool, pauseFlag);
    QFETCH(bool, paused);

    AudioRouteContext *context = AudioRouteContext::instance();
    context->setPauseWhenReturningToInternalSpeaker(pauseFlag);
    // The first subscriber starts the process's route provider.
    AudioRouteContextProviderHarmattan provider;
    QVERIFY(PulseAudioRouteProvider::running());
    // Waits up to ten seconds for the provider's first publication, which must be the
    // internal-speaker value while the server's own null sink is the default.
    QTRY_COMPARE_WITH_TIMEOUT(routeValue(), QVariant(QStringLiteral("ihf")), 10000);
    QCOMPARE(context->currentAudioRoute(), AudioRouteContext::AudioRouteInternal);

    QVERIFY(loadSink(sink, properties));
    setDefaultSink(sink);
    QTRY_COMPARE_WITH_TIMEOUT(context->currentAudioRoute(), route, 10000);
    // Hooked only once the route has reached the accessory, so playback starts while the accessory
    // is in use.
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);

    // Created after the accessory route is reached, so it counts only the change back to internal.
    QSignalSpy routeChanges(context, &AudioRouteContext::currentAudioRouteChanged);
    if (unload)
        unloadSinks();
    else
        setDefaultSink(PulseTest::sinkName);
    QTRY_COMPARE_WITH_TIMEOUT(context->currentAudioRoute(), AudioRouteContext::AudioRouteInternal,
                              10000);
    // Straight to the loudspeaker, never through an unknown route, which
    // would not pause.
    QCOMPARE(routeChanges.size(), 1);
    QCOMPARE(routeValue(), QVariant(QStringLiteral("ihf")));
    // The expected status follows the pause flag of the row, not the route alone.
    QCOMPARE(controller_->playStatus(),
             paused ? PlaybackController::PlayStatusPaused : PlaybackController::PlayStatusPlaying);
}

VELLORA_TEST_MAIN(TestPulseAudioRouteProvider)
#include "tst_pulseaudiorouteprovider.moc"
