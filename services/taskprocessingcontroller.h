#pragma once

#include <QList>
#include <QObject>

class QThread;
class QThreadPool;
class QTimer;
class Task;

// Runs tasks on a thread pool for an owner that stays single-threaded: keeps
// the tasks that wait for a pool thread, starts them in the order they were
// added, and serves their two hand-overs (the move to the pool thread, and
// deliverResults() at the end) on its own thread.
//
// Threads: the controller, and every task given to it, are created and used
// on one thread (C). pendingTasks_ is touched on C only. C must keep
// processing events while tasks run (its own event loop or waitForDone()): a
// pool thread waits for C at the start and at the end of every task.
class TaskProcessingController : public QObject
{
    Q_OBJECT

public:
    // With useGlobalPool false the controller makes a pool of its own, with
    // room for twice the ideal number of threads.
    explicit TaskProcessingController(QObject *parent = nullptr, bool useGlobalPool = true);
    ~TaskProcessingController() override;

    void addTask(Task *task);
    // Withdraws a task that has not started; it then belongs to the caller
    // again (still connected to this controller) and never runs here.
    bool removeTask(Task *task);
    // Whether the task still waits for a pool thread.
    bool containsTask(Task *task) const;

    // Serves the tasks, processing C's events other than user input, until
    // none is pending and the pool has no active thread (the whole pool: on
    // the global pool unrelated work is waited for too), or until more than
    // msecs have passed; negative waits without a limit.
    void waitForDone(int msecs = -1);
    // The pending tasks are deleted unrun.
    void deletePendingTasks();
    bool isIdle() const;

    QThreadPool *threadPool() const;

private slots:
    void handleTaskStarted(Task *task, QThread *thread);
    void handleTaskFinished(Task *task);
    void tryStartNextTask();
    void handleTaskDestroyed();
    void retryRefusedStart();

private:
    QThreadPool *threadPool_;
    QList<Task *> pendingTasks_;
    // Retries of a start that the pool refused, until the task starts; the
    // delay doubles on each retry, up to a limit.
    QTimer *retryTimer_;
    int retryDelay_;
};
