#include "updatelocker.h"

#include <QtGlobal>

UpdateLocker::UpdateLocker() : lockCount_(0) { }

UpdateLocker::~UpdateLocker() = default;

void UpdateLocker::lockUpdates()
{
    if (!isLocked())
        startingUpdate();
    ++lockCount_;
}

void UpdateLocker::unlockUpdates()
{
    // A count below zero would read as locked for good: the next bracket
    // would never announce its start or its end. An unbalanced unlock is
    // therefore dropped, loudly, so that the caller's fault stays visible.
    if (lockCount_ <= 0) {
        qWarning("UpdateLocker::unlockUpdates: no update lock is held");
        return;
    }
    --lockCount_;
    if (!isLocked())
        finishUpdate();
}

bool UpdateLocker::isLocked() const
{
    return lockCount_ != 0;
}

void UpdateLocker::startingUpdate() { }

void UpdateLocker::finishUpdate() { }
