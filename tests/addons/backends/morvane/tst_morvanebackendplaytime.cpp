#include "morvanebackendtestfixture.h"

// The play time told while a track plays, and the length a track turns out to
// have.
class TestMorvaneBackendPlayTime : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void playTimeRunsOnWhileTheSinkStandsStill();
    void playTimeFollowsTheAudioHeard();
    void playTimeIsToldUntilTheEndIsHeard_data();
    void playTimeIsToldUntilTheEndIsHeard();
    void playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport_data();
    void playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport();
    void lengthBecomesWhatPlayedWhenMorePlaysThanStated_data();
    void lengthBecomesWhatPlayedWhenMorePlaysThanStated();
    void lengthOfATrackThatEndsBeforeItsStatedLength_data();
    void lengthOfATrackThatEndsBeforeItsStatedLength();
};

// The server suspends the sink under a playing stream: the sink's counter
// stands still, and the play time goes on with the wall clock meanwhile.
void TestMorvaneBackendPlayTime::playTimeRunsOnWhileTheSinkStandsStill()
{
    const QString path = folder_->filePath("long.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, samples16(PulseTest::tone(30000, 0.25))));
    file.close();

    auto backend = newBackend();
    backend->setMinimalUpdateInterval(100);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty() && times.last().first().toInt() >= 1, 10000);

    struct SuspendedSink
    {
        SuspendedSink() { suspend(true); }
        ~SuspendedSink() { suspend(false); }
        static void suspend(bool on)
        {
            PulseTest::pactl({ QStringLiteral("suspend-sink"), PulseTest::sinkName,
                               on ? QStringLiteral("1") : QStringLiteral("0") });
        }
    };
    int before;
    {
        const SuspendedSink suspended;
        QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(PulseTest::listBlocks(QStringLiteral("sinks"),
                                                                         { PulseTest::sinkName })
                                                           .value(0),
                                                   QStringLiteral("State")),
                                  QStringLiteral("SUSPENDED"), 5000);
        QTest::qWait(500);
        times.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty(), 5000);
        before = times.first().first().toInt();
        QTest::qWait(3000);
    }
    const int after = times.last().first().toInt();
    QVERIFY2(after - before >= 2,
             qPrintable(QStringLiteral("%1 s, then %2 s").arg(before).arg(after)));
    // The sink goes on from where it stood, behind the wall clock: the time
    // waits for it rather than going back.
    QTest::qWait(2000);
    for (qsizetype i = 1; i < times.size(); ++i) {
        const int earlier = times.at(i - 1).first().toInt();
        const int later = times.at(i).first().toInt();
        QVERIFY2(later >= earlier,
                 qPrintable(QStringLiteral("went back from %1 s to %2 s").arg(earlier).arg(later)));
    }
    backend->stop();
}

// A track long enough for the sink to buffer seconds ahead: the play time
// counts what has been heard, so it never runs ahead of the time since the
// start, never goes back and never passes the track's length.
void TestMorvaneBackendPlayTime::playTimeFollowsTheAudioHeard()
{
    const QString path = folder_->filePath("long.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, samples16(PulseTest::tone(20000, 0.25))));
    file.close();

    auto backend = newBackend();
    backend->setMinimalUpdateInterval(250);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QList<QPair<qint64, int>> reports; // ms since the start, seconds reported
    QElapsedTimer sinceStart;
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &sinceStart](int seconds) {
                reports.append({ sinceStart.elapsed(), seconds });
            });
    sinceStart.start();
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 40000);
    backend->stop();

    QVERIFY(reports.size() > 20);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        const auto &[at, seconds] = reports.at(i);
        // Whole seconds, truncated: a report may lag a second behind.
        if (qint64(seconds) * 1000 > at + 1000 || seconds > 20 || seconds < 0
            || (i > 0 && seconds < reports.at(i - 1).second))
            QFAIL(qPrintable(QStringLiteral("%1 s reported %2 ms after the start, after %3 s")
                                     .arg(seconds)
                                     .arg(at)
                                     .arg(i > 0 ? reports.at(i - 1).second : -1)));
    }
    // It comes near the end; how near depends on when the last report fell
    // and on what the sink still held then, which a loaded machine makes
    // seconds long.
    QVERIFY2(reports.last().second >= 15, qPrintable(QString::number(reports.last().second)));
}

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
void TestMorvaneBackendPlayTime::playTimeIsToldUntilTheEndIsHeard_data()
{
    QTest::addColumn<bool>("gapless");

    QTest::newRow("without gapless playback: a pause would follow") << false;
    QTest::newRow("with gapless playback: nothing follows") << true;
}

