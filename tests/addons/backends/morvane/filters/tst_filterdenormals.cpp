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

#include <cmath>
#include <functional>
#include <memory>

using namespace FilterTest;

typedef std::function<AudioFilter *()> FilterMaker;
Q_DECLARE_METATYPE(FilterMaker)

namespace {

// Flush-to-zero and denormals-are-zero for the scope, as the playback thread
// has them.
class DenormalScope
{
public:
    explicit DenormalScope(bool flushed) : saved_(denormalsFlushedToZero())
    {
        setDenormalsFlushedToZero(flushed);
    }
    ~DenormalScope() { setDenormalsFlushedToZero(saved_); }
    DenormalScope(const DenormalScope &) = delete;
    DenormalScope &operator=(const DenormalScope &) = delete;

private:
    bool saved_;
};

// Noise, then a click, then three seconds of silence in which recursive
// filters decay toward zero, through the denormal range where nothing flushes.
QVector<AudioReal> fadeToSilence()
{
    QVector<AudioReal> signal = noise(2 * 4410, 20000.0);
    QVector<AudioReal> click(qsizetype(2) * 3 * 44100, 0.0f);
    click[0] = 30000.0f;
    click[1] = -30000.0f;
    return signal + click;
}

QVector<AudioReal> run(const FilterMaker &make, const QVector<AudioReal> &input, bool vector,
                       bool flushed)
{
    DenormalScope denormals(flushed);
    UseNeonScope path(vector);
    std::unique_ptr<AudioFilter> filter(make());
    auto *real = dynamic_cast<AudioRealAudioFilter *>(filter.get());
    QVector<AudioReal> output = input;
    const int frames = int(output.size()) / 2;
    for (int first = 0; first < frames; first += 4096)
        real->processAudioReal(output.data() + qsizetype(2) * first, qMin(4096, frames - first), 2);
    return output;
}

int denormalCount(const QVector<AudioReal> &block)
{
    int count = 0;
    for (AudioReal value : block)
        count += std::fpclassify(value) == FP_SUBNORMAL ? 1 : 0;
    return count;
}

} // namespace

class TestFilterDenormals : public QObject
{
    Q_OBJECT

private slots:
    void sameResultWithDenormalsFlushed_data();
    void sameResultWithDenormalsFlushed();
};

void TestFilterDenormals::sameResultWithDenormalsFlushed_data()
{
    QTest::addColumn<FilterMaker>("make");
    QTest::addColumn<bool>("vector");
    // Whether the decay reaches the denormal range at all when nothing
    // flushes: the recursive filters do, so that the comparison proves
    // something for them.
    QTest::addColumn<bool>("decays");

    const QList<QPair<QByteArray, QPair<FilterMaker, bool>>> filters = {
        { "bass enhancer",
          { [] {
               auto *f = new BassEnhancer;
               f->setChannelVolume(0, 50);
               return static_cast<AudioFilter *>(f);
           },
            true } },
        { "treble enhancer",
          { [] {
               auto *f = new TrebleEnhancer;
               f->setChannelVolume(0, 50);
               return static_cast<AudioFilter *>(f);
           },
            true } },
        { "equaliser",
          { [] {
               auto *f = new ParametricEqualizer;
               for (int band = 0; band < 10; ++band)
                   f->setGainDB(band, float(band % 4) * 1.5f - 2.0f);
               return static_cast<AudioFilter *>(f);
           },
            true } },
        { "stereo enhancer",
          { [] {
               auto *f = new StereoEnhancer;
               f->setVolume(150);
               return static_cast<AudioFilter *>(f);
           },
            false } },
        { "volume with anti-clip",
          { [] {
               auto *f = new VolumeAmplifier;
               f->setVolume(160);
               f->setAntiClipEnabled(true);
               return static_cast<AudioFilter *>(f);
           },
            false } },
        { "balancer",
          { [] {
               auto *f = new Balancer;
               f->setStereoBalance(-40);
               return static_cast<AudioFilter *>(f);
           },
            false } },
        { "compressor", { [] { return static_cast<AudioFilter *>(new Compressor); }, false } },
    };
    for (const auto &filter : filters) {
        for (bool vector : { true, false }) {
            QTest::newRow(filter.first + (vector ? ", vector" : ", scalar"))
                    << filter.second.first << vector << filter.second.second;
        }
    }
}

// The playback thread flushes denormals to zero; what the filters give must
// not depend on it beyond the values that flushing removes (all far below
// one 16-bit step), and with it on, no denormal reaches the output.
void TestFilterDenormals::sameResultWithDenormalsFlushed()
{
    QFETCH(FilterMaker, make);
    QFETCH(bool, vector);
    QFETCH(bool, decays);

    const QVector<AudioReal> input = fadeToSilence();
    const QVector<AudioReal> flushed = run(make, input, vector, true);
    const QVector<AudioReal> kept = run(make, input, vector, false);

    QVERIFY2(maxDifference(flushed, kept) < 1e-6,
             qPrintable(QString::number(maxDifference(flushed, kept))));
    QCOMPARE(denormalCount(flushed), 0);
    if (decays)
        QVERIFY(denormalCount(kept) > 0);
    // The filter did something, or the comparison proves little.
    QVERIFY(maxDifference(flushed, input) > 1.0);
}

VELLORA_TEST_MAIN(TestFilterDenormals)
#include "tst_filterdenormals.moc"
