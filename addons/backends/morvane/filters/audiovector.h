#pragma once

#include <QtGlobal>

#include <cmath>
#include <cstring>

// Four float lanes for the vector paths of the filters and conversions. The
// engine was written for ARM NEON; on x86-64 the same computations run on
// SSE2, and elsewhere on plain arrays that follow the same rules (the
// compiler vectorises what it can). Stateful filters keep a stereo frame in
// lanes 0 and 1; stateless ones take two frames per step.
//
// Every operation works lane by lane with ordinary IEEE single precision, so
// a vector path gives bit for bit what the scalar code gives for the same
// order of operations. Loads and stores have no alignment requirement.

#if defined(__SSE2__) && !defined(MORVANE_PORTABLE_VECTORS)
#    define MORVANE_VECTOR_SSE2 1
#    include <emmintrin.h>
#endif

namespace AudioVector {

#ifdef MORVANE_VECTOR_SSE2

struct Float4
{
    __m128 v;
};

inline Float4 splat(float value)
{
    return { _mm_set1_ps(value) };
}
// Lanes 0, 1, 2, 3 in that order.
inline Float4 make(float a, float b, float c, float d)
{
    return { _mm_setr_ps(a, b, c, d) };
}
inline Float4 load4(const float *p)
{
    return { _mm_loadu_ps(p) };
}
inline void store4(float *p, Float4 a)
{
    _mm_storeu_ps(p, a.v);
}
// Lanes 0 and 1 from p; lanes 2 and 3 zero.
inline Float4 load2(const float *p)
{
    return { _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(p)) };
}
inline void store2(float *p, Float4 a)
{
    _mm_storel_pi(reinterpret_cast<__m64 *>(p), a.v);
}
inline float lane0(Float4 a)
{
    return _mm_cvtss_f32(a.v);
}
inline Float4 add(Float4 a, Float4 b)
{
    return { _mm_add_ps(a.v, b.v) };
}
inline Float4 sub(Float4 a, Float4 b)
{
    return { _mm_sub_ps(a.v, b.v) };
}
inline Float4 mul(Float4 a, Float4 b)
{
    return { _mm_mul_ps(a.v, b.v) };
}
inline Float4 abs(Float4 a)
{
    return { _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v) };
}
// Lane-wise maximum; with a NaN in `a` the lane takes `b`.
inline Float4 max(Float4 a, Float4 b)
{
    return { _mm_max_ps(a.v, b.v) };
}
// Masks: all bits set in the lanes where the comparison holds.
inline Float4 lessThan(Float4 a, Float4 b)
{
    return { _mm_cmplt_ps(a.v, b.v) };
}
inline Float4 lessOrEqual(Float4 a, Float4 b)
{
    return { _mm_cmple_ps(a.v, b.v) };
}
inline Float4 greaterThan(Float4 a, Float4 b)
{
    return { _mm_cmpgt_ps(a.v, b.v) };
}
inline Float4 greaterOrEqual(Float4 a, Float4 b)
{
    return { _mm_cmpge_ps(a.v, b.v) };
}
// `a` where the mask is set, else `b`.
inline Float4 select(Float4 mask, Float4 a, Float4 b)
{
    return { _mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v)) };
}
// Lanes (1, 0, 3, 2): the other channel of each stereo frame.
inline Float4 swapPairs(Float4 a)
{
    return { _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 0, 1)) };
}
// Lanes (0, 1, 0, 1): the first stereo frame twice.
inline Float4 lowPairTwice(Float4 a)
{
    return { _mm_movelh_ps(a.v, a.v) };
}
// Lanes (2, 3, 2, 3): the second stereo frame twice.
inline Float4 highPairTwice(Float4 a)
{
    return { _mm_movehl_ps(a.v, a.v) };
}
// About 12 significant bits, without a refinement step (NEON's estimate has
// about 8; both are meant for a limiter, not for exact division).
inline Float4 reciprocalEstimate(Float4 a)
{
    return { _mm_rcp_ps(a.v) };
}

