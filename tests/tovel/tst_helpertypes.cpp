/*
 * Tests two QML helper types, the Time stopwatch and GraphicsInfoItem, both through QML after the
 * same registration start-up performs and as plain C++ objects. QML snippets are built through
 * create() in a local QQmlEngine. Their functions are reached with QMetaObject::invokeMethod or
 * QQmlExpression. GraphicsInfoItem is painted onto real devices (image, picture, PDF), onto a fake
 * device whose engine reports any chosen QPaintEngine::Type, and inside a shown QQuickWindow.
 * After each paint, its graphicsSystem() map must describe the engine of the last painter used.
 */
#include "graphicsinfoitem.h"
#include "qdeclarativetime.h"
#include "testsupport.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QPicture>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// A paint engine that reports a chosen type and draws nothing, standing in
// for the engines of other platforms (X11, OpenGL, OpenVG ...).
class TypedPaintEngine : public QPaintEngine
{
public:
    // AllFeatures makes QPainter pass every call straight to this engine instead of emulating
    // unsupported operations on top of it.
    explicit TypedPaintEngine(Type type) : QPaintEngine(AllFeatures), type_(type) { }

    // begin must succeed; otherwise the painter stays inactive and graphicsInfoOfOtherEngines
    // fails its isActive check.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override { }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    // Each fill primitive counts as a drawing, whichever one QPainter picks for the item's square,
    // so drawnRects > 0 shows that paint reached the engine. Pixmap draws are not counted.
    void drawRects(const QRectF *, int) override { ++drawnRects; }
    void drawRects(const QRect *, int) override { ++drawnRects; }
    void drawPath(const QPainterPath &) override { ++drawnRects; }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { ++drawnRects; }
    Type type() const override { return type_; }

    int drawnRects = 0;

private:
    Type type_;
};

class TypedPaintDevice : public QPaintDevice
{
public:
    // Each device owns one engine, of the type the test row asks for.
    explicit TypedPaintDevice(QPaintEngine::Type type) : engine_(type) { }
    ~TypedPaintDevice() override = default;

    // paintEngine() is const yet hands out a writable engine, which is why the member is mutable.
    QPaintEngine *paintEngine() const override { return &engine_; }
    int drawnRects() const { return engine_.drawnRects; }

protected:
    // Reports a 20×20 device at 96 dpi with 32-bit depth and a pixel ratio of 1, which is enough
    // for QPainter to begin on it; any other metric answers 0.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 20;
        case PdmWidthMM:
        case PdmHeightMM:
            return 5;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // With a ratio of 1, the scaled form is just the scale factor itself.
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    mutable TypedPaintEngine engine_;
};

// Calls graphicsSystem() through the meta-object, so it works on an item known only as a QObject
// read from a QML property. If the call cannot be made, the returned map stays empty.
QVariantMap graphicsSystemOf(QObject *item)
{
    QVariantMap result;
    QMetaObject::invokeMethod(item, "graphicsSystem", Q_RETURN_ARG(QVariantMap, result));
    return result;
}

} // namespace

class TestHelperTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void timeCountsFromCreation();
    void timeRestarts_data();
    void timeRestarts();

    void graphicsInfoBeforePainting();
    void graphicsInfoOfPaintEngines_data();
    void graphicsInfoOfPaintEngines();
    void graphicsInfoPaintsARedSquare();
    void graphicsInfoOfOtherEngines_data();
    void graphicsInfoOfOtherEngines();
    void graphicsInfoInAScene();

private:
    std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml);
};

void TestHelperTypes::initTestCase()
{
    // As the program's start-up registers them, next to the player's types.
    qmlRegisterType<QDeclarativeTime>("net.nimbrel.vellor", 1, 0, "Time");
    qmlRegisterType<GraphicsInfoItem>("net.nimbrel.vellor", 1, 0, "GraphicsInfoItem");
}

