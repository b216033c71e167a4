/*
 * Exercises the progress manager's stack of nested activities and the tree of progress contexts it
 * builds. beginActivity pushes a context under the current one. updateActivity and setActivityBias
 * act on the current context, and endActivity pops back to the parent, completing a leaf on the
 * way. A group's percentage is the weighted mean of its first children, one weight per declared
 * sub-step, and change signals climb from a leaf to the top. Calls made from worker threads are
 * checked to run on the manager's thread, either singly or batched through report. The debug dump
 * is captured through a message handler installed only around it.
 */
#include "progresscontext.h"
#include "progressmanager.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <cmath>

class TestProgressManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void idleAtFirst();
    void instanceIsChildOfApplication();
    void leafPercentage_data();
    void leafPercentage();
    void nestedWeightedProgress();
    void childrenBeyondSubStepsDoNotCount();
    void groupWithoutChildren();
    void zeroWeightsGiveNotANumber();
    void setBias();
    void changeSignalsTravelUp();
    void updateActivitySetsInOrder();
    void settersEmitOnlyOnChange();
    void endActivityOnGroupKeepsValue();
    void endingLastActivity();
    void endActivityWithoutCurrent();
    void updatesWithoutCurrentDoNothing();
    void newTopLevelAfterEnd();
    void endedContextsLiveWithManager();
    void cancel();
    void callsFromOtherThreadRunOnManagerThread();
    void reportsShareOneHandOver_data();
    void reportsShareOneHandOver();
    void contextSettersFromOtherThread();
    void asyncTickProcessesEvents();
    void dump();
    void dumpChildBeyondSubSteps();
    void dumpWithoutActivity();
    void reachableThroughMetaObject();

private:
    // Installed only around dumpTopLevelContext calls; it keeps debug messages and drops every
    // other type, so warnings printed meanwhile never reach messages_.
    static void captureMessage(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);
    // Static because a Qt message handler is a plain function with no object to write into; init
    // empties it before each test.
    static QStringList messages_;
    // The handler active when the test started, put back after each capture and again in cleanup.
    QtMessageHandler testHandler_ = nullptr;
};

QStringList TestProgressManager::messages_;

void TestProgressManager::captureMessage(QtMsgType type, const QMessageLogContext &,
                                         const QString &message)
{
    if (type == QtDebugMsg)
        messages_.append(message);
}

void TestProgressManager::init()
{
    messages_.clear();
    // qInstallMessageHandler returns the handler it replaces, so installing the default for a
    // moment and putting the returned one straight back records the active handler without
    // changing it.
    testHandler_ = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler_);
}

void TestProgressManager::cleanup()
{
    // Restores the recorded handler even when a test failed between installing captureMessage and
    // putting the old handler back.
    qInstallMessageHandler(testHandler_);
}

void TestProgressManager::idleAtFirst()
{
    ProgressManager manager;
    QCOMPARE(manager.topLevelContext(), nullptr);
    QCOMPARE(manager.currentContext(), nullptr);
}

void TestProgressManager::instanceIsChildOfApplication()
{
    // instance() hands back the same object on each call, and that object is parented to the
    // application object, which ties its lifetime to the application's.
    ProgressManager *manager = ProgressManager::instance();
    QVERIFY(manager);
    QCOMPARE(ProgressManager::instance(), manager);
    QCOMPARE(manager->parent(), QCoreApplication::instance());
}

void TestProgressManager::leafPercentage_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("total");
    QTest::addColumn<qreal>("percentage");
    QTest::newRow("nothing yet") << 0 << 10 << 0.0;
    // The expected third is a float quotient widened to qreal, so the leaf's percentage is
    // expected at float precision rather than as a double third.
    QTest::newRow("a third") << 1 << 3 << qreal(1.0f / 3.0f);
    QTest::newRow("complete") << 7 << 7 << 1.0;
    // A zero total gives 0 rather than a division by zero. Ratios outside 0..1 pass through
    // unclamped, as the next two rows show: 3/2 gives 1.5 and 1/-4 gives -0.25.
    QTest::newRow("total zero") << 5 << 0 << 0.0;
    QTest::newRow("beyond the total") << 3 << 2 << 1.5;
    QTest::newRow("negative total") << 1 << -4 << -0.25;
}

