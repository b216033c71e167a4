#include "filters/compressor.h"
#include "filtertestsupport.h"
#include "testsupport.h"

#include <limits>

using namespace FilterTest;

class TestCompressor : public QObject
{
    Q_OBJECT

private slots:
    void threshold();
    void curve_data();
    void curve();
    void neverExceedsFullScale_data();
    void neverExceedsFullScale();
    void risesSteadilyUpToTheThreshold();
    void smallSignalsLoseAboutOneDecibel();
    void exactlyAtTheThreshold();
    void int16PassesThrough();
};

void TestCompressor::threshold()
{
    Compressor compressor;
    QCOMPARE(compressor.threshold(), 1.651446f);
    QCOMPARE(double(compressor.threshold()), 1.651445984840393);
    compressor.reset();
    QCOMPARE(compressor.threshold(), 1.651446f);
    QVERIFY(compressor.isEnabled());
}

void TestCompressor::curve_data()
{
    QTest::addColumn<float>("input");
    QTest::addColumn<float>("expected");
    QTest::addColumn<float>("tolerance");
    QTest::addColumn<bool>("neon");

    for (bool neon : { true, false }) {
        const char *path = neon ? "vector" : "scalar";
        QTest::addRow("0, %s", path) << 0.0f << 0.0f << 0.0f << neon;
        QTest::addRow("10000, %s", path) << 10000.0f << 8897.5f << 0.1f << neon;
        QTest::addRow("-10000, %s", path) << -10000.0f << -8897.5f << 0.1f << neon;
        QTest::addRow("32767, %s", path) << 32767.0f << 25885.93f << 0.05f << neon;
        QTest::addRow("-32768, %s", path) << -32768.0f << -25886.5f << 0.2f << neon;
        QTest::addRow("just below the threshold, %s", path)
                << 54112.0f << 32467.75f << 0.5f << neon;
        QTest::addRow("54113, %s", path) << 54113.0f << 32767.0f << 0.0f << neon;
        QTest::addRow("-54113, %s", path) << -54113.0f << -32767.0f << 0.0f << neon;
        QTest::addRow("1e9, %s", path) << 1e9f << 32767.0f << 0.0f << neon;
        QTest::addRow("-inf, %s", path)
                << -std::numeric_limits<float>::infinity() << -32767.0f << 0.0f << neon;
    }
}

void TestCompressor::curve()
{
    QFETCH(float, input);
    QFETCH(float, expected);
    QFETCH(float, tolerance);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    // Two frames of stereo, the value in every sample, so that the vector
    // path sees both a full group and a frame on its own.
    Compressor compressor;
    QVector<AudioReal> block(6, input);
    compressor.processAudioReal(block.data(), 3, 2);
    for (AudioReal value : block)
        QVERIFY2(qAbs(value - expected) <= tolerance, qPrintable(QString::number(value, 'f', 3)));
}

void TestCompressor::neverExceedsFullScale_data()
{
    QTest::addColumn<bool>("neon");
    QTest::newRow("vector") << true;
    QTest::newRow("scalar") << false;
}

// A sweep of levels from far below to far above the threshold, and a loud
// sine: the output stays within ±32767 and keeps the sign of the input.
void TestCompressor::neverExceedsFullScale()
{
    QFETCH(bool, neon);
    UseNeonScope scope(neon);
    Compressor compressor;

    QVector<AudioReal> levels;
    for (int i = -200000; i < 200000; i += 5)
        levels.append(AudioReal(i));
    QCOMPARE(levels.size() % 2, 0);
    QVector<AudioReal> output = levels;
    processInPieces(compressor, output, 2, 509);
    for (int i = 0; i < levels.size(); ++i) {
        QVERIFY(qAbs(output[i]) <= 32767.0f);
        QCOMPARE(output[i] > 0, levels[i] > 0);
    }

    QVector<AudioReal> loud = sine(440.0, 90000.0, 4410);
    processInPieces(compressor, loud, 2, 509);
    QCOMPARE(peak(loud), 32767.0);
}

void TestCompressor::risesSteadilyUpToTheThreshold()
{
    Compressor compressor;
    QVector<AudioReal> levels;
    for (int i = 0; i <= 54112; ++i)
        levels.append(AudioReal(i));
    QVector<AudioReal> output = levels;
    compressor.processAudioReal(output.data(), int(output.size()), 1);
    // Near the top the curve is flat and float rounding may wobble by a
    // fraction of one step of the output scale.
    for (int i = 1; i < output.size(); ++i)
        QVERIFY2(output[i] >= output[i - 1] - 0.01f, qPrintable(QString::number(i)));
    QVERIFY(output.last() > 32467.0f && output.last() < 32468.0f);
}

void TestCompressor::smallSignalsLoseAboutOneDecibel()
{
    Compressor compressor;
    const QVector<AudioReal> input = sine(1000.0, 300.0, 4410);
    QVector<AudioReal> output = input;
    processInPieces(compressor, output, 2, 509);
    const double gain = decibels(rms(output, 2, 0) / rms(input, 2, 0));
    QVERIFY2(qAbs(gain + 0.915) < 0.01, qPrintable(QString::number(gain)));
}

// At exactly the threshold the vector path still takes the cubic; the scalar
// path pins to full scale.
void TestCompressor::exactlyAtTheThreshold()
{
    Compressor compressor;
    const float atThreshold = compressor.threshold() / 3.0518509e-5f;
    // Find the input whose scaled value is exactly the threshold, if any lies
    // near; otherwise the two paths agree and there is nothing to see.
    float input = atThreshold;
    for (int step = -64; step <= 64; ++step) {
        const float candidate = atThreshold + float(step) * 0.00390625f;
        if (candidate * 3.0518509e-5f == compressor.threshold()) {
            input = candidate;
            break;
        }
    }
    if (input * 3.0518509e-5f != compressor.threshold())
        QSKIP("no float maps exactly onto the threshold");

    QVector<AudioReal> vector(4, input);
    QVector<AudioReal> scalar = vector;
    {
        UseNeonScope scope(true);
        compressor.processAudioReal(vector.data(), 2, 2);
    }
    {
        UseNeonScope scope(false);
        compressor.processAudioReal(scalar.data(), 2, 2);
    }
    QVERIFY(vector[0] < 32767.0f && vector[0] > 32467.0f);
    QCOMPARE(scalar[0], 32767.0f);
}

void TestCompressor::int16PassesThrough()
{
    Compressor compressor;
    const QVector<qint16> samples = everyInt16Value(510);
    QByteArray bytes = int16Bytes(samples);
    QCOMPARE(compressor.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);
}

VELLORA_TEST_MAIN(TestCompressor)
#include "tst_compressor.moc"
