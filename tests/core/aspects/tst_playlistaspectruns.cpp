/*
 * Drives a PlayListAspect's chain of TestLink extensions and checks what each run leaves behind.
 * Each slot builds a play list and an aspect, appends links with appendPassThrough or
 * appendByName, clears the static TestLink::log and then compares it with lines from runLines,
 * whose second argument is the position the run starts from. The start extension is position 0 and
 * each appended link is its index plus one. The log is shared by every link, so it must be cleared
 * after setup, or the lines written while appending and configuring links would be counted. Signal
 * spies, runningChanged lambdas and the captured debug trace add the counts that the log alone
 * does not show.
 */
#include "playlistaspecttestfixture.h"

// The chain's runs: their order and tables, the brackets around changes,
// the follow-up runs asked for, and the statements run for the links.
class TestPlayListAspectRuns : public PlayListAspectTestFixture
{
    Q_OBJECT

private slots:
    void graphFiltered();
    void runOrderAndTables();
    void runFromALaterLink();
    void firstRunFromALaterLinkStartsAtTheFirstLink();
    void stateChangeBrackets();
    void updateBrackets();
    void negativeUpdateCountSkipsPostConditions();
    void playListChangeDrivesTheChain();
    void requestsDuringARunGiveOneFollowUp();
    void followUpKeepsSmallestPosition();
    void requestFromEveryStepOfARun_data();
    void requestFromEveryStepOfARun();
    void preConditionCancelsRun();
    void followUpDroppedByOpenBracketEndsIdle();
    void resetAllFilter();
    void resetAll();
    void beginStateChangingUpdate();
    void executeStatementsBindsValues();
    void executeStatementsWaitForOtherThreadsStatements();
    void requestFromOutsideTheChain();
};

void TestPlayListAspectRuns::graphFiltered()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 3);
    for (TestLink *link : links)
        QVERIFY(!link->isGraphFiltered());
    // Filtering at link 1 marks that link and every link after it, but neither the links before it
    // nor the start extension.
    links.at(1)->setFiltering(true);
    QVERIFY(!links.at(0)->isGraphFiltered());
    QVERIFY(links.at(1)->isGraphFiltered());
    QVERIFY(links.at(2)->isGraphFiltered());
    QVERIFY(!aspect->startExtension()->isGraphFiltered());
    // Turning filtering off at link 1 and on at link 2 moves the mark, so link 1 is no longer
    // filtered once its own flag is cleared.
    links.at(1)->setFiltering(false);
    links.at(2)->setFiltering(true);
    QVERIFY(!links.at(1)->isGraphFiltered());
    QVERIFY(links.at(2)->isGraphFiltered());
}

void TestPlayListAspectRuns::runOrderAndTables()
{
    // Ten media IDs give round numbers for the filters below: the even filter keeps five and the
    // minimum filter keeps those at or above its number.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    links.at(1)->setNumber(5); // not yet in a run: only stored
    // Clears the lines written while appending and configuring, so only the run from update() is
    // compared.
    TestLink::log.clear();

    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    QSignalSpy finished(links.at(0), &PlayListAspectExtension::stateChangeFinished);
    QSignalSpy executionFinished(links.at(2), &PlayListAspectExtension::executionFinished);

    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "even", "minimum", "counter" }, 0));
    // A single run reports running once at its start and not running once at its end.
    QCOMPARE(runningStates, (QList<bool>{ true, false }));
    QVERIFY(!aspect->isRunning());
    QVERIFY(links.at(0)->runningWhileExecuting);
    // Both signals fire once for the single run.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(executionFinished.count(), 1);

    // Each link read the table of the link before it.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 2, 4, 6, 8, 10 }));
    // Traced: the even link keeps 2, 4, 6, 8 and 10, and the minimum link with number 5 keeps 6, 8
    // and 10 from that table.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_minimum")), (MediaIDList{ 6, 8, 10 }));
    // The effective counts follow the chain: 10 at the start, 5 after the even link, 3 after the
    // minimum link, and the counter passes its 3 through.
    QCOMPARE(aspect->startExtension()->effectiveItemCount(), 10);
    QCOMPARE(links.at(0)->effectiveItemCount(), 5);
    QCOMPARE(links.at(1)->effectiveItemCount(), 3);
    QCOMPARE(links.at(2)->effectiveItemCount(), 3);
    // The counter saw the three rows of the minimum link's table.
    QCOMPARE(links.at(2)->rowsSeen, 3);

    // update(true) is just as synchronous.
    TestLink::log.clear();
    aspect->update(true);
    QCOMPARE(TestLink::log, runLines({ "even", "minimum", "counter" }, 0));
    QCOMPARE(runningStates, (QList<bool>{ true, false, true, false }));
}

