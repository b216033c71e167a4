// The playlist controller's registries: creating, naming, looking up and
// deleting playlists and aspects, and the default extension chain of a view.

#include "playlists/playlistcontroller.h"

#include "debugtrace.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "mediafunctions.h"
#include "mediangramindexmanager.h"
#include "playback/playbackcontroller.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlist_p.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>
#include <QVariantMap>

#include <sqlite3.h>

// The controller creates the media database itself, has no QObject parent for it, and deletes it
// in the destructor. The database is opened before the playback controller is made.
PlayListController::PlayListController(QObject *parent, const QString &databaseFile)
    : QObject(parent)
{
    debugPrint(QStringLiteral("Initializing MediaDatabase class..."));
    // An empty path falls back to the database file of the global configuration.
    mediaDatabase_ = new MediaDatabase(databaseFile.isEmpty()
                                               ? GlobalConfiguration::instance()->databaseFile()
                                               : databaseFile);
    mediaDatabase_->open();
    debugPrint(QStringLiteral("Done"));

    debugPrint(QStringLiteral("Initializing PlaybackController class..."));
    playbackController_ = new PlaybackController(this);
    debugPrint(QStringLiteral("Done"));

    // Not restarted by later changes: a steady stream of them cannot put the
    // save off.
    saveTimer_ = new QTimer(this);
    // Single-shot, so one timeout makes one save attempt. scheduleDueSave() starts it again only
    // while a save is still due.
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(saveDelayMs);
    connect(saveTimer_, &QTimer::timeout, this, &PlayListController::saveDueChanges);
    // A save that saveDueChanges() skipped because readers held commits is rescheduled here once
    // they let go. saveDue_ stayed set meanwhile.
    connect(mediaDatabase_, &MediaDatabase::readerHoldsReleased, this,
            &PlayListController::scheduleDueSave);
    // Any change announced as playListsChanged() marks a save as due. Renames, file names, types
    // and new or deleted playlists and aspects all reach this signal.
    connect(this, &PlayListController::playListsChanged, this, &PlayListController::changeToSave);
}

// The order matters. The playback controller goes first, then the playlists and aspects, then the
// index workers, and only then is the database flushed and deleted.
PlayListController::~PlayListController()
{
    // The playback controller holds items of the database (and may save a
    // resume position as it stops), so it goes while the database is open.
    delete playbackController_.data();
    // clear() turns saving off before it deletes anything, so the deletions do not start a save
    // during teardown.
    clear();
    // A worker still writing the search index would write into a closed
    // connection.
    MediaNGramIndexManager::shutdown(mediaDatabase_);
    mediaDatabase_->flush(false);
    delete mediaDatabase_;
}

PlaybackController *PlayListController::playbackController() const
{
    return playbackController_.data();
}

// The playlists and aspects go before the database is recreated, and the index workers are stopped
// so none writes into the old file. clear() also turns saving of changes off, and nothing here
// turns it on again.
void PlayListController::resetDatabase()
{
    clear();
    MediaNGramIndexManager::shutdown(mediaDatabase_);
    mediaDatabase_->recreateDatabase();
}

