/*
 * Checks the timing records kept by PerformanceDataManager. Records hold named aspects, aspects
 * hold named details, and each level reports start, end and runtime figures as nested variant
 * maps. A static clock function is installed before each test and cleared after it, so the
 * timestamps the tests compare are values they set through fakeNow. Tests drive the manager, a
 * record or an aspect directly, then compare counts, pointers and asVariant maps against values
 * worked out by hand. Lifetime tests use QPointer to see whether objects are destroyed at once,
 * later through deferred deletion, or only with their parent.
 */
#include "performancedata.h"
#include "testsupport.h"

#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

// Every test runs on a clock of its own, so times are exact values.
static qint64 fakeNow = 0;

// Handed to PerformanceDataManager::setClock in init. It reads fakeNow at each call, so a test
// moves time just by assigning that variable before a start or stop.
static qint64 fakeClock()
{
    return fakeNow;
}

// Each private slot is one test function run by QTest, with init before it and cleanup after it.
// Slots ending in _data supply rows for the slot of the same name without that suffix.
class TestPerformanceData : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startDetailOnEmptyManagerMakesRecordAspectAndDetail();
    void aspectSpansEarliestStartToLatestStop();
    void restartedDetailKeepsItsStopTime();
    void stopWithoutStartWarnsAndChangesNothing_data();
    void stopWithoutStartWarnsAndChangesNothing();
    void managerStopWithoutStartWarns();

    void aspectMap();
    void unstoppedDetailLowersNetRuntime();
    void aspectWithoutDetailsMap();
    void recordMap_data();
    void recordMap();
    void recordWithoutAspectsMap();
    void managerAsVariant();

    void sameNameTwiceKeepsBothRecords();
    void dataMakesRecordOnlyWhenNameIsUnknown();
    void deleteAspect();
    void removeDestroysRecordAtOnce();
    void removeOfForeignRecordDoesNothing();
    void removeAtDestroysRecordAtOnce();
    void removeAtOutsideListDoesNothing_data();
    void removeAtOutsideListDoesNothing();
    void removingOlderRecordDropsNameEntry();
    void clearDestroysEveryRecord();
    void destroyingManagerDestroysRecords();

    void finishKeepsRecordByDefault_data();
    void finishKeepsRecordByDefault();
    void finishWithoutKeepDataDropsRecordLater_data();
    void finishWithoutKeepDataDropsRecordLater();
    void keepDataNotifiesOnlyOnChange();

    void instanceIsProcessWide();
    void readableFromQml();
};

void TestPerformanceData::init()
{
    // Starting at 1000 rather than 0 lets tests tell a real start stamp from the 0 that an
    // unstarted aspect or an unstopped detail reports. Tests that set no time of their own see
    // stamps of 1000.
    fakeNow = 1000;
    PerformanceDataManager::setClock(fakeClock);
}

void TestPerformanceData::cleanup()
{
    // Clears the clock hook after each test function, so the function pointer set in init is not
    // left installed past the test.
    PerformanceDataManager::setClock(nullptr);
}

void TestPerformanceData::startDetailOnEmptyManagerMakesRecordAspectAndDetail()
{
    PerformanceDataManager manager;
    QCOMPARE(manager.count(), 0);

    // On an empty manager, this one call creates the record, the aspect inside it and the detail
    // inside that aspect.
    PerformanceDataDetail *detail =
            manager.startDetail(QStringLiteral("Start Up"), QStringLiteral("createApplication"),
                                QStringLiteral("runtime"));

    QCOMPARE(manager.count(), 1);
    PerformanceData *record = manager.at(0);
    QCOMPARE(record->name(), QStringLiteral("Start Up"));
    // The record both points back to its manager and is its QObject child, which the lifetime
    // tests further down rely on.
    QCOMPARE(record->manager(), &manager);
    QCOMPARE(record->parent(), &manager);
    QCOMPARE(manager.data(QStringLiteral("Start Up")), record);
    QCOMPARE(record->count(), 1);
    PerformanceDataAspect *aspect = record->aspects().at(0);
    QCOMPARE(aspect->identifier(), QStringLiteral("createApplication"));
    QCOMPARE(aspect->data(), record);
    QCOMPARE(aspect->details(), QList<PerformanceDataDetail *>{ detail });
    QCOMPARE(detail->identifier(), QStringLiteral("runtime"));
    QCOMPARE(detail->parent(), aspect);
    QCOMPARE(detail->startTimeStamp(), 1000);
    // A started but unstopped detail reports a stop stamp of 0, and the aspect's end stays 0 until
    // some detail stops.
    QCOMPARE(detail->stopTimeStamp(), 0);
    QCOMPARE(aspect->startTimeStamp(), 1000);
    QCOMPARE(aspect->endTimeStamp(), 0);

    fakeNow = 1250;
    // Stopping through the manager with the same three names finds the same detail and returns it.
    // It creates nothing, as both counts stay at 1.
    QCOMPARE(manager.stopDetail(QStringLiteral("Start Up"), QStringLiteral("createApplication"),
                                QStringLiteral("runtime")),
             detail);
    QCOMPARE(detail->stopTimeStamp(), 1250);
    QCOMPARE(aspect->endTimeStamp(), 1250);
    QCOMPARE(manager.count(), 1);
    QCOMPARE(record->count(), 1);
}

