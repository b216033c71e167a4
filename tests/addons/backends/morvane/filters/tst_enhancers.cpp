/*
 * Tests the bass, treble and stereo enhancers through their real-valued and 16-bit processing,
 * mostly on both the vector and the scalar path chosen by UseNeonScope. Helpers build an enhancer
 * from a kind name, measure the gain in dB on each channel from a sine, and split an interleaved
 * stereo block into mid and side. Many tests run the same input through two instances, one used or
 * silent and one fresh or audible, and compare them exactly, so state carried between calls shows
 * up as a difference. QSignalSpy counts check which setters and format changes announce a new
 * value.
 */
#include "filters/bassenhancer.h"
#include "filtertestsupport.h"
#include "filters/stereoenhancer.h"
#include "testsupport.h"
#include "filters/trebleenhancer.h"

#include <QSignalSpy>

#include <memory>

using namespace FilterTest;

namespace {

// Only sampleRate differs from a default AudioFormat, so a changeFormat with it changes just the
// rate seen by the enhancers.
AudioFormat formatAt(int rate)
{
    AudioFormat format;
    format.sampleRate = rate;
    return format;
}

// Any kind other than "bass" gives a TrebleEnhancer, so a misspelt kind silently tests the treble
// enhancer; the caller owns the returned object.
Enhancer *makeEnhancer(const QString &kind)
{
    if (kind == QLatin1String("bass"))
        return new BassEnhancer;
    return new TrebleEnhancer;
}

// The enhancer's gain in dB for a sine on each channel, measured over the
// second half of half a second fed in blocks of 509 frames.
QPair<double, double> measuredGain(Enhancer &enhancer, double frequency)
{
    // 22050 frames at 44100 Hz is the half second; the rms calls start at frames / 2, leaving the
    // first quarter second, where the filter state is still building up, out of the measurement.
    const int frames = 22050;
    const QVector<AudioReal> input = sine(frequency, 8000.0, frames, 2, 44100, 0.7);
    QVector<AudioReal> output = input;
    // processInPieces takes an AudioRealAudioFilter; dynamic_cast on a reference throws
    // std::bad_cast rather than giving null if the enhancer does not derive from it.
    processInPieces(dynamic_cast<AudioRealAudioFilter &>(enhancer), output, 2, 509);
    // The pair is channel 0's gain, then channel 1's, each as output rms over input rms turned
    // into dB.
    return { decibels(rms(output, 2, 0, frames / 2) / rms(input, 2, 0, frames / 2)),
             decibels(rms(output, 2, 1, frames / 2) / rms(input, 2, 1, frames / 2)) };
}

// Left and right of a stereo block as mid (L + R) and side (L − R).
QVector<AudioReal> midOf(const QVector<AudioReal> &block)
{
    // Walks interleaved pairs; the i + 1 < size test drops a trailing odd sample. There is no
    // factor of 1/2, so the ratios taken in stereoEnhancerWidensTheImage are unaffected by the
    // scale.
    QVector<AudioReal> mid;
    for (int i = 0; i + 1 < block.size(); i += 2)
        mid.append(block[i] + block[i + 1]);
    return mid;
}

QVector<AudioReal> sideOf(const QVector<AudioReal> &block)
{
    // Same walk as midOf, giving L − R per frame.
    QVector<AudioReal> side;
    for (int i = 0; i + 1 < block.size(); i += 2)
        side.append(block[i] - block[i + 1]);
    return side;
}

} // namespace

