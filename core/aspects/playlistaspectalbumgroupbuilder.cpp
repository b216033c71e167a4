#include "aspects/playlistaspectalbumgroupbuilder.h"

#include "mediadatabase.h"
#include "mediatextorder.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupmodel.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/viewresults.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

REGISTER_PLAYLISTASPECT_EXTENSION(PlayListAspectAlbumGroupBuilder, "AlbumGroupBuilder")

namespace {

// Whether a key's bytes stand for its text one to one: well-formed UTF-8
// without the byte order mark that reading it as text drops.
bool plainUtf8(QByteArrayView key)
{
    return !key.startsWith("\xEF\xBB\xBF") && key.isValidUtf8();
}

// Whether two group keys, as the database's UTF-8 bytes, are the same texts.
// Bytes that differ name the same text only where they are not plain UTF-8.
bool sameKey(QByteArrayView key, QByteArrayView other)
{
    if (key == other)
        return true;
    if (plainUtf8(key) && plainUtf8(other))
        return false;
    return QString::fromUtf8(key) == QString::fromUtf8(other);
}

// The rows of an input table in their order, with their media ids, and the
// distinct media ids sorted, when every media id is a whole number and they
// lie close together (the media ids of a playlist are most of the
// library's): their keys are then read by a scan of a range of the media
// table, in turn, instead of one lookup each all over the file. False, with
// the lists emptied, for any other input.
bool readDenseInput(sqlite3 *db, const QString &quotedTable, QList<int> &playListIDs,
                    std::vector<sqlite3_int64> &mediaIDs, std::vector<sqlite3_int64> &ids)
{
    const QByteArray sql = (QStringLiteral("SELECT playlist_id, media_id FROM ") + quotedTable
                            + QStringLiteral(" ORDER BY rowid;"))
                                   .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    bool wholeNumbers = true;
    int rc;
    while (wholeNumbers && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Any other value meets a media id by SQLite's rules of comparison,
        // which a join applies.
        wholeNumbers = sqlite3_column_type(stmt, 1) == SQLITE_INTEGER;
        playListIDs.append(sqlite3_column_int(stmt, 0));
        mediaIDs.push_back(sqlite3_column_int64(stmt, 1));
    }
    sqlite3_finalize(stmt);
    if (wholeNumbers && rc == SQLITE_DONE && !mediaIDs.empty()) {
        ids = mediaIDs;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // A range far wider than the ids in it would read more rows than the
        // lookups.
        if (quint64(ids.back() - ids.front()) / 4 <= quint64(ids.size()))
            return true;
    }
    playListIDs.clear();
    mediaIDs.clear();
    ids.clear();
    return false;
}

// One value of a row as SQLite's ORDER BY compares it.
struct StoredValue
{
    // A text or blob: its bytes from `integer` on in a buffer.
    union {
        sqlite3_int64 integer;
        double real;
    };
    qint32 bytes;
    int type;
};

// SQLite's order of an integer and a real, exact for all of both.
int compareIntegerAndReal(sqlite3_int64 integer, double real)
{
    if (real < -9223372036854775808.0)
        return 1;
    if (real >= 9223372036854775808.0)
        return -1;
    const auto truncated = sqlite3_int64(real);
    if (integer != truncated)
        return integer < truncated ? -1 : 1;
    const auto asReal = double(integer);
    return asReal < real ? -1 : (asReal > real ? 1 : 0);
}

// Whether two values sort as equal in ORDER BY under the BINARY collation:
// numbers by value, texts and blobs by their bytes (from `integer` on in
// their buffers).
bool sameStored(const StoredValue &a, const char *aBytes, const StoredValue &b, const char *bBytes)
{
    const auto isNumber = [](int type) { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; };
    if (isNumber(a.type) && isNumber(b.type)) {
        if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER)
            return a.integer == b.integer;
        if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT)
            return a.real == b.real;
        return a.type == SQLITE_INTEGER ? compareIntegerAndReal(a.integer, b.real) == 0
                                        : compareIntegerAndReal(b.integer, a.real) == 0;
    }
    if (a.type != b.type)
        return false;
    if (a.type == SQLITE_NULL)
        return true;
    return a.bytes == b.bytes
            && (a.bytes == 0
                || std::memcmp(aBytes + a.integer, bBytes + b.integer, size_t(a.bytes)) == 0);
}

// What SQLite knows of a table's column; false when there is no such column.
struct ColumnDeclaration
{
    const char *type = nullptr;
    const char *collation = nullptr;
    int notNull = 0;
    int primaryKey = 0;
    int autoIncrement = 0;
};

bool columnDeclaration(sqlite3 *db, const QByteArray &table, const QByteArray &column,
                       ColumnDeclaration *declaration)
{
    return sqlite3_table_column_metadata(db, nullptr, table.constData(), column.constData(),
                                         &declaration->type, &declaration->collation,
                                         &declaration->notNull, &declaration->primaryKey,
                                         &declaration->autoIncrement)
            == SQLITE_OK;
}

