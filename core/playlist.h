#pragma once

#include "mediadatabase.h"
#include "mediatypes.h"
#include "playlistitem.h"
#include "progressmanager.h"
#include "updatelocker.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

class AbstractPlayListPopulator;

// One playlist: its entries are the rows of a table of its own in the media
// database, named by the playlist's identifier; each row ties a position
// ("idx") and a row id of its own ("playlist_id") to a media id ("media_id").
// The playlist keeps a lazily re-read list of items over that table and wraps
// every change in its update lock: the outermost lock opens a database
// transaction and emits playListAboutToChange(), its release commits and emits
// playListChanged(), so a batch of changes is one transaction and one pair of
// signals however deeply the locks nest.
//
// Threads: everything runs on the GUI thread, the thread of the media
// database; the playlist has no mutex. The one other writer of the table is a
// populator's scan on a pool thread, which writes only while the playlist's
// update lock (and with it the transaction) is held; the item list is built
// and read on the GUI thread only.
class PlayList : public QObject, public UpdateLocker
{
    Q_OBJECT
    Q_PROPERTY(int effectiveItemCount READ effectiveItemCount NOTIFY playListChanged)
    Q_PROPERTY(Type type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QStringList dynPlayList READ dynPlayList NOTIFY dynPlayListChanged)
    Q_PROPERTY(QString identifier READ identifier CONSTANT)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged)
    Q_PROPERTY(bool repopulateAutomatically READ repopulateAutomatically WRITE
                       setRepopulateAutomatically NOTIFY repopulateAutomaticallyChanged)
    Q_PROPERTY(
            bool repopulationRequired READ repopulationRequired NOTIFY repopulationRequiredChanged)
    Q_PROPERTY(bool repopulating READ repopulating NOTIFY repopulatingChanged)
    Q_PROPERTY(ProgressManager *progressManager READ progressManager CONSTANT)

public:
    enum Type {
        Static = 0, // explicit items, changed by the item operations and direct adds
        Dynamic = 1 // items made by a populator from definition lines
    };
    Q_ENUM(Type)

    // Creates the playlist's table (and its index) when it does not exist
    // yet; an existing table keeps its rows. Then creates its "Simple"
    // populator (none while no populator class of that name is registered).
    PlayList(QObject *parent, MediaDatabase *mediaDatabase, const QString &identifier);
    ~PlayList() override;

    MediaDatabase *mediaDatabase() const { return mediaDatabase_; }
    QString identifier() const { return identifier_; }
    ProgressManager *progressManager() const { return progressManager_; }

    Type type() const { return type_; }
    // A change of type resets the playlist: file name, definition and rows go.
    void setType(PlayList::Type type);
    QString displayName() const { return displayName_; }
    void setDisplayName(const QString &displayName);
    QString fileName() const { return fileName_; }
    QStringList dynPlayList() const { return dynPlayList_; }
    bool repopulateAutomatically() const { return repopulateAutomatically_; }
    // Emits repopulateAutomaticallyChanged() on every write, also of the same
    // value.
    void setRepopulateAutomatically(bool repopulateAutomatically);
    bool repopulationRequired() const { return repopulationRequired_; }
    // Whether the populator in use (the one of the definition's class when
    // there is one, else the "Simple" one) is filling the table.
    bool repopulating() const;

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

    // The invokable forms convert their argument first: entries that do not
    // convert to an int are skipped.
    Q_INVOKABLE void insertMediaIDs(const QVariantList &list, int index);
    Q_INVOKABLE void appendMediaIDs(const QVariantList &list);
    Q_INVOKABLE void deletePlayListIDs(const QVariantList &list);
    Q_INVOKABLE void deleteMediaIDs(const QVariantList &list);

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
    // Position of the first item with that row id in the item list, or -1.
    Q_INVOKABLE int findIndexByPlayListID(int playListID);
    // One map per album of the playlist: "album", "artist", "filename" (the
    // full path of one of its files) and "urlKey" (its cover-art key).
    Q_INVOKABLE QVariantList albumGroupsAsVariant();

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
    void repopulateAutomaticallyChanged();
    void repopulationRequiredChanged();

private slots:
    // The playlist keeps no statements across calls; these are the places for
    // those that it may keep one day.
    void mediaDatabasePreparingStatements(sqlite3 *db);
    void mediaDatabaseFinalizingStatements(sqlite3 *db);
    // A populator has ended a piece of work: the update lock taken when the
    // work was handed over is released, then repopulationCompleted().
    void populationCompleted();

private:
    AbstractPlayListPopulator *populatorInUse() const;
    // Re-reads the item list from the table.
    void updateItemList();
    void createTable();
    // The table name as an SQL identifier, in double quotes.
    QString quotedTableName() const;
    void deleteRows(const char *column, const QList<int> &ids);

    MediaDatabase *mediaDatabase_;
    const QString identifier_;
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
