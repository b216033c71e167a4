// How long the first sound of a playback takes while the player waits idle,
// and what the idle player does to the sink's latency: on the test server's
// sink that a silent stream keeps running at 20 ms ("nullsink") and on a sink
// where nothing else plays ("lonesink"), as on a desktop. For each sink:
//
//   - its configured latency before the player has played on it;
//   - its latency while the engine's corked stream holds it after a
//     playback, and the first sound of playbacks started then;
//   - its latency once that stream has gone (its lifetime cut short here),
//     and the first sound of a playback started then.
//
// The first sound is the time from opening the output and writing a second
// of tone to the moment the server says the first frame was played (the
// output's written audio less what is still queued in the stream and the
// sink), which is what the window's time follows. The target: 300 ms while
// the sink is held.
//
//     bench_firstsound [--rounds N]
//
// Runs against the server PULSE_SERVER names (scripts/with-test-services
// pulse starts one with both sinks).

#include "benchsupport.h"
#include "output/qpulseaudioengine.h"
#include "output/qpulseaudiooutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

const int targetMs = 300;

// The sink's configured latency in microseconds, as pactl lists it; -1 when
// the sink is not listed.
qint64 configuredLatencyUs(const QByteArray &sink)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sinks") });
    if (!pactl.waitForFinished(20000))
        return -1;
    const QString listing = QString::fromUtf8(pactl.readAllStandardOutput());
    const qsizetype at = listing.indexOf(QStringLiteral("Name: ") + QString::fromUtf8(sink) + '\n');
    if (at < 0)
        return -1;
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("configured (\\d+) usec")).match(listing, at);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void waitMs(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
}

// A second of a 440 Hz tone, 16-bit stereo at 44.1 kHz.
QByteArray tone()
{
    QByteArray pcm(44100 * 4, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    for (int frame = 0; frame < 44100; ++frame) {
        const auto value = qint16(8000 * std::sin(2 * M_PI * 440 * frame / 44100.0));
        samples[2 * frame] = samples[2 * frame + 1] = value;
    }
    return pcm;
}

// Opens an output on the sink, writes the tone as the server takes it and
// returns the milliseconds until its first frame was played; -1 when it was
// not within five seconds. `playMs` more are played before the output stops.
qint64 firstSoundMs(const QByteArray &sink, int playMs = 0)
{
    static const QByteArray pcm = tone();
    auto output = std::make_unique<QPulseAudioOutput>(sink);
    output->setFormat(sampleSpecToFormat(PA_SAMPLE_S16LE, 44100, 2));
    // What the engine's playback starts with.
    output->setBufferSize(44100 * 95 / 1000 * 4);
    QElapsedTimer clock;
    clock.start();
    QIODevice *device = output->start();
    if (!device)
        return -1;
    qint64 written = 0;
    qint64 heardMs = -1;
    while (clock.elapsed() < 5000) {
        if (written < pcm.size())
            written +=
                    qMax<qint64>(0, device->write(pcm.constData() + written, pcm.size() - written));
        QCoreApplication::processEvents();
        if (heardMs < 0 && output->processedUSeconds() - output->queuedUSeconds() > 0)
            heardMs = clock.elapsed();
        if (heardMs >= 0 && clock.elapsed() >= heardMs + playMs)
            break;
        QThread::msleep(1);
    }
    output->stop();
    return heardMs;
}

QString figures(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    QStringList texts;
    for (qint64 value : values)
        texts << (value < 0 ? QStringLiteral("none") : QString::number(value));
    return texts.join(QStringLiteral(", ")) + QStringLiteral(" ms");
}

QString latencyText(qint64 us)
{
    return us < 0 ? QStringLiteral("unknown") : QStringLiteral("%1 ms").arg(us / 1000.0, 0, 'f', 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchCommandLine commandLine(QStringLiteral(
            "The first sound of a playback while the player waits, and the idle sink's latency."));
    const QCommandLineOption roundsOption =
            commandLine.addCount(QStringLiteral("rounds"),
                                 QStringLiteral("Playbacks measured while the sink is held"), 5);
    commandLine.process(app);
    const int rounds = commandLine.count(roundsOption);
    if (rounds <= 0)
        return 2;

    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    if (!engine || !engine->ensureConnected()) {
        std::fprintf(stderr, "No sound server to measure on\n");
        return 1;
    }
    // The player's output asks for the idle sink to be held; the bench plays
    // on outputs of its own, so it asks as the player does.
    engine->setIdleSinkHeld(true);
    bool met = true;
    for (const QByteArray sink : { QByteArray("nullsink"), QByteArray("lonesink") }) {
        std::printf("%s\n", sink.constData());
        std::printf("  latency before the player played on it: %s\n",
                    qPrintable(latencyText(configuredLatencyUs(sink))));

        // A playback on the sink leaves it held by the corked stream.
        if (firstSoundMs(sink, 300) < 0) {
            std::fprintf(stderr, "Nothing was played on %s\n", sink.constData());
            return 1;
        }
        waitMs(1000);
        std::printf("  latency while the idle player holds it: %s\n",
                    qPrintable(latencyText(configuredLatencyUs(sink))));
        QList<qint64> held;
        for (int round = 0; round < rounds; ++round) {
            held << firstSoundMs(sink);
            waitMs(1000);
        }
        const qint64 worst = *std::max_element(held.begin(), held.end());
        const bool heldMet = worst >= 0 && worst <= targetMs;
        met = met && heldMet;
        std::printf("  first sound while held: %s (target %d ms: %s)\n", qPrintable(figures(held)),
                    targetMs, heldMet ? "met" : "missed");

        // The same once the corked stream has gone.
        engine->setStandbyLifetime(200);
        firstSoundMs(sink, 300);
        waitMs(2000);
        std::printf("  latency once the player let go of it: %s\n",
                    qPrintable(latencyText(configuredLatencyUs(sink))));
        engine->setStandbyLifetime(5 * 60 * 1000);
        std::printf("  first sound after that: %s\n", qPrintable(figures({ firstSoundMs(sink) })));
        waitMs(1000);
    }
    std::printf("%s\n",
                met ? "Every first sound within the target" : "A first sound missed the target");
    return 0;
}
