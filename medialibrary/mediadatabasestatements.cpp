// The shared statements, nested transactions and small helpers of the media
// database.

#include "mediadatabase.h"

#include "mediametadata.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <utility>

namespace {

// Milliseconds a busy commit may wait in all; -1 without a limit.
std::atomic<int> busyWaitLimitMs{ -1 };
// Compilation stops on a platform where std::atomic<int> would need a lock, because only lock-free
// atomics may be stored from an asynchronous signal handler without risking a deadlock.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Each text sits at the index of the enum value named in the comment above it, so the text at
// StmtX is the one prepareStatements puts into statements_[StmtX]. Moving or inserting a text out
// of that order gives every later statement the wrong SQL. In each text, ?1 is bound to a media
// id, except where the column it compares says otherwise.
const char *const statementTexts[MediaDatabase::SharedStatementCount] = {
    // StmtMediaExists
    "SELECT media_id FROM media WHERE media_id = ?1;",
    // StmtModifiedDateByID
    "SELECT media_id, modified_date FROM media WHERE media_id = ?1;",
    // StmtModifiedDateByHash
    "SELECT media_id, modified_date FROM media WHERE hash = ?1;",
    // StmtModifiedDateByPath
    "SELECT media_id, modified_date FROM media, media_location WHERE media_location.location = ?1 "
    "AND media.filename = ?2 AND media.location_id = media_location.location_id;",
    // StmtLocationByID
    "SELECT location || filename FROM media, media_location WHERE media_id = ?1 AND "
    "media.location_id = media_location.location_id;",
    // StmtTagsByID
    "SELECT playtime, track, title, album, artist, albumartist, genre, year FROM media WHERE "
    "media_id = ?1;",
    // StmtFileFactsByID
    "SELECT hash, location || filename, type, filesize, modified_date FROM media, media_location "
    "WHERE media_id = ?1 AND media.location_id = media_location.location_id;",
    // StmtLoadMedia
    "SELECT hash, location, filename, type, filesize, modified_date, added_date, lastplay_date, "
    "playcount, playtime, track, disc, compilation, title, album, artist, albumartist, genre, "
    "year, rating FROM media LEFT JOIN media_location ON media.location_id = "
    "media_location.location_id WHERE media_id = ?1;",
    // StmtLoadAudio
    "SELECT * FROM media_audio WHERE media_id = ?1;",
    // StmtLoadVideo
    "SELECT * FROM media_video WHERE media_id = ?1;",
    // StmtLoadMetadataExt
    "SELECT * FROM media_metadata_ext WHERE media_id = ?1;",
    // StmtDeleteMedia
    "DELETE FROM media WHERE media_id = ?1;",
    // StmtDeleteMetadataExt
    "DELETE FROM media_metadata_ext WHERE media_id = ?1;",
    // StmtInsertMedia: the id, then NULL for each of the twenty further columns
    "INSERT OR REPLACE INTO media VALUES(?1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);",
    // StmtUpdateTags
    "UPDATE media SET playtime = ?2, track = ?3, title = ?4, album = ?5, artist = ?6, albumartist "
    "= ?7, genre = ?8, year = ?9, disc = ?10, compilation = ?11, rating = ?12 WHERE media_id = "
    "?1;",
    // StmtUpdateFileFacts
    "UPDATE media SET hash = ?2, location_id = ?3, filename = ?4, type = ?5, filesize = ?6, "
    "modified_date = ?7, added_date = ?8 WHERE media_id = ?1;",
    // StmtUpdatePlayCount
    "UPDATE media SET playcount = ?2, lastplay_date = ?3 WHERE media_id = ?1;",
    // StmtSaveAudio
    "INSERT OR REPLACE INTO media_audio VALUES(?1, ?2, ?3, ?4, ?5);",
    // StmtSaveVideo
    "INSERT OR REPLACE INTO media_video VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7);",
    // StmtInsertMetadataExt
    "INSERT OR REPLACE INTO media_metadata_ext VALUES(?1, ?2, ?3);",
    // StmtFindMovedFile
    "SELECT media_id, media.location_id, location FROM media, media_location WHERE filename = ?1 "
    "AND filesize = ?2 AND modified_date >= (?3 - 1) AND modified_date <= (?3 + 1) AND "
    "media.location_id = media_location.location_id;",
    // StmtMediaByLocation
    "SELECT media_id, filename FROM media WHERE location_id = ?1;",
    // StmtUpdateHash
    "UPDATE media SET hash = ?2 WHERE media_id = ?1;",
    // StmtUpdateLocation
    "UPDATE media_location SET location = ?2 WHERE location_id = ?1;",
    // StmtInsertLocation
    "INSERT OR REPLACE INTO media_location VALUES(?1, ?2);",
    // StmtLocationIDByPath
    "SELECT location_id FROM media_location WHERE location = ?1;",
    // StmtModifiedDateByHashAndPath
    "SELECT media.media_id, media.modified_date FROM media, media_location WHERE media.hash = ?1 "
    "AND media.location_id = media_location.location_id AND media_location.location || "
    "media.filename = ?2;",
    // StmtModifiedDateByIDAndPath
    "SELECT media.media_id, media.modified_date FROM media, media_location WHERE media.media_id = "
    "?1 AND media.location_id = media_location.location_id AND media_location.location || "
    "media.filename = ?2;",
};

// Every row of one folder, for the lookups of a scan.
const char *const knownFolderText =
        "SELECT media.media_id, media.filename, media.modified_date, media.type, media.filesize "
        "FROM "
        "media_location, media WHERE media_location.location = ?1 AND media.location_id = "
        "media_location.location_id;";

// Every row of a batch of folders, each with its folder.
QByteArray knownFoldersText()
{
    // The sixth column, the folder's stored path, is what folderRows reads as column 5 to tell
    // which requested folder each row belongs to.
    QByteArray text = "SELECT media.media_id, media.filename, media.modified_date, media.type, "
                      "media.filesize, media_location.location FROM media_location, media WHERE "
                      "media_location.location IN (";
    // Writes one numbered placeholder per batch slot. With KnownFolderBatch at 3 the loop yields
    // "?1", ", ?2", ", ?3", giving "IN (?1, ?2, ?3". Unused slots are bound to NULL by the caller,
    // and NULL matches no location.
    for (int folder = 1; folder <= MediaDatabase::KnownFolderBatch; ++folder)
        text += (folder == 1 ? "?" : ", ?") + QByteArray::number(folder);
    // The join condition comes after the closing parenthesis, so every batch size yields the same
    // statement shape.
    return text + ") AND media.location_id = media_location.location_id;";
}

// Every column of a media row at once, for Media::commit(): the row that
// stmtInsertMedia followed by the tag, file-fact and play-count updates
// leaves, in one write instead of four.
const char *const writeMediaRowText =
        "INSERT OR REPLACE INTO media (media_id, hash, location_id, filename, type, filesize, "
        "modified_date, added_date, lastplay_date, playcount, playtime, track, disc, compilation, "
        "title, album, artist, albumartist, genre, year, rating) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);";

// rows rows of media_metadata_ext for one media id (?1) at once: ?2 and ?3
// are the first row's key and value, ?4 and ?5 the second's, and so on. Rows
// of a multi-row insert come in the order listed.
QByteArray insertMetadataRowsText(int rows)
{
    // Every row shares ?1, so all rows of one statement belong to one media id.
    QByteArray text = "INSERT OR REPLACE INTO media_metadata_ext VALUES";
    for (int row = 0; row < rows; ++row) {
        text += row == 0 ? "" : ",";
        // Row n takes ?(2+2n) and ?(3+2n). With rows = 2 this gives "VALUES(?1, ?2, ?3),(?1, ?4,
        // ?5);".
        text += "(?1, ?" + QByteArray::number(2 + 2 * row) + ", ?" + QByteArray::number(3 + 2 * row)
                + ")";
    }
    // The statement is closed once, after the last row.
    return text + ';';
}

} // namespace