void TestPlayListAspectRuns::runFromALaterLink()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    // A first full run builds every link's table, so later requests can start after position 1.
    aspect->update();

    // A row that only the even filter's table has: whoever reads that table
    // sees it, and whoever rebuilt it would lose it.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("INSERT INTO songs_main_even VALUES (99, 1000, 99);")),
             SQLITE_OK);
    // These spies show which links announce a change: only the requesting link and the ones after
    // it should.
    QSignalSpy evenAnnounced(links.at(0), &PlayListAspectExtension::stateChangeAboutToStart);
    QSignalSpy minimumAnnounced(links.at(1), &PlayListAspectExtension::stateChangeAboutToStart);
    QSignalSpy counterAnnounced(links.at(2), &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // Setting the minimum link's number announces from it and the counter, then runs from position
    // 2, so the even link's table is not rebuilt.
    links.at(1)->setNumber(8);
    QStringList expected{ QStringLiteral("minimum change 2 minimum"),
                          QStringLiteral("counter change 3 minimum") };
    expected += runLines({ "even", "minimum", "counter" }, 2);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(evenAnnounced.count(), 0);
    QCOMPARE(minimumAnnounced.count(), 1);
    QCOMPARE(counterAnnounced.count(), 1);

    // Row 1000 is still in the even table, which shows that the even link did not run its
    // statements again.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")),
             (MediaIDList{ 2, 4, 6, 8, 10, 1000 }));
    // With number 8 the minimum link keeps 8 and 10, plus the inserted 1000, from the even table
    // it read.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_minimum")), (MediaIDList{ 8, 10, 1000 }));
    QCOMPARE(links.at(2)->rowsSeen, 3);
}

// A view whose first run is asked for by a later link (a sort order set before
// anything ran): the links before it have no tables yet, so the run starts at
// the first link that never ran and each link reads the table of the one
// before it. Once every link has run, a later link's request runs from there.
void TestPlayListAspectRuns::firstRunFromALaterLinkStartsAtTheFirstLink()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    const QList<TestLink *> links =
            appendByName(aspect,
                         { QStringLiteral("EvenMediaFilter"), QStringLiteral("MinimumMediaFilter"),
                           QStringLiteral("RowCounter") });
    QSignalSpy evenAnnounced(links.at(0), &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // Nothing has run yet, so this request from position 2 runs from position 1 and the even table
    // is built first.
    links.at(1)->setNumber(8);
    QStringList expected{ QStringLiteral("minimum change 2 minimum"),
                          QStringLiteral("counter change 3 minimum") };
    expected += runLines({ "even", "minimum", "counter" }, 1);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(evenAnnounced.count(), 0);
    // Traced: even gives 2, 4, 6, 8, 10, and minimum with number 8 keeps 8 and 10, so the counter
    // sees 2 rows.
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 2, 4, 6, 8, 10 }));
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_minimum")), (MediaIDList{ 8, 10 }));
    QCOMPARE(links.at(2)->rowsSeen, 2);

    TestLink::log.clear();
    // Now every link has run, so the same request runs from position 2, and number 10 leaves a
    // single row for the counter.
    links.at(1)->setNumber(10);
    expected = QStringList{ QStringLiteral("minimum change 2 minimum"),
                            QStringLiteral("counter change 3 minimum") };
    expected += runLines({ "even", "minimum", "counter" }, 2);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(links.at(2)->rowsSeen, 1);

    // A link appended later has not run either: a request from after it
    // starts at it, and the links before it keep their tables.
    auto *late = new TestLink(QStringLiteral("late"), QStringLiteral("media_id != ?1"), 8);
    // The late link is position 4 and drops media ID 8 through its bound value.
    aspect->appendExtension(late);
    auto *last = new TestLink(QStringLiteral("last"));
    aspect->appendExtension(last);
    TestLink::log.clear();
    // The last link is position 5, but the late link at position 4 never ran, so the run starts
    // there.
    aspect->requestingUpdate(last);
    QCOMPARE(TestLink::log, runLines({ "even", "minimum", "counter", "late", "last" }, 4));
    // Traced: the minimum table holds only 10, and the late link keeps it because 10 is not 8, so
    // the last link sees 1 row.
    QCOMPARE(last->rowsSeen, 1);
}

