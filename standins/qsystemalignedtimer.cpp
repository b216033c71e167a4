/*
 * Wraps a QTimer that fires at the window's minimum interval. Each start checks the window and
 * reports a bad one through lastError() and error().
 */
#include "qsystemalignedtimer.h"

QSystemAlignedTimer::QSystemAlignedTimer(QObject *parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &QSystemAlignedTimer::timeout);
}

void QSystemAlignedTimer::setMinimumInterval(int seconds)
{
    minimumInterval_ = seconds;
}

void QSystemAlignedTimer::setMaximumInterval(int seconds)
{
    maximumInterval_ = seconds;
}

void QSystemAlignedTimer::setSingleShot(bool singleShot)
{
    timer_.setSingleShot(singleShot);
}

void QSystemAlignedTimer::wokeUp()
{
    // Nothing to tell a heartbeat service that is not there; a running
    // timer starts its interval afresh, as after a wake-up.
    if (timer_.isActive())
        timer_.start();
}

bool QSystemAlignedTimer::validWindow(int minimumTime, int maximumTime)
{
    // A zero-width window passes: start(0, 0) is valid and runs the timer at one millisecond.
    if (minimumTime < 0 || maximumTime < 0 || maximumTime < minimumTime) {
        lastError_ = InvalidArgument;
        emit error(lastError_);
        return false;
    }
    lastError_ = NoError;
    return true;
}

void QSystemAlignedTimer::start(int minimumTime, int maximumTime)
{
    if (!validWindow(minimumTime, maximumTime))
        return;
    minimumInterval_ = minimumTime;
    maximumInterval_ = maximumTime;
    start();
}

void QSystemAlignedTimer::start()
{
    if (!validWindow(minimumInterval_, maximumInterval_))
        return;
    // Seconds become milliseconds, so a window of 5 to 10 seconds fires after 5000 ms. The maximum
    // is only validated, never used for timing.
    timer_.start(qMax(1, minimumInterval_ * 1000));
}

void QSystemAlignedTimer::stop()
{
    timer_.stop();
}
