#include "pulsetestsupport.h"
#include "output/qpulseaudioengine.h"
#include "output/qpulseaudiooutput.h"
#include "testsupport.h"

#include <QBuffer>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <QSemaphore>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using PulseTest::MessageLog;
using PulseTest::MonitorRecording;
using PulseTest::ranDryReport;
using PulseTest::ranDryReports;

class TestQPulseAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startOpensAnIdleStream();
    void streamPropertiesReachTheServer();
    void streamNameDefaultsWithoutMediaName();
    void streamInfoWaitsWhileSuspended();
    void playsWhatIsWritten_data();
    void playsWhatIsWritten();
    void newStreamPlaysFromItsFirstFrame_data();
    void newStreamPlaysFromItsFirstFrame();
    void pullModeReadsTheDevice();
    void corkedStreamHoldsItsAudio();
    void sinkResumeFlushesSuspendedOutput();
    void flushDropsQueuedAudio();
    void volumeReachesTheSinkInput();
    void volumeIsAppliedWhenTheStreamOpens();
    void writesWholeFramesOnly();
    void deletingProcessesNoEvents();
    void muteReachesTheSinkInput();
    void underflowMakesIdle();
    void runOutIsReportedOnlyWithAudioAfterIt_data();
    void runOutIsReportedOnlyWithAudioAfterIt();
    void lateAudioIsDelayedNotCut_data();
    void lateAudioIsDelayedNotCut();
    void audioLateAfterAFlushIsNotCut_data();
    void audioLateAfterAFlushIsNotCut();
    void shortWriteAfterAFlushPlays();
    void underflowRightAfterResumeIsIgnored();
    void underflowDuringSuspendKeepsItSuspended();
    void writeIsClampedToFreeSpace();
    void targetLengthSizesTheLoneSinksLatency();
    void idleSinkIsHeldAtAQuarterSecond_data();
    void idleSinkIsHeldAtAQuarterSecond();
    void idleSinkIsLetGoAfterAWhile();
    void longerTargetAsksForAudioAtOnce();
    void growingTargetKeepsTheStreamPlaying();
    void writerThatLookedIsAskedAgain();
    void stopClosesOnce();
    void restartReplacesPushDevice();
    void unusableFormatStops_data();
    void unusableFormatStops();
    void unknownSinkFailsCleanly();
    void categoryFromBufferSize_data();
    void categoryFromBufferSize();
    void gameCategoryAsksForFortyMilliseconds();
    void notifyFollowsInterval();

private:
    QPulseAudioOutput *makeOutput(const QByteArray &device = "nullsink");
    QString ownInput() const;
    // The engine's corked streams that hold an idle sink.
    static QStringList standbys();
    QString recordingPath(const QString &name) const { return folder_->filePath(name); }

    std::vector<std::unique_ptr<QPulseAudioOutput>> outputs_;
    std::unique_ptr<QTemporaryDir> folder_;
    QStringList events_;
};

namespace {

QAudioFormat cdFormat()
{
    return sampleSpecToFormat(PA_SAMPLE_S16LE, 44100, 2);
}

// Half a second of CD audio.
constexpr int halfSecond = 88200;

// `frames` frames of CD audio that never falls silent: no frame of it is all
// zeros, so whatever silence a recording holds came from the sink, and taking
// it away leaves exactly what was played of this. Noise from `seed`, so that
// no stretch of it looks like another.
QByteArray loudNoise(int frames, quint32 seed)
{
    QByteArray pcm(qsizetype(frames) * 4, Qt::Uninitialized);
    auto *bytes = reinterpret_cast<uchar *>(pcm.data());
    quint32 state = seed;
    for (int i = 0; i < frames * 2; ++i) {
        state = state * 1664525u + 1013904223u;
        const int magnitude = 1000 + int(state >> 16) % 7001;
        qToLittleEndian(qint16(state & 0x8000u ? -magnitude : magnitude), bytes + qsizetype(2) * i);
    }
    return pcm;
}

// The frames of a WAV file that parec wrote, without those that are all zeros.
QByteArray soundingFrames(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    const qsizetype data = wav.indexOf("data");
    if (data < 0)
        return {};
    QByteArray sounding;
    for (qsizetype at = data + 8; at + 4 <= wav.size(); at += 4) {
        if (qFromLittleEndian<quint32>(wav.constData() + at) != 0)
            sounding.append(wav.constData() + at, 4);
    }
    return sounding;
}

// What `output` has played of the audio given to it, in microseconds.
qint64 playedUSeconds(const QPulseAudioOutput *output)
{
    return output->processedUSeconds() - output->queuedUSeconds();
}

// Feeds `pcm` from `at` on to `output` through its push `device` as the
// server makes room, as the engine feeds it, until `output` has played
// `targetUs` in all, `pcm` runs out or `limitMs` have passed; whether it got
// there. `at` moves on by what was written.
bool feedUntilPlayed(QPulseAudioOutput *output, QIODevice *device, const QByteArray &pcm,
                     qsizetype &at, qint64 targetUs, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (playedUSeconds(output) < targetUs && at < pcm.size() && clock.elapsed() < limitMs) {
        const qint64 room = qMin<qint64>(output->bytesFree(), pcm.size() - at);
        if (room > 0) {
            if (!PulseTest::pushAll(device, pcm.mid(at, room)))
                return false;
            at += room;
        }
        QTest::qWait(5);
    }
    return playedUSeconds(output) >= targetUs;
}

} // namespace

void TestQPulseAudioOutput::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
    QVERIFY(QPulseAudioEngine::instance()->ensureConnected());
}

void TestQPulseAudioOutput::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    events_.clear();
}

