#include "populators/filesystemurlplaylistpopulator.h"

#include "debugtrace.h"
#include "populators/filesystemscannertask.h"
#include "mediadatabase.h"
#include "mediafunctions.h"
#include "playlists/playlist.h"
#include "populators/playlistpopulatorregistry.h"
#include "taskprocessingcontroller.h"

#include <QMutexLocker>

#include <sqlite3.h>

REGISTER_PLAYLIST_POPULATOR(FileSystemUrlPlayListPopulator, "Simple")

namespace {

sqlite3_stmt *prepare(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

} // namespace

FileSystemUrlPlayListPopulator::FileSystemUrlPlayListPopulator(PlayList *playList)
    : AbstractPlayListPopulator(playList), taskController_(new TaskProcessingController(this, true))
{
    QMutexLocker locker(mediaDatabase()->mutex());
    prepareStatements(mediaDatabase()->db());
}

FileSystemUrlPlayListPopulator::~FileSystemUrlPlayListPopulator()
{
    DEBUG_SCOPE();
    if (currentTask_)
        taskController_->waitForDone();
    // No scan is left to share the statements with. The database may be gone
    // already; it finalised them through our slot when it closed.
    finalizeStatements();
}

QString FileSystemUrlPlayListPopulator::name() const
{
    return QStringLiteral("Simple");
}

bool FileSystemUrlPlayListPopulator::interpret(const QStringList &input, bool forceUpdate)
{
    if (repopulating())
        return false;
    lockUpdates();
    startScan(toQExtStringList(input), true, QString(), true, forceUpdate, false, true);
    return true;
}

bool FileSystemUrlPlayListPopulator::addFromFileList(const QExtStringList &entries,
                                                     bool interpretEntries, const QString &baseDir,
                                                     bool async, bool forceUpdate, bool scanOnly)
{
    DEBUG_SCOPE();
    if (repopulating())
        return false;
    lockUpdates();
    startScan(entries, interpretEntries, baseDir, async, forceUpdate, scanOnly);
    if (!async) {
        // The scan's progress reports wait for this thread, which serves them
        // while it waits here.
        taskController_->waitForDone();
        currentTask_ = nullptr;
        unlockUpdates();
        emit populationCompleted();
    }
    return true;
}

bool FileSystemUrlPlayListPopulator::addFromFileList(const QStringList &entries,
                                                     bool interpretEntries, const QString &baseDir,
                                                     bool async, bool forceUpdate, bool scanOnly)
{
    DEBUG_SCOPE();
    return addFromFileList(toQExtStringList(entries), interpretEntries, baseDir, async, forceUpdate,
                           scanOnly);
}

bool FileSystemUrlPlayListPopulator::scanFileList(const QExtStringList &entries, bool async,
                                                  bool forceUpdate)
{
    return addFromFileList(entries, true, QString(), async, forceUpdate, true);
}

void FileSystemUrlPlayListPopulator::startScan(const QExtStringList &entries, bool interpretEntries,
                                               const QString &baseDir, bool async, bool forceUpdate,
                                               bool scanOnly, bool replaceRows)
{
    auto *task = new FileSystemScannerTask(this, entries, interpretEntries, baseDir, forceUpdate,
                                           scanOnly, replaceRows);
    currentTask_ = task;
    // Connected before the controller connects its own blocking hand-over of
    // the end: this notice is queued first, so taskFinished() has cleared
    // currentTask_ before the pool thread may go on and delete the task.
    if (async)
        connect(task, &Task::finished, this, &FileSystemUrlPlayListPopulator::taskFinished);
    taskController_->addTask(task);
}

void FileSystemUrlPlayListPopulator::abort()
{
    if (currentTask_)
        currentTask_->interrupt();
}

void FileSystemUrlPlayListPopulator::taskFinished(Task *task)
{
    Q_UNUSED(task);
    currentTask_ = nullptr;
    unlockUpdates();
    emit populationCompleted();
}

void FileSystemUrlPlayListPopulator::mediaDatabasePreparingStatements(sqlite3 *db)
{
    // Normally called with the mutex held already; taken again in case the
    // notice was queued from another thread.
    QMutexLocker locker(mediaDatabase()->mutex());
    prepareStatements(db);
}

void FileSystemUrlPlayListPopulator::mediaDatabaseFinalizingStatements(sqlite3 *db)
{
    Q_UNUSED(db);
    QMutexLocker locker(mediaDatabase()->mutex());
    finalizeStatements();
}

void FileSystemUrlPlayListPopulator::prepareStatements(sqlite3 *db)
{
    finalizeStatements();
    // The identifier is a quoted identifier here, so any text names the
    // table and nothing else.
    if (!playList()->hasOwnTable())
        return;
    // A NULL row id lets SQLite give the row a fresh one; a given id takes
    // the place of the row that has it.
    insertStmt_ = prepare(db, "INSERT OR REPLACE INTO " + quotedTable() + " VALUES(?1, ?2, ?3);");
}

QByteArray FileSystemUrlPlayListPopulator::quotedTable() const
{
    return '"' + MediaDatabase::escapeString(playList()->identifier()).toUtf8() + '"';
}

void FileSystemUrlPlayListPopulator::finalizeStatements()
{
    if (insertStmt_) {
        sqlite3_finalize(insertStmt_);
        insertStmt_ = nullptr;
    }
}

void FileSystemUrlPlayListPopulator::insertRow(int idx, int mediaID)
{
    QMutexLocker locker(mediaDatabase()->mutex());
    if (!insertStmt_)
        return;
    sqlite3_bind_int(insertStmt_, 1, idx);
    // NULL lets SQLite give the row a fresh id.
    sqlite3_bind_null(insertStmt_, 2);
    sqlite3_bind_int(insertStmt_, 3, mediaID);
    const int result = sqlite3_step(insertStmt_);
    sqlite3_reset(insertStmt_);
    mediaDatabase()->checkWrite(result);
}

void FileSystemUrlPlayListPopulator::writeRows(const std::vector<ScannedPlayListRows::Row> &rows)
{
    QMutexLocker locker(mediaDatabase()->mutex());
    if (!insertStmt_)
        return;
    // The rows after a write that gave the transaction up would land in the
    // next one, without those before them.
    const quint64 lost = mediaDatabase()->lostTransactions();
    for (const ScannedPlayListRows::Row &row : rows) {
        sqlite3_bind_int(insertStmt_, 1, row.idx);
        sqlite3_bind_int(insertStmt_, 2, row.idx + 1);
        sqlite3_bind_int(insertStmt_, 3, row.mediaID);
        const int result = sqlite3_step(insertStmt_);
        sqlite3_reset(insertStmt_);
        mediaDatabase()->checkWrite(result);
        if (mediaDatabase()->lostTransactions() != lost)
            return;
    }
}

std::vector<ScannedPlayListRows::StoredRow> FileSystemUrlPlayListPopulator::storedRows()
{
    std::vector<ScannedPlayListRows::StoredRow> rows;
    if (!playList()->hasOwnTable())
        return rows;
    QMutexLocker locker(mediaDatabase()->mutex());
    sqlite3_stmt *stmt = prepare(mediaDatabase()->db(),
                                 "SELECT playlist_id, idx, media_id FROM " + quotedTable()
                                         + " ORDER BY playlist_id;");
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back({ sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1),
                         sqlite3_column_int(stmt, 2) });
    }
    sqlite3_finalize(stmt);
    return rows;
}

void FileSystemUrlPlayListPopulator::deleteRowsFrom(int count)
{
    if (!playList()->hasOwnTable())
        return;
    QMutexLocker locker(mediaDatabase()->mutex());
    sqlite3_stmt *stmt =
            prepare(mediaDatabase()->db(),
                    "DELETE FROM " + quotedTable() + " WHERE playlist_id > ?1 OR playlist_id < 1;");
    if (!stmt)
        return;
    sqlite3_bind_int(stmt, 1, count);
    const int result = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    mediaDatabase()->checkWrite(result);
}
