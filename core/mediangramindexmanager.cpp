#include "mediangramindexmanager.h"

#include "debugtrace.h"
#include "searchtext.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <unordered_map>

#include <sqlite3.h>

namespace {

// The trigram table holds one row per trigram with its posting list (see
// MediaNGramPostings): one row per occurrence made the index twelve times the
// size of the texts and every search a join per hit. An index of an older
// layout (a row per occurrence, or lists of plain ids in "media_ids", which a
// search cannot look into without reading them whole) fails this test and is
// built anew. Each statement reads one row at
// most: counting the rows would read every posting list and the whole word
// index at each start, into memory through the mapped file.
const char *const existenceTestSql = "SELECT ngram, postings FROM ngram_index LIMIT 1; "
                                     "SELECT 1 FROM token_index LIMIT 1; "
                                     "SELECT 1 FROM ngram_index_pending LIMIT 1;";

const char *const dropTablesSql = "DROP TABLE IF EXISTS ngram_index_pending;\n"
                                  "DROP TABLE IF EXISTS ngram_index;\n"
                                  "DROP TABLE IF EXISTS token_index;\n";

const char *const createTablesSql = "CREATE TABLE IF NOT EXISTS ngram_index (\n"
                                    "\tngram TEXT PRIMARY KEY,\n"
                                    "\tpostings BLOB\n"
                                    ") WITHOUT ROWID;\n"
                                    "CREATE TABLE IF NOT EXISTS token_index (\n"
                                    "\ttoken_id INTEGER PRIMARY KEY,\n"
                                    "\ttoken TEXT,\n"
                                    "\tmedia_id INTEGER\n"
                                    ");\n"
                                    "CREATE TABLE IF NOT EXISTS ngram_index_pending (\n"
                                    "\tmedia_id INTEGER PRIMARY KEY\n"
                                    ");\n";

// Created once the rows of a build are in: an index built over sorted rows
// at the end costs a fraction of one kept up row by row, and the build's own
// words must not be marked pending.
const char *const createIndexesSql =
        "CREATE INDEX IF NOT EXISTS idx_token_index_media_id ON token_index (media_id);\n";

// A media row that is deleted, written anew (every save inserts it) or given
// other texts loses its words; its saved notice brings them back. Every
// change of a media's words puts the media on the pending list, because the
// posting lists still hold its old trigrams until they are merged.
const char *const createTriggersSql =
        "CREATE TRIGGER IF NOT EXISTS trg_delete_media_token_index AFTER DELETE ON media\n"
        "BEGIN\n"
        "\tDELETE FROM token_index WHERE media_id = OLD.media_id;\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS trg_delete_token_ngram_index AFTER DELETE ON token_index\n"
        "BEGIN\n"
        "\tINSERT OR IGNORE INTO ngram_index_pending VALUES(OLD.media_id);\n"
        "END;\n"
        "CREATE TRIGGER IF NOT EXISTS trg_insert_token_ngram_index AFTER INSERT ON token_index\n"
        "BEGIN\n"
        "\tINSERT OR IGNORE INTO ngram_index_pending VALUES(NEW.media_id);\n"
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

const char *const selectMediaSql =
        "SELECT media_id, title, album, artist, albumartist FROM media ORDER BY media_id;";

const char *const ngramInsertSql = "INSERT OR REPLACE INTO ngram_index VALUES(?1, ?2);";
const char *const tokenInsertSql = "INSERT OR REPLACE INTO token_index VALUES(?1, ?2, ?3);";
const char *const tokenDeleteSql = "DELETE FROM token_index WHERE media_id = ?1;";

const char *const pendingCountSql = "SELECT count(*) FROM ngram_index_pending;";
// Every media id in the posting lists has words, or lost them and is pending.
const char *const highestListedIDSql =
        "SELECT max(coalesce((SELECT max(media_id) FROM token_index), 0), "
        "coalesce((SELECT max(media_id) FROM ngram_index_pending), 0));";
const char *const postingsSql = "SELECT postings FROM ngram_index WHERE ngram = ?1;";
const char *const pendingWordsSql =
        "SELECT ngram_index_pending.media_id, token_index.token FROM ngram_index_pending "
        "LEFT JOIN token_index ON token_index.media_id = ngram_index_pending.media_id "
        "ORDER BY ngram_index_pending.media_id, token_index.token_id;";
const char *const allPostingsSql = "SELECT ngram, postings FROM ngram_index;";
const char *const ngramDeleteSql = "DELETE FROM ngram_index WHERE ngram = ?1;";
const char *const clearPendingSql = "DELETE FROM ngram_index_pending;";

// Pending media cost every search a look at their words, merging costs one
// pass over all posting lists; a few dozen keep both small.
constexpr qint64 pendingMergeThreshold = 64;

// Saved media indexed under one hold of the database's mutex and in one
// transaction, so that indexing a large scan's media never shuts others out
// for long, while a small scan's cost one commit.
constexpr size_t savedMediaPerHold = 4096;

// How long saved media wait for an update to end at most: a scan that commits
// as it goes and is killed leaves no more than this unindexed.
constexpr qint64 savedMediaMaxWaitMs = 2000;

// The texts of a media row as an item loaded from it holds them
// (Media::load()): an empty title reads as the file's name, a blank artist as
// the album artist.
const char *const savedTextsSql =
        "SELECT title, album, artist, albumartist, filename FROM media WHERE media_id = ?1;";

const char *const indexTablesSql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name IN ('ngram_index', 'token_index', 'ngram_index_pending');";

// How long the worker waits for the database's mutex before it looks at the
// gate again: a thread that closes the connection holds that mutex while it
// waits for the worker to give way.
constexpr int gateRetryMs = 5;

QString columnText(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                             sqlite3_column_bytes(stmt, column));
}

