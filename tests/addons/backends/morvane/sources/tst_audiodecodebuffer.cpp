/*
 * Tests AudioDecodeBuffer, a list of fixed-size blocks that takes appended decoder output, hands
 * out unread bytes by offset and drops them on consume. Each test builds a buffer with a block
 * size and a threshold, appends and consumes, then checks positions, counters, block counts and
 * the unread bytes. Block pointers are compared across consume calls to see that a block read past
 * moves to the end of the list and is written again, rather than a new one being made. The
 * remaining tests cover zero, negative, oversized and out-of-range arguments, clear(), and a block
 * size below one.
 */
#include "sources/audiodecodebuffer.h"
#include "testsupport.h"

#include <QRandomGenerator>

namespace {

// Collects the unread bytes through byteAt(), offsets 0 to available() - 1, which count from the
// read position, so tests can compare them as one array.
QByteArray unread(const AudioDecodeBuffer &buffer)
{
    QByteArray bytes;
    for (int i = 0; i < buffer.available(); ++i)
        bytes.append(buffer.byteAt(i));
    return bytes;
}

} // namespace

class TestAudioDecodeBuffer : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void consumedBlockIsRecycled();
    void consumingExactlyOneBlockKeepsIt();
    void threshold_data();
    void threshold();
    void irregularWritesFixedReads_data();
    void irregularWritesFixedReads();
    void consumingMoreThanAvailable();
    void negativeAndEmptyCalls();
    void byteAtOutsideUnreadBytes();
    void clearStartsAgain();
    void blockSizeBelowOne();
};

void TestAudioDecodeBuffer::startsEmpty()
{
    AudioDecodeBuffer buffer(4096, 1024);
    QCOMPARE(buffer.blockSize(), 4096);
    QCOMPARE(buffer.threshold(), 1024);
    QCOMPARE(buffer.available(), 0);
    QCOMPARE(buffer.totalConsumed(), 0);
    QCOMPARE(buffer.blockCount(), 0);
    QVERIFY(!buffer.exceedsThreshold());
}

// Block size 4: ten bytes fill three blocks; consuming five leaves the first
// block behind, which moves to the end and takes the bytes from position 8
// on without a new block being made.
void TestAudioDecodeBuffer::consumedBlockIsRecycled()
{
    // Threshold 100 is never reached here. Ten bytes fill blocks 0 and 1 and two bytes of block 2.
    // Consuming 5 puts the read point at offset 1 of block 1; block 0 goes to the end, so
    // positions drop by 4: read 5 becomes 1, write 10 becomes 6.
    AudioDecodeBuffer buffer(4, 100);
    buffer.append("ABCDEFGHIJ", 10);
    QCOMPARE(buffer.blockCount(), 3);
    const char *firstBlock = buffer.blockData(0);
    const char *secondBlock = buffer.blockData(1);

    buffer.consume(5);
    QCOMPARE(buffer.readPosition(), 1);
    QCOMPARE(buffer.writePosition(), 6);
    QCOMPARE(buffer.available(), 5);
    QCOMPARE(buffer.totalConsumed(), 5);
    QCOMPARE(unread(buffer), QByteArray("FGHIJ"));
    QCOMPARE(buffer.blockCount(), 3);
    QCOMPARE(buffer.blockData(0), secondBlock);
    QCOMPARE(buffer.blockData(2), firstBlock);

    // Positions 6 and 7: the second block of the list.
    buffer.append("kl", 2);
    QCOMPARE(QByteArray(buffer.blockData(1), 4), QByteArray("IJkl"));
    // Positions 8 to 11: the recycled block, overwritten.
    buffer.append("mnop", 4);
    QCOMPARE(buffer.blockCount(), 3);
    QCOMPARE(buffer.blockData(2), firstBlock);
    QCOMPARE(QByteArray(buffer.blockData(2), 4), QByteArray("mnop"));
    QCOMPARE(unread(buffer), QByteArray("FGHIJklmnop"));

    // Position 12 needs a fourth block.
    buffer.append("q", 1);
    QCOMPARE(buffer.blockCount(), 4);
    // The test expects the bytes of a new block that were not written to be zero.
    QCOMPARE(QByteArray(buffer.blockData(3), 4), QByteArray("q\0\0\0", 4));
}