// Four 16-bit samples to floats; exact.
inline Float4 fromInt16(const qint16 *src)
{
    qint64 bits;
    std::memcpy(&bits, src, sizeof bits);
    const __m128i words = _mm_cvtsi64_si128(bits);
    // Sign-extend by placing each word in the high half and shifting back.
    const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
    return { _mm_cvtepi32_ps(ints) };
}

// Four floats to 16 bits: truncation toward zero, saturation to
// -32768 … +32767, NaN to 0 (what NEON's conversion and narrowing give).
inline void toInt16Saturated(qint16 *dst, Float4 a)
{
    const __m128 ordered = _mm_cmpord_ps(a.v, a.v);
    __m128 clamped = _mm_and_ps(a.v, ordered);
    clamped = _mm_min_ps(_mm_max_ps(clamped, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i ints = _mm_cvttps_epi32(clamped);
    const qint64 bits = _mm_cvtsi128_si64(_mm_packs_epi32(ints, ints));
    std::memcpy(dst, &bits, sizeof bits);
}

#else // portable lanes

struct Float4
{
    float v[4];
};

namespace Detail {
template<typename Op>
inline Float4 lanewise(Float4 a, Float4 b, Op op)
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = op(a.v[i], b.v[i]);
    return r;
}
inline float maskValue(bool set)
{
    const quint32 bits = set ? 0xffffffffu : 0u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline bool isSet(float mask)
{
    quint32 bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return bits != 0;
}
} // namespace Detail

inline Float4 splat(float value)
{
    return { { value, value, value, value } };
}
inline Float4 make(float a, float b, float c, float d)
{
    return { { a, b, c, d } };
}
inline Float4 load4(const float *p)
{
    Float4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline void store4(float *p, Float4 a)
{
    std::memcpy(p, a.v, sizeof a.v);
}
inline Float4 load2(const float *p)
{
    Float4 r = { { 0.0f, 0.0f, 0.0f, 0.0f } };
    std::memcpy(r.v, p, 2 * sizeof(float));
    return r;
}
inline void store2(float *p, Float4 a)
{
    std::memcpy(p, a.v, 2 * sizeof(float));
}
inline float lane0(Float4 a)
{
    return a.v[0];
}
inline Float4 add(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return x + y; });
}
inline Float4 sub(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return x - y; });
}
inline Float4 mul(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return x * y; });
}
inline Float4 abs(Float4 a)
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = std::fabs(a.v[i]);
    return r;
}
inline Float4 max(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline Float4 lessThan(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return Detail::maskValue(x < y); });
}
inline Float4 lessOrEqual(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return Detail::maskValue(x <= y); });
}
inline Float4 greaterThan(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return Detail::maskValue(x > y); });
}
inline Float4 greaterOrEqual(Float4 a, Float4 b)
{
    return Detail::lanewise(a, b, [](float x, float y) { return Detail::maskValue(x >= y); });
}
inline Float4 select(Float4 mask, Float4 a, Float4 b)
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = Detail::isSet(mask.v[i]) ? a.v[i] : b.v[i];
    return r;
}
inline Float4 swapPairs(Float4 a)
{
    return { { a.v[1], a.v[0], a.v[3], a.v[2] } };
}
inline Float4 lowPairTwice(Float4 a)
{
    return { { a.v[0], a.v[1], a.v[0], a.v[1] } };
}
inline Float4 highPairTwice(Float4 a)
{
    return { { a.v[2], a.v[3], a.v[2], a.v[3] } };
}
inline Float4 reciprocalEstimate(Float4 a)
{
    Float4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = 1.0f / a.v[i];
    return r;
}
inline Float4 fromInt16(const qint16 *src)
{
    return { { float(src[0]), float(src[1]), float(src[2]), float(src[3]) } };
}
inline void toInt16Saturated(qint16 *dst, Float4 a)
{
    for (int i = 0; i < 4; ++i) {
        const float x = a.v[i];
        dst[i] = x != x ? 0 : x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : qint16(x);
    }
}

#endif

} // namespace AudioVector