void TestPerformanceData::aspectSpansEarliestStartToLatestStop()
{
    PerformanceDataManager manager;
    PerformanceDataAspect *aspect =
            manager.addNewPerformanceData(QStringLiteral("run"))->aspect(QStringLiteral("step"));
    // A fresh aspect reports 0 for both start and end, since neither moves until a detail is
    // started or stopped.
    QCOMPARE(aspect->startTimeStamp(), 0);
    QCOMPARE(aspect->endTimeStamp(), 0);

    fakeNow = 100;
    aspect->startDetail(QStringLiteral("a"));
    fakeNow = 150;
    aspect->startDetail(QStringLiteral("b"));
    // Starting b at 150 leaves the aspect's start at a's 100, because the start only ever moves to
    // an earlier stamp.
    QCOMPARE(aspect->startTimeStamp(), 100);

    fakeNow = 300;
    aspect->stopDetail(QStringLiteral("b"));
    QCOMPARE(aspect->endTimeStamp(), 300);

    // A detail stopped earlier than the latest stop leaves the end alone.
    fakeNow = 200;
    PerformanceDataDetail *a = aspect->stopDetail(QStringLiteral("a"));
    QCOMPARE(a->stopTimeStamp(), 200);
    QCOMPARE(aspect->endTimeStamp(), 300);

    // A start before the earliest one moves the start back.
    fakeNow = 50;
    aspect->startDetail(QStringLiteral("c"));
    QCOMPARE(aspect->startTimeStamp(), 50);
    // Three distinct identifiers give three details, and stopping a and b does not take them out
    // of the list.
    QCOMPARE(aspect->details().size(), 3);
}

void TestPerformanceData::restartedDetailKeepsItsStopTime()
{
    PerformanceDataManager manager;
    PerformanceDataAspect *aspect =
            manager.addNewPerformanceData(QStringLiteral("run"))->aspect(QStringLiteral("step"));

    fakeNow = 100;
    PerformanceDataDetail *detail = aspect->startDetail(QStringLiteral("a"));
    fakeNow = 180;
    aspect->stopDetail(QStringLiteral("a"));
    fakeNow = 400;
    // Starting an identifier that already exists returns the existing detail instead of adding
    // one. Its start is overwritten with 400, but the stop of 180 from its first run is kept.
    QCOMPARE(aspect->startDetail(QStringLiteral("a")), detail);

    QCOMPARE(aspect->details().size(), 1);
    QCOMPARE(detail->startTimeStamp(), 400);
    QCOMPARE(detail->stopTimeStamp(), 180);
    // The aspect still reports 100 although its only detail now starts at 400. So the aspect start
    // is kept as its own value, not recomputed from the current details.
    QCOMPARE(aspect->startTimeStamp(), 100);

    fakeNow = 450;
    aspect->stopDetail(QStringLiteral("a"));
    QCOMPARE(detail->stopTimeStamp(), 450);
    // The second stop overwrites 180 with 450 and pushes the aspect end to 450.
    QCOMPARE(aspect->endTimeStamp(), 450);
}

void TestPerformanceData::stopWithoutStartWarnsAndChangesNothing_data()
{
    QTest::addColumn<QString>("startedHere");
    QTest::addColumn<QString>("startedElsewhere");

    // The rows cover an aspect with no details and one whose only detail has another name. The
    // last row has a detail called never, but under a different aspect, so the lookup must stay
    // within one aspect.
    QTest::newRow("nothing started") << QString() << QString();
    QTest::newRow("other detail started") << QStringLiteral("other") << QString();
    QTest::newRow("started in another aspect") << QString() << QStringLiteral("never");
}

