/*
 * Checks SceneUtils against Qt Quick scenes and detached item trees. It covers point queries that
 * list the items under a point topmost first, taking items out of a scene and moving them between
 * parents, mapping rectangles between items, rendering a scene to an image, forcing repaints,
 * mouse grabs, and z-ordered traversal with a PaintOrderFilter. init gives each test a new view
 * whose context exposes a SceneUtils object as "SceneUtils", so scene QML can call it, while most
 * tests call its static functions directly. Many queries share stackedScene; items are found by
 * object name and results compared as name lists through namesOf. Null and window-less inputs are
 * checked for empty or null results.
 */
#include "quickscene.h"
#include "sceneutils.h"
#include "testsupport.h"

#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <memory>

// An item that counts how often the scene graph asks it to paint.
class PaintCounter : public QQuickPaintedItem
{
    Q_OBJECT

public:
    explicit PaintCounter(QQuickItem *parent = nullptr) : QQuickPaintedItem(parent) { }

    // Counts each call; forceUpdateRepaints compares the count before and after asking for a
    // repaint.
    void paint(QPainter *painter) override
    {
        ++paints;
        painter->fillRect(boundingRect(), Qt::darkCyan);
    }

    int paints = 0;
};

namespace {

// Items stacked and nested in every way the point queries tell apart. Root
// children in paint order: lowered (z -1), back, front, hidden, transparent,
// clipper, scaled, rotated, outside, then raised (z 1).
const QByteArray stackedScene = R"(
import QtQuick
Item {
    id: root
    objectName: "root"
    width: 200; height: 200
    function namesAt(item, x, y) {
        return SceneUtils.getAllItemsInScene(item, x, y).map(function(o) { return o.objectName }).join(",")
    }
    function namesBelow(item, x, y) {
        return SceneUtils.getItemsBelow(item, x, y).map(function(o) { return o.objectName }).join(",")
    }
    Rectangle { objectName: "raised"; z: 1; x: 50; y: 50; width: 50; height: 50; color: "yellow" }
    Rectangle {
        objectName: "back"; width: 100; height: 100; color: "red"
        Rectangle { objectName: "backChild"; x: 10; y: 10; width: 30; height: 30; color: "lime" }
    }
    Rectangle { objectName: "front"; x: 20; y: 20; width: 100; height: 100; color: "blue" }
    Rectangle { objectName: "hidden"; visible: false; width: 230; height: 200 }
    Item {
        objectName: "transparent"; opacity: 0; width: 200; height: 200
        Item { objectName: "transparentChild"; width: 200; height: 200 }
    }
    Item {
        objectName: "clipper"; clip: true; x: 150; y: 150; width: 40; height: 40
        Item { objectName: "clipped"; x: -150; y: -150; width: 200; height: 200 }
    }
    Item { objectName: "scaled"; x: 150; y: 0; width: 20; height: 30; scale: 2; transformOrigin: Item.TopLeft }
    Item { objectName: "rotated"; x: 150; y: 100; width: 20; height: 20; rotation: 45 }
    Item { objectName: "outside"; x: -10; y: 190; width: 30; height: 30 }
    Item {
        objectName: "lowered"; z: -1; width: 200; height: 200
        Item { objectName: "loweredChild"; width: 60; height: 60 }
    }
}
)";

// Used on the QVariantList results of the point queries; each entry is read as a QObject pointer
// and reduced to its name.
QStringList namesOf(const QVariantList &items)
{
    QStringList names;
    for (const QVariant &item : items)
        names.append(item.value<QObject *>()->objectName());
    return names;
}

// The same reduction for the item lists that the paint-order functions return.
QStringList namesOf(const QList<QQuickItem *> &items)
{
    QStringList names;
    for (QQuickItem *item : items)
        names.append(item->objectName());
    return names;
}

// Creates a named child with the given z. The parent owns it, so the whole tree goes when the
// stack-allocated root does, and creation order sets sibling order.
QQuickItem *namedItem(const QString &name, QQuickItem *parent, qreal z = 0)
{
    auto *item = new QQuickItem(parent);
    item->setObjectName(name);
    item->setZ(z);
    return item;
}

// Takes items whose name starts with "keep" and walks into items whose name
// contains "Open".
class NameFilter : public PaintOrderFilter
{
public:
    // accept decides whether an item goes into the result and descend whether its children are
    // visited; the two are independent, so a skipped item can still be walked into and a kept one
    // left closed.
    bool accept(QQuickItem *item) override
    {
        return item->objectName().startsWith(QLatin1String("keep"));
    }
    bool descend(QQuickItem *item) override
    {
        return item->objectName().contains(QLatin1String("Open"));
    }
};

} // namespace