void TestQPulseAudioOutput::cleanup()
{
    outputs_.clear();
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

// An output on the null sink for CD audio with half a second of buffer, whose
// state and error changes land in events_ in the order they arrive here.
// The changes told from PulseAudio's thread are queued to the output itself,
// so that those still on their way when it is deleted go with it: a run-out
// of one test's stream, told late on a busy machine, must not land in the
// next test's events.
QPulseAudioOutput *TestQPulseAudioOutput::makeOutput(const QByteArray &device)
{
    auto *output = new QPulseAudioOutput(device);
    outputs_.emplace_back(output);
    output->setFormat(cdFormat());
    output->setBufferSize(halfSecond);
    connect(output, &QPulseAudioOutput::stateChanged, output,
            [this](QAudio::State state) { events_ << QStringLiteral("state:%1").arg(state); });
    connect(output, &QPulseAudioOutput::errorChanged, output,
            [this](QAudio::Error error) { events_ << QStringLiteral("error:%1").arg(error); });
    return output;
}

// The one sink input this process has open; empty when there is not exactly one.
QString TestQPulseAudioOutput::ownInput() const
{
    const QStringList inputs = PulseTest::ownSinkInputs();
    return inputs.size() == 1 ? inputs.first() : QString();
}

QStringList TestQPulseAudioOutput::standbys()
{
    return PulseTest::listBlocks(QStringLiteral("sink-inputs"),
                                 { PulseTest::ownProcessNeedle(), PulseTest::standbyNeedle() });
}

void TestQPulseAudioOutput::startOpensAnIdleStream()
{
    QPulseAudioOutput *output = makeOutput();
    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(output->bytesFree(), 0);

    QIODevice *device = output->start();
    QVERIFY(device);
    QCOMPARE(device->openMode(), QIODevice::WriteOnly | QIODevice::Unbuffered);
    QCOMPARE(output->state(), QAudio::IdleState);
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(events_, QStringList({ "state:3" }));

    // 100 ms periods, fed every 100 ms.
    QCOMPARE(output->periodSize(), 17640);
    auto *feedTimer = output->findChild<QTimer *>();
    QVERIFY(feedTimer);
    QVERIFY(feedTimer->isActive());
    QCOMPARE(feedTimer->interval(), 100);

    // Of the target length asked for, the server gives up to half to the
    // sink's latency and the rest to the stream.
    QVERIFY2(output->bufferSize() >= halfSecond / 2 && output->bufferSize() <= halfSecond,
             qPrintable(QString::number(output->bufferSize())));
    QVERIFY(output->bytesFree() > 0);
    QVERIFY(output->bytesFree() <= output->bufferSize());
    QCOMPARE(output->processedUSeconds(), 0);

    const QString input = ownInput();
    QVERIFY(!input.isEmpty());
    QCOMPARE(PulseTest::field(input, QStringLiteral("Sample Specification")),
             QStringLiteral("s16le 2ch 44100Hz"));
    QCOMPARE(PulseTest::field(input, QStringLiteral("Corked")), QStringLiteral("no"));
    QCOMPARE(PulseTest::field(input, QStringLiteral("Sink")),
             PulseTest::pactl(
                     { QStringLiteral("list"), QStringLiteral("sinks"), QStringLiteral("short") })
                     .section(QLatin1Char('\t'), 0, 0));
}

void TestQPulseAudioOutput::streamPropertiesReachTheServer()
{
    QPulseAudioOutput *output = makeOutput();
    output->setStreamInfo({ { "media.name", QStringLiteral("'Caf\u00e9' by '\u00dcnic\u00f8de'") },
                            { "media.artist", QStringLiteral("\u00dcnic\u00f8de") },
                            { "media.title", QStringLiteral("Caf\u00e9") },
                            { "media.album", QStringLiteral("not sent") } });
    output->start();

    QString input = ownInput();
    QVERIFY(!input.isEmpty());
    QCOMPARE(PulseTest::property(input, "media.name"),
             QStringLiteral("'Caf\u00e9' by '\u00dcnic\u00f8de'"));
    QCOMPARE(PulseTest::property(input, "media.artist"), QStringLiteral("\u00dcnic\u00f8de"));
    QCOMPARE(PulseTest::property(input, "media.title"), QStringLiteral("Caf\u00e9"));
    QCOMPARE(PulseTest::property(input, "application.process.binary"),
             QStringLiteral("tst_qpulseaudiooutput"));
    QCOMPARE(PulseTest::property(input, "application.name"), QStringLiteral("Vellora Morvane"));
    QVERIFY(PulseTest::property(input, "media.album").isNull());

    // An open stream takes new values at once; keys not in the map stay.
    output->setStreamInfo({ { "media.name", QStringLiteral("'Next' by 'Band'") },
                            { "media.title", QStringLiteral("Next") } });
    input = ownInput();
    QCOMPARE(PulseTest::property(input, "media.name"), QStringLiteral("'Next' by 'Band'"));
    QCOMPARE(PulseTest::property(input, "media.title"), QStringLiteral("Next"));
    QCOMPARE(PulseTest::property(input, "media.artist"), QStringLiteral("\u00dcnic\u00f8de"));
}

void TestQPulseAudioOutput::streamNameDefaultsWithoutMediaName()
{
    QPulseAudioOutput *output = makeOutput();
    output->setStreamInfo({ { "media.artist", QStringLiteral("Band") } });
    output->start();

    const QString input = ownInput();
    QCOMPARE(PulseTest::property(input, "media.name"), QStringLiteral("Morvane PulseAudio Output"));
    QCOMPARE(PulseTest::property(input, "media.artist"), QStringLiteral("Band"));
}

void TestQPulseAudioOutput::streamInfoWaitsWhileSuspended()
{
    QPulseAudioOutput *output = makeOutput();
    output->setStreamInfo({ { "media.name", QStringLiteral("First") } });
    output->start();
    output->suspend();

    output->setStreamInfo({ { "media.name", QStringLiteral("Second") } });
    QCOMPARE(PulseTest::property(ownInput(), "media.name"), QStringLiteral("First"));
    output->resume();
    QCOMPARE(PulseTest::property(ownInput(), "media.name"), QStringLiteral("First"));

    // The kept map goes out with the next update: here the reopening.
    output->start();
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::property(ownInput(), "media.name"),
                              QStringLiteral("Second"), 20000);
}

void TestQPulseAudioOutput::playsWhatIsWritten_data()
{
    QTest::addColumn<qreal>("volume");
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("tolerance");

    // PulseAudio's volume scale is cubic: 50 % is an eighth of the amplitude.
    QTest::newRow("full volume") << qreal(1.0) << 0.5 << 0.02;
    QTest::newRow("half volume") << qreal(0.5) << 0.0625 << 0.006;
    QTest::newRow("silent") << qreal(0.0) << 0.0 << 0.0001;
}

void TestQPulseAudioOutput::playsWhatIsWritten()
{
    QFETCH(qreal, volume);
    QFETCH(double, peak);
    QFETCH(double, tolerance);

    MonitorRecording recording(recordingPath("played.wav"));
    QVERIFY(recording.start());

    QPulseAudioOutput *output = makeOutput();
    QIODevice *device = output->start();
    output->setVolume(volume);
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(1000)));
    QCOMPARE(output->processedUSeconds(), 1000000);

    // Idle again once the sink has played everything.
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), QAudio::IdleState, 20000);
    QVERIFY(recording.waitForMore(17640));
    QVERIFY(recording.stop());

    const double measured = recording.maxAmplitude();
    QVERIFY2(qAbs(measured - peak) <= tolerance, qPrintable(QString::number(measured)));
}

// However long a new stream waits for its first write, the sink plays what
// is written from its first frame.
void TestQPulseAudioOutput::newStreamPlaysFromItsFirstFrame_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::newRow("written at once") << 0;
    QTest::newRow("written after 300 ms") << 300;
}

void TestQPulseAudioOutput::newStreamPlaysFromItsFirstFrame()
{
    QFETCH(int, waitMs);
    // The first frames are compared one by one: recorded where no rewind
    // can blur them.
    PulseTest::SinkWithoutRewinds sink;
    QVERIFY(sink.isLoaded());
    MonitorRecording recording(recordingPath("played.wav"), PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());

    QPulseAudioOutput *output = makeOutput(PulseTest::SinkWithoutRewinds::name.toUtf8());
    QIODevice *device = output->start();
    if (waitMs > 0)
        QTest::qWait(waitMs);
    const QByteArray pcm = PulseTest::tone(500);
    QVERIFY(PulseTest::pushAll(device, pcm));
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), QAudio::IdleState, 20000);
    QVERIFY(recording.waitForMore(17640));
    QVERIFY(recording.stop());

    QFile file(recordingPath("played.wav"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray wav = file.readAll();
    const qsizetype data = wav.indexOf("data");
    QVERIFY(data > 0);
    const QByteArray played = wav.mid(data + 8);

    // The tone starts at zero; its second frame is the first that sounds.
    auto sample = [](const QByteArray &bytes, qsizetype frame) {
        return qFromLittleEndian<qint16>(bytes.constData() + 4 * frame);
    };
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype frame = 0; frame < played.size() / 4; ++frame) {
        if (qAbs(sample(played, frame)) > 16) {
            if (first < 0)
                first = frame;
            last = frame;
        }
    }
    QVERIFY(first >= 0);
    for (qsizetype frame = 0; frame < 8; ++frame) {
        const int expected = sample(pcm, frame + 1);
        const int heard = sample(played, first + frame);
        QVERIFY2(qAbs(heard - expected) <= 2,
                 qPrintable(QStringLiteral("frame %1: %2, not %3")
                                    .arg(frame + 1)
                                    .arg(heard)
                                    .arg(expected)));
    }
    QVERIFY2(qAbs((last - first + 2) - pcm.size() / 4) <= 2,
             qPrintable(QString::number(last - first + 2)));
}

void TestQPulseAudioOutput::pullModeReadsTheDevice()
{
    MonitorRecording recording(recordingPath("pulled.wav"));
    QVERIFY(recording.start());

    QBuffer source;
    source.setData(PulseTest::tone(600));
    QVERIFY(source.open(QIODevice::ReadOnly));

    QPulseAudioOutput *output = makeOutput();
    output->start(&source);
    QCOMPARE(output->state(), QAudio::ActiveState);
    QCOMPARE(events_, QStringList({ "state:0" }));

    QTRY_VERIFY_WITH_TIMEOUT(source.atEnd(), 20000);
    QCOMPARE(output->processedUSeconds(), 600000);
    // Longer than what was queued when the source ran dry.
    QVERIFY(recording.waitForMore(qint64(2) * halfSecond));
    QVERIFY(recording.stop());
    const double measured = recording.maxAmplitude();
    QVERIFY2(qAbs(measured - 0.5) <= 0.02, qPrintable(QString::number(measured)));

    // The device stays the caller's.
    outputs_.clear();
    QVERIFY(source.isOpen());
}

