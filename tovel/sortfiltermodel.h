#pragma once

#include <QSortFilterProxyModel>
#include <QVariantMap>

// A sort/filter proxy for QML views that shows only a window of its source
// model's rows (source rows startIndex to endIndex, taken before sorting) on
// top of the ordinary filter and sort, and lets scripts read a row as a map
// of the source's role names. GUI thread only.
class SortFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int startIndex READ startIndex WRITE setStartIndex NOTIFY startIndexChanged)
    Q_PROPERTY(int endIndex READ endIndex WRITE setEndIndex NOTIFY endIndexChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit SortFilterModel(QObject *parent = nullptr);

    int startIndex() const { return startIndex_; }
    // A negative value is stored as 0.
    void setStartIndex(int startIndex);
    int endIndex() const { return endIndex_; }
    // -1 lets the window run to the last row; a value below startIndex is
    // stored as -1.
    void setEndIndex(int endIndex);
    int count() const;

    // Every role name of the model mapped to that role's data in the given
    // proxy row; a row outside the model gives invalid values.
    Q_INVOKABLE QVariantMap get(int index) const;

    void setSourceModel(QAbstractItemModel *sourceModel) override;

signals:
    void startIndexChanged();
    void endIndexChanged();
    // Only window changes announce a new count; rows that the source model
    // gains or loses do not.
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int startIndex_ = 0;
    int endIndex_ = -1;
};
