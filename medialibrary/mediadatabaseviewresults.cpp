// The stamp of what the views read and the results they saved from it, so
// that a start on an unchanged library takes them over instead of making them.
//
// Triggers in the file clear the stamp on every write of what the views read:
// every program that writes the media, this version, an older one or a tool,
// clears it in the same transaction as its write, and a write that is rolled
// back takes the clearing back with it. A reader that finds it cleared puts a
// new random one in its place. Clearing rather than renewing matters: only
// the first write after a reading changes the stamp's page, and a write of
// one row that changes another page keeps a statement journal of every page
// it touched, which made single inserts of media rows several times slower.
// A new stamp is random rather than counted up, so that a stamp lost with its
// transaction and a later one are never the same.

#include "mediadatabase.h"
#include "mediasqlite_p.h"

#include <QMutexLocker>

#include <sqlite3.h>

using MediaSqlite::bindText;

namespace {

const char *const stampTableSql =
        "CREATE TABLE IF NOT EXISTS view_source_stamp (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "stamp BLOB);";
const char *const stampRowSql =
        "INSERT OR IGNORE INTO view_source_stamp (id, stamp) VALUES (1, randomblob(16));";
const char *const resultsTableSql =
        "CREATE TABLE IF NOT EXISTS view_results (identifier TEXT PRIMARY KEY, sign BLOB NOT "
        "NULL, data BLOB NOT NULL);";

// The stamp's row is named by its id: inside a trigger, an update that has to
// look for its rows first gathers them in a temporary b-tree, which SQLite
// then made and dropped again for every media row a scan inserts.
#define CLEAR_STAMP \
    " BEGIN UPDATE view_source_stamp SET stamp = NULL WHERE id = 1 AND stamp IS NOT NULL; END"

// The triggers by name, in the order of their names. An update of media rows
// clears the stamp when it changes anything but the play statistics (the last play,
// the play count, the rating) and the file's hash, which no view's saved
// results read: playing a track keeps them, and so does the hash an item
// works out and writes back while the list shows it. Updates that write the
// same values (a scan of unchanged files) keep it too.
struct Trigger
{
    const char *name;
    const char *sql;
};
const Trigger triggers[] = {
    { "view_source_location_delete",
      "CREATE TRIGGER view_source_location_delete AFTER DELETE ON media_location" CLEAR_STAMP },
    { "view_source_location_insert",
      "CREATE TRIGGER view_source_location_insert AFTER INSERT ON media_location" CLEAR_STAMP },
    { "view_source_location_update",
      "CREATE TRIGGER view_source_location_update AFTER UPDATE ON media_location" CLEAR_STAMP },
    { "view_source_media_delete",
      "CREATE TRIGGER view_source_media_delete AFTER DELETE ON media" CLEAR_STAMP },
    { "view_source_media_insert",
      "CREATE TRIGGER view_source_media_insert AFTER INSERT ON media" CLEAR_STAMP },
    { "view_source_media_update",
      "CREATE TRIGGER view_source_media_update AFTER UPDATE ON media WHEN "
      "NEW.media_id IS NOT OLD.media_id "
      "OR NEW.location_id IS NOT OLD.location_id OR NEW.filename IS NOT OLD.filename "
      "OR NEW.type IS NOT OLD.type OR NEW.filesize IS NOT OLD.filesize "
      "OR NEW.modified_date IS NOT OLD.modified_date OR NEW.added_date IS NOT OLD.added_date "
      "OR NEW.playtime IS NOT OLD.playtime OR NEW.track IS NOT OLD.track "
      "OR NEW.disc IS NOT OLD.disc OR NEW.compilation IS NOT OLD.compilation "
      "OR NEW.title IS NOT OLD.title OR NEW.album IS NOT OLD.album "
      "OR NEW.artist IS NOT OLD.artist OR NEW.albumartist IS NOT OLD.albumartist "
      "OR NEW.genre IS NOT OLD.genre OR NEW.year IS NOT OLD.year" CLEAR_STAMP },
};

#undef CLEAR_STAMP

// The texts of the triggers as the file holds them, one per line, in the
// order of their names.
QByteArray expectedTriggerTexts()
{
    QByteArray texts;
    for (const Trigger &trigger : triggers) {
        if (!texts.isEmpty())
            texts += '\n';
        texts += trigger.sql;
    }
    return texts;
}

QByteArray columnBlob(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    return bytes ? QByteArray(static_cast<const char *>(bytes), sqlite3_column_bytes(stmt, column))
                 : QByteArray();
}

// Whether the file holds the triggers as this version makes them.
bool triggersAsMade(sqlite3 *db)
{
    QByteArray present;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT group_concat(sql, char(10)) FROM (SELECT sql FROM "
                           "main.sqlite_master WHERE type = 'trigger' AND name LIKE "
                           "'view\\_source\\_%' ESCAPE '\\' ORDER BY name);",
                           -1, &stmt, nullptr)
                == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        present = columnBlob(stmt, 0);
    sqlite3_finalize(stmt);
    return present == expectedTriggerTexts();
}

} // namespace