// A trigram of three UTF-16 code units as one number: hashing it costs a
// fraction of hashing a QString, and the trigrams of a scan's media are
// hundreds of thousands.
bool hasUnitKey(const QString &ngram)
{
    return ngram.size() == 3;
}

quint64 unitKey(const QString &ngram)
{
    return quint64(ngram.at(0).unicode()) << 32 | quint64(ngram.at(1).unicode()) << 16
            | quint64(ngram.at(2).unicode());
}

// The trigrams that SearchText::ngrams() cuts from source, filled on the
// left, as unit keys in the same order; false, adding nothing, when they are
// not of three code units.
bool appendUnitKeys(const QString &source, std::vector<quint64> *keys)
{
    static_assert(SearchText::NGramLength == 3, "unit keys hold three code units");
    if (source.isEmpty())
        return false;
    const auto unit = [&source](qsizetype i) {
        return quint64(i < 2 ? SearchText::FillCharacter : source.at(i - 2).unicode());
    };
    const qsizetype count = source.size();
    for (qsizetype i = 0; i < count; ++i)
        keys->push_back(unit(i) << 32 | unit(i + 1) << 16 | unit(i + 2));
    return true;
}

QString ngramOfUnitKey(quint64 key)
{
    const QChar units[3] = { QChar(char16_t(key >> 32)), QChar(char16_t(key >> 16)),
                             QChar(char16_t(key)) };
    return QString(units, 3);
}

// Media ids gathered by trigram, in the order they came.
class GatheredIDs
{
public:
    void add(const QString &ngram, qint64 mediaID)
    {
        if (hasUnitKey(ngram))
            add(unitKey(ngram), mediaID);
        else
            others_[ngram].push_back(mediaID);
    }
    void add(quint64 key, qint64 mediaID) { byUnits_[key].push_back(mediaID); }

    QHash<QString, std::vector<qint64>> take()
    {
        QHash<QString, std::vector<qint64>> all = std::move(others_);
        all.reserve(all.size() + qsizetype(byUnits_.size()));
        for (auto &entry : byUnits_)
            all.emplace(ngramOfUnitKey(entry.first), std::move(entry.second));
        byUnits_.clear();
        others_.clear();
        return all;
    }

private:
    std::unordered_map<quint64, std::vector<qint64>> byUnits_;
    QHash<QString, std::vector<qint64>> others_;
};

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
    // under that mutex. Saved media go to the worker in the order they came
    // (see SavedMedia).
    connect(database, &MediaDatabase::preparingStatements, this,
            &MediaNGramIndexManager::mediaDatabasePreparingStatements, Qt::DirectConnection);
    connect(database, &MediaDatabase::finalizingStatements, this,
            &MediaNGramIndexManager::mediaDatabaseFinalizingStatements, Qt::DirectConnection);
    saved_->manager = this;
    savedConnection_ = connect(
            database, &MediaDatabase::mediaSaved, database,
            [saved = saved_](int mediaID) { noticeSaved(saved.get(), mediaID); },
            Qt::DirectConnection);
    connect(database, &MediaDatabase::updateFinished, this,
            &MediaNGramIndexManager::mediaDatabaseUpdateFinished);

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
    findHighestListedID(database->db());
}

