#include "audiotestsources.h"
#include "sources/gaplesssource.h"
#include "pcmtestsource.h"
#include "testsupport.h"
#include "sources/trimmedsource.h"

#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <optional>

#include <sys/syscall.h>
#include <unistd.h>

using namespace AudioTest;
using namespace PcmTest;

namespace {

// A track of `count` samples whose values tell where they come from:
// sample i of track `track` counts from track × 10000.
PcmSource *track(int track, int count, const AudioFormat &format = AudioFormat())
{
    return new PcmSource(counterBytes(qint64(track) * 10000, count, format.sampleSize), format);
}

QByteArray trackBytes(int track, int count, int sampleSize = 2)
{
    return counterBytes(qint64(track) * 10000, count, sampleSize);
}

AudioFormat mono22k()
{
    AudioFormat format;
    format.channels = 1;
    format.sampleRate = 22050;
    return format;
}

// Runs the deferred deletions of the current thread.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The address that thread `tid` of this process waits on in the kernel when
// it sleeps on a contended lock (a futex), 0 while it does anything else, as
// the kernel tells it (Linux); nothing when the kernel does not tell.
std::optional<quintptr> futexWaitedOn(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "<number> <first argument> ..." while in a system call.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool isCall = false;
    if (fields.size() < 2 || fields.first().toLong(&isCall) != SYS_futex || !isCall)
        return 0;
    return quintptr(fields.at(1).toULongLong(nullptr, 0));
}

} // namespace

class TestGaplessSource : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void gaplessJoinsTracksInOneBlock_data();
    void gaplessJoinsTracksInOneBlock();
    void switchBlockTakesTheRestFromTheNextTrack();
    void oneSecondOfSilenceBetweenTracks_data();
    void oneSecondOfSilenceBetweenTracks();
    void samplesAfterTheLastEndCountWhatFollowedIt_data();
    void samplesAfterTheLastEndCountWhatFollowedIt();
    void silenceIsSpreadOverBlocks();
    void endIsReportedWithoutNextTrack_data();
    void endIsReportedWithoutNextTrack();
    void trackEndingWithAFullBlockSwitchesOnTheNextRead_data();
    void trackEndingWithAFullBlockSwitchesOnTheNextRead();
    void veryShortNextTrackEndsInTheSameBlock();
    void nextTrackSetAfterTheEndStartsAtOnce();
    void switchingOnDuringTheSilenceStartsTheNextTrack();
    void replacingTheNextSourceReleasesTheOld();
    void replacingTheCurrentSourceReleasesTheOld();
    void destructionReleasesTheSourcesHeld();
    void switchSignalsOnlyChanges();
    void forwardsToTheCurrentSource();
    void formatFollowsTheTrackPlaying();
    void visitSeesBothSources();
    void releasedSourcesDieOnTheirOwnThread();
    void readsFromAnotherThreadWhileSwitchesChange();
    void seekWaitsForTheReadInProgress();
};

void TestGaplessSource::startsEmpty()
{
    GaplessSource gapless;
    QVERIFY(gapless.gaplessPlaybackEnabled());
    QCOMPARE(gapless.source(), nullptr);
    QCOMPARE(gapless.nextSource(), nullptr);
    QCOMPARE(gapless.silenceRemaining(), 0);

    QByteArray buffer(1018, '\x55');
    QCOMPARE(gapless.read(buffer.data(), 509), 0);
    gapless.setGaplessPlaybackEnabled(false);
    QCOMPARE(gapless.read(buffer.data(), 509), 0);
    QCOMPARE(buffer, QByteArray(1018, '\x55'));
    QCOMPARE(gapless.process(buffer.data(), 509), 509);
}

void TestGaplessSource::gaplessJoinsTracksInOneBlock_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");

    QTest::newRow("4096, first ends after 1000") << 4096 << 1000 << 8000;
    QTest::newRow("509, odd lengths") << 509 << 10001 << 7777;
    QTest::newRow("509, first fills whole blocks") << 509 << 509 * 3 << 1000;
    QTest::newRow("509, second shorter than a block") << 509 << 700 << 100;
    QTest::newRow("one sample at a time") << 1 << 5 << 5;
    QTest::newRow("3, odd") << 3 << 10 << 11;
    QTest::newRow("one second blocks") << 88200 << 100000 << 3;
}

