#include "filters/audiofilterchain.h"
#include "filtertestsupport.h"
#include "filters/parametricequalizer.h"
#include "testsupport.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace FilterTest;

namespace {

const double centres[10] = { 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384 };

// The equaliser's gain in dB for a sine of the given frequency on one
// channel, measured over the second half of one second of stereo fed in
// blocks of 509 frames (the first half lets every section settle).
double measuredGain(ParametricEqualizer &equalizer, double frequency, int channel = 0,
                    int rate = 44100)
{
    const QVector<AudioReal> input = sine(frequency, 8000.0, rate, 2, rate, 0.5);
    QVector<AudioReal> output = input;
    processInPieces(equalizer, output, 2, 509);
    return decibels(rms(output, 2, channel, rate / 2) / rms(input, 2, channel, rate / 2));
}

AudioFormat formatAt(int rate)
{
    AudioFormat format;
    format.sampleRate = rate;
    return format;
}

} // namespace

class TestParametricEqualizer : public QObject
{
    Q_OBJECT

private slots:
    void properties();
    void neutralSettingsPassTheSignal_data();
    void neutralSettingsPassTheSignal();
    void bandLiftsItsCentreByTwiceTheSetting_data();
    void bandLiftsItsCentreByTwiceTheSetting();
    void sweepPeaksAtTheCentre_data();
    void sweepPeaksAtTheCentre();
    void channelsHaveTheirOwnGains();
    void preAmplification();
    void bandAtOrAboveNyquistIsNeutral();
    void streamTurningStereoMeetsSetCoefficients();
    void invalidBandOrChannelIsIgnored();
    void unchangedGainEmitsNothing();
    void bothChannelSetterEmitsPerChannel();
    void preAmpDBSetsBothChannels();
    void preAmpOfInvalidChannel();
    void gainChangeClearsHistories_data();
    void gainChangeClearsHistories();
    void flushClearsHistories();
    void int16ProcessOnlyWhileEnabled();
};

void TestParametricEqualizer::properties()
{
    ParametricEqualizer equalizer;
    QCOMPARE(equalizer.property("bandsCount").toInt(), 10);
    const QVariantList frequencies = equalizer.property("frequencies").toList();
    QCOMPARE(frequencies.size(), 10);
    for (int band = 0; band < 10; ++band) {
        QCOMPARE(frequencies[band].typeId(), int(QMetaType::Float));
        QCOMPARE(frequencies[band].toFloat(), float(centres[band]));
        QCOMPARE(equalizer.gainDB(band, 0), 0.0f);
        QCOMPARE(equalizer.gainDB(band, 1), 0.0f);
    }
    QCOMPARE(equalizer.preAmp(), 100.0f);
    QCOMPARE(equalizer.preAmpDB(), 0.0f);
    QVERIFY(equalizer.isEnabled());

    QSignalSpy preAmpChanged(&equalizer, &ParametricEqualizer::preAmpChanged);
    QVERIFY(equalizer.setProperty("preAmp", 50.0));
    QCOMPARE(equalizer.preAmp(0), 50.0f);
    QCOMPARE(equalizer.preAmp(1), 50.0f);
    QCOMPARE(preAmpChanged.count(), 2);
    QVERIFY(equalizer.setProperty("preAmpDB", 0.0));
    QCOMPARE(equalizer.property("preAmp").toFloat(), 100.0f);
}

void TestParametricEqualizer::neutralSettingsPassTheSignal_data()
{
    QTest::addColumn<bool>("neon");
    QTest::addColumn<int>("channels");
    QTest::newRow("vector, stereo") << true << 2;
    QTest::newRow("scalar, stereo") << false << 2;
    QTest::newRow("vector, mono") << true << 1;
}