void TestProgressManager::leafPercentage()
{
    QFETCH(int, value);
    QFETCH(int, total);
    QFETCH(qreal, percentage);
    ProgressManager manager;
    // A context begun without a sub-step count is a leaf, whose percentage is its value divided by
    // its total.
    manager.beginActivity(QStringLiteral("Leaf"));
    manager.updateActivity(value, total);
    QCOMPARE(manager.currentContext()->progressPercentage(), percentage);
}

void TestProgressManager::nestedWeightedProgress()
{
    ProgressManager manager;
    // A is a group of two sub-steps, each weighted 1. B, begun while A is current, becomes A's
    // child both as a QObject and as a context.
    manager.beginActivity(QStringLiteral("A"), 2);
    ProgressContext *a = manager.currentContext();
    manager.beginActivity(QStringLiteral("B"));
    ProgressContext *b = manager.currentContext();
    QVERIFY(b != a);
    QCOMPARE(manager.topLevelContext(), a);
    QCOMPARE(b->parent(), a);
    QCOMPARE(b->parentContext(), a);
    QCOMPARE(a->childContexts(), QList<ProgressContext *>{ b });
    QCOMPARE(b->activityName(), QStringLiteral("B"));

    // B at 1 of 2 is 0.5. A weighs it by 1 over the total weight of 2, giving 0.25.
    manager.updateActivity(1, 2);
    QCOMPARE(b->progressPercentage(), 0.5);
    QCOMPARE(a->progressPercentage(), 0.25);

    // Ending a leaf sets its value to its total before popping back. B therefore counts as
    // finished, and A reaches 1/2.
    manager.endActivity();
    QCOMPARE(manager.currentContext(), a);
    QCOMPARE(b->progressValue(), 2);
    QCOMPARE(b->progressTotal(), 2);
    QCOMPARE(a->progressPercentage(), 0.5);

    // The second sub-step, itself a group of two.
    manager.beginActivity(QStringLiteral("C"), 2);
    manager.beginActivity(QStringLiteral("D"));
    // D at 1 of 4 is 0.25. C has two sub-steps and only D started, so it is 0.25/2 = 0.125. A
    // averages the finished B and C: (1 + 0.125)/2.
    manager.updateActivity(1, 4);
    QCOMPARE(manager.currentContext()->parentContext()->progressPercentage(), 0.125);
    QCOMPARE(a->progressPercentage(), (1.0 + 0.125) / 2);
}

void TestProgressManager::childrenBeyondSubStepsDoNotCount()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Group"), 2);
    ProgressContext *group = manager.currentContext();
    manager.beginActivity(QStringLiteral("One"));
    // One is a leaf ended without any update, so it completes at 1 of 1. Two is ended from 1 of 2
    // to 2 of 2, so the group's mean is (1 + 1)/2.
    manager.endActivity();
    manager.beginActivity(QStringLiteral("Two"));
    manager.updateActivity(1, 2);
    manager.endActivity();
    QCOMPARE(group->progressPercentage(), 1.0);

    // Three is a third child of a group that expects two sub-steps. It has no weight and is left
    // out of the mean, so the group stays at 1.0 while Three sits at 0 of 10.
    manager.beginActivity(QStringLiteral("Three"));
    manager.updateActivity(0, 10);
    QCOMPARE(group->childContexts().size(), 3);
    QCOMPARE(group->progressPercentage(), 1.0);
}

void TestProgressManager::groupWithoutChildren()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Group"), 3);
    // A group with no children yet is at 0.
    QCOMPARE(manager.currentContext()->progressPercentage(), 0.0);
    // Weights without a child count in the divisor.
    manager.beginActivity(QStringLiteral("Only"));
    manager.endActivity();
    // One finished child over three weights gives 1/3, again compared at float precision.
    QCOMPARE(manager.currentContext()->progressPercentage(), qreal(1.0f / 3.0f));
}

void TestProgressManager::zeroWeightsGiveNotANumber()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Group"), 2);
    // With both weights at zero the weighted mean divides zero by zero, and the NaN is handed back
    // as it is.
    manager.setActivityBias(0, 0);
    manager.setActivityBias(1, 0);
    QVERIFY(std::isnan(manager.currentContext()->progressPercentage()));
}

