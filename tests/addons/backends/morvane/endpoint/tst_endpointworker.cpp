/*
 * Exercises EndpointWorker, which pulls samples from an AudioSource into an AudioSink on timer
 * ticks and moves the sink's latency between a low value while playing and a high resting value.
 * Most tests build the worker on the test thread with the null sink, call exec() to apply lengths,
 * then drive resume(), suspend(), stop(), tick() and the latency slots directly, reading results
 * back through the stats map and the worker's tick and latency-reset timers. The later tests run
 * the worker inside PlaybackThread and reach it only through blocking or posted slot calls and
 * property writes, checking that sinks are made and deleted on the playback thread and that calls
 * keep their order.
 */
#include "filters/audioreal.h"
#include "audiotestsources.h"
#include "endpoint/endpointworker.h"
#include "endpointworkertestsupport.h"
#include "output/nullsink.h"
#include "pulsetestsupport.h"
#include "output/qtmultimediaaudiooutput.h"
#include "sinesource.h"
#include "testsupport.h"

#include <QPointer>
#include <QSignalSpy>

#include <atomic>

using namespace WorkerTest;
using AudioTest::CounterSource;
using AudioTest::SineSource;
using PulseTest::MessageLog;

// The endpoint worker without a sound device: with the null sink, on the test
// thread where every step can be watched, and on a playback thread of its own
// as the engine runs it.
class TestEndpointWorker : public QObject
{
    Q_OBJECT

private slots:
    void newWorkerHasNoSink();
    void execMakesTheNativeSink();
    void sinkSelection_data();
    void sinkSelection();
    void execKeepsAChosenSink();
    void restingAndLowLatency();
    void latencyClimbsOneMinimalPeriodAtATime();
    void latencyGivesTickInterval_data();
    void latencyGivesTickInterval();
    void switchingOffStaysLow();
    void flushVariantsRequestLowLatency();
    void flushLeavesTheSourceAlone();
    void tickPullsOnePeriod();
    void tightLoopingDrainsTheSource();
    void nullSinkTickRepostsItself();
    void onlyUnderrunsCauseATick();
    void tooShortBufferKeepsTheSinkFed();
    void atMostOneTickWaits();
    void statistics();
    void cachesFollowTheSink();
    void volumeOfTheNullSink();

    void playbackThreadPumps();
    void playbackThreadFlushesDenormals();
    void slotsByNameFromTheGuiThread();
    void postedSlotsRunInOrder();
    void propertyWritesRunOnThePlaybackThread();
    void sinkReplacedFromTheGuiThreadWhileTicksRun();
    void benchmarkSettingsDrainTheSource();
    void shutDown_data();
    void shutDown();
};

namespace {

// The engine default format, in which the tests' figures take 100 ms as 4410 frames, 8820
// interleaved samples or 17640 bytes.
const AudioFormat cd = AudioFormat::engineDefault();

// The worker on the test thread with the null sink, at its resting latency.
std::unique_ptr<EndpointWorker> nullWorker(AudioSource *source)
{
    auto worker = std::make_unique<EndpointWorker>();
    worker->setSource(source);
    worker->setSinkIdentifier(QStringLiteral("null"));
    // exec() after the sink is chosen keeps the null sink and applies the resting lengths, so
    // callers start at 2000 ms latency with a 1000 ms tick interval, the sink stopped and no timer
    // running.
    worker->exec();
    return worker;
}

int intStat(EndpointWorker *worker, const char *key)
{
    // One entry of the worker's stats map as an int; entries that are not numbers come out as 0.
    return stat(worker, QString::fromLatin1(key)).toInt();
}

} // namespace

void TestEndpointWorker::newWorkerHasNoSink()
{
    EndpointWorker worker;
    // The defaults: switching on, 100 ms low and 2000 ms high latency, no sink and no parent until
    // something chooses one.
    QVERIFY(worker.latencySwitchingEnabled());
    QCOMPARE(worker.latencyLow(), 100);
    QCOMPARE(worker.latencyHigh(), 2000);
    QVERIFY(worker.sinkIdentifier().isEmpty());
    QVERIFY(!worker.tightLooping());
    QVERIFY(!worker.parent());
    QVERIFY(!worker.findChild<AudioSink *>());

    QVERIFY(!worker.sinkHasTiming());
    worker.updateProcessedUSeconds();
    // Without a sink the cached timing and volume keep their sentinels, -1 for both, and an update
    // leaves the stats map empty.
    QCOMPARE(worker.processedUSeconds(), qint64(-1));
    worker.updateVolume();
    QCOMPARE(worker.volume(), -1);
    QVERIFY(!worker.sinkHasVolume());
    worker.updateStats();
    QVERIFY(worker.stats().isEmpty());

    // Without a sink nothing is pumped, suspended or flushed, and no latency
    // is recorded.
    worker.tick();
    worker.suspend();
    worker.flush();
    worker.requestLowLatency();
    worker.setVolume(20);
    worker.updateStreamInfo({ { "media.name", QStringLiteral("x") } });
    worker.updateStats();
    QVERIFY(worker.stats().isEmpty());

    // The tick timer exists from construction but is idle, repeating and without an interval until
    // exec() sets one; the latency reset timer is single-shot and re-armed for each step.
    QTimer *ticks = tickTimer(&worker);
    QVERIFY(ticks);
    QVERIFY(!ticks->isActive());
    QVERIFY(!ticks->isSingleShot());
    QCOMPARE(ticks->interval(), 0);
    QVERIFY(latencyResetTimer(&worker)->isSingleShot());

    // Never read through.
    QByteArray block = AudioTest::counterBytes(0, 100);
    // Both process() and read() answer 0 for a block of 100 counter samples, so the worker never
    // acts as a pass-through stage.
    QCOMPARE(worker.process(block.data(), 100), 0);
    QCOMPARE(worker.read(block.data(), 100), 0);
}