// The next track's first sample follows the last sample of the previous one
// in the same block, sample for sample: every read is full until the second
// track ends.
void TestGaplessSource::gaplessJoinsTracksInOneBlock()
{
    QFETCH(int, block);
    QFETCH(int, first);
    QFETCH(int, second);

    GaplessSource gapless;
    QPointer<PcmSource> a = track(1, first);
    QPointer<PcmSource> b = track(2, second);
    gapless.setSource(a);
    gapless.setNextSource(b);
    QSignalSpy ended(&gapless, &GaplessSource::currentSourceEnded);

    QList<int> counts;
    const QByteArray pulled = pullAll(gapless, block, &counts);
    QCOMPARE(pulled, trackBytes(1, first) + trackBytes(2, second));
    QCOMPARE(counts, blockCounts(first + second, block));
    // Each track's end is told once, when its last sample has been read,
    // with the track and where it ended: at its whole length.
    QCOMPARE(ended.count(), 2);
    QCOMPARE(ended.at(0).at(0).value<AudioSource *>(), static_cast<AudioSource *>(a.data()));
    QCOMPARE(ended.at(0).at(1).toLongLong(), a->length());
    QCOMPARE(ended.at(1).at(0).value<AudioSource *>(), static_cast<AudioSource *>(b.data()));
    QCOMPARE(ended.at(1).at(1).toLongLong(), b->length());

    // Both tracks ended and were released, to die later.
    QCOMPARE(gapless.source(), nullptr);
    QCOMPARE(gapless.nextSource(), nullptr);
    QVERIFY(a && b);
    processDeferredDeletes();
    QVERIFY(!a && !b);
}

void TestGaplessSource::switchBlockTakesTheRestFromTheNextTrack()
{
    GaplessSource gapless;
    QPointer<PcmSource> a = track(1, 1000);
    QPointer<PcmSource> b = track(2, 10000);
    gapless.setSource(a);
    gapless.setNextSource(b);

    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer, trackBytes(1, 1000) + trackBytes(2, 3096));
    QCOMPARE(gapless.source(), b.data());
    QCOMPARE(gapless.nextSource(), nullptr);

    // The ended track is released, not deleted while the read might use it.
    QVERIFY(a);
    processDeferredDeletes();
    QVERIFY(!a);
    QVERIFY(b);
    QCOMPARE(b->requests(), QList<int>{ 3096 });
}

void TestGaplessSource::oneSecondOfSilenceBetweenTracks_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<AudioFormat>("format");

    QTest::newRow("4096") << 4096 << 1000 << 8000 << AudioFormat();
    QTest::newRow("509") << 509 << 10001 << 7777 << AudioFormat();
    QTest::newRow("509, first fills whole blocks") << 509 << 509 * 5 << 3000 << AudioFormat();
    QTest::newRow("silence ends on a block edge") << 4410 << 4410 << 4410 << AudioFormat();
    QTest::newRow("one second blocks") << 88200 << 88200 << 88200 << AudioFormat();
    QTest::newRow("3") << 3 << 7 << 8 << AudioFormat();
    QTest::newRow("mono at 22050 Hz") << 509 << 3000 << 2000 << mono22k();
}

// With gapless playback off, exactly one second of silence (channels × rate
// samples of the stream's format) lies between the tracks, and every read is
// full until the second track ends.
void TestGaplessSource::oneSecondOfSilenceBetweenTracks()
{
    QFETCH(int, block);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(AudioFormat, format);
    processDeferredDeletes();
    const int aliveBefore = PcmSource::alive();

    GaplessSource gapless;
    gapless.setGaplessPlaybackEnabled(false);
    gapless.setSource(track(1, first, format));
    gapless.setNextSource(track(2, second, format));

    // The second track, the last one, is followed by its second of silence
    // too before the end.
    const int silence = format.channels * format.sampleRate;
    const QByteArray zeros(qsizetype(silence) * 2, '\0');
    QList<int> counts;
    const QByteArray pulled = pullAll(gapless, block, &counts);
    QCOMPARE(pulled.size(), (first + silence + second + silence) * 2);
    QCOMPARE(pulled.left(qsizetype(first) * 2), trackBytes(1, first));
    QCOMPARE(pulled.mid(qsizetype(first) * 2, qsizetype(silence) * 2), zeros);
    QCOMPARE(pulled.mid(qsizetype(first + silence) * 2, qsizetype(second) * 2),
             trackBytes(2, second));
    QCOMPARE(pulled.right(qsizetype(silence) * 2), zeros);
    QCOMPARE(counts, blockCounts(first + silence + second + silence, block));
    QCOMPARE(gapless.silenceRemaining(), 0);
    processDeferredDeletes();
    QCOMPARE(PcmSource::alive(), aliveBefore);
}

