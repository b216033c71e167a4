// Decoding speed of the engine backend's whole graph (decoder plug-in trial,
// silence trimming, the gapless source and the default filter chain), pulled
// as fast as it goes, against `ffmpeg -i FILE -f null -` on the same files in
// the same run. Both are measured in CPU time (user + system) per minute of
// audio; the files are made at start in a temporary folder with sox, lame and
// flac. ffmpeg's own start-up (loading its libraries, probing the file: over
// 100 ms of CPU time, as much as a minute of decoding) is no decoding: its
// figure is the difference between the file and a one-second file of the
// same kind, spread over the seconds between them. The graph's figure keeps
// its opening, which playback pays at each track.
//
//     bench_playback [--seconds N] [--rounds N]
//
// --seconds is the length of each file (180), --rounds how often each side
// decodes each file (3); the least CPU time of the rounds counts.

#include "benchsupport.h"
#include "filters/audiofilterchain.h"
#include "media.h"
#include "mediadatabase.h"
#include "morvanebackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

qint64 toNanoseconds(const timeval &time)
{
    return qint64(time.tv_sec) * 1000000000 + qint64(time.tv_usec) * 1000;
}

// User and system CPU time used so far, in nanoseconds.
qint64 cpuTime(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return toNanoseconds(usage.ru_utime) + toNanoseconds(usage.ru_stime);
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(-1))
        return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (exit code %d)\n", qPrintable(program), process.exitCode());
        return false;
    }
    return true;
}

// A stereo 44.1 kHz test signal of that length: a chord over pink noise, so
// that neither encoder finds it trivially easy. The files are named after
// `name`.
bool makeFiles(const QDir &folder, const QString &name, int seconds, QString &mp3, QString &flac)
{
    const QString wav = folder.filePath(name + QStringLiteral(".wav"));
    mp3 = folder.filePath(name + QStringLiteral(".mp3"));
    flac = folder.filePath(name + QStringLiteral(".flac"));
    const QStringList synth = { QStringLiteral("-R"),
                                QStringLiteral("-n"),
                                QStringLiteral("-r"),
                                QStringLiteral("44100"),
                                QStringLiteral("-c"),
                                QStringLiteral("2"),
                                QStringLiteral("-b"),
                                QStringLiteral("16"),
                                wav,
                                QStringLiteral("synth"),
                                QString::number(seconds),
                                QStringLiteral("pinknoise"),
                                QStringLiteral("sine"),
                                QStringLiteral("220"),
                                QStringLiteral("sine"),
                                QStringLiteral("330"),
                                QStringLiteral("sine"),
                                QStringLiteral("440"),
                                QStringLiteral("remix"),
                                QStringLiteral("1v0.3,2v0.4,3v0.3"),
                                QStringLiteral("1v0.3,3v0.3,4v0.4"),
                                QStringLiteral("norm"),
                                QStringLiteral("-3") };
    return runTool(QStringLiteral("sox"), synth)
            && runTool(QStringLiteral("lame"), { QStringLiteral("--silent"), wav, mp3 })
            && runTool(QStringLiteral("flac"),
                       { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), flac,
                         wav });
}

struct Decoding
{
    qint64 cpuNanoseconds = -1;
    qint64 frames = 0;
};

// One pass of the backend's graph over the file: the backend tries its
// decoder plug-ins on the media, the source goes into the gapless source as
// the next one, and the filter chain (the last stage before the endpoint
// worker) is read until it runs dry.
Decoding decodeThroughGraph(MorvaneBackend *backend, const SharedMediaPointer &media)
{
    Decoding result;
    auto *chain = qobject_cast<AudioFilterChain *>(
            backend->queryInterface(QStringLiteral("FilterChain")));
    if (!chain)
        return result;
    const int channels = chain->outputFormat().channels;
    const int sampleSize = chain->outputFormat().sampleSize;
    if (channels <= 0 || sampleSize <= 0)
        return result;
    const int samples = 4096 * channels;
    std::vector<char> buffer(size_t(samples) * size_t(sampleSize));

    const qint64 before = cpuTime(RUSAGE_SELF);
    backend->prefetchNext(media);
    // The media opens on the backend's opening pool and joins the graph from
    // this thread's event loop.
    QElapsedTimer opening;
    opening.start();
    while (backend->prefetchedMediaId() != media->mediaID() && !opening.hasExpired(30000))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (backend->prefetchedMediaId() != media->mediaID())
        return result;
    qint64 read = 0;
    for (;;) {
        const int n = chain->read(buffer.data(), samples);
        if (n <= 0)
            break;
        read += n;
    }
    result.cpuNanoseconds = cpuTime(RUSAGE_SELF) - before;
    result.frames = read / channels;
    backend->prefetchNext(SharedMediaPointer());
    return result;
}

