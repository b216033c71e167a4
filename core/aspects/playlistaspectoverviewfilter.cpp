// The overview filter: three cascading lists of genres, album artists and
// albums built from the view's rows, and the narrowed output table.
#include "aspects/playlistaspectoverviewfilter.h"

#include "mediadatabase.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectoverviewmodel.h"

#include <QHash>
#include <QRegularExpression>

#include <sqlite3.h>

REGISTER_PLAYLISTASPECT_EXTENSION(PlayListAspectOverviewFilter, "OverviewFilter")

namespace {

// The value of a tag as an SQL string literal. Tag texts come from the
// user's files and may hold anything, quotes included, and must never be
// read as a column name.
QString sqlLiteral(const QString &value)
{
    QString literal = value;
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + literal + QLatin1Char('\'');
}

// A tag column of the media with NULL read as the empty text: the lists show
// both under one placeholder entry, so both must match its selection.
QString tagColumn(const char *column)
{
    return QStringLiteral("IFNULL(media.%1, '')").arg(QLatin1String(column));
}

} // namespace

PlayListAspectOverviewFilter::PlayListAspectOverviewFilter()
    : genreModel_(new PlayListAspectOverviewModel(this, QStringLiteral("genre"), &genreList_)),
      artistModel_(
              new PlayListAspectOverviewModel(this, QStringLiteral("albumartist"), &artistList_)),
      albumModel_(new PlayListAspectOverviewModel(this, QStringLiteral("album"), &albumList_))
{
    connect(this, &PlayListAspectOverviewFilter::updatedGenreList, genreModel_,
            &PlayListAspectOverviewModel::rereadData);
    connect(this, &PlayListAspectOverviewFilter::updatedArtistList, artistModel_,
            &PlayListAspectOverviewModel::rereadData);
    connect(this, &PlayListAspectOverviewFilter::updatedAlbumList, albumModel_,
            &PlayListAspectOverviewModel::rereadData);
    connect(genreModel_, &PlayListAspectOverviewModel::listUpdateRequired, this,
            &PlayListAspectOverviewFilter::updateFromGenreList);
    connect(artistModel_, &PlayListAspectOverviewModel::listUpdateRequired, this,
            &PlayListAspectOverviewFilter::updateFromArtistList);
    connect(albumModel_, &PlayListAspectOverviewModel::listUpdateRequired, this,
            &PlayListAspectOverviewFilter::updateFromAlbumList);
}

PlayListAspectOverviewFilter::~PlayListAspectOverviewFilter()
{
    // The models go first: a view that hears of their end may read them
    // once more, and the rows are still there.
    delete genreModel_;
    delete artistModel_;
    delete albumModel_;
}

void PlayListAspectOverviewFilter::reset()
{
    resetFilter();
}

void PlayListAspectOverviewFilter::resetFilter()
{
    selectAllEntry(genreList_);
    selectAllEntry(artistList_);
    selectAllEntry(albumList_);
    genreFilter_.clear();
    artistFilter_.clear();
    albumFilter_.clear();
    refreshPending_ = true;
}

QString PlayListAspectOverviewFilter::outputTableName() const
{
    if (!isFiltering())
        return inputTableName();
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("overviewfilter");
}

bool PlayListAspectOverviewFilter::isActive() const
{
    return true;
}

bool PlayListAspectOverviewFilter::isFiltering() const
{
    return !genreFilter_.isEmpty() || !artistFilter_.isEmpty() || !albumFilter_.isEmpty();
}

QString PlayListAspectOverviewFilter::identifier() const
{
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("overview");
}

QString PlayListAspectOverviewFilter::tableName(const char *suffix) const
{
    return identifier() + QLatin1String(suffix);
}

