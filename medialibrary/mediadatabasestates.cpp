// Session states and the statements of the playlist aspects' tables.
//
// State ids and values are bound, table names written as quoted identifiers:
// names chosen by users (playlists, tags) never become SQL.

#include "mediadatabase.h"
#include "mediasqlite_p.h"

#include <QMutexLocker>

#include <sqlite3.h>

using MediaSqlite::bindText;

bool MediaDatabase::saveState(const QString &stateID, const QStringList &values)
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return false;
    const quint64 lostBefore = lostTransactions_.load();
    beginUpdate();

    // Each write is checked and the first that fails ends the save: after a
    // full disk SQLite may have rolled the transaction back, and what came
    // after would run outside it, or in the new one that replaces it.
    const auto write = [this, &stateID, &values] {
        if (!checkWrite(execute("CREATE TABLE IF NOT EXISTS session_states (state_id TEXT, "
                                "state_index INTEGER, state_value TEXT);")))
            return false;
        // Prepared before the old entries go: a state that cannot be
        // written keeps the entries it had.
        sqlite3_stmt *insert = nullptr;
        bool written = checkWrite(sqlite3_prepare_v2(
                db_, "INSERT INTO session_states VALUES (?, ?, ?);", -1, &insert, nullptr));
        sqlite3_stmt *remove = nullptr;
        if (written)
            written = checkWrite(sqlite3_prepare_v2(
                    db_, "DELETE FROM session_states WHERE state_id = ?1;", -1, &remove, nullptr));
        if (written) {
            bindText(remove, 1, stateID);
            written = checkWrite(sqlite3_step(remove));
        }
        sqlite3_finalize(remove);
        for (int i = 0; written && i < values.size(); ++i) {
            bindText(insert, 1, stateID);
            sqlite3_bind_int(insert, 2, i);
            bindText(insert, 3, values.at(i));
            written = checkWrite(sqlite3_step(insert));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        return written;
    };
    const bool written = write();

    endUpdate();
    // Joined to a transaction that a scan holds, the state would reach the
    // disk only with the scan's next commit of its own, which may be its end.
    requestCommit();
    // The first save creates the table, which renews the shared statements.
    checkStatements();
    return written && lostTransactions_.load() == lostBefore;
}

void MediaDatabase::loadState(const QString &stateID, QStringList &values)
{
    if (!db_)
        return;
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT state_value FROM session_states WHERE state_id = ? ORDER BY "
                           "state_index ASC;",
                           -1, &select, nullptr)
        != SQLITE_OK) {
        // Nothing was saved yet: the table does not exist.
        sqlite3_finalize(select);
        return;
    }
    bindText(select, 1, stateID);
    while (sqlite3_step(select) == SQLITE_ROW) {
        values.append(
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)),
                                  sqlite3_column_bytes(select, 0)));
    }
    sqlite3_reset(select);
    sqlite3_finalize(select);
}

int MediaDatabase::rowCount(const QString &tableName)
{
    if (!db_)
        return 0;
    const QByteArray sql =
            QStringLiteral("SELECT COUNT() FROM \"%1\";").arg(escapeString(tableName)).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    int count = 0;
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW) {
        count = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return count;
}

QString MediaDatabase::createTemporaryTableStatement(const QString &tableName)
{
    return QStringLiteral("CREATE TEMPORARY TABLE \"") + escapeString(tableName)
            + QStringLiteral("\" ");
}

QString MediaDatabase::dropTableStatement(const QString &tableName)
{
    return QStringLiteral("DROP TABLE IF EXISTS \"") + escapeString(tableName)
            + QStringLiteral("\"; ");
}

void MediaDatabase::traceSQL(const QString &sql)
{
    Q_UNUSED(sql);
}