void TestProgressManager::setBias()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Group"), 2);
    ProgressContext *group = manager.currentContext();
    manager.beginActivity(QStringLiteral("Done"));
    manager.endActivity();
    manager.beginActivity(QStringLiteral("Not started"));
    manager.endActivity(); // a leaf that ends is complete...
    group->childContexts().at(1)->setProgressValue(0); // ...so take it back to 0
    // Weights 1 and 1 over children at 1.0 and 0 give (1 + 0)/2.
    QCOMPARE(group->progressPercentage(), 0.5);

    QSignalSpy changed(group, &ProgressContext::progressPercentageChanged);
    // With weights 3 and 1 the mean becomes (3·1 + 1·0)/4 = 0.75, and the group signals once.
    manager.setActivityBias(0, 3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(group->biases(), QList<float>({ 3.0f, 1.0f }));
    QCOMPARE(group->progressPercentage(), 0.75);

    // The same weight again, and sub-steps that do not exist, change nothing.
    manager.setActivityBias(0, 3);
    manager.setActivityBias(2, 5);
    manager.setActivityBias(-1, 5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(group->biases(), QList<float>({ 3.0f, 1.0f }));
    QCOMPARE(group->progressPercentage(), 0.75);

    // A leaf has no weights at all.
    manager.beginActivity(QStringLiteral("Leaf"));
    QSignalSpy leafChanged(manager.currentContext(), &ProgressContext::progressPercentageChanged);
    // A leaf has no weight at index 0, so the call changes nothing and emits nothing, just like an
    // index past the end of a group's weights.
    manager.setActivityBias(0, 2);
    QCOMPARE(leafChanged.count(), 0);
    QVERIFY(manager.currentContext()->biases().isEmpty());
}

void TestProgressManager::changeSignalsTravelUp()
{
    ProgressManager manager;
    // Top and Middle each expect one sub-step, so the leaf's fraction passes up unchanged: 1 of 4
    // gives 0.25 at every level.
    manager.beginActivity(QStringLiteral("Top"), 1);
    ProgressContext *top = manager.currentContext();
    manager.beginActivity(QStringLiteral("Middle"), 1);
    ProgressContext *middle = manager.currentContext();
    manager.beginActivity(QStringLiteral("Leaf"));
    ProgressContext *leaf = manager.currentContext();

    QSignalSpy topChanged(top, &ProgressContext::progressPercentageChanged);
    QSignalSpy middleChanged(middle, &ProgressContext::progressPercentageChanged);
    QSignalSpy leafChanged(leaf, &ProgressContext::progressPercentageChanged);
    QSignalSpy topValueChanged(top, &ProgressContext::progressValueChanged);

    // The total and the value each change once.
    manager.updateActivity(1, 4);
    // The total goes from 1 to 4 and the value from 0 to 1. Each change signals at the leaf and is
    // passed on to both ancestors, so each spy sees two signals. The top's own value is never
    // touched.
    QCOMPARE(leafChanged.count(), 2);
    QCOMPARE(middleChanged.count(), 2);
    QCOMPARE(topChanged.count(), 2);
    QCOMPARE(topValueChanged.count(), 0);
    QCOMPARE(top->progressPercentage(), 0.25);

    // A weight of the middle group travels up but not down.
    middle->setBias(0, 2);
    QCOMPARE(leafChanged.count(), 2);
    // The middle's percentage stays 2·0.25/2 = 0.25, yet the middle and the top still signal. A
    // weight change is therefore reported without comparing the resulting percentage.
    QCOMPARE(middleChanged.count(), 3);
    QCOMPARE(topChanged.count(), 3);
}

void TestProgressManager::updateActivitySetsInOrder()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Leaf"));
    ProgressContext *leaf = manager.currentContext();
    QStringList order;
    // Each connection appends the name of the signal it saw, recording the order in which
    // updateActivity applies its setters.
    connect(leaf, &ProgressContext::progressIsAbsoluteChanged, this,
            [&order] { order << QStringLiteral("absolute"); });
    connect(leaf, &ProgressContext::progressTextChanged, this,
            [&order] { order << QStringLiteral("text"); });
    connect(leaf, &ProgressContext::progressTotalChanged, this,
            [&order] { order << QStringLiteral("total"); });
    connect(leaf, &ProgressContext::progressValueChanged, this,
            [&order] { order << QStringLiteral("value"); });

    // Four changed fields give four signals, in the order absolute flag, text, total, value.
    manager.updateActivity(QStringLiteral("Reading"), 2, 8, true);
    QCOMPARE(order,
             QStringList({ QStringLiteral("absolute"), QStringLiteral("text"),
                           QStringLiteral("total"), QStringLiteral("value") }));
    QCOMPARE(leaf->progressText(), QStringLiteral("Reading"));
    QVERIFY(leaf->progressIsAbsolute());
    QCOMPARE(leaf->progressValue(), 2);
    QCOMPARE(leaf->progressTotal(), 8);

    // The form without a text leaves the text alone and resets the flag.
    order.clear();
    manager.updateActivity(3, 9);
    // The flag falls from true to false, so it signals again. The text stays Reading and emits
    // nothing.
    QCOMPARE(order,
             QStringList({ QStringLiteral("absolute"), QStringLiteral("total"),
                           QStringLiteral("value") }));
    QCOMPARE(leaf->progressText(), QStringLiteral("Reading"));
    QVERIFY(!leaf->progressIsAbsolute());
}

