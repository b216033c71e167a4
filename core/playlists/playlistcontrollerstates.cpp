// The playlist controller's default playlists with their built-in scripts,
// and what it keeps across runs: the tables "playlists" and "aspects" and
// the session states of every playlist and aspect.

#include "playlists/playlistcontroller.h"

#include "mediadatabase.h"
#include "playback/playbackcontroller.h"
#include "aspects/playlistaspect.h"

#include <QMutexLocker>
#include <QTimer>

#include <functional>

#include <sqlite3.h>

namespace {

QString columnText(sqlite3_stmt *stmt, int column)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

void bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

sqlite3_stmt *prepare(MediaDatabase *database, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(database->db(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

bool execute(MediaDatabase *database, const QByteArray &sql)
{
    return database->checkWrite(
            sqlite3_exec(database->db(), sql.constData(), nullptr, nullptr, nullptr));
}

// Replaces the rows of one of the controller's tables with rows rows, each
// bound by bindRow, inside the caller's update and with the database's mutex
// held. The table is emptied when it has exactly these columns ("name TYPE",
// in order), else made anew with createSql: saves come soon after every
// change of the playlists, and a change of the schema would have every
// prepared statement of the connection prepared again, a scan's among them.
// Every write is checked and the first that fails ends it, false: what
// follows would otherwise run in the transaction that replaces a lost one,
// and put rows into the table as it was before.
bool replaceRows(MediaDatabase *database, const char *table, const QStringList &columns,
                 const char *createSql, const char *insertSql, qsizetype rows,
                 const std::function<void(sqlite3_stmt *, qsizetype)> &bindRow)
{
    QStringList found;
    if (sqlite3_stmt *stmt = prepare(database,
                                     "SELECT name, type FROM pragma_table_info(?1, 'main') "
                                     "ORDER BY cid;")) {
        sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            found.append(columnText(stmt, 0) + QLatin1Char(' ') + columnText(stmt, 1));
        sqlite3_finalize(stmt);
    }
    const bool emptied = found == columns
            ? execute(database, QByteArrayLiteral("DELETE FROM ") + table + ';')
            : execute(database, QByteArrayLiteral("DROP TABLE IF EXISTS ") + table + ';')
                    && execute(database, createSql);
    if (!emptied)
        return false;
    sqlite3_stmt *stmt = nullptr;
    bool written =
            database->checkWrite(sqlite3_prepare_v2(database->db(), insertSql, -1, &stmt, nullptr));
    for (qsizetype row = 0; written && row < rows; ++row) {
        bindRow(stmt, row);
        written = database->checkWrite(sqlite3_step(stmt));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return written;
}

// The playback controller's entries. Playlists made from display names have
// identifiers of lower-case letters, digits and "_", and extension
// identifiers begin with one, so this name meets neither.
QString playbackStateID()
{
    return QStringLiteral("PlaybackController");
}

} // namespace

QStringList PlayListController::dynamicPlayListScript(const QString &tableName,
                                                      const QString &detail)
{
    // The SQL populator runs these under an authorizer that lets a script
    // write only its own playlist's table and triggers on it: the trigger
    // numbers the rows as they come, and goes again before the script ends.
    // Names are quoted, so that any identifier works as a table name.
    QStringList lines{
        QStringLiteral("#!SQL"),
        QStringLiteral("CREATE TRIGGER \"trg_<TABLENAME>\" AFTER INSERT ON \"<TABLENAME>\" BEGIN "
                       "      UPDATE \"<TABLENAME>\"       SET idx = (SELECT MAX(idx) + 1 FROM "
                       "\"<TABLENAME>\")       WHERE media_id = NEW.media_id; END;"),
        QStringLiteral("DELETE FROM \"<TABLENAME>\";"),
        // Only what the music collection lists: the media table also keeps
        // the rows of folders taken out of it (their play counts come back
        // with them) and of files it leaves out as no audio.
        QStringLiteral("INSERT INTO \"<TABLENAME>\" SELECT 0 as idx, media_id as playlist_id, "
                       "media_id FROM media WHERE <DETAIL> IS NOT NULL AND <DETAIL> IS NOT 0 "
                       "AND media_id IN (SELECT media_id FROM \"playlist\") "
                       "ORDER BY <DETAIL> DESC LIMIT 100;"),
        QStringLiteral("DROP TRIGGER \"trg_<TABLENAME>\";"),
    };
    const QString escapedTable = MediaDatabase::escapeString(tableName);
    for (QString &line : lines) {
        line.replace(QLatin1String("<TABLENAME>"), escapedTable);
        line.replace(QLatin1String("<DETAIL>"), detail);
    }
    return lines;
}

PlayList *PlayListController::createDefaultPlayList(const QString &name, PlayList::Type type,
                                                    const QString &displayName)
{
    PlayList *list = playList(name);
    if (!list) {
        list = createPlayList(name);
        list->setType(type);
        createDefaultAspectForPlayList(list);
    }
    list->setDisplayName(displayName);
    if (!builtInPlayListNames_.contains(name))
        builtInPlayListNames_.append(name);
    return list;
}

void PlayListController::createDefaultPlayLists()
{
    mediaDatabase_->beginUpdate();
    builtInPlayListNames_.clear();
    createDefaultPlayList(QStringLiteral("playlist"), PlayList::Dynamic, tr("Music Collection"));
    createDefaultPlayList(QStringLiteral("onthego_playlist"), PlayList::Static,
                          tr("On-The-Go Playlist"));
    playbackQueue_ = createDefaultPlayList(QStringLiteral("playback_queue"), PlayList::Static,
                                           tr("Playback Queue"));
    if (playbackController_)
        playbackController_->setPlaybackQueue(playbackQueue_.data());
    createDefaultPlayList(QStringLiteral("recently_played"), PlayList::Dynamic,
                          tr("Recently played"));
    createDefaultPlayList(QStringLiteral("recently_added"), PlayList::Dynamic,
                          tr("Recently added"));
    createDefaultPlayList(QStringLiteral("most_played"), PlayList::Dynamic, tr("Most played"));
    overrideStatesOnPlayLists();
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
}

namespace {

// The statistics playlists and the column of the media table that orders
// each.
const QList<QPair<QString, QString>> &statisticsPlayLists()
{
    static const QList<QPair<QString, QString>> statistics{
        { QStringLiteral("recently_played"), QStringLiteral("lastplay_date") },
        { QStringLiteral("recently_added"), QStringLiteral("added_date") },
        { QStringLiteral("most_played"), QStringLiteral("playcount") },
    };
    return statistics;
}

} // namespace

void PlayListController::overrideStatesOnPlayLists()
{
    for (const auto &pair : statisticsPlayLists()) {
        // Deleted by the user, or states loaded before the defaults exist:
        // createDefaultPlayLists() brings the playlist and its script back.
        if (PlayList *list = playList(pair.first))
            list->setDynPlayList(dynamicPlayListScript(pair.first, pair.second));
    }
}

void PlayListController::refreshStatisticsPlayLists()
{
    for (const auto &pair : statisticsPlayLists()) {
        PlayList *list = playList(pair.first);
        if (!list)
            continue;
        // A run that is going may have read the library before the change
        // that asks for this one: another run follows it.
        if (list->repopulating()) {
            connect(list, &PlayList::repopulationCompleted, this,
                    &PlayListController::repopulateFinishedPlayList,
                    static_cast<Qt::ConnectionType>(Qt::UniqueConnection
                                                    | Qt::SingleShotConnection));
        } else {
            list->repopulate();
        }
    }
}

void PlayListController::repopulateFinishedPlayList()
{
    if (PlayList *list = qobject_cast<PlayList *>(sender()))
        list->repopulate();
}

void PlayListController::loadAndCreatePlayLists()
{
    mediaDatabase_->beginUpdate();
    QList<QPair<QString, QString>> rows;
    {
        QMutexLocker locker(mediaDatabase_->mutex());
        sqlite3_stmt *stmt =
                prepare(mediaDatabase_, "SELECT playlist_id, display_name FROM playlists;");
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            rows.append({ columnText(stmt, 0), columnText(stmt, 1) });
        // Creating a playlist creates its table, a schema change that a
        // statement still stepping would be caught in.
        sqlite3_finalize(stmt);
    }

    for (const auto &row : rows) {
        if (playList(row.first))
            continue;
        PlayList *list = createPlayList(row.first);
        if (!list)
            continue;
        list->setDisplayName(row.second);
        loadAndCreatePlayListAspects(list);
    }
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
}

void PlayListController::loadAndCreatePlayListAspects(PlayList *playList)
{
    if (!playList)
        return;
    mediaDatabase_->beginUpdate();
    // "=", not LIKE: a "_" in an identifier would match any character and
    // hand this playlist the views of another.
    QList<QPair<QString, QString>> rows;
    {
        // Not held while the views are made: a search filter's index
        // manager must not be taken with the database's mutex held.
        QMutexLocker locker(mediaDatabase_->mutex());
        sqlite3_stmt *stmt =
                prepare(mediaDatabase_,
                        "SELECT aspect_name, display_name FROM aspects WHERE playlist_id = ?1;");
        if (stmt) {
            bindText(stmt, 1, playList->identifier());
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows.append({ columnText(stmt, 0), columnText(stmt, 1) });
        }
        sqlite3_finalize(stmt);
    }

    int created = 0;
    for (const auto &row : rows) {
        if (createDefaultAspectForPlayList(playList, row.first, row.second))
            ++created;
    }
    if (created == 0)
        createDefaultAspectForPlayList(playList);
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
}

bool PlayListController::savePlayLists()
{
    QMutexLocker locker(mediaDatabase_->mutex());
    const quint64 lostBefore = mediaDatabase_->lostTransactions();
    mediaDatabase_->beginUpdate();
    const bool written =
            replaceRows(mediaDatabase_, "playlists",
                        { QStringLiteral("playlist_id TEXT"), QStringLiteral("display_name TEXT") },
                        "CREATE TABLE playlists (\n  playlist_id TEXT,\n  display_name TEXT\n);\n",
                        "INSERT INTO playlists VALUES (?, ?);", playLists_.size(),
                        [this](sqlite3_stmt *stmt, qsizetype row) {
                            const PlayList *list = playLists_.at(row);
                            bindText(stmt, 1, list->identifier());
                            bindText(stmt, 2, list->displayName());
                        });
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
    return written && mediaDatabase_->lostTransactions() == lostBefore;
}

bool PlayListController::savePlayListAspects()
{
    QMutexLocker locker(mediaDatabase_->mutex());
    const quint64 lostBefore = mediaDatabase_->lostTransactions();
    mediaDatabase_->beginUpdate();
    const bool written = replaceRows(
            mediaDatabase_, "aspects",
            { QStringLiteral("playlist_id TEXT"), QStringLiteral("aspect_name TEXT"),
              QStringLiteral("aspect_prefix TEXT"), QStringLiteral("display_name TEXT") },
            "CREATE TABLE aspects (\n  playlist_id TEXT,\n  aspect_name TEXT,\n  aspect_prefix "
            "TEXT,\n  display_name TEXT\n);\n",
            "INSERT INTO aspects VALUES (?, ?, ?, ?);", playListAspects_.size(),
            [this](sqlite3_stmt *stmt, qsizetype row) {
                const PlayListAspect *aspect = playListAspects_.at(row);
                bindText(stmt, 1, aspect->playList()->identifier());
                bindText(stmt, 2, aspect->name());
                bindText(stmt, 3, aspect->prefix());
                bindText(stmt, 4, aspect->displayName());
            });
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
    return written && mediaDatabase_->lostTransactions() == lostBefore;
}

bool PlayListController::saveStates()
{
    const quint64 lostBefore = mediaDatabase_->lostTransactions();
    mediaDatabase_->beginUpdate();
    const auto write = [this] {
        for (PlayList *list : std::as_const(playLists_)) {
            if (!list->saveToDatabase())
                return false;
        }
        for (PlayListAspect *aspect : std::as_const(playListAspects_)) {
            if (!aspect->saveToDatabase())
                return false;
        }
        return !playbackController_
                || mediaDatabase_->saveState(playbackStateID(), playbackController_->saveState());
    };
    const bool written = write();
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
    return written && mediaDatabase_->lostTransactions() == lostBefore;
}

void PlayListController::loadStates(bool updateAllAspects)
{
    // Copies: a receiver of the signals that loading sends may delete one.
    const QList<PlayList *> playLists = playLists_;
    for (PlayList *list : playLists)
        list->loadFromDatabase();
    overrideStatesOnPlayLists();
    const QList<PlayListAspect *> aspects = playListAspects_;
    for (PlayListAspect *aspect : aspects) {
        if (updateAllAspects) {
            aspect->loadFromDatabase();
        } else {
            aspect->beginUpdate();
            aspect->loadFromDatabase();
            aspect->endUpdate();
        }
    }
    if (playbackController_) {
        QStringList entries;
        mediaDatabase_->loadState(playbackStateID(), entries);
        playbackController_->loadState(entries);
    }
    // What was loaded is in the controller now; the changes made so far (the
    // default playlists of a first start) are saved with the next.
    savesChanges_ = true;
    scheduleDueSave();
}

bool PlayListController::savePlayListsAndStatesWithoutResults()
{
    saveDue_ = false;
    saveTimer_->stop();
    const quint64 lostBefore = mediaDatabase_->lostTransactions();
    mediaDatabase_->beginUpdate();
    // The first part that fails ends the save: its transaction is given up
    // whole, and the parts after it would go into the one that replaces it.
    const bool written = savePlayLists() && savePlayListAspects() && saveStates();
    mediaDatabase_->endUpdate();
    mediaDatabase_->checkStatements();
    // Joined to a long update's transaction (a scan's), the save waits for
    // no more than the update's next whole point.
    mediaDatabase_->requestCommit();
    return written && mediaDatabase_->lostTransactions() == lostBefore;
}

bool PlayListController::savePlayListsAndStates()
{
    const quint64 lostBefore = mediaDatabase_->lostTransactions();
    if (!savePlayListsAndStatesWithoutResults())
        return false;

    // The views' results come after, in a transaction of their own: they are
    // large and can always be made again, and a disk too full to take them
    // must not take the states and playlists with them.
    mediaDatabase_->beginUpdate();
    bool resultsWritten = true;
    for (PlayListAspect *aspect : std::as_const(playListAspects_)) {
        resultsWritten = aspect->saveResultsToDatabase();
        if (!resultsWritten)
            break;
    }
    mediaDatabase_->endUpdate();
    return resultsWritten && mediaDatabase_->lostTransactions() == lostBefore;
}