void MediaDatabase::installViewSourceStamp()
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return;
    // Triggers of another text (another version's) are made anew: the stamp
    // counts only with these.
    const bool triggersKept = triggersAsMade(db_);

    if (execute("SAVEPOINT view_source_stamp;") != SQLITE_OK)
        return;
    bool made = execute(stampTableSql) == SQLITE_OK && execute(stampRowSql) == SQLITE_OK
            && execute(resultsTableSql) == SQLITE_OK;
    if (made && !triggersKept) {
        for (const Trigger &trigger : triggers) {
            const QByteArray drop = QByteArray("DROP TRIGGER IF EXISTS main.") + trigger.name + ';';
            made = made && execute(drop.constData()) == SQLITE_OK
                    && execute(trigger.sql) == SQLITE_OK;
        }
        // New triggers have seen none of the writes before them.
        made = made && execute("UPDATE view_source_stamp SET stamp = NULL;") == SQLITE_OK;
    }
    if (!made) {
        qWarning("The media database %s cannot keep the stamp of its views' sources: %s; "
                 "views are made anew at each start.",
                 qUtf8Printable(fileName_), sqlite3_errmsg(db_));
        execute("ROLLBACK TO view_source_stamp;");
    }
    execute("RELEASE view_source_stamp;");
}

QByteArray MediaDatabase::viewSourceStamp()
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return QByteArray();
    if (!triggersAsMade(db_))
        return QByteArray();
    const char *const readSql = "SELECT stamp FROM main.view_source_stamp WHERE id = 1;";
    const auto read = [this, readSql](QByteArray *stamp) {
        sqlite3_stmt *stmt = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(db_, readSql, -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW) {
            found = true;
            if (sqlite3_column_type(stmt, 0) == SQLITE_BLOB)
                *stamp = columnBlob(stmt, 0);
        }
        sqlite3_finalize(stmt);
        return found;
    };
    QByteArray stamp;
    if (!read(&stamp))
        return QByteArray();
    if (stamp.size() != 16) {
        // Cleared by a write since the last reading: a new one names what
        // the views read from now on. It goes with the open transaction, if
        // there is one, and a rollback clears it again.
        sqlite3_stmt *renew = nullptr;
        int rc = sqlite3_prepare_v2(db_,
                                    "UPDATE main.view_source_stamp SET stamp = randomblob(16) "
                                    "WHERE id = 1;",
                                    -1, &renew, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(renew);
        sqlite3_finalize(renew);
        stamp.clear();
        if (!checkWrite(rc) || !read(&stamp))
            return QByteArray();
    }
    return stamp.size() == 16 ? stamp : QByteArray();
}

QByteArray MediaDatabase::viewResultSign(const QString &identifier)
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return QByteArray();
    QByteArray sign;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT sign FROM main.view_results WHERE identifier = ?1;", -1,
                           &stmt, nullptr)
        == SQLITE_OK) {
        bindText(stmt, 1, identifier);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            sign = columnBlob(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return sign;
}

bool MediaDatabase::readViewResult(const QString &identifier, const QByteArray &sign,
                                   const std::function<bool(const QByteArray &data)> &read)
{
    QMutexLocker locker(&mutex_);
    if (!db_ || sign.isEmpty())
        return false;
    bool found = false;
    bool taken = false;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT data FROM main.view_results WHERE identifier = ?1 AND sign = ?2 "
                           "AND typeof(data) = 'blob';",
                           -1, &stmt, nullptr)
        == SQLITE_OK) {
        bindText(stmt, 1, identifier);
        sqlite3_bind_blob(stmt, 2, sign.constData(), int(sign.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            found = true;
            // A large library's results are megabytes: read where SQLite has
            // them rather than copied.
            const void *bytes = sqlite3_column_blob(stmt, 0);
            const int size = sqlite3_column_bytes(stmt, 0);
            taken = read(bytes ? QByteArray::fromRawData(static_cast<const char *>(bytes), size)
                               : QByteArray());
        }
    }
    sqlite3_finalize(stmt);
    return found && taken;
}

bool MediaDatabase::saveViewResult(const QString &identifier, const QByteArray &sign,
                                   const QByteArray &data)
{
    QMutexLocker locker(&mutex_);
    if (!db_ || sign.isEmpty())
        return false;
    beginUpdate();
    bool saved = false;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "INSERT OR REPLACE INTO main.view_results (identifier, sign, data) "
                           "VALUES (?1, ?2, ?3);",
                           -1, &stmt, nullptr)
        == SQLITE_OK) {
        bindText(stmt, 1, identifier);
        sqlite3_bind_blob(stmt, 2, sign.constData(), int(sign.size()), SQLITE_TRANSIENT);
        // An empty result is a blob still, not NULL.
        sqlite3_bind_blob(stmt, 3, data.isEmpty() ? "" : data.constData(), int(data.size()),
                          SQLITE_STATIC);
        saved = checkWrite(sqlite3_step(stmt));
    }
    sqlite3_finalize(stmt);
    endUpdate();
    return saved;
}
