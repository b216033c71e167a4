#pragma once

#include "progresscontext.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// Keeps the tree of nested activities that long-running work reports: the
// running top-level activity and the innermost running one, both for the
// interface to watch. Every top-level activity stays, with its tree, until
// the manager is destroyed, so the interface may keep pointers to ended ones.
//
// Threads: the manager and its contexts live on one thread. An operation that
// changes them, called on another thread, is carried out on the manager's
// thread while the caller waits, so that thread must keep processing events
// while workers report. The getters may be called on any thread.
class ProgressManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
            ProgressContext *currentContext READ currentContext NOTIFY currentContextChanged FINAL)
    Q_PROPERTY(ProgressContext *topLevelContext READ topLevelContext NOTIFY topLevelContextChanged
                       FINAL)

public:
    explicit ProgressManager(QObject *parent = nullptr);
    ~ProgressManager() override;

    // The process-wide manager, a child of the application object; made by
    // the first call, which has to be on the application's thread.
    static ProgressManager *instance();

    // Nests the activity in the current one, or starts a top-level activity
    // when none runs; either way it becomes the current one.
    Q_INVOKABLE void beginActivity(const QString &activityName, int subSteps = 0);
    Q_INVOKABLE void setActivityBias(int subStep, qreal bias);
    Q_INVOKABLE void updateActivity(const QString &progressText, int progressValue,
                                    int progressTotal, bool isAbsolute = false);
    Q_INVOKABLE void updateActivity(int progressValue, int progressTotal, bool isAbsolute = false);
    // A leaf is marked complete; its parent becomes the current activity.
    Q_INVOKABLE void endActivity();
    // Lets the calling thread handle its pending events (not user input) once.
    Q_INVOKABLE void asyncTick(int progressValue, int progressTotal);
    Q_INVOKABLE void dumpTopLevelContext();
    Q_INVOKABLE ProgressContext *topLevelContext() const;
    Q_INVOKABLE ProgressContext *currentContext() const;

    // Carries out reports (calls of the operations above) on the manager's
    // thread, the caller waiting once for all of them: each wait for a busy
    // interface thread costs a worker far more than the reports themselves.
    void report(const std::function<void()> &reports);

signals:
    void topLevelContextChanged();
    void currentContextChanged();

private:
    bool isOnOwnThread() const;

    QList<ProgressContext *> topLevelContexts_;
    ProgressContext *topLevelContext_;
    ProgressContext *currentContext_;
};
