/*
 * Checks SortFilterModel's row window, set by startIndex and endIndex, against a ten-row
 * NumberModel, both from C++ and through a QML scene whose Repeater shows the filtered rows. Each
 * test gets a fresh engine, source model and scene from init, and cleanup deletes them again, so
 * window settings never carry over between tests. Results are read three ways: the C++ count and
 * get, the scene's rowNumbers that calls get from script, and shownNumbers that reads the
 * delegates. Because of that, a window change must reach views through the model's signals. Signal
 * spies check which writes reset the model and announce startIndex, endIndex and count, and in
 * what order.
 */
#include "sortfiltermodel.h"
#include "testsupport.h"

#include <QAbstractListModel>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QStringListModel>

namespace {

// Rows "n0", "n1", ... with their numbers, under the role names "name" and
// "number"; rows can be added at the end.
class NumberModel : public QAbstractListModel
{
public:
    // Role values start above Qt::UserRole, so NumberRole is Qt::UserRole + 2; tests pass these to
    // setSortRole and setFilterRole.
    enum Roles { NameRole = Qt::UserRole + 1, NumberRole };

    // Fills row i with number i, so until rows are removed a row's number equals its source row.
    explicit NumberModel(int rows, QObject *parent = nullptr) : QAbstractListModel(parent)
    {
        for (int row = 0; row < rows; ++row)
            numbers_.append(row);
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat list: any valid parent has no children.
        return parent.isValid() ? 0 : int(numbers_.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Rows past the list give an empty QVariant rather than reading out of range.
        if (!index.isValid() || index.row() >= numbers_.size())
            return QVariant();
        const int number = numbers_.at(index.row());
        // DisplayRole gives the same text as the name role, for example "n7" for number 7, though
        // roleNames lists only name and number.
        if (role == NameRole || role == Qt::DisplayRole)
            return QStringLiteral("n%1").arg(number);
        if (role == NumberRole)
            return number;
        return QVariant();
    }

    QHash<int, QByteArray> roleNames() const override
    {
        // These two names are what QML delegates and get() use as keys, which is why getRow
        // expects a map of exactly two entries.
        return { { NameRole, "name" }, { NumberRole, "number" } };
    }

    void appendNumber(int number)
    {
        // The new row goes at index size, so first and last are both the old row count.
        beginInsertRows(QModelIndex(), int(numbers_.size()), int(numbers_.size()));
        numbers_.append(number);
        endInsertRows();
    }

    // Removes row 0, so every later row moves up one; there must be at least one row.
    void removeFirst()
    {
        beginRemoveRows(QModelIndex(), 0, 0);
        numbers_.removeFirst();
        endRemoveRows();
    }

private:
    // Numbers shown by each row, in row order.
    QList<int> numbers_;
};

// A scene that windows the context property "numbers" through a
// SortFilterModel and shows it with a Repeater, as an interface would.
const char sceneQml[] = R"(
import QtQuick
import Tovel 1.0

Item {
    id: root
    property alias filter: filter
    property alias repeater: repeater

    SortFilterModel {
        id: filter
        sourceModel: numbers
    }
    Repeater {
        id: repeater
        model: filter
        delegate: Item {
            property string rowName: name
            property int rowNumber: number
        }
    }

    function setWindow(start, end) {
        filter.startIndex = start
        filter.endIndex = end
    }
    // The numbers of the rows as a script reads them one by one.
    function rowNumbers() {
        var result = []
        for (var i = 0; i < filter.count; ++i)
            result.push(filter.get(i).number)
        return result
    }
    // The numbers that the view's delegates show.
    function shownNumbers() {
        var result = []
        for (var i = 0; i < repeater.count; ++i)
            result.push(repeater.itemAt(i).rowNumber)
        return result
    }
}
)";

// Builds the expected lists as QVariant ints so they compare directly with toIntList results.
QVariantList numbers(std::initializer_list<int> values)
{
    QVariantList list;
    for (int value : values)
        list.append(value);
    return list;
}

// Script arrays come back as QVariant lists whose numbers need not be int; converting each entry
// keeps QCOMPARE against numbers() from failing on type alone.
QVariantList toIntList(const QVariant &scriptArray)
{
    QVariantList result;
    for (const QVariant &value : scriptArray.toList())
        result.append(value.toInt());
    return result;
}

} // namespace

// Each private slot is a QTest case; init and cleanup run around every one, and initTestCase runs
// once before all of them.
class TestSortFilterModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshModelShowsEveryRow();
    void window_data();
    void window();
    void endIndexBelowStartIndexMeansToTheEnd();
    void negativeStartIndexStillResets();
    void writingTheSameValueDoesNothing();
    void signalOrder();
    void laterStartIndexLeavesEndIndex();
    void windowIsTakenBeforeSorting();
    void windowIsTakenBeforeTheTextFilter();
    void sourceChangesDoNotAnnounceCount();
    void getRow();
    void getOutsideGivesUndefinedValues();
    void roleNamesOfTheSource();

