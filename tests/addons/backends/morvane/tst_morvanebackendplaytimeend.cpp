#include "morvanebackendtestfixture.h"

// The play time told for every second heard, up to the end heard.
class TestMorvaneBackendPlayTimeEnd : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void playTimeIsToldUntilTheEndIsHeard_data();
    void playTimeIsToldUntilTheEndIsHeard();
};

// The play time is told for every second the listener hears, up to the
// track's last, and the end of the last track when its last sample is heard:
// not when the playback thread has read it (the sink still held a second or
// two of it), nor after the pause that follows a track without gapless
// playback. On the lone sink, whose latency follows the stream's: near the
// end of a 20 s track the stream holds two seconds and the sink one.
//
// What was heard when comes from the recording of the sink's monitor: its
// frames follow the sink's clock one for one, and the monitor gets each
// block the sink plays as it plays it. While the stream starts at its low
// latency those blocks are short, and the first frames after the first
// sound reach the recording's file at most a block after they played: the
// earliest arrivals there tie the recording's frames to the wall clock.
void TestMorvaneBackendPlayTimeEnd::playTimeIsToldUntilTheEndIsHeard_data()
{
    QTest::addColumn<bool>("gapless");

    QTest::newRow("without gapless playback: a pause would follow") << false;
    QTest::newRow("with gapless playback: nothing follows") << true;
}

