/*
 * Checks that each filter's vector and scalar paths give the same samples and leave state the
 * other path can continue from. run builds a fresh filter from a row's factory and feeds it the
 * programme in 509-frame stereo blocks, choosing the path for each block with UseNeonScope: all
 * vector, all scalar, or alternating from one block to the next. Since every run starts from a new
 * filter and the same input, any difference between the three outputs comes from the paths alone.
 * Each row pairs a factory with the largest difference allowed.
 */
#include "filters/audiorealaudiofilter.h"
#include "filters/balancer.h"
#include "filters/bassenhancer.h"
#include "filters/compressor.h"
#include "filtertestsupport.h"
#include "filters/parametricequalizer.h"
#include "filters/stereoenhancer.h"
#include "testsupport.h"
#include "filters/trebleenhancer.h"
#include "filters/volumeamplifier.h"

#include <functional>
#include <memory>

using namespace FilterTest;

// A std::function lets a test row carry a factory; Q_DECLARE_METATYPE lets QTest::addColumn and
// QFETCH hold it.
typedef std::function<AudioFilter *()> FilterMaker;
Q_DECLARE_METATYPE(FilterMaker)

namespace {

// Which path each block takes.
enum Paths { AllVector, AllScalar, Alternating };

QVector<AudioReal> run(const FilterMaker &make, const QVector<AudioReal> &input, Paths paths)
{
    std::unique_ptr<AudioFilter> filter(make());
    auto *real = dynamic_cast<AudioRealAudioFilter *>(filter.get());
    QVector<AudioReal> output = input;
    // The output is taken as interleaved stereo, so frames is half the sample count.
    const int frames = int(output.size()) / 2;
    int block = 0;
    for (int first = 0; first < frames; first += 509, ++block) {
        // In the alternating run, even-numbered blocks take the vector path and odd ones the
        // scalar path, so each path starts from state the other left behind.
        const bool vector = paths == AllVector || (paths == Alternating && block % 2 == 0);
        // The scope sits inside the loop, so the path setting is restored at the end of each
        // block.
        UseNeonScope scope(vector);
        // qMin shortens the final block; the programme's extra 17 frames leave a last block of 17
        // frames rather than 509.
        real->processAudioReal(output.data() + 2 * qsizetype(first), qMin(509, frames - first), 2);
    }
    return output;
}

// Full-scale noise, a loud sine and a quiet sine, one after the other.
QVector<AudioReal> programme()
{
    // The three parts exercise full-scale input, a loud 60 Hz tone in the bass range and a quiet
    // 9000 Hz tone in the treble range.
    QVector<AudioReal> signal = noise(2 * 509 * 3, 32767.0);
    signal += sine(60.0, 30000.0, 509 * 3, 2, 44100, 0.8);
    signal += sine(9000.0, 300.0, 509 * 3 + 17, 2, 44100, 2.0);
    return signal;
}

} // namespace

class TestFilterVectorPaths : public QObject
{
    Q_OBJECT

private slots:
    void pathsAgree_data();
    void pathsAgree();
};

