#include "exactsinktestsupport.h"
#include "pulsetestsupport.h"
#include "output/qpulseaudioengine.h"
#include "output/qtmultimediaaudiooutput.h"
#include "testsupport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using PulseTest::MessageLog;
using PulseTest::MonitorRecording;

// The engine's "native" sink on the private PulseAudio server's null sink.
class TestQtMultimediaAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void makingTheOutputHoldsTheIdleSink();
    void beforeStartNothingIsOpen();
    void startOpensTheDefaultSink();
    void startAgainKeepsTheStream();
    void targetLengthIsOneAndAHalfPeriodsAtMost_data();
    void targetLengthIsOneAndAHalfPeriodsAtMost();
    void bytesFreeKeepsOneAndAHalfPeriods_data();
    void bytesFreeKeepsOneAndAHalfPeriods();
    void statistics();
    void serverAsksTheWriterForMore();
    void volumeInPercent_data();
    void volumeInPercent();
    void volumeOutlivesTheStream();
    void playsWhatIsWritten();
    void suspendCorksAndResumeUncorks();
    void stopClosesAndStartReopens();
    void underrunArrivesOnTheSinkThread();
    void setFormatWhilePlayingRestarts();
    void setFormatWhileStoppedStaysStopped();
    void unplayableFormatFallsBackToTheDevice();
    void streamInfoNamesTheStream();
    void outputNumbersArePassedOn_data();
    void outputNumbersArePassedOn();

private:
    QtMultimediaAudioOutput *makeSink();
    QString ownInput() const;
    // Writes all of `pcm` as the worker would: never more than bytesFree().
    bool writeAll(QtMultimediaAudioOutput *sink, const QByteArray &pcm, int timeoutMs = 20000);
    void suspendServerSink(bool suspend);

    std::vector<std::unique_ptr<QtMultimediaAudioOutput>> sinks_;
    std::unique_ptr<QTemporaryDir> folder_;
    QStringList events_;
    QList<QThread *> eventThreads_;
    bool serverSinkSuspended_ = false;
};

namespace {

AudioFormat cd()
{
    return AudioFormat::engineDefault();
}

} // namespace

void TestQtMultimediaAudioOutput::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");
}

void TestQtMultimediaAudioOutput::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    events_.clear();
    eventThreads_.clear();
}

void TestQtMultimediaAudioOutput::cleanup()
{
    sinks_.clear();
    if (serverSinkSuspended_)
        suspendServerSink(false);
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

// A sink whose state and error changes land in events_, with the thread each
// arrived on.
QtMultimediaAudioOutput *TestQtMultimediaAudioOutput::makeSink()
{
    auto *sink = new QtMultimediaAudioOutput;
    sinks_.emplace_back(sink);
    connect(sink, &AudioSink::stateChanged, this, [this](AudioSink::AudioSinkState state) {
        events_ << QStringLiteral("state:%1").arg(state);
        eventThreads_ << QThread::currentThread();
    });
    connect(sink, &AudioSink::errorChanged, this, [this](AudioSink::AudioSinkError error) {
        events_ << QStringLiteral("error:%1").arg(error);
        eventThreads_ << QThread::currentThread();
    });
    return sink;
}

QString TestQtMultimediaAudioOutput::ownInput() const
{
    const QStringList inputs = PulseTest::ownSinkInputs();
    return inputs.size() == 1 ? inputs.first() : QString();
}

bool TestQtMultimediaAudioOutput::writeAll(QtMultimediaAudioOutput *sink, const QByteArray &pcm,
                                           int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const int total = int(pcm.size() / 2);
    int written = 0;
    while (written < total) {
        const int room = qMin(total - written, sink->bytesFree() / 2);
        const int accepted =
                room > 0 ? sink->write(pcm.constData() + qsizetype(2) * written, room) : 0;
        if (accepted < 0 || accepted > room)
            return false;
        written += accepted;
        if (accepted == 0) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
        }
    }
    return true;
}

