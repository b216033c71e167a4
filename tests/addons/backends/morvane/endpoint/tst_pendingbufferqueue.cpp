/*
 * Drives PendingBufferQueue with a clock that only the test moves and checks how it works. It
 * checks the allowance bytesToWrite() gives from the count and bytes of committed buffers, the
 * period size and the milliseconds since the last commit. It checks how write() places copies in a
 * ring of slot size times the most pending buffers, and how commit() and dropFirst() keep pending
 * buffers in order. It also checks what stats() and reset() report. setClock() has to come before
 * the commits whose times matter. The last slot commits on a second thread while this one drops
 * buffers and reads the queue.
 */
#include "endpoint/pendingbufferqueue.h"
#include "testsupport.h"

#include <QThread>

#include <atomic>

namespace {

// The queue's clock in these tests: milliseconds that only the test moves.
std::atomic<qint64> fakeNow(1000000);

// Handed to setClock(). The counter is atomic because, in the last slot, commits on the writer
// thread and allowance checks on this thread can both read it.
qint64 fakeClock()
{
    return fakeNow.load();
}

AudioFormat format(int rate, int sampleSize, int channels)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.sampleSize = sampleSize;
    f.channels = channels;
    return f;
}

// Fills length bytes with a run that repeats every 23 bytes from first, so comparing a copy
// against it shows whether bytes were shifted, cut or overwritten.
QByteArray pattern(int length, char first)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char(first + i % 23);
    return bytes;
}

// Writes and commits one buffer per size, in the list's order, so the pending list matches sizes.
// Only the sizes matter to the allowance, not the content.
void commitSizes(PendingBufferQueue &queue, const QList<int> &sizes)
{
    for (int size : sizes) {
        const QByteArray bytes(size, 'x');
        PendingBuffer buffer = queue.write(bytes.constData(), size);
        QVERIFY(buffer.isValid());
        buffer.commit();
    }
}

} // namespace

// Each slot builds its queue as (format, period size, slot size, most pending); the ring holds
// slot size times most pending bytes.
class TestPendingBufferQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void startsEmpty();
    void allowance_data();
    void allowance();
    void allowanceFollowsOtherFormats_data();
    void allowanceFollowsOtherFormats();
    void periodChangeAllowsAWholePeriod();
    void completedBuffersLeaveInOrder();
    void writesCopyIntoTheRing();
    void writeThatDoesNotFitStartsAgain();
    void writeFillingTheRingWraps();
    void writeLargerThanTheRingIsRefused();
    void stats();
    void resetEmptiesEverything();
    void systemClockIsMonotonic();
    void commitsAndCompletionsOnTwoThreads();
};

void TestPendingBufferQueue::init()
{
    // Puts the clock back before every slot, since several slots move it forward and one moves it
    // back.
    fakeNow = 1000000;
}

void TestPendingBufferQueue::startsEmpty()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 4096, 4);
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(queue.pendingBytes(), 0);
    QCOMPARE(queue.ringSize(), 4096 * 4);
    QCOMPARE(queue.writeOffset(), 0);
    // The ring starts zeroed.
    QCOMPARE(queue.ringData()[0], '\0');
    // With nothing pending the allowance is a whole period.
    QCOMPARE(queue.bytesToWrite(), 1000);
}