void TestEndpointWorker::execMakesTheNativeSink()
{
    EndpointWorker worker;
    // exec() with no identifier chosen falls back to the native sink and records that identifier.
    worker.exec();
    QCOMPARE(worker.sinkIdentifier(), QStringLiteral("native"));
    auto *sink = worker.findChild<QtMultimediaAudioOutput *>();
    QVERIFY(sink);
    QCOMPARE(sink->parent(), &worker);
    // Not started: the PulseAudio stream is opened by the first resume.
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QCOMPARE(sink->stats().value("audioOutputAllocated").toBool(), false);
    QCOMPARE(sink->maxBufferedLength(), qint64(2000000));
    // Without a stream the sink knows no minimal period, so the resting
    // latency is taken whole.
    QCOMPARE(sink->periodLength(), qint64(2000000));
    QCOMPARE(intStat(&worker, "actualSetLatency"), 2000);
    QCOMPARE(intStat(&worker, "currentRequestedLatency"), 2000);
    // A resting latency of 2000 ms gives a 1000 ms tick: from 500 ms up the interval is half the
    // latency.
    QCOMPARE(tickTimer(&worker)->interval(), 1000);
    QVERIFY(!tickTimer(&worker)->isActive());

    QVERIFY(worker.sinkHasTiming());
    worker.updateVolume();
    QVERIFY(worker.sinkHasVolume());
    QCOMPARE(worker.volume(), 100);
}

void TestEndpointWorker::sinkSelection_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("native again") << "native"
                                  << "native"
                                  << "native" << false;
    QTest::newRow("null again") << "null"
                                << "null"
                                << "null" << false;
    QTest::newRow("native to null") << "native"
                                    << "null"
                                    << "null" << true;
    QTest::newRow("null to native") << "null"
                                    << "native"
                                    << "native" << true;
    // An unknown identifier, an empty one or one that differs only in case is ignored: the first
    // sink stays, still carrying the 777 mark.
    QTest::newRow("unknown keeps native") << "native"
                                          << "pulse"
                                          << "native" << false;
    QTest::newRow("empty keeps null") << "null"
                                      << ""
                                      << "null" << false;
    QTest::newRow("case matters") << "null"
                                  << "Native"
                                  << "null" << false;
}

void TestEndpointWorker::sinkSelection()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    QFETCH(bool, replaced);

    // The source's format reaches every new sink.
    AudioFormat mono = cd;
    mono.channels = 1;
    // Mono, so that the format check below tells the source's format apart from the engine
    // default.
    CounterSource source(100000, mono);
    EndpointWorker worker;
    worker.setSource(&source);

    worker.setSinkIdentifier(first);
    QPointer<AudioSink> firstSink = worker.findChild<AudioSink *>();
    QVERIFY(firstSink);
    // A mark that only the first sink carries.
    firstSink->setMaxBufferedLength(777);

    // Written through the property system, as by-name callers do; whichever row runs, exactly one
    // sink remains afterwards.
    worker.setProperty("sinkIdentifier", second);
    QCOMPARE(worker.property("sinkIdentifier").toString(), expected);
    QCOMPARE(worker.findChildren<AudioSink *>().size(), 1);
    AudioSink *sink = worker.findChild<AudioSink *>();
    // The QPointer turns null when the first sink is deleted, so its state tells replacement apart
    // from reuse.
    QCOMPARE(firstSink.isNull(), replaced);
    if (!replaced) {
        QCOMPARE(sink, firstSink.data());
        QCOMPARE(sink->maxBufferedLength(), qint64(777));
        return;
    }
    // The new sink is neither started nor given lengths.
    QCOMPARE(sink->parent(), &worker);
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QCOMPARE(sink->format(), mono);
    QCOMPARE(bool(qobject_cast<NullSink *>(sink)), expected == QLatin1String("null"));
    // Without exec() no lengths are applied, so the replacement carries 100000 rather than the
    // 2000000 that exec() sets or the 777 mark.
    QCOMPARE(sink->maxBufferedLength(), qint64(100000));
}

void TestEndpointWorker::execKeepsAChosenSink()
{
    EndpointWorker worker;
    worker.setSinkIdentifier(QStringLiteral("null"));
    // The sink is made as soon as the identifier is set, before exec().
    auto *sink = worker.findChild<NullSink *>();
    QVERIFY(sink);
    worker.exec();
    QCOMPARE(worker.sinkIdentifier(), QStringLiteral("null"));
    // exec() reuses the chosen sink instead of making the native one, and only applies the resting
    // length to it.
    QCOMPARE(worker.findChild<AudioSink *>(), sink);
    QCOMPARE(sink->maxBufferedLength(), qint64(2000000));
    QCOMPARE(sink->state(), AudioSink::StoppedState);
}