void TestQPulseAudioOutput::corkedStreamHoldsItsAudio()
{
    QPulseAudioOutput *output = makeOutput();
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(450)));
    output->suspend();

    QCOMPARE(output->state(), QAudio::SuspendedState);
    QCOMPARE(events_.last(), QStringLiteral("state:1"));
    QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Corked")), QStringLiteral("yes"));
    QCOMPARE(output->bytesFree(), 0);
    QCOMPARE(device->write(PulseTest::tone(10)), qint64(0));
    QVERIFY(!output->findChild<QTimer *>()->isActive());

    // Nothing plays while corked...
    MonitorRecording corked(recordingPath("corked.wav"));
    QVERIFY(corked.start());
    QVERIFY(corked.waitForMore(halfSecond));
    QVERIFY(corked.stop());
    QCOMPARE(corked.maxAmplitude(), 0.0);

    // ...and what was queued plays after resuming.
    MonitorRecording resumed(recordingPath("resumed.wav"));
    QVERIFY(resumed.start());
    output->resume();
    QCOMPARE(output->state(), QAudio::ActiveState);
    QCOMPARE(events_.last(), QStringLiteral("state:0"));
    QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Corked")), QStringLiteral("no"));
    QVERIFY(output->findChild<QTimer *>()->isActive());

    QSignalSpy drained(output, &QPulseAudioOutput::drained);
    output->drain();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
    QVERIFY(resumed.waitForMore(17640));
    QVERIFY(resumed.stop());
    const double measured = resumed.maxAmplitude();
    QVERIFY2(qAbs(measured - 0.5) <= 0.02, qPrintable(QString::number(measured)));
}

void TestQPulseAudioOutput::sinkResumeFlushesSuspendedOutput()
{
    MessageLog log;
    QPulseAudioOutput *output = makeOutput();
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(450)));
    output->suspend();

    PulseTest::pactl({ QStringLiteral("suspend-sink"), PulseTest::sinkName, QStringLiteral("1") });
    PulseTest::pactl({ QStringLiteral("suspend-sink"), PulseTest::sinkName, QStringLiteral("0") });
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QtDebugMsg, QStringLiteral("ensureStreamState()")), 1,
                              20000);
    QCOMPARE(output->state(), QAudio::SuspendedState);

    // The audio queued before the sink went to sleep was dropped.
    MonitorRecording recording(recordingPath("flushed.wav"));
    QVERIFY(recording.start());
    output->resume();
    QVERIFY(recording.waitForMore(halfSecond + 17640));
    QVERIFY(recording.stop());
    QCOMPARE(recording.maxAmplitude(), 0.0);
}

void TestQPulseAudioOutput::flushDropsQueuedAudio()
{
    QPulseAudioOutput *output = makeOutput();
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(450)));
    output->flush();
    // Neither stopped nor suspended; the notice that the emptied stream ran
    // dry may already have made it idle.
    QVERIFY2(output->state() == QAudio::ActiveState || output->state() == QAudio::IdleState,
             qPrintable(QString::number(output->state())));

    // Recorded from after the flush: none of the queued tone is left.
    MonitorRecording recording(recordingPath("flushed.wav"));
    QVERIFY(recording.start());
    QVERIFY(recording.waitForMore(halfSecond));
    QVERIFY(recording.stop());
    QCOMPARE(recording.maxAmplitude(), 0.0);

    // The stream goes on taking audio.
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(50)));
    QCOMPARE(output->processedUSeconds(), 500000);
    QCOMPARE(output->state(), QAudio::ActiveState);
}

void TestQPulseAudioOutput::volumeReachesTheSinkInput()
{
    QPulseAudioOutput *output = makeOutput();
    output->start();
    const QString volume = QStringLiteral("Volume");
    QCOMPARE(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
             QList<int>({ 65536, 65536 }));

    output->setVolume(0.5);
    QCOMPARE(output->volume(), 0.5);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 32768, 32768 }), 20000);

    // Out of range: ignored.
    output->setVolume(1.5);
    output->setVolume(-0.1);
    QCOMPARE(output->volume(), 0.5);

    output->setVolume(0.25);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 16384, 16384 }), 20000);

    output->setVolume(0.0);
    QCOMPARE(output->volume(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 0, 0 }), 20000);

    output->setVolume(1.0);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 65536, 65536 }), 20000);
}

// The stored volume is the stream's from the moment it opens, also when it
// opens again after a stop; the same value again is no change and is not
// sent, a new one is.
void TestQPulseAudioOutput::volumeIsAppliedWhenTheStreamOpens()
{
    QPulseAudioOutput *output = makeOutput();
    output->setVolume(0.5);
    QCOMPARE(output->volume(), 0.5);
    output->start();
    const QString volume = QStringLiteral("Volume");
    QCOMPARE(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
             QList<int>({ 32768, 32768 }));

    output->stop();
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
    output->start();
    QCOMPARE(output->volume(), 0.5);
    QCOMPARE(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
             QList<int>({ 32768, 32768 }));

    output->setVolume(0.5);
    output->setVolume(0.25);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 16384, 16384 }), 20000);
}

// The server refuses a write that ends inside a frame; such a write takes the
// whole frames and counts only them.
void TestQPulseAudioOutput::writesWholeFramesOnly()
{
    QPulseAudioOutput *output = makeOutput();
    output->start();
    const QByteArray pcm = PulseTest::tone(100);
    QCOMPARE(output->write(pcm.constData(), 4 * 441 + 2), qint64(4 * 441));
    QCOMPARE(output->processedUSeconds(), qint64(10000));
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(output->write(pcm.constData() + qsizetype(4) * 441, 3), qint64(0));
    QCOMPARE(output->processedUSeconds(), qint64(10000));
}

// An output deleted from inside an event handler must not run the events
// still queued on its thread: they belong to whoever is handling one now.
void TestQPulseAudioOutput::deletingProcessesNoEvents()
{
    auto *output = new QPulseAudioOutput("nullsink");
    output->setFormat(cdFormat());
    output->start();
    bool ranEarly = false;
    QTimer::singleShot(0, this, [&ranEarly] { ranEarly = true; });
    delete output;
    QVERIFY(!ranEarly);
    QTRY_VERIFY(ranEarly);
}

void TestQPulseAudioOutput::muteReachesTheSinkInput()
{
    QPulseAudioOutput *output = makeOutput();
    output->setMute(true); // no stream yet: nothing to do
    output->start();
    QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Mute")), QStringLiteral("no"));

    output->setMute(true);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(ownInput(), QStringLiteral("Mute")),
                              QStringLiteral("yes"), 20000);
    output->setMute(false);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::field(ownInput(), QStringLiteral("Mute")),
                              QStringLiteral("no"), 20000);
}

void TestQPulseAudioOutput::underflowMakesIdle()
{
    MessageLog log;
    QPulseAudioOutput *output = makeOutput();
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(200)));
    QCOMPARE(output->state(), QAudio::ActiveState);

    const QStringList expected = { "state:3", "state:0", "error:3", "state:3" };
    QTRY_COMPARE_WITH_TIMEOUT(events_, expected, 20000);
    QCOMPARE(output->state(), QAudio::IdleState);
    QCOMPARE(output->error(), QAudio::UnderrunError);
    // Nothing has followed yet: it may be the end of the input.
    QCOMPARE(ranDryReports(log), QStringList());

    // Writing again clears the error silently and makes the output active;
    // the run-out had audio after it and is logged once, where it happened.
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(100)));
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(output->state(), QAudio::ActiveState);
    QCOMPARE(events_.mid(4), QStringList({ "state:0" }));
    QCOMPARE(ranDryReports(log), QStringList({ ranDryReport(8820) }));
}

