/*
 * Turns the stored gains and pre-amplification into section coefficients at the start of each
 * block, then runs the block through the ten sections in cascade. The setters only store a value
 * and raise a flag. runPendingUpdates is called first by both processing entries; it recomputes
 * the coefficients, and a gain change also clears the histories. The real-valued path takes the
 * vector routine for stereo with NEON and the scalar routine otherwise. The 16-bit path hands
 * whole frames, with this filter, to the chain's 16-bit helper.
 */
#include "filters/parametricequalizer.h"

#include "filters/audiofilterchain.h"
#include "filters/audiovector.h"

#include <cmath>
#include <cstring>

namespace {

// Octave spacing: band n sits at 32 × 2^n Hz, so band 9 is 16384 Hz.
const float bandFrequencies[ParametricEqualizer::BandCount] = { 32.0f,   64.0f,   128.0f,  256.0f,
                                                                512.0f,  1024.0f, 2048.0f, 4096.0f,
                                                                8192.0f, 16384.0f };
// Close to √2; computeCoefficients divides sin(w0) by 2 × bandQ = 2.828.
const float bandQ = 1.414f;

// 2π as the nearest float, widened.
const double twoPi = 6.2831854820251465;

} // namespace

// The full update starts raised, so the first block computes the coefficients from the input
// format before it filters. Until then every coefficient and history is zero.
ParametricEqualizer::ParametricEqualizer(QObject *parent)
    : AudioFilter(parent),
      fullUpdatePending_(true),
      gainUpdatePending_(false),
      alpha_(),
      xHistory_(),
      yHistory_(),
      aCoefficients_(),
      bCoefficients_(),
      minusTwoCos_(),
      normalized_()
{
    // Every band starts at 0 dB, and each channel at a linear pre-amplification of 1.0, which
    // reads as 100 percent.
    for (int c = 0; c < ChannelCount; ++c) {
        for (int band = 0; band < BandCount; ++band)
            gainDB_[c][band].store(0.0f, std::memory_order_relaxed);
        preAmpLinear_[c].store(1.0f, std::memory_order_relaxed);
    }
}

ParametricEqualizer::~ParametricEqualizer() = default;

// Leaves the coefficients and both update flags as they are. runPendingUpdates calls it after each
// full update, so old histories never meet new coefficients.
void ParametricEqualizer::flush()
{
    std::memset(xHistory_, 0, sizeof xHistory_);
    std::memset(yHistory_, 0, sizeof yHistory_);
}

int ParametricEqualizer::process(char *data, int samples)
{
    // Disabled: the block passes unchanged, and pending updates wait for an enabled block.
    if (!isEnabled())
        return samples;
    runPendingUpdates();
    // The guard avoids a division by zero. samples / channels counts whole frames; for example,
    // 1024 stereo samples are 512 frames.
    const int channels = inputFormat_.channels;
    if (channels > 0) {
        AudioFilterChain::processRealFilterOnInt16(reinterpret_cast<qint16 *>(data),
                                                   samples / channels, channels, this, nullptr);
    }
    return samples;
}

void ParametricEqualizer::processAudioReal(AudioReal *data, int frames, int channels)
{
    runPendingUpdates();
    // The vector routine carries exactly two lanes of state, so any other channel count goes
    // through the scalar routine.
    if (useNeon() && channels == 2)
        processVector(data, frames);
    else
        processScalar(data, frames, channels);
}

int ParametricEqualizer::bandsCount() const
{
    return BandCount;
}

QVariantList ParametricEqualizer::frequencies() const
{
    QVariantList list;
    for (float frequency : bandFrequencies)
        list.append(QVariant::fromValue(frequency));
    return list;
}

float ParametricEqualizer::gainDB(int band, int channel) const
{
    if (!validBand(band) || !validChannel(channel))
        return 0.0f;
    return gainDB_[channel][band].load(std::memory_order_relaxed);
}