// The scene utilities on real Qt Quick windows, natively and from QML.
class TestSceneUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void getAllItemsInScene_data();
    void getAllItemsInScene();
    void getItemsBelow_data();
    void getItemsBelow();
    void pointQueriesOutsideAnyWindow();
    void pointQueriesFromQml();
    void takeItemFromScene();
    void takeItemWithoutScene();
    void reparentItem();
    void mappedBoundingRect_data();
    void mappedBoundingRect();
    void mappedBoundingRectFromQml();
    void sceneItemsBoundingRect();
    void sceneItemsBoundingRectWithoutScene();
    void imageOfShownScene();
    void imageOfHiddenSceneStartsAtOrigin();
    void imageOfHiddenSceneIsWholeWhateverTheWindowSize_data();
    void imageOfHiddenSceneIsWholeWhateverTheWindowSize();
    void imageWithoutScene();
    void forceUpdateRepaints();
    void grabMouseOfRawMouseArea();
    void grabMouseOfItemWhileAnEventIsDelivered();
    void grabMouseOfItemOutsideEventDelivery();
    void grabOfItemEndsWhenHidden();

    void paintOrderSortsByZ();
    void paintOrderKeepsOrderOfEqualZ();
    void paintOrderWithFilter();
    void paintOrderWithBaseFilterTakesNothing();
    void paintOrderNotRecursive();
    void paintOrderedItemsAt_data();
    void paintOrderedItemsAt();
    void paintOrderOfNull();

private:
    // Reset for each test; even tests that load no scene get a view, so the SceneUtils context
    // property exists.
    std::unique_ptr<QQuickView> view_;
};

// PaintCounter is registered under VelloraTest 1.0 so forceUpdateRepaints can create it from QML.
void TestSceneUtils::initTestCase()
{
    TovelTest::registerTypes();
    qmlRegisterType<PaintCounter>("VelloraTest", 1, 0, "PaintCounter");
}

// The SceneUtils object is a child of the view's engine and goes with the view in cleanup. Scenes
// are loaded by each test, because several tests use a scene of their own.
void TestSceneUtils::init()
{
    view_ = std::make_unique<QQuickView>();
    view_->rootContext()->setContextProperty(QStringLiteral("SceneUtils"),
                                             new SceneUtils(view_->engine()));
}

void TestSceneUtils::cleanup()
{
    view_.reset();
}

// Lists run topmost first. At (30, 30) in root, front covers the point, then backChild within
// back, then back and root; lowered has z -1, so it and its child come after root. The hidden,
// transparent and clipped items are left out.
void TestSceneUtils::getAllItemsInScene_data()
{
    QTest::addColumn<QString>("itemName");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nested, topmost first, negative z below the parent")
            << "root" << QPointF(30, 30)
            << QStringList{ "front", "backChild", "back", "root", "loweredChild", "lowered" };
    // (10, 10) in front is (30, 30) in the scene, so the list matches the first row; the item
    // given only sets the coordinate system.
    QTest::newRow("point in another item's coordinates")
            << "front" << QPointF(10, 10)
            << QStringList{ "front", "backChild", "back", "root", "loweredChild", "lowered" };
    // At (70, 70), raised with z 1 comes first; backChild (10..40) and loweredChild (0..60) do not
    // reach the point.
    QTest::newRow("positive z on top")
            << "root" << QPointF(70, 70)
            << QStringList{ "raised", "front", "back", "root", "lowered" };
    // (160, 160) lies in clipper (150..190), and clipped, which spans the whole scene, shows there
    // only through it.
    QTest::newRow("inside a clipping item")
            << "root" << QPointF(160, 160)
            << QStringList{ "clipped", "clipper", "root", "lowered" };
    // (5, 5) lies in clipped's rectangle but outside clipper, so clipped is left out; backChild
    // starts at 10 and front at 20.
    QTest::newRow("clipped away") << "root" << QPointF(5, 5)
                                  << QStringList{ "back", "root", "loweredChild", "lowered" };
    // scaled is 20 x 30 at (150, 0), doubled from its top-left corner to cover 150..190 by 0..60,
    // so (185, 55) is inside it only because of the scale.
    QTest::newRow("scaled item") << "root" << QPointF(185, 55)
                                 << QStringList{ "scaled", "root", "lowered" };
    // rotated turns 45 degrees about its centre (160, 110) into a diamond with half-diagonal 10·√2
    // ≈ 14.14. (147, 97) is inside the box around that shape, but |dx| + |dy| = 13 + 13 = 26 puts
    // it outside the diamond.
    QTest::newRow("corner of a rotated item's box is not in it")
            << "root" << QPointF(147, 97) << QStringList{ "root", "lowered" };
    // The centre (160, 110) lies inside the turned square.
    QTest::newRow("centre of a rotated item")
            << "root" << QPointF(160, 110) << QStringList{ "rotated", "root", "lowered" };
    // A point outside the root yields nothing at all, not even root or lowered.
    QTest::newRow("outside everything") << "root" << QPointF(500, 500) << QStringList();
}

// Each row loads the scene itself, because init built an empty view.
void TestSceneUtils::getAllItemsInScene()
{
    QFETCH(QString, itemName);
    QFETCH(QPointF, point);
    QFETCH(QStringList, expected);

    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    QQuickItem *item = TovelTest::findItem(*view_, itemName);
    QVERIFY(item);

    QCOMPARE(namesOf(SceneUtils::getAllItemsInScene(item, point.x(), point.y())), expected);
}