// A suspended server sink plays nothing, so what is queued stays queued.
void TestQtMultimediaAudioOutput::suspendServerSink(bool suspend)
{
    PulseTest::pactl({ QStringLiteral("suspend-sink"), PulseTest::sinkName,
                       suspend ? QStringLiteral("1") : QStringLiteral("0") });
    serverSinkSuspended_ = suspend;
}

// The player's output asks the engine to hold the idle sink as it is made,
// before anything plays: a corked stream of the engine's own on the default
// sink.
void TestQtMultimediaAudioOutput::makingTheOutputHoldsTheIdleSink()
{
    makeSink();
    const QStringList needles = { PulseTest::ownProcessNeedle(), PulseTest::standbyNeedle() };
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::listBlocks(QStringLiteral("sink-inputs"), needles).size(),
                              1, 20000);
    const QString standby = PulseTest::listBlocks(QStringLiteral("sink-inputs"), needles).first();
    QCOMPARE(PulseTest::field(standby, QStringLiteral("Corked")), QStringLiteral("yes"));
    const QString defaultSink = PulseTest::pactl({ QStringLiteral("get-default-sink") }).trimmed();
    QCOMPARE(PulseTest::field(standby, QStringLiteral("Sink")), PulseTest::sinkIndex(defaultSink));
    QVERIFY(PulseTest::ownSinkInputs().isEmpty());
}

void TestQtMultimediaAudioOutput::beforeStartNothingIsOpen()
{
    QtMultimediaAudioOutput *sink = makeSink();
    QCOMPARE(sink->format(), cd());
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QCOMPARE(sink->bufferSize(), 0);
    QCOMPARE(sink->bytesFree(), 0);
    QCOMPARE(sink->minimalPeriodSize(), 0);
    QVERIFY(sink->hasVolume());
    QCOMPARE(sink->volume(), 100);
    QVERIFY(sink->hasProcessedUSeconds());
    QCOMPARE(sink->processedUSeconds(), qint64(-1));
    QVERIFY(!sink->tickTimerSingleShot());
    QCOMPARE(sink->maxBufferedLength(), qint64(100000));
    QCOMPARE(sink->periodLength(), qint64(100000));
    sink->setMaxBufferedLength(123456);
    QCOMPARE(sink->maxBufferedLength(), qint64(123456));
    sink->setPeriodLength(4321);
    QCOMPARE(sink->periodLength(), qint64(4321));

    const QByteArray pcm = PulseTest::tone(10);
    QCOMPARE(sink->write(pcm.constData(), int(pcm.size() / 2)), 0);
    // Kept for the output that start() makes.
    sink->setVolume(50);
    QCOMPARE(sink->volume(), 50);
    static_cast<IStreamInfo *>(sink)->setStreamInfo({ { "media.name", QStringLiteral("x") } });
    sink->suspend();
    sink->resume();
    sink->flush();
    sink->stop();
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QVERIFY(events_.isEmpty());
    QVERIFY(PulseTest::ownSinkInputs().isEmpty());
}

void TestQtMultimediaAudioOutput::startOpensTheDefaultSink()
{
    QtMultimediaAudioOutput *sink = makeSink();
    QVERIFY(sink->start());
    QCOMPARE(sink->state(), AudioSink::IdleState);
    QCOMPARE(events_, QStringList({ "state:3" }));
    // 100 ms periods once open, of which one and a half make the target
    // length; the longest stays what was set.
    QCOMPARE(sink->minimalPeriodSize(), 17640);
    QVERIFY(sink->bufferSize() > 0);
    QVERIFY(sink->bufferSize() <= 26460);
    QCOMPARE(sink->maxBufferedLength(), qint64(100000));
    QCOMPARE(sink->processedUSeconds(), qint64(0));

    const QString input = ownInput();
    QVERIFY(!input.isEmpty());
    QCOMPARE(PulseTest::field(input, QStringLiteral("Sample Specification")),
             QStringLiteral("s16le 2ch 44100Hz"));
    const QString defaultSink = PulseTest::pactl({ QStringLiteral("get-default-sink") }).trimmed();
    QCOMPARE(PulseTest::field(input, QStringLiteral("Sink")), PulseTest::sinkIndex(defaultSink));
    QCOMPARE(PulseTest::property(input, "media.name"), QStringLiteral("Morvane PulseAudio Output"));
}

