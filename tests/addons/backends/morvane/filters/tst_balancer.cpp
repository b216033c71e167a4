/*
 * Tests Balancer, which scales interleaved AudioReal samples by a left gain and a right gain
 * derived from its stereoBalance value. From the rows below, a positive balance lowers the left
 * gain to 1 - balance/100, and a negative balance lowers the right gain to 1 + balance/100.
 * Neither gain is clamped: +150 gives a left gain of -0.5. The balance is checked on both the
 * vector and scalar paths, and for channel counts other than two. The property's change signal,
 * reset, and the fact that process() on 16-bit data leaves samples unchanged are also covered.
 */
#include "filters/balancer.h"
#include "filtertestsupport.h"
#include "testsupport.h"

#include <QSignalSpy>

using namespace FilterTest;

class TestBalancer : public QObject
{
    Q_OBJECT

private slots:
    void startsCentred();
    void balance_data();
    void balance();
    void scalarPathAlternatesChannels_data();
    void scalarPathAlternatesChannels();
    void setterEmitsOnlyOnChange();
    void resetIsSilent();
    void int16PassesThrough();
};

void TestBalancer::startsCentred()
{
    Balancer balancer;
    QCOMPARE(balancer.stereoBalance(), 0.0f);
    QVERIFY(balancer.isEnabled());
}

void TestBalancer::balance_data()
{
    QTest::addColumn<float>("balance");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::addColumn<bool>("neon");

    for (bool neon : { true, false }) {
        const char *path = neon ? "vector" : "scalar";
        QTest::addRow("0, %s", path) << 0.0f << 1.0f << 1.0f << neon;
        QTest::addRow("+100, %s", path) << 100.0f << 0.0f << 1.0f << neon;
        QTest::addRow("-100, %s", path) << -100.0f << 1.0f << 0.0f << neon;
        QTest::addRow("+50, %s", path) << 50.0f << 0.5f << 1.0f << neon;
        QTest::addRow("-25, %s", path) << -25.0f << 1.0f << 0.75f << neon;
        // 1 - 150/100 = -0.5, so balance values past 100 invert the left channel instead of
        // stopping at silence.
        QTest::addRow("+150, %s", path) << 150.0f << -0.5f << 1.0f << neon;
    }
}

void TestBalancer::balance()
{
    QFETCH(float, balance);
    QFETCH(float, left);
    QFETCH(float, right);
    QFETCH(bool, neon);
    UseNeonScope scope(neon);

    Balancer balancer;
    balancer.setStereoBalance(balance);
    // 509 stereo frames of full-scale noise.
    const QVector<AudioReal> input = noise(2 * 509, 32767.0);
    QVector<AudioReal> output = input;
    balancer.processAudioReal(output.data(), 509, 2);
    for (int i = 0; i < input.size(); i += 2) {
        // Exact comparison: each output must equal the float product of its input and the
        // channel's gain.
        QCOMPARE(output[i], input[i] * left);
        QCOMPARE(output[i + 1], input[i + 1] * right);
    }
}

void TestBalancer::scalarPathAlternatesChannels_data()
{
    QTest::addColumn<int>("channels");
    QTest::newRow("mono") << 1;
    QTest::newRow("three channels") << 3;
    QTest::newRow("four channels") << 4;
}

// Blocks of other than two channels: even channels take the left gain, odd
// ones the right.
void TestBalancer::scalarPathAlternatesChannels()
{
    QFETCH(int, channels);
    Balancer balancer;
    balancer.setStereoBalance(50);
    const QVector<AudioReal> input = noise(509 * channels, 32767.0);
    QVector<AudioReal> output = input;
    balancer.processAudioReal(output.data(), 509, channels);
    // The channel index is i % channels. With four channels, channels 0 and 2 take the left gain
    // of 0.5 and channels 1 and 3 the right gain of 1.
    for (int i = 0; i < input.size(); ++i)
        QCOMPARE(output[i], input[i] * ((i % channels) % 2 ? 1.0f : 0.5f));
}

void TestBalancer::setterEmitsOnlyOnChange()
{
    Balancer balancer;
    QSignalSpy changed(&balancer, &Balancer::stereoBalanceChanged);
    // Setting the value the balancer already holds emits nothing.
    balancer.setStereoBalance(0.0f);
    QCOMPARE(changed.count(), 0);
    // Going through the Qt property system, the double -30.0 is accepted and stored as the float
    // -30.
    QVERIFY(balancer.setProperty("stereoBalance", -30.0));
    QCOMPARE(balancer.stereoBalance(), -30.0f);
    QCOMPARE(changed.count(), 1);
    balancer.setStereoBalance(-30.0f);
    QCOMPARE(changed.count(), 1);
    // Values beyond ±100 are kept as they are.
    balancer.setStereoBalance(250.0f);
    QCOMPARE(balancer.stereoBalance(), 250.0f);
}

void TestBalancer::resetIsSilent()
{
    Balancer balancer;
    balancer.setStereoBalance(40.0f);
    QSignalSpy changed(&balancer, &Balancer::stereoBalanceChanged);
    // reset returns the balance to 0 without emitting stereoBalanceChanged.
    balancer.reset();
    QCOMPARE(balancer.stereoBalance(), 0.0f);
    QCOMPARE(changed.count(), 0);
}

void TestBalancer::int16PassesThrough()
{
    Balancer balancer;
    balancer.setStereoBalance(100.0f);
    const QVector<qint16> samples = everyInt16Value(510);
    QByteArray bytes = int16Bytes(samples);
    // Even at a balance of 100, process() on 16-bit data returns the sample count and leaves every
    // sample unchanged; the gains apply only through processAudioReal.
    QCOMPARE(balancer.process(bytes.data(), int(samples.size())), int(samples.size()));
    QCOMPARE(int16Samples(bytes), samples);
}

VELLORA_TEST_MAIN(TestBalancer)
#include "tst_balancer.moc"
