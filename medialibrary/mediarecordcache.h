#pragma once

#include <QHash>

#include <iterator>
#include <list>
#include <utility>

class Media;

// Keeps the companion records of media items (one record kind per cache),
// keyed by the item, most recently used first, and owns them.
//
// At most maxSaved() records whose state is stored in the database stay in
// memory; the least recently used of them are dropped first. A record that
// holds unsaved changes (Record::hasUnsavedChanges()) is never dropped: its
// changes would be lost, and a record of an item that is not stored yet
// cannot be read back at all. Such records leave the cache when their item
// is destroyed (remove()).
//
// The cache takes no lock of its own: the media database's mutex guards it
// and every record in it.
template<typename Record>
class MediaRecordCache
{
public:
    explicit MediaRecordCache(int maxSaved) : maxSaved_(maxSaved) { }
    ~MediaRecordCache() { clear(); }

    MediaRecordCache(const MediaRecordCache &) = delete;
    MediaRecordCache &operator=(const MediaRecordCache &) = delete;

    int maxSaved() const { return maxSaved_; }
    int size() const { return int(index_.size()); }
    bool contains(Media *media) const { return index_.contains(media); }

    // The item's record, now the most recently used one; null when absent.
    Record *object(Media *media)
    {
        const auto found = index_.constFind(media);
        if (found == index_.constEnd())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, found.value());
        return entries_.front().second;
    }

    // Takes the record as the most recently used one, replacing (and
    // deleting) a record the item had, then drops saved records over the
    // limit.
    void insert(Media *media, Record *record)
    {
        remove(media);
        entries_.emplace_front(media, record);
        index_.insert(media, entries_.begin());
        trim();
    }

    // Deletes the item's record; false when it had none.
    bool remove(Media *media)
    {
        const auto found = index_.constFind(media);
        if (found == index_.constEnd())
            return false;
        const auto entry = found.value();
        index_.erase(found);
        delete entry->second;
        entries_.erase(entry);
        return true;
    }

    void clear()
    {
        for (const auto &entry : entries_)
            delete entry.second;
        entries_.clear();
        index_.clear();
    }

    // Drops the least recently used saved records until at most maxSaved()
    // of them are left.
    void trim()
    {
        // Fewer records than the limit cannot hold too many saved ones; this
        // spares the walk over every record at each insert.
        if (index_.size() <= maxSaved_)
            return;
        int saved = 0;
        for (const auto &entry : entries_) {
            if (!entry.second->hasUnsavedChanges())
                ++saved;
        }
        auto entry = entries_.end();
        while (saved > maxSaved_ && entry != entries_.begin()) {
            --entry;
            if (entry->second->hasUnsavedChanges())
                continue;
            index_.remove(entry->first);
            delete entry->second;
            entry = entries_.erase(entry);
            --saved;
        }
    }

private:
    typedef std::list<std::pair<Media *, Record *>> Entries;

    int maxSaved_;
    Entries entries_; // most recently used first
    QHash<Media *, typename Entries::iterator> index_;
};