// Stopping a detail that was never started is a caller's slip; it used to end
// the process, now it is reported and ignored.
void TestPerformanceData::stopWithoutStartWarnsAndChangesNothing()
{
    QFETCH(QString, startedHere);
    QFETCH(QString, startedElsewhere);

    PerformanceDataManager manager;
    PerformanceData *record = manager.addNewPerformanceData(QStringLiteral("run"));
    PerformanceDataAspect *aspect = record->aspect(QStringLiteral("step"));
    if (!startedHere.isEmpty())
        aspect->startDetail(startedHere);
    if (!startedElsewhere.isEmpty())
        record->aspect(QStringLiteral("elsewhere"))->startDetail(startedElsewhere);
    // The aspect's whole map is taken before the bad stop, so any change to its details, stamps or
    // totals would show in the comparison.
    const QVariantMap before = aspect->asVariant();

    fakeNow = 5000;
    // The warning text carries the identifier of the missing detail. ignoreMessage also fails the
    // test if that warning is never printed.
    QTest::ignoreMessage(QtWarningMsg, "Start detail never before stopping it.");
    QCOMPARE(aspect->stopDetail(QStringLiteral("never")), nullptr);

    QCOMPARE(aspect->asVariant(), before);
    QCOMPARE(aspect->endTimeStamp(), 0);
    // The failed stop did not add a detail named never to this aspect as a side effect.
    QVERIFY(!aspect->detail(QStringLiteral("never")));
}

void TestPerformanceData::managerStopWithoutStartWarns()
{
    PerformanceDataManager manager;
    // This is the same warning raised through the manager. The expected text is given as UTF-8
    // bytes to match the identifier passed as a QString.
    QTest::ignoreMessage(QtWarningMsg, "Start detail r\xc3\xa4untime before stopping it.");
    QCOMPARE(manager.stopDetail(QStringLiteral("Start Up"), QStringLiteral("createView"),
                                QStringLiteral("r\u00e4untime")),
             nullptr);

    // The record and the aspect are looked up (and so made) before the stop.
    QCOMPARE(manager.count(), 1);
    PerformanceData *record = manager.data(QStringLiteral("Start Up"));
    QCOMPARE(record->count(), 1);
    // The aspect exists but holds no detail, so its end stays 0.
    QVERIFY(record->aspect(QStringLiteral("createView"))->details().isEmpty());
    QCOMPARE(record->aspect(QStringLiteral("createView"))->endTimeStamp(), 0);
}

// Builds the map that asVariant gives for one detail, with totalRuntime as stop minus start. A
// detail still running has a stop of 0, which makes its runtime negative.
static QVariantMap expectedDetail(const QString &identifier, qint64 start, qint64 stop)
{
    return QVariantMap{ { QStringLiteral("identifier"), identifier },
                        { QStringLiteral("startTimeStamp"), start },
                        { QStringLiteral("stopTimeStamp"), stop },
                        { QStringLiteral("totalRuntime"), stop - start } };
}

void TestPerformanceData::aspectMap()
{
    PerformanceDataManager manager;
    PerformanceDataAspect *aspect =
            manager.addNewPerformanceData(QStringLiteral("run"))->aspect(QStringLiteral("scan"));
    fakeNow = 1000;
    aspect->startDetail(QStringLiteral("read"));
    fakeNow = 1010;
    aspect->startDetail(QStringLiteral("parse"));
    fakeNow = 1030;
    aspect->stopDetail(QStringLiteral("read"));
    fakeNow = 1100;
    aspect->stopDetail(QStringLiteral("parse"));

    // Worked values: read runs from 1000 to 1030 for 30, and parse from 1010 to 1100 for 90. Net
    // runtime is therefore 120. That is more than the aspect's total span of 1100 minus 1000,
    // which is 100, because the overlapping 20 is counted in both details.
    const QVariantMap expected{
        { QStringLiteral("identifier"), QStringLiteral("scan") },
        { QStringLiteral("details"),
          QVariantList{ expectedDetail(QStringLiteral("read"), 1000, 1030),
                        expectedDetail(QStringLiteral("parse"), 1010, 1100) } },
        { QStringLiteral("startTimeStamp"), qint64(1000) },
        { QStringLiteral("endTimeStamp"), qint64(1100) },
        { QStringLiteral("totalRuntime"), qint64(100) },
        { QStringLiteral("totalNetRuntime"), qint64(30 + 90) },
    };
    QCOMPARE(aspect->asVariant(), expected);
    // Checks separately that totalRuntime is stored as a 64-bit LongLong value.
    QCOMPARE(aspect->asVariant().value(QStringLiteral("totalRuntime")).typeId(),
             QMetaType::LongLong);
}

