/*
 * Keeps an owned list of snapshots with one active index, where -1 means nothing is active. Adding
 * drops everything after the active snapshot and appends the new one as active. Moving back or
 * forward shifts the index and has the snapshot restore itself. Each restore runs under
 * isLoadingSnapshot_, so snapshots offered from inside restore() are deleted instead of being
 * recorded. changed and activeIndexChanged tell watchers when the list or the index moved.
 */
#include "history.h"

HistorySnapshot::~HistorySnapshot() = default;

History::History(int mode, QObject *parent) : QObject(parent), mode_(mode)
{
    clear();
}

History::~History()
{
    clear();
}

bool History::canGoBack() const
{
    if (snapshots_.isEmpty() || isLoadingSnapshot_)
        return false;
    // With snapshots [A, B] and index 0, navigation cannot go back because A is already current,
    // while undo can still go back because A holds a state to return to.
    return mode_ == 0 ? activeIndex_ > 0 : activeIndex_ >= 0;
}

bool History::canGoForward() const
{
    if (snapshots_.isEmpty() || isLoadingSnapshot_)
        return false;
    // The forward test is the same in both modes: in either case some snapshot has to lie after
    // the active one.
    return activeIndex_ + 1 < snapshots_.size();
}

bool History::addSnapshot(HistorySnapshot *newSnapshot, bool forceEvenIfEqual)
{
    if (refuse(newSnapshot))
        return false;
    // Only the active snapshot is compared, so a state equal to an older entry is still appended.
    if (!forceEvenIfEqual && activeIndex_ >= 0
        && snapshots_.at(activeIndex_)->isEqualTo(newSnapshot)) {
        // The history took ownership on the call, so a refused snapshot has to be freed here.
        delete newSnapshot;
        return false;
    }
    appendAsActive(newSnapshot);
    return true;
}

bool History::addSnapshot(HistorySnapshot *newSnapshot)
{
    return addSnapshot(newSnapshot, false);
}

bool History::replaceSnapshotWithNew(HistorySnapshot *newSnapshot)
{
    // While a restore runs, the active snapshot is the one being restored:
    // replacing it would delete it under its own restore().
    if (refuse(newSnapshot))
        return false;
    if (activeIndex_ >= 0) {
        delete snapshots_.at(activeIndex_);
        snapshots_[activeIndex_] = newSnapshot;
        emit changed();
        return true;
    }
    appendAsActive(newSnapshot);
    return true;
}

void History::clear()
{
    qDeleteAll(snapshots_);
    snapshots_.clear();
    // Resets the flag as well, so a history cleared by any route starts out accepting snapshots.
    isLoadingSnapshot_ = false;
    activeIndex_ = -1;
    emit changed();
    emit activeIndexChanged();
}

void History::loadSnapshot(int index)
{
    if (index < 0 || index >= snapshots_.size())
        return;
    restoreAt(index);
}

void History::goBack()
{
    if (!canGoBack())
        return;
    emit aboutToGoBack();
    // With [A, B] and index 1, navigation moves to 0 and then restores A. Undo restores B first
    // and only then moves to 0.
    if (mode_ == 0) {
        --activeIndex_;
        restoreAt(activeIndex_);
    } else {
        // Undoing returns to the state that the active snapshot remembers,
        // and that snapshot is then behind us.
        restoreAt(activeIndex_);
        --activeIndex_;
    }
    emit activeIndexChanged();
    emit wentBack();
}

void History::goForward()
{
    if (!canGoForward())
        return;
    emit aboutToGoForward();
    ++activeIndex_;
    restoreAt(activeIndex_);
    emit activeIndexChanged();
    emit wentForward();
}

bool History::refuse(HistorySnapshot *newSnapshot)
{
    if (newSnapshot && !isLoadingSnapshot_)
        return false;
    delete newSnapshot;
    return true;
}

void History::restoreAt(int index)
{
    // The flag stays raised across restore() and the changed signal, so an addSnapshot reached
    // from either of them is refused.
    isLoadingSnapshot_ = true;
    snapshots_.at(index)->restore();
    emit changed();
    isLoadingSnapshot_ = false;
}

void History::dropSnapshotsAfterActive()
{
    // When activeIndex_ is -1, which happens in undo mode after going back past the first
    // snapshot, every snapshot is dropped.
    while (snapshots_.size() > activeIndex_ + 1)
        delete snapshots_.takeLast();
}

void History::appendAsActive(HistorySnapshot *newSnapshot)
{
    dropSnapshotsAfterActive();
    snapshots_.append(newSnapshot);
    activeIndex_ = int(snapshots_.size()) - 1;
    emit changed();
    emit activeIndexChanged();
}
