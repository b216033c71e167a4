#pragma once

#include "mediadatabase.h"
#include "mediatypes.h"
#include "playlists/playlistitem.h"
#include "progressmanager.h"
#include "updatelocker.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class AbstractPlayListPopulator;
class FileSystemUrlPlayListPopulator;
class QTimer;

// One playlist: its entries are the rows of a table of its own in the media
// database, named by the playlist's identifier; each row ties a position
// ("idx") and a row id of its own ("playlist_id") to a media id ("media_id").
// The playlist keeps a lazily re-read list of items over that table and wraps
// every change in its update lock: the outermost lock opens a database
// transaction and emits playListAboutToChange(), its release commits and emits
// playListChanged(), so a batch of changes is one transaction and one pair of
// signals however deeply the locks nest. A change of the rows made while a
// long update of the library holds the transaction (a scan) asks for its
// commit all the same (MediaDatabase::requestCommit()): every change of the
// rows is on the disk soon after it is made.
//
// Threads: everything runs on the GUI thread, the thread of the media
// database; the playlist has no mutex. The one other writer of the table is a
// populator's scan on a pool thread, which writes only while the playlist's
// update lock (and with it the transaction) is held; the item list is built
// and read on the GUI thread only.
class PlayList : public QObject, public UpdateLocker
{
    Q_OBJECT
    Q_PROPERTY(int effectiveItemCount READ effectiveItemCount NOTIFY playListChanged FINAL)
    Q_PROPERTY(Type type READ type WRITE setType NOTIFY typeChanged FINAL)
    Q_PROPERTY(QStringList dynPlayList READ dynPlayList WRITE setDynPlayList NOTIFY
                       dynPlayListChanged FINAL)
    Q_PROPERTY(QString dynPlayListClassIdentifier READ dynPlayListClassIdentifier NOTIFY
                       dynPlayListChanged FINAL)
    Q_PROPERTY(bool isDynPlayListSimpleClass READ isDynPlayListSimpleClass NOTIFY dynPlayListChanged
                       FINAL)
    Q_PROPERTY(QString identifier READ identifier CONSTANT FINAL)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged
                       FINAL)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged FINAL)
    Q_PROPERTY(bool repopulateAutomatically READ repopulateAutomatically WRITE
                       setRepopulateAutomatically NOTIFY repopulateAutomaticallyChanged FINAL)
    Q_PROPERTY(bool repopulationRequired READ repopulationRequired NOTIFY
                       repopulationRequiredChanged FINAL)
    Q_PROPERTY(bool repopulating READ repopulating NOTIFY repopulatingChanged FINAL)
    Q_PROPERTY(ProgressManager *progressManager READ progressManager CONSTANT FINAL)