// How far the last sample of the track that ended last lies behind what was
// read since: the engine places the end in what it gave the sink, which is
// how it knows when the listener hears it. Counted in the block where the
// track ended (the silence after it, or the next track) and in every block
// after.
void TestGaplessSource::samplesAfterTheLastEndCountWhatFollowedIt_data()
{
    QTest::addColumn<bool>("gaplessPlayback");
    QTest::addColumn<bool>("next");

    QTest::newRow("gapless, nothing follows") << true << false;
    QTest::newRow("gapless, a next track follows") << true << true;
    QTest::newRow("a second of silence follows") << false << false;
    QTest::newRow("a second of silence, then a next track") << false << true;
}

void TestGaplessSource::samplesAfterTheLastEndCountWhatFollowedIt()
{
    QFETCH(bool, gaplessPlayback);
    QFETCH(bool, next);

    GaplessSource gapless;
    gapless.setGaplessPlaybackEnabled(gaplessPlayback);
    gapless.setSource(track(1, 1000));
    if (next)
        gapless.setNextSource(track(2, 100000));
    QCOMPARE(gapless.samplesAfterLastEnd(), qint64(-1));

    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 600), 600);
    QCOMPARE(gapless.samplesAfterLastEnd(), qint64(-1));
    // The track's last 400 samples, then what follows them in the block.
    const int first = gapless.read(buffer.data(), 1000);
    const qint64 followed = first - 400;
    QCOMPARE(first, gaplessPlayback && !next ? 400 : 1000);
    QCOMPARE(gapless.samplesAfterLastEnd(), followed);
    const int second = gapless.read(buffer.data(), 4096);
    QCOMPARE(second, gaplessPlayback && !next ? 0 : 4096);
    QCOMPARE(gapless.samplesAfterLastEnd(), followed + second);
    processDeferredDeletes();
}

void TestGaplessSource::silenceIsSpreadOverBlocks()
{
    GaplessSource gapless;
    gapless.setGaplessPlaybackEnabled(false);
    gapless.setSource(track(1, 1000));
    PcmSource *next = track(2, 100000);
    gapless.setNextSource(next);

    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer.left(2000), trackBytes(1, 1000));
    QCOMPARE(buffer.mid(2000), QByteArray(qsizetype(3096) * 2, '\0'));
    QCOMPARE(gapless.silenceRemaining(), 85104);
    QCOMPARE(gapless.source(), nullptr);
    QCOMPARE(gapless.nextSource(), next);

    // 20 blocks of silence (81920 samples), then the block in which it ends
    // continues with the next track.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
        QCOMPARE(buffer, QByteArray(qsizetype(4096) * 2, '\0'));
    }
    QCOMPARE(gapless.silenceRemaining(), 85104 - 81920);
    QVERIFY(next->requests().isEmpty());
    QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer.left(qsizetype(3184) * 2), QByteArray(qsizetype(3184) * 2, '\0'));
    QCOMPARE(buffer.mid(qsizetype(3184) * 2), trackBytes(2, 912));
    QCOMPARE(gapless.source(), next);
    QCOMPARE(gapless.silenceRemaining(), 0);
}

void TestGaplessSource::endIsReportedWithoutNextTrack_data()
{
    QTest::addColumn<bool>("gaplessOn");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("length");

    QTest::newRow("gapless, 509") << true << 509 << 10000;
    QTest::newRow("gapless, empty track") << true << 509 << 0;
    QTest::newRow("gapless, 4096") << true << 4096 << 4096 * 3;
    QTest::newRow("silence, 509") << false << 509 << 10000;
    QTest::newRow("silence, 4096") << false << 4096 << 4096 * 3;
}