const char *MediaDatabase::knownFolderStatementText()
{
    return knownFolderText;
}

const char *MediaDatabase::knownFoldersStatementText()
{
    // Built on the first call only; C++ makes that initialisation thread-safe. The static
    // QByteArray lives until exit, so the returned pointer stays valid for prepareStatements and
    // any other caller.
    static const QByteArray text = knownFoldersText();
    return text.constData();
}

const char *MediaDatabase::statementText(SharedStatement which)
{
    // An index outside the enum's range gives nullptr instead of reading past the array.
    return which >= 0 && which < SharedStatementCount ? statementTexts[which] : nullptr;
}

bool MediaDatabase::prepareStatements()
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return false;
    bool prepared = true;
    // Finalising first lets a second call replace each statement rather than leave the old one
    // open. Finalising a null statement does nothing in SQLite. A failure is recorded in prepared,
    // but the remaining statements are still prepared.
    const auto prepare = [&](const char *text, sqlite3_stmt **stmt) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        // A statement that does not prepare stays null; its users get no rows.
        if (sqlite3_prepare_v2(db_, text, -1, stmt, nullptr) != SQLITE_OK) {
            qWarning("The media database statement \"%s\" cannot be prepared: %s", text,
                     sqlite3_errmsg(db_));
            prepared = false;
        }
    };
    for (int i = 0; i < SharedStatementCount; ++i)
        prepare(statementTexts[i], &statements_[i]);
    prepare(writeMediaRowText, &writeMediaRow_);
    prepare(knownFolderText, &knownFolderStmt_);
    prepare(knownFoldersStatementText(), &knownFoldersStmt_);
    // No statement is prepared for 0 or 1 rows; StmtInsertMetadataExt already writes a single row
    // with the same columns.
    for (int rows = 2; rows <= MetadataBatchRows; ++rows)
        prepare(insertMetadataRowsText(rows).constData(), &insertMetadataRows_[rows]);
    // Remembered so that checkStatements can tell when the schema has changed under these prepared
    // statements.
    preparedSchemaVersion_ = schemaVersion();
    // Emitted only after all the statements above exist, with the connection they use.
    emit preparingStatements(db_);
    return prepared;
}