void TestQtMultimediaAudioOutput::startAgainKeepsTheStream()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    const QByteArray pcm = PulseTest::tone(100);
    QVERIFY(writeAll(sink, pcm));
    QCOMPARE(sink->processedUSeconds(), qint64(100000));

    // A running output is left as it is: same stream, same count.
    const QString input = ownInput();
    QVERIFY(sink->start());
    QCOMPARE(sink->processedUSeconds(), qint64(100000));
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);
    QCOMPARE(ownInput().section(QLatin1Char('\n'), 0, 0), input.section(QLatin1Char('\n'), 0, 0));
}

void TestQtMultimediaAudioOutput::targetLengthIsOneAndAHalfPeriodsAtMost_data()
{
    QTest::addColumn<qint64>("maximum"); // µs
    QTest::addColumn<qint64>("period"); // µs
    QTest::addColumn<int>("target"); // bytes

    QTest::newRow("100 ms periods") << qint64(2000000) << qint64(100000) << 26460;
    QTest::newRow("1 s periods") << qint64(2000000) << qint64(1000000) << 264600;
    QTest::newRow("2 s periods, the longest") << qint64(2000000) << qint64(2000000) << 352800;
    QTest::newRow("a shorter longest") << qint64(500000) << qint64(2000000) << 88200;
}

// The stream's target length is what the forced overshoot lets wait in the
// server, no more than the longest buffered length; the server splits it
// between the stream and the sink's latency. On the lone sink nothing else
// decides that latency. Set before the stream opens or while it is open,
// the target reaches the server at once.
void TestQtMultimediaAudioOutput::targetLengthIsOneAndAHalfPeriodsAtMost()
{
    QFETCH(qint64, maximum);
    QFETCH(qint64, period);
    QFETCH(int, target);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    const auto heldInTheServer = [](QtMultimediaAudioOutput *sink) {
        return sink->bufferSize()
                + PulseTest::configuredLatencyUs(PulseTest::loneSinkName) * 176400 / 1000000;
    };
    for (bool whileOpen : { false, true }) {
        QtMultimediaAudioOutput *sink = makeSink();
        if (whileOpen)
            sink->start();
        sink->setMaxBufferedLength(maximum);
        sink->setPeriodLength(period);
        if (!whileOpen)
            sink->start();
        QCOMPARE(sink->maxBufferedLength(), maximum);
        const qint64 held = heldInTheServer(sink);
        QVERIFY2(qAbs(held - target) <= 8820,
                 qPrintable(QStringLiteral("%1 bytes for %2").arg(held).arg(target)));
        sink->stop();
    }
}

void TestQtMultimediaAudioOutput::bytesFreeKeepsOneAndAHalfPeriods_data()
{
    QTest::addColumn<qint64>("period");
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("free");

    // 100 ms periods allow 26460 bytes, which is also the target length:
    // what the server keeps of it for the stream is free.
    QTest::newRow("empty") << qint64(100000) << 0 << -1;
    QTest::newRow("50 ms queued") << qint64(100000) << 8820 << -1;
    QTest::newRow("as much as it takes") << qint64(100000) << -1 << 0;
    // Longer periods are limited by the longest buffered length, 200 ms.
    QTest::newRow("long period, empty") << qint64(2000000) << 0 << -1;
    QTest::newRow("long period, 50 ms queued") << qint64(2000000) << 8820 << -1;
    // 10 ms is 441 frames; one and a half periods are 661 whole frames.
    QTest::newRow("short period") << qint64(10000) << 0 << -1;
    QTest::newRow("short period, as much as it takes") << qint64(10000) << -1 << 0;
    // 50 ms is 2205 frames: one and a half periods end inside a frame, and
    // the server takes whole frames only.
    QTest::newRow("odd period") << qint64(50000) << 0 << -1;
    QTest::newRow("odd period, 10 ms queued") << qint64(50000) << 1764 << -1;
}