class TestEnhancers : public QObject
{
    Q_OBJECT

private slots:
    // Each *_data slot fills the rows that QtTest then feeds, one per run, to the slot of the same
    // name without the suffix.
    void constructorDefaults_data();
    void constructorDefaults();
    void zeroGainPassesTheSignal_data();
    void zeroGainPassesTheSignal();
    void setFrequencyClamps();
    void frequencyZeroFreezesTheFilter();
    void frequencyFollowsTheSampleRate();
    void resetAndFlush_data();
    void resetAndFlush();
    void bassEnhancerLiftsLowFrequencies_data();
    void bassEnhancerLiftsLowFrequencies();
    void trebleEnhancerLiftsHighFrequencies_data();
    void trebleEnhancerLiftsHighFrequencies();
    void int16TrebleSaturatesSymmetrically();
    void int16ProcessFollowsTheRealPath_data();
    void int16ProcessFollowsTheRealPath();
    void int16ProcessOnlyWhileEnabled();

    void stereoWidth_data();
    void stereoWidth();
    void stereoEnhancerAtFullVolumeIsExact_data();
    void stereoEnhancerAtFullVolumeIsExact();
    void stereoEnhancerWidensTheImage();
    void stereoEnhancerTouchesOnlyStereo_data();
    void stereoEnhancerTouchesOnlyStereo();
    void monoMixProperty();
    void stereoEnhancerInt16PassesThrough();
};

void TestEnhancers::constructorDefaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<float>("coefficient");
    // The coefficients are sin(f·π/rate) at 44100 Hz, as setFrequencyClamps checks: for bass,
    // sin(250 · π / 44100) = sin(0.01781) ≈ 0.0178085.
    QTest::newRow("bass") << "bass" << 250 << 0.0178085f;
    QTest::newRow("treble") << "treble" << 12000 << 0.754476f;
}

void TestEnhancers::constructorDefaults()
{
    QFETCH(QString, kind);
    QFETCH(int, frequency);
    QFETCH(float, coefficient);
    std::unique_ptr<Enhancer> enhancer(makeEnhancer(kind));
    QCOMPARE(enhancer->frequency(), frequency);
    QCOMPARE(enhancer->defaultFrequency(), frequency);
    QCOMPARE(enhancer->property("frequency").toInt(), frequency);
    QVERIFY(qAbs(enhancer->coefficient() - coefficient) < 1e-6f);
    // Both channel gains start at 0, so a freshly made enhancer adds nothing even though it is
    // enabled.
    QCOMPARE(enhancer->channelVolume(0), 0.0f);
    QCOMPARE(enhancer->channelVolume(1), 0.0f);
    QVERIFY(enhancer->isEnabled());
}

void TestEnhancers::zeroGainPassesTheSignal_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("neon");
    // Each kind runs once on each path, four rows in all.
    for (const char *kind : { "bass", "treble" }) {
        QTest::addRow("%s, vector", kind) << kind << true;
        QTest::addRow("%s, scalar", kind) << kind << false;
    }
}

// x + 0 × output is x; the state still follows the signal, so a later gain
// meets the same state as if it had been set all along.
void TestEnhancers::zeroGainPassesTheSignal()
{
    QFETCH(QString, kind);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    // Two instances, so the silent one's state can be checked against one that had a gain all
    // along.
    std::unique_ptr<Enhancer> silent(makeEnhancer(kind));
    std::unique_ptr<Enhancer> audible(makeEnhancer(kind));
    audible->setVolume(50);
    auto &silentFilter = dynamic_cast<AudioRealAudioFilter &>(*silent);
    auto &audibleFilter = dynamic_cast<AudioRealAudioFilter &>(*audible);

    // 1018 interleaved samples are 509 stereo frames, matching the frame count passed to
    // processAudioReal.
    const QVector<AudioReal> first = noise(1018, 30000.0, 1);
    QVector<AudioReal> block = first;
    silentFilter.processAudioReal(block.data(), 509, 2);
    // With gain 0 the block must come back bit for bit unchanged.
    QCOMPARE(block, first);
    QVector<AudioReal> discarded = first;
    // The audible output is thrown away; only the state it leaves matters for the comparison
    // below.
    audibleFilter.processAudioReal(discarded.data(), 509, 2);

    silent->setVolume(50);
    QVector<AudioReal> fromSilent = noise(1018, 30000.0, 2);
    QVector<AudioReal> fromAudible = fromSilent;
    silentFilter.processAudioReal(fromSilent.data(), 509, 2);
    audibleFilter.processAudioReal(fromAudible.data(), 509, 2);
    // Exact equality shows the silent filter updated its state during the first block just as the
    // audible one did.
    QCOMPARE(fromSilent, fromAudible);
}

