/*
 * Checks the volume filter's sample scaling through both the vector and scalar paths, which
 * UseNeonScope selects per test row. With anti-clipping on, a sample that would pass the clip
 * limit makes the filter lower the stored channel volume itself and emit volumeChanged. Only
 * setVolume or reset raises that volume again. The tests also check how the threshold turns into a
 * clip limit, that signals fire only on real changes, what reset restores, and that the 16-bit
 * entry point clamps instead of limiting.
 */
#include "filtertestsupport.h"
#include "testsupport.h"
#include "filters/volumeamplifier.h"

#include <QSignalSpy>

#include <thread>

using namespace FilterTest;

namespace {

QVector<AudioReal> everyValueAsReal(int extra)
{
    // The real-valued copy has exactly as many samples as the integer table, so every value from
    // everyInt16Value(extra) is scaled once.
    const QVector<qint16> values = everyInt16Value(extra);
    QVector<AudioReal> real(values.size());
    convertToAudioReal(real.data(), values.constData(), int(values.size()));
    return real;
}

} // namespace

class TestVolumeAmplifier : public QObject
{
    Q_OBJECT

private slots:
    void constructorState();
    void gainIsExact_data();
    void gainIsExact();
    void antiClippingLowersTheGainForGood_data();
    void antiClippingLowersTheGainForGood();
    void scalarLimiterHitsTheLimitExactly();
    void scalarChannelsStartFromTheLoweredGain();
    void vectorLimiterLimitsBothChannelsTogether();
    void volumeSetDuringABlockWins_data();
    void volumeSetDuringABlockWins();
    void quietMaterialLeavesTheGainAlone_data();
    void quietMaterialLeavesTheGainAlone();
    void antiClipThreshold();
    void antiClipEnabledEmitsOnlyOnChange();
    void reset();
    void int16Process();
};

void TestVolumeAmplifier::constructorState()
{
    VolumeAmplifier amplifier;
    QVERIFY(amplifier.isEnabled());
    QCOMPARE(amplifier.channelVolume(0), 100.0f);
    QCOMPARE(amplifier.channelVolume(1), 100.0f);
    QCOMPARE(amplifier.property("volume").toInt(), 100);
    QVERIFY(!amplifier.antiClipEnabled());
    QCOMPARE(amplifier.antiClipThreshold(), 1.0f);
    QCOMPARE(amplifier.clipLimit(), 32767.0f);
    QCOMPARE(amplifier.inverseClipLimit(), 1.0f / 32767.0f);
    // 1 / 32767 is about 3.0518509e-5, so the stored reciprocal is the float of the default limit
    // and not some looser value.
    QVERIFY(qAbs(amplifier.inverseClipLimit() - 3.0518509e-5f) < 1e-12f);
}

void TestVolumeAmplifier::gainIsExact_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("neon");

    for (bool neon : { true, false }) {
        const char *path = neon ? "vector" : "scalar";
        QTest::addRow("100, stereo, %s", path) << 100.0f << 2 << neon;
        QTest::addRow("100, mono, %s", path) << 100.0f << 1 << neon;
        QTest::addRow("0, stereo, %s", path) << 0.0f << 2 << neon;
        QTest::addRow("50, stereo, %s", path) << 50.0f << 2 << neon;
        QTest::addRow("200, three channels, %s", path) << 200.0f << 3 << neon;
    }
}

// Without anti-clipping every sample is multiplied by the gain: 100 percent
// is the identity and 0 percent is silence, bit for bit.
void TestVolumeAmplifier::gainIsExact()
{
    QFETCH(float, volume);
    QFETCH(int, channels);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    VolumeAmplifier amplifier;
    amplifier.setVolume(volume);
    const QVector<AudioReal> input = everyValueAsReal(509 * channels + 2);
    // The frame count rounds down, so any samples after the last whole frame stay unprocessed and
    // are left out of the per-sample check below.
    const int frames = int(input.size()) / channels;
    QVector<AudioReal> output = input;
    amplifier.processAudioReal(output.data(), frames, channels);
    const float gain = volume / 100.0f;
    // Exact equality means the filter forms the same single float product input * gain, with no
    // extra rounding step.
    for (int i = 0; i < frames * channels; ++i)
        QCOMPARE(output[i], input[i] * gain);
    if (volume == 100.0f)
        QCOMPARE(output, input);
    if (volume == 0.0f)
        QCOMPARE(peak(output), 0.0);
}

void TestVolumeAmplifier::antiClippingLowersTheGainForGood_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector switch on") << true;
    QTest::newRow("vector switch off") << false;
}

