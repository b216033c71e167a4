/*
 * Keeps a list view's multiple selection as playlist ids: a list in selection order beside a set
 * that decides membership. Every changing method wraps its work in lockUpdates()/unlockUpdates(),
 * so nested calls such as selectAll() calling select() per id close one outer bracket, whose
 * finishUpdate() compacts the list and emits selectionChanged(). Deselecting only removes an id
 * from the set and marks the list for compaction, which runs when that bracket closes or before
 * the list is read. Row positions come from the renderer's current items, media ids from the
 * playlist's items.
 */
#include "aspects/playlistaspectlistviewselectioncontroller.h"

#include "aspects/groupitem.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"

#include <QHash>

#include <algorithm>

// The renderer is the QObject parent, so the controller goes with it.
PlayListAspectListViewSelectionController::PlayListAspectListViewSelectionController(
        PlayListAspectListViewRenderer *renderer)
    : QObject(renderer), renderer_(renderer)
{
}

void PlayListAspectListViewSelectionController::clear()
{
    // The bracket makes even clearing an empty selection announce a change; with the list emptied
    // there is nothing left to compact.
    lockUpdates();
    selectedIDs_.clear();
    selectedSet_.clear();
    compactionDue_ = false;
    unlockUpdates();
}

PlayListIDList PlayListAspectListViewSelectionController::viewPlayListIDs() const
{
    // Without a renderer there are no view rows, so selectAll() and invert() change nothing but
    // still announce.
    return renderer_ ? playListIDsFromItemList(renderer_->items()) : PlayListIDList();
}

void PlayListAspectListViewSelectionController::selectAll()
{
    const PlayListIDList ids = viewPlayListIDs();
    lockUpdates();
    for (int id : ids)
        select(id, true);
    unlockUpdates();
}

void PlayListAspectListViewSelectionController::invert()
{
    lockUpdates();
    const PlayListIDList ids = viewPlayListIDs();
    // A deselected id stays in the list until compaction and a newly selected one is appended.
    // Example: list [3,5] with view rows 3 and 4 gives set {5,4} and list [3,5,4], compacted to
    // [5,4].
    for (int id : ids)
        select(id, !selectedSet_.contains(id));
    unlockUpdates();
}

void PlayListAspectListViewSelectionController::select(const QVariantList &playListIDs,
                                                       bool newValue)
{
    select(PlayListIDList(intListFromVariantList(playListIDs)), newValue);
}

void PlayListAspectListViewSelectionController::select(const PlayListIDList &playListIDs,
                                                       bool newValue)
{
    lockUpdates();
    for (int id : playListIDs)
        select(id, newValue);
    unlockUpdates();
}

void PlayListAspectListViewSelectionController::select(int playListID, bool newValue)
{
    lockUpdates();
    if (newValue) {
        // The set keeps an id from being listed twice while selected, so selecting it again keeps
        // its earlier place.
        if (!selectedSet_.contains(playListID)) {
            selectedIDs_.append(playListID);
            selectedSet_.insert(playListID);
        }
    } else if (selectedSet_.remove(playListID)) {
        compactionDue_ = true;
    }
    unlockUpdates();
}

bool PlayListAspectListViewSelectionController::isSelected(const QVariantList &playListIDs) const
{
    return isSelected(PlayListIDList(intListFromVariantList(playListIDs)));
}

bool PlayListAspectListViewSelectionController::isSelected(const PlayListIDList &playListIDs) const
{
    // An empty list is never selected, so a group without rows does not show as selected.
    if (playListIDs.isEmpty())
        return false;
    for (int id : playListIDs) {
        if (!selectedSet_.contains(id))
            return false;
    }
    return true;
}

bool PlayListAspectListViewSelectionController::isSelected(int playListID) const
{
    return selectedSet_.contains(playListID);
}

