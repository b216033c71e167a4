#pragma once

#include "aspects/groupitem.h"
#include "aspects/playlistaspectextension.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

class AbstractPlayListAspectExtensionFactory;
class MediaDatabase;
class PlayListAspectAlbumGroupModel;
class QAbstractListModel;
class ViewResultSign;

// The link of a view that divides its input rows into album groups: each
// group is a longest run of consecutive rows with the same group key (album
// artist, album, folder and disc by default). The rows pass through
// unchanged; the groups (GroupItem) are offered by index, by row position and
// by playlist id, and through the album group model.
//
// A run keeps only where each group starts and ends among the rows. The
// GroupItem of a group is made when it is first asked for (a view shows a
// few of them), and it lives until the next run; the playlist id lookup is
// made at its first use.
//
// With whole groups on, every key forms one group wherever its rows stand,
// and the groups come in the order of the key's fields (album artist, album,
// folder and disc by default; album artists and albums in the language's
// order, as the browser lists them), each led by its first track: what a grid
// of albums shows whatever order the rows are in. The rows of a group are then
// listed in album order, and the lookups by row position still answer by the
// position of the row in the input.
//
// A builder right after another one with the same grouping mode (and the
// same choice of whole groups) takes over that builder's groups instead of
// reading the rows again; the groups stay the other builder's, which lets go
// of them in every builder that took them over before it deletes them.
//
// Threads: the GUI thread, with its aspect; no locks.
class PlayListAspectAlbumGroupBuilder : public PlayListAspectExtension
{
    Q_OBJECT
    Q_MOC_INCLUDE("aspects/playlistaspectalbumgroupmodel.h")
    Q_PROPERTY(QObject *model READ model CONSTANT FINAL)
    Q_PROPERTY(GroupingMode groupingMode READ groupingMode WRITE setGroupingMode NOTIFY
                       groupingModeChanged FINAL)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY groupsChanged FINAL)
    Q_PROPERTY(
            bool wholeGroups READ wholeGroups WRITE setWholeGroups NOTIFY wholeGroupsChanged FINAL)
    Q_PROPERTY(int selectedItemIndex READ selectedItemIndex WRITE setSelectedItemIndex NOTIFY
                       selectedItemIndexChanged FINAL)

public:
    // A fixed underlying type: modes come back from saved states and the
    // interface unchecked, and every value other than these groups by album.
    enum GroupingMode : int {
        GroupingDisabled = 0,
        GroupByAlbumArtistAndAlbum = 1,
        GroupByAlbumArtist = 2,
        GroupByLocationDirPath = 3,
        GroupByAlbum = 4
    };
    Q_ENUM(GroupingMode)

    PlayListAspectAlbumGroupBuilder();
    ~PlayListAspectAlbumGroupBuilder() override;

    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();

    // Deletes the groups this builder made (and lets go of groups it took
    // over); the lists are empty afterwards.
    void reset() override;
    // The input table: the rows pass through.
    QString outputTableName() const override;
    // False while grouping is disabled.
    bool isActive() const override;
    bool isFiltering() const override;
    // The aspect's prefix, "albumgroupbuilder" and the identifier suffix.
    QString identifier() const override;
    void execute(bool chained, PlayListAspectExtension *origin) override;
    void updateView(bool chained, PlayListAspectExtension *origin) override;
    // "selectedItemIndex:<n>", then "groupingMode:<n>".
    void saveState(QStringList &entries) override;
    void loadState(const QStringList &entries) override;
    // Keeps the groups this builder made in its last run, for the next
    // start (see ViewResultSign).
    bool saveResults() override;

    // Whoever shows the groups registers itself; a disabled builder that
    // gets a user runs the chain from itself. Nothing else reads the users.
    Q_INVOKABLE void registerUser(void *user);
    Q_INVOKABLE void unregisterUser(void *user);
    int userCount() const { return int(users_.size()); }

    Q_INVOKABLE GroupingMode groupingMode() const { return groupingMode_; }
    // A new mode is one state change of the link: announced, then run.
    Q_INVOKABLE void setGroupingMode(GroupingMode groupingMode);
    // Off at construction: groups are runs of rows. A change is one state
    // change of the link, like a new mode.
    bool wholeGroups() const { return wholeGroups_; }
    void setWholeGroups(bool wholeGroups);
    Q_INVOKABLE int selectedItemIndex() const { return selectedItemIndex_; }
    // Takes only a changed index of an existing group.
    Q_INVOKABLE void setSelectedItemIndex(int index);

    int groupCount() const;
    // Whether the groups were made by this builder (else they are another
    // builder's, taken over).
    bool ownsGroups() const { return ownsGroups_; }
    // Whether the last run that made groups took over saved ones instead.
    bool resultsTakenOver() const { return resultsTakenOver_; }

    // The group of the row at that position of the last run; -1 outside
    // the rows.
    Q_INVOKABLE int groupIndexForPlayListIndex(int playListIndex) const;
    // The group of the row with that playlist id; 0 for an id no row has.
    Q_INVOKABLE int groupIndexForPlayListID(int playListID) const;
    Q_INVOKABLE GroupItem *groupItemForPlayListIndex(int playListIndex) const;
    // The group at groupIndexForPlayListID(), so the first group for an id
    // no row has; null when there are no groups.
    Q_INVOKABLE GroupItem *groupItemForPlayListID(int playListID) const;
    // Null outside the groups.
    Q_INVOKABLE GroupItem *groupItem(int index) const;
    Q_INVOKABLE QAbstractListModel *model() const;

    // The rows of the last run in the input's order, each as its group index.
    const QList<int> &groupIndexByRow() const;

    // The SQL expression over the media table that groups rows in a mode.
    static QString groupKeyExpression(int groupingMode);
    // The terms of an ORDER BY over the media table (and media_location)
    // that bring the rows of a mode's groups together, the groups in the
    // order of the key's fields and the rows of each in album order. Album
    // artists and albums go in the language's order (the collation of
    // MediaTextOrder).
    static QString groupOrderTerms(int groupingMode);