// Without a prefetched track the stream ends: after the track (and, with
// gapless playback off, its second of silence) a short read, then nothing.
void TestGaplessSource::endIsReportedWithoutNextTrack()
{
    QFETCH(bool, gaplessOn);
    QFETCH(int, block);
    QFETCH(int, length);

    GaplessSource gapless;
    gapless.setGaplessPlaybackEnabled(gaplessOn);
    QPointer<PcmSource> only = track(1, length);
    gapless.setSource(only);
    QSignalSpy ended(&gapless, &GaplessSource::currentSourceEnded);

    const int silence = gaplessOn ? 0 : 88200;
    QList<int> counts;
    // The end is told when the track's last sample has been read, before the
    // silence after it.
    QByteArray buffer(qsizetype(block) * 2, Qt::Uninitialized);
    QByteArray pulled;
    while (ended.isEmpty()) {
        const int got = gapless.read(buffer.data(), block);
        QVERIFY(got > 0 || pulled.size() == qsizetype(length) * 2);
        if (got > 0) {
            pulled.append(buffer.constData(), qsizetype(got) * 2);
            counts.append(got);
        }
        if (got < block)
            break;
    }
    QCOMPARE(ended.count(), 1);
    QVERIFY(pulled.size() >= qsizetype(length) * 2);
    QVERIFY(pulled.size() <= qsizetype(length + block) * 2);
    pulled += pullAll(gapless, block, &counts);
    QCOMPARE(pulled, trackBytes(1, length) + QByteArray(qsizetype(silence) * 2, '\0'));
    QCOMPARE(counts, blockCounts(length + silence, block));
    QCOMPARE(gapless.source(), nullptr);
    QCOMPARE(ended.count(), 1);

    QCOMPARE(gapless.read(buffer.data(), block), 0);
    processDeferredDeletes();
    QVERIFY(!only);
}

void TestGaplessSource::trackEndingWithAFullBlockSwitchesOnTheNextRead_data()
{
    QTest::addColumn<bool>("gaplessOn");
    QTest::newRow("gapless") << true;
    QTest::newRow("silence") << false;
}

// A source that fills the block with its very last samples has not ended yet:
// only the next read, which finds it empty, moves on.
void TestGaplessSource::trackEndingWithAFullBlockSwitchesOnTheNextRead()
{
    QFETCH(bool, gaplessOn);

    GaplessSource gapless;
    gapless.setGaplessPlaybackEnabled(gaplessOn);
    PcmSource *a = track(1, 509);
    PcmSource *b = track(2, 5000);
    gapless.setSource(a);
    gapless.setNextSource(b);

    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 509), 509);
    QCOMPARE(buffer, trackBytes(1, 509));
    QCOMPARE(gapless.source(), a);
    QCOMPARE(gapless.nextSource(), b);

    QCOMPARE(gapless.read(buffer.data(), 509), 509);
    QCOMPARE(a->requests(), (QList<int>{ 509, 509 }));
    if (gaplessOn) {
        QCOMPARE(buffer, trackBytes(2, 509));
        QCOMPARE(gapless.source(), b);
    } else {
        QCOMPARE(buffer, QByteArray(qsizetype(509) * 2, '\0'));
        QCOMPARE(gapless.source(), nullptr);
        QCOMPARE(gapless.nextSource(), b);
        QCOMPARE(gapless.silenceRemaining(), 88200 - 509);
    }
    processDeferredDeletes();
}

// A next track shorter than the rest of the block ends in the same block; no
// further track is looked for there.
void TestGaplessSource::veryShortNextTrackEndsInTheSameBlock()
{
    GaplessSource gapless;
    QPointer<PcmSource> a = track(1, 1000);
    QPointer<PcmSource> b = track(2, 100);
    gapless.setSource(a);
    gapless.setNextSource(b);

    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 4096), 1100);
    QCOMPARE(buffer.left(2200), trackBytes(1, 1000) + trackBytes(2, 100));
    QCOMPARE(gapless.source(), nullptr);
    QCOMPARE(gapless.nextSource(), nullptr);
    QCOMPARE(gapless.read(buffer.data(), 4096), 0);
    processDeferredDeletes();
    QVERIFY(!a && !b);
}

