#include "sortfiltermodel.h"

SortFilterModel::SortFilterModel(QObject *parent) : QSortFilterProxyModel(parent) { }

void SortFilterModel::setStartIndex(int startIndex)
{
    // Compared before clamping: writing -5 over a stored 0 still resets the
    // model and announces the change.
    if (startIndex == startIndex_)
        return;
    beginResetModel();
    startIndex_ = startIndex < 0 ? 0 : startIndex;
    endResetModel();
    emit startIndexChanged();
    emit countChanged();
}

void SortFilterModel::setEndIndex(int endIndex)
{
    if (endIndex == endIndex_)
        return;
    beginResetModel();
    endIndex_ = endIndex < startIndex_ ? -1 : endIndex;
    endResetModel();
    emit endIndexChanged();
    emit countChanged();
}

int SortFilterModel::count() const
{
    return rowCount();
}

QVariantMap SortFilterModel::get(int index) const
{
    QVariantMap row;
    const QModelIndex modelIndex = this->index(index, 0);
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        row.insert(QString::fromUtf8(it.value()), data(modelIndex, it.key()));
    return row;
}

void SortFilterModel::setSourceModel(QAbstractItemModel *sourceModel)
{
    // The proxy answers roleNames() with those of its source model, so QML
    // delegates see the source's role names once it is set.
    QSortFilterProxyModel::setSourceModel(sourceModel);
}

bool SortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceRow < startIndex_)
        return false;
    if (endIndex_ != -1 && sourceRow > endIndex_)
        return false;
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}
