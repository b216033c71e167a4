#pragma once

#include "mediatypes.h"
#include "updatelocker.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

class GroupItem;
class PlayListAspectListViewRenderer;

// The multiple selection of the rows of one list view: single rows, whole
// album groups, all rows or the inverse, a count text for the interface, and
// the selected rows as playlist ids or media ids in the form the playlist's
// operations take them. Rows are known by their playlist id, which survives
// re-sorting and filtering; ids stay selected when their rows leave the view
// until they are deselected or cleared.
//
// Every changing call is one update bracket; the outermost one announces the
// selection as changed once, also when nothing changed.
//
// Threads: the GUI thread, with its renderer (its QObject parent); the
// bracket count is not thread-safe and only batches signals.
class PlayListAspectListViewSelectionController : public QObject, public UpdateLocker
{
    Q_OBJECT
    Q_MOC_INCLUDE("aspects/groupitem.h")
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString displayText READ displayText NOTIFY selectionChanged FINAL)

public:
    explicit PlayListAspectListViewSelectionController(PlayListAspectListViewRenderer *renderer);

    Q_INVOKABLE void clear();
    // Appends the ids of the view's rows not yet selected, in row order.
    Q_INVOKABLE void selectAll();
    // Turns over the selection of the view's rows; selected ids outside the
    // view stay selected.
    Q_INVOKABLE void invert();
    Q_INVOKABLE int selectionCount() const { return int(selectedSet_.size()); }
    // Entries that are no numbers are skipped.
    Q_INVOKABLE void select(const QVariantList &playListIDs, bool newValue);
    Q_INVOKABLE void select(int playListID, bool newValue);
    // Whether every id is selected; false for an empty list.
    Q_INVOKABLE bool isSelected(const QVariantList &playListIDs) const;
    Q_INVOKABLE bool isSelected(int playListID) const;
    // The first row of the view as it is now whose id is selected: the row
    // that a request to play "the selected track" plays. -1 when the view
    // shows none of the selection.
    Q_INVOKABLE int firstSelectedItemIndex() const;
    // The media ids of the selected rows in selection order, as the playlist
    // holds them now; ids the playlist no longer holds are left out.
    Q_INVOKABLE QVariantList mediaIDsAsVariant() const;
    Q_INVOKABLE QVariantList playListIDsAsVariant() const;
    Q_INVOKABLE void selectGroup(GroupItem *groupItem, bool newValue);
    // Selects the group unless all of its rows are selected, then deselects
    // it; the group's new value. False for no group.
    Q_INVOKABLE bool toggleGroup(GroupItem *groupItem);
    // Whether every row of the group is selected; false for no group or a
    // group without rows.
    Q_INVOKABLE bool isGroupSelected(GroupItem *groupItem) const;

    void select(const PlayListIDList &playListIDs, bool newValue);
    bool isSelected(const PlayListIDList &playListIDs) const;
    // The selected ids in selection order.
    PlayListIDList selectedPlayListIDs() const;

    // "No items selected.", "%1 item selected." or "%1 items selected.".
    QString displayText() const;

signals:
    void selectionChanged();

protected:
    void finishUpdate() override;

private:
    PlayListIDList viewPlayListIDs() const;
    // Drops the deselected ids from the list.
    void compact() const;

    // The selected ids in the order they were selected. A deselected id
    // stays in the list until the bracket closes (or the list is read), so
    // that deselecting many rows of a large selection is not quadratic; the
    // set is the selection, and of an id listed twice the last place counts.
    mutable PlayListIDList selectedIDs_;
    mutable bool compactionDue_ = false;
    QSet<int> selectedSet_;
    PlayListAspectListViewRenderer *renderer_;
};