// Lower-cases, strips every character other than the ASCII letters a to z, digits and whitespace,
// collapses the whitespace and joins the words with "_". For example "My Rock & Roll 2" becomes
// "my rock  roll 2", then "my rock roll 2", then "my_rock_roll_2", and "Café" becomes "caf". A
// name made only of removed characters, such as "!!!", gives an empty string.
QString PlayListController::cleanedName(const QString &displayName)
{
    // \d and \s without Unicode properties match ASCII only: a name of
    // Arabic-Indic digits or with ideographic spaces would lose them.
    static const QRegularExpression notAllowed(QStringLiteral("[^a-z\\d\\s]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString name = displayName.toLower();
    name.remove(notAllowed);
    name = name.simplified();
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name;
}

bool PlayListController::isReservedTableName(const QString &identifier) const
{
    return ::isReservedTableName(mediaDatabase_->db(), identifier);
}

// The prefix is the playlist name, the aspect name and a trailing "_" each, so "pl_rock" and
// "main" give "pl_rock_main_". It keys playListAspectsByPrefix_.
QString PlayListController::aspectPrefix(const QString &playListName, const QString &aspectName)
{
    return playListName + QLatin1Char('_') + aspectName + QLatin1Char('_');
}

// Returns null for a name already in the registry, compared case-sensitively, or for a reserved
// table name. The new playlist is parented to the controller.
PlayList *PlayListController::createPlayList(const QString &name)
{
    if (playListsByName_.contains(name))
        return nullptr;
    // The playlist's table would be the library's own: its "clear" would
    // empty the media table.
    if (isReservedTableName(name))
        return nullptr;

    auto *playList = new PlayList(this, mediaDatabase_, name);
    // The lambda captures the pointer because by the time destroyed() fires, the PlayList part of
    // the object is already gone.
    connect(playList, &QObject::destroyed, this,
            [this, playList] { handlePlayListDestroyed(playList); });
    // Name, file name and type changes reach playListsChanged(), and through it a due save. Every
    // row change only reaches playListChanged(playList), which saves nothing.
    connect(playList, &PlayList::displayNameChanged, this, &PlayListController::playListsChanged);
    connect(playList, &PlayList::fileNameChanged, this, &PlayListController::playListsChanged);
    connect(playList, &PlayList::typeChanged, this, &PlayListController::playListsChanged);
    connect(playList, &PlayList::displayNameChanged, this,
            &PlayListController::handlePlayListChanged);
    connect(playList, &PlayList::fileNameChanged, this, &PlayListController::handlePlayListChanged);
    connect(playList, &PlayList::typeChanged, this, &PlayListController::handlePlayListChanged);
    connect(playList, &PlayList::playListChanged, this, &PlayListController::handlePlayListChanged);
    connect(playList, &PlayList::populationStopped, this, &PlayListController::populationStopped);
    // A new definition goes straight to a due save without playListsChanged(), so lists of
    // playlists are not rebuilt for it.
    connect(playList, &PlayList::dynPlayListChanged, this, &PlayListController::changeToSave);

    playLists_.append(playList);
    playListsByName_.insert(name, playList);
    emit playListsChanged();
    return playList;
}

PlayList *PlayListController::createPlayListWithDisplayName(const QString &displayName)
{
    QString newDisplayName = displayName;
    // Numbers are appended to the original name each time: "Rock" taken gives "Rock 2", then "Rock
    // 3", never "Rock 2 3".
    for (int n = 2; playListByDisplayName(newDisplayName); ++n)
        newDisplayName = displayName + QString::asprintf(" %d", n);

    // Different display names can clean to one table name, for example "Rock!" and "Rock", so the
    // table name needs a loop of its own.
    const QString name = cleanedName(newDisplayName);
    QString newName = QStringLiteral("pl_") + name;
    // The fallback drops the "pl_" prefix. If "pl_rock" is taken, the candidates are "rock_1",
    // "rock_2" and so on, each also checked against the reserved names.
    for (int n = 1; playList(newName) || isReservedTableName(newName); ++n)
        newName = name + QString::asprintf("_%d", n);

    debugPrint(QString::asprintf("displayName: %s, newDisplayName: %s, playListName: %s, "
                                 "newPlayListName: %s",
                                 qPrintable(displayName), qPrintable(newDisplayName),
                                 qPrintable(name), qPrintable(newName)));

    // Both loops already exclude the names createPlayList() refuses. The display name is set only
    // after the playlist exists.
    PlayList *playList = createPlayList(newName);
    if (playList)
        playList->setDisplayName(newDisplayName);
    return playList;
}

PlayList *PlayListController::createPlayListFromFile(const QString &fileName)
{
    // Only an existing regular file is accepted. A folder or a missing path gives null before any
    // playlist is made.
    const QFileInfo file(fileName);
    if (!file.isFile())
        return nullptr;
    // QFileInfo::baseName() stops at the first dot, so "Party.Mix.m3u" gives the display name
    // "Party".
    PlayList *playList = createPlayListWithDisplayName(file.baseName());
    // The result of loadFromFile() is not checked. A file that cannot be read still leaves a new,
    // empty playlist.
    if (playList)
        playList->loadFromFile(fileName);
    return playList;
}

bool PlayListController::deletePlayList(const QString &name)
{
    PlayList *playList = playListsByName_.value(name);
    if (!playList)
        return false;
    // Both values are read before the delete, because the object is gone after it.
    const QString identifier = playList->identifier();
    // A playlist without a table of its own must not drop the table it names.
    const bool hasOwnTable = playList->hasOwnTable();
    // The delete fires destroyed(), which takes the playlist out of playLists_ and
    // playListsByName_. The saves below therefore no longer list it.
    delete playList;
    emit playListsChanged();

    // The table and the playlist's entry in the stored lists go together: a
    // kill between the two would bring the playlist back, empty. The update's
    // commit also waits for other connections that read the library (an SQL
    // playlist's lines, the player core of the engine benchmark, another
    // program) as every commit does: alone, the drop would fail as locked once
    // the busy timeout ran out.
    mediaDatabase_->beginUpdate();
    if (hasOwnTable) {
        // The drop runs on the shared connection, so the connection's mutex is held for it.
        QMutexLocker locker(mediaDatabase_->mutex());
        executePlayListSql(mediaDatabase_->db(),
                           QStringLiteral("DROP TABLE \"") + MediaDatabase::escapeString(identifier)
                                   + QStringLiteral("\";"));
    }
    // Nothing is saved while saving is off, as after clear(). In that case only the table is
    // dropped.
    if (savesChanges_) {
        savePlayLists();
        savePlayListAspects();
    }
    mediaDatabase_->endUpdate();
    mediaDatabase_->requestCommit();
    mediaDatabase_->checkStatements();
    return true;
}

// Built-in names are matched ignoring case, so "Playback_Queue" is as protected as
// "playback_queue".
bool PlayListController::isPlayListDeletable(const QString &name) const
{
    return !builtInPlayListNames_.contains(name, Qt::CaseInsensitive);
}

bool PlayListController::isPlayListGroupable(const QString &name) const
{
    return name != QLatin1String("recently_played") && name != QLatin1String("most_played");
}

void PlayListController::setPresetGroup(const QString &name)
{
    // Works on the main aspect of the named playlist. A missing aspect or group builder leaves
    // nothing to do.
    PlayListAspect *aspect = playListAspect(name, mainAspectName());
    if (!aspect)
        return;
    auto *builder = qobject_cast<PlayListAspectAlbumGroupBuilder *>(
            aspect->findByIdentifier(QStringLiteral("albumgroupbuilder_playlist")));
    if (!builder)
        return;
    // Only turns grouping off for the lists that refuse it. Groupable lists keep whatever mode
    // they have.
    if (!isPlayListGroupable(name))
        builder->setGroupingMode(PlayListAspectAlbumGroupBuilder::GroupingDisabled);
}

bool PlayListController::isPlayListSortable(const QString &name) const
{
    return name != QLatin1String("playback_queue");
}

void PlayListController::setPresetSortOrder(const QString &name)
{
    PlayListAspect *aspect = playListAspect(name, mainAspectName());
    if (!aspect)
        return;
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->findByIdentifier(PlayListAspectListViewRenderer::linkName()));
    if (!renderer)
        return;
    // Playlists whose definition is of the "SQL" class and the playback queue get setSortParams(0,
    // true). Every other playlist keeps its renderer's sort parameters.
    if (aspect->playList()->dynPlayListClassIdentifier() == QLatin1String("SQL")
        || name == QLatin1String("playback_queue"))
        renderer->setSortParams(0, true);
}

// Saving goes off first and any pending save is dropped, so nothing is saved while the playlists
// disappear.
void PlayListController::clear()
{
    savesChanges_ = false;
    saveDue_ = false;
    saveTimer_->stop();
    // Each deletion unlists its playlist (and its aspects) on the way.
    const QList<PlayList *> playLists = playLists_;
    for (PlayList *playList : playLists)
        delete playList;
    // These clears empty whatever the destroyed() handlers did not already remove.
    playLists_.clear();
    playListsByName_.clear();
    playListAspects_.clear();
    playListAspectsByPrefix_.clear();
}

int PlayListController::playListCountOfType(PlayList::Type type) const
{
    int count = 0;
    for (const PlayList *playList : playLists_) {
        if (playList->type() == type)
            ++count;
    }
    return count;
}

PlayList *PlayListController::playList(int index) const
{
    // An index out of range gives null rather than failing.
    return playLists_.value(index, nullptr);
}

PlayList *PlayListController::playList(const QString &name) const
{
    return playListsByName_.value(name, nullptr);
}

PlayList *PlayListController::playListByDisplayName(const QString &displayName) const
{
    // A linear scan that returns the first playlist with that display name.
    for (PlayList *playList : playLists_) {
        if (playList->displayName() == displayName)
            return playList;
    }
    return nullptr;
}

QVariantList PlayListController::playListsAsVariant() const
{
    QVariantList list;
    for (PlayList *playList : playLists_) {
        QVariantMap map;
        map.insert(QStringLiteral("name"), playList->identifier());
        map.insert(QStringLiteral("displayName"), playList->displayName());
        map.insert(QStringLiteral("playList"), QVariant::fromValue<QObject *>(playList));
        list.append(map);
    }
    return list;
}

PlayListAspect *PlayListController::createPlayListAspect(PlayList *playList,
                                                         const QString &aspectName)
{
    // Returns null for a null playlist or a prefix already taken. Aspect names are unique only per
    // playlist.
    if (!playList)
        return nullptr;
    const QString prefix = aspectPrefix(playList->identifier(), aspectName);
    if (playListAspectsByPrefix_.contains(prefix))
        return nullptr;

    auto *aspect = new PlayListAspect(playList, aspectName);
    connect(aspect, &QObject::destroyed, this,
            [this, aspect] { handlePlayListAspectDestroyed(aspect); });
    // A renamed aspect counts as a change of the playlist set, so it also makes a save due.
    connect(aspect, &PlayListAspect::displayNameChanged, this,
            &PlayListController::playListsChanged);
    playListAspects_.append(aspect);
    playListAspectsByPrefix_.insert(prefix, aspect);
    emit playListsChanged();
    return aspect;
}

PlayListAspect *PlayListController::createPlayListAspect(const QString &playListName,
                                                         const QString &aspectName)
{
    PlayList *list = playList(playListName);
    return list ? createPlayListAspect(list, aspectName) : nullptr;
}

PlayListAspect *PlayListController::createPlayListAspectWithDisplayName(PlayList *playList,
                                                                        const QString &displayName)
{
    if (!playList)
        return nullptr;
    QString newDisplayName = displayName;
    // Display names only need to be unique among this playlist's aspects; the same one may occur
    // under another playlist.
    for (int n = 2; playListAspectByDisplayName(playList, newDisplayName); ++n)
        newDisplayName = displayName + QString::asprintf(" %d", n);

    const QString name = cleanedName(newDisplayName);
    QString newName = QStringLiteral("as_") + name;
    // As with playlists, the fallback drops the "as_" prefix. For example "as_sorted" taken gives
    // "sorted_1".
    for (int n = 1; playListAspect(playList, newName); ++n)
        newName = name + QString::asprintf("_%d", n);

    debugPrint(QString::asprintf("displayName: %s, newDisplayName: %s, aspectName: %s, "
                                 "newAspectName: %s",
                                 qPrintable(displayName), qPrintable(newDisplayName),
                                 qPrintable(name), qPrintable(newName)));

    PlayListAspect *aspect = createPlayListAspect(playList, newName);
    if (aspect)
        aspect->setDisplayName(newDisplayName);
    return aspect;
}

PlayListAspect *PlayListController::createDefaultAspectForPlayList(PlayList *playList,
                                                                   const QString &name,
                                                                   const QString &displayName)
{
    PlayListAspect *aspect = createPlayListAspect(playList, name);
    if (aspect) {
        // The display name is set before the extension chain is built.
        aspect->setDisplayName(displayName);
        initializeDefaultAspectExtensions(aspect);
    }
    return aspect;
}

PlayListAspect *PlayListController::createDefaultAspectForPlayList(PlayList *playList)
{
    return createDefaultAspectForPlayList(playList, mainAspectName(),
                                          QStringLiteral("Main Aspect"));
}

// Extensions are appended in this order, which is their order in the chain. appendExtension() may
// give null, so each result is checked before use.
void PlayListController::initializeDefaultAspectExtensions(PlayListAspect *aspect)
{
    if (!aspect)
        return;
    aspect->appendExtension(QStringLiteral("SearchFilter"));
    aspect->appendExtension(QStringLiteral("OverviewFilter"));
    aspect->appendExtension(QStringLiteral("StatisticsGatherer"));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    // The covers show each album once, in the order of album artist and
    // album, whatever order the list's rows are in. Set before the link
    // joins the chain, which would otherwise run for it.
    auto *coverArt = qobject_cast<PlayListAspectAlbumGroupBuilder *>(
            PlayListAspectExtensionRegistry::instance()->create(
                    QStringLiteral("AlbumGroupBuilder")));
    if (coverArt) {
        coverArt->setWholeGroups(true);
        aspect->appendExtension(coverArt);
        // The suffix is set after appending. Only setWholeGroups() has to come before the link
        // joins the chain.
        coverArt->setIdentifierSuffix(QStringLiteral("_coverart"));
    }
    PlayListAspectExtension *groups = aspect->appendExtension(QStringLiteral("AlbumGroupBuilder"));
    if (groups)
        groups->setIdentifierSuffix(QStringLiteral("_playlist"));
    if (renderer)
        renderer->setAlbumGroupBuilder(qobject_cast<PlayListAspectAlbumGroupBuilder *>(groups));
    aspect->appendExtension(QStringLiteral("History"));
}

bool PlayListController::deletePlayListAspect(const QString &prefix)
{
    PlayListAspect *aspect = playListAspectsByPrefix_.value(prefix);
    if (!aspect)
        return false;
    // The delete fires destroyed(), and handlePlayListAspectDestroyed() takes the aspect off both
    // registries.
    delete aspect;
    emit playListsChanged();
    return true;
}

bool PlayListController::deletePlayListAspect(const QString &playListName,
                                              const QString &aspectName)
{
    return deletePlayListAspect(aspectPrefix(playListName, aspectName));
}

bool PlayListController::deletePlayListAspect(PlayList *playList, const QString &aspectName)
{
    if (!playList)
        return false;
    return deletePlayListAspect(aspectPrefix(playList->identifier(), aspectName));
}

PlayListAspect *PlayListController::playListAspect(const QString &prefix) const
{
    return playListAspectsByPrefix_.value(prefix, nullptr);
}

PlayListAspect *PlayListController::playListAspect(const QString &playListName,
                                                   const QString &aspectName) const
{
    return playListAspect(aspectPrefix(playListName, aspectName));
}

PlayListAspect *PlayListController::playListAspect(PlayList *playList,
                                                   const QString &aspectName) const
{
    if (!playList)
        return nullptr;
    const QString prefix = aspectPrefix(playList->identifier(), aspectName);
    // The pointer and prefix are only traced when debug tracing is on.
    if (isDebugTraceEnabled()) {
        debugPrint(QString::asprintf("playList: %p", static_cast<void *>(playList)));
        debugPrint(QString::asprintf("prefix: %s", qPrintable(prefix)));
    }
    return playListAspect(prefix);
}

PlayListAspect *PlayListController::playListAspectByDisplayName(PlayList *playList,
                                                                const QString &displayName) const
{
    for (PlayListAspect *aspect : playListAspects_) {
        if (aspect->playList() == playList && aspect->displayName() == displayName)
            return aspect;
    }
    return nullptr;
}

QVariantList PlayListController::playListAspectsAsVariant(PlayList *playList) const
{
    QVariantList list;
    for (PlayListAspect *aspect : playListAspects_) {
        // A null playlist matches every aspect, which is how the overload without arguments lists
        // all of them.
        if (playList && aspect->playList() != playList)
            continue;
        QVariantMap map;
        map.insert(QStringLiteral("name"), aspect->name());
        map.insert(QStringLiteral("prefix"), aspect->prefix());
        map.insert(QStringLiteral("displayName"), aspect->displayName());
        map.insert(QStringLiteral("playList"), QVariant::fromValue<QObject *>(aspect->playList()));
        map.insert(QStringLiteral("playListAspect"), QVariant::fromValue<QObject *>(aspect));
        list.append(map);
    }
    return list;
}

QVariantList PlayListController::playListAspectsAsVariant() const
{
    return playListAspectsAsVariant(nullptr);
}

void PlayListController::forgetMediaIDs(const QVariantList &mediaIDs)
{
    const MediaIDList ids = toMediaIDList(mediaIDs);
    // The rows are deleted from every playlist first, then the media from the database. The loop
    // runs over a copy of playLists_.
    const QList<PlayList *> playLists = playLists_;
    for (PlayList *playList : playLists)
        playList->deleteMediaIDs(ids);
    mediaDatabase_->deleteMediaIDs(ids);
}

void PlayListController::dumpPlayLists() const
{
    for (auto it = playListsByName_.cbegin(); it != playListsByName_.cend(); ++it)
        debugPrint(QString::asprintf("name: %s -> %p", qPrintable(it.key()),
                                     static_cast<void *>(it.value())));
}

void PlayListController::dumpPlayListAspects() const
{
    for (auto it = playListAspectsByPrefix_.cbegin(); it != playListAspectsByPrefix_.cend(); ++it)
        debugPrint(QString::asprintf("name: %s -> %p", qPrintable(it.key()),
                                     static_cast<void *>(it.value())));
}

// The name is not asked of the object: when destroyed() fires, its PlayList part is already
// destroyed. The registry is therefore scanned by pointer, and every entry for it is erased.
void PlayListController::handlePlayListDestroyed(PlayList *playList)
{
    playLists_.removeOne(playList);
    for (auto it = playListsByName_.begin(); it != playListsByName_.end();) {
        if (it.value() == playList)
            it = playListsByName_.erase(it);
        else
            ++it;
    }
}

void PlayListController::handlePlayListAspectDestroyed(PlayListAspect *aspect)
{
    playListAspects_.removeOne(aspect);
    for (auto it = playListAspectsByPrefix_.begin(); it != playListAspectsByPrefix_.end();) {
        if (it.value() == aspect)
            it = playListAspectsByPrefix_.erase(it);
        else
            ++it;
    }
}

void PlayListController::handlePlayListChanged()
{
    // qobject_cast gives null when the sender is no PlayList, for example on a direct call, and
    // then nothing is emitted.
    if (auto *playList = qobject_cast<PlayList *>(sender()))
        emit playListChanged(playList);
}

void PlayListController::changeToSave()
{
    saveDue_ = true;
    scheduleDueSave();
}

void PlayListController::scheduleDueSave()
{
    // A running timer is left alone, so repeated changes neither restart nor delay it. Nothing
    // starts while saving is off.
    if (saveDue_ && savesChanges_ && !saveTimer_->isActive())
        saveTimer_->start();
}

void PlayListController::saveDueChanges()
{
    // Saving may have been turned off by clear() after the timer started, so the flags are checked
    // again here.
    if (!saveDue_ || !savesChanges_)
        return;
    // A playlist's SQL lines read the file on a connection of their own; the
    // save would hold the write lock from its first write until their end.
    // It comes when they let go (readerHoldsReleased()).
    if (mediaDatabase_->readerHoldsCommits())
        return;
    savePlayListsAndStatesWithoutResults();
}
