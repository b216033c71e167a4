/*
 * Tests the script-side Debug object, which writes entry, exit and print lines into the process
 * trace, and the cache-clearing calls of EngineUtils. initTestCase writes Main.qml into a
 * temporary directory and routes trace output to captureLine, so each written line lands in
 * capturedLines. Each test function gets a new engine with tracing on, and cleanup turns tracing
 * off before the engine goes. Checks compare only body() of each line. The trace's indent is
 * process-wide, so every script entry is paired with a leave before a test ends.
 */
#include "debugtrace.h"
#include "declarativedebug.h"
#include "engineutils.h"
#include "testsupport.h"
#include "tovelengine.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QPixmapCache>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

namespace {

// A global, because the output callback is a plain function with no context to carry a list; init
// clears it.
QStringList capturedLines;

void captureLine(const QString &line)
{
    capturedLines.append(line);
}

// The script of the tests: its functions sit on fixed lines, which the
// trace lines name. traced() is on line 6.
const char scriptScene[] = "import QtQuick 2.0\n" // 1
                           "Item {\n" // 2
                           "    property string note\n" // 3
                           "    function enter() { Debug.enterMethod() }\n" // 4
                           "    function leave() { Debug.exitMethod() }\n" // 5
                           "    function traced(a, b) {\n" // 6
                           "        Debug.enterMethod(note)\n" // 7
                           "        Debug.print(\"inside \" + a + b)\n" // 8
                           "        Debug.exitMethod(note)\n" // 9
                           "    }\n" // 10
                           "    function say(text) { Debug.print(text) }\n" // 11
                           "}\n";

// The part of a trace line after the thread name and ": ".
QString body(const QString &line)
{
    // When ": " is missing, indexOf gives -1, so mid(1) drops just the first character.
    return line.mid(line.indexOf(QLatin1String(": ")) + 2);
}

} // namespace

// Script debug lines written through the library's "Debug" object into the
// trace, captured by the trace's output callback, and the engine utilities.
class TestDeclarativeDebug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void silentWhileSwitchedOff_data();
    void silentWhileSwitchedOff();
    void entryAndExitLinesNameTheScriptFunction_data();
    void entryAndExitLinesNameTheScriptFunction();
    void unbalancedEntriesDeepenTheIndent();
    void outputEnabledNotifiesOnChange();
    void scriptWithoutSlashInItsName();
    void entryFromNativeCodeWritesNothing();

    void engineUtilsClearComponentCache();
    void engineUtilsClearCaches();

private:
    std::unique_ptr<QObject> load(const QString &fileName);

    QTemporaryDir dir_;
    std::unique_ptr<QQmlEngine> engine_;
};

void TestDeclarativeDebug::initTestCase()
{
    // The directory must exist before Main.qml can be written into it; every later load reads from
    // it.
    QVERIFY(dir_.isValid());
    QVERIFY(VelloraTest::writeFile(dir_.filePath(QStringLiteral("Main.qml")), scriptScene));
    // These trace settings are process-wide and set once for the whole run; without timestamps,
    // lines can be compared as exact strings.
    setDebugOutputCallback(captureLine);
    setDebugTimestampsEnabled(false);
    setDebugSilenceThreshold(0);
}

void TestDeclarativeDebug::init()
{
    engine_ = std::make_unique<QQmlEngine>();
    // The tests later fetch Debug and EngineUtils from the root context, so this setup must
    // publish both.
    TovelTest::initializeEngine(engine_.get());
    setDebugTraceEnabled(true);
    // Cleared after the engine is built, so only lines written during the test itself are
    // compared.
    capturedLines.clear();
}

void TestDeclarativeDebug::cleanup()
{
    setDebugTraceEnabled(false);
    engine_.reset();
}

std::unique_ptr<QObject> TestDeclarativeDebug::load(const QString &fileName)
{
    // On failure, root is null and the component's errors are printed; each caller checks the
    // pointer with QVERIFY.
    QQmlComponent component(engine_.get(), QUrl::fromLocalFile(dir_.filePath(fileName)));
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        qWarning("%s", qPrintable(component.errorString()));
    return root;
}

void TestDeclarativeDebug::silentWhileSwitchedOff_data()
{
    QTest::addColumn<bool>("trace");
    QTest::addColumn<bool>("outputEnabled");

    // The three rows cover every case with a switch off; output appears only when trace and
    // outputEnabled are both on.
    QTest::newRow("trace off, output enabled") << false << true;
    QTest::newRow("trace off, output disabled") << false << false;
    QTest::newRow("trace on, output disabled") << true << false;
}

