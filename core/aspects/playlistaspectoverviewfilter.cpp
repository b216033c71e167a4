// The overview filter: three cascading lists of genres, album artists and
// albums built from the view's rows, and the narrowed output table.
#include "aspects/playlistaspectoverviewfilter.h"

#include "mediadatabase.h"
#include "mediatextorder.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectoverviewmodel.h"
#include "aspects/viewresults.h"

#include <QHash>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <numeric>
#include <cstring>
#include <thread>
#include <vector>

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

// SQLite's BINARY order: the bytes as unsigned, a shorter prefix first.
int compareBytes(const char *a, int aSize, const char *b, int bSize)
{
    const int common = std::min(aSize, bSize);
    const int order = common > 0 ? std::memcmp(a, b, size_t(common)) : 0;
    return order != 0 ? order : (aSize < bSize ? -1 : (aSize > bSize ? 1 : 0));
}

// The values of a list with their counts, the values as the UTF-8 bytes
// SQLite holds, all in one buffer: a library with one album per track has
// as many values as rows, and an allocation each would cost more than the
// counting. Each value keeps its first eight bytes as a number, so that most
// comparisons while merging need not look into the buffer. The lists show
// the values in the language's order, as the SQL of the lists sorts them.
class ValueTable
{
public:
    struct Value
    {
        quint64 head;
        quint32 offset;
        quint32 size;
        int count;
    };

    void add(const char *text, int size, int count)
    {
        quint64 head = 0;
        for (int index = 0; index < 8; ++index)
            head = (head << 8) | (index < size ? quint64(quint8(text[index])) : 0u);
        values_.push_back(Value{ head, quint32(bytes_.size()), quint32(size), count });
        bytes_.append(text, size);
    }

    bool isEmpty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }
    const Value &last() const { return values_.back(); }
    Value &last() { return values_.back(); }
    const char *text(const Value &value) const { return bytes_.constData() + value.offset; }

    // The order of a text against a value of the table.
    int compare(const char *text, int size, const Value &value) const
    {
        return compareBytes(text, size, this->text(value), int(value.size));
    }

    // Sorts the values in SQLite's BINARY order and sums the counts of equal
    // ones into one.
    void sortAndMerge()
    {
        std::sort(values_.begin(), values_.end(), [this](const Value &a, const Value &b) {
            if (a.head != b.head)
                return a.head < b.head;
            // Equal heads: equal first eight bytes, or a shorter value
            // padded with zeros.
            return compareBytes(text(a), int(a.size), text(b), int(b.size)) < 0;
        });
        size_t kept = 0;
        for (size_t index = 0; index < values_.size(); ++index) {
            const Value &value = values_[index];
            if (kept > 0) {
                Value &previous = values_[kept - 1];
                if (previous.head == value.head && previous.size == value.size
                    && std::memcmp(text(previous), text(value), value.size) == 0) {
                    previous.count += value.count;
                    continue;
                }
            }
            values_[kept++] = value;
        }
        values_.resize(kept);
    }

    // Puts distinct values in the language's order: the order of
    // "ORDER BY value COLLATE LOCALE" in SQL.
    void sortByText(const MediaTextOrder &order)
    {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(values_.size());
        for (const Value &value : values_)
            keys.push_back(order.sortKey(QByteArrayView(text(value), value.size)));
        std::vector<quint32> positions(values_.size());
        std::iota(positions.begin(), positions.end(), 0u);
        std::sort(positions.begin(), positions.end(), [&](quint32 a, quint32 b) {
            const int byText = keys[a].compare(keys[b]);
            if (byText != 0)
                return byText < 0;
            const Value &first = values_[a];
            const Value &second = values_[b];
            return compareBytes(text(first), int(first.size), text(second), int(second.size)) < 0;
        });
        std::vector<Value> sorted;
        sorted.reserve(values_.size());
        for (quint32 position : positions)
            sorted.push_back(values_[position]);
        values_ = std::move(sorted);
    }

    std::vector<Value>::const_iterator begin() const { return values_.begin(); }
    std::vector<Value>::const_iterator end() const { return values_.end(); }

private:
    QByteArray bytes_;
    std::vector<Value> values_;
};