// Each step: "write:<ms>" pushes that much of the tone, "drain" announces the
// end and waits for drained(), "flush" drops what is queued, "audioEnds:<ms>"
// says that only that much of what is written next is audio (the rest is
// silence before the end), "allAudio" that all of it is again, "ranOut" waits
// until the server has played everything and the output is idle. A run-out
// is an underrun, reported with its frame, only when audio follows it; at
// the announced end it is neither reported nor an underrun error.
void TestQPulseAudioOutput::runOutIsReportedOnlyWithAudioAfterIt_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<qint64>>("reportedFrames");
    QTest::addColumn<int>("underrunErrors"); // -1: not checked

    QTest::newRow("played to the announced end")
            << QStringList{ "write:200", "drain", "ranOut" } << QList<qint64>{} << 0;
    // The end's notice may arrive after the new audio is written; either
    // way only the run-out of the new audio is an underrun.
    QTest::newRow("more audio after the end, then running out of it")
            << QStringList{ "write:200", "drain", "write:100", "ranOut", "write:50" }
            << QList<qint64>{ 13230 } << -1;
    QTest::newRow("more audio after the end had played")
            << QStringList{ "write:200", "drain", "ranOut", "write:100", "ranOut", "write:50" }
            << QList<qint64>{ 13230 } << 1;
    QTest::newRow("ran out, then the end was announced")
            << QStringList{ "write:200", "ranOut", "drain" } << QList<qint64>{} << 1;
    QTest::newRow("ran out, then more audio")
            << QStringList{ "write:200", "ranOut", "write:100" } << QList<qint64>{ 8820 } << 1;
    QTest::newRow("ran out, more audio, then the end")
            << QStringList{ "write:200", "ranOut", "write:100", "drain", "ranOut" }
            << QList<qint64>{ 8820 } << 1;
    // What a flush drops was not late; the flush's own run-out may be
    // noticed before or after the next audio is written.
    QTest::newRow("flushed and ran out, then more audio")
            << QStringList{ "write:450", "flush", "ranOut", "write:1000", "drain" }
            << QList<qint64>{} << 1;
    QTest::newRow("flushed, then more audio")
            << QStringList{ "write:450", "flush", "write:300", "drain", "ranOut" }
            << QList<qint64>{} << -1;
    // The start and the restart after a flush wait for no pre-buffer: a
    // write shorter than it plays at once.
    QTest::newRow("first write shorter than the pre-buffer")
            << QStringList{ "write:20", "ranOut", "write:50" } << QList<qint64>{ 882 } << 1;
    QTest::newRow("flushed, then less than the pre-buffer")
            << QStringList{ "write:450", "flush", "write:20", "ranOut", "write:50" }
            << QList<qint64>{ 20727 } << -1;
    QTest::newRow("flushed, more audio ran out, then more")
            << QStringList{ "write:450", "flush", "write:300", "ranOut", "write:50" }
            << QList<qint64>{ 33075 } << -1;
    // After the audio, silence keeps the sink's clock going until the end
    // is announced: running dry in it delays nothing.
    QTest::newRow("ran out in the silence after the audio")
            << QStringList{ "write:200", "audioEnds:0", "ranOut", "write:100", "drain" }
            << QList<qint64>{} << -1;
    QTest::newRow("ran out in the audio before the silence")
            << QStringList{ "audioEnds:300", "write:200", "ranOut", "write:100", "drain" }
            << QList<qint64>{ 8820 } << -1;
    QTest::newRow("audio again after the silence, then running out of it")
            << QStringList{ "write:200", "audioEnds:0", "write:50", "allAudio",
                            "write:100", "ranOut",      "write:50" }
            << QList<qint64>{ 15435 } << -1;
}

void TestQPulseAudioOutput::runOutIsReportedOnlyWithAudioAfterIt()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, reportedFrames);
    QFETCH(int, underrunErrors);

    MessageLog log;
    QPulseAudioOutput *output = makeOutput();
    QSignalSpy drained(output, &QPulseAudioOutput::drained);
    QIODevice *device = output->start();
    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith(QLatin1String("write:"))) {
            QVERIFY(PulseTest::pushAll(device, PulseTest::tone(step.mid(6).toInt())));
        } else if (step == QLatin1String("drain")) {
            const qsizetype before = drained.count();
            output->drain();
            QTRY_COMPARE_WITH_TIMEOUT(drained.count(), before + 1, 20000);
        } else if (step == QLatin1String("flush")) {
            output->flush();
        } else if (step.startsWith(QLatin1String("audioEnds:"))) {
            output->setAudioEndsAfter(PulseTest::tone(step.mid(10).toInt()).size());
        } else if (step == QLatin1String("allAudio")) {
            output->setAudioEndsAfter(-1);
        } else if (step == QLatin1String("ranOut")) {
            QTRY_VERIFY_WITH_TIMEOUT(
                    output->queuedUSeconds() == 0 && output->state() == QAudio::IdleState, 20000);
        } else {
            QFAIL(qPrintable(step));
        }
    }
    // Notices still on their way are handled before the close.
    QCoreApplication::processEvents();

    QStringList expected;
    for (qint64 frame : std::as_const(reportedFrames))
        expected << ranDryReport(frame);
    QCOMPARE(ranDryReports(log), expected);
    if (underrunErrors >= 0)
        QCOMPARE(events_.count(QStringLiteral("error:3")), underrunErrors);
}

// The stream runs dry (the writer is late) and stays dry for a while; then
// the rest comes, at once or in pieces, and the end is announced. Everything
// written is heard, late, after a silence: no frame is lost, none is heard
// twice. Recorded where no rewind can blur the frames, and on a sink that
// rewinds, as a desktop's sink does, kept at a short latency.
void TestQPulseAudioOutput::lateAudioIsDelayedNotCut_data()
{
    QTest::addColumn<QString>("sink");
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("starvedMs");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("pieceMs"); // the late audio is written in these
    QTest::addColumn<int>("bufferMs"); // the target length; 0: half a second

    const QString noRewinds = PulseTest::SinkWithoutRewinds::name;
    QTest::newRow("starved longer than the buffer") << noRewinds << 300 << 800 << 1000 << 1000 << 0;
    QTest::newRow("late audio in pieces smaller than the pre-buffer")
            << noRewinds << 300 << 800 << 600 << 10 << 0;
    // Nothing follows to fill the pre-buffer: the end plays it.
    QTest::newRow("late tail shorter than the pre-buffer")
            << noRewinds << 300 << 800 << 20 << 20 << 0;
    QTest::newRow("ran dry at once") << noRewinds << 20 << 600 << 500 << 500 << 0;
    // A sink that rewinds takes back the silence it mixed for the stream
    // that ran dry, and mixes each piece of the late audio in as it comes;
    // its monitor has handed that silence on and misses as much of the
    // audio (see PulseTest::monitorHeadFrames), which no listener hears. So
    // the rest comes at once also on the sink that a silent stream keeps at
    // a short latency, which rewinds too but mixes little ahead, and is
    // recorded whole there.
    const QString keptAlive = PulseTest::sinkName;
    QTest::newRow("sink kept alive, rest at once") << keptAlive << 300 << 0 << 600 << 600 << 0;
    QTest::newRow("sink kept alive, rest in pieces") << keptAlive << 300 << 0 << 600 << 10 << 0;
    QTest::newRow("sink kept alive, engine's buffer, rest in pieces")
            << keptAlive << 300 << 0 << 600 << 20 << 95;
}

