/*
 * Tests CursorArea inside a shown QQuickView that is loaded from the inline QML scene below. It
 * covers three things: how the item's integer cursor property maps onto the QQuickItem cursor
 * shape, when cursorChanged and the other change signals fire, and how setOnDesktop and
 * restoreOnDesktop push and pop application override cursors. An override cursor is either a plain
 * shape or a bitmap rendered from a QML delegate with a hot spot. init builds a new view for every
 * test function, and cleanup pops every override cursor still pushed before destroying the view,
 * so no state carries between tests. The scene root counts delegate instances in created and
 * destroyed, which several tests read back.
 */
#include "quickscene.h"
#include "testsupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>

#include <memory>

namespace {

// The outer area fills the window with WaitCursor, and the tested "area" covers (50, 50) to (100,
// 100). "plain" covers x 120 to 170 and sets no cursor. The components serve as delegates: square
// is solid red at 32x32, framed leaves transparent margins and has a half-opaque child, spilling
// has a child at a negative offset, notAnItem is a QtObject, empty has no size, and unfinished has
// an unset required property, so it cannot be created. setCursorTo and useDelegate assign through
// QML rather than through the C++ setters.
const QByteArray scene = R"(
import QtQuick
import Tovel 1.0
Item {
    id: root
    width: 200; height: 200
    property int created: 0
    property int destroyed: 0
    function setCursorTo(value) { area.cursor = value }
    CursorArea {
        id: outer
        objectName: "outer"
        anchors.fill: parent
        cursor: CursorArea.WaitCursor
        CursorArea {
            id: area
            objectName: "area"
            x: 50; y: 50; width: 50; height: 50
        }
        Item {
            objectName: "plain"
            x: 120; y: 50; width: 50; height: 50
        }
    }
    Component {
        id: square
        Rectangle {
            width: 32; height: 32; color: "red"
            Component.onCompleted: root.created++
            Component.onDestruction: root.destroyed++
        }
    }
    Component {
        id: framed
        Item {
            width: 32; height: 32
            Rectangle { x: 8; y: 8; width: 16; height: 16; color: "red" }
            Rectangle { x: 24; y: 0; width: 8; height: 8; color: "blue"; opacity: 0.5 }
        }
    }
    Component {
        id: spilling
        Item {
            width: 10; height: 10
            Rectangle { x: -6; y: -4; width: 4; height: 4; color: "blue" }
        }
    }
    Component {
        id: notAnItem
        QtObject {
            Component.onCompleted: root.created++
            Component.onDestruction: root.destroyed++
        }
    }
    Component {
        id: empty
        Item { }
    }
    Component {
        id: unfinished
        Item { required property int size }
    }
    function useDelegate(name) {
        var delegates = { "square": square, "framed": framed, "spilling": spilling,
                          "notAnItem": notAnItem, "empty": empty, "unfinished": unfinished }
        area.delegate = delegates[name]
    }
}
)";

} // namespace

// The cursor area in a real window: the item's own cursor, and the
// application's override cursors made from it or from a QML delegate.
class TestCursorArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialState();
    void cursorShapes_data();
    void cursorShapes();
    void cursorFromQmlDeclaration();
    void outOfRangeIgnored_data();
    void outOfRangeIgnored();
    void togglingEmitsEachTime();
    void defaultOnNewItemChangesNothing();
    void defaultHidesTheCursorBelow();
    void delegateAndHotSpotSetters();
    void desktopCursorWithoutDelegate();
    void desktopCursorsStack();
    void cursorDrawnByDelegate();
    void delegatePictureKeepsTransparency();
    void delegatePictureEnclosesChildren();
    void delegateInstanceDestroyed();
    void delegateWithoutPicture_data();
    void delegateWithoutPicture();

private:
    CursorArea *area() const;
    void useDelegate(const QString &name);

    std::unique_ptr<QQuickView> view_;
};