void TestFilterVectorPaths::pathsAgree_data()
{
    QTest::addColumn<FilterMaker>("make");
    QTest::addColumn<double>("tolerance");

    // Only the enhancer rows allow 0.05, as the comment on pathsAgree explains; every other row
    // must match exactly.
    QTest::newRow("bass enhancer, engine settings") << FilterMaker([] {
        auto *f = new BassEnhancer;
        f->setChannelVolume(0, 50);
        return f;
    }) << 0.05;
    QTest::newRow("bass enhancer, 1000 Hz, 100 percent") << FilterMaker([] {
        auto *f = new BassEnhancer;
        f->setVolume(100);
        f->setFrequency(1000);
        return f;
    }) << 0.05;
    QTest::newRow("treble enhancer, engine settings") << FilterMaker([] {
        auto *f = new TrebleEnhancer;
        f->setChannelVolume(0, 50);
        return f;
    }) << 0.05;
    QTest::newRow("treble enhancer, 5000 Hz, 100 percent") << FilterMaker([] {
        auto *f = new TrebleEnhancer;
        f->setVolume(100);
        f->setFrequency(5000);
        return f;
    }) << 0.05;
    QTest::newRow("equaliser, neutral")
            << FilterMaker([] { return new ParametricEqualizer; }) << 0.0;
    // Distinct gains per band and per channel, plus both pre-amp setters, so a path that mixed up
    // bands or channels would fail.
    QTest::newRow("equaliser, every band and channel") << FilterMaker([] {
        auto *f = new ParametricEqualizer;
        for (int band = 0; band < 10; ++band) {
            f->setGainDB(band, 0, float(band) - 4.5f);
            f->setGainDB(band, 1, 3.0f - float(band % 3) * 2.5f);
        }
        f->setPreAmpDB(0, -3.0f);
        f->setPreAmp(1, 80.0f);
        return f;
    }) << 0.0;
    // A default stereo enhancer mixes to mono, so this row tests that mode on both paths.
    QTest::newRow("stereo enhancer, mono mix by default")
            << FilterMaker([] { return new StereoEnhancer; }) << 0.0;
    QTest::newRow("stereo enhancer, 100") << FilterMaker([] {
        auto *f = new StereoEnhancer;
        f->setVolume(100);
        return f;
    }) << 0.0;
    QTest::newRow("stereo enhancer, 150") << FilterMaker([] {
        auto *f = new StereoEnhancer;
        f->setVolume(150);
        return f;
    }) << 0.0;
    QTest::newRow("stereo enhancer, forced mono mix") << FilterMaker([] {
        auto *f = new StereoEnhancer;
        f->setVolume(150);
        f->setMonoMixEnabled(true);
        return f;
    }) << 0.0;
    QTest::newRow("volume, 70") << FilterMaker([] {
        auto *f = new VolumeAmplifier;
        f->setVolume(70);
        return f;
    }) << 0.0;
    QTest::newRow("balancer, +30") << FilterMaker([] {
        auto *f = new Balancer;
        f->setStereoBalance(30);
        return f;
    }) << 0.0;
    QTest::newRow("balancer, -70") << FilterMaker([] {
        auto *f = new Balancer;
        f->setStereoBalance(-70);
        return f;
    }) << 0.0;
    QTest::newRow("compressor") << FilterMaker([] { return new Compressor; }) << 0.0;
}

// Both paths of a filter give the same samples, up to the order of float
// operations where the two differ (the enhancers' high-pass term), and leave
// the same state: blocks may switch between the paths and still agree.
void TestFilterVectorPaths::pathsAgree()
{
    QFETCH(FilterMaker, make);
    QFETCH(double, tolerance);

    const QVector<AudioReal> input = programme();
    const QVector<AudioReal> vector = run(make, input, AllVector);
    const QVector<AudioReal> scalar = run(make, input, AllScalar);
    const QVector<AudioReal> alternating = run(make, input, Alternating);

    QVERIFY2(maxDifference(vector, scalar) <= tolerance,
             qPrintable(QString::number(maxDifference(vector, scalar))));
    // The alternating run is compared against the all-vector run, so a state mismatch between
    // paths shows up from the second block on.
    QVERIFY2(maxDifference(vector, alternating) <= tolerance,
             qPrintable(QString::number(maxDifference(vector, alternating))));
    // The filter did something to this programme, or the comparison proves
    // little; the unity stereo enhancer is the one exception.
    if (QByteArray(QTest::currentDataTag()) != "stereo enhancer, 100"
        && QByteArray(QTest::currentDataTag()) != "equaliser, neutral")
        QVERIFY(maxDifference(vector, input) > 1.0);
}

VELLORA_TEST_MAIN(TestFilterVectorPaths)
#include "tst_filtervectorpaths.moc"