public:
    enum Type {
        Static = 0, // explicit items, changed by the item operations and direct adds
        Dynamic = 1 // items made by a populator from definition lines
    };
    Q_ENUM(Type)

    // What became of a folder handed to addFolder().
    enum FolderChange {
        FolderAdded = 0,
        FolderAlreadyListed = 1, // the definition names that very folder
        FolderInsideListed = 2, // a folder of the definition holds it with its subfolders
        FolderMissing = 3, // no folder by that name
        FolderUnreadable = 4 // a folder whose entries cannot be read
    };
    Q_ENUM(FolderChange)

    // Creates the playlist's table (and its index) when it does not exist
    // yet; an existing table keeps its rows, triggers left on it are dropped.
    // Then creates its "Simple" populator (none while no populator class of
    // that name is registered). An identifier that names one of the library's
    // own tables is refused with a warning: that playlist keeps no rows.
    PlayList(QObject *parent, MediaDatabase *mediaDatabase, const QString &identifier);
    // Announces nothing, not even the end of a scan that is still running.
    ~PlayList() override;

    MediaDatabase *mediaDatabase() const { return mediaDatabase_; }
    QString identifier() const { return identifier_; }
    // Whether the identifier names a table of the playlist's own.
    bool hasOwnTable() const { return hasOwnTable_; }
    // Drops every trigger on the playlist's table.
    void dropTableTriggers();
    ProgressManager *progressManager() const { return progressManager_; }

    Type type() const { return type_; }
    // A change of type resets the playlist: file name, definition and rows go.
    void setType(PlayList::Type type);
    QString displayName() const { return displayName_; }
    void setDisplayName(const QString &displayName);
    QString fileName() const { return fileName_; }

    // The definition of a dynamic playlist: lines that its populator turns
    // into rows. A new definition is ignored while the populator in use is
    // filling the table and on a static playlist; otherwise it repopulates
    // the playlist (repopulateAutomatically) or marks it as due
    // (repopulationRequired).
    QStringList dynPlayList() const { return dynPlayList_; }
    void setDynPlayList(const QStringList &lines);
    // The populator class that the definition's first line names ("#!SQL"
    // gives "SQL"); "Simple" for any other first line and for no definition.
    QString dynPlayListClassIdentifier() const;
    bool isDynPlayListSimpleClass() const;

    bool repopulateAutomatically() const { return repopulateAutomatically_; }
    // Emits repopulateAutomaticallyChanged() on every write, also of the same
    // value.
    void setRepopulateAutomatically(bool repopulateAutomatically);
    bool repopulationRequired() const { return repopulationRequired_; }
    // Whether the populator in use is filling the table: the one of the
    // definition's class once it exists, else the "Simple" one.
    bool repopulating() const;
    // Repopulates soon when that is allowed now (no update open, repopulate
    // automatically set), else marks the repopulation as due.
    void requireRepopulation();

    // A new populator of the named class for this playlist, or null when no
    // class has that name. Its repopulatingChanged() is relayed as the
    // playlist's own, and its populationCompleted() releases one level of the
    // playlist's update lock: whoever hands work to it takes that lock first.
    // The playlist is the populator's QObject parent, so no holder of the
    // pointer may keep it beyond the playlist's life.
    QSharedPointer<AbstractPlayListPopulator> createPopulator(const QString &name);

    // Rows in the table, asked of the table: it also counts rows that a
    // populator wrote since the item list was last read.
    int effectiveItemCount() const;

    // Empties the definition (without dynPlayListChanged()) and the table.
    Q_INVOKABLE void clear();
    // clear(), and the file name is forgotten (without fileNameChanged()).
    void reset();

    // Direct adds: on a dynamic playlist the entry joins the definition (see
    // requireRepopulation()), on a static one the rows it names are appended
    // at once. A file name is made absolute against the working directory; a
    // folder stands for its files, with subdir for its whole tree; a URL is
    // taken as it is. Dropped while the "Simple" populator is busy.
    Q_INVOKABLE void addFile(const QString &fileName);
    Q_INVOKABLE void addDir(const QString &path, bool subdir);
    Q_INVOKABLE void addURL(const QString &url);

    // The folders that the definition names: its lines "<folder>/",
    // "<folder>/*" and "<folder>/**", and lines naming a folder, each as the
    // folder's path without those endings (relative ones as written).
    QStringList definitionFolders() const;
    // Adds a folder with its subfolders to the definition of a dynamic
    // playlist (to the rows of a static one) unless the definition covers it
    // already. Folders are compared by canonical path, so a trailing "/", a
    // symbolic link or a relative path names the same folder; a folder of
    // the definition that lies inside the new one gives way to it. A leading
    // "~" stands for the home directory. Nothing changes unless the result
    // is FolderAdded.
    FolderChange addFolder(const QString &path);
    // Takes the lines that name this folder out of a dynamic playlist's
    // definition (compared as addFolder() does, or by the path as written
    // for a folder that is gone); false when no line named it.
    bool removeFolder(const QString &path);

    // The invokable forms convert their argument first: entries that do not
    // convert to an int are skipped.
    Q_INVOKABLE void insertMediaIDs(const QVariantList &list, int index);
    Q_INVOKABLE void appendMediaIDs(const QVariantList &list);
    Q_INVOKABLE void deletePlayListIDs(const QVariantList &list);
    Q_INVOKABLE void deleteMediaIDs(const QVariantList &list);
    Q_INVOKABLE bool movePlayListIDs(const QVariantList &list, int index);

    // Identifies the media of the playlist, or the given ones, again from
    // their files, in a scan on the thread pool; the rows stay as they are.
    Q_INVOKABLE void reidentifyAll();
    Q_INVOKABLE void reidentifyMediaIDs(const QVariantList &list);

    // Position of the first item with that row id in the item list, or -1.
    Q_INVOKABLE int findIndexByPlayListID(int playListID);

    // Repopulates from the definition 10 ms from now; requests that come
    // before that are served by the same run. Nothing while the populator in
    // use is filling the table. A populator that reads only what the library
    // has committed (the SQL one) starts once no update of the library is
    // open: the rows of an open update, a scan's or the play counts written
    // during one, would be missing from what it reads.
    Q_INVOKABLE void repopulate();

    // One map per album of the playlist: "album", "artist", "filename" (the
    // full path of one of its files) and "urlKey" (its cover-art key).
    Q_INVOKABLE QVariantList albumGroupsAsVariant();

    // Writes the playlist to the remembered file name; a null string when
    // there is none or the file could not be written.
    Q_INVOKABLE QString saveToFile();
    // Exports to the file and remembers the name written (a null string when
    // that failed) as the playlist's file name.
    Q_INVOKABLE QString saveToFile(const QString &filename);
    // Writes a definition file (".dynplaylist") for a dynamic playlist, a
    // list of media locations (".playlist" or ".m3u") otherwise or when the
    // name asks for one; the suffix is appended when missing. Locations under
    // the file's folder are written relative to it. An existing file is
    // replaced only once the new one is written whole. Returns the name
    // written, or a null string when nothing could be written.
    Q_INVOKABLE QString exportToFile(const QString &filename);

    // The session-state record: file name, type and definition, stored in
    // the media database under the identifier. Loading changes neither the
    // rows nor repopulates; a record that is not whole is ignored. Saving is
    // false when the record did not reach the database (see
    // MediaDatabase::saveState()).
    bool saveToDatabase();
    void loadFromDatabase();
    // Loads a playlist file: a ".dynplaylist" file (any case) becomes the
    // definition of a dynamic playlist, any other file is a list of
    // locations; either way the rows found are appended, and the name becomes
    // the file name. False, with nothing changed, when the file cannot be
    // read or is no text.
    bool loadFromFile(const QString &fileName);

    // Inserts before the item at index; a position before the first item
    // inserts at the front and one past the last or beyond appends. The whole
    // table is rewritten (see storeItemList()).
    void insertMediaIDs(const MediaIDList &mediaIDs, int index);
    // New rows after the highest position, with fresh row ids.
    void appendMediaIDs(const MediaIDList &mediaIDs);
    // The other rows keep their positions: a delete leaves gaps.
    void deletePlayListIDs(const PlayListIDList &playListIDs);
    // Every row of each media.
    void deleteMediaIDs(const MediaIDList &mediaIDs);
    // Puts the rows with these ids, in the order they have in the playlist,
    // before the item at index, a position counted before the move (one
    // past the last or beyond puts them at the end, one before the first at
    // the front). The rows keep their ids, so a selection or the item that
    // plays follows them; ids of no row are skipped. The whole table is
    // rewritten (see storeItemList()); false, with nothing written, when the
    // order stays as it was.
    bool movePlayListIDs(const PlayListIDList &playListIDs, int index);
    // Replaces the table by the list: positions from 0, the items' row ids
    // kept, and items without one (0) get ids above all others of the list,
    // in list order, written into the items too.
    void storeItemList(PlayListItemList &list);
    // Deletes every row.
    void clearTable();
    // The position after the highest one; 0 for an empty table.
    int getNextIndex();

    // The cached items, re-read first when the table may have changed. The
    // playlist owns them; the list is valid until the next change.
    PlayListItemList &items();
    // A copy of the first item, or an empty item (no ids, no database).
    PlayListItem firstItem();
    // The same, and the first row is deleted.
    PlayListItem takeFirstItem();

    void startingUpdate() override;
    void finishUpdate() override;

