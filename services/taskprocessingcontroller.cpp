#include "taskprocessingcontroller.h"

#include "task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {

// A pool thread is back in its pool microseconds after it has deleted its
// task, so the first retries come soon; on a pool busy with other work they
// slow down to the longest delay and go on at that pace until the task starts.
const int firstRetryDelayMs = 1;
const int lastRetryDelayMs = 128;

} // namespace

TaskProcessingController::TaskProcessingController(QObject *parent, bool useGlobalPool)
    : QObject(parent),
      threadPool_(nullptr),
      retryTimer_(new QTimer(this)),
      retryDelay_(firstRetryDelayMs)
{
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &TaskProcessingController::retryRefusedStart);
    if (useGlobalPool) {
        threadPool_ = QThreadPool::globalInstance();
    } else {
        threadPool_ = new QThreadPool(this);
        threadPool_->setMaxThreadCount(2 * QThread::idealThreadCount());
    }
}

TaskProcessingController::~TaskProcessingController()
{
    deletePendingTasks();
    // The running tasks still hand their results to this controller.
    waitForDone();
}

void TaskProcessingController::addTask(Task *task)
{
    // Blocking hand-overs: the pool thread waits until C has moved the task
    // to it, and at the end until C has delivered the results.
    connect(task, &Task::started, this, &TaskProcessingController::handleTaskStarted,
            Qt::BlockingQueuedConnection);
    connect(task, &Task::finished, this, &TaskProcessingController::handleTaskFinished,
            Qt::BlockingQueuedConnection);
    // A task that has gone has freed its pool thread for the next one.
    connect(task, &QObject::destroyed, this, &TaskProcessingController::handleTaskDestroyed,
            Qt::QueuedConnection);
    pendingTasks_.append(task);
    tryStartNextTask();
}

bool TaskProcessingController::removeTask(Task *task)
{
    return pendingTasks_.removeAll(task) > 0;
}

bool TaskProcessingController::containsTask(Task *task) const
{
    return pendingTasks_.contains(task);
}

void TaskProcessingController::waitForDone(int msecs)
{
    QElapsedTimer timer;
    timer.start();
    // Pool threads wait for C at both hand-overs, so C keeps serving its
    // events here instead of blocking on the pool.
    while (!pendingTasks_.isEmpty() || threadPool_->activeThreadCount() > 0) {
        tryStartNextTask();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (msecs >= 0 && timer.elapsed() > msecs)
            break;
    }
}

void TaskProcessingController::deletePendingTasks()
{
    const QList<Task *> tasks = pendingTasks_;
    pendingTasks_.clear();
    qDeleteAll(tasks);
}

bool TaskProcessingController::isIdle() const
{
    return threadPool_->activeThreadCount() == 0;
}

QThreadPool *TaskProcessingController::threadPool() const
{
    return threadPool_;
}

void TaskProcessingController::handleTaskStarted(Task *task, QThread *thread)
{
    // moveToThread() must run on the thread the task lives in: C, where it
    // was created.
    task->moveToThread(thread);
}

void TaskProcessingController::handleTaskFinished(Task *task)
{
    task->deliverResults();
}

void TaskProcessingController::tryStartNextTask()
{
    while (!pendingTasks_.isEmpty()) {
        Task *task = pendingTasks_.takeFirst();
        if (!threadPool_->tryStart(task)) {
            // No free thread: it stays first in line. The pool says nothing
            // when a thread becomes free, and when it is busy with work that
            // is not ours, nothing of ours would ever start the task again:
            // look again a little later, until it starts.
            pendingTasks_.prepend(task);
            if (!retryTimer_->isActive())
                retryTimer_->start(retryDelay_);
            return;
        }
    }
    retryTimer_->stop();
    retryDelay_ = firstRetryDelayMs;
}

void TaskProcessingController::handleTaskDestroyed()
{
    // The pool deletes a task before it counts the task's thread as free
    // again, so this notice often arrives while the thread still counts as
    // busy, and the pool refuses the next task although a thread is about to
    // be free: the retries start again from the shortest delay.
    retryTimer_->stop();
    retryDelay_ = firstRetryDelayMs;
    tryStartNextTask();
}

void TaskProcessingController::retryRefusedStart()
{
    retryDelay_ = qMin(2 * retryDelay_, lastRetryDelayMs);
    tryStartNextTask();
}
