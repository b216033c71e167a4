/*
 * Tests NullSink, a sink that takes every write whole and keeps nothing. Each test builds its own
 * sink, so no state passes between them. The byte sizes are worked out from microsecond lengths at
 * the sink's format and rounded down to whole frames. Calls that start, suspend, resume, stop or
 * flush the sink only change its state, and no signal is emitted for the change. Volume, processed
 * time and stats stay at what an AudioSink has by default.
 */
#include "audiotestsources.h"
#include "output/nullsink.h"
#include "testsupport.h"

#include <QSignalSpy>

class TestNullSink : public QObject
{
    Q_OBJECT

private slots:
    void startsStoppedWithTenthSecondLengths();
    void lengthsInBytes_data();
    void lengthsInBytes();
    void transportChangesOnlyTheState_data();
    void transportChangesOnlyTheState();
    void acceptsEverything_data();
    void acceptsEverything();
    void keepsTheSinkDefaults();
    void followsItsFormat();
};

// The sink is a child of `parent`, so it is deleted along with it. The defaults checked here are
// what every other test starts from.
void TestNullSink::startsStoppedWithTenthSecondLengths()
{
    QObject parent;
    auto *sink = new NullSink(&parent);
    QCOMPARE(sink->parent(), &parent);
    QCOMPARE(sink->state(), AudioSink::StoppedState);
    QCOMPARE(sink->format(), AudioFormat::engineDefault());
    // Both lengths are in microseconds, so 100000 is a tenth of a second.
    QCOMPARE(sink->maxBufferedLength(), qint64(100000));
    QCOMPARE(sink->periodLength(), qint64(100000));
    // 4410 frames of 16-bit stereo.
    QCOMPARE(sink->bufferSize(), 17640);
    QCOMPARE(sink->bytesFree(), 17640);
    QCOMPARE(sink->minimalPeriodSize(), 17640);
}

// Each row gives a length in microseconds and the bytes it comes to at the default 4-byte frames.
// 1000 us is 44.1 frames, which rounds down to 44 × 4 = 176. 2 s is 88200 × 4 = 352800. 22 us is
// under one frame, so it gives 0.
void TestNullSink::lengthsInBytes_data()
{
    QTest::addColumn<qint64>("us");
    QTest::addColumn<int>("bytes");

    QTest::newRow("1 ms: 44 whole frames") << qint64(1000) << 176;
    QTest::newRow("100 ms") << qint64(100000) << 17640;
    QTest::newRow("2 s") << qint64(2000000) << 352800;
    QTest::newRow("less than a frame") << qint64(22) << 0;
    QTest::newRow("nothing") << qint64(0) << 0;
}

// The period length drives bytesFree alone and the buffered length drives bufferSize alone. That
// is why each value is checked before and after the other one is set.
void TestNullSink::lengthsInBytes()
{
    QFETCH(qint64, us);
    QFETCH(int, bytes);

    NullSink sink;
    sink.setPeriodLength(us);
    QCOMPARE(sink.periodLength(), us);
    QCOMPARE(sink.bytesFree(), bytes);
    QCOMPARE(sink.bufferSize(), 17640);

    sink.setMaxBufferedLength(us);
    QCOMPARE(sink.maxBufferedLength(), us);
    QCOMPARE(sink.bufferSize(), bytes);
    // The minimal period is fixed.
    QCOMPARE(sink.minimalPeriodSize(), 17640);
}

// Each row lists the calls made, in order, and the state they must end in. Suspend and resume are
// taken even while stopped; for example, resume from stopped goes straight to active.
void TestNullSink::transportChangesOnlyTheState_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("state");

    QTest::newRow("start") << QStringList{ "start" } << int(AudioSink::ActiveState);
    QTest::newRow("suspend") << QStringList{ "start", "suspend" } << int(AudioSink::SuspendedState);
    QTest::newRow("stop") << QStringList{ "start", "stop" } << int(AudioSink::StoppedState);
    QTest::newRow("resume from stopped") << QStringList{ "resume" } << int(AudioSink::ActiveState);
    QTest::newRow("resume from suspended")
            << QStringList{ "start", "suspend", "resume" } << int(AudioSink::ActiveState);
    QTest::newRow("suspend while stopped")
            << QStringList{ "suspend" } << int(AudioSink::SuspendedState);
    QTest::newRow("flush keeps the state")
            << QStringList{ "start", "flush" } << int(AudioSink::ActiveState);
}

