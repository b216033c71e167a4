/*
 * Tests the timing records a playlist aspect keeps for its runs through PerformanceDataManager.
 * Each aspect has a current PerformanceData named after its prefix. A run adds timed phase details
 * under each link's identifier. When the run ends, the manager announces dataFinished and the
 * aspect moves on to a new, empty record under the same name. The tests check the order of links
 * and phases in a record, what happens when records are not kept, and that the manager can clear
 * records between or during runs.
 */
#include "playlistaspecttestfixture.h"

// The timing records of the chain's runs.
class TestPlayListAspectTiming : public PlayListAspectTestFixture
{
    Q_OBJECT

private slots:
    void timingRecord();
    void timingRecordsWithoutKeeping();
    void timingRecordsClearedByTheInterface();
};

void TestPlayListAspectTiming::timingRecord()
{
    // The fixture's tickingClock supplies the time stamps that each detail's start and stop are
    // compared by below.
    PerformanceDataManager::setClock(tickingClock);
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("timed"), { 1, 2, 3, 4 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    const QString prefix = aspect->prefix();
    const QStringList identifiers{ prefix + QStringLiteral("start"),
                                   prefix + QStringLiteral("even"),
                                   prefix + QStringLiteral("minimum"),
                                   prefix + QStringLiteral("counter") };
    const QStringList wholeRun{ QStringLiteral("preCondition"), QStringLiteral("execution"),
                                QStringLiteral("viewUpdate"), QStringLiteral("postCondition") };
    // The record current before the run is the one the run fills and the manager then reports
    // finished.
    PerformanceData *first = aspect->performanceData();
    QSignalSpy finished(PerformanceDataManager::instance(), &PerformanceDataManager::dataFinished);

    aspect->update();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<PerformanceData *>(), first);
    QCOMPARE(first->name(), prefix);
    // One entry per link, in chain order, the start link first.
    QCOMPARE(aspectIdentifiers(first), identifiers);
    for (PerformanceDataAspect *entry : first->aspects()) {
        QCOMPARE(detailNames(entry), wholeRun);
        for (PerformanceDataDetail *detail : entry->details()) {
            QVERIFY(detail->startTimeStamp() > 0);
            QVERIFY(detail->stopTimeStamp() > detail->startTimeStamp());
        }
    }
    // Rolled over: a new, empty record under the same name.
    PerformanceData *second = aspect->performanceData();
    QVERIFY(second != first);
    QCOMPARE(second->name(), prefix);
    QCOMPARE(second->count(), 0);
    QCOMPARE(PerformanceDataManager::instance()->data(prefix), second);
    // The finished record stays in the manager next to the new one.
    QVERIFY(recordsNamed(prefix).contains(first));

    // An announcement between runs goes into the record of the next run; a
    // run from a later link leaves the earlier links with their pre- and
    // postconditions only.
    links.at(1)->setNumber(3);
    QCOMPARE(aspectIdentifiers(second),
             (QStringList{ identifiers.at(2), identifiers.at(3), identifiers.at(0),
                           identifiers.at(1) }));
    const QStringList laterRun{ QStringLiteral("changeNotification"),
                                QStringLiteral("preCondition"), QStringLiteral("execution"),
                                QStringLiteral("viewUpdate"), QStringLiteral("postCondition") };
    const QStringList untouched{ QStringLiteral("preCondition"), QStringLiteral("postCondition") };
    QCOMPARE(detailNames(second->aspects().at(0)), laterRun);
    QCOMPARE(detailNames(second->aspects().at(1)), laterRun);
    QCOMPARE(detailNames(second->aspects().at(2)), untouched);
    QCOMPARE(detailNames(second->aspects().at(3)), untouched);

    // The playlist's announcement reaches the start link too.
    PerformanceData *third = aspect->performanceData();
    aspect->playList()->appendMediaIDs(MediaIDList{ 5 });
    QCOMPARE(detailNames(third->aspects().at(0)),
             (QStringList{ QStringLiteral("changeNotification"), QStringLiteral("preCondition"),
                           QStringLiteral("execution"), QStringLiteral("viewUpdate"),
                           QStringLiteral("postCondition") }));
    QCOMPARE(third->aspects().at(0)->identifier(), identifiers.at(0));

    // The variant form that the interface reads.
    const QVariantMap map = first->asVariant();
    QCOMPARE(map.value(QStringLiteral("name")).toString(), prefix);
    QCOMPARE(map.value(QStringLiteral("aspects")).toList().size(), 4);
}

void TestPlayListAspectTiming::timingRecordsWithoutKeeping()
{
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("unkept"), { 1, 2 }),
                                      QStringLiteral("main"));
    appendPassThrough(aspect, 2);
    manager->setKeepData(false);
    const int recordsBefore = manager->count();
    // QPointer lets the test wait for the finished record's destruction without touching a deleted
    // object.
    QPointer<PerformanceData> finished = aspect->performanceData();

    aspect->update();
    // The finished record left the manager and goes later; the new one is in.
    QCOMPARE(manager->count(), recordsBefore);
    QCOMPARE(recordsNamed(aspect->prefix()), QList<PerformanceData *>{ aspect->performanceData() });
    QTRY_VERIFY(finished.isNull());

    // Destroying the aspect takes its empty record away.
    delete aspect;
    // The aspect's record leaves the manager with it, one fewer than before.
    QCOMPARE(manager->count(), recordsBefore - 1);
    QVERIFY(recordsNamed(QStringLiteral("unkept_main_")).isEmpty());
}

void TestPlayListAspectTiming::timingRecordsClearedByTheInterface()
{
    PerformanceDataManager *manager = PerformanceDataManager::instance();
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("cleared"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 3);

    // The interface may clear the records whenever it likes, also between
    // an announcement and the run, and from inside a run.
    links.at(1)->openStateChange();
    // clear is called by name through the meta-object, between the opening and closing of a state
    // change. The run that closing starts still leaves two records under the prefix.
    QVERIFY(QMetaObject::invokeMethod(manager, "clear"));
    links.at(1)->closeStateChange();
    QCOMPARE(recordsNamed(aspect->prefix()).size(), 2);

    bool clearNow = true;
    // Clears the records while the second link executes, during the first of the two runs only.
    links.at(1)->onExecute = [&] {
        if (clearNow)
            manager->clear();
    };
    aspect->update();
    // The aspect still has a current record after a run that had the records cleared in its
    // middle.
    QVERIFY(aspect->performanceData());
    clearNow = false;
    aspect->update();
    const QList<PerformanceData *> records = recordsNamed(aspect->prefix());
    QVERIFY(records.size() >= 2);
    // The record before the last is the second run's finished record, with the start link and the
    // three added links.
    QCOMPARE(aspectIdentifiers(records.at(records.size() - 2)).size(), 4);

    manager->clear();
    delete aspect;
}

VELLORA_TEST_MAIN(TestPlayListAspectTiming)
#include "tst_playlistaspecttiming.moc"
#include "moc_playlistaspecttestfixture.cpp"
