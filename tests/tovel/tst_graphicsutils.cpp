/*
 * Checks GraphicsUtils' size and rectangle helpers row by row with Qt's data-driven tests, first
 * through direct C++ calls and then through script run in a UtilityEngine. Each *_data slot fills
 * a table, and the matching slot fetches the columns by name and compares the result. The fetched
 * names and types must match the addColumn calls exactly. The QSize and QRect rows exercise the
 * integer overloads and the F rows the floating-point ones, so each rounding rule is pinned down
 * separately.
 */
#include "graphicsutils.h"
#include "testsupport.h"
#include "utilityengine.h"

class TestGraphicsUtils : public QObject
{
    Q_OBJECT

private slots:
    void scaledSize_data();
    void scaledSize();
    void scaledSizeF_data();
    void scaledSizeF();
    void scaleSize_data();
    void scaleSize();
    void scaleSizeF_data();
    void scaleSizeF();
    void scaleRect_data();
    void scaleRect();
    void scaleRectF_data();
    void scaleRectF();
    void scriptCalls_data();
    void scriptCalls();

private:
    // A single instance serves every row of the C++ tests; scriptCalls reaches the helpers by the
    // name GraphicsUtils inside a UtilityEngine instead.
    GraphicsUtils utils_;
};

void TestGraphicsUtils::scaledSize_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    // The aspectMode values 0, 1 and 2 are the ignore, keep and keep-by-expanding modes named by
    // the rows below.
    QTest::addColumn<int>("aspectMode");
    QTest::addColumn<QSize>("expected");

    // Fitting 200×100 into 50×50 while keeping the aspect, the width limits: 200/50 = 4, so the
    // height becomes 100/4 = 25. Expanding instead lets the height fill 50, and the width grows to
    // 100.
    QTest::newRow("keep") << QSize(200, 100) << QSize(50, 50) << 1 << QSize(50, 25);
    QTest::newRow("keep by expanding") << QSize(200, 100) << QSize(50, 50) << 2 << QSize(100, 50);
    QTest::newRow("ignore") << QSize(200, 100) << QSize(50, 50) << 0 << QSize(50, 50);
    // Here the height limits: 300/60 = 5, so the width becomes 100/5 = 20.
    QTest::newRow("keep, tall") << QSize(100, 300) << QSize(60, 60) << 1 << QSize(20, 60);
    // Keeping the aspect also scales upward: 4×3 grows by 100 to 400×300 inside 400×400.
    QTest::newRow("keep, growing") << QSize(4, 3) << QSize(400, 400) << 1 << QSize(400, 300);
    // A source with a zero side has no aspect to keep, so the target comes back unchanged.
    QTest::newRow("empty source") << QSize(0, 10) << QSize(50, 50) << 1 << QSize(50, 50);
}

void TestGraphicsUtils::scaledSize()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(int, aspectMode);
    QFETCH(QSize, expected);

    QCOMPARE(utils_.scaledSize(source, target, aspectMode), expected);
    // The two-argument overload must behave like mode 1, so only those rows check it.
    if (aspectMode == 1)
        QCOMPARE(utils_.scaledSize(source, target), expected);
}

void TestGraphicsUtils::scaledSizeF_data()
{
    QTest::addColumn<QSizeF>("source");
    QTest::addColumn<QSizeF>("target");
    QTest::addColumn<int>("aspectMode");
    QTest::addColumn<QSizeF>("expected");

    QTest::newRow("keep") << QSizeF(200, 100) << QSizeF(50, 50) << 1 << QSizeF(50, 25);
    QTest::newRow("keep by expanding")
            << QSizeF(200, 100) << QSizeF(50, 50) << 2 << QSizeF(100, 50);
    QTest::newRow("ignore") << QSizeF(200, 100) << QSizeF(50, 50) << 0 << QSizeF(50, 50);
    // Fitting 3×2 into 1×1 shrinks both sides by 3, and the height stays the fraction 2/3 instead
    // of being rounded.
    QTest::newRow("keep, fractions") << QSizeF(3, 2) << QSizeF(1, 1) << 1 << QSizeF(1, 2.0 / 3);
}

void TestGraphicsUtils::scaledSizeF()
{
    QFETCH(QSizeF, source);
    QFETCH(QSizeF, target);
    QFETCH(int, aspectMode);
    QFETCH(QSizeF, expected);

    QCOMPARE(utils_.scaledSize(source, target, aspectMode), expected);
    if (aspectMode == 1)
        QCOMPARE(utils_.scaledSize(source, target), expected);
}

void TestGraphicsUtils::scaleSize_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QSize>("expected");

    // Integer sizes round to the nearest whole number, with halves going up. For example, 3 × 0.5
    // = 1.5 gives 2 and 5 × 0.5 = 2.5 gives 3, while 10 × 0.33 = 3.3 gives 3 and 10 × 0.36 = 3.6
    // gives 4.
    QTest::newRow("halves round up") << QSize(3, 5) << 0.5 << QSize(2, 3);
    QTest::newRow("nearest") << QSize(10, 10) << 0.33 << QSize(3, 3);
    QTest::newRow("nearest, up") << QSize(10, 10) << 0.36 << QSize(4, 4);
    QTest::newRow("double") << QSize(7, 9) << 2.0 << QSize(14, 18);
    // A zero scale yields an empty size rather than failing.
    QTest::newRow("zero") << QSize(7, 9) << 0.0 << QSize(0, 0);
}

