#include "audiotestsources.h"
#include "sources/gaplesssource.h"
#include "pcmtestsource.h"
#include "testsupport.h"
#include "sources/trimmedsource.h"

#include <QPointer>
#include <QSignalSpy>

using namespace PcmTest;

namespace {

constexpr int FrameBytes = 4; // 16-bit stereo

// A trimming source over a decoder stand-in playing `track`, the decoder its
// child as in the engine.
struct Trimmed
{
    explicit Trimmed(const QByteArray &track)
        : decoder(new PcmSource(track, AudioFormat(), &source))
    {
        source.setSource(decoder);
    }

    TrimmedSource source;
    PcmSource *decoder;
};

QByteArray frames(const QByteArray &track, int first, int count = -1)
{
    return track.mid(qsizetype(first) * FrameBytes, count < 0 ? -1 : qsizetype(count) * FrameBytes);
}

void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestTrimmedSource : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void withoutSourceReadsNothing();
    void trimsSilenceAtBothEnds_data();
    void trimsSilenceAtBothEnds();
    void sampleAtTheThreshold_data();
    void sampleAtTheThreshold();
    void limitsAndThresholdFollowTheSettings();
    void allSilentTracks_data();
    void allSilentTracks();
    void trimmingOffPassesThrough_data();
    void trimmingOffPassesThrough();
    void tailIsReadAheadAtOnce();
    void switchingOffInTheTailStillPlaysItOut();
    void tooShortLengthIsReadOnWindowByWindow();
    void trackOfUnknownLengthIsNotReadAhead();
    void seekBackDoesNotTrimTheHeadAgain();
    void seekDiscardsTheTailReadAhead();
    void unseekableSourceKeepsTheTailReadAhead();
    void switchedOnMidFrameKeepsTheChannelsInPlace();
    void readsSmallerThanAFrame();
    void narrowSamplesPassUntrimmed();
    void settingsSignalOnlyChanges_data();
    void settingsSignalOnlyChanges();
    void replacedSourceIsReleasedLater();
    void forwardsPositionAndLength();
    void tracksJoinWithoutTheirSilence_data();
    void tracksJoinWithoutTheirSilence();
};

void TestTrimmedSource::defaults()
{
    TrimmedSource source;
    QVERIFY(source.trimmingEnabled());
    QCOMPARE(source.maxTrimLimitStart(), 100000);
    QCOMPARE(source.maxTrimLimitEnd(), 100000);
    QCOMPARE(source.volumePercentThreshold(), 5);
    QVERIFY(!source.headTrimmed());
    QCOMPARE(source.tailBufferSize(), qint64(0));
    QCOMPARE(source.tailEnd(), qint64(-1));
    QCOMPARE(source.outputFormat(), AudioFormat::engineDefault());
}

void TestTrimmedSource::withoutSourceReadsNothing()
{
    TrimmedSource source;
    QByteArray buffer(1018, '\x55');
    QCOMPARE(source.read(buffer.data(), 509), 0);
    QCOMPARE(buffer, QByteArray(1018, '\x55'));
    QVERIFY(!source.isSeekable());
    QCOMPARE(source.position(), qint64(0));
    QCOMPARE(source.length(), qint64(-1));
    source.seek(100);
    QCOMPARE(source.process(buffer.data(), 509), 509);
}