MediaNGramIndexManager::~MediaNGramIndexManager()
{
    // Notices sent from now on find no manager; those taken are written.
    disconnect(savedConnection_);
    {
        QMutexLocker locker(&saved_->mutex);
        saved_->manager = nullptr;
    }
    if (workerThread_ && workerThread_->isRunning()) {
        {
            QMutexLocker gate(&gateMutex_);
            stopping_ = true;
            gateChanged_.wakeAll();
        }
        // Queued behind the notices that the worker still holds, so that they
        // are written before it ends, also those put off for an open update.
        // The call only writes: were it to end the thread too, the thread
        // could run it and delete its event dispatcher before Qt, having
        // queued it, wakes that dispatcher up.
        QMetaObject::invokeMethod(
                this, [this] { indexWaitingMedia(true); }, Qt::BlockingQueuedConnection);
        workerThread_->quit();
        workerThread_->wait();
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
        exist = sqlite3_column_int(stmt, 0) == 3;
    sqlite3_finalize(stmt);
    return exist;
}

MediaNGramIndexManager::PostingsWrites &MediaNGramIndexManager::postingsWrites_()
{
    static PostingsWrites writes;
    return writes;
}

quint64 MediaNGramIndexManager::postingsWrites()
{
    PostingsWrites &writes = postingsWrites_();
    QMutexLocker locker(&writes.mutex);
    return writes.count;
}

bool MediaNGramIndexManager::postingsWrittenSince(quint64 *since, QStringList *ngrams)
{
    PostingsWrites &writes = postingsWrites_();
    QMutexLocker locker(&writes.mutex);
    const quint64 from = *since;
    *since = writes.count;
    if (from < writes.forgottenUpTo || from > writes.count)
        return false;
    for (auto it = writes.ngrams.crbegin(); it != writes.ngrams.crend() && it->first > from; ++it)
        ngrams->append(it->second);
    return true;
}

void MediaNGramIndexManager::notePostingsWritten(const QHash<QString, QByteArray> &postings,
                                                 bool wholeIndex)
{
    PostingsWrites &writes = postingsWrites_();
    QMutexLocker locker(&writes.mutex);
    ++writes.count;
    if (wholeIndex || size_t(postings.size()) > RememberedWrites) {
        writes.forgottenUpTo = writes.count;
        writes.ngrams.clear();
        return;
    }
    for (auto it = postings.cbegin(); it != postings.cend(); ++it)
        writes.ngrams.emplace_back(writes.count, it.key());
    while (writes.ngrams.size() > RememberedWrites) {
        writes.forgottenUpTo = writes.ngrams.front().first;
        writes.ngrams.pop_front();
    }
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

    notePostingsWritten({}, true);
    mediaDatabase_->beginUpdate();
    sqlite3_exec(db, dropTablesSql, nullptr, nullptr, nullptr);
    mediaDatabase_->beginUpdate();
    sqlite3_exec(db, createTablesSql, nullptr, nullptr, nullptr);
    mediaDatabase_->endUpdate();
    checkDatabaseStatements();

    if (!ngramInsertStatement_ || !tokenInsertStatement_)
        prepareStatements(mediaDatabase_->db());

    // Media come in ascending order, so every posting list grows at its end
    // and is written once, complete.
    // Keyed by the trigram's three code units while building: hashing a
    // QString for every one of millions of occurrences costs more than the
    // occurrences themselves.
    std::unordered_map<quint64, MediaNGramPostings::Builder> byUnits;
    QHash<QString, MediaNGramPostings::Builder> others;
    const auto listOf = [&](const QString &ngram) -> MediaNGramPostings::Builder & {
        return hasUnitKey(ngram) ? byUnits[unitKey(ngram)] : others[ngram];
    };
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, selectMediaSql, -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const int mediaID = sqlite3_column_int(select, 0);
        for (int column = 1; column <= 4; ++column) {
            const QList<SearchText::IndexTerm> terms =
                    SearchText::indexTerms(columnText(select, column));
            for (const SearchText::IndexTerm &term : terms) {
                if (!insertWord(term.token, mediaID))
                    continue;
                for (const QString &ngram : term.ngrams) {
                    listOf(ngram).add(mediaID);
                }
            }
        }
    }
    sqlite3_reset(select);
    sqlite3_finalize(select);
    // Each list in its stored form, its builder let go at once.
    QHash<QString, QByteArray> postings;
    postings.reserve(qsizetype(byUnits.size()) + others.size());
    for (auto &entry : byUnits) {
        postings.insert(ngramOfUnitKey(entry.first), entry.second.finish());
        entry.second = MediaNGramPostings::Builder();
    }
    byUnits.clear();
    for (auto it = others.begin(); it != others.end(); ++it)
        postings.insert(it.key(), it.value().finish());
    others.clear();
    writePostings(postings);

    sqlite3_exec(db, createIndexesSql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, createTriggersSql, nullptr, nullptr, nullptr);
    findHighestListedID(db);
    mediaDatabase_->endUpdate();
    checkDatabaseStatements();
    rebuilding_ = false;
}