void TestQtMultimediaAudioOutput::bytesFreeKeepsOneAndAHalfPeriods()
{
    QFETCH(qint64, period);
    QFETCH(int, queued); // -1: all the server takes
    QFETCH(int, free); // -1: what the stream's share of the target leaves

    suspendServerSink(true);
    QtMultimediaAudioOutput *sink = makeSink();
    sink->setMaxBufferedLength(200000);
    sink->setPeriodLength(period);
    sink->start();
    // The stream's share of the target: at most the target itself.
    const int buffer = sink->bufferSize();
    const int allowed = std::lround(float(period * 44100 / 1000000 * 4) * 1.5f);
    QVERIFY2(buffer > 0 && buffer <= qMin(allowed, 35280), qPrintable(QString::number(buffer)));
    if (free < 0)
        free = qMax(0, buffer - qMax(queued, 0)) / 4 * 4;

    if (queued < 0)
        queued = buffer;
    const QByteArray pcm = PulseTest::tone(200);
    QCOMPARE(sink->write(pcm.constData(), queued / 2), queued / 2);
    QCOMPARE(sink->bytesFree(), free);
    QCOMPARE(sink->stats().value("audioOutputBytesFree").toInt(), buffer - queued);
}

void TestQtMultimediaAudioOutput::statistics()
{
    QtMultimediaAudioOutput *sink = makeSink();
    QVariantMap stats = sink->stats();
    QCOMPARE(stats.keys(),
             QStringList({ "audioOutputAllocated", "audioOutputBytesFree",
                           "audioOutputBytesFreeInUSeconds", "forcedOvershoot" }));
    QCOMPARE(stats.value("forcedOvershoot").metaType().id(), int(QMetaType::Float));
    QCOMPARE(stats.value("forcedOvershoot").toFloat(), 1.5f);
    QCOMPARE(stats.value("audioOutputAllocated").toBool(), false);
    QCOMPARE(stats.value("audioOutputBytesFree").toInt(), -1);
    QCOMPARE(stats.value("audioOutputBytesFreeInUSeconds").metaType().id(),
             int(QMetaType::LongLong));
    QCOMPARE(stats.value("audioOutputBytesFreeInUSeconds").toLongLong(), qint64(-1));

    suspendServerSink(true);
    sink->setMaxBufferedLength(200000);
    sink->start();
    const QByteArray pcm = PulseTest::tone(50);
    QCOMPARE(sink->write(pcm.constData(), 8820 / 2), 8820 / 2);
    stats = sink->stats();
    QCOMPARE(stats.value("audioOutputAllocated").toBool(), true);
    // All the server can still take.
    const int free = sink->bufferSize() - 8820;
    QVERIFY(free > 0);
    QCOMPARE(stats.value("audioOutputBytesFree").toInt(), free);
    QCOMPARE(stats.value("audioOutputBytesFreeInUSeconds").toLongLong(),
             qint64(free) * 1000000 / 176400);
    sink->flush();
    QCOMPARE(sink->stats().value("forcedOvershoot").toFloat(), 1.5f);

    // The output outlives a stop.
    sink->stop();
    stats = sink->stats();
    QCOMPARE(stats.value("audioOutputAllocated").toBool(), true);
    QCOMPARE(stats.value("audioOutputBytesFree").toInt(), 0);
    QCOMPARE(stats.value("audioOutputBytesFreeInUSeconds").toLongLong(), qint64(0));
}

