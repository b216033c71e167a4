/*
 * Paces writes to an output: reset() sizes one ring of bufferSize times maxPendingBuffers bytes,
 * write() copies audio into it and returns a PendingBuffer whose commit() records the size as
 * pending and stamps the time, dropFirst() retires the oldest buffer, and bytesToWrite() turns the
 * pending count, the pending bytes and the time since the last commit into the next allowance.
 * Every method locks the same recursive mutex, so methods that call one another relock it without
 * blocking.
 */
#include "endpoint/pendingbufferqueue.h"

#include <QDeadlineTimer>

#include <cstring>
#include <limits>

// The lowest qint64 marks that no commit has been timed since the last reset or period change;
// lastWriteValid() tests for exactly this value.
const qint64 PendingBufferQueue::invalidTime = std::numeric_limits<qint64>::min();

PendingBuffer::PendingBuffer(PendingBufferQueue *queue, int size, const char *data)
    : queue_(queue), size_(size), data_(data)
{
}

void PendingBuffer::commit()
{
    if (queue_)
        queue_->commit(size_);
}

PendingBufferQueue::PendingBufferQueue(const AudioFormat &format, int periodSize, int bufferSize,
                                       int maxPendingBuffers)
    : format_(format),
      periodSize_(periodSize),
      bufferSize_(bufferSize),
      maxPendingBuffers_(maxPendingBuffers),
      writeOffset_(0),
      lastWriteMs_(invalidTime),
      clock_(nullptr)
{
    reset();
}

PendingBufferQueue::~PendingBufferQueue()
{
    reset();
}

void PendingBufferQueue::reset()
{
    QMutexLocker locker(&mutex_);
    pending_.clear();
    // Negative sizes count as 0 and the product is taken in 64 bits, then clamped to int's maximum
    // because the fill takes an int; 4096 bytes times 4 buffers gives a 16384-byte ring.
    const qint64 size = qint64(qMax(0, bufferSize_)) * qMax(0, maxPendingBuffers_);
    ring_.fill('\0', int(qMin<qint64>(size, std::numeric_limits<int>::max())));
    writeOffset_ = 0;
    lastWriteMs_ = invalidTime;
}

PendingBuffer PendingBufferQueue::write(const char *data, int length)
{
    QMutexLocker locker(&mutex_);
    const int size = int(ring_.size());
    // A copy larger than the ring would run past its end.
    if (length < 0 || length > size)
        return PendingBuffer();
    // When the tail behind writeOffset_ is too short the copy starts at 0: with a 16384-byte ring,
    // offset 14000 and 4096 bytes, it lands at 0 and the offset becomes 4096.
    if (size - writeOffset_ < length)
        writeOffset_ = 0;
    char *copy = ring_.data() + writeOffset_;
    if (length > 0)
        std::memcpy(copy, data, size_t(length));
    writeOffset_ += length;
    // An exact fit leaves the offset at the ring's end, so it wraps to 0 here.
    if (writeOffset_ >= size)
        writeOffset_ = 0;
    return PendingBuffer(this, length, copy);
}

void PendingBufferQueue::commit(int size)
{
    // The output may complete buffers on another thread while this one
    // commits, so the list is guarded here as everywhere else.
    QMutexLocker locker(&mutex_);
    pending_.append(size);
    lastWriteMs_ = now();
}

void PendingBufferQueue::dropFirst()
{
    QMutexLocker locker(&mutex_);
    if (!pending_.isEmpty())
        pending_.removeFirst();
}

int PendingBufferQueue::pendingCount() const
{
    QMutexLocker locker(&mutex_);
    return int(pending_.size());
}

int PendingBufferQueue::pendingBytes() const
{
    QMutexLocker locker(&mutex_);
    int sum = 0;
    for (int size : pending_)
        sum += size;
    return sum;
}

void PendingBufferQueue::setPeriodSize(int bytes)
{
    QMutexLocker locker(&mutex_);
    periodSize_ = bytes;
    lastWriteMs_ = invalidTime;
}

int PendingBufferQueue::bytesToWrite() const
{
    QMutexLocker locker(&mutex_);
    const int count = pendingCount();
    if (count >= maxPendingBuffers_)
        return 0;
    // More than 1.6 periods pending with over two buffers also stops writing: with a 4096-byte
    // period the limit is 6553.6, so three pending buffers of 4096 bytes allow nothing.
    if (float(pendingBytes()) > float(periodSize_) * 1.6f && count > 2)
        return 0;
    // An empty queue or an untimed last write allows a whole period; one or two pending buffers
    // allow half a period.
    if (count == 0 || !lastWriteValid())
        return periodSize_;
    if (count <= 2)
        return periodSize_ / 2;

    // A replaced clock may run backwards; that allows nothing.
    const qint64 elapsed = qMax<qint64>(0, now() - lastWriteMs_);
    // Otherwise the allowance is the audio played since the last commit, capped at bufferSize_: 20
    // ms at 44100 Hz gives 882 frames, which with a sampleSize of 2 and 2 channels is 3528 bytes.
    const qint64 frames = elapsed * format_.sampleRate * 1000 / 1000000;
    const qint64 bytes = frames * format_.sampleSize * format_.channels;
    return int(qMin<qint64>(bytes, bufferSize_));
}

QVariantMap PendingBufferQueue::stats() const
{
    QMutexLocker locker(&mutex_);
    QVariantMap map;
    map.insert(QStringLiteral("pendingBufferSize"), pendingBytes());
    map.insert(QStringLiteral("pendingBufferSampleCount"), pendingCount());
    if (lastWriteValid())
        map.insert(QStringLiteral("lastWrite"), now() - lastWriteMs_);
    else
        map.insert(QStringLiteral("lastWrite"),
                   QStringLiteral("invalidated (period size changed)"));
    QVariantList sizes;
    for (int size : std::as_const(pending_))
        sizes.append(size);
    // The list is padded with zeros up to maxPendingBuffers_ entries.
    while (sizes.size() < maxPendingBuffers_)
        sizes.append(0);
    map.insert(QStringLiteral("pendingBuffers"), sizes);
    return map;
}

AudioFormat PendingBufferQueue::format() const
{
    return format_;
}

int PendingBufferQueue::periodSize() const
{
    QMutexLocker locker(&mutex_);
    return periodSize_;
}

int PendingBufferQueue::bufferSize() const
{
    return bufferSize_;
}

int PendingBufferQueue::maxPendingBuffers() const
{
    return maxPendingBuffers_;
}

int PendingBufferQueue::writeOffset() const
{
    QMutexLocker locker(&mutex_);
    return writeOffset_;
}

int PendingBufferQueue::ringSize() const
{
    QMutexLocker locker(&mutex_);
    return int(ring_.size());
}

const char *PendingBufferQueue::ringData() const
{
    QMutexLocker locker(&mutex_);
    return ring_.constData();
}

void PendingBufferQueue::setClock(Clock clock)
{
    QMutexLocker locker(&mutex_);
    clock_ = clock;
}

qint64 PendingBufferQueue::now() const
{
    if (clock_)
        return clock_();
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}
