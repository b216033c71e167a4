#include "sqlplaylistpopulator.h"

#include "mediadatabase.h"
#include "playlist.h"
#include "playlistpopulatorregistry.h"

#include <QMutexLocker>

#include <sqlite3.h>

REGISTER_PLAYLIST_POPULATOR(SQLPlayListPopulator, "SQL")

namespace {

// What the lines of one run may touch: the playlist's own table, and nothing
// when the playlist has no table of its own.
struct RunScope
{
    QByteArray table;
    bool hasTable = false;

    bool isOwnTable(const char *name) const
    {
        return hasTable && name && qstricmp(name, table.constData()) == 0;
    }
};

bool isFileFunction(const char *name)
{
    for (const char *function : { "load_extension", "readfile", "writefile", "edit", "fsdir",
                                  "lsdir", "fts3_tokenizer" }) {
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
    Q_UNUSED(trigger);
    const RunScope *run = static_cast<const RunScope *>(scope);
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
        return run->isOwnTable(second) ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY;
    }
}

} // namespace

SQLPlayListPopulator::SQLPlayListPopulator(PlayList *playList) : AbstractPlayListPopulator(playList)
{
}

QString SQLPlayListPopulator::name() const
{
    return QStringLiteral("SQL");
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
    {
        // The authorizer is the connection's: no other statement of the
        // library may be prepared under it, so the run holds the database.
        QMutexLocker locker(database->mutex());
        sqlite3 *db = database->db();
        sqlite3_set_authorizer(db, authorizeLine, &scope);
        // The first line names the populator class and is never run.
        for (qsizetype i = 1; i < input.size(); ++i) {
            const QString &line = input.at(i);
            if (sqlite3_exec(db, line.toUtf8().constData(), nullptr, nullptr, nullptr)
                != SQLITE_OK) {
                qWarning("The SQL line \"%s\" of playlist %s failed: %s", qUtf8Printable(line),
                         scope.table.constData(), sqlite3_errmsg(db));
            }
            database->traceSQL(line);
        }
        sqlite3_set_authorizer(db, nullptr, nullptr);
    }
    // A trigger that outlived its script would run on every later change of
    // the table, under no authorizer at all.
    playList()->dropTableTriggers();
    unlockUpdates();
    emit populationCompleted();
    return true;
}
