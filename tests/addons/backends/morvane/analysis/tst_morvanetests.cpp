/*
 * Checks the benchmark harness MorvaneTests. Each benchmark, whether called by name through the
 * meta-object system or through run(), must answer with a map of channels, elapsed, loops and
 * sampleCount. While debug tracing is on, each call must also write exactly one line reporting the
 * alignment of its sample buffer. init() sends every debug line into captured_, and cleanup()
 * detaches it again, so each test counts only its own lines. Further tests pin down the test
 * signal (its statistics, and that it is the same on every call and thread), how passes chain
 * through a recording filter, and that benchmarks leave filters built elsewhere untouched.
 */
#include "filters/audiorealaudiofilter.h"
#include "filters/balancer.h"
#include "debugtrace.h"
#include "filtertestsupport.h"
#include "analysis/morvanetests.h"
#include "filters/stereoenhancer.h"
#include "testsupport.h"
#include "filters/volumeamplifier.h"

#include <QRegularExpression>
#include <QThread>

#include <cmath>

using namespace FilterTest;

namespace {

// Remembers what each pass was given and adds 1 to every sample, so that
// the next pass can be told apart.
class RecordingFilter : public AudioRealAudioFilter
{
public:
    // Each call stores its block shape and a copy of its input before changing the data. inputs[n]
    // is therefore exactly what pass n received, and the added 1 makes pass n+1's input
    // predictable from pass n's.
    void processAudioReal(AudioReal *data, int frames, int channels) override
    {
        calls.append({ frames, channels });
        // The sample count is widened to qsizetype before the pointer arithmetic that bounds the
        // copy.
        inputs.append(QVector<AudioReal>(data, data + qsizetype(frames) * channels));
        for (int i = 0; i < frames * channels; ++i)
            data[i] += 1.0f;
    }

    // One (frames, channels) pair per call, in call order.
    QVector<QPair<int, int>> calls;
    QVector<QVector<AudioReal>> inputs;
};

} // namespace

class TestMorvaneTests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void invokableBenchmarks_data();
    void invokableBenchmarks();
    void smallWorkloads_data();
    void smallWorkloads();
    void alignmentReportNeedsTracing();
    void testSignal();
    void testSignalIsTheSameOnEveryThread();
    void passesWorkOnTheirOwnOutput();
    void callsSeeIdenticalInput();
    void playingFiltersAreLeftAlone();

private:
    // This is a static member so it can be handed to setDebugOutputCallback without an object.
    // Each debug line is appended to captured_ in the order it is written.
    static void capture(const QString &line);
    static QStringList captured_;
};

QStringList TestMorvaneTests::captured_;

void TestMorvaneTests::capture(const QString &line)
{
    captured_.append(line);
}

void TestMorvaneTests::init()
{
    // captured_ is static and outlives each test, so lines from an earlier test would otherwise be
    // counted here.
    captured_.clear();
    setDebugSilenceThreshold(0);
    setDebugOutputCallback(capture);
    setDebugTraceEnabled(true);
}

void TestMorvaneTests::cleanup()
{
    // Leaves tracing off and no callback set, so code running after this test writes nothing into
    // captured_.
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
}

void TestMorvaneTests::invokableBenchmarks_data()
{
    // method is invoked by its name string; sampleCount and loops are the values the returned map
    // must report for it.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("sampleCount");
    QTest::addColumn<int>("loops");

    QTest::newRow("bass") << QByteArray("benchmarkBassEnhancer") << 500000 << 100;
    QTest::newRow("treble") << QByteArray("benchmarkTrebleEnhancer") << 500000 << 100;
    QTest::newRow("volume") << QByteArray("benchmarkVolumeAmplifier") << 500000 << 100;
    QTest::newRow("stereo") << QByteArray("benchmarkStereoEnhancer") << 500000 << 100;
    // The equaliser is the one row with twice the samples and a tenth of the loops: 1000000 and 10
    // against 500000 and 100.
    QTest::newRow("equaliser") << QByteArray("benchmarkParametricEqualizer") << 1000000 << 10;
    QTest::newRow("balancer") << QByteArray("benchmarkBalancer") << 500000 << 100;
    QTest::newRow("compressor") << QByteArray("benchmarkCompressor") << 500000 << 100;
    QTest::newRow("to AudioReal") << QByteArray("benchmarkConvertToAudioReal") << 500000 << 100;
    QTest::newRow("from AudioReal") << QByteArray("benchmarkConvertFromAudioReal") << 500000 << 100;
}