private:
    // Invokes a scene function by name: an invalid first argument selects the no-argument call
    // used for rowNumbers and shownNumbers, otherwise both values are passed, as setWindow needs.
    QVariant call(const char *function, const QVariant &a = QVariant(),
                  const QVariant &b = QVariant());
    // Reads the root's filter alias; the cast gives null if the object is not a SortFilterModel.
    SortFilterModel *filter() const;

    // Owns the source model through parenting, so deleting the engine also deletes source_.
    QQmlEngine *engine_ = nullptr;
    NumberModel *source_ = nullptr;
    QObject *root_ = nullptr;
};

void TestSortFilterModel::initTestCase()
{
    // Registers under the same URI and version that the scene imports; this must happen before
    // init creates the first scene.
    qmlRegisterType<SortFilterModel>("Tovel", 1, 0, "SortFilterModel");
}

void TestSortFilterModel::init()
{
    engine_ = new QQmlEngine;
    source_ = new NumberModel(10, engine_);
    // The context property must exist before create, or the scene's sourceModel binding to numbers
    // finds nothing.
    engine_->rootContext()->setContextProperty(QStringLiteral("numbers"), source_);
    QQmlComponent component(engine_);
    component.setData(sceneQml, QUrl());
    root_ = component.create();
    // A scene that fails to load stops the test here, with the QML errors as the message.
    QVERIFY2(root_, qPrintable(component.errorString()));
}

void TestSortFilterModel::cleanup()
{
    // The scene is deleted first, while the engine it was created in still exists.
    delete root_;
    root_ = nullptr;
    delete engine_;
    engine_ = nullptr;
}

