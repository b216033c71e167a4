/*
 * Tests WaveformSampler, a filter that reduces each audio block to per-channel integer points
 * between minY and maxY without changing the audio. As the helpers here reproduce, each sample is
 * rounded and shifted into 0…65535, averaged over windows of samplesToSkip frames (and over all
 * channels when mixing), then scaled into the range. Each processed block replaces the stored
 * points; values(), maxValue() and minValue() read them back, and samplesAvailable fires once per
 * block. Further tests cover the setters, reset(), the 16-bit process() and read() paths, and
 * readers on another thread seeing only whole blocks.
 */
#include "filtertestsupport.h"
#include "testsupport.h"
#include "analysis/waveformsampler.h"

#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>

using namespace FilterTest;

namespace {

// Any element not stored as a plain int turns the result into {-999}. That matches no expected
// vector, so a wrongly typed list fails the comparison.
QVector<int> ints(const QVariantList &list)
{
    QVector<int> result;
    for (const QVariant &value : list) {
        // Scripts rely on plain ints.
        if (value.typeId() != QMetaType::Int)
            return { -999 };
        result.append(value.toInt());
    }
    return result;
}

// The point of one sample value with the default range, worked out in
// double precision: the unsigned value scaled to 0 … 100.
int expectedPoint(double sampleValue, int minY = 0, int maxY = 100)
{
    // Rounds the sample, shifts it by 32768 and clamps it to 0…65535. For example, -0.6 rounds to
    // -1 and gives u = 32767.
    const double u = qBound(0.0, std::round(sampleValue) + 32768.0, 65535.0);
    // Truncates (maxY − minY)·u / 65536 and adds minY. For example, u = 32767 with 0…100 gives
    // trunc(49.998) = 49. The span is taken in double and the sum in 64 bits, so even the full int
    // range fits.
    return int(qint64(minY) + qint64(std::trunc((double(maxY) - minY) * u / 65536.0)));
}

// A sample value whose point is `point` with the default range.
AudioReal levelForPoint(int point)
{
    // The smallest level whose point reaches point, using 655.36 = 65536 / 100. For example, 90
    // gives ceil(58982.4) = 58983, so the level is 26215; back through the scaling, 100 · 58983 /
    // 65536 = 90.0006, which truncates to 90.
    return AudioReal(std::ceil(point * 655.36) - 32768.0);
}

QVector<AudioReal> constant(int frames, int channels, AudioReal value)
{
    return QVector<AudioReal>(qsizetype(frames) * channels, value);
}

} // namespace

class TestWaveformSampler : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void constantLevels_data();
    void constantLevels();
    void mixesOppositeChannels();
    void pointCounts_data();
    void pointCounts();
    void followsSineSampleBySample();
    void peaksOfASine();
    void windowsAreMeans_data();
    void windowsAreMeans();
    void separateChannels();
    void mixedBlockLeavesSecondChannel();
    void shorterBlockReplacesPoints();
    void moreThanTwoChannels();
    void ranges_data();
    void ranges();
    void settersEmitEveryTime();
    void numSamplesIsKeptWithinStore();
    void resetIsSilent();
    void otherChannelsAnswerBounds();
    void audioIsNotChanged();
    void int16Process();
    void disabledInt16ProcessRecordsNothing();
    void readThroughAsTransform();
    void readersOnAnotherThreadSeeWholeBlocks();
};

void TestWaveformSampler::startsEmpty()
{
    WaveformSampler sampler;
    // With no points, maxValue and minValue answer the opposite ends of the range (0 and 100), as
    // they do for any channel without data.
    QCOMPARE(sampler.pointCount(), 0);
    QCOMPARE(sampler.values(0), QVariantList());
    QCOMPARE(sampler.maxValue(0), 0);
    QCOMPARE(sampler.minValue(0), 100);
    QCOMPARE(sampler.maxValue(1), 0);
    QCOMPARE(sampler.minValue(1), 100);
    QCOMPARE(sampler.minY(), 0);
    QCOMPARE(sampler.maxY(), 100);
    QCOMPARE(sampler.numSamples(), 8192);
    QVERIFY(sampler.mixChannels());
    QCOMPARE(sampler.samplesToSkip(), 1);
    QVERIFY(sampler.isEnabled());
    QVERIFY(qobject_cast<AudioRealAudioFilter *>(&sampler));
}

