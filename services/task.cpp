#include "task.h"

#include <QEventLoop>
#include <QThread>

Task::Task() : QObject(nullptr)
{
    setAutoDelete(true);
}

Task::~Task() = default;

void Task::deliverResults() { }

void Task::run()
{
    emit started(this, QThread::currentThread());
    execute();
    emit finished(this);
}

InterruptableTask::InterruptableTask() : interrupted_(false) { }

void InterruptableTask::interrupt()
{
    // Nothing else is published with the flag, so no ordering is needed;
    // a late read only delays the stop by one poll.
    interrupted_.store(true, std::memory_order_relaxed);
}

bool InterruptableTask::isInterrupted() const
{
    return interrupted_.load(std::memory_order_relaxed);
}

EventLoopTask::EventLoopTask() : eventLoop_(nullptr) { }

void EventLoopTask::execute()
{
    // Created here, after the move to the pool thread, so the loop (a child
    // of the task) belongs to the thread that runs it.
    eventLoop_ = new QEventLoop(this);
    eventLoop_->exec();
}

void EventLoopTask::quit()
{
    if (eventLoop_)
        eventLoop_->quit();
}
