// The module's automatic rows and columns and the splitter, laid out in a
// real window on a private X display and checked on the pixels drawn.

#include "quickscene.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QColor>
#include <QImage>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestLayoutScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { view_.reset(); }
    void childrenAreDrawnWhereTheyWereLaidOut_data();
    void childrenAreDrawnWhereTheyWereLaidOut();

private:
    std::unique_ptr<QQuickView> view_;
    QImage shot_;
};

void TestLayoutScreenshot::initTestCase()
{
    // Qt Quick's software renderer: the pixels do not depend on the GL
    // driver of the machine, and no driver is loaded and unloaded behind
    // the leak checker's back.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    view_ = std::make_unique<QQuickView>();
    QQuickView &view = *view_;
    TovelTest::initializeEngine(view.engine());
    // A row of 300 with a fixed child of 100 and two children of 20 and 60
    // that share the remaining 200 in that ratio, 50 : 150; a column of 142
    // with a splitter of 2 between two children of 20 that share the
    // remaining 140 evenly.
    QCOMPARE(TovelTest::loadScene(view, R"(
        import QtQuick 2.15
        import Tovel 1.0
        Rectangle {
            width: 320
            height: 220
            color: "white"
            AutoRow {
                width: 300
                height: 40
                Rectangle { width: 100; height: 40; color: "#ff0000" }
                Rectangle { id: a; width: 20; height: 40; color: "#00ff00" }
                Rectangle { id: b; width: 60; height: 40; color: "#0000ff" }
                autoSizedChildren: [a, b]
            }
            AutoColumn {
                y: 50
                width: 100
                height: 142
                Rectangle { id: top; width: 100; height: 20; color: "#ffff00" }
                Splitter { }
                Rectangle { id: bottom; width: 100; height: 20; color: "#ff00ff" }
                autoSizedChildren: [top, bottom]
            }
        }
    )"),
             QString());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The first frames may still carry the sizes from before the layout.
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                shot_ = view.grabWindow();
                return !shot_.isNull() && QColor(shot_.pixel(125, 20)) == QColor("#00ff00");
            }(),
            10000);
    QCOMPARE(shot_.size(), QSize(320, 220));
}

void TestLayoutScreenshot::childrenAreDrawnWhereTheyWereLaidOut_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("expected");

    // Row: fixed [0, 100), first auto-sized [100, 150), second [150, 300).
    QTest::newRow("fixed, middle") << QPoint(50, 20) << QColor("#ff0000");
    QTest::newRow("fixed, last column") << QPoint(99, 20) << QColor("#ff0000");
    QTest::newRow("first auto, first column") << QPoint(100, 20) << QColor("#00ff00");
    QTest::newRow("first auto, last column") << QPoint(149, 20) << QColor("#00ff00");
    QTest::newRow("second auto, first column") << QPoint(150, 20) << QColor("#0000ff");
    QTest::newRow("second auto, last column") << QPoint(299, 39) << QColor("#0000ff");
    QTest::newRow("right of the row") << QPoint(305, 20) << QColor("white");
    QTest::newRow("below the row") << QPoint(50, 45) << QColor("white");
    // Column from y 50: top [50, 120), splitter [120, 122), bottom [122, 192).
    QTest::newRow("top, first line") << QPoint(50, 50) << QColor("#ffff00");
    QTest::newRow("top, last line") << QPoint(50, 119) << QColor("#ffff00");
    QTest::newRow("bottom, first line") << QPoint(50, 122) << QColor("#ff00ff");
    QTest::newRow("bottom, last line") << QPoint(99, 191) << QColor("#ff00ff");
    QTest::newRow("below the column") << QPoint(50, 195) << QColor("white");
    QTest::newRow("right of the column") << QPoint(105, 100) << QColor("white");
}

void TestLayoutScreenshot::childrenAreDrawnWhereTheyWereLaidOut()
{
    QFETCH(QPoint, point);
    QFETCH(QColor, expected);
    QCOMPARE(QColor(shot_.pixel(point)), expected);
}

VELLORA_TEST_MAIN(TestLayoutScreenshot)

#include "tst_layoutscreenshot.moc"
