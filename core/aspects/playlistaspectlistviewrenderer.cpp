#include "aspects/playlistaspectlistviewrenderer.h"

#include "mediadatabase.h"
#include "mediatextorder.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectlistviewmodel.h"
#include "aspects/playlistaspectlistviewselectioncontroller.h"

#include <QHash>
#include <QMutexLocker>

#include <sqlite3.h>

REGISTER_PLAYLISTASPECT_EXTENSION(PlayListAspectListViewRenderer, "ListViewRenderer")

namespace {

// The SELECT that fills the sorted table. Only the input's table name comes
// from outside, and it goes in as a quoted identifier; the sort keys are
// fixed texts chosen by column number, so a column read from a saved state
// can never put anything else into the statement.
QString sortQuery(const QString &inputTableName, bool sorted, int column, bool ascending)
{
    QString query = QStringLiteral("SELECT input.playlist_id, input.media_id FROM ")
            + PlayListAspectExtension::quotedTableName(inputTableName)
            + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = input.media_id ");
    const QString direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");

    // The direction turns the first key only: tracks of one album stay in
    // their order whichever way the albums go. Texts go in the order of the
    // user's language, as people read lists, not in that of their bytes.
    const QString text = QStringLiteral(" COLLATE ") + QLatin1String(MediaTextOrder::CollationName);
    if (!sorted) {
        query += QStringLiteral("ORDER BY idx ") + direction;
    } else {
        switch (column) {
        case PlayListAspectListViewRenderer::SortTrackNo:
            query += QStringLiteral("ORDER BY track ") + direction;
            break;
        case PlayListAspectListViewRenderer::SortTitle:
            query += QStringLiteral("ORDER BY title") + text + QLatin1Char(' ') + direction;
            break;
        case PlayListAspectListViewRenderer::SortArtist:
            query += QStringLiteral("ORDER BY albumartist") + text + QLatin1Char(' ') + direction
                    + QStringLiteral(", album") + text
                    + QStringLiteral(", location_id, disc, track");
            break;
        case PlayListAspectListViewRenderer::SortAlbum:
            query += QStringLiteral("ORDER BY album") + text + QLatin1Char(' ') + direction
                    + QStringLiteral(", location_id, disc, track");
            break;
        case PlayListAspectListViewRenderer::SortLength:
            query += QStringLiteral("ORDER BY playtime ") + direction;
            break;
        case PlayListAspectListViewRenderer::SortLocation:
            query += QStringLiteral("LEFT JOIN media_location ON media.location_id = "
                                    "media_location.location_id ORDER BY media_location.location")
                    + text + QLatin1Char(' ') + direction + QStringLiteral(", media.filename")
                    + text;
            break;
        default:
            // Any other column leaves the rows in the order of the join.
            break;
        }
    }
    query += QLatin1Char(';');
    return query;
}

// Whether the connection has a table or view of that name that a SELECT can
// read.
bool tableExists(MediaDatabase *database, const QString &tableName)
{
    QMutexLocker locker(database->mutex());
    const QByteArray sql =
            (QStringLiteral("SELECT 1 FROM ") + PlayListAspectExtension::quotedTableName(tableName)
             + QStringLiteral(" LIMIT 0;"))
                    .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const bool exists =
            sqlite3_prepare_v2(database->db(), sql.constData(), int(sql.size()), &stmt, nullptr)
            == SQLITE_OK;
    sqlite3_finalize(stmt);
    return exists;
}

} // namespace

PlayListAspectListViewRenderer::PlayListAspectListViewRenderer()
    : model_(new PlayListAspectListViewModel(this)),
      selectionController_(new PlayListAspectListViewSelectionController(this))
{
    // Made first, so the model is reset before anybody else hears of the
    // new rows.
    connect(this, qOverload<>(&PlayListAspectListViewRenderer::updateView), model_,
            &PlayListAspectListViewModel::rereadData);
}