void TestAudioDecodeBuffer::consumingExactlyOneBlockKeepsIt()
{
    // Consuming exactly 4 leaves the read position at 4, the end of block 0, and block 0 stays
    // first. Only the next consume, which moves past it, sends it to the end of the two-block
    // list.
    AudioDecodeBuffer buffer(4, 100);
    buffer.append("ABCDEFGH", 8);
    const char *firstBlock = buffer.blockData(0);
    buffer.consume(4);
    QCOMPARE(buffer.readPosition(), 4);
    QCOMPARE(buffer.writePosition(), 8);
    QCOMPARE(buffer.blockData(0), firstBlock);
    QCOMPARE(unread(buffer), QByteArray("EFGH"));

    buffer.consume(1);
    QCOMPARE(buffer.readPosition(), 1);
    QCOMPARE(buffer.blockData(1), firstBlock);
    QCOMPARE(unread(buffer), QByteArray("FGH"));
}

void TestAudioDecodeBuffer::threshold_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<bool>("exceeds");
    // Only unread bytes count, and only strictly more than the threshold exceeds it: 150 appended
    // minus 50 consumed is 100, which does not.
    QTest::newRow("below") << 99 << 0 << false;
    QTest::newRow("at the threshold") << 100 << 0 << false;
    QTest::newRow("one above") << 101 << 0 << true;
    QTest::newRow("back at the threshold") << 150 << 50 << false;
}

void TestAudioDecodeBuffer::threshold()
{
    QFETCH(int, appended);
    QFETCH(int, consumed);
    QFETCH(bool, exceeds);
    AudioDecodeBuffer buffer(32, 100);
    const QByteArray bytes(appended, 'x');
    buffer.append(bytes.constData(), appended);
    buffer.consume(consumed);
    QCOMPARE(buffer.exceedsThreshold(), exceeds);
}

void TestAudioDecodeBuffer::irregularWritesFixedReads_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("step");
    QTest::newRow("blocks of 509, steps of 4096") << 509 << 4096;
    QTest::newRow("blocks of 4096, steps of 509") << 4096 << 509;
    QTest::newRow("blocks of 1, steps of 3") << 1 << 3;
    QTest::newRow("blocks of 64, steps of 64") << 64 << 64;
}

// Decoder output of irregular sizes read back in fixed steps: every byte
// comes out once, in order, and the blocks are reused rather than added.
void TestAudioDecodeBuffer::irregularWritesFixedReads()
{
    QFETCH(int, blockSize);
    QFETCH(int, step);

    // A fixed seed gives the same stream and piece sizes on every run, so a failure can be
    // repeated.
    QRandomGenerator random(509);
    QByteArray stream(300000, '\0');
    for (char &byte : stream)
        byte = char(random.bounded(256));

    AudioDecodeBuffer buffer(blockSize, 4 * step);
    QByteArray out;
    int written = 0;
    int mostBlocks = 0;
    while (out.size() < stream.size()) {
        // The writer appends only while the unread bytes are within 4 × step; otherwise, and once
        // the whole stream is written, the loop reads one step and consumes it.
        if (written < stream.size() && !buffer.exceedsThreshold()) {
            // Pieces are 1 to 3 × step - 1 bytes. An append starts from at most 4 × step unread,
            // so fewer than 7 × step bytes are ever unread. For blocks of 1 and steps of 3 the
            // bound below is 7 × 3 / 1 + 3 = 24 blocks.
            const int piece = qMin(int(random.bounded(1, 3 * step)), int(stream.size()) - written);
            buffer.append(stream.constData() + written, piece);
            written += piece;
        } else {
            const int piece = qMin(step, buffer.available());
            for (int i = 0; i < piece; ++i)
                out.append(buffer.byteAt(i));
            buffer.consume(piece);
        }
        mostBlocks = qMax(mostBlocks, buffer.blockCount());
    }
    QCOMPARE(out, stream);
    QCOMPARE(buffer.totalConsumed(), int(stream.size()));
    QCOMPARE(buffer.available(), 0);
    // At most 7 steps unread at once, plus the part blocks at both ends.
    QVERIFY2(mostBlocks <= 7 * step / blockSize + 3, qPrintable(QString::number(mostBlocks)));
}

