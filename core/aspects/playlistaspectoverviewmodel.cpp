/*
 * Presents a list of OverviewEntry rows held elsewhere as a one-column Qt list model, reading
 * every role straight from the pointed-to list so it keeps no copy. Selection changes come in
 * through setSelected, which edits that list in place between the filter's beginStateChange and
 * endFilterChange. Because rows change without row-level signals, rereadData's reset is what makes
 * views fetch them again. A null rows pointer reads as an empty list.
 */
#include "aspects/playlistaspectoverviewmodel.h"

#include "aspects/playlistaspectoverviewfilter.h"

PlayListAspectOverviewModel::PlayListAspectOverviewModel(PlayListAspectOverviewFilter *filter,
                                                         const QString &name,
                                                         QList<OverviewEntry> *rows)
    : QAbstractListModel(filter), filter_(filter), name_(name), rows_(rows)
{
    roleNames_.insert(DisplayNameRole, "displayName");
    roleNames_.insert(SelectedRole, "selected");
    roleNames_.insert(ItemCountRole, "itemCount");
    roleNames_.insert(SubTitleRole, "subTitle");
}

const OverviewEntry *PlayListAspectOverviewModel::entryAt(int row) const
{
    // This bounds and null check is shared by data and selected, so an out-of-range row gives an
    // empty or false result instead of a read outside the list.
    if (!rows_ || row < 0 || row >= rows_->size())
        return nullptr;
    return &rows_->at(row);
}

void PlayListAspectOverviewModel::setSelected(int index, bool value)
{
    if (index < 0 || index >= rowCount())
        return;
    filter_->beginStateChange();
    QList<OverviewEntry> &rows = *rows_;
    // Row 0 is the All row. Clicking row 3 with value true clears All and sets row 3, keeping
    // earlier picks.
    if (index == 0) {
        PlayListAspectOverviewFilter::selectAllEntry(rows);
    } else {
        rows[0].selected = false;
        rows[index].selected = value;
    }
    // Unselecting the last picked row would leave nothing selected; this scan catches that and
    // falls back to the All row.
    bool anySelected = false;
    for (const OverviewEntry &entry : std::as_const(rows))
        anySelected = anySelected || entry.selected;
    if (!anySelected)
        PlayListAspectOverviewFilter::selectAllEntry(rows);
    // The signal goes out before endFilterChange is called, so it arrives while the state change
    // is still open.
    emit listUpdateRequired();
    filter_->endFilterChange();
}

bool PlayListAspectOverviewModel::selected(int index) const
{
    const OverviewEntry *entry = entryAt(index);
    return entry && entry->selected;
}

int PlayListAspectOverviewModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    return rows_ ? int(rows_->size()) : 0;
}

int PlayListAspectOverviewModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    return 1;
}

QVariant PlayListAspectOverviewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const OverviewEntry *entry = entryAt(index.row());
    if (!entry)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // Only DisplayRole checks the column; the named roles answer for any column of a valid
        // row.
        return index.column() == 0 ? QVariant(entry->displayName) : QVariant();
    case DisplayNameRole:
        return entry->displayName;
    case SelectedRole:
        return entry->selected;
    case ItemCountRole:
        return entry->itemCount;
    case SubTitleRole:
        return entry->subTitle;
    default:
        return QVariant();
    }
}

QVariant PlayListAspectOverviewModel::headerData(int section, Qt::Orientation orientation,
                                                 int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Selected");
    default:
        return QString();
    }
}

void PlayListAspectOverviewModel::sort(int column, Qt::SortOrder order)
{
    Q_UNUSED(column);
    Q_UNUSED(order);
}

QHash<int, QByteArray> PlayListAspectOverviewModel::roleNames() const
{
    return roleNames_;
}

void PlayListAspectOverviewModel::rereadData()
{
    // The rows live in the filter's list, so an empty reset pair is enough to make attached views
    // drop their cached rows and call data() again.
    beginResetModel();
    endResetModel();
}