void TestPendingBufferQueue::allowance_data()
{
    QTest::addColumn<QList<int>>("pending");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("allowance");

    // Period 1000 bytes, slots of 4096, at most 4 pending; 44100 Hz 16-bit
    // stereo, so 10 ms are 441 frames or 1764 bytes.
    QTest::newRow("nothing pending: a period") << QList<int>() << qint64(0) << 1000;
    // With one or two pending the allowance is half a period whatever their size, as the row of
    // 1000 and 1000 bytes also shows.
    QTest::newRow("one pending: half a period") << QList<int>{ 500 } << qint64(10) << 500;
    QTest::newRow("two pending: half a period") << QList<int>{ 500, 500 } << qint64(10) << 500;
    // Reaching the most pending, 4, allows nothing.
    QTest::newRow("the most pending: nothing") << QList<int>{ 10, 10, 10, 10 } << qint64(10) << 0;
    // From three pending, more than 1.6 periods of bytes (1700 > 1600) allows nothing, while
    // exactly 1600 still falls to the time rule.
    QTest::newRow("three over 1.6 periods: nothing")
            << QList<int>{ 600, 600, 500 } << qint64(10) << 0;
    // By time the allowance is whole frames in the elapsed milliseconds times bytes per frame: 10
    // ms × 44.1 = 441 frames × 4 bytes = 1764.
    QTest::newRow("three at 1.6 periods: by time")
            << QList<int>{ 600, 500, 500 } << qint64(10) << 1764;
    QTest::newRow("two over 1.6 periods: half a period")
            << QList<int>{ 1000, 1000 } << qint64(10) << 500;
    // No time since the last commit gives nothing.
    QTest::newRow("three, no time passed") << QList<int>{ 100, 100, 100 } << qint64(0) << 0;
    // 1 ms is 44.1 frames, cut to 44, so 176 bytes and not 176.4.
    QTest::newRow("three, 1 ms") << QList<int>{ 100, 100, 100 } << qint64(1) << 176;
    // 23 ms is 1014.3 frames, cut to 1014 × 4 = 4056.
    QTest::newRow("three, 23 ms") << QList<int>{ 100, 100, 100 } << qint64(23) << 4056;
    // 24 ms would be 1058 × 4 = 4232, so the allowance is capped at the slot size, 4096.
    QTest::newRow("three, 24 ms: a whole slot")
            << QList<int>{ 100, 100, 100 } << qint64(24) << 4096;
    QTest::newRow("three, a minute: a whole slot")
            << QList<int>{ 100, 100, 100 } << qint64(60000) << 4096;
}

void TestPendingBufferQueue::allowance()
{
    QFETCH(QList<int>, pending);
    QFETCH(qint64, elapsed);
    QFETCH(int, allowance);

    PendingBufferQueue queue(AudioFormat(), 1000, 4096, 4);
    queue.setClock(fakeClock);
    commitSizes(queue, pending);
    // The clock moves only after the commits, so elapsed counts from the last one.
    fakeNow += elapsed;
    QCOMPARE(queue.bytesToWrite(), allowance);
}

void TestPendingBufferQueue::allowanceFollowsOtherFormats_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("sampleSize");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<int>("allowance");

    // Each row is whole frames times bytes per frame: 48 × 7 = 336 × 1; 22.05 × 3 = 66.15, cut to
    // 66, × 4 = 264; 96 × 1 = 96 × 24 = 2304; 8 × 13 = 104 × 4 = 416.
    QTest::newRow("48000 Hz, 8-bit mono, 7 ms") << 48000 << 1 << 1 << qint64(7) << 336;
    QTest::newRow("22050 Hz, 16-bit stereo, 3 ms") << 22050 << 2 << 2 << qint64(3) << 264;
    QTest::newRow("96000 Hz, 32-bit, 6 channels, 1 ms") << 96000 << 4 << 6 << qint64(1) << 2304;
    QTest::newRow("8000 Hz, 16-bit stereo, 13 ms") << 8000 << 2 << 2 << qint64(13) << 416;
}

void TestPendingBufferQueue::allowanceFollowsOtherFormats()
{
    QFETCH(int, rate);
    QFETCH(int, sampleSize);
    QFETCH(int, channels);
    QFETCH(qint64, elapsed);
    QFETCH(int, allowance);

    // Period, slot and most pending are large, so neither the 1.6-period rule, the slot cap nor
    // the count limit cuts the time-based figure.
    PendingBufferQueue queue(format(rate, sampleSize, channels), 100000, 100000, 8);
    queue.setClock(fakeClock);
    commitSizes(queue, { 10, 10, 10 });
    fakeNow += elapsed;
    QCOMPARE(queue.bytesToWrite(), allowance);
}