void TestCursorArea::initTestCase()
{
    // Runs once, before any scene is loaded, so CursorArea is known to QML when init loads the
    // scene.
    TovelTest::registerTypes();
}

void TestCursorArea::init()
{
    // A new view for each test function, so cursor, delegate, hot spot and counters all start from
    // the values the scene declares.
    view_ = std::make_unique<QQuickView>();
    // The loader's result is compared with an empty string, so any text it returns fails the test
    // and shows the error.
    QCOMPARE(TovelTest::loadScene(*view_, scene), QString());
    view_->show();
    // The hover tests need an exposed window, so that mouse moves reach the items and change the
    // window cursor.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
}

void TestCursorArea::cleanup()
{
    // Override cursors form a stack in QGuiApplication; popping until none is left keeps a failed
    // test's pushes out of the next test.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    view_.reset();
}

CursorArea *TestCursorArea::area() const
{
    // Looked up by objectName on every call, because the view and its items are recreated for each
    // test function.
    return TovelTest::findItem<CursorArea>(*view_, QStringLiteral("area"));
}

void TestCursorArea::useDelegate(const QString &name)
{
    // A QVERIFY failure in this helper returns only from the helper, so the calling test goes on
    // after a failed check here.
    QVERIFY(QMetaObject::invokeMethod(view_->rootObject(), "useDelegate",
                                      Q_ARG(QVariant, QVariant(name))));
    QVERIFY(area()->delegate());
}

void TestCursorArea::initialState()
{
    // An area made outside any scene shows the defaults: DefaultCursor, no delegate, hot spot (0,
    // 0), and an arrow as the underlying item cursor.
    CursorArea fresh;
    QCOMPARE(fresh.cursor(), CursorArea::DefaultCursor);
    QCOMPARE(fresh.delegate(), nullptr);
    QCOMPARE(fresh.hotX(), 0);
    QCOMPARE(fresh.hotY(), 0);
    QCOMPARE(fresh.QQuickItem::cursor().shape(), Qt::ArrowCursor);
}

void TestCursorArea::cursorShapes_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<Qt::CursorShape>("shape");

    // Each row pairs the integer QML would pass with the Qt shape it must produce; the rows cover
    // 1 through 8.
    QTest::newRow("ArrowCursor") << 1 << Qt::ArrowCursor;
    QTest::newRow("SizeHorCursor") << 2 << Qt::SizeHorCursor;
    QTest::newRow("SizeVerCursor") << 3 << Qt::SizeVerCursor;
    QTest::newRow("SizeAllCursor") << 4 << Qt::SizeAllCursor;
    QTest::newRow("SplitHCursor") << 5 << Qt::SplitHCursor;
    QTest::newRow("SplitVCursor") << 6 << Qt::SplitVCursor;
    QTest::newRow("WaitCursor") << 7 << Qt::WaitCursor;
    QTest::newRow("PointingHandCursor") << 8 << Qt::PointingHandCursor;
}

void TestCursorArea::cursorShapes()
{
    QFETCH(int, value);
    QFETCH(Qt::CursorShape, shape);

    // The area starts at DefaultCursor, so every row's value is a real change and must emit
    // exactly once.
    QSignalSpy changed(area(), &CursorArea::cursorChanged);
    QVERIFY(QMetaObject::invokeMethod(view_->rootObject(), "setCursorTo",
                                      Q_ARG(QVariant, QVariant(value))));

    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(area()->cursor()), value);
    QCOMPARE(area()->QQuickItem::cursor().shape(), shape);
}

void TestCursorArea::cursorFromQmlDeclaration()
{
    auto *outer = TovelTest::findItem<CursorArea>(*view_, QStringLiteral("outer"));
    QCOMPARE(outer->cursor(), CursorArea::WaitCursor);
    QCOMPARE(outer->QQuickItem::cursor().shape(), Qt::WaitCursor);
    QCOMPARE(outer->property("cursor").toInt(), 7);
}

