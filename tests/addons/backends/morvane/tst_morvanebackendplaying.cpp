#include "morvanebackendtestfixture.h"

// What the sink plays: the file as decoded, joined without a gap, paused and
// resumed.
class TestMorvaneBackendPlaying : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void playsTheFileAsDecoded_data();
    void playsTheFileAsDecoded();
    void playsInRealTimeAloneOnASinkThatRewinds();
    void startsAtOnceOnAnIdleLoneSink();
    void playsOnPastBytesBetweenTheFrames_data();
    void playsOnPastBytesBetweenTheFrames();
    void gaplessJoinIsSeamless();
    void pauseResumeStop();
    void pauseStopsTheSinkAfterTenSeconds();
    void resumeGoesOnWhereThePauseBegan_data();
    void resumeGoesOnWhereThePauseBegan();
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

void TestMorvaneBackendPlaying::playsOnPastBytesBetweenTheFrames_data()
{
    QTest::addColumn<QString>("decoder"); // the plug-in tried first
    QTest::addColumn<bool>("beforeAFrame"); // else inside one

    for (const char *decoder : { "native", "libav" }) {
        const QString name = QString::fromLatin1(decoder);
        QTest::addRow("%s first, bytes before a frame", decoder) << name << true;
        QTest::addRow("%s first, bytes inside a frame", decoder) << name << false;
    }
}

