#pragma once

#include "media.h"

#include <QList>
#include <QWeakPointer>

class MediaDatabase;

// One row of a playlist as views and playback see it: a media id of a media
// database, the row's own id in its playlist's table ("playlist_id", 0 for an
// item not stored yet), and the media item itself once somebody asked for it.
// A plain class without virtual operations, so that it can be the second base
// of other item types.
//
// Threads: an item belongs to the thread that uses it; media() fills the
// item's weak pointer without a lock.
class PlayListItem
{
public:
    PlayListItem() = default;
    PlayListItem(MediaDatabase *mediaDatabase, int mediaID, int playListID = 0)
        : mediaID_(mediaID), playListID_(playListID), mediaDatabase_(mediaDatabase)
    {
    }
    // A copy names the same row but looks its media up for itself: the weak
    // pointer belongs to the thread of the item that filled it, and a copy
    // kept for long (the active item of playback) should follow the cache
    // rather than hold on to whatever the original once saw.
    PlayListItem(const PlayListItem &other)
        : mediaID_(other.mediaID_),
          playListID_(other.playListID_),
          mediaDatabase_(other.mediaDatabase_)
    {
    }
    PlayListItem &operator=(const PlayListItem &other)
    {
        if (this == &other)
            return *this;
        media_.clear();
        mediaID_ = other.mediaID_;
        playListID_ = other.playListID_;
        mediaDatabase_ = other.mediaDatabase_;
        return *this;
    }

    int mediaID() const { return mediaID_; }
    int playListID() const { return playListID_; }
    void setPlayListID(int playListID) { playListID_ = playListID; }
    MediaDatabase *mediaDatabase() const { return mediaDatabase_; }
    // Keeps the ids and the media already handed out.
    void setMediaDatabase(MediaDatabase *mediaDatabase) { mediaDatabase_ = mediaDatabase; }
    // Neither a media nor a row: what "no item" looks like.
    bool isEmpty() const { return mediaID_ == 0 && playListID_ == 0; }

    // The item's media: the one it handed out before while that is still
    // alive, else the database's item for the id (see
    // MediaDatabase::mediaByID). Null for an item without a database.
    SharedMediaPointer media() const;

private:
    // Holding the item weakly lets the media cache decide how long it lives
    // while repeated calls stay free of locks and lookups.
    mutable QWeakPointer<Media> media_;
    int mediaID_ = 0;
    int playListID_ = 0;
    MediaDatabase *mediaDatabase_ = nullptr;
};

// Items of a playlist or a view, in order; whoever fills the list owns the
// items (see deletePlayListItems()).
typedef QList<PlayListItem *> PlayListItemList;
