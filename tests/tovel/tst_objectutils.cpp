/*
 * Exercises the ObjectUtils helpers on real QObject trees, first by direct C++ calls and then from
 * QML through a context property named ObjectUtils. Each test function builds its own objects on
 * the stack, so no object outlives its test. The state the tests share is the static captured_
 * list that the debug output callback fills, plus the global trace switch and output callback;
 * cleanup() resets all three after every test. Data-driven tests pass integer indexes instead of
 * pointers, because the objects exist only inside the test function that uses them, not in its
 * _data function.
 */
#include "debugtrace.h"
#include "objectutils.h"
#include "testsupport.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

// An interface declared to the meta-object system, as plug-in interfaces are.
class TestProbeInterface
{
public:
    virtual ~TestProbeInterface() = default;
    virtual int probe() const = 0;
};
// The id string is also a name that inherits() must accept, as the "declared interface by its id"
// row checks.
#define TestProbeInterface_iid "net.nimbrel.vellora.TestProbeInterface"
// Registering the interface lets Q_INTERFACES record it in ProbeObject's meta-object, so a
// ProbeObject or anything derived from it answers to the interface's name, while a QTimer does
// not.
Q_DECLARE_INTERFACE(TestProbeInterface, TestProbeInterface_iid)

class ProbeObject : public QObject, public TestProbeInterface
{
    Q_OBJECT
    Q_INTERFACES(TestProbeInterface)

public:
    // Returns a fixed value; it exists only so the class is concrete and can be instantiated.
    int probe() const override { return 1; }
};

// Adds no members, but its own Q_OBJECT gives it a distinct class name, so className() and
// sameClass() see it as separate from ProbeObject and QObject, while inherits() still finds the
// interface through its base.
class DerivedProbeObject : public ProbeObject
{
    Q_OBJECT
};

// The object utilities on real object trees, natively and from QML through
// the context property scripts use.
class TestObjectUtils : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and every data row, so a test that turns tracing on cannot
    // leak output into the next one.
    void cleanup();

    void nullTests();
    void classNames();
    void sameClass_data();
    void sameClass();
    void sameReference();
    void inherits_data();
    void inherits();
    void objectify();
    void objectToVariant();
    void objectAsString_data();
    void objectAsString();
    void dumpObjectTreeIndentsByDepth();
    void dumpObjectTreeSilentWhileTracingIsOff();
    void findObjectByObjectName_data();
    void findObjectByObjectName();
    void findObjectInQmlTree();
    void invokableFromQml();

private:
    // Static so it can be handed to setDebugOutputCallback as a plain function pointer; it has no
    // object to reach members through.
    static void capture(const QString &line);
    // Holds every line the trace sends while capture is installed, in the order the lines arrive.
    static QStringList captured_;
};

QStringList TestObjectUtils::captured_;

void TestObjectUtils::capture(const QString &line)
{
    captured_.append(line);
}

void TestObjectUtils::cleanup()
{
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    captured_.clear();
}

void TestObjectUtils::nullTests()
{
    QObject object;
    QVERIFY(ObjectUtils::isNull(nullptr));
    QVERIFY(!ObjectUtils::isNull(&object));
}

void TestObjectUtils::classNames()
{
    QObject object;
    QTimer timer;
    DerivedProbeObject derived;
    QCOMPARE(ObjectUtils::className(&object), QStringLiteral("QObject"));
    QCOMPARE(ObjectUtils::className(&timer), QStringLiteral("QTimer"));
    QCOMPARE(ObjectUtils::className(&derived), QStringLiteral("DerivedProbeObject"));
    // A null object gives a null QString, not merely an empty one.
    QVERIFY(ObjectUtils::className(nullptr).isNull());
}

