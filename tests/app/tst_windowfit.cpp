// The window on the screen: the real program on a private X display whose
// available area the test sets as a desktop's panels do. Its first size fits
// that area, its size and place come back at the next start (fitted to a
// smaller area when the screen has shrunk), a narrow window still shows the
// whole transport, and the tab in use stays when the layout switches between
// wide and narrow.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QProcess>

using namespace VelloraTest;

class TestWindowFit : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void firstSizeFitsTheAvailableArea();
    void comesBackWhereItWasLeft();
    void narrowWindowShowsTheWholeTransport_data();
    void narrowWindowShowsTheWholeTransport();
    void keepsTheTabWhenTheLayoutSwitches_data();
    void keepsTheTabWhenTheLayoutSwitches();
};

void TestWindowFit::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    // A few tracks, so that the window shows a list and no message about an
    // empty collection covers it.
    QVERIFY(copyFixtures());
}

void TestWindowFit::cleanup()
{
    setWorkArea(QRect());
}

// On a first start the window is as large as it likes to be (1200 by 800)
// only where the screen's available area has room for it; on a desktop whose
// panels leave 700 pixels of height it would hide its bottom, the status line,
// behind them.
void TestWindowFit::firstSizeFitsTheAvailableArea()
{
    const QRect area(0, 30, 1600, 700);
    QVERIFY(setWorkArea(area));
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    QTRY_VERIFY2_WITH_TIMEOUT(area.contains(window.geometry()),
                              qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                 .arg(window.geometry().x())
                                                 .arg(window.geometry().y())
                                                 .arg(window.geometry().width())
                                                 .arg(window.geometry().height())),
                              10000);
    // As large as the area lets it be, and no larger than it likes.
    QCOMPARE(window.geometry().size(), QSize(1200, 700));
    quit(player);
}

// The size and place the user gave the window are there again at the next
// start; a screen that has become smaller since gets a window that fits it.
void TestWindowFit::comesBackWhereItWasLeft()
{
    const QRect left(150, 100, 900, 560);
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
        window.move(left.x(), left.y());
        window.resize(left.width(), left.height());
        QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), left, 10000);
        quit(player);
    }
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
        QCOMPARE(window.geometry(), left);
        quit(player);
    }
    const QRect smaller(0, 0, 800, 500);
    QVERIFY(setWorkArea(smaller));
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), smaller, 10000);
    quit(player);
}

void TestWindowFit::narrowWindowShowsTheWholeTransport_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("480") << 480;
    // The narrowest the window lets itself be made.
    QTest::newRow("360") << 360;
}

// In a narrow window every part of the transport shows whole, inside the
// window's margin, without covering another.
void TestWindowFit::narrowWindowShowsTheWholeTransport()
{
    QFETCH(int, width);
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    window.resize(width, 800);
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry().size(), QSize(width, 800), 10000);
    QVERIFY(listItems(window));
    const QStringList parts = { QStringLiteral("previousButton"), QStringLiteral("playPauseButton"),
                                QStringLiteral("nextButton"),     QStringLiteral("shuffleButton"),
                                QStringLiteral("repeatButton"),   QStringLiteral("volumeSlider"),
                                QStringLiteral("elapsedTime"),    QStringLiteral("seekBar"),
                                QStringLiteral("totalTime") };
    // The transport keeps a margin of 8 pixels from the window's edges; the
    // list of items shows only what is inside the window, so a part that
    // sticks out would end at its edge.
    const int margin = 8;
    for (const QString &part : parts) {
        const QRect shown = item(part);
        QVERIFY2(!shown.isEmpty(),
                 qPrintable(part + QStringLiteral(" missing in: ") + lastItems()));
        QVERIFY2(shown.left() >= margin && shown.x() + shown.width() <= width - margin,
                 qPrintable(QStringLiteral("%1 at %2..%3")
                                    .arg(part)
                                    .arg(shown.left())
                                    .arg(shown.x() + shown.width())));
        for (const QString &other : parts) {
            QVERIFY2(other == part || !shown.intersects(item(other)),
                     qPrintable(part + QStringLiteral(" covers ") + other));
        }
    }
    // Sliders that can still be used.
    QVERIFY2(item(QStringLiteral("volumeSlider")).width() >= 80,
             qPrintable(QString::number(item(QStringLiteral("volumeSlider")).width())));
    QVERIFY2(item(QStringLiteral("seekBar")).width() >= 150,
             qPrintable(QString::number(item(QStringLiteral("seekBar")).width())));
    window.resize(1200, 800);
    quit(player);
}

void TestWindowFit::keepsTheTabWhenTheLayoutSwitches_data()
{
    QTest::addColumn<QString>("tab");
    // An item that shows only on that tab's page.
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("fromWidth");
    QTest::addColumn<int>("toWidth");
    QTest::newRow("Queue, wide to narrow")
            << QStringLiteral("Queue") << QStringLiteral("queueList") << 1200 << 600;
    QTest::newRow("Albums, wide to narrow")
            << QStringLiteral("Albums") << QStringLiteral("albumGrid") << 1200 << 600;
    QTest::newRow("Queue, narrow to wide")
            << QStringLiteral("Queue") << QStringLiteral("queueList") << 600 << 1200;
    QTest::newRow("Albums, narrow to wide")
            << QStringLiteral("Albums") << QStringLiteral("albumGrid") << 600 << 1200;
}

void TestWindowFit::keepsTheTabWhenTheLayoutSwitches()
{
    QFETCH(QString, tab);
    QFETCH(QString, page);
    QFETCH(int, fromWidth);
    QFETCH(int, toWidth);

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    window.resize(fromWidth, 800);
    QVERIFY(waitForItem(window, QStringLiteral("tab:") + tab));
    window.click(item(QStringLiteral("tab:") + tab));
    QVERIFY(waitForItem(window, page));
    QVERIFY(item(QStringLiteral("collectionList")).isEmpty());

    window.resize(toWidth, 800);
    QVERIFY(listItems(window));
    QVERIFY2(!item(page).isEmpty(), qPrintable(lastItems()));
    QVERIFY2(item(QStringLiteral("collectionList")).isEmpty(), qPrintable(lastItems()));
    // Back to the tracks for the rows that follow, which the next start
    // would show anyway.
    window.click(item(QStringLiteral("tab:Tracks")));
    QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
    window.resize(1200, 800);
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