void TestWaveformSampler::constantLevels_data()
{
    QTest::addColumn<float>("level");
    QTest::addColumn<bool>("mix");
    QTest::addColumn<int>("point");

    for (bool mix : { true, false }) {
        const char *how = mix ? "mixed" : "per channel";
        // Expected points for the 0…100 range: silence has u = 32768 and gives 50; 32767 gives u =
        // 65535 and point 99; 16384 gives u = 49152 and point 75; -16384 gives u = 16384 and point
        // 25.
        QTest::addRow("silence, %s", how) << 0.0f << mix << 50;
        QTest::addRow("full positive, %s", how) << 32767.0f << mix << 99;
        QTest::addRow("full negative, %s", how) << -32768.0f << mix << 0;
        QTest::addRow("half positive, %s", how) << 16384.0f << mix << 75;
        QTest::addRow("half negative, %s", how) << -16384.0f << mix << 25;
        // Levels outside the 16-bit range clamp to u = 65535 or u = 0.
        QTest::addRow("beyond full scale, %s", how) << 90000.0f << mix << 99;
        QTest::addRow("far below full scale, %s", how) << -1e12f << mix << 0;
        // -1 is the first value below silence.
        QTest::addRow("rounds up to silence, %s", how) << -0.4f << mix << 50;
        QTest::addRow("rounds down below silence, %s", how) << -0.6f << mix << 49;
    }
}

void TestWaveformSampler::constantLevels()
{
    QFETCH(float, level);
    QFETCH(bool, mix);
    QFETCH(int, point);

    WaveformSampler sampler;
    sampler.setMixChannels(mix);
    QVector<AudioReal> block = constant(509, 2, level);
    sampler.processAudioReal(block.data(), 509, 2);

    QCOMPARE(sampler.pointCount(), 509);
    const QVector<int> expected(509, point);
    QCOMPARE(ints(sampler.values(0)), expected);
    if (!mix)
        QCOMPARE(ints(sampler.values(1)), expected);
    // Every point is equal, so the extremes equal that point.
    QCOMPARE(sampler.maxValue(0), qMax(0, point));
    QCOMPARE(sampler.minValue(0), qMin(100, point));
}

void TestWaveformSampler::mixesOppositeChannels()
{
    WaveformSampler sampler;
    QVector<AudioReal> block;
    for (int i = 0; i < 1000; ++i)
        block << 32767.0f << -32768.0f;
    sampler.processAudioReal(block.data(), 1000, 2);
    // (65535 + 0) / 2 = 32767, which scales to 49.
    QCOMPARE(ints(sampler.values(0)), QVector<int>(1000, 49));
}

void TestWaveformSampler::pointCounts_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("numSamples");
    QTest::addColumn<int>("points");

    // Each row expects frames / max(skip, 1) points, cut to numSamples: 509 / 3 = 169, 509 / 7 =
    // 72, 4 / 5 = 0.
    QTest::newRow("1000 stereo frames") << 1000 << 2 << 1 << 8192 << 1000;
    QTest::newRow("20000 frames: the store is full") << 20000 << 2 << 1 << 8192 << 8192;
    QTest::newRow("no frames") << 0 << 2 << 1 << 8192 << 0;
    QTest::newRow("509 frames, 3 per point") << 509 << 2 << 3 << 8192 << 169;
    QTest::newRow("509 mono frames, 7 per point") << 509 << 1 << 7 << 8192 << 72;
    QTest::newRow("fewer frames than one point") << 4 << 2 << 5 << 8192 << 0;
    QTest::newRow("skip 0 counts as 1") << 509 << 2 << 0 << 8192 << 509;
    QTest::newRow("negative skip counts as 1") << 77 << 2 << -3 << 8192 << 77;
    QTest::newRow("limited to 100 points") << 509 << 2 << 1 << 100 << 100;
    QTest::newRow("limited to no points") << 509 << 2 << 1 << 0 << 0;
    QTest::newRow("no channels") << 509 << 0 << 1 << 8192 << 0;
}

