#include "populators/scannedplaylistrows.h"

#include "populators/filesystemurlplaylistpopulator.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"

ScannedPlayListRows::ScannedPlayListRows(FileSystemUrlPlayListPopulator *populator, bool replace)
    : populator_(populator), replace_(replace)
{
    if (replace_)
        stored_ = populator_->storedRows();
    else
        next_ = populator_->playList()->getNextIndex();
}

void ScannedPlayListRows::add(int mediaID)
{
    const int idx = next_++;
    if (!replace_) {
        populator_->insertRow(idx, mediaID);
        return;
    }
    // Row ids below 1 are never given out here: those rows go at the end.
    const int playListID = idx + 1;
    while (compared_ < stored_.size() && stored_[compared_].playListID < playListID)
        ++compared_;
    if (compared_ < stored_.size()) {
        const StoredRow &row = stored_[compared_];
        if (row.playListID == playListID && row.idx == idx && row.mediaID == mediaID)
            return;
    } else if (deferred_.empty()) {
        // After every row there was, with none held back: a continuation.
        continued_.push_back({ idx, mediaID });
        return;
    }
    deferred_.push_back({ idx, mediaID });
}

void ScannedPlayListRows::flush()
{
    if (continued_.empty())
        return;
    populator_->writeRows(continued_);
    continued_.clear();
}

void ScannedPlayListRows::finish()
{
    if (!replace_)
        return;
    // Removing the old rows after the new ones were lost would leave
    // neither.
    MediaDatabase *database = populator_->mediaDatabase();
    const quint64 lost = database->lostTransactions();
    flush();
    if (!deferred_.empty())
        populator_->writeRows(deferred_);
    deferred_.clear();
    // The rows are sorted by id: any beyond the items, or below 1, are at
    // either end.
    if (!stored_.empty() && (stored_.front().playListID < 1 || stored_.back().playListID > next_)
        && database->lostTransactions() == lost)
        populator_->deleteRowsFrom(next_);
    stored_.clear();
}

void ScannedPlayListRows::discard()
{
    stored_.clear();
    deferred_.clear();
    continued_.clear();
}
