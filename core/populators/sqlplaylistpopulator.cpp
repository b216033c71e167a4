#include "populators/sqlplaylistpopulator.h"

#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "populators/playlistpopulatorregistry.h"
#include "settingsgroup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

REGISTER_PLAYLIST_POPULATOR(SQLPlayListPopulator, "SQL")

namespace {

// A value longer than this fails its statement ("string or blob too big"):
// no playlist needs a longer text, and a line cannot fill the memory with one.
// It is not the run's byte limit: that counts what is written to the table,
// this what a line may compute or read on its way (a long lyrics text).
const int maximumValueBytes = 4 * 1024 * 1024;
// What a row written to the playlist's table counts against the run's byte
// limit: three whole numbers of 8 bytes, as the run holds them.
const qint64 bytesPerRow = 3 * sizeof(sqlite3_int64);
// While the lines run SQLite gives back cache memory beyond this.
const qint64 softHeapLimitBytes = qint64(64) * 1024 * 1024;
// The progress handler runs after this many virtual machine steps.
const int progressSteps = 1000;

const char rowLimitTrigger[] = "vellora_populator_row_limit";
const char rowAddedFunction[] = "vellora_populator_row_added";

std::atomic<bool> quitRequested{ false };

int readSetting(const QString &key, int defaultValue)
{
    bool ok = false;
    const int value = SettingsGroup::settings()->value(key, defaultValue).toInt(&ok);
    return ok && value > 0 ? value : defaultValue;
}

// Why a run ended before its last line; its rows are then left as they were.
enum class RunStop { None, Quit, OutOfTime, OverBytes, OverRows };

// What the lines of one run may touch, and how far they may go: the
// playlist's own table, and nothing when the playlist has no table of its
// own; a time per line, and for the whole run a time, a number of bytes
// written to the table and a number of rows added. Used on the run's worker
// thread only, apart from stopped.
struct RunScope
{
    QByteArray table;
    bool hasTable = false;
    int lineTimeLimitMs = 0;
    int runTimeLimitMs = 0;
    qint64 byteLimit = 0;
    int rowLimit = 0;
    int rowsAdded = 0;
    // Counted by the update hook while the lines run.
    qint64 bytesWritten = 0;
    bool outOfTime = false;
    RunStop stop = RunStop::None;
    QElapsedTimer line;
    QElapsedTimer run;
    // Set from any thread when the program quits.
    std::atomic<bool> stopped{ false };

