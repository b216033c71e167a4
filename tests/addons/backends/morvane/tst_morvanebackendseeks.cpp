#include "morvanebackendtestfixture.h"

// Seeks and restarts, and what the sink plays from where they land.
class TestMorvaneBackendSeeks : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void seeks_data();
    void seeks();
    void manySeeksWhilePlaying();
    void playsOnFromTheSeekAsDecoded_data();
    void playsOnFromTheSeekAsDecoded();
    void restartPlaysTheFileFromItsFirstFrame_data();
    void restartPlaysTheFileFromItsFirstFrame();
    void seekDropsWhatIsQueued_data();
    void seekDropsWhatIsQueued();
    void relativeSeekAfterASeekCountsFromWhatWasHeard();
    void seeksLandWhereAskedInEveryFormat_data();
    void seeksLandWhereAskedInEveryFormat();
};

void TestMorvaneBackendSeeks::seeks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("seconds");

    QTest::newRow("absolute seconds") << "seconds" << 20 << 20;
    QTest::newRow("percentage") << "percent" << 50 << 15;
    QTest::newRow("relative forward") << "relative" << 12 << 12;
    // Back past the start: the track plays from its start, and so says the
    // play time.
    QTest::newRow("relative back past the start") << "relative" << -10 << 0;
}

void TestMorvaneBackendSeeks::seeks()
{
    QFETCH(QString, kind);
    QFETCH(int, value);
    QFETCH(int, seconds);

    // 30 s of a stereo tone, long enough to seek within.
    QList<qint16> samples;
    const QByteArray pcm = PulseTest::tone(30000, 0.25);
    samples = samples16(pcm);
    const QString path = folder_->filePath("long.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(waveFile(44100, 2, samples));
    file.close();

    auto backend = newBackend();
    // Stopped: nothing to seek in.
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    backend->seekAbsoluteSeconds(10);
    QCOMPARE(times.count(), 0);

    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    if (kind == QLatin1String("seconds"))
        backend->seekAbsoluteSeconds(value);
    else if (kind == QLatin1String("percent"))
        backend->seekAbsolutePercentage(value);
    else
        backend->seekRelativeSeconds(value);
    times.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!times.isEmpty(), 5000);
    const int reported = times.first().first().toInt();
    QVERIFY2(reported >= seconds && reported <= seconds + 1, qPrintable(QString::number(reported)));
    auto *gapless = backend->findChild<GaplessSource *>();
    QVERIFY(gapless->position() >= qint64(seconds) * 1000);
    backend->stop();
}

void TestMorvaneBackendSeeks::manySeeksWhilePlaying()
{
    auto backend = newBackend();
    backend->setTrimSilenceEnabled(true);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, playbackFixture("stereo-tone.flac"))),
             AbstractPlaybackBackend::PlayResultOk);
    // Seeks from this thread while the playback thread reads the same source,
    // also into the last second, where the trimmed source reads ahead.
    for (int i = 0; i < 200; ++i) {
        backend->seekAbsolutePercentage((i * 37) % 100);
        if (i % 20 == 0)
            QTest::qWait(5);
    }
    backend->seekAbsoluteSeconds(0);
    // The decoder may say "end" more than once when sought back from it; what
    // counts is that playback goes on to the end.
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1, 20000);
    backend->stop();
}

void TestMorvaneBackendSeeks::playsOnFromTheSeekAsDecoded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("targetFrame");

    // 2.5 s long: sought to 1.25 s and 1 s.
    QTest::newRow("native Vorbis") << "seek-sweep.ogg" << 50 << qint64(55125);
    QTest::newRow("native Opus") << "seek-sweep.opus" << 40 << qint64(44100);
}