// A new period size invalidates the time of the last write: until the next
// commit the allowance is a whole period.
void TestPendingBufferQueue::periodChangeAllowsAWholePeriod()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 4096, 6);
    queue.setClock(fakeClock);
    commitSizes(queue, { 100, 100, 100 });
    fakeNow += 5;
    // 5 ms is 220.5 frames, cut to 220 × 4 = 880.
    QCOMPARE(queue.bytesToWrite(), 880);

    queue.setPeriodSize(800);
    QCOMPARE(queue.periodSize(), 800);
    QCOMPARE(queue.bytesToWrite(), 800);
    // Even a whole second later the allowance stays the new period.
    fakeNow += 1000;
    QCOMPARE(queue.bytesToWrite(), 800);
    QCOMPARE(queue.stats().value(QStringLiteral("lastWrite")),
             QVariant(QStringLiteral("invalidated (period size changed)")));

    // Rule of 1.6 periods still comes first: 1.6 × 100 is below 300.
    queue.setPeriodSize(100);
    QCOMPARE(queue.bytesToWrite(), 0);
    queue.setPeriodSize(800);

    commitSizes(queue, { 100 });
    // The commit takes the time again, so with four of six pending and no time passed nothing is
    // allowed.
    QCOMPARE(queue.bytesToWrite(), 0);
    fakeNow += 2;
    // 2 ms is 88.2 frames, cut to 88 × 4 = 352.
    QCOMPARE(queue.bytesToWrite(), 352);
    // lastWrite reports the milliseconds since that commit.
    QCOMPARE(queue.stats().value(QStringLiteral("lastWrite")), QVariant(qint64(2)));
}

void TestPendingBufferQueue::completedBuffersLeaveInOrder()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 4096, 4);
    queue.setClock(fakeClock);
    commitSizes(queue, { 300, 200, 100 });
    QCOMPARE(queue.pendingCount(), 3);
    QCOMPARE(queue.pendingBytes(), 600);

    // dropFirst() takes the oldest pending buffer, the 300 bytes.
    queue.dropFirst();
    QCOMPARE(queue.pendingBytes(), 300);
    // The stats list is padded with zeros up to the most pending.
    QCOMPARE(queue.stats().value(QStringLiteral("pendingBuffers")).toList(),
             QVariantList({ 200, 100, 0, 0 }));
    queue.dropFirst();
    queue.dropFirst();
    QCOMPARE(queue.pendingCount(), 0);
    // Dropping with nothing pending changes nothing.
    queue.dropFirst();
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(queue.pendingBytes(), 0);
}

// A write copies the bytes; only commit() makes them pending.
void TestPendingBufferQueue::writesCopyIntoTheRing()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 100, 3);
    queue.setClock(fakeClock);
    const QByteArray first = pattern(120, 'a');
    const QByteArray second = pattern(77, 'A');

    // 120 bytes exceed the 100-byte slot; a write may span slots as long as it fits the 300-byte
    // ring.
    PendingBuffer one = queue.write(first.constData(), int(first.size()));
    QCOMPARE(one.queue(), &queue);
    QCOMPARE(one.size(), 120);
    QCOMPARE(one.data(), queue.ringData());
    QCOMPARE(QByteArray(one.data(), one.size()), first);
    QCOMPARE(queue.writeOffset(), 120);
    QCOMPARE(queue.pendingCount(), 0);

    PendingBuffer two = queue.write(second.constData(), int(second.size()));
    // The second copy starts right after the first and leaves it intact.
    QCOMPARE(two.data(), queue.ringData() + 120);
    QCOMPARE(QByteArray(two.data(), two.size()), second);
    QCOMPARE(QByteArray(one.data(), one.size()), first);
    QCOMPARE(queue.writeOffset(), 197);

    // Pending order follows commit order, not write order.
    two.commit();
    one.commit();
    QCOMPARE(queue.stats().value(QStringLiteral("pendingBuffers")).toList(),
             QVariantList({ 77, 120, 0 }));
}

