/*
 * Checks how TaskProcessingController runs tasks on a thread pool: which pool it uses, the order
 * of started, execute, deliverResults and destruction, how pending tasks are removed or deleted,
 * and how waiting, interrupting and event-loop tasks behave. Probe tasks write each step into a
 * shared Journal along with the thread it ran on. Each test then compares the journal's events or
 * threads with what it expects. A QSemaphore gate held by a probe keeps its work blocked, so a
 * test can inspect the controller while the pool's only thread is busy. Tests release the gate
 * before their final wait, so the pool can drain.
 */
#include "task.h"
#include "taskprocessingcontroller.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

// What the tasks did, in the order it happened, on whichever thread.
class Journal
{
public:
    // The thread defaults to the caller's, but the started handler passes the thread that the
    // signal reports. An event noted twice is appended twice, while the hash keeps only the thread
    // of its latest note.
    void note(const QString &event, QThread *thread = QThread::currentThread())
    {
        // Worker threads and the test thread note at the same time, so the list and the hash are
        // updated together under one lock.
        QMutexLocker locker(&mutex_);
        events_.append(event);
        threads_.insert(event, thread);
    }

    // Returns a copy taken under the lock, so callers can read it while workers keep noting.
    QStringList events() const
    {
        QMutexLocker locker(&mutex_);
        return events_;
    }

    bool contains(const QString &event) const { return events().contains(event); }

    // An event that was never noted gives nullptr, the QHash default.
    QThread *threadOf(const QString &event) const
    {
        QMutexLocker locker(&mutex_);
        return threads_.value(event);
    }

private:
    // Mutable so that the const readers can lock it.
    mutable QMutex mutex_;
    QStringList events_;
    QHash<QString, QThread *> threads_;
};

// Notes each step of its life; its work waits at the gate when it has one.
class ProbeTask : public InterruptableTask
{
public:
    // Neither the journal nor the gate is owned. The journal must outlive the task, because the
    // destructor notes into it.
    ProbeTask(Journal *journal, const QString &name, QSemaphore *gate = nullptr)
        : journal_(journal), name_(name), gate_(gate)
    {
        // A direct connection notes "started" at once, in whichever thread emits the signal. The
        // tests expect it before the work's own "execute" note.
        QObject::connect(
                this, &Task::started, this,
                [journal, name](Task *, QThread *thread) {
                    journal->note(QStringLiteral("started ") + name, thread);
                },
                Qt::DirectConnection);
    }

    // Noted on whichever thread deletes the task, which is how the tests tell where deletion
    // happened.
    ~ProbeTask() override { journal_->note(QStringLiteral("destroyed ") + name_); }

    void execute() override
    {
        journal_->note(QStringLiteral("execute ") + name_);
        // thread() is the object's thread affinity. It equals the running thread only if the task
        // was moved to the worker before execute(), and the tests expect this note for every task.
        if (thread() == QThread::currentThread())
            journal_->note(QStringLiteral("owned by worker ") + name_);
        // A QSemaphore made with no permits blocks here until the test releases one.
        if (gate_)
            gate_->acquire();
        // Notes "polling" only on the first pass, so a test can wait for it. If the task was
        // interrupted before it ran, the body never runs, and "stopped" is noted without
        // "polling".
        if (pollUntilInterrupted_) {
            int polls = 0;
            while (!isInterrupted()) {
                if (polls++ == 0)
                    journal_->note(QStringLiteral("polling ") + name_);
                QThread::msleep(1);
            }
            journal_->note(QStringLiteral("stopped ") + name_);
        }
    }

    void deliverResults() override { journal_->note(QStringLiteral("deliver ") + name_); }

    // Public so that a test can set it before handing the task over.
    bool pollUntilInterrupted_ = false;

private:
    Journal *journal_;
    QString name_;
    QSemaphore *gate_;
};