// Whether a column compares by the BINARY collation, as sameStored() takes it.
bool binaryColumn(sqlite3 *db, const QByteArray &table, const QByteArray &column)
{
    ColumnDeclaration declaration;
    return columnDeclaration(db, table, column, &declaration) && declaration.collation
            && qstricmp(declaration.collation, "BINARY") == 0;
}

// Whether a column is its table's rowid: one row at most for each of its
// values, so that a join on it brings one row or none.
bool rowidColumn(sqlite3 *db, const QByteArray &table, const QByteArray &column)
{
    ColumnDeclaration declaration;
    if (!columnDeclaration(db, table, column, &declaration) || !declaration.primaryKey
        || !declaration.type || qstricmp(declaration.type, "INTEGER") != 0)
        return false;
    // A primary key of several columns is no rowid either.
    const QByteArray sql = "SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0;";
    sqlite3_stmt *stmt = nullptr;
    bool single = false;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, table.constData(), int(table.size()), SQLITE_TRANSIENT);
        single = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
    }
    sqlite3_finalize(stmt);
    return single;
}

// Whether texts are stored as UTF-8, whose bytes are what BINARY compares.
bool utf8Database(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    bool utf8 = false;
    if (sqlite3_prepare_v2(db, "PRAGMA encoding;", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        utf8 = text && qstricmp(text, "UTF-8") == 0;
    }
    sqlite3_finalize(stmt);
    return utf8;
}

// The value of a "key:value" entry: everything after the first ":", empty
// for an entry without one.
int entryNumber(const QString &entry)
{
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return 0;
    bool ok = false;
    const int number = entry.mid(colon + 1).toInt(&ok, 10);
    return ok ? number : 0;
}

} // namespace

// The groups of one run: where each starts and ends among the rows, and the
// items made of them so far. The rows are those of the statement that read
// them: in the input's order, or in group order for whole groups.
struct PlayListAspectAlbumGroupBuilder::Groups
{
    struct Span
    {
        int firstRow;
        int lastRow;
        int mediaID;
    };

    // The builder that made the groups: the parent of their items.
    PlayListAspectAlbumGroupBuilder *owner = nullptr;
    MediaDatabase *database = nullptr;
    QList<Span> spans;
    QList<int> playListIDByRow;
    QList<int> groupIndexByRow;
    // For whole groups: the group of each row by its position in the input.
    QList<int> groupIndexByInputRow;
    bool rowsInInputOrder = true;
    QHash<int, GroupItem *> items;
    QHash<int, int> groupIndexByPlayListID;
    bool playListIDsLookedUp = false;
    // The key of the last group while the rows are taken.
    QByteArray currentKey;

    // Takes the next row, whose playlist id is in playListIDByRow already.
    void addRow(int mediaID, bool hasMedia, QByteArrayView key);

    GroupItem *item(int index)
    {
        if (index < 0 || index >= spans.size())
            return nullptr;
        GroupItem *&made = items[index];
        if (!made) {
            const Span &span = spans.at(index);
            made = new GroupItem(owner, index, playListIDByRow.at(span.firstRow), span.mediaID,
                                 database);
            // A row without media between two rows of the group is none of
            // its rows.
            for (int row = span.firstRow; row <= span.lastRow; ++row) {
                if (groupIndexByRow.at(row) == index)
                    made->appendPlayListID(playListIDByRow.at(row));
            }
        }
        return made;
    }

    int groupIndexOfPlayListID(int playListID)
    {
        if (!playListIDsLookedUp) {
            // A playlist id on several rows names the group of its last row.
            groupIndexByPlayListID.reserve(playListIDByRow.size());
            for (int row = 0; row < playListIDByRow.size(); ++row) {
                if (groupIndexByRow.at(row) >= 0)
                    groupIndexByPlayListID.insert(playListIDByRow.at(row), groupIndexByRow.at(row));
            }
            playListIDsLookedUp = true;
        }
        return groupIndexByPlayListID.value(playListID, 0);
    }
};

PlayListAspectAlbumGroupBuilder::PlayListAspectAlbumGroupBuilder()
    : model_(new PlayListAspectAlbumGroupModel(this))
{
    connect(this, qOverload<>(&PlayListAspectAlbumGroupBuilder::updateView), model_,
            &PlayListAspectAlbumGroupModel::rereadData);
}

PlayListAspectAlbumGroupBuilder::~PlayListAspectAlbumGroupBuilder()
{
    reset();
}

void PlayListAspectAlbumGroupBuilder::reset()
{
    resultSign_.clear();
    if (ownsGroups_) {
        releaseBorrowers();
        // Let go of first: a group's deletion must not meet groups that are
        // being taken apart.
        const std::shared_ptr<Groups> groups = std::move(groups_);
        clearGroupLists();
        if (groups)
            qDeleteAll(groups->items);
    } else {
        clearGroupLists();
        lender_.clear();
    }
}