// Rows list only the items under the given one at the point, topmost first, without the item
// itself. An item that does not contain the point, is hidden, or sits in a parent with opacity 0
// gives an empty list, as does the last item in paint order.
void TestSceneUtils::getItemsBelow_data()
{
    QTest::addColumn<QString>("itemName");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("below a bottom item")
            << "back" << QPointF(30, 30) << QStringList{ "root", "loweredChild", "lowered" };
    QTest::newRow("below the topmost item")
            << "front" << QPointF(10, 10)
            << QStringList{ "backChild", "back", "root", "loweredChild", "lowered" };
    // (0, 0) in raised is (50, 50) in the scene: loweredChild (0..60) contains that point,
    // backChild (10..40) does not.
    QTest::newRow("below a raised item")
            << "raised" << QPointF(0, 0)
            << QStringList{ "front", "back", "root", "loweredChild", "lowered" };
    QTest::newRow("item not at the point") << "backChild" << QPointF(100, 100) << QStringList();
    QTest::newRow("hidden item") << "hidden" << QPointF(30, 30) << QStringList();
    QTest::newRow("item in a transparent parent")
            << "transparentChild" << QPointF(30, 30) << QStringList();
    QTest::newRow("bottom-most item") << "lowered" << QPointF(30, 30) << QStringList();
}

void TestSceneUtils::getItemsBelow()
{
    QFETCH(QString, itemName);
    QFETCH(QPointF, point);
    QFETCH(QStringList, expected);

    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    QQuickItem *item = TovelTest::findItem(*view_, itemName);
    QVERIFY(item);

    QCOMPARE(namesOf(SceneUtils::getItemsBelow(item, point.x(), point.y())), expected);
}

// Items without a window give empty results, and so does a null item.
void TestSceneUtils::pointQueriesOutsideAnyWindow()
{
    QQuickItem parent;
    parent.setSize(QSizeF(100, 100));
    QQuickItem *child = namedItem(QStringLiteral("child"), &parent);
    child->setSize(QSizeF(100, 100));

    QVERIFY(SceneUtils::getAllItemsInScene(child, 10, 10).isEmpty());
    QVERIFY(SceneUtils::getItemsBelow(child, 10, 10).isEmpty());
    QVERIFY(SceneUtils::getAllItemsInScene(nullptr, 10, 10).isEmpty());
    QVERIFY(SceneUtils::getItemsBelow(nullptr, 10, 10).isEmpty());
}

// The calls go through the scene's QML functions, so item and point arrive as script values; the
// fractional point 10.5 yields the same items as a whole one.
void TestSceneUtils::pointQueriesFromQml()
{
    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    QObject *root = view_->rootObject();
    QObject *front = TovelTest::findItem(*view_, QStringLiteral("front"));

    QVariant names;
    QVERIFY(QMetaObject::invokeMethod(root, "namesAt", Q_RETURN_ARG(QVariant, names),
                                      Q_ARG(QVariant, QVariant::fromValue(front)),
                                      Q_ARG(QVariant, 10), Q_ARG(QVariant, 10)));
    QCOMPARE(names.toString(), QStringLiteral("front,backChild,back,root,loweredChild,lowered"));

    QVERIFY(QMetaObject::invokeMethod(root, "namesBelow", Q_RETURN_ARG(QVariant, names),
                                      Q_ARG(QVariant, QVariant::fromValue(front)),
                                      Q_ARG(QVariant, 10.5), Q_ARG(QVariant, 10.5)));
    QCOMPARE(names.toString(), QStringLiteral("backChild,back,root,loweredChild,lowered"));
}

// Taking front out leaves it without parent or window, the other items stay, and a later query no
// longer finds it; a null item must be accepted without a crash.
void TestSceneUtils::takeItemFromScene()
{
    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    QQuickItem *front = TovelTest::findItem(*view_, QStringLiteral("front"));
    QVERIFY(front->window());

    SceneUtils::takeItemFromScene(front);
    QCOMPARE(front->parentItem(), nullptr);
    QCOMPARE(front->window(), nullptr);
    QVERIFY(!view_->contentItem()->childItems().isEmpty());
    QVERIFY(!namesOf(SceneUtils::getAllItemsInScene(view_->rootObject(), 30, 30))
                     .contains(QStringLiteral("front")));

    SceneUtils::takeItemFromScene(nullptr);
}

// Without a window the item is still detached from its parent.
void TestSceneUtils::takeItemWithoutScene()
{
    QQuickItem parent;
    QQuickItem *child = namedItem(QStringLiteral("child"), &parent);

    SceneUtils::takeItemFromScene(child);
    QCOMPARE(child->parentItem(), nullptr);
    QVERIFY(parent.childItems().isEmpty());
}