// The texts of a value list as quoteValues() writes it, in UTF-8: what
// "column IN (list)" matches among texts that are never NULL. False for a
// text of another form.
bool parseValueList(const QString &values, QSet<QByteArray> &texts)
{
    const QString null = QStringLiteral("NULL");
    const QString separator = QStringLiteral(", ");
    qsizetype at = 0;
    while (at < values.size()) {
        if (values.mid(at, null.size()) == null) {
            at += null.size();
        } else if (values.at(at) == QLatin1Char('\'')) {
            QString text;
            ++at;
            for (;;) {
                if (at >= values.size())
                    return false;
                if (values.at(at) == QLatin1Char('\'')) {
                    if (at + 1 < values.size() && values.at(at + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                text += values.at(at++);
            }
            texts.insert(text.toUtf8());
        } else {
            return false;
        }
        if (at == values.size())
            break;
        if (values.mid(at, separator.size()) != separator)
            return false;
        at += separator.size();
        if (at == values.size())
            return false;
    }
    return true;
}

// Fills a list row by row in the order given; row 0, the All entry, is
// completed by finish() once the values are counted.
class EntryListFiller
{
public:
    EntryListFiller(PlayListAspectOverviewFilter::EntryList &list, const QString &placeholder,
                    const QString &subOne, const QString &subMany)
        : list_(list), placeholder_(placeholder), subOne_(subOne), subMany_(subMany)
    {
        list_.clear();
        list_.append(OverviewEntry());
    }

    void reserve(qsizetype values) { list_.reserve(values + 1); }

    void append(const char *text, int bytes, bool selected, int count)
    {
        OverviewEntry entry;
        entry.displayName = QString::fromUtf8(text, bytes);
        entry.selected = selected;
        entry.itemCount = count;
        entry.subTitle = subTitle(count);
        // NULL was read as the empty text when the rows were gathered, so
        // this is the one row without a value.
        if (entry.displayName.isEmpty()) {
            entry.emptyValue = true;
            entry.displayName = placeholder_;
        }
        total_ += count;
        if (selected)
            ++selectedCount_;
        list_.append(std::move(entry));
    }

    void finish(const QString &allOne, const QString &allMany)
    {
        OverviewEntry &all = list_.first();
        const int values = int(list_.size()) - 1;
        all.displayName = values == 1 ? allOne : allMany.arg(values);
        all.itemCount = total_;
        all.subTitle = subTitle(total_);
        all.selected = selectedCount_ == 0;
    }

private:
    // Equal counts share one subtitle text.
    QString subTitle(int count)
    {
        if (count == 1)
            return subOne_;
        auto known = subTitles_.constFind(count);
        if (known == subTitles_.constEnd())
            known = subTitles_.insert(count, subMany_.arg(count));
        return *known;
    }

    PlayListAspectOverviewFilter::EntryList &list_;
    const QString &placeholder_;
    const QString &subOne_;
    const QString &subMany_;
    QHash<int, QString> subTitles_;
    int total_ = 0;
    int selectedCount_ = 0;
};

// Fills a list from counted values in ascending order, each selected when
// the filter's value list holds it. False, with the list untouched, when the
// filter cannot be read.
bool fillList(PlayListAspectOverviewFilter::EntryList &list, const ValueTable &values,
              const QString &filter, const PlayListAspectOverviewFilter::ListTexts &texts)
{
    QSet<QByteArray> selection;
    if (!parseValueList(filter, selection))
        return false;
    EntryListFiller filler(list, texts.placeholder, texts.subOne, texts.subMany);
    filler.reserve(qsizetype(values.size()));
    for (const ValueTable::Value &value : values) {
        const char *text = values.text(value);
        filler.append(text, int(value.size),
                      !selection.isEmpty()
                              && selection.contains(QByteArray::fromRawData(text, int(value.size))),
                      value.count);
    }
    filler.finish(texts.allOne, texts.allMany);
    return true;
}

} // namespace

struct PlayListAspectOverviewFilter::UnfilteredCounts
{
    ~UnfilteredCounts()
    {
        if (albumWorker.joinable())
            albumWorker.join();
    }

    // Sorts the albums and fills albumList from them on a thread of its
    // own, as the album list reads them when the albums are those of every
    // genre and album artist, with the filter the album list will have. The
    // other lists are filled meanwhile; the album list waits for it in
    // takeAlbumList(). Only this object's own members are touched there.
    void startAlbumList(const QString &filter, const PlayListAspectOverviewFilter::ListTexts &texts,
                        const QLocale &locale)
    {
        albumFilter = filter;
        albumWorker = std::thread([this, texts, locale] {
            albums.sortAndMerge();
            albums.sortByText(MediaTextOrder(locale));
            albumListFilled = fillList(albumList, albums, albumFilter, texts);
        });
    }

    // Moves the album list made by startAlbumList() into the list when it
    // was made with the filter given; false otherwise.
    bool takeAlbumList(EntryList &list, const QString &filter)
    {
        if (!albumWorker.joinable())
            return false;
        albumWorker.join();
        if (!albumListFilled || filter != albumFilter)
            return false;
        list = std::move(albumList);
        return true;
    }

    // Rows per genre, distinct albums per album artist; in the language's
    // order once sorted.
    ValueTable genres;
    ValueTable artists;
    // Songs per album, in the order read until the worker has sorted them.
    ValueTable albums;

private:
    std::thread albumWorker;
    QString albumFilter;
    EntryList albumList;
    bool albumListFilled = false;
};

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
    resultSign_.clear();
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
        const ViewResultSign sign(mediaDatabase(), inputTableName(), "overview",
                                  rebuildParameters());
        // The lists held now are those of the same sign (a second run over
        // the same rows, as at a start after the collection was read again):
        // they stay, and so do the gathered tables.
        if (!sign.isEmpty() && sign.sign() == resultSign_) {
            createOutputTable();
            resultSign_ = sign.stillHolds();
            changedList_ = ChangedNone;
            return;
        }
        resultSign_.clear();
        resultsTakenOver_ = !sign.isEmpty() && restoreResults(sign.sign());
        if (resultsTakenOver_) {
            resultSign_ = sign.stillHolds();
            changedList_ = ChangedNone;
            return;
        }
        rebuildFailed_ = false;
        gatheredTablesMissing_ = false;
        createUnfilteredTable();
        unfilteredCounts_ = readUnfilteredCounts();
        if (unfilteredCounts_) {
            // The album and artist lists take over their present selections
            // here rather than when they are rebuilt (nothing before changes
            // either), and their rows go now: the old rows and the new ones
            // of a large library need not be held at once, and the artists'
            // sort keys take the memory of the old artist rows.
            if (albumFilter_.isEmpty())
                albumFilter_ = quoteValues(albumList_);
            if (artistFilter_.isEmpty())
                artistFilter_ = quoteValues(artistList_);
            albumList_ = EntryList();
            artistList_ = EntryList();
            const MediaTextOrder textOrder;
            unfilteredCounts_->startAlbumList(albumFilter_, albumTexts(), textOrder.locale());
            // The read order is that of the bytes; meanwhile here:
            unfilteredCounts_->genres.sortByText(textOrder);
            unfilteredCounts_->artists.sortByText(textOrder);
        }
        rebuildGenreList();
        unfilteredCounts_.reset();
        if (!rebuildFailed_)
            resultSign_ = sign.stillHolds();
    } else {
        resultSign_.clear();
        if (gatheredTablesMissing_)
            createGatheredTables();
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

std::unique_ptr<PlayListAspectOverviewFilter::UnfilteredCounts>
PlayListAspectOverviewFilter::readUnfilteredCounts()
{
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->db())
        return nullptr;
    const QString sql = QStringLiteral("SELECT albumartist, album, genre, songcount FROM ")
            + quotedTableName(tableName("_unfiltered")) + QLatin1Char(';');
    database->traceSQL(sql);
    QMutexLocker locker(database->mutex());
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(database->db(), utf8.constData(), int(utf8.size()), &stmt, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }

    // The table was written in ascending order of album artist, album and
    // genre, so an album artist's albums follow one another and a change of
    // album within an album artist is a new album. Rows found in another
    // order, or a value that is not a text (whose order and comparison in
    // SQLite are not those of its bytes), leave the lists to SQLite.
    auto counts = std::make_unique<UnfilteredCounts>();
    QHash<QByteArray, int> genres;
    bool ordered = true;
    int result = SQLITE_ROW;
    while (ordered && (result = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int column = 0; column < 3; ++column)
            ordered = ordered && sqlite3_column_type(stmt, column) == SQLITE_TEXT;
        if (!ordered)
            break;
        const auto text = [stmt](int column) {
            return reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        };
        const char *artistText = text(0);
        const int artistBytes = sqlite3_column_bytes(stmt, 0);
        const char *albumText = text(1);
        const int albumBytes = sqlite3_column_bytes(stmt, 1);
        const char *genreText = text(2);
        const int genreBytes = sqlite3_column_bytes(stmt, 2);
        const int songs = sqlite3_column_int(stmt, 3);

        // The album of the row before is the last one counted.
        const int artistOrder = counts->artists.isEmpty()
                ? 1
                : counts->artists.compare(artistText, artistBytes, counts->artists.last());
        if (artistOrder > 0) {
            counts->artists.add(artistText, artistBytes, 1);
        } else if (artistOrder == 0) {
            const int albumOrder =
                    counts->albums.compare(albumText, albumBytes, counts->albums.last());
            ordered = albumOrder >= 0;
            if (albumOrder > 0)
                ++counts->artists.last().count;
        } else {
            ordered = false;
        }

        const QByteArray genre = QByteArray::fromRawData(genreText, genreBytes);
        auto known = genres.find(genre);
        if (known == genres.end())
            genres.insert(QByteArray(genreText, genreBytes), 1);
        else
            ++*known;
        counts->albums.add(albumText, albumBytes, songs);
    }
    sqlite3_finalize(stmt);
    if (!ordered || result != SQLITE_DONE)
        return nullptr;

    for (auto genre = genres.cbegin(); genre != genres.cend(); ++genre)
        counts->genres.add(genre.key().constData(), int(genre.key().size()), genre.value());
    return counts;
}

void PlayListAspectOverviewFilter::rebuildGenreList()
{
    if (genreFilter_.isEmpty())
        genreFilter_ = quoteValues(genreList_);
    // The gathered rows are one per album and genre: a genre counts its
    // albums, and an album whose songs carry two genres counts under both.
    const ListTexts texts = genreTexts();
    if (!unfilteredCounts_ || !fillList(genreList_, unfilteredCounts_->genres, genreFilter_, texts))
        buildListSql(genreList_, genreFilter_, QStringLiteral("genre"), tableName("_unfiltered"),
                     QStringLiteral("count()"), texts);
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
        runStatements(MediaDatabase::dropTableStatement(tableName("_genre_filtered")));
    else
        createFilteredTable(genreFilter_, tableName("_unfiltered"), tableName("_genre_filtered"),
                            QStringLiteral("genre"));
    if (artistFilter_.isEmpty())
        artistFilter_ = quoteValues(artistList_);
    const ListTexts texts = artistTexts();
    if (!everyGenre || !unfilteredCounts_
        || !fillList(artistList_, unfilteredCounts_->artists, artistFilter_, texts))
        buildListSql(
                artistList_, artistFilter_, QStringLiteral("albumartist"), genreFilteredTable(),
                everyGenre ? QStringLiteral("count(DISTINCT album)") : QStringLiteral("count()"),
                texts);
    rebuildAlbumList();
}

PlayListAspectOverviewFilter::ListTexts PlayListAspectOverviewFilter::genreTexts()
{
    return { tr("(Undefined genre)"), tr("All (1 genre)"), tr("All (%1 genres)"),
             QStringLiteral("1 album"), QStringLiteral("%1 albums") };
}

PlayListAspectOverviewFilter::ListTexts PlayListAspectOverviewFilter::artistTexts()
{
    return { tr("(Unknown artist)"), tr("All (1 artist)"), tr("All (%1 artists)"),
             QStringLiteral("1 album"), QStringLiteral("%1 albums") };
}

PlayListAspectOverviewFilter::ListTexts PlayListAspectOverviewFilter::albumTexts()
{
    return { tr("(Unknown album)"), tr("All (1 album)"), tr("All (%1 albums)"),
             QStringLiteral("1 item"), QStringLiteral("%1 items") };
}

void PlayListAspectOverviewFilter::rebuildAlbumList()
{
    artistFilter_ = quoteValues(artistList_);
    // With every album artist chosen the albums are listed from the
    // genre-filtered rows: a table of the same rows would be a copy. An
    // album's songs are summed over its rows either way.
    QString albums = genreFilteredTable();
    if (artistFilter_.isEmpty()) {
        runStatements(MediaDatabase::dropTableStatement(tableName("_artist_filtered")));
    } else {
        albums = tableName("_artist_filtered");
        createFilteredTable(artistFilter_, genreFilteredTable(), albums,
                            QStringLiteral("albumartist"));
    }
    if (albumFilter_.isEmpty())
        albumFilter_ = quoteValues(albumList_);
    if (albums != tableName("_unfiltered") || !unfilteredCounts_
        || !unfilteredCounts_->takeAlbumList(albumList_, albumFilter_))
        buildListSql(albumList_, albumFilter_, QStringLiteral("album"), albums,
                     QStringLiteral("sum(songcount)"), albumTexts());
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
        runStatements(MediaDatabase::dropTableStatement(output)
                      + MediaDatabase::createTemporaryTableStatement(output)
                      + QStringLiteral(" AS SELECT input.playlist_id, input.media_id, "
                                       "input.idx FROM ")
                      + quotedTableName(inputTableName())
                      + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = "
                                       "input.media_id WHERE ")
                      + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(';'));
    } else {
        runStatements(MediaDatabase::dropTableStatement(output));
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
    runStatements(sql);
}

