#include "mediangramindexmanager.h"

#include "debugtrace.h"
#include "media.h"
#include "searchtext.h"

#include <QMutexLocker>
#include <QThread>

#include <sqlite3.h>

namespace {

const char *const existenceTestSql =
        "SELECT count(*) FROM ngram_index; SELECT count(*) FROM token_index;";

const char *const dropTablesSql = "DROP TABLE IF EXISTS ngram_index;\n"
                                  "DROP TABLE IF EXISTS token_index;\n";

const char *const createTablesSql =
        "CREATE TABLE IF NOT EXISTS ngram_index (\n"
        "\tngram TEXT,\n"
        "\ttoken_id INTEGER\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS token_index (\n"
        "\ttoken_id INTEGER PRIMARY KEY,\n"
        "\ttoken TEXT,\n"
        "\tmedia_id INTEGER\n"
        ");\n"
        "CREATE INDEX IF NOT EXISTS idx_ngram_index_ngram ON ngram_index (ngram);\n"
        "CREATE INDEX IF NOT EXISTS idx_ngram_index_token_id ON ngram_index (token_id);\n"
        "CREATE INDEX IF NOT EXISTS idx_token_index_media_id ON token_index (media_id);\n";

// A media row that is deleted, written anew (every save inserts it) or given
// other texts loses its words; its saved notice brings them back.
const char *const createTriggersSql =
        "CREATE TRIGGER IF NOT EXISTS trg_delete_media_token_index AFTER DELETE ON media\n"
        "BEGIN\n"
        "\tDELETE FROM token_index WHERE media_id = OLD.media_id;\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS trg_delete_token_ngram_index AFTER DELETE ON token_index\n"
        "BEGIN\n"
        "\tDELETE FROM ngram_index WHERE token_id = OLD.token_id;\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS trg_insert_media_ngram_index AFTER INSERT ON media\n"
        "BEGIN\n"
        "\tDELETE FROM token_index WHERE media_id = NEW.media_id;\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS trg_update_media_ngram_index AFTER UPDATE OF title, album, "
        "artist, albumartist ON media\n"
        "BEGIN\n"
        "\tDELETE FROM token_index WHERE media_id = NEW.media_id;\n"
        "END;\n";

const char *const selectMediaSql = "SELECT media_id, title, album, artist, albumartist FROM media;";

const char *const ngramInsertSql = "INSERT OR REPLACE INTO ngram_index VALUES(?1, ?2);";
const char *const tokenInsertSql = "INSERT OR REPLACE INTO token_index VALUES(?1, ?2, ?3);";
const char *const tokenDeleteSql = "DELETE FROM token_index WHERE media_id = ?1;";

const char *const indexTablesSql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name IN ('ngram_index', 'token_index');";

// How long the worker waits for the database's mutex before it looks at the
// gate again: a thread that closes the connection holds that mutex while it
// waits for the worker to give way.
constexpr int gateRetryMs = 5;

QString columnText(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                             sqlite3_column_bytes(stmt, column));
}

void prepare(sqlite3 *db, const char *sql, sqlite3_stmt **stmt)
{
    // A statement that does not prepare stays null and writes nothing.
    sqlite3_prepare_v2(db, sql, -1, stmt, nullptr);
}

void finalize(sqlite3_stmt **stmt)
{
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
}

} // namespace

