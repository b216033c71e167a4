#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

class GroupItem;
class PlayListAspectAlbumGroupBuilder;

// The album groups of one album group builder as a list model, one row per
// group in the builder's order. It keeps no rows of its own: every call reads
// the builder's groups, and every value of a group's first media is fetched
// anew. The builder resets it after every view update.
//
// Threads: the GUI thread, with its builder (its QObject parent).
class PlayListAspectAlbumGroupModel : public QAbstractListModel
{
    Q_OBJECT
    Q_MOC_INCLUDE("aspects/groupitem.h")
    Q_PROPERTY(int count READ count FINAL)
    Q_PROPERTY(QString groupKey READ groupKey NOTIFY groupKeyChanged FINAL)

public:
    enum Role {
        DisplayNameRole = Qt::UserRole + 1,
        PlayListIDRole,
        LocationRole,
        LocationFileNameRole,
        LocationDirPathRole,
        AlbumArtistRole,
        AlbumRole,
        YearRole,
        UrlKeyRole,
        GroupItemRole
    };

    explicit PlayListAspectAlbumGroupModel(PlayListAspectAlbumGroupBuilder *builder);

    int count() const { return rowCount(); }
    // The name of the track list model's role that holds a row's group, by
    // which a view matches tracks to these rows; the same in every mode.
    QString groupKey() const;
    // The builder's group at index; null outside the groups.
    Q_INVOKABLE GroupItem *get(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // One column per role.
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // The order is the builder's.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    void rereadData();

signals:
    void groupKeyChanged();

private:
    QHash<int, QByteArray> roleNames_;
    PlayListAspectAlbumGroupBuilder *builder_;
};