void TestEndpointWorker::restingAndLowLatency()
{
    SineSource source;
    auto worker = nullWorker(&source);
    auto *sink = worker->findChild<NullSink *>();

    // At rest: 2000 ms periods, topped up every second.
    QCOMPARE(sink->periodLength(), qint64(2000000));
    QCOMPARE(intStat(worker.get(), "actualSetPeriodLength"), 2000000);
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 2000);
    QCOMPARE(tickTimer(worker.get())->interval(), 1000);
    QVERIFY(!latencyResetTimer(worker.get())->isActive());

    // Playing: the latency drops to 100 ms, topped up every 25 ms, and climbs
    // back after 5 s.
    worker->resume();
    // resume() starts the sink and drops to the low latency: 100 ms gives a 25 ms tick, a quarter,
    // since latencies below 500 ms tick at a quarter of the latency; the 5000 ms reset timer is
    // the hold before the climb back.
    QCOMPARE(sink->state(), AudioSink::ActiveState);
    QCOMPARE(sink->periodLength(), qint64(100000));
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    QCOMPARE(intStat(worker.get(), "currentRequestedLatency"), 100);
    QVERIFY(tickTimer(worker.get())->isActive());
    QCOMPARE(tickTimer(worker.get())->interval(), 25);
    QVERIFY(latencyResetTimer(worker.get())->isActive());
    QCOMPARE(latencyResetTimer(worker.get())->interval(), 5000);

    // Pausing keeps the latency state; resuming a suspended sink resumes it.
    worker->suspend();
    QCOMPARE(sink->state(), AudioSink::SuspendedState);
    // Suspending stops the ticks but leaves the latency hold running.
    QVERIFY(!tickTimer(worker.get())->isActive());
    QVERIFY(latencyResetTimer(worker.get())->isActive());
    worker->resume();
    QCOMPARE(sink->state(), AudioSink::ActiveState);

    worker->stop();
    // stop() ends both timers, so a stopped worker neither pulls nor climbs.
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QVERIFY(!tickTimer(worker.get())->isActive());
    QVERIFY(!latencyResetTimer(worker.get())->isActive());
}

void TestEndpointWorker::latencyClimbsOneMinimalPeriodAtATime()
{
    SineSource source;
    auto worker = nullWorker(&source);
    worker->resume();

    // Each step is 100 ms, the null sink's minimal period; the tick interval follows, 200 → 50,
    // 400 → 100, 500 → 250, 2000 → 1000.
    const QList<int> ladder = { 200,  300,  400,  500,  600,  700,  800,  900,  1000, 1100,
                                1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000 };
    for (int latency : ladder) {
        // invoke() calls the private slot by name, standing in for the reset timer firing.
        QVERIFY(invoke(worker.get(), "latencyResetTimerTick"));
        QCOMPARE(intStat(worker.get(), "actualSetLatency"), latency);
        QCOMPARE(intStat(worker.get(), "currentRequestedLatency"), latency);
        QCOMPARE(tickTimer(worker.get())->interval(), latency >= 500 ? latency / 2 : latency / 4);
        // Each step waits half a second for the next.
        QVERIFY(latencyResetTimer(worker.get())->isActive());
        QCOMPARE(latencyResetTimer(worker.get())->interval(), 500);
    }

    // Past the resting latency it settles there and stops climbing.
    latencyResetTimer(worker.get())->stop();
    QVERIFY(invoke(worker.get(), "latencyResetTimerTick"));
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 2000);
    QVERIFY(!latencyResetTimer(worker.get())->isActive());

    // Back to low latency, then straight to rest.
    worker->requestLowLatency();
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 2000);
    QVERIFY(!latencyResetTimer(worker.get())->isActive());
}

void TestEndpointWorker::latencyGivesTickInterval_data()
{
    QTest::addColumn<int>("latencyHigh");
    QTest::addColumn<int>("latencyLow");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("interval");

    // 400/4 = 100; 499/4 = 124 by integer division; 500/2 = 250; 1 ms is raised to the 100000 µs
    // minimal period and ticks at 25; a low latency above the high one is cut to the 300 ms
    // maximum buffered length, 300/4 = 75.
    QTest::newRow("400 ms: a quarter") << 2000 << 400 << 400000 << 100;
    QTest::newRow("499 ms: a quarter") << 2000 << 499 << 499000 << 124;
    QTest::newRow("500 ms: a half") << 2000 << 500 << 500000 << 250;
    QTest::newRow("2000 ms") << 2000 << 2000 << 2000000 << 1000;
    QTest::newRow("below the minimal period") << 2000 << 1 << 100000 << 25;
    QTest::newRow("above the maximum buffered length") << 300 << 1000 << 300000 << 75;
}

void TestEndpointWorker::latencyGivesTickInterval()
{
    QFETCH(int, latencyHigh);
    QFETCH(int, latencyLow);
    QFETCH(int, period);
    QFETCH(int, interval);

    // Without switching the worker runs at its low latency from the start.
    SineSource source;
    EndpointWorker worker;
    worker.setSource(&source);
    worker.setSinkIdentifier(QStringLiteral("null"));
    // Set before exec(), so exec() applies the low latency instead of the resting one.
    worker.setProperty("latencySwitchingEnabled", false);
    worker.setProperty("latencyHigh", latencyHigh);
    worker.setProperty("latencyLow", latencyLow);
    worker.exec();

    QCOMPARE(intStat(&worker, "actualSetPeriodLength"), period);
    QCOMPARE(intStat(&worker, "actualSetLatency"), period / 1000);
    // The requested latency keeps the value asked for even where the period actually set was
    // raised or cut.
    QCOMPARE(intStat(&worker, "currentRequestedLatency"), latencyLow);
    QCOMPARE(tickTimer(&worker)->interval(), interval);
}

void TestEndpointWorker::switchingOffStaysLow()
{
    SineSource source;
    auto worker = nullWorker(&source);
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 2000);

    // Turning switching off applies the low latency at once, even while the sink is stopped.
    worker->setLatencySwitchingEnabled(false);
    QVERIFY(!worker->latencySwitchingEnabled());
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);

    // Nothing arms the climb any more.
    worker->resume();
    QVERIFY(!latencyResetTimer(worker.get())->isActive());
    worker->requestLowLatency();
    worker->forcedFlushAndRequestLowLatency();
    worker->flushAndRequestLowLatency();
    QVERIFY(!latencyResetTimer(worker.get())->isActive());
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    // With switching off, resetToHighLatency() leaves the latency low.
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);

    // A new low latency takes effect at the next drop.
    worker->setLatencyLow(400);
    // A new low latency is stored only; nothing re-applies it until the next requestLowLatency().
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    worker->requestLowLatency();
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 400);
    worker->setLatencySwitchingEnabled(true);
    worker->requestLowLatency();
    // Re-enabled, the next request arms the 5000 ms hold again.
    QVERIFY(latencyResetTimer(worker.get())->isActive());
}