QString PlayListAspectAlbumGroupBuilder::outputTableName() const
{
    return inputTableName();
}

bool PlayListAspectAlbumGroupBuilder::isActive() const
{
    return groupingMode_ != GroupingDisabled;
}

bool PlayListAspectAlbumGroupBuilder::isFiltering() const
{
    return false;
}

QString PlayListAspectAlbumGroupBuilder::identifier() const
{
    const PlayListAspect *aspect = playListAspect();
    return (aspect ? aspect->prefix() : QString()) + QStringLiteral("albumgroupbuilder")
            + identifierSuffix();
}

void PlayListAspectAlbumGroupBuilder::execute(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(origin);
    inputSign_.reset();
    if (!isActive())
        return;

    // The groups made by the last run, while they are still what its sign
    // names: a run over the same rows makes them again from their lists.
    const std::shared_ptr<const Groups> made =
            ownsGroups_ && !resultSign_.isEmpty() ? groups_ : nullptr;
    const QByteArray madeSign = resultSign_;
    reset();
    auto *previous = qobject_cast<PlayListAspectAlbumGroupBuilder *>(previousExtension());
    if (previous && previous->isActive() && previous->groupingMode_ == groupingMode_
        && previous->wholeGroups_ == wholeGroups_)
        borrowGroupsOf(previous);
    else
        // A run that started before this link has just run the builder
        // before it, whose input is this one's.
        buildGroups(made.get(), madeSign,
                    chained && previous && previous->inputTableName() == inputTableName()
                            ? previous->inputSign_.get()
                            : nullptr);
    emit groupsChanged();
}

void PlayListAspectAlbumGroupBuilder::updateView(bool chained, PlayListAspectExtension *origin)
{
    Q_UNUSED(chained);
    Q_UNUSED(origin);
    emit updateView();
    emit selectedItemIndexChanged();
}

void PlayListAspectAlbumGroupBuilder::saveState(QStringList &entries)
{
    entries.append(QStringLiteral("selectedItemIndex:") + QString::number(selectedItemIndex_));
    entries.append(QStringLiteral("groupingMode:") + QString::number(int(groupingMode_)));
}

void PlayListAspectAlbumGroupBuilder::loadState(const QStringList &entries)
{
    if (entries.isEmpty())
        return;
    // The entries are taken by position; their keys are not looked at.
    beginStateChange();
    selectedItemIndex_ = entryNumber(entries.at(0));
    if (entries.size() > 1)
        groupingMode_ = GroupingMode(entryNumber(entries.at(1)));
    endStateChange();
}

void PlayListAspectAlbumGroupBuilder::registerUser(void *user)
{
    const bool wasActive = isActive();
    if (!users_.contains(user))
        users_.append(user);
    if (!wasActive) {
        beginStateChange();
        endStateChange();
    }
}

void PlayListAspectAlbumGroupBuilder::unregisterUser(void *user)
{
    users_.removeOne(user);
}

void PlayListAspectAlbumGroupBuilder::setGroupingMode(GroupingMode groupingMode)
{
    if (groupingMode == groupingMode_)
        return;
    beginStateChange();
    groupingMode_ = groupingMode;
    endStateChange();
    emit groupingModeChanged();
}

void PlayListAspectAlbumGroupBuilder::setWholeGroups(bool wholeGroups)
{
    if (wholeGroups == wholeGroups_)
        return;
    beginStateChange();
    wholeGroups_ = wholeGroups;
    endStateChange();
    emit wholeGroupsChanged();
}

void PlayListAspectAlbumGroupBuilder::setSelectedItemIndex(int index)
{
    if (index == selectedItemIndex_ || index < 0 || index >= groupCount())
        return;
    selectedItemIndex_ = index;
    emit selectedItemIndexChanged();
}

int PlayListAspectAlbumGroupBuilder::groupCount() const
{
    return groups_ ? int(groups_->spans.size()) : 0;
}

const QList<int> &PlayListAspectAlbumGroupBuilder::groupIndexByRow() const
{
    static const QList<int> none;
    if (!groups_)
        return none;
    return groups_->rowsInInputOrder ? groups_->groupIndexByRow : groups_->groupIndexByInputRow;
}

int PlayListAspectAlbumGroupBuilder::groupIndexForPlayListIndex(int playListIndex) const
{
    const QList<int> &groupIndexes = groupIndexByRow();
    if (playListIndex < 0 || playListIndex >= groupIndexes.size())
        return -1;
    return groupIndexes.at(playListIndex);
}

int PlayListAspectAlbumGroupBuilder::groupIndexForPlayListID(int playListID) const
{
    return groups_ ? groups_->groupIndexOfPlayListID(playListID) : 0;
}

GroupItem *PlayListAspectAlbumGroupBuilder::groupItemForPlayListIndex(int playListIndex) const
{
    return groupItem(groupIndexForPlayListIndex(playListIndex));
}