QVariant TestSortFilterModel::call(const char *function, const QVariant &a, const QVariant &b)
{
    QVariant result;
    if (a.isValid())
        QMetaObject::invokeMethod(root_, function, Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, a), Q_ARG(QVariant, b));
    else
        QMetaObject::invokeMethod(root_, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

SortFilterModel *TestSortFilterModel::filter() const
{
    return qobject_cast<SortFilterModel *>(root_->property("filter").value<QObject *>());
}

void TestSortFilterModel::freshModelShowsEveryRow()
{
    QCOMPARE(filter()->startIndex(), 0);
    // A fresh model has the window 0 to -1, where -1 means up to the last row.
    QCOMPARE(filter()->endIndex(), -1);
    QCOMPARE(root_->property("filter").value<QObject *>()->property("count").toInt(), 10);
    // The script path through get and the delegate path must both see all ten rows.
    QCOMPARE(toIntList(call("rowNumbers")), numbers({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    QCOMPARE(toIntList(call("shownNumbers")), numbers({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
}

void TestSortFilterModel::window_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("storedStart");
    QTest::addColumn<int>("storedEnd");
    QTest::addColumn<QVariantList>("rows");

    // Start and end are both inclusive: window 2 to 4 gives three rows.
    QTest::newRow("middle") << 2 << 4 << 2 << 4 << numbers({ 2, 3, 4 });
    QTest::newRow("one row") << 5 << 5 << 5 << 5 << numbers({ 5 });
    QTest::newRow("to the end") << 7 << -1 << 7 << -1 << numbers({ 7, 8, 9 });
    QTest::newRow("end past the rows") << 8 << 20 << 8 << 20 << numbers({ 8, 9 });
    QTest::newRow("start past the rows") << 12 << -1 << 12 << -1 << numbers({});
    // A negative start is stored as 0, so -5 to 1 gives rows 0 and 1.
    QTest::newRow("negative start") << -5 << 1 << 0 << 1 << numbers({ 0, 1 });
    // An end below the start is stored as -1, so 6 to 2 runs from row 6 to the last row, 9.
    QTest::newRow("end below start") << 6 << 2 << 6 << -1 << numbers({ 6, 7, 8, 9 });
}

void TestSortFilterModel::window()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, storedStart);
    QFETCH(int, storedEnd);
    QFETCH(QVariantList, rows);

    call("setWindow", start, end);
    QCOMPARE(filter()->startIndex(), storedStart);
    QCOMPARE(filter()->endIndex(), storedEnd);
    QCOMPARE(filter()->property("count").toInt(), rows.size());
    QCOMPARE(toIntList(call("rowNumbers")), rows);
    QCOMPARE(toIntList(call("shownNumbers")), rows);

    // Back to the whole model: every row returns.
    call("setWindow", 0, -1);
    QCOMPARE(toIntList(call("shownNumbers")), numbers({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
}

void TestSortFilterModel::endIndexBelowStartIndexMeansToTheEnd()
{
    SortFilterModel *model = filter();
    model->setStartIndex(3);
    QSignalSpy endChanged(model, &SortFilterModel::endIndexChanged);
    model->setEndIndex(1);
    // With start 3, writing end 1 stores -1; the old value was already -1.
    QCOMPARE(model->endIndex(), -1);
    // The stored value did not change from the start value, yet the write
    // was a different value and is announced.
    QCOMPARE(endChanged.count(), 1);
    // Rows 3 to 9 remain, which is seven.
    QCOMPARE(model->count(), 7);
}

void TestSortFilterModel::negativeStartIndexStillResets()
{
    SortFilterModel *model = filter();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy startChanged(model, &SortFilterModel::startIndexChanged);
    QSignalSpy countChanged(model, &SortFilterModel::countChanged);

    model->setStartIndex(-5);
    // The write of -5 is clamped to the 0 already stored, yet it still resets and announces start
    // and count.
    QCOMPARE(model->startIndex(), 0);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(startChanged.count(), 1);
    QCOMPARE(countChanged.count(), 1);
    QCOMPARE(model->count(), 10);

    // The stored 0 compared with the next -5 differs again.
    model->setStartIndex(-5);
    // Each such write is compared before clamping, so repeating -5 resets again.
    QCOMPARE(reset.count(), 2);
}

void TestSortFilterModel::writingTheSameValueDoesNothing()
{
    SortFilterModel *model = filter();
    model->setStartIndex(2);
    model->setEndIndex(5);
    // This spy counts resets through modelAboutToBeReset.
    QSignalSpy reset(model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy startChanged(model, &SortFilterModel::startIndexChanged);
    QSignalSpy endChanged(model, &SortFilterModel::endIndexChanged);
    QSignalSpy countChanged(model, &SortFilterModel::countChanged);

    model->setStartIndex(2);
    model->setEndIndex(5);
    model->setStartIndex(0);
    model->setEndIndex(-1);
    model->setEndIndex(-1);
    // Only the writes of 0 and the first -1 change anything, one start change and one end change,
    // each also giving a count change and a reset; the repeated 2, 5 and second -1 give nothing.
    QCOMPARE(startChanged.count(), 1);
    QCOMPARE(endChanged.count(), 1);
    QCOMPARE(countChanged.count(), 2);
    QCOMPARE(reset.count(), 2);
}

void TestSortFilterModel::signalOrder()
{
    SortFilterModel *model = filter();
    QStringList events;
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
            [&] { events << QStringLiteral("aboutToBeReset"); });
    connect(model, &QAbstractItemModel::modelReset, this,
            [&] { events << QStringLiteral("reset %1").arg(model->rowCount()); });
    connect(model, &SortFilterModel::startIndexChanged, this,
            [&] { events << QStringLiteral("start %1").arg(model->startIndex()); });
    connect(model, &SortFilterModel::endIndexChanged, this,
            [&] { events << QStringLiteral("end %1").arg(model->endIndex()); });
    connect(model, &SortFilterModel::countChanged, this,
            [&] { events << QStringLiteral("count %1").arg(model->count()); });

    // Start 4 leaves rows 4 to 9, so the reset sees six rows, and start and count follow the reset
    // in that order.
    model->setStartIndex(4);
    // End 6 leaves rows 4 to 6, three rows, with the same order: reset, then end, then count.
    model->setEndIndex(6);
    QCOMPARE(events,
             QStringList({ "aboutToBeReset", "reset 6", "start 4", "count 6", "aboutToBeReset",
                           "reset 3", "end 6", "count 3" }));
}

void TestSortFilterModel::laterStartIndexLeavesEndIndex()
{
    SortFilterModel *model = filter();
    model->setEndIndex(4);
    model->setStartIndex(6);
    // A start past the end clamps nothing; only a write of endIndex does, so the window 6 to 4 is
    // empty.
    QCOMPARE(model->endIndex(), 4);
    QCOMPARE(model->count(), 0);
    QCOMPARE(toIntList(call("shownNumbers")), numbers({}));
}

void TestSortFilterModel::windowIsTakenBeforeSorting()
{
    SortFilterModel *model = filter();
    model->setSortRole(NumberModel::NumberRole);
    model->sort(0, Qt::DescendingOrder);
    QCOMPARE(toIntList(call("rowNumbers")), numbers({ 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }));

    call("setWindow", 2, 4);
    // The window takes source rows 2 to 4 before sorting, giving 4, 3, 2; windowing sorted
    // positions would give 7, 6, 5.
    QCOMPARE(toIntList(call("rowNumbers")), numbers({ 4, 3, 2 }));
    QCOMPARE(toIntList(call("shownNumbers")), numbers({ 4, 3, 2 }));
}

void TestSortFilterModel::windowIsTakenBeforeTheTextFilter()
{
    SortFilterModel *model = filter();
    model->setFilterRole(NumberModel::NameRole);
    // Odd numbers only.
    model->setFilterRegularExpression(QStringLiteral("^n[13579]$"));
    // Names match only as "n" plus one odd digit, and all numbers here are single digits.
    QCOMPARE(toIntList(call("rowNumbers")), numbers({ 1, 3, 5, 7, 9 }));

    call("setWindow", 2, 6);
    QCOMPARE(model->count(), 2);
    // The window takes source rows 2 to 6 first, numbers 2 to 6, and the filter keeps the odd
    // ones, 3 and 5.
    QCOMPARE(toIntList(call("rowNumbers")), numbers({ 3, 5 }));
}

void TestSortFilterModel::sourceChangesDoNotAnnounceCount()
{
    SortFilterModel *model = filter();
    QSignalSpy countChanged(model, &SortFilterModel::countChanged);

    source_->appendNumber(10);
    // Source inserts reach count and the delegates, but countChanged stays silent.
    QCOMPARE(model->count(), 11);
    QCOMPARE(toIntList(call("shownNumbers")).size(), 11);
    source_->removeFirst();
    QCOMPARE(model->count(), 10);
    QCOMPARE(countChanged.count(), 0);

    // The window follows the source rows: with the first row gone, source
    // row 0 holds number 1.
    call("setWindow", 0, 1);
    QCOMPARE(toIntList(call("rowNumbers")), numbers({ 1, 2 }));
    // Start 0 is rewritten unchanged, so only the end going from -1 to 1 announces count, once.
    QCOMPARE(countChanged.count(), 1);
}

void TestSortFilterModel::getRow()
{
    call("setWindow", 3, -1);
    const QVariantMap first = filter()->get(0);
    // The map holds one entry per source role name, here name and number.
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("n3"));
    QCOMPARE(first.value(QStringLiteral("number")).toInt(), 3);

    // root_ as scope object lets the expression reach filter through the root's alias.
    QQmlExpression script(engine_->rootContext(), root_,
                          QStringLiteral("filter.get(1).name + '/' + filter.get(1).number"));
    QCOMPARE(script.evaluate().toString(), QStringLiteral("n4/4"));
}

void TestSortFilterModel::getOutsideGivesUndefinedValues()
{
    call("setWindow", 3, 5);
    QQmlExpression script(engine_->rootContext(), root_, QStringLiteral(R"(
        (function() {
            var outside = [filter.get(filter.count), filter.get(-1)]
            var result = []
            for (var i = 0; i < outside.length; ++i) {
                var keys = Object.keys(outside[i]).sort()
                result.push(keys.join(",") + ":" + (outside[i].name === undefined)
                            + (outside[i].number === undefined))
            }
            return result.join(" ")
        })()
    )"));
    // Outside rows still carry every role name as a key, with undefined values, and reading them
    // raises no script error.
    QCOMPARE(script.evaluate().toString(),
             QStringLiteral("name,number:truetrue name,number:truetrue"));
    QVERIFY(!script.hasError());
}

void TestSortFilterModel::roleNamesOfTheSource()
{
    // A model built in C++ with no scene, to check roles against a source other than NumberModel.
    SortFilterModel model;
    QStringListModel strings(QStringList({ "alpha", "beta", "gamma" }));
    model.setSourceModel(&strings);
    // roleNames come from the source, here QStringListModel's display and edit.
    QCOMPARE(model.roleNames(), strings.roleNames());
    model.setStartIndex(1);
    QCOMPARE(model.count(), 2);
    // Start 1 skips alpha, so row 0 is beta and row 1 is gamma.
    QCOMPARE(model.get(0).value(QStringLiteral("display")).toString(), QStringLiteral("beta"));
    QCOMPARE(model.get(1).value(QStringLiteral("edit")).toString(), QStringLiteral("gamma"));

    // Another source brings its own names.
    NumberModel other(3);
    model.setSourceModel(&other);
    QCOMPARE(model.roleNames(), other.roleNames());
    // The start index of 1 stays across the source change, so row 0 of the new source shows number
    // 1.
    QCOMPARE(model.get(0).value(QStringLiteral("number")).toInt(), 1);
}

VELLORA_TEST_MAIN(TestSortFilterModel)
#include "tst_sortfiltermodel.moc"
