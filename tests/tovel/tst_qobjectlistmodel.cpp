/*
 * Tests QObjectListModel, which lists borrowed QObject pointers, and QSharedObjectListModel, which
 * holds QSharedPointer references, both as C++ item models and as QML sees them. The Scene helper
 * gives a model to a fresh engine as the context property "objects" and loads a Repeater over it.
 * Each test can then compare what a view shows through the "object" role with what a script reads
 * through get() and count. Edits, null entries, destroyed objects and model destruction are
 * checked for the signals they send and for what the view shows afterwards. The shared-pointer
 * tests follow each object's lifetime with a QPointer.
 */
#include "qobjectlistmodel.h"
#include "testsupport.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

namespace {

// With a parent, the parent deletes the object; without one, the caller owns it.
QObject *named(const QString &name, QObject *parent = nullptr)
{
    auto *object = new QObject(parent);
    object->setObjectName(name);
    return object;
}

// Parentless, so the shared pointer's references alone decide when the object is deleted.
QSharedPointer<QObject> sharedNamed(const QString &name)
{
    return QSharedPointer<QObject>(named(name));
}

// Shows the context property "objects" with a Repeater whose delegates take
// the name of their row's object.
const char sceneQml[] = R"(
import QtQuick

Item {
    Repeater {
        id: repeater
        model: objects
        delegate: Item { property string shownName: object.objectName }
    }
    function shownNames() {
        var result = []
        for (var i = 0; i < repeater.count; ++i)
            result.push(repeater.itemAt(i).shownName)
        return result.join(",")
    }
    // What a script reads row by row through get().
    function readNames() {
        var result = []
        for (var i = 0; i < objects.count; ++i)
            result.push(objects.get(i).objectName)
        return result.join(",")
    }
}
)";

// A scene over one model, its engine and its root item.
class Scene
{
public:
    // The context property is set before create(), so the Repeater's model binding finds the model
    // while the scene is built.
    explicit Scene(QAbstractItemModel *model)
    {
        engine_.rootContext()->setContextProperty(QStringLiteral("objects"), model);
        QQmlComponent component(&engine_);
        component.setData(sceneQml, QUrl());
        root_.reset(component.create());
        // On failure the root stays null; tests check isValid() before using the scene.
        if (!root_)
            qWarning() << component.errorString();
    }

    bool isValid() const { return bool(root_); }
    QQmlEngine &engine() { return engine_; }

    // Calls a script function on the root by name; a missing function or non-string result comes
    // back as an empty or converted string.
    QString call(const char *function)
    {
        QVariant result;
        QMetaObject::invokeMethod(root_.get(), function, Q_RETURN_ARG(QVariant, result));
        return result.toString();
    }

    // Evaluated in the root context with no scope object, so only context properties such as
    // "objects" are visible, not the root's functions.
    QVariant evaluate(const QString &expression)
    {
        QQmlExpression script(engine_.rootContext(), nullptr, expression);
        return script.evaluate();
    }

private:
    QQmlEngine engine_;
    // Declared after engine_, so the root is destroyed first, while its engine still exists.
    std::unique_ptr<QObject> root_;
};

} // namespace

class TestQObjectListModel : public QObject
{
    Q_OBJECT

private slots:
    void rowsAndData();
    void getOutside_data();
    void getOutside();
    void scriptsAndViewsReadRows();
    void changesReachTheView();
    void countIsAnnounced();
    void nullObjectsAreLeftOut();
    void destroyedObjectLeavesTheModel();
    void removedObjectIsNoLongerWatched();
    void destructionResetsAndAnnounces();

    void sharedRowsAndData();
    void sharedScriptsAndViewsReadRows();
    void sharedModelKeepsObjectsAlive();
    void sharedObjectsSurviveScriptGarbageCollection();
    void sharedDestructionReleasesObjects();
};

