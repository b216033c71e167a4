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
    playList()->clearTable();
    startScan(toQExtStringList(input), true, QString(), true, forceUpdate, false);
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
                                               bool scanOnly)
{
    auto *task = new FileSystemScannerTask(this, entries, interpretEntries, baseDir, forceUpdate,
                                           scanOnly);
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
    directoryTotalsStmt_ = prepare(db,
                                   "SELECT SUM(filesize), COUNT() FROM media, media_location WHERE "
                                   "media.location_id = media_location.location_id AND "
                                   "media_location.location = ?1");
    directoryIDsStmt_ =
            prepare(db,
                    "SELECT media_id FROM media, media_location WHERE media_location.location = "
                    "?1 AND media.location_id = media_location.location_id ORDER BY filename");
    // The identifier is a quoted identifier here, so any text names the
    // table and nothing else.
    if (!playList()->hasOwnTable())
        return;
    insertStmt_ = prepare(db,
                          (QStringLiteral("INSERT INTO \"")
                           + MediaDatabase::escapeString(playList()->identifier())
                           + QStringLiteral("\" VALUES(?1, ?2, ?3);"))
                                  .toUtf8());
}

void FileSystemUrlPlayListPopulator::finalizeStatements()
{
    for (sqlite3_stmt **stmt : { &directoryTotalsStmt_, &directoryIDsStmt_, &insertStmt_ }) {
        if (*stmt) {
            sqlite3_finalize(*stmt);
            *stmt = nullptr;
        }
    }
}

bool FileSystemUrlPlayListPopulator::directoryTotals(const QString &dirPath, qint32 *sizeSum,
                                                     int *count)
{
    *sizeSum = 0;
    *count = 0;
    QMutexLocker locker(mediaDatabase()->mutex());
    if (!directoryTotalsStmt_)
        return false;
    bindText(directoryTotalsStmt_, 1, dirPath);
    if (sqlite3_step(directoryTotalsStmt_) == SQLITE_ROW) {
        // Wrapped to 32 bits as the scan's own sum is.
        *sizeSum = qint32(quint32(quint64(sqlite3_column_int64(directoryTotalsStmt_, 0))));
        *count = sqlite3_column_int(directoryTotalsStmt_, 1);
    }
    sqlite3_reset(directoryTotalsStmt_);
    return true;
}

MediaIDList FileSystemUrlPlayListPopulator::directoryMediaIDs(const QString &dirPath, int maxCount)
{
    MediaIDList ids;
    QMutexLocker locker(mediaDatabase()->mutex());
    if (!directoryIDsStmt_)
        return ids;
    bindText(directoryIDsStmt_, 1, dirPath);
    while (ids.size() < maxCount && sqlite3_step(directoryIDsStmt_) == SQLITE_ROW)
        ids.append(sqlite3_column_int(directoryIDsStmt_, 0));
    sqlite3_reset(directoryIDsStmt_);
    return ids;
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