// A mono block always takes the scalar path.
void TestVolumeAmplifier::antiClippingLowersTheGainForGood()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    VolumeAmplifier amplifier;
    amplifier.setVolume(200);
    amplifier.setAntiClipEnabled(true);
    // volumeChanged is declared on the Amplifier base class, so the spy connects through that
    // type.
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);

    AudioReal sample = 20000.0f;
    amplifier.processAudioReal(&sample, 1, 1);
    QVERIFY(qAbs(sample - 32767.0f) < 0.01f);
    // At 200 percent, 20000 would become 40000. The limiter instead settles on a gain of 32767 /
    // 20000 = 1.63835, which is stored as volume 163.835.
    QVERIFY(qAbs(amplifier.channelVolume(0) - 163.835f) < 0.001f);
    // The integer property truncates 163.835 to 163.
    QCOMPARE(amplifier.property("volume").toInt(), 163);
    QCOMPARE(changed.count(), 1);

    // Quieter material stays at the lowered gain.
    AudioReal quiet[3] = { 10000.0f, -5000.0f, 0.0f };
    amplifier.processAudioReal(quiet, 3, 1);
    // At the lowered gain, 10000 * 1.63835 = 16383.5 and -5000 * 1.63835 = -8191.75, so the
    // limiter does not fire again.
    QVERIFY(qAbs(quiet[0] - 16383.5f) < 0.01f);
    QVERIFY(qAbs(quiet[1] + 8191.75f) < 0.01f);
    QCOMPARE(quiet[2], 0.0f);
    QCOMPARE(changed.count(), 1);

    // Only setVolume raises it again.
    amplifier.setVolume(200);
    QCOMPARE(amplifier.channelVolume(0), 200.0f);
}

void TestVolumeAmplifier::scalarLimiterHitsTheLimitExactly()
{
    UseNeonScope scope(false);
    VolumeAmplifier amplifier;
    amplifier.setVolume(300);
    amplifier.setAntiClipEnabled(true);
    // A threshold of 0.5 sets the clip limit to 16383.5, far under the 90000 peak that a 30000
    // sine reaches at 300 percent.
    amplifier.setAntiClipThreshold(0.5f);

    const QVector<AudioReal> input = sine(440.0, 30000.0, 4 * 509, 2, 44100, 1.0);
    QVector<AudioReal> output = input;
    processInPieces(amplifier, output, 2, 509);
    QVERIFY(peak(output) <= 16383.5 * (1.0 + 1e-6));
    QVERIFY(peak(output) >= 16383.5 * (1.0 - 1e-6));
    QVERIFY(amplifier.channelVolume(0) < 300.0f);
    // The scalar limiter lowers only the gain of channel 0.
    QCOMPARE(amplifier.channelVolume(1), 300.0f);
}

void TestVolumeAmplifier::scalarChannelsStartFromTheLoweredGain()
{
    UseNeonScope scope(false);
    VolumeAmplifier amplifier;
    amplifier.setVolume(200);
    amplifier.setAntiClipEnabled(true);
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);

    // Interleaved frames (20000, 1000) and (0, 1000). Only the first left sample clips at gain 2.
    QVector<AudioReal> block{ 20000.0f, 1000.0f, 0.0f, 1000.0f };
    amplifier.processAudioReal(block.data(), 2, 2);
    QVERIFY(qAbs(block[0] - 32767.0f) < 0.01f);
    QCOMPARE(block[2], 0.0f);
    // 2 * 32767 / 40000 = 1.63835, the gain that maps 20000 onto 32767. Both right-channel samples
    // come out at about 1638.35.
    const float lowered = 2.0f * 32767.0f / 40000.0f;
    QVERIFY(qAbs(block[1] - 1000.0f * lowered) < 0.01f);
    QVERIFY(qAbs(block[3] - 1000.0f * lowered) < 0.01f);
    QCOMPARE(changed.count(), 1);
}

