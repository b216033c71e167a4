#include "morvanebackendtestfixture.h"

// What the sink plays: the file as decoded, in real time, from a start heard
// at once, and two files joined without a gap. A damaged file played on, and
// a pause and resume, are tested by programs of their own (damagedfiles,
// pausing).
class TestMorvaneBackendPlaying : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void playsTheFileAsDecoded_data();
    void playsTheFileAsDecoded();
    void playsInRealTimeAloneOnASinkThatRewinds();
    void startsAtOnceOnAnIdleLoneSink();
    void gaplessJoinIsSeamless();
};

// The file is heard whole, frame for frame, also when the playback thread
// comes late (a loaded machine) and the stream runs dry: the rest is heard
// after a silence, not cut.
void TestMorvaneBackendPlaying::playsTheFileAsDecoded_data()
{
    QTest::addColumn<int>("lateMs"); // the playback thread held that long
    QTest::addColumn<bool>("beside"); // another stream plays on the sink

    QTest::newRow("alone on the sink") << 0 << false;
    QTest::newRow("alone, playback thread late for half a second") << 500 << false;
    // The sink goes on playing the other stream while this one runs dry.
    QTest::newRow("beside another stream, playback thread late") << 500 << true;
}

// The file as decoded, every frame in order, on a sink where nothing else
// plays (or one where another stream plays): with no run-out unless the
// playback thread was held up, and then only delayed. Recorded where no
// rewind can blur the head.
void TestMorvaneBackendPlaying::playsTheFileAsDecoded()
{
    QFETCH(int, lateMs);
    QFETCH(bool, beside);
    const QString path = playbackFixture("stereo-tone.flac");
    const QList<qint16> expected = decodedSamples(path);
    QCOMPARE(expected.size(), 88200 * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    std::optional<PulseTest::StreamBeside> other;
    if (beside) {
        other.emplace(PulseTest::SinkWithoutRewinds::name);
        QVERIFY(other->isPlaying());
    }
    MonitorRecording recording(folder_->filePath("played.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    const PulseTest::PlayClock clock(backend.get());
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    SharedMediaPointer item = media(1, path);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    if (lateMs > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(backend->findChild<GaplessSource *>()->position() >= 500, 10000);
        QVERIFY(QMetaObject::invokeMethod(
                backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")),
                [lateMs] { QThread::msleep(lateMs); }, Qt::QueuedConnection));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    QVERIFY(!times.isEmpty());
    const QVariantMap info = backend->streamInfo();
    QCOMPARE(info.size(), 3);
    QCOMPARE(info.value(QStringLiteral("media.name")).toString(),
             QStringLiteral("'%1' by '%2'").arg(item->title(), item->artist()));
    QCOMPARE(info.value(QStringLiteral("media.title")).toString(), item->title());
    QCOMPARE(info.value(QStringLiteral("media.artist")).toString(), item->artist());
    backend->stop();

    // Held for longer than the sink's queue, the stream ran dry; else never.
    QCOMPARE(PulseTest::streamRanDry(messages), lateMs > 0);
    if (lateMs == 0) {
        QVERIFY2(clock.realTimeError(3).isEmpty(), qPrintable(clock.realTimeError(3)));
        QVERIFY2(clock.endError(2000, 2500).isEmpty(), qPrintable(clock.endError(2000, 2500)));
    }
    const QList<qint16> recorded = wavSamples(folder_->filePath("played.wav"));
    compareRecording(recorded, expected, PulseTest::streamRanDry(messages));
}

// Alone on a sink that rewinds, as a desktop's sink does, the file plays in
// real time: every frame in order, no run-out unless the machine stalled,
// and the play time told follows the wall clock to the end.
void TestMorvaneBackendPlaying::playsInRealTimeAloneOnASinkThatRewinds()
{
    const QList<qint16> expected = noise(44100 * 8, 77);
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    const PulseTest::StallWatch stalls;
    MonitorRecording recording(folder_->filePath("played.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    const PulseTest::PlayClock clock(backend.get());
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QVERIFY(recording.waitForMore(qint64(3) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    // The stream holds 95 ms more than the sink has mixed while the latency
    // is low: a machine that keeps the playback thread or the sound server
    // from running for half of that may make it run dry. Then, and only
    // then, is a run-out no fault; the audio after it comes late, by up to
    // the sink's latency, and whole.
    const QStringList ranDry = PulseTest::ranDryReports(messages);
    const bool machineStalled = stalls.longestMs() >= 50;
    if (!machineStalled)
        QCOMPARE(ranDry, QStringList());
    else if (!ranDry.isEmpty())
        qInfo("ran dry after the machine kept the player or the sound server from running "
              "for %lld ms",
              stalls.longestMs());
    const qint64 toleranceMs = ranDry.isEmpty() ? 300 : 300 + stalls.longestMs() + 300;
    // At least one report for each of the file's eight seconds.
    QVERIFY2(clock.realTimeError(8, toleranceMs).isEmpty(),
             qPrintable(clock.realTimeError(8, toleranceMs)));
    QVERIFY2(clock.endError(8000, 2500).isEmpty(), qPrintable(clock.endError(8000, 2500)));
    const QList<qint16> recorded = wavSamples(folder_->filePath("played.wav"));
    if (ranDry.isEmpty()) {
        compareRecording(recorded, expected);
        return;
    }
    // The end of a run-out is a rewind, and this sink's monitor may then
    // hand on less of the audio mixed again than the sink plays: after the
    // silence the file may go on further ahead. That a run-out loses
    // nothing is checked on the sink without rewinds (playsTheFileAsDecoded);
    // here the file is heard in order from its first frame to its last.
    QList<QPair<qsizetype, qsizetype>> runs;
    const QString broken = followTheFileToItsEnd(recorded, expected, &runs);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    QCOMPARE(runs.first().second, qsizetype(0));
}

// A start on a lone sink that nothing has played on for a while is heard at
// once, as beside another stream: not after the seconds of silence that a
// sink no stream holds mixes ahead. Three starts, each after the sink stood
// idle for longer than its longest latency (2 s), so that a start that came
// just before the sink's next mix by chance does not pass for all. An idle
// machine hears them 20 to 110 ms after play(), one busy with other tests up
// to 270 ms; waiting out the idle sink's silence takes 1.4 s and more.
void TestMorvaneBackendPlaying::startsAtOnceOnAnIdleLoneSink()
{
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, noise(44100, 23))));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    auto backend = newBackend();
    // A player that has played on a sink keeps to it: the first track is
    // played on the lone sink, and stopped.
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTest::qWait(300);
    backend->stop();

    const PulseTest::StallWatch stalls;
    for (int start = 0; start < 3; ++start) {
        const QString played = folder_->filePath(QStringLiteral("start%1.wav").arg(start));
        QElapsedTimer clock;
        clock.start();
        PulseTest::RecordingArrivals arrivals(played, clock);
        MonitorRecording recording(played, PulseTest::loneSinkName);
        QVERIFY(recording.start());
        QTest::qWait(2500);
        const qint64 playAt = clock.elapsed();
        QCOMPARE(playAndWait(backend.get(), media(2 + start, path)),
                 AbstractPlaybackBackend::PlayResultOk);
        // The first sound, however late, and the pieces of the recording
        // after it: parec hands them on two seconds at a time.
        QVERIFY(recording.waitForMore(qint64(176400) * 7));
        backend->stop();
        QVERIFY(recording.stop());
        arrivals.stop();

        const qsizetype firstSample = firstSound(wavSamples(played));
        QVERIFY2(firstSample >= 0, "nothing was heard");
        const qsizetype first = firstSample / 2;
        // The sink runs at a short latency once the track plays.
        const std::optional<qint64> frameZeroAt = arrivals.frameZeroMs(first, first + 4 * 44100);
        QVERIFY2(frameZeroAt, "no piece of the recording arrived after the first sound");
        const qint64 waitedMs = *frameZeroAt + qint64(first) * 1000 / 44100 - playAt;
        qInfo("start %d heard %lld ms after play()", start, static_cast<long long>(waitedMs));
        QVERIFY2(waitedMs <= 500 + stalls.longestMs(),
                 qPrintable(QStringLiteral("start %1 heard %2 ms after play(); the machine "
                                           "stalled for up to %3 ms")
                                    .arg(start)
                                    .arg(waitedMs)
                                    .arg(stalls.longestMs())));
    }
}

void TestMorvaneBackendPlaying::gaplessJoinIsSeamless()
{
    const QString first = playbackFixture("joined-tone-1.flac");
    const QString second = playbackFixture("joined-tone-2.flac");
    const QList<qint16> expected = decodedSamples(first) + decodedSamples(second);
    QCOMPARE(expected.size(), (70001 + 62299) * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("joined.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(true);
    SharedMediaPointer firstMedia = media(1, first);
    SharedMediaPointer secondMedia = media(2, second);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    // As the playback controller does it: the next media is prefetched, and
    // at the end of the first the prefetched one is played.
    connect(backend.get(), &AbstractPlaybackBackend::endOfMedia, this,
            [&backend, &secondMedia, &ended] {
                if (ended.count() == 1)
                    QCOMPARE(playAndWait(backend.get(), secondMedia),
                             AbstractPlaybackBackend::PlayResultOk);
            });
    QCOMPARE(playAndWait(backend.get(), firstMedia), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(secondMedia);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 30000);
    QCOMPARE(started.count(), 2);
    QCOMPARE(backend->prefetchedMediaId(), 0);
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    if (qEnvironmentVariableIsSet("VELLORA_KEEP_RECORDING"))
        QFile::copy(folder_->filePath("joined.wav"),
                    qEnvironmentVariable("VELLORA_KEEP_RECORDING"));
    const QList<qint16> recorded = wavSamples(folder_->filePath("joined.wav"));
    // The join in the middle must be exact: no gap, no click.
    compareRecording(recorded, expected, PulseTest::streamRanDry(messages));
}

VELLORA_TEST_MAIN(TestMorvaneBackendPlaying)
#include "tst_morvanebackendplaying.moc"
#include "moc_morvanebackendtestfixture.cpp"