// Called by name, as the interface calls them: a map of four values and one
// diagnostic line about the sample buffer.
void TestMorvaneTests::invokableBenchmarks()
{
    QFETCH(QByteArray, method);
    QFETCH(int, sampleCount);
    QFETCH(int, loops);

    MorvaneTests tests;
    QVariant answer;
    // With Qt::DirectConnection the call runs at once on this thread, and its result lands in
    // answer. invokeMethod returns false when no invokable of that name returns a QVariant, which
    // fails the row.
    QVERIFY(QMetaObject::invokeMethod(&tests, method.constData(), Qt::DirectConnection,
                                      Q_RETURN_ARG(QVariant, answer)));
    QCOMPARE(answer.typeId(), QMetaType::QVariantMap);
    const QVariantMap map = answer.toMap();
    // QVariantMap keeps its keys sorted, so this pins the exact four keys in alphabetical order;
    // any extra or missing key fails.
    QCOMPARE(map.keys(),
             QStringList({ QStringLiteral("channels"), QStringLiteral("elapsed"),
                           QStringLiteral("loops"), QStringLiteral("sampleCount") }));
    QCOMPARE(map.value(QStringLiteral("elapsed")).typeId(), QMetaType::LongLong);
    QVERIFY(map.value(QStringLiteral("elapsed")).toLongLong() >= 0);
    QCOMPARE(map.value(QStringLiteral("sampleCount")).typeId(), QMetaType::Int);
    QCOMPARE(map.value(QStringLiteral("sampleCount")).toInt(), sampleCount);
    QCOMPARE(map.value(QStringLiteral("channels")).toInt(), 2);
    QCOMPARE(map.value(QStringLiteral("loops")).toInt(), loops);

    QCOMPARE(captured_.size(), 1);
    // Optional leading spaces, the thread label with a hex id, "not " only for a misaligned
    // buffer, then the buffer address in hex as group 2.
    const QRegularExpression report(QStringLiteral(
            "^ *Main Thread [0-9a-f]+: Memory is (not )?16 byte aligned: (0x[0-9a-f]+)$"));
    const QRegularExpressionMatch match = report.match(captured_.first());
    QVERIFY2(match.hasMatch(), qPrintable(captured_.first()));
    bool ok = false;
    const quintptr address = match.captured(2).toULongLong(&ok, 16);
    QVERIFY(ok);
    QVERIFY(address != 0);
    // The wording must agree with the address. For example, 0x1000 leaves no remainder by 16 and
    // needs an empty group 1, while 0x1008 needs "not ".
    QCOMPARE(match.captured(1).isEmpty(), address % 16 == 0);
}

void TestMorvaneTests::smallWorkloads_data()
{
    QTest::addColumn<int>("benchmark");
    QTest::addColumn<bool>("neon");

    // Adds one row per Benchmark enumerator, on both the vector and the scalar path. The row
    // stores the enumerator's int value, which smallWorkloads casts back.
    const QMetaEnum names = QMetaEnum::fromType<MorvaneTests::Benchmark>();
    for (int i = 0; i < names.keyCount(); ++i) {
        for (bool neon : { true, false })
            QTest::addRow("%s, %s", names.key(i), neon ? "vector" : "scalar")
                    << names.value(i) << neon;
    }
}

// Other workloads on either path, as the benchmark program runs them.
void TestMorvaneTests::smallWorkloads()
{
    QFETCH(int, benchmark);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    // Starts at -1, so a run that never writes the timing fails the check below.
    qint64 nanoseconds = -1;
    const QVariantMap map =
            MorvaneTests::run(MorvaneTests::Benchmark(benchmark), 3, 509, &nanoseconds).toMap();
    QCOMPARE(map.value(QStringLiteral("sampleCount")).toInt(), 509);
    QCOMPARE(map.value(QStringLiteral("loops")).toInt(), 3);
    QCOMPARE(map.value(QStringLiteral("channels")).toInt(), 2);
    QVERIFY(nanoseconds >= 0);
    // elapsed is the nanosecond count cut down to whole milliseconds, so for example 2,499,999 ns
    // gives 2.
    QCOMPARE(map.value(QStringLiteral("elapsed")).toLongLong(), nanoseconds / 1000000);
    // Confirms the run did not switch the path that UseNeonScope selected.
    QCOMPARE(useNeon(), neon);
    QCOMPARE(captured_.size(), 1);
}

void TestMorvaneTests::alignmentReportNeedsTracing()
{
    // With tracing off, neither benchmark may write its alignment line. Anything that does appear
    // is printed in the failure message.
    setDebugTraceEnabled(false);
    MorvaneTests::run(MorvaneTests::BenchmarkCompressor, 1, 100);
    MorvaneTests::run(MorvaneTests::BenchmarkConvertToAudioReal, 1, 100);
    QVERIFY2(captured_.isEmpty(), qPrintable(captured_.join(QLatin1Char('\n'))));
}

// Uniform noise within ±26500: mean near 0, RMS near 26500 / √3.
void TestMorvaneTests::testSignal()
{
    // A million-odd samples, enough for the mean and RMS to settle within the tolerances below.
    const int count = 1000003;
    QVector<AudioReal> first(count);
    QVector<AudioReal> second(count);
    MorvaneTests::fillTestSignal(first.data(), count);
    MorvaneTests::fillTestSignal(second.data(), count);
    // Two calls give identical content, so each call starts the signal afresh instead of
    // continuing the previous sequence.
    QCOMPARE(first, second);

    double sum = 0.0;
    double squares = 0.0;
    for (AudioReal value : first) {
        QVERIFY2(value >= -26500.0f && value <= 26500.0f, qPrintable(QString::number(value)));
        sum += value;
        squares += double(value) * value;
    }
    QVERIFY(std::fabs(sum / count) < 100.0);
    // Uniform noise on ±A has variance A²/3. For A = 26500 the RMS is about 15300, and the check
    // allows 100 either way.
    QVERIFY(std::fabs(std::sqrt(squares / count) - 26500.0 / std::sqrt(3.0)) < 100.0);

    // A longer signal starts with the shorter one.
    QVector<AudioReal> shorter(509);
    // 509 matches the short block size used by the other tests.
    MorvaneTests::fillTestSignal(shorter.data(), 509);
    QCOMPARE(shorter, first.mid(0, 509));
}