// The worker's timer is not all that feeds the stream: when the server asks
// for audio, the sink tells the worker at once (writeMoreData).
void TestQtMultimediaAudioOutput::serverAsksTheWriterForMore()
{
    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    QtMultimediaAudioOutput *sink = makeSink();
    QVERIFY(sink->start());
    QSignalSpy more(sink, &AudioSink::writeMoreData);
    const QByteArray pcm = PulseTest::tone(1000);
    int written = 0;
    for (int round = 0; round < 3; ++round) {
        more.clear();
        const int samples = qMin(sink->bytesFree() / 2, int(pcm.size() / 2) - written);
        QVERIFY(samples > 0);
        QCOMPARE(sink->write(pcm.constData() + qsizetype(2) * written, samples), samples);
        written += samples;
        // A request from before the write may still be on its way; the one
        // that matters brings room with it.
        QTRY_VERIFY_WITH_TIMEOUT(!more.isEmpty() && sink->bytesFree() > 0, 10000);
    }
}

void TestQtMultimediaAudioOutput::volumeInPercent_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("readBack");
    QTest::addColumn<int>("raw");

    // The factor is 0.01 in single precision and the reading truncates.
    QTest::newRow("50") << 50 << 50 << 32768;
    QTest::newRow("5") << 5 << 4 << 3277;
    QTest::newRow("10") << 10 << 9 << 6554;
    QTest::newRow("0") << 0 << 0 << 0;
    QTest::newRow("100 is no change") << 100 << 100 << 65536;
}

void TestQtMultimediaAudioOutput::volumeInPercent()
{
    QFETCH(int, percent);
    QFETCH(int, readBack);
    QFETCH(int, raw);

    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    sink->setVolume(percent);
    QCOMPARE(sink->volume(), readBack);
    const QString volume = QStringLiteral("Volume");
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ raw, raw }), 20000);

    // Out of range: ignored by the stream.
    sink->setVolume(150);
    sink->setVolume(-10);
    QCOMPARE(sink->volume(), readBack);
}

// Stopping and starting again, or a new format, opens a new stream; it plays
// at the volume set before.
void TestQtMultimediaAudioOutput::volumeOutlivesTheStream()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    sink->setVolume(50);
    const QString volume = QStringLiteral("Volume");
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 32768, 32768 }), 20000);

    sink->stop();
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
    sink->start();
    QCOMPARE(sink->volume(), 50);
    QCOMPARE(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
             QList<int>({ 32768, 32768 }));

    AudioFormat other = AudioFormat::engineDefault();
    other.sampleRate = 48000;
    sink->setFormat(other);
    QCOMPARE(sink->volume(), 50);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::rawVolumes(PulseTest::field(ownInput(), volume)),
                              QList<int>({ 32768, 32768 }), 20000);
}

void TestQtMultimediaAudioOutput::playsWhatIsWritten()
{
    MonitorRecording recording(folder_->filePath("played.wav"));
    QVERIFY(recording.start());

    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    QVERIFY(writeAll(sink, PulseTest::tone(1000)));
    QCOMPARE(sink->processedUSeconds(), qint64(1000000));
    QCOMPARE(sink->state(), AudioSink::ActiveState);

    QTRY_COMPARE_WITH_TIMEOUT(sink->state(), AudioSink::IdleState, 20000);
    QVERIFY(recording.waitForMore(17640));
    QVERIFY(recording.stop());
    const double measured = recording.maxAmplitude();
    QVERIFY2(qAbs(measured - 0.5) <= 0.02, qPrintable(QString::number(measured)));
}