// All three signals are spied on. The state changes silently, so nothing is emitted even in the
// rows where the state does change.
void TestNullSink::transportChangesOnlyTheState()
{
    QFETCH(QStringList, steps);
    QFETCH(int, state);

    NullSink sink;
    QSignalSpy states(&sink, &AudioSink::stateChanged);
    QSignalSpy errors(&sink, &AudioSink::errorChanged);
    QSignalSpy wants(&sink, &AudioSink::writeMoreData);
    // Any step that is not named here is taken as a flush.
    for (const QString &step : steps) {
        if (step == QLatin1String("start"))
            QVERIFY(sink.start());
        else if (step == QLatin1String("suspend"))
            sink.suspend();
        else if (step == QLatin1String("resume"))
            sink.resume();
        else if (step == QLatin1String("stop"))
            sink.stop();
        else
            sink.flush();
    }
    QCOMPARE(int(sink.state()), state);
    // A whole period stays free in every state.
    QCOMPARE(sink.bytesFree(), 17640);
    QCOMPARE(states.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(wants.count(), 0);
}

// Writes are taken whole whether or not the sink was started, and whatever their size. 10000000 is
// far more than bytesFree reports, and 509 is not a whole 4-byte frame.
void TestNullSink::acceptsEverything_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("samples");

    QTest::newRow("stopped, one block") << false << 8820;
    QTest::newRow("active, one block") << true << 8820;
    QTest::newRow("active, far more than fits") << true << 10000000;
    QTest::newRow("odd count") << true << 509;
    QTest::newRow("nothing") << true << 0;
}

void TestNullSink::acceptsEverything()
{
    QFETCH(bool, started);
    QFETCH(int, samples);

    NullSink sink;
    if (started)
        sink.start();
    // The data is never read: a null pointer is as good as any.
    QCOMPARE(sink.write(nullptr, samples), samples);
    // A real block is also taken whole, and bytesFree stays at one whole period after it.
    const QByteArray block = AudioTest::counterBytes(0, 1000);
    QCOMPARE(sink.write(block.constData(), 1000), 1000);
    QCOMPARE(sink.bytesFree(), 17640);
}

// The volume that was set is ignored. The sink reports no volume, no processed time (-1) and no
// stats, and its tick timer repeats rather than firing once.
void TestNullSink::keepsTheSinkDefaults()
{
    NullSink sink;
    sink.start();
    sink.setVolume(30);
    QVERIFY(!sink.hasVolume());
    QCOMPARE(sink.volume(), 100);
    QVERIFY(!sink.hasProcessedUSeconds());
    QCOMPARE(sink.processedUSeconds(), qint64(-1));
    QVERIFY(sink.stats().isEmpty());
    QVERIFY(!sink.tickTimerSingleShot());
}

// All three sizes are derived from the format that was set, not fixed at the default's 17640.
void TestNullSink::followsItsFormat()
{
    NullSink sink;
    AudioFormat mono48k;
    mono48k.sampleRate = 48000;
    mono48k.channels = 1;
    mono48k.sampleSize = 4;
    sink.setFormat(mono48k);
    QCOMPARE(sink.format(), mono48k);
    // 4800 frames of one 4-byte sample.
    QCOMPARE(sink.bufferSize(), 19200);
    QCOMPARE(sink.bytesFree(), 19200);
    QCOMPARE(sink.minimalPeriodSize(), 19200);
}

VELLORA_TEST_MAIN(TestNullSink)
#include "tst_nullsink.moc"