void TestEndpointWorker::flushVariantsRequestLowLatency()
{
    SineSource source;
    auto worker = nullWorker(&source);
    auto *sink = worker->findChild<NullSink *>();
    worker->resume();
    // Start from rest so each flush variant's drop to 100 ms can be seen.
    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 2000);

    worker->flushAndRequestLowLatency();
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    // A flush that requests low latency arms the same 5000 ms hold as requestLowLatency().
    QCOMPARE(latencyResetTimer(worker.get())->interval(), 5000);
    QVERIFY(latencyResetTimer(worker.get())->isActive());

    // Already low: the hold starts again.
    latencyResetTimer(worker.get())->stop();
    worker->flushAndRequestLowLatency();
    // The hold is re-armed even when the latency was already low.
    QVERIFY(latencyResetTimer(worker.get())->isActive());

    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    worker->forcedFlushAndRequestLowLatency();
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    // The forced flush leaves the sink playing; the variant with suspend suspends it and stops the
    // ticks as suspend() does.
    QCOMPARE(sink->state(), AudioSink::ActiveState);

    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    worker->forcedFlushAndRequestLowLatencyAndSuspend();
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 100);
    QCOMPARE(sink->state(), AudioSink::SuspendedState);
    QVERIFY(!tickTimer(worker.get())->isActive());
}

void TestEndpointWorker::flushLeavesTheSourceAlone()
{
    CounterSource source(1000000);
    auto worker = nullWorker(&source);
    worker->resume();
    worker->flush();
    worker->forcedFlushAndRequestLowLatency();
    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    worker->flushAndRequestLowLatency();
    worker->forcedFlushAndRequestLowLatencyAndSuspend();
    // flushes() counts calls to the source's flush(): every flush variant used above flushes only
    // the sink side, never the source.
    QCOMPARE(source.flushes(), 0);
}

void TestEndpointWorker::tickPullsOnePeriod()
{
    CounterSource source(1000000);
    auto worker = nullWorker(&source);
    worker->resume();
    // Stopping the timer leaves only the explicit tick() below to pull.
    tickTimer(worker.get())->stop();

    // One period of 100 ms, straight into a buffer as large as the sink's.
    worker->tick();
    // One read of 8820 samples is one 100 ms period; requested, pulled and written all match
    // because the null sink takes everything it is given.
    QCOMPARE(source.reads(), 1);
    QCOMPARE(source.next(), qint64(8820));
    const QVariantMap lastTick = stat(worker.get(), "lastTick").toMap();
    QCOMPARE(lastTick.value("samplesRequested").toInt(), 8820);
    QCOMPARE(lastTick.value("samplesPulled").toInt(), 8820);
    QCOMPARE(lastTick.value("samplesWritten").toInt(), 8820);
    QCOMPARE(lastTick.value("deltaTime").toInt(), 0);
    QCOMPARE(intStat(worker.get(), "lastTickTimerInterval"), 25);

    // Suspended or stopped: nothing is pulled.
    worker->suspend();
    worker->tick();
    worker->stop();
    worker->tick();
    QCOMPARE(source.reads(), 1);

    // Nor without a source.
    worker->resume();
    // setSource(nullptr) clears the source, and a tick with no source reads nothing even while
    // playing.
    worker->setSource(nullptr);
    QVERIFY(!worker->source());
    worker->tick();
    QCOMPARE(source.reads(), 1);
}

void TestEndpointWorker::tightLoopingDrainsTheSource()
{
    // Three and a half periods.
    CounterSource source(3 * 8820 + 4410);
    auto worker = nullWorker(&source);
    // tightLooping makes one tick keep pulling until a read yields nothing, instead of one period
    // per tick.
    worker->setProperty("tightLooping", true);
    QVERIFY(worker->tightLooping());
    worker->resume();

    worker->tick();
    QCOMPARE(source.next(), qint64(3 * 8820 + 4410));
    // Full, full, full, half, then the read that found nothing.
    QCOMPARE(source.reads(), 5);
    const QVariantMap lastTick = stat(worker.get(), "lastTick").toMap();
    QCOMPARE(lastTick.value("samplesRequested").toInt(), 8820);
    // The last pass of the loop is the empty read, so lastTick shows a full period requested and
    // nothing pulled or written.
    QCOMPARE(lastTick.value("samplesPulled").toInt(), 0);
    QCOMPARE(lastTick.value("samplesWritten").toInt(), 0);

    worker->setTightLooping(false);
    QVERIFY(!worker->tightLooping());
}

void TestEndpointWorker::nullSinkTickRepostsItself()
{
    // Twenty periods, 176400 samples.
    CounterSource source(qint64(20) * 8820);
    auto worker = nullWorker(&source);
    worker->resume();
    // Both timers stopped: any further reads can only come from ticks that the null sink's tick
    // posts for itself.
    tickTimer(worker.get())->stop();
    latencyResetTimer(worker.get())->stop();

    // With the timer stopped only the re-posted ticks run, and they drain the
    // source and go on.
    QTRY_COMPARE_WITH_TIMEOUT(source.next(), qint64(20 * 8820), 20000);
    const int reads = source.reads();
    // The reads keep growing after the source is exhausted, since each empty read still counts and
    // the chain of re-posted ticks goes on while the sink is active.
    QTRY_VERIFY_WITH_TIMEOUT(source.reads() > reads + 10, 20000);

    // A suspended sink ends the chain: the tick waiting runs and re-posts
    // nothing.
    worker->suspend();
    // One round of events runs the tick already waiting; it sees the suspended sink and posts no
    // successor.
    QCoreApplication::processEvents();
    const int suspendedReads = source.reads();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Five more rounds bring no further reads.
    QCOMPARE(source.reads(), suspendedReads);
}