void TestCursorArea::outOfRangeIgnored_data()
{
    QTest::addColumn<int>("value");

    // 9 lies one past the highest row of cursorShapes_data, and -1 and 1000 probe both ends of the
    // accepted range.
    QTest::newRow("one past the last") << 9;
    QTest::newRow("negative") << -1;
    QTest::newRow("far out") << 1000;
}

void TestCursorArea::outOfRangeIgnored()
{
    QFETCH(int, value);

    // A known value is set before the spy exists, so this setup change is not counted and an
    // ignored assignment shows as no change at all.
    area()->setCursor(CursorArea::SplitHCursor);
    QSignalSpy changed(area(), &CursorArea::cursorChanged);
    QVERIFY(QMetaObject::invokeMethod(view_->rootObject(), "setCursorTo",
                                      Q_ARG(QVariant, QVariant(value))));

    QCOMPARE(changed.count(), 0);
    QCOMPARE(area()->cursor(), CursorArea::SplitHCursor);
    QCOMPARE(area()->QQuickItem::cursor().shape(), Qt::SplitHCursor);
}

void TestCursorArea::togglingEmitsEachTime()
{
    QSignalSpy changed(area(), &CursorArea::cursorChanged);
    // Each alternation is a real change and counts; setting the current value again below adds
    // nothing.
    area()->setCursor(CursorArea::SplitHCursor);
    area()->setCursor(CursorArea::SplitVCursor);
    area()->setCursor(CursorArea::SplitHCursor);
    area()->setCursor(CursorArea::SplitVCursor);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(area()->QQuickItem::cursor().shape(), Qt::SplitVCursor);

    area()->setCursor(CursorArea::SplitVCursor);
    QCOMPARE(changed.count(), 4);
}

void TestCursorArea::defaultOnNewItemChangesNothing()
{
    // Already the value: the item keeps having no cursor of its own, so the
    // cursor of the area below shows through.
    QSignalSpy changed(area(), &CursorArea::cursorChanged);
    area()->setCursor(CursorArea::DefaultCursor);
    QCOMPARE(changed.count(), 0);

    // (70, 70) lies inside area, which has no cursor of its own, so the WaitCursor of outer shows;
    // QTRY waits until the window cursor catches up with the hover.
    QTest::mouseMove(view_.get(), QPoint(70, 70));
    QTRY_COMPARE(view_->cursor().shape(), Qt::WaitCursor);
}

