#include "morvanebackendtestfixture.h"

// The play time told while a track plays. That it is told up to the end
// heard, and the length a track turns out to have, are tested by programs of
// their own (playtimeend, length).
class TestMorvaneBackendPlayTime : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void playTimeRunsOnWhileTheSinkStandsStill();
    void playTimeFollowsTheAudioHeard();
    void playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport_data();
    void playTimeKeepsToTheLengthWhenTheTrackEndsDuringAReport();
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

VELLORA_TEST_MAIN(TestMorvaneBackendPlayTime)
#include "tst_morvanebackendplaytime.moc"
#include "moc_morvanebackendtestfixture.cpp"
