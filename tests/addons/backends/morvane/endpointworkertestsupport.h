#pragma once

#include "endpoint/endpointworker.h"
#include "sinesource.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <memory>

// What the endpoint worker's tests share: a playback thread set up the way the
// engine sets it up, and short ways to reach the worker's slots and
// statistics.
namespace WorkerTest {

// Runs a slot of the worker by name: waiting for it when the worker lives on
// another thread, at once when it lives on this one.
inline bool invoke(EndpointWorker *worker, const char *slot)
{
    const Qt::ConnectionType type = worker->thread() == QThread::currentThread()
            ? Qt::DirectConnection
            : Qt::BlockingQueuedConnection;
    return QMetaObject::invokeMethod(worker, slot, type);
}

// Posts a call of a slot of the worker by name and returns at once.
inline bool post(EndpointWorker *worker, const char *slot)
{
    return QMetaObject::invokeMethod(worker, slot, Qt::QueuedConnection);
}

// Fresh statistics, as the backend gathers them.
inline QVariantMap stats(EndpointWorker *worker)
{
    if (!invoke(worker, "updateStats"))
        return QVariantMap();
    return worker->stats();
}

inline QVariant stat(EndpointWorker *worker, const QString &key)
{
    return stats(worker).value(key);
}

inline QVariant sinkStat(EndpointWorker *worker, const QString &key)
{
    return stats(worker).value(QStringLiteral("sink")).toMap().value(key);
}

inline QTimer *tickTimer(EndpointWorker *worker)
{
    return worker->findChild<QTimer *>(QStringLiteral("tickTimer"), Qt::FindDirectChildrenOnly);
}

inline QTimer *latencyResetTimer(EndpointWorker *worker)
{
    return worker->findChild<QTimer *>(QStringLiteral("latencyResetTimer"),
                                       Qt::FindDirectChildrenOnly);
}

// The engine's playback thread "Morvane EWT" with a worker on it: made on
// this thread, given its source and settings, moved, then started at
// time-critical priority so that exec() runs first on the new thread.
class PlaybackThread
{
public:
    explicit PlaybackThread(AudioSource *source) : worker_(new EndpointWorker)
    {
        thread_.setObjectName(QStringLiteral("Morvane EWT"));
        worker_->setLatencyHigh(2000);
        QObject::connect(&thread_, &QThread::started, worker_.get(), &EndpointWorker::exec);
        worker_->setSource(source);
        worker_->moveToThread(&thread_);
    }

    ~PlaybackThread() { shutDown(); }

    // Returns once exec() has run on the new thread.
    void start()
    {
        thread_.start(QThread::TimeCriticalPriority);
        QMetaObject::invokeMethod(
                worker_.get(), [] {}, Qt::BlockingQueuedConnection);
    }

    // As the engine tears down: stop the worker, end the thread, delete the
    // worker. False when the thread did not end.
    bool shutDown(bool stopFirst = true)
    {
        if (!worker_)
            return true;
        if (stopFirst && thread_.isRunning())
            invoke(worker_.get(), "stop");
        thread_.quit();
        const bool ended = thread_.wait(30000);
        if (ended)
            worker_.reset();
        return ended;
    }

    EndpointWorker *worker() const { return worker_.get(); }
    QThread *thread() { return &thread_; }

private:
    QThread thread_;
    std::unique_ptr<EndpointWorker> worker_;
};

} // namespace WorkerTest
