/*
 * Drives ScalableDeclarativeView offscreen through its scaling setter, its Q_PROPERTY and its
 * change signal. Each test function makes its own view, loads a bare Item from a data URL, and
 * checks the root item's size, scale and position. Resizes made after the window is shown are
 * checked with QTRY_COMPARE, since they only take effect once the window has handled them. The
 * last two functions check the return to a scaling of 1 and a root item that sizes the view.
 */
#include "scalabledeclarativeview.h"
#include "testsupport.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

// The scaled view offscreen: the root item measures the view divided by the
// scaling while the root is sized to the view.
class TestScalableDeclarativeView : public QObject
{
    Q_OBJECT

private slots:
    void startsUnscaled();
    void rootItemMeasuresTheViewDividedByTheScaling_data();
    void rootItemMeasuresTheViewDividedByTheScaling();
    void sameScalingTwiceSignalsOnce();
    void backToOneLeavesTheSizingToTheView();
    void rootNotSizedToTheViewIsLeftAlone();

private:
    // The QML comes inline as a data URL, so no file is needed; callers set the resize mode before
    // loading.
    static void load(ScalableDeclarativeView &view);
};

void TestScalableDeclarativeView::load(ScalableDeclarativeView &view)
{
    view.setSource(QUrl(QStringLiteral("data:text/plain,import QtQuick 2.15; Item {}")));
}

void TestScalableDeclarativeView::startsUnscaled()
{
    ScalableDeclarativeView view;
    QCOMPARE(view.scaling(), 1.0);
    // Reading through the property system checks that the Q_PROPERTY reports the same value as the
    // getter.
    QCOMPARE(view.property("scaling").toReal(), 1.0);
}

void TestScalableDeclarativeView::rootItemMeasuresTheViewDividedByTheScaling_data()
{
    QTest::addColumn<qreal>("scaling");
    QTest::addColumn<QSize>("viewSize");
    QTest::addColumn<QSizeF>("rootSize");
    QTest::newRow("twice") << 2.0 << QSize(400, 300) << QSizeF(200, 150);
    QTest::newRow("half") << 0.5 << QSize(400, 300) << QSizeF(800, 600);
    // Sizes are not rounded: 401 divided by 2 gives 200.5.
    QTest::newRow("odd size") << 2.0 << QSize(401, 301) << QSizeF(200.5, 150.5);
}

void TestScalableDeclarativeView::rootItemMeasuresTheViewDividedByTheScaling()
{
    QFETCH(qreal, scaling);
    QFETCH(QSize, viewSize);
    QFETCH(QSizeF, rootSize);

    ScalableDeclarativeView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    load(view);
    QVERIFY(view.rootObject());
    view.resize(viewSize);
    view.setScaling(scaling);
    QCOMPARE(view.rootObject()->size(), rootSize);
    QCOMPARE(view.rootObject()->scale(), scaling);
    // The root's top-left corner stays at the scene origin, so scaling does not shift the item the
    // way scaling about its centre would.
    QCOMPARE(view.rootObject()->mapToScene(QPointF(0, 0)), QPointF(0, 0));

    // A later resize keeps the proportion.
    view.show();
    // The later resize is only checked once the window is exposed; QTRY_COMPARE then waits, for
    // example, until 800x600 at a scaling of 2 gives 400x300.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(viewSize * 2);
    QTRY_COMPARE(view.rootObject()->size(), rootSize * 2);
}

void TestScalableDeclarativeView::sameScalingTwiceSignalsOnce()
{
    ScalableDeclarativeView view;
    QSignalSpy changed(&view, &ScalableDeclarativeView::scalingChanged);
    view.setScaling(1.5);
    // Setting the same value again emits nothing, so the count stays at one.
    view.setScaling(1.5);
    QCOMPARE(changed.count(), 1);
    // The Q_PROPERTY write goes through the same setter and emits the signal.
    view.setProperty("scaling", 1.0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(view.scaling(), 1.0);
}

void TestScalableDeclarativeView::backToOneLeavesTheSizingToTheView()
{
    ScalableDeclarativeView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    load(view);
    view.resize(400, 300);
    view.setScaling(2.0);
    view.setScaling(1.0);
    // Going back to 1 resets the scale and leaves the root at the full view size.
    QCOMPARE(view.rootObject()->scale(), 1.0);
    QCOMPARE(view.rootObject()->size(), QSizeF(400, 300));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(320, 240);
    QTRY_COMPARE(view.rootObject()->size(), QSizeF(320, 240));
}

void TestScalableDeclarativeView::rootNotSizedToTheViewIsLeftAlone()
{
    ScalableDeclarativeView view;
    // Here the view takes its size from the root, so scaling leaves the root's own 50x40
    // unchanged.
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(
            QStringLiteral("data:text/plain,import QtQuick 2.15; Item { width: 50; height: 40 }")));
    view.setScaling(2.0);
    QCOMPARE(view.rootObject()->size(), QSizeF(50, 40));
}

VELLORA_TEST_MAIN(TestScalableDeclarativeView)
#include "tst_scalabledeclarativeview.moc"