// The vector limiter scales a frame by the louder channel with a reciprocal
// estimate: close to the limit, never far above it, both gains lowered.
void TestVolumeAmplifier::vectorLimiterLimitsBothChannelsTogether()
{
    UseNeonScope scope(true);
    VolumeAmplifier amplifier;
    amplifier.setVolume(300);
    amplifier.setAntiClipEnabled(true);
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);

    QVector<AudioReal> first{ 20000.0f, 5000.0f };
    // At 300 percent the louder channel would reach 60000. It is pulled to 32767 within 0.4
    // percent, and the 5000 sample follows by the same factor.
    amplifier.processAudioReal(first.data(), 1, 2);
    QVERIFY2(qAbs(first[0] / 32767.0 - 1.0) < 0.004, qPrintable(QString::number(first[0])));
    // The quieter channel keeps its proportion to the louder one.
    QVERIFY(qAbs(first[1] / first[0] - 0.25) < 1e-6);
    QCOMPARE(amplifier.channelVolume(1), amplifier.channelVolume(0));
    // The expected volume is 32767 / 20000 * 100 = 163.835. The tolerance allows for the
    // reciprocal estimate.
    QVERIFY(qAbs(amplifier.channelVolume(0) - 163.835f) < 163.835f * 0.004f);
    QCOMPARE(changed.count(), 1);

    const QVector<AudioReal> input = sine(440.0, 30000.0, 4 * 509, 2, 44100, 2.0);
    QVector<AudioReal> output = input;
    processInPieces(amplifier, output, 2, 509);
    QVERIFY2(peak(output) <= 32767.0 * 1.004, qPrintable(QString::number(peak(output))));
    QCOMPARE(amplifier.channelVolume(1), amplifier.channelVolume(0));
}

void TestVolumeAmplifier::volumeSetDuringABlockWins_data()
{
    QTest::addColumn<bool>("vector");
    QTest::addColumn<int>("channels");
    // Mono keeps the scalar limiter to one pass, so the new volume lands in
    // the pass that lowers the gain.
    QTest::newRow("scalar") << false << 1;
    QTest::newRow("vector") << true << 2;
}

// The playback thread limits a long block whose last frame clips at 50 %
// while the GUI thread sets 10 %, which never clips: the lowered gain the
// limiter worked out from 50 % must not overwrite the user's 10 %. The GUI
// thread sets it once the first sample has come out scaled, that is after
// the limiter read the gain and long before it reaches the last frame.
void TestVolumeAmplifier::volumeSetDuringABlockWins()
{
    QFETCH(bool, vector);
    QFETCH(int, channels);
    UseNeonScope scope(vector);
    // 2^21 frames make the block long enough that the other thread's setVolume lands well before
    // the limiter reaches the clipping last frame.
    const int frames = 1 << 21;
    QVector<AudioReal> block(qsizetype(frames) * channels);
    // The race is repeated three times over fresh amplifiers, which makes a lucky ordering less
    // likely to hide a lost update.
    for (int round = 0; round < 3; ++round) {
        VolumeAmplifier amplifier;
        amplifier.setVolume(50);
        amplifier.setAntiClipEnabled(true);
        block.fill(1000.0f);
        for (int c = 1; c <= channels; ++c)
            block[block.size() - c] = 80000.0f;

        std::thread playback([&] { amplifier.processAudioReal(block.data(), frames, channels); });
        const volatile AudioReal *first = block.data();
        // The volatile read forces a fresh load on each pass. The loop spins until the first
        // sample leaves 1000, which shows the playback thread has started scaling.
        while (*first == 1000.0f) { }
        amplifier.setVolume(10);
        playback.join();

        // Both channels must hold the user's 10 percent and not the gain the limiter derived from
        // 50 percent.
        QCOMPARE(amplifier.channelVolume(0), 10.0f);
        QCOMPARE(amplifier.channelVolume(1), 10.0f);
    }
}

void TestVolumeAmplifier::quietMaterialLeavesTheGainAlone_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector") << true;
    QTest::newRow("scalar") << false;
}

void TestVolumeAmplifier::quietMaterialLeavesTheGainAlone()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);
    VolumeAmplifier amplifier;
    amplifier.setVolume(150);
    amplifier.setAntiClipEnabled(true);
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);
    // If the noise stays within 21000, gain 1.5 reaches at most 31500, under 32767. The limiter
    // must then leave samples exact and emit nothing.
    const QVector<AudioReal> input = noise(1018, 21000.0);
    QVector<AudioReal> output = input;
    amplifier.processAudioReal(output.data(), 509, 2);
    for (int i = 0; i < input.size(); ++i)
        QCOMPARE(output[i], input[i] * 1.5f);
    QCOMPARE(changed.count(), 0);
}