// Runs its event loop; notes when the loop turns and when a ping reaches it.
class LoopProbeTask : public EventLoopTask
{
    Q_OBJECT

public:
    explicit LoopProbeTask(Journal *journal) : journal_(journal) { }

    // The zero-delay timer is posted to this object's thread, so its note appears only when that
    // thread serves events. The test takes that as the sign that the loop inside
    // EventLoopTask::execute() is turning. "loop ended" comes only after that call returns.
    void execute() override
    {
        QTimer::singleShot(0, this, [this] { journal_->note(QStringLiteral("loop running")); });
        EventLoopTask::execute();
        journal_->note(QStringLiteral("loop ended"));
    }

    void deliverResults() override { journal_->note(QStringLiteral("deliver")); }

public slots:
    // Called queued from the test, so the note is made on the task's thread, by its running loop.
    void ping() { journal_->note(QStringLiteral("ping")); }

private:
    Journal *journal_;
};

class TestTaskProcessingController : public QObject
{
    Q_OBJECT

private slots:
    void pools();
    void tasksRunInTurnOnOneThread_data();
    void tasksRunInTurnOnOneThread();
    void acceptedTaskIsNoLongerPending();
    void removePendingTask();
    void ownerHearsFinishedBeforeResults();
    void waitForDoneWithZeroTimeout();
    void refusedTaskStartsWhenThePoolHasRoom();
    void deletePendingTasks();
    void destroyingControllerDeletesPendingAndWaits();
    void interruptStopsWork_data();
    void interruptStopsWork();
    void eventLoopTaskRunsUntilQuit();

private:
    // Upper bound for every polling wait. It is long so that a slow machine does not fail the
    // tests; passing runs end as soon as the condition holds.
    static const int timeoutMs = 10000;
};

void TestTaskProcessingController::pools()
{
    // true shares the application's global pool.
    TaskProcessingController global(nullptr, true);
    QCOMPARE(global.threadPool(), QThreadPool::globalInstance());

    // false gives the controller its own pool, parented to it and sized at twice the ideal thread
    // count, for example 16 threads on a machine with 8 cores.
    auto *own = new TaskProcessingController(nullptr, false);
    QPointer<QThreadPool> pool = own->threadPool();
    QVERIFY(pool);
    QVERIFY(pool != QThreadPool::globalInstance());
    QCOMPARE(pool->parent(), own);
    QCOMPARE(pool->maxThreadCount(), 2 * QThread::idealThreadCount());
    delete own;
    // The pool was a child of the controller, so deleting the controller deleted the pool and
    // nulled the QPointer.
    QVERIFY(pool.isNull());
}

void TestTaskProcessingController::tasksRunInTurnOnOneThread_data()
{
    // The same three tasks, finished through three different ways of waiting.
    QTest::addColumn<QString>("wait");
    QTest::newRow("waitForDone") << QStringLiteral("waitForDone");
    QTest::newRow("event loop") << QStringLiteral("event loop");
    QTest::newRow("busy thread") << QStringLiteral("busy thread");
}