void MediaDatabase::finalizeStatements()
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return;
    // Emitted before anything is finalised, while the connection is still open, so listeners can
    // finalise statements of their own.
    emit finalizingStatements(db_);
    // The folder rows and types held in memory were read through knownFolderStmt_ and
    // knownFoldersStmt_, which are about to go away.
    forgetKnownFolders();
    sqlite3_finalize(knownFolderStmt_);
    knownFolderStmt_ = nullptr;
    sqlite3_finalize(knownFoldersStmt_);
    knownFoldersStmt_ = nullptr;
    for (sqlite3_stmt *&stmt : statements_) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    sqlite3_finalize(writeMediaRow_);
    writeMediaRow_ = nullptr;
    for (sqlite3_stmt *&stmt : insertMetadataRows_) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

// finalizeStatements and prepareStatements lock mutex_ again while this lock is held, so the mutex
// must let one thread lock it repeatedly.
void MediaDatabase::checkStatements()
{
    QMutexLocker locker(&mutex_);
    // Without this statement, nothing has been prepared on this connection, so there is nothing to
    // renew.
    if (!db_ || !statements_[StmtModifiedDateByPath])
        return;
    // Statements are finalised and prepared again only when either schema count has moved since
    // the last prepare.
    if (schemaVersion() == preparedSchemaVersion_)
        return;
    finalizeStatements();
    prepareStatements();
}

// SQLite counts schema changes per schema; a temporary table changes only the
// temporary schema's count.
qint64 MediaDatabase::schemaVersion()
{
    const qint64 main = pragma(QStringLiteral("main.schema_version")).toLongLong();
    const qint64 temp = pragma(QStringLiteral("temp.schema_version")).toLongLong();
    // The main count goes into the high 32 bits and the temp count into the low 32. For example,
    // main 5 and temp 2 give 0x0000000500000002. Masking keeps a negative temp count from spilling
    // into the main bits.
    return (main << 32) | (temp & 0xffffffff);
}

void MediaDatabase::beginUpdate()
{
    QMutexLocker locker(&mutex_);
    // The depth grows even when BEGIN fails, so every endUpdate still has its match. A later
    // nested beginUpdate then tries BEGIN again.
    ++transactionDepth_;
    if (!inTransaction_ && beginTransaction())
        inTransaction_ = true;
}

void MediaDatabase::endUpdate()
{
    QMutexLocker locker(&mutex_);
    // Post-decrement: depth holds the value before this call, so 1 means this is the outermost
    // endUpdate.
    const int depth = transactionDepth_--;
    // findKnownFile only trusts folder rows inside a transaction, so they are dropped at the
    // outermost end whether or not a transaction was open.
    if (depth == 1)
        forgetKnownFolders();
    // The commit result is not checked here: commitTransaction handles a failure itself through
    // loseTransaction.
    if (inTransaction_ && depth == 1) {
        commitTransaction();
        inTransaction_ = false;
        commitRequested_ = false;
    }
    // The mutex is released before the signal, so connected slots run without holding it.
    locker.unlock();
    if (depth == 1)
        emit updateFinished();
}