void TestQtMultimediaAudioOutput::suspendCorksAndResumeUncorks()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    QVERIFY(writeAll(sink, PulseTest::tone(100)));

    sink->suspend();
    QCOMPARE(sink->state(), AudioSink::SuspendedState);
    QCOMPARE(events_.last(), QStringLiteral("state:1"));
    QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Corked")), QStringLiteral("yes"));
    QCOMPARE(sink->bytesFree(), 0);
    const QByteArray pcm = PulseTest::tone(10);
    QCOMPARE(sink->write(pcm.constData(), int(pcm.size() / 2)), 0);

    sink->resume();
    QCOMPARE(sink->state(), AudioSink::ActiveState);
    QCOMPARE(events_.last(), QStringLiteral("state:0"));
    QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Corked")), QStringLiteral("no"));
    QTRY_VERIFY_WITH_TIMEOUT(sink->bytesFree() > 0, 20000);
}

void TestQtMultimediaAudioOutput::stopClosesAndStartReopens()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    QVERIFY(writeAll(sink, PulseTest::tone(100)));

    sink->stop();
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QCOMPARE(events_.last(), QStringLiteral("state:2"));
    QCOMPARE(sink->bytesFree(), 0);
    const QByteArray pcm = PulseTest::tone(10);
    QCOMPARE(sink->write(pcm.constData(), int(pcm.size() / 2)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);

    // The next start opens a new stream and writes go into it.
    QVERIFY(sink->start());
    QCOMPARE(sink->state(), AudioSink::IdleState);
    QCOMPARE(sink->processedUSeconds(), qint64(0));
    QVERIFY(writeAll(sink, PulseTest::tone(50)));
    QCOMPARE(sink->processedUSeconds(), qint64(50000));
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);
}

void TestQtMultimediaAudioOutput::underrunArrivesOnTheSinkThread()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    QVERIFY(writeAll(sink, PulseTest::tone(200)));

    // The notice comes from PulseAudio's thread and is passed on from this
    // one: an underrun error, then the idle state. A starved writer may meet
    // an underrun before the tone is all written; each one must still be an
    // active run ended by the error and the idle state, in that order.
    const QStringList cycle = { "state:0", "error:3", "state:3" };
    QTRY_VERIFY_WITH_TIMEOUT(events_.size() >= 4 && events_.last() == QLatin1String("state:3"),
                             20000);
    QCOMPARE(events_.first(), QStringLiteral("state:3"));
    QCOMPARE((events_.size() - 1) % cycle.size(), 0);
    for (qsizetype i = 1; i < events_.size(); i += cycle.size())
        QCOMPARE(events_.mid(i, cycle.size()), cycle);
    for (QThread *thread : qAsConst(eventThreads_))
        QCOMPARE(thread, QThread::currentThread());
    QCOMPARE(sink->state(), AudioSink::IdleState);

    // Writing makes it active again.
    QVERIFY(writeAll(sink, PulseTest::tone(50)));
    QCOMPARE(sink->state(), AudioSink::ActiveState);
}

void TestQtMultimediaAudioOutput::setFormatWhilePlayingRestarts()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->setMaxBufferedLength(500000);
    sink->start();
    QVERIFY(writeAll(sink, PulseTest::tone(100)));
    sink->setVolume(50);
    const int buffer = sink->bufferSize();
    events_.clear();

    // A new output, started at once with the lengths it was given.
    sink->setFormat(cd());
    QCOMPARE(events_, QStringList({ "state:2", "state:3" }));
    QCOMPARE(sink->state(), AudioSink::IdleState);
    QCOMPARE(sink->processedUSeconds(), qint64(0));
    QCOMPARE(sink->bufferSize(), buffer);
    // The new output plays at the volume the old one had.
    QCOMPARE(sink->volume(), 50);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::ownSinkInputs().size(), 1, 20000);

    QVERIFY(writeAll(sink, PulseTest::tone(50)));
    QCOMPARE(events_, QStringList({ "state:2", "state:3", "state:0" }));
    QCOMPARE(sink->processedUSeconds(), qint64(50000));
}