void TestEnhancers::setFrequencyClamps()
{
    BassEnhancer bass;
    QSignalSpy changed(&bass, &Enhancer::frequencyChanged);
    // 250 is already the frequency, so setting it again emits nothing.
    bass.setFrequency(250);
    QCOMPARE(changed.count(), 0);

    bass.setFrequency(30000);
    // 30000 is clamped to half the 44100 Hz rate, and the coefficient becomes sin(22050 · π /
    // 44100) = sin(π/2).
    QCOMPARE(bass.frequency(), 22050);
    QCOMPARE(bass.coefficient(), std::sin(22050.0f * 3.1415927f / 44100.0f));
    QCOMPARE(changed.count(), 1);
    // setProperty goes through the same setter, so it clamps and announces the same way.
    QVERIFY(bass.setProperty("frequency", 1000));
    QCOMPARE(bass.frequency(), 1000);
    QCOMPARE(changed.count(), 2);
    // setFrequency never moves the default, which stays the constructor's value.
    QCOMPARE(bass.defaultFrequency(), 250);
}

// At 0 Hz the coefficient is 0 and the state never moves from where it was:
// from a cleared state a bass enhancer then adds nothing at all.
void TestEnhancers::frequencyZeroFreezesTheFilter()
{
    BassEnhancer bass;
    bass.setVolume(50);
    // A negative frequency clamps to 0, giving a coefficient of sin(0) = 0.
    bass.setFrequency(-5);
    QCOMPARE(bass.frequency(), 0);
    QCOMPARE(bass.coefficient(), 0.0f);
    const QVector<AudioReal> input = noise(1018, 30000.0);
    QVector<AudioReal> output = input;
    bass.processAudioReal(output.data(), 509, 2);
    // Although the gain is 50, the cleared state times a zero coefficient adds nothing, so the
    // output equals the input exactly.
    QCOMPARE(output, input);
}

void TestEnhancers::frequencyFollowsTheSampleRate()
{
    BlockSource source({}, formatAt(22050));
    TrebleEnhancer treble;
    BassEnhancer bass;
    QSignalSpy trebleChanged(&treble, &Enhancer::frequencyChanged);
    QSignalSpy bassChanged(&bass, &Enhancer::frequencyChanged);

    // Attaching the source applies its 22050 Hz rate at once: the treble default of 12000 lies
    // above the new limit of 11025, so it is lowered and announced.
    treble.setSource(&source);
    bass.setSource(&source);
    QCOMPARE(treble.frequency(), 11025);
    QCOMPARE(treble.coefficient(), std::sin(11025.0f * 3.1415927f / 22050.0f));
    QCOMPARE(trebleChanged.count(), 1);
    // The same frequency, announced all the same, with the new rate's
    // coefficient.
    QCOMPARE(bass.frequency(), 250);
    // Bass keeps 250 yet still emits once, as the preceding comment says, so listeners see the
    // recomputed coefficient.
    QCOMPARE(bassChanged.count(), 1);
    QCOMPARE(bass.coefficient(), std::sin(250.0f * 3.1415927f / 22050.0f));

    // Back at 44100 Hz the treble enhancer keeps its lowered frequency.
    source.changeFormat(formatAt(44100));
    QCOMPARE(treble.frequency(), 11025);
    // The return to 44100 Hz announces again even though the frequency stays at 11025.
    QCOMPARE(trebleChanged.count(), 2);
    QCOMPARE(treble.defaultFrequency(), 12000);

    // A rate without frequencies sets 0, silently, and keeps the coefficient.
    const float coefficient = treble.coefficient();
    // At a rate of 1 Hz there is no room above 0, so the frequency drops to 0 with no signal and
    // the old coefficient is kept.
    source.changeFormat(formatAt(1));
    QCOMPARE(treble.frequency(), 0);
    QCOMPARE(trebleChanged.count(), 2);
    QCOMPARE(treble.coefficient(), coefficient);
}