GroupItem *PlayListAspectAlbumGroupBuilder::groupItemForPlayListID(int playListID) const
{
    return groupItem(groupIndexForPlayListID(playListID));
}

GroupItem *PlayListAspectAlbumGroupBuilder::groupItem(int index) const
{
    return groups_ ? groups_->item(index) : nullptr;
}

QAbstractListModel *PlayListAspectAlbumGroupBuilder::model() const
{
    return model_;
}

QString PlayListAspectAlbumGroupBuilder::groupKeyExpression(int groupingMode)
{
    switch (groupingMode) {
    case GroupByAlbumArtistAndAlbum:
        return QStringLiteral(
                "media.albumartist || media.album || media.location_id || media.disc");
    case GroupByAlbumArtist:
        return QStringLiteral("media.albumartist");
    case GroupByLocationDirPath:
        return QStringLiteral("media.location_id");
    default:
        return QStringLiteral("media.album || media.disc");
    }
}

QString PlayListAspectAlbumGroupBuilder::groupOrderTerms(int groupingMode)
{
    // Album artists and albums in the language's order, as the browser lists
    // them. That order holds texts equal only where their bytes are, so the
    // rows of one key still meet.
    const QString inOrder =
            QStringLiteral(" COLLATE ") + QLatin1String(MediaTextOrder::CollationName);
    const QString albumArtist = QStringLiteral("media.albumartist") + inOrder;
    const QString album = QStringLiteral("media.album") + inOrder;
    switch (groupingMode) {
    case GroupByAlbumArtistAndAlbum:
    case GroupByAlbumArtist:
        return albumArtist + QStringLiteral(", ") + album
                + QStringLiteral(", media.location_id, media.disc, media.track, media.filename");
    case GroupByLocationDirPath:
        // Folders by their paths; the id keeps two folders of one path apart.
        return QStringLiteral("media_location.location, media.location_id, media.disc, "
                              "media.track, media.filename");
    default:
        return album + QStringLiteral(", media.disc, ") + albumArtist
                + QStringLiteral(", media.track, media.filename");
    }
}

void PlayListAspectAlbumGroupBuilder::clearGroupLists()
{
    groups_.reset();
}

void PlayListAspectAlbumGroupBuilder::releaseBorrowers()
{
    // A builder that took the groups over may be disabled by now and so
    // would not take the new ones: it must not keep the old ones either.
    for (const QPointer<PlayListAspectAlbumGroupBuilder> &borrower : std::as_const(borrowers_)) {
        if (borrower && borrower->lender_ == this && !borrower->ownsGroups_) {
            borrower->clearGroupLists();
            borrower->lender_.clear();
        }
    }
    borrowers_.clear();
}

void PlayListAspectAlbumGroupBuilder::borrowGroupsOf(PlayListAspectAlbumGroupBuilder *previous)
{
    ownsGroups_ = false;
    groups_ = previous->groups_;
    // The groups may themselves be taken over from a builder further up.
    lender_ = previous->ownsGroups_ ? previous : previous->lender_.data();
    if (lender_ && !lender_->borrowers_.contains(this))
        lender_->borrowers_.append(this);
}

void PlayListAspectAlbumGroupBuilder::buildGroups(const Groups *made, const QByteArray &madeSign,
                                                  const ViewResultSign *sameRows)
{
    ownsGroups_ = true;
    MediaDatabase *database = mediaDatabase();
    if (!database || !database->db())
        return;

    auto groups = std::make_shared<Groups>();
    groups->owner = this;
    groups->database = database;
    // Both kinds of groups are kept for the next start: whole groups sort
    // every row, and runs of rows read every row's key from the media table,
    // which costs several times the reading back of the groups and the hash
    // of the input that the sign takes.
    //
    // The version names the order the groups come in: groups saved by a
    // version that ordered them otherwise are not taken over.
    ViewResultWriter parameters("gbp2");
    parameters.put(quint32(groupingMode_));
    parameters.put(quint32(wholeGroups_ ? 1 : 0));
    // Taken from the other sign where that still holds (else it is empty),
    // read from the rows otherwise.
    std::shared_ptr<const ViewResultSign> sign;
    if (sameRows)
        sign = std::make_shared<const ViewResultSign>(*sameRows, "albumgroups", parameters.data());
    if (!sign || sign->isEmpty())
        sign = std::make_shared<const ViewResultSign>(database, inputTableName(), "albumgroups",
                                                      parameters.data());
    inputSign_ = sign;
    if (made && !sign->isEmpty() && sign->sign() == madeSign) {
        // Their items went with the last run: a view may hold them no longer.
        groups->spans = made->spans;
        groups->playListIDByRow = made->playListIDByRow;
        groups->groupIndexByRow = made->groupIndexByRow;
        groups->groupIndexByInputRow = made->groupIndexByInputRow;
        groups->rowsInInputOrder = made->rowsInInputOrder;
        groups_ = std::move(groups);
        resultSign_ = sign->stillHolds();
        return;
    }
    resultsTakenOver_ = !sign->isEmpty() && restoreGroups(sign->sign(), *groups);
    if (resultsTakenOver_) {
        groups_ = std::move(groups);
        resultSign_ = sign->stillHolds();
        return;
    }
    groups = std::make_shared<Groups>();
    groups->owner = this;
    groups->database = database;
    const bool read = wholeGroups_
            ? readWholeGroups(database, *groups)
            : readGroupsInMediaOrder(database, *groups) || readGroupsByJoin(database, *groups);
    if (read) {
        groups_ = std::move(groups);
        resultSign_ = sign->stillHolds();
    }
}

