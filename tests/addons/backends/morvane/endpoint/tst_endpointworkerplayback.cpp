/*
 * Tests the endpoint worker against a running PulseAudio server, with a SineSource feeding it. The
 * worker runs either on a PlaybackThread, driven by invoked or posted slots, or directly on the
 * test thread when every tick must be counted. Each result is checked from both ends: the worker's
 * stats and properties, and the server's view of the one sink input of this process (volume, cork
 * state, properties), plus MonitorRecording captures of what was actually played. Each test gets a
 * fresh temporary folder for its recordings, and cleanup waits until the server lists no sink
 * input of this process before the next test runs.
 */
#include "endpoint/endpointworker.h"
#include "endpointworkertestsupport.h"
#include "pulsetestsupport.h"
#include "output/qtmultimediaaudiooutput.h"
#include "sinesource.h"
#include "testsupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace WorkerTest;
using AudioTest::samplesOfMs;
using AudioTest::SineSource;
using PulseTest::MessageLog;
using PulseTest::MonitorRecording;

// The endpoint worker playing a sine through the PulseAudio sink into the
// private server's null sink, on the playback thread as the engine runs it.
class TestEndpointWorkerPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playsTheSource_data();
    void playsTheSource();
    void latencyDropsAndClimbsBack();
    void processedTimeCountsWhatWasPlayed();
    void pauseHoldsTheStream();
    void streamDescriptionReachesTheServer();
    void flushVariants_data();
    void flushVariants();
    void underrunCausesOneTick();
    void runningDryInTheSilenceAfterTheEndIsNoUnderrun();
    void switchingToTheNullSinkClosesTheStream();
    void shutDownWhilePlaying_data();
    void shutDownWhilePlaying();

private:
    // Name of this process's only sink input, or an empty string when there are none or several,
    // so later field and property lookups on it cannot silently pick the wrong stream.
    QString ownInput() const;

    // Recreated for every test; replacing the pointer destroys the previous QTemporaryDir, which
    // removes its recordings.
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestEndpointWorkerPlayback::initTestCase()
{
    // Fails the whole case up front, since every test below talks to that server.
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
}

