#include "populators/sqlplaylistpopulator.h"

#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "populators/playlistpopulatorregistry.h"
#include "settingsgroup.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSettings>

#include <sqlite3.h>

#include <atomic>

REGISTER_PLAYLIST_POPULATOR(SQLPlayListPopulator, "SQL")

namespace {

// A value longer than this fails its statement ("string or blob too big"):
// no playlist needs a longer text, and a line cannot fill the memory with one.
const int maximumValueBytes = 4 * 1024 * 1024;
// While the lines run SQLite gives back cache memory beyond this.
const qint64 softHeapLimitBytes = 64 * 1024 * 1024;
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

// What the lines of one run may touch, and how far they may go: the
// playlist's own table, and nothing when the playlist has no table of its
// own; a time per line and a number of rows added in the whole run.
struct RunScope
{
    QByteArray table;
    bool hasTable = false;
    int lineTimeLimitMs = 0;
    int rowLimit = 0;
    int rowsAdded = 0;
    // Rows refused by the limit, over the whole run.
    int rowsRefused = 0;
    bool outOfTime = false;
    QElapsedTimer line;

    bool isOwnTable(const char *name) const
    {
        return hasTable && name && qstricmp(name, table.constData()) == 0;
    }
};

// The run in progress; runs take place on the GUI thread only, one at a time.
RunScope *currentRun = nullptr;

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

// Stops a line that has run out of its time, and every line once the
// program is asked to quit. Stopping a statement that writes makes SQLite
// undo the whole open transaction; interpret() opens it again.
int checkLine(void *scope)
{
    RunScope *run = static_cast<RunScope *>(scope);
    if (quitRequested.load(std::memory_order_relaxed))
        return 1;
    if (run->line.elapsed() > run->lineTimeLimitMs) {
        run->outOfTime = true;
        return 1;
    }
    return 0;
}

// Called by the row guard before each row the lines insert into the
// playlist's table: true once the run has added all the rows it may.
void rowAdded(sqlite3_context *context, int, sqlite3_value **)
{
    RunScope *run = currentRun;
    bool over = false;
    if (run) {
        over = run->rowsAdded >= run->rowLimit;
        if (over)
            ++run->rowsRefused;
        else
            ++run->rowsAdded;
    }
    sqlite3_result_int(context, over ? 1 : 0);
}

bool execute(sqlite3 *db, const QByteArray &sql)
{
    return sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Puts the row guard on the playlist's table: a temporary trigger that ends
// an insert statement (keeping the rows it added before) when the run has
// added its share of rows. It goes with the transaction when SQLite undoes
// that, and at the end of the run.
bool armRowLimit(sqlite3 *db, const RunScope &run)
{
    sqlite3_stmt *probe = nullptr;
    const QByteArray call = QByteArray("SELECT ") + rowAddedFunction + "();";
    if (sqlite3_prepare_v2(db, call.constData(), -1, &probe, nullptr) != SQLITE_OK)
        sqlite3_create_function_v2(db, rowAddedFunction, 0, SQLITE_UTF8, nullptr, rowAdded, nullptr,
                                   nullptr, nullptr);
    sqlite3_finalize(probe);
    const QByteArray table = MediaDatabase::escapeString(QString::fromUtf8(run.table)).toUtf8();
    return execute(db,
                   QByteArray("CREATE TEMP TRIGGER IF NOT EXISTS ") + rowLimitTrigger
                           + " BEFORE INSERT ON main.\"" + table + "\" WHEN " + rowAddedFunction
                           + "() BEGIN SELECT RAISE(FAIL, 'row limit'); END;");
}

void disarmRowLimit(sqlite3 *db)
{
    execute(db, QByteArray("DROP TRIGGER IF EXISTS temp.") + rowLimitTrigger + ";");
}

} // namespace

SQLPlayListPopulator::SQLPlayListPopulator(PlayList *playList) : AbstractPlayListPopulator(playList)
{
}

QString SQLPlayListPopulator::name() const
{
    return QStringLiteral("SQL");
}

QString SQLPlayListPopulator::lineTimeLimitKey()
{
    return QStringLiteral("playlists/sqlLineTimeLimitMs");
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

bool SQLPlayListPopulator::interpret(const QStringList &input, bool forceUpdate)
{
    Q_UNUSED(forceUpdate);
    if (repopulating())
        return false;

    lockUpdates();
    MediaDatabase *database = mediaDatabase();
    RunScope scope;
    scope.table = playList()->identifier().toUtf8();
    scope.hasTable = playList()->hasOwnTable();
    scope.lineTimeLimitMs = readSetting(lineTimeLimitKey(), DefaultLineTimeLimitMs);
    scope.rowLimit = readSetting(rowLimitKey(), DefaultRowLimit);
    {
        // The authorizer, the limits and the progress handler are the
        // connection's: no other statement of the library may run under
        // them, so the run holds the database, and gives them back after.
        QMutexLocker locker(database->mutex());
        sqlite3 *db = database->db();
        const int previousLength = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maximumValueBytes);
        const sqlite3_int64 previousSoftHeapLimit = sqlite3_soft_heap_limit64(softHeapLimitBytes);
        RunScope *const outerRun = currentRun;
        currentRun = &scope;
        bool rowLimitArmed = false;
        // The first line names the populator class and is never run.
        for (qsizetype i = 1; i < input.size() && !quitRequested.load(); ++i) {
            const QString &line = input.at(i);
            if (!rowLimitArmed && scope.hasTable)
                rowLimitArmed = armRowLimit(db, scope);
            const int refusedBefore = scope.rowsRefused;
            scope.outOfTime = false;
            // Only the line itself runs under the guards: the run's own
            // statements are neither refused nor stopped.
            sqlite3_set_authorizer(db, authorizeLine, &scope);
            scope.line.start();
            sqlite3_progress_handler(db, progressSteps, checkLine, &scope);
            const int result =
                    sqlite3_exec(db, line.toUtf8().constData(), nullptr, nullptr, nullptr);
            const QString message = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_progress_handler(db, 0, nullptr, nullptr);
            sqlite3_set_authorizer(db, nullptr, nullptr);
            QString reason;
            if (result != SQLITE_OK) {
                if (scope.outOfTime)
                    reason = QStringLiteral("it ran longer than its time limit of %1 ms")
                                     .arg(scope.lineTimeLimitMs);
                else if (quitRequested.load())
                    reason = QStringLiteral("the player is quitting");
                else if (scope.rowsRefused != refusedBefore)
                    reason = QStringLiteral("the run reached its limit of %1 added rows")
                                     .arg(scope.rowLimit);
                else
                    reason = message;
            }
            // A stopped statement that wrote ends the open transaction; the
            // library's update goes on in a new one.
            if (database->inTransaction() && sqlite3_get_autocommit(db)) {
                reason += QStringLiteral("; what the lines before it changed was undone");
                execute(db, "BEGIN;");
                rowLimitArmed = false;
            }
            if (!reason.isEmpty()) {
                qWarning("The SQL line \"%s\" of playlist %s failed: %s", qUtf8Printable(line),
                         scope.table.constData(), qUtf8Printable(reason));
            }
            database->traceSQL(line);
        }
        if (rowLimitArmed)
            disarmRowLimit(db);
        currentRun = outerRun;
        sqlite3_soft_heap_limit64(previousSoftHeapLimit);
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, previousLength);
    }
    // A trigger that outlived its script would run on every later change of
    // the table, under no authorizer at all.
    playList()->dropTableTriggers();
    unlockUpdates();
    emit populationCompleted();
    return true;
}