// Commits what has been written so far and opens a fresh transaction right away, so
// transactionDepth_ and the nesting around this call stay as they were. If BEGIN fails,
// inTransaction_ ends up false.
bool MediaDatabase::commitPendingUpdates()
{
    QMutexLocker locker(&mutex_);
    if (!inTransaction_)
        return true;
    // After the commit, other connections may write, so rows read before it no longer count.
    forgetKnownFolders();
    const bool committed = commitTransaction();
    commitRequested_ = false;
    inTransaction_ = beginTransaction();
    return committed;
}

void MediaDatabase::requestCommit()
{
    QMutexLocker locker(&mutex_);
    if (!inTransaction_)
        return;
    commitRequested_ = true;
    // Scheduled with no delay; serveCommitRequest still waits for every CommitHold to end.
    scheduleCommitService(0);
}

bool MediaDatabase::takeCommitRequest()
{
    QMutexLocker locker(&mutex_);
    // Reads and clears the request under one lock, so only one caller sees it as true.
    return std::exchange(commitRequested_, false);
}

// Counts the hold for as long as the object lives. Reader holds are also counted separately for
// readerHoldsCommits.
MediaDatabase::CommitHold::CommitHold(MediaDatabase *database, Holder holder)
    : database_(database), holder_(holder)
{
    QMutexLocker locker(&database_->mutex_);
    ++database_->commitHolds_;
    if (holder_ == Reader)
        ++database_->readerCommitHolds_;
}

MediaDatabase::CommitHold::~CommitHold()
{
    QMutexLocker locker(&database_->mutex_);
    MediaDatabase *database = database_;
    // When the last reader hold ends, readerHoldsReleased is queued. It is delivered from the
    // database's event loop once this destructor has returned and released the mutex.
    if (holder_ == Reader && --database->readerCommitHolds_ == 0) {
        QMetaObject::invokeMethod(
                database, [database] { emit database->readerHoldsReleased(); },
                Qt::QueuedConnection);
    }
    // serveCommitRequest refuses to commit while any hold exists, so the last hold to end
    // schedules the pending commit again.
    if (--database->commitHolds_ == 0 && database->commitRequested_)
        database->scheduleCommitService(0);
}

bool MediaDatabase::readerHoldsCommits() const
{
    QMutexLocker locker(&mutex_);
    return readerCommitHolds_ > 0;
}

void MediaDatabase::scheduleCommitService(int delayMs)
{
    // The flag keeps many requests from stacking up timers; serveCommitRequest clears it. Callers
    // hold mutex_ while they call this.
    if (commitServiceScheduled_)
        return;
    commitServiceScheduled_ = true;
    const auto schedule = [this, delayMs] {
        QTimer::singleShot(delayMs, this, &MediaDatabase::serveCommitRequest);
    };
    // The timer must be started on the database's thread; from any other thread, starting it is
    // queued to that thread first.
    if (QThread::currentThread() == thread())
        schedule();
    else
        QMetaObject::invokeMethod(this, schedule, Qt::QueuedConnection);
}

void MediaDatabase::serveCommitRequest()
{
    QMutexLocker locker(&mutex_);
    // Cleared first, so a request arriving after this point can schedule the service again.
    commitServiceScheduled_ = false;
    if (!commitRequested_ || !inTransaction_)
        return;
    // The last hold to end asks again.
    if (commitHolds_ > 0)
        return;
    commitPendingUpdates();
}

bool MediaDatabase::inTransaction() const
{
    QMutexLocker locker(&mutex_);
    return inTransaction_;
}

int MediaDatabase::transactionDepth() const
{
    QMutexLocker locker(&mutex_);
    return transactionDepth_;
}

// Takes no lock of its own and does nothing outside a transaction, leaving the depth unchanged in
// that case. Unlike endUpdate, it emits no updateFinished.
void MediaDatabase::endTransactionLevel()
{
    if (!inTransaction_)
        return;
    const int depth = transactionDepth_--;
    if (depth == 1) {
        forgetKnownFolders();
        commitTransaction();
        inTransaction_ = false;
        commitRequested_ = false;
    }
}

bool MediaDatabase::beginTransaction()
{
    if (!db_)
        return false;
    // A plain BEGIN in SQLite is deferred: locks are taken only at the first read or write.
    if (execute("BEGIN;") == SQLITE_OK)
        return true;
    qWarning("Cannot begin a transaction on the media database: %s", sqlite3_errmsg(db_));
    return false;
}

