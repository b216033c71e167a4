/*
 * Checks what TovelTest::initializeEngine gives a QML engine: which Tovel 1.0 names can be
 * declared, which can only be held, and which context properties each engine gets, with their
 * class and parent. It also checks the NativeDialogs enum values, the import path and two image
 * providers. Per-engine objects are children of their engine, differ between two engines and die
 * with it. PerformanceDataManager and ProgressManager are shared between engines and outlive them.
 * Many cases build a scene through createIn, which returns the component's errors as a string that
 * is empty on success.
 */
#include "declarativedebug.h"
#include "engineutils.h"
#include "imageutils.h"
#include "performancedata.h"
#include "progresscontext.h"
#include "progressmanager.h"
#include "quickscene.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickImageProvider>

#include <memory>

// The plug-in as a QML engine sees it: the types a scene that imports
// "Tovel" 1.0 can declare or only hold, and the context properties and image
// providers each engine gets.
class TestTovelPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void declarableTypes_data();
    void declarableTypes();
    void anonymousTypesCannotBeDeclared_data();
    void anonymousTypesCannotBeDeclared();
    void objectPropertiesHoldLibraryObjects();
    void qtTimerFires();
    void rawMouseAreaHandlersReadTheirEvent();
    void contextProperties_data();
    void contextProperties();
    void nativeDialogsByName();
    void importPathAndImageProviders();
    void secondEngineGetsItsOwnObjects();
    void destroyingTheEngineDestroysItsObjects();
};

void TestTovelPlugin::initTestCase()
{
    // Done once before the first case, so whatever it sets up exists before any engine in this
    // file is initialized.
    TovelTest::plugin();
}

namespace {

// Creates the QML text in a fresh engine set up by the plug-in; the errors,
// or an empty string.
QString createIn(QQmlEngine &engine, const QByteArray &qml,
                 std::unique_ptr<QObject> *object = nullptr)
{
    QQmlComponent component(&engine);
    // A file: URL rather than an empty one gives the component a local base URL to resolve
    // relative references against.
    component.setData(qml, QUrl(QStringLiteral("file:///scene.qml")));
    // A null result means creation failed; without an out-slot the object is destroyed on return,
    // so only its errors matter.
    std::unique_ptr<QObject> created(component.create());
    if (!created)
        return component.errorString();
    if (object)
        *object = std::move(created);
    return QString();
}

} // namespace

// type is the QML name and className the C++ class passed to inherits; they differ only for
// QtTimer, which must be a QTimer.
void TestTovelPlugin::declarableTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("className");

    QTest::newRow("BinaryFileDownloader") << "BinaryFileDownloader"
                                          << "BinaryFileDownloader";
    QTest::newRow("SettingsGroup") << "SettingsGroup"
                                   << "SettingsGroup";
    QTest::newRow("FileScanner") << "FileScanner"
                                 << "FileScanner";
    QTest::newRow("CursorArea") << "CursorArea"
                                << "CursorArea";
    QTest::newRow("TouchDetector") << "TouchDetector"
                                   << "TouchDetector";
    QTest::newRow("RawMouseArea") << "RawMouseArea"
                                  << "RawMouseArea";
    QTest::newRow("ImageRenderSurface") << "ImageRenderSurface"
                                        << "ImageRenderSurface";
    QTest::newRow("QtTimer") << "QtTimer"
                             << "QTimer";
    QTest::newRow("SortFilterModel") << "SortFilterModel"
                                     << "SortFilterModel";
}

void TestTovelPlugin::declarableTypes()
{
    QFETCH(QString, type);
    QFETCH(QString, className);

    QQmlEngine engine;
    TovelTest::initializeEngine(&engine);
    std::unique_ptr<QObject> root;
    // The object is created as a property value, not a child item, so non-visual types can be
    // declared too; for FileScanner the text reads Item { property QtObject made: FileScanner {}
    // }.
    const QByteArray qml = "import QtQuick 2.0\nimport Tovel 1.0\nItem { property QtObject made: "
            + type.toUtf8() + " {} }\n";
    QCOMPARE(createIn(engine, qml, &root), QString());
    auto *made = root->property("made").value<QObject *>();
    QVERIFY(made);
    // inherits walks the meta-object chain, so a subclass of className passes as well.
    QVERIFY(made->inherits(className.toLatin1().constData()));
}