// A section at 0 dB has a numerator equal to its denominator, so only float
// rounding separates output from input. Rounding noise is amplified near the
// poles of the low sections (32 Hz above all), which keeps a full-scale
// signal within some tens of sample values of itself, about -60 dB below it.
void TestParametricEqualizer::neutralSettingsPassTheSignal()
{
    QFETCH(bool, neon);
    QFETCH(int, channels);
    UseNeonScope scope(neon);

    ParametricEqualizer equalizer;
    const QVector<AudioReal> input = noise(44100 * channels, 32767.0);
    QVector<AudioReal> output = input;
    processInPieces(equalizer, output, channels, 509);

    QVector<AudioReal> error(input.size());
    for (int i = 0; i < input.size(); ++i)
        error[i] = output[i] - input[i];
    for (int c = 0; c < channels; ++c) {
        const double errorLevel = decibels(rms(error, channels, c) / rms(input, channels, c));
        QVERIFY2(errorLevel < -60.0, qPrintable(QStringLiteral("%1 dB").arg(errorLevel)));
    }
    QVERIFY2(maxDifference(input, output) < 64.0,
             qPrintable(QString::number(maxDifference(input, output))));

    // Silence in, silence out, even with bands lifted.
    ParametricEqualizer lifted;
    lifted.setGainDB(0, 12.0f);
    lifted.setGainDB(9, 12.0f);
    QVector<AudioReal> silence(qsizetype(509) * channels, 0.0f);
    lifted.processAudioReal(silence.data(), 509, channels);
    QCOMPARE(peak(silence), 0.0);
}

void TestParametricEqualizer::bandLiftsItsCentreByTwiceTheSetting_data()
{
    QTest::addColumn<int>("band");
    QTest::addColumn<float>("setting");
    QTest::addColumn<bool>("neon");

    QTest::newRow("32 Hz +6 dB") << 0 << 6.0f << true;
    QTest::newRow("128 Hz -6 dB") << 2 << -6.0f << true;
    QTest::newRow("1024 Hz +6 dB") << 5 << 6.0f << true;
    QTest::newRow("1024 Hz +6 dB, scalar") << 5 << 6.0f << false;
    QTest::newRow("4096 Hz +3 dB") << 7 << 3.0f << true;
    QTest::newRow("8192 Hz -10 dB") << 8 << -10.0f << true;
    QTest::newRow("16384 Hz +6 dB, scalar") << 9 << 6.0f << false;
}

// A band's gain g is applied twice over: its centre rises or falls by 2g dB.
void TestParametricEqualizer::bandLiftsItsCentreByTwiceTheSetting()
{
    QFETCH(int, band);
    QFETCH(float, setting);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    ParametricEqualizer equalizer;
    equalizer.setGainDB(band, setting);
    const double gain = measuredGain(equalizer, centres[band]);
    QVERIFY2(qAbs(gain - 2.0 * setting) < 0.2,
             qPrintable(QStringLiteral("%1 dB measured").arg(gain)));
    QVERIFY2(qAbs(measuredGain(equalizer, centres[band], 1) - 2.0 * setting) < 0.2,
             "the right channel follows the both-channel setter too");
}

void TestParametricEqualizer::sweepPeaksAtTheCentre_data()
{
    QTest::addColumn<int>("band");
    QTest::newRow("256 Hz") << 3;
    QTest::newRow("1024 Hz") << 5;
    QTest::newRow("2048 Hz") << 6;
}

// Sixth-octave steps over three octaves on each side of a band lifted by
// +6 dB: the response is highest at the centre, falls away steadily on both
// sides and is nearly flat three octaves off.
void TestParametricEqualizer::sweepPeaksAtTheCentre()
{
    QFETCH(int, band);
    ParametricEqualizer equalizer;
    equalizer.setGainDB(band, 6.0f);

    QVector<double> gains;
    for (int step = -18; step <= 18; ++step)
        gains.append(measuredGain(equalizer, centres[band] * std::pow(2.0, step / 6.0)));

    const int centre = 18;
    QVERIFY2(qAbs(gains[centre] - 12.0) < 0.2, qPrintable(QString::number(gains[centre])));
    for (int i = 0; i < centre; ++i) {
        QVERIFY2(gains[i] < gains[i + 1], qPrintable(QStringLiteral("below, step %1").arg(i)));
        const int j = int(gains.size()) - 1 - i;
        QVERIFY2(gains[j] < gains[j - 1], qPrintable(QStringLiteral("above, step %1").arg(j)));
    }
    QVERIFY2(gains.first() < 1.0, qPrintable(QString::number(gains.first())));
    QVERIFY2(gains.last() < 1.0, qPrintable(QString::number(gains.last())));
    // One octave off, a section of about one octave's width still lifts
    // noticeably but far less than at the centre.
    QVERIFY(gains[centre - 6] > 2.0 && gains[centre - 6] < 9.0);
}

