#pragma once

#include "populators/abstractplaylistpopulator.h"
#include "populators/scannedplaylistrows.h"
#include "mediatypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

class FileSystemScannerTask;
class Task;
class TaskProcessingController;
struct sqlite3_stmt;

// The populator of class "Simple": turns lines that name files, folders,
// folder trees ("/**") and stream URLs into rows of its playlist. Folders
// yield the files whose suffix a playback backend supports; every item is
// identified by the media database, which reads new files into the library.
// This is how the music folders reach the library: the main playlist's
// definition is the music folder followed by "/**".
//
// The work runs as one FileSystemScannerTask on the global thread pool while
// the populator holds its update lock, so a whole scan is one transaction
// (the GUI thread keeps it open) and one population of the playlist. The scan
// reports its progress through the playlist's progress manager.
//
// Threads: lives on the GUI thread, where every operation is called and every
// signal is emitted; the end of an asynchronous scan comes back there through
// a queued connection. The insert statement is used by the scan on its pool
// thread and renewed on the GUI thread whenever the media database renews its
// own: the database's mutex() guards it and its handle, so a renewal waits
// for the statement in use and a scan never sees it half renewed.
// currentTask_ is touched on the GUI thread only.
class FileSystemUrlPlayListPopulator : public AbstractPlayListPopulator
{
    Q_OBJECT

public:
    explicit FileSystemUrlPlayListPopulator(PlayList *playList);
    // Lets a running scan end first: it uses the statements and reports its
    // end to this object.
    ~FileSystemUrlPlayListPopulator() override;

    QString name() const override;
    // Scans the definition lines asynchronously; their items replace the
    // playlist's rows, which start again at position 0 (as if the table had
    // been emptied first; rows that stay the same are not written again).
    bool interpret(const QStringList &input, bool forceUpdate = false) override;
    // Stops a running scan after the item it is handling; the rows written
    // so far stay.
    void abort() override;

    // Appends the items of the entries after the rows already there. With
    // interpretEntries the entries are definition lines (folders are
    // expanded, comments and names of nothing dropped); without, every entry
    // that is not a comment becomes an item. Relative entries are resolved
    // against baseDir. forceUpdate identifies files again even when they are
    // unchanged; scanOnly identifies without writing rows. A synchronous call
    // returns after populationCompleted(), serving events other than user
    // input meanwhile. Refused with false while a scan runs.
    bool addFromFileList(const QExtStringList &entries, bool interpretEntries,
                         const QString &baseDir, bool async, bool forceUpdate, bool scanOnly);
    // The same, each entry standing for no known media (id 0).
    bool addFromFileList(const QStringList &entries, bool interpretEntries, const QString &baseDir,
                         bool async, bool forceUpdate, bool scanOnly);
    // Identifies the entries again without touching the rows.
    bool scanFileList(const QExtStringList &entries, bool async, bool forceUpdate);

    // One row of the playlist: position idx, a fresh row id, the media.
    void insertRow(int idx, int mediaID);
    // Rows of the playlist, each with the row id one above its position, in
    // place of any row of that id.
    void writeRows(const std::vector<ScannedPlayListRows::Row> &rows);
    // Every row of the playlist, by row id.
    std::vector<ScannedPlayListRows::StoredRow> storedRows();
    // Removes the rows whose ids are not 1 to count.
    void deleteRowsFrom(int count);

protected slots:
    // The end of an asynchronous scan.
    void taskFinished(Task *task);
    void mediaDatabasePreparingStatements(sqlite3 *db) override;
    void mediaDatabaseFinalizingStatements(sqlite3 *db) override;

private:
    void startScan(const QExtStringList &entries, bool interpretEntries, const QString &baseDir,
                   bool async, bool forceUpdate, bool scanOnly, bool replaceRows = false);
    // The playlist's table enclosed in double quotes.
    QByteArray quotedTable() const;
    void prepareStatements(sqlite3 *db);
    void finalizeStatements();

    sqlite3_stmt *insertStmt_ = nullptr;
    TaskProcessingController *taskController_;
    // The scan started last while it may still run: cleared when a scan ends,
    // before the pool deletes the task.
    FileSystemScannerTask *currentTask_ = nullptr;
};