void TestPendingBufferQueue::writeThatDoesNotFitStartsAgain()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 100, 3);
    const QByteArray bytes = pattern(120, 'a');
    // Uncommitted writes still move the write offset.
    queue.write(bytes.constData(), 120);
    queue.write(bytes.constData(), 120);
    QCOMPARE(queue.writeOffset(), 240);

    // 60 bytes are left behind the last write: 61 start at the beginning.
    const QByteArray third = pattern(61, 'K');
    // Only 60 bytes remain before the ring's end, so the copy starts again at offset 0 rather than
    // being split.
    PendingBuffer buffer = queue.write(third.constData(), 61);
    QCOMPARE(buffer.data(), queue.ringData());
    QCOMPARE(QByteArray(queue.ringData(), 61), third);
    QCOMPARE(queue.writeOffset(), 61);

    // 60 still fit behind it.
    PendingBuffer fits = queue.write(third.constData(), 60);
    QCOMPARE(fits.data(), queue.ringData() + 61);
}

void TestPendingBufferQueue::writeFillingTheRingWraps()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 100, 3);
    const QByteArray bytes = pattern(150, 'a');
    queue.write(bytes.constData(), 150);
    PendingBuffer second = queue.write(bytes.constData(), 150);
    QCOMPARE(second.data(), queue.ringData() + 150);
    // A write ending exactly at the ring's end wraps the offset to 0.
    QCOMPARE(queue.writeOffset(), 0);

    // A write as large as the whole ring fits from offset 0.
    PendingBuffer whole = queue.write(pattern(300, 'Z').constData(), 300);
    QVERIFY(whole.isValid());
    QCOMPARE(whole.data(), queue.ringData());
    QCOMPARE(queue.writeOffset(), 0);
}

// A copy larger than the ring would run past its end: the write is refused
// and its commit changes nothing.
void TestPendingBufferQueue::writeLargerThanTheRingIsRefused()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 100, 3);
    const QByteArray bytes = pattern(301, 'a');
    // A refused write gives an invalid buffer with no size and no data; committing it adds nothing
    // and the offset stays.
    PendingBuffer refused = queue.write(bytes.constData(), 301);
    QVERIFY(!refused.isValid());
    QCOMPARE(refused.size(), 0);
    QVERIFY(!refused.data());
    refused.commit();
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(queue.writeOffset(), 0);

    // A negative size is refused too.
    QVERIFY(!queue.write(bytes.constData(), -1).isValid());

    // A slot size of 0 makes an empty ring, where any non-empty write is refused but a zero-byte
    // write is valid.
    PendingBufferQueue empty(AudioFormat(), 1000, 0, 3);
    QCOMPARE(empty.ringSize(), 0);
    QVERIFY(!empty.write(bytes.constData(), 1).isValid());
    QVERIFY(empty.write(bytes.constData(), 0).isValid());
}

void TestPendingBufferQueue::stats()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 4096, 5);
    queue.setClock(fakeClock);
    QVariantMap map = queue.stats();
    // QVariantMap keeps its keys sorted, so this is also their order.
    QCOMPARE(
            map.keys(),
            QStringList({ QStringLiteral("lastWrite"), QStringLiteral("pendingBufferSampleCount"),
                          QStringLiteral("pendingBufferSize"), QStringLiteral("pendingBuffers") }));
    // Before any commit the time of the last write reads as invalidated.
    QCOMPARE(map.value(QStringLiteral("lastWrite")),
             QVariant(QStringLiteral("invalidated (period size changed)")));
    QCOMPARE(map.value(QStringLiteral("pendingBuffers")).toList(), QVariantList({ 0, 0, 0, 0, 0 }));

    commitSizes(queue, { 640, 128 });
    fakeNow += 25;
    map = queue.stats();
    // pendingBufferSize sums the pending bytes, 640 + 128 = 768, and pendingBufferSampleCount
    // counts the buffers.
    QCOMPARE(map.value(QStringLiteral("pendingBufferSize")), QVariant(768));
    QCOMPARE(map.value(QStringLiteral("pendingBufferSampleCount")), QVariant(2));
    QCOMPARE(map.value(QStringLiteral("lastWrite")), QVariant(qint64(25)));
    QCOMPARE(map.value(QStringLiteral("pendingBuffers")).toList(),
             QVariantList({ 640, 128, 0, 0, 0 }));

    // More commits than the most pending are kept and listed.
    commitSizes(queue, { 1, 2, 3, 4 });
    QCOMPARE(queue.stats().value(QStringLiteral("pendingBuffers")).toList(),
             QVariantList({ 640, 128, 1, 2, 3, 4 }));
    // Six pending, above the five allowed, leaves no allowance.
    QCOMPARE(queue.bytesToWrite(), 0);
}

