#include "morvanebackendtestfixture.h"

// The next media handed over in advance: kept, switched to, and dropped.
class TestMorvaneBackendPrefetch : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void stopForgetsThePrefetch();
    void choosingThePrefetchedMediaSwitchesAtOnce();
    void playTimeStaysWithTheEndedTrackUntilTheNextIsPlayed();
    void anotherMediaInThePauseDropsThePrefetch();
};

void TestMorvaneBackendPrefetch::stopForgetsThePrefetch()
{
    auto backend = newBackend();
    SharedMediaPointer first = media(1, playbackFixture("joined-tone-1.flac"));
    SharedMediaPointer second = media(2, playbackFixture("joined-tone-2.flac"));
    QCOMPARE(playAndWait(backend.get(), first), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(second);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    backend->stop();
    // The prefetched source went with the stop; playing that media must not
    // find an empty graph.
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), second), AbstractPlaybackBackend::PlayResultOk);
    QVERIFY(backend->findChild<GaplessSource *>()->source());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    backend->stop();

    backend->prefetchNext(SharedMediaPointer());
    QCOMPARE(backend->prefetchedMediaId(), 0);
    QVERIFY(!backend->findChild<GaplessSource *>()->nextSource());
}

void TestMorvaneBackendPrefetch::choosingThePrefetchedMediaSwitchesAtOnce()
{
    const QString first = playbackFixture("stereo-tone.flac");
    const QString second = playbackFixture("joined-tone-2.flac");
    const QList<qint16> firstSamples = decodedSamples(first);
    const QList<qint16> secondSamples = decodedSamples(second);
    QCOMPARE(firstSamples.size(), 88200 * 2);
    QCOMPARE(secondSamples.size(), 62299 * 2);

    MonitorRecording recording(folder_->filePath("chosen.wav"));
    QVERIFY(recording.start());
    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(true);
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer firstMedia = media(1, first);
    SharedMediaPointer secondMedia = media(2, second);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy started(backend.get(), &AbstractPlaybackBackend::newMediaStarted);
    QCOMPARE(playAndWait(backend.get(), firstMedia), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(secondMedia);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    const qint64 firstLength = gapless->length();
    QCOMPARE(firstLength, qint64(2000));
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 500, 10000);
    QCOMPARE(ended.count(), 0);

    // The user picks the prefetched item in the middle of the first.
    QCOMPARE(playAndWait(backend.get(), secondMedia), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QCOMPARE(backend->prefetchedMediaId(), 0);
    // The second plays now, from its start; nothing of the first is held.
    QVERIFY(!gapless->nextSource());
    QVERIFY(gapless->length() < firstLength);
    QVERIFY(gapless->position() < 500);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    backend->stop();
    QCOMPARE(ended.count(), 1);

    const QList<qint16> recorded = wavSamples(folder_->filePath("chosen.wav"));
    const qsizetype firstAt = firstSound(recorded);
    QVERIFY(firstAt >= 0);
    const qsizetype secondAt = find(recorded, secondSamples);
    QVERIFY2(secondAt > firstAt, "the chosen media is not in the recording");
    // The first was cut short: the second follows before the first's end.
    QVERIFY2(secondAt - firstAt < firstSamples.size(),
             qPrintable(QStringLiteral("the chosen media starts %1 frames after the first, "
                                       "which has %2")
                                .arg((secondAt - firstAt) / 2)
                                .arg(firstSamples.size() / 2)));
    QVERIFY(secondAt + secondSamples.size() <= recorded.size());
}

// With gapless playback the next track plays on from the end of the one
// before, whether or not the play() of it has come yet. Until it comes, the
// play time reported is still the ended track's and goes no further than its
// length; from then on it is the next track's, from its start.
void TestMorvaneBackendPrefetch::playTimeStaysWithTheEndedTrackUntilTheNextIsPlayed()
{
    const QString firstPath = folder_->filePath("one-second.wav");
    const QString secondPath = folder_->filePath("four-seconds.wav");
    for (const auto &[path, ms] : { std::pair(firstPath, 1000), std::pair(secondPath, 4000) }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(waveFile(44100, 2, samples16(PulseTest::tone(ms, 0.25))));
    }

    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(true);
    backend->setMinimalUpdateInterval(100);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    const SharedMediaPointer second = media(2, secondPath);
    // From the start: on a busy machine the prefetch may take most of the
    // first track's second.
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QCOMPARE(playAndWait(backend.get(), media(1, firstPath)),
             AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(second);
    QTRY_COMPARE_WITH_TIMEOUT(backend->prefetchedMediaId(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    // The next track is heard while the play() of it takes its time.
    QTest::qWait(2000);
    const qsizetype firstReports = times.size();
    QCOMPARE(backend->play(second), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 10000);
    backend->stop();

    QVERIFY(firstReports > 0 && times.size() > firstReports);
    for (qsizetype i = 0; i < times.size(); ++i) {
        const bool first = i < firstReports;
        const int track = first ? 0 : 1;
        const int seconds = times.at(i).first().toInt();
        QVERIFY2(seconds >= 0 && seconds <= (first ? 1 : 4),
                 qPrintable(QStringLiteral("track %1 at %2 s").arg(track).arg(seconds)));
        if (i > 0 && i != firstReports) {
            const int earlier = times.at(i - 1).first().toInt();
            QVERIFY2(seconds >= earlier,
                     qPrintable(QStringLiteral("track %1 went back from %2 s to %3 s")
                                        .arg(track)
                                        .arg(earlier)
                                        .arg(seconds)));
        }
    }
}

// Without gapless playback the end of a track is told during the pause after
// it, while the prefetched source still waits; when another media is played
// then (one queued meanwhile), the prefetched one must not follow it.
void TestMorvaneBackendPrefetch::anotherMediaInThePauseDropsThePrefetch()
{
    auto backend = newBackend();
    backend->setGaplessPlaybackEnabled(false);
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer first = media(1, playbackFixture("joined-tone-2.flac"));
    SharedMediaPointer prefetched = media(2, playbackFixture("stereo-tone.flac"));
    SharedMediaPointer queued = media(3, playbackFixture("joined-tone-1.flac"));
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), first), AbstractPlaybackBackend::PlayResultOk);
    backend->prefetchNext(prefetched);
    QTRY_COMPARE(backend->prefetchedMediaId(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
    QVERIFY(gapless->nextSource());

    QCOMPARE(playAndWait(backend.get(), queued), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->prefetchedMediaId(), 0);
    QVERIFY(!gapless->nextSource());
    // The queued media ends the playback: nothing follows it.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000);
    QVERIFY(!gapless->source());
    backend->stop();
}

VELLORA_TEST_MAIN(TestMorvaneBackendPrefetch)
#include "tst_morvanebackendprefetch.moc"
#include "moc_morvanebackendtestfixture.cpp"
