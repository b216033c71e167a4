#pragma once

#include "graph/audioformat.h"
#include "graph/audiosource.h"
#include "graph/audiotransform.h"

#include <QByteArray>
#include <QDebug>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cstring>

// Small real stages for driving the audio graph in tests.

// QTest prints formats whole when a comparison fails.
inline char *toString(const AudioFormat &format)
{
    QString text;
    QDebug(&text) << format;
    return qstrdup(text.toUtf8().constData());
}

namespace AudioTest {

// The fields of AudioFormat by name, for tables that change one field at a time.
inline QStringList formatFieldNames()
{
    return { QStringLiteral("sampleRate"), QStringLiteral("sampleSize"),
             QStringLiteral("channels"),   QStringLiteral("flag1"),
             QStringLiteral("sampleType"), QStringLiteral("byteOrder"),
             QStringLiteral("flag2") };
}

// The format with one field moved away from its value.
inline AudioFormat withFieldChanged(AudioFormat format, const QString &field)
{
    if (field == QLatin1String("sampleRate"))
        format.sampleRate = format.sampleRate == 48000 ? 44100 : 48000;
    else if (field == QLatin1String("sampleSize"))
        format.sampleSize = format.sampleSize == 4 ? 2 : 4;
    else if (field == QLatin1String("channels"))
        format.channels = format.channels == 1 ? 2 : 1;
    else if (field == QLatin1String("flag1"))
        format.flag1 = !format.flag1;
    else if (field == QLatin1String("sampleType"))
        format.sampleType = format.sampleType == AudioFormat::Float ? AudioFormat::SignedInt
                                                                    : AudioFormat::Float;
    else if (field == QLatin1String("byteOrder"))
        format.byteOrder = format.byteOrder == AudioFormat::BigEndian ? AudioFormat::LittleEndian
                                                                      : AudioFormat::BigEndian;
    else if (field == QLatin1String("flag2"))
        format.flag2 = !format.flag2;
    else
        qFatal("unknown AudioFormat field %s", qPrintable(field));
    return format;
}

// Sample number `index` of a counter stream: the index itself, little endian,
// cut to the sample size (so 16-bit samples count 0 … 32767, -32768 … -1, …).
inline void writeCounterSample(char *to, qint64 index, int sampleSize)
{
    const quint64 value = quint64(index);
    for (int b = 0; b < sampleSize; ++b)
        to[b] = b < 8 ? char((value >> (8 * b)) & 0xff) : char(0);
}

// Samples first … first + count - 1 of a counter stream.
inline QByteArray counterBytes(qint64 first, qint64 count, int sampleSize = 2)
{
    QByteArray bytes(int(count * sampleSize), Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i)
        writeCounterSample(bytes.data() + i * sampleSize, first + i, sampleSize);
    return bytes;
}

inline qint16 sample16(const char *buffer, int index)
{
    qint16 value;
    std::memcpy(&value, buffer + qsizetype(2) * index, 2);
    return value;
}

inline void setSample16(char *buffer, int index, qint16 value)
{
    std::memcpy(buffer + qsizetype(2) * index, &value, 2);
}

// A seekable source of `total` samples that counts (see writeCounterSample),
// in any format. Position and length follow from the format's rate and
// channels like a decoder's.
class CounterSource : public AudioSource
{
public:
    explicit CounterSource(qint64 total, const AudioFormat &format = AudioFormat(),
                           QObject *parent = nullptr)
        : AudioSource(parent), total_(total)
    {
        outputFormat_ = format;
    }

    int read(char *buffer, int samples) override
    {
        ++reads_;
        const int n = int(qBound(qint64(0), qint64(samples), total_ - next_));
        for (int i = 0; i < n; ++i)
            writeCounterSample(buffer + qsizetype(i) * outputFormat_.sampleSize, next_ + i,
                               outputFormat_.sampleSize);
        next_ += n;
        return n;
    }

    bool isSeekable() const override { return true; }

    void seek(qint64 ms) override
    {
        const qint64 frame = ms * outputFormat_.sampleRate / 1000;
        next_ = qBound<qint64>(0, frame * outputFormat_.channels, total_);
    }

    qint64 position() const override { return framesToMs(next_); }
    qint64 length() const override { return framesToMs(total_); }
    void flush() override { ++flushes_; }

    // Changes the format and announces it, as a decoder does when its stream
    // changes.
    void changeFormat(const AudioFormat &format)
    {
        outputFormat_ = format;
        emit outputFormatChanged();
    }

    qint64 next() const { return next_; }
    int reads() const { return reads_; }
    int flushes() const { return flushes_; }

private:
    qint64 framesToMs(qint64 samples) const
    {
        return samples / outputFormat_.channels * 1000 / outputFormat_.sampleRate;
    }

    qint64 total_;
    qint64 next_ = 0;
    int reads_ = 0;
    int flushes_ = 0;
};

// Adds a constant to every 16-bit sample it passes, and counts the format
// notifications it hears and on which thread the last one ran.
class OffsetTransform : public AudioTransform
{
public:
    explicit OffsetTransform(qint16 offset = 0, QObject *parent = nullptr)
        : AudioTransform(parent), offset_(offset)
    {
    }

    int process(char *data, int samples) override
    {
        for (int i = 0; i < samples; ++i)
            setSample16(data, i, qint16(sample16(data, i) + offset_));
        return samples;
    }

    int notifications() const { return notifications_; }
    QThread *notificationThread() const { return notificationThread_; }

protected:
    void sourceFormatChanged() override
    {
        ++notifications_;
        notificationThread_ = QThread::currentThread();
        AudioTransform::sourceFormatChanged();
    }

private:
    qint16 offset_;
    int notifications_ = 0;
    QThread *notificationThread_ = nullptr;
};

} // namespace AudioTest
