/*
 * Applies a cascade of ten peaking biquad sections, one per octave band, to each of the first two
 * channels, after a per-channel linear pre-amplification. Setters store gains or pre-amps in
 * atomics and raise one of two pending flags, and each processed block first runs the pending
 * updates, so coefficients change only between blocks. A gain change rebuilds every coefficient
 * and clears the filter histories; a pre-amp change only recomputes the gain coefficients and
 * keeps the histories. Stereo blocks may take a vector path, and any other channel count takes the
 * scalar one.
 */
#include "parametricequalizer.h"

#include "audiofilterchain.h"
#include "audiovector.h"

#include <cmath>
#include <cstring>

namespace {

// Octave-spaced centres, each twice the one before, from 32 Hz up to 16384 Hz.
const float bandFrequencies[ParametricEqualizer::BandCount] = { 32.0f,   64.0f,   128.0f,  256.0f,
                                                                512.0f,  1024.0f, 2048.0f, 4096.0f,
                                                                8192.0f, 16384.0f };
// Quality factor shared by all bands; it sets the width of each peak through alpha in
// computeCoefficients.
const float bandQ = 1.414f;

// 2π as the nearest float, widened.
const double twoPi = 6.2831854820251465;

} // namespace

// The full update starts pending, so the first processed block computes coefficients for the
// input's sample rate before it filters; until then the coefficient arrays are zero.
ParametricEqualizer::ParametricEqualizer(QObject *parent)
    : AudioFilter(parent),
      fullUpdatePending_(true),
      gainUpdatePending_(false),
      alpha_(),
      xHistory_(),
      yHistory_(),
      aCoefficients_(),
      bCoefficients_(),
      minusTwoCos_()
{
    // Every band starts at 0 dB and every pre-amp at unity (100 percent), which leaves the signal
    // unchanged.
    for (int c = 0; c < ChannelCount; ++c) {
        for (int band = 0; band < BandCount; ++band)
            gainDB_[c][band].store(0.0f, std::memory_order_relaxed);
        preAmpLinear_[c].store(1.0f, std::memory_order_relaxed);
    }
}

ParametricEqualizer::~ParametricEqualizer() = default;

// Zeroes the two input and two output samples each section remembers, so the next block starts
// from silence rather than from a tail filtered with other coefficients.
void ParametricEqualizer::flush()
{
    std::memset(xHistory_, 0, sizeof xHistory_);
    std::memset(yHistory_, 0, sizeof yHistory_);
}