// After the end was reported, a track handed in as the next one is picked up
// by the following read.
void TestGaplessSource::nextTrackSetAfterTheEndStartsAtOnce()
{
    GaplessSource gapless;
    gapless.setSource(track(1, 100));
    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 509), 100);
    QCOMPARE(gapless.read(buffer.data(), 509), 0);

    PcmSource *b = track(2, 1000);
    gapless.setNextSource(b);
    QCOMPARE(gapless.read(buffer.data(), 509), 509);
    QCOMPARE(buffer, trackBytes(2, 509));
    QCOMPARE(gapless.source(), b);
    processDeferredDeletes();
}

void TestGaplessSource::switchingOnDuringTheSilenceStartsTheNextTrack()
{
    GaplessSource gapless;
    gapless.setGaplessPlaybackEnabled(false);
    gapless.setSource(track(1, 1000));
    gapless.setNextSource(track(2, 5000));

    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
    QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer, QByteArray(qsizetype(4096) * 2, '\0'));

    gapless.setGaplessPlaybackEnabled(true);
    QCOMPARE(gapless.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer, trackBytes(2, 4096));
    processDeferredDeletes();
}

void TestGaplessSource::replacingTheNextSourceReleasesTheOld()
{
    GaplessSource gapless;
    QPointer<PcmSource> first = track(1, 100);
    QPointer<PcmSource> second = track(2, 100);

    gapless.setNextSource(first);
    QSignalSpy firstDestroyed(first.data(), &QObject::destroyed);
    gapless.setNextSource(second);
    QCOMPARE(gapless.nextSource(), second.data());
    QCOMPARE(firstDestroyed.count(), 0);
    QTRY_COMPARE(firstDestroyed.count(), 1);

    // The source held already is kept, not released.
    gapless.setNextSource(second);
    processDeferredDeletes();
    QVERIFY(second);
    QCOMPARE(gapless.nextSource(), second.data());

    // Null discards.
    gapless.setNextSource(nullptr);
    QCOMPARE(gapless.nextSource(), nullptr);
    QVERIFY(second);
    processDeferredDeletes();
    QVERIFY(!second);
}

void TestGaplessSource::replacingTheCurrentSourceReleasesTheOld()
{
    GaplessSource gapless;
    QPointer<PcmSource> first = track(1, 100);
    QPointer<PcmSource> second = track(2, 100);
    QSignalSpy firstDestroyed(first.data(), &QObject::destroyed);
    QSignalSpy secondDestroyed(second.data(), &QObject::destroyed);

    gapless.setSource(first);
    gapless.setSource(first);
    processDeferredDeletes();
    QCOMPARE(firstDestroyed.count(), 0);
    QCOMPARE(gapless.source(), first.data());

    gapless.setSource(second);
    QCOMPARE(gapless.source(), second.data());
    QCOMPARE(firstDestroyed.count(), 0);
    QTRY_COMPARE(firstDestroyed.count(), 1);

    gapless.setSource(nullptr);
    QCOMPARE(secondDestroyed.count(), 0);
    QTRY_COMPARE(secondDestroyed.count(), 1);
}

void TestGaplessSource::destructionReleasesTheSourcesHeld()
{
    QPointer<PcmSource> current = track(1, 100);
    QPointer<PcmSource> next = track(2, 100);
    auto *gapless = new GaplessSource;
    gapless->setSource(current);
    gapless->setNextSource(next);
    delete gapless;

    QVERIFY(current && next);
    processDeferredDeletes();
    QVERIFY(!current && !next);
}

void TestGaplessSource::switchSignalsOnlyChanges()
{
    GaplessSource gapless;
    QSignalSpy changed(&gapless, &GaplessSource::gaplessPlaybackEnabledChanged);
    gapless.setGaplessPlaybackEnabled(true);
    QCOMPARE(changed.count(), 0);
    gapless.setGaplessPlaybackEnabled(false);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!gapless.gaplessPlaybackEnabled());
    gapless.setGaplessPlaybackEnabled(false);
    QCOMPARE(changed.count(), 1);

    QVERIFY(gapless.setProperty("gaplessPlaybackEnabled", true));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(gapless.property("gaplessPlaybackEnabled").toBool(), true);
}