void TestQObjectListModel::rowsAndData()
{
    QObject a, b;
    QObjectListModel model;
    model.append(&a);
    model.append(&b);

    QCOMPARE(model.rowCount(), 2);
    // Every parent gets the same answer: the rows have no children.
    QCOMPARE(model.rowCount(model.index(0)), 2);
    // Role UserRole + 1 is the "object" role that carries the row's pointer.
    QCOMPARE(model.data(model.index(1), Qt::UserRole + 1).value<QObject *>(), &b);
    // Any other role, and any row past the end, give an invalid QVariant.
    QVERIFY(!model.data(model.index(1), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(1), Qt::UserRole + 2).isValid());
    QVERIFY(!model.data(model.index(2), Qt::UserRole + 1).isValid());
    QCOMPARE(model.roleNames().value(Qt::UserRole + 1), QByteArray("object"));
    QCOMPARE(model.get(0), &a);
    QCOMPARE(model.indexOf(&b), 1);
}

void TestQObjectListModel::getOutside_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("negative") << -1;
    // Index 2 equals the count of the two-element list, one past the last row.
    QTest::newRow("count") << 2;
    QTest::newRow("far beyond") << 1000;
}

void TestQObjectListModel::getOutside()
{
    QFETCH(int, index);
    QObject a, b;
    QObjectListModel model;
    model.setObjectList({ &a, &b });
    QCOMPARE(model.get(index), nullptr);

    QSharedObjectListModel shared;
    shared.setObjectList({ sharedNamed("a"), sharedNamed("b") });
    QCOMPARE(shared.get(index), nullptr);

    Scene scene(&model);
    QVERIFY(scene.isValid());
    // Strict equality: from QML, an out-of-range get() must give null, not undefined.
    QCOMPARE(scene.evaluate(QStringLiteral("objects.get(%1) === null").arg(index)).toBool(), true);
}

void TestQObjectListModel::scriptsAndViewsReadRows()
{
    QObject parent;
    QObjectListModel model;
    // The parent owns the objects; the model only borrows them.
    model.setObjectList({ named("one", &parent), named("two", &parent), named("three", &parent) });

    Scene scene(&model);
    QVERIFY(scene.isValid());
    QCOMPARE(scene.call("readNames"), QStringLiteral("one,two,three"));
    QCOMPARE(scene.call("shownNames"), QStringLiteral("one,two,three"));
    QCOMPARE(scene.evaluate(QStringLiteral("objects.count")).toInt(), 3);
}

void TestQObjectListModel::changesReachTheView()
{
    QObject parent;
    QObject *one = named("one", &parent);
    QObject *two = named("two", &parent);
    QObjectListModel model;
    model.append(one);
    model.append(two);
    Scene scene(&model);
    QVERIFY(scene.isValid());

    model.insert(1, named("between", &parent));
    QCOMPARE(scene.call("shownNames"), QStringLiteral("one,between,two"));
    model.insert(0, named("first", &parent));
    model.insert(model.count(), named("last", &parent));
    QCOMPARE(scene.call("shownNames"), QStringLiteral("first,one,between,two,last"));
    // Outside 0..count: nothing happens.
    model.insert(-1, named("never", &parent));
    model.insert(model.count() + 1, named("never", &parent));
    QCOMPARE(model.count(), 5);

    model.removeAt(1);
    QCOMPARE(scene.call("shownNames"), QStringLiteral("first,between,two,last"));
    // After the earlier removal the count is 4, so index 4 is out of range and nothing is removed.
    model.removeAt(4);
    QCOMPARE(model.count(), 4);

    model.append(two);
    // removeAll reports whether anything was removed: true the first time, false once the object
    // is gone.
    QVERIFY(model.removeAll(two));
    QVERIFY(!model.removeAll(two));
    QCOMPARE(scene.call("shownNames"), QStringLiteral("first,between,last"));

    model.clear();
    QCOMPARE(scene.call("shownNames"), QString());
    QCOMPARE(scene.call("readNames"), QString());
}

