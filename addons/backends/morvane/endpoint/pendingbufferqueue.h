#pragma once

#include "graph/audioformat.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QVariantMap>

class PendingBufferQueue;

// One write into a PendingBufferQueue: the copy of the bytes inside the
// queue's ring, valid until the ring comes round to it again. commit() hands
// it to the output, which makes it pending. A buffer that the queue refused
// has no queue, no data and size 0, and its commit() does nothing.
class PendingBuffer
{
public:
    PendingBuffer() = default;
    PendingBuffer(PendingBufferQueue *queue, int size, const char *data);

    // Appends the size to the queue's pending buffers and restarts its clock
    // of the last write.
    void commit();

    PendingBufferQueue *queue() const { return queue_; }
    int size() const { return size_; }
    const char *data() const { return data_; }
    bool isValid() const { return queue_ != nullptr; }

private:
    PendingBufferQueue *queue_ = nullptr;
    int size_ = 0;
    const char *data_ = nullptr;
};

// Paces writes to an output device: copies outgoing audio into a ring
// allocated once per reset, keeps the sizes of the buffers handed to the
// output and not yet completed, and tells how many bytes may be written next
// from the period size, the number of pending buffers and the time since the
// last commit.
//
// The time comes from a monotonic millisecond clock that can be replaced
// (setClock), so that a driver with its own notion of time, or a test, can
// decide the pace.
//
// Threads: every operation takes mutex_, a recursive lock that guards all
// fields, so the writer and the output's completion may run on different
// threads.
class PendingBufferQueue
{
public:
    // Milliseconds on a monotonic scale; only differences count.
    typedef qint64 (*Clock)();

    PendingBufferQueue(const AudioFormat &format, int periodSize, int bufferSize,
                       int maxPendingBuffers);
    ~PendingBufferQueue();

    // Nothing pending, the ring zero-filled and written from its start again,
    // the clock of the last write invalidated.
    void reset();
    // Copies the bytes into the ring, starting again at its beginning when
    // they do not fit behind the previous write. A length beyond the ring's
    // size (or below 0) is refused with an invalid buffer.
    PendingBuffer write(const char *data, int length);
    // The output has completed the oldest pending buffer.
    void dropFirst();
    int pendingCount() const;
    int pendingBytes() const;
    // Also invalidates the clock of the last write, so that the next
    // allowance is a whole period.
    void setPeriodSize(int bytes);
    // How many bytes may be written now.
    int bytesToWrite() const;
    // "pendingBufferSize", "pendingBufferSampleCount", "lastWrite",
    // "pendingBuffers".
    QVariantMap stats() const;

    AudioFormat format() const;
    int periodSize() const;
    int bufferSize() const;
    int maxPendingBuffers() const;
    int writeOffset() const;
    int ringSize() const;
    const char *ringData() const;

    // Null restores the monotonic clock of the process.
    void setClock(Clock clock);

private:
    friend class PendingBuffer;

    void commit(int size);
    qint64 now() const;
    bool lastWriteValid() const { return lastWriteMs_ != invalidTime; }

    static const qint64 invalidTime;

    const AudioFormat format_;
    int periodSize_;
    const int bufferSize_;
    const int maxPendingBuffers_;
    QList<int> pending_;
    int writeOffset_;
    QByteArray ring_;
    // The clock's time at the last commit; invalidTime after a reset or a
    // period change.
    qint64 lastWriteMs_;
    Clock clock_;
    mutable QRecursiveMutex mutex_;
};