void TestProgressManager::settersEmitOnlyOnChange()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Leaf"));
    ProgressContext *leaf = manager.currentContext();
    // A new leaf starts at 0 of 1 and holds no data.
    QCOMPARE(leaf->progressValue(), 0);
    QCOMPARE(leaf->progressTotal(), 1);
    QVERIFY(!leaf->data().isValid());

    QSignalSpy text(leaf, &ProgressContext::progressTextChanged);
    QSignalSpy absolute(leaf, &ProgressContext::progressIsAbsoluteChanged);
    QSignalSpy value(leaf, &ProgressContext::progressValueChanged);
    QSignalSpy total(leaf, &ProgressContext::progressTotalChanged);
    QSignalSpy percentage(leaf, &ProgressContext::progressPercentageChanged);
    QSignalSpy data(leaf, &ProgressContext::dataChanged);

    // The second pass repeats every value, so each setter signals only in the first pass.
    for (int i = 0; i < 2; ++i) {
        manager.updateActivity(QStringLiteral("Same"), 4, 5, true);
        leaf->setData(QVariant(QStringLiteral("payload")));
    }
    QCOMPARE(text.count(), 1);
    QCOMPARE(absolute.count(), 1);
    QCOMPARE(value.count(), 1);
    QCOMPARE(total.count(), 1);
    // The percentage signals twice in the first pass: once for the total going from 1 to 5, and
    // once for the value going from 0 to 4. It stays silent in the second pass.
    QCOMPARE(percentage.count(), 2);
    QCOMPARE(data.count(), 1);
    QCOMPARE(leaf->data(), QVariant(QStringLiteral("payload")));

    // A different value, here of another type, counts as a change.
    leaf->setData(QVariant(42));
    QCOMPARE(data.count(), 2);
}

void TestProgressManager::endActivityOnGroupKeepsValue()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Group"), 2);
    ProgressContext *group = manager.currentContext();
    // On a group, updateActivity sets the group's own value and total.
    manager.updateActivity(1, 5);
    QSignalSpy value(group, &ProgressContext::progressValueChanged);
    // Ending a group, unlike ending a leaf, leaves it at 1 of 5 instead of filling the value up to
    // the total.
    manager.endActivity();
    QCOMPARE(group->progressValue(), 1);
    QCOMPARE(group->progressTotal(), 5);
    QCOMPARE(value.count(), 0);
}

void TestProgressManager::endingLastActivity()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Top"), 1);
    manager.beginActivity(QStringLiteral("Inner"));

    QStringList order;
    connect(&manager, &ProgressManager::currentContextChanged, this,
            [&order] { order << QStringLiteral("current"); });
    connect(&manager, &ProgressManager::topLevelContextChanged, this,
            [&order] { order << QStringLiteral("top"); });

    // Popping to Top changes only the current context. The top level stays set while anything is
    // on the stack.
    manager.endActivity();
    QCOMPARE(order, QStringList{ QStringLiteral("current") });
    QVERIFY(manager.topLevelContext());

    // Ending the last activity announces the current context first and the top level after it;
    // both are now null.
    manager.endActivity();
    QCOMPARE(order,
             QStringList({ QStringLiteral("current"), QStringLiteral("current"),
                           QStringLiteral("top") }));
    QCOMPARE(manager.currentContext(), nullptr);
    QCOMPARE(manager.topLevelContext(), nullptr);
}

void TestProgressManager::endActivityWithoutCurrent()
{
    ProgressManager manager;
    QSignalSpy current(&manager, &ProgressManager::currentContextChanged);
    QSignalSpy top(&manager, &ProgressManager::topLevelContextChanged);
    // With nothing running, the current context stays null and is not announced, yet the top-level
    // signal fires once.
    manager.endActivity();
    QCOMPARE(current.count(), 0);
    QCOMPARE(top.count(), 1);
    QCOMPARE(manager.topLevelContext(), nullptr);
}

