/*
 * Checks the base AudioFilter: its defaults, that read() pulls from the source and runs process()
 * only while the filter is enabled, that the base process() and flush() leave data and source
 * alone, and that setEnabled() announces every call. It then checks which filter classes carry the
 * AudioRealAudioFilter face, found alike by dynamic_cast, qt_metacast and qobject_cast. The rest
 * covers Amplifier's two channel volumes: how setVolume(), setChannelVolume(), the int "volume"
 * property and reset() set them, and when volumeChanged is emitted.
 */
#include "filters/amplifier.h"
#include "filters/audiofilter.h"
#include "filters/audiofilterchain.h"
#include "filters/audiorealaudiofilter.h"
#include "audiotestsources.h"
#include "filters/balancer.h"
#include "filters/bassenhancer.h"
#include "filters/compressor.h"
#include "filtertestsupport.h"
#include "filters/parametricequalizer.h"
#include "filters/stereoenhancer.h"
#include "testsupport.h"
#include "filters/trebleenhancer.h"
#include "filters/volumeamplifier.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

using namespace FilterTest;

// Lets each data row build a fresh filter; the metatype declaration is what allows a std::function
// as a QTest column.
typedef std::function<AudioFilter *()> FilterMaker;
Q_DECLARE_METATYPE(FilterMaker)

class TestAudioFilter : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void withoutSourceReadsNothing();
    void setEnabledAlwaysEmits_data();
    void setEnabledAlwaysEmits();
    void enabledProperty();
    void readProcessesOnlyWhileEnabled();
    void passThroughProcess();
    void flushDoesNotReachTheSource();
    void realFilterFace_data();
    void realFilterFace();

    void amplifierStartsSilent();
    void setVolumeEmitsOnlyOnChange();
    void setVolumeIsSinglePrecisionPercent();
    void volumePropertyTruncatesTowardZero_data();
    void volumePropertyTruncatesTowardZero();
    void volumePropertyWriteSetsBothChannels();
    void channelVolume();
    void amplifierResetIsSilent();
};

void TestAudioFilter::defaults()
{
    AudioFilter filter;
    QVERIFY(filter.isEnabled());
    QCOMPARE(filter.source(), nullptr);
    QCOMPARE(filter.inputFormat(), AudioFormat::engineDefault());
    QCOMPARE(filter.outputFormat(), AudioFormat::engineDefault());
}

void TestAudioFilter::withoutSourceReadsNothing()
{
    AudioFilter filter;
    QByteArray buffer(16, '\x11');
    // With no source read() returns 0 and writes nothing into the buffer.
    QCOMPARE(filter.read(buffer.data(), 8), 0);
    QCOMPARE(buffer, QByteArray(16, '\x11'));
}

void TestAudioFilter::setEnabledAlwaysEmits_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");
    QTest::newRow("true to true") << true << true;
    QTest::newRow("true to false") << true << false;
    QTest::newRow("false to false") << false << false;
    QTest::newRow("false to true") << false << true;
}

void TestAudioFilter::setEnabledAlwaysEmits()
{
    QFETCH(bool, before);
    QFETCH(bool, after);
    AudioFilter filter;
    filter.setEnabled(before);
    QSignalSpy changed(&filter, &AudioFilter::enabledChanged);
    filter.setEnabled(after);
    QCOMPARE(filter.isEnabled(), after);
    // Every row, unchanged ones included, expects exactly one enabledChanged.
    QCOMPARE(changed.count(), 1);
}

void TestAudioFilter::enabledProperty()
{
    AudioFilter filter;
    QSignalSpy changed(&filter, &AudioFilter::enabledChanged);
    // setProperty() returns true because enabled is a writable property.
    QVERIFY(filter.setProperty("enabled", false));
    QVERIFY(!filter.isEnabled());
    QCOMPARE(filter.property("enabled").toBool(), false);
    QCOMPARE(changed.count(), 1);
}