void TestEnhancers::resetAndFlush_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("reset");
    QTest::newRow("bass, reset") << "bass" << true;
    QTest::newRow("treble, reset") << "treble" << true;
    QTest::newRow("bass, flush") << "bass" << false;
    QTest::newRow("treble, flush") << "treble" << false;
}

// Both clear the state: afterwards the filter works like a fresh one.
// reset() also restores the default frequency and zeroes the gains without
// announcing them.
void TestEnhancers::resetAndFlush()
{
    QFETCH(QString, kind);
    QFETCH(bool, reset);

    std::unique_ptr<Enhancer> used(makeEnhancer(kind));
    // Only the reset rows move the frequency, since reset restores the default; a flushed filter
    // keeps its frequency, which would then differ from the fresh one's.
    used->setVolume(80);
    if (reset)
        used->setFrequency(3000);
    auto &usedFilter = dynamic_cast<AudioRealAudioFilter &>(*used);
    QVector<AudioReal> block = noise(1018, 30000.0);
    usedFilter.processAudioReal(block.data(), 509, 2);

    // The spies start after processing, so they count only what reset or flush emits.
    QSignalSpy volumeChanged(used.get(), &Amplifier::volumeChanged);
    QSignalSpy frequencyChanged(used.get(), &Enhancer::frequencyChanged);
    if (reset) {
        used->reset();
        QCOMPARE(used->channelVolume(0), 0.0f);
        QCOMPARE(used->channelVolume(1), 0.0f);
        QCOMPARE(volumeChanged.count(), 0);
        QCOMPARE(used->frequency(), used->defaultFrequency());
        // The frequency's return from 3000 to 250 is announced once, while the gains drop to 0
        // without a signal.
        QCOMPARE(frequencyChanged.count(), 1);
        // The gain is set back to 80 so that only the cleared state is compared against the fresh
        // filter.
        used->setVolume(80);
    } else {
        used->flush();
        // flush keeps the gain and clears only the filter state.
        QCOMPARE(used->channelVolume(0), 80.0f);
    }

    std::unique_ptr<Enhancer> fresh(makeEnhancer(kind));
    fresh->setVolume(80);
    QVector<AudioReal> fromUsed = noise(1018, 30000.0, 3);
    QVector<AudioReal> fromFresh = fromUsed;
    usedFilter.processAudioReal(fromUsed.data(), 509, 2);
    dynamic_cast<AudioRealAudioFilter &>(*fresh).processAudioReal(fromFresh.data(), 509, 2);
    // Equality with a fresh filter on a new block proves no state survived.
    QCOMPARE(fromUsed, fromFresh);
}

void TestEnhancers::bassEnhancerLiftsLowFrequencies_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector") << true;
    QTest::newRow("scalar") << false;
}

// As the engine sets it up (channel 0 at 50 percent, channel 1 at 0), the
// bass enhancer adds half its low-pass output to both channels.
void TestEnhancers::bassEnhancerLiftsLowFrequencies()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    BassEnhancer bass;
    // Only channel 0's gain is set, as the engine does; the enhancer applies it to both channels.
    bass.setChannelVolume(0, 50);
    const auto low = measuredGain(bass, 60.0);
    // A 60 Hz sine lies well below the 250 Hz cutoff; were it passed unchanged, adding half of it
    // would give 20·log10(1.5) ≈ 3.52 dB, inside the 3.0 to 3.6 range.
    QVERIFY2(low.first > 3.0 && low.first < 3.6, qPrintable(QString::number(low.first)));
    // Channel 1 has gain 0 yet must match channel 0 within 0.01 dB, showing channel 0's gain
    // drives both.
    QVERIFY2(qAbs(low.second - low.first) < 0.01, qPrintable(QString::number(low.second)));

    // A new instance, so the 60 Hz run's state does not colour the 8000 Hz measurement.
    BassEnhancer again;
    again.setChannelVolume(0, 50);
    const auto high = measuredGain(again, 8000.0);
    QVERIFY2(qAbs(high.first) < 0.3, qPrintable(QString::number(high.first)));
    QVERIFY2(qAbs(high.second) < 0.3, qPrintable(QString::number(high.second)));
}