void TestMorvaneTests::testSignalIsTheSameOnEveryThread()
{
    QVector<AudioReal> here(4099);
    MorvaneTests::fillTestSignal(here.data(), 4099);
    QVector<AudioReal> there(4099);
    // Reseeding and drawing from std::rand on another thread must not alter the output, so the
    // signal does not depend on the C library generator's state.
    QThread *thread = QThread::create([&] {
        // Someone else drawing from the C library's generator changes nothing.
        std::srand(12345);
        (void)std::rand();
        MorvaneTests::fillTestSignal(there.data(), 4099);
    });
    thread->start();
    // Waits up to 30 s and deletes the thread only once it has finished, since the lambda refers
    // to locals of this function.
    QVERIFY(thread->wait(30000));
    delete thread;
    QCOMPARE(there, here);
}

void TestMorvaneTests::passesWorkOnTheirOwnOutput()
{
    RecordingFilter filter;
    const QVariantMap map = MorvaneTests::benchmarkFilter(&filter, 3, 509).toMap();
    QCOMPARE(map.value(QStringLiteral("loops")).toInt(), 3);
    QCOMPARE(map.value(QStringLiteral("sampleCount")).toInt(), 509);

    // One call per loop, each over all 509 stereo frames.
    QCOMPARE(filter.calls.size(), 3);
    for (const auto &call : std::as_const(filter.calls))
        QCOMPARE(call, qMakePair(509, 2));

    // 2 × 509 interleaved samples: pass 0 must have received the test signal itself.
    QVector<AudioReal> signal(qsizetype(2) * 509);
    MorvaneTests::fillTestSignal(signal.data(), int(signal.size()));
    QCOMPARE(filter.inputs.at(0), signal);
    // The harness does not refill the buffer between passes, so pass n sees the signal plus n from
    // the filter's additions.
    for (int pass = 1; pass < 3; ++pass) {
        for (AudioReal &value : signal)
            value += 1.0f;
        QCOMPARE(filter.inputs.at(pass), signal);
    }
}

void TestMorvaneTests::callsSeeIdenticalInput()
{
    RecordingFilter first;
    RecordingFilter second;
    MorvaneTests::benchmarkFilter(&first, 1, 4099);
    MorvaneTests::benchmarkFilter(&second, 1, 4099);
    QCOMPARE(first.inputs.at(0), second.inputs.at(0));
    // Each benchmarkFilter call writes its own alignment line.
    QCOMPARE(captured_.size(), 2);
}

// The benchmarks build filters of their own: filters that play keep their
// settings and go on filtering as before.
void TestMorvaneTests::playingFiltersAreLeftAlone()
{
    // These settings belong to this test's own instances; the benchmarks construct separate
    // filters of the same types.
    VolumeAmplifier amplifier;
    amplifier.setVolume(80.0f);
    amplifier.setAntiClipThreshold(0.5f);
    Balancer balancer;
    balancer.setStereoBalance(-30.0f);
    StereoEnhancer enhancer;
    enhancer.setVolume(60.0f);

    const QVector<AudioReal> input = noise(2 * 509, 30000.0);
    // Runs a fresh copy of the same input through the three filters in the same order each time,
    // so the two outputs can be compared.
    const auto through = [&] {
        QVector<AudioReal> block = input;
        amplifier.processAudioReal(block.data(), 509, 2);
        balancer.processAudioReal(block.data(), 509, 2);
        enhancer.processAudioReal(block.data(), 509, 2);
        return block;
    };
    const QVector<AudioReal> before = through();

    for (auto benchmark : { MorvaneTests::BenchmarkVolumeAmplifier, MorvaneTests::BenchmarkBalancer,
                            MorvaneTests::BenchmarkStereoEnhancer })
        MorvaneTests::run(benchmark, 2, 4099);

    QCOMPARE(amplifier.volume(), 80.0f);
    // Anti-clip must still be off after the benchmarks, even though a threshold was set.
    QVERIFY(!amplifier.antiClipEnabled());
    QCOMPARE(amplifier.antiClipThreshold(), 0.5f);
    QCOMPARE(balancer.stereoBalance(), -30.0f);
    QCOMPARE(enhancer.volume(), 60.0f);
    // The same input must come out exactly as it did before the benchmarks ran.
    QCOMPARE(through(), before);
}

VELLORA_TEST_MAIN(TestMorvaneTests)
#include "tst_morvanetests.moc"
