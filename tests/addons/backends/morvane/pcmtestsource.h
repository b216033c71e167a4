#pragma once

#include "graph/audioformat.h"
#include "graph/audiosource.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <atomic>
#include <cmath>
#include <cstring>

// A decoder stand-in for the track sources: it plays PCM made in the test,
// with a position and length in milliseconds like a decoder's, and builders
// for 16-bit stereo tracks of silence, patterns and tones.
namespace PcmTest {

// A 16-bit stereo frame.
struct Frame
{
    qint16 left;
    qint16 right;
};

inline QByteArray framesToBytes(const QList<Frame> &frames)
{
    QByteArray bytes(frames.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        std::memcpy(bytes.data() + 4 * i, &frames[i].left, 2);
        std::memcpy(bytes.data() + 4 * i + 2, &frames[i].right, 2);
    }
    return bytes;
}

// `count` frames of near-silence whose values say where they are: frame f
// holds f % 1000 on the left and its negation on the right, all within the
// default threshold of 1635.
inline QByteArray quietFrames(int count)
{
    QList<Frame> frames;
    frames.reserve(count);
    for (int f = 0; f < count; ++f)
        frames.append({ qint16(f % 1000), qint16(-(f % 1000)) });
    return framesToBytes(frames);
}

inline QByteArray zeroFrames(int count)
{
    return QByteArray(qsizetype(count) * 4, '\0');
}

// `count` loud frames, none of them silent, every sample telling its place.
inline QByteArray loudFrames(int count, int seed = 0)
{
    QList<Frame> frames;
    frames.reserve(count);
    for (int f = 0; f < count; ++f) {
        const int n = f + seed;
        frames.append({ qint16(4000 + n * 7 % 20000), qint16(-4000 - n * 13 % 20000) });
    }
    return framesToBytes(frames);
}

// A 441 Hz cosine at half scale (a period of 100 frames at 44100 Hz): loud at
// its first and last frame when `count` is a whole number of periods, with
// quiet frames around each zero crossing inside.
inline QByteArray toneFrames(int count)
{
    QList<Frame> frames;
    frames.reserve(count);
    for (int f = 0; f < count; ++f) {
        const double v = 16384.0 * std::cos(2.0 * M_PI * f / 100.0);
        frames.append({ qint16(std::lround(v)), qint16(std::lround(-v / 2)) });
    }
    return framesToBytes(frames);
}

inline qint16 sampleAt(const QByteArray &bytes, qsizetype index)
{
    qint16 value;
    std::memcpy(&value, bytes.constData() + 2 * index, 2);
    return value;
}

// Plays `samples` (in `format`) to their end. Seekable and of known length
// unless told otherwise; counts the instances alive, so tests can see that
// every source handed on was released.
class PcmSource : public AudioSource
{
public:
    explicit PcmSource(const QByteArray &samples, const AudioFormat &format = AudioFormat(),
                       QObject *parent = nullptr)
        : AudioSource(parent), data_(samples)
    {
        outputFormat_ = format;
        ++alive_;
    }
    ~PcmSource() override { --alive_; }

    int read(char *buffer, int samples) override
    {
        QMutexLocker locker(&mutex_);
        requests_.append(samples);
        const int sampleSize = outputFormat_.sampleSize;
        const qsizetype left = (data_.size() - offset_) / sampleSize;
        const int n = int(qBound(qsizetype(0), qsizetype(samples), left));
        std::memcpy(buffer, data_.constData() + offset_, size_t(n) * sampleSize);
        offset_ += qsizetype(n) * sampleSize;
        return n;
    }

    bool isSeekable() const override { return seekable_; }

    void seek(qint64 ms) override
    {
        QMutexLocker locker(&mutex_);
        ++seeks_;
        if (!seekable_)
            return;
        const qint64 frame = ms * outputFormat_.sampleRate / 1000;
        offset_ = qBound<qsizetype>(0, frame * frameSize(), data_.size());
    }

    qint64 position() const override
    {
        QMutexLocker locker(&mutex_);
        return bytesToMs(offset_);
    }

    qint64 length() const override
    {
        if (!lengthKnown_)
            return -1;
        return claimedLength_ >= 0 ? claimedLength_ : bytesToMs(data_.size());
    }

    void setSeekable(bool seekable) { seekable_ = seekable; }
    void setLengthKnown(bool known) { lengthKnown_ = known; }
    // Announces `ms` as the length whatever the samples hold, as a decoder
    // that misreads a header does.
    void setClaimedLength(qint64 ms) { claimedLength_ = ms; }

    // Sample counts asked for, in order.
    QList<int> requests() const
    {
        QMutexLocker locker(&mutex_);
        return requests_;
    }
    int seeks() const
    {
        QMutexLocker locker(&mutex_);
        return seeks_;
    }
    bool atEnd() const
    {
        QMutexLocker locker(&mutex_);
        return offset_ >= data_.size();
    }

    static int alive() { return alive_; }

private:
    qsizetype frameSize() const
    {
        return qsizetype(outputFormat_.sampleSize) * outputFormat_.channels;
    }
    qint64 bytesToMs(qsizetype bytes) const
    {
        return qint64(bytes / frameSize()) * 1000 / outputFormat_.sampleRate;
    }

    mutable QMutex mutex_;
    QByteArray data_;
    qsizetype offset_ = 0;
    bool seekable_ = true;
    bool lengthKnown_ = true;
    qint64 claimedLength_ = -1;
    QList<int> requests_;
    int seeks_ = 0;
    static inline std::atomic<int> alive_{ 0 };
};

// Reads `source` in blocks of `block` samples until it reads nothing; `counts`
// gets the count of every read, the final 0 included.
template<typename Source>
QByteArray pullAll(Source &source, int block, QList<int> *counts = nullptr, int sampleSize = 2)
{
    QByteArray pulled;
    QByteArray buffer(qsizetype(block) * sampleSize, Qt::Uninitialized);
    for (int reads = 0; reads < 10000000; ++reads) {
        const int n = source.read(buffer.data(), block);
        if (counts)
            counts->append(n);
        if (n == 0)
            break;
        pulled.append(buffer.constData(), qsizetype(n) * sampleSize);
    }
    return pulled;
}

// What a reader of whole blocks sees from a stream of `total` samples: full
// blocks, one short block unless the total divides evenly, then nothing.
inline QList<int> blockCounts(qint64 total, int block)
{
    QList<int> counts(total / block, block);
    if (total % block)
        counts.append(int(total % block));
    counts.append(0);
    return counts;
}

} // namespace PcmTest
