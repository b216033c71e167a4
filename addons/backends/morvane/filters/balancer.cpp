/*
 * Multiplies each sample by a channel gain derived from the balance, which is read once per block
 * so a block never mixes two settings.
 */
#include "filters/balancer.h"

#include "filters/audiovector.h"

Balancer::Balancer(QObject *parent) : AudioFilter(parent), stereoBalance_(0.0f) { }

Balancer::~Balancer() = default;

void Balancer::reset()
{
    stereoBalance_.store(0.0f, std::memory_order_relaxed);
}

void Balancer::processAudioReal(AudioReal *data, int frames, int channels)
{
    const float b = stereoBalance();
    // Only the attenuated side changes: balance +40 gives left 1 + 40 × -0.01 = 0.6 and right 1.0.
    const float left = b > 0.0f ? 1.0f + b * -0.01f : 1.0f;
    const float right = b < 0.0f ? 1.0f + b * 0.01f : 1.0f;

    if (useNeon() && channels == 2) {
        using namespace AudioVector;
        const Float4 gains = make(left, right, left, right);
        const int samples = frames * 2;
        int i = 0;
        for (; i + 4 <= samples; i += 4)
            store4(data + i, mul(gains, load4(data + i)));
        // An odd frame count leaves one stereo frame: frames 3 is six samples, one group of four,
        // then these two.
        if (i < samples)
            store2(data + i, mul(gains, load2(data + i)));
        return;
    }

    // Even channels (0, 2, …) take the left gain, odd ones the right.
    AudioReal *sample = data;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c, ++sample)
            *sample *= (c & 1) ? right : left;
    }
}

float Balancer::stereoBalance() const
{
    return stereoBalance_.load(std::memory_order_relaxed);
}

void Balancer::setStereoBalance(float balance)
{
    if (balance == stereoBalance())
        return;
    stereoBalance_.store(balance, std::memory_order_relaxed);
    emit stereoBalanceChanged();
}