signals:
    void playListAboutToChange();
    void playListChanged();
    void typeChanged();
    void playListAboutToBeReset();
    void playListAboutToBeCleared();
    void playListCleared();
    void playListReset();
    void dynPlayListChanged();
    void fileNameChanged();
    void displayNameChanged();
    void repopulatingChanged();
    void repopulationCompleted();
    // The populator stopped its work short and left the rows as they were;
    // the message says so to the user.
    void populationStopped(const QString &message);
    void repopulateAutomaticallyChanged();
    void repopulationRequiredChanged();

private slots:
    // The playlist keeps no statements across calls; these are the places for
    // those that it may keep one day.
    void mediaDatabasePreparingStatements(sqlite3 *db);
    void mediaDatabaseFinalizingStatements(sqlite3 *db);
    // The repopulation itself, through the populator of the definition's
    // class.
    void deferredRepopulate();
    // A populator has ended a piece of work: the update lock taken when the
    // work was handed over is released, then repopulationCompleted().
    void populationCompleted();

private:
    AbstractPlayListPopulator *populatorInUse() const;
    FileSystemUrlPlayListPopulator *simplePopulator() const;
    // Hands work to the "Simple" populator under the playlist's update lock.
    // Work that the populator would refuse is not handed over at all, so the
    // lock is never left waiting for a completion that will not come.
    void handToSimplePopulator(const std::function<bool(FileSystemUrlPlayListPopulator *)> &work);
    // The entry of a direct add: into the definition or, at once, the rows.
    void addEntry(const QString &entry, bool interpretEntry);
    // A new definition that a direct change of the user's made: stored and
    // announced, and the rows follow with the repopulation.
    void changeDefinition(const QStringList &lines);
    // The folder a definition line names, made absolute against the base
    // folder; a null string for other lines. recursive tells whether the
    // line takes the subfolders too.
    QString folderOfLine(const QString &line, bool *recursive = nullptr) const;
    void reidentifyMediaIDsInternal(const MediaIDList &mediaIDs);
    // Every writer of the definition stores it here; the populator in use may
    // change with its class, and with it the repopulating flag.
    void storeDefinition(const QStringList &lines);
    // The folder that relative paths of the records are relative to: the
    // file's folder, else the application's.
    QString baseFolder() const;

    // After a change of the rows: asks for its commit when a long update
    // holds the transaction open.
    void requestStoring();
    // Re-reads the item list from the table.
    void updateItemList();
    void createTable();
    // The table name as an SQL identifier, in double quotes.
    QString quotedTableName() const;
    void deleteRows(const char *column, const QList<int> &ids);

    MediaDatabase *mediaDatabase_;
    const QString identifier_;
    // False for an identifier that names one of the library's own tables:
    // such a playlist never writes, clears or creates its table.
    const bool hasOwnTable_;
    // Set in the destructor: the work still ending then announces nothing.
    bool destroying_ = false;
    ProgressManager *progressManager_ = nullptr;
    Type type_ = Static;
    QString fileName_;
    QString displayName_;
    QStringList dynPlayList_;
    // Set whenever the table may differ from itemList_: at the start and end
    // of every update and after every write of the playlist's own.
    bool itemListDirty_ = true;
    PlayListItemList itemList_;
    // The populators that fill the table: the "Simple" one for paths and
    // folders, and one of the class that the definition's first line names.
    QSharedPointer<AbstractPlayListPopulator> simplePopulator_;
    QSharedPointer<AbstractPlayListPopulator> classPopulator_;
    bool repopulateAutomatically_ = false;
    bool repopulationRequired_ = false;
    // One pending repopulation, however many times it was asked for.
    QTimer *repopulateTimer_ = nullptr;
    // A repopulation waits for the end of the library's open update.
    bool waitingForUpdateEnd_ = false;
};

// Deletes every item of the list and empties it.
void deletePlayListItems(PlayListItemList &list);
// The row ids of the items, in order.
PlayListIDList playListIDsFromItemList(const PlayListItemList &list);
// The media ids of the items, in order.
MediaIDList mediaIDsFromItemList(const PlayListItemList &list);
// The entries that convert to int, in order; the others are skipped.
QList<int> intListFromVariantList(const QVariantList &list);
QVariantList intListToVariantList(const QList<int> &list);