void TestQObjectListModel::countIsAnnounced()
{
    QObject a, b;
    QObjectListModel model;
    Scene scene(&model);
    QVERIFY(scene.isValid());
    // A binding on count follows the model.
    QQmlExpression binding(scene.engine().rootContext(), nullptr, QStringLiteral("objects.count"));
    binding.setNotifyOnValueChanged(true);
    QSignalSpy bindingChanged(&binding, &QQmlExpression::valueChanged);
    QCOMPARE(binding.evaluate().toInt(), 0);

    QSignalSpy changed(&model, &QObjectListModel::changed);
    model.append(&a);
    model.insert(0, &b);
    model.removeAt(0);
    model.setObjectList({ &a, &b });
    model.clear();
    // Each of the five edits emits changed exactly once.
    QCOMPARE(changed.count(), 5);
    QVERIFY(bindingChanged.count() > 0);
    QCOMPARE(binding.evaluate().toInt(), 0);
}

void TestQObjectListModel::nullObjectsAreLeftOut()
{
    QObject a;
    QObjectListModel model;
    // Null pointers are dropped by append, insert and setObjectList alike.
    model.append(nullptr);
    model.insert(0, nullptr);
    QCOMPARE(model.count(), 0);
    model.setObjectList({ nullptr, &a, nullptr });
    QCOMPARE(model.objectList(), QList<QObject *>({ &a }));

    QSharedObjectListModel shared;
    // A default-constructed QSharedPointer is null and is dropped the same way.
    shared.append({});
    shared.setObjectList({ {}, sharedNamed("a") });
    QCOMPARE(shared.count(), 1);
    QCOMPARE(shared.get(0)->objectName(), QStringLiteral("a"));
}

void TestQObjectListModel::destroyedObjectLeavesTheModel()
{
    QObject parent;
    QObject *one = named("one", &parent);
    QObject *two = named("two", &parent);
    QObject *three = named("three", &parent);
    QObjectListModel model;
    // "two" appears twice; deleting it removes both rows, one,two,three,two becoming one,three.
    model.setObjectList({ one, two, three, two });
    Scene scene(&model);
    QVERIFY(scene.isValid());
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QObjectListModel::changed);

    delete two;
    QCOMPARE(model.count(), 2);
    // Each removed row sends its own rowsRemoved, but changed is emitted once for the whole
    // deletion.
    QCOMPARE(removed.count(), 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(scene.call("shownNames"), QStringLiteral("one,three"));
    QCOMPARE(scene.call("readNames"), QStringLiteral("one,three"));
}

void TestQObjectListModel::removedObjectIsNoLongerWatched()
{
    QObject parent;
    QObject *one = named("one", &parent);
    QObject *two = named("two", &parent);
    QObjectListModel model;
    model.setObjectList({ one, two, one });
    // This removes the first "one"; the copy at index 1 is still there, leaving two,one.
    model.removeAt(0);
    // Still in the list once: still watched.
    delete one;
    QCOMPARE(model.objectList(), QList<QObject *>({ two }));

    QObject *three = named("three", &parent);
    model.append(three);
    // Once no copy of "three" is left, deleting it must not reach the model: no changed signal and
    // no change in count.
    model.removeAll(three);
    QSignalSpy changed(&model, &QObjectListModel::changed);
    delete three;
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.count(), 1);
}

void TestQObjectListModel::destructionResetsAndAnnounces()
{
    QObject a;
    auto *model = new QObjectListModel;
    model->append(&a);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QObjectListModel::changed);
    // Deleting the model resets it once and emits changed once.
    delete model;
    QCOMPARE(reset.count(), 1);
    QCOMPARE(changed.count(), 1);
    // The object is only borrowed.
    QCOMPARE(a.objectName(), QString());
}