void TestEnhancers::trebleEnhancerLiftsHighFrequencies_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector") << true;
    QTest::newRow("scalar") << false;
}

void TestEnhancers::trebleEnhancerLiftsHighFrequencies()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    TrebleEnhancer treble;
    treble.setChannelVolume(0, 50);
    // 15000 Hz sits above the 12000 Hz default, so only a lower bound on the lift is checked.
    const auto high = measuredGain(treble, 15000.0);
    QVERIFY2(high.first > 2.0, qPrintable(QString::number(high.first)));
    QVERIFY2(qAbs(high.second - high.first) < 0.01, qPrintable(QString::number(high.second)));

    TrebleEnhancer again;
    again.setChannelVolume(0, 50);
    // At 100 Hz, far below the treble frequency, the gain must stay within 0.3 dB of none.
    const auto low = measuredGain(again, 100.0);
    QVERIFY2(qAbs(low.first) < 0.3, qPrintable(QString::number(low.first)));
    QVERIFY2(qAbs(low.second) < 0.3, qPrintable(QString::number(low.second)));
}

// A full-scale square wave through a treble enhancer at full gain overshoots
// far beyond full scale; the 16-bit path clamps to ±32767, never -32768.
void TestEnhancers::int16TrebleSaturatesSymmetrically()
{
    TrebleEnhancer treble;
    treble.setVolume(100);
    QVector<qint16> samples;
    for (int i = 0; i < 1018; ++i)
        samples.append((i / 2 / 10) % 2 ? qint16(-32768) : qint16(32767));
    QByteArray bytes = int16Bytes(samples);
    QCOMPARE(treble.process(bytes.data(), int(samples.size())), int(samples.size()));
    const QVector<qint16> out = int16Samples(bytes);
    // The input itself contains -32768; after saturation the output holds -32767 but never -32768.
    QVERIFY(out.contains(32767));
    QVERIFY(out.contains(-32767));
    QVERIFY(!out.contains(-32768));
}

void TestEnhancers::int16ProcessFollowsTheRealPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("bass") << "bass";
    QTest::newRow("treble") << "treble";
}

// The 16-bit path runs the same filter on the same state and rounds what it
// adds; it lands within one step of the real-valued scalar path.
void TestEnhancers::int16ProcessFollowsTheRealPath()
{
    QFETCH(QString, kind);
    // Only the scalar real path is used as the reference for the 16-bit path.
    UseNeonScope scope(false);
    std::unique_ptr<Enhancer> integer(makeEnhancer(kind));
    std::unique_ptr<Enhancer> real(makeEnhancer(kind));
    integer->setVolume(50);
    real->setVolume(50);

    QVector<qint16> samples;
    // qint16(value) truncates toward zero; a 12000 amplitude stays inside the 16-bit range.
    for (AudioReal value : sine(1000.0, 12000.0, 2 * 509, 2, 44100, 0.3))
        samples.append(qint16(value));
    QVector<AudioReal> expected(samples.size());
    // The reference starts from the very same integers, converted, so both paths see identical
    // input.
    convertToAudioReal(expected.data(), samples.constData(), int(samples.size()));
    processInPieces(dynamic_cast<AudioRealAudioFilter &>(*real), expected, 2, 509);

    QByteArray bytes = int16Bytes(samples);
    // Two calls of 1018 samples, 509 stereo frames each, mirror processInPieces with 509 frames;
    // the second call starts 2036 bytes in, that is 1018 samples of 2 bytes, and relies on the
    // state left by the first.
    QCOMPARE(integer->process(bytes.data(), 1018), 1018);
    QCOMPARE(integer->process(bytes.data() + 2036, 1018), 1018);
    const QVector<qint16> out = int16Samples(bytes);
    double largest = 0.0;
    for (int i = 0; i < out.size(); ++i)
        largest = qMax(largest, qAbs(out[i] - double(expected[i])));
    // The 16-bit result may differ from the real one by at most one step.
    QVERIFY2(largest <= 1.0, qPrintable(QString::number(largest)));
    // The output must differ from the input, or the comparison proves nothing.
    QVERIFY(out != samples);
}

