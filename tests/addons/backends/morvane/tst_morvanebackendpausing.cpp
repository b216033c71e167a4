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
void TestMorvaneBackendPausing::resumeGoesOnWhereThePauseBegan()
{
    QFETCH(int, pauseMs);
    QFETCH(bool, sinkWithoutRewinds);
    QFETCH(int, toleratedFrames);

    // The pause comes about 3 s in, and the 2 s after it are the track
    // going on to its end.
    const QList<qint16> expected = noise(qsizetype(5) * 44100, 77);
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

VELLORA_TEST_MAIN(TestMorvaneBackendPausing)
#include "tst_morvanebackendpausing.moc"
#include "moc_morvanebackendtestfixture.cpp"
