// Times every DSP filter of the engine and both sample conversions, each on
// its scalar path (the baseline) and on its vector path, with the engine's
// own benchmark routines and their workloads (100 passes over 500000 stereo
// frames, the equaliser 10 passes over 1000000).
//
//     bench_dsp [--passes N] [--frames N] [--trace]
//
// --passes and --frames replace the workload of every row; --trace shows the
// routines' diagnostic lines (where each sample buffer lies in memory).

#include "audioreal.h"
#include "debugtrace.h"
#include "morvanetests.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QVariantMap>

#include <cstdio>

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
    parser.addOption(passesOption);
    parser.addOption(framesOption);
    parser.addOption(traceOption);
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
    if (!positive(passesOption, &passesOverride) || !positive(framesOption, &framesOverride)) {
        std::fprintf(stderr, "--passes and --frames need a positive number.\n");
        return 2;
    }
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
    for (int i = 0; i < names.keyCount(); ++i) {
        const auto benchmark = MorvaneTests::Benchmark(names.value(i));
        const int passes = passesOverride ? passesOverride : MorvaneTests::defaultPasses(benchmark);
        const int frames = framesOverride ? framesOverride : MorvaneTests::defaultFrames(benchmark);

        const Timing scalar = measure(benchmark, false, passes, frames);
        const Timing vector = measure(benchmark, true, passes, frames);

        const char *name = names.key(i) + qstrlen("Benchmark");
        const double speedUp =
                vector.nanoseconds > 0 ? double(scalar.nanoseconds) / vector.nanoseconds : 0.0;
        std::printf("%-22s %8d %6d %11.1f %11.1f %8.2fx %12.3f %12.3f\n", name, frames, passes,
                    scalar.nanoseconds / 1e6, vector.nanoseconds / 1e6, speedUp,
                    nsPerSample(scalar), nsPerSample(vector));
    }
    setUseNeon(savedPath);
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    return 0;
}