void TestDeclarativeDebug::silentWhileSwitchedOff()
{
    QFETCH(bool, trace);
    QFETCH(bool, outputEnabled);

    std::unique_ptr<QObject> root = load(QStringLiteral("Main.qml"));
    QVERIFY(root);
    setDebugTraceEnabled(trace);
    auto *debug =
            engine_->rootContext()->contextProperty(QStringLiteral("Debug")).value<QObject *>();
    debug->setProperty("outputEnabled", outputEnabled);
    // Neither traced (entry, print, exit) nor say may write anything while a switch is off.
    QMetaObject::invokeMethod(root.get(), "traced", Q_ARG(QVariant, 1), Q_ARG(QVariant, 2));
    QMetaObject::invokeMethod(root.get(), "say", Q_ARG(QVariant, QStringLiteral("hello")));
    QCOMPARE(capturedLines, QStringList());

    // The same calls speak once both switches are on.
    setDebugTraceEnabled(true);
    debug->setProperty("outputEnabled", true);
    QMetaObject::invokeMethod(root.get(), "say", Q_ARG(QVariant, QStringLiteral("hello")));
    QCOMPARE(capturedLines.size(), 1);
    QCOMPARE(body(capturedLines.first()), QStringLiteral("[QML/JS] hello"));
}

void TestDeclarativeDebug::entryAndExitLinesNameTheScriptFunction_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("suffix");

    // An empty note adds nothing, while a non-empty note is appended as " : " plus the note to
    // both entry and exit lines.
    QTest::newRow("no text") << QString() << QString();
    QTest::newRow("with text") << "the note"
                               << " : the note";
}

void TestDeclarativeDebug::entryAndExitLinesNameTheScriptFunction()
{
    QFETCH(QString, note);
    QFETCH(QString, suffix);

    std::unique_ptr<QObject> root = load(QStringLiteral("Main.qml"));
    QVERIFY(root);
    root->setProperty("note", note);
    QMetaObject::invokeMethod(root.get(), "traced", Q_ARG(QVariant, QStringLiteral("x")),
                              Q_ARG(QVariant, QStringLiteral("y")));
    // Entry, print and exit: the print sits one step deeper, indented by three spaces.
    QCOMPARE(capturedLines.size(), 3);
    // The trace names the line of the call inside the function.
    QCOMPARE(body(capturedLines.at(0)), "-> [Main.qml:7] : traced(a, b)" + suffix);
    QCOMPARE(body(capturedLines.at(1)), QStringLiteral("   [QML/JS] inside xy"));
    QCOMPARE(body(capturedLines.at(2)), "<- [Main.qml:9] : traced(a, b)" + suffix);
}

void TestDeclarativeDebug::unbalancedEntriesDeepenTheIndent()
{
    std::unique_ptr<QObject> root = load(QStringLiteral("Main.qml"));
    QVERIFY(root);
    QMetaObject::invokeMethod(root.get(), "say", Q_ARG(QVariant, QStringLiteral("before")));
    QMetaObject::invokeMethod(root.get(), "enter");
    QMetaObject::invokeMethod(root.get(), "enter");
    QMetaObject::invokeMethod(root.get(), "say", Q_ARG(QVariant, QStringLiteral("after")));
    QMetaObject::invokeMethod(root.get(), "leave");
    QMetaObject::invokeMethod(root.get(), "leave");
    QMetaObject::invokeMethod(root.get(), "say", Q_ARG(QVariant, QStringLiteral("again")));
    // Each unmatched entry deepens the indent by three spaces, so "after" carries six. The second
    // leave writes at three spaces, and "again" is back at none. Each exit line names the script
    // function that made the call, leave() rather than enter().
    QCOMPARE(capturedLines.size(), 7);
    QCOMPARE(body(capturedLines.at(0)), QStringLiteral("[QML/JS] before"));
    QCOMPARE(body(capturedLines.at(1)), QStringLiteral("-> [Main.qml:4] : enter()"));
    QCOMPARE(body(capturedLines.at(3)), QStringLiteral("      [QML/JS] after"));
    QCOMPARE(body(capturedLines.at(4)), QStringLiteral("   <- [Main.qml:5] : leave()"));
    QCOMPARE(body(capturedLines.at(6)), QStringLiteral("[QML/JS] again"));
}

void TestDeclarativeDebug::outputEnabledNotifiesOnChange()
{
    auto *debug = qobject_cast<DeclarativeDebug *>(
            engine_->rootContext()->contextProperty(QStringLiteral("Debug")).value<QObject *>());
    QVERIFY(debug);
    // The engine is the QObject parent of Debug, so it deletes Debug along with itself.
    QCOMPARE(debug->parent(), engine_.get());
    QVERIFY(debug->outputEnabled());
    QSignalSpy changed(debug, &DeclarativeDebug::outputEnabledChanged);
    // Setting the current value emits nothing; only a real change emits.
    debug->setOutputEnabled(true);
    QCOMPARE(changed.count(), 0);
    debug->setOutputEnabled(false);
    QCOMPARE(changed.count(), 1);
}