// Consuming more than was written stops at the written bytes; the buffer
// goes on working.
void TestAudioDecodeBuffer::consumingMoreThanAvailable()
{
    AudioDecodeBuffer buffer(4, 100);
    // Consuming from an empty buffer changes nothing.
    buffer.consume(10);
    QCOMPARE(buffer.available(), 0);
    QCOMPARE(buffer.totalConsumed(), 0);

    buffer.append("ABCDEFGHIJ", 10);
    // Only the 10 bytes written are counted, not the 25 asked for.
    buffer.consume(25);
    QCOMPARE(buffer.available(), 0);
    QCOMPARE(buffer.totalConsumed(), 10);
    QVERIFY(buffer.writePosition() >= 0);

    buffer.append("xyz", 3);
    QCOMPARE(unread(buffer), QByteArray("xyz"));
    buffer.consume(3);
    QCOMPARE(buffer.totalConsumed(), 13);
}

void TestAudioDecodeBuffer::negativeAndEmptyCalls()
{
    AudioDecodeBuffer buffer(8, 100);
    // Zero and negative lengths append nothing and allocate no block.
    buffer.append("abc", 0);
    buffer.append("abc", -5);
    QCOMPARE(buffer.available(), 0);
    QCOMPARE(buffer.blockCount(), 0);

    buffer.append("abcdef", 6);
    // A negative count consumes nothing.
    buffer.consume(-3);
    QCOMPARE(buffer.available(), 6);
    QCOMPARE(buffer.totalConsumed(), 0);
    QCOMPARE(unread(buffer), QByteArray("abcdef"));
}

void TestAudioDecodeBuffer::byteAtOutsideUnreadBytes()
{
    AudioDecodeBuffer buffer(4, 100);
    // Offsets outside the unread bytes, including any offset on an empty buffer, give 0.
    QCOMPARE(buffer.byteAt(0), char(0));
    buffer.append("ABCDEF", 6);
    buffer.consume(2);
    QCOMPARE(buffer.byteAt(0), 'C');
    QCOMPARE(buffer.byteAt(3), 'F');
    QCOMPARE(buffer.byteAt(4), char(0));
    QCOMPARE(buffer.byteAt(-1), char(0));
    QCOMPARE(buffer.byteAt(100000), char(0));
}

void TestAudioDecodeBuffer::clearStartsAgain()
{
    // After clear() the threshold of 3 still holds, so the five new bytes exceed it, while
    // positions and totals start from 0 again.
    AudioDecodeBuffer buffer(4, 3);
    buffer.append("ABCDEFGHIJ", 10);
    buffer.consume(7);
    buffer.clear();
    QCOMPARE(buffer.blockCount(), 0);
    QCOMPARE(buffer.available(), 0);
    QCOMPARE(buffer.totalConsumed(), 0);
    QCOMPARE(buffer.readPosition(), 0);
    QCOMPARE(buffer.writePosition(), 0);
    buffer.append("klmno", 5);
    QCOMPARE(unread(buffer), QByteArray("klmno"));
    QVERIFY(buffer.exceedsThreshold());
}

void TestAudioDecodeBuffer::blockSizeBelowOne()
{
    // A block size of 0 is raised to 1, so each byte takes its own block: three bytes, three
    // blocks.
    AudioDecodeBuffer buffer(0, 10);
    QCOMPARE(buffer.blockSize(), 1);
    buffer.append("abc", 3);
    QCOMPARE(buffer.blockCount(), 3);
    buffer.consume(2);
    QCOMPARE(unread(buffer), QByteArray("c"));
}

VELLORA_TEST_MAIN(TestAudioDecodeBuffer)
#include "tst_audiodecodebuffer.moc"