void TestGraphicsUtils::scaleSize()
{
    QFETCH(QSize, source);
    QFETCH(qreal, scale);
    QFETCH(QSize, expected);
    QCOMPARE(utils_.scaleSize(source, scale), expected);
}

void TestGraphicsUtils::scaleSizeF_data()
{
    QTest::addColumn<QSizeF>("source");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QSizeF>("expected");

    // The floating-point overload multiplies without any rounding.
    QTest::newRow("no rounding") << QSizeF(3, 5) << 0.5 << QSizeF(1.5, 2.5);
    QTest::newRow("fractions") << QSizeF(1.25, 2.5) << 4.0 << QSizeF(5, 10);
}

void TestGraphicsUtils::scaleSizeF()
{
    QFETCH(QSizeF, source);
    QFETCH(qreal, scale);
    QFETCH(QSizeF, expected);
    QCOMPARE(utils_.scaleSize(source, scale), expected);
}

void TestGraphicsUtils::scaleRect_data()
{
    QTest::addColumn<QRect>("source");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QRect>("expected");

    // Unlike sizes, integer rectangles drop the fraction. For example, 3 × 0.5 = 1.5 becomes 1, 5
    // × 0.5 = 2.5 becomes 2, and 10 × 0.19 = 1.9 becomes 1.
    QTest::newRow("cut") << QRect(3, 3, 5, 5) << 0.5 << QRect(1, 1, 2, 2);
    QTest::newRow("cut 0.9") << QRect(10, 10, 10, 10) << 0.19 << QRect(1, 1, 1, 1);
    // Truncation goes toward zero for negative values too: -1.5 becomes -1 and -2.5 becomes -2,
    // not -2 and -3.
    QTest::newRow("negative, toward zero") << QRect(-3, -5, 4, 4) << 0.5 << QRect(-1, -2, 2, 2);
    QTest::newRow("grow") << QRect(1, 2, 3, 4) << 3.0 << QRect(3, 6, 9, 12);
}

void TestGraphicsUtils::scaleRect()
{
    QFETCH(QRect, source);
    QFETCH(qreal, scale);
    QFETCH(QRect, expected);
    QCOMPARE(utils_.scaleRect(source, scale), expected);
}

void TestGraphicsUtils::scaleRectF_data()
{
    QTest::addColumn<QRectF>("source");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QRectF>("expected");

    // The QRectF overload also cuts to whole numbers, but only after scaling. At scale 1, 1.5 and
    // 2.5 become 1 and 2; at scale 2 they become exactly 3 and 5.
    QTest::newRow("whole numbers at 1") << QRectF(1.5, 1.5, 2.5, 2.5) << 1.0 << QRectF(1, 1, 2, 2);
    QTest::newRow("cut after scaling") << QRectF(1.5, 1.5, 2.5, 2.5) << 2.0 << QRectF(3, 3, 5, 5);
    // Here -1.5 truncates to -1 and -0.5 to 0.
    QTest::newRow("negative, toward zero")
            << QRectF(-1.5, -0.5, 3, 3) << 1.0 << QRectF(-1, 0, 3, 3);
}

void TestGraphicsUtils::scaleRectF()
{
    QFETCH(QRectF, source);
    QFETCH(qreal, scale);
    QFETCH(QRectF, expected);
    QCOMPARE(utils_.scaleRect(source, scale), expected);
}

void TestGraphicsUtils::scriptCalls_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    // Each expression ends in a string so that the comparison is made on text; a script
    // expression's value is that of its last statement.
    QTest::newRow("scaled without aspect mode")
            << "var s = GraphicsUtils.scaledSize(Qt.size(200, 100), Qt.size(50, 50));"
               " s.width + 'x' + s.height"
            << "50x25";
    QTest::newRow("scaled by expanding")
            << "var s = GraphicsUtils.scaledSize(Qt.size(200, 100), Qt.size(50, 50), 2);"
               " s.width + 'x' + s.height"
            << "100x50";
    QTest::newRow("scaled ignoring the aspect")
            << "var s = GraphicsUtils.scaledSize(Qt.size(200, 100), Qt.size(50, 50), 0);"
               " s.width + 'x' + s.height"
            << "50x50";
    QTest::newRow("scale size")
            << "var s = GraphicsUtils.scaleSize(Qt.size(4, 6), 1.5); s.width + 'x' + s.height"
            << "6x9";
    // Qt.rect builds a fractional rectangle, and the expected text shows the same truncation as
    // the scaleRectF rows.
    QTest::newRow("scale rect")
            << "var r = GraphicsUtils.scaleRect(Qt.rect(1.5, 1.5, 2.5, 2.5), 1);"
               " [r.x, r.y, r.width, r.height].join(',')"
            << "1,1,2,2";
}

void TestGraphicsUtils::scriptCalls()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);

    // Each row gets a new engine, so variables such as s do not carry over from one row to the
    // next.
    UtilityEngine engine;
    QVariant result;
    SCRIPT_EVALUATE(engine, expression, result);
    QCOMPARE(result.toString(), expected);
}

VELLORA_TEST_MAIN(TestGraphicsUtils)
#include "tst_graphicsutils.moc"
