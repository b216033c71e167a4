/*
 * Tests the conversion between 16-bit samples and AudioReal floats in both directions. It runs
 * under a switch between a vector path, which converts groups of four, and a scalar path, which
 * handles the rest of each block or all of it when the switch is off. Converting to AudioReal is
 * exact for every input. Converting back truncates toward zero and clamps, and the two paths
 * differ only at the negative end: the scalar rule stops at -32767, the vector rule at -32768.
 * scalarRule and vectorRule recompute the expected sample for one value, and UseNeonScope sets the
 * switch for one block and restores it on leaving. The last case checks the switch that flushes
 * denormal products to zero.
 */
#include "filters/audioreal.h"
#include "filtertestsupport.h"
#include "testsupport.h"

#include <cmath>
#include <limits>

using namespace FilterTest;

namespace {

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// What the scalar rule and a group of four give for one value.
qint16 scalarRule(float value)
{
    if (value != value)
        return 0;
    return qint16(qBound(-32767.0f, value, 32767.0f));
}

// The same rule as scalarRule except for the lower bound of -32768.
qint16 vectorRule(float value)
{
    if (value != value)
        return 0;
    return qint16(qBound(-32768.0f, value, 32767.0f));
}

} // namespace

class TestAudioReal : public QObject
{
    Q_OBJECT

private slots:
    void vectorPathsAreOnAtStart();
    void switchCanBeFlipped();
    void toRealIsExact_data();
    void toRealIsExact();
    void roundTripIsExact_data();
    void roundTripIsExact();
    void fromRealEdgeValues_data();
    void fromRealEdgeValues();
    void sixSamplesAreOneGroupAndTwoSingles();
    void groupsOfFourThenScalarTail_data();
    void groupsOfFourThenScalarTail();
    void noAlignmentRequired();
    void denormalsCanBeFlushedToZero();
};

void TestAudioReal::vectorPathsAreOnAtStart()
{
    // The vector path is on when the test starts.
    QVERIFY(useNeon());
}

void TestAudioReal::switchCanBeFlipped()
{
    {
        // Leaving the inner block restores the switch, which the check after it confirms.
        UseNeonScope scalar(false);
        QVERIFY(!useNeon());
    }
    QVERIFY(useNeon());
}

void TestAudioReal::toRealIsExact_data()
{
    QTest::addColumn<bool>("neon");
    QTest::addColumn<int>("extra");

    QTest::newRow("vector, every value and 509 more") << true << 509;
    QTest::newRow("scalar, every value and 509 more") << false << 509;
    QTest::newRow("vector, every value and 3 more") << true << 3;
}

void TestAudioReal::toRealIsExact()
{
    QFETCH(bool, neon);
    QFETCH(int, extra);
    UseNeonScope scope(neon);

    const QVector<qint16> values = everyInt16Value(extra);
    // Prefilling with 12345 makes any entry the conversion failed to write show up.
    QVector<AudioReal> real(values.size(), 12345.0f);
    convertToAudioReal(real.data(), values.constData(), int(values.size()));
    // Every 16-bit value is exactly representable as a float, so exact comparison is valid.
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(real[i], AudioReal(values[i]));
}

void TestAudioReal::roundTripIsExact_data()
{
    QTest::addColumn<bool>("neon");
    QTest::addColumn<int>("extra");

    QTest::newRow("vector, 509 more") << true << 509;
    QTest::newRow("vector, 4 more") << true << 4;
    QTest::newRow("scalar, 509 more") << false << 509;
}

// Every value comes back as it went, except -32768, which the scalar rule
// turns into -32767 (the last count % 4 samples while the vector path is on).
void TestAudioReal::roundTripIsExact()
{
    QFETCH(bool, neon);
    QFETCH(int, extra);
    UseNeonScope scope(neon);

    QVector<qint16> values = everyInt16Value(extra);
    // Make sure -32768 also sits in the scalar tail.
    values.append(-32768);
    const int count = int(values.size());
    // vectorEnd is the first index of the scalar tail. For a count of 10 it is 8, and it is 0 when
    // the vector path is off, so every index follows the scalar rule.
    const int vectorEnd = neon ? count - count % 4 : 0;
    // This fails if the count is a multiple of four on the vector path, since the appended -32768
    // would then sit in a group and not in the tail.
    QVERIFY(vectorEnd < count);

    QVector<AudioReal> real(count);
    QVector<qint16> back(count, 99);
    convertToAudioReal(real.data(), values.constData(), count);
    convertFromAudioReal(back.data(), real.constData(), count);
    for (int i = 0; i < count; ++i) {
        const qint16 expected =
                (values[i] == -32768 && i >= vectorEnd) ? qint16(-32767) : values[i];
        if (back[i] != expected)
            QFAIL(qPrintable(QStringLiteral("sample %1: %2 came back as %3")
                                     .arg(i)
                                     .arg(values[i])
                                     .arg(back[i])));
    }
}

void TestAudioReal::fromRealEdgeValues_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("scalar");
    QTest::addColumn<int>("vector");

    QTest::newRow("40000") << 40000.0f << 32767 << 32767;
    // Only at the negative end do the two rules disagree.
    QTest::newRow("-40000") << -40000.0f << -32767 << -32768;
    QTest::newRow("2.9") << 2.9f << 2 << 2;
    QTest::newRow("-2.9") << -2.9f << -2 << -2;
    // Truncation toward zero turns -0.9 into 0, not -1.
    QTest::newRow("-0.9") << -0.9f << 0 << 0;
    QTest::newRow("NaN") << notANumber << 0 << 0;
    QTest::newRow("+inf") << infinity << 32767 << 32767;
    QTest::newRow("-inf") << -infinity << -32767 << -32768;
    // 1e10 lies beyond the 32-bit integer range, so the clamp must happen in float before any
    // integer conversion.
    QTest::newRow("beyond 32 bits") << 1e10f << 32767 << 32767;
    QTest::newRow("below 32 bits") << -1e10f << -32767 << -32768;
    QTest::newRow("-32768.0") << -32768.0f << -32767 << -32768;
    // -32767.5 truncates to -32767 under both rules, because it never reaches either rule's lower
    // bound.
    QTest::newRow("-32767.5") << -32767.5f << -32767 << -32767;
    QTest::newRow("-32768.5") << -32768.5f << -32767 << -32768;
    QTest::newRow("32767.9") << 32767.9f << 32767 << 32767;
    QTest::newRow("32767") << 32767.0f << 32767 << 32767;
}