void TestProgressManager::updatesWithoutCurrentDoNothing()
{
    ProgressManager manager;
    QSignalSpy current(&manager, &ProgressManager::currentContextChanged);
    // All three calls act on the current context. Without one, none of them creates a context or
    // emits.
    manager.updateActivity(QStringLiteral("text"), 1, 2, true);
    manager.updateActivity(1, 2);
    manager.setActivityBias(0, 2);
    QCOMPARE(current.count(), 0);
    QCOMPARE(manager.currentContext(), nullptr);
    QVERIFY(manager.findChildren<ProgressContext *>().isEmpty());
}

void TestProgressManager::newTopLevelAfterEnd()
{
    ProgressManager manager;
    QSignalSpy top(&manager, &ProgressManager::topLevelContextChanged);
    QSignalSpy current(&manager, &ProgressManager::currentContextChanged);

    manager.beginActivity(QStringLiteral("First"));
    ProgressContext *first = manager.currentContext();
    // A top-level context has neither a QObject parent nor a parent context.
    QCOMPARE(first->parent(), nullptr);
    QCOMPARE(first->parentContext(), nullptr);
    QCOMPARE(top.count(), 1);
    QCOMPARE(current.count(), 1);

    // While one runs, a new activity nests.
    manager.beginActivity(QStringLiteral("Nested"));
    // Nested was begun while First was running, so the top level neither changes nor is announced.
    QCOMPARE(manager.topLevelContext(), first);
    QCOMPARE(top.count(), 1);
    manager.endActivity();
    manager.endActivity();
    // The second end empties the stack and clears the top level, which is the second top-level
    // signal.
    QCOMPARE(top.count(), 2);

    manager.beginActivity(QStringLiteral("Second"));
    // Once the stack is empty, the next activity starts a new tree rather than reopening the ended
    // one.
    QVERIFY(manager.topLevelContext() != first);
    QCOMPARE(manager.topLevelContext(), manager.currentContext());
    QCOMPARE(manager.topLevelContext()->activityName(), QStringLiteral("Second"));
    QCOMPARE(top.count(), 3);
}

void TestProgressManager::endedContextsLiveWithManager()
{
    auto *manager = new ProgressManager;
    manager->beginActivity(QStringLiteral("Top"), 1);
    // A QPointer turns null when its object is destroyed, which shows which contexts the manager
    // deletes.
    QPointer<ProgressContext> top = manager->currentContext();
    manager->beginActivity(QStringLiteral("Inner"));
    QPointer<ProgressContext> inner = manager->currentContext();
    manager->endActivity();
    manager->endActivity();
    manager->beginActivity(QStringLiteral("Again"));
    QPointer<ProgressContext> again = manager->currentContext();

    // endActivity does not delete ended contexts. The inner leaf still reports its completed value
    // of 1 of 1.
    QVERIFY(top);
    QVERIFY(inner);
    QCOMPARE(inner->progressValue(), 1);
    // Deleting the manager destroys the ended tree and the running one alike, although top-level
    // contexts have no QObject parent.
    delete manager;
    QVERIFY(top.isNull());
    QVERIFY(inner.isNull());
    QVERIFY(again.isNull());
}

void TestProgressManager::cancel()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Top"), 2);
    ProgressContext *top = manager.currentContext();
    manager.beginActivity(QStringLiteral("Child"));
    ProgressContext *child = manager.currentContext();
    QVERIFY(!top->cancelled());

    QSignalSpy topCancelled(top, &ProgressContext::cancelledChanged);
    // A second cancel of a context already cancelled emits nothing.
    top->cancel();
    top->cancel();
    QCOMPARE(topCancelled.count(), 1);
    QVERIFY(top->cancelled());
    // Cancelling a group does not reach the child running under it.
    QVERIFY(!child->cancelled());

    // Nor does it go up.
    manager.beginActivity(QStringLiteral("Grandchild"));
    manager.currentContext()->cancel();
    QVERIFY(manager.currentContext()->cancelled());
    QVERIFY(!child->cancelled());
}