void TestPendingBufferQueue::resetEmptiesEverything()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 1000, 4);
    queue.setClock(fakeClock);
    commitSizes(queue, { 50, 60, 70 });
    fakeNow += 3;
    // 3 ms is 132.3 frames, cut to 132 × 4 = 528.
    QCOMPARE(queue.bytesToWrite(), 528);

    // reset() also invalidates the time of the last write, so the allowance is back to a whole
    // period.
    queue.reset();
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(queue.writeOffset(), 0);
    QCOMPARE(queue.ringSize(), 4000);
    QCOMPARE(QByteArray(queue.ringData(), 4000), QByteArray(4000, '\0'));
    QCOMPARE(queue.stats().value(QStringLiteral("lastWrite")),
             QVariant(QStringLiteral("invalidated (period size changed)")));
    QCOMPARE(queue.bytesToWrite(), 1000);
}

// Without a clock of its own the queue measures on the process's monotonic
// clock: a commit gives a time since the last write that never goes back.
void TestPendingBufferQueue::systemClockIsMonotonic()
{
    PendingBufferQueue queue(AudioFormat(), 1000, 4096, 4);
    commitSizes(queue, { 1 });
    const QVariant first = queue.stats().value(QStringLiteral("lastWrite"));
    // Once a commit has set it, the time is reported as a qint64.
    QCOMPARE(first.typeId(), QMetaType::LongLong);
    QVERIFY(first.toLongLong() >= 0);
    const QVariant later = queue.stats().value(QStringLiteral("lastWrite"));
    QVERIFY(later.toLongLong() >= first.toLongLong());

    // Going back from a replaced clock allows nothing rather than a
    // negative amount.
    queue.setClock(fakeClock);
    commitSizes(queue, { 1, 1 });
    // Three are pending, so the time rule applies, and the clock now stands 50 ms before the last
    // commit.
    fakeNow -= 50;
    QCOMPARE(queue.bytesToWrite(), 0);
}

// A writer commits while the output completes buffers on another thread:
// nothing is lost or counted twice.
void TestPendingBufferQueue::commitsAndCompletionsOnTwoThreads()
{
    const int rounds = 5000;
    // A 512-byte ring that the writer wraps many times; only counts are checked, not content.
    PendingBufferQueue queue(AudioFormat(), 1000, 64, 8);
    queue.setClock(fakeClock);
    std::atomic<int> committed(0);
    std::atomic<bool> writing(true);

    QThread *writer = QThread::create([&] {
        const QByteArray bytes = pattern(64, 'w');
        for (int i = 0; i < rounds; ++i) {
            PendingBuffer buffer = queue.write(bytes.constData(), 1 + i % 64);
            buffer.commit();
            ++committed;
        }
        writing = false;
    });
    writer->start();

    int dropped = 0;
    // Runs until the writer is done and every commit is dropped. writing is read first, so once it
    // is false every commit is already visible to pendingCount().
    for (int turn = 0; writing || queue.pendingCount() > 0; ++turn) {
        if (queue.pendingCount() > 0) {
            queue.dropFirst();
            ++dropped;
        }
        (void)queue.bytesToWrite();
        // Every turn reads the allowance and every 64th turn the stats, so both run while commits
        // go on.
        if (turn % 64 == 0)
            (void)queue.stats();
    }
    // Gives the writer up to 60 s to end before it is deleted.
    QVERIFY(writer->wait(60000));
    delete writer;

    QCOMPARE(committed.load(), rounds);
    QCOMPARE(dropped, rounds);
    QCOMPARE(queue.pendingCount(), 0);
    QCOMPARE(queue.pendingBytes(), 0);
}

VELLORA_TEST_MAIN(TestPendingBufferQueue)
#include "tst_pendingbufferqueue.moc"