void TestPlayListAspectRuns::stateChangeBrackets()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    TestLink *link = links.at(0);
    // Opening a change on p1 announces for p1 and then for p2, and the matching run starts at p1's
    // position 1.
    const QStringList announcement{ QStringLiteral("p1 change 2 p1"),
                                    QStringLiteral("p2 change 3 p1") };
    const QStringList run = runLines({ "p1", "p2" }, 1);

    // Nested: one announcement at the first begin, one run at the last end.
    TestLink::log.clear();
    link->openStateChange();
    link->openStateChange();
    QCOMPARE(TestLink::log, announcement);
    link->closeStateChange();
    QCOMPARE(TestLink::log, announcement);
    // Between the two closes the link still counts as updating, because one begin is still open.
    QVERIFY(link->isUpdating());
    link->closeStateChange();
    QCOMPARE(TestLink::log, announcement + run);
    QVERIFY(!link->isUpdating());

    // An end without a begin still runs; the count goes below 0, and the
    // next begin announces again.
    TestLink::log.clear();
    link->closeStateChange();
    QCOMPARE(TestLink::log, run);
    TestLink::log.clear();
    link->openStateChange();
    QCOMPARE(TestLink::log, announcement);
    link->closeStateChange();
    QCOMPARE(TestLink::log, announcement + run);
}

void TestPlayListAspectRuns::updateBrackets()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    // The trace is captured so that the lines written for dropped requests can be counted.
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    TestLink::log.clear();

    // Requests and announcements inside a bracket are dropped; closing the
    // bracket starts nothing.
    aspect->beginUpdate();
    // beginUpdate raises the aspect's count to 1, which makes every request below be dropped.
    QCOMPARE(aspect->updateCount(), 1);
    aspect->update();
    links.at(1)->setNumber(3);
    links.at(0)->update();
    QVERIFY(TestLink::log.isEmpty());
    // Each dropped request or announcement writes this same trace line, so the count pins how many
    // were dropped.
    QCOMPARE(traceLinesContaining(QStringLiteral("Currently updating, so exiting. updateCount: 1")),
             4);
    // The number is stored even though its announcement and run were dropped.
    QCOMPARE(links.at(1)->number(), 3);
    aspect->endUpdate();
    QCOMPARE(aspect->updateCount(), 0);
    // endUpdate only lowers the count and does not replay what was dropped, so an explicit
    // update() is needed.
    QVERIFY(TestLink::log.isEmpty());
    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0));

    // Two begins and one end: still inside.
    TestLink::log.clear();
    aspect->beginUpdate();
    aspect->beginUpdate();
    aspect->endUpdate();
    aspect->update();
    QVERIFY(TestLink::log.isEmpty());
    aspect->endUpdate();
    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0));
}