void TestGaplessSource::forwardsToTheCurrentSource()
{
    GaplessSource gapless;
    QVERIFY(!gapless.isSeekable());
    QCOMPARE(gapless.position(), qint64(0));
    QCOMPARE(gapless.length(), qint64(-1));
    gapless.seek(1000);

    PcmSource *current = track(1, 44100 * 2 * 3); // 3 s
    gapless.setSource(current);
    gapless.setNextSource(track(2, 100));
    QVERIFY(gapless.isSeekable());
    QCOMPARE(gapless.length(), qint64(3000));
    gapless.seek(2000);
    QCOMPARE(current->position(), qint64(2000));
    QCOMPARE(gapless.position(), qint64(2000));

    QByteArray buffer(8, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 4), 4);
    QCOMPARE(buffer, trackBytes(1, 44100 * 2 * 2 + 4).right(8));

    current->setSeekable(false);
    QVERIFY(!gapless.isSeekable());
    gapless.setNextSource(nullptr);
    gapless.setSource(nullptr);
    processDeferredDeletes();
}

// The output format is that of the track playing, also across a switch inside
// a read.
void TestGaplessSource::formatFollowsTheTrackPlaying()
{
    GaplessSource gapless;
    gapless.setSource(track(1, 100));
    gapless.setNextSource(track(2, 1000, mono22k()));
    QCOMPARE(gapless.outputFormat(), AudioFormat::engineDefault());

    QSignalSpy changed(&gapless, &AudioSource::outputFormatChanged);
    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    QCOMPARE(gapless.read(buffer.data(), 509), 509);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(gapless.outputFormat(), mono22k());
    QCOMPARE(gapless.inputFormat(), mono22k());

    // Detached at the end, the last format stays.
    gapless.setGaplessPlaybackEnabled(false);
    while (gapless.read(buffer.data(), 509) > 0) { }
    QCOMPARE(gapless.source(), nullptr);
    QCOMPARE(gapless.outputFormat(), mono22k());
    processDeferredDeletes();
}

void TestGaplessSource::visitSeesBothSources()
{
    GaplessSource gapless;
    PcmSource *current = track(1, 100);
    PcmSource *next = track(2, 100);
    gapless.setSource(current);
    gapless.setNextSource(next);

    AudioSource *seenCurrent = nullptr;
    AudioSource *seenNext = nullptr;
    gapless.visitSources([&](AudioSource *c, AudioSource *n) {
        seenCurrent = c;
        seenNext = n;
    });
    QCOMPARE(seenCurrent, current);
    QCOMPARE(seenNext, next);

    gapless.setSource(nullptr);
    gapless.setNextSource(nullptr);
    gapless.visitSources([&](AudioSource *c, AudioSource *n) {
        seenCurrent = c;
        seenNext = n;
    });
    QCOMPARE(seenCurrent, nullptr);
    QCOMPARE(seenNext, nullptr);
    processDeferredDeletes();
}

// As in the engine: the tracks (a decoder inside its trimming source) live on
// the playback thread, the gapless source on this one. Every source let go of
// dies on the playback thread, the decoders with their trimming sources.
void TestGaplessSource::releasedSourcesDieOnTheirOwnThread()
{
    QThread playback;
    playback.start();

    QMutex mutex;
    QList<QThread *> deathThreads;
    QList<QPointer<QObject>> objects;
    auto makeTrack = [&](int number) {
        auto *trimmed = new TrimmedSource;
        auto *decoder = track(number, 20000);
        decoder->setParent(trimmed);
        trimmed->setSource(decoder);
        for (QObject *object :
             { static_cast<QObject *>(trimmed), static_cast<QObject *>(decoder) }) {
            objects.append(object);
            connect(
                    object, &QObject::destroyed, this,
                    [&] {
                        QMutexLocker locker(&mutex);
                        deathThreads.append(QThread::currentThread());
                    },
                    Qt::DirectConnection);
        }
        trimmed->moveToThread(&playback);
        return trimmed;
    };
    auto deaths = [&] {
        QMutexLocker locker(&mutex);
        return deathThreads.size();
    };

    GaplessSource gapless;
    gapless.setSource(makeTrack(1));
    gapless.setNextSource(makeTrack(2));
    gapless.setNextSource(makeTrack(3)); // track 2 released
    gapless.setSource(makeTrack(4)); // track 1 released
    QTRY_COMPARE(deaths(), 4);

    // A switch inside a read releases track 4.
    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QByteArray pulled;
    int n;
    while ((n = gapless.read(buffer.data(), 4096)) == 4096)
        pulled.append(buffer);
    pulled.append(buffer.left(qsizetype(n) * 2));
    QCOMPARE(pulled, trackBytes(4, 20000) + trackBytes(3, 20000));
    QCOMPARE(gapless.source(), nullptr);
    QTRY_COMPARE(deaths(), 8);

    for (const QPointer<QObject> &object : objects)
        QVERIFY(object.isNull());
    {
        QMutexLocker locker(&mutex);
        for (QThread *thread : deathThreads)
            QCOMPARE(thread, &playback);
    }
    playback.quit();
    QVERIFY(playback.wait(10000));
}

