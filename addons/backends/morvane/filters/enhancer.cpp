#include "filters/enhancer.h"

#include "filters/audiovector.h"

#include <cmath>
#include <cstring>

Enhancer::Enhancer(QObject *parent)
    : Amplifier(parent), frequency_(0), defaultFrequency_(0), coefficient_(0.0f), filterState_()
{
}

Enhancer::~Enhancer() = default;

void Enhancer::reset()
{
    setGain(0, 0.0f);
    setGain(1, 0.0f);
    const int hz = clampedFrequency(defaultFrequency_);
    if (hz != frequency()) {
        frequency_.store(hz, std::memory_order_relaxed);
        updateCoefficient();
        emit frequencyChanged();
    }
    std::memset(filterState_, 0, sizeof filterState_);
}

void Enhancer::flush()
{
    std::memset(filterState_, 0, sizeof filterState_);
}

int Enhancer::frequency() const
{
    return frequency_.load(std::memory_order_relaxed);
}

void Enhancer::setFrequency(int hz)
{
    const int clamped = clampedFrequency(hz);
    if (clamped == frequency())
        return;
    frequency_.store(clamped, std::memory_order_relaxed);
    updateCoefficient();
    emit frequencyChanged();
}

int Enhancer::defaultFrequency() const
{
    return defaultFrequency_;
}

float Enhancer::coefficient() const
{
    return coefficient_.load(std::memory_order_relaxed);
}

void Enhancer::sourceFormatChanged()
{
    AudioTransform::sourceFormatChanged();
    const int hz = qMin(frequency(), inputFormat_.sampleRate / 2);
    if (hz <= 0) {
        frequency_.store(0, std::memory_order_relaxed);
        return;
    }
    frequency_.store(hz, std::memory_order_relaxed);
    updateCoefficient();
    emit frequencyChanged();
}

void Enhancer::setDefaultFrequency(int hz)
{
    defaultFrequency_ = hz;
}

int Enhancer::clampedFrequency(int hz) const
{
    return qBound(0, hz, inputFormat_.sampleRate / 2);
}

void Enhancer::updateCoefficient()
{
    const float angle = float(frequency()) * 3.1415927f / float(inputFormat_.sampleRate);
    coefficient_.store(std::sin(angle), std::memory_order_relaxed);
}

void Enhancer::processEnhancement(AudioReal *data, int frames, int channels, Output output)
{
    if (useNeon() && channels == 2)
        processVector(data, frames, output);
    else
        processScalar(data, frames, channels, output);
}

void Enhancer::processScalar(AudioReal *data, int frames, int channels, Output output)
{
    const float f = coefficient();
    // The state holds two channels; further channels pass unchanged.
    const int filtered = qMin(channels, 2);
    for (int c = 0; c < filtered; ++c) {
        const float g = gain(0);
        float low = filterState_[c][0];
        float band = filterState_[c][1];
        AudioReal *sample = data + c;
        for (int i = 0; i < frames; ++i, sample += channels) {
            const float x = *sample;
            low = low + f * band;
            const float high = x - low - band;
            band = band + f * high;
            *sample = x + g * (output == LowPass ? low : high);
        }
        filterState_[c][0] = low;
        filterState_[c][1] = band;
    }
}