void MediaNGramIndexManager::checkDatabaseStatements()
{
    // The database's statement notices carry the connection handle, which
    // cannot be queued: sent from the worker, they would never reach the
    // playlists and populators on the database's thread. The check runs there
    // instead; until then the expired statements prepare themselves anew.
    if (QThread::currentThread() == mediaDatabase_->thread()) {
        mediaDatabase_->checkStatements();
        return;
    }
    QMetaObject::invokeMethod(
            mediaDatabase_, [database = mediaDatabase_] { database->checkStatements(); },
            Qt::QueuedConnection);
}

bool MediaNGramIndexManager::insertWord(const QString &word, int mediaID)
{
    if (!tokenInsertStatement_)
        return false;
    const QByteArray utf8 = word.toUtf8();
    sqlite3_bind_null(tokenInsertStatement_, 1);
    sqlite3_bind_text(tokenInsertStatement_, 2, utf8.constData(), int(utf8.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int(tokenInsertStatement_, 3, mediaID);
    const int result = sqlite3_step(tokenInsertStatement_);
    sqlite3_reset(tokenInsertStatement_);
    return mediaDatabase_->checkWrite(result);
}

bool MediaNGramIndexManager::writePostings(const QHash<QString, QByteArray> &postings)
{
    notePostingsWritten(postings, rebuilding_);
    if (!ngramInsertStatement_)
        return false;
    const quint64 lost = mediaDatabase_->lostTransactions();
    // In key order, so that the table fills from front to back.
    std::vector<std::pair<QByteArray, const QByteArray *>> rows;
    rows.reserve(size_t(postings.size()));
    for (auto it = postings.cbegin(); it != postings.cend(); ++it)
        rows.emplace_back(it.key().toUtf8(), &it.value());
    std::sort(rows.begin(), rows.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    sqlite3 *db = sqlite3_db_handle(ngramInsertStatement_);
    sqlite3_stmt *remove = nullptr;
    // Once the transaction is lost, the lists written after it would be
    // committed without the words and the lists written before.
    for (auto row = rows.cbegin(); row != rows.cend() && mediaDatabase_->lostTransactions() == lost;
         ++row) {
        if (row->second->isEmpty()) {
            if (!remove)
                sqlite3_prepare_v2(db, ngramDeleteSql, -1, &remove, nullptr);
            if (remove) {
                sqlite3_bind_text(remove, 1, row->first.constData(), int(row->first.size()),
                                  SQLITE_STATIC);
                const int result = sqlite3_step(remove);
                sqlite3_reset(remove);
                mediaDatabase_->checkWrite(result);
            }
            continue;
        }
        sqlite3_bind_text(ngramInsertStatement_, 1, row->first.constData(), int(row->first.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(ngramInsertStatement_, 2, row->second->constData(),
                          int(row->second->size()), SQLITE_STATIC);
        const int result = sqlite3_step(ngramInsertStatement_);
        sqlite3_reset(ngramInsertStatement_);
        mediaDatabase_->checkWrite(result);
    }
    sqlite3_clear_bindings(ngramInsertStatement_);
    sqlite3_finalize(remove);
    return mediaDatabase_->lostTransactions() == lost;
}

void MediaNGramIndexManager::mergePending()
{
    mergePending(nullptr, false);
}

void MediaNGramIndexManager::mergePending(const KnownNGrams *known, bool onlyNewKnown)
{
    QMutexLocker locker(mediaDatabase_->mutex());
    sqlite3 *db = mediaDatabase_->db();
    if (!db || !ngramInsertStatement_)
        return;

    // The current trigrams of every pending media; a media without words
    // (deleted, or words not yet written) only leaves the lists.
    std::vector<qint64> pending;
    GatheredIDs gathered;
    // Pending media whose trigrams are cut from their words.
    qint64 unknown = 0;
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, pendingWordsSql, -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const qint64 mediaID = sqlite3_column_int64(stmt, 0);
            const bool first = pending.empty() || pending.back() != mediaID;
            if (first)
                pending.push_back(mediaID);
            // The trigrams of words written just now come as they were cut.
            const auto knownMedia = known ? known->find(mediaID) : KnownNGrams::const_iterator();
            const bool isKnown = known && knownMedia != known->end();
            if (first && !isKnown)
                ++unknown;
            if (onlyNewKnown && (unknown > pendingMergeThreshold || mediaID <= highestListedID_)) {
                sqlite3_finalize(stmt);
                return;
            }
            if (isKnown) {
                if (first) {
                    for (quint64 key : knownMedia->second)
                        gathered.add(key, mediaID);
                }
                continue;
            }
            if (sqlite3_column_type(stmt, 1) == SQLITE_NULL)
                continue;
            for (const SearchText::IndexTerm &term : SearchText::indexTerms(columnText(stmt, 1))) {
                for (const QString &ngram : term.ngrams)
                    gathered.add(ngram, mediaID);
            }
        }
        sqlite3_finalize(stmt);
    }
    if (pending.empty())
        return;
    QHash<QString, std::vector<qint64>> added = gathered.take();

    mediaDatabase_->beginUpdate();
    QHash<QString, QByteArray> changed;
    if (pending.front() > highestListedID_) {
        // Media new to the lists: only the lists of their trigrams change,
        // each by the new ids at its end.
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, postingsSql, -1, &stmt, nullptr);
        for (auto it = added.cbegin(); stmt && it != added.cend(); ++it) {
            const QByteArray ngram = it.key().toUtf8();
            sqlite3_bind_text(stmt, 1, ngram.constData(), int(ngram.size()), SQLITE_STATIC);
            MediaNGramPostings::Builder list;
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                for (qint64 id : MediaNGramPostings::decode(sqlite3_column_blob(stmt, 0),
                                                            sqlite3_column_bytes(stmt, 0)))
                    list.add(id);
            }
            sqlite3_reset(stmt);
            for (qint64 id : *it)
                list.add(id);
            changed.insert(it.key(), list.finish());
        }
        sqlite3_finalize(stmt);
        added.clear();
    } else {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, allPostingsSql, -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const QString ngram = columnText(stmt, 0);
            std::vector<qint64> ids = MediaNGramPostings::decode(sqlite3_column_blob(stmt, 1),
                                                                 sqlite3_column_bytes(stmt, 1));
            const size_t before = ids.size();
            ids.erase(std::remove_if(ids.begin(), ids.end(),
                                     [&pending](qint64 id) {
                                         return std::binary_search(pending.begin(), pending.end(),
                                                                   id);
                                     }),
                      ids.end());
            const auto more = added.find(ngram);
            if (more != added.end()) {
                const size_t middle = ids.size();
                ids.insert(ids.end(), more->begin(), more->end());
                std::inplace_merge(ids.begin(), ids.begin() + qsizetype(middle), ids.end());
                added.erase(more);
            } else if (ids.size() == before) {
                continue;
            }
            changed.insert(ngram, MediaNGramPostings::encode(ids));
        }
        sqlite3_finalize(stmt);
    }
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        changed.insert(it.key(), MediaNGramPostings::encode(it.value()));
    // Lists that were not all written keep their media pending.
    if (writePostings(changed)) {
        mediaDatabase_->checkWrite(sqlite3_exec(db, clearPendingSql, nullptr, nullptr, nullptr));
        highestListedID_ = std::max(highestListedID_, pending.back());
    }
    mediaDatabase_->endUpdate();
}