void TestPlayListAspectRuns::negativeUpdateCountSkipsPostConditions()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 2);
    QSignalSpy finished(links.at(0), &PlayListAspectExtension::stateChangeFinished);
    TestLink::log.clear();

    aspect->endUpdate();
    // An end without a begin takes the count below zero, and requests are not dropped there.
    QCOMPARE(aspect->updateCount(), -1);
    aspect->update();
    // With a negative count the run happens, but its expected log is the one built with false, and
    // stateChangeFinished does not fire.
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0, false));
    QCOMPARE(finished.count(), 0);
    QVERIFY(!aspect->isRunning());

    // beginUpdate brings the count back to 0, so the next run is whole again and finishes once.
    aspect->beginUpdate();
    TestLink::log.clear();
    aspect->update();
    QCOMPARE(TestLink::log, runLines({ "p1", "p2" }, 0));
    QCOMPARE(finished.count(), 1);
}

void TestPlayListAspectRuns::playListChangeDrivesTheChain()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2, 3, 4 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    appendByName(aspect, { QStringLiteral("EvenMediaFilter"), QStringLiteral("RowCounter") });
    aspect->update();
    QSignalSpy startAnnounced(aspect->startExtension(),
                              &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // Appending to the play list announces from the start extension and runs from position 0, and
    // of 12 and 13 only 12 reaches the even table.
    playList->appendMediaIDs(MediaIDList{ 12, 13 });
    QStringList expected{ QStringLiteral("even change 3 start"),
                          QStringLiteral("counter change 3 start") };
    expected += runLines({ "even", "counter" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startAnnounced.count(), 1);
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 2, 4, 12 }));

    // Any number of changes under one lock: one announcement, one run.
    TestLink::log.clear();
    // Traced under one lock: 14 is added, 2 is removed and 16 is added, which gives 4, 12, 14, 16
    // after the one run that unlockUpdates starts.
    playList->lockUpdates();
    playList->appendMediaIDs(MediaIDList{ 14 });
    playList->deleteMediaIDs(MediaIDList{ 2 });
    playList->appendMediaIDs(MediaIDList{ 16 });
    playList->unlockUpdates();
    QCOMPARE(TestLink::log, expected);
    // One more announcement from the start extension, for all three changes together.
    QCOMPARE(startAnnounced.count(), 2);
    QCOMPARE(tableMediaIDs(QStringLiteral("songs_main_even")), (MediaIDList{ 4, 12, 14, 16 }));
}

void TestPlayListAspectRuns::requestsDuringARunGiveOneFollowUp()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 5);
    const QStringList tags{ "p1", "p2", "p3", "p4", "p5" };
    int asked = 0;
    // Only the first execution of p5 asks, so the follow-up run does not ask again and the chain
    // ends.
    links.at(4)->onExecute = [&] {
        if (asked++ == 0) {
            links.at(3)->update(); // position 4
            links.at(1)->update(); // position 2
        }
    };
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    TestLink::log.clear();

    aspect->update();
    // The two requests made during the run collapse into one follow-up from position 2, the
    // smaller of 4 and 2.
    QCOMPARE(TestLink::log, runLines(tags, 0) + runLines(tags, 2));
    // The follow-up reports running again without a false in between, and only its end reports
    // false.
    QCOMPARE(runningStates, (QList<bool>{ true, true, false }));
    QCOMPARE(traceLinesContaining(QStringLiteral("Still waiting for the future...")), 2);
}

void TestPlayListAspectRuns::followUpKeepsSmallestPosition()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 5);
    const QStringList tags{ "p1", "p2", "p3", "p4", "p5" };
    int runs = 0;
    // runs counts every execution of p5 across both lambdas below, which the second lambda relies
    // on.
    links.at(4)->onExecute = [&] {
        ++runs;
        if (runs == 1) {
            links.at(3)->update();
            links.at(1)->update();
        } else if (runs == 2) {
            links.at(4)->update(); // position 5, but 2 is remembered
        }
    };
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    TestLink::log.clear();

    aspect->update();
    // Traced: run 1 asks from 4 and 2, so there is a follow-up from 2, and during it run 2 asks
    // from 5, so there is another follow-up, still from 2.
    QCOMPARE(TestLink::log, runLines(tags, 0) + runLines(tags, 2) + runLines(tags, 2));
    QCOMPARE(runningStates, (QList<bool>{ true, true, true, false }));

    // Idle again: the smallest position is forgotten.
    TestLink::log.clear();
    // This is the fourth execution of p5, which matches neither branch, so there is a single run
    // from position 5.
    links.at(4)->update();
    QCOMPARE(TestLink::log, runLines(tags, 5));
    TestLink::log.clear();
    // runs is 4 here, so the next execution makes it 5 and asks once from position 4.
    links.at(4)->onExecute = [&] {
        if (++runs == 5)
            links.at(3)->update();
    };
    links.at(4)->update();
    // Once idle, position 5 is not remembered, so the follow-up starts at 4 and its own execution,
    // at runs 6, asks nothing.
    QCOMPARE(TestLink::log, runLines(tags, 5) + runLines(tags, 4));
}