void TestPerformanceData::unstoppedDetailLowersNetRuntime()
{
    PerformanceDataManager manager;
    PerformanceDataAspect *aspect =
            manager.addNewPerformanceData(QStringLiteral("run"))->aspect(QStringLiteral("scan"));
    fakeNow = 1000;
    aspect->startDetail(QStringLiteral("done"));
    fakeNow = 1040;
    aspect->stopDetail(QStringLiteral("done"));
    fakeNow = 2000;
    aspect->startDetail(QStringLiteral("running"));

    const QVariantMap map = aspect->asVariant();
    const QVariantList details = map.value(QStringLiteral("details")).toList();
    QCOMPARE(details.size(), 2);
    QCOMPARE(details.at(1).toMap(), expectedDetail(QStringLiteral("running"), 2000, 0));
    // The running detail has a stop of 0, so its runtime is 0 minus 2000, which is -2000.
    QCOMPARE(details.at(1).toMap().value(QStringLiteral("totalRuntime")).toLongLong(), -2000);
    // Net runtime sums the detail runtimes even when one is negative: 40 plus -2000 gives -1960.
    QCOMPARE(map.value(QStringLiteral("totalNetRuntime")).toLongLong(), 40 - 2000);
    // While running is open, the aspect's end stays at done's stop of 1040. So totalRuntime is
    // 1040 minus 1000, which is 40.
    QCOMPARE(map.value(QStringLiteral("totalRuntime")).toLongLong(), 1040 - 1000);
}

void TestPerformanceData::aspectWithoutDetailsMap()
{
    PerformanceDataManager manager;
    PerformanceDataAspect *aspect =
            manager.addNewPerformanceData(QStringLiteral("run"))->aspect(QStringLiteral("idle"));
    // With no details, every stamp and total is 0, and details is present as an empty list.
    const QVariantMap expected{
        { QStringLiteral("identifier"), QStringLiteral("idle") },
        { QStringLiteral("details"), QVariantList() },
        { QStringLiteral("startTimeStamp"), qint64(0) },
        { QStringLiteral("endTimeStamp"), qint64(0) },
        { QStringLiteral("totalRuntime"), qint64(0) },
        { QStringLiteral("totalNetRuntime"), qint64(0) },
    };
    QCOMPARE(aspect->asVariant(), expected);
}

// Each aspect is one detail "d" given as start and stop.
typedef QList<QPair<qint64, qint64>> AspectSpans;

void TestPerformanceData::recordMap_data()
{
    QTest::addColumn<AspectSpans>("spans");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("netRuntime");

    QTest::newRow("one aspect") << AspectSpans{ { 100, 160 } } << qint64(100) << qint64(160)
                                << qint64(60);
    // The aspects are created out of time order. The record still takes the minimum start of 100
    // and the maximum end of 400, and its net runtime of 270 is the sum of 20, 50 and 200.
    QTest::newRow("earliest start and latest end")
            << AspectSpans{ { 300, 320 }, { 100, 150 }, { 200, 400 } } << qint64(100) << qint64(400)
            << qint64(20 + 50 + 200);
    // The spans 100 to 200 and 150 to 250 overlap. Net runtime is 100 plus 100, which is 200,
    // while totalRuntime is only 250 minus 100, which is 150.
    QTest::newRow("overlapping aspects count twice") << AspectSpans{ { 100, 200 }, { 150, 250 } }
                                                     << qint64(100) << qint64(250) << qint64(200);
    // An aspect without a start does not hold the running start at 0.
    QTest::newRow("first aspect never started")
            << AspectSpans{ { 0, 0 }, { 500, 600 } } << qint64(500) << qint64(600) << qint64(100);
}

void TestPerformanceData::recordMap()
{
    QFETCH(AspectSpans, spans);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(qint64, netRuntime);

    PerformanceDataManager manager;
    PerformanceData *record = manager.addNewPerformanceData(QStringLiteral("Start Up"));
    QVariantList aspectMaps;
    for (int i = 0; i < spans.size(); ++i) {
        PerformanceDataAspect *aspect = record->aspect(QStringLiteral("aspect%1").arg(i));
        // A first value of 0 marks an aspect left without details. It gets none and keeps its zero
        // stamps, adding nothing to net runtime.
        if (spans.at(i).first != 0) {
            fakeNow = spans.at(i).first;
            aspect->startDetail(QStringLiteral("d"));
            fakeNow = spans.at(i).second;
            aspect->stopDetail(QStringLiteral("d"));
        }
        // Each aspect's own map is taken right after it is filled and becomes part of the expected
        // aspects entry. This test therefore checks only the record-level figures and the nesting.
        aspectMaps.append(aspect->asVariant());
    }

    const QVariantMap expected{
        { QStringLiteral("name"), QStringLiteral("Start Up") },
        { QStringLiteral("aspects"), aspectMaps },
        { QStringLiteral("startTimeStamp"), start },
        { QStringLiteral("endTimeStamp"), end },
        { QStringLiteral("totalRuntime"), end - start },
        { QStringLiteral("totalNetRuntime"), netRuntime },
    };
    // The record's totalRuntime is expected as its end minus its start, and its aspects are
    // expected in the order they were created.
    QCOMPARE(record->asVariant(), expected);
}