void PlayListAspectOverviewFilter::execute(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    if (!mediaDatabase())
        return;

    if (refreshPending_ || changedList_ == ChangedNone) {
        refreshPending_ = false;
        const QString unfiltered = tableName("_unfiltered");
        executeStatements(
                MediaDatabase::dropTableStatement(unfiltered)
                + MediaDatabase::createTemporaryTableStatement(unfiltered)
                + QStringLiteral(" AS SELECT %1 AS albumartist, %2 AS album, "
                                 "%3 AS genre, count() AS songcount FROM ")
                          .arg(tagColumn("albumartist"), tagColumn("album"), tagColumn("genre"))
                + quotedTableName(inputTableName())
                + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = "
                                 "input.media_id GROUP BY 1, 2, 3;"));
        rebuildGenreList();
    } else {
        switch (changedList_) {
        case ChangedGenres:
            rebuildArtistList();
            break;
        case ChangedArtists:
            rebuildAlbumList();
            break;
        case ChangedAlbums:
            createOutputTable();
            break;
        default:
            break;
        }
    }
    changedList_ = ChangedNone;
}

void PlayListAspectOverviewFilter::rebuildGenreList()
{
    if (genreFilter_.isEmpty())
        genreFilter_ = quoteValues(genreList_);
    // The gathered rows are one per album and genre: a genre counts its
    // albums, and an album whose songs carry two genres counts under both.
    buildListSql(genreList_, genreFilter_, QStringLiteral("genre"), tableName("_unfiltered"),
                 tr("(Undefined genre)"), tr("All (1 genre)"), tr("All (%1 genres)"),
                 QStringLiteral("count()"), QStringLiteral("1 album"), QStringLiteral("%1 albums"));
    rebuildArtistList();
}

QString PlayListAspectOverviewFilter::genreFilteredTable() const
{
    return genreFilter_.isEmpty() ? tableName("_unfiltered") : tableName("_genre_filtered");
}

void PlayListAspectOverviewFilter::rebuildArtistList()
{
    genreFilter_ = quoteValues(genreList_);
    // With every genre chosen the gathered rows serve as they are: an album
    // artist then counts its distinct albums there instead of its rows.
    const bool everyGenre = genreFilter_.isEmpty();
    if (everyGenre)
        executeStatements(MediaDatabase::dropTableStatement(tableName("_genre_filtered")));
    else
        createFilteredTable(genreFilter_, tableName("_unfiltered"), tableName("_genre_filtered"),
                            QStringLiteral("genre"));
    if (artistFilter_.isEmpty())
        artistFilter_ = quoteValues(artistList_);
    buildListSql(artistList_, artistFilter_, QStringLiteral("albumartist"), genreFilteredTable(),
                 tr("(Unknown artist)"), tr("All (1 artist)"), tr("All (%1 artists)"),
                 everyGenre ? QStringLiteral("count(DISTINCT album)") : QStringLiteral("count()"),
                 QStringLiteral("1 album"), QStringLiteral("%1 albums"));
    rebuildAlbumList();
}

void PlayListAspectOverviewFilter::rebuildAlbumList()
{
    artistFilter_ = quoteValues(artistList_);
    // With every album artist chosen the albums are listed from the
    // genre-filtered rows: a table of the same rows would be a copy. An
    // album's songs are summed over its rows either way.
    QString albums = genreFilteredTable();
    if (artistFilter_.isEmpty()) {
        executeStatements(MediaDatabase::dropTableStatement(tableName("_artist_filtered")));
    } else {
        albums = tableName("_artist_filtered");
        createFilteredTable(artistFilter_, genreFilteredTable(), albums,
                            QStringLiteral("albumartist"));
    }
    if (albumFilter_.isEmpty())
        albumFilter_ = quoteValues(albumList_);
    buildListSql(albumList_, albumFilter_, QStringLiteral("album"), albums, tr("(Unknown album)"),
                 tr("All (1 album)"), tr("All (%1 albums)"), QStringLiteral("sum(songcount)"),
                 QStringLiteral("1 item"), QStringLiteral("%1 items"));
    createOutputTable();
}

