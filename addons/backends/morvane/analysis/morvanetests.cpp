/*
 * Times the engine's filters and the int16/AudioReal conversions on generated stereo audio. Each
 * invokable entry passes its Benchmark value and the default workload to run(). run() either
 * builds the matching filter on the stack and hands it to benchmarkFilter(), or sends the two
 * conversion cases to benchmarkConversion(). Both make the test signal through makeSignal() and
 * time their passes with QElapsedTimer. They store full-resolution nanoseconds when asked, then
 * wrap whole milliseconds in the result map.
 */
#include "analysis/morvanetests.h"

#include "filters/audiorealaudiofilter.h"
#include "filters/balancer.h"
#include "filters/bassenhancer.h"
#include "filters/compressor.h"
#include "debugtrace.h"
#include "filters/parametricequalizer.h"
#include "filters/stereoenhancer.h"
#include "filters/trebleenhancer.h"
#include "filters/volumeamplifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariantMap>

#include <cstdlib>
#include <memory>

namespace {

// Every buffer here is interleaved stereo, so a sample count is frames times this; the result map
// also reports it as "channels".
const int channelCount = 2;

void reportAlignment(const void *memory)
{
    // The address is read as an integer, and a remainder of 0 modulo 16 means the buffer starts on
    // a 16-byte boundary.
    if (reinterpret_cast<quintptr>(memory) % 16 == 0)
        debugPrint(QString::asprintf("Memory is 16 byte aligned: %p", memory));
    else
        debugPrint(QString::asprintf("Memory is not 16 byte aligned: %p", memory));
}

// elapsedMs arrives already truncated by the caller, so a run of 999999 ns reports 0.
QVariant result(qint64 elapsedMs, int frames, int passes)
{
    QVariantMap map;
    map.insert(QStringLiteral("elapsed"), elapsedMs);
    map.insert(QStringLiteral("sampleCount"), frames);
    map.insert(QStringLiteral("channels"), channelCount);
    map.insert(QStringLiteral("loops"), passes);
    return map;
}

// A buffer of stereo frames holding the test signal, reported as it is made.
std::unique_ptr<AudioReal[]> makeSignal(int frames)
{
    // Negative frame counts give an empty allocation rather than a negative size; 500000 frames
    // give 1000000 samples.
    const int samples = qMax(0, frames) * channelCount;
    std::unique_ptr<AudioReal[]> buffer(new AudioReal[size_t(samples)]);
    reportAlignment(buffer.get());
    MorvaneTests::fillTestSignal(buffer.get(), samples);
    return buffer;
}

// The filter exists only for this call, so its state never carries over between benchmarks. The
// captureless lambdas in run() convert to the configure pointer, which is applied before timing
// starts.
template<typename Filter>
QVariant timeNewFilter(int passes, int frames, qint64 *nanoseconds,
                       void (*configure)(Filter &) = nullptr)
{
    Filter filter;
    if (configure)
        configure(filter);
    return MorvaneTests::benchmarkFilter(&filter, passes, frames, nanoseconds);
}

QVariant runWithDefaultWorkload(MorvaneTests::Benchmark benchmark)
{
    return MorvaneTests::run(benchmark, MorvaneTests::defaultPasses(benchmark),
                             MorvaneTests::defaultFrames(benchmark));
}

} // namespace

MorvaneTests::MorvaneTests(QObject *parent) : QObject(parent) { }

MorvaneTests::~MorvaneTests() = default;

QVariant MorvaneTests::benchmarkBassEnhancer()
{
    return runWithDefaultWorkload(BenchmarkBassEnhancer);
}

QVariant MorvaneTests::benchmarkTrebleEnhancer()
{
    return runWithDefaultWorkload(BenchmarkTrebleEnhancer);
}

QVariant MorvaneTests::benchmarkVolumeAmplifier()
{
    return runWithDefaultWorkload(BenchmarkVolumeAmplifier);
}

QVariant MorvaneTests::benchmarkStereoEnhancer()
{
    return runWithDefaultWorkload(BenchmarkStereoEnhancer);
}

QVariant MorvaneTests::benchmarkParametricEqualizer()
{
    return runWithDefaultWorkload(BenchmarkParametricEqualizer);
}

QVariant MorvaneTests::benchmarkBalancer()
{
    return runWithDefaultWorkload(BenchmarkBalancer);
}

QVariant MorvaneTests::benchmarkCompressor()
{
    return runWithDefaultWorkload(BenchmarkCompressor);
}

QVariant MorvaneTests::benchmarkConvertToAudioReal()
{
    return runWithDefaultWorkload(BenchmarkConvertToAudioReal);
}

QVariant MorvaneTests::benchmarkConvertFromAudioReal()
{
    return runWithDefaultWorkload(BenchmarkConvertFromAudioReal);
}

