/*
 * Registers a SQLite virtual-table module whose tables read rows straight from a MemoryRowsTable's
 * vector. Each object gets a process-unique token, entered with a weak pointer in a mutex-guarded
 * registry; show() creates a temp virtual table whose USING argument is that token, and connect()
 * looks it up and keeps a shared pointer to the rows, so the table can outlive the object. Cursors
 * walk the vector by position, or through an index vector that filter() builds for an ascending
 * idx scan over unsorted rows.
 */
#include "aspects/memoryrowstable.h"

#include "aspects/playlistaspectextension.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>

#include <sqlite3.h>

namespace {

const char *const moduleName = "vellora_memory_rows";

using Rows = std::vector<MemoryRowsTable::Row>;

// The rows of every object by its token, for the tables that SQLite
// connects to them.
QMutex registryMutex;
// Weak pointers keep the registry from holding rows alive: once the object and every table of it
// are gone, lock() yields null.
QHash<QString, std::weak_ptr<Rows>> &registry()
{
    static QHash<QString, std::weak_ptr<Rows>> rows;
    return rows;
}

struct Table : sqlite3_vtab
{
    // Shared with the owning MemoryRowsTable, so rows filled in after show() are the ones a later
    // scan sees.
    std::shared_ptr<Rows> rows;
};

// The column that orders the rows of a playlist.
const int IdxColumn = 2;
// The plan of a scan that hands out the rows by ascending idx.
const int ByIdx = 1;

struct Cursor : sqlite3_vtab_cursor
{
    size_t position = 0;
    // The rows by ascending idx, ties in their own order, for a scan by idx
    // over rows that are not in that order already; empty otherwise.
    std::vector<size_t> order;

    size_t row() const { return order.empty() ? position : order[position]; }
};

int connect(sqlite3 *db, void *, int argc, const char *const *argv, sqlite3_vtab **table,
            char **error)
{
    std::shared_ptr<Rows> rows;
    // SQLite passes the module name, schema and table name before the USING arguments, so argv[3]
    // is the token; any other count finds no rows.
    if (argc == 4) {
        QMutexLocker locker(&registryMutex);
        rows = registry().value(QString::fromUtf8(argv[3])).lock();
    }
    if (!rows) {
        *error = sqlite3_mprintf("the rows of this table are gone");
        return SQLITE_ERROR;
    }
    const int rc = sqlite3_declare_vtab(
            db, "CREATE TABLE x(playlist_id INTEGER, media_id INTEGER, idx INTEGER);");
    if (rc != SQLITE_OK)
        return rc;
    auto *made = new Table;
    made->rows = std::move(rows);
    *table = made;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab *table)
{
    delete static_cast<Table *>(table);
    return SQLITE_OK;
}

int bestIndex(sqlite3_vtab *table, sqlite3_index_info *info)
{
    // Every query reads every row, as of a table without an index.
    const double rows = double(static_cast<Table *>(table)->rows->size());
    info->estimatedCost = rows + 1.0;
    info->estimatedRows = sqlite3_int64(rows) + 1;
    // The rows come in playlist order as a rule: handed out by idx they need
    // no sort of SQLite's.
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == IdxColumn && !info->aOrderBy[0].desc) {
        info->orderByConsumed = 1;
        info->idxNum = ByIdx;
    }
    return SQLITE_OK;
}

int open(sqlite3_vtab *, sqlite3_vtab_cursor **cursor)
{
    *cursor = new Cursor;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor *cursor)
{
    delete static_cast<Cursor *>(cursor);
    return SQLITE_OK;
}

const Rows &rowsOf(sqlite3_vtab_cursor *cursor)
{
    return *static_cast<Table *>(cursor->pVtab)->rows;
}

int filter(sqlite3_vtab_cursor *cursor, int idxNum, const char *, int, sqlite3_value **)
{
    auto *scan = static_cast<Cursor *>(cursor);
    scan->position = 0;
    scan->order.clear();
    if (idxNum != ByIdx)
        return SQLITE_OK;
    const Rows &rows = rowsOf(cursor);
    const auto byIdx = [](const MemoryRowsTable::Row &a, const MemoryRowsTable::Row &b) {
        return a.idx < b.idx;
    };
    // Rows already in idx order need no index vector; the plain position walk hands them out in
    // order.
    if (std::is_sorted(rows.begin(), rows.end(), byIdx))
        return SQLITE_OK;
    scan->order.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        scan->order[i] = i;
    // stable_sort keeps ties in vector order: idx values 3, 1, 1 give the order 1, 2, 0.
    std::stable_sort(scan->order.begin(), scan->order.end(),
                     [&rows](size_t a, size_t b) { return rows[a].idx < rows[b].idx; });
    return SQLITE_OK;
}