void TestObjectUtils::sameClass_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("expected");

    // 0 null, 1 and 2 timers, 3 a plain object, 4 a derived probe object.
    QTest::newRow("two nulls") << 0 << 0 << true;
    QTest::newRow("null and object") << 0 << 3 << false;
    QTest::newRow("object and null") << 3 << 0 << false;
    QTest::newRow("two timers") << 1 << 2 << true;
    QTest::newRow("one object twice") << 3 << 3 << true;
    QTest::newRow("timer and object") << 1 << 3 << false;
    // DerivedProbeObject reaches QObject only through ProbeObject; sameClass compares exact
    // classes, so a derived object and a plain QObject differ.
    QTest::newRow("derived and its base's base") << 4 << 3 << false;
}

void TestObjectUtils::sameClass()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, expected);

    QTimer timer1;
    QTimer timer2;
    QObject object;
    DerivedProbeObject derived;
    // The array order matches the indexes used in sameClass_data, so index 0 is always the null
    // pointer.
    QObject *const objects[] = { nullptr, &timer1, &timer2, &object, &derived };

    QCOMPARE(ObjectUtils::sameClass(objects[first], objects[second]), expected);
}

void TestObjectUtils::sameReference()
{
    QTimer timer1;
    QTimer timer2;
    QVERIFY(ObjectUtils::sameReference(&timer1, &timer1));
    QVERIFY(!ObjectUtils::sameReference(&timer1, &timer2));
    QVERIFY(!ObjectUtils::sameReference(&timer1, nullptr));
    // Two null pointers count as the same reference.
    QVERIFY(ObjectUtils::sameReference(nullptr, nullptr));
}

void TestObjectUtils::inherits_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("expected");

    // 0 null, 1 a timer, 2 a derived probe object.
    QTest::newRow("null") << 0 << "QObject" << false;
    QTest::newRow("own class") << 1 << "QTimer" << true;
    QTest::newRow("base class") << 1 << "QObject" << true;
    QTest::newRow("unrelated class") << 1 << "QThread" << false;
    // "qtimer" must not match "QTimer", so the class name comparison is case-sensitive.
    QTest::newRow("class name is case-sensitive") << 1 << "qtimer" << false;
    QTest::newRow("base of a base") << 2 << "ProbeObject" << true;
    QTest::newRow("declared interface") << 2 << "TestProbeInterface" << true;
    // The macro is a const char *, which the QString column converts.
    QTest::newRow("declared interface by its id") << 2 << TestProbeInterface_iid << true;
    // A QTimer does not declare the interface, so its name must not match.
    QTest::newRow("interface not declared") << 1 << "TestProbeInterface" << false;
    QTest::newRow("empty name") << 1 << "" << false;
}

void TestObjectUtils::inherits()
{
    QFETCH(int, target);
    QFETCH(QString, className);
    QFETCH(bool, expected);

    QTimer timer;
    DerivedProbeObject derived;
    QObject *const objects[] = { nullptr, &timer, &derived };

    QCOMPARE(ObjectUtils::inherits(objects[target], className), expected);
}

void TestObjectUtils::objectify()
{
    QTimer timer;
    QObject *asObject = &timer;

    QCOMPARE(ObjectUtils::objectify(QVariant::fromValue(asObject)), asObject);
    // This variant holds a QTimer *, not a QObject *, yet objectify must still return the same
    // object.
    QCOMPARE(ObjectUtils::objectify(QVariant::fromValue(&timer)), asObject);
    QCOMPARE(ObjectUtils::objectify(QVariant::fromValue<QObject *>(nullptr)), nullptr);
    QCOMPARE(ObjectUtils::objectify(QVariant()), nullptr);
    // Variants that hold no object pointer (an int or a string) give nullptr rather than failing.
    QCOMPARE(ObjectUtils::objectify(QVariant(42)), nullptr);
    QCOMPARE(ObjectUtils::objectify(QVariant(QStringLiteral("timer"))), nullptr);
}

