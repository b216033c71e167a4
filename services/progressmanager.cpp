/*
 * Keeps the nesting of progress activities that code reports through begin, update and end calls,
 * as a tree of ProgressContext objects. beginActivity nests a new context under the current one,
 * or starts a new top-level context when there is none; endActivity steps back up and clears the
 * top-level pointer once the outermost activity ends. Each public mutator reruns itself on the
 * manager's thread with a blocking queued call, so callers on worker threads wait until the tree
 * has changed. Every top-level context stays in the manager's list until the manager is destroyed.
 */
#include "progressmanager.h"

#include "progresscontext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QPointer>
#include <QThread>

ProgressManager::ProgressManager(QObject *parent)
    : QObject(parent), topLevelContext_(nullptr), currentContext_(nullptr)
{
}

// Top-level contexts have no QObject parent, so only this list frees them.
ProgressManager::~ProgressManager()
{
    // Children of a top-level context go with it as its QObject children.
    qDeleteAll(topLevelContexts_);
}

ProgressManager *ProgressManager::instance()
{
    // The mutex serialises first creation from several threads, and the QPointer goes null once
    // the application deletes the manager, so a later call makes a new one.
    static QBasicMutex mutex;
    static QPointer<ProgressManager> manager;
    QMutexLocker locker(&mutex);
    if (!manager)
        manager = new ProgressManager(QCoreApplication::instance());
    return manager;
}

bool ProgressManager::isOnOwnThread() const
{
    return QThread::currentThread() == thread();
}

void ProgressManager::report(const std::function<void()> &reports)
{
    // Runs a batch of reports on the manager's thread; from another thread the caller blocks until
    // the batch is done.
    if (isOnOwnThread())
        reports();
    else
        QMetaObject::invokeMethod(this, reports, Qt::BlockingQueuedConnection);
}

void ProgressManager::beginActivity(const QString &activityName, int subSteps)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, activityName, subSteps] { beginActivity(activityName, subSteps); },
                Qt::BlockingQueuedConnection);
        return;
    }
    ProgressContext *context;
    // With a current context the new activity becomes its next sub-step, taking the weight at that
    // position.
    if (topLevelContext_ && currentContext_) {
        context = new ProgressContext(currentContext_, activityName, subSteps);
        currentContext_->appendChild(context);
    } else {
        // Without a current activity the context starts a new tree; the list keeps it after it
        // ends.
        context = new ProgressContext(nullptr, activityName, subSteps);
        topLevelContexts_.append(context);
        topLevelContext_ = context;
        emit topLevelContextChanged();
    }
    currentContext_ = context;
    emit currentContextChanged();
}

void ProgressManager::setActivityBias(int subStep, qreal bias)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this, subStep, bias] { setActivityBias(subStep, bias); },
                Qt::BlockingQueuedConnection);
        return;
    }
    if (currentContext_)
        currentContext_->setBias(subStep, float(bias));
}

void ProgressManager::updateActivity(const QString &progressText, int progressValue,
                                     int progressTotal, bool isAbsolute)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this,
                [=] { updateActivity(progressText, progressValue, progressTotal, isAbsolute); },
                Qt::BlockingQueuedConnection);
        return;
    }
    if (!currentContext_)
        return;
    // The context lives on this thread, so these setters run directly and in this order.
    currentContext_->setProgressIsAbsolute(isAbsolute);
    currentContext_->setProgressText(progressText);
    // The total first, so that a bound view never sees the new value measured
    // against the old total.
    currentContext_->setProgressTotal(progressTotal);
    currentContext_->setProgressValue(progressValue);
}

void ProgressManager::updateActivity(int progressValue, int progressTotal, bool isAbsolute)
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [=] { updateActivity(progressValue, progressTotal, isAbsolute); },
                Qt::BlockingQueuedConnection);
        return;
    }
    if (!currentContext_)
        return;
    currentContext_->setProgressIsAbsolute(isAbsolute);
    currentContext_->setProgressTotal(progressTotal);
    currentContext_->setProgressValue(progressValue);
}

void ProgressManager::endActivity()
{
    if (!isOnOwnThread()) {
        QMetaObject::invokeMethod(
                this, [this] { endActivity(); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (currentContext_) {
        // Ending a leaf fills it to its total, so a finished step counts as 1.0 in its group.
        if (currentContext_->subSteps() <= 0)
            currentContext_->setProgressValue(currentContext_->progressTotal());
        // The parent is null for a top-level context, which ends the whole tree.
        currentContext_ = currentContext_->parentContext();
        emit currentContextChanged();
        if (currentContext_)
            return;
    }
    // Reached also when there is no current activity, so an extra end still clears the top-level
    // pointer and signals.
    topLevelContext_ = nullptr;
    emit topLevelContextChanged();
}

// The figures are ignored; the call only lets the event loop of the calling thread handle pending
// events other than user input while work runs on it.
void ProgressManager::asyncTick(int progressValue, int progressTotal)
{
    Q_UNUSED(progressValue)
    Q_UNUSED(progressTotal)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ProgressManager::dumpTopLevelContext()
{
    if (!topLevelContext_)
        return;
    // noquote writes the lines without quotes, keeping their indentation readable.
    const QStringList lines = topLevelContext_->dumpLines();
    for (const QString &line : lines)
        qDebug().noquote() << line;
}

ProgressContext *ProgressManager::topLevelContext() const
{
    return topLevelContext_;
}

ProgressContext *ProgressManager::currentContext() const
{
    return currentContext_;
}