void ParametricEqualizer::setGainDB(int band, int channel, float dBvalue)
{
    if (!validBand(band) || !validChannel(channel))
        return;
    // A value fuzzily equal to the stored one changes nothing and emits nothing.
    if (qFuzzyCompare(dBvalue, gainDB_[channel][band].load(std::memory_order_relaxed)))
        return;
    gainDB_[channel][band].store(dBvalue, std::memory_order_relaxed);
    // Release after the gain store pairs with the acquire exchange in runPendingUpdates, so the
    // playback thread sees the new gain once it sees the flag.
    fullUpdatePending_.store(true, std::memory_order_release);
    emit gainDBChanged();
}

float ParametricEqualizer::gainDB(int band) const
{
    return gainDB(band, 0);
}

void ParametricEqualizer::setGainDB(int band, float dBvalue)
{
    if (!validBand(band))
        return;
    // Each call checks and emits on its own, so gainDBChanged fires twice, once, or not at all
    // when both channels already held the value.
    setGainDB(band, 0, dBvalue);
    setGainDB(band, 1, dBvalue);
}

float ParametricEqualizer::preAmp(int channel) const
{
    if (!validChannel(channel))
        return 0.0f;
    // Linear to percent: 1.0 reads 100, 0.5 reads 50.
    return 100.0f * preAmpLinear_[channel].load(std::memory_order_relaxed);
}

void ParametricEqualizer::setPreAmp(int channel, float value)
{
    if (!validChannel(channel))
        return;
    // Percent to linear in double: 150 becomes 1.5.
    storePreAmpLinear(channel, float(double(value) * 0.01));
}

float ParametricEqualizer::preAmp() const
{
    return preAmp(0);
}

void ParametricEqualizer::setPreAmp(float value)
{
    setPreAmp(0, value);
    setPreAmp(1, value);
}

float ParametricEqualizer::preAmpDB(int channel) const
{
    const double linear =
            validChannel(channel) ? preAmpLinear_[channel].load(std::memory_order_relaxed) : 0.0;
    // Twenty times log10 of the linear factor: 1.0 gives 0 dB, 0.5 about −6.02 dB.
    return float(20.0 * std::log10(linear));
}

void ParametricEqualizer::setPreAmpDB(int channel, float dBvalue)
{
    if (!validChannel(channel))
        return;
    // Decibels to percent, then to linear as in setPreAmp: −6 dB gives 10^−0.3 ≈ 0.501, that is
    // 50.1 percent, stored as linear 0.501.
    const float percent = float(std::pow(10.0, double(dBvalue) * 0.05) * 100.0);
    storePreAmpLinear(channel, float(double(percent) * 0.01));
}

float ParametricEqualizer::preAmpDB() const
{
    return preAmpDB(0);
}

void ParametricEqualizer::setPreAmpDB(float dBvalue)
{
    setPreAmpDB(0, dBvalue);
    setPreAmpDB(1, dBvalue);
}

void ParametricEqualizer::storePreAmpLinear(int channel, float linear)
{
    if (qFuzzyCompare(linear, preAmpLinear_[channel].load(std::memory_order_relaxed)))
        return;
    preAmpLinear_[channel].store(linear, std::memory_order_relaxed);
    // Raises only the gain update, which leaves the histories alone; the filtering routines read
    // the new factor themselves on their next call.
    gainUpdatePending_.store(true, std::memory_order_release);
    emit preAmpChanged();
    // Both signals fire, since percent and decibels show the same stored value.
    emit preAmpDBChanged();
}

void ParametricEqualizer::runPendingUpdates()
{
    // Clear the flag before reading the values it announces: a setter that
    // stores meanwhile raises it again for the next block.
    if (fullUpdatePending_.exchange(false, std::memory_order_acquire)) {
        // computeCoefficients ends with computeGainCoefficients, so when both flags are raised the
        // gain terms are computed twice in one block.
        computeCoefficients();
        // Histories built under the old coefficients would disturb the new sections, so they are
        // cleared.
        flush();
    }
    if (gainUpdatePending_.exchange(false, std::memory_order_acquire))
        computeGainCoefficients();
}

