// Times every DSP filter of the engine and both sample conversions, each on
// its scalar path (the baseline) and on its vector path, with the engine's
// own benchmark routines and their workloads (100 passes over 500000 stereo
// frames, the equaliser 10 passes over 1000000).
//
//     bench_dsp [--passes N] [--frames N] [--trace]
//
// --passes and --frames replace the workload of every row; --trace shows the
// routines' diagnostic lines (where each sample buffer lies in memory).
//
// Then the whole chain as the playback thread runs it (16-bit blocks through
// AudioFilterChain: bass, treble, equaliser, stereo, volume with anti-clip,
// balance, compressor, and both conversions), in multiples of real time for
// 44.1 kHz stereo, on music-like noise and on silence after an impulse. Beside
// it, measured in the same run on the same blocks, a plain scalar float
// biquad chain of the same shape: twelve sections per channel and a gain.
// Like the playback thread, the benchmark flushes denormals to zero;
// --denormals leaves them on, to show what decaying filters cost without.
//
//     bench_dsp [--passes N] [--frames N] [--trace] [--chain-seconds S]
//               [--chain-passes N] [--denormals] [--chain-only]

#include "filters/audiofilterchain.h"
#include "filters/audioreal.h"
#include "filters/balancer.h"
#include "filters/bassenhancer.h"
#include "filters/compressor.h"
#include "debugtrace.h"
#include "analysis/morvanetests.h"
#include "filters/parametricequalizer.h"
#include "filters/stereoenhancer.h"
#include "filters/trebleenhancer.h"
#include "filters/volumeamplifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QVariantMap>

#include <QElapsedTimer>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

struct Timing
{
    qint64 nanoseconds = 0;
    qint64 samples = 0;
};

Timing measure(MorvaneTests::Benchmark benchmark, bool vector, int passes, int frames)
{
    setUseNeon(vector);
    Timing timing;
    const QVariantMap result =
            MorvaneTests::run(benchmark, passes, frames, &timing.nanoseconds).toMap();
    timing.samples = result.value(QStringLiteral("loops")).toLongLong()
            * result.value(QStringLiteral("sampleCount")).toLongLong()
            * result.value(QStringLiteral("channels")).toLongLong();
    return timing;
}

double nsPerSample(const Timing &timing)
{
    return timing.samples > 0 ? double(timing.nanoseconds) / double(timing.samples) : 0.0;
}

constexpr int chainRate = 44100;
// About what the playback thread pulls per tick at its resting latency.
constexpr int chainBlockFrames = 4096;

// Pink-ish stereo noise around -14 dBFS RMS with correlated channels: three
// one-pole low-passes of white noise at different corners, summed, so that
// the bass carries more energy than the treble as in music.
QVector<qint16> musicLikeNoise(int frames)
{
    QVector<qint16> samples(qsizetype(frames) * 2);
    unsigned int seed = 27;
    const auto white = [&seed] { return float(rand_r(&seed)) * 4.656613e-10f - 0.5f; };
    float slow[2] = {}, middle[2] = {}, fast[2] = {};
    for (int i = 0; i < frames; ++i) {
        const float common = white();
        for (int c = 0; c < 2; ++c) {
            const float x = 0.6f * common + 0.4f * white();
            slow[c] += 0.02f * (x - slow[c]);
            middle[c] += 0.2f * (x - middle[c]);
            fast[c] = x;
            const float y = 30000.0f * slow[c] + 9000.0f * middle[c] + 2500.0f * fast[c];
            samples[2 * i + c] = qint16(qBound(-32767.0f, y, 32767.0f));
        }
    }
    return samples;
}

// A loud click on both channels, then nothing: every recursive filter decays
// from it toward zero for the rest of the signal.
QVector<qint16> silenceAfterImpulse(int frames)
{
    QVector<qint16> samples(qsizetype(frames) * 2, 0);
    if (frames > 0) {
        samples[0] = 30000;
        samples[1] = 30000;
    }
    return samples;
}