// Builds one object from inline QML with no base URL. The caller owns the result. If the text does
// not compile, the caller gets null and a warning listing the errors is printed. Each test
// declares the engine before the object so that the engine outlives it.
std::unique_ptr<QObject> TestHelperTypes::create(QQmlEngine &engine, const QByteArray &qml)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errorString();
    return object;
}

void TestHelperTypes::timeCountsFromCreation()
{
    QQmlEngine engine;
    QElapsedTimer outside;
    outside.start();
    // The outside clock starts before the Time object exists, so its reading is always at least as
    // large as the stopwatch's.
    std::unique_ptr<QObject> time = create(engine, R"(
        import QtQml
        import net.nimbrel.vellor 1.0
        Time {
            function stopwatch() { return elapsed() }
            function kind() { return typeof elapsed() }
        }
    )");
    QVERIFY(time);
    // Reads elapsed() through a QML function to check the value as scripts see it.
    const auto elapsed = [&] {
        QVariant result;
        QMetaObject::invokeMethod(time.get(), "stopwatch", Q_RETURN_ARG(QVariant, result));
        return result.toInt();
    };
    QVariant kind;
    QMetaObject::invokeMethod(time.get(), "kind", Q_RETURN_ARG(QVariant, kind));
    // elapsed() must reach scripts as a JavaScript number, not as a string or an object.
    QCOMPARE(kind.toString(), QStringLiteral("number"));

    // Started at creation: never ahead of a clock started just before it,
    // and running.
    const int first = elapsed();
    QVERIFY(first >= 0);
    QVERIFY(first <= outside.elapsed());
    // QTRY_VERIFY keeps processing events and re-checking until 30 ms have passed or its timeout
    // runs out.
    QTRY_VERIFY(elapsed() >= 30);
    QVERIFY(elapsed() <= outside.elapsed());
}

void TestHelperTypes::timeRestarts_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("start") << "start()";
    QTest::newRow("restart") << "restart()";
}

void TestHelperTypes::timeRestarts()
{
    QFETCH(QString, call);
    QQmlEngine engine;
    std::unique_ptr<QObject> time = create(engine, R"(
        import QtQml
        import net.nimbrel.vellor 1.0
        Time {}
    )");
    QVERIFY(time);
    auto *stopwatch = qobject_cast<QDeclarativeTime *>(time.get());
    QVERIFY(stopwatch);
    // The stopwatch runs for at least 50 ms first, so a call that failed to reset it would read 50
    // or more while the outside clock, started later, reads less.
    QTRY_VERIFY(stopwatch->elapsed() >= 50);

    QElapsedTimer outside;
    outside.start();
    // The comma expression runs in the Time object's own context with that object as scope, so
    // start() or restart() and elapsed() resolve to its methods. The expression yields the reading
    // taken right after the reset.
    QQmlExpression script(qmlContext(time.get()), time.get(), call + QStringLiteral(", elapsed()"));
    const int afterwards = script.evaluate().toInt();
    QVERIFY(!script.hasError());
    // Restarted after the outside clock: it cannot show more than that one.
    QVERIFY2(afterwards <= outside.elapsed(), qPrintable(QString::number(afterwards)));
    QVERIFY(afterwards >= 0);
}

void TestHelperTypes::graphicsInfoBeforePainting()
{
    QQmlEngine engine;
    std::unique_ptr<QObject> object = create(engine, R"(
        import QtQuick
        import net.nimbrel.vellor 1.0
        GraphicsInfoItem {
            function describe() {
                var info = graphicsSystem()
                return info.type + " " + info.name + " " + width + "x" + height
            }
        }
    )");
    QVERIFY(object);
    QVariant description;
    QMetaObject::invokeMethod(object.get(), "describe", Q_RETURN_ARG(QVariant, description));
    // Before any paint there is no engine to describe: the map holds 1000 and "unknown", and the
    // item has no size.
    QCOMPARE(description.toString(), QStringLiteral("1000 unknown 0x0"));

    auto *item = qobject_cast<QQuickItem *>(object.get());
    // A QQuickItem without this flag gets no scene-graph node and is never drawn, which
    // graphicsInfoInAScene relies on.
    QVERIFY(item->flags() & QQuickItem::ItemHasContents);
}

