/*
 * Checks AudioTransform, the base of each stage that pulls samples from a source, changes them and
 * passes them on. The tests chain CounterSource and OffsetTransform stages with setSource and read
 * from the last stage. They expect counts in interleaved samples, with seek, position and length
 * forwarded to the source and flush kept to the stage. Format handling is checked case by case:
 * attaching, replacing or detaching a source, a change in any one field, an unchanged format, a
 * stage that does not follow its source, a chain of three stages and a notification sent from
 * another thread. A transform must not delete its source when it is destroyed.
 */
#include "audiotestsources.h"
#include "graph/audiotransform.h"
#include "testsupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace AudioTest;

namespace {

// Keeps the left channel of a 16-bit stereo stream: a stage whose output
// format is its own (mono) and that passes on fewer samples than it read.
class LeftChannelTransform : public AudioTransform
{
public:
    LeftChannelTransform()
    {
        // Without this the stage would take the source's stereo format when a source is attached.
        setFollowSourceFormat(false);
        outputFormat_.channels = 1;
    }

    // Compacts in place: sample 2i moves to i, which is never ahead of the read position, so no
    // unread sample is overwritten; 600 samples in give 300 out, and an odd last sample is
    // dropped.
    int process(char *data, int samples) override
    {
        const int frames = samples / 2;
        for (int i = 0; i < frames; ++i)
            setSample16(data, i, sample16(data, 2 * i));
        return frames;
    }
};

// The default format with only sampleRate changed by the shared helper, used as a format that
// differs from the default.
AudioFormat format48k()
{
    return withFieldChanged(AudioFormat(), QStringLiteral("sampleRate"));
}

} // namespace

class TestAudioTransform : public QObject
{
    Q_OBJECT

private slots:
    void withoutSource();
    void pullsThroughAChain_data();
    void pullsThroughAChain();
    void passesOnWhatProcessReturns();
    void forwardsSeekPositionAndLength();
    void flushDoesNotReachTheSource();
    void attachingTakesTheSourceFormat();
    void attachingASourceOfTheSameFormatEmitsNothing();
    void sameSourceTwiceConnectsOnce();
    void replacingTheSourceDisconnectsTheOld();
    void nullSourceKeepsTheFormats();
    void changeInOneFieldIsAChange_data();
    void changeInOneFieldIsAChange();
    void unchangedFormatIsNotPassedOn();
    void notFollowingKeepsTheOutputFormat();
    void changeTravelsDownTheChain();
    void notificationWithoutSourceFallsBackToTheEngineFormat();
    void notificationFromAnotherThreadIsQueued();
    void doesNotOwnItsSource();
};

void TestAudioTransform::withoutSource()
{
    OffsetTransform transform(5);
    QCOMPARE(transform.source(), nullptr);
    QCOMPARE(transform.inputFormat(), AudioFormat::engineDefault());
    QCOMPARE(transform.outputFormat(), AudioFormat::engineDefault());
    QVERIFY(transform.followSourceFormat());

    QByteArray buffer(64, '\x55');
    // Without a source a read returns 0 and leaves the buffer untouched, as the 0x55 pattern
    // shows.
    QCOMPARE(transform.read(buffer.data(), 32), 0);
    QCOMPARE(buffer, QByteArray(64, '\x55'));
    QVERIFY(!transform.isSeekable());
    QCOMPARE(transform.position(), qint64(0));
    // No source means no length; the seek below is ignored.
    QCOMPARE(transform.length(), qint64(-1));
    transform.seek(5000);
    QCOMPARE(transform.position(), qint64(0));
}

void TestAudioTransform::pullsThroughAChain_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("total");

    // 4096 does not divide 88200: 21 full reads, then a short one of 2184.
    QTest::newRow("4096 of one second") << 4096 << 88200;
    // 19 full reads of 509, then 329.
    QTest::newRow("509 of 10000") << 509 << 10000;
    // No short read here: the 0 follows the last full read.
    QTest::newRow("block divides total") << 509 << 509 * 7;
    QTest::newRow("one sample at a time") << 1 << 7;
    QTest::newRow("block above total") << 4096 << 1000;
    // An empty source gives only the closing 0.
    QTest::newRow("empty source") << 509 << 0;
}