signals:
    void updateView();
    void selectedItemIndexChanged();
    void groupsChanged();
    void groupingModeChanged();
    void wholeGroupsChanged();

private:
    struct Groups;

    // Empties the lists without deleting a group.
    void clearGroupLists();
    // Makes every builder that took over this builder's groups let go of
    // them; called before they are deleted.
    void releaseBorrowers();
    void borrowGroupsOf(PlayListAspectAlbumGroupBuilder *previous);
    // Made is the last run's groups, named by madeSign, or null; sameRows is
    // the sign that the builder before this one took of the same input in
    // this run, or null.
    void buildGroups(const Groups *made, const QByteArray &madeSign,
                     const ViewResultSign *sameRows);
    // Fill the groups from the input table; false when they could not.
    bool readGroupsByJoin(MediaDatabase *database, Groups &groups);
    bool readGroupsInMediaOrder(MediaDatabase *database, Groups &groups);
    bool readWholeGroups(MediaDatabase *database, Groups &groups);
    // The rows of readWholeGroups() in their order, and each one's position
    // in the input; false, with nothing kept, where they cannot be read so.
    bool readWholeGroupsByRange(MediaDatabase *database, Groups &groups,
                                std::vector<int> &positions);
    // The statement that reads whole groups: every row with its key and
    // position, sorted into groups.
    QString wholeGroupsSql() const;
    // The join that brings a mode's folder paths to the media rows.
    static QString folderJoin(int groupingMode);
    // Groups that a run with the same sign saved; false when there are none
    // or they cannot be read.
    bool restoreGroups(const QByteArray &sign, Groups &groups);
    // Runs a join that gives, per row, its playlist id, media id, key and
    // whether its media is missing (and, with `positions`, its input row).
    static bool readJoinedRows(MediaDatabase *database, const QString &sql, Groups &groups,
                               std::vector<int> *positions);

    QList<void *> users_;
    GroupingMode groupingMode_ = GroupByAlbumArtistAndAlbum;
    bool ownsGroups_ = true;
    bool wholeGroups_ = false;
    // Shared with the builders that took them over; null while there are
    // none.
    std::shared_ptr<Groups> groups_;
    // The sign of the run that made groups_, while they are this builder's
    // own; empty otherwise (nothing is saved then).
    QByteArray resultSign_;
    // The sign this builder's last run took of its input, for a builder
    // right after it, whose input is the same table: one read of the rows
    // serves both. Null when the last run took none.
    std::shared_ptr<const ViewResultSign> inputSign_;
    bool resultsTakenOver_ = false;
    PlayListAspectAlbumGroupModel *model_;
    int selectedItemIndex_ = 0;
    // The builder whose groups these are while they are taken over, and
    // the builders that took over this builder's own groups.
    QPointer<PlayListAspectAlbumGroupBuilder> lender_;
    QList<QPointer<PlayListAspectAlbumGroupBuilder>> borrowers_;
};
