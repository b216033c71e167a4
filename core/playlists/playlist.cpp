/*
 * The playlist keeps its rows in a database table named by its identifier, with idx for order,
 * playlist_id as key and media_id, and mirrors them in an in-memory item list that is read again
 * from the table whenever itemListDirty_ is set. Appends, deletes and clears write to the table
 * directly with prepared statements; inserts and moves change the list in memory and then rewrite
 * the whole table from it. Each write sits between lockUpdates and unlockUpdates, then asks the
 * database for a commit. An identifier that clashes with a library or schema name leaves
 * hasOwnTable_ false, and the table operations then do nothing. Repopulation runs from a
 * single-shot 10 ms timer that calls deferredRepopulate.
 */
#include "playlists/playlist.h"

#include "coverartprovider.h"
#include "debugtrace.h"
#include "mediafunctions.h"
#include "populators/abstractplaylistpopulator.h"
#include "playlists/playlist_p.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <sqlite3.h>

namespace {

// Prints only while debug tracing is on, with the label padded to 30 columns and the time to 5
// digits so timing lines line up.
void printTiming(const char *what, qint64 milliseconds)
{
    if (isDebugTraceEnabled())
        debugPrint(QString::asprintf("[Timing] %-30s: %5lld ms", what,
                                     static_cast<long long>(milliseconds)));
}

// The text pointer is fetched before the byte count, so the count matches the UTF-8 form just
// returned; using the count rather than a terminator keeps embedded NULs. A NULL column gives a
// null pointer and zero bytes, which reads as an empty string.
QString columnText(sqlite3_stmt *stmt, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

} // namespace

// On failure it warns with SQLite's message and returns null, so every caller tests the result;
// finalizing a null statement is a harmless no-op in SQLite.
sqlite3_stmt *preparePlayListStatement(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        qWarning("The playlist statement \"%s\" failed: %s", qUtf8Printable(sql),
                 sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

// Both SQLITE_DONE and SQLITE_ROW count as success, so it serves writes as well as the first step
// of a query. The warning quotes the statement's own SQL, taken from the handle. Callers in this
// file ignore the result and go on with the next binding.
bool stepPlayListStatement(sqlite3_stmt *stmt)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    sqlite3 *db = sqlite3_db_handle(stmt);
    qWarning("The playlist statement \"%s\" failed: %s", sqlite3_sql(stmt), sqlite3_errmsg(db));
    return false;
}

// For statements that return no rows, such as DDL and plain deletes; a failure is only warned
// about.
bool executePlayListSql(sqlite3 *db, const QString &sql)
{
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    qWarning("The playlist statement \"%s\" failed: %s", qUtf8Printable(sql), sqlite3_errmsg(db));
    return false;
}

namespace {

// The library's own tables, also before they exist (the search index makes
// its tables on first use, the playlist controller its lists at the first
// save). Every other object of the library is found in its schema.
const char *const libraryTableNames[] = {
    "media",         "media_location", "media_metadata_ext", "media_audio",         "media_video",
    "media_upgrade", "session_states", "ngram_index",        "ngram_index_pending", "token_index",
    "playlists",     "aspects",        "view_results",       "view_source_stamp",
};

// Whether the main schema's table of that name has the columns of a
// playlist's table (idx, playlist_id as its key, media_id).
bool hasPlayListColumns(sqlite3 *db, const QByteArray &name)
{
    // Reads the columns in declaration order; each becomes "name:pk" in lower case. A table
    // declared as IDX INTEGER, playlist_id INTEGER PRIMARY KEY, media_id INTEGER gives idx:0,
    // playlist_id:1, media_id:0 and matches. An extra column, another order or another key does
    // not, and a missing table gives no rows and also fails.
    sqlite3_stmt *stmt = preparePlayListStatement(
            db, QStringLiteral("SELECT name, pk FROM pragma_table_info(?1, 'main') ORDER BY cid;"));
    if (!stmt)
        return false;
    sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    QStringList columns;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        columns.append(columnText(stmt, 0).toLower() + QLatin1Char(':')
                       + QString::number(sqlite3_column_int(stmt, 1)));
    sqlite3_finalize(stmt);
    return columns
            == QStringList{ QStringLiteral("idx:0"), QStringLiteral("playlist_id:1"),
                            QStringLiteral("media_id:0") };
}

// Whether an object of the schema (main or temp) already carries the name,
// other than a playlist's own table in the main schema.
bool namesSchemaObject(sqlite3 *db, const QString &identifier)
{
    const QByteArray name = identifier.toUtf8();
    // Each schema is asked in turn, and the first one that reports a clash ends the search with
    // true.
    for (const char *schema : { "main", "temp" }) {
        sqlite3_stmt *stmt = preparePlayListStatement(
                db,
                QStringLiteral("SELECT type FROM %1.sqlite_master WHERE name = ?1 COLLATE NOCASE;")
                        .arg(QLatin1String(schema)));
        if (!stmt)
            return true; // a schema that cannot be read cannot vouch for the name
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        bool taken = false;
        // An object with the name in main passes only when it is a table with the playlist's
        // columns, so an existing playlist table can be reused. An index, view or trigger with
        // that name, or any object in temp, counts as taken.
        while (!taken && sqlite3_step(stmt) == SQLITE_ROW) {
            // A temporary object of that name would hide the playlist's table.
            taken = qstrcmp(schema, "main") != 0 || columnText(stmt, 0) != QLatin1String("table")
                    || !hasPlayListColumns(db, name);
        }
        sqlite3_finalize(stmt);
        if (taken)
            return true;
    }
    return false;
}

} // namespace

// Three tests in order: the sqlite_ prefix SQLite keeps for itself, the fixed list of library
// tables, then the live schemas. Example: "Media" matches "media" and is reserved; "party" passes
// when no object carries that name.
bool isReservedTableName(sqlite3 *db, const QString &identifier)
{
    // SQLite compares names without regard to ASCII case.
    if (identifier.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        return true;
    for (const char *table : libraryTableNames) {
        if (identifier.compare(QLatin1String(table), Qt::CaseInsensitive) == 0)
            return true;
    }
    // Without a database only the two fixed tests apply, so any other name counts as free.
    return db && namesSchemaObject(db, identifier);
}

// hasOwnTable_ is decided once here and read by every table operation after it; createTable below
// depends on it already being set.
PlayList::PlayList(QObject *parent, MediaDatabase *mediaDatabase, const QString &identifier)
    : QObject(parent),
      mediaDatabase_(mediaDatabase),
      identifier_(identifier),
      hasOwnTable_(!isReservedTableName(mediaDatabase ? mediaDatabase->db() : nullptr, identifier))
{
    if (!hasOwnTable_) {
        qWarning("The playlist identifier \"%s\" is a name the library uses; the playlist keeps "
                 "no rows.",
                 qUtf8Printable(identifier));
    }
    // These two connections follow the database as it prepares and finalizes its shared
    // statements.
    connect(mediaDatabase_, &MediaDatabase::preparingStatements, this,
            &PlayList::mediaDatabasePreparingStatements);
    connect(mediaDatabase_, &MediaDatabase::finalizingStatements, this,
            &PlayList::mediaDatabaseFinalizingStatements);
    createTable();
    progressManager_ = new ProgressManager(this);
    // repopulate() starts the timer only while it is idle, so all requests that arrive within the
    // 10 ms end in a single deferredRepopulate call.
    repopulateTimer_ = new QTimer(this);
    repopulateTimer_->setSingleShot(true);
    repopulateTimer_->setInterval(10);
    connect(repopulateTimer_, &QTimer::timeout, this, &PlayList::deferredRepopulate);
    // Kept for the playlist's whole life: it does every direct add, file load
    // and re-identification besides interpreting folder definitions.
    simplePopulator_ = createPopulator(QStringLiteral("Simple"));
}

PlayList::~PlayList()
{
    // A scan still running ends while the populators go, after this body:
    // its completion must close the update, but nobody may hear of a change
    // to a playlist that is going away.
    destroying_ = true;
    // The completion connection made in createPopulator is left in place, so a scan that ends
    // during destruction still reaches populationCompleted and releases its update lock. Only the
    // relay of repopulatingChanged is cut.
    for (const QSharedPointer<AbstractPlayListPopulator> &populator :
         { simplePopulator_, classPopulator_ }) {
        if (populator) {
            disconnect(populator.data(), &AbstractPlayListPopulator::repopulatingChanged, this,
                       &PlayList::repopulatingChanged);
            disconnect(populator.data(), &AbstractPlayListPopulator::populationStopped, this,
                       &PlayList::populationStopped);
        }
    }
    // A repopulation still waiting on the timer is dropped.
    repopulateTimer_->stop();
    // The list owns its items, so they are freed here.
    deletePlayListItems(itemList_);
}

void PlayList::createTable()
{
    // The identifier may stem from a name the user typed; as a quoted
    // identifier any text is a name and nothing else.
    const QString table = quotedTableName();
    // The index name is built from the same escaped identifier and quoted in the same way, which
    // gives each playlist its own index name.
    const QString index = QStringLiteral("\"idx_") + MediaDatabase::escapeString(identifier_)
            + QStringLiteral("_media_id\"");
    // An INTEGER PRIMARY KEY column is SQLite's rowid, so inserting NULL into playlist_id picks a
    // fresh id; idx carries the order alone.
    const QByteArray createTable = (QStringLiteral("CREATE TABLE IF NOT EXISTS ") + table
                                    + QStringLiteral(" (\n\tidx INTEGER,\n\tplaylist_id INTEGER "
                                                     "PRIMARY KEY,\n\tmedia_id INTEGER\n);"))
                                           .toUtf8();
    const QByteArray createIndex =
            (QStringLiteral("CREATE INDEX IF NOT EXISTS ") + index + QStringLiteral("\n\tON ")
             + table + QStringLiteral("(media_id);"))
                    .toUtf8();

    // Without its own table the playlist creates nothing and touches no schema.
    if (!hasOwnTable_)
        return;
    // The database mutex is held for the whole setup, and beginUpdate and endUpdate enclose the
    // table, the index and the trigger cleanup as one update.
    QMutexLocker locker(mediaDatabase_->mutex());
    mediaDatabase_->beginUpdate();
    executePlayListSql(mediaDatabase_->db(), QString::fromUtf8(createTable));
    executePlayListSql(mediaDatabase_->db(), QString::fromUtf8(createIndex));
    // Left by an earlier run of definition lines, a trigger would act on
    // every change of the table.
    dropTableTriggers();
    mediaDatabase_->endUpdate();
    // A new table expires the database's shared statements.
    mediaDatabase_->checkStatements();
}

// Trigger names are collected first and dropped only after the query over sqlite_master is
// finalized, so no schema change happens while that query is still stepping. Triggers are removed
// from both schemas.
void PlayList::dropTableTriggers()
{
    if (!hasOwnTable_)
        return;
    QMutexLocker locker(mediaDatabase_->mutex());
    sqlite3 *db = mediaDatabase_->db();
    const QByteArray table = identifier_.toUtf8();
    for (const char *schema : { "main", "temp" }) {
        sqlite3_stmt *stmt = preparePlayListStatement(
                db,
                QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type = 'trigger' AND "
                               "tbl_name = ?1 COLLATE NOCASE;")
                        .arg(QLatin1String(schema)));
        sqlite3_bind_text(stmt, 1, table.constData(), int(table.size()), SQLITE_TRANSIENT);
        QStringList triggers;
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            triggers.append(columnText(stmt, 0));
        sqlite3_finalize(stmt);
        for (const QString &trigger : std::as_const(triggers)) {
            // Each drop is qualified with its schema, so triggers of the same name in main and in
            // temp are each removed.
            executePlayListSql(
                    db,
                    QStringLiteral("DROP TRIGGER IF EXISTS %1.\"%2\";")
                            .arg(QLatin1String(schema), MediaDatabase::escapeString(trigger)));
        }
    }
}

// Every statement in this file names the table through this one quoted form, so what the
// identifier contains is always read as a name.
QString PlayList::quotedTableName() const
{
    return QLatin1Char('"') + MediaDatabase::escapeString(identifier_) + QLatin1Char('"');
}

void PlayList::mediaDatabasePreparingStatements(sqlite3 *db)
{
    Q_UNUSED(db);
}

void PlayList::mediaDatabaseFinalizingStatements(sqlite3 *db)
{
    Q_UNUSED(db);
}

// The database update opens before listeners hear of the coming change, and the list is marked
// dirty so the next read goes back to the table. During destruction only the signal is skipped,
// which keeps beginUpdate and endUpdate paired.
void PlayList::startingUpdate()
{
    DEBUG_SCOPE();
    QElapsedTimer timer;
    timer.start();
    mediaDatabase_->beginUpdate();
    printTiming("mediaDatabase_->beginUpdate()", timer.elapsed());

    if (!destroying_) {
        timer.restart();
        debugPrint(QStringLiteral("Emitting playListAboutToChange()..."));
        emit playListAboutToChange();
        printTiming("change propagation", timer.elapsed());
    }

    itemListDirty_ = true;
}

void PlayList::finishUpdate()
{
    DEBUG_SCOPE();
    QElapsedTimer timer;
    timer.start();
    // The update is closed before playListChanged goes out, so listeners react after it has ended.
    mediaDatabase_->endUpdate();
    printTiming("mediaDatabase_->endUpdate()", timer.elapsed());

    // The list may have been read while the update was open, before a
    // populator wrote the rest of its rows: whoever reads it after the change
    // has to see all of them.
    itemListDirty_ = true;
    // During destruction the update is still closed, but nobody is told.
    if (destroying_)
        return;

    timer.restart();
    debugPrint(QStringLiteral("Emitting playListChanged()..."));
    emit playListChanged();
    printTiming("change propagation", timer.elapsed());
}

void PlayList::setType(PlayList::Type type)
{
    // Setting the same type does nothing. A real change throws away the definition, the rows and
    // the file name through reset().
    if (type == type_)
        return;
    type_ = type;
    emit typeChanged();
    reset();
}

void PlayList::setDisplayName(const QString &displayName)
{
    if (displayName == displayName_)
        return;
    displayName_ = displayName;
    emit displayNameChanged();
}

void PlayList::setRepopulateAutomatically(bool repopulateAutomatically)
{
    // Emits on every call, even when the value stays the same.
    repopulateAutomatically_ = repopulateAutomatically;
    emit repopulateAutomaticallyChanged();
}

int PlayList::effectiveItemCount() const
{
    // Counts the table's rows through the database instead of the item list, so the count holds
    // even while the list is dirty.
    return mediaDatabase_->rowCount(identifier_);
}

void PlayList::clear()
{
    DEBUG_SCOPE();
    // Order: the definition is dropped first (with repopulatingChanged if that flips the busy
    // state), then the rows, all between the two clear signals.
    emit playListAboutToBeCleared();
    storeDefinition(QStringList());
    clearTable();
    emit playListCleared();
}

void PlayList::reset()
{
    DEBUG_SCOPE();
    // The reset signals enclose the clear signals, and only reset forgets the file name.
    emit playListAboutToBeReset();
    fileName_ = QString();
    clear();
    emit playListReset();
}

// The QVariantList overloads convert and forward to the typed ones; playlist ids go through the
// same integer conversion as media ids.
void PlayList::insertMediaIDs(const QVariantList &list, int index)
{
    insertMediaIDs(toMediaIDList(list), index);
}

void PlayList::appendMediaIDs(const QVariantList &list)
{
    appendMediaIDs(toMediaIDList(list));
}

void PlayList::deletePlayListIDs(const QVariantList &list)
{
    deletePlayListIDs(intListFromVariantList(list));
}

void PlayList::deleteMediaIDs(const QVariantList &list)
{
    deleteMediaIDs(toMediaIDList(list));
}

bool PlayList::movePlayListIDs(const QVariantList &list, int index)
{
    return movePlayListIDs(intListFromVariantList(list), index);
}

void PlayList::insertMediaIDs(const MediaIDList &mediaIDs, int index)
{
    DEBUG_SCOPE();
    if (mediaIDs.isEmpty())
        return;
    // The list must be current, because the whole table is rewritten from it below.
    if (itemListDirty_)
        updateItemList();

    // The position is brought into range once, so that the new items keep
    // their order wherever they go.
    qsizetype position = qBound(qsizetype(0), qsizetype(index), itemList_.size());
    // Example: index -3 becomes 0 and 99 in a five-item list becomes 5, an append; ids 7 and 8 at
    // index 2 in A B C D give A B 7 8 C D.
    for (int mediaID : mediaIDs)
        itemList_.insert(position++, new PlayListItem(mediaDatabase_, mediaID, 0));

    // New items carry playlist id 0, and storeItemList gives them fresh ids.
    storeItemList(itemList_);
}

void PlayList::appendMediaIDs(const MediaIDList &mediaIDs)
{
    DEBUG_SCOPE();
    if (mediaIDs.isEmpty() || !hasOwnTable_)
        return;

    lockUpdates();
    // Rows go straight to the table without reading the list: with idx 0 to 4 present, three ids
    // get idx 5, 6 and 7. The list is only marked dirty.
    int index = getNextIndex();
    // A NULL row id lets SQLite choose a fresh one.
    sqlite3_stmt *stmt =
            preparePlayListStatement(mediaDatabase_->db(),
                                     QStringLiteral("INSERT INTO ") + quotedTableName()
                                             + QStringLiteral(" VALUES(?1, NULL, ?2);"));
    if (stmt) {
        for (int mediaID : mediaIDs) {
            sqlite3_bind_int(stmt, 1, index);
            sqlite3_bind_int(stmt, 2, mediaID);
            stepPlayListStatement(stmt);
            sqlite3_reset(stmt);
            ++index;
        }
    }
    sqlite3_finalize(stmt);
    itemListDirty_ = true;
    unlockUpdates();
    requestStoring();
}

bool PlayList::movePlayListIDs(const PlayListIDList &playListIDs, int index)
{
    DEBUG_SCOPE();
    if (playListIDs.isEmpty() || !hasOwnTable_)
        return false;
    if (itemListDirty_)
        updateItemList();

    // Example: A(1) B(2) C(3) D(4) E(5), moving ids {2, 4} to index 4. A and C lie before the
    // target, so position ends at 2, and the others form A C E. Inserting B and D there gives A C
    // B D E, so moved rows keep their order and land before E.
    const QSet<int> moving(playListIDs.cbegin(), playListIDs.cend());
    const qsizetype target = qBound(qsizetype(0), qsizetype(index), itemList_.size());
    PlayListItemList moved;
    PlayListItemList reordered;
    // Where the moved rows go among the others: after those that were
    // before the target position.
    qsizetype position = 0;
    for (qsizetype i = 0; i < itemList_.size(); ++i) {
        PlayListItem *item = itemList_.at(i);
        if (moving.contains(item->playListID())) {
            moved.append(item);
        } else {
            reordered.append(item);
            if (i < target)
                ++position;
        }
    }
    for (PlayListItem *item : std::as_const(moved))
        reordered.insert(position++, item);
    // Ids that match no item are ignored. When none match, or the order stays the same, nothing is
    // written and false is returned.
    if (moved.isEmpty() || reordered == itemList_)
        return false;

    // The same items in a new order: the list still owns each of them once.
    itemList_ = reordered;
    storeItemList(itemList_);
    return true;
}

void PlayList::deletePlayListIDs(const PlayListIDList &playListIDs)
{
    DEBUG_SCOPE();
    deleteRows("playlist_id", playListIDs);
}

void PlayList::deleteMediaIDs(const MediaIDList &mediaIDs)
{
    DEBUG_SCOPE();
    deleteRows("media_id", mediaIDs);
}

void PlayList::deleteRows(const char *column, const QList<int> &ids)
{
    if (ids.isEmpty() || !hasOwnTable_)
        return;

    lockUpdates();
    // The column name goes into the SQL text as given, while each id is bound to the one prepared
    // DELETE; an id without a row deletes nothing.
    sqlite3_stmt *stmt = preparePlayListStatement(
            mediaDatabase_->db(),
            QStringLiteral("DELETE FROM ") + quotedTableName() + QStringLiteral(" WHERE ")
                    + QLatin1String(column) + QStringLiteral(" = ?1;"));
    if (stmt) {
        for (int id : ids) {
            sqlite3_bind_int(stmt, 1, id);
            stepPlayListStatement(stmt);
            sqlite3_reset(stmt);
        }
    }
    sqlite3_finalize(stmt);
    itemListDirty_ = true;
    unlockUpdates();
    requestStoring();
}

void PlayList::storeItemList(PlayListItemList &list)
{
    DEBUG_SCOPE();
    if (!hasOwnTable_)
        return;
    lockUpdates();
    // The table is emptied and written again from the list within one update, so idx always
    // becomes 0 to n-1 without gaps.
    clearTable();

    sqlite3_stmt *stmt = preparePlayListStatement(mediaDatabase_->db(),
                                                  QStringLiteral("INSERT INTO ") + quotedTableName()
                                                          + QStringLiteral(" VALUES(?1, ?2, ?3);"));

    // Row ids that exist survive, so that selections and remembered items
    // keep pointing at the same entries; new items get ids above all of them.
    int nextID = 0;
    // Example: ids 4, 0, 2, 0 give nextID 5, so the two new items get 5 and 6 and the rows are
    // written with idx 0 to 3.
    for (const PlayListItem *item : list)
        nextID = qMax(nextID, item->playListID());
    ++nextID;

    if (stmt) {
        for (int i = 0; i < list.size(); ++i) {
            PlayListItem *item = list.at(i);
            if (item->playListID() == 0)
                item->setPlayListID(nextID++);
            sqlite3_bind_int(stmt, 1, i);
            sqlite3_bind_int(stmt, 2, item->playListID());
            sqlite3_bind_int(stmt, 3, item->mediaID());
            stepPlayListStatement(stmt);
            sqlite3_reset(stmt);
        }
    }
    sqlite3_finalize(stmt);
    itemListDirty_ = true;
    unlockUpdates();
    requestStoring();
}

void PlayList::clearTable()
{
    DEBUG_SCOPE();
    if (!hasOwnTable_)
        return;
    lockUpdates();
    // Removes every row but keeps the table, its index and the definition.
    executePlayListSql(mediaDatabase_->db(),
                       QStringLiteral("DELETE FROM ") + quotedTableName() + QLatin1Char(';'));
    itemListDirty_ = true;
    unlockUpdates();
    requestStoring();
}

void PlayList::requestStoring()
{
    // Committed by the unlock, unless a long update (a scan, SQL lines)
    // holds the transaction: then at its next point where what it holds is
    // whole, without waiting for its end, so that a kill keeps the change.
    mediaDatabase_->requestCommit();
}

int PlayList::getNextIndex()
{
    DEBUG_SCOPE();
    // Runs without taking the update lock of its own; appendMediaIDs calls it inside its lock.
    sqlite3_stmt *stmt = preparePlayListStatement(mediaDatabase_->db(),
                                                  QStringLiteral("SELECT MAX(idx)+1 FROM ")
                                                          + quotedTableName() + QLatin1Char(';'));
    // An empty table gives NULL, which reads as 0.
    int index = 0;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        index = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return index;
}

void PlayList::updateItemList()
{
    DEBUG_SCOPE();
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *stmt = preparePlayListStatement(
            mediaDatabase_->db(),
            QStringLiteral("SELECT playlist_id, media_id FROM ") + quotedTableName()
                    + QStringLiteral(" ORDER BY idx ASC;"));
    printTiming("updateItemList query", timer.elapsed());

    timer.restart();
    // Every item is freed before the read, so pointers taken from items() earlier must not be kept
    // past a reread. A failed prepare leaves an empty list that still counts as current.
    deletePlayListItems(itemList_);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        itemList_.append(new PlayListItem(mediaDatabase_, sqlite3_column_int(stmt, 1),
                                          sqlite3_column_int(stmt, 0)));
    }
    printTiming("updateItemList t update", timer.elapsed());
    sqlite3_finalize(stmt);
    itemListDirty_ = false;
}

PlayListItemList &PlayList::items()
{
    // Returns the live list itself, which stays valid only until the next reread.
    if (itemListDirty_)
        updateItemList();
    return itemList_;
}

PlayListItem PlayList::firstItem()
{
    if (itemListDirty_)
        updateItemList();
    if (itemList_.isEmpty())
        return PlayListItem();
    // Returns a copy, which outlives later rereads; an empty playlist gives a default item with
    // media id 0.
    return *itemList_.first();
}

PlayListItem PlayList::takeFirstItem()
{
    if (itemListDirty_)
        updateItemList();
    if (itemList_.isEmpty())
        return PlayListItem();

    // The item is copied before its object is freed. The row is then deleted from the table, which
    // also marks the list dirty for the next read.
    PlayListItem *first = itemList_.takeFirst();
    const PlayListItem item(*first);
    delete first;
    deletePlayListIDs(PlayListIDList{ item.playListID() });
    return item;
}

int PlayList::findIndexByPlayListID(int playListID)
{
    if (itemListDirty_)
        updateItemList();
    // A linear search that returns -1 when no item has the id.
    for (int i = 0; i < itemList_.size(); ++i) {
        if (itemList_.at(i)->playListID() == playListID)
            return i;
    }
    return -1;
}

QVariantList PlayList::albumGroupsAsVariant()
{
    DEBUG_SCOPE();
    QVariantList groups;
    // LEFT JOINs keep rows whose media left the library, and their artist and album read as empty
    // text. GROUP BY album gives one row per album, and SQLite takes the other columns from one of
    // that album's rows.
    sqlite3_stmt *stmt = preparePlayListStatement(
            mediaDatabase_->db(),
            QStringLiteral("SELECT artist, album, media_location.location || media.filename, "
                           "media.media_id FROM ")
                    + quotedTableName()
                    + QStringLiteral(" AS pl LEFT JOIN media ON pl.media_id = media.media_id "
                                     "LEFT JOIN media_location ON media.location_id = "
                                     "media_location.location_id GROUP BY album ORDER BY "
                                     "artist, track ASC;"));
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        const QString artist = columnText(stmt, 0);
        const QString album = columnText(stmt, 1);
        QVariantMap group;
        group.insert(QStringLiteral("album"), album);
        group.insert(QStringLiteral("artist"), artist);
        group.insert(QStringLiteral("filename"), columnText(stmt, 2));
        group.insert(QStringLiteral("urlKey"),
                     CoverArtProvider::urlKey(artist, album, sqlite3_column_int(stmt, 3)));
        groups.append(group);
    }
    sqlite3_finalize(stmt);
    return groups;
}

void deletePlayListItems(PlayListItemList &list)
{
    // Frees every item and empties the list, so no freed pointer stays in it.
    qDeleteAll(list);
    list.clear();
}

PlayListIDList playListIDsFromItemList(const PlayListItemList &list)
{
    // Keeps the list's order, one id for each item.
    PlayListIDList ids;
    ids.reserve(list.size());
    for (const PlayListItem *item : list)
        ids.append(item->playListID());
    return ids;
}

MediaIDList mediaIDsFromItemList(const PlayListItemList &list)
{
    MediaIDList ids;
    ids.reserve(list.size());
    for (const PlayListItem *item : list)
        ids.append(item->mediaID());
    return ids;
}

QList<int> intListFromVariantList(const QVariantList &list)
{
    // The same conversion serves any list of ints, whether media or playlist ids.
    return toMediaIDList(list);
}

QVariantList intListToVariantList(const QList<int> &list)
{
    return toVariantList(list);
}