void ParametricEqualizer::computeCoefficients()
{
    const int fs = inputFormat_.sampleRate;
    for (int band = 0; band < BandCount; ++band) {
        const float f = bandFrequencies[band];
        // A band at or above the Nyquist frequency becomes a neutral section.
        float fe;
        if (f < 1.0f)
            fe = 1.0f;
        else
            fe = fs > qRound(2.0f * f) ? f : 0.0f;
        const double w0 = double(fe) * twoPi / fs;
        const double sinW0 = std::sin(w0);
        const double cosW0 = std::cos(w0);
        // Example at 48000 Hz, band 5 (1024 Hz): w0 ≈ 0.1340, sin w0 ≈ 0.1336, alpha ≈ 0.0472.
        const float alpha = float(sinW0 / double(bandQ + bandQ));
        const float minusTwoCos = float(-2.0 * cosW0);
        // Both channels, whatever the input's channel count, so that a
        // stream that turns stereo later never meets unset coefficients.
        for (int c = 0; c < ChannelCount; ++c) {
            alpha_[c][band] = alpha;
            minusTwoCos_[c][band] = minusTwoCos;
        }
    }
    computeGainCoefficients();
}

// Recomputes only the gain-dependent terms; alpha_ and minusTwoCos_ come from the last full
// update.
void ParametricEqualizer::computeGainCoefficients()
{
    for (int c = 0; c < ChannelCount; ++c) {
        for (int band = 0; band < BandCount; ++band) {
            const double alpha = alpha_[c][band];
            // A = 10^(g/20). At 0 dB it is 1 and the numerator equals the denominator; at 6 dB it
            // is about 1.995.
            const double a =
                    std::pow(10.0, double(gainDB_[c][band].load(std::memory_order_relaxed)) * 0.05);
            bCoefficients_[c][band][0] = float(1.0 + alpha * a);
            bCoefficients_[c][band][1] = float(1.0 - alpha * a);
            aCoefficients_[c][band][0] = float(1.0 / (1.0 + alpha / a));
            aCoefficients_[c][band][1] = float(1.0 - alpha / a);
            const double a0 = 1.0 + alpha / a;
            // Continuing at 1024 Hz and 48000 Hz with 6 dB: b0 = 1.0942 and a0 = 1.0237, so the
            // normalised b0 ≈ 1.069.
            normalized_[c][band][0] = float((1.0 + alpha * a) / a0);
            normalized_[c][band][1] = float(double(minusTwoCos_[c][band]) / a0);
            normalized_[c][band][2] = float((1.0 - alpha * a) / a0);
            normalized_[c][band][3] = float((1.0 - alpha / a) / a0);
        }
    }
}

// Each channel in turn, with its histories copied into locals for the block and written back at
// the end, so the next block continues the same recursion.
void ParametricEqualizer::processScalar(AudioReal *data, int frames, int channels)
{
    // Channels beyond the second have no sections and pass unchanged.
    const int filtered = qMin(channels, int(ChannelCount));
    for (int c = 0; c < filtered; ++c) {
        const float preAmp = preAmpLinear_[c].load(std::memory_order_relaxed);
        float x1[BandCount], x2[BandCount], y1[BandCount], y2[BandCount];
        for (int band = 0; band < BandCount; ++band) {
            x1[band] = xHistory_[c][band][0];
            x2[band] = xHistory_[c][band][1];
            y1[band] = yHistory_[c][band][0];
            y2[band] = yHistory_[c][band][1];
        }
        // Interleaved frames: channel c's samples lie every channels values, starting at offset c.
        AudioReal *sample = data + c;
        for (int i = 0; i < frames; ++i, sample += channels) {
            // The pre-amplification scales the input of the first section only; each section's
            // output then feeds the next.
            float x = preAmp * *sample;
            for (int band = 0; band < BandCount; ++band) {
                const float *k = normalized_[c][band];
                // The order of the vector path, term for term.
                const float y = (((k[0] * x + k[1] * x1[band]) + k[2] * x2[band]) - k[3] * y2[band])
                        - k[1] * y1[band];
                x2[band] = x1[band];
                x1[band] = x;
                y2[band] = y1[band];
                y1[band] = y;
                x = y;
            }
            *sample = x;
        }
        for (int band = 0; band < BandCount; ++band) {
            xHistory_[c][band][0] = x1[band];
            xHistory_[c][band][1] = x2[band];
            yHistory_[c][band][0] = y1[band];
            yHistory_[c][band][1] = y2[band];
        }
    }
}