void TestParametricEqualizer::channelsHaveTheirOwnGains()
{
    ParametricEqualizer equalizer;
    equalizer.setGainDB(5, 0, 6.0f);
    equalizer.setGainDB(5, 1, -6.0f);
    QCOMPARE(equalizer.gainDB(5), 6.0f);
    QCOMPARE(equalizer.gainDB(5, 1), -6.0f);
    QVERIFY(qAbs(measuredGain(equalizer, 1024.0, 0) - 12.0) < 0.2);
    QVERIFY(qAbs(measuredGain(equalizer, 1024.0, 1) + 12.0) < 0.2);
}

// The pre-amplification scales a channel's input before the first section:
// a channel at 50 percent gives exactly what a neutral equaliser gives for
// the halved input.
void TestParametricEqualizer::preAmplification()
{
    ParametricEqualizer equalizer;
    equalizer.setPreAmpDB(-6.0f);
    equalizer.setPreAmp(1, 50.0f);
    QVERIFY(qAbs(equalizer.preAmp(0) - 50.1187f) < 1e-3f);
    QCOMPARE(equalizer.preAmp(1), 50.0f);

    const QVector<AudioReal> input = sine(440.0, 30000.0, 4 * 509, 2, 44100, 1.0);
    QVector<AudioReal> output = input;
    processInPieces(equalizer, output, 2, 509);

    ParametricEqualizer neutral;
    QVector<AudioReal> halved = input;
    for (AudioReal &value : halved)
        value *= 0.5f;
    processInPieces(neutral, halved, 2, 509);
    for (int i = 0; i < 4 * 509; ++i)
        QCOMPARE(output[2 * i + 1], halved[2 * i + 1]);

    const double left = rms(output, 2, 0) / rms(input, 2, 0);
    QVERIFY2(qAbs(left - 0.501187) < 5e-4, qPrintable(QString::number(left, 'g', 8)));
}

// At 22050 Hz the 16384 Hz band cannot exist; its section becomes neutral
// whatever its gain.
void TestParametricEqualizer::bandAtOrAboveNyquistIsNeutral()
{
    BlockSource source({}, formatAt(22050));
    ParametricEqualizer equalizer;
    equalizer.setSource(&source);
    equalizer.setGainDB(9, 12.0f);
    ParametricEqualizer neutral;
    neutral.setSource(&source);

    const QVector<AudioReal> input = noise(1018 * 4, 16000.0);
    QVector<AudioReal> output = input;
    processInPieces(equalizer, output, 2, 509);
    QVector<AudioReal> expected = input;
    processInPieces(neutral, expected, 2, 509);
    QCOMPARE(output, expected);

    // The same setting at 44100 Hz does change the signal.
    ParametricEqualizer at44k;
    at44k.setGainDB(9, 12.0f);
    QVector<AudioReal> changed = input;
    processInPieces(at44k, changed, 2, 509);
    QVERIFY(maxDifference(input, changed) > 1000.0);
}

// The coefficients are computed for both channels even while the stream is
// mono; the equaliser does not react to a format change, so a stream that
// turns stereo later is filtered on the right channel with the settings of
// that channel, not with coefficients never computed.
void TestParametricEqualizer::streamTurningStereoMeetsSetCoefficients()
{
    AudioFormat mono;
    mono.channels = 1;
    BlockSource source({}, mono);
    ParametricEqualizer equalizer;
    equalizer.setSource(&source);
    equalizer.setGainDB(5, 1, -6.0f);
    QVector<AudioReal> monoBlock = sine(1024.0, 8000.0, 509, 1);
    equalizer.processAudioReal(monoBlock.data(), 509, 1);

    source.changeFormat(AudioFormat());
    QCOMPARE(equalizer.inputFormat().channels, 2);
    const double rightGain = measuredGain(equalizer, 1024.0, 1);
    QVERIFY2(qAbs(rightGain + 12.0) < 0.2, qPrintable(QString::number(rightGain)));
    QVERIFY(qAbs(measuredGain(equalizer, 1024.0, 0)) < 0.1);
}