void TestPlayListAspectRuns::requestFromEveryStepOfARun_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("precondition") << QStringLiteral("pre");
    QTest::newRow("execution") << QStringLiteral("execute");
    QTest::newRow("view update") << QStringLiteral("view");
    QTest::newRow("postcondition") << QStringLiteral("post");
}

void TestPlayListAspectRuns::requestFromEveryStepOfARun()
{
    QFETCH(QString, step);
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 4);
    const QStringList tags{ "p1", "p2", "p3", "p4" };
    int asked = 0;
    // asked makes the request happen only once, so the follow-up run does not request again.
    auto ask = [&] {
        if (asked++ == 0)
            links.at(2)->setNumber(7); // announces, then asks for a run from p3
    };
    // The requester is p2 at position 2, and the request it makes comes from p3 at position 3,
    // later in the chain.
    TestLink *requester = links.at(1);
    if (step == QLatin1String("pre"))
        requester->onPreCondition = [&](bool &) { ask(); };
    else if (step == QLatin1String("execute"))
        requester->onExecute = ask;
    else if (step == QLatin1String("view"))
        requester->onUpdateView = ask;
    else
        requester->onPostCondition = ask;
    TestLink::log.clear();

    aspect->update();
    // The announcement comes in the middle of the first run; the run itself
    // goes on and the request becomes one follow-up run from p3.
    QStringList log = TestLink::log;
    // The announcement's place in the log depends on the step it came from, so its two lines are
    // removed and counted wherever they fall.
    QCOMPARE(log.removeAll(QStringLiteral("p3 change 2 p3")), 1);
    QCOMPARE(log.removeAll(QStringLiteral("p4 change 3 p3")), 1);
    // What remains is the whole first run followed by exactly one run from position 3.
    QCOMPARE(log, runLines(tags, 0) + runLines(tags, 3));
    QVERIFY(!aspect->isRunning());
}

void TestPlayListAspectRuns::preConditionCancelsRun()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 4);
    const QStringList tags{ "p1", "p2", "p3", "p4" };
    bool cancel = true;
    // p2 cancels the run in its precondition.
    links.at(1)->onPreCondition = [&](bool &stopIt) {
        if (cancel)
            stopIt = true;
    };
    // A request during the preconditions goes with the cancelled run.
    links.at(2)->onPreCondition = [&](bool &) {
        if (cancel)
            links.at(3)->update();
    };
    QList<bool> flagsSeen;
    // p4's executionAboutToStart receives the stop flag, so this records whether the cancel
    // reached a later link.
    connect(links.at(3), &PlayListAspectExtension::executionAboutToStart, this,
            [&](bool &stopIt) { flagsSeen.append(stopIt); });
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    QSignalSpy finished(links.at(0), &PlayListAspectExtension::executionFinished);
    TestLink::log.clear();

    aspect->update();
    QStringList preconditionsOnly;
    for (const QString &tag : tags)
        preconditionsOnly.append(tag + QStringLiteral(" pre"));
    // Every link's precondition still runs after p2 cancels, but no execution, view update or
    // postcondition follows.
    QCOMPARE(TestLink::log, preconditionsOnly);
    // p4 saw the flag already set, once.
    QCOMPARE(flagsSeen, QList<bool>{ true });
    QCOMPARE(runningStates, (QList<bool>{ true, false }));
    QVERIFY(!aspect->isRunning());
    // A cancelled run emits no executionFinished.
    QCOMPARE(finished.count(), 0);

    // Nothing of it is left over for the next run, which starts at the
    // first link: the cancelled run ran none.
    cancel = false;
    TestLink::log.clear();
    // The request comes from position 4, yet the run starts at position 1, because the cancelled
    // run left every link without a run.
    links.at(3)->update();
    QCOMPARE(TestLink::log, runLines(tags, 1));
}