void TestTovelPlugin::anonymousTypesCannotBeDeclared_data()
{
    QTest::addColumn<QString>("type");

    // Names a script can hold or use but never instantiate; each must fail to declare.
    const char *names[] = { "DeclarativeMouseEvent", "PerformanceData", "PerformanceDataAspect",
                            "PerformanceDataDetail", "ProgressManager", "ProgressContext",
                            "DeclarativeKeyEvent",   "KeyEventFilter",  "DeclarativeDebug",
                            "QAbstractItemModel",    "EngineUtils" };
    for (const char *name : names)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestTovelPlugin::anonymousTypesCannotBeDeclared()
{
    QFETCH(QString, type);

    QQmlEngine engine;
    TovelTest::initializeEngine(&engine);
    const QString errors = createIn(
            engine, "import QtQuick 2.0\nimport Tovel 1.0\nItem { " + type.toUtf8() + " {} }\n");
    // Only the "is not a type" wording passes, so a scene that fails for another reason still
    // fails the case.
    QVERIFY2(errors.contains(QStringLiteral("is not a type")), qPrintable(errors));
}

void TestTovelPlugin::objectPropertiesHoldLibraryObjects()
{
    QQmlEngine engine;
    TovelTest::initializeEngine(&engine);
    // progress is declared before root, so root is destroyed first and held never outlives the
    // object it points at.
    ProgressContext progress(nullptr, QStringLiteral("Scanning"), 2);
    engine.rootContext()->setContextProperty(QStringLiteral("aContext"), &progress);
    std::unique_ptr<QObject> root;
    // One scene holds a C++ context object, the two shared objects and per-engine objects by their
    // context names, and reads a class name through ObjectUtils.
    QCOMPARE(createIn(engine, R"(
import QtQuick 2.0
import Tovel 1.0
Item {
    property QtObject held: aContext
    property QtObject manager: PerformanceDataManager
    property QtObject debug: Debug
    property QtObject engineUtils: EngineUtils
    property string heldClass: ObjectUtils.className(held)
}
)",
                      &root),
             QString());
    QCOMPARE(root->property("heldClass").toString(), QStringLiteral("ProgressContext"));
    // The scene's manager is the very pointer instance() returns, not a copy per engine.
    QCOMPARE(root->property("manager").value<QObject *>(), PerformanceDataManager::instance());
    QVERIFY(qobject_cast<DeclarativeDebug *>(root->property("debug").value<QObject *>()));
    QVERIFY(qobject_cast<EngineUtils *>(root->property("engineUtils").value<QObject *>()));
}

void TestTovelPlugin::qtTimerFires()
{
    QQmlEngine engine;
    TovelTest::initializeEngine(&engine);
    std::unique_ptr<QObject> root;
    QCOMPARE(createIn(engine, R"(
import QtQuick 2.0
import Tovel 1.0
Item {
    property int fired: 0
    QtTimer { id: timer; interval: 10; singleShot: true; onTimeout: fired++ }
    Component.onCompleted: timer.start()
}
)",
                      &root),
             QString());
    // QTRY_COMPARE spins the event loop while polling, so the 10 ms timer can fire; exactly 1
    // shows singleShot stopped it after one timeout.
    QTRY_COMPARE(root->property("fired").toInt(), 1);
}

