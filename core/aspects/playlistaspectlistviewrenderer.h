#pragma once

#include "aspects/playlistaspectextension.h"
#include "playlists/playlistitem.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class AbstractPlayListAspectExtensionFactory;
class PlayListAspectAlbumGroupBuilder;
class PlayListAspectListViewModel;
class PlayListAspectListViewSelectionController;

// The link of a view's chain that turns its input rows into the ordered
// track list that a list view shows and the playback controller plays. Each
// run copies the input into a temporary table of its own in the chosen sort
// order (texts in the language's order, MediaTextOrder) and reads that table
// back into a list of items. The selected row is
// kept across runs by its playlist id, so it follows its track through new
// sort orders and changes of the playlist. Two values of the interface's own
// (a free text and the id of the first visible row) are kept and saved with
// the sort order and the selection. The renderer owns the list model through
// which the interface shows its rows.
//
// Threads: the GUI thread, with its aspect; the item list is read by the
// playback controller and the models on that thread between runs.
class PlayListAspectListViewRenderer : public PlayListAspectExtension
{
    Q_OBJECT
    Q_MOC_INCLUDE("aspects/playlistaspectlistviewselectioncontroller.h")
    Q_PROPERTY(QObject *model READ model CONSTANT FINAL)
    Q_PROPERTY(PlayListAspectListViewSelectionController *selectionController READ
                       selectionController CONSTANT FINAL)
    Q_PROPERTY(int selectedItemIndex READ selectedItemIndex WRITE setSelectedItemIndex NOTIFY
                       selectedItemIndexChanged FINAL)
    Q_PROPERTY(int firstVisibleItemID READ firstVisibleItemID WRITE setFirstVisibleItemID NOTIFY
                       firstVisibleItemIDChanged FINAL)
    Q_PROPERTY(int sortedColumn READ sortedColumn NOTIFY sortParamsChanged FINAL)
    Q_PROPERTY(QString data READ data WRITE setData NOTIFY dataChanged FINAL)

public:
    // Column numbers as the list views know them; SortNone (the playlist's
    // own order) and SortIndex are the same.
    enum SortColumn {
        SortNone = 0,
        SortIndex = 0,
        SortTrackNo = 1,
        SortTitle = 2,
        SortArtist = 3,
        SortAlbum = 4,
        SortLength = 5,
        SortLocation = 6,
        SortMax = 7
    };
    Q_ENUM(SortColumn)

    // Sorted by artist, ascending. The selection index starts at 0 but
    // names no row yet: without a loaded state the first run finds nothing
    // selected. Makes the list model, which is reset by every updateView(),
    // and the selection controller.
    PlayListAspectListViewRenderer();
    ~PlayListAspectListViewRenderer() override;

    // Turns sorting off (the playlist's order, ascending) and runs the chain
    // from here.
    void reset() override;
    // The sort order is no filter: resetting the filters leaves it alone.
    void resetFilter() override;
    // The aspect's prefix followed by linkName().
    QString outputTableName() const override;
    // The renderer's name in its aspect's chain, "listview_sorted".
    static QString linkName() { return QStringLiteral("listview_sorted"); }
    bool isActive() const override;
    // Whether a sort column is in force.
    bool isFiltering() const override;
    // The list model follows the updates of the playlist's media while the
    // renderer is part of an aspect.
    void attachedToPlayListAspect() override;
    void detachingFromPlayListAspect() override;
    // Rebuilds the sorted table and reads it back into the item list.
    void execute(bool chained, PlayListAspectExtension *origin) override;
    // Emits updateView(), then selectedItemIndexChanged().
    void updateView(bool chained, PlayListAspectExtension *origin) override;
    void saveState(QStringList &entries) override;
    void loadState(const QStringList &entries) override;
    // Emits graphExecutionStarted(stopIt) before the base's notice.
    void preCondition(bool &stopIt) override;

    // A column that is not SortNone sorts by it; every call announces a
    // change and runs the chain from this link, also with the same values.
    Q_INVOKABLE void setSortParams(int column, bool ascending = true);
    Q_INVOKABLE int sortedColumn() const { return sortedColumn_; }
    Q_INVOKABLE bool isSortAscending() const { return sortAscending_; }
    Q_INVOKABLE bool isSorted() const { return sorted_; }

    // The rows of the sorted table in table order, read again first when
    // they may be stale. The renderer owns the items; the list is valid
    // until the next run.
    PlayListItemList &items();
    // The index of the first item with that playlist id, or -1.
    Q_INVOKABLE int findIndexByPlayListID(int playListID);
    // The indexes of every item with that media id, ascending.
    Q_INVOKABLE QList<int> findIndexesByMediaID(int mediaID);
    // Selects the first item with that playlist id; nothing when there is
    // none or it is selected already.
    Q_INVOKABLE void setSelectedItemIndexByPlayListID(int playListID);

    // The selected row, -1 for none.
    int selectedItemIndex() const { return selectedItemIndex_; }
    // Ignored for the current value and for indexes outside the current
    // item list, so no write clears the selection.
    void setSelectedItemIndex(int index);
    int firstVisibleItemID() const { return firstVisibleItemID_; }
    // Emits firstVisibleItemIDChanged() on every write, also of the same value.
    void setFirstVisibleItemID(int id);
    QString data() const { return data_; }
    void setData(const QString &text);

    // The list model of the rows; a child of the renderer.
    Q_INVOKABLE QAbstractListModel *model() const;
    // The multiple selection of the rows; a child of the renderer.
    PlayListAspectListViewSelectionController *selectionController() const
    {
        return selectionController_;
    }

    // The builder whose album groups the rows belong to; not owned. The
    // playlist controller sets it once the chain is built.
    // Null again once that builder is gone.
    PlayListAspectAlbumGroupBuilder *albumGroupBuilder() const;
    void setAlbumGroupBuilder(PlayListAspectAlbumGroupBuilder *builder);

    static AbstractPlayListAspectExtensionFactory *registeredExtensionFactory();

signals:
    void updateView();
    // Before every run, with the run's cancel flag.
    void graphExecutionStarted(bool &stopIt);
    void selectedItemIndexChanged();
    void sortParamsChanged();
    void dataChanged();
    void firstVisibleItemIDChanged();

private:
    // Reads the sorted table into the item list and finds the selected row
    // again; emits nothing.
    void reloadItems();

    bool sorted_ = true;
    bool sortAscending_ = true;
    int sortedColumn_ = SortArtist;
    int selectedItemIndex_ = 0;
    int firstVisibleItemID_ = 0;
    QString data_;
    // Set by a state load: the next reload with rows keeps the loaded index
    // instead of following the previously selected item.
    bool restoreSelection_ = false;
    bool itemsDirty_ = true;
    PlayListItemList items_;
    PlayListAspectListViewModel *model_;
    PlayListAspectListViewSelectionController *selectionController_;
    // Not owned: the builder is a link of some aspect's chain and may go first.
    QPointer<PlayListAspectAlbumGroupBuilder> albumGroupBuilder_;
};