void PlayListAspectOverviewFilter::createOutputTable()
{
    MediaDatabase *database = mediaDatabase();
    albumFilter_ = quoteValues(albumList_);
    const PlayListAspect *aspect = playListAspect();
    const QString output =
            (aspect ? aspect->prefix() : QString()) + QStringLiteral("overviewfilter");
    if (isFiltering()) {
        QStringList conditions;
        if (!genreFilter_.isEmpty())
            conditions.append(tagColumn("genre") + QStringLiteral(" IN (") + genreFilter_
                              + QLatin1Char(')'));
        if (!artistFilter_.isEmpty())
            conditions.append(tagColumn("albumartist") + QStringLiteral(" IN (") + artistFilter_
                              + QLatin1Char(')'));
        if (!albumFilter_.isEmpty())
            conditions.append(tagColumn("album") + QStringLiteral(" IN (") + albumFilter_
                              + QLatin1Char(')'));
        executeStatements(MediaDatabase::dropTableStatement(output)
                          + MediaDatabase::createTemporaryTableStatement(output)
                          + QStringLiteral(" AS SELECT input.playlist_id, input.media_id, "
                                           "input.idx FROM ")
                          + quotedTableName(inputTableName())
                          + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = "
                                           "input.media_id WHERE ")
                          + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(';'));
    } else {
        executeStatements(MediaDatabase::dropTableStatement(output));
    }
    if (database)
        database->checkStatements();
}

void PlayListAspectOverviewFilter::createFilteredTable(const QString &filter, const QString &source,
                                                       const QString &target,
                                                       const QString &filterColumn)
{
    // One row per album artist and album, so that the lists after it count
    // albums, not the genres or song counts they happen to have.
    QString sql = MediaDatabase::dropTableStatement(target)
            + MediaDatabase::createTemporaryTableStatement(target)
            + QStringLiteral(" AS SELECT albumartist, album, sum(songcount) AS songcount FROM ")
            + quotedTableName(source);
    if (!filter.isEmpty())
        sql += QStringLiteral(" WHERE ") + filterColumn + QStringLiteral(" IN (") + filter
                + QLatin1Char(')');
    sql += QStringLiteral(" GROUP BY albumartist, album;");
    executeStatements(sql);
}

void PlayListAspectOverviewFilter::buildListSql(EntryList &list, const QString &filter,
                                                const QString &column, const QString &table,
                                                const QString &placeholder, const QString &allOne,
                                                const QString &allMany,
                                                const QString &countExpression,
                                                const QString &subOne, const QString &subMany)
{
    const QString sql = QStringLiteral("SELECT ") + column + QStringLiteral(", ")
            + (filter.isEmpty() ? QStringLiteral("0")
                                : column + QStringLiteral(" IN (") + filter + QLatin1Char(')'))
            + QStringLiteral(" AS selected, ") + countExpression
            + QStringLiteral(" AS itemcount FROM ") + quotedTableName(table)
            + QStringLiteral(" GROUP BY ") + column + QStringLiteral(" ORDER BY ") + column
            + QStringLiteral(" ASC;");

    // Row 0, the All entry, is filled in once the values are counted.
    list.clear();
    list.append(OverviewEntry());
    int total = 0;
    int selectedCount = 0;
    // Equal counts share one subtitle text.
    QHash<int, QString> subTitles;
    const auto subTitle = [&](int count) {
        if (count == 1)
            return subOne;
        auto known = subTitles.constFind(count);
        if (known == subTitles.constEnd())
            known = subTitles.insert(count, subMany.arg(count));
        return *known;
    };
    MediaDatabase *database = mediaDatabase();
    if (database && database->db()) {
        database->traceSQL(sql);
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        // A failed statement (a table that could not be made) leaves the
        // All entry alone.
        if (sqlite3_prepare_v2(database->db(), utf8.constData(), int(utf8.size()), &stmt, nullptr)
            == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                OverviewEntry entry;
                entry.displayName = QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                        sqlite3_column_bytes(stmt, 0));
                entry.selected = sqlite3_column_int(stmt, 1) != 0;
                entry.itemCount = sqlite3_column_int(stmt, 2);
                entry.subTitle = subTitle(entry.itemCount);
                // NULL was read as the empty text when the rows were
                // gathered, so this is the one row without a value.
                if (entry.displayName.isEmpty()) {
                    entry.emptyValue = true;
                    entry.displayName = placeholder;
                }
                total += entry.itemCount;
                if (entry.selected)
                    ++selectedCount;
                list.append(std::move(entry));
            }
        }
        sqlite3_finalize(stmt);
    }

    OverviewEntry &all = list.first();
    const int values = int(list.size()) - 1;
    all.displayName = values == 1 ? allOne : allMany.arg(values);
    all.itemCount = total;
    all.subTitle = subTitle(total);
    all.selected = selectedCount == 0;
}

