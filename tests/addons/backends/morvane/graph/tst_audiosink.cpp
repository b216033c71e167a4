/*
 * Checks the AudioSink base class. The tests cover what its optional features report when a sink
 * overrides only the required members, and the numbering of its state and error enumerations. They
 * also check that a stream description reaches only sinks that also derive from IStreamInfo, and
 * that the sink's signals carry their enumerations intact to a receiver in another thread.
 * MemorySink keeps written data in a fixed 4096-byte buffer and emits stateChanged from each state
 * call, and DescribedSink adds IStreamInfo on top of it.
 */
#include "graph/audiosink.h"
#include "audiotestsources.h"
#include "graph/istreaminfo.h"
#include "testsupport.h"

#include <QAtomicInt>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QThread>

using namespace AudioTest;

namespace {

// A sink that keeps what it is given in memory, with a fixed buffer; it
// answers only what a sink must answer and keeps the defaults of the rest.
class MemorySink : public AudioSink
{
public:
    void setMaxBufferedLength(qint64 us) override { maxBufferedLength_ = us; }
    qint64 maxBufferedLength() const override { return maxBufferedLength_; }
    void setPeriodLength(qint64 us) override { periodLength_ = us; }
    qint64 periodLength() const override { return periodLength_; }
    AudioSinkState state() const override { return state_; }
    bool start() override
    {
        setState(ActiveState);
        return true;
    }
    void resume() override { setState(ActiveState); }
    void suspend() override { setState(SuspendedState); }
    void stop() override { setState(StoppedState); }
    void flush() override { written_.clear(); }
    int bufferSize() const override { return 4096; }
    // Free space is what remains of the fixed 4096 bytes; flush empties the buffer and frees all
    // of it.
    int bytesFree() const override { return bufferSize() - int(written_.size()); }
    int minimalPeriodSize() const override { return 1024; }
    // Accepts whole samples only, as many as fit: with 16-bit samples an empty buffer takes at
    // most 2048, a full one takes 0.
    int write(const char *data, int samples) override
    {
        const int accepted = qMin(samples, bytesFree() / format_.sampleSize);
        written_.append(data, qsizetype(accepted) * format_.sampleSize);
        return accepted;
    }

    // What a sink reports when its output fails.
    void fail(AudioSinkError error) { emit errorChanged(error); }

    QByteArray written_;

private:
    // Emits on every call, even when the state does not change.
    void setState(AudioSinkState state)
    {
        state_ = state;
        emit stateChanged(state);
    }

    qint64 maxBufferedLength_ = 0;
    qint64 periodLength_ = 0;
    AudioSinkState state_ = StoppedState;
};

// A sink that shows what is playing.
class DescribedSink : public MemorySink, public IStreamInfo
{
public:
    void setStreamInfo(const QVariantMap &info) override { info_ = info; }
    QVariantMap info_;
};

// What the endpoint worker does to hand a stream description to its sink.
bool handStreamInfo(AudioSink *sink, const QVariantMap &info)
{
    // A cross-cast from the sink to the IStreamInfo base; it gives null for a sink that does not
    // also derive from IStreamInfo, and the description is then not handed on.
    IStreamInfo *streamInfo = dynamic_cast<IStreamInfo *>(sink);
    if (!streamInfo)
        return false;
    streamInfo->setStreamInfo(info);
    return true;
}

} // namespace

class TestAudioSink : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void setFormatStoresTheFormat();
    void stateAndErrorNumbering();
    void streamInfoReachesSinksThatShowIt();
    void signalsCrossThreads();
};

void TestAudioSink::defaults()
{
    MemorySink sink;
    QVERIFY(!sink.hasVolume());
    QCOMPARE(sink.volume(), 100);
    // The default volume stays at 100 and ignores setVolume.
    sink.setVolume(30);
    QCOMPARE(sink.volume(), 100);
    QVERIFY(!sink.hasProcessedUSeconds());
    // -1 when processed time is not reported.
    QCOMPARE(sink.processedUSeconds(), qint64(-1));
    QVERIFY(sink.stats().isEmpty());
    QVERIFY(!sink.tickTimerSingleShot());
    QCOMPARE(sink.format(), AudioFormat::engineDefault());
}