void TestMorvaneBackendPlayTime::playTimeIsToldUntilTheEndIsHeard()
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
    for (qsizetype second = 0; second < lengthMs / 1000; ++second)
        QVERIFY2(told.at(second), qPrintable(QStringLiteral("%1 s was never told").arg(second)));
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

// A play-time report waits for the playback thread (it asks the worker what
// the sink has played), and the playback thread may end the track meanwhile:
// read its last sample, release its source, go on with the pause after it or
// with the next track. The report keeps to the track's length all the same.
// Here the playback thread is held, as a loaded one may be, while a report
// waits: it plays the track to its end and the sink on past it before the
// report is answered. The 1.9 s track's time never reaches 2 s.
void TestMorvaneBackendPlayTime::playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport_data()
{
    QTest::addColumn<bool>("gapless");
    QTest::addColumn<bool>("trimming");

    // The source is gone, the second of silence plays.
    QTest::newRow("gapless off, trimming on") << false << true;
    QTest::newRow("gapless off, trimming off") << false << false;
    // A longer next track plays on from the end: its length must not count.
    QTest::newRow("gapless on, next track prefetched") << true << true;
}

void TestMorvaneBackendPlayTime::playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport()
{
    QFETCH(bool, gapless);
    QFETCH(bool, trimming);

    const QString firstPath = folder_->filePath("short.wav");
    const QString nextPath = folder_->filePath("long.wav");
    for (const auto &[path, ms] : { std::pair(firstPath, 1900), std::pair(nextPath, 6000) }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(waveFile(44100, 2, samples16(PulseTest::tone(ms, 0.25))));
    }

    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(gapless);
    backend->setTrimSilenceEnabled(trimming);
    auto *gaplessSource = backend->findChild<GaplessSource *>();
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, firstPath)),
             AbstractPlaybackBackend::PlayResultOk);
    if (gapless) {
        backend->prefetchNext(media(2, nextPath));
        QTRY_COMPARE_WITH_TIMEOUT(backend->prefetchedMediaId(), 2, 10000);
    }
    AudioSource *track = gaplessSource->source();
    QVERIFY(track);
    QVERIFY2(gaplessSource->position() < 1500,
             qPrintable(QString::number(gaplessSource->position())));

    // Queued on the playback thread before the report's question to the
    // worker: the pump goes on from here until the track has ended and the
    // sink has played a good part of a second past it, and only then is the
    // question answered.
    std::atomic<bool> trackEnded{ false };
    QMetaObject::invokeMethod(
            worker,
            [worker, gaplessSource, track, &trackEnded] {
                QElapsedTimer clock;
                clock.start();
                while (gaplessSource->source() == track && clock.elapsed() < 20000) {
                    worker->tick();
                    QThread::msleep(10);
                }
                trackEnded = gaplessSource->source() != track;
                clock.restart();
                while (clock.elapsed() < 1000) {
                    worker->tick();
                    QThread::msleep(10);
                }
            },
            Qt::QueuedConnection);
    const qsizetype before = times.size();
    QVERIFY(QMetaObject::invokeMethod(backend.get(), "emitCurrentPlayTime", Qt::DirectConnection));
    QVERIFY(trackEnded);
    // The report began while the track played, so there is one.
    QCOMPARE(times.size(), before + 1);
    QCOMPARE(times.last().first().toInt(), 1);

    // And none before or after it went further: neither those until the
    // track's end reaches this thread, nor a tick of the report timer after
    // that (its next tick is due within its interval, give or take 5 %).
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(checkWhenTimerFires(backend->minimalUpdateInterval() * 3 / 2, [] {}));
    backend->stop();
    for (const QList<QVariant> &report : std::as_const(times))
        QVERIFY2(report.first().toInt() <= 1, qPrintable(report.first().toString()));
}