// front keeps its own x, y of (20, 20) under back, which sits at the origin, so its scene position
// stays (20, 20). A null parent detaches the item, and a null item leaves back under root.
void TestSceneUtils::reparentItem()
{
    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    QQuickItem *front = TovelTest::findItem(*view_, QStringLiteral("front"));
    QQuickItem *back = TovelTest::findItem(*view_, QStringLiteral("back"));

    SceneUtils::reparentItem(front, back);
    QCOMPARE(front->parentItem(), back);
    QCOMPARE(front->window(), view_.get());
    // The position stays that of the item in its new parent.
    QCOMPARE(front->mapToScene(QPointF(0, 0)), QPointF(20, 20));

    SceneUtils::reparentItem(front, nullptr);
    QCOMPARE(front->parentItem(), nullptr);
    QCOMPARE(front->window(), nullptr);

    SceneUtils::reparentItem(nullptr, back);
    QCOMPARE(back->parentItem(), view_->rootObject());
}

// The result is the source's rectangle, or the given one in source coordinates, mapped into the
// target as a bounding box. A default QRect means the source's whole rectangle, while a rectangle
// of zero width or height is still mapped. With no target the scene is used, and with no source
// the rectangle is read in scene coordinates; with neither source nor rectangle the result is an
// empty QRectF.
void TestSceneUtils::mappedBoundingRect_data()
{
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRectF>("expected");

    QTest::newRow("source's bounding rectangle") << "root"
                                                 << "front" << QRect() << QRectF(20, 20, 100, 100);
    QTest::newRow("nested source") << "root"
                                   << "backChild" << QRect() << QRectF(10, 10, 30, 30);
    // back at (0, 0), seen from front at (20, 20), lands at (-20, -20).
    QTest::newRow("into a sibling") << "front"
                                    << "back" << QRect() << QRectF(-20, -20, 100, 100);
    // (5, 5, 10, 10) in front shifts by front's (20, 20) to (25, 25, 10, 10).
    QTest::newRow("explicit rectangle") << "root"
                                        << "front" << QRect(5, 5, 10, 10) << QRectF(25, 25, 10, 10);
    QTest::newRow("zero height is still a rectangle")
            << "root"
            << "front" << QRect(0, 0, 10, 0) << QRectF(20, 20, 10, 0);
    QTest::newRow("zero width is still a rectangle")
            << "root"
            << "front" << QRect(0, 0, 0, 7) << QRectF(20, 20, 0, 7);
    // scaled's 20 x 30 doubles to 40 x 60 at its origin (150, 0).
    QTest::newRow("scaled source") << "root"
                                   << "scaled" << QRect() << QRectF(150, 0, 40, 60);
    // The box around a 20 x 20 square turned 45 degrees has half-width 10·√2 ≈ 14.14, centred on
    // (160, 110).
    const qreal half = 10 * std::sqrt(2.0);
    QTest::newRow("rotated source, box around the shape")
            << "root"
            << "rotated" << QRect() << QRectF(160 - half, 110 - half, 2 * half, 2 * half);
    QTest::newRow("no target maps into the scene")
            << ""
            << "backChild" << QRect() << QRectF(10, 10, 30, 30);
    // (30, 30, 10, 10) in scene coordinates is (10, 10, 10, 10) in front at (20, 20).
    QTest::newRow("no source takes the rectangle from the scene")
            << "front"
            << "" << QRect(30, 30, 10, 10) << QRectF(10, 10, 10, 10);
    QTest::newRow("no source and no rectangle") << "front"
                                                << "" << QRect() << QRectF();
    QTest::newRow("nothing at all") << ""
                                    << "" << QRect() << QRectF();
}

void TestSceneUtils::mappedBoundingRect()
{
    QFETCH(QString, targetName);
    QFETCH(QString, sourceName);
    QFETCH(QRect, rect);
    QFETCH(QRectF, expected);

    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    QQuickItem *target = targetName.isEmpty() ? nullptr : TovelTest::findItem(*view_, targetName);
    QQuickItem *source = sourceName.isEmpty() ? nullptr : TovelTest::findItem(*view_, sourceName);

    // The result is a QVariant; its type is checked before the value is read.
    const QVariant mapped = SceneUtils::mappedBoundingRect(target, source, rect);
    QCOMPARE(mapped.metaType(), QMetaType::fromType<QRectF>());
    const QRectF result = mapped.toRectF();
    // Compared with a tolerance because the rotated row involves square roots.
    QVERIFY2(qAbs(result.x() - expected.x()) < 1e-6 && qAbs(result.y() - expected.y()) < 1e-6
                     && qAbs(result.width() - expected.width()) < 1e-6
                     && qAbs(result.height() - expected.height()) < 1e-6,
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(result.x())
                                .arg(result.y())
                                .arg(result.width())
                                .arg(result.height())));
}

// QML calls with two and three arguments, so the rectangle argument is optional. source (20, 30,
// 40, 50) mapped into a root at the origin is unchanged, and Qt.rect(1, 2, 10, 0) shifts to (21,
// 32) with its zero height kept.
void TestSceneUtils::mappedBoundingRectFromQml()
{
    QCOMPARE(TovelTest::loadScene(*view_, R"(
import QtQuick
Item {
    width: 100; height: 100
    Item { id: source; x: 20; y: 30; width: 40; height: 50 }
    readonly property rect whole: SceneUtils.mappedBoundingRect(this, source)
    readonly property rect line: SceneUtils.mappedBoundingRect(this, source, Qt.rect(1, 2, 10, 0))
}
)"),
             QString());
    QObject *root = view_->rootObject();
    QCOMPARE(root->property("whole").toRectF(), QRectF(20, 30, 40, 50));
    QCOMPARE(root->property("line").toRectF(), QRectF(21, 32, 10, 0));
}

