/*
 * Holds the process-wide vector-path switch and converts samples between int16 and AudioReal,
 * taking the vector path when the switch is on.
 */
#include "audioreal.h"

#include "audiovector.h"

#include <atomic>

namespace {
// Starts on; each conversion reads it once when it begins.
std::atomic<bool> useNeonSwitch{ true };
}

bool useNeon()
{
    return useNeonSwitch.load(std::memory_order_relaxed);
}

void setUseNeon(bool enabled)
{
    useNeonSwitch.store(enabled, std::memory_order_relaxed);
}

void convertToAudioReal(AudioReal *dst, const qint16 *src, int count)
{
    int i = 0;
    if (useNeon()) {
        // Groups of four take the vector path and the scalar loop finishes the rest: 10 samples
        // give 8 vector and 2 scalar.
        for (; i + 4 <= count; i += 4)
            AudioVector::store4(dst + i, AudioVector::fromInt16(src + i));
    }
    for (; i < count; ++i)
        dst[i] = AudioReal(src[i]);
}

void convertFromAudioReal(qint16 *dst, const AudioReal *src, int count)
{
    int i = 0;
    if (useNeon()) {
        for (; i + 4 <= count; i += 4)
            AudioVector::toInt16Saturated(dst + i, AudioVector::load4(src + i));
    }
    for (; i < count; ++i)
        dst[i] = audioRealToInt16(src[i]);
}
