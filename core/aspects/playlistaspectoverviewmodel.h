#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

struct OverviewEntry;
class PlayListAspectOverviewFilter;

// One list of an overview filter (genres, album artists or albums) as a list
// model, headed by its All row, through which the interface also changes the
// selection. It keeps no rows of its own: it reads and writes the filter's
// list in place, and the filter resets it after every run.
//
// Threads: the GUI thread, with its filter (its QObject parent).
class PlayListAspectOverviewModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count FINAL)

public:
    // The numbers the interface has always used, as the track list's.
    enum Role { DisplayNameRole = 33, SelectedRole = 34, ItemCountRole = 35, SubTitleRole = 36 };

    // rows is the filter's list; name is the one the filter gives it
    // ("genre", "albumartist" or "album"). A row's subtitle is subOne for a
    // count of one, else subMany with the count for its %1.
    PlayListAspectOverviewModel(PlayListAspectOverviewFilter *filter, const QString &name,
                                QList<OverviewEntry> *rows, const QString &subOne,
                                const QString &subMany);

    QString name() const { return name_; }
    int count() const { return rowCount(); }

    // A click: row 0 selects the All row alone, another row is set to value
    // beside the rows selected already. A list left without selection falls
    // back to its All row. The change is one state change of the aspect,
    // which then runs its chain from the filter. Out of range: nothing.
    Q_INVOKABLE void setSelected(int index, bool value);
    // False outside the rows.
    Q_INVOKABLE bool selected(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // The order is the filter's.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    void rereadData();

signals:
    // The selection of the rows changed; the filter takes it from here.
    void listUpdateRequired();

private:
    const OverviewEntry *entryAt(int row) const;

    QHash<int, QByteArray> roleNames_;
    PlayListAspectOverviewFilter *filter_;
    QString name_;
    QList<OverviewEntry> *rows_;
    QString subOne_;
    QString subMany_;
};