void TestQtMultimediaAudioOutput::setFormatWhileStoppedStaysStopped()
{
    QtMultimediaAudioOutput *sink = makeSink();
    // No output yet: the format is only kept.
    AudioFormat flagged = cd();
    flagged.flag2 = false;
    sink->setFormat(flagged);
    QCOMPARE(sink->format(), flagged);
    QCOMPARE(sink->stats().value("audioOutputAllocated").toBool(), false);

    sink->start();
    sink->stop();
    events_.clear();
    sink->setFormat(cd());
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QCOMPARE(sink->stats().value("audioOutputAllocated").toBool(), true);
    QVERIFY(events_.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(PulseTest::ownSinkInputs().isEmpty(), 20000);
}

void TestQtMultimediaAudioOutput::unplayableFormatFallsBackToTheDevice()
{
    // PulseAudio has no 40-bit samples; the stream opens in the sink's own
    // format, while the engine's format stays as it was given.
    AudioFormat fiveBytes = cd();
    fiveBytes.sampleSize = 5;
    QtMultimediaAudioOutput *sink = makeSink();
    sink->setFormat(fiveBytes);
    sink->start();
    QCOMPARE(sink->format(), fiveBytes);
    QCOMPARE(sink->state(), AudioSink::IdleState);
    QCOMPARE(PulseTest::field(ownInput(), QStringLiteral("Sample Specification")),
             QStringLiteral("s16le 2ch 44100Hz"));
}

void TestQtMultimediaAudioOutput::streamInfoNamesTheStream()
{
    QtMultimediaAudioOutput *sink = makeSink();
    sink->start();
    IStreamInfo *info = sink;
    info->setStreamInfo({ { "media.name", QStringLiteral("'Caf\u00e9' by 'Band'") },
                          { "media.artist", QStringLiteral("Band") },
                          { "media.title", QStringLiteral("Caf\u00e9") } });
    const QString input = ownInput();
    QCOMPARE(PulseTest::property(input, "media.name"), QStringLiteral("'Caf\u00e9' by 'Band'"));
    QCOMPARE(PulseTest::property(input, "media.artist"), QStringLiteral("Band"));
    QCOMPARE(PulseTest::property(input, "media.title"), QStringLiteral("Caf\u00e9"));
    QCOMPARE(PulseTest::property(input, "application.name"), QStringLiteral("Vellora Morvane"));
}

void TestQtMultimediaAudioOutput::outputNumbersArePassedOn_data()
{
    QTest::addColumn<bool>("isState");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("event");

    QTest::newRow("active") << true << 0 << "state:0";
    QTest::newRow("suspended") << true << 1 << "state:1";
    QTest::newRow("stopped") << true << 2 << "state:2";
    QTest::newRow("idle") << true << 3 << "state:3";
    QTest::newRow("no error") << false << 0 << "error:0";
    QTest::newRow("open error") << false << 1 << "error:1";
    QTest::newRow("input/output error") << false << 2 << "error:2";
    QTest::newRow("underrun") << false << 3 << "error:3";
    QTest::newRow("fatal") << false << 4 << "error:4";
    // An error number beyond those known (the enumeration's storage holds
    // up to 7) is reported as fatal.
    QTest::newRow("unknown error") << false << 7 << "error:4";
}

void TestQtMultimediaAudioOutput::outputNumbersArePassedOn()
{
    QFETCH(bool, isState);
    QFETCH(int, number);
    QFETCH(QString, event);

    QtMultimediaAudioOutput *sink = makeSink();
    if (isState) {
        QVERIFY(QMetaObject::invokeMethod(sink, "audioOutputStateChanged", Qt::DirectConnection,
                                          Q_ARG(QAudio::State, QAudio::State(number))));
    } else {
        QVERIFY(QMetaObject::invokeMethod(sink, "audioOutputErrorChanged", Qt::DirectConnection,
                                          Q_ARG(QAudio::Error, QAudio::Error(number))));
    }
    QCOMPARE(events_, QStringList({ event }));
}

VELLORA_TEST_MAIN(TestQtMultimediaAudioOutput)
#include "tst_qtmultimediaaudiooutput.moc"