void TestHelperTypes::graphicsInfoOfPaintEngines_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    // The expected type is the engine's QPaintEngine::Type as an int; only some engines also have
    // a name.
    QTest::newRow("image") << "image" << 10 << "raster";
    QTest::newRow("picture") << "picture" << 8 << "unknown";
    QTest::newRow("pdf") << "pdf" << 12 << "unknown";
}

void TestHelperTypes::graphicsInfoOfPaintEngines()
{
    QFETCH(QString, device);
    QFETCH(int, type);
    QFETCH(QString, name);

    QTemporaryDir dir;
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPicture picture;
    QPdfWriter pdf(dir.filePath(QStringLiteral("info.pdf")));
    // All three devices exist on every row; the row's string picks the one that is painted.
    QPaintDevice *paintDevice = device == QLatin1String("image")
            ? static_cast<QPaintDevice *>(&image)
            : device == QLatin1String("picture") ? static_cast<QPaintDevice *>(&picture)
                                                 : static_cast<QPaintDevice *>(&pdf);

    GraphicsInfoItem item;
    {
        // The painter ends with its scope before the map is read, so the information recorded by
        // paint() persists without an active painter.
        QPainter painter(paintDevice);
        item.paint(&painter);
    }
    const QVariantMap info = item.graphicsSystem();
    // The map holds exactly two keys, type and name.
    QCOMPARE(info.size(), 2);
    QCOMPARE(info.value(QStringLiteral("type")).toInt(), type);
    QCOMPARE(info.value(QStringLiteral("name")).toString(), name);

    // The last painter counts.
    QImage other(20, 20, QImage::Format_RGB32);
    // A second paint onto a raster image replaces whatever engine was recorded before, such as the
    // PDF or picture one.
    QPainter painter(&other);
    item.paint(&painter);
    QCOMPARE(item.graphicsSystem().value(QStringLiteral("name")).toString(),
             QStringLiteral("raster"));
}

void TestHelperTypes::graphicsInfoPaintsARedSquare()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    // The background is opaque blue, so every pixel the item does not touch can be told apart from
    // the red.
    image.fill(qRgba(0, 0, 255, 255));
    GraphicsInfoItem item;
    {
        QPainter painter(&image);
        item.paint(&painter);
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The item must paint an opaque red 10×10 square at the origin and leave every other
            // pixel untouched.
            const QRgb expected = x < 10 && y < 10 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 255, 255);
            QCOMPARE(image.pixel(x, y), expected);
        }
    }
}

void TestHelperTypes::graphicsInfoOfOtherEngines_data()
{
    QTest::addColumn<int>("engineType");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    // Numbers as the interface knows them; PostScript (6) no longer exists.
    QTest::newRow("X11") << int(QPaintEngine::X11) << 0 << "x11";
    QTest::newRow("Windows") << int(QPaintEngine::Windows) << 1 << "windows";
    QTest::newRow("QuickDraw") << int(QPaintEngine::QuickDraw) << 2 << "quickdraw";
    QTest::newRow("CoreGraphics") << int(QPaintEngine::CoreGraphics) << 3 << "coregraphics";
    QTest::newRow("MacPrinter") << int(QPaintEngine::MacPrinter) << 4 << "unknown";
    QTest::newRow("QWindowSystem") << int(QPaintEngine::QWindowSystem) << 5 << "qws";
    QTest::newRow("OpenGL") << int(QPaintEngine::OpenGL) << 7 << "opengl";
    QTest::newRow("Picture") << int(QPaintEngine::Picture) << 8 << "unknown";
    QTest::newRow("SVG") << int(QPaintEngine::SVG) << 9 << "unknown";
    // Raster is 10 and is named "raster", matching the image row of graphicsInfoOfPaintEngines.
    QTest::newRow("Raster") << int(QPaintEngine::Raster) << 10 << "raster";
    QTest::newRow("Direct3D") << int(QPaintEngine::Direct3D) << 11 << "direct3d";
    QTest::newRow("Pdf") << int(QPaintEngine::Pdf) << 12 << "unknown";
    QTest::newRow("OpenVG") << int(QPaintEngine::OpenVG) << 13 << "openvg";
    QTest::newRow("OpenGL2") << int(QPaintEngine::OpenGL2) << 14 << "opengl2";
    QTest::newRow("PaintBuffer") << int(QPaintEngine::PaintBuffer) << 15 << "paintbuffer";
    QTest::newRow("Blitter") << int(QPaintEngine::Blitter) << 16 << "unknown";
    QTest::newRow("Direct2D") << int(QPaintEngine::Direct2D) << 17 << "unknown";
    // User and MaxUser, the bounds for custom engines, report their number but no name.
    QTest::newRow("User") << int(QPaintEngine::User) << 50 << "unknown";
    QTest::newRow("MaxUser") << int(QPaintEngine::MaxUser) << 100 << "unknown";
}