namespace {

// Track material for the concurrent test: loud samples (never trimmed) that
// count up, so the reader can tell a whole, unbroken track from a cut one.
constexpr int ConcurrentTrackSamples = 44100 * 2 * 3 / 2; // 1.5 s
constexpr int ConcurrentBlock = 509;

qint16 concurrentValue(int index)
{
    return qint16(2000 + index % 25000);
}

QByteArray concurrentTrack()
{
    QByteArray bytes(qsizetype(ConcurrentTrackSamples) * 2, Qt::Uninitialized);
    for (int i = 0; i < ConcurrentTrackSamples; ++i)
        setSample16(bytes.data(), i, concurrentValue(i));
    return bytes;
}

// Pulls the gapless source on the playback thread block by block, through
// its event loop (so released sources die between blocks), and checks what
// arrives: whole tracks in order, with at most a second of silence between.
class Puller : public QObject
{
    Q_OBJECT

public:
    explicit Puller(GaplessSource *gapless)
        : gapless_(gapless), buffer_(qsizetype(ConcurrentBlock) * 2, '\0')
    {
    }

    std::atomic<bool> stop{ false };
    std::atomic<bool> stopped{ false };
    std::atomic<int> tracksStarted{ 0 };
    std::atomic<int> errors{ 0 };

public slots:
    void pull()
    {
        if (stop) {
            stopped = true;
            return;
        }
        const int n = gapless_->read(buffer_.data(), ConcurrentBlock);
        for (int i = 0; i < n; ++i)
            check(sample16(buffer_.constData(), i));
        QMetaObject::invokeMethod(this, &Puller::pull, Qt::QueuedConnection);
    }

private:
    void check(qint16 value)
    {
        if (inTrack_) {
            if (value != concurrentValue(index_))
                ++errors;
            if (++index_ == ConcurrentTrackSamples)
                inTrack_ = false;
            silenceRun_ = 0;
            return;
        }
        if (value == 0) {
            if (++silenceRun_ > 88200)
                ++errors;
        } else if (value == concurrentValue(0)) {
            inTrack_ = true;
            index_ = 1;
            silenceRun_ = 0;
            ++tracksStarted;
        } else {
            ++errors;
        }
    }

    GaplessSource *gapless_;
    QByteArray buffer_;
    bool inTrack_ = false;
    int index_ = 0;
    int silenceRun_ = 0;
};

} // namespace