void TestSceneUtils::sceneItemsBoundingRect()
{
    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    // Any item of the scene gives the same box; backChild shows that it covers the whole scene,
    // not the item. outside starts at x -10 and ends at y 220, hidden ends at x 230, so the box
    // runs from (-10, 0) to (230, 220), i.e. 240 x 220.
    QQuickItem *backChild = TovelTest::findItem(*view_, QStringLiteral("backChild"));

    // "outside" reaches left and down, the hidden item right: hidden and
    // transparent items are items of the scene too.
    QCOMPARE(SceneUtils::sceneItemsBoundingRect(backChild), QRectF(-10, 0, 240, 220));
}

// With no window, or a null item, the result is a zero rectangle at the origin rather than the
// item's own size.
void TestSceneUtils::sceneItemsBoundingRectWithoutScene()
{
    QQuickItem detached;
    detached.setSize(QSizeF(50, 50));
    QCOMPARE(SceneUtils::sceneItemsBoundingRect(&detached), QRectF(0, 0, 0, 0));
    QCOMPARE(SceneUtils::sceneItemsBoundingRect(nullptr), QRectF(0, 0, 0, 0));
}

// The image covers the whole 200 x 200 scene in ARGB32, whichever item is given. Samples: (5, 5)
// only back (red), (15, 15) backChild, whose QML lime equals Qt::green, (30, 30) front (blue),
// (75, 75) raised (yellow), and (190, 190), where no coloured item lies, shows the window's white.
void TestSceneUtils::imageOfShownScene()
{
    QCOMPARE(TovelTest::loadScene(*view_, stackedScene), QString());
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));

    const QVariant taken = SceneUtils::takeImageFromScene(TovelTest::findItem(*view_, "front"));
    QCOMPARE(taken.metaType(), QMetaType::fromType<QImage>());
    const QImage image = taken.value<QImage>();
    QCOMPARE(image.size(), QSize(200, 200));
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    QCOMPARE(image.pixelColor(5, 5), QColor(Qt::red));
    QCOMPARE(image.pixelColor(15, 15), QColor(Qt::green));
    QCOMPARE(image.pixelColor(30, 30), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(75, 75), QColor(Qt::yellow));
    QCOMPARE(image.pixelColor(190, 190), QColor(Qt::white));
}

// The image has the items' size, 100 x 50, but starts at scene (0, 0): (5, 5) is background, (15,
// 15) is red, and the blue child from scene (90, 40) fills the image up to its last pixel (99,
// 49).
void TestSceneUtils::imageOfHiddenSceneStartsAtOrigin()
{
    // A window that is not shown, with every item inside (10, 10, 100, 50).
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(200, 100);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Rectangle { x: 10; y: 10; width: 100; height: 50; color: \"red\"\n"
                      "    Rectangle { x: 80; y: 30; width: 20; height: 20; color: \"blue\" }\n"
                      "}\n",
                      QUrl());
    // Held in a unique_ptr, which destroys it before the window and engine declared earlier.
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(item, qPrintable(component.errorString()));
    item->setParentItem(window.contentItem());
    QVERIFY(!window.isVisible());

    const QImage image = SceneUtils::takeImageFromScene(item.get()).value<QImage>();
    QCOMPARE(image.size(), QSize(100, 50));
    QCOMPARE(image.pixelColor(5, 5), QColor(Qt::white));
    QCOMPARE(image.pixelColor(15, 15), QColor(Qt::red));
    QCOMPARE(image.pixelColor(95, 45), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(99, 49), QColor(Qt::blue));
    item->setParentItem(nullptr);
}

// Window sizes smaller than, equal to zero and larger than the items; the image is expected to be
// the same for all of them.
void TestSceneUtils::imageOfHiddenSceneIsWholeWhateverTheWindowSize_data()
{
    QTest::addColumn<QSize>("windowSize");

    QTest::newRow("50 x 50") << QSize(50, 50);
    QTest::newRow("7 x 3") << QSize(7, 3);
    QTest::newRow("no size") << QSize(0, 0);
    QTest::newRow("larger than the items") << QSize(300, 200);
}

void TestSceneUtils::imageOfHiddenSceneIsWholeWhateverTheWindowSize()
{
    QFETCH(QSize, windowSize);

    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(windowSize);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "Rectangle { x: 10; y: 10; width: 100; height: 50; color: \"red\"\n"
                      "    Rectangle { x: 80; y: 30; width: 20; height: 20; color: \"blue\" }\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(item, qPrintable(component.errorString()));
    item->setParentItem(window.contentItem());
    // Saved so the test can check that rendering puts the content item back where it was.
    const QPointF contentPosition = window.contentItem()->position();

    const QImage image = SceneUtils::takeImageFromScene(item.get()).value<QImage>();
    QCOMPARE(image.size(), QSize(100, 50));
    // Every pixel is checked: white left of x 10 or above y 10, blue from (90, 40) on, red in
    // between; e.g. (50, 20) is red, (95, 45) blue and (5, 30) white.
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            QColor expected = Qt::white;
            if (x >= 10 && y >= 10)
                expected = x >= 90 && y >= 40 ? Qt::blue : Qt::red;
            if (image.pixelColor(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3")
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixelColor(x, y).name(QColor::HexArgb))));
        }
    }
    // The window is left as it was (a platform window is at least 1 x 1).
    if (!windowSize.isEmpty())
        QCOMPARE(window.size(), windowSize);
    QCOMPARE(window.contentItem()->position(), contentPosition);
    QVERIFY(!window.isVisible());
    item->setParentItem(nullptr);
}

