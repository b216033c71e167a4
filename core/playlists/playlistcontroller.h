#pragma once

#include "playlists/playlist.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class MediaDatabase;
class PlaybackController;
class PlayListAspect;
class QTimer;

// Owner of the media database, the playback controller, every playlist and
// every view (aspect) of a playlist. It registers playlists by identifier
// (the name of their table) and aspects by prefix, derives identifiers from
// display names, builds the default extension chain of a view, makes sure of
// the six default playlists and their built-in scripts, and keeps the set of
// playlists and views in the tables "playlists" and "aspects" together with
// the states of all of them, so that the player core comes back as it was
// left. Every change of them is saved soon after it is made, so that a kill
// or a crash keeps it too (savePlayListsAndStatesWithoutResults()).
//
// Playlists are its QObject children and aspects their playlist's; an
// object leaves the registries when it is destroyed, whoever destroys it.
// The database and the playback controller are owned too: the playback
// controller goes first and the search index's worker is stopped before the
// database closes.
//
// Threads: the GUI thread, with the database, the playlists and the aspects;
// no locks.
class PlayListController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList playLists READ playListsAsVariant NOTIFY playListsChanged FINAL)
    Q_PROPERTY(PlayList *playbackQueue READ playbackQueue NOTIFY playListsChanged FINAL)
    Q_PROPERTY(int playListCount READ playListCount NOTIFY playListsChanged FINAL)
    Q_PROPERTY(int playListCountDynamic READ playListCountDynamic NOTIFY playListsChanged FINAL)
    Q_PROPERTY(int playListCountStatic READ playListCountStatic NOTIFY playListsChanged FINAL)