void TestObjectUtils::objectToVariant()
{
    QTimer timer;
    const QVariant variant = ObjectUtils::objectToVariant(&timer);
    // The metatype must be exactly QObject *, not QTimer *, so readers asking for value<QObject
    // *>() get the object whatever its concrete class.
    QCOMPARE(variant.metaType(), QMetaType::fromType<QObject *>());
    QCOMPARE(variant.value<QObject *>(), static_cast<QObject *>(&timer));
    QCOMPARE(ObjectUtils::objectToVariant(nullptr).value<QObject *>(), nullptr);
}

void TestObjectUtils::objectAsString_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("expectedStart");

    // Without a name there is no space: the text runs straight from "QTimer(" to the address.
    QTest::newRow("unnamed") << QString() << "QTimer(";
    // With a name, the name and one space come before the address, e.g. "QTimer(ticker 0x1a2b)".
    QTest::newRow("named") << "ticker"
                           << "QTimer(ticker ";
    QTest::newRow("named with blanks") << "slow ticker"
                                       << "QTimer(slow ticker ";
}

void TestObjectUtils::objectAsString()
{
    QFETCH(QString, objectName);
    QFETCH(QString, expectedStart);

    QTimer timer;
    timer.setObjectName(objectName);
    const QString text = ObjectUtils::objectAsString(&timer);

    QVERIFY2(text.startsWith(expectedStart), qPrintable(text));
    QVERIFY2(text.endsWith(QLatin1Char(')')), qPrintable(text));
    // What lies between is the address and nothing else.
    const QString address = text.mid(expectedStart.size(), text.size() - expectedStart.size() - 1);
    QVERIFY2(address.startsWith(QLatin1String("0x")), qPrintable(text));
    bool ok = false;
    // The digits after "0x" are parsed as base 16 and compared as quintptr, so the address must be
    // exactly the timer's.
    QCOMPARE(quintptr(address.mid(2).toULongLong(&ok, 16)), quintptr(&timer));
    QVERIFY(ok);

    // A null object is written as the literal "NULL".
    QCOMPARE(ObjectUtils::objectAsString(nullptr), QStringLiteral("NULL"));
}

void TestObjectUtils::dumpObjectTreeIndentsByDepth()
{
    QObject root;
    root.setObjectName(QStringLiteral("root"));
    // Children are parented to the stack root, so they are deleted when the test returns.
    auto *first = new QObject(&root);
    first->setObjectName(QStringLiteral("first"));
    // An unnamed timer at depth 2 checks both the deeper indent and the form used for an object
    // without a name.
    auto *grandchild = new QTimer(first);
    auto *second = new QObject(&root);
    second->setObjectName(QStringLiteral("second"));

    // The dump goes out through the trace, so capture must be installed and tracing switched on
    // for any line to reach captured_.
    setDebugOutputCallback(capture);
    setDebugTraceEnabled(true);
    ObjectUtils::dumpObjectTree(&root);
    setDebugTraceEnabled(false);

    // Expected pre-order: each object comes before its children, and "second" follows the whole
    // subtree under "first".
    const QList<QPair<QObject *, int>> expected = {
        { &root, 0 }, { first, 1 }, { grandchild, 2 }, { second, 1 }
    };
    // Exactly one line per object, with no header or footer lines.
    QCOMPARE(captured_.size(), expected.size());

    // Each line ends in the indent and the object; the indents are measured
    // from the root's, whatever the trace puts before the text.
    const QRegularExpression pattern(QStringLiteral(": ( *)(\\S.*)$"));
    int rootIndent = -1;
    for (int i = 0; i < expected.size(); ++i) {
        const QRegularExpressionMatch match = pattern.match(captured_.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(captured_.at(i)));
        QCOMPARE(match.captured(2), ObjectUtils::objectAsString(expected.at(i).first));
        if (i == 0)
            rootIndent = int(match.capturedLength(1));
        // Four spaces per level: the grandchild at depth 2 must sit 8 spaces further in than the
        // root.
        QCOMPARE(match.capturedLength(1) - rootIndent, 4 * expected.at(i).second);
    }
}