// A decoder that states a shorter length than it plays (FFmpeg guesses the
// length of an MP3 without a header from its head): the play time stops at
// the stated length while the track plays on, and when the track ends its
// length becomes what played, written back to the media as the decoder
// trial writes the stated one. The time told never passes the media's length
// as it stands at the time.
void TestMorvaneBackendPlayTime::lengthBecomesWhatPlayedWhenMorePlaysThanStated_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("stated"); // s; -1: as the decoder plug-in states it
    // s, the length once played; -1: as the decoder plug-in decodes it
    QTest::addColumn<int>("played");

    QTest::newRow("a decoder that states too short a length") << "shortlength"
                                                              << "stereo-tone.flac" << 1 << 2;
    // A second of noise, then a plain tone: the head's bit rate is far above
    // the file's.
    QTest::newRow("MP3 without a header through FFmpeg") << "libav"
                                                         << "headerless.mp3" << -1 << -1;
    QTest::newRow("a length that holds is kept") << "native"
                                                 << "stereo-tone.flac" << 2 << 2;
    // A 30 KB FLAC whose header states 2^32 or 2^36 - 1 samples: no length
    // until the track has played to its end, and then what played.
    QTest::newRow("FLAC stating 2^32 samples") << "libav"
                                               << "2^32 samples.flac" << 0 << 1;
    QTest::newRow("FLAC stating 2^36 - 1 samples") << "libav"
                                                   << "2^36 - 1 samples.flac" << 0 << 1;
}

void TestMorvaneBackendPlayTime::lengthBecomesWhatPlayedWhenMorePlaysThanStated()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(int, stated);
    QFETCH(int, played);

    QString path = playbackFixture(file);
    if (file == QLatin1String("headerless.mp3")) {
        const QString noise = folder_->filePath("noise.wav");
        const QString tone = folder_->filePath("tone.wav");
        const QString joined = folder_->filePath("joined.wav");
        path = folder_->filePath(file);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   { "-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth",
                                     "1", "whitenoise", "vol", "0.5" }),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   { "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "4",
                                     "sine", "440", "vol", "0.3" }),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"), { noise, tone, joined }), 0);
        // -t: no LAME/Xing header, so nothing tells the length.
        QCOMPARE(
                QProcess::execute(QStringLiteral("lame"), { "--quiet", "-V2", "-t", joined, path }),
                0);
        DecoderFactory factory;
        OpenedDecoder opened;
        openDecoder(opened, factory.create(decoder), path);
        QVERIFY(opened.opened);
        const qint64 statedMs = opened.decoder->length();
        stated = int(statedMs / 1000);
        const qint64 playedMs = decodeAll(opened.decoder.get()).bytes.size() / 4 * 1000 / 44100;
        // FFmpeg 5.1 states 3.9 s of the 5.0 s that play; a length stated
        // right, or less than a second too long, is kept.
        played = playedMs > statedMs || statedMs - playedMs > 1000 ? int(playedMs / 1000) : stated;
    } else if (file.endsWith(QLatin1String(" samples.flac"))) {
        const qint64 samples = file.startsWith(QLatin1String("2^32")) ? 1LL << 32 : (1LL << 36) - 1;
        path = flacStatingSamples(folder_->path(), samples);
        QVERIFY(!path.isEmpty());
        QTest::ignoreMessage(QtWarningMsg, implausibleLengthLog(path, samples / 44100, 0));
        QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(path)));
    }

    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ decoder });
    SharedMediaPointer item = media(1, path);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QList<QPair<int, int>> reports; // seconds told, the media's length then
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &item](int seconds) {
                reports.append({ seconds, item->length() });
            });
    backend->setMinimalUpdateInterval(100);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(item->length(), stated);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    backend->stop();

    QCOMPARE(item->length(), played);
    Media reloaded(database_->database());
    QVERIFY(reloaded.loadIfExists(1));
    QCOMPARE(reloaded.length(), played);
    QVERIFY(!reports.isEmpty());
    // An unknown length (0) bounds nothing.
    for (const auto &[seconds, length] : std::as_const(reports))
        QVERIFY2(length == 0 || seconds <= length,
                 qPrintable(QStringLiteral("%1 s told of %2 s").arg(seconds).arg(length)));
    // Played past what was stated, the time stood at the stated length
    // until the track's end told what played (from then on it goes on with
    // what is heard, up to the new length).
    if (stated > 0 && played > stated) {
        int lastWhileStated = -1;
        for (const auto &[seconds, length] : std::as_const(reports)) {
            if (length == stated)
                lastWhileStated = seconds;
        }
        QCOMPARE(lastWhileStated, stated);
    }
}