// An MP3 with 64 KiB of random bytes in its middle, as a damaged copy or
// download has them, plays on past them to its end, without an error:
// every frame before and after them is heard as the undamaged file
// decodes. Where the bytes came before a frame, nothing else is heard;
// where they came inside one, that frame is lost, and the few around it
// that take bits from it or overlap it may differ.
void TestMorvaneBackendPlaying::playsOnPastBytesBetweenTheFrames()
{
    QFETCH(QString, decoder);
    QFETCH(bool, beforeAFrame);
    const QString clean = sweepMp3(folder_->path());
    QVERIFY(!clean.isEmpty());
    const QByteArray bytes = VelloraTest::readFile(clean);
    const QList<qsizetype> frames = mp3FrameStarts(bytes);
    QVERIFY2(frames.size() > 200, qPrintable(QString::number(frames.size())));
    const qsizetype damagedFrame = frames.size() / 2;
    const qsizetype at = frames.at(damagedFrame) + (beforeAFrame ? 0 : 200);
    const QString damaged = folder_->filePath(QStringLiteral("damaged.mp3"));
    QVERIFY(VelloraTest::writeFile(damaged,
                                   bytes.left(at) + randomBytes(64 * 1024, 7) + bytes.mid(at)));
    // The two plug-ins decode the same frames a little differently: the
    // recording tells which one played.
    const QList<qint16> expected = decodedSamples(clean, decoder);
    QVERIFY(expected.size() > 44100 * 2 * 5);

    // Alone on a sink whose monitor records exactly: where the stream runs
    // dry on a machine that keeps the playback thread waiting, the end of
    // the run-out is a rewind, and a sink that rewinds can leave its monitor
    // short of the audio it mixed again.
    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath(QStringLiteral("played.wav")),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    QStringList order{ QStringLiteral("native"), QStringLiteral("libav") };
    if (decoder != order.first())
        std::reverse(order.begin(), order.end());
    backend->setPreferredDecoderOrder(order);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QCOMPARE(playAndWait(backend.get(), media(1, damaged)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    // The recorder hands the sink's audio on in pieces of up to two seconds,
    // later still on a busy machine, and a stream that ran dry on a lone sink
    // goes on after what the sink mixed meanwhile: the file is recorded once
    // the recording holds its last sound and the silence after it.
    // Timed by the clock: each look reads the whole recording, and a count
    // of looks would let a recording that never ends take many times the
    // 30 s.
    const QString played = folder_->filePath(QStringLiteral("played.wav"));
    QDeadlineTimer deadline(30000);
    bool heldTheEnd = false;
    while (!(heldTheEnd = holdsTheEnd(wavSamples(played), expected)) && !deadline.hasExpired())
        QTest::qWait(100);
    QVERIFY2(heldTheEnd, "the recording never held the file's last sound");
    QVERIFY(recording.stop());
    backend->stop();
    QCOMPARE(errors.count(), 0);

    const QList<qint16> recorded = wavSamples(played);
    const bool ranDry = PulseTest::streamRanDry(messages);
    if (beforeAFrame) {
        compareRecording(recorded, expected, ranDry);
        return;
    }
    // An MP3 frame decodes to 1152 frames of audio, and the first of them
    // comes out at the second frame (the first holds the encoder's notes).
    // A frame takes bits from up to two frames before it and overlaps the
    // one before: four frames on either side of the damaged one are left
    // out of the comparison.
    const qsizetype headEnd = (damagedFrame - 1 - 4) * 1152;
    const qsizetype tailStart = (damagedFrame - 1 + 4) * 1152;
    const Alignment start = align(recorded, expected);
    QVERIFY2(start.recordedAt >= 0, "the recording holds nothing of the file");
    QCOMPARE(start.expectedFrame, qsizetype(0));
    const QString head =
            breakInTheFile(recorded, start.recordedAt, expected.mid(0, headEnd * 2), 0, false);
    QVERIFY2(head.isEmpty(), qPrintable(head));
    const qsizetype tailAt = find(recorded, expected.mid(tailStart * 2, 64));
    QVERIFY2(tailAt > start.recordedAt, "the recording does not go on after the damage");
    const QString tail = breakInTheFile(recorded, tailAt, expected, tailStart * 2, false);
    QVERIFY2(tail.isEmpty(), qPrintable(tail));
    // Nothing more than the damaged frame went missing, and nothing came in
    // its place for longer than it lasts.
    if (!ranDry) {
        const qsizetype between = (tailAt - start.recordedAt) / 2;
        QVERIFY2(qAbs(between - tailStart) <= 1152,
                 qPrintable(QStringLiteral("%1 frames from the start to frame %2")
                                    .arg(between)
                                    .arg(tailStart)));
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

void TestMorvaneBackendPlaying::pauseResumeStop()
{
    auto backend = newBackend();
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(ownInput(), "Corked"), QStringLiteral("yes"), 10000);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(ownInput(), "Corked"), QStringLiteral("no"), 10000);
    backend->stop();
    backend->stop();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStateStopped);
    QList<int> states;
    for (const QList<QVariant> &arguments : std::as_const(status))
        states << int(arguments.first().value<AbstractPlaybackBackend::PlayState>());
    QCOMPARE(states, QList<int>({ 1, 2, 1, 0 }));
}

void TestMorvaneBackendPlaying::pauseStopsTheSinkAfterTenSeconds()
{
    auto backend = newBackend();
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->pause();
    // Two seconds into the pause the stream is still there: looked at before
    // the power-saving timer the pause started can fire.
    QString inputInThePause;
    QVERIFY(checkWhenTimerFires(2000, [&] { inputInThePause = ownInput(); }));
    QVERIFY(!inputInThePause.isEmpty());
    // Power saving: the stream goes away with the stopped sink.
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 30000);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    backend->pause();
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->stop();
}

void TestMorvaneBackendPlaying::resumeGoesOnWhereThePauseBegan_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("sinkWithoutRewinds");
    QTest::addColumn<int>("toleratedFrames");

    // The power-saving stop drops what the sink held; playback goes back to
    // what was heard, to within a period of the sink (100 ms). The stream
    // opens again on the default sink, so this one is recorded there.
    QTest::newRow("pause with the power-saving stop") << 12000 << false << 4410;
    // A corked stream keeps what it was given: it goes on with the very next
    // frame. When a stream corks, a null sink that rewinds takes back what
    // it mixed ahead, but its monitor has already handed part of that to
    // the recorder and drops or repeats up to a few hundred frames around the pause
    // that the stream itself played once (a plain client corking on it shows
    // the same). A sink without rewinds records exactly what it took from
    // the stream.
    QTest::newRow("short pause") << 3000 << true << 0;
}