public:
    // Opens the database of the global configuration, or the given file.
    explicit PlayListController(QObject *parent = nullptr, const QString &databaseFile = QString());
    ~PlayListController() override;

    // Stored session states of every playlist, then the built-in scripts,
    // then the states of every aspect; with updateAllAspects each aspect's
    // chain runs, otherwise none does. From then on the controller saves
    // every change it hears of (savePlayListsAndStatesWithoutResults()): what
    // it holds is what the next start is to find.
    Q_INVOKABLE void loadStates(bool updateAllAspects);
    // The saves are false when what they wrote did not reach the database:
    // a write that failed (its transaction is then given up, see
    // MediaDatabase::lostTransactions()) or, outside a transaction, its
    // commit. Each stops at its first failure.
    Q_INVOKABLE bool saveStates();
    // Registers the playlists of the table "playlists", each with the views
    // of the table "aspects" (or the default view when it has none stored).
    Q_INVOKABLE void loadAndCreatePlayLists();
    Q_INVOKABLE void loadAndCreatePlayListAspects(PlayList *playList);
    // The six default playlists, created where missing; their display names
    // and the statistics scripts are set anew every time.
    Q_INVOKABLE void createDefaultPlayLists();
    // Search filter, overview filter, statistics gatherer, list view
    // renderer, album group builders "_coverart" and "_playlist" (the
    // renderer's), history.
    Q_INVOKABLE void initializeDefaultAspectExtensions(PlayListAspect *aspect);
    Q_INVOKABLE PlayListAspect *createDefaultAspectForPlayList(PlayList *playList,
                                                               const QString &name,
                                                               const QString &displayName);
    // The view mainAspectName(), shown as "Main Aspect".
    Q_INVOKABLE PlayListAspect *createDefaultAspectForPlayList(PlayList *playList);
    // The name of the view that each playlist shows in the window, "aspect".
    static QString mainAspectName() { return QStringLiteral("aspect"); }
    // The statistics playlists get their built-in scripts; one that is not
    // registered is skipped.
    Q_INVOKABLE void overrideStatesOnPlayLists();
    // Runs the scripts of the statistics playlists again (each a
    // repopulation), so that they list the library as it is now: nothing
    // else fills them, and what was played or added since their last run is
    // not in their tables. One that is not registered is skipped.
    Q_INVOKABLE void refreshStatisticsPlayLists();
    // The tables "playlists" and "aspects"; each keeps its place in the
    // schema once it is there, only its rows are replaced.
    Q_INVOKABLE bool savePlayLists();
    Q_INVOKABLE bool savePlayListAspects();
    // The playlists, views and states in one transaction, then the views'
    // results (PlayListAspect::saveResultsToDatabase()) in another, unless
    // the first was lost. For the quit. False when either did not reach the
    // file; then MediaDatabase::lastWriteProblem() tells why, when a
    // transaction was given up.
    Q_INVOKABLE bool savePlayListsAndStates();
    // The playlists, views and states in one transaction, as the quit saves
    // them, without the views' results, which are large and can always be
    // made again. Once loadStates() has run, the controller saves so by
    // itself within saveDelayMs of every change it hears of: a playlist or
    // view made, renamed or deleted, a playlist's file name, type or
    // definition changed. A burst of changes is one save. Changes of a
    // playlist's rows need none: each is stored by itself as it is made
    // (PlayList). Either way the commit is asked for when a long update
    // holds the transaction (MediaDatabase::requestCommit()), so that a
    // kill or a crash soon after keeps the change. False as
    // savePlayListsAndStates() is.
    Q_INVOKABLE bool savePlayListsAndStatesWithoutResults();
    static constexpr int saveDelayMs = 250;

    Q_INVOKABLE MediaDatabase *mediaDatabase() const { return mediaDatabase_; }
    Q_INVOKABLE PlaybackController *playbackController() const;
    // Every playlist goes; the database file is removed and made anew.
    Q_INVOKABLE void resetDatabase();

    // Null when the identifier is registered or names one of the library's
    // own tables.
    Q_INVOKABLE PlayList *createPlayList(const QString &name);
    // The display name made unique (" 2", " 3", ...) and an identifier
    // derived from it: "pl_" and the cleaned name, or the cleaned name and
    // "_1", "_2", ... when that is taken.
    Q_INVOKABLE PlayList *createPlayListWithDisplayName(const QString &displayName);
    // Named after the file's base name and filled from it; null when there
    // is no such file.
    Q_INVOKABLE PlayList *createPlayListFromFile(const QString &fileName);
    // Drops the playlist's table too; its session states stay. Once the
    // controller saves by itself, the table "playlists" leaves it in the
    // same transaction: a kill soon after brings it back neither empty nor
    // whole.
    Q_INVOKABLE bool deletePlayList(const QString &name);
    Q_INVOKABLE bool isPlayListDeletable(const QString &name) const;
    Q_INVOKABLE bool isPlayListGroupable(const QString &name) const;
    Q_INVOKABLE void setPresetGroup(const QString &name);
    Q_INVOKABLE bool isPlayListSortable(const QString &name) const;
    Q_INVOKABLE void setPresetSortOrder(const QString &name);
    // Deletes every playlist and with them every aspect; emits nothing. The
    // controller saves nothing by itself until loadStates() runs again.
    Q_INVOKABLE void clear();

    Q_INVOKABLE int playListCount() const { return int(playLists_.size()); }
    Q_INVOKABLE int playListCountOfType(PlayList::Type type) const;
    Q_INVOKABLE int playListCountDynamic() const { return playListCountOfType(PlayList::Dynamic); }
    Q_INVOKABLE int playListCountStatic() const { return playListCountOfType(PlayList::Static); }
    // Null outside 0 .. playListCount() - 1.
    Q_INVOKABLE PlayList *playList(int index) const;
    Q_INVOKABLE PlayList *playList(const QString &name) const;
    Q_INVOKABLE PlayList *playListByDisplayName(const QString &displayName) const;
    // Null while the queue is deleted and not yet made anew.
    Q_INVOKABLE PlayList *playbackQueue() const { return playbackQueue_.data(); }
    Q_INVOKABLE QVariantList playListsAsVariant() const;

    Q_INVOKABLE PlayListAspect *createPlayListAspect(PlayList *playList, const QString &aspectName);
    Q_INVOKABLE PlayListAspect *createPlayListAspect(const QString &playListName,
                                                     const QString &aspectName);
    // No extension besides the start link is added.
    Q_INVOKABLE PlayListAspect *createPlayListAspectWithDisplayName(PlayList *playList,
                                                                    const QString &displayName);
    Q_INVOKABLE bool deletePlayListAspect(const QString &prefix);
    Q_INVOKABLE bool deletePlayListAspect(const QString &playListName, const QString &aspectName);
    Q_INVOKABLE bool deletePlayListAspect(PlayList *playList, const QString &aspectName);
    Q_INVOKABLE PlayListAspect *playListAspect(const QString &prefix) const;
    Q_INVOKABLE PlayListAspect *playListAspect(const QString &playListName,
                                               const QString &aspectName) const;
    Q_INVOKABLE PlayListAspect *playListAspect(PlayList *playList, const QString &aspectName) const;
    Q_INVOKABLE PlayListAspect *playListAspectByDisplayName(PlayList *playList,
                                                            const QString &displayName) const;
    Q_INVOKABLE QVariantList playListAspectsAsVariant(PlayList *playList) const;
    Q_INVOKABLE QVariantList playListAspectsAsVariant() const;
    Q_INVOKABLE void loadStates() { loadStates(false); }
    // Out of every playlist and out of the media library.
    Q_INVOKABLE void forgetMediaIDs(const QVariantList &mediaIDs);

    void dumpPlayLists() const;
    void dumpPlayListAspects() const;

    // The identifiers of the default playlists, in the order they are made.
    QStringList builtInPlayListNames() const { return builtInPlayListNames_; }

    // A display name in lower case with everything but letters a-z, digits
    // and white space (of any script) taken out, white space simplified and
    // blanks turned into "_".
    static QString cleanedName(const QString &displayName);
    // Whether no playlist may take the identifier as its table: a table of
    // the library (any case), SQLite's own names, or any other object of the
    // database's schema that is not a playlist's table.
    bool isReservedTableName(const QString &identifier) const;
    // The five lines of a statistics playlist's script over the column.
    static QStringList dynamicPlayListScript(const QString &tableName, const QString &detail);