namespace {

// The saved groups' format: change it whenever what a run makes of the same
// rows changes, so that groups saved by an earlier version are not taken.
const char groupResultsMagic[4] = { 'g', 'r', 'p', '1' };

} // namespace

bool PlayListAspectAlbumGroupBuilder::restoreGroups(const QByteArray &sign, Groups &groups)
{
    MediaDatabase *database = mediaDatabase();
    if (!database || savedResultSign() != sign)
        return false;
    std::vector<qint32> spans;
    quint32 inputOrder = 0;
    bool read = false;
    const bool found = database->readViewResult(identifier(), sign, [&](const QByteArray &data) {
        ViewResultReader reader(data, groupResultsMagic);
        inputOrder = reader.number();
        read = reader.array(spans) && reader.array(groups.playListIDByRow)
                && reader.array(groups.groupIndexByRow) && reader.array(groups.groupIndexByInputRow)
                && reader.finished() && inputOrder <= 1 && spans.size() % 3 == 0;
        return true;
    });
    if (!found) {
        forgetSavedResults();
        return false;
    }
    // Every index must name a group or no group (-1), and every span rows.
    const qsizetype rows = groups.groupIndexByRow.size();
    const qsizetype spanCount = qsizetype(spans.size() / 3);
    bool valid = read && groups.playListIDByRow.size() == rows;
    for (qsizetype span = 0; valid && span < spanCount; ++span) {
        const qint32 first = spans[size_t(span) * 3];
        const qint32 last = spans[size_t(span) * 3 + 1];
        valid = first >= 0 && first <= last && last < rows;
    }
    for (const QList<int> *indexes : { &groups.groupIndexByRow, &groups.groupIndexByInputRow }) {
        for (qsizetype row = 0; valid && row < indexes->size(); ++row)
            valid = indexes->at(row) >= -1 && indexes->at(row) < spanCount;
    }
    if (!valid) {
        qWarning("The saved album groups of %s cannot be read; they are made anew.",
                 qUtf8Printable(identifier()));
        forgetSavedResults();
        return false;
    }
    groups.rowsInInputOrder = inputOrder == 1;
    groups.spans.reserve(spanCount);
    for (qsizetype span = 0; span < spanCount; ++span)
        groups.spans.append({ spans[size_t(span) * 3], spans[size_t(span) * 3 + 1],
                              spans[size_t(span) * 3 + 2] });
    return true;
}

bool PlayListAspectAlbumGroupBuilder::saveResults()
{
    MediaDatabase *database = mediaDatabase();
    if (!database || !groups_ || !ownsGroups_ || resultSign_.isEmpty()
        || savedResultSign() == resultSign_)
        return true;
    const Groups &groups = *groups_;
    std::vector<qint32> spans;
    spans.reserve(size_t(groups.spans.size()) * 3);
    for (const Groups::Span &span : groups.spans) {
        spans.push_back(span.firstRow);
        spans.push_back(span.lastRow);
        spans.push_back(span.mediaID);
    }
    ViewResultWriter writer(groupResultsMagic);
    writer.put(quint32(groups.rowsInInputOrder ? 1 : 0));
    writer.putArray(spans.data(), qsizetype(spans.size()));
    writer.putArray(groups.playListIDByRow.constData(), groups.playListIDByRow.size());
    writer.putArray(groups.groupIndexByRow.constData(), groups.groupIndexByRow.size());
    writer.putArray(groups.groupIndexByInputRow.constData(), groups.groupIndexByInputRow.size());
    return saveResultData(resultSign_, writer.data());
}

// Takes the next row of the input: a row without media has no group, a row
// whose key differs from the one before starts a group.
void PlayListAspectAlbumGroupBuilder::Groups::addRow(int mediaID, bool hasMedia, QByteArrayView key)
{
    if (!hasMedia) {
        groupIndexByRow.append(-1);
        return;
    }
    const int row = int(groupIndexByRow.size());
    if (spans.isEmpty() || !sameKey(key, currentKey)) {
        spans.append({ row, row, mediaID });
        // The buffer is used again: no allocation per group.
        currentKey.resize(key.size());
        if (!key.isEmpty())
            std::copy(key.begin(), key.end(), currentKey.begin());
    }
    spans.last().lastRow = row;
    groupIndexByRow.append(int(spans.size()) - 1);
}