qint64 ffmpegCpuTime(const QString &path)
{
    const qint64 before = cpuTime(RUSAGE_CHILDREN);
    if (!runTool(QStringLiteral("ffmpeg"),
                 { QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                   QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), path,
                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") }))
        return -1;
    return cpuTime(RUSAGE_CHILDREN) - before;
}

double msPerMinute(qint64 nanoseconds, int seconds)
{
    return double(nanoseconds) / 1e6 * 60.0 / double(seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "CPU time of the engine backend's graph decoding an MP3 and a FLAC, against ffmpeg."));
    parser.addHelpOption();
    QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                     QStringLiteral("Length of each file (default 180)."),
                                     QStringLiteral("N"), QStringLiteral("180"));
    QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                    QStringLiteral("Decodings of each file per side (default 3)."),
                                    QStringLiteral("N"), QStringLiteral("3"));
    parser.addOption(secondsOption);
    parser.addOption(roundsOption);
    parser.process(app);
    // Longer than the one-second files that give ffmpeg's start-up.
    const int seconds = qMax(2, parser.value(secondsOption).toInt());
    const int rounds = qMax(1, parser.value(roundsOption).toInt());

    // The decoder plug-ins as this build made them, below "morvane" there.
    QCoreApplication::addLibraryPath(QStringLiteral(VELLORA_BUILT_PLUGINS));

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QString mp3, flac, shortMp3, shortFlac;
    if (!makeFiles(QDir(folder.path()), QStringLiteral("signal"), seconds, mp3, flac)
        || !makeFiles(QDir(folder.path()), QStringLiteral("second"), 1, shortMp3, shortFlac)) {
        std::fprintf(stderr, "could not make the test files (sox, lame, flac)\n");
        return 1;
    }
    const QMap<QString, QString> shortFiles = { { mp3, shortMp3 }, { flac, shortFlac } };

    MediaDatabase database(folder.filePath(QStringLiteral("bench.sqlite3")));
    database.open();
    auto backend = std::make_unique<MorvaneBackend>();
    // The whole graph as it plays an album: the gapless source takes the
    // prefetched source when the current one runs dry.
    backend->setGaplessPlaybackEnabled(true);

    // ffmpeg's processor time grows with the cores it may run on.
    std::printf("bench_playback: %d s stereo 44.1 kHz per file, best of %d rounds, "
                "%d cores the process may run on\n",
                seconds, rounds, BenchSupport::coreCount());
    std::printf("%-6s %14s %14s %14s %8s %10s\n", "file", "graph ms/min", "ffmpeg ms/min",
                "ffmpeg start", "ratio", "frames");
    bool failed = false;
    int mediaID = 0;
    for (const QString &path : { mp3, flac }) {
        SharedMediaPointer media(new Media(&database));
        media->identify(path);
        media->setMediaID(++mediaID);
        media->commit();

        qint64 graph = std::numeric_limits<qint64>::max();
        qint64 ffmpeg = std::numeric_limits<qint64>::max();
        qint64 ffmpegSecond = std::numeric_limits<qint64>::max();
        qint64 frames = 0;
        for (int round = 0; round < rounds; ++round) {
            const Decoding decoding = decodeThroughGraph(backend.get(), media);
            const qint64 reference = ffmpegCpuTime(path);
            const qint64 second = ffmpegCpuTime(shortFiles.value(path));
            if (decoding.cpuNanoseconds < 0 || decoding.frames == 0 || reference < 0
                || second < 0) {
                failed = true;
                break;
            }
            graph = qMin(graph, decoding.cpuNanoseconds);
            ffmpeg = qMin(ffmpeg, reference);
            ffmpegSecond = qMin(ffmpegSecond, second);
            frames = decoding.frames;
        }
        const QString name = QFileInfo(path).suffix();
        if (failed) {
            std::fprintf(stderr, "%s: the graph or ffmpeg could not decode the file\n",
                         qPrintable(name));
            break;
        }
        // ffmpeg's decoding of the seconds the two files differ by; its
        // start-up is the one-second file less one second of that.
        const double graphPerMinute = msPerMinute(graph, seconds);
        const double ffmpegPerMinute =
                msPerMinute(qMax<qint64>(0, ffmpeg - ffmpegSecond), seconds - 1);
        const double ffmpegStartMs = double(ffmpegSecond) / 1e6 - ffmpegPerMinute / 60.0;
        const double ratio = ffmpegPerMinute > 0 ? graphPerMinute / ffmpegPerMinute : 0.0;
        std::printf("%-6s %14.1f %14.1f %11.1f ms %8.2f %10lld\n", qPrintable(name), graphPerMinute,
                    ffmpegPerMinute, ffmpegStartMs, ratio, static_cast<long long>(frames));
    }
    std::printf("target: at most 1.5 times ffmpeg's CPU time\n");
    return failed ? 1 : 0;
}