void TestEndpointWorkerPlayback::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestEndpointWorkerPlayback::cleanup()
{
    // Streams close asynchronously on the server side, so this waits for them to go; the next
    // test's checks for exactly one or zero own inputs depend on it.
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

QString TestEndpointWorkerPlayback::ownInput() const
{
    const QStringList inputs = PulseTest::ownSinkInputs();
    return inputs.size() == 1 ? inputs.first() : QString();
}

void TestEndpointWorkerPlayback::playsTheSource_data()
{
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("tolerance");

    // PulseAudio's volume scale is cubic: 50 % is an eighth of the amplitude.
    QTest::newRow("full volume") << 100 << 65536 << 0.5 << 0.02;
    // Raw volume is linear in the percentage (32768 is half of 65536), but the amplitude follows
    // the cube: 0.5 × 0.5³ = 0.0625, with the tolerance scaled down in step.
    QTest::newRow("half volume") << 50 << 32768 << 0.0625 << 0.006;
    // Volume 0 must produce a recording that is silent to within 0.0001.
    QTest::newRow("silent") << 0 << 0 << 0.0 << 0.0001;
}

void TestEndpointWorkerPlayback::playsTheSource()
{
    QFETCH(int, volume);
    QFETCH(int, raw);
    QFETCH(double, peak);
    QFETCH(double, tolerance);

    SineSource source;
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QCOMPARE(worker->sinkIdentifier(), QStringLiteral("native"));
    // No stream exists until the first resume; starting the thread alone opens nothing on the
    // server.
    QVERIFY(PulseTest::ownSinkInputs().isEmpty());

    QVERIFY(invoke(worker, "resume"));
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);
    QVERIFY(QMetaObject::invokeMethod(worker, "setVolume", Qt::BlockingQueuedConnection,
                                      Q_ARG(int, volume)));
    // setVolume only stores the value; updateVolume is what is expected to push it to the stream,
    // after which the server should report it on both channels.
    QVERIFY(invoke(worker, "updateVolume"));
    QVERIFY(worker->sinkHasVolume());
    QCOMPARE(worker->volume(), volume);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), "Volume")),
                              QList<int>({ raw, raw }), 20000);

    MonitorRecording recording(folder_->filePath("played.wav"));
    QVERIFY(recording.start());
    // 17640 is the sink's period for 100000 µs, as latencyDropsAndClimbsBack checks, so this waits
    // for four such periods of played audio.
    QVERIFY(recording.waitForMore(qint64(4) * 17640));
    QVERIFY(recording.stop());
    const double measured = recording.maxAmplitude();
    QVERIFY2(qAbs(measured - peak) <= tolerance, qPrintable(QString::number(measured)));
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::latencyDropsAndClimbsBack()
{
    SineSource source;
    PlaybackThread playback(&source);
    // Set before start, so the resting latency is 600 ms rather than the default.
    playback.worker()->setLatencyHigh(600);
    playback.start();
    EndpointWorker *worker = playback.worker();

    // Before playing: no stream, so no minimal period; the resting latency.
    QCOMPARE(stat(worker, "actualSetLatency").toInt(), 600);
    QCOMPARE(sinkStat(worker, "minimalPeriodSize").toInt(), 0);

    QVERIFY(invoke(worker, "resume"));
    QVariantMap map = stats(worker);
    // Resuming drops to the 100 ms low latency; a period of 100000 µs corresponds to 17640 in the
    // sink's units, and the 600 ms maximum to 600000 µs.
    QCOMPARE(map.value("actualSetLatency").toInt(), 100);
    QCOMPARE(map.value("actualSetPeriodLength").toInt(), 100000);
    QVariantMap sink = map.value("sink").toMap();
    QCOMPARE(sink.value("minimalPeriodSize").toInt(), 17640);
    QCOMPARE(sink.value("minimalPeriodSizeInUSeconds").toLongLong(), qint64(100000));
    QCOMPARE(sink.value("periodLength").toLongLong(), qint64(17640));
    QCOMPARE(sink.value("maxBufferedLengthInUSeconds").toLongLong(), qint64(600000));
    QCOMPARE(sink.value("internal").toMap().value("audioOutputAllocated").toBool(), true);

    // After the hold it climbs one 100 ms step at a time to its rest.
    QList<int> seen = { 100 };
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms for up to a minute, recording each distinct latency seen; the loop ends as
    // soon as 600 is reached.
    while (seen.last() != 600 && timer.elapsed() < 60000) {
        const int latency = stat(worker, "actualSetLatency").toInt();
        if (latency != seen.last())
            seen.append(latency);
        QTest::qWait(20);
    }
    QCOMPARE(seen.last(), 600);
    // Each observed value must be strictly higher than the one before and a multiple of 100, e.g.
    // 100, 200, 300 … 600; a skipped step is allowed because polling can miss a value, but a drop
    // is not.
    for (int i = 1; i < seen.size(); ++i) {
        QVERIFY2(seen[i] > seen[i - 1] && seen[i] % 100 == 0,
                 qPrintable(QStringLiteral("%1 after %2").arg(seen[i]).arg(seen[i - 1])));
    }
    // At rest the tick timer settles to a 300 ms interval.
    QTRY_COMPARE_WITH_TIMEOUT(stat(worker, "lastTickTimerInterval").toInt(), 300, 20000);

    // The stream keeps playing throughout.
    MonitorRecording recording(folder_->filePath("climbed.wav"));
    QVERIFY(recording.start());
    QVERIFY(recording.waitForMore(qint64(4) * 17640));
    QVERIFY(recording.stop());
    // The climb must not interrupt output: the sine's 0.5 peak is still heard at full volume.
    QVERIFY(qAbs(recording.maxAmplitude() - 0.5) <= 0.02);
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::processedTimeCountsWhatWasPlayed()
{
    SineSource source(samplesOfMs(500));
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(worker->sinkHasTiming());
    QVERIFY(invoke(worker, "updateProcessedUSeconds"));
    // Without an open stream there is nothing processed, reported as -1 rather than 0.
    QCOMPARE(worker->processedUSeconds(), qint64(-1));

    QVERIFY(invoke(worker, "resume"));
    QTRY_VERIFY_WITH_TIMEOUT(source.toneDelivered(), 20000);
    QVERIFY(invoke(worker, "updateProcessedUSeconds"));
    // The whole 500 ms tone has been delivered, so processed time reads exactly 500000 µs, both
    // from the worker and from the sink's stats.
    QCOMPARE(worker->processedUSeconds(), qint64(500000));
    QCOMPARE(sinkStat(worker, "processedUSeconds").toLongLong(), qint64(500000));

    // A new stream counts from nothing.
    QVERIFY(invoke(worker, "stop"));
    QVERIFY(invoke(worker, "resume"));
    QVERIFY(invoke(worker, "updateProcessedUSeconds"));
    // After stop and a fresh resume the count restarts at 0, not at the previous 500000.
    QCOMPARE(worker->processedUSeconds(), qint64(0));
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::pauseHoldsTheStream()
{
    SineSource source;
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(invoke(worker, "resume"));
    // Waits until more than 300 ms of samples have been read, so the stream is really playing
    // before it is suspended.
    QTRY_VERIFY_WITH_TIMEOUT(source.delivered() > samplesOfMs(300), 20000);

    QVERIFY(invoke(worker, "suspend"));
    // Suspending corks the stream rather than closing it; the same input remains.
    QCOMPARE(PulseTest::field(ownInput(), "Corked"), QStringLiteral("yes"));
    const qint64 delivered = source.delivered();
    MonitorRecording paused(folder_->filePath("paused.wav"));
    QVERIFY(paused.start());
    QVERIFY(paused.waitForMore(qint64(4) * 17640));
    QVERIFY(paused.stop());
    // While corked the monitor hears exact silence and the source is not read at all.
    QCOMPARE(paused.maxAmplitude(), 0.0);
    QCOMPARE(source.delivered(), delivered);

    QVERIFY(invoke(worker, "resume"));
    QCOMPARE(PulseTest::field(ownInput(), "Corked"), QStringLiteral("no"));
    // Resuming goes back to the 100 ms low latency.
    QCOMPARE(stat(worker, "actualSetLatency").toInt(), 100);
    MonitorRecording resumed(folder_->filePath("resumed.wav"));
    QVERIFY(resumed.start());
    QVERIFY(resumed.waitForMore(qint64(4) * 17640));
    QVERIFY(resumed.stop());
    QVERIFY(qAbs(resumed.maxAmplitude() - 0.5) <= 0.02);
    QVERIFY(source.delivered() > delivered);

    // Suspending with a flush, as a new track does.
    QVERIFY(invoke(worker, "forcedFlushAndRequestLowLatencyAndSuspend"));
    QCOMPARE(PulseTest::field(ownInput(), "Corked"), QStringLiteral("yes"));
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::streamDescriptionReachesTheServer()
{
    SineSource source;
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();

    // Before the stream opens the description has nowhere to go.
    const QVariantMap early = { { "media.name", QStringLiteral("'Early' by 'Nobody'") } };
    // Queued, so it runs before the resume below; with no stream yet it must be dropped, and the
    // stream opens with its default name instead.
    QVERIFY(QMetaObject::invokeMethod(worker, "updateStreamInfo", Qt::QueuedConnection,
                                      Q_ARG(QVariantMap, early)));
    QVERIFY(invoke(worker, "resume"));
    QCOMPARE(PulseTest::property(ownInput(), "media.name"),
             QStringLiteral("Morvane PulseAudio Output"));

    const QVariantMap info = { { "media.name",
                                 QStringLiteral("'Caf\u00e9' by '\u00dcnic\u00f8de'") },
                               { "media.artist", QStringLiteral("\u00dcnic\u00f8de") },
                               { "media.title", QStringLiteral("Caf\u00e9") } };
    QVERIFY(QMetaObject::invokeMethod(worker, "updateStreamInfo", Qt::QueuedConnection,
                                      Q_ARG(QVariantMap, info)));
    // Non-ASCII text must arrive unchanged in the server's properties; the update is applied
    // asynchronously, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::property(ownInput(), "media.name"),
                              QStringLiteral("'Caf\u00e9' by '\u00dcnic\u00f8de'"), 20000);
    const QString input = ownInput();
    QCOMPARE(PulseTest::property(input, "media.artist"), QStringLiteral("\u00dcnic\u00f8de"));
    QCOMPARE(PulseTest::property(input, "media.title"), QStringLiteral("Caf\u00e9"));
    // The server also reports the binary name of this test process.
    QCOMPARE(PulseTest::property(input, "application.process.binary"),
             QStringLiteral("tst_endpointworkerplayback"));
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::flushVariants_data()
{
    QTest::addColumn<bool>("switching");
    QTest::addColumn<int>("latencyLow");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("posted");
    QTest::addColumn<bool>("toneLeft");

    // At 2000 ms the whole tone is queued in the server when the call comes.
    // A seek's flush drops it although the latency is low already: the
    // listener must hear nothing of the position before the seek.
    QTest::newRow("seek's flush at low latency")
            << false << 2000 << QByteArray("flushAndRequestLowLatency") << true << false;
    QTest::newRow("forced flush at low latency")
            << false << 2000 << QByteArray("forcedFlushAndRequestLowLatency") << false << false;
    // Here switching is on and the low latency is 100 ms; resetToHighLatency raises the stream to
    // 2000 ms before the flush, so the flush also has to bring the latency down.
    QTest::newRow("flush above low latency")
            << true << 100 << QByteArray("flushAndRequestLowLatency") << true << false;
}

void TestEndpointWorkerPlayback::flushVariants()
{
    QFETCH(bool, switching);
    QFETCH(int, latencyLow);
    QFETCH(QByteArray, slot);
    QFETCH(bool, posted);
    QFETCH(bool, toneLeft);

    // A second and a half of tone, then silence for as long as it is read.
    SineSource source(samplesOfMs(1500), 0.5, SineSource::SilenceAfterTone);
    PlaybackThread playback(&source);
    playback.worker()->setLatencySwitchingEnabled(switching);
    playback.worker()->setLatencyLow(latencyLow);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(invoke(worker, "resume"));
    if (switching)
        QVERIFY(invoke(worker, "resetToHighLatency"));
    // In every row the stream is at 2000 ms here, either as its low latency or after
    // resetToHighLatency.
    QCOMPARE(stat(worker, "actualSetLatency").toInt(), 2000);

    QTRY_VERIFY_WITH_TIMEOUT(source.toneDelivered(), 20000);
    if (posted) {
        // The posted slot is only queued; the invoke that follows runs after it, so the stats read
        // next already reflect the flush.
        QVERIFY(post(worker, slot.constData()));
        // Runs behind the posted call.
        QVERIFY(invoke(worker, "updateStats"));
    } else {
        QVERIFY(invoke(worker, slot.constData()));
    }
    // Each variant ends at the requested low latency: 2000 in the first two rows, 100 in the last.
    QCOMPARE(worker->stats().value("currentRequestedLatency").toInt(), latencyLow);

    MonitorRecording recording(folder_->filePath("after.wav"));
    QVERIFY(recording.start());
    QVERIFY(recording.waitForMore(qint64(2) * 17640));
    QVERIFY(recording.stop());
    const double measured = recording.maxAmplitude();
    // Every row here expects silence, meaning the flush dropped all queued tone.
    if (toneLeft)
        QVERIFY2(qAbs(measured - 0.5) <= 0.02, qPrintable(QString::number(measured)));
    else
        QCOMPARE(measured, 0.0);
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::underrunCausesOneTick()
{
    // On this thread, so that every tick can be counted: with the timer
    // stopped and no latency climb, only the sink's signals can cause one.
    // The server's requests for more audio are left out here: they cause
    // ticks of their own.
    SineSource source(samplesOfMs(1000));
    EndpointWorker worker;
    worker.setSource(&source);
    worker.setLatencySwitchingEnabled(false);
    worker.setLatencyLow(1000);
    // Runs the worker on the test thread, so its sink and signals live here and processEvents
    // delivers them.
    worker.exec();
    auto *sink = worker.findChild<QtMultimediaAudioOutput *>();
    QVERIFY(sink);
    // Removes the server's requests for more audio as a source of ticks, so any read counted below
    // comes from the error or state signals.
    QVERIFY(disconnect(sink, &AudioSink::writeMoreData, &worker, nullptr));
    QSignalSpy errors(sink, &AudioSink::errorChanged);
    QSignalSpy states(sink, &AudioSink::stateChanged);

    worker.resume();
    QTRY_VERIFY_WITH_TIMEOUT(source.toneDelivered(), 20000);
    tickTimer(&worker)->stop();
    // Delivers any events still pending from before the timer stopped, so that the counts taken
    // next are the baseline.
    QCoreApplication::processEvents();
    const int reads = source.reads();
    const qsizetype underruns = errors.count();
    const qsizetype stateChanges = states.count();

    // The 1000 ms tone runs out and nothing refills the stream, so the sink must report an
    // underrun and then go idle.
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() > underruns, 20000);
    QCOMPARE(errors.last().at(0).value<AudioSink::AudioSinkError>(), AudioSink::UnderrunError);
    QTRY_VERIFY_WITH_TIMEOUT(states.count() > stateChanges, 20000);
    QCOMPARE(states.last().at(0).value<AudioSink::AudioSinkState>(), AudioSink::IdleState);
    QCoreApplication::processEvents();
    // Those two signals together must cause exactly one extra read of the source, not one for each
    // signal.
    QCOMPARE(source.reads(), reads + 1);
    worker.stop();
}

// After the end, the worker writes silence until the end is heard. The
// stream running dry in that silence delays no audio: it is not reported as
// an underrun of audio still to come.
void TestEndpointWorkerPlayback::runningDryInTheSilenceAfterTheEndIsNoUnderrun()
{
    MessageLog log;
    // A short latency, so that the silence takes more than one write.
    SineSource source(samplesOfMs(1000));
    EndpointWorker worker;
    worker.setSource(&source);
    worker.setLatencySwitchingEnabled(false);
    // 200 ms of latency keeps each write of trailing silence short, so the silence after the end
    // needs several writes.
    worker.setLatencyLow(200);
    worker.exec();
    auto *sink = worker.findChild<QtMultimediaAudioOutput *>();
    QVERIFY(sink);
    QSignalSpy errors(sink, &AudioSink::errorChanged);
    QSignalSpy drained(sink, &AudioSink::drained);

    worker.resume();
    // Asks the worker to play to the end; after the tone it writes silence until the end has been
    // heard.
    worker.drain();
    QTRY_VERIFY_WITH_TIMEOUT(source.toneDelivered(), 20000);
    // Nothing more is written until the stream has run dry.
    tickTimer(&worker)->stop();
    QVERIFY(disconnect(sink, &AudioSink::writeMoreData, &worker, nullptr));
    // With the timer stopped and more-data requests cut off, the stream runs dry inside that
    // silence and the sink reports an underrun.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty()
                                     && errors.last().at(0).value<AudioSink::AudioSinkError>()
                                             == AudioSink::UnderrunError,
                             20000);
    // Running dry must not be taken as the end: drained has not fired yet.
    QCOMPARE(drained.count(), 0);
    // The rest of the silence, then the end.
    connect(sink, &AudioSink::writeMoreData, &worker, &EndpointWorker::tick);
    tickTimer(&worker)->start();
    // Restores the normal feeding and kicks one tick at once instead of waiting for the timer.
    worker.tick();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
    QCoreApplication::processEvents();
    // The underrun in the trailing silence must not be logged as the stream running dry.
    QCOMPARE(PulseTest::ranDryReports(log), QStringList());
    worker.stop();
}

void TestEndpointWorkerPlayback::switchingToTheNullSinkClosesTheStream()
{
    SineSource source;
    PlaybackThread playback(&source);
    playback.start();
    EndpointWorker *worker = playback.worker();
    QVERIFY(invoke(worker, "resume"));
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);

    // Changing the property closes the PulseAudio stream; the null sink has no timing and its
    // internal stats are empty.
    QVERIFY(worker->setProperty("sinkIdentifier", QStringLiteral("null")));
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
    QVERIFY(!worker->sinkHasTiming());
    QVERIFY(stat(worker, "sink").toMap().value("internal").toMap().isEmpty());

    // The null sink starts with the next resume and then drains the source.
    QVERIFY(invoke(worker, "resume"));
    const qint64 delivered = source.delivered();
    // More than 20000 ms of samples must be consumed within the 20000 ms timeout, so the null sink
    // reads faster than real time.
    QTRY_VERIFY_WITH_TIMEOUT(source.delivered() > delivered + samplesOfMs(20000), 20000);

    // And back: a new stream.
    QVERIFY(worker->setProperty("sinkIdentifier", QStringLiteral("native")));
    QVERIFY(invoke(worker, "resume"));
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);
    QVERIFY(playback.shutDown());
}