void TestAudioSink::setFormatStoresTheFormat()
{
    MemorySink sink;
    const AudioFormat format = withFieldChanged(
            withFieldChanged(AudioFormat(), QStringLiteral("channels")), QStringLiteral("flag2"));
    sink.setFormat(format);
    QCOMPARE(sink.format(), format);
}

// The numbers travel as ints in signals and results and must keep their values.
void TestAudioSink::stateAndErrorNumbering()
{
    const QMetaEnum state = QMetaEnum::fromType<AudioSink::AudioSinkState>();
    QCOMPARE(state.keyCount(), 4);
    QCOMPARE(state.keyToValue("ActiveState"), 0);
    QCOMPARE(state.keyToValue("SuspendedState"), 1);
    QCOMPARE(state.keyToValue("StoppedState"), 2);
    QCOMPARE(state.keyToValue("IdleState"), 3);

    const QMetaEnum error = QMetaEnum::fromType<AudioSink::AudioSinkError>();
    QCOMPARE(error.keyCount(), 5);
    QCOMPARE(error.keyToValue("NoError"), 0);
    QCOMPARE(error.keyToValue("OpenError"), 1);
    QCOMPARE(error.keyToValue("IOError"), 2);
    QCOMPARE(error.keyToValue("UnderrunError"), 3);
    QCOMPARE(error.keyToValue("FatalError"), 4);
}

void TestAudioSink::streamInfoReachesSinksThatShowIt()
{
    const QVariantMap info{ { QStringLiteral("media.name"), QStringLiteral("'Song' by 'Band'") },
                            { QStringLiteral("media.artist"), QStringLiteral("Band") },
                            { QStringLiteral("media.title"), QStringLiteral("Song") } };

    DescribedSink described;
    QVERIFY(handStreamInfo(&described, info));
    QCOMPARE(described.info_, info);

    MemorySink plain;
    QVERIFY(!handStreamInfo(&plain, info));
}

// Sinks report state and error from the playback thread; their enumerations
// arrive intact in receivers of other threads.
void TestAudioSink::signalsCrossThreads()
{
    QThread thread;
    thread.start();
    auto *receiver = new QObject;
    // The receiver lives on the other thread, so each connection to it below is queued and its
    // lambda runs there; the results are kept in atomics for that reason.
    receiver->moveToThread(&thread);

    QAtomicInt state(-1);
    QAtomicInt error(-1);
    QAtomicInt wanted(0);
    MemorySink sink;
    connect(&sink, &AudioSink::stateChanged, receiver,
            [&state](AudioSink::AudioSinkState s) { state.storeRelease(s); });
    connect(&sink, &AudioSink::errorChanged, receiver,
            [&error](AudioSink::AudioSinkError e) { error.storeRelease(e); });
    connect(&sink, &AudioSink::writeMoreData, receiver, [&wanted] { wanted.ref(); });
    // The spy lives in this thread, so it records synchronously as each signal is emitted.
    QSignalSpy stateSpy(&sink, SIGNAL(stateChanged(AudioSink::AudioSinkState)));
    QVERIFY(stateSpy.isValid());

    sink.suspend();
    sink.fail(AudioSink::UnderrunError);
    emit sink.writeMoreData();

    // QTRY_COMPARE polls until the other thread has run the queued lambdas.
    QTRY_COMPARE(state.loadAcquire(), int(AudioSink::SuspendedState));
    QTRY_COMPARE(error.loadAcquire(), int(AudioSink::UnderrunError));
    QTRY_COMPARE(wanted.loadAcquire(), 1);
    QCOMPARE(stateSpy.count(), 1);
    // The recorded argument must still convert back to the enumeration value.
    QCOMPARE(stateSpy.at(0).at(0).value<AudioSink::AudioSinkState>(), AudioSink::SuspendedState);

    // The receiver is deleted in its own thread, and the call blocks until that is done, before
    // the thread is stopped.
    QMetaObject::invokeMethod(
            receiver, [receiver] { delete receiver; }, Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(10000));
}

VELLORA_TEST_MAIN(TestAudioSink)
#include "tst_audiosink.moc"