// A decoder that states a longer length than it plays: FFmpeg takes the
// length of an MP3 without a header from the bit rate of its head, and of
// raw ADTS AAC from its first frames; a FLAC file cut short keeps the length
// of its STREAMINFO. When such a track ends by itself, played from its start,
// and what played falls more than a second short of the stated length, its
// length becomes what played, written back to its media. A stop or another
// media played says nothing of the length, and neither does an end after a
// seek: the decoder counts its position from where the seek landed, which in
// such a file it can only guess. Within a second the stated length stands.
void TestMorvaneBackendPlayTime::lengthOfATrackThatEndsBeforeItsStatedLength_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("ending"); // "end", "stop", "another media", "seek, then end"
    QTest::addColumn<bool>("becomesWhatPlayed");

    // Two seconds of silence at 32 kbit/s, then three of a tone at 256
    // kbit/s: about 26 s stated, 5 s played.
    QTest::newRow("MP3 without a header, ends by itself") << "mp3"
                                                          << "end" << true;
    QTest::newRow("MP3 without a header, stopped") << "mp3"
                                                   << "stop" << false;
    QTest::newRow("MP3 without a header, another media") << "mp3"
                                                         << "another media" << false;
    QTest::newRow("MP3 without a header, sought, then ends by itself") << "mp3"
                                                                       << "seek, then end" << false;
    // A 4 s FLAC file cut after 55 % of its bytes: 4 s stated, 2.2 s played.
    QTest::newRow("FLAC cut short, ends by itself") << "flac"
                                                    << "end" << true;
    QTest::newRow("FLAC cut short, stopped") << "flac"
                                             << "stop" << false;
    QTest::newRow("FLAC cut short, another media") << "flac"
                                                   << "another media" << false;
    // A second of silence, then 6.9 of noise as raw ADTS: FFmpeg takes the
    // bit rate of the first seconds and states some 200 ms more than the
    // 7.94 s that play, across a whole second.
    QTest::newRow("raw ADTS AAC a little long, ends by itself") << "aac"
                                                                << "end" << false;
    // 1.2 s of FLAC whose STREAMINFO states 0.9 s or 1.5 s more: a second
    // either side.
    QTest::newRow("FLAC stating 0.9 s more, ends by itself") << "flac +0.9 s"
                                                             << "end" << false;
    QTest::newRow("FLAC stating 1.5 s more, ends by itself") << "flac +1.5 s"
                                                             << "end" << true;
}

