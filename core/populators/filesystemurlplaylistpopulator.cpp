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

#include <algorithm>
#include <cstring>
#include <vector>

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

void bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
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
    directoryRowsStmt_ =
            prepare(db,
                    "SELECT media_id, filesize, filename FROM media, media_location WHERE "
                    "media_location.location = ?1 AND media.location_id = "
                    "media_location.location_id");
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
    for (sqlite3_stmt **stmt : { &directoryRowsStmt_, &insertStmt_ }) {
        if (*stmt) {
            sqlite3_finalize(*stmt);
            *stmt = nullptr;
        }
    }
}

bool FileSystemUrlPlayListPopulator::directoryRows(const QString &dirPath, qint32 *sizeSum,
                                                   int *count, MediaIDList *ids)
{
    *sizeSum = 0;
    *count = 0;
    ids->clear();
    // Each row's id and where its name's bytes are in names.
    struct Row
    {
        int mediaID;
        qsizetype name;
        qsizetype length;
    };
    std::vector<Row> rows;
    QByteArray names;
    // Wrapped to 32 bits as the scan's own sum is.
    quint64 sum = 0;
    {
        QMutexLocker locker(mediaDatabase()->mutex());
        if (!directoryRowsStmt_)
            return false;
        bindText(directoryRowsStmt_, 1, dirPath);
        while (sqlite3_step(directoryRowsStmt_) == SQLITE_ROW) {
            const auto *name =
                    reinterpret_cast<const char *>(sqlite3_column_text(directoryRowsStmt_, 2));
            const qsizetype length = sqlite3_column_bytes(directoryRowsStmt_, 2);
            rows.push_back({ sqlite3_column_int(directoryRowsStmt_, 0), names.size(), length });
            names.append(name, length);
            sum += quint64(sqlite3_column_int64(directoryRowsStmt_, 1));
        }
        sqlite3_reset(directoryRowsStmt_);
    }
    *sizeSum = qint32(quint32(sum));
    *count = int(rows.size());
    // By name as SQLite orders text by default: its bytes, then its length.
    const char *bytes = names.constData();
    std::stable_sort(rows.begin(), rows.end(), [bytes](const Row &a, const Row &b) {
        const int order =
                std::memcmp(bytes + a.name, bytes + b.name, size_t(std::min(a.length, b.length)));
        return order != 0 ? order < 0 : a.length < b.length;
    });
    ids->reserve(qsizetype(rows.size()));
    for (const Row &row : rows)
        ids->append(row.mediaID);
    return true;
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
    sqlite3_step(insertStmt_);
    sqlite3_reset(insertStmt_);
}

void FileSystemUrlPlayListPopulator::writeRows(const std::vector<ScannedPlayListRows::Row> &rows)
{
    QMutexLocker locker(mediaDatabase()->mutex());
    if (!insertStmt_)
        return;
    for (const ScannedPlayListRows::Row &row : rows) {
        sqlite3_bind_int(insertStmt_, 1, row.idx);
        sqlite3_bind_int(insertStmt_, 2, row.idx + 1);
        sqlite3_bind_int(insertStmt_, 3, row.mediaID);
        sqlite3_step(insertStmt_);
        sqlite3_reset(insertStmt_);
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
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
}