void TestEndpointWorker::onlyUnderrunsCauseATick()
{
    CounterSource source(1000000);
    auto worker = nullWorker(&source);
    auto *sink = worker->findChild<NullSink *>();
    // The tick posted by exec() finds the sink stopped and re-posts nothing.
    QCoreApplication::processEvents();
    QCOMPARE(source.reads(), 0);
    // Started directly rather than through resume(), so no tick timer runs and only ticks caused
    // by the sink's signals can read.
    sink->start();

    // Idle state, I/O errors and fatal errors queue no tick.
    emit sink->stateChanged(AudioSink::IdleState);
    emit sink->errorChanged(AudioSink::IOError);
    emit sink->errorChanged(AudioSink::FatalError);
    QCoreApplication::processEvents();
    QCOMPARE(source.reads(), 0);

    // An underrun queues a tick rather than running one at once: nothing is read until the event
    // loop runs.
    emit sink->errorChanged(AudioSink::UnderrunError);
    QCOMPARE(source.reads(), 0);
    QCoreApplication::processEvents();
    QVERIFY(source.reads() >= 1);
    sink->stop();
}

void TestEndpointWorker::tooShortBufferKeepsTheSinkFed()
{
    // What the engine benchmark sets: a maximum buffered length far below
    // the null sink's minimal period, so every tick re-applies the latency.
    CounterSource source(qint64(50) * 8820);
    EndpointWorker worker;
    worker.setSource(&source);
    worker.setProperty("sinkIdentifier", QStringLiteral("null"));
    worker.setProperty("latencySwitchingEnabled", false);
    // A 1 ms latency makes the maximum buffered length 1000 µs, while the period is raised to the
    // null sink's 100000 µs minimum, so the two never agree.
    worker.setProperty("latencyLow", 1);
    worker.setProperty("latencyHigh", 1);
    worker.exec();
    worker.resume();
    QCOMPARE(worker.findChild<NullSink *>()->maxBufferedLength(), qint64(1000));

    QTRY_COMPARE_WITH_TIMEOUT(source.next(), qint64(50 * 8820), 20000);
    QCOMPARE(intStat(&worker, "actualSetPeriodLength"), 100000);
    QCOMPARE(intStat(&worker, "actualSetLatency"), 100);
    // 1000 µs of buffer: 44 frames a pull.
    QCOMPARE(stat(&worker, "lastTick").toMap().value("samplesRequested").toInt(), 88);

    worker.stop();
    // One round of events lets the tick already waiting run against the stopped sink; the second
    // round shows it posted no other.
    QCoreApplication::processEvents();
    const int reads = source.reads();
    QCoreApplication::processEvents();
    QCOMPARE(source.reads(), reads);
}

namespace {

// Counts the queued calls that reach an object between markers it posts to
// that object one after the other: each marker round is one generation of
// what was waiting in the queue.
class QueuedCallCounter : public QObject
{
public:
    // Installs the filter first and then posts the first marker, so every queued call that reaches
    // the target afterwards passes through eventFilter().
    QueuedCallCounter(QObject *target, int rounds) : target_(target), rounds_(rounds)
    {
        target_->installEventFilter(this);
        QCoreApplication::postEvent(target_, new QEvent(QEvent::User));
    }
    // Removes the filter so that the target no longer calls back into a deleted counter.
    ~QueuedCallCounter() override { target_->removeEventFilter(this); }

    // One entry per marker: the number of queued calls that reached the target since the previous
    // marker.
    QList<int> perRound;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall) {
            // Queued slot calls arrive as MetaCall events; they are counted and passed on, so the
            // target still runs them.
            ++current_;
        } else if (event->type() == QEvent::User) {
            // A new marker queues behind everything posted during this round, so the next entry
            // counts the following generation; returning true keeps the marker from the target.
            perRound << current_;
            current_ = 0;
            if (perRound.size() < rounds_)
                QCoreApplication::postEvent(target_, new QEvent(QEvent::User));
            return true;
        }
        return false;
    }

private:
    QObject *target_;
    int rounds_;
    int current_ = 0;
};

} // namespace

// With a maximum buffered length below the null sink's period, every tick both
// re-applies the latency and re-posts itself, and each of those posts a tick:
// without coalescing the ticks waiting would double with every round.
void TestEndpointWorker::atMostOneTickWaits()
{
    // 2^40 samples, far more than the test can drain, so reads never stop for lack of audio.
    CounterSource source(qint64(1) << 40);
    EndpointWorker worker;
    worker.setSource(&source);
    worker.setProperty("sinkIdentifier", QStringLiteral("null"));
    worker.setProperty("latencySwitchingEnabled", false);
    worker.setProperty("latencyLow", 1);
    worker.setProperty("latencyHigh", 1);
    worker.exec();
    worker.resume();
    // With the timers stopped, only the ticks that the worker posts for itself and its latency
    // re-application fill the queue.
    tickTimer(&worker)->stop();
    latencyResetTimer(&worker)->stop();

    QueuedCallCounter counter(&worker, 16);
    // Sixteen generations, each holding at most one queued call: a doubling queue would already
    // hold more than one in the second round.
    QTRY_COMPARE_WITH_TIMEOUT(counter.perRound.size(), 16, 20000);
    for (int waiting : counter.perRound)
        QVERIFY2(waiting <= 1, qPrintable(QStringLiteral("%1 ticks in one round").arg(waiting)));
    QVERIFY(source.reads() > 0);
    worker.stop();
}