// A seek while playing: what is heard from the target on is the file as the
// decoder delivers it from the start, frame for frame to its end, without
// a click where the decoder started again.
void TestMorvaneBackendSeeks::playsOnFromTheSeekAsDecoded()
{
    QFETCH(QString, file);
    QFETCH(int, percent);
    QFETCH(qint64, targetFrame);
    const QString path = playbackFixture(file);
    const QList<qint16> expected = decodedSamples(path);
    QCOMPARE(expected.size(), 110250 * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("sought.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ QStringLiteral("native") });
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 10000);
    backend->seekAbsolutePercentage(percent);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("sought.wav"));
    // Whatever was heard before the seek, the target follows it. On a busy
    // machine the seek may come after the first play went past the target:
    // what the seek brought is the last time the target is heard.
    const QList<qint16> targetSamples = expected.mid(targetFrame * 2, 64);
    qsizetype resumedAt = find(recorded, targetSamples);
    while (resumedAt >= 0) {
        const qsizetype later = find(recorded.mid(resumedAt + 2), targetSamples);
        if (later < 0)
            break;
        resumedAt += 2 + later;
    }
    if (resumedAt < 0 && PulseTest::streamRanDry(messages))
        QSKIP("the stream ran dry where the seek landed, and the server cut what came late");
    if (resumedAt < 0) {
        // How far after the target the recording does follow the file.
        for (qint64 later = 16; later <= 4410; later += 16) {
            if (find(recorded, expected.mid((targetFrame + later) * 2, 64)) >= 0)
                QFAIL(qPrintable(QStringLiteral("the recording follows the file only from %1 "
                                                "frames after the target on")
                                         .arg(later)));
        }
        QFAIL("the recording does not go on from the target");
    }
    const QString broken = breakInTheFile(recorded, resumedAt, expected, targetFrame * 2, true);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
    // And before it, the track from its start (unless the seek came before
    // anything was heard).
    const Alignment start = align(recorded, expected);
    QVERIFY(start.recordedAt >= 0);
    QVERIFY2(start.expectedFrame == 0 || start.recordedAt == resumedAt,
             qPrintable(QString::number(start.expectedFrame)));
}

// A seek to the start while the track plays (a restart, or a seek back past
// the start) plays it again from its first frame, every frame as the decode
// from the start gave it: for AAC that takes decoding its priming frame
// again, which the file's first time stamp leaves out.
void TestMorvaneBackendSeeks::restartPlaysTheFileFromItsFirstFrame_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("aac in m4a") << "seek-tones.m4a";
}

void TestMorvaneBackendSeeks::restartPlaysTheFileFromItsFirstFrame()
{
    QFETCH(QString, file);
    const QString path = playbackFixture(file);
    const QList<qint16> expected = decodedSamples(path, QStringLiteral("libav"));
    QCOMPARE(expected.size(), qsizetype(8) * 44100 * 2);

    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("restarted.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    auto backend = newBackend();
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 2000, 10000);
    backend->seekAbsoluteSeconds(0);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("restarted.wav"));
    const Alignment firstPlay = align(recorded, expected);
    QVERIFY2(firstPlay.recordedAt >= 0, "the recording holds nothing of the file");
    // The restart lies more than a second behind the first start: the seek
    // came after two seconds had been read, of which less than a second
    // waited in the stream. From there the file follows frame by frame to
    // its last one.
    const qsizetype searchFrom = firstPlay.recordedAt + qsizetype(44100) * 2;
    QVERIFY(searchFrom < recorded.size());
    const qsizetype found = find(recorded.mid(searchFrom), expected);
    QVERIFY2(found >= 0, "the first frames of the file do not come again after the seek");
    const QString broken = breakInTheFile(recorded, searchFrom + found, expected, 0, true);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