namespace {

// One section of the vector path: both channels as lanes 0 and 1, its
// normalised coefficients and its histories.
struct VectorSection
{
    // Lanes 0 and 1 hold channels 0 and 1; lanes 2 and 3 stay zero.
    AudioVector::Float4 b0, b1, b2, a2;
    AudioVector::Float4 x1, x2, y1, y2;

    // Returns y = b0·x + b1·x1 + b2·x2 − a2·y2 − b1·y1, with b1 doubling as a1, then shifts the
    // histories.
    AudioVector::Float4 step(AudioVector::Float4 x)
    {
        using namespace AudioVector;
        // The feed-forward part and the older feedback term do not wait for
        // the previous output; only the last product and difference do.
        const Float4 early = sub(add(add(mul(b0, x), mul(b1, x1)), mul(b2, x2)), mul(a2, y2));
        const Float4 y = sub(early, mul(b1, y1));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Sections run per pass over the block: each has a recursion of its own, so
// the processor overlaps them, while their states still fit in registers.
constexpr int sectionsPerPass = 2;

} // namespace

void ParametricEqualizer::processVector(AudioReal *data, int frames)
{
    using namespace AudioVector;
    // A few sections at a time over the whole block, both channels as lanes 0
    // and 1, so that those sections' coefficients and histories stay in
    // registers. The pre-amplification is read once and applied in the first
    // pass.
    static_assert(BandCount % sectionsPerPass == 0, "the passes cover every band");
    const Float4 preAmp = make(preAmpLinear_[0].load(std::memory_order_relaxed),
                               preAmpLinear_[1].load(std::memory_order_relaxed), 0.0f, 0.0f);
    // Five passes of two sections each. Each pass reads the block the previous pass wrote, so the
    // sections still run in the scalar routine's cascade order.
    for (int firstBand = 0; firstBand < BandCount; firstBand += sectionsPerPass) {
        VectorSection sections[sectionsPerPass];
        for (int s = 0; s < sectionsPerPass; ++s) {
            const int band = firstBand + s;
            const auto pair = [band](const float(&values)[ChannelCount][BandCount][2], int index) {
                return make(values[0][band][index], values[1][band][index], 0.0f, 0.0f);
            };
            const auto coefficient = [this, band](int index) {
                return make(normalized_[0][band][index], normalized_[1][band][index], 0.0f, 0.0f);
            };
            VectorSection &section = sections[s];
            section.b0 = coefficient(0);
            section.b1 = coefficient(1);
            section.b2 = coefficient(2);
            section.a2 = coefficient(3);
            section.x1 = pair(xHistory_, 0);
            section.x2 = pair(xHistory_, 1);
            section.y1 = pair(yHistory_, 0);
            section.y2 = pair(yHistory_, 1);
        }

        float *frame = data;
        // Only the first pass applies the pre-amplification, so each frame is scaled once.
        if (firstBand == 0) {
            for (int i = 0; i < frames; ++i, frame += 2) {
                Float4 x = mul(preAmp, load2(frame));
                for (VectorSection &section : sections)
                    x = section.step(x);
                store2(frame, x);
            }
        } else {
            for (int i = 0; i < frames; ++i, frame += 2) {
                Float4 x = load2(frame);
                for (VectorSection &section : sections)
                    x = section.step(x);
                store2(frame, x);
            }
        }

        // store4 writes all four lanes; only lanes 0 and 1, the two channels, are kept.
        float values[4];
        for (int s = 0; s < sectionsPerPass; ++s) {
            const int band = firstBand + s;
            const auto storePair = [&values, band](float(&to)[ChannelCount][BandCount][2],
                                                   int index, Float4 v) {
                store4(values, v);
                to[0][band][index] = values[0];
                to[1][band][index] = values[1];
            };
            storePair(xHistory_, 0, sections[s].x1);
            storePair(xHistory_, 1, sections[s].x2);
            storePair(yHistory_, 0, sections[s].y1);
            storePair(yHistory_, 1, sections[s].y2);
        }
    }
}