// Runs `process` over `signal` in playback-sized blocks, each copied into a
// work block first so that every pass sees the same input, and answers the
// elapsed nanoseconds for all passes.
qint64 timeBlocks(const QVector<qint16> &signal, int passes,
                  const std::function<void(qint16 *, int)> &process)
{
    QVector<qint16> work(qsizetype(chainBlockFrames) * 2);
    const int samples = int(signal.size());
    QElapsedTimer timer;
    timer.start();
    for (int pass = 0; pass < passes; ++pass) {
        for (int first = 0; first < samples; first += chainBlockFrames * 2) {
            const int count = qMin(chainBlockFrames * 2, samples - first);
            std::memcpy(work.data(), signal.constData() + first, size_t(count) * 2);
            process(work.data(), count);
        }
    }
    return timer.nsecsElapsed();
}

// The engine's filters set as a listener would have them, in the chain.
class EngineChain
{
public:
    EngineChain()
    {
        bass_.setChannelVolume(0, 50.0f);
        treble_.setChannelVolume(0, 50.0f);
        const float bands[ParametricEqualizer::BandCount] = { 4.0f,  3.0f, 1.5f, 0.0f, -1.0f,
                                                              -1.5f, 0.0f, 1.0f, 2.5f, 3.5f };
        for (int band = 0; band < ParametricEqualizer::BandCount; ++band)
            equalizer_.setGainDB(band, bands[band]);
        equalizer_.setPreAmpDB(-4.0f);
        stereo_.setVolume(150.0f);
        volume_.setVolume(80.0f);
        volume_.setAntiClipEnabled(true);
        balance_.setStereoBalance(10.0f);
        for (AudioFilter *filter : std::initializer_list<AudioFilter *>{
                     &bass_, &treble_, &equalizer_, &stereo_, &volume_, &balance_, &compressor_ })
            chain_.addFilter(filter);
    }

    void process(qint16 *data, int samples)
    {
        chain_.process(reinterpret_cast<char *>(data), samples);
    }

private:
    BassEnhancer bass_;
    TrebleEnhancer treble_;
    ParametricEqualizer equalizer_;
    StereoEnhancer stereo_;
    VolumeAmplifier volume_;
    Balancer balance_;
    Compressor compressor_;
    AudioFilterChain chain_;
};