// A worker's reports are carried out on the manager's thread, and each call
// returns only once that has happened.
void TestProgressManager::callsFromOtherThreadRunOnManagerThread()
{
    ProgressManager manager;
    QThread *emittedOn = nullptr;
    // A direct connection runs the lambda on the emitting thread, so it records where
    // currentContextChanged was emitted.
    connect(
            &manager, &ProgressManager::currentContextChanged, this,
            [&emittedOn] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);

    // Filled by the worker and read only after the worker has finished.
    struct Seen
    {
        ProgressContext *group = nullptr;
        ProgressContext *fileScan = nullptr;
        int value = -1;
        QString text;
        qreal percentage = -1;
        bool cancelled = false;
        bool endedToGroup = false;
    } seen;

    QThread *worker = QThread::create([&manager, &seen] {
        manager.beginActivity(QStringLiteral("Scanning"), 2);
        seen.group = manager.currentContext();
        manager.beginActivity(QStringLiteral("FileScan"));
        seen.fileScan = manager.currentContext();
        manager.setActivityBias(0, 1);
        manager.updateActivity(QStringLiteral("5 files"), 5, 10);
        seen.value = seen.fileScan->progressValue();
        seen.text = seen.fileScan->progressText();
        // Read inside the worker right after the calls returned. FileScan at 5 of 10 is 0.5,
        // weighted 1 out of 2, which gives 0.25.
        seen.percentage = seen.group->progressPercentage();
        seen.cancelled = seen.fileScan->cancelled();
        manager.endActivity();
        seen.endedToGroup = manager.currentContext() == seen.group;
    });
    worker->start();
    // QTRY keeps this thread's events flowing, which serves the worker.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    // Deleted only after it has finished, since a QThread must not be destroyed while it runs.
    delete worker;

    QVERIFY(seen.group);
    QVERIFY(seen.fileScan);
    QCOMPARE(seen.value, 5);
    QCOMPARE(seen.text, QStringLiteral("5 files"));
    QCOMPARE(seen.percentage, 0.25);
    QVERIFY(!seen.cancelled);
    QVERIFY(seen.endedToGroup);
    // The signal was emitted, and both contexts were created, on the test's thread rather than the
    // worker's.
    QCOMPARE(emittedOn, thread());
    QCOMPARE(seen.group->thread(), thread());
    QCOMPARE(seen.fileScan->thread(), thread());
    QCOMPARE(seen.fileScan->parent(), seen.group);
    // The end called from the worker completed the leaf up to its total.
    QCOMPARE(seen.fileScan->progressValue(), 10);
}

void TestProgressManager::reportsShareOneHandOver_data()
{
    // Whether the batch is sent from a worker, and how many meta-call events the manager then
    // receives.
    QTest::addColumn<bool>("fromOtherThread");
    QTest::addColumn<int>("handOvers");
    QTest::newRow("other thread") << true << 1;
    QTest::newRow("manager's thread") << false << 0;
}

// The reports of a batch run in order on the manager's thread, the caller
// waiting once until all have run.
void TestProgressManager::reportsShareOneHandOver()
{
    QFETCH(bool, fromOtherThread);
    QFETCH(int, handOvers);

    ProgressManager manager;
    struct HandOverCounter : QObject
    {
        int count = 0;
        // Queued and blocking-queued invocations reach their target as QEvent::MetaCall events, so
        // counting them counts hand-overs from another thread. Returning false lets every event
        // through.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MetaCall)
                ++count;
            return false;
        }
    } counter;
    manager.installEventFilter(&counter);

    struct Seen
    {
        // Per report: whether it ran on the manager's thread.
        QList<bool> onManagerThread;
        ProgressContext *group = nullptr;
        ProgressContext *afterwards = nullptr;
        int valueAfterwards = -1;
    } seen;
    const auto scan = [&manager, &seen] {
        // Every call in the lambda runs on the manager's thread. Sent from a worker, the whole
        // batch costs one hand-over, which is checked against handOvers at the end.
        manager.report([&manager, &seen] {
            manager.beginActivity(QStringLiteral("Scanning"), 2);
            seen.onManagerThread.append(QThread::currentThread() == manager.thread());
            seen.group = manager.currentContext();
            manager.beginActivity(QStringLiteral("FileScan"));
            seen.onManagerThread.append(QThread::currentThread() == manager.thread());
            manager.updateActivity(QStringLiteral("7 files"), 7, 7, true);
        });
        // When report returns, the batch has run, so the current context is FileScan at 7 of 7.
        seen.afterwards = manager.currentContext();
        seen.valueAfterwards = seen.afterwards ? seen.afterwards->progressValue() : -1;
    };
    if (fromOtherThread) {
        QThread *worker = QThread::create(scan);
        worker->start();
        // QTRY keeps this thread's events flowing, which serves the worker.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        delete worker;
    } else {
        // On the manager's own thread the batch runs in place and posts no event.
        scan();
    }

    QCOMPARE(seen.onManagerThread, (QList<bool>{ true, true }));
    QVERIFY(seen.group);
    QVERIFY(seen.afterwards);
    QCOMPARE(seen.afterwards->parent(), seen.group);
    QCOMPARE(seen.afterwards->activityName(), QStringLiteral("FileScan"));
    QCOMPARE(seen.valueAfterwards, 7);
    QCOMPARE(counter.count, handOvers);
}

