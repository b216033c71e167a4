#include "morvanebackendtestfixture.h"

// Seeks and restarts, and what the sink plays from where they land. What a
// seek does with what the sink holds, and where seeks land in each format,
// are tested by programs of their own (seekqueue, seekformats,
// seeknativeformats, seekffmpegformats).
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
    void relativeSeekAfterASeekCountsFromWhatWasHeard();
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
    QVERIFY2(segments.size() == 3 && heardFromTarget(segments.at(1).first, 5 * 44100),
             qPrintable(heardText));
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

VELLORA_TEST_MAIN(TestMorvaneBackendSeeks)
#include "tst_morvanebackendseeks.moc"
#include "moc_morvanebackendtestfixture.cpp"
