/*
 * Serves the renderer's current item list to views row by row, reading every row through the
 * renderer and keeping only its role names and one media-update connection. data() answers the
 * typed roles from the row's media, the display role per column, and the playListItem role with a
 * map that also carries album group facts from the renderer's album group builder. sort() hands
 * the request back to the renderer. Media database updates become dataChanged() for each row
 * holding that media, and rereadData() resets the whole model.
 */
#include "aspects/playlistaspectlistviewmodel.h"

#include "aspects/groupitem.h"
#include "media.h"
#include "mediadatabase.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlistitem.h"

#include <QVariantMap>

namespace {

// The album group of a row as the album group builder handed to the
// renderer sees it: the entry of the builder's row-to-group list, and the
// key of the group's first media ("albumArtist | album").
struct RowGroup
{
    // -1 stands for no group; the key stays empty when the group's item has no first media.
    int index = -1;
    QString key;
    bool exists() const { return index >= 0; }
};

int groupIndexOfRow(const PlayListAspectAlbumGroupBuilder *builder, int row)
{
    // A missing builder, a negative row or a row past the builder's list gives -1, for example row
    // 7 when the list has five entries.
    if (!builder)
        return -1;
    const QList<int> &groups = builder->groupIndexByRow();
    return row >= 0 && row < groups.size() ? groups.at(row) : -1;
}

RowGroup groupOfRow(const PlayListAspectAlbumGroupBuilder *builder, int row)
{
    RowGroup group;
    group.index = groupIndexOfRow(builder, row);
    // builder is dereferenced only when the index is 0 or more, which groupIndexOfRow() returns
    // only when there is a builder.
    const GroupItem *item = group.exists() ? builder->groupItem(group.index) : nullptr;
    // A group number the builder has no item for counts as no group, so a RowGroup never holds an
    // index without an item.
    if (!item) {
        group.index = -1;
        return group;
    }
    if (const SharedMediaPointer first = item->media())
        group.key = first->albumArtistAndAlbumKey();
    return group;
}

// ColumnNone and any number outside the columns give the empty string.
QString columnText(const Media &media, int column)
{
    switch (column) {
    case PlayListAspectListViewModel::ColumnTrackNo:
        // The blanks keep the number off the title in a table view.
        return media.trackNo() + QStringLiteral("  ");
    case PlayListAspectListViewModel::ColumnTitle:
        return media.title();
    case PlayListAspectListViewModel::ColumnArtist:
        return media.artist();
    case PlayListAspectListViewModel::ColumnAlbum:
        return media.album();
    case PlayListAspectListViewModel::ColumnLength:
        return media.playTime();
    default:
        return QStringLiteral("");
    }
}

} // namespace

PlayListAspectListViewModel::PlayListAspectListViewModel(PlayListAspectListViewRenderer *renderer)
    : QAbstractListModel(renderer), renderer_(renderer)
{
    // Only the roles of Role: QML sees no "display" or other standard role.
    roleNames_.insert(GroupIDRole, QByteArrayLiteral("groupID"));
    roleNames_.insert(PlayListItemRole, QByteArrayLiteral("playListItem"));
    roleNames_.insert(PlayListIDRole, QByteArrayLiteral("playListID"));
    roleNames_.insert(MediaIDRole, QByteArrayLiteral("mediaID"));
    roleNames_.insert(TitleRole, QByteArrayLiteral("title"));
    roleNames_.insert(ArtistRole, QByteArrayLiteral("artist"));
    roleNames_.insert(AlbumRole, QByteArrayLiteral("album"));
    roleNames_.insert(LengthRole, QByteArrayLiteral("length"));
    roleNames_.insert(LocationRole, QByteArrayLiteral("location"));
    roleNames_.insert(HasMediaRole, QByteArrayLiteral("hasMedia"));
}

int PlayListAspectListViewModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    // items() first reloads the list from the database when the renderer has marked it stale, so
    // even a count may run a query.
    return int(renderer_->items().size());
}

int PlayListAspectListViewModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent);
    return ColumnCount;
}

QVariant PlayListAspectListViewModel::data(const QModelIndex &index, int role) const
{
    // An index of another model is refused; the column matters only for the display role.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.model() != this)
        return QVariant();
    const PlayListItemList &items = renderer_->items();
    const int row = index.row();
    if (row >= items.size())
        return QVariant();

    // The group comes from the builder's row list alone; the media is not
    // needed for it.
    if (role == GroupIDRole)
        return groupIndexOfRow(renderer_->albumGroupBuilder(), row);
    if (role == PlayListIDRole)
        return items.at(row)->playListID();
    // Checked before the media is fetched: typedFact() copes with a null media itself, so a row
    // without media still answers 0, the empty string or false. The range relies on the role
    // numbers 36 to 42 being consecutive.
    if (role >= MediaIDRole && role <= HasMediaRole)
        return typedFact(items.at(row)->media().data(), role);
    // Every other role, standard ones included, gives an invalid variant.
    if (role != Qt::DisplayRole && role != PlayListItemRole)
        return QVariant();

    const SharedMediaPointer media = items.at(row)->media();
    if (!media)
        return QVariant();

    if (role == Qt::DisplayRole)
        return columnText(*media, index.column());

    const QString rowKey = artistAndAlbumKey(media.data());
    const RowGroup group = groupOfRow(renderer_->albumGroupBuilder(), row);
    QVariantMap map;
    map.insert(QStringLiteral("playListID"), items.at(row)->playListID());
    map.insert(QStringLiteral("mediaID"), media->mediaID());
    map.insert(QStringLiteral("groupID"), group.index);
    // A row repeats its artist and album only where they differ from what
    // its group is headed with.
    map.insert(QStringLiteral("groupShowArtistAndAlbumInfo"),
               group.exists() && rowKey != group.key);
    map.insert(QStringLiteral("trackNo"), media->trackNo());
    map.insert(QStringLiteral("title"), media->title());
    map.insert(QStringLiteral("artist"), media->artist());
    map.insert(QStringLiteral("album"), media->album());
    map.insert(QStringLiteral("length"), media->length());
    map.insert(QStringLiteral("playTime"), media->playTime());
    map.insert(QStringLiteral("artistAndAlbumKey"), rowKey);
    map.insert(QStringLiteral("errorDetected"), !media->lastError().isEmpty());
    // Where the file is, for the row to say when it is gone from the disk.
    map.insert(QStringLiteral("location"), media->location());
    return map;
}

QVariant PlayListAspectListViewModel::typedFact(Media *media, int role)
{
    switch (role) {
    case MediaIDRole:
        return media ? media->mediaID() : 0;
    case TitleRole:
        return media ? media->title() : QString();
    case ArtistRole:
        return media ? media->artist() : QString();
    case AlbumRole:
        return media ? media->album() : QString();
    case LengthRole:
        return media ? media->length() : 0;
    case LocationRole:
        return media ? media->location() : QString();
    case HasMediaRole:
        // The one fact a row without media answers from the pointer itself rather than from a
        // default value.
        return media != nullptr;
    default:
        return QVariant();
    }
}

QVariant PlayListAspectListViewModel::headerData(int section, Qt::Orientation orientation,
                                                 int role) const
{
    // A vertical header and any role other than display get no data.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case ColumnNone:
        return QStringLiteral("");
    case ColumnTrackNo:
        return QStringLiteral("No.");
    case ColumnTitle:
        return QStringLiteral("Title");
    case ColumnArtist:
        return QStringLiteral("Artist");
    case ColumnAlbum:
        return QStringLiteral("Album");
    case ColumnLength:
        return QStringLiteral("Length");
    default:
        return QStringLiteral("");
    }
}