void TestQPulseAudioOutput::lateAudioIsDelayedNotCut()
{
    QFETCH(QString, sink);
    QFETCH(int, firstMs);
    QFETCH(int, starvedMs);
    QFETCH(int, lateMs);
    QFETCH(int, pieceMs);
    QFETCH(int, bufferMs);

    const int firstFrames = 44100 * firstMs / 1000;
    const int pieceFrames = 44100 * pieceMs / 1000;
    const QByteArray signal = loudNoise(firstFrames + 44100 * lateMs / 1000, 46);

    std::optional<PulseTest::SinkWithoutRewinds> noRewinds;
    if (sink == PulseTest::SinkWithoutRewinds::name) {
        noRewinds.emplace();
        QVERIFY(noRewinds->isLoaded());
    }
    MonitorRecording recording(recordingPath("late.wav"), sink);
    QVERIFY(recording.start());
    MessageLog log;
    QPulseAudioOutput *output = makeOutput(sink.toUtf8());
    if (bufferMs > 0)
        output->setBufferSize(44100 * bufferMs / 1000 * 4);
    QSignalSpy drained(output, &QPulseAudioOutput::drained);
    QIODevice *device = output->start();

    QVERIFY(PulseTest::pushAll(device, signal.left(qsizetype(firstFrames) * 4)));
    // Looked at every few milliseconds: the rest comes while the sink still
    // plays the end of what came before.
    QVERIFY(QTest::qWaitFor([output] { return output->error() == QAudio::UnderrunError; }, 20000));
    if (starvedMs > 0)
        QTest::qWait(starvedMs);
    // What has been played (written, less what is queued) stands still in
    // the silence: the late audio adds as much to each. The silence the late
    // audio goes after is not audio still to play.
    const qint64 playedBefore = output->processedUSeconds() - output->queuedUSeconds();
    for (qsizetype at = qsizetype(firstFrames) * 4; at < signal.size();
         at += qsizetype(pieceFrames) * 4) {
        QVERIFY(PulseTest::pushAll(device, signal.mid(at, qsizetype(pieceFrames) * 4)));
        if (at == qsizetype(firstFrames) * 4) {
            const qint64 playedAfter = output->processedUSeconds() - output->queuedUSeconds();
            QVERIFY2(playedAfter >= playedBefore - 5000,
                     qPrintable(QStringLiteral("played %1 us before the late audio, %2 us after")
                                        .arg(playedBefore)
                                        .arg(playedAfter)));
        }
    }
    output->drain();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
    QVERIFY(recording.waitForMore(17640));
    QVERIFY(recording.stop());

    // The stream did run dry where the first part ended.
    QCOMPARE(ranDryReports(log), QStringList({ ranDryReport(firstFrames) }));
    const QByteArray heard = soundingFrames(recordingPath("late.wav"));
    // The monitor of a sink that rewinds may miss the head of the start and
    // of the late audio (see PulseTest::monitorHeadFrames), nothing else.
    const QByteArray first = signal.left(qsizetype(firstFrames) * 4);
    const QByteArray late = signal.mid(first.size());
    const qsizetype missed =
            noRewinds ? 0 : qMax<qsizetype>(0, PulseTest::monitorMissedHead(heard, signal));
    const qsizetype firstHeard = first.size() - missed * 4;
    const QByteArray rest = heard.mid(firstHeard);
    const qsizetype lateMissed = noRewinds
            ? 0
            : qMax<qsizetype>(0, PulseTest::monitorMissedHead(rest, late, "the late audio"));
    if (!heard.startsWith(first.mid(missed * 4)) || rest != late.mid(lateMissed * 4)) {
        QFAIL(qPrintable(QStringLiteral("%1 of %2 frames heard: %3")
                                 .arg(heard.size() / 4)
                                 .arg(signal.size() / 4)
                                 .arg(heard.startsWith(first.mid(missed * 4))
                                              ? QStringLiteral("the late audio differs")
                                              : QStringLiteral("the first part differs"))));
    }
}

// A seek flushes the stream and writes from the target as soon as it is
// decoded. When that comes after the sink has played out what it had mixed,
// the stream has run dry meanwhile: the target is heard whole, from its first
// frame, after the silence. So it is after a seek while paused: the stream,
// flushed while corked, is empty when it is resumed.
void TestQPulseAudioOutput::audioLateAfterAFlushIsNotCut_data()
{
    QTest::addColumn<QString>("sink");
    QTest::addColumn<int>("lateMs"); // after the flush
    QTest::addColumn<int>("bufferMs"); // the target length; 0: half a second
    // Suspended before the flush, resumed right before the write.
    QTest::addColumn<bool>("paused");

    const QString rewinds = PulseTest::loneSinkName;
    const QString noRewinds = PulseTest::SinkWithoutRewinds::name;
    const int engineBuffer = 95;
    for (int lateMs : { 0, 30, 100, 400 }) {
        QTest::addRow("sink that rewinds, engine's buffer, %d ms late", lateMs)
                << rewinds << lateMs << engineBuffer << false;
    }
    QTest::newRow("sink that rewinds, half a second's buffer, 100 ms late")
            << rewinds << 100 << 0 << false;
    QTest::newRow("sink that rewinds, half a second's buffer, 400 ms late")
            << rewinds << 400 << 0 << false;
    QTest::newRow("sink without rewinds, engine's buffer, 100 ms late")
            << noRewinds << 100 << engineBuffer << false;
    for (int lateMs : { 0, 400 }) {
        QTest::addRow("sink that rewinds, engine's buffer, flushed while paused %d ms", lateMs)
                << rewinds << lateMs << engineBuffer << true;
    }
    QTest::newRow("sink that rewinds, half a second's buffer, flushed while paused 400 ms")
            << rewinds << 400 << 0 << true;
    QTest::newRow("sink without rewinds, engine's buffer, flushed while paused 400 ms")
            << noRewinds << 400 << engineBuffer << true;
}

void TestQPulseAudioOutput::audioLateAfterAFlushIsNotCut()
{
    QFETCH(QString, sink);
    QFETCH(int, lateMs);
    QFETCH(int, bufferMs);
    QFETCH(bool, paused);

    const QByteArray before = loudNoise(44100 * 8, 46);
    const QByteArray after = loudNoise(44100 / 2, 47);
    std::optional<PulseTest::SinkWithoutRewinds> noRewinds;
    if (sink == PulseTest::SinkWithoutRewinds::name) {
        noRewinds.emplace();
        QVERIFY(noRewinds->isLoaded());
    }
    MonitorRecording recording(recordingPath("flushed-late.wav"), sink);
    QVERIFY(recording.start());
    MessageLog log;
    QPulseAudioOutput *output = makeOutput(sink.toUtf8());
    if (bufferMs > 0)
        output->setBufferSize(44100 * bufferMs / 1000 * 4);
    QSignalSpy drained(output, &QPulseAudioOutput::drained);
    QIODevice *device = output->start();

    // Kept filled until half a second of it has been played (an idle sink
    // first plays out the silence it mixed ahead).
    qsizetype at = 0;
    QVERIFY2(feedUntilPlayed(output, device, before, at, 500000, 10000),
             qPrintable(QString::number(playedUSeconds(output))));
    if (paused)
        output->suspend();
    output->flush();
    if (lateMs > 0)
        QTest::qWait(lateMs);
    if (paused)
        output->resume();
    QVERIFY(PulseTest::pushAll(device, after));
    output->drain();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
    QVERIFY(recording.waitForMore(17640));
    QVERIFY(recording.stop());

    // The head of the first part, then all of the second (less what the
    // monitor of a sink that rewinds may miss of the head of each, see
    // PulseTest::monitorHeadFrames).
    const QByteArray heard = soundingFrames(recordingPath("flushed-late.wav"));
    const qsizetype missed =
            noRewinds ? 0 : qMax<qsizetype>(0, PulseTest::monitorMissedHead(heard, before));
    const QByteArray played = before.mid(missed * 4);
    // A machine too busy to feed the stream in time makes it run dry; the
    // monitor of a sink that rewinds may then miss a head in the middle too.
    const qsizetype same = PulseTest::monitorFollows(
            heard, played, noRewinds ? 0 : int(PulseTest::ranDryReports(log).size()));
    QVERIFY2(same / 4 >= 44100 / 4, qPrintable(QString::number(same / 4))); // a quarter second
    const QByteArray rest = heard.mid(same);
    const qsizetype restMissed = noRewinds
            ? 0
            : qMax<qsizetype>(
                    0, PulseTest::monitorMissedHead(rest, after, "the audio after the flush"));
    QVERIFY2(rest == after.mid(restMissed * 4),
             qPrintable(QStringLiteral("after the flush: %1 frames heard, %2 written; %3")
                                .arg(rest.size() / 4)
                                .arg(after.size() / 4)
                                .arg(after.endsWith(rest) ? QStringLiteral("its head is missing")
                                                          : QStringLiteral("they differ"))));
}

