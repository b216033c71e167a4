#include "morvanebackendtestfixture.h"

// A seek while the sink holds audio of the old position: the listener hears
// none of it, whenever the seek comes.
class TestMorvaneBackendSeekQueue : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void seekDropsWhatIsQueued_data();
    void seekDropsWhatIsQueued();
};

// Seeks while the latency is still low: within five seconds of the start, of
// a resume or of an earlier seek, while paused, and while the play() is still
// opening the media. Whatever the sink holds when the seek comes is of the
// old position, and the listener hears none of it: the recording of the lone
// sink goes from the last frame heard before the seek straight to the
// target. The stream's own count tells what had been heard when the seek
// came, measured on the playback thread just before the seek's flush.
void TestMorvaneBackendSeekQueue::seekDropsWhatIsQueued_data()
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

void TestMorvaneBackendSeekQueue::seekDropsWhatIsQueued()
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
    QList<qint64> sinkLatencyUs;
    const auto seek = [&](int seconds) {
        sinkLatencyUs.append(PulseTest::configuredLatencyUs(PulseTest::loneSinkName));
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
    // old position between, not even its next frame. The lone sink's monitor
    // may miss the head of the start and of a target (see heardFromTarget()).
    QList<qsizetype> starts{ 0 };
    if (before == QLatin1String("opening"))
        starts.clear();
    for (int target : std::as_const(targets))
        starts << qsizetype(target) * 44100;
    QVERIFY2(segments.size() == starts.size(), qPrintable(heardText));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        QVERIFY2(heardFromTarget(segments.at(i).first, starts.at(i)), qPrintable(heardText));
    }

    // How much of the old position was heard after each seek: what the
    // stream had been given of it up to its last frame in the recording,
    // less what had been heard when the seek came. Each stretch starts at
    // what the stream had been given when the seek before it came (it was
    // given the target after that, from the target's first frame); the first
    // one at the stream's start.
    for (qsizetype i = 0; i < atSeek.size(); ++i) {
        const Segment &old = segments.at(i);
        const qint64 givenAtStart = i == 0 ? 0 : usToFrames(atSeek.at(i - 1).writtenUs);
        const qint64 heardAfter =
                givenAtStart + (old.last + 1 - starts.at(i)) - usToFrames(atSeek.at(i).heardUs);
        qInfo("Seek to %d s: %lld frames of the old position heard after it (%s); sink at %lld us",
              targets.at(i), static_cast<long long>(heardAfter), qPrintable(heardText),
              static_cast<long long>(sinkLatencyUs.at(i)));
        // At a long latency the output corks the stream before the flush,
        // and the sink takes back what it had mixed ahead; but its monitor
        // has handed the first piece of its last mix on already: up to a
        // third of the sink's latency more here (without the cork the
        // recording keeps nearly all the sink mixed ahead, 0.9 s at 0.98 s).
        const qint64 monitorFrames =
                sinkLatencyUs.at(i) > 100000 ? usToFrames(sinkLatencyUs.at(i) / 3) : 0;
        if (heardAfter > toleratedFrames && heardAfter <= toleratedFrames + monitorFrames)
            qInfo("The lone sink's monitor kept %lld frames of the old position that the sink "
                  "took back (its latency: %lld us)",
                  static_cast<long long>(heardAfter - toleratedFrames),
                  static_cast<long long>(sinkLatencyUs.at(i)));
        QVERIFY2(heardAfter <= toleratedFrames + monitorFrames,
                 qPrintable(QStringLiteral("%1 frames of the old position were heard after the "
                                           "seek to %2 s (heard: %3)")
                                    .arg(heardAfter)
                                    .arg(targets.at(i))
                                    .arg(heardText)));
    }

    // While paused: the first sound after the pause is the target, nothing
    // of what was heard before the pause (the monitor may miss the target's
    // head, see heardFromTarget()).
    if (before == QLatin1String("pause")) {
        const auto [pauseAt, pauseFrames] = longestSilence(recorded);
        QVERIFY(pauseAt >= 0 && pauseFrames > 4410);
        const qsizetype resumed = find(expected, recorded.mid(pauseAt + pauseFrames * 2, 64)) / 2;
        const qsizetype target = qsizetype(targets.first()) * 44100;
        QVERIFY2(
                heardFromTarget(resumed, target),
                qPrintable(
                        QStringLiteral("resumed at frame %1, sought %2").arg(resumed).arg(target)));
    }
}

VELLORA_TEST_MAIN(TestMorvaneBackendSeekQueue)
#include "tst_morvanebackendseekqueue.moc"
#include "moc_morvanebackendtestfixture.cpp"