void PlayListAspectOverviewFilter::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    emit updatedGenreList();
    emit updatedArtistList();
    emit updatedAlbumList();
}

void PlayListAspectOverviewFilter::saveState(QStringList &entries)
{
    entries.append(QStringLiteral("genre:") + quoteValues(genreList_));
    entries.append(QStringLiteral("artist:") + quoteValues(artistList_));
    entries.append(QStringLiteral("album:") + quoteValues(albumList_));
}

void PlayListAspectOverviewFilter::loadState(const QStringList &entries)
{
    if (entries.size() != 3)
        return;
    QStringList values;
    for (const QString &entry : entries) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        values.append(colon < 0 ? QString() : entry.mid(colon + 1));
    }
    for (const QString &value : std::as_const(values)) {
        if (!isWellFormedValueList(value)) {
            qWarning("The stored overview selection of %s is not a list of values; ignored.",
                     qPrintable(identifier()));
            return;
        }
    }

    beginStateChange();
    selectAllEntry(genreList_);
    selectAllEntry(artistList_);
    selectAllEntry(albumList_);
    genreFilter_ = values.at(0);
    artistFilter_ = values.at(1);
    albumFilter_ = values.at(2);
    refreshPending_ = true;
    endFilterChange();
}

void PlayListAspectOverviewFilter::endFilterChange()
{
    endStateChange();
    if (!updating())
        changedList_ = ChangedNone;
}

QAbstractListModel *PlayListAspectOverviewFilter::genreListModel() const
{
    return genreModel_;
}

QAbstractListModel *PlayListAspectOverviewFilter::artistListModel() const
{
    return artistModel_;
}

QAbstractListModel *PlayListAspectOverviewFilter::albumListModel() const
{
    return albumModel_;
}

QObject *PlayListAspectOverviewFilter::genreModel() const
{
    return genreModel_;
}

QObject *PlayListAspectOverviewFilter::artistModel() const
{
    return artistModel_;
}

QObject *PlayListAspectOverviewFilter::albumModel() const
{
    return albumModel_;
}

void PlayListAspectOverviewFilter::updateFromGenreList()
{
    updateFromList(ChangedGenres);
}

void PlayListAspectOverviewFilter::updateFromArtistList()
{
    updateFromList(ChangedArtists);
}

void PlayListAspectOverviewFilter::updateFromAlbumList()
{
    updateFromList(ChangedAlbums);
}

void PlayListAspectOverviewFilter::updateFromList(int list)
{
    beginStateChange();
    changedList_ = list;
    endFilterChange();
}

void PlayListAspectOverviewFilter::setFilter(const QString &genreFilter,
                                             const QString &artistFilter,
                                             const QString &albumFilter)
{
    if (!isWellFormedValueList(genreFilter) || !isWellFormedValueList(artistFilter)
        || !isWellFormedValueList(albumFilter)) {
        qWarning("An overview filter of %s is not a list of values; ignored.",
                 qPrintable(identifier()));
        return;
    }
    beginStateChange();
    genreFilter_ = genreFilter;
    artistFilter_ = artistFilter;
    albumFilter_ = albumFilter;
    refreshPending_ = true;
    endFilterChange();
}

void PlayListAspectOverviewFilter::selectAllEntry(EntryList &list)
{
    for (int row = 0; row < list.size(); ++row)
        list[row].selected = row == 0;
}

QString PlayListAspectOverviewFilter::quoteValues(const EntryList &list)
{
    QString values;
    if (list.size() <= 1 || list.at(0).selected)
        return values;
    for (int row = 1; row < list.size(); ++row) {
        const OverviewEntry &entry = list.at(row);
        if (!entry.selected)
            continue;
        if (!values.isEmpty())
            values += QStringLiteral(", ");
        values += entry.emptyValue ? QStringLiteral("NULL, ''") : sqlLiteral(entry.displayName);
    }
    return values;
}

bool PlayListAspectOverviewFilter::isWellFormedValueList(const QString &values)
{
    if (values.isEmpty())
        return true;
    // Inside a literal anything but a lone quote; between them exactly ", ".
    static const QRegularExpression form(
            QStringLiteral("\\A(?:NULL|'(?:[^']|'')*')(?:, (?:NULL|'(?:[^']|'')*'))*\\z"));
    return form.match(values).hasMatch();
}