bool PlayListAspectAlbumGroupBuilder::readGroupsByJoin(MediaDatabase *database, Groups &groups)
{
    // The groups are looked up by row position, so the rows must come in the
    // order in which they were written into the input table (the view's
    // order). A plain join does not promise that: over a table with an index
    // on media_id SQLite scans the index and yields the rows by media id.
    // Ordering by rowid costs nothing where the plain scan is chosen anyway.
    // A row whose media row is gone still takes its place in the row list,
    // without a group, so that the rows after it keep theirs.
    const QString sql = QStringLiteral("SELECT input.playlist_id, input.media_id, ")
            + groupKeyExpression(groupingMode_) + QStringLiteral(", media.media_id IS NULL FROM ")
            + quotedTableName(inputTableName())
            + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = input.media_id"
                             " ORDER BY input.rowid;");
    return readJoinedRows(database, sql, groups, nullptr);
}

bool PlayListAspectAlbumGroupBuilder::readJoinedRows(MediaDatabase *database, const QString &sql,
                                                     Groups &groups, std::vector<int> *positions)
{
    database->traceSQL(sql);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(database->db(), utf8.constData(), int(utf8.size()), &stmt, nullptr)
                != SQLITE_OK
        || !stmt) {
        qWarning("The album group statement \"%s\" failed: %s", utf8.constData(),
                 sqlite3_errmsg(database->db()));
        sqlite3_finalize(stmt);
        return false;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // A NULL key and an empty one are the same key.
        const auto *text = static_cast<const char *>(sqlite3_column_blob(stmt, 2));
        groups.playListIDByRow.append(sqlite3_column_int(stmt, 0));
        groups.addRow(sqlite3_column_int(stmt, 1), !sqlite3_column_int(stmt, 3),
                      QByteArrayView(text, text ? sqlite3_column_bytes(stmt, 2) : 0));
        if (positions)
            positions->push_back(sqlite3_column_int(stmt, 4));
    }
    sqlite3_finalize(stmt);
    return true;
}

// The same groups as readGroupsByJoin(), with the keys read in the order of
// the media table instead of the order of the rows: a sorted list visits the
// media rows all over the file, one lookup each, where a scan of a range of
// the table reads them in turn. For inputs whose media ids are whole numbers
// close together (the media ids of a playlist are most of the library's);
// false, with nothing done, for any other.
bool PlayListAspectAlbumGroupBuilder::readGroupsInMediaOrder(MediaDatabase *database,
                                                             Groups &groups)
{
    sqlite3 *db = database->db();
    QList<int> &playListIDs = groups.playListIDByRow;
    std::vector<sqlite3_int64> mediaIDs;
    std::vector<sqlite3_int64> ids;
    if (!readDenseInput(db, quotedTableName(inputTableName()), playListIDs, mediaIDs, ids))
        return false;
    const sqlite3_int64 first = ids.front();
    const sqlite3_int64 last = ids.back();

    sqlite3_stmt *stmt = nullptr;
    int rc;
    const QByteArray keysSql =
            (QStringLiteral("SELECT media.media_id, ") + groupKeyExpression(groupingMode_)
             + QStringLiteral(" FROM media WHERE media.media_id BETWEEN ?1 AND "
                              "?2 ORDER BY media.media_id;"))
                    .toUtf8();
    if (sqlite3_prepare_v2(db, keysSql.constData(), int(keysSql.size()), &stmt, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(stmt);
        playListIDs.clear();
        return false;
    }
    database->traceSQL(QString::fromUtf8(keysSql));
    sqlite3_bind_int64(stmt, 1, first);
    sqlite3_bind_int64(stmt, 2, last);
    // The keys of the media found, one after the other in one buffer: the
    // key of the id at position i runs from keyStart[i] to keyStart[i + 1].
    QByteArray keys;
    std::vector<qint32> keyStart(ids.size() + 1, 0);
    std::vector<bool> found(ids.size(), false);
    size_t next = 0;
    const auto endKey = [&keys, &keyStart](size_t at) { keyStart[at + 1] = qint32(keys.size()); };
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(stmt, 0);
        for (; next < ids.size() && ids[next] < id; ++next)
            endKey(next);
        if (next == ids.size())
            break;
        if (ids[next] != id)
            continue;
        // A NULL key and an empty one are the same key.
        const auto *text = static_cast<const char *>(sqlite3_column_blob(stmt, 1));
        const int bytes = text ? sqlite3_column_bytes(stmt, 1) : 0;
        if (keys.size() + bytes > std::numeric_limits<qint32>::max())
            break;
        keys.append(text, bytes);
        found[next] = true;
        endKey(next++);
    }
    sqlite3_finalize(stmt);
    if ((rc != SQLITE_ROW && rc != SQLITE_DONE) || (rc == SQLITE_ROW && next < ids.size())) {
        playListIDs.clear();
        return false;
    }
    for (; next < ids.size(); ++next)
        endKey(next);

    groups.groupIndexByRow.reserve(qsizetype(mediaIDs.size()));
    for (const sqlite3_int64 mediaID : mediaIDs) {
        const size_t at = size_t(std::lower_bound(ids.begin(), ids.end(), mediaID) - ids.begin());
        groups.addRow(
                int(mediaID), found[at],
                QByteArrayView(keys.constData() + keyStart[at], keyStart[at + 1] - keyStart[at]));
    }
    return true;
}