// The baseline: what a straightforward float implementation of a chain of
// that shape costs. Twelve direct-form-I biquads per channel (a low-pass and
// a high-pass in place of the enhancers, ten peaking sections), a gain, and
// the two conversions, all scalar.
class PlainBiquadChain
{
public:
    PlainBiquadChain()
    {
        const double pi = 3.14159265358979;
        const auto set = [](Section &s, double b0, double b1, double b2, double a0, double a1,
                            double a2) {
            s.b0 = float(b0 / a0);
            s.b1 = float(b1 / a0);
            s.b2 = float(b2 / a0);
            s.a1 = float(a1 / a0);
            s.a2 = float(a2 / a0);
        };
        const auto pass = [&](Section &s, double hz, bool low) {
            const double w0 = 2 * pi * hz / chainRate;
            const double alpha = std::sin(w0) / (2 * 0.7071);
            const double c = std::cos(w0);
            if (low)
                set(s, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
            else
                set(s, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
        };
        const double gains[10] = { 4.0, 3.0, 1.5, 0.0, -1.0, -1.5, 0.0, 1.0, 2.5, 3.5 };
        for (Section(&channel)[sectionCount] : sections_) {
            pass(channel[0], 250.0, true);
            pass(channel[1], 12000.0, false);
            for (int band = 0; band < 10; ++band) {
                const double w0 = 2 * pi * (32.0 * (1 << band)) / chainRate;
                const double alpha = std::sin(w0) / (2 * 1.414);
                const double a = std::pow(10.0, gains[band] / 40.0);
                const double c = std::cos(w0);
                set(channel[2 + band], 1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c,
                    1 - alpha / a);
            }
        }
    }

    void process(qint16 *data, int samples)
    {
        const int frames = samples / 2;
        if (work_.size() < samples)
            work_.resize(samples);
        float *work = work_.data();
        for (int i = 0; i < samples; ++i)
            work[i] = float(data[i]);
        for (int c = 0; c < 2; ++c) {
            for (Section &s : sections_[c]) {
                const float b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
                float x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
                float *sample = work + c;
                for (int i = 0; i < frames; ++i, sample += 2) {
                    const float x = *sample;
                    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = y;
                    *sample = y;
                }
                s.x1 = x1;
                s.x2 = x2;
                s.y1 = y1;
                s.y2 = y2;
            }
        }
        for (int i = 0; i < samples; ++i)
            data[i] = qint16(qBound(-32767.0f, 0.8f * work[i], 32767.0f));
    }

private:
    static constexpr int sectionCount = 12;
    struct Section
    {
        float b0, b1, b2, a1, a2;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    Section sections_[2][sectionCount];
    QVector<float> work_;
};

// Multiples of real time for `frames` stereo frames at 44.1 kHz, `passes` times.
double realTime(qint64 nanoseconds, int frames, int passes)
{
    return nanoseconds > 0 ? double(frames) * passes / chainRate * 1e9 / double(nanoseconds) : 0.0;
}

void benchmarkChain(int seconds, int passes)
{
    const int frames = seconds * chainRate;
    struct Workload
    {
        const char *name;
        QVector<qint16> signal;
    };
    const Workload workloads[] = { { "music-like noise", musicLikeNoise(frames) },
                                   { "silence after impulse", silenceAfterImpulse(frames) } };

    std::printf("\nWhole chain, %d s of 44.1 kHz stereo, %d passes, blocks of %d frames; "
                "denormals %s\n",
                seconds, passes, chainBlockFrames,
                denormalsFlushedToZero() ? "flushed to zero" : "kept");
    std::printf("%-24s %14s %14s %10s %12s %12s\n", "", "chain x rt", "plain x rt", "ratio",
                "chain ns", "plain ns");
    double chainNoise = 0.0;
    for (const Workload &workload : workloads) {
        // Fresh filters per workload, the same for every path.
        EngineChain chain;
        PlainBiquadChain plain;
        // One untimed pass each to settle caches and coefficients.
        timeBlocks(workload.signal, 1, [&](qint16 *d, int n) { chain.process(d, n); });
        timeBlocks(workload.signal, 1, [&](qint16 *d, int n) { plain.process(d, n); });
        const qint64 chainNs =
                timeBlocks(workload.signal, passes, [&](qint16 *d, int n) { chain.process(d, n); });
        const qint64 plainNs =
                timeBlocks(workload.signal, passes, [&](qint16 *d, int n) { plain.process(d, n); });
        const double samples = double(frames) * 2 * passes;
        const double chainX = realTime(chainNs, frames, passes);
        if (&workload == &workloads[0])
            chainNoise = chainX;
        std::printf("%-24s %13.0fx %13.0fx %9.2fx %12.3f %12.3f\n", workload.name, chainX,
                    realTime(plainNs, frames, passes),
                    plainNs > 0 ? double(plainNs) / double(chainNs) : 0.0,
                    double(chainNs) / samples, double(plainNs) / samples);
        if (&workload == &workloads[1] && chainX > 0.0)
            std::printf("%-24s %13.1fx slower than on noise\n", "", chainNoise / chainX);
    }
}

void printTrace(const QString &line)
{
    std::printf("  trace: %s\n", line.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
            QStringLiteral("DSP filter and conversion speed, scalar against vector path."));
    parser.addHelpOption();
    const QCommandLineOption passesOption(QStringLiteral("passes"),
                                          QStringLiteral("Passes per row (default: the "
                                                         "engine's own)."),
                                          QStringLiteral("N"));
    const QCommandLineOption framesOption(QStringLiteral("frames"),
                                          QStringLiteral("Stereo frames per pass (default: the "
                                                         "engine's own)."),
                                          QStringLiteral("N"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Show the diagnostic lines."));
    const QCommandLineOption chainSecondsOption(QStringLiteral("chain-seconds"),
                                                QStringLiteral("Seconds of signal per chain "
                                                               "pass (default 10)."),
                                                QStringLiteral("S"));
    const QCommandLineOption chainPassesOption(QStringLiteral("chain-passes"),
                                               QStringLiteral("Passes of the chain over each "
                                                              "signal (default 10)."),
                                               QStringLiteral("N"));
    const QCommandLineOption denormalsOption(
            QStringLiteral("denormals"),
            QStringLiteral("Leave denormal numbers on, unlike the playback thread."));
    const QCommandLineOption chainOnlyOption(QStringLiteral("chain-only"),
                                             QStringLiteral("Skip the per-filter rows."));
    parser.addOption(passesOption);
    parser.addOption(framesOption);
    parser.addOption(traceOption);
    parser.addOption(chainSecondsOption);
    parser.addOption(chainPassesOption);
    parser.addOption(denormalsOption);
    parser.addOption(chainOnlyOption);
    parser.process(app);

    const auto positive = [&parser](const QCommandLineOption &option, int *value) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        *value = parser.value(option).toInt(&ok);
        return ok && *value > 0;
    };
    int passesOverride = 0;
    int framesOverride = 0;
    int chainSeconds = 10;
    int chainPasses = 10;
    if (!positive(passesOption, &passesOverride) || !positive(framesOption, &framesOverride)
        || !positive(chainSecondsOption, &chainSeconds)
        || !positive(chainPassesOption, &chainPasses)) {
        std::fprintf(stderr,
                     "--passes, --frames, --chain-seconds and --chain-passes need a "
                     "positive number.\n");
        return 2;
    }
    setDenormalsFlushedToZero(!parser.isSet(denormalsOption));
    if (parser.isSet(traceOption)) {
        setDebugOutputCallback(printTrace);
        setDebugTraceEnabled(true);
    }

#ifndef NDEBUG
    std::printf("Not a Release build: these figures do not count.\n");
#endif
    std::printf("(milliseconds for all passes; ns: nanoseconds per sample, a stereo frame being "
                "two samples)\n");
    std::printf("%-22s %8s %6s %11s %11s %9s %12s %12s\n", "", "frames", "passes", "scalar ms",
                "vector ms", "speed-up", "scalar ns", "vector ns");

    const bool savedPath = useNeon();
    const QMetaEnum names = QMetaEnum::fromType<MorvaneTests::Benchmark>();
    for (int i = 0; i < (parser.isSet(chainOnlyOption) ? 0 : names.keyCount()); ++i) {
        const auto benchmark = MorvaneTests::Benchmark(names.value(i));
        const int passes = passesOverride ? passesOverride : MorvaneTests::defaultPasses(benchmark);
        const int frames = framesOverride ? framesOverride : MorvaneTests::defaultFrames(benchmark);

        const Timing scalar = measure(benchmark, false, passes, frames);
        const Timing vector = measure(benchmark, true, passes, frames);

        const char *name = names.key(i) + qstrlen("Benchmark");
        const double speedUp = vector.nanoseconds > 0
                ? double(scalar.nanoseconds) / double(vector.nanoseconds)
                : 0.0;
        std::printf("%-22s %8d %6d %11.1f %11.1f %8.2fx %12.3f %12.3f\n", name, frames, passes,
                    double(scalar.nanoseconds) / 1e6, double(vector.nanoseconds) / 1e6, speedUp,
                    nsPerSample(scalar), nsPerSample(vector));
    }
    setUseNeon(savedPath);
    benchmarkChain(chainSeconds, chainPasses);
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    return 0;
}
