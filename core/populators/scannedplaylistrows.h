#pragma once

#include <cstddef>
#include <vector>

class FileSystemUrlPlayListPopulator;

// The rows that one folder scan gives its playlist, written as the scan
// finds its items, in their order.
//
// Appending, the rows follow those already there. Replacing (a new run of
// the definition lines), the table ends up exactly as if it had been
// emptied first and every item inserted after it: item i at position i with
// row id i + 1, and no other row. Rows that already hold what they would be
// given are left alone, so a rescan that finds what the last one found
// writes no row at all, and one that finds a change writes only the rows
// that differ. Those are written when the scan ends, in the transaction
// that ends with it: the commits made during the scan for the library's
// sake never hold half the new rows beside half the old, and a scan that is
// killed leaves the rows as they were. The one exception is a plain
// continuation: rows after every row there was (all of a first scan's),
// with nothing held back before them, are inserted in batches before each of
// the scan's commits (flush()), so that each commit holds the rows of the
// files it stores, and a kill leaves those committed so far.
//
// Threads: used on the scan's thread only; the SQL goes through the
// populator, under the media database's mutex.
class ScannedPlayListRows
{
public:
    ScannedPlayListRows(FileSystemUrlPlayListPopulator *populator, bool replace);

    // The next item's row.
    void add(int mediaID);
    // Writes the rows of a continuation that are still to be written; called
    // before the scan commits.
    void flush();
    // Writes what was held back and, when replacing, removes the rows
    // beyond the items found (all rows when none was). Also after a scan
    // that was stopped midway.
    void finish();
    // Instead of finish(), after the transaction was given up (a write
    // failed): the rows not written yet name media ids that are free again,
    // and those held back would mix the new rows with the old. Nothing more
    // is written; the table stays as its last commit left it.
    void discard();

    // A row of the table as it was when the scan began.
    struct StoredRow
    {
        int playListID;
        int idx;
        int mediaID;
    };
    // A row to write: its row id is one above its position.
    struct Row
    {
        int idx;
        int mediaID;
    };

private:
    FileSystemUrlPlayListPopulator *const populator_;
    const bool replace_;
    // The position of the next item.
    int next_ = 0;
    // Replacing: the rows there were, by row id, and the first of them not
    // yet compared.
    std::vector<StoredRow> stored_;
    std::size_t compared_ = 0;
    // Replacing, from the first item whose row differs on: the rows that
    // differ, written when the scan ends.
    std::vector<Row> deferred_;
    // Replacing, the rows of a continuation not written yet.
    std::vector<Row> continued_;
};