void TestTovelPlugin::rawMouseAreaHandlersReadTheirEvent()
{
    QQuickView view;
    // The view's own engine is initialized before the scene loads, so ObjectUtils is defined when
    // the handler runs.
    TovelTest::initializeEngine(view.engine());
    QCOMPARE(TovelTest::loadScene(view, R"(
import QtQuick 2.0
import Tovel 1.0
Item {
    width: 100; height: 100
    property string seen
    RawMouseArea {
        objectName: "raw"; width: 100; height: 100
        onPressed: (mouse) => { seen = ObjectUtils.className(mouse) + " " + mouse.x + "," + mouse.y }
    }
}
)"),
             QString());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *raw = TovelTest::findItem<RawMouseArea>(view, QStringLiteral("raw"));
    QVERIFY(raw);
    // Grabbing the mouse makes the view deliver the press to this item.
    raw->grabMouse();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(12, 34));
    // The area fills the root at 0,0, so item and window coordinates agree and a press at (12, 34)
    // reads "DeclarativeMouseEvent 12,34".
    QTRY_COMPARE(view.rootObject()->property("seen").toString(),
                 QStringLiteral("DeclarativeMouseEvent 12,34"));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(12, 34));
}

void TestTovelPlugin::contextProperties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // true for objects each engine owns as their parent, false for the two process-wide managers.
    QTest::addColumn<bool>("childOfEngine");

    QTest::newRow("FsUtils") << "FsUtils"
                             << "FileSystemUtils" << true;
    QTest::newRow("ObjectUtils") << "ObjectUtils"
                                 << "ObjectUtils" << true;
    QTest::newRow("ColorUtils") << "ColorUtils"
                                << "ColorUtils" << true;
    QTest::newRow("GraphicsUtils") << "GraphicsUtils"
                                   << "GraphicsUtils" << true;
    QTest::newRow("ImageUtils") << "ImageUtils"
                                << "ImageUtils" << true;
    QTest::newRow("SceneUtils") << "SceneUtils"
                                << "SceneUtils" << true;
    QTest::newRow("DateTimeUtils") << "DateTimeUtils"
                                   << "DateTimeUtils" << true;
    QTest::newRow("NetworkUtils") << "NetworkUtils"
                                  << "NetworkUtils" << true;
    // The context name and the class name differ here, as they do for FsUtils and Debug.
    QTest::newRow("CookieJar") << "CookieJar"
                               << "CookieJarInterface" << true;
    QTest::newRow("NativeDialogs") << "NativeDialogs"
                                   << "NativeDialogs" << true;
    QTest::newRow("Debug") << "Debug"
                           << "DeclarativeDebug" << true;
    QTest::newRow("PerformanceDataManager") << "PerformanceDataManager"
                                            << "PerformanceDataManager" << false;
    QTest::newRow("ProgressManager") << "ProgressManager"
                                     << "ProgressManager" << false;
    QTest::newRow("EngineUtils") << "EngineUtils"
                                 << "EngineUtils" << true;
}

void TestTovelPlugin::contextProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(bool, childOfEngine);

    QQmlEngine engine;
    TovelTest::initializeEngine(&engine);
    // Resolved from a component's own context, as scenes see them.
    std::unique_ptr<QObject> root;
    QCOMPARE(createIn(engine,
                      "import QtQuick 2.0\nItem { property QtObject found: " + name.toUtf8()
                              + "; property string className: ObjectUtils.className(found) }\n",
                      &root),
             QString());
    auto *found = root->property("found").value<QObject *>();
    QVERIFY(found);
    QCOMPARE(root->property("className").toString(), className);
    // The parent comparison is a bool, so each row demands either ownership by this engine or its
    // absence.
    QCOMPARE(found->parent() == &engine, childOfEngine);
}