void TestWaveformSampler::pointCounts()
{
    QFETCH(int, frames);
    QFETCH(int, channels);
    QFETCH(int, skip);
    QFETCH(int, numSamples);
    QFETCH(int, points);

    WaveformSampler sampler;
    sampler.setSamplesToSkip(skip);
    sampler.setNumSamples(numSamples);
    QSignalSpy available(&sampler, &WaveformSampler::samplesAvailable);
    // qMax keeps the generated buffer non-empty even for the rows with zero frames or zero
    // channels.
    QVector<AudioReal> block = sine(441.0, 20000.0, qMax(frames, 1), qMax(channels, 1));
    sampler.processAudioReal(block.data(), frames, channels);

    // samplesAvailable is emitted once per block, even when the block yields no points.
    QCOMPARE(available.size(), 1);
    QCOMPARE(sampler.pointCount(), points);
    QCOMPARE(sampler.values(0).size(), points);
}

// One point per frame: the mixed mean of the two channels, scaled.
void TestWaveformSampler::followsSineSampleBySample()
{
    const int frames = 509;
    const QVector<AudioReal> input = sine(441.0, 30000.0, frames, 2, 44100, 0.7);
    QVector<AudioReal> block = input;
    WaveformSampler sampler;
    sampler.processAudioReal(block.data(), frames, 2);

    const QVector<int> points = ints(sampler.values(0));
    QCOMPARE(points.size(), frames);
    for (int k = 0; k < frames; ++k) {
        // Builds the expectation the same way the sampler is shown to work: round and shift each
        // channel, take the floor of their mean, then scale to 0…100.
        const double left = std::round(input[qsizetype(2) * k]) + 32768.0;
        const double right = std::round(input[2 * k + 1]) + 32768.0;
        const double mean = std::floor((left + right) / 2.0);
        const int expected = int(std::trunc(100.0 * mean / 65536.0));
        QCOMPARE(points[k], expected);
    }
}

// The extremes of the points follow the peaks of the signal.
void TestWaveformSampler::peaksOfASine()
{
    const int frames = 4411;
    // With amplitude 16384, the peaks land on the half-scale points 75 and 25 found in
    // constantLevels.
    QVector<AudioReal> block = sine(100.0, 16384.0, frames, 2);
    WaveformSampler sampler;
    sampler.setMixChannels(false);
    sampler.processAudioReal(block.data(), frames, 2);

    for (int channel : { 0, 1 }) {
        QCOMPARE(sampler.maxValue(channel), 75);
        QCOMPARE(sampler.minValue(channel), 25);
    }
}

void TestWaveformSampler::windowsAreMeans_data()
{
    QTest::addColumn<bool>("mix");
    QTest::addColumn<int>("skip");
    QTest::newRow("mixed, 3 frames per point") << true << 3;
    QTest::newRow("mixed, 7 frames per point") << true << 7;
    QTest::newRow("per channel, 3 frames per point") << false << 3;
    QTest::newRow("per channel, 7 frames per point") << false << 7;
}

// With several frames per point each point stands for the mean of its
// window: a window of +A and -A halves averages to silence, a window of a
// constant level to that level.
void TestWaveformSampler::windowsAreMeans()
{
    QFETCH(bool, mix);
    QFETCH(int, skip);

    const int windows = 73;
    QVector<AudioReal> block;
    QVector<int> expected;
    for (int w = 0; w < windows; ++w) {
        // Even windows are balanced and average to silence, which is point 50. Odd windows hold
        // levelForPoint(w % 100), so their expected point is w % 100.
        const bool balanced = w % 2 == 0;
        const AudioReal level = levelForPoint(w % 100);
        for (int j = 0; j < skip; ++j) {
            // Balanced windows: +20000 and -20000 in turn, and a silent last
            // frame (the windows have an odd length).
            AudioReal value = level;
            if (balanced)
                value = j == skip - 1 ? 0.0f : j % 2 == 0 ? 20000.0f : -20000.0f;
            block << value << value;
        }
        expected << (balanced ? 50 : w % 100);
    }
    // A trailing part window that makes no point.
    block << 32767.0f << 32767.0f;

    // The two trailing samples form one frame, fewer than a window, so the count stays at 73.
    WaveformSampler sampler;
    sampler.setMixChannels(mix);
    sampler.setSamplesToSkip(skip);
    sampler.processAudioReal(block.data(), int(block.size()) / 2, 2);

    QCOMPARE(sampler.pointCount(), windows);
    QCOMPARE(ints(sampler.values(0)), expected);
    if (!mix)
        QCOMPARE(ints(sampler.values(1)), expected);
}