// On a pool of one thread each task starts only after the one before has
// gone, and every result is delivered on the controller's thread.
void TestTaskProcessingController::tasksRunInTurnOnOneThread()
{
    QFETCH(QString, wait);
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    // One thread means no two tasks overlap, so the journal's order is fully determined.
    controller.threadPool()->setMaxThreadCount(1);

    const QStringList names{ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    for (const QString &name : names)
        controller.addTask(new ProbeTask(&journal, name));

    // The last event expected in every row, so waiting for it waits for everything.
    const QString last = QStringLiteral("destroyed c");
    if (wait == QLatin1String("waitForDone")) {
        controller.waitForDone();
        // Everything has happened by the time the wait returns.
        QVERIFY(journal.contains(last));
        QVERIFY(controller.isIdle());
    } else if (wait == QLatin1String("event loop")) {
        // QTRY processes this thread's events while it polls, which lets the results be delivered
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(journal.contains(last), timeoutMs);
    } else {
        // A thread that is busy with its events handles the notice that a task
        // has gone at once, often before the pool counts that task's thread as
        // free again; the next task must start all the same.
        QDeadlineTimer deadline(timeoutMs);
        // The deadline keeps a stuck queue from hanging the test. The failure message prints what
        // did happen.
        while (!journal.contains(last) && !deadline.hasExpired())
            QCoreApplication::processEvents();
        QVERIFY2(journal.contains(last), qPrintable(journal.events().join(QLatin1String(", "))));
    }

    // Five events per task, fifteen in all, in exactly this order. Any interleaving between tasks
    // fails the comparison.
    QStringList expected;
    for (const QString &name : names) {
        expected << QStringLiteral("started ") + name << QStringLiteral("execute ") + name
                 << QStringLiteral("owned by worker ") + name << QStringLiteral("deliver ") + name
                 << QStringLiteral("destroyed ") + name;
    }
    QCOMPARE(journal.events(), expected);

    for (const QString &name : names) {
        QThread *worker = journal.threadOf(QStringLiteral("execute ") + name);
        // thread() is this test object's thread, which is also the controller's.
        QVERIFY(worker != thread());
        QCOMPARE(journal.threadOf(QStringLiteral("started ") + name), worker);
        QCOMPARE(journal.threadOf(QStringLiteral("deliver ") + name), thread());
        // The pool deletes the task on the thread that ran it.
        QCOMPARE(journal.threadOf(QStringLiteral("destroyed ") + name), worker);
    }
}

void TestTaskProcessingController::acceptedTaskIsNoLongerPending()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    QSemaphore gate;
    auto *task = new ProbeTask(&journal, QStringLiteral("a"), &gate);
    controller.addTask(task);
    // With a fresh pool the task is accepted inside addTask, so it is no longer pending and cannot
    // be removed, even while it is still blocked at the gate.
    QVERIFY(!controller.containsTask(task));
    QVERIFY(!controller.removeTask(task));
    // Released before waiting, or waitForDone would never return.
    gate.release();
    controller.waitForDone();
    QVERIFY(journal.contains(QStringLiteral("deliver a")));
}

void TestTaskProcessingController::removePendingTask()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    controller.threadPool()->setMaxThreadCount(1);
    QSemaphore gate;
    auto *running = new ProbeTask(&journal, QStringLiteral("a"), &gate);
    auto *waiting = new ProbeTask(&journal, QStringLiteral("b"));
    QPointer<ProbeTask> waitingAlive(waiting);
    controller.addTask(running);
    controller.addTask(waiting);
    // Waits until "a" holds the only thread, so "b" is certainly still queued.
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("execute a")), timeoutMs);

    QVERIFY(controller.containsTask(waiting));
    // Only a pending task can be removed, and only once; the running task and the second removal
    // both return false.
    QVERIFY(!controller.removeTask(running));
    QVERIFY(controller.removeTask(waiting));
    QVERIFY(!controller.containsTask(waiting));
    QVERIFY(!controller.removeTask(waiting));

    gate.release();
    controller.waitForDone();
    QVERIFY(journal.contains(QStringLiteral("deliver a")));
    QVERIFY(!journal.contains(QStringLiteral("execute b")));
    // It belongs to the caller again: not run, not deleted.
    QVERIFY(waitingAlive);
    // Its affinity is back on this thread, so deleting it here is valid.
    QCOMPARE(waiting->thread(), thread());
    delete waiting;
    QVERIFY(journal.contains(QStringLiteral("destroyed b")));
}