// Seeks while the latency is still low: within five seconds of the start, of
// a resume or of an earlier seek, while paused, and while the play() is still
// opening the media. Whatever the sink holds when the seek comes is of the
// old position, and the listener hears none of it: the recording of the lone
// sink goes from the last frame heard before the seek straight to the
// target. The stream's own count tells what had been heard when the seek
// came, measured on the playback thread just before the seek's flush.
void TestMorvaneBackendSeeks::seekDropsWhatIsQueued_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("heardFirstMs"); // of the track, before the first seek
    QTest::addColumn<QList<int>>("targets"); // s

    QTest::newRow("within five seconds of the start") << "start" << 1000 << QList<int>{ 15 };
    QTest::newRow("within five seconds of a resume") << "resume" << 1000 << QList<int>{ 15 };
    QTest::newRow("within five seconds of an earlier seek")
            << "start" << 1000 << QList<int>{ 10, 20 };
    QTest::newRow("while paused, then resumed") << "pause" << 1000 << QList<int>{ 15 };
    QTest::newRow("while play() opens the media") << "opening" << 0 << QList<int>{ 15 };
    // The latency has climbed to its highest by then: the sink holds seconds.
    QTest::newRow("long after the start") << "start" << 16000 << QList<int>{ 25 };
}

void TestMorvaneBackendSeeks::seekDropsWhatIsQueued()
{
    QFETCH(QString, before);
    QFETCH(int, heardFirstMs);
    QFETCH(QList<int>, targets);
    // The listener may hear what plays while the seek is carried out (the
    // few milliseconds between the count and the flush on the playback
    // thread) and what the sink had mixed ahead of what it played, which the
    // flush leaves while the latency is low: 35 to 45 ms. At a long latency
    // the sink is made to take it back first; without that, up to the
    // sink's latency was heard. Before a seek's flush ran at any latency,
    // 120 ms and more were heard.
    const qsizetype toleratedFrames = 3528; // 80 ms

    const QList<qint16> expected = noise(qsizetype(30) * 44100, 56);
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath("sought.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto count = [worker] { return streamCountFrom(worker); };

    // Before each seek made while the track plays: the stream's count taken
    // on the playback thread right before the seek's own call there.
    QList<StreamCount> atSeek;
    const auto seek = [&](int seconds) {
        atSeek.append(StreamCount());
        StreamCount *counted = &atSeek.last();
        QVERIFY(QMetaObject::invokeMethod(
                worker, [worker, counted] { *counted = streamCount(worker); },
                Qt::QueuedConnection));
        backend->seekAbsoluteSeconds(seconds);
        QVERIFY(counted->writtenUs >= 0);
    };

    if (before == QLatin1String("opening")) {
        QSignalSpy ready(backend.get(), &AbstractPlaybackBackend::playResultReady);
        QCOMPARE(backend->play(media(1, path)), AbstractPlaybackBackend::PlayResultPending);
        backend->seekAbsoluteSeconds(targets.first());
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCOMPARE(ready.first().first().value<AbstractPlaybackBackend::PlayResult>(),
                 AbstractPlaybackBackend::PlayResultOk);
    } else {
        QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
        QVERIFY(waitUntilHeard(worker, qint64(heardFirstMs) * 1000));
        if (before == QLatin1String("resume")) {
            backend->pause();
            QTest::qWait(500);
            backend->pause();
            QVERIFY(waitUntilHeard(worker, count().heardUs + 500000));
        } else if (before == QLatin1String("pause")) {
            backend->pause();
        }
        for (qsizetype i = 0; i < targets.size(); ++i) {
            seek(targets.at(i));
            if (QTest::currentTestFailed())
                return;
            if (i + 1 < targets.size())
                QVERIFY(waitUntilHeard(worker, count().heardUs + 1000000));
        }
        if (before == QLatin1String("pause")) {
            QTest::qWait(500);
            backend->pause();
        }
    }
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QVERIFY(waitUntilHeard(worker, count().heardUs + 1000000));
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("sought.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, 0), 44100);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString heardText = describeSegments(segments);

    // The file from its start (or, when the seek came while the media
    // opened, from the target), then from each target in turn: nothing of the
    // old position between, not even its next frame.
    QList<qsizetype> starts{ 0 };
    if (before == QLatin1String("opening"))
        starts.clear();
    for (int target : std::as_const(targets))
        starts << qsizetype(target) * 44100;
    QVERIFY2(segments.size() == starts.size(), qPrintable(heardText));
    for (qsizetype i = 0; i < segments.size(); ++i)
        QVERIFY2(segments.at(i).first == starts.at(i), qPrintable(heardText));

    // How much of the old position was heard after each seek: what the
    // stream had been given of it up to its last frame in the recording,
    // less what had been heard when the seek came. Each stretch starts at
    // what the stream had been given when the seek before it came (it was
    // given the target after that); the first one at the stream's start.
    for (qsizetype i = 0; i < atSeek.size(); ++i) {
        const Segment &old = segments.at(i);
        const qint64 givenAtStart = i == 0 ? 0 : usToFrames(atSeek.at(i - 1).writtenUs);
        const qint64 heardAfter =
                givenAtStart + (old.last + 1 - old.first) - usToFrames(atSeek.at(i).heardUs);
        qInfo("Seek to %d s: %lld frames of the old position heard after it (%s)", targets.at(i),
              static_cast<long long>(heardAfter), qPrintable(heardText));
        QVERIFY2(heardAfter <= toleratedFrames,
                 qPrintable(QStringLiteral("%1 frames of the old position were heard after the "
                                           "seek to %2 s (heard: %3)")
                                    .arg(heardAfter)
                                    .arg(targets.at(i))
                                    .arg(heardText)));
    }

    // While paused: the first sound after the pause is the target, nothing
    // of what was heard before the pause.
    if (before == QLatin1String("pause")) {
        const auto [pauseAt, pauseFrames] = longestSilence(recorded);
        QVERIFY(pauseAt >= 0 && pauseFrames > 4410);
        const qsizetype resumed = find(expected, recorded.mid(pauseAt + pauseFrames * 2, 64)) / 2;
        QCOMPARE(resumed, qsizetype(targets.first()) * 44100);
    }
}

// Seeks of every kind, in every format the decoder plug-ins play, land where
// they were asked in what the listener hears: an absolute seek on its
// target frame, a percentage on that part of the file's length, a relative
// seek that far from the last frame heard before it. That is not where the
// decoder has read to, which is ahead by all the sink holds (a tenth of a
// second after a seek, on a sink the player has alone). The play time goes
// on from the last landing. The file is 40 s of a sweep on the left and
// one-second tone steps on the right: every stretch of it is found in one
// place only, and it is plain enough that lossy encoders take a fraction of
// the bit rate they state.
// Long after the start the sink has mixed up to its latency ahead of what
// it plays, and a seek's flush leaves that to be heard first. The time
// after the seek starts from the target once the target is heard, not
// while that plays: a relative seek made after it counts from the position
// heard, and jumps no further than its step from the last frame heard.
void TestMorvaneBackendSeeks::relativeSeekAfterASeekCountsFromWhatWasHeard()
{
    const QList<qint16> expected = noise(qsizetype(40) * 44100, 57);
    const QString path = folder_->filePath("noise.wav");
    QVERIFY(VelloraTest::writeFile(path, waveFile(44100, 2, expected)));

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath("sought.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto heardUs = [worker] { return streamCountFrom(worker).heardUs; };
    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    // The latency has climbed by then: the sink holds hundreds of ms.
    QVERIFY(waitUntilHeard(worker, 16000000));
    backend->seekAbsoluteSeconds(5);
    QVERIFY(waitUntilHeard(worker, heardUs() + 2000000));
    backend->seekRelativeSeconds(10);
    QVERIFY(waitUntilHeard(worker, heardUs() + 1000000));
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("sought.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, 0), 44100);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString heardText = describeSegments(segments);
    QVERIFY2(segments.size() == 3 && segments.at(1).first == 5 * 44100, qPrintable(heardText));
    // As far off as any relative seek (see relativeLandingFrames); before,
    // it jumped up to what the sink had mixed at the first seek too far.
    const qsizetype target = segments.at(1).last + 1 + 10 * 44100;
    const qsizetype off = segments.at(2).first - target;
    qInfo("The relative seek landed %lld frames from the last frame heard and its step (%s)",
          static_cast<long long>(off), qPrintable(heardText));
    QVERIFY2(qAbs(off) <= relativeLandingFrames,
             qPrintable(QStringLiteral("landed %1 frames from the last frame heard and its step "
                                       "(heard: %2)")
                                .arg(off)
                                .arg(heardText)));
}

void TestMorvaneBackendSeeks::seeksLandWhereAskedInEveryFormat_data()
{
    QTest::addColumn<QString>("suffix");
    // The program that makes the file, then its arguments; empty: the WAV.
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("decoder");
    // How far a sample heard after a seek may lie from the decode from the
    // start: 0 where the decoder gives the very samples again.
    QTest::addColumn<int>("tolerance");

    const QString in = QStringLiteral("%in");
    const QString out = QStringLiteral("%out");
    const QStringList wav;
    const QStringList flac{ "flac", "-s", "-f", "-o", out, in };
    const QStringList oggFlac{ "flac", "-s", "-f", "--ogg", "-o", out, in };
    const QStringList mp3{ "lame", "--quiet", "-V2", in, out };
    const QStringList vorbis{ "oggenc", "-Q", "-q5", in, "-o", out };
    const QStringList opus{ "opusenc", "--quiet", in, out };
    // Without perceptual noise substitution, whose noise differs after a
    // seek from the decode from the start.
    const QStringList aac{ "ffmpeg", "-v",   "error", "-y",       "-i", in, "-c:a",
                           "aac",    "-b:a", "128k",  "-aac_pns", "0",  out };
    const QStringList wavpack{ "wavpack", "-q", "-y", in, "-o", out };
    const QStringList aiff{ "sox", in, out };
    const QStringList musepack{ "mpcenc", "--silent", in, out };
    for (const QString &decoder : { QStringLiteral("libav"), QStringLiteral("native") }) {
        const auto row = [&decoder](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, qPrintable(decoder));
        };
        row("wav") << "wav" << wav << decoder << 0;
        row("flac") << "flac" << flac << decoder << 0;
        row("mp3") << "mp3" << mp3 << decoder << 0;
        row("ogg vorbis") << "ogg" << vorbis << decoder << 0;
        row("opus") << "opus" << opus << decoder << 0;
        if (decoder == QLatin1String("native"))
            continue;
        // What only FFmpeg reads.
        row("ogg flac") << "oga" << oggFlac << decoder << 0;
        row("aac in m4a") << "m4a" << aac << decoder << 0;
        row("wavpack") << "wv" << wavpack << decoder << 0;
        row("aiff") << "aiff" << aiff << decoder << 0;
        row("musepack") << "mpc" << musepack << decoder << 0;
    }
}

void TestMorvaneBackendSeeks::seeksLandWhereAskedInEveryFormat()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, encoder);
    QFETCH(QString, decoder);
    QFETCH(int, tolerance);
    const qsizetype rate = 44100;

    QList<qint16> source;
    source.reserve(40 * rate * 2);
    double sweep = 0;
    double steps = 0;
    for (qsizetype frame = 0; frame < 40 * rate; ++frame) {
        sweep += 2 * M_PI * (500.0 + 3500.0 * double(frame) / double(40 * rate)) / double(rate);
        steps += 2 * M_PI * double(300 + 30 * (frame / rate)) / double(rate);
        source << qint16(std::lround(std::sin(sweep) * 12000))
               << qint16(std::lround(std::sin(steps) * 12000));
    }
    const QString wav = folder_->filePath("seeks.wav");
    QVERIFY(VelloraTest::writeFile(wav, waveFile(int(rate), 2, source)));
    QString path = wav;
    if (!encoder.isEmpty()) {
        path = folder_->filePath("seeks." + suffix);
        QStringList arguments = encoder.mid(1);
        arguments.replaceInStrings(QStringLiteral("%in"), wav);
        arguments.replaceInStrings(QStringLiteral("%out"), path);
        QCOMPARE(QProcess::execute(encoder.first(), arguments), 0);
    }
    const QList<qint16> expected = decodedSamples(path, decoder);
    QVERIFY(expected.size() >= 39 * rate * 2);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    MonitorRecording recording(folder_->filePath("landed.wav"), PulseTest::loneSinkName);
    QVERIFY(recording.start());
    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ decoder });
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto count = [worker] { return streamCountFrom(worker); };
    const auto playOn = [&](qint64 us) { return waitUntilHeard(worker, count().heardUs + us); };
    int lastTime = -1;
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&lastTime](int seconds) { lastTime = seconds; });
    // What the sink held when each relative seek came, for the log.
    QList<qint64> queuedMs;
    const auto queued = [&] {
        const StreamCount now = count();
        queuedMs << (now.writtenUs - now.heardUs) / 1000;
    };

    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QVERIFY(waitUntilHeard(worker, 1000000));
    backend->seekAbsoluteSeconds(20);
    QVERIFY(playOn(1000000));
    queued();
    backend->seekRelativeSeconds(-10);
    QVERIFY(playOn(1000000));
    queued();
    backend->seekRelativeSeconds(5);
    QVERIFY(playOn(1000000));
    backend->seekAbsolutePercentage(75);
    QVERIFY(playOn(2500000));
    const int timeAfterwards = lastTime;
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("landed.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, tolerance), rate);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList heard;
    for (const Segment &segment : segments) {
        heard << QStringLiteral("%1-%2 s")
                         .arg(double(segment.first) / rate, 0, 'f', 3)
                         .arg(double(segment.last + 1) / rate, 0, 'f', 3);
    }
    const QString heardText = heard.join(QStringLiteral(", "));
    QVERIFY2(segments.size() == 5, qPrintable(heardText));
    // Where each stretch should start, in frames of the file: the file's
    // first sound (a Musepack decoder starts with a few frames of zeros),
    // then each seek's target, a relative one counted from the last frame
    // heard before it.
    const QList<qsizetype> targets{ firstSound(expected) / 2, 20 * rate,
                                    segments.at(1).last + 1 - 10 * rate,
                                    segments.at(2).last + 1 + 5 * rate, 30 * rate };
    QStringList landings;
    for (qsizetype i = 1; i < targets.size(); ++i) {
        landings << QStringLiteral("%1 s at %2 s")
                            .arg(double(targets.at(i)) / rate, 0, 'f', 3)
                            .arg(double(segments.at(i).first) / rate, 0, 'f', 3);
    }
    qInfo("Sought to %s; the sink held %lld and %lld ms at the relative seeks; heard %s; "
          "play time %d s",
          qPrintable(landings.join(QStringLiteral(", "))),
          static_cast<long long>(queuedMs.value(0)), static_cast<long long>(queuedMs.value(1)),
          qPrintable(heardText), timeAfterwards);
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // Absolute seconds on the very frame; a percentage of the length the
        // decoder states, which may differ from the file's by a block.
        const qsizetype off = segments.at(i).first - targets.at(i);
        const qsizetype tolerated = i == 2 || i == 3 ? relativeLandingFrames
                : i == 4                             ? rate / 10
                                                     : 0;
        QVERIFY2(qAbs(off) <= tolerated,
                 qPrintable(QStringLiteral("a seek landed at %1 s, not %2 s (heard: %3)")
                                    .arg(double(segments.at(i).first) / rate, 0, 'f', 3)
                                    .arg(double(targets.at(i)) / rate, 0, 'f', 3)
                                    .arg(heardText)));
    }
    // The play time went on from the last landing as it was heard.
    const int lastLanding = int(segments.at(4).first / rate);
    QVERIFY2(timeAfterwards >= lastLanding + 1 && timeAfterwards <= lastLanding + 3,
             qPrintable(QStringLiteral("%1 s after a seek to %2 s")
                                .arg(timeAfterwards)
                                .arg(lastLanding)));
}

VELLORA_TEST_MAIN(TestMorvaneBackendSeeks)
#include "tst_morvanebackendseeks.moc"
#include "moc_morvanebackendtestfixture.cpp"