void TestDeclarativeDebug::scriptWithoutSlashInItsName()
{
    // A script given without any path: the kept location part starts after
    // the label's own "/".
    QQmlComponent component(engine_.get());
    component.setData(scriptScene, QUrl(QStringLiteral("inline.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    QMetaObject::invokeMethod(root.get(), "enter");
    QCOMPARE(capturedLines.size(), 1);
    QVERIFY2(body(capturedLines.first()).startsWith(QLatin1String("-> [JS: ")),
             qPrintable(capturedLines.first()));
    QVERIFY(body(capturedLines.first()).contains(QLatin1String("inline.qml:4] : enter(")));
    // The trace's indent is process-wide: leave it as it was found.
    QMetaObject::invokeMethod(root.get(), "leave");
}

void TestDeclarativeDebug::entryFromNativeCodeWritesNothing()
{
    // Without a calling script function there is nothing to name.
    auto *debug = qobject_cast<DeclarativeDebug *>(
            engine_->rootContext()->contextProperty(QStringLiteral("Debug")).value<QObject *>());
    QVERIFY(debug);
    // Enter and exit called from C++ find no script function and write nothing, while print still
    // writes.
    debug->enterMethod(QStringLiteral("from C++"));
    debug->exitMethod(QStringLiteral("from C++"));
    QCOMPARE(capturedLines, QStringList());
    debug->print(QStringLiteral("printed"));
    QCOMPARE(capturedLines.size(), 1);
    QCOMPARE(body(capturedLines.first()), QStringLiteral("[QML/JS] printed"));
}

void TestDeclarativeDebug::engineUtilsClearComponentCache()
{
    const QString path = dir_.filePath(QStringLiteral("Changing.qml"));
    QVERIFY(VelloraTest::writeFile(path, "import QtQuick 2.0\nItem { property int version: 1 }\n"));
    auto *utils =
            qobject_cast<EngineUtils *>(engine_->rootContext()
                                                ->contextProperty(QStringLiteral("EngineUtils"))
                                                .value<QObject *>());
    QVERIFY(utils);
    QCOMPARE(utils->parent(), engine_.get());

    // Each call builds a new component from the file, so the version read shows what the engine's
    // component cache serves.
    const auto versionNow = [&] {
        QQmlComponent component(engine_.get(), QUrl::fromLocalFile(path));
        std::unique_ptr<QObject> object(component.create());
        return object ? object->property("version").toInt() : -1;
    };
    QCOMPARE(versionNow(), 1);
    QVERIFY(VelloraTest::writeFile(path, "import QtQuick 2.0\nItem { property int version: 2 }\n"));
    // Trimming still serves the old version; only a full clear makes the engine read the rewritten
    // file.
    utils->trimComponentCache();
    QCOMPARE(versionNow(), 1);
    utils->clearComponentCache();
    QCOMPARE(versionNow(), 2);
}

void TestDeclarativeDebug::engineUtilsClearCaches()
{
    auto *utils =
            qobject_cast<EngineUtils *>(engine_->rootContext()
                                                ->contextProperty(QStringLiteral("EngineUtils"))
                                                .value<QObject *>());
    QVERIFY(utils);

    // QPixmapCache is global, so the entry inserted here is the one clearPixmapCache must remove.
    QPixmapCache::insert(QStringLiteral("kept"), QPixmap(4, 4));
    QPixmap found;
    QVERIFY(QPixmapCache::find(QStringLiteral("kept"), &found));
    utils->clearPixmapCache();
    QVERIFY(!QPixmapCache::find(QStringLiteral("kept"), &found));

    // Without a cache nothing happens; with one it is emptied.
    utils->clearNetworkCache();
    // QNetworkAccessManager::setCache below takes ownership of this cache, so it is not deleted
    // here.
    auto *cache = new QNetworkDiskCache;
    cache->setCacheDirectory(dir_.filePath(QStringLiteral("network-cache")));
    QNetworkCacheMetaData meta;
    meta.setUrl(QUrl(QStringLiteral("http://127.0.0.1/cached")));
    // Saved to disk, so cacheSize is above 0 before clearing and the drop to 0 shows the clear.
    meta.setSaveToDisk(true);
    QIODevice *device = cache->prepare(meta);
    QVERIFY(device);
    device->write("cached body");
    cache->insert(device);
    QVERIFY(cache->cacheSize() > 0);
    engine_->networkAccessManager()->setCache(cache);
    utils->clearNetworkCache();
    QCOMPARE(cache->cacheSize(), 0);

    // Nothing is checked after this call; the test only needs it to return.
    utils->collectGarbage();
}

VELLORA_TEST_MAIN(TestDeclarativeDebug)
#include "tst_declarativedebug.moc"