void TestTaskProcessingController::ownerHearsFinishedBeforeResults()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    auto *task = new ProbeTask(&journal, QStringLiteral("a"));
    QObject owner;
    // With owner as the context, the lambda runs on owner's thread, which is this test's thread.
    connect(task, &Task::finished, &owner,
            [&journal](Task *) { journal.note(QStringLiteral("owner saw finished")); });
    controller.addTask(task);
    controller.waitForDone();

    const QStringList events = journal.events();
    // indexOf gives -1 for a missing event. That is why presence is checked first; a missing
    // "deliver a" would make the next comparison fail.
    const qsizetype seen = events.indexOf(QStringLiteral("owner saw finished"));
    QVERIFY(seen >= 0);
    QVERIFY(seen < events.indexOf(QStringLiteral("deliver a")));
    QCOMPARE(journal.threadOf(QStringLiteral("owner saw finished")), thread());
}

void TestTaskProcessingController::waitForDoneWithZeroTimeout()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    QSemaphore gate;
    controller.addTask(new ProbeTask(&journal, QStringLiteral("a"), &gate));
    bool served = false;
    // Posts a call to this thread's queue. It runs only if waitForDone processes events.
    QMetaObject::invokeMethod(
            this, [&served] { served = true; }, Qt::QueuedConnection);

    // Returns although the gated task is still blocked.
    controller.waitForDone(0);
    // At least one pass processed this thread's events; the work is not done.
    QVERIFY(served);
    QVERIFY(!journal.contains(QStringLiteral("deliver a")));

    gate.release();
    controller.waitForDone();
    QVERIFY(journal.contains(QStringLiteral("deliver a")));
}

// A task that the pool refused starts once the pool has room, also when the
// work that filled the pool is not this controller's and nobody waits for it
// (as a playlist's scan, started while the last scan's thread was not yet back
// in the pool, is waited for by its owner's event loop only).
void TestTaskProcessingController::refusedTaskStartsWhenThePoolHasRoom()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    QThreadPool *pool = controller.threadPool();
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    // Work that is not the controller's fills the single thread; the controller still reports that
    // it is not idle, because its pool is busy.
    pool->start([&gate] { gate.acquire(); });
    QVERIFY(!controller.isIdle());

    auto *task = new ProbeTask(&journal, QStringLiteral("a"));
    controller.addTask(task);
    // Refused by the full pool, so the task stays pending.
    QVERIFY(controller.containsTask(task));
    // Refused for longer than any first retries take.
    QTest::qWait(1500);
    QVERIFY(controller.containsTask(task));
    QVERIFY(!journal.contains(QStringLiteral("execute a")));

    gate.release();
    // Nobody calls waitForDone. QTRY's event processing is all that lets the pending task be
    // retried and delivered.
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("deliver a")), timeoutMs);
    QVERIFY(!controller.containsTask(task));
}

void TestTaskProcessingController::deletePendingTasks()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    controller.threadPool()->setMaxThreadCount(1);
    QSemaphore gate;
    controller.addTask(new ProbeTask(&journal, QStringLiteral("a"), &gate));
    auto *b = new ProbeTask(&journal, QStringLiteral("b"));
    auto *c = new ProbeTask(&journal, QStringLiteral("c"));
    controller.addTask(b);
    controller.addTask(c);
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("execute a")), timeoutMs);

    // Deletes "b" and "c" before it returns, as the next checks show, and leaves the running "a"
    // alone.
    controller.deletePendingTasks();
    QVERIFY(journal.contains(QStringLiteral("destroyed b")));
    QVERIFY(journal.contains(QStringLiteral("destroyed c")));
    QVERIFY(!controller.containsTask(b));
    QVERIFY(!controller.containsTask(c));

    gate.release();
    controller.waitForDone();
    QVERIFY(journal.contains(QStringLiteral("deliver a")));
    QVERIFY(!journal.contains(QStringLiteral("execute b")));
    QVERIFY(!journal.contains(QStringLiteral("execute c")));
}