void TestPerformanceData::recordWithoutAspectsMap()
{
    PerformanceDataManager manager;
    const QVariantMap expected{
        { QStringLiteral("name"), QStringLiteral("empty") },
        { QStringLiteral("aspects"), QVariantList() },
        { QStringLiteral("startTimeStamp"), qint64(0) },
        { QStringLiteral("endTimeStamp"), qint64(0) },
        { QStringLiteral("totalRuntime"), qint64(0) },
        { QStringLiteral("totalNetRuntime"), qint64(0) },
    };
    // A record with no aspects reports zero stamps and totals and an empty aspects list.
    QCOMPARE(manager.addNewPerformanceData(QStringLiteral("empty"))->asVariant(), expected);
}

void TestPerformanceData::managerAsVariant()
{
    PerformanceDataManager manager;
    const QVariant empty = manager.asVariant();
    // Even an empty manager yields a list-typed variant rather than an invalid one.
    QCOMPARE(empty.typeId(), QMetaType::QVariantList);
    QVERIFY(empty.toList().isEmpty());

    manager.startDetail(QStringLiteral("first"), QStringLiteral("a"), QStringLiteral("d"));
    fakeNow = 1200;
    // The detail started at the 1000 set by init and stops at 1200, giving the totalRuntime of 200
    // checked below.
    manager.stopDetail(QStringLiteral("first"), QStringLiteral("a"), QStringLiteral("d"));
    manager.addNewPerformanceData(QStringLiteral("second"));

    const QVariantList all = manager.asVariant().toList();
    QCOMPARE(all.size(), 2);
    // The manager's list holds each record's own map, in index order.
    QCOMPARE(all.at(0).toMap(), manager.at(0)->asVariant());
    QCOMPARE(all.at(1).toMap(), manager.at(1)->asVariant());
    QCOMPARE(all.at(0).toMap().value(QStringLiteral("totalRuntime")).toLongLong(), 200);
    QCOMPARE(manager.asVariant(1).toMap().value(QStringLiteral("name")).toString(),
             QStringLiteral("second"));
    // An index outside the list gives an invalid QVariant from asVariant and a null pointer from
    // at.
    QVERIFY(!manager.asVariant(2).isValid());
    QVERIFY(!manager.asVariant(-2).isValid());
    QCOMPARE(manager.at(2), nullptr);
}

void TestPerformanceData::sameNameTwiceKeepsBothRecords()
{
    PerformanceDataManager manager;
    PerformanceData *first = manager.addNewPerformanceData(QStringLiteral("Tracks"));
    PerformanceData *second = manager.addNewPerformanceData(QStringLiteral("Tracks"));

    // Adding a name already in use makes a second record instead of returning the first. data then
    // finds the newer one, while at keeps both in insertion order.
    QVERIFY(first != second);
    QCOMPARE(manager.count(), 2);
    QCOMPARE(manager.data(QStringLiteral("Tracks")), second);
    QCOMPARE(manager.at(0), first);
    QCOMPARE(manager.at(1), second);
    QCOMPARE(manager.asVariant().toList().size(), 2);
}

void TestPerformanceData::dataMakesRecordOnlyWhenNameIsUnknown()
{
    PerformanceDataManager manager;
    // data creates a record when the name is unknown, and returns that same record on the next
    // call.
    PerformanceData *made = manager.data(QStringLiteral("x"));
    QCOMPARE(made->name(), QStringLiteral("x"));
    QCOMPARE(manager.data(QStringLiteral("x")), made);
    QCOMPARE(manager.count(), 1);

    // Without an argument the record gets an empty name, and data with an empty string finds it
    // like any other name.
    PerformanceData *unnamed = manager.addNewPerformanceData();
    QCOMPARE(unnamed->name(), QString());
    QCOMPARE(manager.data(QString()), unnamed);
    QCOMPARE(manager.count(), 2);
}

