#include "sqlplaylistpopulator.h"

#include "mediadatabase.h"
#include "playlistpopulatorregistry.h"

#include <sqlite3.h>

REGISTER_PLAYLIST_POPULATOR(SQLPlayListPopulator, "SQL")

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
    // The first line names the populator class and is never run. The others
    // are the user's own SQL: running it as written is this populator's job.
    for (qsizetype i = 1; i < input.size(); ++i) {
        const QString &line = input.at(i);
        sqlite3_exec(database->db(), line.toUtf8().constData(), nullptr, nullptr, nullptr);
        database->traceSQL(line);
    }
    unlockUpdates();
    emit populationCompleted();
    return true;
}