void TestTaskProcessingController::destroyingControllerDeletesPendingAndWaits()
{
    Journal journal;
    auto *controller = new TaskProcessingController(nullptr, false);
    controller->threadPool()->setMaxThreadCount(1);
    QSemaphore gate;
    controller->addTask(new ProbeTask(&journal, QStringLiteral("a"), &gate));
    controller->addTask(new ProbeTask(&journal, QStringLiteral("b")));
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("execute a")), timeoutMs);

    // Opened from this thread's events while the destructor waits.
    QTimer::singleShot(0, this, [&gate] { gate.release(); });
    // The destructor deletes the pending "b", then waits for "a". "a" can finish only after the
    // timer above releases the gate, so the wait must process this thread's events.
    delete controller;

    const QStringList events = journal.events();
    // "b" must already be gone before "a" delivers, and delivery still happens on this thread.
    QVERIFY(events.indexOf(QStringLiteral("destroyed b"))
            < events.indexOf(QStringLiteral("deliver a")));
    QVERIFY(events.contains(QStringLiteral("destroyed a")));
    QVERIFY(!events.contains(QStringLiteral("execute b")));
    QCOMPARE(journal.threadOf(QStringLiteral("deliver a")), thread());
}

void TestTaskProcessingController::interruptStopsWork_data()
{
    QTest::addColumn<bool>("beforeStart");
    QTest::newRow("while running") << false;
    QTest::newRow("before start") << true;
}

void TestTaskProcessingController::interruptStopsWork()
{
    QFETCH(bool, beforeStart);
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    auto *task = new ProbeTask(&journal, QStringLiteral("a"));
    task->pollUntilInterrupted_ = true;
    QVERIFY(!task->isInterrupted());

    // Interrupted before it is added: the polling loop ends before its first pass, and the second
    // call is a repeat.
    if (beforeStart) {
        task->interrupt();
        QVERIFY(task->isInterrupted());
        controller.addTask(task);
    } else {
        controller.addTask(task);
        QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("polling a")), timeoutMs);
        // Still running: nothing has stopped it yet.
        QVERIFY(!journal.contains(QStringLiteral("stopped a")));
        task->interrupt();
        QVERIFY(task->isInterrupted());
        // A repeated interrupt keeps the flag set and does nothing else.
        task->interrupt();
        QVERIFY(task->isInterrupted());
    }

    controller.waitForDone();
    QVERIFY(journal.contains(QStringLiteral("stopped a")));
    // "polling" appears exactly when the interrupt came while the task was already running.
    QCOMPARE(journal.contains(QStringLiteral("polling a")), !beforeStart);
    QVERIFY(journal.contains(QStringLiteral("deliver a")));
}

void TestTaskProcessingController::eventLoopTaskRunsUntilQuit()
{
    Journal journal;
    TaskProcessingController controller(nullptr, false);
    auto *task = new LoopProbeTask(&journal);

    // No loop yet: nothing to quit, and nothing remembered for later.
    task->quit();
    controller.addTask(task);
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("loop running")), timeoutMs);
    // The loop runs on the task's own thread affinity, a pool worker.
    QCOMPARE(journal.threadOf(QStringLiteral("loop running")), task->thread());

    // The loop keeps serving events until a quit reaches it.
    QMetaObject::invokeMethod(task, "ping", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(journal.contains(QStringLiteral("ping")), timeoutMs);
    QVERIFY(!journal.contains(QStringLiteral("loop ended")));

    // Queued, so the quit runs inside the task's running loop on its own thread.
    QMetaObject::invokeMethod(task, "quit", Qt::QueuedConnection);
    controller.waitForDone();
    // The exact list shows that the early quit left no trace and that delivery comes last.
    QCOMPARE(journal.events(),
             QStringList({ QStringLiteral("loop running"), QStringLiteral("ping"),
                           QStringLiteral("loop ended"), QStringLiteral("deliver") }));
}

VELLORA_TEST_MAIN(TestTaskProcessingController)
#include "tst_taskprocessingcontroller.moc"