// A window-less item, or null, gives a QVariant that still holds a QImage, but a null one.
void TestSceneUtils::imageWithoutScene()
{
    QQuickItem detached;
    detached.setSize(QSizeF(50, 50));
    QVariant taken = SceneUtils::takeImageFromScene(&detached);
    QCOMPARE(taken.metaType(), QMetaType::fromType<QImage>());
    QVERIFY(taken.value<QImage>().isNull());
    QVERIFY(SceneUtils::takeImageFromScene(nullptr).value<QImage>().isNull());
}

// PaintCounter shows whether forceUpdate, called through the scene's repaint function, makes the
// item paint again.
void TestSceneUtils::forceUpdateRepaints()
{
    QCOMPARE(TovelTest::loadScene(*view_,
                                  "import QtQuick\n"
                                  "import VelloraTest 1.0\n"
                                  "Item { width: 100; height: 100\n"
                                  "    PaintCounter { objectName: \"counter\"; width: 50; "
                                  "height: 50 }\n"
                                  "    function repaint(item) { SceneUtils.forceUpdate(item) }\n"
                                  "}\n"),
             QString());
    auto *counter = TovelTest::findItem<PaintCounter>(*view_, QStringLiteral("counter"));
    QVERIFY(counter);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    QTRY_VERIFY(counter->paints >= 1);
    // Any paint still pending is done first: a frame asked for now brings
    // every item update asked for before it to the scene.
    QSignalSpy swapped(view_.get(), &QQuickWindow::frameSwapped);
    view_->update();
    QVERIFY(swapped.wait(10000));
    // Read after the frame swap, so any paint asked for earlier is already counted in the
    // baseline.
    const int before = counter->paints;

    QVERIFY(QMetaObject::invokeMethod(view_->rootObject(), "repaint",
                                      Q_ARG(QVariant, QVariant::fromValue(counter))));
    // Waits up to 10 s for at least one paint beyond the baseline.
    QTRY_VERIFY_WITH_TIMEOUT(counter->paints > before, 10000);

    // Null and a plain Item root must be accepted without a crash.
    SceneUtils::forceUpdate(nullptr);
    SceneUtils::forceUpdate(view_->rootObject());
}

// For a RawMouseArea, the SceneUtils grab functions give it the area's own grab and take it back;
// both must accept null.
void TestSceneUtils::grabMouseOfRawMouseArea()
{
    QCOMPARE(TovelTest::loadScene(*view_,
                                  "import QtQuick\n"
                                  "import Tovel 1.0\n"
                                  "Item { width: 100; height: 100\n"
                                  "    RawMouseArea { objectName: \"raw\" }\n"
                                  "}\n"),
             QString());
    auto *raw = TovelTest::findItem<RawMouseArea>(*view_, QStringLiteral("raw"));
    QVERIFY(raw);

    SceneUtils::grabMouse(raw);
    QVERIFY(raw->hasMouseGrab());
    SceneUtils::ungrabMouse(raw);
    QVERIFY(!raw->hasMouseGrab());

    SceneUtils::grabMouse(nullptr);
    SceneUtils::ungrabMouse(nullptr);
}

void TestSceneUtils::grabMouseOfItemWhileAnEventIsDelivered()
{
    // The window's own grab can only be taken while it delivers an event:
    // here a press on one mouse area hands the grab to another.
    QCOMPARE(TovelTest::loadScene(*view_, R"(
import QtQuick
Item {
    width: 200; height: 100
    MouseArea { objectName: "starter"; width: 100; height: 100
        onPressed: SceneUtils.grabMouse(taker)
    }
    MouseArea { id: taker; objectName: "taker"; x: 100; width: 100; height: 100
        property int moves: 0
        onPositionChanged: moves++
    }
}
)"),
             QString());
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    auto *taker = TovelTest::findItem(*view_, QStringLiteral("taker"));

    // The press lands on starter at (50, 50), whose handler hands the window's grab to taker;
    // taker then gets the move to (60, 50) although that point lies outside it.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(view_->mouseGrabberItem(), taker);
    QTest::mouseMove(view_.get(), QPoint(60, 50));
    QTRY_VERIFY(taker->property("moves").toInt() >= 1);

    // Ungrabbing clears the window's grabber; the release then ends the press.
    SceneUtils::ungrabMouse(taker);
    QCOMPARE(view_->mouseGrabberItem(), nullptr);
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(60, 50));
}