void PlayListAspectOverviewFilter::buildListSql(EntryList &list, const QString &filter,
                                                const QString &column, const QString &table,
                                                const QString &countExpression,
                                                const ListTexts &texts)
{
    const QString sql = QStringLiteral("SELECT ") + column + QStringLiteral(", ")
            + (filter.isEmpty() ? QStringLiteral("0")
                                : column + QStringLiteral(" IN (") + filter + QLatin1Char(')'))
            + QStringLiteral(" AS selected, ") + countExpression
            + QStringLiteral(" AS itemcount FROM ") + quotedTableName(table)
            + QStringLiteral(" GROUP BY ") + column + QStringLiteral(" ORDER BY ") + column
            + QStringLiteral(" COLLATE ") + QLatin1String(MediaTextOrder::CollationName)
            + QStringLiteral(" ASC;");

    EntryListFiller filler(list, texts.placeholder, texts.subOne, texts.subMany);
    MediaDatabase *database = mediaDatabase();
    if (database && database->db()) {
        database->traceSQL(sql);
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        // A failed statement (a table that could not be made) leaves the
        // All entry alone.
        if (sqlite3_prepare_v2(database->db(), utf8.constData(), int(utf8.size()), &stmt, nullptr)
            == SQLITE_OK) {
            int result;
            while ((result = sqlite3_step(stmt)) == SQLITE_ROW)
                filler.append(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                              sqlite3_column_bytes(stmt, 0), sqlite3_column_int(stmt, 1) != 0,
                              sqlite3_column_int(stmt, 2));
            rebuildFailed_ = rebuildFailed_ || result != SQLITE_DONE;
        } else {
            rebuildFailed_ = true;
        }
        sqlite3_finalize(stmt);
    }
    filler.finish(texts.allOne, texts.allMany);
}