void TestMorvaneBackendPlayTimeEnd::playTimeIsToldUntilTheEndIsHeard()
{
    QFETCH(bool, gapless);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    const qint64 lengthMs = 20000;
    const QString path = folder_->filePath("noise.wav");
    const QList<qint16> expected = noise(44100 * lengthMs / 1000, 56);
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const QString recordedPath = folder_->filePath("recorded.wav");
    MonitorRecording recording(recordedPath, PulseTest::loneSinkName);
    const PulseTest::StallWatch stalls;
    const PulseTest::MessageLog messages;
    QElapsedTimer clock;
    clock.start();
    PulseTest::RecordingArrivals arrivals(recordedPath, clock);
    QVERIFY(recording.start());

    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(gapless);
    QList<QPair<qint64, int>> reports; // ms, seconds told
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &clock](int seconds) {
                reports.append({ clock.elapsed(), seconds });
            });
    qint64 endedAt = -1;
    int ends = 0;
    connect(backend.get(), &AbstractPlaybackBackend::endOfMedia, this, [&endedAt, &ends, &clock] {
        endedAt = clock.elapsed();
        ++ends;
    });
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(ends > 0, 60000);
    // Nothing of the file is left to reach the recording.
    QVERIFY(recording.waitForMore(qint64(176400) * 3));
    backend->stop();
    QVERIFY(recording.stop());
    arrivals.stop();
    QCOMPARE(ends, 1);

    if (qEnvironmentVariableIsSet("VELLORA_KEEP_RECORDING")) {
        const QString kept = qEnvironmentVariable("VELLORA_KEEP_RECORDING")
                + (gapless ? QStringLiteral(".gapless") : QString());
        QFile::remove(kept);
        QFile::copy(recordedPath, kept);
    }
    // Every frame of the file was heard in order, to the last one (the head
    // is another matter: a sink that rewinds may lose some of it).
    const QList<qint16> recorded = wavSamples(recordedPath);
    QList<QPair<qsizetype, qsizetype>> runs;
    const QString broken = followTheFileToItsEnd(recorded, expected, &runs);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    const qsizetype endFrame = fileEndFrame(runs, expected);

    // The recording's frame 0 on the wall clock, from the arrivals of the
    // two seconds after the first sound.
    const qsizetype firstFrame = runs.first().first / 2;
    const std::optional<qint64> zero = arrivals.frameZeroMs(firstFrame, firstFrame + 88200);
    QVERIFY2(zero, "no piece of the recording arrived in the two seconds after the first sound");
    const qint64 frameZeroAt = *zero;
    const auto wallMs = [frameZeroAt](qsizetype frame) {
        return frameZeroAt + frame * 1000 / 44100;
    };
    // The position of the file heard at `ms` on the wall clock: where the
    // run of the file heard then had come to (the file stands still in a
    // silence where the stream ran dry), 0 before the first sound and the
    // length after the last.
    const auto heardMs = [&runs, &expected, frameZeroAt, lengthMs](qint64 ms) {
        const qint64 frame = (ms - frameZeroAt) * 44100 / 1000;
        qint64 heard = 0;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const qsizetype runStart = runs.at(i).first / 2;
            if (frame < runStart)
                break;
            const qsizetype runEnd = i + 1 < runs.size()
                    ? runStart + (runs.at(i + 1).second - runs.at(i).second) / 2
                    : runStart + (expected.size() - runs.at(i).second) / 2;
            heard = runs.at(i).second / 2 + qMin<qint64>(frame, runEnd) - runStart;
        }
        return qBound<qint64>(0, heard * 1000 / 44100, lengthMs);
    };
    const qint64 endHeardAt = wallMs(endFrame);
    qInfo("first sound heard at %lld ms, the end at %lld ms; last report %d s at %lld ms; "
          "endOfMedia at %lld ms",
          static_cast<long long>(wallMs(firstFrame)), static_cast<long long>(endHeardAt),
          reports.isEmpty() ? -1 : reports.last().second,
          static_cast<long long>(reports.isEmpty() ? -1 : reports.last().first),
          static_cast<long long>(endedAt));

    // Each report tells the second heard then: a report and the recording's
    // clock may differ by a block of the starting sink, and a report comes
    // a moment after the sink's clock was read.
    const qint64 tolerance = 250;
    QList<bool> told(lengthMs / 1000 + 1, false);
    for (const auto &[ms, seconds] : std::as_const(reports)) {
        const qint64 heard = heardMs(ms);
        const qint64 earliest = (heard - tolerance) / 1000;
        const qint64 latest = qMin(heard + tolerance, lengthMs) / 1000;
        QVERIFY2(seconds >= qMax<qint64>(0, earliest) && seconds <= latest,
                 qPrintable(QStringLiteral("%1 s told at %2 ms, when %3 ms of the file had been "
                                           "heard")
                                    .arg(seconds)
                                    .arg(ms)
                                    .arg(heard)));
        if (seconds >= 0 && seconds < told.size())
            told[seconds] = true;
    }
    // Every second of the file was told while it was heard, up to the last.
    // Reports come every half second: a second passes untold only when the
    // reports around it came more than a second apart. A machine that kept
    // this process from running for as long as the report came late may do
    // that, once.
    int untold = 0;
    for (qsizetype second = 0; second < lengthMs / 1000; ++second) {
        if (told.at(second))
            continue;
        qint64 before = -1;
        qint64 after = -1;
        for (const auto &[ms, seconds] : std::as_const(reports)) {
            if (seconds < second)
                before = ms;
            else if (after < 0)
                after = ms;
        }
        const qint64 gap = before >= 0 && after >= 0 ? after - before : -1;
        const qint64 reportIntervalMs = 500;
        const bool stalled = gap > 1000 && gap - reportIntervalMs - tolerance <= stalls.longestMs();
        QVERIFY2(stalled,
                 qPrintable(QStringLiteral("%1 s was never told (reports %2 ms apart around it, "
                                           "the machine stalled for %3 ms at most)")
                                    .arg(second)
                                    .arg(gap)
                                    .arg(stalls.longestMs())));
        qInfo("%lld s went untold: the reports around it came %lld ms apart, after the machine "
              "stalled for %lld ms",
              static_cast<long long>(second), static_cast<long long>(gap),
              static_cast<long long>(stalls.longestMs()));
        ++untold;
    }
    QVERIFY2(untold <= 1, qPrintable(QStringLiteral("%1 seconds went untold").arg(untold)));
    // Each second is told as it turns, not a report's interval later: a time
    // shown at each report turns with the audio. A machine that kept this
    // process from running makes the report that much later. After the
    // stream ran dry, the reports no longer come just after a turn, and
    // they come no more often than every 500 ms (the interval): the next
    // turn may be told up to that late, once.
    const qint64 turnTolerance =
            (PulseTest::streamRanDry(messages) ? 500 : tolerance) + stalls.longestMs();
    int lastTold = 0;
    for (const auto &[ms, seconds] : std::as_const(reports)) {
        if (seconds <= lastTold)
            continue;
        lastTold = seconds;
        QVERIFY2(heardMs(ms) - qint64(seconds) * 1000 <= turnTolerance,
                 qPrintable(QStringLiteral("%1 s first told at %2 ms, when %3 ms of the file had "
                                           "been heard")
                                    .arg(seconds)
                                    .arg(ms)
                                    .arg(heardMs(ms))));
    }
    // The end came when the last frame was heard, and no report after it.
    QVERIFY2(qAbs(endedAt - endHeardAt) <= tolerance,
             qPrintable(QStringLiteral("endOfMedia at %1 ms, the end heard at %2 ms")
                                .arg(endedAt)
                                .arg(endHeardAt)));
    QVERIFY(reports.last().first <= endedAt);
}

VELLORA_TEST_MAIN(TestMorvaneBackendPlayTimeEnd)
#include "tst_morvanebackendplaytimeend.moc"
#include "moc_morvanebackendtestfixture.cpp"
