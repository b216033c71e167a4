/*
 * Reports an album group's facts by reading the media of its first row on every call, giving empty
 * texts or 0 when that media is not available; only the cover key is built once and cached in the
 * item.
 */
#include "aspects/groupitem.h"

#include "coverartprovider.h"
#include "mediafunctions.h"

GroupItem::GroupItem(QObject *parent, int index, int playListID, int mediaID,
                     MediaDatabase *mediaDatabase)
    : QObject(parent), PlayListItem(mediaDatabase, mediaID, playListID), index_(index)
{
}

QString GroupItem::album() const
{
    const SharedMediaPointer first = media();
    return first ? first->album() : QString();
}

QString GroupItem::albumArtist() const
{
    const SharedMediaPointer first = media();
    return first ? first->albumArtist() : QString();
}

QString GroupItem::locationFileName() const
{
    const SharedMediaPointer first = media();
    return first ? fileNameFromPath(first->location()) : QString();
}

QString GroupItem::locationDirPath() const
{
    const SharedMediaPointer first = media();
    return first ? directoryFromPath(first->location()) : QString();
}

QString GroupItem::urlKey() const
{
    // A null key marks one not built yet; once a non-null key is made it is returned from then on
    // without asking the provider again.
    if (urlKey_.isNull()) {
        // Whoever shows the key resolves it through the process-wide
        // provider, which is made here at the latest.
        CoverArtProvider::instance();
        const SharedMediaPointer first = media();
        urlKey_ = first ? CoverArtProvider::urlKey(first->albumArtist(), first->album(), mediaID())
                        : CoverArtProvider::urlKey(QString(), QString(), mediaID());
    }
    return urlKey_;
}

int GroupItem::year() const
{
    const SharedMediaPointer first = media();
    return first ? first->year() : 0;
}

int GroupItem::disc() const
{
    const SharedMediaPointer first = media();
    if (!first)
        return 0;
    bool ok = false;
    const int number = first->discNo().toInt(&ok, 10);
    // Base 10 only: "2" gives 2, while "1/2" or an empty text fail toInt and give 0.
    return ok ? number : 0;
}
