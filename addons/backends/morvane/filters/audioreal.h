#pragma once

#include <QtGlobal>

// The sample type of the DSP filters: a 32-bit float holding the 16-bit sample
// value unscaled, so full scale is ±32767.0 and not ±1.0. Every level constant
// of the filters is on that scale. A block of AudioReal is interleaved exactly
// like the 16-bit block it came from.
typedef float AudioReal;

// The process-wide switch between the vector paths (NEON on the phone, SSE2 on
// x86-64) and the scalar paths of the filters and the conversions. On at start.
// The conversions consult it on every call, each filter on every block; it may
// be flipped from any thread.
bool useNeon();
void setUseNeon(bool enabled);

// Flush-to-zero and denormals-are-zero for the calling thread's float unit.
// A recursive filter fed silence decays toward zero through denormal numbers,
// which the processor handles tens of times slower than normal ones; the
// playback thread turns both on before it runs any filter. The filters'
// results differ only below the smallest normal float (about 1.2e-38), far
// under anything that reaches 16 bits. Answers whether the setting took
// effect (false where the platform has no such mode).
bool setDenormalsFlushedToZero(bool enabled);
bool denormalsFlushedToZero();

// Each 16-bit sample becomes the float of the same value; exact in both paths.
void convertToAudioReal(AudioReal *dst, const qint16 *src, int count);

// Back to 16 bits. The scalar rule truncates toward zero (NaN gives 0) and
// clamps to -32767 … +32767, so it never produces -32768. The vector rule,
// used for the leading count - count % 4 samples while useNeon() is on,
// truncates toward zero and saturates to -32768 … +32767; the remaining
// samples follow the scalar rule.
void convertFromAudioReal(qint16 *dst, const AudioReal *src, int count);

// The scalar rule for one sample, for the filters' own 16-bit loops.
inline qint16 audioRealToInt16(AudioReal value)
{
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32767.0f)
        return -32767;
    if (value != value) // NaN
        return 0;
    return qint16(value);
}