void TestPlayListAspectRuns::followUpDroppedByOpenBracketEndsIdle()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 5);
    const QStringList tags{ "p1", "p2", "p3", "p4", "p5" };
    bool first = true;
    // On p3's first execution it asks for a run from position 2 and then opens a bracket while the
    // run is still going.
    links.at(2)->onExecute = [&] {
        if (!first)
            return;
        first = false;
        links.at(1)->update(); // pending from position 2 ...
        aspect->beginUpdate(); // ... but a bracket opens before the run ends
    };
    QList<bool> runningStates;
    connect(aspect, &PlayListAspect::runningChanged, this,
            [&] { runningStates.append(aspect->isRunning()); });
    TestLink::log.clear();

    aspect->update();
    // The run ends with the expected log built with false, as when the count was negative, and no
    // follow-up is started for position 2.
    QCOMPARE(TestLink::log, runLines(tags, 0, false));
    // The aspect is idle, and says so.
    QVERIFY(!aspect->isRunning());
    // Only one true and one false: the dropped follow-up does not leave the aspect reporting a
    // run.
    QCOMPARE(runningStates, (QList<bool>{ true, false }));

    // The dropped request's position is not remembered.
    aspect->endUpdate();
    // first is false after the first run, so p5's next execution asks from 5 once and then sets
    // first back to true.
    links.at(4)->onExecute = [&] {
        if (!first)
            links.at(4)->update();
        first = true;
    };
    TestLink::log.clear();
    links.at(3)->update();
    // The run starts at 4, not at the dropped 2, and the request from 5 gives one follow-up from
    // 5.
    QCOMPARE(TestLink::log, runLines(tags, 4) + runLines(tags, 5));
}

void TestPlayListAspectRuns::resetAllFilter()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    appendPassThrough(aspect, 2);
    QSignalSpy startAnnounced(aspect->startExtension(),
                              &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    // resetAllFilter announces from the start extension for both links, resets each filter in
    // chain order, then runs once from position 0.
    aspect->resetAllFilter();
    QStringList expected{ QStringLiteral("p1 change 3 start"), QStringLiteral("p2 change 3 start"),
                          QStringLiteral("p1 resetFilter"), QStringLiteral("p2 resetFilter") };
    expected += runLines({ "p1", "p2" }, 0);
    QCOMPARE(TestLink::log, expected);
    QCOMPARE(startAnnounced.count(), 1);
}

void TestPlayListAspectRuns::resetAll()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    const QList<TestLink *> links = appendPassThrough(aspect, 3);
    // A link whose reset is a state change of its own asks for its own run,
    // which starts at the first link as no link has run yet.
    links.at(1)->onReset = [&] { links.at(1)->setNumber(0); };
    QSignalSpy startAnnounced(aspect->startExtension(),
                              &PlayListAspectExtension::stateChangeAboutToStart);
    TestLink::log.clear();

    aspect->resetAll();
    const QStringList tags{ "p1", "p2", "p3" };
    // Traced: p2's reset sets its number, which announces and runs from position 1 at once,
    // because nothing has run yet; the remaining resets then finish and one final run from 0
    // follows.
    QStringList expected{ QStringLiteral("p1 reset"), QStringLiteral("p1 resetFilter"),
                          QStringLiteral("p2 reset"), QStringLiteral("p2 change 2 p2"),
                          QStringLiteral("p3 change 3 p2") };
    expected += runLines(tags, 1);
    expected += QStringList{ QStringLiteral("p2 resetFilter"), QStringLiteral("p3 reset"),
                             QStringLiteral("p3 resetFilter") };
    expected += runLines(tags, 0);
    QCOMPARE(TestLink::log, expected);
    // Unlike resetAllFilter, resetAll makes the start extension announce nothing.
    QCOMPARE(startAnnounced.count(), 0);
}