// Counts in and out are interleaved samples; only the last read before the
// end is short, and every sample arrives once, in order, through each stage.
void TestAudioTransform::pullsThroughAChain()
{
    QFETCH(int, block);
    QFETCH(int, total);

    CounterSource source(total);
    OffsetTransform first(1);
    OffsetTransform second(2);
    first.setSource(&source);
    second.setSource(&first);

    QByteArray pulled;
    QByteArray buffer(qsizetype(block) * 2, Qt::Uninitialized);
    QList<int> counts;
    // Reads until 0; the guard stops a loop that would never end, as no correct run needs more
    // than total + 1 reads.
    forever {
        const int n = second.read(buffer.data(), block);
        counts.append(n);
        if (n == 0)
            break;
        pulled.append(buffer.constData(), qsizetype(n) * 2);
        QVERIFY2(counts.size() < total + 2, "reads never end");
    }

    // Expected counts, e.g. for 509 of 10000: nineteen 509s, then 329, then 0.
    const int whole = total / block;
    const int rest = total % block;
    QList<int> expected(whole, block);
    if (rest)
        expected.append(rest);
    expected.append(0);
    QCOMPARE(counts, expected);

    QCOMPARE(pulled.size(), total * 2);
    // Each sample comes out as its index plus 3, the sum of the offsets 1 and 2 given to the two
    // stages.
    for (int i = 0; i < total; ++i)
        QCOMPARE(sample16(pulled.constData(), i), qint16(i + 3));
    // Reading past the end keeps returning 0.
    QCOMPARE(second.read(buffer.data(), block), 0);
}

void TestAudioTransform::passesOnWhatProcessReturns()
{
    CounterSource source(1000);
    LeftChannelTransform left;
    left.setSource(&source);
    QCOMPARE(left.inputFormat().channels, 2);
    QCOMPARE(left.outputFormat().channels, 1);

    QByteArray buffer(qsizetype(600) * 2, Qt::Uninitialized);
    // 600 samples are pulled from the source and 300 are passed on: the left samples 0, 2, …, 598.
    QCOMPARE(left.read(buffer.data(), 600), 300);
    for (int i = 0; i < 300; ++i)
        QCOMPARE(sample16(buffer.constData(), i), qint16(2 * i));
    // Only 400 of the 1000 remain, which give 200, starting with sample 600.
    QCOMPARE(left.read(buffer.data(), 600), 200);
    QCOMPARE(sample16(buffer.constData(), 0), qint16(600));
    QCOMPARE(left.read(buffer.data(), 600), 0);
}

void TestAudioTransform::forwardsSeekPositionAndLength()
{
    CounterSource source(qint64(44100) * 2 * 3); // 3 s of stereo at 44100 Hz
    OffsetTransform first;
    OffsetTransform second;
    first.setSource(&source);
    second.setSource(&first);

    QVERIFY(second.isSeekable());
    // 264600 samples are 132300 stereo frames, or 3000 ms.
    QCOMPARE(second.length(), qint64(3000));
    QCOMPARE(second.position(), qint64(0));

    second.seek(1500);
    // 1500 ms is frame 66150, which the source counts as interleaved sample 132300.
    QCOMPARE(source.next(), qint64(132300));
    QCOMPARE(second.position(), qint64(1500));

    QByteArray buffer(8, Qt::Uninitialized);
    QCOMPARE(second.read(buffer.data(), 4), 4);
    // The counter keeps only its low 16 bits.
    QCOMPARE(sample16(buffer.constData(), 0), qint16(132300 & 0xffff));
}

void TestAudioTransform::flushDoesNotReachTheSource()
{
    CounterSource source(100);
    OffsetTransform transform;
    transform.setSource(&source);
    transform.flush();
    // A flush of a transform stays in the stage; the source counts none.
    QCOMPARE(source.flushes(), 0);
}