int PlayListAspectListViewSelectionController::firstSelectedItemIndex() const
{
    // Rows are searched in the view's current order, so the answer follows the sort rather than
    // the selection order.
    if (!renderer_ || selectedSet_.isEmpty())
        return -1;
    const PlayListItemList &items = renderer_->items();
    for (int row = 0; row < items.size(); ++row) {
        if (selectedSet_.contains(items.at(row)->playListID()))
            return row;
    }
    return -1;
}

QVariantList PlayListAspectListViewSelectionController::mediaIDsAsVariant() const
{
    QVariantList mediaIDs;
    PlayListAspect *aspect = renderer_ ? renderer_->playListAspect() : nullptr;
    PlayList *playList = aspect ? aspect->playList() : nullptr;
    if (!playList)
        return mediaIDs;

    // The playlist, not the view: rows filtered out of the view are still
    // the user's selection. One pass over the items; the first item of a
    // row id counts, as a search of the list would find it, hence backwards.
    const PlayListItemList &items = playList->items();
    QHash<int, int> mediaIDByPlayListID;
    mediaIDByPlayListID.reserve(items.size());
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        mediaIDByPlayListID.insert((*it)->playListID(), (*it)->mediaID());

    // Compacted first because the list may still hold deselected ids or an id twice; the same
    // holds for the two readers below.
    compact();
    mediaIDs.reserve(selectedIDs_.size());
    for (int id : std::as_const(selectedIDs_)) {
        const auto found = mediaIDByPlayListID.constFind(id);
        if (found != mediaIDByPlayListID.cend())
            mediaIDs.append(found.value());
    }
    return mediaIDs;
}

QVariantList PlayListAspectListViewSelectionController::playListIDsAsVariant() const
{
    compact();
    return intListToVariantList(selectedIDs_);
}

PlayListIDList PlayListAspectListViewSelectionController::selectedPlayListIDs() const
{
    compact();
    return selectedIDs_;
}

void PlayListAspectListViewSelectionController::selectGroup(GroupItem *groupItem, bool newValue)
{
    if (!groupItem)
        return;
    select(PlayListIDList(groupItem->playlistIDs()), newValue);
}

bool PlayListAspectListViewSelectionController::toggleGroup(GroupItem *groupItem)
{
    if (!groupItem)
        return false;
    const PlayListIDList &ids = groupItem->playlistIDs();
    // A group without rows yields true and selects nothing.
    const bool newValue = ids.isEmpty() || !isSelected(ids);
    select(ids, newValue);
    return newValue;
}

bool PlayListAspectListViewSelectionController::isGroupSelected(GroupItem *groupItem) const
{
    return groupItem && isSelected(groupItem->playlistIDs());
}

QString PlayListAspectListViewSelectionController::displayText() const
{
    const int count = selectionCount();
    // The count is the set's size, so selected ids outside the view count too.
    if (count == 0)
        return tr("No items selected.");
    if (count == 1)
        return tr("%1 item selected.").arg(count);
    return tr("%1 items selected.").arg(count);
}

void PlayListAspectListViewSelectionController::finishUpdate()
{
    // Compacting here leaves the list exact before any listener reads it.
    compact();
    emit selectionChanged();
}

void PlayListAspectListViewSelectionController::compact() const
{
    // Example: select 3, select 5, deselect 3, select 3 gives list [3,5,3] and set {3,5}; walking
    // from the back keeps 3, keeps 5 and skips the earlier 3, so the reversed result is [5,3].
    if (!compactionDue_)
        return;
    compactionDue_ = false;
    // From the back, so that of an id deselected and selected again the
    // later place is kept.
    QSet<int> seen;
    seen.reserve(selectedSet_.size());
    PlayListIDList kept;
    kept.reserve(selectedSet_.size());
    for (auto it = selectedIDs_.crbegin(); it != selectedIDs_.crend(); ++it) {
        if (selectedSet_.contains(*it) && !seen.contains(*it)) {
            seen.insert(*it);
            kept.append(*it);
        }
    }
    std::reverse(kept.begin(), kept.end());
    selectedIDs_.swap(kept);
}
