#pragma once

#include "media.h"

#include <QWeakPointer>

class MediaDatabase;

// One row of a playlist as views and playback see it: a media id of a media
// database, and the media item itself once somebody asked for it. A plain
// class without virtual operations, so that it can be the second base of
// other item types.
//
// Threads: an item belongs to the thread that uses it; media() fills the
// item's weak pointer without a lock.
class PlayListItem
{
public:
    PlayListItem() = default;
    PlayListItem(MediaDatabase *mediaDatabase, int mediaID)
        : mediaID_(mediaID), mediaDatabase_(mediaDatabase)
    {
    }

    int mediaID() const { return mediaID_; }
    MediaDatabase *mediaDatabase() const { return mediaDatabase_; }

    // The item's media: the one it handed out before while that is still
    // alive, else the database's item for the id (see
    // MediaDatabase::mediaByID). Null for an item without a database.
    SharedMediaPointer media() const;

private:
    // Holding the item weakly lets the media cache decide how long it lives
    // while repeated calls stay free of locks and lookups.
    mutable QWeakPointer<Media> media_;
    int mediaID_ = 0;
    MediaDatabase *mediaDatabase_ = nullptr;
};