void TestProgressManager::contextSettersFromOtherThread()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Group"), 2);
    ProgressContext *group = manager.currentContext();
    manager.beginActivity(QStringLiteral("Leaf"));
    ProgressContext *leaf = manager.currentContext();

    QList<QThread *> emittedOn;
    connect(
            group, &ProgressContext::progressPercentageChanged, this,
            [&emittedOn] { emittedOn << QThread::currentThread(); }, Qt::DirectConnection);
    connect(
            leaf, &ProgressContext::cancelledChanged, this,
            [&emittedOn] { emittedOn << QThread::currentThread(); }, Qt::DirectConnection);

    bool cancelledSeen = false;
    QVariant dataSeen;
    QThread *worker = QThread::create([&] {
        // Context setters called from the worker also run on the manager's thread, as the thread
        // checks at the end show.
        leaf->setProgressTotal(4);
        leaf->setProgressValue(3);
        leaf->setData(QVariant(7));
        // Weight 0 on the unstarted second sub-step leaves only the leaf. At 3 of 4 the leaf is
        // 0.75, and 1·0.75/1 = 0.75.
        group->setBias(1, 0);
        leaf->cancel();
        // Read back in the worker after cancel and setData returned, which shows those calls had
        // completed.
        cancelledSeen = leaf->cancelled();
        dataSeen = leaf->data();
    });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    delete worker;

    QVERIFY(cancelledSeen);
    QCOMPARE(dataSeen, QVariant(7));
    QCOMPARE(group->progressPercentage(), 0.75);
    // Total, value and weight reach the group; the cancel is the leaf's own.
    QCOMPARE(emittedOn.size(), 4);
    for (QThread *thread : std::as_const(emittedOn))
        QCOMPARE(thread, this->thread());
}

void TestProgressManager::asyncTickProcessesEvents()
{
    ProgressManager manager;
    bool served = false;
    // Queued, so the lambda runs only when this thread processes events.
    QMetaObject::invokeMethod(
            this, [&served] { served = true; }, Qt::QueuedConnection);
    // asyncTick processes pending events, so the queued lambda has run by the time it returns.
    manager.asyncTick(1, 2);
    QVERIFY(served);
}

void TestProgressManager::dump()
{
    ProgressManager manager;
    // Scanning expects two sub-steps. FileScan is ended at 10 of 10, then set back to 5, and
    // MediaDetect stays current at 0 of 1.
    manager.beginActivity(QStringLiteral("Scanning"), 2);
    manager.beginActivity(QStringLiteral("FileScan"));
    manager.updateActivity(QStringLiteral("Fünf Dateien"), 5, 10);
    manager.endActivity();
    manager.currentContext()->childContexts().at(0)->setProgressValue(5);
    manager.beginActivity(QStringLiteral("MediaDetect"));

    // Installed only around the dump, so earlier debug output stays out of messages_.
    qInstallMessageHandler(captureMessage);
    manager.dumpTopLevelContext();
    qInstallMessageHandler(testHandler_);

    // Each context prints its own lines, indented three more spaces per level, under a line giving
    // its sub-step index and weight; activity names are not printed. The top's completion is (0.5
    // + 0)/2 = 0.25.
    QCOMPARE(messages_,
             QStringList({
                     QStringLiteral(" Activity Group of 2 expected items (Completion: 0.25)"),
                     QStringLiteral(" 0: Bias: 1.00"),
                     QStringLiteral("    Activity"),
                     QStringLiteral("    Text: Fünf Dateien"),
                     QStringLiteral("    Value: 5 of 10 (Completion: 0.50)"),
                     QStringLiteral(" 1: Bias: 1.00"),
                     QStringLiteral("    Activity"),
                     QStringLiteral("    Text: "),
                     QStringLiteral("    Value: 0 of 1 (Completion: 0.00)"),
             }));
}