bool PlayListAspectOverviewFilter::runStatements(const QString &sql)
{
    const bool ran = executeStatements(sql);
    rebuildFailed_ = rebuildFailed_ || !ran;
    return ran;
}

void PlayListAspectOverviewFilter::createUnfilteredTable()
{
    const QString unfiltered = tableName("_unfiltered");
    runStatements(MediaDatabase::dropTableStatement(unfiltered)
                  + MediaDatabase::createTemporaryTableStatement(unfiltered)
                  + QStringLiteral(" AS SELECT %1 AS albumartist, %2 AS album, "
                                   "%3 AS genre, count() AS songcount FROM ")
                            .arg(tagColumn("albumartist"), tagColumn("album"), tagColumn("genre"))
                  + quotedTableName(inputTableName())
                  + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = "
                                   "input.media_id GROUP BY 1, 2, 3 ORDER BY 1, 2, 3;"));
}

void PlayListAspectOverviewFilter::createGatheredTables()
{
    gatheredTablesMissing_ = false;
    createUnfilteredTable();
    // The album list reads the genre's rows; the artist list's rows are made
    // by every run that reads them.
    if (!genreFilter_.isEmpty())
        createFilteredTable(genreFilter_, tableName("_unfiltered"), tableName("_genre_filtered"),
                            QStringLiteral("genre"));
    if (MediaDatabase *database = mediaDatabase())
        database->checkStatements();
}