void TestEndpointWorker::statistics()
{
    CounterSource source(1000000);
    auto worker = nullWorker(&source);
    worker->resume();
    tickTimer(worker.get())->stop();
    worker->tick();

    const QVariantMap map = stats(worker.get());
    // QVariantMap orders its keys, so the list compares in sorted order.
    QCOMPARE(map.keys(),
             QStringList({ "actualSetLatency", "actualSetPeriodLength", "currentRequestedLatency",
                           "delays", "lastTick", "lastTickTimerInterval", "sink" }));
    QCOMPARE(map.value("actualSetLatency").toInt(), 100);
    QCOMPARE(map.value("actualSetPeriodLength").toInt(), 100000);
    QCOMPARE(map.value("currentRequestedLatency").toInt(), 100);
    QCOMPARE(map.value("lastTickTimerInterval").toInt(), 25);
    QCOMPARE(map.value("delays").toMap().keys(),
             QStringList({ "lastFlush", "lastResume", "lastStart", "lastStop", "lastSuspend" }));
    QCOMPARE(map.value("lastTick").toMap().keys(),
             QStringList({ "deltaTime", "processingTime", "pullTime", "samplesPulled",
                           "samplesRequested", "samplesWritten" }));

    struct Expected
    {
        const char *key;
        QMetaType::Type type;
        qint64 value;
    };
    // bufferSize 352800 bytes is 2000000 µs at 17640 bytes per 100000 µs; bytesFree is a whole
    // period because the null sink consumes what it is given; processedUSeconds is -1 because the
    // null sink has no clock.
    const QList<Expected> expected = {
        { "processedUSeconds", QMetaType::LongLong, -1 },
        { "bufferSize", QMetaType::Int, 352800 },
        { "bufferSizeInUSeconds", QMetaType::LongLong, 2000000 },
        { "bytesFree", QMetaType::Int, 17640 },
        { "bytesFreeInUSeconds", QMetaType::LongLong, 100000 },
        { "minimalPeriodSize", QMetaType::Int, 17640 },
        { "minimalPeriodSizeInUSeconds", QMetaType::LongLong, 100000 },
        { "maxBufferedLengthInUSeconds", QMetaType::LongLong, 2000000 },
        { "periodLength", QMetaType::LongLong, 17640 },
        { "periodLengthInUSeconds", QMetaType::LongLong, 100000 },
    };
    const QVariantMap sink = map.value("sink").toMap();
    // One more entry than the table: the "internal" map checked below.
    QCOMPARE(sink.size(), expected.size() + 1);
    for (const Expected &entry : expected) {
        const QVariant value = sink.value(QString::fromLatin1(entry.key));
        QVERIFY2(value.metaType().id() == entry.type, entry.key);
        QVERIFY2(value.toLongLong() == entry.value, entry.key);
    }
    QCOMPARE(sink.value("internal").metaType().id(), int(QMetaType::QVariantMap));
    QVERIFY(sink.value("internal").toMap().isEmpty());

    // The copy handed out stays as it was until the next update.
    worker->requestLowLatency();
    QVERIFY(invoke(worker.get(), "resetToHighLatency"));
    // worker->stats() gives the map of the last update and still equals it, while intStat()
    // already reads the 2000 ms that resetToHighLatency() set.
    QCOMPARE(worker->stats(), map);
    QCOMPARE(intStat(worker.get(), "actualSetLatency"), 2000);
}

void TestEndpointWorker::cachesFollowTheSink()
{
    SineSource source;
    EndpointWorker worker;
    worker.setSource(&source);
    worker.setSinkIdentifier(QStringLiteral("null"));
    // The null sink has no clock, so no processed time is known.
    QVERIFY(!worker.sinkHasTiming());
    worker.updateProcessedUSeconds();
    QCOMPARE(worker.processedUSeconds(), qint64(-1));

    // The PulseAudio sink has a clock and a volume even before it is started.
    worker.setSinkIdentifier(QStringLiteral("native"));
    QVERIFY(worker.sinkHasTiming());
    worker.updateVolume();
    QVERIFY(worker.sinkHasVolume());
    QCOMPARE(worker.volume(), 100);
    worker.updateProcessedUSeconds();
    QCOMPARE(worker.processedUSeconds(), qint64(-1));

    // The copies change only with a refresh.
    worker.setSinkIdentifier(QStringLiteral("null"));
    // sinkHasVolume() still reports the native sink's answer until updateVolume() refreshes it.
    QVERIFY(worker.sinkHasVolume());
    worker.updateVolume();
    QVERIFY(!worker.sinkHasVolume());
}

void TestEndpointWorker::volumeOfTheNullSink()
{
    SineSource source;
    auto worker = nullWorker(&source);
    // The null sink ignores the volume: after an update there is no volume and the value read back
    // is 100, not 30.
    worker->setVolume(30);
    worker->updateVolume();
    QVERIFY(!worker->sinkHasVolume());
    QCOMPARE(worker->volume(), 100);
}

void TestEndpointWorker::playbackThreadPumps()
{
    SineSource source;
    // Set on the test thread before start(), so the null sink exists before the worker moves.
    PlaybackThread playback(&source);
    playback.worker()->setSinkIdentifier(QStringLiteral("null"));
    auto *sink = playback.worker()->findChild<NullSink *>();
    QVERIFY(sink);
    // start() runs exec() on the new thread, and the sink moves there with its parent, the worker.
    playback.start();

    // exec() has run on the new thread.
    QCOMPARE(sinkStat(playback.worker(), "maxBufferedLengthInUSeconds").toLongLong(), 2000000);
    QCOMPARE(playback.worker()->thread(), playback.thread());
    QCOMPARE(sink->thread(), playback.thread());
    QCOMPARE(sink->parent(), playback.worker());
    QCOMPARE(source.reads(), 0);

    // The null sink never fills: the source is drained as fast as the thread
    // runs.
    QVERIFY(invoke(playback.worker(), "resume"));
    // More than 20 s of audio within a 20 s wait: the null sink never holds the source back.
    QTRY_VERIFY_WITH_TIMEOUT(source.delivered() > AudioTest::samplesOfMs(20000), 20000);

    QVERIFY(invoke(playback.worker(), "suspend"));
    const qint64 delivered = source.delivered();
    // The stats read is a blocking call, so once it returns the suspend has taken effect and no
    // further samples are delivered.
    QCOMPARE(stats(playback.worker()).value("sink").toMap().value("bytesFree").toInt(), 17640);
    QCOMPARE(source.delivered(), delivered);
    QVERIFY(invoke(playback.worker(), "resume"));
    QTRY_VERIFY_WITH_TIMEOUT(source.delivered() > delivered, 20000);

    QVERIFY(invoke(playback.worker(), "stop"));
    const qint64 stopped = source.delivered();
    // The same blocking read after stop() shows the thread no longer pulls.
    stats(playback.worker());
    QCOMPARE(source.delivered(), stopped);
    QVERIFY(playback.shutDown());
}

