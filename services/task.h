#pragma once

#include <QObject>
#include <QRunnable>

#include <atomic>

class QEventLoop;
class QThread;

// One piece of background work for a TaskProcessingController: execute() runs
// on a pool thread, deliverResults() afterwards on the controller's thread,
// where it may touch its owner's objects without locks.
//
// Threads: a task is created on the controller's thread and stays there while
// it is pending; when the pool starts it, the controller moves it to the pool
// thread, which deletes it after run() (the runnable deletes itself).
class Task : public QObject, public QRunnable
{
    Q_OBJECT

public:
    Task();
    ~Task() override;

    // The work itself, on the pool thread.
    virtual void execute() = 0;
    // The end hook, on the controller's thread while the pool thread waits.
    virtual void deliverResults();

    // Announces the start (the controller moves the task to this thread before
    // the call returns), does the work, and announces the end (the controller
    // has run deliverResults() before the call returns).
    void run() override;

signals:
    void started(Task *task, QThread *thread);
    void finished(Task *task);
};

// A task that its owner may ask to stop early: execute() polls
// isInterrupted() and ends its work when it turns true.
//
// Threads: interrupt() is called on any thread (the owner's in practice) while
// execute() polls on the pool thread; the flag is atomic and only ever changes
// from false to true.
class InterruptableTask : public Task
{
public:
    InterruptableTask();

    void interrupt();
    bool isInterrupted() const;

private:
    std::atomic<bool> interrupted_;
};

// A task whose work is to run an event loop on the pool thread until quit()
// reaches it, for work driven by signals and timers.
//
// Threads: eventLoop_ is written by execute() on the pool thread and read by
// quit(), which must run on the task's own thread: deliver it through a queued
// connection once the task has started. Before the start the task still lives
// on its creator's thread, where quit() finds no loop and does nothing.
class EventLoopTask : public Task
{
    Q_OBJECT

public:
    EventLoopTask();

    void execute() override;

public slots:
    void quit();

private:
    QEventLoop *eventLoop_;
};
