#pragma once

#include <QString>

#include <memory>
#include <vector>

struct sqlite3;

// A temporary table of (playlist_id, media_id, idx) rows that live in this
// object's memory: a link that works its result out in memory hands it to
// the next link through the table without writing, or dropping, a row. The
// next link reads the table by its name, as any other; the table shows the
// rows as they are when it is read. A query ordered by ascending idx alone
// gets them in that order from the table, without a sort of SQLite's.
//
// The table is a virtual table of the connection's temporary schema; it
// keeps the rows it showed last when this object goes first.
//
// Threads: the thread that uses the connection for the link; no locks of its
// own apart from the one that finds the rows of a table being connected.
class MemoryRowsTable
{
public:
    struct Row
    {
        qint64 playlistID;
        qint64 mediaID;
        qint64 idx;
    };

    MemoryRowsTable();
    ~MemoryRowsTable();
    MemoryRowsTable(const MemoryRowsTable &) = delete;
    MemoryRowsTable &operator=(const MemoryRowsTable &) = delete;

    // Makes the temporary table of that name show these rows, replacing a
    // temporary table of the name that does not; false, with a warning, when
    // it cannot be made.
    bool show(sqlite3 *db, const QString &name);

    // What the table shows; fill it after show().
    std::vector<Row> &rows() { return *rows_; }

private:
    std::shared_ptr<std::vector<Row>> rows_;
    QString token_;
};