void TestPerformanceData::deleteAspect()
{
    PerformanceDataManager manager;
    PerformanceData *record = manager.addNewPerformanceData(QStringLiteral("run"));
    PerformanceDataAspect *kept = record->aspect(QStringLiteral("kept"));
    QPointer<PerformanceDataAspect> dropped = record->aspect(QStringLiteral("dropped"));

    // An unknown identifier is ignored.
    record->deleteAspect(QStringLiteral("unknown"));
    QCOMPARE(record->count(), 2);

    record->deleteAspect(QStringLiteral("dropped"));
    QCOMPARE(record->count(), 1);
    QCOMPARE(record->aspects(), QList<PerformanceDataAspect *>{ kept });
    // The deleted aspect is taken out of the list and the map but not destroyed. It stays alive as
    // the record's QObject child.
    QVERIFY(!dropped.isNull());
    QCOMPARE(dropped->parent(), record);
    QCOMPARE(record->asVariant().value(QStringLiteral("aspects")).toList().size(), 1);

    // Asking again makes a fresh aspect under that name.
    PerformanceDataAspect *again = record->aspect(QStringLiteral("dropped"));
    QVERIFY(again != dropped.data());
    QCOMPARE(record->count(), 2);

    // The dropped aspect is destroyed only when its parent record goes.
    manager.remove(record);
    QVERIFY(dropped.isNull());
}

void TestPerformanceData::removeDestroysRecordAtOnce()
{
    PerformanceDataManager manager;
    QPointer<PerformanceData> record = manager.addNewPerformanceData(QStringLiteral("gone"));
    QPointer<PerformanceDataDetail> detail =
            record->aspect(QStringLiteral("a"))->startDetail(QStringLiteral("d"));
    PerformanceData *other = manager.addNewPerformanceData(QStringLiteral("other"));

    // remove deletes the record at once, without waiting for the event loop, and its details go
    // with it.
    manager.remove(record);
    QVERIFY(record.isNull());
    QVERIFY(detail.isNull());
    QCOMPARE(manager.count(), 1);
    QCOMPARE(manager.at(0), other);

    // The name entry went with the record, so data makes a new, empty record.
    PerformanceData *fresh = manager.data(QStringLiteral("gone"));
    QCOMPARE(fresh->count(), 0);
    QCOMPARE(manager.count(), 2);
}

void TestPerformanceData::removeOfForeignRecordDoesNothing()
{
    PerformanceDataManager manager;
    PerformanceDataManager otherManager;
    manager.addNewPerformanceData(QStringLiteral("mine"));
    QPointer<PerformanceData> foreign = otherManager.addNewPerformanceData(QStringLiteral("mine"));

    // A record owned by another manager and a null pointer are both ignored. Nothing is deleted,
    // and this manager's name lookup is untouched.
    manager.remove(foreign);
    manager.remove(nullptr);
    QVERIFY(!foreign.isNull());
    QCOMPARE(manager.count(), 1);
    QCOMPARE(otherManager.count(), 1);
    QCOMPARE(manager.data(QStringLiteral("mine")), manager.at(0));
}

void TestPerformanceData::removeAtDestroysRecordAtOnce()
{
    PerformanceDataManager manager;
    PerformanceData *first = manager.addNewPerformanceData(QStringLiteral("first"));
    QPointer<PerformanceData> second = manager.addNewPerformanceData(QStringLiteral("second"));
    PerformanceData *third = manager.addNewPerformanceData(QStringLiteral("third"));

    // removeAt deletes at once, and later records shift down, so third moves from index 2 to index
    // 1.
    manager.removeAt(1);
    QVERIFY(second.isNull());
    QCOMPARE(manager.count(), 2);
    QCOMPARE(manager.at(0), first);
    QCOMPARE(manager.at(1), third);
    // The removed record's name entry is gone too, so data adds a new record.
    manager.data(QStringLiteral("second"));
    QCOMPARE(manager.count(), 3);
}

void TestPerformanceData::removeAtOutsideListDoesNothing_data()
{
    QTest::addColumn<int>("index");
    // Both -1 and an index equal to count fall outside the valid range of 0 to count minus 1, and
    // are ignored.
    QTest::newRow("negative") << -1;
    QTest::newRow("count") << 2;
    QTest::newRow("far beyond") << 1000;
}

void TestPerformanceData::removeAtOutsideListDoesNothing()
{
    QFETCH(int, index);
    PerformanceDataManager manager;
    manager.addNewPerformanceData(QStringLiteral("a"));
    manager.addNewPerformanceData(QStringLiteral("b"));
    manager.removeAt(index);
    QCOMPARE(manager.count(), 2);
}