// A pause and a resume in the middle of a track: the recording holds the
// track from its start up to the pause, silence, then the track on from
// exactly where it stopped.
void TestMorvaneBackendPlaying::resumeGoesOnWhereThePauseBegan()
{
    QFETCH(int, pauseMs);
    QFETCH(bool, sinkWithoutRewinds);
    QFETCH(int, toleratedFrames);

    const QList<qint16> expected = noise(qsizetype(8) * 44100, 77);
    const QString path = folder_->filePath("noise.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, expected));
    file.close();

    std::optional<PulseTest::SinkWithoutRewinds> exactSink;
    if (sinkWithoutRewinds) {
        exactSink.emplace();
        QVERIFY(exactSink->isLoaded());
    }
    MonitorRecording recording(folder_->filePath("paused.wav"),
                               exactSink ? PulseTest::SinkWithoutRewinds::name
                                         : PulseTest::sinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    if (exactSink) {
        // The stream opens on the default sink and is moved, with what it
        // holds, long before the pause.
        QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
        const QString index = sinkInputIndex(ownInput());
        QVERIFY(!index.isEmpty());
        PulseTest::pactl(
                { QStringLiteral("move-sink-input"), index, PulseTest::SinkWithoutRewinds::name });
        QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Sink")),
                 PulseTest::sinkIndex(PulseTest::SinkWithoutRewinds::name));
    }
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 3000, 10000);
    backend->pause();
    QTest::qWait(pauseMs);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("paused.wav"));
    QVERIFY(align(recorded, expected).recordedAt >= 0);
    // The pause is the longest silence between the first and the last sound
    // of the recording (a loaded machine may let the stream run dry for a
    // moment elsewhere, and may take longer than the pause to start playing
    // or to stop the recorder).
    const qsizetype firstHeard = firstSound(recorded);
    qsizetype lastHeard = recorded.size() - 2;
    while (lastHeard >= 0 && recorded.at(lastHeard) == 0 && recorded.at(lastHeard + 1) == 0)
        lastHeard -= 2;
    QVERIFY(firstHeard >= 0);
    qsizetype pauseAt = -1;
    qsizetype pauseFrames = 0;
    for (qsizetype at = firstHeard; at < lastHeard;) {
        const qsizetype silent = silentFramesAfter(recorded, at, recorded.size());
        if (silent > pauseFrames) {
            pauseFrames = silent;
            pauseAt = at;
        }
        at += qMax<qsizetype>(1, silent) * 2;
    }
    QVERIFY2(pauseFrames > qint64(44100) * 2, qPrintable(QString::number(pauseFrames)));
    // The frame heard last before it, and the one heard first after it.
    QVERIFY(pauseAt >= 64);
    const qsizetype lastIndex = find(expected, recorded.mid(pauseAt - 64, 64));
    QVERIFY2(lastIndex >= 0, "the audio before the pause is not from the file");
    const qsizetype stoppedFrame = lastIndex / 2 + 32;
    QVERIFY(stoppedFrame > 44100);
    const qsizetype resumedAt = pauseAt + pauseFrames * 2;
    const qsizetype resumedIndex = find(expected, recorded.mid(resumedAt, 64));
    QVERIFY2(resumedIndex >= 0, "the audio after the pause is not from the file");
    const qsizetype resumedFrame = resumedIndex / 2;
    QVERIFY2(qAbs(resumedFrame - stoppedFrame) <= toleratedFrames,
             qPrintable(QStringLiteral("stopped at frame %1, went on at frame %2")
                                .arg(stoppedFrame)
                                .arg(resumedFrame)));
    // From there the track went on frame by frame to its last one.
    const QString broken =
            breakInTheFile(recorded, resumedAt, expected, resumedIndex, sinkWithoutRewinds);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

VELLORA_TEST_MAIN(TestMorvaneBackendPlaying)
#include "tst_morvanebackendplaying.moc"
#include "moc_morvanebackendtestfixture.cpp"