void TestPlayListAspectRuns::beginStateChangingUpdate()
{
    auto *aspect = new PlayListAspect(makePlayList(QStringLiteral("songs"), { 1, 2 }),
                                      QStringLiteral("main"));
    appendPassThrough(aspect, 2);
    TestLink::log.clear();

    // Announces from the start extension and opens a bracket in one call, so the count becomes 1.
    aspect->beginStateChangingUpdate();
    QCOMPARE(TestLink::log,
             (QStringList{ QStringLiteral("p1 change 3 start"),
                           QStringLiteral("p2 change 3 start") }));
    QCOMPARE(aspect->updateCount(), 1);
    aspect->update();
    aspect->endUpdate();
    // The update inside the bracket is dropped, and endUpdate starts no run, so only the two
    // announcement lines are in the log.
    QCOMPARE(TestLink::log.size(), 2);
    aspect->update();
    // The explicit update after the bracket closes runs the whole chain from position 0.
    QCOMPARE(TestLink::log.mid(2), runLines({ "p1", "p2" }, 0));
}

void TestPlayListAspectRuns::executeStatementsBindsValues()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    auto *link = new TestLink(QStringLiteral("probe"));
    aspect->appendExtension(link);
    // Quotes, a semicolon, a DROP statement and a comment marker in one value: it must come back
    // unchanged as data, and the media table must survive.
    const QString hostile = QStringLiteral("it's \"quoted\"; DROP TABLE media; --");

    // "?N" names one value wherever it stands, across statements.
    QVERIFY(link->run(QStringLiteral("CREATE TEMPORARY TABLE probe (a, b); "
                                     "INSERT INTO probe VALUES (?1, ?2); "
                                     "INSERT INTO probe VALUES (?2, ?1);"),
                      { hostile, 42 }));
    // ?1 and ?2 keep their values in both statements, so the second row is the first one reversed.
    QList<QVariantList> rows = SqliteTest::rows(db(), QStringLiteral("SELECT a, b FROM probe;"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), (QVariantList{ hostile, qint64(42) }));
    QCOMPARE(rows.at(1), (QVariantList{ qint64(42), hostile }));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));

    // A plain "?" takes the value at its place in its own statement.
    QVERIFY(link->run(QStringLiteral("DELETE FROM probe; INSERT INTO probe VALUES (?, ?);"),
                      { QStringLiteral("x"), QVariant() }));
    rows = SqliteTest::rows(db(), QStringLiteral("SELECT a, b IS NULL FROM probe;"));
    QCOMPARE(rows, (QList<QVariantList>{ { QStringLiteral("x"), qint64(1) } }));

    // Each kind of value keeps its kind.
    QVERIFY(link->run(QStringLiteral("DELETE FROM probe; INSERT INTO probe VALUES (?1, ?2); "
                                     "INSERT INTO probe VALUES (?3, ?4);"),
                      { 2.5, QByteArray("\0\1", 2), true, qint64(1) << 40 }));
    rows = SqliteTest::rows(db(), QStringLiteral("SELECT typeof(a), typeof(b) FROM probe;"));
    QCOMPARE(rows,
             (QList<QVariantList>{ { QStringLiteral("real"), QStringLiteral("blob") },
                                   { QStringLiteral("integer"), QStringLiteral("integer") } }));

    // The first failing statement ends the text; those before it stay done.
    QVERIFY(!link->run(QStringLiteral("DELETE FROM probe; INSERT INTO probe VALUES (1, 1); "
                                      "INSERT INTO missing VALUES (1); "
                                      "INSERT INTO probe VALUES (2, 2);"),
                       {}));
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT a FROM probe;")),
             QVariantList{ qint64(1) });
    // A statement that fails to parse also makes run return false.
    QVERIFY(!link->run(QStringLiteral("SELECT nonsense FROM;"), {}));
    // Blanks and comments alone are nothing to do.
    QVERIFY(link->run(QStringLiteral("  -- nothing\n "), {}));
}

