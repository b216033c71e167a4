/*
 * Presents the album groups of a PlayListAspectAlbumGroupBuilder to views as a list model with
 * named roles. The builder is both the model's QObject parent and its only data source: the row
 * count comes from groupCount() and each row from groupItem(). Identifier roles are answered by
 * the group itself, and album facts by the group's first media. rereadData() performs an empty
 * reset, which makes views query every row again.
 */
#include "aspects/playlistaspectalbumgroupmodel.h"

#include "aspects/groupitem.h"
#include "mediafunctions.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"

PlayListAspectAlbumGroupModel::PlayListAspectAlbumGroupModel(
        PlayListAspectAlbumGroupBuilder *builder)
    : QAbstractListModel(builder), builder_(builder)
{
    // groupKeyChanged is forwarded from the builder's mode change so that bound views re-read
    // groupKey, even though groupKey() returns the same name in every mode.
    connect(builder_, &PlayListAspectAlbumGroupBuilder::groupingModeChanged, this,
            &PlayListAspectAlbumGroupModel::groupKeyChanged);
    // The role table is what roleNames() hands to views, and it is also the filter in data(): a
    // role missing from it yields an invalid QVariant.
    roleNames_.insert(DisplayNameRole, "displayName");
    roleNames_.insert(PlayListIDRole, "playListID");
    roleNames_.insert(LocationRole, "location");
    roleNames_.insert(LocationFileNameRole, "locationFileName");
    roleNames_.insert(LocationDirPathRole, "locationDirPath");
    roleNames_.insert(AlbumArtistRole, "albumArtist");
    roleNames_.insert(AlbumRole, "album");
    roleNames_.insert(YearRole, "year");
    roleNames_.insert(UrlKeyRole, "urlKey");
    roleNames_.insert(GroupItemRole, "groupItem");
}

QString PlayListAspectAlbumGroupModel::groupKey() const
{
    return QStringLiteral("groupID");
}

GroupItem *PlayListAspectAlbumGroupModel::get(int index) const
{
    return builder_->groupItem(index);
}

int PlayListAspectAlbumGroupModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    return builder_->groupCount();
}

int PlayListAspectAlbumGroupModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    return int(roleNames_.size());
}

QVariant PlayListAspectAlbumGroupModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // A row outside the builder's groups gives a null group, which the check below turns into an
    // invalid QVariant.
    GroupItem *group = builder_->groupItem(index.row());
    if (!group || !roleNames_.contains(role))
        return QVariant();

    // Roles that the group answers itself are served before the first media is fetched, so they
    // work even for a group without media.
    switch (role) {
    case PlayListIDRole:
        return group->playlistID();
    case UrlKeyRole:
        return group->urlKey();
    case GroupItemRole:
        return QVariant::fromValue(static_cast<QObject *>(group));
    default:
        break;
    }

    // A group whose first media cannot be had (an item without a media
    // database) has no facts to show.
    const SharedMediaPointer first = group->media();
    if (!first)
        return QVariant();
    switch (role) {
    // The display name is the album title, so it is the same value as AlbumRole.
    case DisplayNameRole:
    case AlbumRole:
        return first->album();
    case LocationRole:
        return first->location();
    case LocationFileNameRole:
        return fileNameFromPath(first->location());
    case LocationDirPathRole:
        return directoryFromPath(first->location());
    case AlbumArtistRole:
        return first->albumArtist();
    case YearRole:
        return first->year();
    default:
        return QVariant();
    }
}

QVariant PlayListAspectAlbumGroupModel::headerData(int section, Qt::Orientation orientation,
                                                   int role) const
{
    Q_UNUSED(section);
    Q_UNUSED(orientation);
    Q_UNUSED(role);
    return QVariant();
}

void PlayListAspectAlbumGroupModel::sort(int column, Qt::SortOrder order)
{
    Q_UNUSED(column);
    Q_UNUSED(order);
}

QHash<int, QByteArray> PlayListAspectAlbumGroupModel::roleNames() const
{
    return roleNames_;
}

void PlayListAspectAlbumGroupModel::rereadData()
{
    // Nothing is cached to clear between these calls; the reset only makes views drop and re-query
    // all rows and the count.
    beginResetModel();
    endResetModel();
}