// Counts samples across all channels: 1024 stereo samples are handed on as 512 frames of 2, and
// the same count is returned whether or not the block was filtered.
int ParametricEqualizer::process(char *data, int samples)
{
    if (!isEnabled())
        return samples;
    runPendingUpdates();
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
    // The vector path packs exactly two channels into lanes, so mono or multichannel blocks go
    // through the scalar path.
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

// The release store on the flag publishes the relaxed gain store before it, which
// runPendingUpdates acquires on the processing thread.
void ParametricEqualizer::setGainDB(int band, int channel, float dBvalue)
{
    if (!validBand(band) || !validChannel(channel))
        return;
    // An unchanged value neither raises the flag nor emits, so repeated sets do not clear the
    // histories.
    if (qFuzzyCompare(dBvalue, gainDB_[channel][band].load(std::memory_order_relaxed)))
        return;
    gainDB_[channel][band].store(dBvalue, std::memory_order_relaxed);
    fullUpdatePending_.store(true, std::memory_order_release);
    emit gainDBChanged();
}

float ParametricEqualizer::gainDB(int band) const
{
    return gainDB(band, 0);
}

// Sets both channels through the per-channel setter, which emits gainDBChanged once for each
// channel that actually changed.
void ParametricEqualizer::setGainDB(int band, float dBvalue)
{
    if (!validBand(band))
        return;
    setGainDB(band, 0, dBvalue);
    setGainDB(band, 1, dBvalue);
}

// Stored as a linear factor and read back as a percentage: a factor of 0.5 reads as 50.
float ParametricEqualizer::preAmp(int channel) const
{
    if (!validChannel(channel))
        return 0.0f;
    return 100.0f * preAmpLinear_[channel].load(std::memory_order_relaxed);
}

void ParametricEqualizer::setPreAmp(int channel, float value)
{
    if (!validChannel(channel))
        return;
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

// Converts the linear factor to decibels: 0.5 gives about -6.02 dB.
float ParametricEqualizer::preAmpDB(int channel) const
{
    const double linear =
            validChannel(channel) ? preAmpLinear_[channel].load(std::memory_order_relaxed) : 0.0;
    return float(20.0 * std::log10(linear));
}

void ParametricEqualizer::setPreAmpDB(int channel, float dBvalue)
{
    if (!validChannel(channel))
        return;
    // Decibels to percent, then percent to a linear factor: -6 dB gives about 50.1 percent and a
    // factor of about 0.501.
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

// Both change signals are emitted, since the percent and decibel views change together.
void ParametricEqualizer::storePreAmpLinear(int channel, float linear)
{
    if (qFuzzyCompare(linear, preAmpLinear_[channel].load(std::memory_order_relaxed)))
        return;
    preAmpLinear_[channel].store(linear, std::memory_order_relaxed);
    gainUpdatePending_.store(true, std::memory_order_release);
    emit preAmpChanged();
    emit preAmpDBChanged();
}

void ParametricEqualizer::runPendingUpdates()
{
    // Clear the flag before reading the values it announces: a setter that
    // stores meanwhile raises it again for the next block.
    if (fullUpdatePending_.exchange(false, std::memory_order_acquire)) {
        // Coefficients for a new gain or rate make the old histories meaningless to the new
        // filter, so they are cleared after the rebuild.
        computeCoefficients();
        flush();
    }
    if (gainUpdatePending_.exchange(false, std::memory_order_acquire))
        computeGainCoefficients();
}

// Computes each band's frequency-only terms, alpha and -2cos(w0), from the input's sample rate,
// then the gain terms from them.
void ParametricEqualizer::computeCoefficients()
{
    const int fs = inputFormat_.sampleRate;
    for (int band = 0; band < BandCount; ++band) {
        const float f = bandFrequencies[band];
        // A band at or above the Nyquist frequency becomes a neutral section.
        float fe;
        // At 32000 Hz the 16384 Hz band fails the test, since 32000 is not above 32768, so its w0
        // is 0, alpha is 0 and numerator and denominator become equal.
        if (f < 1.0f)
            fe = 1.0f;
        else
            fe = fs > qRound(2.0f * f) ? f : 0.0f;
        // At 44100 Hz the 1024 Hz band gives w0 of about 0.146, sin(w0) about 0.145 and alpha
        // about 0.145 / 2.828, roughly 0.051.
        const double w0 = double(fe) * twoPi / fs;
        const double sinW0 = std::sin(w0);
        const double cosW0 = std::cos(w0);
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

// Peaking-section terms with a linear amplitude a = 10^(dB/20): b0 = 1 + alpha·a, b2 = 1 -
// alpha·a, a2 = 1 - alpha/a, and the reciprocal of a0 = 1 + alpha/a so that processing multiplies
// instead of divides; b1 and a1 are both the shared -2cos(w0). At 0 dB a is 1, so numerator equals
// denominator and the band passes the signal unchanged.
void ParametricEqualizer::computeGainCoefficients()
{
    for (int c = 0; c < ChannelCount; ++c) {
        for (int band = 0; band < BandCount; ++band) {
            const double alpha = alpha_[c][band];
            const double a =
                    std::pow(10.0, double(gainDB_[c][band].load(std::memory_order_relaxed)) * 0.05);
            bCoefficients_[c][band][0] = float(1.0 + alpha * a);
            bCoefficients_[c][band][1] = float(1.0 - alpha * a);
            aCoefficients_[c][band][0] = float(1.0 / (1.0 + alpha / a));
            aCoefficients_[c][band][1] = float(1.0 - alpha / a);
        }
    }
}

// Direct form I, sample by sample: each frame's sample runs through all ten bands in order, each
// band's output being the next band's input.
void ParametricEqualizer::processScalar(AudioReal *data, int frames, int channels)
{
    // Channels beyond the second have no sections and pass unchanged.
    const int filtered = qMin(channels, int(ChannelCount));
    for (int c = 0; c < filtered; ++c) {
        const float preAmp = preAmpLinear_[c].load(std::memory_order_relaxed);
        // The histories are copied into locals for the block and written back after it; index 0 is
        // the previous sample, index 1 the one before.
        float x1[BandCount], x2[BandCount], y1[BandCount], y2[BandCount];
        for (int band = 0; band < BandCount; ++band) {
            x1[band] = xHistory_[c][band][0];
            x2[band] = xHistory_[c][band][1];
            y1[band] = yHistory_[c][band][0];
            y2[band] = yHistory_[c][band][1];
        }
        // Samples are interleaved, so channel c starts at offset c and steps by the channel count:
        // in a 6-channel block channels 0 and 1 are filtered with stride 6.
        AudioReal *sample = data + c;
        for (int i = 0; i < frames; ++i, sample += channels) {
            float x = preAmp * *sample;
            for (int band = 0; band < BandCount; ++band) {
                const float b0 = bCoefficients_[c][band][0];
                const float b2 = bCoefficients_[c][band][1];
                const float inverseA0 = aCoefficients_[c][band][0];
                const float a2 = aCoefficients_[c][band][1];
                const float m = minusTwoCos_[c][band];
                const float y =
                        (b0 * x + m * x1[band] + b2 * x2[band] - m * y1[band] - a2 * y2[band])
                        * inverseA0;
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

// Runs band by band over the whole block in place; since each section keeps its own history, this
// gives the same cascade as the scalar path. Lanes 2 and 3 carry zeros and are never stored.
void ParametricEqualizer::processVector(AudioReal *data, int frames)
{
    using namespace AudioVector;
    // One section at a time over the whole block, both channels as lanes 0
    // and 1, so that a section's coefficients and histories stay in registers.
    // The pre-amplification is read once and applied in the first pass.
    const Float4 preAmp = make(preAmpLinear_[0].load(std::memory_order_relaxed),
                               preAmpLinear_[1].load(std::memory_order_relaxed), 0.0f, 0.0f);
    for (int band = 0; band < BandCount; ++band) {
        const auto pair = [band](const float(&values)[ChannelCount][BandCount][2], int index) {
            return make(values[0][band][index], values[1][band][index], 0.0f, 0.0f);
        };
        const Float4 b0 = pair(bCoefficients_, 0);
        const Float4 b2 = pair(bCoefficients_, 1);
        const Float4 inverseA0 = pair(aCoefficients_, 0);
        const Float4 a2 = pair(aCoefficients_, 1);
        const Float4 m = make(minusTwoCos_[0][band], minusTwoCos_[1][band], 0.0f, 0.0f);
        Float4 x1 = pair(xHistory_, 0);
        Float4 x2 = pair(xHistory_, 1);
        Float4 y1 = pair(yHistory_, 0);
        Float4 y2 = pair(yHistory_, 1);

        const bool first = band == 0;

        float *frame = data;
        for (int i = 0; i < frames; ++i, frame += 2) {
            Float4 x = load2(frame);
            // Only the first pass scales by the pre-amp; later passes read the already scaled and
            // filtered output of the band before.
            if (first)
                x = mul(preAmp, x);
            const Float4 sum = sub(sub(add(add(mul(b0, x), mul(m, x1)), mul(b2, x2)), mul(m, y1)),
                                   mul(a2, y2));
            const Float4 y = mul(sum, inverseA0);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            store2(frame, y);
        }

        // Lanes 0 and 1 of each register go back to the two channels' histories for the next
        // block.
        float values[4];
        const auto storePair = [&values, band](float(&to)[ChannelCount][BandCount][2], int index,
                                               Float4 v) {
            store4(values, v);
            to[0][band][index] = values[0];
            to[1][band][index] = values[1];
        };
        storePair(xHistory_, 0, x1);
        storePair(xHistory_, 1, x2);
        storePair(yHistory_, 0, y1);
        storePair(yHistory_, 1, y2);
    }
}