// Two stereo frames per step, one frame in each pair of lanes. The filter is
// linear, so its state after the second frame, and the second frame's
// output, follow from the state before the first frame and the two inputs
// alone: lanes 0 and 1 compute the first frame, lanes 2 and 3 the second
// from the expanded recurrence, and the feedback path is one step long for
// every two frames instead of two. The expansion rounds differently from two
// single steps, by a few units in the last place.
void Enhancer::processVector(AudioReal *data, int frames, Output output)
{
    using namespace AudioVector;
    const float f = coefficient();
    const double d = f;
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d3 * d;
    const auto pairs = [](double first, double second) {
        return make(float(first), float(first), float(second), float(second));
    };
    // Low-pass outputs of both frames from the low and band states and the
    // first frame's input.
    const Float4 lowFromLow = pairs(1.0, 1.0 - d2);
    const Float4 lowFromBand = pairs(d, 2.0 * d - d2 - d3);
    const Float4 lowFromFirst = pairs(0.0, d2);
    // High-pass outputs: each frame's own input, plus these.
    const Float4 highFromLow = pairs(-1.0, -(1.0 - d - d2));
    const Float4 highFromBand = pairs(-(1.0 + d), -1.0 - d + 2.0 * d2 + d3);
    const Float4 highFromFirst = pairs(0.0, -(d + d2));
    // The band state after the second frame (lanes 2 and 3).
    const Float4 bandFromLow = splat(float(-2.0 * d + d2 + d3));
    const Float4 bandFromBand = splat(float(1.0 - 2.0 * d - 2.0 * d2 + 2.0 * d3 + d4));
    const Float4 bandFromFirst = splat(float(d - d2 - d3));
    const Float4 bandFromSecond = splat(f);

    const Float4 g = splat(gain(0));
    Float4 low =
            make(filterState_[0][0], filterState_[1][0], filterState_[0][0], filterState_[1][0]);
    Float4 band =
            make(filterState_[0][1], filterState_[1][1], filterState_[0][1], filterState_[1][1]);
    float *frame = data;
    int i = 0;
    for (; i + 1 < frames; i += 2, frame += 4) {
        const Float4 x = load4(frame);
        const Float4 first = lowPairTwice(x);
        const Float4 lows =
                add(add(mul(lowFromLow, low), mul(lowFromBand, band)), mul(lowFromFirst, first));
        const Float4 bands = add(
                add(add(mul(bandFromLow, low), mul(bandFromBand, band)), mul(bandFromFirst, first)),
                mul(bandFromSecond, x));
        if (output == LowPass) {
            store4(frame, add(x, mul(g, lows)));
        } else {
            const Float4 highs = add(add(add(x, mul(highFromLow, low)), mul(highFromBand, band)),
                                     mul(highFromFirst, first));
            store4(frame, add(x, mul(g, highs)));
        }
        low = highPairTwice(lows);
        band = highPairTwice(bands);
    }
    if (i < frames) {
        // The odd last frame: one plain step in lanes 0 and 1.
        const Float4 fs = splat(f);
        const Float4 x = load2(frame);
        low = add(low, mul(fs, band));
        const Float4 high = sub(sub(x, band), low);
        band = add(band, mul(fs, high));
        store2(frame, add(x, mul(g, output == LowPass ? low : high)));
    }
    float values[4];
    store4(values, low);
    filterState_[0][0] = values[0];
    filterState_[1][0] = values[1];
    store4(values, band);
    filterState_[0][1] = values[0];
    filterState_[1][1] = values[1];
}

int Enhancer::processInt16(char *data, int samples, Output output)
{
    if (!isEnabled())
        return samples;
    const int channels = inputFormat_.channels;
    if (channels <= 0)
        return samples;
    const int frames = samples / channels;
    const float f = coefficient();
    const float g = gain(0);
    qint16 *block = reinterpret_cast<qint16 *>(data);
    const int filtered = qMin(channels, 2);
    for (int c = 0; c < filtered; ++c) {
        float low = filterState_[c][0];
        float band = filterState_[c][1];
        qint16 *sample = block + c;
        for (int i = 0; i < frames; ++i, sample += channels) {
            const float x = float(*sample);
            low = low + f * band;
            const float high = x - low - band;
            band = band + f * high;
            const int y = int(*sample) + qRound(g * (output == LowPass ? low : high));
            *sample = qint16(qBound(-32767, y, 32767));
        }
        filterState_[c][0] = low;
        filterState_[c][1] = band;
    }
    return samples;
}