PlayListAspectListViewRenderer::~PlayListAspectListViewRenderer()
{
    // While the rows are still there: a view that hears of the model's end
    // may read it once more.
    delete model_;
    deletePlayListItems(items_);
}

void PlayListAspectListViewRenderer::reset()
{
    beginStateChange();
    sorted_ = false;
    sortedColumn_ = SortNone;
    sortAscending_ = true;
    emit sortParamsChanged();
    endStateChange();
}

void PlayListAspectListViewRenderer::resetFilter() { }

QString PlayListAspectListViewRenderer::outputTableName() const
{
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + linkName();
}

bool PlayListAspectListViewRenderer::isActive() const
{
    return true;
}

bool PlayListAspectListViewRenderer::isFiltering() const
{
    return sorted_;
}

void PlayListAspectListViewRenderer::attachedToPlayListAspect()
{
    model_->connectMediaUpdates();
}

void PlayListAspectListViewRenderer::detachingFromPlayListAspect()
{
    model_->disconnectMediaUpdates();
}

void PlayListAspectListViewRenderer::execute(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    MediaDatabase *database = mediaDatabase();
    if (!database)
        return;

    const QString output = outputTableName();
    const QString input = inputTableName();
    executeStatements(MediaDatabase::dropTableStatement(output));
    if (database->db() && tableExists(database, input)) {
        // A failed create leaves no table; the reload then finds no rows.
        executeStatements(MediaDatabase::createTemporaryTableStatement(output)
                          + QStringLiteral(" AS ")
                          + sortQuery(input, sorted_, sortedColumn_, sortAscending_));
    } else {
        // No rows to sort while the link before has made no table: an empty
        // table of the same columns, so that the list and the links after
        // this one see no rows rather than no table.
        if (database->db())
            qWarning("The track list %s is empty: the table %s of the link before it is missing "
                     "(that link failed).",
                     qUtf8Printable(output), qUtf8Printable(input));
        executeStatements(MediaDatabase::createTemporaryTableStatement(output)
                          + QStringLiteral("(playlist_id INTEGER, media_id INTEGER);"));
    }
    database->checkStatements();

    itemsDirty_ = true;
    reloadItems();
}

void PlayListAspectListViewRenderer::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    emit updateView();
    emit selectedItemIndexChanged();
}

void PlayListAspectListViewRenderer::saveState(QStringList &entries)
{
    entries.append(QStringLiteral("sortedColumn:") + QString::number(sortedColumn_));
    entries.append(QStringLiteral("sortAscending:")
                   + (sortAscending_ ? QStringLiteral("1") : QStringLiteral("0")));
    entries.append(QStringLiteral("selectedItemIndex:") + QString::number(selectedItemIndex_));
    entries.append(QStringLiteral("data:") + data_);
    entries.append(QStringLiteral("firstVisibleItemID:") + QString::number(firstVisibleItemID_));
}

void PlayListAspectListViewRenderer::loadState(const QStringList &entries)
{
    if (entries.isEmpty())
        return;

    // The value is everything after the first ":", so the free text may hold
    // colons of its own.
    QHash<QString, QString> values;
    for (const QString &entry : entries) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            values.insert(entry, QString());
        else
            values.insert(entry.left(colon), entry.mid(colon + 1));
    }

    beginStateChange();
    sortedColumn_ = values.value(QStringLiteral("sortedColumn")).toInt();
    sortAscending_ = values.value(QStringLiteral("sortAscending")) == QLatin1String("1");
    setSortParams(sortedColumn_, sortAscending_);
    // The items held now are not the rows the index was saved for, so the
    // next reload that finds rows takes the index as it is instead of
    // following the item it points at now.
    selectedItemIndex_ = values.value(QStringLiteral("selectedItemIndex")).toInt();
    restoreSelection_ = true;
    data_ = values.value(QStringLiteral("data"));
    firstVisibleItemID_ = values.value(QStringLiteral("firstVisibleItemID")).toInt();
    endStateChange();
}

