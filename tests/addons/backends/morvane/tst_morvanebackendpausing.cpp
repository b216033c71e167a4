#include "morvanebackendtestfixture.h"

// A pause and a resume: the stream corked, the sink stopped for power saving
// in a long pause, and the track going on where the pause began.
class TestMorvaneBackendPausing : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void pauseResumeStop();
    void pauseStopsTheSinkAfterTenSeconds();
    void resumeGoesOnWhereThePauseBegan_data();
    void resumeGoesOnWhereThePauseBegan();
};

void TestMorvaneBackendPausing::pauseResumeStop()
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

void TestMorvaneBackendPausing::pauseStopsTheSinkAfterTenSeconds()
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

void TestMorvaneBackendPausing::resumeGoesOnWhereThePauseBegan_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QString>("sink");
    // The most frames the recording of the sink without rewinds may skip
    // at the resume (the frame the track goes on at, less the frame heard
    // last before the pause); none may be heard again.
    QTest::addColumn<int>("mostSkipped");

    const QString exact = PulseTest::SinkWithoutRewinds::name;
    const QString lone = PulseTest::loneSinkName;
    // A sink without rewinds records exactly what it took from the stream,
    // which is what a listener hears. A corked stream keeps what it was
    // given: it goes on with the very next frame. After ten seconds the
    // power-saving stop drops the stream and what it held; playback goes on
    // from the frame heard last, and plays none twice: the position is kept
    // in milliseconds, the one begun counted whole.
    QTest::newRow("3 s, sink without rewinds") << 3000 << exact << 0;
    QTest::newRow("12 s, power-saving stop, sink without rewinds") << 12000 << exact << 44;
    // A null sink that rewinds takes back, when the stream corks, what it
    // mixed of it ahead, and the stream plays it after the pause: a
    // listener hears each frame once. But the sink's monitor has handed
    // part of that to the recorder already, and keeps it; and when the
    // stream plays again, it may keep the silence the sink mixed before the
    // audio came instead of the audio's first block. So its recording hears
    // frames again or misses them, no more than the sink had mixed ahead:
    // its latency when the pause came (at least a 100 ms block), or when the
    // stream played again. The frames are printed each time.
    QTest::newRow("3 s, kept-alive sink") << 3000 << PulseTest::sinkName << 0;
    QTest::newRow("12 s, power-saving stop, kept-alive sink") << 12000 << PulseTest::sinkName << 0;
    QTest::newRow("3 s, lone sink") << 3000 << lone << 0;
    QTest::newRow("12 s, power-saving stop, lone sink") << 12000 << lone << 0;
}

// A pause and a resume in the middle of a track: the recording holds the
// track from its start up to the pause, silence, then the track on from
// exactly where it stopped.
void TestMorvaneBackendPausing::resumeGoesOnWhereThePauseBegan()
{
    QFETCH(int, pauseMs);
    QFETCH(QString, sink);
    QFETCH(int, mostSkipped);

    // The pause comes about 3 s in, and the 2 s after it are the track
    // going on to its end.
    const QList<qint16> expected = noise(qsizetype(5) * 44100, 77);
    const QString path = folder_->filePath("noise.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, expected));
    file.close();

    std::optional<PulseTest::SinkWithoutRewinds> exactSink;
    if (sink == PulseTest::SinkWithoutRewinds::name) {
        exactSink.emplace();
        QVERIFY(exactSink->isLoaded());
    }
    // The stream opens there, also again after the power-saving stop.
    qputenv("PULSE_SINK", sink.toUtf8());
    const auto defaultSink = qScopeGuard([] { qunsetenv("PULSE_SINK"); });
    MonitorRecording recording(folder_->filePath("paused.wav"), sink);
    QVERIFY(recording.start());
    auto backend = newBackend();
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 3000, 10000);
    const qint64 mixedAheadFrames =
            usToFrames(qMax<qint64>(100000, PulseTest::configuredLatencyUs(sink)));
    backend->pause();
    QTest::qWait(pauseMs);
    // After the power-saving stop the stream opens again on a sink that the
    // idle player holds at its own latency.
    const qint64 mixedAheadAtResumeFrames =
            usToFrames(qMax<qint64>(100000, PulseTest::configuredLatencyUs(sink)));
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
    const qsizetype skipped = resumedFrame - stoppedFrame;
    const qsizetype mixedAhead = qMax(mixedAheadFrames, mixedAheadAtResumeFrames);
    if (skipped != 0)
        qInfo("The recording of %s %s %lld frames at the resume (the sink had mixed up to %lld "
              "ahead)",
              qPrintable(sink), skipped > 0 ? "misses" : "repeats",
              static_cast<long long>(qAbs(skipped)), static_cast<long long>(mixedAhead));
    const qsizetype leastFrames = exactSink ? 0 : -mixedAheadFrames;
    const qsizetype mostFrames = exactSink ? mostSkipped : mixedAhead;
    QVERIFY2(skipped >= leastFrames && skipped <= mostFrames,
             qPrintable(QStringLiteral("stopped at frame %1, went on at frame %2; the sink had "
                                       "mixed up to %3 frames ahead")
                                .arg(stoppedFrame)
                                .arg(resumedFrame)
                                .arg(mixedAhead)));
    // From there the track went on frame by frame to its last one.
    const QString broken =
            breakInTheFile(recorded, resumedAt, expected, resumedIndex, exactSink.has_value());
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

VELLORA_TEST_MAIN(TestMorvaneBackendPausing)
#include "tst_morvanebackendpausing.moc"
#include "moc_morvanebackendtestfixture.cpp"