// Every key's rows together, whatever their order in the input: sorted by the
// mode's fields, equal keys meet, so that each key makes one run. Keys that
// are empty or NULL, which are all the same key, come first, and rows without
// media last. Each row also brings its position in the input, by which the
// row lookups answer.
bool PlayListAspectAlbumGroupBuilder::readWholeGroups(MediaDatabase *database, Groups &groups)
{
    std::vector<int> positions;
    if (!readWholeGroupsByRange(database, groups, positions)) {
        groups.playListIDByRow.clear();
        groups.groupIndexByRow.clear();
        groups.spans.clear();
        positions.clear();
        if (!readJoinedRows(database, wholeGroupsSql(), groups, &positions))
            return false;
    }
    groups.rowsInInputOrder = false;
    // The positions are those of all rows read, each once.
    QList<int> &byInputRow = groups.groupIndexByInputRow;
    byInputRow.resize(qsizetype(positions.size()), -1);
    for (size_t row = 0; row < positions.size(); ++row) {
        if (positions[row] >= 0 && positions[row] < byInputRow.size())
            byInputRow[positions[row]] = groups.groupIndexByRow.at(qsizetype(row));
    }
    return true;
}

QString PlayListAspectAlbumGroupBuilder::wholeGroupsSql() const
{
    const QString key = groupKeyExpression(groupingMode_);
    return QStringLiteral("SELECT input.playlist_id, input.media_id, ") + key
            + QStringLiteral(", media.media_id IS NULL, row_number() OVER (ORDER BY input.rowid) "
                             "- 1 AS position FROM ")
            + quotedTableName(inputTableName())
            + QStringLiteral(" AS input LEFT JOIN media ON media.media_id = input.media_id")
            + folderJoin(groupingMode_)
            + QStringLiteral(" ORDER BY media.media_id IS NULL, coalesce(") + key
            + QStringLiteral(", '') <> '', ") + groupOrderTerms(groupingMode_)
            + QStringLiteral(", position;");
}

QString PlayListAspectAlbumGroupBuilder::folderJoin(int groupingMode)
{
    return groupingMode == GroupByLocationDirPath
            ? QStringLiteral(" LEFT JOIN media_location ON media_location.location_id = "
                             "media.location_id")
            : QString();
}