void TestEnhancers::int16ProcessOnlyWhileEnabled()
{
    for (const QString kind : { "bass", "treble" }) {
        std::unique_ptr<Enhancer> enhancer(makeEnhancer(kind));
        enhancer->setVolume(100);
        // Disabled at full gain, process still reports every sample handled but leaves the bytes
        // untouched.
        enhancer->setEnabled(false);
        const QVector<qint16> samples = everyInt16Value(510);
        QByteArray bytes = int16Bytes(samples);
        QCOMPARE(enhancer->process(bytes.data(), int(samples.size())), int(samples.size()));
        QCOMPARE(int16Samples(bytes), samples);
    }
}

void TestEnhancers::stereoWidth_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("monoMix");
    QTest::addColumn<float>("side");
    QTest::addColumn<float>("mid");
    QTest::addColumn<bool>("neon");

    for (bool neon : { true, false }) {
        const char *path = neon ? "vector" : "scalar";
        // Each row gives the gain on mid and on side. From 100 up the rows fit g = v / (v + 100)
        // and h = 100 / (v + 100): at 150, g = 150 / 250 = 0.6 and h = 0.4. Below 100 they fit g =
        // v / 200 with h = 0.5, and mono mix drops the side term entirely.
        QTest::addRow("0, %s", path) << 0.0f << false << 0.0f << 0.5f << neon;
        QTest::addRow("50, %s", path) << 50.0f << false << 0.25f << 0.5f << neon;
        QTest::addRow("150, %s", path) << 150.0f << false << 0.6f << 0.4f << neon;
        QTest::addRow("300, %s", path) << 300.0f << false << 0.75f << 0.25f << neon;
        QTest::addRow("mono mix at 150, %s", path) << 150.0f << true << 0.0f << 0.5f << neon;
    }
}

// Each frame becomes (h(L + R) + g(L − R), h(L + R) − g(L − R)).
void TestEnhancers::stereoWidth()
{
    QFETCH(float, volume);
    QFETCH(bool, monoMix);
    QFETCH(float, side);
    QFETCH(float, mid);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    StereoEnhancer enhancer;
    enhancer.setVolume(volume);
    enhancer.setMonoMixEnabled(monoMix);
    const QVector<AudioReal> input = noise(2 * 509, 30000.0);
    QVector<AudioReal> output = input;
    enhancer.processAudioReal(output.data(), 509, 2);
    for (int i = 0; i < input.size(); i += 2) {
        const double l = input[i];
        const double r = input[i + 1];
        // The tolerance of 0.01 is absolute, in sample units.
        QVERIFY(qAbs(output[i] - (mid * (l + r) + side * (l - r))) < 0.01);
        QVERIFY(qAbs(output[i + 1] - (mid * (l + r) - side * (l - r))) < 0.01);
    }
}

void TestEnhancers::stereoEnhancerAtFullVolumeIsExact_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector") << true;
    QTest::newRow("scalar") << false;
}