void TestWaveformSampler::separateChannels()
{
    const int frames = 509;
    QVector<AudioReal> block;
    for (int i = 0; i < frames; ++i)
        block << levelForPoint(90) << levelForPoint(10);
    WaveformSampler sampler;
    sampler.setMixChannels(false);
    sampler.processAudioReal(block.data(), frames, 2);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(frames, 90));
    QCOMPARE(ints(sampler.values(1)), QVector<int>(frames, 10));

    // Mixed, the same block gives the middle.
    sampler.setMixChannels(true);
    // Mixed, u values 58983 and 6554 give floor(65537 / 2) = 32768, which scales to 50.
    sampler.processAudioReal(block.data(), frames, 2);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(frames, 50));
}

void TestWaveformSampler::mixedBlockLeavesSecondChannel()
{
    WaveformSampler sampler;
    sampler.setMixChannels(false);
    QVector<AudioReal> first = constant(100, 2, levelForPoint(80));
    sampler.processAudioReal(first.data(), 100, 2);

    sampler.setMixChannels(true);
    QVector<AudioReal> second = constant(60, 2, levelForPoint(20));
    sampler.processAudioReal(second.data(), 60, 2);
    // The second block's count of 60 replaces the first block's 100.
    QCOMPARE(ints(sampler.values(0)), QVector<int>(60, 20));
    // Channel 1 is not filled by a mixed block: it still holds the older
    // points, cut to the new count.
    QCOMPARE(ints(sampler.values(1)), QVector<int>(60, 80));
}

void TestWaveformSampler::shorterBlockReplacesPoints()
{
    WaveformSampler sampler;
    QVector<AudioReal> first = constant(1000, 2, levelForPoint(70));
    sampler.processAudioReal(first.data(), 1000, 2);
    QVector<AudioReal> second = constant(11, 2, levelForPoint(30));
    sampler.processAudioReal(second.data(), 11, 2);

    // The count follows the latest block, even though the store still holds the first block's 1000
    // points.
    QCOMPARE(sampler.pointCount(), 11);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(11, 30));
    // The older points past the count are never reported.
    QCOMPARE(sampler.maxValue(0), 30);

    QVector<AudioReal> none;
    // A block of no frames leaves no points, and the extremes go back to the empty-store answers.
    sampler.processAudioReal(none.data(), 0, 2);
    QCOMPARE(sampler.values(0), QVariantList());
    QCOMPARE(sampler.maxValue(0), 0);
    QCOMPARE(sampler.minValue(0), 100);
}

void TestWaveformSampler::moreThanTwoChannels()
{
    const int frames = 301;
    QVector<AudioReal> block;
    for (int i = 0; i < frames; ++i)
        block << levelForPoint(90) << levelForPoint(60) << -32768.0f;

    WaveformSampler sampler;
    sampler.setMixChannels(false);
    sampler.processAudioReal(block.data(), frames, 3);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(frames, 90));
    QCOMPARE(ints(sampler.values(1)), QVector<int>(frames, 60));

    // Mixed, all three channels count.
    sampler.setMixChannels(true);
    sampler.processAudioReal(block.data(), frames, 3);
    // The third channel, at -32768, contributes u = 0. The mean is floor((58983 + 39322 + 0) / 3)
    // = 32768, so mixed is 50.
    const double u0 = std::round(double(levelForPoint(90))) + 32768.0;
    const double u1 = std::round(double(levelForPoint(60))) + 32768.0;
    const int mixed = int(100.0 * std::floor((u0 + u1 + 0.0) / 3.0) / 65536.0);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(frames, mixed));
}

