/*
 * Soft-clips every sample with a fixed cubic and reads the threshold once per block. Stereo blocks
 * take the four-lane path while the switch is on, and all others take the per-sample loop.
 */
#include "filters/compressor.h"

#include "filters/audiovector.h"

#include <cmath>

namespace {

// The top of the cubic, √(0.9 / 0.33), as a float.
const float defaultThreshold = 1.651446f;
// 1 / 32767 as a float.
const float inverseFullScale = 3.0518509e-5f;

} // namespace

Compressor::Compressor(QObject *parent) : AudioFilter(parent), threshold_(defaultThreshold) { }

Compressor::~Compressor() = default;

void Compressor::reset()
{
    threshold_.store(defaultThreshold, std::memory_order_relaxed);
}

void Compressor::processAudioReal(AudioReal *data, int frames, int channels)
{
    const float threshold = this->threshold();
    const int samples = frames * channels;

    if (useNeon() && channels == 2) {
        using namespace AudioVector;
        const Float4 limit = splat(threshold);
        const Float4 scale = splat(inverseFullScale);
        const Float4 linear = splat(0.9f);
        const Float4 cubic = splat(0.11f);
        const Float4 fullScale = splat(32767.0f);
        const Float4 zero = splat(0.0f);
        const auto compress = [&](Float4 x) {
            const Float4 h = mul(x, scale);
            const Float4 curve = mul(sub(mul(h, linear), mul(mul(mul(h, h), h), cubic)), fullScale);
            const Float4 pinned = select(greaterOrEqual(h, zero), fullScale, sub(zero, fullScale));
            // A NaN sample fails both comparisons, so it is pinned to -32767, as in the scalar
            // loop.
            return select(lessOrEqual(abs(h), limit), curve, pinned);
        };
        int i = 0;
        for (; i + 4 <= samples; i += 4)
            store4(data + i, compress(load4(data + i)));
        // Handles the stereo frame left over when frames is odd.
        if (i < samples)
            store2(data + i, compress(load2(data + i)));
        return;
    }

    for (int i = 0; i < samples; ++i) {
        // Half of full scale, 16383.5, gives h 0.5 and 0.45 - 0.01375 = 0.43625 of full scale,
        // about 14295.
        const float h = data[i] * inverseFullScale;
        if (std::fabs(h) < threshold)
            data[i] = ((h * (h * h)) * -0.11f + h * 0.9f) * 32767.0f;
        else
            data[i] = h >= 0.0f ? 32767.0f : -32767.0f;
    }
}

float Compressor::threshold() const
{
    return threshold_.load(std::memory_order_relaxed);
}