void TestAudioTransform::attachingTakesTheSourceFormat()
{
    CounterSource source(100, format48k());
    OffsetTransform transform;
    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);

    transform.setSource(&source);
    QCOMPARE(transform.source(), &source);
    QCOMPARE(transform.inputFormat(), format48k());
    QCOMPARE(transform.outputFormat(), format48k());
    // The source's format differs from the default output, so attaching gives one notification and
    // one emitted change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(transform.notifications(), 1);
}

void TestAudioTransform::attachingASourceOfTheSameFormatEmitsNothing()
{
    CounterSource source(100);
    OffsetTransform transform;
    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);

    transform.setSource(&source);
    // Attaching runs the notification, but the format is unchanged, so nothing is emitted.
    QCOMPARE(transform.notifications(), 1);
    QCOMPARE(changed.count(), 0);
}

void TestAudioTransform::sameSourceTwiceConnectsOnce()
{
    CounterSource source(100);
    OffsetTransform transform;
    transform.setSource(&source);
    // Setting the same source again neither notifies again nor adds a second connection, so the
    // change below counts once.
    transform.setSource(&source);
    QCOMPARE(transform.notifications(), 1);

    source.changeFormat(format48k());
    QCOMPARE(transform.notifications(), 2);
    QCOMPARE(transform.outputFormat(), format48k());
}

void TestAudioTransform::replacingTheSourceDisconnectsTheOld()
{
    CounterSource old(100);
    CounterSource current(100, format48k());
    OffsetTransform transform;
    transform.setSource(&old);
    transform.setSource(&current);
    QCOMPARE(transform.notifications(), 2);

    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);
    // A change from the replaced source must no longer reach the transform.
    old.changeFormat(withFieldChanged(AudioFormat(), QStringLiteral("channels")));
    QCOMPARE(transform.notifications(), 2);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(transform.outputFormat(), format48k());
}

void TestAudioTransform::nullSourceKeepsTheFormats()
{
    CounterSource source(100, format48k());
    OffsetTransform transform;
    transform.setSource(&source);

    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);
    // Detaching keeps both formats and emits nothing; reads then return 0.
    transform.setSource(nullptr);
    QCOMPARE(transform.source(), nullptr);
    QCOMPARE(transform.inputFormat(), format48k());
    QCOMPARE(transform.outputFormat(), format48k());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(transform.notifications(), 1);

    // The detached source no longer reaches the transform.
    source.changeFormat(AudioFormat());
    QCOMPARE(transform.notifications(), 1);
    QCOMPARE(transform.outputFormat(), format48k());
    QByteArray buffer(8, Qt::Uninitialized);
    QCOMPARE(transform.read(buffer.data(), 4), 0);
}

void TestAudioTransform::changeInOneFieldIsAChange_data()
{
    QTest::addColumn<QString>("field");
    for (const QString &field : formatFieldNames())
        QTest::newRow(qPrintable(field)) << field;
}

void TestAudioTransform::changeInOneFieldIsAChange()
{
    QFETCH(QString, field);
    CounterSource source(100);
    OffsetTransform transform;
    transform.setSource(&source);
    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);

    // Each field changed on its own must count as a change and reach both formats.
    const AudioFormat format = withFieldChanged(AudioFormat(), field);
    source.changeFormat(format);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(transform.inputFormat(), format);
    QCOMPARE(transform.outputFormat(), format);
}

void TestAudioTransform::unchangedFormatIsNotPassedOn()
{
    CounterSource source(100, format48k());
    OffsetTransform transform;
    transform.setSource(&source);
    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);

    // The notification runs, but an identical format is not passed on.
    source.changeFormat(format48k());
    QCOMPARE(transform.notifications(), 2);
    QCOMPARE(changed.count(), 0);
}