void TestAudioReal::fromRealEdgeValues()
{
    QFETCH(float, value);
    QFETCH(int, scalar);
    QFETCH(int, vector);
    QCOMPARE(int(scalarRule(value)), scalar);
    QCOMPARE(int(vectorRule(value)), vector);

    const QVector<AudioReal> four(4, value);
    QVector<qint16> out(4, 1);
    {
        UseNeonScope scope(false);
        // Four values fill exactly one group, so with the vector path on they all follow the
        // vector rule.
        convertFromAudioReal(out.data(), four.constData(), 4);
        QCOMPARE(out, QVector<qint16>(4, qint16(scalar)));
    }
    {
        UseNeonScope scope(true);
        convertFromAudioReal(out.data(), four.constData(), 4);
        QCOMPARE(out, QVector<qint16>(4, qint16(vector)));
        // Alone, a sample follows the scalar rule even with the vector path on.
        qint16 single = 1;
        // A count of 1 leaves no group of four, so the single sample goes through the scalar tail.
        convertFromAudioReal(&single, four.constData(), 1);
        QCOMPARE(int(single), scalar);
    }
}

void TestAudioReal::sixSamplesAreOneGroupAndTwoSingles()
{
    UseNeonScope scope(true);
    const QVector<AudioReal> six(6, -40000.0f);
    QVector<qint16> out(6, 0);
    convertFromAudioReal(out.data(), six.constData(), 6);
    // Six samples split into one group of four, which follows the vector rule, and a tail of two,
    // which follows the scalar rule.
    QCOMPARE(out, (QVector<qint16>{ -32768, -32768, -32768, -32768, -32767, -32767 }));
}

void TestAudioReal::groupsOfFourThenScalarTail_data()
{
    QTest::addColumn<int>("count");
    // The counts cover empty input, tails only, exact groups and groups followed by tails.
    for (int count : { 0, 1, 3, 4, 5, 7, 8, 509 })
        QTest::addRow("%d samples", count) << count;
}

// Random values well beyond full scale, negative full scale and NaN: each
// sample follows the vector rule inside a group of four and the scalar rule
// in the tail.
void TestAudioReal::groupsOfFourThenScalarTail()
{
    QFETCH(int, count);
    UseNeonScope scope(true);

    QVector<AudioReal> values = noise(count, 50000.0, 11);
    // Every fifth sample is set to -32768 so that minimums land both inside groups and in tails.
    for (int i = 0; i < count; i += 5)
        values[i] = -32768.0f;
    if (count > 3)
        values[3] = notANumber;

    // The extra slot, prefilled with 77, shows whether anything was written past count.
    QVector<qint16> out(count + 1, 77);
    convertFromAudioReal(out.data(), values.constData(), count);
    const int vectorEnd = count - count % 4;
    for (int i = 0; i < count; ++i)
        QCOMPARE(out[i], i < vectorEnd ? vectorRule(values[i]) : scalarRule(values[i]));
    QCOMPARE(out[count], qint16(77)); // nothing written past the end
}

void TestAudioReal::noAlignmentRequired()
{
    UseNeonScope scope(true);
    const QVector<qint16> values = everyInt16Value();
    // Odd offsets into both buffers.
    QVector<AudioReal> real(values.size() + 1);
    QVector<qint16> back(values.size() + 1);
    // Starting one element in, the pointers for both buffers are shifted one element off the start
    // of their allocations.
    const int count = int(values.size()) - 1;
    convertToAudioReal(real.data() + 1, values.constData() + 1, count);
    convertFromAudioReal(back.data() + 1, real.constData() + 1, count);
    for (int i = 1; i <= count; ++i)
        QCOMPARE(back[i], values[i]);
}

// The playback thread's setting: products below the smallest normal float
// become zero while it is on and stay denormal while it is off.
void TestAudioReal::denormalsCanBeFlushedToZero()
{
    // The current setting is saved so that it can be restored at the end for other tests.
    const bool before = denormalsFlushedToZero();
    // volatile keeps the product computed at run time under the current setting, not folded
    // beforehand.
    volatile float small = 1e-30f;

    QVERIFY(setDenormalsFlushedToZero(true));
    QVERIFY(denormalsFlushedToZero());
    // 1e-30 × 1e-10 = 1e-40, which is below the smallest normal float of about 1.18e-38, so
    // flushing makes it 0.
    QCOMPARE(float(small * 1e-10f), 0.0f);

    QVERIFY(setDenormalsFlushedToZero(false));
    QVERIFY(!denormalsFlushedToZero());
    // With flushing off, 1e-40 is still above the smallest denormal of about 1.4e-45, so it stays
    // non-zero and subnormal.
    const float denormal = small * 1e-10f;
    QVERIFY(denormal != 0.0f);
    QCOMPARE(std::fpclassify(denormal), FP_SUBNORMAL);

    setDenormalsFlushedToZero(before);
}

VELLORA_TEST_MAIN(TestAudioReal)
#include "tst_audioreal.moc"