void TestTovelPlugin::nativeDialogsByName()
{
    QQmlEngine first;
    QQmlEngine second;
    TovelTest::initializeEngine(&first);
    TovelTest::initializeEngine(&second);
    // Both engines must pass, each with its own NativeDialogs object carrying the enum and the
    // question method.
    for (QQmlEngine *engine : { &first, &second }) {
        std::unique_ptr<QObject> root;
        QCOMPARE(createIn(*engine,
                          "import QtQuick 2.0\nimport Tovel 1.0\n"
                          "Item { property QtObject found: NativeDialogs\n"
                          "  property int noButton: NativeDialogs.NoButton\n"
                          "  property int yesNo: NativeDialogs.Yes | NativeDialogs.No\n"
                          "  property int cancel: NativeDialogs.Cancel\n"
                          "  property int restoreDefaults: NativeDialogs.RestoreDefaults\n"
                          "  property bool callable: typeof NativeDialogs.question === 'function' "
                          "}\n",
                          &root),
                 QString());
        // The engine's own object, under the name with and without the import.
        QCOMPARE(root->property("found").value<QObject *>(),
                 engine->rootContext()
                         ->contextProperty(QStringLiteral("NativeDialogs"))
                         .value<QObject *>());
        QCOMPARE(root->property("noButton").toInt(), 0);
        // The flags are separate bits, so or-ing Yes and No gives 16384 | 65536 = 81920, the same
        // as their sum.
        QCOMPARE(root->property("yesNo").toInt(), 16384 | 65536);
        QCOMPARE(root->property("cancel").toInt(), 4194304);
        QCOMPARE(root->property("restoreDefaults").toInt(), 134217728);
        QVERIFY(root->property("callable").toBool());
    }
    // NativeDialogs is only a context object: declaring it as a type must produce errors.
    QVERIFY(!createIn(first, "import Tovel 1.0\nNativeDialogs {}\n").isEmpty());
}

void TestTovelPlugin::importPathAndImageProviders()
{
    QQmlEngine engine;
    TovelTest::initializeEngine(&engine);
    // Either spelling of the resource root counts; the failure message lists every import path.
    QVERIFY2(engine.importPathList().contains(QStringLiteral(":/"))
                     || engine.importPathList().contains(QStringLiteral("qrc:/")),
             qPrintable(engine.importPathList().join(QLatin1Char(' '))));
    for (const char *id : { "base64", "filtered" }) {
        QQmlImageProviderBase *provider = engine.imageProvider(QString::fromLatin1(id));
        QVERIFY2(provider, id);
        // Both providers must hand back images rather than pixmaps or textures.
        QCOMPARE(provider->imageType(), QQmlImageProviderBase::Image);
    }
}

void TestTovelPlugin::secondEngineGetsItsOwnObjects()
{
    QQmlEngine first;
    QQmlEngine second;
    TovelTest::initializeEngine(&first);
    TovelTest::initializeEngine(&second);
    for (const char *name : { "ColorUtils", "Debug", "EngineUtils", "CookieJar" }) {
        QObject *a =
                first.rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject *>();
        QObject *b =
                second.rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject *>();
        // Each engine must have its own object under every one of these names, parented to that
        // engine.
        QVERIFY2(a && b && a != b, name);
        QCOMPARE(a->parent(), &first);
        QCOMPARE(b->parent(), &second);
    }
    for (const char *name : { "PerformanceDataManager", "ProgressManager" }) {
        // The QVariants compare equal only when both engines hold the same object.
        QCOMPARE(first.rootContext()->contextProperty(QString::fromLatin1(name)),
                 second.rootContext()->contextProperty(QString::fromLatin1(name)));
    }
    // The filtered provider is also made per engine, not shared.
    QVERIFY(first.imageProvider(QStringLiteral("filtered"))
            != second.imageProvider(QStringLiteral("filtered")));
}

void TestTovelPlugin::destroyingTheEngineDestroysItsObjects()
{
    // Made on the heap so reset() can destroy it in the middle of the case.
    auto engine = std::make_unique<QQmlEngine>();
    TovelTest::initializeEngine(engine.get());
    // QPointer turns null when its object is deleted, which shows whether the engine's destruction
    // took these objects with it.
    QPointer<QObject> imageUtils =
            engine->rootContext()->contextProperty(QStringLiteral("ImageUtils")).value<QObject *>();
    QPointer<QObject> debug =
            engine->rootContext()->contextProperty(QStringLiteral("Debug")).value<QObject *>();
    QVERIFY(imageUtils && debug);
    engine.reset();
    QVERIFY(!imageUtils);
    QVERIFY(!debug);
    // The shared managers must survive any one engine, since later engines reuse them.
    QVERIFY(PerformanceDataManager::instance());
    QVERIFY(ProgressManager::instance());
}

VELLORA_TEST_MAIN(TestTovelPlugin)
#include "tst_tovelplugin.moc"