void TestQPulseAudioOutput::shortWriteAfterAFlushPlays()
{
    // After a flush the server asks for what it dropped a moment after it
    // confirmed the flush, and may say meanwhile that the stream ran dry. A
    // first write made before that request would be only the little still
    // asked for, and would play alone; what follows would come after the
    // stream ran dry, and wait for a pre-buffer. Whether the notices come
    // then is a matter of timing, so the flush is made many times, and a
    // recorder at a latency of 1 ms makes the sink mix often, so that it
    // finds the stream empty between the flush and the write.
    MonitorRecording pacer(recordingPath("pacer.wav"), PulseTest::loneSinkName, 1);
    QVERIFY(pacer.start());
    QPulseAudioOutput *output = makeOutput(PulseTest::loneSinkName.toUtf8());
    output->setBufferSize(44100 * 95 / 1000 * 4); // the engine's
    QIODevice *device = output->start();
    // Enough for every round below, each of which drops what is queued.
    const QByteArray noise = loudNoise(44100 * 20, 48);
    qsizetype at = 0;
    // An idle sink first plays out the silence it mixed ahead.
    QVERIFY(feedUntilPlayed(output, device, noise, at, 300000, 10000));

    // Longer than half of the pre-buffer, shorter than all of it.
    const QByteArray head = loudNoise(1536, 49);
    for (int flush = 1; flush <= 60; ++flush) {
        output->flush();
        QCOMPARE(device->write(head), head.size());
        QVERIFY2(feedUntilPlayed(output, device, noise, at, playedUSeconds(output) + 100000, 1500),
                 qPrintable(QStringLiteral("nothing played after flush %1").arg(flush)));
    }
}

void TestQPulseAudioOutput::underflowRightAfterResumeIsIgnored()
{
    MessageLog log;
    QPulseAudioOutput *output = makeOutput();
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(100)));
    // The state changes first; its signal follows from PulseAudio's thread.
    QTRY_COMPARE_WITH_TIMEOUT(events_.last(), QStringLiteral("state:3"), 20000);

    output->suspend();
    // No feed tick may end the grace after resuming within this test.
    output->setPeriodTime(600000);
    output->resume();
    events_.clear();

    // Written after the first run-out, which is reported now.
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(200)));
    QCOMPARE(ranDryReports(log), QStringList({ ranDryReport(4410) }));
    // Played out; the notice of that is known to have arrived once the
    // audio written after it has it reported.
    QTRY_COMPARE_WITH_TIMEOUT(output->queuedUSeconds(), qint64(0), 20000);
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(10)));
    QTRY_COMPARE_WITH_TIMEOUT(ranDryReports(log),
                              QStringList({ ranDryReport(4410), ranDryReport(13230) }), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(output->state(), QAudio::ActiveState);
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(events_, QStringList());
}

void TestQPulseAudioOutput::underflowDuringSuspendKeepsItSuspended()
{
    MessageLog log;
    pa_threaded_mainloop *loop = QPulseAudioEngine::instance()->mainLoop();

    // Whichever of suspend() and PulseAudio's thread takes the lock first,
    // the pause holds. A fresh output each round, so no grace after an earlier
    // resume hides the underflow; a round in which the server took the cork
    // before it noticed the stream run dry proves nothing and does not count.
    int rounds = 0;
    for (int attempt = 0; attempt < 20 && rounds < 3; ++attempt) {
        QPulseAudioOutput *output = makeOutput();
        // A short buffer keeps the sink's periods short: the stream runs dry
        // soon after the last write.
        output->setBufferSize(halfSecond / 10);
        QIODevice *device = output->start();
        // The stream's first run: after an underflow, the server drops what
        // is written until it has caught up with the time spent dry.
        QVERIFY(PulseTest::pushAll(device, PulseTest::tone(200)));
        QCOMPARE(output->state(), QAudio::ActiveState);
        // PulseAudio's thread sends what was written; a round trip to the
        // server (updating the stream's properties) waits until it has gone.
        output->setStreamInfo({});
        const qsizetype reports = ranDryReports(log).size();

        // PulseAudio's thread is kept from dispatching while the stream runs
        // dry, so the server's underflow notice is waiting when suspend()
        // starts, and arrives while the stream is being corked.
        QSemaphore locked;
        std::thread holder([loop, &locked] {
            pa_threaded_mainloop_lock(loop);
            locked.release();
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            pa_threaded_mainloop_unlock(loop);
        });
        locked.acquire();
        output->suspend();
        holder.join();

        QCOMPARE(output->state(), QAudio::SuspendedState);
        QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Corked")), QStringLiteral("yes"));

        // The pause ends as usual: uncorked, and active with what is written.
        output->resume();
        QVERIFY(PulseTest::pushAll(device, PulseTest::tone(10)));
        QCOMPARE(output->state(), QAudio::ActiveState);
        QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Corked")), QStringLiteral("no"));
        // A notice that the server sent before it took the cork arrived
        // before suspend() returned; the audio written now follows it. A
        // stream corked before it ran dry sends none until it runs dry after
        // the audio written now.
        const QStringList reported = ranDryReports(log).mid(reports);
        if (!reported.isEmpty()) {
            QCOMPARE(reported, QStringList({ ranDryReport(8820) }));
            ++rounds;
        }

        outputs_.clear();
        QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
    }
    QCOMPARE(rounds, 3);
}

void TestQPulseAudioOutput::writeIsClampedToFreeSpace()
{
    QPulseAudioOutput *output = makeOutput();
    output->start();
    QCOMPARE(output->state(), QAudio::IdleState);

    // Writing nothing still makes an idle output active.
    const QByteArray pcm = PulseTest::tone(3000);
    QCOMPARE(output->write(pcm.constData(), 0), qint64(0));
    QCOMPARE(output->state(), QAudio::ActiveState);
    QCOMPARE(events_, QStringList({ "state:3", "state:0" }));

    // A write takes what the server has room for and never waits for more.
    const int room = output->bytesFree();
    QVERIFY(room > 0);
    const qint64 first = output->write(pcm.constData(), pcm.size());
    QVERIFY2(first >= room && first <= room + 17640, qPrintable(QString::number(first)));
    const qint64 second = output->write(pcm.constData() + first, pcm.size() - first);
    QVERIFY(second >= 0);
    QVERIFY(first + second < pcm.size());
    QCOMPARE(output->processedUSeconds(), (first + second) * 1000000 / 4 / 44100);
    QCOMPARE(events_.size(), 2);
}

// On a sink where nothing else plays, the server sizes the sink's latency
// after the stream's target length: what the sink takes at a time never
// outruns what a full stream holds.
void TestQPulseAudioOutput::targetLengthSizesTheLoneSinksLatency()
{
    QPulseAudioOutput *output = makeOutput(PulseTest::loneSinkName.toUtf8());
    output->setBufferSize(26460); // 150 ms
    QIODevice *device = output->start();
    QCOMPARE(output->state(), QAudio::IdleState);
    const auto sinkLatencyBytes = [] {
        return PulseTest::configuredLatencyUs(PulseTest::loneSinkName) * 176400 / 1000000;
    };
    const QByteArray pcm = PulseTest::tone(4000);
    qsizetype at = 0;
    for (int target : { 26460, 88200, 352800, 26460 }) {
        output->setBufferSize(target);
        // A longer target reaches the server once the room it makes is
        // written.
        const qsizetype room = output->bytesFree();
        QVERIFY(room >= 0 && at + room <= pcm.size());
        QVERIFY(PulseTest::pushAll(device, pcm.mid(at, room)));
        at += room;
        const qint64 sinkLatency = sinkLatencyBytes();
        QVERIFY2(sinkLatency > 0 && sinkLatency <= output->bufferSize(),
                 qPrintable(QStringLiteral("the sink takes %1 bytes at a time, the stream holds "
                                           "%2 when full")
                                    .arg(sinkLatency)
                                    .arg(output->bufferSize())));
        // What the stream holds and what the sink takes make up the target.
        QVERIFY2(qAbs(output->bufferSize() + sinkLatency - target) <= 8820,
                 qPrintable(QStringLiteral("%1 + %2 for %3")
                                    .arg(output->bufferSize())
                                    .arg(sinkLatency)
                                    .arg(target)));
    }
}