void TestTrimmedSource::trimsSilenceAtBothEnds_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("lead");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("headCut"); // frames
    QTest::addColumn<int>("tailCut"); // frames

    const QByteArray loud = loudFrames(44100);
    QTest::newRow("50 ms lead, 4096")
            << 4096 << quietFrames(2205) << loud << QByteArray() << 2205 << 0;
    QTest::newRow("50 ms lead, 509")
            << 509 << quietFrames(2205) << loud << QByteArray() << 2205 << 0;
    QTest::newRow("50 ms of zeros, 509")
            << 509 << zeroFrames(2205) << loud << QByteArray() << 2205 << 0;
    QTest::newRow("50 ms tail, 4096")
            << 4096 << QByteArray() << loud << quietFrames(2205) << 0 << 2205;
    QTest::newRow("50 ms tail, 509")
            << 509 << QByteArray() << loud << zeroFrames(2205) << 0 << 2205;
    QTest::newRow("200 ms tail stays")
            << 509 << QByteArray() << loud << quietFrames(8820) << 0 << 0;
    QTest::newRow("tail a frame within the limit")
            << 4096 << QByteArray() << loud << zeroFrames(4408) << 0 << 4408;
    QTest::newRow("tail as long as the limit stays")
            << 4096 << QByteArray() << loud << zeroFrames(4410) << 0 << 0;
    QTest::newRow("both ends, tone, 509")
            << 509 << zeroFrames(1000) << toneFrames(44100) << zeroFrames(1000) << 1000 << 1000;
    QTest::newRow("tone without silence")
            << 4096 << QByteArray() << toneFrames(88200) << QByteArray() << 0 << 0;
    QTest::newRow("2 s lead, 4096")
            << 4096 << quietFrames(88200) << loudFrames(1000) << QByteArray() << 4410 << 0;
    QTest::newRow("2 s lead, 509")
            << 509 << quietFrames(88200) << loudFrames(1000) << QByteArray() << 4410 << 0;
    QTest::newRow("2 s lead, blocks above the limit")
            << 17641 << quietFrames(88200) << loudFrames(1000) << QByteArray() << 4410 << 0;
    QTest::newRow("lead as long as the limit")
            << 509 << quietFrames(4410) << loud << QByteArray() << 4410 << 0;
    QTest::newRow("lead a frame over the limit")
            << 4096 << quietFrames(4411) << loud << QByteArray() << 4410 << 0;
    QTest::newRow("short track") << 509 << zeroFrames(100) << loudFrames(1000) << zeroFrames(100)
                                 << 100 << 100;
    QTest::newRow("two-sample blocks")
            << 2 << quietFrames(300) << loudFrames(2000) << quietFrames(300) << 300 << 300;
    QTest::newRow("three-sample blocks")
            << 3 << quietFrames(301) << loudFrames(2000) << quietFrames(299) << 301 << 299;
    QTest::newRow("one second blocks")
            << 88200 << quietFrames(2205) << loudFrames(88200) << QByteArray() << 2205 << 0;
    QTest::newRow("three seconds, 509")
            << 509 << zeroFrames(2205) << loudFrames(3 * 44100) << zeroFrames(2205) << 2205 << 2205;
}

// Leading and trailing silence goes, within the limits; everything between
// arrives sample for sample, every read full until the track ends. (The tail
// is looked at only when a read begins within the last second, so it is
// trimmed when the reads are shorter than that.)
void TestTrimmedSource::trimsSilenceAtBothEnds()
{
    QFETCH(int, block);
    QFETCH(QByteArray, lead);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, tail);
    QFETCH(int, headCut);
    QFETCH(int, tailCut);

    const QByteArray track = lead + body + tail;
    const int total = int(track.size() / FrameBytes);
    Trimmed trimmed(track);
    QList<int> counts;
    const QByteArray pulled = pullAll(trimmed.source, block, &counts);

    const QByteArray expected = frames(track, headCut, total - headCut - tailCut);
    QCOMPARE(pulled.size(), expected.size());
    QCOMPARE(pulled, expected);
    QCOMPARE(counts, blockCounts(expected.size() / 2, block));
    QVERIFY(trimmed.source.headTrimmed());
}

void TestTrimmedSource::sampleAtTheThreshold_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<bool>("silent");

    QTest::newRow("+1635") << 5 << 1635 << 0 << true;
    QTest::newRow("-1635") << 5 << -1635 << 0 << true;
    QTest::newRow("right +1635") << 5 << 0 << 1635 << true;
    QTest::newRow("both at the edge") << 5 << 1635 << -1635 << true;
    QTest::newRow("+1636") << 5 << 1636 << 0 << false;
    QTest::newRow("-1636") << 5 << -1636 << 0 << false;
    QTest::newRow("right -1636") << 5 << 0 << -1636 << false;
    QTest::newRow("10 percent, 3270") << 10 << 3270 << -3270 << true;
    QTest::newRow("10 percent, 3271") << 10 << 0 << 3271 << false;
    QTest::newRow("0 percent, zero") << 0 << 0 << 0 << true;
    QTest::newRow("0 percent, 1") << 0 << 0 << 1 << false;
}

// A frame is silent when each of its samples lies within threshold percent of
// full scale (327 per percent); one loud sample makes the whole frame loud.
void TestTrimmedSource::sampleAtTheThreshold()
{
    QFETCH(int, percent);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(bool, silent);

    const QByteArray edge = framesToBytes({ { qint16(left), qint16(right) } });
    const QByteArray track = zeroFrames(100) + edge + loudFrames(1000);
    Trimmed trimmed(track);
    trimmed.source.setVolumePercentThreshold(percent);
    const QByteArray pulled = pullAll(trimmed.source, 509);
    QCOMPARE(pulled, frames(track, silent ? 101 : 100));
}

