#pragma once

#include <QByteArray>
#include <QList>

// A byte queue made of fixed-size blocks, for collecting decoder output of
// irregular sizes and reading it back in steps of its own. Consumed blocks
// are not freed but moved to the end of the list, where later appends reuse
// their storage, so a buffer in steady use allocates nothing.
//
// Positions count from the start of the first block: the unread bytes are
// readPosition … writePosition − 1, and position p lies in block
// p / blockSize at offset p % blockSize.
//
// Threads: no lock; one thread at a time.
class AudioDecodeBuffer
{
public:
    // A block size below 1 is taken as 1.
    AudioDecodeBuffer(int blockSize, int threshold);
    virtual ~AudioDecodeBuffer();

    // No blocks, nothing unread, nothing consumed.
    void clear();
    // Appends `length` bytes, adding zero-filled blocks as the write position
    // reaches them; nothing for a length below 1.
    void append(const char *data, int length);
    // Marks `n` bytes as read, at most what is unread (a negative `n` counts
    // as 0). Blocks left wholly behind move to the end of the list.
    void consume(int n);
    int available() const;
    bool exceedsThreshold() const;
    // Bytes consumed since the last clear().
    int totalConsumed() const;
    // The i-th unread byte; 0 for an index outside 0 … available() − 1.
    char byteAt(int i) const;

    int blockSize() const;
    int threshold() const;
    int readPosition() const;
    int writePosition() const;
    int blockCount() const;
    // The storage of the block at `index` in list order.
    const char *blockData(int index) const;

private:
    int blockSize_;
    int threshold_;
    int readPosition_;
    int writePosition_;
    int totalConsumed_;
    QList<QByteArray> blocks_;
};