void TestHelperTypes::graphicsInfoOfOtherEngines()
{
    QFETCH(int, engineType);
    QFETCH(int, type);
    QFETCH(QString, name);

    // The row's number is cast back to the enum type that the fake engine reports.
    TypedPaintDevice device(static_cast<QPaintEngine::Type>(engineType));
    GraphicsInfoItem item;
    {
        QPainter painter(&device);
        QVERIFY(painter.isActive());
        item.paint(&painter);
    }
    // This shows that paint() really drew through the fake engine rather than only reading its
    // type.
    QVERIFY(device.drawnRects() > 0);
    const QVariantMap info = item.graphicsSystem();
    QCOMPARE(info.value(QStringLiteral("type")).toInt(), type);
    QCOMPARE(info.value(QStringLiteral("name")).toString(), name);
}

void TestHelperTypes::graphicsInfoInAScene()
{
    QQuickWindow window;
    window.resize(40, 40);
    QQmlEngine engine;
    std::unique_ptr<QObject> root = create(engine, R"(
        import QtQuick
        import net.nimbrel.vellor 1.0
        Rectangle {
            property alias info: info
            width: 40; height: 40
            color: "white"
            GraphicsInfoItem { id: info; width: 20; height: 20 }
        }
    )");
    QVERIFY(root);
    auto *rootItem = qobject_cast<QQuickItem *>(root.get());
    // Parenting to the content item puts the Rectangle into the window's scene, while root keeps
    // ownership of the QML object.
    rootItem->setParentItem(window.contentItem());
    auto *info = root->property("info").value<QObject *>();
    // The window is not shown yet, so the item has not been painted and still reports the 1000
    // seen before any painting.
    QCOMPARE(graphicsSystemOf(info).value(QStringLiteral("type")).toInt(), 1000);

    window.show();
    // Waits until the window is exposed before grabbing it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A null grab would mean the scene could not be read back into an image.
    const QImage grabbed = window.grabWindow();
    QVERIFY(!grabbed.isNull());
    // Pixel (5, 5) lies inside the item's red square.
    QCOMPARE(QColor(grabbed.pixel(5, 5)), QColor(255, 0, 0));
    // Only the 10 × 10 square is painted, the rest of the item stays clear.
    QCOMPARE(QColor(grabbed.pixel(15, 15)), QColor(Qt::white));
    // Pixel (30, 30) lies outside the 20×20 item and shows the Rectangle's white.
    QCOMPARE(QColor(grabbed.pixel(30, 30)), QColor(Qt::white));

    const QVariantMap system = graphicsSystemOf(info);
    // Once the scene has painted the item, it reports the raster engine, type 10.
    QCOMPARE(system.value(QStringLiteral("type")).toInt(), 10);
    QCOMPARE(system.value(QStringLiteral("name")).toString(), QStringLiteral("raster"));
}

VELLORA_TEST_MAIN(TestHelperTypes)
#include "tst_helpertypes.moc"