void TestTrimmedSource::limitsAndThresholdFollowTheSettings()
{
    // 50 ms of head at most; tails under 150 ms go.
    const QByteArray track = quietFrames(44100) + loudFrames(44100) + zeroFrames(6000);
    Trimmed trimmed(track);
    trimmed.source.setMaxTrimLimitStart(50000);
    trimmed.source.setMaxTrimLimitEnd(150000);
    QCOMPARE(pullAll(trimmed.source, 509), frames(track, 2205, 44100 - 2205 + 44100));

    // With no threshold only exact zeros are silent: the lead's first frame
    // goes, and the zeros at the end, as long as the default limit, stay.
    Trimmed strict(track);
    strict.source.setVolumePercentThreshold(0);
    QCOMPARE(pullAll(strict.source, 509), frames(track, 1));
}

void TestTrimmedSource::allSilentTracks_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("track");
    QTest::addColumn<int>("firstFrame");

    QTest::newRow("empty") << 509 << QByteArray() << 0;
    QTest::newRow("shorter than the head limit, 4096") << 4096 << zeroFrames(2205) << 2205;
    QTest::newRow("shorter than the head limit, 509") << 509 << quietFrames(2205) << 2205;
    QTest::newRow("as long as the head limit") << 4096 << quietFrames(4410) << 4410;
    QTest::newRow("one second, 509") << 509 << quietFrames(44100) << 4410;
    QTest::newRow("one second, 4096") << 4096 << quietFrames(44100) << 4410;
}

// Silence throughout: the head loses at most its limit, the tail, as long as
// the limit or longer, stays; a track silent within the head limit plays as
// nothing, and reading it ends instead of waiting for sound that never comes.
void TestTrimmedSource::allSilentTracks()
{
    QFETCH(int, block);
    QFETCH(QByteArray, track);
    QFETCH(int, firstFrame);

    Trimmed trimmed(track);
    QList<int> counts;
    const QByteArray pulled = pullAll(trimmed.source, block, &counts);
    QCOMPARE(pulled, frames(track, firstFrame));
    QCOMPARE(counts, blockCounts(pulled.size() / 2, block));
    QVERIFY(trimmed.decoder->atEnd());

    QByteArray buffer(qsizetype(block) * 2, Qt::Uninitialized);
    QCOMPARE(trimmed.source.read(buffer.data(), block), 0);
}

void TestTrimmedSource::trimmingOffPassesThrough_data()
{
    QTest::addColumn<int>("block");
    QTest::newRow("509") << 509;
    QTest::newRow("4096") << 4096;
}

// Switched off, the source passes every read straight to the decoder: nothing
// is removed and nothing is read ahead.
void TestTrimmedSource::trimmingOffPassesThrough()
{
    QFETCH(int, block);
    const QByteArray track = quietFrames(2205) + loudFrames(44100 * 2) + zeroFrames(2205);
    Trimmed trimmed(track);
    QSignalSpy changed(&trimmed.source, &TrimmedSource::changed);
    trimmed.source.setTrimmingEnabled(false);
    QCOMPARE(changed.count(), 1);

    QByteArray pulled;
    QByteArray buffer(qsizetype(block) * 2, Qt::Uninitialized);
    int n;
    do {
        n = trimmed.source.read(buffer.data(), block);
        pulled.append(buffer.constData(), qsizetype(n) * 2);
        QCOMPARE(trimmed.source.tailBufferSize(), qint64(0));
    } while (n > 0);

    QCOMPARE(pulled, track);
    QVERIFY(!trimmed.source.headTrimmed());
    for (int request : trimmed.decoder->requests())
        QCOMPARE(request, block);
}