// A volume amplifier at 50 percent halves what its 16-bit path sees; while
// disabled, read() hands on what the source gave, untouched.
void TestAudioFilter::readProcessesOnlyWhileEnabled()
{
    const QVector<qint16> samples{ 1000, -1000, 32767, -32768, 7, 0, 509 };
    BlockSource source(samples + samples);
    VolumeAmplifier amplifier;
    amplifier.setVolume(50);
    amplifier.setSource(&source);

    QVector<qint16> out(samples.size());
    char *buffer = reinterpret_cast<char *>(out.data());
    // The count passed to read() is in 16-bit samples here: seven samples fill all of out.
    QCOMPARE(amplifier.read(buffer, int(samples.size())), int(samples.size()));
    // Halving drops the half: 7 gives 3, 509 gives 254, 32767 gives 16383.
    QCOMPARE(out, (QVector<qint16>{ 500, -500, 16383, -16384, 3, 0, 254 }));

    amplifier.setEnabled(false);
    QCOMPARE(amplifier.read(buffer, int(samples.size())), int(samples.size()));
    // The second read takes the source's second copy of samples, untouched.
    QCOMPARE(out, samples);
    // The source held two copies, so a third read finds it empty.
    QCOMPARE(amplifier.read(buffer, int(samples.size())), 0);
}

void TestAudioFilter::passThroughProcess()
{
    const QVector<qint16> samples = everyInt16Value(509);
    QByteArray bytes = int16Bytes(samples);
    AudioFilter filter;
    // The base process() leaves every sample as it is and returns the count it was given.
    QCOMPARE(filter.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);
}

void TestAudioFilter::flushDoesNotReachTheSource()
{
    AudioTest::CounterSource source(100);
    AudioFilter filter;
    filter.setSource(&source);
    filter.flush();
    // The base flush() does not pass the flush on to its source.
    QCOMPARE(source.flushes(), 0);
}

void TestAudioFilter::realFilterFace_data()
{
    QTest::addColumn<FilterMaker>("make");
    QTest::addColumn<bool>("hasFace");

    QTest::newRow("BassEnhancer") << FilterMaker([] { return new BassEnhancer; }) << true;
    QTest::newRow("TrebleEnhancer") << FilterMaker([] { return new TrebleEnhancer; }) << true;
    QTest::newRow("ParametricEqualizer")
            << FilterMaker([] { return new ParametricEqualizer; }) << true;
    QTest::newRow("StereoEnhancer") << FilterMaker([] { return new StereoEnhancer; }) << true;
    QTest::newRow("VolumeAmplifier") << FilterMaker([] { return new VolumeAmplifier; }) << true;
    QTest::newRow("Balancer") << FilterMaker([] { return new Balancer; }) << true;
    QTest::newRow("Compressor") << FilterMaker([] { return new Compressor; }) << true;
    // The base class, Amplifier and the chain do not carry the face.
    QTest::newRow("AudioFilter") << FilterMaker([] { return new AudioFilter; }) << false;
    QTest::newRow("Amplifier") << FilterMaker([] { return new Amplifier; }) << false;
    QTest::newRow("AudioFilterChain") << FilterMaker([] { return new AudioFilterChain; }) << false;
}

// The chain finds the face with a dynamic cast; Qt's meta-object system
// answers the interface name with the very same sub-object.
void TestAudioFilter::realFilterFace()
{
    QFETCH(FilterMaker, make);
    QFETCH(bool, hasFace);
    std::unique_ptr<AudioFilter> filter(make());

    auto *byCast = dynamic_cast<AudioRealAudioFilter *>(filter.get());
    auto *byName = static_cast<AudioRealAudioFilter *>(filter->qt_metacast("AudioRealAudioFilter"));
    QCOMPARE(byCast != nullptr, hasFace);
    // For classes without the face both lookups give null, so they still compare equal.
    QCOMPARE(byName, byCast);
    QCOMPARE(qobject_cast<AudioRealAudioFilter *>(filter.get()), byCast);
    // Every filter, with the face or not, starts enabled with the engine's default output format.
    QVERIFY(filter->isEnabled());
    QCOMPARE(filter->outputFormat(), AudioFormat::engineDefault());
}

void TestAudioFilter::amplifierStartsSilent()
{
    Amplifier amplifier;
    // A new amplifier's channels start at 0 percent.
    QCOMPARE(amplifier.channelVolume(0), 0.0f);
    QCOMPARE(amplifier.channelVolume(1), 0.0f);
    QCOMPARE(amplifier.volume(), 0.0f);
    QCOMPARE(amplifier.property("volume").toInt(), 0);
}