void TestParametricEqualizer::invalidBandOrChannelIsIgnored()
{
    ParametricEqualizer equalizer;
    QSignalSpy changed(&equalizer, &ParametricEqualizer::gainDBChanged);
    equalizer.setGainDB(10, 0, 3.0f);
    equalizer.setGainDB(0, 2, 3.0f);
    equalizer.setGainDB(0, -1, 3.0f);
    equalizer.setGainDB(-1, 3.0f);
    equalizer.setGainDB(10, 3.0f);
    QCOMPARE(changed.count(), 0);
    for (int band = 0; band < 10; ++band)
        QCOMPARE(equalizer.gainDB(band, 0) + equalizer.gainDB(band, 1), 0.0f);
    equalizer.setGainDB(3, 1, 4.0f);
    QCOMPARE(equalizer.gainDB(3, 5), 0.0f);
    QCOMPARE(equalizer.gainDB(10), 0.0f);
    QCOMPARE(equalizer.gainDB(-1, 0), 0.0f);
}

void TestParametricEqualizer::unchangedGainEmitsNothing()
{
    ParametricEqualizer equalizer;
    QSignalSpy changed(&equalizer, &ParametricEqualizer::gainDBChanged);
    equalizer.setGainDB(4, 0.0f);
    QCOMPARE(changed.count(), 0);
    // A stored 0 is equal only to 0.
    equalizer.setGainDB(4, 0, 1e-30f);
    QCOMPARE(changed.count(), 1);

    equalizer.setGainDB(4, 0, 1.0f);
    QCOMPARE(changed.count(), 2);
    equalizer.setGainDB(4, 0, 1.000001f); // fuzzy-equal
    QCOMPARE(changed.count(), 2);
    QCOMPARE(equalizer.gainDB(4, 0), 1.0f);
    equalizer.setGainDB(4, 0, 1.001f);
    QCOMPARE(changed.count(), 3);
}

void TestParametricEqualizer::bothChannelSetterEmitsPerChannel()
{
    ParametricEqualizer equalizer;
    QSignalSpy changed(&equalizer, &ParametricEqualizer::gainDBChanged);
    equalizer.setGainDB(4, 1.0f);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(equalizer.gainDB(4, 0), 1.0f);
    QCOMPARE(equalizer.gainDB(4, 1), 1.0f);

    // Only the channel that differs changes.
    equalizer.setGainDB(4, 1, 2.0f);
    changed.clear();
    equalizer.setGainDB(4, 1.0f);
    QCOMPARE(changed.count(), 1);
}

void TestParametricEqualizer::preAmpDBSetsBothChannels()
{
    ParametricEqualizer equalizer;
    QStringList order;
    connect(&equalizer, &ParametricEqualizer::preAmpChanged, this,
            [&] { order << QStringLiteral("preAmp"); });
    connect(&equalizer, &ParametricEqualizer::preAmpDBChanged, this,
            [&] { order << QStringLiteral("preAmpDB"); });

    equalizer.setPreAmpDB(-6.0f);
    QCOMPARE(order, (QStringList{ "preAmp", "preAmpDB", "preAmp", "preAmpDB" }));
    for (int channel = 0; channel < 2; ++channel) {
        QVERIFY(qAbs(equalizer.preAmp(channel) - 50.1187f) < 1e-3f);
        QVERIFY(qAbs(equalizer.preAmpDB(channel) + 6.0f) < 1e-4f);
    }
    QCOMPARE(equalizer.property("preAmpDB").toFloat(), equalizer.preAmpDB(0));

    order.clear();
    equalizer.setPreAmpDB(-6.0f);
    equalizer.setPreAmp(equalizer.preAmp());
    QVERIFY(order.isEmpty());
    equalizer.setPreAmpDB(5, 3.0f);
    equalizer.setPreAmp(-1, 3.0f);
    QVERIFY(order.isEmpty());
}