void TestAudioTransform::notFollowingKeepsTheOutputFormat()
{
    CounterSource source(100);
    OffsetTransform transform;
    // Set before attaching, so the output keeps the default it started with while the input
    // follows each source.
    transform.setFollowSourceFormat(false);
    QVERIFY(!transform.followSourceFormat());
    transform.setSource(&source);
    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);

    source.changeFormat(format48k());
    QCOMPARE(transform.inputFormat(), format48k());
    QCOMPARE(transform.outputFormat(), AudioFormat::engineDefault());
    QCOMPARE(changed.count(), 0);

    CounterSource other(100, withFieldChanged(AudioFormat(), QStringLiteral("flag1")));
    // A replacement source in another format also leaves the output alone.
    transform.setSource(&other);
    QCOMPARE(transform.inputFormat(), other.outputFormat());
    QCOMPARE(transform.outputFormat(), AudioFormat::engineDefault());
    QCOMPARE(changed.count(), 0);
}

void TestAudioTransform::changeTravelsDownTheChain()
{
    CounterSource source(100);
    OffsetTransform first;
    OffsetTransform second;
    OffsetTransform third;
    first.setSource(&source);
    second.setSource(&first);
    third.setSource(&second);

    QSignalSpy firstChanged(&first, &AudioSource::outputFormatChanged);
    QSignalSpy secondChanged(&second, &AudioSource::outputFormatChanged);
    QSignalSpy thirdChanged(&third, &AudioSource::outputFormatChanged);
    // One change at the source gives exactly one signal at each of the three stages.
    source.changeFormat(format48k());

    QCOMPARE(firstChanged.count(), 1);
    QCOMPARE(secondChanged.count(), 1);
    QCOMPARE(thirdChanged.count(), 1);
    QCOMPARE(third.inputFormat(), format48k());
    QCOMPARE(third.outputFormat(), format48k());
}

// The slot is also reached by name; without a source the input format is the
// engine's own.
void TestAudioTransform::notificationWithoutSourceFallsBackToTheEngineFormat()
{
    CounterSource source(100, format48k());
    OffsetTransform transform;
    transform.setSource(&source);
    transform.setSource(nullptr);
    QSignalSpy changed(&transform, &AudioSource::outputFormatChanged);

    // The output was the 48k format, so falling back to the engine format is a change and is
    // emitted once.
    QVERIFY(QMetaObject::invokeMethod(&transform, "sourceFormatChanged"));
    QCOMPARE(transform.inputFormat(), AudioFormat::engineDefault());
    QCOMPARE(transform.outputFormat(), AudioFormat::engineDefault());
    QCOMPARE(changed.count(), 1);
}

void TestAudioTransform::notificationFromAnotherThreadIsQueued()
{
    QThread thread;
    thread.start();
    auto *source = new CounterSource(100);
    // The source now lives on the other thread, so its signal reaches the transform in this thread
    // as a queued call.
    source->moveToThread(&thread);

    OffsetTransform transform;
    transform.setSource(source);
    QCOMPARE(transform.notifications(), 1);

    // changeFormat runs in the source's thread; the notification must still run in this one.
    QMetaObject::invokeMethod(source, [source] { source->changeFormat(format48k()); });
    QTRY_COMPARE(transform.notifications(), 2);
    QCOMPARE(transform.notificationThread(), QThread::currentThread());
    QCOMPARE(transform.outputFormat(), format48k());

    // Detached first, then the source is deleted in its own thread; the call blocks until it is
    // gone, before the thread is stopped.
    transform.setSource(nullptr);
    QMetaObject::invokeMethod(
            source, [source] { delete source; }, Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(10000));
}

void TestAudioTransform::doesNotOwnItsSource()
{
    // QPointer turns null when its object is deleted, so it shows whether destroying the transform
    // took the source with it.
    QPointer<CounterSource> source = new CounterSource(100);
    {
        OffsetTransform transform;
        transform.setSource(source);
    }
    QVERIFY(!source.isNull());
    delete source;
}

VELLORA_TEST_MAIN(TestAudioTransform)
#include "tst_audiotransform.moc"
