/*
 * Holds the process-wide switch between vector and scalar paths, the calling thread's denormal
 * mode, and the block conversions between 16-bit samples and AudioReal. Each conversion reads the
 * switch once per call and, when it is on, handles groups of four through AudioVector before
 * finishing the rest with the scalar rule.
 */
#include "filters/audioreal.h"

#include "filters/audiovector.h"

#include <atomic>

#if defined(__SSE__) || defined(_M_X64)
#    include <xmmintrin.h>
#    define MORVANE_HAS_MXCSR 1
#endif

namespace {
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

namespace {
#if defined(MORVANE_HAS_MXCSR)
// Bit 15 flushes denormal results to zero, bit 6 reads denormal inputs as zero.
constexpr unsigned int denormalBits = 0x8040;
#elif defined(__aarch64__)
// FPCR.FZ does both on ARMv8.
constexpr quint64 denormalBits = quint64(1) << 24;
#endif
} // namespace

bool setDenormalsFlushedToZero(bool enabled)
{
#if defined(MORVANE_HAS_MXCSR)
    const unsigned int csr = _mm_getcsr();
    // Read-modify-write, so the rest of the control register, such as the rounding mode and
    // exception masks, stays as it was.
    _mm_setcsr(enabled ? (csr | denormalBits) : (csr & ~denormalBits));
    return true;
#elif defined(__aarch64__)
    quint64 fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr = enabled ? (fpcr | denormalBits) : (fpcr & ~denormalBits);
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
    return true;
#else
    Q_UNUSED(enabled);
    return false;
#endif
}

bool denormalsFlushedToZero()
{
#if defined(MORVANE_HAS_MXCSR)
    return (_mm_getcsr() & denormalBits) == denormalBits;
#elif defined(__aarch64__)
    quint64 fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr & denormalBits) != 0;
#else
    return false;
#endif
}

void convertToAudioReal(AudioReal *dst, const qint16 *src, int count)
{
    int i = 0;
    if (useNeon()) {
        // With count 10 and the switch on, this loop covers samples 0 to 7 and the scalar loop
        // below covers samples 8 and 9.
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