void TestEndpointWorkerPlayback::shutDownWhilePlaying_data()
{
    QTest::addColumn<bool>("stopFirst");

    QTest::newRow("stopped, then ended") << true;
    QTest::newRow("ended while playing") << false;
}

void TestEndpointWorkerPlayback::shutDownWhilePlaying()
{
    QFETCH(bool, stopFirst);

    MessageLog log;
    SineSource source;
    // Tracks the sink across the worker's destruction; it becomes null once the sink object is
    // deleted.
    QPointer<QtMultimediaAudioOutput> sink;
    {
        PlaybackThread playback(&source);
        playback.start();
        QVERIFY(invoke(playback.worker(), "resume"));
        sink = playback.worker()->findChild<QtMultimediaAudioOutput *>();
        QVERIFY(sink);
        QTRY_VERIFY_WITH_TIMEOUT(source.delivered() > samplesOfMs(200), 20000);
        if (!stopFirst) {
            // Ends the thread's event loop while still playing, without calling stop first.
            playback.thread()->quit();
            QVERIFY(playback.thread()->wait(30000));
            // The worker closed its stream as the thread ended.
            QCOMPARE(sink->state(), AudioSink::StoppedState);
            QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
        }
        // stopFirst decides whether shutDown stops the worker before ending the thread; in the
        // other row the thread has already ended.
        QVERIFY(playback.shutDown(stopFirst));
    }
    // Leaving the scope destroyed the playback, and with it the sink.
    QVERIFY(sink.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
    // Shutting down in either order must log no QObject or QTimer warnings.
    QCOMPARE(log.startingWith(QtWarningMsg, QStringLiteral("QObject")), QStringList());
    QCOMPARE(log.startingWith(QtWarningMsg, QStringLiteral("QTimer")), QStringList());
}

VELLORA_TEST_MAIN(TestEndpointWorkerPlayback)
#include "tst_endpointworkerplayback.moc"