void TestWaveformSampler::ranges_data()
{
    QTest::addColumn<int>("minY");
    QTest::addColumn<int>("maxY");
    QTest::addColumn<float>("level");
    QTest::addColumn<int>("point");

    // With -100…100, silence gives -100 + trunc(200 · 32768 / 65536) = 0. With the reversed 100…0,
    // 32767 gives 100 + trunc(-99.998) = 1, and -1 (u = 32767) gives 100 − 49 = 51.
    QTest::newRow("-100 … 100, silence") << -100 << 100 << 0.0f << 0;
    QTest::newRow("-100 … 100, full positive") << -100 << 100 << 32767.0f << 99;
    QTest::newRow("-100 … 100, full negative") << -100 << 100 << -32768.0f << -100;
    QTest::newRow("0 … 65536, full positive") << 0 << 65536 << 32767.0f << 65535;
    QTest::newRow("reversed 100 … 0, full positive") << 100 << 0 << 32767.0f << 1;
    QTest::newRow("reversed 100 … 0, slightly negative") << 100 << 0 << -1.0f << 51;
    QTest::newRow("wide range, silence") << -(1 << 30) << (1 << 30) << 0.0f << 0;
    QTest::newRow("wide range, full negative")
            << -(1 << 30) << (1 << 30) << -32768.0f << -(1 << 30);
    // The span from INT_MIN to INT_MAX does not fit an int, so the expected point comes from
    // expectedPoint's double and 64-bit arithmetic.
    QTest::newRow("widest range, full positive")
            << std::numeric_limits<int>::min() << std::numeric_limits<int>::max() << 32767.0f
            << expectedPoint(32767.0, std::numeric_limits<int>::min(),
                             std::numeric_limits<int>::max());
}

void TestWaveformSampler::ranges()
{
    QFETCH(int, minY);
    QFETCH(int, maxY);
    QFETCH(float, level);
    QFETCH(int, point);

    WaveformSampler sampler;
    sampler.setMinY(minY);
    sampler.setMaxY(maxY);
    QVector<AudioReal> block = constant(509, 2, level);
    sampler.processAudioReal(block.data(), 509, 2);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(509, point));
}

void TestWaveformSampler::settersEmitEveryTime()
{
    WaveformSampler sampler;
    QSignalSpy minY(&sampler, &WaveformSampler::minYChanged);
    QSignalSpy maxY(&sampler, &WaveformSampler::maxYChanged);
    QSignalSpy numSamples(&sampler, &WaveformSampler::numSamplesChanged);
    QSignalSpy mix(&sampler, &WaveformSampler::mixChannelsChanged);
    QSignalSpy skip(&sampler, &WaveformSampler::samplesToSkipChanged);

    // Setting the same values a second time emits every signal again: each setter emits on every
    // call, whether or not the value changed.
    for (int i = 0; i < 2; ++i) {
        sampler.setMinY(0);
        sampler.setMaxY(100);
        sampler.setNumSamples(8192);
        sampler.setMixChannels(true);
        sampler.setSamplesToSkip(1);
    }
    QCOMPARE(minY.size(), 2);
    QCOMPARE(maxY.size(), 2);
    QCOMPARE(numSamples.size(), 2);
    QCOMPARE(mix.size(), 2);
    QCOMPARE(skip.size(), 2);

    // A negative skip is stored as given; pointCounts shows that it counts as 1 when a block is
    // processed.
    sampler.setSamplesToSkip(-4);
    QCOMPARE(sampler.samplesToSkip(), -4);
}

void TestWaveformSampler::numSamplesIsKeptWithinStore()
{
    WaveformSampler sampler;
    // Requests above the store's 8192 points are cut to 8192, and negative requests become 0,
    // which makes every block yield no points.
    sampler.setNumSamples(100000);
    QCOMPARE(sampler.numSamples(), 8192);
    QVector<AudioReal> block = constant(9000, 2, 0.0f);
    sampler.processAudioReal(block.data(), 9000, 2);
    QCOMPARE(sampler.pointCount(), 8192);

    sampler.setNumSamples(-5);
    QCOMPARE(sampler.numSamples(), 0);
    sampler.processAudioReal(block.data(), 9000, 2);
    QCOMPARE(sampler.pointCount(), 0);
}