QByteArray PlayListAspectOverviewFilter::rebuildParameters() const
{
    ViewResultWriter parameters("ovp1");
    parameters.put((genreFilter_.isEmpty() ? quoteValues(genreList_) : genreFilter_).toUtf8());
    parameters.put((artistFilter_.isEmpty() ? quoteValues(artistList_) : artistFilter_).toUtf8());
    parameters.put((albumFilter_.isEmpty() ? quoteValues(albumList_) : albumFilter_).toUtf8());
    return parameters.data();
}

namespace {

// The saved lists' format: change it whenever what a rebuild makes of the
// same rows changes, so that lists saved by an earlier version are not taken.
const char overviewResultsMagic[4] = { 'o', 'v', 'r', '1' };

bool writeList(ViewResultWriter &writer, const PlayListAspectOverviewFilter::EntryList &list)
{
    // Row 0, the All entry, is made again from the others.
    writer.put(quint32(qMax(qsizetype(0), list.size() - 1)));
    for (qsizetype row = 1; row < list.size(); ++row) {
        const OverviewEntry &entry = list.at(row);
        const QByteArray name = entry.emptyValue ? QByteArray() : entry.displayName.toUtf8();
        // A name must come back as the same text, and a value as a value.
        if (!entry.emptyValue && (name.isEmpty() || QString::fromUtf8(name) != entry.displayName))
            return false;
        writer.put(name);
        writer.put(quint32(entry.selected ? 1 : 0));
        writer.put(quint32(entry.itemCount));
    }
    return true;
}

bool readList(ViewResultReader &reader, PlayListAspectOverviewFilter::EntryList &list,
              const PlayListAspectOverviewFilter::ListTexts &texts)
{
    const quint32 count = reader.number();
    if (!reader.ok())
        return false;
    EntryListFiller filler(list, texts.placeholder, texts.subOne, texts.subMany);
    // Each row takes 12 bytes at least: a count beyond that is damage.
    if (quint64(count) * 12 > quint64(reader.left()))
        return false;
    filler.reserve(qsizetype(count));
    for (quint32 row = 0; row < count; ++row) {
        const QByteArray name = reader.bytes();
        const quint32 selected = reader.number();
        const quint32 itemCount = reader.number();
        if (!reader.ok() || selected > 1 || itemCount > quint32(std::numeric_limits<int>::max()))
            return false;
        filler.append(name.constData(), int(name.size()), selected != 0, int(itemCount));
    }
    filler.finish(texts.allOne, texts.allMany);
    return true;
}

} // namespace