MediaNGramIndexManager::MediaNGramIndexManager(MediaDatabase *database)
    : QObject(nullptr), mediaDatabase_(database)
{
    DEBUG_SCOPE();

    // The statement notices come on whichever thread renews or closes the
    // connection, with the database's mutex held. Handling them right there
    // keeps the statements in step with the connection: finalised before it
    // closes, prepared as soon as it is open, and used by the worker only
    // under that mutex. Saved media go to the worker in the order they came.
    connect(database, &MediaDatabase::preparingStatements, this,
            &MediaNGramIndexManager::mediaDatabasePreparingStatements, Qt::DirectConnection);
    connect(database, &MediaDatabase::finalizingStatements, this,
            &MediaNGramIndexManager::mediaDatabaseFinalizingStatements, Qt::DirectConnection);
    connect(database, &MediaDatabase::mediaSaved, this,
            &MediaNGramIndexManager::mediaDatabaseMediaSaved);

    QMutexLocker locker(database->mutex());
    sqlite3 *db = database->db();
    {
        QMutexLocker gate(&gateMutex_);
        connectionOpen_ = db != nullptr;
    }
    if (!db)
        return;
    // Any failure counts as missing tables.
    if (sqlite3_exec(db, existenceTestSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        rebuild();
    if (!ngramInsertStatement_ || !tokenInsertStatement_)
        prepareStatements(database->db());
}

MediaNGramIndexManager::~MediaNGramIndexManager()
{
    if (workerThread_ && workerThread_->isRunning()) {
        {
            QMutexLocker gate(&gateMutex_);
            stopping_ = true;
            gateChanged_.wakeAll();
        }
        // Queued behind the notices that the worker still holds, so that they
        // are written before it ends.
        QThread *thread = workerThread_;
        QMetaObject::invokeMethod(
                this, [thread] { thread->quit(); }, Qt::QueuedConnection);
        thread->wait();
    }
    if (mediaDatabase_) {
        disconnect(mediaDatabase_, nullptr, this, nullptr);
        QMutexLocker locker(mediaDatabase_->mutex());
        finalizeStatements();
    }
    users_.clear();
}

void MediaNGramIndexManager::prepareStatements(sqlite3 *db)
{
    finalizeStatements();
    if (!db)
        return;
    prepare(db, ngramInsertSql, &ngramInsertStatement_);
    prepare(db, tokenInsertSql, &tokenInsertStatement_);
    prepare(db, tokenDeleteSql, &tokenDeleteStatement_);
}

void MediaNGramIndexManager::finalizeStatements()
{
    finalize(&ngramInsertStatement_);
    finalize(&tokenInsertStatement_);
    finalize(&tokenDeleteStatement_);
}

bool MediaNGramIndexManager::indexTablesExist(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    bool exist = false;
    if (sqlite3_prepare_v2(db, indexTablesSql, -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        exist = sqlite3_column_int(stmt, 0) == 2;
    sqlite3_finalize(stmt);
    return exist;
}

void MediaNGramIndexManager::rebuild()
{
    DEBUG_SCOPE();

    // Held throughout, so that the index is never seen half built by the
    // worker and every word gets the row id of its own insert.
    QMutexLocker locker(mediaDatabase_->mutex());
    sqlite3 *db = mediaDatabase_->db();
    if (!db)
        return;
    rebuilding_ = true;

    mediaDatabase_->beginUpdate();
    sqlite3_exec(db, dropTablesSql, nullptr, nullptr, nullptr);
    mediaDatabase_->beginUpdate();
    sqlite3_exec(db, createTablesSql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, createTriggersSql, nullptr, nullptr, nullptr);
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();

    if (!ngramInsertStatement_ || !tokenInsertStatement_)
        prepareStatements(mediaDatabase_->db());

    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, selectMediaSql, -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const int mediaID = sqlite3_column_int(select, 0);
        indexText(columnText(select, 1), mediaID);
        indexText(columnText(select, 2), mediaID);
        indexText(columnText(select, 3), mediaID);
        indexText(columnText(select, 4), mediaID);
    }
    sqlite3_reset(select);
    sqlite3_finalize(select);

    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
    rebuilding_ = false;
}

void MediaNGramIndexManager::indexText(const QString &text, int mediaID)
{
    const QList<SearchText::IndexTerm> terms = SearchText::indexTerms(text);
    if (terms.isEmpty())
        return;

    QMutexLocker locker(mediaDatabase_->mutex());
    if (!tokenInsertStatement_ || !ngramInsertStatement_)
        return;
    sqlite3 *db = sqlite3_db_handle(tokenInsertStatement_);
    // Statements of other components run on the same connection without the
    // database's mutex; only the connection's own mutex keeps their inserts
    // from coming between this insert and the reading of its row id.
    sqlite3_mutex *connectionMutex = sqlite3_db_mutex(db);

    for (const SearchText::IndexTerm &term : terms) {
        const QByteArray word = term.token.toUtf8();
        sqlite3_bind_null(tokenInsertStatement_, 1);
        sqlite3_bind_text(tokenInsertStatement_, 2, word.constData(), int(word.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(tokenInsertStatement_, 3, mediaID);
        sqlite3_mutex_enter(connectionMutex);
        // After a failed insert the row id would be that of an earlier row,
        // and the word's trigrams would find another word.
        const bool inserted = sqlite3_step(tokenInsertStatement_) == SQLITE_DONE;
        const sqlite3_int64 tokenID = inserted ? sqlite3_last_insert_rowid(db) : 0;
        sqlite3_mutex_leave(connectionMutex);
        sqlite3_reset(tokenInsertStatement_);
        if (!inserted)
            continue;

        for (const QString &ngram : term.ngrams) {
            const QByteArray bytes = ngram.toUtf8();
            sqlite3_bind_text(ngramInsertStatement_, 1, bytes.constData(), int(bytes.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(ngramInsertStatement_, 2, tokenID);
            sqlite3_step(ngramInsertStatement_);
            sqlite3_reset(ngramInsertStatement_);
        }
    }
}

void MediaNGramIndexManager::deleteMediaWords(int mediaID)
{
    if (!tokenDeleteStatement_)
        return;
    sqlite3_bind_int(tokenDeleteStatement_, 1, mediaID);
    sqlite3_step(tokenDeleteStatement_);
    sqlite3_reset(tokenDeleteStatement_);
}

void MediaNGramIndexManager::registerUser(PlayListAspectSearchFilter *filter)
{
    users_.append(filter);
}

void MediaNGramIndexManager::unregisterUser(PlayListAspectSearchFilter *filter)
{
    users_.removeOne(filter);
}

void MediaNGramIndexManager::mediaDatabasePreparingStatements(sqlite3 *db)
{
    prepareStatements(db);
    // A database made anew has no index tables; only a build brings them
    // back. It runs on the worker, not inside the opening of the connection.
    if ((!ngramInsertStatement_ || !tokenInsertStatement_) && !rebuilding_ && !rebuildRequested_
        && !indexTablesExist(db)) {
        rebuildRequested_ = true;
        QMetaObject::invokeMethod(this, &MediaNGramIndexManager::rebuildMissingIndex,
                                  Qt::QueuedConnection);
    }
    QMutexLocker gate(&gateMutex_);
    connectionOpen_ = true;
    gateChanged_.wakeAll();
}

void MediaNGramIndexManager::mediaDatabaseFinalizingStatements(sqlite3 *db)
{
    Q_UNUSED(db)
    {
        QMutexLocker gate(&gateMutex_);
        connectionOpen_ = false;
        // The sender holds the database's mutex, so the worker is at most on
        // its way in; it turns back at the closed gate. Once the connection is
        // closed (or the database gone) it must not be waiting for that mutex.
        if (QThread::currentThread() != thread()) {
            while (workerInside_)
                gateChanged_.wait(&gateMutex_);
        }
    }
    finalizeStatements();
}

void MediaNGramIndexManager::mediaDatabaseMediaSaved(int mediaID)
{
    if (!enterDatabase())
        return;
    mediaDatabase_->beginUpdate();
    // The triggers cleared the words when the row was written; a second
    // notice for the same save must not write them twice.
    deleteMediaWords(mediaID);
    SharedMediaPointer media = mediaDatabase_->mediaByID(mediaID);
    if (media) {
        indexText(media->title(), mediaID);
        indexText(media->album(), mediaID);
        indexText(media->artist(), mediaID);
        indexText(media->albumArtist(), mediaID);
    }
    mediaDatabase_->endUpdate();
    // The item unlists itself from the database when it goes, so it goes
    // while the database is certain to be there.
    media.clear();
    leaveDatabase();
}

void MediaNGramIndexManager::rebuildMissingIndex()
{
    if (!enterDatabase())
        return;
    rebuildRequested_ = false;
    if (mediaDatabase_->db() && !indexTablesExist(mediaDatabase_->db()))
        rebuild();
    leaveDatabase();
}

bool MediaNGramIndexManager::enterDatabase()
{
    QMutexLocker gate(&gateMutex_);
    for (;;) {
        while (!connectionOpen_ && !stopping_)
            gateChanged_.wait(&gateMutex_);
        if (!connectionOpen_)
            return false;
        QRecursiveMutex *databaseMutex = mediaDatabase_->mutex();
        workerInside_ = true;
        gate.unlock();
        const bool locked = databaseMutex->tryLock(gateRetryMs);
        gate.relock();
        if (locked && connectionOpen_)
            return true;
        if (locked)
            databaseMutex->unlock();
        workerInside_ = false;
        gateChanged_.wakeAll();
    }
}

void MediaNGramIndexManager::leaveDatabase()
{
    mediaDatabase_->mutex()->unlock();
    QMutexLocker gate(&gateMutex_);
    workerInside_ = false;
    gateChanged_.wakeAll();
}

QHash<MediaDatabase *, MediaNGramIndexManager *> &MediaNGramIndexManager::managers()
{
    static auto *const registry = new QHash<MediaDatabase *, MediaNGramIndexManager *>;
    return *registry;
}

MediaNGramIndexManager *MediaNGramIndexManager::acquire(MediaDatabase *database,
                                                        PlayListAspectSearchFilter *filter)
{
    MediaNGramIndexManager *manager = managers().value(database);
    if (!manager) {
        manager = new MediaNGramIndexManager(database);
        manager->workerThread_ = new QThread(manager);
        manager->moveToThread(manager->workerThread_);
        manager->workerThread_->start(QThread::InheritPriority);
        managers().insert(database, manager);
        // A database deleted before its manager was shut down: the worker is
        // already held at the closed gate and must never look for the
        // database again.
        connect(
                database, &QObject::destroyed, manager,
                [database] {
                    MediaNGramIndexManager *orphan = managers().take(database);
                    if (!orphan)
                        return;
                    {
                        QMutexLocker gate(&orphan->gateMutex_);
                        orphan->mediaDatabase_ = nullptr;
                    }
                    delete orphan;
                },
                Qt::DirectConnection);
    }
    manager->registerUser(filter);
    return manager;
}

void MediaNGramIndexManager::release(MediaDatabase *database, PlayListAspectSearchFilter *filter)
{
    MediaNGramIndexManager *manager = managers().value(database);
    if (!manager)
        return;
    manager->unregisterUser(filter);
    if (manager->users_.isEmpty()) {
        managers().remove(database);
        delete manager;
    }
}

void MediaNGramIndexManager::shutdown(MediaDatabase *database)
{
    delete managers().take(database);
}