// The name entry goes with any record of that name, whichever record it led to.
void TestPerformanceData::removingOlderRecordDropsNameEntry()
{
    PerformanceDataManager manager;
    PerformanceData *older = manager.addNewPerformanceData(QStringLiteral("Tracks"));
    PerformanceData *newer = manager.addNewPerformanceData(QStringLiteral("Tracks"));

    manager.remove(older);
    QCOMPARE(manager.count(), 1);
    QCOMPARE(manager.at(0), newer);

    PerformanceData *looked = manager.data(QStringLiteral("Tracks"));
    // newer is still listed, yet data does not return it, because removing older dropped the
    // shared name entry. A third record is made instead.
    QVERIFY(looked != newer);
    QCOMPARE(manager.count(), 2);
}

void TestPerformanceData::clearDestroysEveryRecord()
{
    PerformanceDataManager manager;
    QPointer<PerformanceData> first = manager.addNewPerformanceData(QStringLiteral("a"));
    QPointer<PerformanceData> second = manager.addNewPerformanceData(QStringLiteral("b"));

    // clear deletes every record at once and also empties the name lookup, so a later data call
    // creates a record at index 0.
    manager.clear();
    QCOMPARE(manager.count(), 0);
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    QVERIFY(manager.asVariant().toList().isEmpty());

    PerformanceData *fresh = manager.data(QStringLiteral("a"));
    QCOMPARE(manager.count(), 1);
    QCOMPARE(manager.at(0), fresh);
}

void TestPerformanceData::destroyingManagerDestroysRecords()
{
    auto *manager = new PerformanceDataManager;
    PerformanceData *record = manager->addNewPerformanceData(QStringLiteral("run"));
    QPointer<PerformanceDataAspect> aspect = record->aspect(QStringLiteral("a"));
    QPointer<PerformanceDataDetail> detail = aspect->startDetail(QStringLiteral("d"));
    // The aspect is taken out of the record's list before the manager goes. It is still destroyed,
    // because it remains the record's child.
    record->deleteAspect(QStringLiteral("a"));
    QPointer<PerformanceData> guard = record;

    // Deleting the manager destroys its records, and with them their aspects and details.
    delete manager;
    QVERIFY(guard.isNull());
    QVERIFY(aspect.isNull());
    QVERIFY(detail.isNull());
}

void TestPerformanceData::finishKeepsRecordByDefault_data()
{
    QTest::addColumn<bool>("throughManager");
    // The rows finish the same record either through the manager or through the record itself.
    // Both paths are expected to emit the manager's dataFinished once.
    QTest::newRow("record") << false;
    QTest::newRow("manager") << true;
}

void TestPerformanceData::finishKeepsRecordByDefault()
{
    QFETCH(bool, throughManager);
    PerformanceDataManager manager;
    // keepData is true by default.
    QVERIFY(manager.keepData());
    PerformanceData *record = manager.addNewPerformanceData(QStringLiteral("run"));
    QSignalSpy finished(&manager, &PerformanceDataManager::dataFinished);

    if (throughManager)
        manager.finishData(record);
    else
        record->finish();

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<PerformanceData *>(), record);
    QCOMPARE(manager.count(), 1);
    QCOMPARE(manager.data(QStringLiteral("run")), record);
    // Flushing pending deferred deletions shows the record was not queued for deleteLater, since
    // it is still listed afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(manager.at(0), record);
}

void TestPerformanceData::finishWithoutKeepDataDropsRecordLater_data()
{
    // Reuses the two rows, so both finish paths are also checked with keepData off.
    finishKeepsRecordByDefault_data();
}

void TestPerformanceData::finishWithoutKeepDataDropsRecordLater()
{
    QFETCH(bool, throughManager);
    PerformanceDataManager manager;
    manager.setKeepData(false);
    PerformanceData *kept = manager.addNewPerformanceData(QStringLiteral("other"));
    QPointer<PerformanceData> record = manager.addNewPerformanceData(QStringLiteral("run"));
    QSignalSpy finished(&manager, &PerformanceDataManager::dataFinished);
    // The signal comes while the record is still registered.
    int countWhenFinished = -1;
    // The connection is direct, so the lambda runs inside the emit. It sees the count of 2 from
    // before the record is unregistered.
    connect(&manager, &PerformanceDataManager::dataFinished, this,
            [&] { countWhenFinished = manager.count(); });

    if (throughManager)
        manager.finishData(record);
    else
        record->finish();

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<PerformanceData *>(), record.data());
    QCOMPARE(countWhenFinished, 2);
    // After finish, the record is out of the list at once, while the object itself lives on until
    // deferred deletion runs.
    QCOMPARE(manager.count(), 1);
    QCOMPARE(manager.at(0), kept);
    QVERIFY(!record.isNull());
    // QTRY_VERIFY spins the event loop until the record's deferred delete has happened.
    QTRY_VERIFY(record.isNull());

    // The record's name entry went too, so data makes a fresh, empty record.
    PerformanceData *fresh = manager.data(QStringLiteral("run"));
    QCOMPARE(manager.count(), 2);
    QCOMPARE(fresh->count(), 0);
}