void TestVolumeAmplifier::antiClipThreshold()
{
    VolumeAmplifier amplifier;
    QSignalSpy changed(&amplifier, &VolumeAmplifier::antiClipThresholdChanged);
    // 1.0 is already the threshold, so setting it again changes nothing and emits nothing.
    amplifier.setAntiClipThreshold(1.0f);
    QCOMPARE(changed.count(), 0);

    amplifier.setAntiClipThreshold(0.5f);
    QCOMPARE(changed.count(), 1);
    // The clip limit is threshold * 32767, here 0.5 * 32767 = 16383.5.
    QCOMPARE(amplifier.clipLimit(), 16383.5f);
    QCOMPARE(amplifier.inverseClipLimit(), 1.0f / 16383.5f);

    // The compressor's threshold, as the engine sets it.
    QVERIFY(amplifier.setProperty("antiClipThreshold", 1.651446));
    QCOMPARE(changed.count(), 2);
    // 1.651446 * 32767 is about 54112.93, so thresholds above 1 push the limit beyond the 16-bit
    // range.
    QVERIFY(qAbs(amplifier.clipLimit() - 54112.93f) < 0.01f);
    QCOMPARE(amplifier.property("antiClipThreshold").toFloat(), 1.651446f);
}

void TestVolumeAmplifier::antiClipEnabledEmitsOnlyOnChange()
{
    VolumeAmplifier amplifier;
    QSignalSpy changed(&amplifier, &VolumeAmplifier::antiClipEnabledChanged);
    amplifier.setAntiClipEnabled(false);
    QCOMPARE(changed.count(), 0);
    QVERIFY(amplifier.setProperty("antiClipEnabled", true));
    QCOMPARE(changed.count(), 1);
    amplifier.setAntiClipEnabled(true);
    QCOMPARE(changed.count(), 1);
}

void TestVolumeAmplifier::reset()
{
    VolumeAmplifier amplifier;
    QSignalSpy volume(&amplifier, &Amplifier::volumeChanged);
    QSignalSpy enabled(&amplifier, &VolumeAmplifier::antiClipEnabledChanged);
    QSignalSpy threshold(&amplifier, &VolumeAmplifier::antiClipThresholdChanged);

    // A fresh amplifier already holds every default, so reset has nothing to emit.
    amplifier.reset(); // nothing to change
    QCOMPARE(volume.count() + enabled.count() + threshold.count(), 0);

    amplifier.setVolume(40);
    amplifier.setAntiClipEnabled(true);
    amplifier.setAntiClipThreshold(0.25f);
    volume.clear();
    enabled.clear();
    threshold.clear();
    // reset restores volume 100, anti-clipping off and threshold 1, and emits each of the three
    // signals exactly once.
    amplifier.reset();
    QCOMPARE(amplifier.channelVolume(0), 100.0f);
    QCOMPARE(amplifier.channelVolume(1), 100.0f);
    QVERIFY(!amplifier.antiClipEnabled());
    QCOMPARE(amplifier.antiClipThreshold(), 1.0f);
    QCOMPARE(amplifier.clipLimit(), 32767.0f);
    QCOMPARE(amplifier.inverseClipLimit(), 1.0f / 32767.0f);
    QCOMPARE(volume.count(), 1);
    QCOMPARE(enabled.count(), 1);
    QCOMPARE(threshold.count(), 1);
}

// The 16-bit path truncates toward zero, clamps to ±32767 and never limits.
void TestVolumeAmplifier::int16Process()
{
    VolumeAmplifier amplifier;
    amplifier.setVolume(150);
    amplifier.setAntiClipEnabled(true);
    // At 1.5: 30000 becomes 45000 and clamps to 32767; 3 becomes 4.5 and truncates to 4; -3
    // becomes -4; 21844 becomes exactly 32766; 21845 becomes 32767.5 and truncates to 32767;
    // -32768 clamps to -32767.
    const QVector<qint16> samples{ 30000, -30000, 3, -3, 0, -32768, 21844, 21845 };
    QByteArray bytes = int16Bytes(samples);
    QCOMPARE(amplifier.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes),
             (QVector<qint16>{ 32767, -32767, 4, -4, 0, -32767, 32766, 32767 }));
    // Anti-clipping is on, yet the volume stays 150, because this path clamps instead of lowering
    // the gain.
    QCOMPARE(amplifier.channelVolume(0), 150.0f);

    // Disabled, process still reports every sample as handled but leaves the bytes unchanged.
    amplifier.setEnabled(false);
    bytes = int16Bytes(samples);
    QCOMPARE(amplifier.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);

    // At 100 percent only -32768 moves.
    VolumeAmplifier unity;
    const QVector<qint16> all = everyInt16Value(509);
    bytes = int16Bytes(all);
    // At unity gain every value maps to itself except -32768, which the symmetric clamp lifts to
    // -32767.
    unity.process(bytes.data(), int(all.size()));
    const QVector<qint16> out = int16Samples(bytes);
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(out[i], all[i] == -32768 ? qint16(-32767) : all[i]);
}

VELLORA_TEST_MAIN(TestVolumeAmplifier)
#include "tst_volumeamplifier.moc"