// Waits out other connections that hold the file: without a limit for as
// long as they hold it, with one (at quit) at most that long. Any failure
// gives the transaction up.
bool MediaDatabase::commitTransaction()
{
    if (!db_)
        return false;
    // Only a transaction that actually wrote can report that writes are stored again.
    const bool wrote = sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE;
    QElapsedTimer waited;
    waited.start();
    int rc;
    for (;;) {
        const int limit = busyWaitLimitMs.load();
        // Without a limit, each try waits up to 2000 ms and the loop repeats for as long as the
        // database stays busy. With a limit of 5000 ms and 4200 ms already spent, left is 800. A
        // limit of 0 gives one try without waiting.
        const qint64 left = limit < 0 ? 2000 : qMax<qint64>(0, limit - waited.elapsed());
        sqlite3_busy_timeout(db_, int(qMin<qint64>(2000, left)));
        rc = execute("COMMIT;");
        // Masking with 0xff turns extended codes such as SQLITE_BUSY_SNAPSHOT into their primary
        // code.
        if ((rc & 0xff) != SQLITE_BUSY || (limit >= 0 && waited.elapsed() >= limit))
            break;
    }
    if (rc == SQLITE_OK) {
        // std::exchange clears the flag, so writesStoredAgain is sent once after each loss.
        if (wrote && std::exchange(lostSinceStored_, false)) {
            QMetaObject::invokeMethod(
                    this, [this] { emit writesStoredAgain(); }, Qt::QueuedConnection);
        }
        return true;
    }

    if ((rc & 0xff) == SQLITE_BUSY) {
        qWarning("Another program holds the media database %s: what was written since its last "
                 "commit is not saved.",
                 qUtf8Printable(fileName_));
        // Whatever is written after this would wait for it all over again.
        busyWaitLimitMs.store(0);
        // Later statements on this connection then fail at once rather than waiting on the busy
        // handler.
        sqlite3_busy_timeout(db_, 0);
    } else {
        qWarning("Cannot commit to the media database: %s", sqlite3_errmsg(db_));
    }
    loseTransaction(rc);
    return false;
}

bool MediaDatabase::checkWrite(int result)
{
    if (result == SQLITE_OK || result == SQLITE_DONE || result == SQLITE_ROW)
        return true;
    const int primary = result & 0xff;
    // autocommit while inTransaction_ is set means SQLite has already rolled the open transaction
    // back by itself.
    const bool lost = inTransaction_ && db_ && sqlite3_get_autocommit(db_);
    // Other failures, such as a constraint error, return false but leave the transaction and its
    // earlier writes in place.
    if (lost || primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_NOMEM) {
        qWarning("The media database %s did not keep what was written since its last commit: %s",
                 qUtf8Printable(fileName_), sqlite3_errstr(result));
        loseTransaction(result);
        // A new transaction keeps later writes batched as before the loss.
        if (inTransaction_)
            inTransaction_ = beginTransaction();
    }
    return false;
}

bool MediaDatabase::checkTransaction()
{
    QMutexLocker locker(&mutex_);
    if (!inTransaction_ || !db_ || !sqlite3_get_autocommit(db_))
        return true;
    // If SQLite reports no error code, SQLITE_ABORT is used so the loss is never labelled as
    // success.
    int result = sqlite3_extended_errcode(db_);
    if (result == SQLITE_OK)
        result = SQLITE_ABORT;
    qWarning("The media database %s did not keep what was written since its last commit: %s",
             qUtf8Printable(fileName_), sqlite3_errstr(result));
    loseTransaction(result);
    inTransaction_ = beginTransaction();
    return false;
}

void MediaDatabase::loseTransaction(int result)
{
    // ROLLBACK is tried only while a transaction is still open on the connection.
    if (db_ && !sqlite3_get_autocommit(db_) && execute("ROLLBACK;") != SQLITE_OK)
        qWarning("Cannot roll back the media database: %s", sqlite3_errmsg(db_));
    const int primary = result & 0xff;
    // SQLITE_FULL maps to disk full, SQLITE_BUSY and SQLITE_LOCKED to busy, and every other code
    // to failed.
    const WriteProblem problem = primary == SQLITE_FULL          ? WriteProblemDiskFull
            : primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? WriteProblemBusy
                                                                 : WriteProblemFailed;
    // The rows read and the items made since then may name media that are
    // gone now, under ids that the next inserts give out again.
    forgetKnownFolders();
    mediaCache_.clear();
    commitRequested_ = false;
    lastWriteProblem_.store(problem);
    // mediaIDForFile compares this count before and after a commit to learn that its write was
    // lost.
    ++lostTransactions_;
    lostSinceStored_ = true;
    // Queued, so writeFailed is delivered from the database's event loop and not while the mutex
    // is held.
    QMetaObject::invokeMethod(
            this, [this, problem] { emit writeFailed(problem); }, Qt::QueuedConnection);
}

