#pragma once

#include "filters/audioreal.h"

#include <QObject>
#include <QVariant>

class AudioRealAudioFilter;

// Times the engine's filters and sample conversions on this machine. Each
// benchmark builds its own filter and buffers, so it never touches the
// playing chain, runs synchronously on the calling thread and answers a map:
// "elapsed" (ms), "sampleCount" (stereo frames per pass), "channels" (2) and
// "loops" (passes). Right after its sample buffer is allocated it writes
// whether the buffer is 16-byte aligned to the diagnostic output.
//
// Every benchmark works on the same pseudo-random test signal within
// ±26500, made afresh for each call. Which path the filters and conversions
// take is decided by useNeon() at the time of the call.
class MorvaneTests : public QObject
{
    Q_OBJECT

public:
    enum Benchmark {
        BenchmarkBassEnhancer,
        BenchmarkTrebleEnhancer,
        BenchmarkVolumeAmplifier,
        BenchmarkStereoEnhancer,
        BenchmarkParametricEqualizer,
        BenchmarkBalancer,
        BenchmarkCompressor,
        BenchmarkConvertToAudioReal,
        BenchmarkConvertFromAudioReal
    };
    Q_ENUM(Benchmark)

    explicit MorvaneTests(QObject *parent = nullptr);
    ~MorvaneTests() override;

    Q_INVOKABLE QVariant benchmarkBassEnhancer();
    Q_INVOKABLE QVariant benchmarkTrebleEnhancer();
    Q_INVOKABLE QVariant benchmarkVolumeAmplifier();
    Q_INVOKABLE QVariant benchmarkStereoEnhancer();
    Q_INVOKABLE QVariant benchmarkParametricEqualizer();
    Q_INVOKABLE QVariant benchmarkBalancer();
    Q_INVOKABLE QVariant benchmarkCompressor();
    Q_INVOKABLE QVariant benchmarkConvertToAudioReal();
    Q_INVOKABLE QVariant benchmarkConvertFromAudioReal();

    // The workload of the invokable benchmark.
    static int defaultPasses(Benchmark benchmark);
    static int defaultFrames(Benchmark benchmark);

    // Runs one benchmark with another workload: `passes` passes over `frames`
    // stereo frames. `nanoseconds`, when given, receives the measured time at
    // full resolution.
    static QVariant run(Benchmark benchmark, int passes, int frames, qint64 *nanoseconds = nullptr);

    // Calls the filter's processAudioReal() once per pass over the same
    // buffer, so each pass works on the output of the one before.
    static QVariant benchmarkFilter(AudioRealAudioFilter *filter, int passes, int frames,
                                    qint64 *nanoseconds = nullptr);

    // Fills `count` samples with the test signal, from the start of its
    // sequence on every call.
    static void fillTestSignal(AudioReal *data, int count);

private:
    static QVariant benchmarkConversion(Benchmark benchmark, int passes, int frames,
                                        qint64 *nanoseconds);
};