void TestWaveformSampler::resetIsSilent()
{
    WaveformSampler sampler;
    sampler.setMinY(-7);
    sampler.setMaxY(7);
    sampler.setNumSamples(10);
    sampler.setMixChannels(false);
    sampler.setSamplesToSkip(3);
    QVector<AudioReal> block = constant(30, 2, 32767.0f);
    sampler.processAudioReal(block.data(), 30, 2);
    QCOMPARE(sampler.pointCount(), 10);

    QSignalSpy minY(&sampler, &WaveformSampler::minYChanged);
    QSignalSpy available(&sampler, &WaveformSampler::samplesAvailable);
    // reset() restores every default without emitting the change signals or samplesAvailable.
    sampler.reset();
    QCOMPARE(minY.size(), 0);
    QCOMPARE(available.size(), 0);
    QCOMPARE(sampler.pointCount(), 0);
    QCOMPARE(sampler.minY(), 0);
    QCOMPARE(sampler.maxY(), 100);
    QCOMPARE(sampler.numSamples(), 8192);
    QVERIFY(sampler.mixChannels());
    QCOMPARE(sampler.samplesToSkip(), 1);

    // The store is cleared: a mixed block does not fill channel 1, which now
    // reads the zeros of the reset.
    sampler.processAudioReal(block.data(), 5, 2);
    // Five frames at the reset skip of 1, mixed: channel 1 has five points, all reading the zeros
    // left by the reset.
    QCOMPARE(ints(sampler.values(1)), QVector<int>(5, 0));
}

void TestWaveformSampler::otherChannelsAnswerBounds()
{
    WaveformSampler sampler;
    QVector<AudioReal> block = constant(50, 2, 32767.0f);
    sampler.processAudioReal(block.data(), 50, 2);
    // Negative indices and indices past the second channel answer like an empty store.
    for (int channel : { -1, 2, 100 }) {
        QCOMPARE(sampler.values(channel), QVariantList());
        QCOMPARE(sampler.maxValue(channel), 0);
        QCOMPARE(sampler.minValue(channel), 100);
    }
}

void TestWaveformSampler::audioIsNotChanged()
{
    const QVector<AudioReal> input = noise(2 * 509, 40000.0);
    QVector<AudioReal> block = input;
    WaveformSampler sampler;
    sampler.processAudioReal(block.data(), 509, 2);
    // Noise reaching 40000, beyond full scale, comes back untouched: the sampler reads the block
    // and writes nothing into it.
    QCOMPARE(block, input);
}

// The 16-bit face records and returns the block as the conversions leave
// it: unchanged but for -32768 outside the groups of four.
void TestWaveformSampler::int16Process()
{
    QVector<qint16> samples;
    // Alternating full positive and full negative, mixed as in mixesOppositeChannels, gives point
    // 49.
    for (int i = 0; i < 509; ++i)
        samples << qint16(32767) << qint16(-32768);
    QByteArray bytes = int16Bytes(samples);

    WaveformSampler sampler;
    QSignalSpy available(&sampler, &WaveformSampler::samplesAvailable);
    // process() is given a sample count and returns that same count.
    QCOMPARE(sampler.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(available.size(), 1);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(509, 49));

    const QVector<qint16> out = int16Samples(bytes);
    // The largest multiple of four within 1018 samples is 1016. Only the last two samples fall
    // outside the groups of four, and the -32768 among them comes back as -32767.
    const int grouped = int(samples.size()) - int(samples.size()) % 4;
    for (int i = 0; i < out.size(); ++i) {
        if (samples[i] == -32768 && i >= grouped)
            QCOMPARE(out[i], qint16(-32767));
        else
            QCOMPARE(out[i], samples[i]);
    }
}