void TestEnhancers::stereoEnhancerAtFullVolumeIsExact()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);
    StereoEnhancer enhancer;
    // At 100 both gains are 0.5, so 0.5(L + R) + 0.5(L − R) gives back L and the other channel R;
    // the test demands exact equality over every 16-bit value.
    enhancer.setVolume(100);
    QVector<qint16> values = everyInt16Value(510);
    QVector<AudioReal> input(values.size());
    convertToAudioReal(input.data(), values.constData(), int(values.size()));
    QVector<AudioReal> output = input;
    enhancer.processAudioReal(output.data(), int(output.size()) / 2, 2);
    QCOMPARE(output, input);

    // A fresh stereo enhancer has no width yet: the mono mix.
    StereoEnhancer fresh;
    QVector<AudioReal> frame{ 1000.0f, -3000.0f, 7.0f, 8.0f, 5.0f, 5.0f };
    fresh.processAudioReal(frame.data(), 3, 2);
    // Frame by frame: (1000 + −3000) / 2 = −1000, (7 + 8) / 2 = 7.5, and equal channels 5 and 5
    // stay put.
    QCOMPARE(frame, (QVector<AudioReal>{ -1000.0f, -1000.0f, 7.5f, 7.5f, 5.0f, 5.0f }));
}

// On two sines a quarter period apart, 150 percent scales the side signal
// by 1.2 and the mid signal by 0.8.
void TestEnhancers::stereoEnhancerWidensTheImage()
{
    StereoEnhancer enhancer;
    enhancer.setVolume(150);
    const QVector<AudioReal> input = sine(440.0, 10000.0, 4410, 2, 44100, M_PI / 2);
    QVector<AudioReal> output = input;
    processInPieces(enhancer, output, 2, 509);
    // Output side is 2g(L − R) with g = 0.6, that is 1.2 times the input side; output mid is 2h(L
    // + R) with h = 0.4, that is 0.8 times.
    QVERIFY(qAbs(rms(sideOf(output), 1, 0) / rms(sideOf(input), 1, 0) - 1.2) < 1e-5);
    QVERIFY(qAbs(rms(midOf(output), 1, 0) / rms(midOf(input), 1, 0) - 0.8) < 1e-5);
}

void TestEnhancers::stereoEnhancerTouchesOnlyStereo_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("mono") << 1;
    QTest::newRow("three channels") << 3;
}

void TestEnhancers::stereoEnhancerTouchesOnlyStereo()
{
    QFETCH(int, channels);
    // A default enhancer would mix stereo to mono, yet with one or three channels the block must
    // come back unchanged.
    StereoEnhancer enhancer; // the mono mix, were it stereo
    const QVector<AudioReal> input = noise(509 * channels, 30000.0);
    QVector<AudioReal> output = input;
    enhancer.processAudioReal(output.data(), 509, channels);
    QCOMPARE(output, input);
}

void TestEnhancers::monoMixProperty()
{
    StereoEnhancer enhancer;
    QSignalSpy changed(&enhancer, &StereoEnhancer::monoMixEnabledChanged);
    // False is already the value, so no signal is emitted.
    enhancer.setMonoMixEnabled(false);
    QCOMPARE(changed.count(), 0);
    QVERIFY(enhancer.setProperty("monoMixEnabled", true));
    QVERIFY(enhancer.monoMixEnabled());
    QCOMPARE(changed.count(), 1);
    enhancer.setMonoMixEnabled(true);
    // Setting true again while true emits nothing.
    QCOMPARE(changed.count(), 1);
}

void TestEnhancers::stereoEnhancerInt16PassesThrough()
{
    StereoEnhancer enhancer;
    const QVector<qint16> samples = everyInt16Value(510);
    QByteArray bytes = int16Bytes(samples);
    // The 16-bit path leaves samples unchanged even in the default mono-mix state, where the real
    // path would mix them.
    QCOMPARE(enhancer.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);
}

VELLORA_TEST_MAIN(TestEnhancers)
#include "tst_enhancers.moc"
