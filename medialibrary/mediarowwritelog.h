#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <vector>

struct sqlite3;

// What a connection has written to its main database since a moment, as
// SQLite reports each row it inserts, updates or deletes: how many writes
// each table has had, and for media rows, which ids were written and whether
// each row exists after its last write. Temporary tables are not followed. A reader that keeps
// something derived from a table and the media rows finds out from it whether a write could have
// changed that.
//
// Writes of other connections are not seen; PRAGMA data_version tells of
// them. A rollback, a new connection and more media writes than the log
// holds make everything before them unknown.
//
// Threads: any thread may write through the connection; the log has a lock
// of its own.
class MediaRowWriteLog
{
public:
    struct Mark
    {
        quint64 epoch = 0;
        quint64 tableWrites = 0;
        quint64 mediaWrites = 0;
    };

    // A media id and whether its row exists after its last write.
    struct MediaWrite
    {
        qint64 mediaID;
        bool exists;
    };

    MediaRowWriteLog() = default;
    MediaRowWriteLog(const MediaRowWriteLog &) = delete;
    MediaRowWriteLog &operator=(const MediaRowWriteLog &) = delete;

    // Reports the connection's writes and rollbacks to this log until
    // detached, which must come before the connection is closed.
    void attach(sqlite3 *db);
    void detach(sqlite3 *db);
    // Everything known so far may have changed.
    void forget();

    // Now, for the table of the main schema (its name as SQLite stores it).
    Mark mark(const QString &table) const;
    // The same with the table's name in UTF-8.
    Mark mark(const QByteArray &table) const;
    // The media written since the mark, each once with its state after its
    // last write, and the mark moved to now. False when the log cannot tell:
    // something was forgotten since, or the table was written.
    bool mediaWrittenSince(Mark *mark, const QString &table,
                           std::vector<MediaWrite> *written) const;
    // Whether no media row and no row of the table was written since the
    // mark, and nothing was forgotten: what was read of them then still
    // holds.
    bool nothingWrittenSince(const Mark &mark, const QString &table) const;
    bool nothingWrittenSince(const Mark &mark, const QByteArray &table) const;

    // Media writes kept at most; more than this since a mark cannot be told.
    static constexpr size_t MaxMediaWrites = 1 << 16;

private:
    static void rowWritten(void *log, int operation, const char *database, const char *table,
                           qint64 rowID);
    static void rolledBack(void *log);

    mutable QMutex mutex_;
    quint64 epoch_ = 0;
    QHash<QByteArray, quint64> tableWrites_;
    // mediaWrites_[i] is media write number mediaWritesBase_ + i.
    std::vector<MediaWrite> mediaWrites_;
    quint64 mediaWritesBase_ = 0;
};
