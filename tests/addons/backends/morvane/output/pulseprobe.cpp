// Drives the PulseAudio engine and an output stream in a process of its own
// and prints what they report, one "key=value" line each, for the tests that
// need a fresh engine: no server at all, or threads racing to make it.
//
//   pulseprobe          the engine and an output on whatever PULSE_SERVER says
//   pulseprobe play     the same, with the output started before the engine
//                       is asked for anything else
//   pulseprobe race     eight threads ask for the engine at the same moment
//   pulseprobe made     says when the engine is made, then what its first
//                       connection found once it has ended

#include "pulsetestsupport.h"
#include "output/qpulseaudioengine.h"
#include "output/qpulseaudiooutput.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <cstdio>

namespace {

void print(const char *key, qint64 value)
{
    std::printf("%s=%lld\n", key, static_cast<long long>(value));
    std::fflush(stdout);
}

int race()
{
    constexpr int count = 8;
    std::atomic<int> ready{ 0 };
    QList<QPulseAudioEngine *> seen(count, nullptr);
    QList<QThread *> threads;
    for (int i = 0; i < count; ++i) {
        threads.append(QThread::create([&seen, &ready, i] {
            ++ready;
            while (ready.load() < count) { }
            seen[i] = QPulseAudioEngine::instance();
        }));
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }

    const QSet<QPulseAudioEngine *> engines(seen.cbegin(), seen.cend());
    print("engines", engines.size());
    // Once the published engine's first connection has ended.
    print("context", QPulseAudioEngine::instance()->ensureConnected() ? 1 : 0);

    // The losers' connections close as they are undone; the server may take
    // a moment to forget them.
    qsizetype clients = -1;
    for (int attempt = 0; attempt < 200; ++attempt) {
        clients = PulseTest::listBlocks(QStringLiteral("clients"),
                                        { QStringLiteral("application.name = \"Vellora Morvane\""),
                                          PulseTest::ownProcessNeedle() })
                          .size();
        if (clients == 1)
            break;
        QThread::msleep(50);
    }
    print("clients", clients);
    return 0;
}

int probe(bool playFirst)
{
    // Said before the engine's first connection, so that a test can change
    // the server behind the address while the engine is connecting.
    print("asking", 1);
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    print("mainLoop", engine->mainLoop() ? 1 : 0);

    QPulseAudioOutput output("nullsink");
    output.setFormat(sampleSpecToFormat(PA_SAMPLE_S16LE, 44100, 2));
    output.setBufferSize(88200);
    output.setStreamInfo({ { QStringLiteral("media.name"), QStringLiteral("probe") } });
    QIODevice *device = nullptr;
    const auto start = [&output, &device] {
        device = output.start();
        std::printf("start=%d error=%d\n", int(output.state()), int(output.error()));
    };
    // A play at once is the first to need the connection.
    if (playFirst)
        start();
    // The lists wait for the first connection to end; the context is read
    // after them, as the first connection left it.
    print("sinks", engine->deviceList(QAudio::AudioOutput).size());
    print("sources", engine->deviceList(QAudio::AudioInput).size());
    print("preferred", engine->preferredFormat("nullsink").sampleSize());
    print("context", engine->context() ? 1 : 0);
    if (!playFirst)
        start();
    print("bytesFree", output.bytesFree());

    const QByteArray pcm = PulseTest::tone(100);
    print("pushWrite", device->write(pcm));
    print("write", output.write(pcm.constData(), pcm.size()));
    print("processed", output.processedUSeconds());

    output.setVolume(0.5);
    output.setMute(true);
    output.flush();
    output.suspend();
    output.resume();
    print("afterSuspendResume", output.state());
    output.stop();
    print("stopped", output.state());
    return 0;
}

int made()
{
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    print("made", 1);
    print("sinks", engine->deviceList(QAudio::AudioOutput).size());
    print("context", engine->context() ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("race"))
        return race();
    if (app.arguments().value(1) == QLatin1String("made"))
        return made();
    return probe(app.arguments().value(1) == QLatin1String("play"));
}
