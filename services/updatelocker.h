#pragma once

// Base class for objects that make many changes in a row and announce them
// once: callers bracket a batch with lockUpdates() and unlockUpdates(),
// brackets nest, and the object hears startingUpdate() when the outermost
// bracket opens and finishUpdate() when it closes.
//
// Threads: the count is a plain integer; every bracket of one object is opened
// and closed on one thread at a time.
class UpdateLocker
{
public:
    UpdateLocker();
    virtual ~UpdateLocker();

    virtual void lockUpdates();
    virtual void unlockUpdates();
    virtual bool isLocked() const;

    // Both hooks run while the object reports itself as not locked, so a
    // bracket opened inside finishUpdate() starts a new cycle of its own.
    virtual void startingUpdate();
    virtual void finishUpdate();

private:
    int lockCount_;
};
