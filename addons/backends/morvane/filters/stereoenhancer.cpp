#include "filters/stereoenhancer.h"

#include "filters/audiovector.h"

StereoEnhancer::StereoEnhancer(QObject *parent) : Amplifier(parent), monoMixEnabled_(false) { }

StereoEnhancer::~StereoEnhancer() = default;

void StereoEnhancer::processAudioReal(AudioReal *data, int frames, int channels)
{
    if (channels != 2)
        return;

    // Side factor g and mid factor h, chosen once per block. Up to 100 percent
    // the mid signal stays and the side signal shrinks; above it the mid
    // signal shrinks as the side grows.
    const float v = gain(0);
    float g;
    float h;
    if (monoMixEnabled()) {
        g = 0.0f;
        h = 0.5f;
    } else if (v + 1.0f < 2.0f) {
        g = v * 0.5f;
        h = 0.5f;
    } else {
        const float inverse = 1.0f / (v + 1.0f);
        g = v * inverse;
        h = inverse;
    }

    const int samples = frames * 2;
    int i = 0;
    if (useNeon()) {
        using namespace AudioVector;
        const Float4 side = splat(g);
        const Float4 mid = splat(h);
        // Two frames per step: (L, R) beside (R, L) gives L + R in both lanes
        // and L − R, R − L; h × (L + R) + g × (R − L) is R' exactly.
        for (; i + 4 <= samples; i += 4) {
            const Float4 x = load4(data + i);
            const Float4 swapped = swapPairs(x);
            store4(data + i, add(mul(mid, add(x, swapped)), mul(side, sub(x, swapped))));
        }
        if (i < samples) {
            const Float4 x = load2(data + i);
            const Float4 swapped = swapPairs(x);
            store2(data + i, add(mul(mid, add(x, swapped)), mul(side, sub(x, swapped))));
            i += 2;
        }
    }
    for (; i < samples; i += 2) {
        const float left = data[i];
        const float right = data[i + 1];
        const float sum = h * (left + right);
        const float difference = g * (left - right);
        data[i] = sum + difference;
        data[i + 1] = sum - difference;
    }
}

bool StereoEnhancer::monoMixEnabled() const
{
    return monoMixEnabled_.load(std::memory_order_relaxed);
}

void StereoEnhancer::setMonoMixEnabled(bool enabled)
{
    if (enabled == monoMixEnabled())
        return;
    monoMixEnabled_.store(enabled, std::memory_order_relaxed);
    emit monoMixEnabledChanged();
}
