#pragma once

#include "graph/audioformat.h"
#include "graph/audiosource.h"

#include <QtEndian>
#include <QtGlobal>

#include <atomic>
#include <cmath>

namespace AudioTest {

// A 440 Hz sine in the engine's format (44100 Hz, 16-bit signed little-endian
// stereo) for driving the endpoint worker: `toneSamples` samples of tone
// (endless when negative), then either the end of the stream or endless
// silence. The worker reads it on the playback thread while the test watches
// the counters on its own.
class SineSource : public AudioSource
{
public:
    enum Tail { EndAfterTone, SilenceAfterTone };

    explicit SineSource(qint64 toneSamples = -1, double amplitude = 0.5, Tail tail = EndAfterTone,
                        QObject *parent = nullptr)
        : AudioSource(parent), toneSamples_(toneSamples), amplitude_(amplitude), tail_(tail)
    {
        outputFormat_ = AudioFormat::engineDefault();
    }

    int read(char *buffer, int samples) override
    {
        reads_.fetch_add(1);
        const qint64 first = delivered_.load();
        qint64 n = samples;
        if (toneSamples_ >= 0 && tail_ == EndAfterTone)
            n = qBound(qint64(0), toneSamples_ - first, qint64(samples));
        auto *out = reinterpret_cast<uchar *>(buffer);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 index = first + i;
            qint16 value = 0;
            if (toneSamples_ < 0 || index < toneSamples_) {
                const qint64 frame = index / 2;
                value = qint16(
                        std::lround(amplitude_ * 32767.0
                                    * std::sin(2.0 * M_PI * 440.0 * double(frame) / 44100.0)));
            }
            qToLittleEndian(value, out + 2 * i);
        }
        delivered_.fetch_add(n);
        return int(n);
    }

    // Samples handed out so far, tone and silence.
    qint64 delivered() const { return delivered_.load(); }
    int reads() const { return reads_.load(); }
    // Whether every sample of the tone has been handed out.
    bool toneDelivered() const { return toneSamples_ >= 0 && delivered_.load() >= toneSamples_; }

private:
    const qint64 toneSamples_;
    const double amplitude_;
    const Tail tail_;
    std::atomic<qint64> delivered_{ 0 };
    std::atomic<int> reads_{ 0 };
};

// Samples of CD audio in `ms` milliseconds.
constexpr qint64 samplesOfMs(qint64 ms)
{
    return ms * 44100 / 1000 * 2;
}

} // namespace AudioTest