void TestCursorArea::defaultHidesTheCursorBelow()
{
    // (140, 70) is over the plain item, which sets no cursor, so the cursor of outer shows there.
    QTest::mouseMove(view_.get(), QPoint(140, 70));
    QTRY_COMPARE(view_->cursor().shape(), Qt::WaitCursor);

    area()->setCursor(CursorArea::SplitHCursor);
    QTest::mouseMove(view_.get(), QPoint(70, 70));
    QTRY_COMPARE(view_->cursor().shape(), Qt::SplitHCursor);

    QSignalSpy changed(area(), &CursorArea::cursorChanged);
    // Going back to DefaultCursor after a real shape is a change that emits once and leaves an
    // arrow on the item. Unlike a fresh area, it now covers the cursor of outer at (75, 75).
    area()->setCursor(CursorArea::DefaultCursor);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(area()->QQuickItem::cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(view_.get(), QPoint(140, 70));
    QTRY_COMPARE(view_->cursor().shape(), Qt::WaitCursor);
    QTest::mouseMove(view_.get(), QPoint(75, 75));
    QTRY_COMPARE(view_->cursor().shape(), Qt::ArrowCursor);
}

void TestCursorArea::delegateAndHotSpotSetters()
{
    CursorArea *cursorArea = area();
    // A shape is set first, so the test can show that the delegate and hot-spot setters leave both
    // the shape and cursorChanged alone.
    cursorArea->setCursor(CursorArea::SizeAllCursor);
    QSignalSpy delegateChanged(cursorArea, &CursorArea::delegateChanged);
    QSignalSpy hotXChanged(cursorArea, &CursorArea::hotXChanged);
    QSignalSpy hotYChanged(cursorArea, &CursorArea::hotYChanged);
    QSignalSpy cursorChanged(cursorArea, &CursorArea::cursorChanged);

    useDelegate(QStringLiteral("square"));
    QCOMPARE(delegateChanged.count(), 1);
    // Assigning the same component again is no change and emits nothing.
    useDelegate(QStringLiteral("square"));
    QCOMPARE(delegateChanged.count(), 1);

    // setProperty returns true for an existing property even when the value is unchanged. hotX set
    // to 4 twice emits once; hotY set to 9 and then 10 emits twice.
    QVERIFY(cursorArea->setProperty("hotX", 4));
    QVERIFY(cursorArea->setProperty("hotX", 4));
    QVERIFY(cursorArea->setProperty("hotY", 9));
    QVERIFY(cursorArea->setProperty("hotY", 10));
    QCOMPARE(hotXChanged.count(), 1);
    QCOMPARE(hotYChanged.count(), 2);
    QCOMPARE(cursorArea->hotX(), 4);
    QCOMPARE(cursorArea->hotY(), 10);

    // Clearing the delegate with null counts as a change.
    cursorArea->setDelegate(nullptr);
    QCOMPARE(delegateChanged.count(), 2);

    QCOMPARE(cursorChanged.count(), 0);
    QCOMPARE(cursorArea->QQuickItem::cursor().shape(), Qt::SizeAllCursor);
}

void TestCursorArea::desktopCursorWithoutDelegate()
{
    area()->setCursor(CursorArea::SplitVCursor);
    // Called through the meta-object, as QML would call them. With no delegate, the pushed cursor
    // copies the item's current shape.
    QVERIFY(QMetaObject::invokeMethod(area(), "setOnDesktop"));

    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SplitVCursor);

    QVERIFY(QMetaObject::invokeMethod(area(), "restoreOnDesktop"));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestCursorArea::desktopCursorsStack()
{
    area()->setCursor(CursorArea::SplitVCursor);
    // Each setOnDesktop pushes the shape current at that moment, and each restore pops the top
    // one. The stack therefore unwinds as PointingHand, then SplitV, then nothing.
    area()->setOnDesktop();
    area()->setCursor(CursorArea::PointingHandCursor);
    area()->setOnDesktop();
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);

    area()->restoreOnDesktop();
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SplitVCursor);

    area()->restoreOnDesktop();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // One restore too many does no harm.
    area()->restoreOnDesktop();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestCursorArea::cursorDrawnByDelegate()
{
    // With a delegate, the pushed cursor is a bitmap of the delegate item. The hot spot comes from
    // hotX and hotY, and the square fills all 32x32 pixels, so corners and centre are red.
    useDelegate(QStringLiteral("square"));
    area()->setHotX(3);
    area()->setHotY(7);
    area()->setOnDesktop();

    const QCursor *cursor = QGuiApplication::overrideCursor();
    QVERIFY(cursor);
    QCOMPARE(cursor->shape(), Qt::BitmapCursor);
    QCOMPARE(cursor->hotSpot(), QPoint(3, 7));
    const QImage picture = cursor->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(32, 32));
    QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(picture.pixelColor(16, 16), QColor(Qt::red));
    QCOMPARE(picture.pixelColor(31, 31), QColor(Qt::red));

    // The item's own cursor is not touched.
    QCOMPARE(area()->QQuickItem::cursor().shape(), Qt::ArrowCursor);
}