// Within the last second the rest of the track is decoded at once, so the
// decoder reaches its end while that second is still to be played.
void TestTrimmedSource::tailIsReadAheadAtOnce()
{
    const QByteArray track = loudFrames(3 * 44100) + zeroFrames(2205);
    Trimmed trimmed(track);
    const qint64 length = trimmed.decoder->length();
    QCOMPARE(length, qint64(3050));

    QByteArray pulled;
    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    while (trimmed.source.tailBufferSize() == 0) {
        QVERIFY(!trimmed.decoder->atEnd());
        const qint64 positionBefore = trimmed.decoder->position();
        QCOMPARE(trimmed.source.read(buffer.data(), 4096), 4096);
        pulled.append(buffer);
        QCOMPARE(trimmed.source.tailBufferSize() > 0, positionBefore >= length - 999);
    }
    QVERIFY(trimmed.decoder->atEnd());
    // The read that went into the tail was served from it already.
    const qint64 readAhead = track.size() - pulled.size() + qsizetype(4096) * 2;
    QCOMPARE(trimmed.source.tailBufferSize(), readAhead);
    QCOMPARE(trimmed.source.tailEnd(), readAhead - qint64(2205) * FrameBytes);

    // Read in chunks of a thousand frames until one came back short.
    const QList<int> requests = trimmed.decoder->requests();
    const int chunks = int(readAhead / (qint64(2000) * 2)) + 1;
    for (qsizetype i = requests.size() - chunks; i < requests.size(); ++i)
        QCOMPARE(requests.at(i), 2000);
    QCOMPARE(requests.at(requests.size() - chunks - 1), 4096);

    // The rest comes from memory; the decoder is not asked again.
    pulled += pullAll(trimmed.source, 4096);
    QCOMPARE(pulled, frames(track, 0, 3 * 44100));
    QCOMPARE(trimmed.decoder->requests().size(), requests.size());
}

// A decoder that announces 2 s of a 20 s track: the tail is read ahead a
// bounded window at a time, never the rest of the track at once, the track
// plays to the decoder's end, and only the silence at that end goes.
void TestTrimmedSource::tooShortLengthIsReadOnWindowByWindow()
{
    const QByteArray track = loudFrames(20 * 44100) + zeroFrames(2205);
    Trimmed trimmed(track);
    trimmed.decoder->setClaimedLength(2000);

    // Two seconds and the tail limit, in bytes of 16-bit stereo.
    const qint64 window = qint64(2 * 999 + 100) * 44100 / 1000 * FrameBytes;
    QByteArray pulled;
    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    qint64 largest = 0;
    for (;;) {
        const int got = trimmed.source.read(buffer.data(), 4096);
        pulled.append(buffer.constData(), qsizetype(got) * 2);
        largest = qMax(largest, trimmed.source.tailBufferSize());
        if (got < 4096)
            break;
    }
    QVERIFY(trimmed.decoder->atEnd());
    QVERIFY2(largest > 0 && largest <= window + qint64(2000) * FrameBytes,
             qPrintable(QString::number(largest)));
    QCOMPARE(pulled.size(), qsizetype(20 * 44100 * FrameBytes));
    QVERIFY(pulled == frames(track, 0, 20 * 44100));
}

// Switching trimming off while the tail waits in memory does not lose it: the
// track plays to its very end, its silence included.
void TestTrimmedSource::switchingOffInTheTailStillPlaysItOut()
{
    const QByteArray track = loudFrames(2 * 44100) + zeroFrames(2205);
    Trimmed trimmed(track);
    QByteArray pulled;
    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    while (trimmed.source.tailBufferSize() == 0) {
        QCOMPARE(trimmed.source.read(buffer.data(), 509), 509);
        pulled.append(buffer);
    }
    QVERIFY(trimmed.decoder->atEnd());

    trimmed.source.setTrimmingEnabled(false);
    QList<int> counts;
    pulled += pullAll(trimmed.source, 509, &counts);
    QCOMPARE(pulled, track);
    QCOMPARE(counts.last(), 0);
    QCOMPARE(trimmed.source.tailBufferSize(), qint64(0));
    QCOMPARE(trimmed.source.tailEnd(), qint64(-1));
}

// A stream that cannot say how long it is may not end at all: it is never
// read ahead, so its tail stays, while its head is trimmed as usual.
void TestTrimmedSource::trackOfUnknownLengthIsNotReadAhead()
{
    const QByteArray track = quietFrames(2205) + loudFrames(44100) + zeroFrames(2205);
    Trimmed trimmed(track);
    trimmed.decoder->setLengthKnown(false);

    QByteArray pulled;
    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    int n;
    do {
        n = trimmed.source.read(buffer.data(), 509);
        pulled.append(buffer.constData(), qsizetype(n) * 2);
        QCOMPARE(trimmed.source.tailBufferSize(), qint64(0));
    } while (n > 0);
    QCOMPARE(pulled, frames(track, 2205));
    QVERIFY(!trimmed.decoder->requests().contains(2000));
}