void TestAudioFilter::setVolumeEmitsOnlyOnChange()
{
    Amplifier amplifier;
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);
    amplifier.setVolume(100);
    QCOMPARE(changed.count(), 1);
    // Setting the value both channels already hold emits nothing.
    amplifier.setVolume(100);
    QCOMPARE(changed.count(), 1);

    // One channel differing is enough for a change.
    amplifier.setChannelVolume(1, 50);
    QCOMPARE(changed.count(), 2);
    // setVolume(100) emits again because channel 1 stood at 50, and it sets that channel back to
    // 100.
    amplifier.setVolume(100);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(amplifier.channelVolume(1), 100.0f);
}

void TestAudioFilter::setVolumeIsSinglePrecisionPercent()
{
    Amplifier amplifier;
    amplifier.setVolume(33.3f);
    // The channel keeps 100 × (percent × 0.01) in single precision, which need not equal 33.3
    // exactly, so volume() is only checked within 1e-4.
    QCOMPARE(amplifier.channelVolume(0), 100.0f * (33.3f * 0.01f));
    QCOMPARE(amplifier.channelVolume(1), 100.0f * (33.3f * 0.01f));
    QVERIFY(qAbs(amplifier.volume() - 33.3f) < 1e-4f);
    // The int property cuts 33.3 down to 33.
    QCOMPARE(amplifier.property("volume").toInt(), 33);
}

void TestAudioFilter::volumePropertyTruncatesTowardZero_data()
{
    QTest::addColumn<float>("percent");
    QTest::addColumn<int>("property");
    QTest::newRow("50") << 50.0f << 50;
    QTest::newRow("99.9") << 99.9f << 99;
    QTest::newRow("150.5") << 150.5f << 150;
    // The cut goes toward zero, so -12.7 gives -12, not -13.
    QTest::newRow("-12.7") << -12.7f << -12;
    QTest::newRow("0.5") << 0.5f << 0;
}

void TestAudioFilter::volumePropertyTruncatesTowardZero()
{
    QFETCH(float, percent);
    QFETCH(int, property);
    Amplifier amplifier;
    amplifier.setVolume(percent);
    QCOMPARE(amplifier.property("volume").toInt(), property);
}

void TestAudioFilter::volumePropertyWriteSetsBothChannels()
{
    Amplifier amplifier;
    amplifier.setChannelVolume(1, 20);
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);
    // Writing the int property sets both channels, channel 1 up from 20, with a single signal.
    QVERIFY(amplifier.setProperty("volume", 75));
    QCOMPARE(amplifier.channelVolume(0), 75.0f);
    QCOMPARE(amplifier.channelVolume(1), 75.0f);
    QCOMPARE(changed.count(), 1);
}

void TestAudioFilter::channelVolume()
{
    Amplifier amplifier;
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);

    // Only channels 0 and 1 exist: other indices are ignored without a signal and read as 0.
    amplifier.setChannelVolume(2, 50);
    amplifier.setChannelVolume(-1, 50);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(amplifier.channelVolume(0), 0.0f);
    QCOMPARE(amplifier.channelVolume(1), 0.0f);

    amplifier.setChannelVolume(0, 50);
    amplifier.setChannelVolume(0, 50); // unchanged, and still announced
    // Unlike setVolume(), setChannelVolume() emits on every call.
    QCOMPARE(changed.count(), 2);
    amplifier.setChannelVolume(1, 25);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(amplifier.channelVolume(0), 50.0f);
    QCOMPARE(amplifier.channelVolume(1), 25.0f);
    QCOMPARE(amplifier.channelVolume(2), 0.0f);
    // With channels at 50 and 25, volume() gives 50, not their mean.
    QCOMPARE(amplifier.volume(), 50.0f);
}

void TestAudioFilter::amplifierResetIsSilent()
{
    Amplifier amplifier;
    amplifier.setVolume(80);
    QSignalSpy changed(&amplifier, &Amplifier::volumeChanged);
    // reset() silences both channels without emitting volumeChanged.
    amplifier.reset();
    QCOMPARE(amplifier.channelVolume(0), 0.0f);
    QCOMPARE(amplifier.channelVolume(1), 0.0f);
    QCOMPARE(changed.count(), 0);
}

VELLORA_TEST_MAIN(TestAudioFilter)
#include "tst_audiofilter.moc"