void TestSceneUtils::grabMouseOfItemOutsideEventDelivery()
{
    // Qt 6 ignores the window's own grab outside event delivery; the item
    // still gets every mouse event of the window until it lets go.
    QCOMPARE(TovelTest::loadScene(*view_, R"(
import QtQuick
Item {
    width: 200; height: 100
    MouseArea { objectName: "other"; width: 100; height: 100
        property int presses: 0
        onPressed: presses++
    }
    MouseArea { id: taker; objectName: "taker"; x: 100; width: 100; height: 100
        property int presses: 0
        property int moves: 0
        property int releases: 0
        property point lastPress
        onPressed: (mouse) => { presses++; lastPress = Qt.point(mouse.x, mouse.y) }
        onPositionChanged: moves++
        onReleased: releases++
    }
}
)"),
             QString());
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    auto *taker = TovelTest::findItem(*view_, QStringLiteral("taker"));
    auto *other = TovelTest::findItem(*view_, QStringLiteral("other"));

    SceneUtils::grabMouse(taker);
    // The press at window (30, 40) goes to taker, which sits at x 100 and so reads it as (30 -
    // 100, 40) = (-70, 40); other, under the point, sees nothing.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTest::mouseMove(view_.get(), QPoint(40, 40));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(40, 40));
    QTRY_COMPARE(taker->property("releases").toInt(), 1);
    QCOMPARE(taker->property("presses").toInt(), 1);
    QVERIFY(taker->property("moves").toInt() >= 1);
    // In the taker's own coordinates: left of it.
    QCOMPARE(taker->property("lastPress").toPointF(), QPointF(-70, 40));
    QCOMPARE(other->property("presses").toInt(), 0);

    // After letting go, the same press reaches other, and taker's count stays at 1.
    SceneUtils::ungrabMouse(taker);
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTRY_COMPARE(other->property("presses").toInt(), 1);
    QCOMPARE(taker->property("presses").toInt(), 1);
}

void TestSceneUtils::grabOfItemEndsWhenHidden()
{
    QCOMPARE(TovelTest::loadScene(*view_, R"(
import QtQuick
Item {
    width: 200; height: 100
    MouseArea { objectName: "other"; width: 100; height: 100
        property int presses: 0
        onPressed: presses++
    }
    MouseArea { objectName: "taker"; x: 100; width: 100; height: 100
        property int presses: 0
        onPressed: presses++
    }
}
)"),
             QString());
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    auto *taker = TovelTest::findItem(*view_, QStringLiteral("taker"));
    auto *other = TovelTest::findItem(*view_, QStringLiteral("other"));

    // Hiding the item ends its grab: the click at (30, 40) reaches other, and taker counts
    // nothing.
    SceneUtils::grabMouse(taker);
    taker->setVisible(false);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTRY_COMPARE(other->property("presses").toInt(), 1);
    QCOMPARE(taker->property("presses").toInt(), 0);

    // Showing it again does not bring the grab back.
    taker->setVisible(true);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(30, 40));
    QTRY_COMPARE(other->property("presses").toInt(), 2);
    QCOMPARE(taker->property("presses").toInt(), 0);
}

// Each item comes before its children, siblings are sorted by z from low to high, and each child
// is followed by its own subtree; the overload with true gives the same list. Under minusOneChild,
// early (z -5) comes before late (z 0) although it was created later.
void TestSceneUtils::paintOrderSortsByZ()
{
    QQuickItem root;
    QQuickItem *zero = namedItem(QStringLiteral("zero"), &root, 0);
    namedItem(QStringLiteral("zeroChild"), zero);
    QQuickItem *one = namedItem(QStringLiteral("one"), &root, 1);
    namedItem(QStringLiteral("oneChild"), one);
    QQuickItem *minusOne = namedItem(QStringLiteral("minusOne"), &root, -1);
    QQuickItem *minusOneChild = namedItem(QStringLiteral("minusOneChild"), minusOne);
    // Below a child its own children are sorted too.
    namedItem(QStringLiteral("late"), minusOneChild, 0);
    namedItem(QStringLiteral("early"), minusOneChild, -5);

    const QStringList expected{ "minusOne", "minusOneChild", "early", "late",
                                "zero",     "zeroChild",     "one",   "oneChild" };
    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&root, nullptr)), expected);
    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&root, true, nullptr)), expected);
}

// Equal z keeps creation order: zeroA, zeroB, zeroC, then oneA, oneB. With all z equal, the list
// is exactly the creation order c, a, b.
void TestSceneUtils::paintOrderKeepsOrderOfEqualZ()
{
    QQuickItem root;
    namedItem(QStringLiteral("oneA"), &root, 1);
    namedItem(QStringLiteral("zeroA"), &root, 0);
    namedItem(QStringLiteral("oneB"), &root, 1);
    namedItem(QStringLiteral("zeroB"), &root, 0);
    namedItem(QStringLiteral("zeroC"), &root, 0);

    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&root, nullptr)),
             QStringList({ "zeroA", "zeroB", "zeroC", "oneA", "oneB" }));

    QQuickItem flat;
    namedItem(QStringLiteral("c"), &flat);
    namedItem(QStringLiteral("a"), &flat);
    namedItem(QStringLiteral("b"), &flat);
    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&flat, nullptr)),
             QStringList({ "c", "a", "b" }));
}