void MediaNGramIndexManager::findHighestListedID(sqlite3 *db)
{
    // Unknown counts as every id: merging then looks at every list.
    highestListedID_ = std::numeric_limits<qint64>::max();
    sqlite3_stmt *stmt = nullptr;
    if (db && sqlite3_prepare_v2(db, highestListedIDSql, -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        highestListedID_ = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
}

qint64 MediaNGramIndexManager::pendingCount()
{
    sqlite3 *db = mediaDatabase_->db();
    sqlite3_stmt *stmt = nullptr;
    qint64 count = 0;
    if (db && sqlite3_prepare_v2(db, pendingCountSql, -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

void MediaNGramIndexManager::indexText(const QString &text, int mediaID)
{
    indexText(text, mediaID, nullptr);
}

bool MediaNGramIndexManager::indexText(const QString &text, int mediaID,
                                       std::vector<quint64> *ngrams)
{
    const QList<SearchText::IndexWord> words = SearchText::indexWords(text);
    if (words.isEmpty())
        return true;
    QMutexLocker locker(mediaDatabase_->mutex());
    return writeWords(words, mediaID, ngrams);
}

bool MediaNGramIndexManager::writeWords(const QList<SearchText::IndexWord> &words, int mediaID,
                                        std::vector<quint64> *ngrams)
{
    // The trigrams reach the posting lists when the media, put on the pending
    // list by the insert, is merged.
    bool keyed = true;
    const quint64 lost = mediaDatabase_->lostTransactions();
    for (const SearchText::IndexWord &word : words) {
        // The words after a loss would go into the next transaction, without
        // those before.
        if (mediaDatabase_->lostTransactions() != lost)
            break;
        if (!insertWord(word.token, mediaID) || !ngrams)
            continue;
        keyed = appendUnitKeys(word.ngramSource, ngrams) && keyed;
    }
    return keyed;
}

void MediaNGramIndexManager::deleteMediaWords(int mediaID)
{
    if (!tokenDeleteStatement_)
        return;
    sqlite3_bind_int(tokenDeleteStatement_, 1, mediaID);
    const int result = sqlite3_step(tokenDeleteStatement_);
    sqlite3_reset(tokenDeleteStatement_);
    mediaDatabase_->checkWrite(result);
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
    if (!rebuilding_)
        findHighestListedID(db);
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

void MediaNGramIndexManager::noticeSaved(SavedMedia *saved, int mediaID)
{
    MediaNGramIndexManager *manager;
    {
        QMutexLocker locker(&saved->mutex);
        manager = saved->manager;
        if (!manager)
            return;
        const bool first = saved->ids.empty();
        if (first) {
            saved->waitingSince.start();
            saved->lateWakeSent = false;
        }
        saved->ids.push_back(mediaID);
        // Media already waiting wait for the end of an update, which will
        // tell, unless they are many or have waited long.
        bool wake = first || saved->ids.size() % savedMediaPerHold == 0;
        if (!saved->lateWakeSent && saved->waitingSince.elapsed() >= savedMediaMaxWaitMs) {
            saved->lateWakeSent = true;
            wake = true;
        }
        if (!wake)
            return;
        // Sent while the mutex keeps the manager from going.
        if (QThread::currentThread() != manager->thread()) {
            QMetaObject::invokeMethod(manager, &MediaNGramIndexManager::savedMediaCame,
                                      Qt::QueuedConnection);
            return;
        }
    }
    // A manager without a worker indexes them at once.
    manager->savedMediaCame();
}

void MediaNGramIndexManager::savedMediaCame()
{
    indexWaitingMedia(false);
}

void MediaNGramIndexManager::mediaDatabaseUpdateFinished()
{
    indexWaitingMedia(false);
}

void MediaNGramIndexManager::indexWaitingMedia(bool evenInUpdate)
{
    if (indexing_)
        return;
    indexing_ = true;
    const auto done = qScopeGuard([this] { indexing_ = false; });
    for (;;) {
        {
            QMutexLocker locker(&saved_->mutex);
            if (saved_->ids.empty() && unsettled_.empty())
                return;
            if (saved_->ids.size() >= savedMediaPerHold
                || saved_->waitingSince.elapsed() >= savedMediaMaxWaitMs)
                evenInUpdate = true;
        }
        if (!enterDatabaseAndSettle())
            return;
        {
            QMutexLocker locker(&saved_->mutex);
            if (saved_->ids.empty()) {
                locker.unlock();
                leaveDatabase();
                return;
            }
        }
        bool stopping;
        {
            QMutexLocker gate(&gateMutex_);
            stopping = stopping_;
        }
        // Put off until the update ends, and written at once then; a manager
        // that stops writes them into the open update.
        if (!stopping && !evenInUpdate && otherUpdateOpen()) {
            leaveDatabase();
            return;
        }
        // The texts are read under this hold, cut into words and trigrams
        // without it, and written under the next: a scan that saves media
        // meanwhile waits only for the reading and the writing.
        SavedBatch batch = takeSavedBatch();
        const MediaRowWriteLog *log = mediaDatabase_->rowWriteLog();
        MediaRowWriteLog::Mark mark = log->mark(QStringLiteral("media"));
        leaveDatabase();
        for (SavedTexts &media : batch.media)
            cutSavedTexts(media);
        if (!enterDatabaseAndSettle())
            return;
        // A media written since its texts were read is read and cut again,
        // under the hold that writes its words; when the log cannot tell
        // which were written, every text is read again and compared.
        std::vector<MediaRowWriteLog::MediaWrite> written;
        std::vector<SavedTexts *> again;
        if (log->mediaWrittenSince(&mark, QStringLiteral("media"), &written)) {
            if (!written.empty()) {
                std::unordered_map<qint64, bool> changed;
                for (const MediaRowWriteLog::MediaWrite &write : written)
                    changed.emplace(write.mediaID, true);
                for (SavedTexts &media : batch.media) {
                    if (changed.count(media.mediaID))
                        again.push_back(&media);
                }
            }
        } else {
            for (SavedTexts &media : batch.media)
                again.push_back(&media);
        }
        if (!again.empty()) {
            std::vector<SavedTexts> before;
            before.reserve(again.size());
            for (const SavedTexts *media : again)
                before.push_back(*media);
            readSavedTexts(again);
            for (size_t i = 0; i < again.size(); ++i) {
                SavedTexts &media = *again[i];
                if (media.found != before[i].found
                    || !std::equal(std::begin(media.texts), std::end(media.texts),
                                   std::begin(before[i].texts)))
                    cutSavedTexts(media);
            }
        }
        writeSavedBatch(batch);
        // Words lost with the worker's own writes: what failed them (a full
        // disk) would fail them again at once, so they wait for the next
        // notice or the end of the next update.
        const bool lost = settleWrittenMedia();
        leaveDatabase();
        if (lost)
            return;
        emit mediaIndexed();
    }
}

bool MediaNGramIndexManager::enterDatabaseAndSettle()
{
    if (enterDatabase()) {
        settleWrittenMedia();
        return true;
    }
    // No database to write the words to: what waits goes.
    QMutexLocker locker(&saved_->mutex);
    saved_->ids.clear();
    unsettled_.clear();
    return false;
}

bool MediaNGramIndexManager::settleWrittenMedia()
{
    if (unsettled_.empty())
        return false;
    if (mediaDatabase_->lostTransactions() != lostBeforeUnsettled_) {
        // Some of them may have been committed before the loss; indexing
        // them again only writes the same words.
        QMutexLocker locker(&saved_->mutex);
        std::vector<int> &waiting = saved_->ids;
        if (waiting.empty()) {
            saved_->waitingSince.start();
            saved_->lateWakeSent = false;
        }
        waiting.insert(waiting.begin(), unsettled_.begin(), unsettled_.end());
        unsettled_.clear();
        return true;
    }
    // A commit may have taken some of them while an update stays open; they
    // wait for its end all the same.
    if (mediaDatabase_->transactionDepth() == 0)
        unsettled_.clear();
    return false;
}

bool MediaNGramIndexManager::otherUpdateOpen() const
{
    return workerThread_ && QThread::currentThread() == workerThread_
            && mediaDatabase_->transactionDepth() > 0;
}

MediaNGramIndexManager::SavedBatch MediaNGramIndexManager::takeSavedBatch()
{
    SavedBatch batch;
    {
        QMutexLocker locker(&saved_->mutex);
        std::vector<int> &waiting = saved_->ids;
        const auto end = waiting.begin() + qsizetype(std::min(waiting.size(), savedMediaPerHold));
        batch.media.resize(size_t(end - waiting.begin()));
        for (size_t i = 0; i < batch.media.size(); ++i)
            batch.media[i].mediaID = waiting[i];
        waiting.erase(waiting.begin(), end);
        batch.more = !waiting.empty();
    }
    std::vector<SavedTexts *> all;
    all.reserve(batch.media.size());
    for (SavedTexts &media : batch.media)
        all.push_back(&media);
    readSavedTexts(all);
    return batch;
}

void MediaNGramIndexManager::readSavedTexts(std::vector<SavedTexts *> &media)
{
    // The texts come straight from the rows: making an item of every row
    // would cost more than writing its words.
    sqlite3_stmt *texts = nullptr;
    if (sqlite3 *db = mediaDatabase_->db())
        sqlite3_prepare_v2(db, savedTextsSql, -1, &texts, nullptr);
    for (SavedTexts *saved : media) {
        saved->found = false;
        for (QString &text : saved->texts)
            text.clear();
        if (!texts)
            continue;
        sqlite3_bind_int(texts, 1, saved->mediaID);
        if (sqlite3_step(texts) == SQLITE_ROW) {
            saved->found = true;
            QString title = columnText(texts, 0);
            if (title.isEmpty())
                title = columnText(texts, 4);
            QString artist = columnText(texts, 2);
            const QString albumArtist = columnText(texts, 3);
            if (artist.trimmed().isEmpty())
                artist = albumArtist;
            saved->texts[0] = title;
            saved->texts[1] = columnText(texts, 1);
            saved->texts[2] = artist;
            saved->texts[3] = albumArtist;
        }
        sqlite3_reset(texts);
    }
    sqlite3_finalize(texts);
}

void MediaNGramIndexManager::cutSavedTexts(SavedTexts &media)
{
    for (int i = 0; i < 4; ++i)
        media.words[i] = media.found ? SearchText::indexWords(media.texts[i])
                                     : QList<SearchText::IndexWord>();
}

void MediaNGramIndexManager::writeSavedBatch(const SavedBatch &batch)
{
    // The trigrams of the words written, for a merge under the same hold; a
    // media with a trigram of another length is left to the merge to cut.
    KnownNGrams written;
    const quint64 lost = mediaDatabase_->lostTransactions();
    if (unsettled_.empty())
        lostBeforeUnsettled_ = lost;
    for (const SavedTexts &media : batch.media)
        unsettled_.push_back(media.mediaID);
    mediaDatabase_->beginUpdate();
    for (const SavedTexts &media : batch.media) {
        // What is written after a loss would go into the next transaction,
        // for media whose rows may be gone; the batch is indexed again.
        if (mediaDatabase_->lostTransactions() != lost)
            break;
        const int mediaID = media.mediaID;
        // The triggers cleared the words when the row was written; a second
        // notice for the same save must not write them twice.
        deleteMediaWords(mediaID);
        std::vector<quint64> &ngrams = written[mediaID];
        ngrams.clear();
        bool keyed = true;
        for (const QList<SearchText::IndexWord> &words : media.words) {
            if (mediaDatabase_->lostTransactions() == lost)
                keyed = writeWords(words, mediaID, &ngrams) && keyed;
        }
        if (!keyed)
            written.erase(mediaID);
    }
    // Once the waiting media are all in: one merge for all of them. While
    // more wait, the lists are merged only when that costs no more than
    // adding the media just written to the lists of their trigrams: later,
    // their trigrams would have to be cut again from their words.
    if (mediaDatabase_->lostTransactions() == lost && pendingCount() >= pendingMergeThreshold)
        mergePending(&written, batch.more);
    mediaDatabase_->endUpdate();
}

void MediaNGramIndexManager::rebuildMissingIndex()
{
    if (!enterDatabase())
        return;
    rebuildRequested_ = false;
    const bool missing = mediaDatabase_->db() && !indexTablesExist(mediaDatabase_->db());
    if (missing)
        rebuild();
    leaveDatabase();
    if (missing)
        emit mediaIndexed();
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