int MorvaneTests::defaultPasses(Benchmark benchmark)
{
    // The equalizer runs 10 passes of 1000000 frames; every other benchmark runs 100 passes of
    // 500000 frames.
    return benchmark == BenchmarkParametricEqualizer ? 10 : 100;
}

int MorvaneTests::defaultFrames(Benchmark benchmark)
{
    return benchmark == BenchmarkParametricEqualizer ? 1000000 : 500000;
}

QVariant MorvaneTests::run(Benchmark benchmark, int passes, int frames, qint64 *nanoseconds)
{
    switch (benchmark) {
    case BenchmarkBassEnhancer:
        return timeNewFilter<::BassEnhancer>(passes, frames, nanoseconds);
    case BenchmarkTrebleEnhancer:
        return timeNewFilter<::TrebleEnhancer>(passes, frames, nanoseconds);
    case BenchmarkVolumeAmplifier:
        return timeNewFilter<::VolumeAmplifier>(
                passes, frames, nanoseconds,
                [](::VolumeAmplifier &amplifier) { amplifier.setAntiClipEnabled(true); });
    case BenchmarkStereoEnhancer:
        return timeNewFilter<::StereoEnhancer>(
                passes, frames, nanoseconds,
                [](::StereoEnhancer &enhancer) { enhancer.setVolume(150.0f); });
    case BenchmarkParametricEqualizer:
        return timeNewFilter<::ParametricEqualizer>(passes, frames, nanoseconds);
    case BenchmarkBalancer:
        return timeNewFilter<::Balancer>(passes, frames, nanoseconds);
    case BenchmarkCompressor:
        return timeNewFilter<::Compressor>(passes, frames, nanoseconds);
    case BenchmarkConvertToAudioReal:
    case BenchmarkConvertFromAudioReal:
        return benchmarkConversion(benchmark, passes, frames, nanoseconds);
    }
    // Reached only for a value outside the enum, since each of the nine values returns inside the
    // switch.
    return QVariant();
}

QVariant MorvaneTests::benchmarkFilter(AudioRealAudioFilter *filter, int passes, int frames,
                                       qint64 *nanoseconds)
{
    // Clamped so that a negative count processes nothing instead of being passed on to the filter.
    frames = qMax(0, frames);
    std::unique_ptr<AudioReal[]> buffer = makeSignal(frames);

    QElapsedTimer timer;
    // Started after the signal is built, so allocation and filling stay outside the measured time.
    timer.restart();
    for (int pass = 0; pass < passes; ++pass)
        filter->processAudioReal(buffer.get(), frames, channelCount);
    const qint64 elapsed = timer.nsecsElapsed();

    if (nanoseconds)
        *nanoseconds = elapsed;
    // Integer division truncates, so 2500000 ns becomes 2 ms.
    return result(elapsed / 1000000, frames, passes);
}

void MorvaneTests::fillTestSignal(AudioReal *data, int count)
{
    // The C library's reentrant generator seeded with 1: the same sequence on
    // every call and every thread, whatever else uses rand().
    unsigned int seed = 1;
    // Writes indices 0 to count-1; a count of 0 or less writes nothing.
    for (int i = 0; i < count; ++i)
        data[i] = (float(rand_r(&seed)) * 4.656613e-10f - 0.5f) * 53000.0f;
}

QVariant MorvaneTests::benchmarkConversion(Benchmark benchmark, int passes, int frames,
                                           qint64 *nanoseconds)
{
    frames = qMax(0, frames);
    const int samples = frames * channelCount;
    std::unique_ptr<AudioReal[]> real = makeSignal(frames);
    std::unique_ptr<qint16[]> pcm(new qint16[size_t(samples)]);
    // The PCM buffer is filled once before timing, so ConvertToAudioReal has real input from its
    // first pass.
    convertFromAudioReal(pcm.get(), real.get(), samples);

    // Summed at full resolution: a pass can take well under a millisecond,
    // and whole milliseconds per pass would add up to nothing.
    qint64 total = 0;
    QElapsedTimer timer;
    // Unlike benchmarkFilter(), each pass is timed on its own so the event processing between
    // passes is not counted.
    for (int pass = 0; pass < passes; ++pass) {
        timer.restart();
        if (benchmark == BenchmarkConvertToAudioReal)
            convertToAudioReal(real.get(), pcm.get(), samples);
        else
            convertFromAudioReal(pcm.get(), real.get(), samples);
        total += timer.nsecsElapsed();
        // Runs after nsecsElapsed() was read, so pending events of the calling thread are handled
        // between passes without entering the total.
        QCoreApplication::processEvents();
    }

    if (nanoseconds)
        *nanoseconds = total;
    return result(total / 1000000, frames, passes);
}