void TestWaveformSampler::disabledInt16ProcessRecordsNothing()
{
    const QVector<qint16> samples(qsizetype(2) * 509, qint16(-32768));
    QByteArray bytes = int16Bytes(samples);
    WaveformSampler sampler;
    // Disabled, process() still returns the count and leaves the bytes as they were, but it stores
    // no points and emits nothing.
    sampler.setEnabled(false);
    QSignalSpy available(&sampler, &WaveformSampler::samplesAvailable);
    QCOMPARE(sampler.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(available.size(), 0);
    QCOMPARE(sampler.pointCount(), 0);
    QCOMPARE(int16Samples(bytes), samples);
}

// Read as a transform, the sampler takes its channel count from the source.
void TestWaveformSampler::readThroughAsTransform()
{
    AudioFormat mono;
    mono.channels = 1;
    QVector<qint16> samples;
    // Mono samples alternating -16384 and 16384, one point per frame, give 25 and 75 in turn.
    for (int i = 0; i < 509; ++i)
        samples << qint16(i % 2 ? 16384 : -16384);
    BlockSource source(samples, mono);

    WaveformSampler sampler;
    sampler.setMixChannels(false);
    sampler.setSource(&source);
    QVector<qint16> buffer(600);
    // Asks for up to 600 but gets back the 509 the source holds, copied unchanged into the buffer.
    QCOMPARE(sampler.read(reinterpret_cast<char *>(buffer.data()), 600), 509);
    QCOMPARE(buffer.mid(0, 509), samples);

    QVector<int> expected;
    for (int i = 0; i < 509; ++i)
        expected << (i % 2 ? 75 : 25);
    QCOMPARE(ints(sampler.values(0)), expected);
}

// The recorder runs on a thread of its own, block after block, while this
// thread reads: every reading shows one whole block (its points all of one
// level and as many as that block had frames), and samplesAvailable()
// reaches an object of this thread queued, once per block.
void TestWaveformSampler::readersOnAnotherThreadSeeWholeBlocks()
{
    // Block sizes and levels vary, so a reading that mixes two blocks would show either more than
    // one level or a count other than 200 + point.
    const int blocks = 4000;
    // Block i: level point(i) = i % 100 on every frame, 200 + point frames.
    const auto pointOf = [](int i) { return i % 100; };
    const auto framesOf = [](int point) { return 200 + point; };

    WaveformSampler sampler;
    QObject receiver;
    int delivered = 0;
    bool onReceiverThread = true;
    // receiver lives on this thread, so emissions from the recorder thread are queued and run only
    // when this thread processes events.
    connect(&sampler, &WaveformSampler::samplesAvailable, &receiver, [&] {
        ++delivered;
        onReceiverThread = onReceiverThread && QThread::currentThread() == receiver.thread();
    });

    std::atomic<bool> done(false);
    QThread *recorder = QThread::create([&] {
        // Sized for the largest block, 200 + 99 = 299 frames, and reused for every block.
        QVector<AudioReal> block(qsizetype(2) * framesOf(99));
        for (int i = 0; i < blocks; ++i) {
            const int point = pointOf(i);
            const int frames = framesOf(point);
            std::fill(block.begin(), block.begin() + 2 * frames, levelForPoint(point));
            sampler.processAudioReal(block.data(), frames, 2);
        }
        done = true;
    });
    recorder->start();

    int readings = 0;
    int torn = 0;
    // Keeps reading until the recorder finishes, and at least once.
    while (!done || readings == 0) {
        const QVector<int> points = ints(sampler.values(0));
        ++readings;
        // The list is empty only before the first block has been processed.
        if (points.isEmpty())
            continue;
        const bool uniform = std::all_of(points.cbegin(), points.cend(),
                                         [&](int p) { return p == points.first(); });
        if (!uniform || points.size() != framesOf(points.first()))
            ++torn;
    }
    QVERIFY(recorder->wait(60000));
    delete recorder;

    QCOMPARE(torn, 0);
    QVERIFY(readings > 0);
    // QTRY_COMPARE_WITH_TIMEOUT processes events while it waits, which delivers the queued calls
    // until all 4000 have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(delivered, blocks, 30000);
    QVERIFY(onReceiverThread);
    // The last block, i = 3999, has point 99 and 299 frames, and the sampler must still hold
    // exactly that block.
    const int last = pointOf(blocks - 1);
    QCOMPARE(ints(sampler.values(0)), QVector<int>(framesOf(last), last));
}

VELLORA_TEST_MAIN(TestWaveformSampler)
#include "tst_waveformsampler.moc"