// The rows of wholeGroupsSql() in the same order, without a lookup of the
// media row of every input row all over the file: the media of the range of
// the input's ids are read by a scan of the table and sorted by the same
// terms; each media in the input then takes the rank of its values among
// them, and its rows follow by rank and position. False, with nothing kept,
// where the input is not one for a scan or where values that differ in their
// bytes could sort as equal.
bool PlayListAspectAlbumGroupBuilder::readWholeGroupsByRange(MediaDatabase *database,
                                                             Groups &groups,
                                                             std::vector<int> &positions)
{
    sqlite3 *db = database->db();
    const QStringList terms =
            groupOrderTerms(groupingMode_).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    if (!utf8Database(db) || !rowidColumn(db, "media", "media_id")
        || (groupingMode_ == GroupByLocationDirPath
            && !rowidColumn(db, "media_location", "location_id")))
        return false;
    // A term's collation, where it names one, decides the order only: it
    // holds values equal where their bytes are, as the column's must.
    for (const QString &term : terms) {
        const QStringList parts = term.section(QLatin1Char(' '), 0, 0).split(QLatin1Char('.'));
        if (parts.size() != 2 || !binaryColumn(db, parts.at(0).toUtf8(), parts.at(1).toUtf8()))
            return false;
    }

    QList<int> playListIDs;
    std::vector<sqlite3_int64> mediaIDs;
    std::vector<sqlite3_int64> ids;
    if (!readDenseInput(db, quotedTableName(inputTableName()), playListIDs, mediaIDs, ids))
        return false;

    const QString key = groupKeyExpression(groupingMode_);
    const QString sortTerms = terms.join(QStringLiteral(", "));
    const QByteArray sql =
            (QStringLiteral("SELECT media.media_id, ") + key + QStringLiteral(", ") + sortTerms
             + QStringLiteral(" FROM media") + folderJoin(groupingMode_)
             + QStringLiteral(" WHERE media.media_id BETWEEN ?1 AND ?2 "
                              "ORDER BY coalesce(")
             + key + QStringLiteral(", '') <> '', ") + sortTerms + QStringLiteral(";"))
                    .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK
        || sqlite3_column_count(stmt) != 2 + int(terms.size())) {
        sqlite3_finalize(stmt);
        return false;
    }
    database->traceSQL(QString::fromUtf8(sql));
    sqlite3_bind_int64(stmt, 1, ids.front());
    sqlite3_bind_int64(stmt, 2, ids.back());

    // Per media id of the input: its key, its rank, and whether it was
    // found. The values of the last media taken, to tell whether the next
    // one sorts equal to it (then it takes the same rank).
    const int termCount = int(terms.size());
    QByteArray keys;
    std::vector<qint32> keyStart(ids.size(), 0);
    std::vector<qint32> keyBytes(ids.size(), 0);
    std::vector<int> rank(ids.size(), -1);
    std::vector<StoredValue> last(size_t(termCount), StoredValue{ { 0 }, 0, SQLITE_NULL });
    QByteArray lastBytes;
    QByteArray nextBytes;
    std::vector<StoredValue> values(static_cast<size_t>(termCount));
    int ranks = 0;
    bool overflow = false;
    int rc;
    while (!overflow && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(stmt, 0);
        const auto found = std::lower_bound(ids.begin(), ids.end(), id);
        if (found == ids.end() || *found != id)
            continue;
        const size_t at = size_t(found - ids.begin());
        // A NULL key and an empty one are the same key.
        const auto *text = static_cast<const char *>(sqlite3_column_blob(stmt, 1));
        const int bytes = text ? sqlite3_column_bytes(stmt, 1) : 0;
        overflow = keys.size() + bytes > std::numeric_limits<qint32>::max();
        keyStart[at] = qint32(keys.size());
        keyBytes[at] = bytes;
        keys.append(text, bytes);

        nextBytes.clear();
        for (int term = 0; term < termCount; ++term) {
            const int column = 2 + term;
            StoredValue &value = values[size_t(term)];
            value.type = sqlite3_column_type(stmt, column);
            value.integer = 0;
            value.bytes = 0;
            if (value.type == SQLITE_INTEGER) {
                value.integer = sqlite3_column_int64(stmt, column);
            } else if (value.type == SQLITE_FLOAT) {
                value.real = sqlite3_column_double(stmt, column);
            } else if (value.type == SQLITE_TEXT || value.type == SQLITE_BLOB) {
                const auto *data = value.type == SQLITE_TEXT
                        ? reinterpret_cast<const char *>(sqlite3_column_text(stmt, column))
                        : static_cast<const char *>(sqlite3_column_blob(stmt, column));
                value.bytes = data ? sqlite3_column_bytes(stmt, column) : 0;
                value.integer = nextBytes.size();
                nextBytes.append(data, value.bytes);
            }
        }
        // Media of equal terms have equal keys too: the keys are made of the
        // terms' fields.
        bool same = ranks > 0;
        for (int term = 0; same && term < termCount; ++term)
            same = sameStored(values[size_t(term)], nextBytes.constData(), last[size_t(term)],
                              lastBytes.constData());
        if (!same) {
            ++ranks;
            last.swap(values);
            lastBytes.swap(nextBytes);
        }
        rank[at] = ranks - 1;
    }
    sqlite3_finalize(stmt);
    if (overflow || rc != SQLITE_DONE)
        return false;

    // The rows by rank and, within a rank, by position: counted into place.
    // Rows without media come after all others.
    const size_t rowCount = mediaIDs.size();
    std::vector<int> idAtRow(rowCount);
    std::vector<int> rowsBefore(size_t(ranks) + 2, 0);
    const auto rankOf = [&rank, ranks](size_t at) { return rank[at] < 0 ? ranks : rank[at]; };
    for (size_t row = 0; row < rowCount; ++row) {
        idAtRow[row] = int(std::lower_bound(ids.begin(), ids.end(), mediaIDs[row]) - ids.begin());
        ++rowsBefore[size_t(rankOf(size_t(idAtRow[row]))) + 1];
    }
    for (size_t at = 1; at < rowsBefore.size(); ++at)
        rowsBefore[at] += rowsBefore[at - 1];
    positions.assign(rowCount, 0);
    for (size_t row = 0; row < rowCount; ++row)
        positions[size_t(rowsBefore[size_t(rankOf(size_t(idAtRow[row])))]++)] = int(row);

    groups.playListIDByRow.reserve(qsizetype(rowCount));
    groups.groupIndexByRow.reserve(qsizetype(rowCount));
    for (const int row : positions) {
        const size_t at = size_t(idAtRow[size_t(row)]);
        groups.playListIDByRow.append(playListIDs.at(row));
        groups.addRow(int(mediaIDs[size_t(row)]), rank[at] >= 0,
                      QByteArrayView(keys.constData() + keyStart[at], keyBytes[at]));
    }
    return true;
}