bool PlayListAspectOverviewFilter::restoreResults(const QByteArray &sign)
{
    MediaDatabase *database = mediaDatabase();
    if (!database || savedResultSign() != sign)
        return false;
    EntryList genres;
    EntryList artists;
    EntryList albums;
    bool read = false;
    const bool found = database->readViewResult(identifier(), sign, [&](const QByteArray &data) {
        ViewResultReader reader(data, overviewResultsMagic);
        read = readList(reader, genres, genreTexts()) && readList(reader, artists, artistTexts())
                && readList(reader, albums, albumTexts()) && reader.finished();
        return true;
    });
    if (!found || !read) {
        if (found)
            qWarning("The saved overview lists of %s cannot be read; they are made anew.",
                     qUtf8Printable(identifier()));
        forgetSavedResults();
        return false;
    }
    genreList_ = std::move(genres);
    artistList_ = std::move(artists);
    albumList_ = std::move(albums);
    // As a rebuild leaves them; the gathered tables of an earlier run would
    // not be those of these lists, and the first click makes them.
    genreFilter_ = quoteValues(genreList_);
    artistFilter_ = quoteValues(artistList_);
    for (const char *suffix : { "_unfiltered", "_genre_filtered", "_artist_filtered" })
        runStatements(MediaDatabase::dropTableStatement(tableName(suffix)));
    gatheredTablesMissing_ = true;
    createOutputTable();
    return true;
}

QByteArray PlayListAspectOverviewFilter::resultsData() const
{
    ViewResultWriter writer(overviewResultsMagic);
    if (!writeList(writer, genreList_) || !writeList(writer, artistList_)
        || !writeList(writer, albumList_))
        return QByteArray();
    return writer.data();
}

bool PlayListAspectOverviewFilter::saveResults()
{
    MediaDatabase *database = mediaDatabase();
    if (!database || resultSign_.isEmpty() || savedResultSign() == resultSign_)
        return true;
    const QByteArray data = resultsData();
    return data.isEmpty() || saveResultData(resultSign_, data);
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
    // A selection loaded or set is in the filters until a run makes the
    // lists from it: a view saved before it has run (the playlists are
    // saved after every change) keeps its selection.
    entries.append(QStringLiteral("genre:")
                   + (refreshPending_ ? genreFilter_ : quoteValues(genreList_)));
    entries.append(QStringLiteral("artist:")
                   + (refreshPending_ ? artistFilter_ : quoteValues(artistList_)));
    entries.append(QStringLiteral("album:")
                   + (refreshPending_ ? albumFilter_ : quoteValues(albumList_)));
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
    // Whatever changed, the lists are no longer those of the last rebuild.
    resultSign_.clear();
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
