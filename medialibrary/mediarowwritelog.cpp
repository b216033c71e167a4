/*
 * Records, through SQLite's update and rollback hooks, the rows a connection writes to its main
 * database: a count per table and, for the media table, a list of ids with whether each row exists
 * afterwards. A reader takes a Mark (epoch, the table's count, the number of media writes so far)
 * and later compares it with the present. Media writes are numbered without a break as
 * mediaWritesBase_ plus their index, so the list can be cleared without renumbering. forget()
 * raises the epoch, which makes every earlier mark fail.
 */
#include "mediarowwritelog.h"

#include <QMutexLocker>

#include <cstring>
#include <unordered_map>

#include <sqlite3.h>

void MediaRowWriteLog::attach(sqlite3 *db)
{
    if (db) {
        sqlite3_update_hook(db, &MediaRowWriteLog::rowWritten, this);
        sqlite3_rollback_hook(db, &MediaRowWriteLog::rolledBack, this);
    }
    // Writes made before the hooks were set were not seen, so marks taken before now must fail.
    forget();
}

void MediaRowWriteLog::detach(sqlite3 *db)
{
    if (db) {
        sqlite3_update_hook(db, nullptr, nullptr);
        sqlite3_rollback_hook(db, nullptr, nullptr);
    }
    forget();
}

void MediaRowWriteLog::forget()
{
    QMutexLocker locker(&mutex_);
    ++epoch_;
    // Advancing the base keeps the numbering going: a mark holding, say, 13 after the base moved
    // from 10 to 13 still finds its place, and one below the base fails.
    mediaWritesBase_ += mediaWrites_.size();
    mediaWrites_.clear();
}

MediaRowWriteLog::Mark MediaRowWriteLog::mark(const QString &table) const
{
    return mark(table.toUtf8());
}

MediaRowWriteLog::Mark MediaRowWriteLog::mark(const QByteArray &name) const
{
    QMutexLocker locker(&mutex_);
    return { epoch_, tableWrites_.value(name), mediaWritesBase_ + mediaWrites_.size() };
}

bool MediaRowWriteLog::mediaWrittenSince(Mark *mark, const QString &table,
                                         std::vector<MediaWrite> *written) const
{
    const QByteArray name = table.toUtf8();
    written->clear();
    QMutexLocker locker(&mutex_);
    // For example, with base 10 and three writes, a mark holds 13; after two more writes, from is
    // 3 and writes 3 and 4 are returned.
    if (mark->epoch != epoch_ || mark->tableWrites != tableWrites_.value(name)
        || mark->mediaWrites < mediaWritesBase_)
        return false;
    const size_t from = size_t(mark->mediaWrites - mediaWritesBase_);
    mark->mediaWrites = mediaWritesBase_ + mediaWrites_.size();
    // Each id keeps the place of its first write and the existence of its last: id 5 inserted,
    // then deleted, gives one entry whose exists is false.
    std::unordered_map<qint64, size_t> seen;
    for (size_t i = from; i < mediaWrites_.size(); ++i) {
        const MediaWrite &write = mediaWrites_[i];
        const auto found = seen.emplace(write.mediaID, written->size());
        if (found.second)
            written->push_back(write);
        else
            (*written)[found.first->second].exists = write.exists;
    }
    return true;
}

bool MediaRowWriteLog::nothingWrittenSince(const Mark &mark, const QString &table) const
{
    return nothingWrittenSince(mark, table.toUtf8());
}

bool MediaRowWriteLog::nothingWrittenSince(const Mark &mark, const QByteArray &name) const
{
    QMutexLocker locker(&mutex_);
    // Any media write since the mark changes the total and fails the test, whatever the table.
    return mark.epoch == epoch_ && mark.tableWrites == tableWrites_.value(name)
            && mark.mediaWrites == mediaWritesBase_ + mediaWrites_.size();
}

void MediaRowWriteLog::rowWritten(void *log, int operation, const char *database, const char *table,
                                  qint64 rowID)
{
    // Temporary tables are written by the hundred thousand while views are
    // worked out, and no reader keeps what it read from them.
    if (std::strcmp(database, "main") != 0)
        return;
    auto *self = static_cast<MediaRowWriteLog *>(log);
    QMutexLocker locker(&self->mutex_);
    if (std::strcmp(table, "media") == 0) {
        // Marks from before the writes dropped here can no longer be told.
        if (self->mediaWrites_.size() >= MaxMediaWrites) {
            self->mediaWritesBase_ += self->mediaWrites_.size();
            self->mediaWrites_.clear();
        }
        // Inserts and updates leave the row in place; only a delete ends it.
        self->mediaWrites_.push_back({ rowID, operation != SQLITE_DELETE });
        return;
    }
    // Looked up without copying the name; copied once, when first written.
    const auto found =
            self->tableWrites_.find(QByteArray::fromRawData(table, int(std::strlen(table))));
    // A table never written reads as 0 through value(), so a mark taken before its first write
    // sees it change to 1.
    if (found != self->tableWrites_.end())
        ++found.value();
    else
        self->tableWrites_.insert(QByteArray(table), 1);
}

void MediaRowWriteLog::rolledBack(void *log)
{
    // A rollback undoes writes the log has already counted.
    static_cast<MediaRowWriteLog *>(log)->forget();
}