// The playback thread reads without pause while this thread hands in next
// tracks, flips the gapless switch and the tracks' trimming switches, and asks
// for position and length: every track arrives whole and in order, silence
// comes only between tracks, and every track is released in the end.
void TestGaplessSource::readsFromAnotherThreadWhileSwitchesChange()
{
    processDeferredDeletes();
    const int aliveBefore = PcmSource::alive();
    const QByteArray material = concurrentTrack();
    QThread playback;
    playback.start();

    GaplessSource gapless;
    Puller puller(&gapless);
    puller.moveToThread(&playback);

    int made = 0;
    auto makeTrack = [&] {
        auto *trimmed = new TrimmedSource;
        auto *decoder = new PcmSource(material, AudioFormat(), trimmed);
        trimmed->setSource(decoder);
        trimmed->setTrimmingEnabled(made % 2 == 0);
        trimmed->moveToThread(&playback);
        ++made;
        return trimmed;
    };
    gapless.setSource(makeTrack());
    QMetaObject::invokeMethod(&puller, &Puller::pull, Qt::QueuedConnection);

    auto *random = QRandomGenerator::global();
    const int wanted = 40;
    int badAnswers = 0;
    QElapsedTimer clock;
    clock.start();
    while (puller.tracksStarted < wanted && clock.elapsed() < 120000) {
        if (!gapless.nextSource())
            gapless.setNextSource(makeTrack());
        switch (random->bounded(4)) {
        case 0:
            gapless.setGaplessPlaybackEnabled(!gapless.gaplessPlaybackEnabled());
            break;
        case 1:
            gapless.visitSources([](AudioSource *current, AudioSource *next) {
                for (AudioSource *source : { current, next }) {
                    if (auto *trimmed = qobject_cast<TrimmedSource *>(source))
                        trimmed->setTrimmingEnabled(!trimmed->trimmingEnabled());
                }
            });
            break;
        case 2:
            if (gapless.position() < 0 || gapless.length() < -1)
                ++badAnswers;
            break;
        default:
            break;
        }
        QThread::usleep(200);
    }

    puller.stop = true;
    const bool stopped = QTest::qWaitFor([&] { return puller.stopped.load(); }, 30000);
    gapless.setSource(nullptr);
    gapless.setNextSource(nullptr);
    playback.quit();
    QVERIFY(playback.wait(30000));

    QVERIFY(stopped);
    QCOMPARE(puller.errors.load(), 0);
    QCOMPARE(badAnswers, 0);
    QVERIFY(puller.tracksStarted >= wanted);
    // The thread ran the deferred deletions on its way out.
    QCOMPARE(PcmSource::alive(), aliveBefore);
}

// A source whose read() waits inside until it is let go, and which notes a
// seek that arrives while a read is running.
class HeldSource : public CounterSource
{
public:
    HeldSource() : CounterSource(qint64(44100) * 2 * 10) { }

    int read(char *buffer, int samples) override
    {
        reading_ = true;
        entered_.release();
        letGo_.tryAcquire(1, 5000);
        const int n = CounterSource::read(buffer, samples);
        reading_ = false;
        return n;
    }

    void seek(qint64 ms) override
    {
        if (reading_)
            seekDuringRead_ = true;
        CounterSource::seek(ms);
    }

    QSemaphore entered_;
    QSemaphore letGo_;
    std::atomic<bool> reading_{ false };
    std::atomic<bool> seekDuringRead_{ false };
};

// A seek from the GUI thread waits while the playback thread reads the same
// source: the decoder is never moved in the middle of decoding.
void TestGaplessSource::seekWaitsForTheReadInProgress()
{
    GaplessSource gapless;
    auto *held = new HeldSource;
    gapless.setSource(held);

    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    std::unique_ptr<QThread> reader(
            QThread::create([&gapless, &buffer] { gapless.read(buffer.data(), 4096); }));
    reader->start();
    QVERIFY(held->entered_.tryAcquire(1, 5000));

    QVERIFY2(futexWaitedOn(gettid()).has_value(), "needs /proc/self/task/<thread>/syscall");
    std::atomic<bool> seekReturned{ false };
    std::atomic<pid_t> seekerId{ 0 };
    std::unique_ptr<QThread> seeker(QThread::create([&gapless, &seekReturned, &seekerId] {
        seekerId = gettid();
        gapless.seek(2000);
        seekReturned = true;
    }));
    seeker->start();
    // Either the seek went through, or it waits on a lock of the gapless
    // source, which the read holds.
    const auto waitsOnTheGaplessSource = [&gapless, &seekerId] {
        const auto begin = reinterpret_cast<quintptr>(&gapless);
        const quintptr address = seekerId ? futexWaitedOn(seekerId).value_or(0) : 0;
        return address >= begin && address < begin + sizeof(gapless);
    };
    QVERIFY(QTest::qWaitFor([&] { return seekReturned || waitsOnTheGaplessSource(); }, 30000));
    const bool seekReturnedDuringRead = seekReturned;
    held->letGo_.release();
    QVERIFY(reader->wait(5000));
    QVERIFY(seeker->wait(5000));
    QVERIFY(!seekReturnedDuringRead);
    QVERIFY(!held->seekDuringRead_);
    QCOMPARE(gapless.position(), qint64(2000));
    gapless.setSource(nullptr);
    processDeferredDeletes();
}

VELLORA_TEST_MAIN(TestGaplessSource)
#include "tst_gaplesssource.moc"
