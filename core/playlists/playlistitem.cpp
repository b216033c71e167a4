/*
 * Returns an item's media, reusing the weakly held one while alive, else fetching it by id from
 * the database.
 */
#include "playlists/playlistitem.h"

#include "mediadatabase.h"

SharedMediaPointer PlayListItem::media() const
{
    if (SharedMediaPointer alive = media_.toStrongRef())
        return alive;
    if (!mediaDatabase_)
        return SharedMediaPointer();
    SharedMediaPointer media = mediaDatabase_->mediaByID(mediaID_);
    // Stored weakly, so later calls skip the lookup only while something else keeps the media
    // alive.
    media_ = media;
    return media;
}