int next(sqlite3_vtab_cursor *cursor)
{
    ++static_cast<Cursor *>(cursor)->position;
    return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor *cursor)
{
    const auto *scan = static_cast<Cursor *>(cursor);
    // With an order vector, running past its end ends the scan before row() would index outside
    // it.
    if (!scan->order.empty() && scan->position >= scan->order.size())
        return 1;
    return scan->row() >= rowsOf(cursor).size() ? 1 : 0;
}

int column(sqlite3_vtab_cursor *cursor, sqlite3_context *context, int index)
{
    const MemoryRowsTable::Row &row = rowsOf(cursor)[static_cast<Cursor *>(cursor)->row()];
    sqlite3_result_int64(context, index == 0 ? row.playlistID : index == 1 ? row.mediaID : row.idx);
    return SQLITE_OK;
}

int rowID(sqlite3_vtab_cursor *cursor, sqlite3_int64 *id)
{
    *id = sqlite3_int64(static_cast<Cursor *>(cursor)->row()) + 1;
    return SQLITE_OK;
}

sqlite3_module makeModule()
{
    sqlite3_module module = {};
    module.iVersion = 1;
    // Create and connect are the same, as are destroy and disconnect, since the table stores
    // nothing beyond the object's vector.
    module.xCreate = connect;
    module.xConnect = connect;
    module.xBestIndex = bestIndex;
    module.xDisconnect = disconnect;
    module.xDestroy = disconnect;
    module.xOpen = open;
    module.xClose = close;
    module.xFilter = filter;
    module.xNext = next;
    module.xEof = eof;
    module.xColumn = column;
    module.xRowid = rowID;
    return module;
}

const sqlite3_module module = makeModule();

bool run(sqlite3 *db, const QByteArray &sql)
{
    return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

MemoryRowsTable::MemoryRowsTable() : rows_(std::make_shared<Rows>())
{
    // The atomic counter gives each object in the process a distinct token such as "r1" or "r2",
    // even when objects are made on different threads.
    static std::atomic<quint64> made{ 0 };
    token_ = QStringLiteral("r%1").arg(++made);
    QMutexLocker locker(&registryMutex);
    registry().insert(token_, rows_);
}

MemoryRowsTable::~MemoryRowsTable()
{
    QMutexLocker locker(&registryMutex);
    registry().remove(token_);
}

bool MemoryRowsTable::show(sqlite3 *db, const QString &name)
{
    const QByteArray using_ = QByteArray("USING ") + moduleName + '(' + token_.toUtf8() + ')';
    const QByteArray utf8Name = name.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    bool shown = false;
    // An existing temp table whose SQL ends in this object's USING clause already shows these
    // rows, so it is kept as it is.
    if (sqlite3_prepare_v2(db,
                           "SELECT sql FROM temp.sqlite_master WHERE type = 'table' AND name = ?1;",
                           -1, &stmt, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, utf8Name.constData(), int(utf8Name.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            const char *sql = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            shown = sql && QByteArray(sql).endsWith(using_);
        }
    }
    sqlite3_finalize(stmt);
    if (shown)
        return true;

    const QByteArray quoted = PlayListAspectExtension::quotedTableName(name).toUtf8();
    const QByteArray create = "CREATE VIRTUAL TABLE temp." + quoted + ' ' + using_ + ';';
    // Modules are the connection's; the first table of a connection brings it.
    if (run(db, "DROP TABLE IF EXISTS temp." + quoted + ';')
        && (run(db, create)
            || (sqlite3_create_module_v2(db, moduleName, &module, nullptr, nullptr) == SQLITE_OK
                && run(db, create))))
        return true;
    qWarning("Cannot make the table %s: %s", quoted.constData(), sqlite3_errmsg(db));
    return false;
}