// Once the engine is asked to (as the backend's output asks for the player),
// and while no output has a stream, the sink that played last is held by a
// corked stream of the engine's own at about a quarter second: a sink that
// no stream holds would run at its longest latency (2 s) and mix that much
// silence ahead of the next start, and one held at tens of milliseconds
// wakes the server tens of times a second. An output's stream that opens
// takes its place, and the corked one comes back when that stream goes. A
// start on the held sink is heard from its first frame: a sink without
// rewinds plays the silence it mixed ahead first, one that rewinds takes
// it back (its monitor may miss the head, see
// PulseTest::monitorHeadFrames).
void TestQPulseAudioOutput::idleSinkIsHeldAtAQuarterSecond_data()
{
    QTest::addColumn<QString>("sink");
    // The sink's latency when no stream holds it; 0: as the new sink has it.
    QTest::addColumn<qint64>("longestUs");
    // A sink without rewinds runs at 50 ms at the longest.
    QTest::newRow("sink without rewinds") << PulseTest::SinkWithoutRewinds::name << qint64(0);
    QTest::newRow("lone sink") << PulseTest::loneSinkName << qint64(2000000);
}

void TestQPulseAudioOutput::idleSinkIsHeldAtAQuarterSecond()
{
    QFETCH(QString, sink);
    QFETCH(qint64, longestUs);
    std::optional<PulseTest::SinkWithoutRewinds> noRewinds;
    if (sink == PulseTest::SinkWithoutRewinds::name) {
        noRewinds.emplace();
        QVERIFY(noRewinds->isLoaded());
    }
    if (longestUs == 0)
        longestUs = PulseTest::configuredLatencyUs(sink);
    QVERIFY(longestUs > 0);
    const QString sinkIndex = PulseTest::sinkIndex(sink);
    QVERIFY(!sinkIndex.isEmpty());
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    const auto letGo = qScopeGuard([engine] { engine->setIdleSinkHeld(false); });
    engine->setIdleSinkHeld(true);

    for (int round = 0; round < 2; ++round) {
        QPulseAudioOutput *output = makeOutput(sink.toUtf8());
        output->setBufferSize(352800); // 2 s
        QVERIFY(output->start());
        QTRY_VERIFY_WITH_TIMEOUT(!ownInput().isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(standbys().isEmpty(), 5000);
        output->stop();
        outputs_.clear();

        QTRY_COMPARE_WITH_TIMEOUT(standbys().size(), 1, 5000);
        const QString standby = standbys().first();
        QCOMPARE(PulseTest::field(standby, QStringLiteral("Corked")), QStringLiteral("yes"));
        QCOMPARE(PulseTest::field(standby, QStringLiteral("Sink")), sinkIndex);
        const qint64 latencyUs = PulseTest::configuredLatencyUs(sink);
        QVERIFY2(latencyUs >= qMin<qint64>(200000, longestUs) && latencyUs <= 400000,
                 qPrintable(QStringLiteral("the idle sink runs at %1 us, %2 us at the longest")
                                    .arg(latencyUs)
                                    .arg(longestUs)));
    }

    const QByteArray signal = loudNoise(44100 / 2, 48);
    MonitorRecording recording(recordingPath("held.wav"), sink);
    QVERIFY(recording.start());
    MessageLog log;
    QPulseAudioOutput *output = makeOutput(sink.toUtf8());
    QSignalSpy drained(output, &QPulseAudioOutput::drained);
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, signal));
    output->drain();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
    QVERIFY(recording.waitForMore(17640));
    QVERIFY(recording.stop());
    const QByteArray heard = soundingFrames(recordingPath("held.wav"));
    const qsizetype missed = noRewinds ? 0 : PulseTest::monitorMissedHead(heard, signal);
    // Whole, but for what the monitor of a sink that rewinds misses after a
    // run-out on a busy machine.
    const QByteArray played = signal.mid(qMax<qsizetype>(0, missed) * 4);
    const int runOuts = noRewinds ? 0 : int(ranDryReports(log).size());
    QVERIFY2(missed >= 0 && PulseTest::monitorFollows(heard, played, runOuts) == heard.size()
                     && heard.right(4) == played.right(4),
             qPrintable(QStringLiteral("%1 of %2 frames heard")
                                .arg(heard.size() / 4)
                                .arg(signal.size() / 4)));
}

// A while after the last playback the corked stream goes, and the sink runs
// as it would without the player; the end of the next playback brings it
// back.
void TestQPulseAudioOutput::idleSinkIsLetGoAfterAWhile()
{
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    const auto restore = qScopeGuard([engine] {
        engine->setIdleSinkHeld(false);
        engine->setStandbyLifetime(5 * 60 * 1000);
    });
    engine->setStandbyLifetime(1000);
    engine->setIdleSinkHeld(true);
    for (int round = 0; round < 2; ++round) {
        QPulseAudioOutput *output = makeOutput(PulseTest::loneSinkName.toUtf8());
        QIODevice *device = output->start();
        QVERIFY(device);
        QVERIFY(PulseTest::pushAll(device, PulseTest::tone(300)));
        QTRY_VERIFY_WITH_TIMEOUT(standbys().isEmpty(), 5000);
        output->stop();
        outputs_.clear();

        QTRY_COMPARE_WITH_TIMEOUT(standbys().size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(standbys().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(PulseTest::configuredLatencyUs(PulseTest::loneSinkName),
                                  qint64(2000000), 5000);
    }
}

// The sink takes a longer latency at its next wake-up, all at once, and
// would run the stream dry if the audio to cover it came only when the
// server asks for it. So a longer target length makes room for the
// difference at once and asks the writer for it, and reaches the server once
// that is written. Here the sink is suspended and takes nothing: all the
// room is the difference.
void TestQPulseAudioOutput::longerTargetAsksForAudioAtOnce()
{
    PulseTest::pactl(
            { QStringLiteral("suspend-sink"), PulseTest::loneSinkName, QStringLiteral("1") });
    const auto resume = qScopeGuard([] {
        PulseTest::pactl(
                { QStringLiteral("suspend-sink"), PulseTest::loneSinkName, QStringLiteral("0") });
    });
    QPulseAudioOutput *output = makeOutput(PulseTest::loneSinkName.toUtf8());
    output->setBufferSize(26460);
    QIODevice *device = output->start();
    const QByteArray pcm = PulseTest::tone(500);
    qint64 written = 0;
    while (output->bytesFree() > 0)
        written += device->write(pcm.constData() + written, pcm.size() - written);
    QVERIFY(written > 0);
    const int shorter = output->bufferSize();

    QSignalSpy asked(output, &QPulseAudioOutput::writeRequested);
    output->setBufferSize(88200);
    QVERIFY(!asked.isEmpty());
    QCOMPARE(output->bytesFree(), 88200 - 26460);
    QCOMPARE(output->bufferSize(), shorter);
    QCOMPARE(device->write(pcm.constData() + written, 88200 - 26460), qint64(88200 - 26460));
    QVERIFY(output->bufferSize() > shorter);
    QCOMPARE(output->bytesFree(), 0);
}

// Alone on the sink, the stream plays on without running dry while its
// target length grows step by step, as the engine grows it after a start:
// each time, the sink takes the longer latency a moment after the server
// has it, and the audio to cover it must be in the stream by then.
void TestQPulseAudioOutput::growingTargetKeepsTheStreamPlaying()
{
    QPulseAudioOutput *output = makeOutput(PulseTest::loneSinkName.toUtf8());
    output->setBufferSize(44100 * 100 / 1000 * 4);
    QIODevice *device = output->start();
    const QByteArray pcm = loudNoise(44100 * 12, 51);
    qsizetype at = 0;
    // An idle sink first plays out the silence it mixed ahead.
    QVERIFY(feedUntilPlayed(output, device, pcm, at, 500000, 10000));
    QSignalSpy errors(output, &QPulseAudioOutput::errorChanged);
    const PulseTest::StallWatch stalls;
    for (int ms = 175; ms <= 1000; ms += 75) {
        output->setBufferSize(44100 * ms / 1000 * 4);
        QVERIFY2(feedUntilPlayed(output, device, pcm, at, playedUSeconds(output) + 300000, 10000),
                 qPrintable(QString::number(ms)));
        // A machine that kept this test or the sound server from running
        // for half of the 100 ms the stream held at first may make it run
        // dry, whatever the target does.
        if (!errors.isEmpty() && stalls.longestMs() >= 50) {
            qInfo("ran dry at a target of %d ms after the machine kept the test or the sound "
                  "server from running for %lld ms",
                  ms, stalls.longestMs());
            errors.clear();
        }
        QVERIFY2(errors.isEmpty(),
                 qPrintable(QStringLiteral("ran dry at a target of %1 ms").arg(ms)));
    }
}

// One request at a time reaches the writer. A writer that looked at the
// room and wrote nothing (it had nothing yet, or the output holds writes
// back after a run-out) is asked again by the next request; else it would
// sleep until its own timer while the stream runs dry.
void TestQPulseAudioOutput::writerThatLookedIsAskedAgain()
{
    QPulseAudioOutput *output = makeOutput();
    output->setBufferSize(26460);
    QIODevice *device = output->start();
    const QByteArray pcm = PulseTest::tone(2000);
    QSignalSpy asked(output, &QPulseAudioOutput::writeRequested);
    qint64 written = 0;
    while (output->bytesFree() > 0)
        written += device->write(pcm.constData() + written, pcm.size() - written);
    QVERIFY(written > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 10000);

    // Looked, and wrote nothing.
    QVERIFY(output->bytesFree() > 0);
    asked.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 5000);
}

void TestQPulseAudioOutput::stopClosesOnce()
{
    QPulseAudioOutput *output = makeOutput();
    QPointer<QIODevice> device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(100)));
    QTRY_VERIFY_WITH_TIMEOUT(output->elapsedUSeconds() > 0, 20000);

    output->stop();
    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(events_.last(), QStringLiteral("state:2"));
    QVERIFY(device.isNull());
    QCOMPARE(output->bytesFree(), 0);
    QCOMPARE(output->elapsedUSeconds(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);

    // Stopped: stop, suspend and resume do nothing and say nothing. An
    // underflow signalled before the stream closed may still be on its way.
    QCoreApplication::processEvents();
    events_.clear();
    output->stop();
    output->suspend();
    output->resume();
    QCoreApplication::processEvents();
    QCOMPARE(events_, QStringList());
    QCOMPARE(output->state(), QAudio::StoppedState);
}