void TestPlayListAspectRuns::executeStatementsWaitForOtherThreadsStatements()
{
    auto *aspect =
            new PlayListAspect(makePlayList(QStringLiteral("songs")), QStringLiteral("main"));
    auto *link = new TestLink(QStringLiteral("probe"));
    aspect->appendExtension(link);
    // The temporary table exists before the reader starts, so the later DROP has something to
    // drop.
    QVERIFY(link->run(QStringLiteral("CREATE TEMPORARY TABLE probe (a);"), {}));

    // Another thread of the connection (the search index's worker, a scan)
    // in the middle of a statement, under the database's mutex: a table
    // dropped meanwhile would fail as locked.
    MediaDatabase *database = this->database();
    // The semaphore lets the main thread go on only after the reader holds the mutex and has
    // stepped its statement once.
    QSemaphore reading;
    bool row = false;
    std::unique_ptr<QThread> reader(QThread::create([database, &reading, &row] {
        QMutexLocker locker(database->mutex());
        sqlite3_stmt *stmt = nullptr;
        // UNION ALL SELECT 1 yields a row even though this play list has no media, so the step
        // leaves a statement open.
        sqlite3_prepare_v2(database->db(), "SELECT media_id FROM media UNION ALL SELECT 1;", -1,
                           &stmt, nullptr);
        row = sqlite3_step(stmt) == SQLITE_ROW;
        reading.release();
        // The reader keeps the mutex and the open statement for 500 ms, so the run below starts
        // while they are held.
        QThread::msleep(500);
        sqlite3_finalize(stmt);
    }));
    reader->start();
    // Blocks until the reader is inside its statement, so that the statements below overlap with
    // it.
    reading.acquire();
    // The DROP, CREATE and INSERT must all succeed while the reader's statement is open or
    // finishing.
    QVERIFY(link->run(QStringLiteral("DROP TABLE IF EXISTS probe; "
                                     "CREATE TEMPORARY TABLE probe (a); "
                                     "INSERT INTO probe VALUES (?1);"),
                      { 7 }));
    // Waits at most 10 seconds for the reader to finalize its statement and release the mutex.
    QVERIFY(reader->wait(10000));
    QVERIFY(row);
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT a FROM probe;")),
             QVariantList{ qint64(7) });
}

void TestPlayListAspectRuns::requestFromOutsideTheChain()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { 1, 2 });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    appendPassThrough(aspect, 1);
    // Without the start extension, the aspect itself is no longer in the chain, so its requests
    // come from outside it.
    aspect->removeExtension(aspect->startExtension());
    TestLink::log.clear();

    // ignoreMessage must be set before the call that warns, and each warning expected needs its
    // own call.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("asked for a run")));
    aspect->update();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("announced a change")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("asked for a run")));
    // resetAllFilter still resets the remaining link's filter, but both its announcement and its
    // request only warn, so no run follows.
    aspect->resetAllFilter();
    QCOMPARE(TestLink::log, QStringList{ QStringLiteral("p1 resetFilter") });
    QVERIFY(!aspect->isRunning());

    // A link attached by hand, but never put into the chain.
    TestLink stray(QStringLiteral("stray"));
    stray.setPlayListAspect(aspect);
    // Clears whatever parent the link got, so deleting the aspect below does not delete this stack
    // object.
    stray.setParent(nullptr);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("asked for a run")));
    // A link that has an aspect but is not in its chain can only warn when it asks for a run.
    stray.update();
    // Detached before the aspect is deleted, so the stack link holds no pointer to it once it is
    // gone.
    stray.setPlayListAspect(nullptr);
    delete aspect;
}

VELLORA_TEST_MAIN(TestPlayListAspectRuns)
#include "tst_playlistaspectruns.moc"
#include "moc_playlistaspecttestfixture.cpp"
