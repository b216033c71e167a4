/*
 * Ties a populator to its playlist, which owns it as QObject parent and supplies the media
 * database, and routes the database's statement signals to overridable slots. The update-lock
 * hooks open and close a nested database update around the busy flag, emitting
 * repopulatingChanged() only when the flag actually flips.
 */
#include "populators/abstractplaylistpopulator.h"

#include "debugtrace.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"

AbstractPlayListPopulator::AbstractPlayListPopulator(PlayList *playList)
    : QObject(playList), playList_(playList)
{
    connect(mediaDatabase(), &MediaDatabase::preparingStatements, this,
            &AbstractPlayListPopulator::mediaDatabasePreparingStatements);
    connect(mediaDatabase(), &MediaDatabase::finalizingStatements, this,
            &AbstractPlayListPopulator::mediaDatabaseFinalizingStatements);
}

AbstractPlayListPopulator::~AbstractPlayListPopulator()
{
    DEBUG_SCOPE();
}

MediaDatabase *AbstractPlayListPopulator::mediaDatabase() const
{
    return playList_->mediaDatabase();
}

void AbstractPlayListPopulator::abort() { }

void AbstractPlayListPopulator::mediaDatabasePreparingStatements(sqlite3 *db)
{
    Q_UNUSED(db);
}

void AbstractPlayListPopulator::mediaDatabaseFinalizingStatements(sqlite3 *db)
{
    Q_UNUSED(db);
}

void AbstractPlayListPopulator::startingUpdate()
{
    mediaDatabase()->beginUpdate();
    if (!repopulating_) {
        repopulating_ = true;
        emit repopulatingChanged();
    }
}

void AbstractPlayListPopulator::finishUpdate()
{
    if (repopulating_) {
        repopulating_ = false;
        emit repopulatingChanged();
    }
    // Closed only after the flag is cleared, so the idle signal is emitted while the nested update
    // is still open.
    mediaDatabase()->endUpdate();
}