void TestPerformanceData::keepDataNotifiesOnlyOnChange()
{
    PerformanceDataManager manager;
    QSignalSpy changed(&manager, &PerformanceDataManager::keepDataChanged);

    // Setting the value it already holds emits nothing.
    manager.setKeepData(true);
    QCOMPARE(changed.size(), 0);
    // setProperty returning true shows keepData is a declared, writable property. Writing through
    // it emits the change signal just as the setter does.
    QVERIFY(manager.setProperty("keepData", false));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(manager.keepData(), false);
    manager.setKeepData(false);
    QCOMPARE(changed.size(), 1);
    manager.setKeepData(true);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(manager.property("keepData").toBool(), true);
}

void TestPerformanceData::instanceIsProcessWide()
{
    // instance returns one shared manager across calls. It is parented to the application object,
    // so it is destroyed along with it.
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    QVERIFY(manager);
    QCOMPARE(PerformanceDataManager::instance(), manager);
    QCOMPARE(manager->parent(), QCoreApplication::instance());
}

void TestPerformanceData::readableFromQml()
{
    PerformanceDataManager manager;
    QQmlEngine engine;
    // Exposes the local manager under the context property name, so the expressions reach it the
    // way a QML file would.
    engine.rootContext()->setContextProperty(QStringLiteral("PerformanceDataManager"), &manager);
    QStringList errors;
    // Collects expression errors instead of failing at once. All of them are reported together by
    // the final QVERIFY2.
    const auto evaluate = [&](const char *expression) {
        QQmlExpression qml(engine.rootContext(), nullptr, QString::fromUtf8(expression));
        QVariant value = qml.evaluate();
        if (qml.hasError())
            errors.append(qml.error().toString());
        return value;
    };

    QCOMPARE(evaluate("PerformanceDataManager.count").toInt(), 0);
    // asVariant returns a list, so in JavaScript it has a length.
    QCOMPARE(evaluate("PerformanceDataManager.asVariant().length").toInt(), 0);

    fakeNow = 5000;
    // startDetail and stopDetail are callable from QML with plain strings and run against the fake
    // clock. 5000 to 5042 gives the runtimes of 42 checked below.
    evaluate("PerformanceDataManager.startDetail('Start Up', 'createView', 'runtime')");
    fakeNow = 5042;
    evaluate("PerformanceDataManager.stopDetail('Start Up', 'createView', 'runtime')");
    QCOMPARE(manager.count(), 1);

    QCOMPARE(evaluate("PerformanceDataManager.count").toInt(), 1);
    QCOMPARE(evaluate("PerformanceDataManager.asVariant()[0].name").toString(),
             QStringLiteral("Start Up"));
    QCOMPARE(evaluate("PerformanceDataManager.asVariant(0).aspects[0].identifier").toString(),
             QStringLiteral("createView"));
    QCOMPARE(evaluate("PerformanceDataManager.asVariant()[0].aspects[0].details[0].totalRuntime")
                     .toLongLong(),
             42);
    // data, at, aspect, the record's count and endTimeStamp are called as methods from QML, while
    // the manager's count is read as a property.
    QCOMPARE(evaluate("PerformanceDataManager.data('Start Up').count()").toInt(), 1);
    QCOMPARE(evaluate("PerformanceDataManager.at(0).aspect('createView').endTimeStamp()")
                     .toLongLong(),
             5042);
    // The record's net runtime is its one detail's 42.
    QCOMPARE(evaluate("PerformanceDataManager.data('Start Up').asVariant().totalNetRuntime")
                     .toLongLong(),
             42);

    QSignalSpy changed(&manager, &PerformanceDataManager::keepDataChanged);
    // Assigning keepData from QML goes through the property write and emits keepDataChanged once.
    evaluate("PerformanceDataManager.keepData = false");
    QCOMPARE(changed.size(), 1);
    QVERIFY(!manager.keepData());
    QCOMPARE(evaluate("PerformanceDataManager.keepData").toBool(), false);

    // clear can be called from QML and empties the manager.
    evaluate("PerformanceDataManager.clear()");
    QCOMPARE(manager.count(), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

VELLORA_TEST_MAIN(TestPerformanceData)
#include "tst_performancedata.moc"