void TestQObjectListModel::sharedRowsAndData()
{
    QSharedPointer<QObject> a = sharedNamed("a");
    QSharedPointer<QObject> b = sharedNamed("b");
    QSharedObjectListModel model;
    QSignalSpy changed(&model, &QSharedObjectListModel::changed);
    model.append(a);
    model.insert(0, b);

    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.rowCount(), 2);
    // Same rule as the borrowed model: a valid parent index still gives the full row count.
    QCOMPARE(model.rowCount(model.index(1)), 2);
    QCOMPARE(model.data(model.index(0), Qt::UserRole + 1).value<QObject *>(), b.data());
    QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
    QCOMPARE(model.roleNames().value(Qt::UserRole + 1), QByteArray("object"));
    QCOMPARE(model.get(1), a.data());
    QCOMPARE(model.indexOf(a.data()), 1);
    // A null pointer is never in the list, so indexOf gives -1.
    QCOMPARE(model.indexOf(nullptr), -1);

    QVERIFY(model.removeAll(b.data()));
    QVERIFY(!model.removeAll(b.data()));
    QCOMPARE(model.objectList(), QList<QSharedPointer<QObject>>({ a }));
}

void TestQObjectListModel::sharedScriptsAndViewsReadRows()
{
    QSharedObjectListModel model;
    model.setObjectList({ sharedNamed("one"), sharedNamed("two") });
    Scene scene(&model);
    QVERIFY(scene.isValid());
    QCOMPARE(scene.call("readNames"), QStringLiteral("one,two"));
    QCOMPARE(scene.call("shownNames"), QStringLiteral("one,two"));

    model.append(sharedNamed("three"));
    model.removeAt(0);
    QCOMPARE(scene.call("shownNames"), QStringLiteral("two,three"));
    QCOMPARE(scene.evaluate(QStringLiteral("objects.count")).toInt(), 2);
}

void TestQObjectListModel::sharedModelKeepsObjectsAlive()
{
    QSharedObjectListModel model;
    QPointer<QObject> watched;
    {
        QSharedPointer<QObject> object = sharedNamed("kept");
        watched = object.data();
        // The model's copy is the only reference left once the local goes out of scope.
        model.append(object);
    }
    QVERIFY(watched);
    model.removeAt(0);
    // Removing the row drops the last reference, which deletes the object.
    QVERIFY(!watched);
}

void TestQObjectListModel::sharedObjectsSurviveScriptGarbageCollection()
{
    QSharedObjectListModel model;
    QPointer<QObject> watched;
    {
        QSharedPointer<QObject> object = sharedNamed("shared");
        watched = object.data();
        model.append(object);
    }
    Scene scene(&model);
    QVERIFY(scene.isValid());
    // Scripts fetch the row and drop it again; the collector must not take
    // the object that the model still shares.
    QCOMPARE(scene.evaluate(QStringLiteral("(function() { for (var i = 0; i < 50; ++i) "
                                           "objects.get(0).objectName; "
                                           "return objects.get(0).objectName })()"))
                     .toString(),
             QStringLiteral("shared"));
    // A garbage collection, then delivery of deferred deletions, so anything the collector
    // scheduled with deleteLater actually runs before the check.
    scene.engine().collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(watched);
    QCOMPARE(model.get(0), watched.data());
    // Clearing the model drops its last reference, so the object is deleted only now.
    model.clear();
    QVERIFY(!watched);
}

void TestQObjectListModel::sharedDestructionReleasesObjects()
{
    auto *model = new QSharedObjectListModel;
    QSharedPointer<QObject> kept = sharedNamed("kept");
    QSharedPointer<QObject> released = sharedNamed("released");
    QPointer<QObject> watched = released.data();
    model->setObjectList({ kept, released });
    // From here on, the model holds the only reference to "released".
    released.reset();

    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QSharedObjectListModel::changed);
    delete model;
    QCOMPARE(reset.count(), 1);
    QCOMPARE(changed.count(), 1);
    // The model's destruction released its references: "released" is deleted, while "kept"
    // survives through the test's own pointer.
    QVERIFY(!watched);
    QCOMPARE(kept->objectName(), QStringLiteral("kept"));
}

VELLORA_TEST_MAIN(TestQObjectListModel)
#include "tst_qobjectlistmodel.moc"