void TestMorvaneBackendPlayTime::lengthOfATrackThatEndsBeforeItsStatedLength()
{
    QFETCH(QString, file);
    QFETCH(QString, ending);
    QFETCH(bool, becomesWhatPlayed);

    const auto run = [](const QString &program, const QStringList &arguments) {
        return QProcess::execute(program, arguments) == 0;
    };
    QString path = folder_->filePath(QStringLiteral("track.") + file);
    if (file.startsWith(QLatin1String("flac +"))) {
        const qint64 more = file == QLatin1String("flac +0.9 s") ? 39690 : 66150;
        path = flacStatingSamples(folder_->path(), 52920 + more);
        QVERIFY(!path.isEmpty());
    } else if (file == QLatin1String("mp3")) {
        const QString head = folder_->filePath("head.wav");
        const QString body = folder_->filePath("body.wav");
        const QString headMp3 = folder_->filePath("head.mp3");
        const QString bodyMp3 = folder_->filePath("body.mp3");
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", head, "trim", "0", "2" }));
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", body, "synth", "3", "sine",
                      "660", "vol", "0.3" }));
        // -t: no LAME/Xing header, so nothing tells the length.
        QVERIFY(run("lame", { "--quiet", "-b", "32", "-t", head, headMp3 }));
        QVERIFY(run("lame", { "--quiet", "-b", "256", "-t", body, bodyMp3 }));
        QVERIFY(VelloraTest::writeFile(
                path, VelloraTest::readFile(headMp3) + VelloraTest::readFile(bodyMp3)));
    } else if (file == QLatin1String("flac")) {
        const QString whole = folder_->filePath("whole.flac");
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", whole, "synth", "4", "sine",
                      "440", "vol", "0.5" }));
        const QByteArray bytes = VelloraTest::readFile(whole);
        QVERIFY(VelloraTest::writeFile(path, bytes.left(bytes.size() * 55 / 100)));
    } else {
        const QString head = folder_->filePath("head.wav");
        const QString body = folder_->filePath("body.wav");
        const QString noise = folder_->filePath("noise.wav");
        // -R: the same noise and dither every time, so the same length is
        // stated every time.
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", head, "trim", "0", "1" }));
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", body, "synth", "6.9",
                      "whitenoise", "vol", "0.3" }));
        QVERIFY(run("sox", { "-R", head, body, noise }));
        QVERIFY(run("ffmpeg",
                    { "-v", "error", "-y", "-i", noise, "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                      path }));
    }

    // What the decoder the backend tries first states, and what it plays.
    qint64 statedMs = -1;
    qint64 playedMs = -1;
    {
        DecoderFactory factory;
        OpenedDecoder opened;
        openDecoder(opened, factory.create("libav"), path);
        QVERIFY(opened.opened);
        statedMs = opened.decoder->length();
        playedMs = decodeAll(opened.decoder.get()).bytes.size() / 4 * 1000 / 44100;
    }
    qInfo("%s states %lld ms and plays %lld ms", qPrintable(file), static_cast<long long>(statedMs),
          static_cast<long long>(playedMs));
    // What each row is made for: far short of its stated length, or less
    // than a second short, but across a whole second, so that the length
    // kept and the length played differ.
    if (file == QLatin1String("aac") || file == QLatin1String("flac +0.9 s"))
        QVERIFY(statedMs - playedMs < 1000 && statedMs / 1000 > playedMs / 1000);
    else
        QVERIFY(statedMs - playedMs > 1200);
    const int stated = int(statedMs / 1000);
    const int played = int(playedMs / 1000);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    auto backend = newBackend();
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer item = media(1, path);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(item->length(), stated);
    if (ending == QLatin1String("end")) {
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    } else if (ending == QLatin1String("seek, then end")) {
        backend->seekAbsoluteSeconds(1);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    } else {
        // Half a second into a track of two or more: its end is not read yet.
        QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 500, 10000);
        if (ending == QLatin1String("another media"))
            QCOMPARE(playAndWait(backend.get(), media(2, playbackFixture("stereo-tone.flac"))),
                     AbstractPlaybackBackend::PlayResultOk);
        backend->stop();
        // An end posted before the stop would arrive with the events now due.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ended.count(), 0);
    }
    backend->stop();

    const int expected = becomesWhatPlayed ? played : stated;
    QCOMPARE(item->length(), expected);
    Media reloaded(database_->database());
    QVERIFY(reloaded.loadIfExists(1));
    QCOMPARE(reloaded.length(), expected);
}

VELLORA_TEST_MAIN(TestMorvaneBackendPlayTime)
#include "tst_morvanebackendplaytime.moc"
#include "moc_morvanebackendtestfixture.cpp"