// For example, with column 2 sorted ascending, a click on column 2 sorts it descending whatever
// order says, while a click on column 3 with a descending order sorts column 3 descending.
void PlayListAspectListViewModel::sort(int column, Qt::SortOrder order)
{
    // A header click on the sorted column turns the direction round; the
    // view's own idea of the order may lag behind the renderer's.
    if (column == renderer_->sortedColumn())
        renderer_->setSortParams(column, !renderer_->isSortAscending());
    else
        renderer_->setSortParams(column, order == Qt::AscendingOrder);
}

QHash<int, QByteArray> PlayListAspectListViewModel::roleNames() const
{
    return roleNames_;
}

QVariant PlayListAspectListViewModel::get(int index) const
{
    const PlayListItemList &items = renderer_->items();
    // Bounds are checked here because itemAsVariant() would otherwise read a null item as an empty
    // one rather than give undefined.
    if (index < 0 || index >= items.size())
        return QVariant();
    return itemAsVariant(items.at(index));
}

int PlayListAspectListViewModel::playListIDAt(int index) const
{
    const PlayListItemList &items = renderer_->items();
    return index >= 0 && index < items.size() ? items.at(index)->playListID() : 0;
}

int PlayListAspectListViewModel::mediaIDAt(int index) const
{
    const PlayListItemList &items = renderer_->items();
    return index >= 0 && index < items.size() ? items.at(index)->mediaID() : 0;
}

Media *PlayListAspectListViewModel::mediaAt(int index) const
{
    const PlayListItemList &items = renderer_->items();
    return index >= 0 && index < items.size() ? items.at(index)->media().data() : nullptr;
}

void PlayListAspectListViewModel::connectMediaUpdates()
{
    // One connection at most, to the database of the present playlist.
    disconnectMediaUpdates();
    MediaDatabase *database = renderer_->mediaDatabase();
    // Without a database no updates are followed; handleMediaUpdated() then never runs.
    if (!database)
        return;
    mediaUpdates_ = connect(database, &MediaDatabase::mediaUpdated, this,
                            &PlayListAspectListViewModel::handleMediaUpdated);
}

void PlayListAspectListViewModel::disconnectMediaUpdates()
{
    // By the handle: the database may be gone already, which ended the
    // connection with it.
    if (mediaUpdates_)
        disconnect(mediaUpdates_);
    mediaUpdates_ = QMetaObject::Connection();
}

QVariant PlayListAspectListViewModel::itemAsVariant(PlayListItem *item)
{
    // A null item is read through a default-constructed one, so the map always holds the same four
    // keys.
    const PlayListItem empty;
    const PlayListItem &facts = item ? *item : empty;
    const SharedMediaPointer media = facts.media();

    QVariantMap map;
    map.insert(QStringLiteral("id"), facts.playListID());
    map.insert(QStringLiteral("mediaID"), facts.mediaID());
    map.insert(QStringLiteral("media"), QVariant::fromValue<QObject *>(media.data()));
    // Compares the ids, not the media pointer.
    map.insert(QStringLiteral("isNull"), facts.mediaID() == 0 && facts.playListID() == 0);
    return map;
}

QString PlayListAspectListViewModel::artistAndAlbumKey(Media *media)
{
    return media ? media->artistAndAlbumKey() : QString();
}

void PlayListAspectListViewModel::rereadData()
{
    // Nothing happens between the two calls: the rows live in the renderer, which has already
    // changed them, and the reset only makes views read every row again.
    beginResetModel();
    endResetModel();
}

void PlayListAspectListViewModel::handleMediaUpdated(int mediaID)
{
    // This may reload a stale item list first; the same media in several rows gives one signal per
    // row.
    const QList<int> rows = renderer_->findIndexesByMediaID(mediaID);
    for (int row : rows) {
        // Only column 0 is announced, with all its roles.
        const QModelIndex changed = index(row, 0);
        emit dataChanged(changed, changed);
    }
}