// Decaying filter state must not fall into denormal arithmetic on the thread
// that runs the filters; the setting is per thread and leaves this one alone.
void TestEndpointWorker::playbackThreadFlushesDenormals()
{
    // Set off on the test thread first, so that the last check can show that PlaybackThread
    // changed only its own thread.
    setDenormalsFlushedToZero(false);
    SineSource source;
    PlaybackThread playback(&source);
    playback.worker()->setSinkIdentifier(QStringLiteral("null"));
    playback.start();

    bool flushed = false;
    float product = 1.0f;
    // The blocking connection runs the lambda on the playback thread while this thread waits, so
    // the captured references stay valid until it returns.
    QMetaObject::invokeMethod(
            playback.worker(),
            [&flushed, &product] {
                flushed = denormalsFlushedToZero();
                // Read back through volatile, so that the compiler cannot
                // fold the product: it is denormal unless flushed.
                volatile float small = 1e-30f;
                // 1e-30 × 1e-10 = 1e-40, below the smallest normal float, about 1.18e-38; flushed
                // to zero the product is exactly 0.
                product = small * 1e-10f;
            },
            Qt::BlockingQueuedConnection);
    QVERIFY(flushed);
    QCOMPARE(product, 0.0f);
    // The test thread's setting is still off.
    QVERIFY(!denormalsFlushedToZero());
    QVERIFY(playback.shutDown());
}

void TestEndpointWorker::slotsByNameFromTheGuiThread()
{
    SineSource source;
    PlaybackThread playback(&source);
    playback.worker()->setSinkIdentifier(QStringLiteral("null"));
    playback.start();
    EndpointWorker *worker = playback.worker();

    const QList<const char *> blocking = {
        "resume",       "forcedFlushAndRequestLowLatency",
        "suspend",      "forcedFlushAndRequestLowLatencyAndSuspend",
        "updateVolume", "updateProcessedUSeconds",
        "updateStats",  "stop"
    };
    // invoke() returns only after each slot has run on the playback thread.
    for (const char *slot : blocking)
        QVERIFY2(invoke(worker, slot), slot);
    QVERIFY(QMetaObject::invokeMethod(worker, "setVolume", Qt::BlockingQueuedConnection,
                                      Q_ARG(int, 40)));

    // What the blocking calls left behind is there to read at once.
    QVERIFY(!worker->sinkHasTiming());
    QCOMPARE(worker->processedUSeconds(), qint64(-1));
    QCOMPARE(worker->volume(), 100);
    QVERIFY(!worker->sinkHasVolume());
    // The forced flush set 100 ms, and neither stop() nor the other refreshes changed it.
    QCOMPARE(worker->stats().value("actualSetLatency").toInt(), 100);

    // The posted ones run behind whatever the thread is doing.
    QVERIFY(invoke(worker, "resume"));
    QVERIFY(invoke(worker, "resetToHighLatency"));
    QVERIFY(post(worker, "requestLowLatency"));
    QTRY_COMPARE_WITH_TIMEOUT(stat(worker, "actualSetLatency").toInt(), 100, 20000);
    QVERIFY(invoke(worker, "resetToHighLatency"));
    QVERIFY(post(worker, "flushAndRequestLowLatency"));
    QTRY_COMPARE_WITH_TIMEOUT(stat(worker, "actualSetLatency").toInt(), 100, 20000);
    // Only that the queued call with a map argument is accepted; nothing reads its effect.
    QVERIFY(QMetaObject::invokeMethod(worker, "updateStreamInfo", Qt::QueuedConnection,
                                      Q_ARG(QVariantMap, QVariantMap({ { "media.name", "x" } }))));
    QVERIFY(playback.shutDown());
}

void TestEndpointWorker::postedSlotsRunInOrder()
{
    SineSource source;
    PlaybackThread playback(&source);
    playback.worker()->setSinkIdentifier(QStringLiteral("null"));
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(invoke(worker, "resume"));

    // A posted call runs before a blocking call made after it.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(post(worker, "resetToHighLatency"));
        QVERIFY(post(worker, "requestLowLatency"));
        QCOMPARE(stat(worker, "actualSetLatency").toInt(), 100);
        QVERIFY(post(worker, "resetToHighLatency"));
        QCOMPARE(stat(worker, "actualSetLatency").toInt(), 2000);
    }
    QVERIFY(playback.shutDown());
}