void TestCursorArea::delegatePictureKeepsTransparency()
{
    useDelegate(QStringLiteral("framed"));
    // Converted to ARGB32, so alpha and colour reads work on a known layout whatever the pixmap's
    // native format is.
    const QImage picture =
            area()->cursorFromDelegate().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(picture.size(), QSize(32, 32));

    // (2, 30) lies outside both children of framed: red covers 8 to 24, blue covers x 24 to 32 and
    // y 0 to 8. It stays fully transparent, so the picture starts empty rather than filled.
    QCOMPARE(qAlpha(picture.pixel(2, 30)), 0);
    QCOMPARE(picture.pixelColor(16, 16), QColor(Qt::red));
    // Half-transparent blue over nothing.
    const QColor blended = picture.pixelColor(28, 4);
    // Blue at opacity 0.5 over transparency gives alpha near 128 with full blue; a margin of 2
    // allows for rounding.
    QVERIFY2(qAbs(blended.alpha() - 128) <= 2, qPrintable(blended.name(QColor::HexArgb)));
    QCOMPARE(blended.red(), 0);
    QCOMPARE(blended.green(), 0);
    QVERIFY2(blended.blue() >= 250, qPrintable(blended.name(QColor::HexArgb)));
}

void TestCursorArea::delegatePictureEnclosesChildren()
{
    // A child at (-6, -4) widens the picture to (-6, -4, 16, 14).
    useDelegate(QStringLiteral("spilling"));
    // The picture spans from (-6, -4) to (10, 10), giving 16x14. The item's own origin falls at
    // (6, 4) inside it, and the hot spot is checked to come back exactly as set.
    area()->setHotX(6);
    area()->setHotY(4);
    const QCursor cursor = area()->cursorFromDelegate();
    const QImage picture = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);

    QCOMPARE(picture.size(), QSize(16, 14));
    QCOMPARE(cursor.hotSpot(), QPoint(6, 4));
    QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(picture.pixelColor(3, 3), QColor(Qt::blue));
    // (5, 5) is past the 4x4 blue child and the item draws nothing itself, so it stays
    // transparent, as does the last pixel (15, 13).
    QCOMPARE(qAlpha(picture.pixel(5, 5)), 0);
    QCOMPARE(qAlpha(picture.pixel(15, 13)), 0);
}

void TestCursorArea::delegateInstanceDestroyed()
{
    useDelegate(QStringLiteral("square"));
    QObject *root = view_->rootObject();

    // setOnDesktop makes one instance and destroys it again before returning, so both counters are
    // already 1.
    area()->setOnDesktop();
    QCOMPARE(root->property("created").toInt(), 1);
    QCOMPARE(root->property("destroyed").toInt(), 1);

    // Each use makes a fresh instance.
    area()->cursorFromDelegate();
    // Both counters rise together to 2, so no instance is kept between uses.
    QCOMPARE(root->property("created").toInt(), 2);
    QCOMPARE(root->property("destroyed").toInt(), 2);
}

void TestCursorArea::delegateWithoutPicture_data()
{
    QTest::addColumn<QString>("delegate");
    QTest::addColumn<int>("instances");

    // The QtObject root is created and destroyed once without giving a picture. empty has no
    // counting handlers, so its 0 does not mean it was never made. unfinished cannot be created at
    // all.
    QTest::newRow("root is not an item") << "notAnItem" << 1;
    QTest::newRow("item without size") << "empty" << 0;
    QTest::newRow("instance cannot be made") << "unfinished" << 0;
}

void TestCursorArea::delegateWithoutPicture()
{
    QFETCH(QString, delegate);
    QFETCH(int, instances);

    useDelegate(delegate);
    // Every row still pushes a cursor, and it falls back to an arrow, the same shape the area's
    // own item cursor has here.
    area()->setOnDesktop();

    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    // Equal created and destroyed counts show that any instance made was also destroyed.
    QCOMPARE(view_->rootObject()->property("created").toInt(), instances);
    QCOMPARE(view_->rootObject()->property("destroyed").toInt(), instances);
}

VELLORA_TEST_MAIN(TestCursorArea)
#include "tst_cursorarea.moc"
