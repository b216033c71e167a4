#include "filters/volumeamplifier.h"

#include "filters/audiovector.h"

#include <algorithm>
#include <cmath>

VolumeAmplifier::VolumeAmplifier(QObject *parent)
    : Amplifier(parent),
      antiClipEnabled_(false),
      antiClipThreshold_(1.0f),
      clipLimit_(32767.0f),
      inverseClipLimit_(1.0f / 32767.0f)
{
    setVolume(100.0f);
    storeThreshold(1.0f);
    emit antiClipThresholdChanged();
}

VolumeAmplifier::~VolumeAmplifier() = default;

void VolumeAmplifier::reset()
{
    setVolume(100.0f);
    setAntiClipEnabled(false);
    setAntiClipThreshold(1.0f);
}

int VolumeAmplifier::process(char *data, int samples)
{
    if (!isEnabled())
        return samples;
    const float g = gain(0);
    qint16 *block = reinterpret_cast<qint16 *>(data);
    for (int i = 0; i < samples; ++i)
        block[i] = audioRealToInt16(g * float(block[i]));
    return samples;
}

void VolumeAmplifier::processAudioReal(AudioReal *data, int frames, int channels)
{
    const int samples = frames * channels;
    if (antiClipEnabled()) {
        if (useNeon() && channels == 2)
            limitVector(data, frames);
        else
            limitScalar(data, frames, channels);
        return;
    }

    const float g = gain(0);
    int i = 0;
    if (useNeon() && channels == 2) {
        using namespace AudioVector;
        const Float4 gains = splat(g);
        for (; i + 4 <= samples; i += 4)
            store4(data + i, mul(gains, load4(data + i)));
    }
    for (; i < samples; ++i)
        data[i] *= g;
}

void VolumeAmplifier::limitScalar(AudioReal *data, int frames, int channels)
{
    for (int c = 0; c < channels; ++c) {
        // Each channel starts from the gain the previous one may have lowered.
        const float startGain = gain(0);
        float g = startGain;
        const float limit = clipLimit();
        const float inverseLimit = inverseClipLimit();
        AudioReal *sample = data + c;
        for (int i = 0; i < frames; ++i, sample += channels) {
            float y = g * *sample;
            const float magnitude = std::fabs(y);
            if (magnitude > limit) {
                const float m = 1.0f / (magnitude * inverseLimit);
                y = m * y;
                g = g * m;
            }
            *sample = y;
        }
        // A volume set while the block ran is the user's and wins over the
        // lowered gain, which was worked out from the old one.
        if (g != startGain && exchangeGain(0, startGain, g))
            emit volumeChanged();
    }
}

void VolumeAmplifier::limitVector(AudioReal *data, int frames)
{
    using namespace AudioVector;
    const float startGain = gain(0);
    const int samples = frames * 2;

    // Most blocks never come near the limit. Rounding keeps the order of
    // magnitudes, so when the loudest sample stays within the limit at this
    // gain every frame does, the limiter would scale each by exactly 1 and
    // the gain would stay: a plain multiplication gives the same samples
    // without carrying the gain from frame to frame. A NaN sample never
    // limits and is left out of the peak.
    Float4 loudest = splat(0.0f);
    int i = 0;
    for (; i + 4 <= samples; i += 4)
        loudest = max(abs(load4(data + i)), loudest);
    if (i < samples)
        loudest = max(abs(load2(data + i)), loudest);
    float lanes[4];
    store4(lanes, loudest);
    const float peakSample = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    if (std::fabs(startGain) * peakSample <= clipLimit()) {
        const Float4 gains = splat(startGain);
        for (i = 0; i + 4 <= samples; i += 4)
            store4(data + i, mul(gains, load4(data + i)));
        if (i < samples)
            store2(data + i, mul(gains, load2(data + i)));
        return;
    }

    const Float4 limit = splat(clipLimit());
    const Float4 inverseLimit = splat(inverseClipLimit());
    const Float4 one = splat(1.0f);
    // The gain sits in both lanes; both channels are limited together by the
    // louder one, with a reciprocal estimate instead of a division, so the
    // result lands close to the limit rather than on it.
    Float4 g = splat(startGain);
    float *frame = data;
    for (int i = 0; i < frames; ++i, frame += 2) {
        const Float4 y = mul(g, load2(frame));
        const Float4 magnitude = abs(y);
        const Float4 peak = max(magnitude, swapPairs(magnitude));
        const Float4 s =
                select(greaterThan(peak, limit), reciprocalEstimate(mul(peak, inverseLimit)), one);
        store2(frame, mul(s, y));
        g = mul(s, g);
    }
    const float lowered = lane0(g);
    if (lowered != startGain && exchangeGain(0, startGain, lowered)) {
        exchangeGain(1, startGain, lowered);
        emit volumeChanged();
    }
}

bool VolumeAmplifier::antiClipEnabled() const
{
    return antiClipEnabled_.load(std::memory_order_relaxed);
}

void VolumeAmplifier::setAntiClipEnabled(bool enabled)
{
    if (enabled == antiClipEnabled())
        return;
    antiClipEnabled_.store(enabled, std::memory_order_relaxed);
    emit antiClipEnabledChanged();
}

float VolumeAmplifier::antiClipThreshold() const
{
    return antiClipThreshold_.load(std::memory_order_relaxed);
}

void VolumeAmplifier::setAntiClipThreshold(float threshold)
{
    if (threshold == antiClipThreshold())
        return;
    storeThreshold(threshold);
    emit antiClipThresholdChanged();
}

float VolumeAmplifier::clipLimit() const
{
    return clipLimit_.load(std::memory_order_relaxed);
}

float VolumeAmplifier::inverseClipLimit() const
{
    return inverseClipLimit_.load(std::memory_order_relaxed);
}

void VolumeAmplifier::storeThreshold(float threshold)
{
    antiClipThreshold_.store(threshold, std::memory_order_relaxed);
    const float limit = threshold * 32767.0f;
    clipLimit_.store(limit, std::memory_order_relaxed);
    inverseClipLimit_.store(1.0f / limit, std::memory_order_relaxed);
}
