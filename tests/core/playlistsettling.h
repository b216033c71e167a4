#pragma once

#include "playlists/playlist.h"
#include "populators/abstractplaylistpopulator.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// What the tests of playlists wait for before they check that something did
// NOT happen: the point by which it would have happened, rather than a time.
// A playlist puts a repopulation on a single-shot timer of its own, the only
// timer among its children, whose timeout hands the run to a populator or
// drops it. A populator holds its update lock, and with it its repopulating
// flag, from the moment it takes work until the end of the work is back on the
// GUI thread; the pool and worker threads report that end through queued
// calls, and so does the media database the end of an update that a
// repopulation waits for. So once the events queued so far are delivered, the
// timer is idle and no populator is busy, nothing that was asked of the
// playlist is still to come.
namespace PlayListTest {

// The playlist's repopulation timer; null, with a warning, when the playlist
// no longer has exactly one timer among its children.
inline QTimer *repopulateTimer(PlayList *playList)
{
    const QList<QTimer *> timers = playList->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    if (timers.size() != 1) {
        qWarning("The playlist has %d timers of its own, not one: which one repopulates?",
                 int(timers.size()));
        return nullptr;
    }
    return timers.first();
}

// Returns once a repopulation that the playlist has scheduled has been
// delivered: the timer has fired and the playlist has handed the run over,
// put it off or dropped it. At once when none is scheduled; false when the
// timer did not fire in time.
inline bool waitForScheduledRepopulation(PlayList *playList, int timeoutMs = 60000)
{
    QTimer *timer = repopulateTimer(playList);
    if (!timer)
        return false;
    // A single-shot timer stays active until its timeout is delivered.
    if (!timer->isActive())
        return true;
    // Connected after the playlist's own slot, so it hears the timeout once
    // that has run.
    QSignalSpy fired(timer, &QTimer::timeout);
    if (fired.wait(timeoutMs))
        return true;
    qWarning("The playlist's scheduled repopulation did not come within %d ms", timeoutMs);
    return false;
}

// Delivers the events that this thread has queued so far: a call queued after
// them comes after each of them.
inline bool deliverQueuedEvents(int timeoutMs)
{
    // The marker's queued call goes with it when the wait gives up.
    QObject marker;
    bool delivered = false;
    QMetaObject::invokeMethod(
            &marker, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    if (QTest::qWaitFor([&delivered] { return delivered; }, timeoutMs))
        return true;
    qWarning("The events queued on this thread were not delivered within %d ms", timeoutMs);
    return false;
}

// Returns once nothing more can come of what the playlist was asked to do so
// far: the events queued until now delivered, no repopulation scheduled and
// none of its populators busy. A run that any of these starts is waited for
// to its end, and so is whatever that end queues or schedules in turn. False
// when that has not settled within timeoutMs.
inline bool waitUntilPlayListSettled(PlayList *playList, int timeoutMs = 60000)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (deadline.hasExpired()) {
            qWarning("The playlist was still busy after %d ms", timeoutMs);
            return false;
        }
        const int remaining = int(qMax<qint64>(1, deadline.remainingTime()));
        if (!deliverQueuedEvents(remaining))
            return false;
        QTimer *timer = repopulateTimer(playList);
        if (!timer)
            return false;
        if (timer->isActive()) {
            if (!waitForScheduledRepopulation(playList, remaining))
                return false;
            continue;
        }
        AbstractPlayListPopulator *busy = nullptr;
        const QList<AbstractPlayListPopulator *> populators =
                playList->findChildren<AbstractPlayListPopulator *>(Qt::FindDirectChildrenOnly);
        for (AbstractPlayListPopulator *populator : populators) {
            if (populator->repopulating()) {
                busy = populator;
                break;
            }
        }
        if (!busy)
            return true;
        // Connected after the playlist's own slot: the playlist's update is
        // closed and repopulationCompleted() announced when it is heard.
        QSignalSpy ended(busy, &AbstractPlayListPopulator::populationCompleted);
        if (!ended.wait(remaining)) {
            qWarning("A populator of the playlist was still busy after %d ms", timeoutMs);
            return false;
        }
    }
}

} // namespace PlayListTest