signals:
    void playListsChanged();
    void playListChanged(PlayList *playList);
    // A playlist's populator stopped short and left its rows as they were
    // (PlayList::populationStopped()); the message is for the user.
    void populationStopped(const QString &message);

private slots:
    void handlePlayListChanged();
    // A change that savePlayListsAndStatesWithoutResults() stores: saved
    // within saveDelayMs once the controller saves by itself.
    void changeToSave();
    void saveDueChanges();
    // The sender's run has ended; the refresh asked for meanwhile follows.
    void repopulateFinishedPlayList();

private:
    // Starts the timer of the save after changes when one is due and the
    // controller may make it now.
    void scheduleDueSave();
    // Unlist an object that is being destroyed. They are handed the pointer
    // that was registered: by then the object is a bare QObject, and casting
    // its sender() back would be a cast to a type it no longer has.
    void handlePlayListDestroyed(PlayList *playList);
    void handlePlayListAspectDestroyed(PlayListAspect *aspect);

    PlayList *createDefaultPlayList(const QString &name, PlayList::Type type,
                                    const QString &displayName);
    static QString aspectPrefix(const QString &playListName, const QString &aspectName);

    MediaDatabase *mediaDatabase_ = nullptr;
    QPointer<PlaybackController> playbackController_;
    QStringList builtInPlayListNames_;
    // A default playlist like the others: deletePlayList() may take it.
    QPointer<PlayList> playbackQueue_;
    QList<PlayList *> playLists_;
    QHash<QString, PlayList *> playListsByName_;
    QList<PlayListAspect *> playListAspects_;
    QHash<QString, PlayListAspect *> playListAspectsByPrefix_;
    // Set by loadStates(), cleared by clear(): a controller that did not
    // load the stored states (a second one on the same file) must not
    // replace them.
    bool savesChanges_ = false;
    // A change is not saved yet; the timer runs while it is due.
    bool saveDue_ = false;
    QTimer *saveTimer_ = nullptr;
};