void TestEndpointWorker::propertyWritesRunOnThePlaybackThread()
{
    SineSource source;
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    // Without a chosen identifier, exec() on the playback thread made the native sink.
    QCOMPARE(worker->property("sinkIdentifier").toString(), QStringLiteral("native"));
    QPointer<AudioSink> native = worker->findChild<QtMultimediaAudioOutput *>();
    QVERIFY(native);

    // A property write from this thread returns only after the playback thread has deleted the
    // native sink and made the null one there.
    QVERIFY(worker->setProperty("sinkIdentifier", QStringLiteral("null")));
    QVERIFY(native.isNull());
    auto *sink = worker->findChild<NullSink *>();
    QVERIFY(sink);
    QCOMPARE(sink->thread(), playback.thread());
    QCOMPARE(sink->parent(), worker);
    QCOMPARE(worker->property("sinkIdentifier").toString(), QStringLiteral("null"));

    QVERIFY(worker->setProperty("latencyHigh", 700));
    QCOMPARE(worker->property("latencyHigh").toInt(), 700);
    // A new high latency becomes the sink's maximum buffered length at once: 700 ms is 700000 µs.
    QCOMPARE(sinkStat(worker, "maxBufferedLengthInUSeconds").toLongLong(), 700000);
    QVERIFY(worker->setProperty("latencyLow", 300));
    QVERIFY(worker->setProperty("tightLooping", true));
    QVERIFY(worker->property("tightLooping").toBool());
    // The source never ends: a tight loop would never let go of the thread.
    QVERIFY(worker->setProperty("tightLooping", false));
    QVERIFY(!worker->property("tightLooping").toBool());
    QVERIFY(invoke(worker, "resume"));
    // The new low latency takes effect with the drop that resume() makes.
    QCOMPARE(stat(worker, "actualSetLatency").toInt(), 300);
    QVERIFY(worker->setProperty("latencySwitchingEnabled", false));
    QVERIFY(!worker->property("latencySwitchingEnabled").toBool());
    QVERIFY(playback.shutDown());
}

// The GUI thread switches sinks back and forth while the playback thread
// ticks: every sink is made and deleted on the playback thread, never on the
// thread that wrote the property.
void TestEndpointWorker::sinkReplacedFromTheGuiThreadWhileTicksRun()
{
    // An endless source, so ticks keep pulling during every switch.
    CounterSource source(qint64(1) << 40);
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(worker->setProperty("sinkIdentifier", QStringLiteral("null")));
    QVERIFY(invoke(worker, "resume"));

    for (int i = 0; i < 20; ++i) {
        const QString next = i % 2 == 0 ? QStringLiteral("native") : QStringLiteral("null");
        AudioSink *old = nullptr;
        // Found on the playback thread, which owns the sink and its parent.
        QMetaObject::invokeMethod(
                worker, [worker, &old] { old = worker->findChild<AudioSink *>(); },
                Qt::BlockingQueuedConnection);
        QVERIFY(old);
        std::atomic<QThread *> deletedOn{ nullptr };
        // With a direct connection the lambda runs on whichever thread deletes the sink; the
        // atomic carries that thread back to this one.
        connect(
                old, &QObject::destroyed, old,
                [&deletedOn] { deletedOn = QThread::currentThread(); }, Qt::DirectConnection);
        QVERIFY(worker->setProperty("sinkIdentifier", next));
        // When the write returns, the old sink has already been deleted, and on the playback
        // thread.
        QCOMPARE(deletedOn.load(), playback.thread());
        // Each new sink is resumed so that ticks keep running into the next switch.
        QVERIFY(invoke(worker, "resume"));
    }
    QVERIFY(playback.shutDown());
}

void TestEndpointWorker::benchmarkSettingsDrainTheSource()
{
    // The engine benchmark's settings, written by name from this thread while
    // the worker runs.
    SineSource source(AudioTest::samplesOfMs(60000));
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(worker->setProperty("sinkIdentifier", QStringLiteral("null")));
    QVERIFY(worker->setProperty("tightLooping", true));
    QVERIFY(worker->setProperty("latencySwitchingEnabled", false));
    QVERIFY(worker->setProperty("latencyLow", 1));
    QVERIFY(worker->setProperty("latencyHigh", 1));
    QVERIFY(invoke(worker, "resume"));

    QTRY_VERIFY_WITH_TIMEOUT(source.toneDelivered(), 30000);
    // Still answering.
    QCOMPARE(stat(worker, "actualSetLatency").toInt(), 100);
    QVERIFY(playback.shutDown());
}

void TestEndpointWorker::shutDown_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("stopFirst");

    // Each row ends the worker in a different state: never on its thread, idle, stopped after
    // playing, or with its thread quit while it still plays.
    QTest::newRow("never started") << false << false << false;
    QTest::newRow("idle") << true << false << true;
    QTest::newRow("stopped while playing") << true << true << true;
    QTest::newRow("thread ended while playing") << true << true << false;
}

void TestEndpointWorker::shutDown()
{
    QFETCH(bool, started);
    QFETCH(bool, playing);
    QFETCH(bool, stopFirst);

    MessageLog log;
    SineSource source;
    // Watches the sink through the worker's lifetime, so the last checks can show it was deleted
    // in every row.
    QPointer<NullSink> sink;
    {
        PlaybackThread playback(&source);
        playback.worker()->setSinkIdentifier(QStringLiteral("null"));
        sink = playback.worker()->findChild<NullSink *>();
        if (started)
            playback.start();
        if (playing) {
            QVERIFY(invoke(playback.worker(), "resume"));
            // Waits for real delivery, so the playing rows end with ticks in flight.
            QTRY_VERIFY_WITH_TIMEOUT(source.delivered() > 0, 20000);
        }
        if (!stopFirst && started) {
            // The worker stops itself as its thread ends.
            playback.thread()->quit();
            QVERIFY(playback.thread()->wait(30000));
            QCOMPARE(sink->state(), AudioSink::StoppedState);
        }
        QVERIFY(playback.shutDown(stopFirst));
    }
    // Leaving the scope destroys PlaybackThread, and the sink goes with the worker whether or not
    // the thread ever started.
    QVERIFY(sink.isNull());
    QCOMPARE(log.startingWith(QtWarningMsg, QString()), QStringList());
}

VELLORA_TEST_MAIN(TestEndpointWorker)
#include "tst_endpointworker.moc"