void PlayListAspectListViewRenderer::preCondition(bool &stopIt)
{
    emit graphExecutionStarted(stopIt);
    PlayListAspectExtension::preCondition(stopIt);
}

void PlayListAspectListViewRenderer::setSortParams(int column, bool ascending)
{
    beginStateChange();
    sortAscending_ = ascending;
    sorted_ = column != SortNone;
    sortedColumn_ = column;
    emit sortParamsChanged();
    endStateChange();
}

QAbstractListModel *PlayListAspectListViewRenderer::model() const
{
    return model_;
}

PlayListItemList &PlayListAspectListViewRenderer::items()
{
    if (itemsDirty_)
        reloadItems();
    return items_;
}

int PlayListAspectListViewRenderer::findIndexByPlayListID(int playListID)
{
    const PlayListItemList &list = items();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->playListID() == playListID)
            return i;
    }
    return -1;
}

QList<int> PlayListAspectListViewRenderer::findIndexesByMediaID(int mediaID)
{
    QList<int> indexes;
    const PlayListItemList &list = items();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->mediaID() == mediaID)
            indexes.append(i);
    }
    return indexes;
}

void PlayListAspectListViewRenderer::setSelectedItemIndexByPlayListID(int playListID)
{
    const int index = findIndexByPlayListID(playListID);
    if (index < 0 || index == selectedItemIndex_)
        return;
    selectedItemIndex_ = index;
    emit selectedItemIndexChanged();
}

void PlayListAspectListViewRenderer::setSelectedItemIndex(int index)
{
    if (index == selectedItemIndex_ || index < 0 || index >= items_.size())
        return;
    selectedItemIndex_ = index;
    emit selectedItemIndexChanged();
}

void PlayListAspectListViewRenderer::setFirstVisibleItemID(int id)
{
    firstVisibleItemID_ = id;
    emit firstVisibleItemIDChanged();
}

void PlayListAspectListViewRenderer::setData(const QString &text)
{
    if (text == data_)
        return;
    data_ = text;
    emit dataChanged();
}

void PlayListAspectListViewRenderer::reloadItems()
{
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->db()) {
        // Detached: there is no table to read, so there are no rows, and the
        // list stays marked stale for the first read after attaching.
        deletePlayListItems(items_);
        return;
    }

    int keptPlayListID = 0;
    if (!restoreSelection_) {
        if (selectedItemIndex_ >= 0 && selectedItemIndex_ < items_.size())
            keptPlayListID = items_.at(selectedItemIndex_)->playListID();
        selectedItemIndex_ = -1;
    }

    const QByteArray sql = (QStringLiteral("SELECT playlist_id, media_id FROM ")
                            + quotedTableName(outputTableName()) + QLatin1Char(';'))
                                   .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(database->db(), sql.constData(), int(sql.size()), &stmt, nullptr)
        != SQLITE_OK) {
        // Before the first run there is no table yet: no rows.
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }

    deletePlayListItems(items_);
    items_.reserve(database->rowCount(inputTableName()));
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        auto *item = new PlayListItem(database, sqlite3_column_int(stmt, 1),
                                      sqlite3_column_int(stmt, 0));
        if (selectedItemIndex_ < 0 && item->playListID() == keptPlayListID)
            selectedItemIndex_ = int(items_.size());
        items_.append(item);
    }

    // With no rows the loaded index waits for the first reload that has some.
    if (!items_.isEmpty()) {
        if (selectedItemIndex_ >= items_.size())
            selectedItemIndex_ = -1;
        restoreSelection_ = false;
    }

    sqlite3_finalize(stmt);
    itemsDirty_ = false;
}

PlayListAspectAlbumGroupBuilder *PlayListAspectListViewRenderer::albumGroupBuilder() const
{
    return albumGroupBuilder_.data();
}

void PlayListAspectListViewRenderer::setAlbumGroupBuilder(PlayListAspectAlbumGroupBuilder *builder)
{
    albumGroupBuilder_ = builder;
}