void TestProgressManager::dumpChildBeyondSubSteps()
{
    ProgressManager manager;
    manager.beginActivity(QStringLiteral("Top"), 1);
    // Top's single weight becomes 0.5. Group finishes at 1.0 through its ended leaf, so Top is
    // 0.5·1.0/0.5 = 1.00.
    manager.setActivityBias(0, 0.5);
    manager.beginActivity(QStringLiteral("Group"), 1);
    manager.beginActivity(QStringLiteral("Leaf"));
    manager.endActivity();
    manager.endActivity();
    // Extra is a second child of Top, beyond Top's one sub-step. It is listed with Bias none and
    // is left out of the completion.
    manager.beginActivity(QStringLiteral("Extra"));

    qInstallMessageHandler(captureMessage);
    manager.dumpTopLevelContext();
    qInstallMessageHandler(testHandler_);

    QCOMPARE(messages_,
             QStringList({
                     QStringLiteral(" Activity Group of 1 expected items (Completion: 1.00)"),
                     QStringLiteral(" 0: Bias: 0.50"),
                     QStringLiteral("    Activity Group of 1 expected items (Completion: 1.00)"),
                     QStringLiteral("    0: Bias: 1.00"),
                     QStringLiteral("       Activity"),
                     QStringLiteral("       Text: "),
                     QStringLiteral("       Value: 1 of 1 (Completion: 1.00)"),
                     QStringLiteral(" 1: Bias: none"),
                     QStringLiteral("    Activity"),
                     QStringLiteral("    Text: "),
                     QStringLiteral("    Value: 0 of 1 (Completion: 0.00)"),
             }));
}

void TestProgressManager::dumpWithoutActivity()
{
    ProgressManager manager;
    qInstallMessageHandler(captureMessage);
    manager.dumpTopLevelContext();
    qInstallMessageHandler(testHandler_);
    // With no top-level context the dump prints nothing.
    QVERIFY(messages_.isEmpty());
}

// What the interface does: call the invokables by name and bind to properties.
void TestProgressManager::reachableThroughMetaObject()
{
    ProgressManager manager;
    // invokeMethod by name returns false when no invokable matches the given arguments. Both
    // overloads of beginActivity and the two-integer updateActivity must therefore be reachable
    // through the meta-object.
    QVERIFY(QMetaObject::invokeMethod(&manager, "beginActivity",
                                      Q_ARG(QString, QStringLiteral("Top")), Q_ARG(int, 2)));
    QVERIFY(QMetaObject::invokeMethod(&manager, "beginActivity",
                                      Q_ARG(QString, QStringLiteral("Leaf"))));
    QVERIFY(QMetaObject::invokeMethod(&manager, "updateActivity", Q_ARG(int, 1), Q_ARG(int, 2)));

    // The contexts come out of QVariant properties as ProgressContext pointers.
    auto *top = manager.property("topLevelContext").value<ProgressContext *>();
    auto *leaf = manager.property("currentContext").value<ProgressContext *>();
    QVERIFY(top);
    QCOMPARE(leaf->parentContext(), top);
    // Top expects two sub-steps and Leaf is at 1 of 2, so Top is 0.5/2 = 0.25.
    QCOMPARE(top->property("progressPercentage").toReal(), 0.25);
    QCOMPARE(top->property("activityName").toString(), QStringLiteral("Top"));

    QSignalSpy value(leaf, &ProgressContext::progressValueChanged);
    // progressValue is writable. Setting it to 2 of 2 completes the leaf and makes Top 0.5.
    QVERIFY(leaf->setProperty("progressValue", 2));
    QCOMPARE(value.count(), 1);
    QCOMPARE(top->property("progressPercentage").toReal(), 0.5);
    // progressPercentage and cancelled have no setter, so setProperty fails on them. Cancelling is
    // reached through the invokable cancel instead.
    QVERIFY(!top->setProperty("progressPercentage", 1.0));
    QVERIFY(!top->setProperty("cancelled", true));

    QVERIFY(QMetaObject::invokeMethod(leaf, "cancel"));
    QVERIFY(leaf->property("cancelled").toBool());
}

VELLORA_TEST_MAIN(TestProgressManager)
#include "tst_progressmanager.moc"