void TestTrimmedSource::seekBackDoesNotTrimTheHeadAgain()
{
    const QByteArray track = quietFrames(2205) + loudFrames(2 * 44100);
    Trimmed trimmed(track);
    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    QCOMPARE(trimmed.source.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer, frames(track, 2205, 2048));

    trimmed.source.seek(0);
    QCOMPARE(trimmed.source.position(), qint64(0));
    QCOMPARE(trimmed.source.read(buffer.data(), 4096), 4096);
    QCOMPARE(buffer, frames(track, 0, 2048));
    QVERIFY(trimmed.source.headTrimmed());
}

void TestTrimmedSource::seekDiscardsTheTailReadAhead()
{
    const QByteArray track = loudFrames(2 * 44100) + zeroFrames(1000);
    Trimmed trimmed(track);
    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    while (trimmed.source.tailBufferSize() == 0)
        QCOMPARE(trimmed.source.read(buffer.data(), 4096), 4096);
    QVERIFY(trimmed.source.tailEnd() >= 0);

    trimmed.source.seek(500);
    QCOMPARE(trimmed.source.tailBufferSize(), qint64(0));
    QCOMPARE(trimmed.source.tailEnd(), qint64(-1));
    QCOMPARE(trimmed.decoder->position(), qint64(500));

    // Played on from half a second in, and trimmed again at the end.
    QCOMPARE(pullAll(trimmed.source, 4096), frames(track, 22050, 2 * 44100 - 22050));
}

void TestTrimmedSource::unseekableSourceKeepsTheTailReadAhead()
{
    const QByteArray track = loudFrames(2 * 44100) + zeroFrames(1000);
    Trimmed trimmed(track);
    QByteArray pulled;
    QByteArray buffer(qsizetype(4096) * 2, Qt::Uninitialized);
    while (trimmed.source.tailBufferSize() == 0) {
        QCOMPARE(trimmed.source.read(buffer.data(), 4096), 4096);
        pulled.append(buffer);
    }
    const qint64 readAhead = trimmed.source.tailBufferSize();

    trimmed.decoder->setSeekable(false);
    trimmed.source.seek(500);
    QCOMPARE(trimmed.decoder->seeks(), 1);
    QCOMPARE(trimmed.source.tailBufferSize(), readAhead);
    pulled += pullAll(trimmed.source, 4096);
    QCOMPARE(pulled, frames(track, 0, 2 * 44100));
}

// Trimming switched on in the middle of a track trims the silence where the
// track stands; a reader of odd blocks has just been given half a frame, and
// the trim keeps to whole frames, so left stays left and right stays right.
void TestTrimmedSource::switchedOnMidFrameKeepsTheChannelsInPlace()
{
    const QByteArray track = loudFrames(100) + quietFrames(3000) + loudFrames(1000, 500);
    Trimmed trimmed(track);
    trimmed.source.setTrimmingEnabled(false);
    QByteArray buffer(qsizetype(509) * 2, Qt::Uninitialized);
    QCOMPARE(trimmed.source.read(buffer.data(), 509), 509);
    QByteArray pulled = buffer;

    trimmed.source.setTrimmingEnabled(true);
    pulled += pullAll(trimmed.source, 509);
    // Frames 0 to 254 whole (the second half of frame 254 too), then the
    // silence up to frame 3100 is gone.
    QCOMPARE(pulled, frames(track, 0, 255) + frames(track, 3100));
}

// A reader with room for less than a frame still gets the head trimmed: the
// frame is looked at whole, and what did not fit comes first in the next read.
void TestTrimmedSource::readsSmallerThanAFrame()
{
    const QByteArray track = quietFrames(300) + loudFrames(1000) + zeroFrames(300);
    Trimmed trimmed(track);
    QList<int> counts;
    QCOMPARE(pullAll(trimmed.source, 1, &counts), frames(track, 300, 1000));
    QCOMPARE(counts, blockCounts(2000, 1));
}

// The silence test reads 16-bit samples; a stream of 8-bit samples cannot be
// looked at that way and passes as it comes.
void TestTrimmedSource::narrowSamplesPassUntrimmed()
{
    AudioFormat format;
    format.sampleSize = 1;
    format.channels = 1;
    const QByteArray track =
            QByteArray(2000, '\0') + QByteArray(3000, '\x7f') + QByteArray(2000, '\0');
    TrimmedSource source;
    source.setSource(new PcmSource(track, format, &source));
    QCOMPARE(source.outputFormat(), format);
    QCOMPARE(pullAll(source, 509, nullptr, 1), track);
    QCOMPARE(source.tailBufferSize(), qint64(0));
}