void TestObjectUtils::dumpObjectTreeSilentWhileTracingIsOff()
{
    QObject root;
    new QObject(&root);
    setDebugOutputCallback(capture);
    ObjectUtils::dumpObjectTree(&root);
    // While tracing is off, neither a real tree nor a null root may produce any output.
    ObjectUtils::dumpObjectTree(nullptr);
    QVERIFY(captured_.isEmpty());
}

void TestObjectUtils::findObjectByObjectName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedPath");

    // The tree (names, with the path of each object in brackets):
    //   "core" [root]
    //     "a" [0]
    //       "" [0/0]
    //         "twin" [0/0/0]
    //     "twin" [1]
    //       "deep" [1/0]
    //     "core" [2]
    QTest::newRow("root's own name wins over a child's") << "core"
                                                         << "root";
    // Depth-first: all of child 0's subtree is searched before child 1, so the deeper twin at
    // 0/0/0 wins over the shallower one at 1.
    QTest::newRow("grandchild of the first child before the second child") << "twin"
                                                                           << "0/0/0";
    QTest::newRow("below the second child") << "deep"
                                            << "1/0";
    // The root and "a" have names, so the first unnamed object in depth-first order is the one at
    // 0/0.
    QTest::newRow("empty name finds the first unnamed object") << ""
                                                               << "0/0";
    // An empty expected path means the search must return nullptr.
    QTest::newRow("names are case-sensitive") << "Core"
                                              << "";
    QTest::newRow("missing name") << "nowhere"
                                  << "";
}

void TestObjectUtils::findObjectByObjectName()
{
    QFETCH(QString, name);
    QFETCH(QString, expectedPath);

    QObject root;
    root.setObjectName(QStringLiteral("core"));
    auto *a = new QObject(&root);
    a->setObjectName(QStringLiteral("a"));
    auto *unnamed = new QObject(a);
    auto *firstTwin = new QObject(unnamed);
    firstTwin->setObjectName(QStringLiteral("twin"));
    auto *secondTwin = new QObject(&root);
    secondTwin->setObjectName(QStringLiteral("twin"));
    auto *deep = new QObject(secondTwin);
    deep->setObjectName(QStringLiteral("deep"));
    auto *lastCore = new QObject(&root);
    lastCore->setObjectName(QStringLiteral("core"));

    // Maps the paths used in the data rows to the objects built above.
    const QHash<QString, QObject *> byPath = {
        { QStringLiteral("root"), &root },   { QStringLiteral("0"), a },
        { QStringLiteral("0/0"), unnamed },  { QStringLiteral("0/0/0"), firstTwin },
        { QStringLiteral("1"), secondTwin }, { QStringLiteral("1/0"), deep },
        { QStringLiteral("2"), lastCore },
    };
    QObject *expected = expectedPath.isEmpty() ? nullptr : byPath.value(expectedPath);

    QCOMPARE(ObjectUtils::findObjectByObjectName(&root, name), expected);
    // A null root gives nullptr for any name.
    QCOMPARE(ObjectUtils::findObjectByObjectName(nullptr, name), nullptr);
}

void TestObjectUtils::findObjectInQmlTree()
{
    // Objects declared inside another QML object are its children, also
    // when they are not items.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
            "import QtQuick\n"
            "Item {\n"
            "    Item { objectName: \"panel\"; Item { QtObject { objectName: \"core\" } } }\n"
            "    Item { objectName: \"core\" }\n"
            "}\n",
            QUrl());
    // The caller owns what create() returns; the unique_ptr deletes the whole QML tree when the
    // test ends.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    // Two objects are named "core"; depth-first order reaches the QtObject under "panel" before
    // the later sibling Item.
    QObject *found = ObjectUtils::findObjectByObjectName(root.get(), QStringLiteral("core"));
    QVERIFY(found);
    // The QtObject's class name is plain QObject, which tells it apart from the Item also named
    // "core".
    QCOMPARE(ObjectUtils::className(found), QStringLiteral("QObject"));
    // The found object's parent is the unnamed Item, and that Item's parent is "panel".
    QCOMPARE(found->parent()->parent()->objectName(), QStringLiteral("panel"));
}