void TestParametricEqualizer::preAmpOfInvalidChannel()
{
    ParametricEqualizer equalizer;
    QCOMPARE(equalizer.preAmp(2), 0.0f);
    QCOMPARE(equalizer.preAmpDB(2), -std::numeric_limits<float>::infinity());
    QSignalSpy changed(&equalizer, &ParametricEqualizer::preAmpChanged);
    equalizer.setPreAmp(100.0f);
    QCOMPARE(changed.count(), 0);
}

void TestParametricEqualizer::gainChangeClearsHistories_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("neon");
    QTest::addColumn<bool>("silentTail");

    for (bool neon : { true, false }) {
        const char *path = neon ? "vector" : "scalar";
        QTest::addRow("no change, %s", path) << QString() << neon << false;
        QTest::addRow("band gain, %s", path) << QStringLiteral("gain") << neon << true;
        QTest::addRow("other channel's gain, %s", path)
                << QStringLiteral("otherGain") << neon << true;
        QTest::addRow("pre-amplification, %s", path) << QStringLiteral("preAmp") << neon << false;
    }
}

// After a loud block, a silent block still carries the ringing of the
// sections, unless a band gain changed in between: that clears every
// history before the next block. A change of the pre-amplification does not.
void TestParametricEqualizer::gainChangeClearsHistories()
{
    QFETCH(QString, change);
    QFETCH(bool, neon);
    QFETCH(bool, silentTail);
    UseNeonScope scope(neon);

    ParametricEqualizer equalizer;
    equalizer.setGainDB(5, 0, 6.0f);
    equalizer.setGainDB(6, 1, 6.0f);
    QVector<AudioReal> loud = sine(1024.0, 20000.0, 509, 2, 44100, 1.0);
    equalizer.processAudioReal(loud.data(), 509, 2);

    if (change == QLatin1String("gain"))
        equalizer.setGainDB(5, 0, 7.0f);
    else if (change == QLatin1String("otherGain"))
        equalizer.setGainDB(0, 1, -3.0f);
    else if (change == QLatin1String("preAmp"))
        equalizer.setPreAmp(90.0f);

    QVector<AudioReal> silence(1018, 0.0f);
    equalizer.processAudioReal(silence.data(), 509, 2);
    if (silentTail)
        QCOMPARE(peak(silence), 0.0);
    else
        QVERIFY2(peak(silence) > 10.0, qPrintable(QString::number(peak(silence))));
}

void TestParametricEqualizer::flushClearsHistories()
{
    ParametricEqualizer equalizer;
    equalizer.setGainDB(5, 6.0f);
    QVector<AudioReal> loud = sine(1024.0, 20000.0, 509);
    equalizer.processAudioReal(loud.data(), 509, 2);
    equalizer.flush();
    QVector<AudioReal> silence(1018, 0.0f);
    equalizer.processAudioReal(silence.data(), 509, 2);
    QCOMPARE(peak(silence), 0.0);
}

void TestParametricEqualizer::int16ProcessOnlyWhileEnabled()
{
    const QVector<qint16> samples = everyInt16Value(510);
    ParametricEqualizer equalizer;
    equalizer.setPreAmp(50.0f);

    equalizer.setEnabled(false);
    QByteArray bytes = int16Bytes(samples);
    QCOMPARE(equalizer.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);

    // Enabled: the block goes through the real-valued path, as a fresh
    // equaliser with the same settings gives it.
    equalizer.setEnabled(true);
    QCOMPARE(equalizer.process(bytes.data(), int(samples.size())), int(samples.size()));
    ParametricEqualizer reference;
    reference.setPreAmp(50.0f);
    QVector<qint16> expected = samples;
    AudioFilterChain::processRealFilterOnInt16(expected.data(), int(samples.size()) / 2, 2,
                                               &reference, nullptr);
    QCOMPARE(int16Samples(bytes), expected);
    QVERIFY(qAbs(expected[1000] - samples[1000] / 2) <= 64);
}

VELLORA_TEST_MAIN(TestParametricEqualizer)
#include "tst_parametricequalizer.moc"