void TestTrimmedSource::settingsSignalOnlyChanges_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("initial");
    QTest::addColumn<QVariant>("other");

    QTest::newRow("trimmingEnabled")
            << QByteArray("trimmingEnabled") << QVariant(true) << QVariant(false);
    QTest::newRow("maxTrimLimitStart")
            << QByteArray("maxTrimLimitStart") << QVariant(100000) << QVariant(50000);
    QTest::newRow("maxTrimLimitEnd")
            << QByteArray("maxTrimLimitEnd") << QVariant(100000) << QVariant(20000);
    QTest::newRow("volumePercentThreshold")
            << QByteArray("volumePercentThreshold") << QVariant(5) << QVariant(10);
}

void TestTrimmedSource::settingsSignalOnlyChanges()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, initial);
    QFETCH(QVariant, other);

    TrimmedSource source;
    QSignalSpy changed(&source, &TrimmedSource::changed);
    QCOMPARE(source.property(property), initial);
    QVERIFY(source.setProperty(property, initial));
    QCOMPARE(changed.count(), 0);
    QVERIFY(source.setProperty(property, other));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(source.property(property), other);
    QVERIFY(source.setProperty(property, other));
    QCOMPARE(changed.count(), 1);
}

void TestTrimmedSource::replacedSourceIsReleasedLater()
{
    auto *trimmed = new TrimmedSource;
    QPointer<PcmSource> first = new PcmSource(loudFrames(100), AudioFormat(), trimmed);
    QPointer<PcmSource> second = new PcmSource(loudFrames(100), AudioFormat(), trimmed);
    QSignalSpy firstDestroyed(first.data(), &QObject::destroyed);

    trimmed->setSource(first);
    trimmed->setSource(first);
    processDeferredDeletes();
    QVERIFY(first);

    trimmed->setSource(second);
    QCOMPARE(trimmed->source(), second.data());
    QCOMPARE(firstDestroyed.count(), 0);
    QTRY_COMPARE(firstDestroyed.count(), 1);

    // The decoder is the source's child and goes with it.
    delete trimmed;
    QVERIFY(!second);
}

void TestTrimmedSource::forwardsPositionAndLength()
{
    Trimmed trimmed(loudFrames(3 * 44100));
    QVERIFY(trimmed.source.isSeekable());
    QCOMPARE(trimmed.source.length(), qint64(3000));
    trimmed.source.seek(1500);
    QCOMPARE(trimmed.decoder->position(), qint64(1500));
    QCOMPARE(trimmed.source.position(), qint64(1500));
    trimmed.decoder->setSeekable(false);
    QVERIFY(!trimmed.source.isSeekable());
}

void TestTrimmedSource::tracksJoinWithoutTheirSilence_data()
{
    QTest::addColumn<int>("block");
    QTest::newRow("509") << 509;
    QTest::newRow("4096") << 4096;
    QTest::newRow("3") << 3;
}

// The engine's chain: each track's decoder inside its trimming source, the
// gapless source switching between them. With gapless playback on, the last
// loud frame of one track is followed at once by the first loud frame of the
// next.
void TestTrimmedSource::tracksJoinWithoutTheirSilence()
{
    QFETCH(int, block);
    // 29776 frames leave room for one sample of the next track in the last
    // block of 509 or 3 samples: its first loud frame is split over two reads.
    const QByteArray first = loudFrames(29776);
    const QByteArray second = toneFrames(44100);

    auto makeTrack = [](const QByteArray &track) {
        auto *trimmed = new TrimmedSource;
        trimmed->setSource(new PcmSource(track, AudioFormat(), trimmed));
        return trimmed;
    };
    GaplessSource gapless;
    gapless.setSource(makeTrack(zeroFrames(1000) + first + zeroFrames(1000)));
    gapless.setNextSource(makeTrack(quietFrames(1500) + second + zeroFrames(500)));

    QList<int> counts;
    const QByteArray pulled = pullAll(gapless, block, &counts);
    QCOMPARE(pulled, first + second);
    QCOMPARE(counts, blockCounts(pulled.size() / 2, block));
    processDeferredDeletes();
}

VELLORA_TEST_MAIN(TestTrimmedSource)
#include "tst_trimmedsource.moc"