    bool isOwnTable(const char *name) const
    {
        return hasTable && name && qstricmp(name, table.constData()) == 0;
    }
    bool quitting() const
    {
        return quitRequested.load(std::memory_order_relaxed)
                || stopped.load(std::memory_order_relaxed);
    }
    // Whether the run has to end now, and why.
    bool mustStop()
    {
        if (stop == RunStop::None) {
            if (quitting())
                stop = RunStop::Quit;
            else if (run.elapsed() > runTimeLimitMs)
                stop = RunStop::OutOfTime;
            else if (bytesWritten > byteLimit)
                stop = RunStop::OverBytes;
        }
        return stop != RunStop::None;
    }
};

bool isFileFunction(const char *name)
{
    // The last two are the library's own: they tell whether a path exists.
    for (const char *function : { "load_extension", "readfile", "writefile", "edit", "fsdir",
                                  "lsdir", "fts3_tokenizer", "fileexists", "direxists" }) {
        if (name && qstricmp(name, function) == 0)
            return true;
    }
    return false;
}

bool isSchemaTable(const char *name)
{
    return name
            && (qstrcmp(name, "sqlite_master") == 0 || qstrcmp(name, "sqlite_temp_master") == 0);
}

// The lines come from playlist files, saved states and the interface: they
// may read the whole library but change nothing except the playlist's rows,
// and the triggers that the statistics scripts put on that table for the
// length of their run.
int authorizeLine(void *scope, int action, const char *first, const char *second,
                  const char *database, const char *trigger)
{
    Q_UNUSED(database);
    const RunScope *run = static_cast<const RunScope *>(scope);
    // The run's own guard counts the rows; the lines can neither see its
    // counting stopped nor replace it.
    if (trigger && qstrcmp(trigger, rowLimitTrigger) == 0)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        return isFileFunction(second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_DELETE:
        // Creating and dropping a trigger writes its row of the schema table;
        // the schema table cannot be written directly (no writable_schema).
        if (isSchemaTable(first))
            return SQLITE_OK;
        return run->isOwnTable(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_UPDATE:
        return run->isOwnTable(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
        if (first && qstricmp(first, rowLimitTrigger) == 0)
            return SQLITE_DENY;
        return run->isOwnTable(second) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

// Stops a line that has run out of its time, and every line once the run
// is over its time or bytes or the program quits. Stopping a statement that
// writes makes SQLite undo the whole open transaction; the run opens it again
// when it goes on.
int checkLine(void *scope)
{
    RunScope *run = static_cast<RunScope *>(scope);
    if (run->mustStop())
        return 1;
    if (run->line.elapsed() > run->lineTimeLimitMs) {
        run->outOfTime = true;
        return 1;
    }
    return 0;
}

// While the library's connection commits, the file cannot be read: the line
// waits, within its time.
int waitForFile(void *scope, int)
{
    if (checkLine(scope))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// Called by the row guard before each row the lines insert into the
// playlist's table: true once the run has added all the rows it may, which
// stops the run as its time and bytes do. A list cut at the limit would be
// taken for the whole list.
void rowAdded(sqlite3_context *context, int, sqlite3_value **)
{
    RunScope *run = static_cast<RunScope *>(sqlite3_user_data(context));
    bool over = false;
    if (run) {
        over = run->rowsAdded >= run->rowLimit;
        if (!over)
            ++run->rowsAdded;
        else if (run->stop == RunStop::None)
            run->stop = RunStop::OverRows;
    }
    sqlite3_result_int(context, over ? 1 : 0);
}

// Counts the rows the lines write to the playlist's table, those that the
// lines' triggers write included; checkLine() stops the line once they are
// over the run's bytes.
void rowWritten(void *scope, int operation, const char *database, const char *table, sqlite3_int64)
{
    RunScope *run = static_cast<RunScope *>(scope);
    if ((operation == SQLITE_INSERT || operation == SQLITE_UPDATE) && qstrcmp(database, "temp") == 0
        && run->isOwnTable(table))
        run->bytesWritten += bytesPerRow;
}

bool execute(sqlite3 *db, const QByteArray &sql)
{
    return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

QByteArray quotedTable(const RunScope &run)
{
    return '"' + MediaDatabase::escapeString(QString::fromUtf8(run.table)).toUtf8() + '"';
}

// Puts the row guard on the playlist's table: a temporary trigger that ends
// an insert statement (keeping the rows it added before) when the run has
// added its share of rows. It goes with the transaction when SQLite undoes
// that, and with the run's connection.
bool armRowLimit(sqlite3 *db, const RunScope &run)
{
    return execute(db,
                   QByteArray("CREATE TEMP TRIGGER IF NOT EXISTS ") + rowLimitTrigger
                           + " BEFORE INSERT ON temp." + quotedTable(run) + " WHEN "
                           + rowAddedFunction + "() BEGIN SELECT RAISE(FAIL, 'row limit'); END;");
}

void disarmRowLimit(sqlite3 *db)
{
    execute(db, QByteArray("DROP TRIGGER IF EXISTS temp.") + rowLimitTrigger + ";");
}

// The precision of the first %c in the format that has one larger than
// limit, read as SQLite's printf() reads flags, width and precision (digits
// or "*", which takes the next argument); 0 when there is none.
qint64 oversizedCharRun(const char *format, int argc, sqlite3_value **argv, qint64 limit)
{
    int argument = 0;
    const auto nextArgument = [&]() -> qint64 {
        return argument < argc ? sqlite3_value_int64(argv[argument++]) : 0;
    };
    for (const char *c = format; *c; ++c) {
        if (*c != '%')
            continue;
        qint64 precision = -1;
        for (++c; *c; ++c) {
            if (std::strchr("-+ #!0,l", *c)) {
                continue;
            } else if (*c >= '1' && *c <= '9') {
                while (c[1] >= '0' && c[1] <= '9')
                    ++c;
            } else if (*c == '*') {
                nextArgument();
            } else if (*c == '.') {
                if (c[1] == '*') {
                    ++c;
                    // As SQLite takes it: an int, its sign dropped.
                    const qint32 value = qint32(quint32(quint64(nextArgument())));
                    precision = value == std::numeric_limits<qint32>::min() ? -1 : qAbs(value);
                } else {
                    quint32 digits = 0;
                    while (c[1] >= '0' && c[1] <= '9')
                        digits = digits * 10 + quint32(*++c - '0');
                    precision = digits & 0x7fffffff;
                }
                // The conversion follows, after any length modifiers.
                while (c[1] == 'l')
                    ++c;
                ++c;
                break;
            } else {
                break;
            }
        }
        if (!*c)
            break;
        if (*c == '%')
            continue;
        if (*c == 'c' && precision > limit)
            return precision;
        nextArgument();
    }
    return 0;
}

// SQLite 3.40's printf() repeats the character of a %c as many times as the
// precision says one at a time, going on long after the text is over the
// length limit: printf('%.*c', 2147483647, 'x') takes seconds that neither
// the progress handler nor an interrupt can shorten. On the lines' connection
// printf() and format() refuse such a text at once and hand everything else
// to SQLite's own printf(), on a connection of no file with the same length
// limit. Lives on the run's worker thread.
class GuardedPrintf
{
public:
    explicit GuardedPrintf(int lengthLimit) : lengthLimit_(lengthLimit) { }
    ~GuardedPrintf()
    {
        for (sqlite3_stmt *stmt : statements_)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }
    GuardedPrintf(const GuardedPrintf &) = delete;
    GuardedPrintf &operator=(const GuardedPrintf &) = delete;

    bool install(sqlite3 *db)
    {
        for (const char *name : { "printf", "format" }) {
            if (sqlite3_create_function_v2(db, name, -1,
                                           SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                           this, call, nullptr, nullptr, nullptr)
                != SQLITE_OK)
                return false;
        }
        return true;
    }

private:
    static void call(sqlite3_context *context, int argc, sqlite3_value **argv)
    {
        auto *guard = static_cast<GuardedPrintf *>(sqlite3_user_data(context));
        const char *format =
                argc > 0 ? reinterpret_cast<const char *>(sqlite3_value_text(argv[0])) : nullptr;
        if (format && oversizedCharRun(format, argc - 1, argv + 1, guard->lengthLimit_) > 0) {
            sqlite3_result_error_toobig(context);
            return;
        }
        sqlite3_stmt *stmt = guard->statement(argc);
        if (!stmt) {
            sqlite3_result_error(context, "printf() is not available", -1);
            return;
        }
        for (int i = 0; i < argc; ++i)
            sqlite3_bind_value(stmt, i + 1, argv[i]);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
        } else {
            sqlite3_result_error(context, sqlite3_errmsg(guard->db_), -1);
            sqlite3_result_error_code(context, sqlite3_errcode(guard->db_));
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

    // "SELECT printf(?1, ..., ?argc)", made on first use.
    sqlite3_stmt *statement(int argc)
    {
        if (!db_) {
            if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr)
                != SQLITE_OK)
                return nullptr;
            sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, lengthLimit_);
        }
        if (size_t(argc) >= statements_.size())
            statements_.resize(size_t(argc) + 1, nullptr);
        sqlite3_stmt *&stmt = statements_[size_t(argc)];
        if (!stmt) {
            QByteArray sql("SELECT printf(");
            for (int i = 1; i <= argc; ++i)
                sql += (i > 1 ? ", ?" : "?") + QByteArray::number(i);
            sql += ");";
            if (sqlite3_prepare_v2(db_, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
                sqlite3_finalize(stmt);
                stmt = nullptr;
            }
        }
        return stmt;
    }

    const int lengthLimit_;
    sqlite3 *db_ = nullptr;
    // By number of arguments.
    std::vector<sqlite3_stmt *> statements_;
};

// SQLite's soft heap limit is the process's: set while any run goes on and
// given back after the last one.
QMutex heapLimitMutex;
int heapLimitUsers = 0;
sqlite3_int64 heapLimitBefore = 0;

class SoftHeapLimit
{
public:
    SoftHeapLimit()
    {
        QMutexLocker locker(&heapLimitMutex);
        if (heapLimitUsers++ == 0)
            heapLimitBefore = sqlite3_soft_heap_limit64(softHeapLimitBytes);
    }
    ~SoftHeapLimit()
    {
        QMutexLocker locker(&heapLimitMutex);
        if (--heapLimitUsers == 0)
            sqlite3_soft_heap_limit64(heapLimitBefore);
    }
    SoftHeapLimit(const SoftHeapLimit &) = delete;
    SoftHeapLimit &operator=(const SoftHeapLimit &) = delete;
};

// The rows of a playlist's table, three values each (idx, playlist_id,
// media_id), of no connection: whole numbers, or none (NULL). Rows with any
// other value are not the playlist's and are not read.
class TableRows
{
public:
    void clear()
    {
        integers_.clear();
        nulls_.clear();
    }
    // Reads all rows of the statement, room made for as many rows as
    // expected; false when the statement failed.
    bool read(sqlite3 *db, const QByteArray &sql, size_t expectedRows = 0)
    {
        clear();
        integers_.reserve(expectedRows * 3);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int column = 0; column < 3; ++column) {
                if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
                    nulls_.push_back(integers_.size());
                integers_.push_back(sqlite3_column_int64(stmt, column));
            }
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    }
    // Inserts the rows with the statement, which takes the three values.
    bool write(sqlite3 *db, const QByteArray &sql) const
    {
        sqlite3_stmt *stmt = nullptr;
        bool written = sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK;
        auto null = nulls_.cbegin();
        for (size_t row = 0; written && row + 2 < integers_.size(); row += 3) {
            for (size_t column = 0; column < 3; ++column) {
                if (null != nulls_.cend() && *null == row + column) {
                    sqlite3_bind_null(stmt, int(column) + 1);
                    ++null;
                } else {
                    sqlite3_bind_int64(stmt, int(column) + 1, integers_[row + column]);
                }
            }
            written = sqlite3_step(stmt) == SQLITE_DONE;
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        return written;
    }
    size_t rowCount() const { return integers_.size() / 3; }
    void swap(TableRows &other)
    {
        integers_.swap(other.integers_);
        nulls_.swap(other.nulls_);
    }
    bool operator==(const TableRows &other) const
    {
        return integers_ == other.integers_ && nulls_ == other.nulls_;
    }

private:
    std::vector<sqlite3_int64> integers_;
    // The places in integers_ that hold no value, in order.
    std::vector<size_t> nulls_;
};

// The rows that hold only whole numbers (or none): a value of another kind
// is not an id. typeof() does not read the value, however large it is.
QByteArray selectRows(const char *schema, const RunScope &run)
{
    return QByteArray("SELECT idx, playlist_id, media_id FROM ") + schema + '.' + quotedTable(run)
            + " WHERE typeof(idx) IN ('integer', 'null') AND typeof(media_id) IN ('integer', "
              "'null');";
}

// The number of rows of the table; 0 when it cannot be counted.
size_t countRows(sqlite3 *db, const char *schema, const RunScope &run)
{
    const QByteArray sql =
            QByteArray("SELECT COUNT(*) FROM ") + schema + '.' + quotedTable(run) + ';';
    sqlite3_stmt *stmt = nullptr;
    size_t count = 0;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        count = size_t(qMax(sqlite3_int64(0), sqlite3_column_int64(stmt, 0)));
    sqlite3_finalize(stmt);
    return count;
}

QByteArray insertRows(const char *schema, const RunScope &run)
{
    return QByteArray("INSERT INTO ") + schema + '.' + quotedTable(run)
            + " (idx, playlist_id, media_id) VALUES (?1, ?2, ?3);";
}

} // namespace

// One run of the lines: set up on the GUI thread, run on its worker thread,
// ended on the GUI thread again.
struct SQLPlayListPopulator::Run
{
    // The lines read the file in one transaction of their connection's,
    // which a commit of the library's connection would wait for until they
    // end, the window with it: what is asked for meanwhile is committed
    // with the run's end instead (a statistics list takes milliseconds).
    explicit Run(MediaDatabase *database) : commitHold(database, MediaDatabase::CommitHold::Reader)
    {
    }

    MediaDatabase::CommitHold commitHold;
    QStringList input;
    QString fileName;
    RunScope scope;
    // The table's rows when the run starts; the rows the lines leave once
    // changed is set.
    TableRows rows;
    // Whether rows was read on the library's connection, which had written
    // rows not committed yet; else the worker reads them from the file.
    bool rowsRead = false;
    // Rows of the table with values that are not whole numbers, not read
    // into rows: when the lines run to their end, the table is written anew
    // without them even if the lines left the other rows as they were.
    size_t rowsLeftOut = 0;
    bool changed = false;
    std::thread worker;
    // The worker's connection while it is open; guarded by runsMutex.
    sqlite3 *db = nullptr;

    void runLines();
    void runLinesOn(sqlite3 *db);
    // Logs why the run stopped: at which line, how many were not run.
    void reportStop(qsizetype lastLine, bool lineStopped, qsizetype linesNotRun) const;
    // Makes the playlist's table on the worker's connection, with the rows
    // of the run's start; false when it could not.
    bool copyTable(sqlite3 *db);
};

namespace {

// The runs going on, for stopRunningLines().
QMutex runsMutex;
QList<SQLPlayListPopulator::Run *> runs;

} // namespace

void SQLPlayListPopulator::Run::runLines()
{
    // A run that starts once the program is quitting (its refresh came
    // after the window closed) opens nothing: the program would wait for it.
    if (scope.quitting()) {
        if (input.size() > 1)
            qWarning("The SQL lines of playlist %s were not run: the player is quitting",
                     scope.table.constData());
        return;
    }
    sqlite3 *connection = nullptr;
    // Read-only: whatever the lines do, they cannot write the library. No
    // mutex: only this thread uses the connection; sqlite3_interrupt(), the
    // one call from elsewhere, takes none.
    const QByteArray name = QDir::toNativeSeparators(fileName).toUtf8();
    if (sqlite3_open_v2(name.constData(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        qWarning("The SQL lines of playlist %s cannot run: %s", scope.table.constData(),
                 connection ? sqlite3_errmsg(connection) : "no connection to the media database");
        sqlite3_close_v2(connection);
        return;
    }
    {
        QMutexLocker locker(&runsMutex);
        db = connection;
    }
    runLinesOn(connection);
    {
        QMutexLocker locker(&runsMutex);
        db = nullptr;
    }
    sqlite3_close_v2(connection);
}

bool SQLPlayListPopulator::Run::copyTable(sqlite3 *db)
{
    // STRICT: a value that is not a whole number fails its statement there
    // and then, however it was made, and never takes room in the table.
    if (!execute(db,
                 "CREATE TEMP TABLE " + quotedTable(scope)
                         + " (idx INTEGER, playlist_id INTEGER PRIMARY KEY, media_id INTEGER) "
                           "STRICT;"))
        return false;
    // One transaction: a commit per row would cost more than the rows.
    if (!execute(db, "BEGIN;"))
        return false;
    if (rowsRead) {
        if (!rows.write(db, insertRows("temp", scope)))
            return false;
    } else {
        // The rows as they are in the file; the read and the copy see the
        // same ones. Without them the lines start from an empty table.
        const size_t count = countRows(db, "main", scope);
        if (!rows.read(db, selectRows("main", scope), count)) {
            qWarning("The rows of playlist %s cannot be read: %s", scope.table.constData(),
                     sqlite3_errmsg(db));
            rows.clear();
        } else {
            if (count > rows.rowCount())
                rowsLeftOut = count - rows.rowCount();
            if (!rows.write(db, insertRows("temp", scope)))
                return false;
        }
    }
    if (rowsLeftOut > 0)
        qWarning("Rows of playlist %s that hold a value that is not a whole number are left "
                 "out: %zu",
                 scope.table.constData(), rowsLeftOut);
    return execute(db, "COMMIT;");
}

void SQLPlayListPopulator::Run::runLinesOn(sqlite3 *db)
{
    scope.run.start();
    // No SQL text may corrupt a file's structure or reach another file.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maximumValueBytes);
    GuardedPrintf guardedPrintf(maximumValueBytes);
    scope.line.start();
    sqlite3_busy_handler(db, waitForFile, &scope);
    sqlite3_create_function_v2(db, rowAddedFunction, 0, SQLITE_UTF8, &scope, rowAdded, nullptr,
                               nullptr, nullptr);
    if (!guardedPrintf.install(db) || (scope.hasTable && !copyTable(db))) {
        if (scope.stop != RunStop::None)
            reportStop(0, false, input.size() - 1);
        else
            qWarning("The SQL lines of playlist %s cannot run: %s", scope.table.constData(),
                     sqlite3_errmsg(db));
        if (!sqlite3_get_autocommit(db))
            execute(db, "ROLLBACK;");
        return;
    }
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(db);

    const SoftHeapLimit heapLimit;
    execute(db, "BEGIN;");
    bool rowLimitArmed = false;
    // The first line names the populator class and is never run.
    qsizetype i = 1;
    // The line that ran when the run had to stop, and whether it was cut
    // short.
    qsizetype lastLine = 0;
    bool lineStopped = false;
    for (; i < input.size() && !scope.mustStop(); ++i) {
        const QString &line = input.at(i);
        if (!rowLimitArmed && scope.hasTable)
            rowLimitArmed = armRowLimit(db, scope);
        scope.outOfTime = false;
        // Only the line itself runs under the guards: the run's own
        // statements are neither refused nor stopped nor counted.
        sqlite3_set_authorizer(db, authorizeLine, &scope);
        sqlite3_update_hook(db, rowWritten, &scope);
        scope.line.start();
        sqlite3_progress_handler(db, progressSteps, checkLine, &scope);
        const int result = sqlite3_exec(db, line.toUtf8().constData(), nullptr, nullptr, nullptr);
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        sqlite3_update_hook(db, nullptr, nullptr);
        sqlite3_set_authorizer(db, nullptr, nullptr);
        // A line that took the run past its time, bytes or rows ends it,
        // whether the line was stopped or came to its end first.
        if (scope.mustStop()) {
            lastLine = i++;
            lineStopped = result != SQLITE_OK;
            break;
        }
        QString reason;
        if (result != SQLITE_OK) {
            if (scope.outOfTime)
                reason = QStringLiteral("it ran longer than its time limit of %1 ms")
                                 .arg(scope.lineTimeLimitMs);
            else
                reason = message;
        }
        // A stopped statement that wrote ends the open transaction; the run
        // goes on in a new one.
        if (sqlite3_get_autocommit(db)) {
            reason += QStringLiteral("; what the lines before it changed was undone");
            execute(db, "BEGIN;");
            rowLimitArmed = false;
        }
        if (!reason.isEmpty()) {
            qWarning("The SQL line \"%s\" of playlist %s failed: %s", qUtf8Printable(line),
                     scope.table.constData(), qUtf8Printable(reason));
        }
    }
    if (scope.stop != RunStop::None) {
        // What the lines did so far is not the playlist: its rows stay as
        // they were.
        reportStop(lastLine, lineStopped, input.size() - i);
        if (!sqlite3_get_autocommit(db))
            execute(db, "ROLLBACK;");
        return;
    }
    if (rowLimitArmed)
        disarmRowLimit(db);
    execute(db, "COMMIT;");
    if (scope.hasTable && (sqlite3_total_changes64(db) != changesBefore || rowsLeftOut > 0)) {
        // The rows handed back are all written again, on the GUI thread:
        // rows kept from earlier runs count there too. This also keeps that
        // write short.
        if (qint64(countRows(db, "temp", scope)) * bytesPerRow > scope.byteLimit) {
            scope.stop = RunStop::OverBytes;
            reportStop(input.size() - 1, false, 0);
            return;
        }
        TableRows after;
        if (!after.read(db, selectRows("temp", scope), rows.rowCount())) {
            qWarning("The rows of the SQL lines of playlist %s cannot be read: %s",
                     scope.table.constData(), sqlite3_errmsg(db));
        } else if (rowsLeftOut > 0 || !(after == rows)) {
            // Lines that put back the rows they found, as a refresh of an
            // unchanged collection does, leave the table as it is.
            rows.swap(after);
            changed = true;
        }
    }
}

void SQLPlayListPopulator::Run::reportStop(qsizetype lastLine, bool lineStopped,
                                           qsizetype linesNotRun) const
{
    const char *table = scope.table.constData();
    if (scope.stop == RunStop::Quit) {
        if (lineStopped)
            qWarning("The SQL line \"%s\" of playlist %s failed: the player is quitting",
                     qUtf8Printable(input.at(lastLine)), table);
        else if (linesNotRun > 0)
            qWarning("%lld SQL lines of playlist %s were not run: the player is quitting",
                     static_cast<long long>(linesNotRun), table);
        return;
    }
    const QByteArray at = lastLine > 0 ? " at the line \"" + input.at(lastLine).toUtf8() + '"'
                                       : QByteArray(" before their first line");
    if (scope.stop == RunStop::OutOfTime) {
        qWarning("The SQL lines of playlist %s were stopped%s: together they ran longer than "
                 "the run's time limit of %d ms; the playlist keeps its rows",
                 table, at.constData(), scope.runTimeLimitMs);
    } else if (scope.stop == RunStop::OverBytes) {
        qWarning("The SQL lines of playlist %s were stopped%s: they wrote more than the run's "
                 "limit of %lld bytes to its table; the playlist keeps its rows",
                 table, at.constData(), static_cast<long long>(scope.byteLimit));
    } else if (scope.stop == RunStop::OverRows) {
        qWarning("The SQL lines of playlist %s were stopped%s: they added more than the run's "
                 "limit of %d rows to its table; the playlist keeps its rows",
                 table, at.constData(), scope.rowLimit);
    }
}

SQLPlayListPopulator::SQLPlayListPopulator(PlayList *playList) : AbstractPlayListPopulator(playList)
{
}

SQLPlayListPopulator::~SQLPlayListPopulator()
{
    // The run ends as it would have: its rows go into the table and the
    // update is closed, unheard by the playlist that is going.
    finishRun();
}

QString SQLPlayListPopulator::name() const
{
    return QStringLiteral("SQL");
}

QString SQLPlayListPopulator::lineTimeLimitKey()
{
    return QStringLiteral("playlists/sqlLineTimeLimitMs");
}

QString SQLPlayListPopulator::runTimeLimitKey()
{
    return QStringLiteral("playlists/sqlRunTimeLimitMs");
}

QString SQLPlayListPopulator::runByteLimitKey()
{
    return QStringLiteral("playlists/sqlRunByteLimit");
}

QString SQLPlayListPopulator::rowLimitKey()
{
    return QStringLiteral("playlists/sqlRowLimit");
}

void SQLPlayListPopulator::requestQuit()
{
    quitRequested.store(true, std::memory_order_relaxed);
}

void SQLPlayListPopulator::clearQuitRequest()
{
    quitRequested.store(false, std::memory_order_relaxed);
}

void SQLPlayListPopulator::stopRunningLines()
{
    QMutexLocker locker(&runsMutex);
    for (Run *run : std::as_const(runs)) {
        run->scope.stopped.store(true, std::memory_order_relaxed);
        // Also ends what the progress handler does not see, such as a sort.
        if (run->db)
            sqlite3_interrupt(run->db);
    }
}

bool SQLPlayListPopulator::interpret(const QStringList &input, bool forceUpdate)
{
    Q_UNUSED(forceUpdate);
    if (repopulating())
        return false;

    lockUpdates();
    MediaDatabase *database = mediaDatabase();
    run_ = std::make_unique<Run>(database);
    Run *run = run_.get();
    run->input = input;
    run->fileName = database->fileName();
    run->scope.table = playList()->identifier().toUtf8();
    run->scope.hasTable = playList()->hasOwnTable();
    run->scope.lineTimeLimitMs = readSetting(lineTimeLimitKey(), DefaultLineTimeLimitMs);
    run->scope.runTimeLimitMs = readSetting(runTimeLimitKey(), DefaultRunTimeLimitMs);
    run->scope.byteLimit = readSetting(runByteLimitKey(), DefaultRunByteLimit);
    run->scope.rowLimit = readSetting(rowLimitKey(), DefaultRowLimit);
    if (run->scope.hasTable) {
        // The rows as this connection sees them, changes of the open update
        // included: when it has written any, they are read here, as only
        // this connection sees them. Else the worker reads the same rows from
        // the file, and this thread goes on at once.
        QMutexLocker locker(database->mutex());
        if (sqlite3_txn_state(database->db(), "main") == SQLITE_TXN_WRITE) {
            run->rowsRead = true;
            const size_t count = countRows(database->db(), "main", run->scope);
            if (!run->rows.read(database->db(), selectRows("main", run->scope), count))
                qWarning("The rows of playlist %s cannot be read: %s", run->scope.table.constData(),
                         sqlite3_errmsg(database->db()));
            else if (count > run->rows.rowCount())
                run->rowsLeftOut = count - run->rows.rowCount();
        }
    }
    {
        QMutexLocker locker(&runsMutex);
        runs.append(run);
        if (quitRequested.load())
            run->scope.stopped.store(true);
    }
    run->worker = std::thread([this, run] {
        run->runLines();
        QMetaObject::invokeMethod(
                this, [this] { finishRun(); }, Qt::QueuedConnection);
    });
    return true;
}

namespace {

// What the window says about a run that was stopped at a limit; nothing for
// one that was not, or was stopped because the program quits.
QString stopMessage(const PlayList &playList, const RunScope &scope)
{
    QString name = playList.displayName();
    if (name.isEmpty())
        name = playList.identifier();
    switch (scope.stop) {
    case RunStop::OutOfTime:
        return SQLPlayListPopulator::
                tr("The playlist “%1” was not updated: its SQL lines ran longer than the %2 s they "
                   "may take together. It keeps the tracks it had.")
                        .arg(name, QLocale().toString(scope.runTimeLimitMs / 1000.0, 'g', 3));
    case RunStop::OverBytes:
        return SQLPlayListPopulator::
                tr("The playlist “%1” was not updated: its SQL lines wrote more than the %2 they "
                   "may write to it. It keeps the tracks it had.")
                        .arg(name, QLocale().formattedDataSize(scope.byteLimit));
    case RunStop::OverRows:
        return SQLPlayListPopulator::
                tr("The playlist “%1” was not updated: its SQL lines added more than the %2 rows "
                   "they may add to it. It keeps the tracks it had.")
                        .arg(name, QLocale().toString(scope.rowLimit));
    case RunStop::None:
    case RunStop::Quit:
        break;
    }
    return QString();
}

} // namespace

void SQLPlayListPopulator::writeRunResult(Run &run)
{
    MediaDatabase *database = mediaDatabase();
    if (run.changed) {
        QMutexLocker locker(database->mutex());
        sqlite3 *db = database->db();
        if (!execute(db, "DELETE FROM main." + quotedTable(run.scope) + ';')
            || !run.rows.write(db, insertRows("main", run.scope))) {
            qWarning("The rows of the SQL lines of playlist %s cannot be written: %s",
                     run.scope.table.constData(), sqlite3_errmsg(db));
            // A full disk may have ended the transaction of the playlist's
            // update: it is given up as after any write that failed, rather
            // than found missing by the update's commit.
            database->checkWrite(sqlite3_extended_errcode(db));
        }
    }
    for (qsizetype i = 1; i < run.input.size(); ++i)
        database->traceSQL(run.input.at(i));
    // A trigger that outlived its script would run on every later change of
    // the table, under no authorizer at all.
    playList()->dropTableTriggers();
}

void SQLPlayListPopulator::finishRun()
{
    if (!run_)
        return;
    if (run_->worker.joinable())
        run_->worker.join();
    {
        QMutexLocker locker(&runsMutex);
        runs.removeAll(run_.get());
    }
    QString message;
    {
        // The run, and its hold on the library's commits, end with this
        // block, before the update is closed.
        const std::unique_ptr<Run> run = std::move(run_);
        writeRunResult(*run);
        message = stopMessage(*playList(), run->scope);
    }
    unlockUpdates();
    if (!message.isEmpty())
        emit populationStopped(message);
    emit populationCompleted();
}
