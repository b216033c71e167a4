#pragma once

#include "graph/audioformat.h"
#include "filters/audioreal.h"
#include "graph/audiosource.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QVector>

#include <cmath>
#include <cstring>

// Signals, measurements and a block source for the filter tests.
namespace FilterTest {

// Sets the process-wide vector switch for the life of the scope.
class UseNeonScope
{
public:
    explicit UseNeonScope(bool enabled) : saved_(useNeon()) { setUseNeon(enabled); }
    ~UseNeonScope() { setUseNeon(saved_); }
    UseNeonScope(const UseNeonScope &) = delete;
    UseNeonScope &operator=(const UseNeonScope &) = delete;

private:
    bool saved_;
};

// A sine of the given peak level on every channel; channel c is shifted by
// c × phaseStep radians so that the channels differ.
inline QVector<AudioReal> sine(double frequency, double amplitude, int frames, int channels = 2,
                               int rate = 44100, double phaseStep = 0.0)
{
    QVector<AudioReal> block(qsizetype(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double phase = 2.0 * M_PI * frequency * i / rate + c * phaseStep;
            block[i * channels + c] = AudioReal(amplitude * std::sin(phase));
        }
    }
    return block;
}

// Reproducible white noise within ±amplitude, in whole sample values like a
// decoded stream.
inline QVector<AudioReal> noise(int samples, double amplitude, quint32 seed = 509)
{
    QRandomGenerator random(seed);
    QVector<AudioReal> block(samples);
    for (AudioReal &value : block)
        value = AudioReal(std::round((random.generateDouble() * 2.0 - 1.0) * amplitude));
    return block;
}

// Root mean square of one channel from frame `first` on.
inline double rms(const QVector<AudioReal> &block, int channels, int channel, int first = 0)
{
    const int frames = int(block.size()) / channels;
    double sum = 0.0;
    for (int i = first; i < frames; ++i) {
        const double value = block[i * channels + channel];
        sum += value * value;
    }
    return std::sqrt(sum / qMax(1, frames - first));
}

inline double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

inline double peak(const QVector<AudioReal> &block)
{
    double result = 0.0;
    for (AudioReal value : block)
        result = qMax(result, std::fabs(double(value)));
    return result;
}

// Hands a block to a filter in pieces of `piece` frames, as the chain would.
template<typename Filter>
void processInPieces(Filter &filter, QVector<AudioReal> &block, int channels, int piece)
{
    const int frames = int(block.size()) / channels;
    for (int first = 0; first < frames; first += piece)
        filter.processAudioReal(block.data() + qsizetype(first) * channels,
                                qMin(piece, frames - first), channels);
}

// The largest difference between two blocks of the same size.
inline double maxDifference(const QVector<AudioReal> &a, const QVector<AudioReal> &b)
{
    double result = 0.0;
    for (int i = 0; i < a.size(); ++i)
        result = qMax(result, std::fabs(double(a[i]) - double(b[i])));
    return result;
}

inline QByteArray int16Bytes(const QVector<qint16> &samples)
{
    return QByteArray(reinterpret_cast<const char *>(samples.constData()), int(samples.size() * 2));
}

inline QVector<qint16> int16Samples(const QByteArray &bytes)
{
    QVector<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// Every 16-bit value once, -32768 … 32767, followed by `extra` random ones.
inline QVector<qint16> everyInt16Value(int extra = 0)
{
    QVector<qint16> values;
    for (int v = -32768; v <= 32767; ++v)
        values.append(qint16(v));
    QRandomGenerator random(7);
    for (int i = 0; i < extra; ++i)
        values.append(qint16(random.bounded(-32768, 32768)));
    return values;
}

// A source that delivers the 16-bit samples it was given, in the requested
// pieces, then nothing.
class BlockSource : public AudioSource
{
public:
    explicit BlockSource(const QVector<qint16> &samples, const AudioFormat &format = AudioFormat())
        : samples_(samples)
    {
        outputFormat_ = format;
    }

    int read(char *buffer, int samples) override
    {
        const int n = qBound(0, samples, int(samples_.size()) - next_);
        if (n > 0)
            std::memcpy(buffer, samples_.constData() + next_, size_t(n) * 2);
        next_ += n;
        return n;
    }

    void changeFormat(const AudioFormat &format)
    {
        outputFormat_ = format;
        emit outputFormatChanged();
    }

private:
    QVector<qint16> samples_;
    int next_ = 0;
};

} // namespace FilterTest