void MediaDatabase::limitBusyWaits(int milliseconds)
{
    // Every negative value becomes -1, meaning no limit.
    busyWaitLimitMs.store(milliseconds < 0 ? -1 : milliseconds);
}

int MediaDatabase::pathHash(const QString &path)
{
    quint32 hash = 0;
    for (const QChar c : path) {
        // Each UTF-16 code unit is added after shifting by four bits. For example, "ab" gives 97,
        // then 97*16+98 = 1650.
        hash = (hash << 4) + c.unicode();
        const quint32 high = hash & 0xF0000000u;
        // The top four bits are folded into bits 4 to 7 and then cleared, so the hash never
        // exceeds 28 bits and always fits a positive int.
        if (high != 0)
            hash ^= high >> 24;
        hash &= ~high;
    }
    // An empty path hashes to 0, which becomes 1, so a stored hash is never 0.
    return hash == 0 ? 1 : int(hash);
}

QString MediaDatabase::escapeString(const QString &s, bool forLike)
{
    QString escaped;
    escaped.reserve(s.size() + 8);
    for (const QChar c : s) {
        // A double quote is doubled, as it must be inside a double-quoted SQL text. With forLike,
        // the text 50%a"b becomes 50\%a""b.
        if (c == QLatin1Char('"')) {
            escaped += QLatin1String("\"\"");
        } else if (forLike
                   && (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString MediaDatabase::location(int mediaID)
{
    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = statements_[StmtLocationByID];
    if (!stmt)
        return QString();
    QString result;
    sqlite3_bind_int(stmt, 1, mediaID);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        // The full path is the folder, which ends in a slash, followed by the file name. No row
        // leaves result empty.
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                   sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_reset(stmt);
    return result;
}

int MediaDatabase::mediaType(int mediaID)
{
    QMutexLocker locker(&mutex_);
    int written = -1;
    // The type written last in this transaction by mediaIDForFile is used first, as long as no
    // folder write came after it.
    if (writtenTypeHolds(mediaID, &written))
        return written;
    // knownFoldersHold may forget every folder, and knownTypes_ with them, when the folder table
    // has been written since they were read.
    if (!knownTypes_.isEmpty() && knownFoldersHold()) {
        const auto known = knownTypes_.constFind(mediaID);
        if (known != knownTypes_.cend())
            return known.value();
    }
    sqlite3_stmt *stmt = statements_[StmtFileFactsByID];
    if (!stmt)
        return -1;
    int result = -1;
    sqlite3_bind_int(stmt, 1, mediaID);
    if (sqlite3_step(stmt) == SQLITE_ROW)
        result = sqlite3_column_int(stmt, 2);
    sqlite3_reset(stmt);
    return result;
}

bool MediaDatabase::deleteMedia(int mediaID)
{
    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = statements_[StmtDeleteMedia];
    if (!stmt)
        return false;
    sqlite3_bind_int(stmt, 1, mediaID);
    // A DELETE that matches no row also finishes with SQLITE_DONE, so an unknown id returns true
    // as well. mediaCache_ is not touched here.
    const bool completed = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    return completed;
}

void MediaDatabase::removeMediaRecords(Media *media)
{
    QMutexLocker locker(&mutex_);
    videoInfoCache_->remove(media);
    audioInfoCache_->remove(media);
    metadataExtCache_->remove(media);
}

void MediaDatabase::notifyMediaSaved(Media *media)
{
    emit mediaSaved(media->mediaID());
}

void MediaDatabase::notifyMediaUpdated(Media *media)
{
    emit mediaUpdated(media->mediaID());
}

qint64 dateTimeToSecs(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0;
    // Integer division rounds towards zero: -1500 ms gives -1 s.
    return dateTime.toMSecsSinceEpoch() / 1000;
}

QDateTime secsToDateTime(qint64 secs)
{
    // 0 is what dateTimeToSecs writes for an invalid date, so 0 reads back as an invalid
    // QDateTime.
    if (secs == 0)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(secs * 1000);
}