// skipOpen (z -1) comes first in paint order but is not kept; its name contains Open, so keepDeep
// below it is reached. keepOpen is kept and opened, giving keepInner but not skipInner; keepClosed
// is kept but not opened, so keepUnseen is never visited.
void TestSceneUtils::paintOrderWithFilter()
{
    QQuickItem root;
    QQuickItem *keepOpen = namedItem(QStringLiteral("keepOpen"), &root);
    namedItem(QStringLiteral("keepInner"), keepOpen);
    namedItem(QStringLiteral("skipInner"), keepOpen);
    QQuickItem *keepClosed = namedItem(QStringLiteral("keepClosed"), &root);
    namedItem(QStringLiteral("keepUnseen"), keepClosed);
    QQuickItem *skipOpen = namedItem(QStringLiteral("skipOpen"), &root, -1);
    namedItem(QStringLiteral("keepDeep"), skipOpen);

    NameFilter filter;
    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&root, &filter)),
             QStringList({ "keepDeep", "keepOpen", "keepInner", "keepClosed" }));
}

// With the base PaintOrderFilter the result is empty, even though the tree has two levels.
void TestSceneUtils::paintOrderWithBaseFilterTakesNothing()
{
    QQuickItem root;
    namedItem(QStringLiteral("child"), namedItem(QStringLiteral("parent"), &root));

    PaintOrderFilter filter;
    QVERIFY(SceneUtils::paintOrderedItems(&root, &filter).isEmpty());
}

// With false only direct children are listed, sorted by z: second (1) before first (2). The filter
// is not consulted then, so even one that takes nothing yields both.
void TestSceneUtils::paintOrderNotRecursive()
{
    QQuickItem root;
    namedItem(QStringLiteral("grandchild"), namedItem(QStringLiteral("first"), &root, 2));
    namedItem(QStringLiteral("second"), &root, 1);

    // Neither filtered nor walked into.
    PaintOrderFilter takesNothing;
    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&root, false, &takesNothing)),
             QStringList({ "second", "first" }));
    QCOMPARE(namesOf(SceneUtils::paintOrderedItems(&root, false, nullptr)),
             QStringList({ "second", "first" }));
}

// Only descendants of the given item that contain the point, in paint order; the item itself is
// never listed.
void TestSceneUtils::paintOrderedItemsAt_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QStringList>("expected");

    // (15, 15) lies in a (0..50) and in a1 (10..20 in a's coordinates).
    QTest::newRow("nested") << QPointF(15, 15) << QStringList{ "a", "a1" };
    // (55, 5) lies outside a but inside a2 at 52..62, because a does not clip.
    QTest::newRow("child outside its parent") << QPointF(55, 5) << QStringList{ "a2" };
    QTest::newRow("other child") << QPointF(70, 70) << QStringList{ "b" };
    // (55, 55) lies in the gap between a and b, inside root alone.
    QTest::newRow("nothing but the item itself") << QPointF(55, 55) << QStringList();
}

void TestSceneUtils::paintOrderedItemsAt()
{
    QFETCH(QPointF, point);
    QFETCH(QStringList, expected);

    QQuickItem root;
    root.setSize(QSizeF(100, 100));
    QQuickItem *a = namedItem(QStringLiteral("a"), &root);
    a->setSize(QSizeF(50, 50));
    QQuickItem *a1 = namedItem(QStringLiteral("a1"), a);
    a1->setPosition(QPointF(10, 10));
    a1->setSize(QSizeF(10, 10));
    // Sticks out of its parent, which does not clip.
    QQuickItem *a2 = namedItem(QStringLiteral("a2"), a);
    a2->setPosition(QPointF(52, 0));
    a2->setSize(QSizeF(10, 10));
    QQuickItem *b = namedItem(QStringLiteral("b"), &root);
    b->setPosition(QPointF(60, 60));
    b->setSize(QSizeF(40, 40));

    QCOMPARE(namesOf(SceneUtils::paintOrderedItemsAt(&root, point)), expected);
}

// Null inputs give empty lists. zValueLessThan is strict, so an item is not less than itself, as a
// sort comparator needs.
void TestSceneUtils::paintOrderOfNull()
{
    QVERIFY(SceneUtils::paintOrderedItems(nullptr, nullptr).isEmpty());
    QVERIFY(SceneUtils::paintOrderedItems(nullptr, false, nullptr).isEmpty());
    QVERIFY(SceneUtils::paintOrderedItemsAt(nullptr, QPointF()).isEmpty());

    QQuickItem low;
    low.setZ(1);
    QQuickItem high;
    high.setZ(2);
    QVERIFY(SceneUtils::zValueLessThan(&low, &high));
    QVERIFY(!SceneUtils::zValueLessThan(&high, &low));
    QVERIFY(!SceneUtils::zValueLessThan(&low, &low));
}

VELLORA_TEST_MAIN(TestSceneUtils)
#include "tst_sceneutils.moc"