void TestObjectUtils::invokableFromQml()
{
    auto engine = std::make_unique<QQmlEngine>();
    // Parented to the engine, so deleting the engine deletes it.
    auto *utils = new ObjectUtils(engine.get());
    engine->rootContext()->setContextProperty(QStringLiteral("ObjectUtils"), utils);

    auto component = std::make_unique<QQmlComponent>(engine.get());
    component->setData(
            "import QtQuick\n"
            "Item {\n"
            "    id: root\n"
            "    objectName: \"root\"\n"
            "    Rectangle { id: box; objectName: \"box\" }\n"
            "    Timer { id: timer }\n"
            "    readonly property bool nullIsNull: ObjectUtils.isNull(null)\n"
            "    readonly property bool boxIsNull: ObjectUtils.isNull(box)\n"
            "    readonly property string boxClass: ObjectUtils.className(box)\n"
            "    readonly property bool boxIsItem: ObjectUtils.inherits(box, \"QQuickItem\")\n"
            "    readonly property bool timerIsItem: ObjectUtils.inherits(timer, \"QQuickItem\")\n"
            "    readonly property bool sameBox: ObjectUtils.sameReference(box, box)\n"
            "    readonly property bool boxLikeTimer: ObjectUtils.sameClass(box, timer)\n"
            "    readonly property var objectified: ObjectUtils.objectify(box)\n"
            "    readonly property var numberObjectified: ObjectUtils.objectify(42)\n"
            "    readonly property var scriptObjectified: ObjectUtils.objectify({ a: 1 })\n"
            "    readonly property var found: ObjectUtils.findObjectByObjectName(root, \"box\")\n"
            "    readonly property string described: ObjectUtils.objectAsString(null)\n"
            "}\n",
            QUrl());
    std::unique_ptr<QObject> root(component->create());
    QVERIFY2(root, qPrintable(component->errorString()));
    QObject *box = root->findChild<QObject *>(QStringLiteral("box"));
    QVERIFY(box);

    QCOMPARE(root->property("nullIsNull").toBool(), true);
    QCOMPARE(root->property("boxIsNull").toBool(), false);
    // className reports the C++ class behind the QML Rectangle, not the QML type name.
    QCOMPARE(root->property("boxClass").toString(), QStringLiteral("QQuickRectangle"));
    QCOMPARE(root->property("boxIsItem").toBool(), true);
    // A QML Timer is not a QQuickItem, so inherits() must say false.
    QCOMPARE(root->property("timerIsItem").toBool(), false);
    QCOMPARE(root->property("sameBox").toBool(), true);
    QCOMPARE(root->property("boxLikeTimer").toBool(), false);
    QCOMPARE(root->property("objectified").value<QObject *>(), box);
    // A number and a plain script object both objectify to null.
    QCOMPARE(root->property("numberObjectified").value<QObject *>(), nullptr);
    QCOMPARE(root->property("scriptObjectified").value<QObject *>(), nullptr);
    QCOMPARE(root->property("found").value<QObject *>(), box);
    QCOMPARE(root->property("described").toString(), QStringLiteral("NULL"));

    // The instance belongs to the engine, not to a scene.
    QPointer<ObjectUtils> guard(utils);
    // Deleting the scene and its component must leave utils alive; only resetting the engine, its
    // parent, deletes it.
    root.reset();
    component.reset();
    QVERIFY(guard);
    engine.reset();
    QVERIFY(!guard);
}

VELLORA_TEST_MAIN(TestObjectUtils)
#include "tst_objectutils.moc"