void TestQPulseAudioOutput::restartReplacesPushDevice()
{
    QPulseAudioOutput *output = makeOutput();
    QPointer<QIODevice> first = output->start();
    QVERIFY(PulseTest::pushAll(first, PulseTest::tone(100)));
    QCOMPARE(output->processedUSeconds(), 100000);

    QIODevice *second = output->start();
    QVERIFY(first.isNull());
    QVERIFY(second);
    QCOMPARE(output->processedUSeconds(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::ownSinkInputs().size(), 1, 20000);

    QVERIFY(PulseTest::pushAll(second, PulseTest::tone(50)));
    QCOMPARE(output->processedUSeconds(), 50000);
}

void TestQPulseAudioOutput::unusableFormatStops_data()
{
    QTest::addColumn<QAudioFormat>("format");

    QAudioFormat twentyBits = cdFormat();
    twentyBits.setSampleSize(20);
    QAudioFormat noChannels = cdFormat();
    noChannels.setChannels(0);
    QTest::newRow("20-bit") << twentyBits;
    QTest::newRow("no channels") << noChannels;
    QTest::newRow("never set") << QAudioFormat();
}

void TestQPulseAudioOutput::unusableFormatStops()
{
    QFETCH(QAudioFormat, format);
    QPulseAudioOutput *output = makeOutput();
    output->setFormat(format);
    QIODevice *device = output->start();

    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(output->error(), QAudio::OpenError);
    QCOMPARE(events_, QStringList({ "state:2" }));
    QCOMPARE(device->write(PulseTest::tone(10)), qint64(0));
    QCOMPARE(output->bytesFree(), 0);
    // Sample sizes that are no whole bytes, or no channels, must not divide
    // by zero.
    QCOMPARE(output->processedUSeconds(), 0);
    QVERIFY(PulseTest::ownSinkInputs().isEmpty());
}

void TestQPulseAudioOutput::unknownSinkFailsCleanly()
{
    MessageLog log;
    QPulseAudioOutput *output = makeOutput("vellora_no_such_sink");
    output->start();

    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(output->error(), QAudio::OpenError);
    QCOMPARE(events_, QStringList({ "state:2" }));
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("\"Stream error: No such entity\"")), 1);

    // The dead stream cannot tell its free space; that is no room, not a
    // negative length.
    const QByteArray pcm = PulseTest::tone(10);
    QCOMPARE(output->write(pcm.constData(), pcm.size()), qint64(0));
    QCOMPARE(output->processedUSeconds(), 0);
    QCOMPARE(output->state(), QAudio::StoppedState);
    output->setStreamInfo({ { "media.name", QStringLiteral("nowhere") } });
    output->setMute(true);
    output->flush();
    QVERIFY(PulseTest::ownSinkInputs().isEmpty());
}

void TestQPulseAudioOutput::categoryFromBufferSize_data()
{
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QString>("category");

    // Up to 40 ms of audio (after integer division) is a game's buffer.
    QTest::newRow("none") << 0 << QStringLiteral("music");
    QTest::newRow("10 ms") << 1764 << QStringLiteral("game");
    QTest::newRow("40 ms") << 7056 << QStringLiteral("game");
    QTest::newRow("just under 41 ms") << 7232 << QStringLiteral("game");
    QTest::newRow("41 ms") << 7233 << QStringLiteral("music");
    QTest::newRow("half a second") << halfSecond << QStringLiteral("music");
}

void TestQPulseAudioOutput::categoryFromBufferSize()
{
    QFETCH(int, bufferSize);
    QFETCH(QString, category);

    QPulseAudioOutput *output = makeOutput();
    output->setBufferSize(bufferSize);
    QVERIFY(output->category().isNull());
    output->start();
    QCOMPARE(output->category(), category);
    QCOMPARE(output->state(), QAudio::IdleState);
    QVERIFY(output->bufferSize() > 0);
}

void TestQPulseAudioOutput::gameCategoryAsksForFortyMilliseconds()
{
    QPulseAudioOutput *asked = makeOutput();
    asked->setBufferSize(7056);
    asked->start();
    const int granted = asked->bufferSize();
    asked->stop();

    QPulseAudioOutput *serverDefault = makeOutput();
    serverDefault->setBufferSize(0);
    serverDefault->start();
    QVERIFY(serverDefault->bufferSize() != granted);
    serverDefault->stop();

    QPulseAudioOutput *game = makeOutput();
    game->setCategory(QStringLiteral("game"));
    game->setBufferSize(0);
    game->start();
    QCOMPARE(game->category(), QStringLiteral("game"));
    QCOMPARE(game->bufferSize(), granted);
}

void TestQPulseAudioOutput::notifyFollowsInterval()
{
    QPulseAudioOutput *output = makeOutput();
    QCOMPARE(output->notifyInterval(), 1000);
    output->setNotifyInterval(-5);
    QCOMPARE(output->notifyInterval(), 0);

    // Interval 0: never.
    QSignalSpy silent(output, &QPulseAudioOutput::notify);
    QIODevice *device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(600)));
    QTRY_COMPARE_WITH_TIMEOUT(output->state(), QAudio::IdleState, 20000);
    QCOMPARE(silent.count(), 0);

    output->setNotifyInterval(150);
    QSignalSpy spy(output, &QPulseAudioOutput::notify);
    device = output->start();
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(1500)));
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 20000);
}

VELLORA_TEST_MAIN(TestQPulseAudioOutput)
#include "tst_qpulseaudiooutput.moc"
