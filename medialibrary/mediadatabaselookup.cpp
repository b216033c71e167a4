// Turning file paths and stream URLs into media ids, following files that
// moved, and handing out media items through the media cache.

#include "mediadatabase.h"

#include "filesystemutils.h"
#include "mediafunctions.h"
#include "mediareadahead.h"
#include "mediasqlite_p.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QtNumeric>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

using MediaSqlite::bindText;
using MediaSqlite::columnText;

namespace {

typedef std::variant<qint64, QString> BoundValue;

// One statement of its own on the connection: prepared, bound (?1, ?2, ...),
// stepped once and finalised. Gives the first column of the row that came,
// or fallback when none came or the statement failed.
qint64 stepOnce(sqlite3 *db, const char *sql, std::initializer_list<BoundValue> values,
                qint64 fallback = 0)
{
    sqlite3_stmt *stmt = nullptr;
    qint64 result = fallback;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        int index = 1;
        for (const BoundValue &value : values) {
            if (const qint64 *number = std::get_if<qint64>(&value))
                sqlite3_bind_int64(stmt, index, *number);
            else
                bindText(stmt, index, std::get<QString>(value));
            ++index;
        }
        if (sqlite3_step(stmt) == SQLITE_ROW)
            result = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return result;
}

// What the listener did with a file; kept when a changed file is identified
// again, since a new tag or a new mtime does not make it another song.
struct PlayStatistics
{
    bool found = false;
    qint64 addedDate = 0;
    qint64 lastPlayed = 0;
    qint64 playCount = 0;
    qint64 rating = 0;
};

PlayStatistics readPlayStatistics(sqlite3 *db, int mediaID)
{
    PlayStatistics statistics;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT added_date, lastplay_date, playcount, rating FROM media "
                           "WHERE media_id = ?1;",
                           -1, &stmt, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, mediaID);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            statistics.found = true;
            statistics.addedDate = sqlite3_column_int64(stmt, 0);
            statistics.lastPlayed = sqlite3_column_int64(stmt, 1);
            statistics.playCount = sqlite3_column_int64(stmt, 2);
            statistics.rating = sqlite3_column_int64(stmt, 3);
        }
    }
    sqlite3_finalize(stmt);
    return statistics;
}

void writePlayStatistics(sqlite3 *db, int mediaID, const PlayStatistics &statistics)
{
    stepOnce(db,
             "UPDATE media SET added_date = ?2, lastplay_date = ?3, playcount = ?4, rating = ?5 "
             "WHERE media_id = ?1;",
             { qint64(mediaID), statistics.addedDate, statistics.lastPlayed, statistics.playCount,
               statistics.rating });
}

// Steps a statement that yields (media_id, modified_date) once and resets it.
// A stored date of 0 or NULL reads as 1970-01-01, which is a valid date: a
// row without a date never counts as unchanged against a real file.
bool readMediaRow(sqlite3_stmt *stmt, int *mediaID, qint64 *modifiedSecs)
{
    if (!stmt)
        return false;
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
        if (mediaID)
            *mediaID = sqlite3_column_int(stmt, 0);
        if (modifiedSecs)
            *modifiedSecs = sqlite3_column_int64(stmt, 1);
    }
    sqlite3_reset(stmt);
    return found;
}

// Whether a file whose present time is fileMSecs still counts as the one
// whose time was modifiedMSecs: at most one whole second apart either way,
// as QDateTime::secsTo() counts (the difference in milliseconds divided by
// 1000, rounded towards zero). Times too far apart to subtract are changed.
bool sameModificationTime(qint64 modifiedMSecs, qint64 fileMSecs)
{
    qint64 difference = 0;
    if (qSubOverflow(fileMSecs, modifiedMSecs, &difference))
        return false;
    difference /= 1000;
    return difference >= -1 && difference <= 1;
}

// A stored date whose milliseconds do not fit 64 bits gives no valid
// QDateTime, which secsTo() takes for no difference at all: such a row
// counts as unchanged.
bool storedSecsToMSecs(qint64 secs, qint64 *msecs)
{
    return !qMulOverflow(secs, qint64(1000), msecs);
}

// Besides the media rows, the table whose writes drop the folder rows read.
const QByteArray &knownFoldersTable()
{
    static const QByteArray table = QByteArrayLiteral("media_location");
    return table;
}

QString directoryWithSlash(const QString &path)
{
    QString directory = directoryFromPath(path);
    if (!directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return directory;
}

} // namespace

int MediaDatabase::mediaIDForFile(const QString &path, int hintID, bool force,
                                  MediaReadAhead *readAhead)
{
    int id = 0;
    // The stored date of the row found, or the file's own time for a file
    // that moved here; unset when the stored date is beyond what a date can
    // hold, which counts as unchanged.
    std::optional<qint64> modifiedMSecs;
    const bool local = isLocalFile(path);
    // One look at the file serves the search for a moved file and the check
    // for a change.
    const LocalFileStatus file = local ? localFileStatus(path) : LocalFileStatus();

    // The hash has 28 bits and a hint may come from a stale list: a row found
    // either way counts only when it names this very path, or two files
    // would share one id and the second would overwrite the first's row.
    bool found = false;
    qint64 storedSecs = 0;
    {
        QMutexLocker locker(&mutex_);
        found = findKnownFile(path, &id, &storedSecs);
        if (!found && hintID > 0) {
            sqlite3_stmt *stmt = statements_[StmtModifiedDateByIDAndPath];
            if (stmt) {
                sqlite3_bind_int(stmt, 1, hintID);
                bindText(stmt, 2, path);
            }
            found = readMediaRow(stmt, &id, &storedSecs);
        }
    }
    if (!found) {
        int foundID = 0;
        found = findRowByHashAndPath(path, &foundID, &storedSecs);
        if (!found)
            found = findRowByPath(path, &foundID, &storedSecs);
        if (found) {
            if (foundID != 0)
                id = foundID;
        } else if (local && findMovedFile(path, file, &foundID, nullptr) && foundID != 0) {
            id = foundID;
            modifiedMSecs = file.modifiedMSecs;
        }
    }
    if (id != 0 && !modifiedMSecs) {
        qint64 msecs = 0;
        if (storedSecsToMSecs(storedSecs, &msecs))
            modifiedMSecs = msecs;
    }

    PlayStatistics statistics;
    if (id != 0) {
        if (!local)
            return id;
        // A file that vanished since it was found keeps its row as it is:
        // identifying it now would replace its tags and play statistics with
        // nothing. The compaction removes its row once it stays away.
        if (!file.exists)
            return id;
        if (!force && (!modifiedMSecs || sameModificationTime(*modifiedMSecs, file.modifiedMSecs)))
            return id;
        QMutexLocker locker(&mutex_);
        statistics = readPlayStatistics(db_, id);
        mediaCache_.remove(id);
        if (sqlite3_stmt *stmt = stmtDeleteMedia()) {
            sqlite3_bind_int(stmt, 1, id);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
    }

    SharedMediaPointer media = readAhead && local ? readAhead->take(path, file) : nullptr;
    if (!media) {
        media.reset(new Media(this));
        // The look taken above serves the identification as well.
        std::optional<KnownFileStatus> known;
        if (local)
            known.emplace(path, file);
        media->identify(path);
    }
    if (id != 0)
        media->setMediaID(id);
    const quint64 lost = lostTransactions();
    const bool committed = media->commit();
    // A write that failed took the transaction with it, the row deleted
    // above too: the id stands for nothing the caller may keep.
    if (lostTransactions() != lost)
        return 0;
    {
        QMutexLocker locker(&mutex_);
        if (statistics.found) {
            writePlayStatistics(db_, media->mediaID(), statistics);
            media->load();
        }
        // The scan asks for the row's type next.
        if (committed && inTransaction_) {
            writtenID_ = media->mediaID();
            writtenType_ = media->type();
            writtenMark_ = rowWriteLog_.mark(knownFoldersTable());
        }
    }
    cacheMedia(media, media->mediaID());
    return media->mediaID();
}

bool MediaDatabase::findKnownFile(const QString &path, int *mediaID, qint64 *modifiedSecs)
{
    // Outside a transaction another connection may write between two
    // statements; rows read earlier would not tell.
    if (!inTransaction_ || !knownFolderStmt_)
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QStringView directory = QStringView(path).left(slash + 1);
    KnownFolder &folder =
            lastKnownFolder_ && directory == lastKnownFolderPath_ && knownFoldersHold()
            ? *lastKnownFolder_
            : knownFolder(directory.toString());
    if (!folder.loaded) {
        // The first file of a folder is found faster by itself: a lookup of
        // a single file reads no folder.
        if (!folder.seen) {
            folder.seen = true;
            return false;
        }
        loadKnownFolder(folder, lastKnownFolderPath_, nullptr);
    }
    const auto known = folder.files.constFind(QStringView(path).mid(slash + 1));
    if (known == folder.files.cend() || known->mediaID == 0)
        return false;
    *mediaID = known->mediaID;
    *modifiedSecs = known->modifiedSecs;
    return true;
}

MediaDatabase::KnownFolder &MediaDatabase::knownFolder(const QString &directory)
{
    if (!knownFolders_.isEmpty())
        knownFoldersHold();
    if (knownFolders_.isEmpty())
        knownFoldersMark_ = rowWriteLog_.mark(knownFoldersTable());
    if (!lastKnownFolder_ || directory != lastKnownFolderPath_) {
        lastKnownFolderPath_ = directory;
        lastKnownFolder_ = &knownFolders_[lastKnownFolderPath_];
    }
    return *lastKnownFolder_;
}

struct MediaDatabase::FolderRowsReader
{
    // Each row's id and where its name's bytes are in names, for the ids in
    // the order of the names.
    struct Row
    {
        int mediaID;
        qsizetype name;
        qsizetype length;
    };
    std::vector<Row> byName;
    QByteArray names;
    // Wrapped to 32 bits as the scan's own sum is.
    quint64 sum = 0;

    void finish(FolderRows *rows)
    {
        rows->count = int(byName.size());
        rows->sizeSum = qint32(quint32(sum));
        const char *bytes = names.constData();
        std::stable_sort(byName.begin(), byName.end(), [bytes](const Row &a, const Row &b) {
            const int order = std::memcmp(bytes + a.name, bytes + b.name,
                                          size_t(std::min(a.length, b.length)));
            return order != 0 ? order < 0 : a.length < b.length;
        });
        rows->idsByName.clear();
        rows->idsByName.reserve(qsizetype(byName.size()));
        for (const Row &row : byName)
            rows->idsByName.append(row.mediaID);
    }
};

void MediaDatabase::readKnownRow(sqlite3_stmt *stmt, KnownFolder &folder, FolderRowsReader *reader)
{
    const int id = sqlite3_column_int(stmt, 0);
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    const qsizetype length = sqlite3_column_bytes(stmt, 1);
    const QString name = bytes ? QString::fromUtf8(bytes, length) : QStringLiteral("");
    const auto same = folder.files.find(QStringView(name));
    if (same != folder.files.end()) {
        same->mediaID = 0;
    } else {
        folder.names.append(name);
        folder.files.insert(QStringView(folder.names.constLast()),
                            { id, sqlite3_column_int64(stmt, 2) });
    }
    knownTypes_.insert(id, sqlite3_column_int(stmt, 3));
    if (reader) {
        reader->byName.push_back({ id, reader->names.size(), length });
        reader->names.append(bytes, length);
        reader->sum += quint64(sqlite3_column_int64(stmt, 4));
    }
}

void MediaDatabase::loadKnownFolder(KnownFolder &folder, const QString &directory, FolderRows *rows)
{
    FolderRowsReader reader;
    bindText(knownFolderStmt_, 1, directory);
    while (sqlite3_step(knownFolderStmt_) == SQLITE_ROW)
        readKnownRow(knownFolderStmt_, folder, rows ? &reader : nullptr);
    sqlite3_reset(knownFolderStmt_);
    folder.loaded = true;
    if (rows)
        reader.finish(rows);
}

bool MediaDatabase::folderRows(const QString &directory, FolderRows *rows)
{
    *rows = FolderRows();
    QMutexLocker locker(&mutex_);
    if (!knownFolderStmt_)
        return false;
    if (!inTransaction_) {
        // Kept nowhere: another connection may write before the next read.
        KnownFolder folder;
        loadKnownFolder(folder, directory, rows);
        return true;
    }
    KnownFolder &folder = knownFolder(directory);
    if (folder.loaded) {
        // Read while they held; the totals are read once more.
        folder = KnownFolder();
    }
    loadKnownFolder(folder, directory, rows);
    return true;
}

bool MediaDatabase::folderRows(const QStringList &directories, QList<FolderRows> *rows)
{
    rows->clear();
    QMutexLocker locker(&mutex_);
    if (!knownFoldersStmt_)
        return false;

    // Each folder once, by the bytes that are bound for it and that SQLite
    // compares with the stored paths; where its rows go.
    struct Read
    {
        QString directory;
        QByteArray bound;
        KnownFolder folder;
        FolderRowsReader reader;
    };
    std::vector<Read> reads;
    reads.reserve(size_t(directories.size()));
    QHash<QByteArray, size_t> readOf;
    std::vector<size_t> readOfDirectory;
    readOfDirectory.reserve(size_t(directories.size()));
    for (const QString &directory : directories) {
        QByteArray bound = directory.toUtf8();
        const auto known = readOf.constFind(bound);
        if (known != readOf.cend()) {
            readOfDirectory.push_back(*known);
            continue;
        }
        readOf.insert(bound, reads.size());
        readOfDirectory.push_back(reads.size());
        reads.push_back({ directory, std::move(bound), KnownFolder(), FolderRowsReader() });
    }

    // Whatever was read before and no longer holds goes before these rows
    // come, as it goes before a single folder's.
    if (inTransaction_ && !reads.empty())
        knownFolder(reads.front().directory);

    sqlite3_stmt *const stmt = knownFoldersStmt_;
    for (size_t first = 0; first < reads.size(); first += KnownFolderBatch) {
        for (int i = 0; i < KnownFolderBatch; ++i) {
            if (first + size_t(i) < reads.size()) {
                const QByteArray &bound = reads[first + size_t(i)].bound;
                sqlite3_bind_text(stmt, i + 1, bound.isNull() ? "" : bound.constData(),
                                  int(bound.size()), SQLITE_STATIC);
            } else {
                sqlite3_bind_null(stmt, i + 1);
            }
        }
        // The rows of one folder mostly come together: its read is looked
        // for again only when the folder changes.
        QByteArray location;
        Read *read = nullptr;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 5));
            const QByteArrayView rowLocation(bytes, sqlite3_column_bytes(stmt, 5));
            if (!read || rowLocation != location) {
                location = rowLocation.toByteArray();
                const auto found = readOf.constFind(location);
                read = found != readOf.cend() ? &reads[*found] : nullptr;
            }
            if (read)
                readKnownRow(stmt, read->folder, &read->reader);
        }
        sqlite3_reset(stmt);
    }
    // The texts were bound without a copy.
    sqlite3_clear_bindings(stmt);

    std::vector<FolderRows> read(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        reads[i].reader.finish(&read[i]);
        reads[i].folder.loaded = true;
    }
    rows->reserve(directories.size());
    for (const size_t i : readOfDirectory)
        rows->append(read[i]);
    // Kept for the lookups of the folders' files, as one folder's rows are.
    if (inTransaction_) {
        for (Read &each : reads)
            knownFolder(each.directory) = std::move(each.folder);
    }
    return true;
}

bool MediaDatabase::knownFoldersHold()
{
    if (rowWriteLog_.nothingWrittenSince(knownFoldersMark_, knownFoldersTable()))
        return true;
    forgetKnownFolders();
    return false;
}

void MediaDatabase::forgetKnownFolders()
{
    writtenID_ = 0;
    knownFolders_.clear();
    lastKnownFolder_ = nullptr;
    knownTypes_.clear();
}

bool MediaDatabase::writtenTypeHolds(int mediaID, int *type) const
{
    if (mediaID == 0 || mediaID != writtenID_ || !inTransaction_
        || !rowWriteLog_.nothingWrittenSince(writtenMark_, knownFoldersTable()))
        return false;
    *type = writtenType_;
    return true;
}

bool MediaDatabase::findMediaByHash(int hash, int *mediaID, QDateTime *modified)
{
    qint64 secs = 0;
    if (!findRowByHash(hash, mediaID, &secs))
        return false;
    if (modified)
        *modified = QDateTime::fromSecsSinceEpoch(secs);
    return true;
}

bool MediaDatabase::findMediaByPath(const QString &path, int *mediaID, QDateTime *modified)
{
    qint64 secs = 0;
    if (!findRowByPath(path, mediaID, &secs))
        return false;
    if (modified)
        *modified = QDateTime::fromSecsSinceEpoch(secs);
    return true;
}

bool MediaDatabase::findMovedMedia(const QString &path, int *mediaID, QDateTime *modified)
{
    if (!isLocalFile(path))
        return false;
    const LocalFileStatus file = localFileStatus(path);
    bool matched = false;
    const bool moved = findMovedFile(path, file, mediaID, &matched);
    // A copy leaves the outputs written as well.
    if (matched && modified)
        *modified = QDateTime::fromMSecsSinceEpoch(file.modifiedMSecs);
    return moved;
}

bool MediaDatabase::findRowByHash(int hash, int *mediaID, qint64 *modifiedSecs)
{
    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = stmtModifiedDateByHash();
    if (stmt)
        sqlite3_bind_int(stmt, 1, hash);
    return readMediaRow(stmt, mediaID, modifiedSecs);
}

// The row of this very path among those of its hash, in one step: the hash
// narrows the search, the path decides.
bool MediaDatabase::findRowByHashAndPath(const QString &path, int *mediaID, qint64 *modifiedSecs)
{
    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = statements_[StmtModifiedDateByHashAndPath];
    if (stmt) {
        sqlite3_bind_int(stmt, 1, pathHash(path));
        bindText(stmt, 2, path);
    }
    return readMediaRow(stmt, mediaID, modifiedSecs);
}

bool MediaDatabase::findRowByPath(const QString &path, int *mediaID, qint64 *modifiedSecs)
{
    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = stmtModifiedDateByPath();
    if (stmt) {
        bindText(stmt, 1, directoryWithSlash(path));
        bindText(stmt, 2, fileNameFromPath(path));
    }
    return readMediaRow(stmt, mediaID, modifiedSecs);
}

bool MediaDatabase::findMovedFile(const QString &path, const LocalFileStatus &file, int *mediaID,
                                  bool *matched)
{
    if (matched)
        *matched = false;
    // Only a file that is here can have moved here; a missing path would
    // otherwise take over the row of another missing file of the same name.
    if (!file.isFile)
        return false;

    const QString fileName = fileNameFromPath(path);
    const QString directory = directoryWithSlash(path);

    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = stmtFindMovedFile();
    if (!stmt)
        return false;
    bindText(stmt, 1, fileName);
    // Sizes are stored in 64 bits; a 32-bit bind would never match a file
    // of 2 GiB or more.
    sqlite3_bind_int64(stmt, 2, file.size);
    sqlite3_bind_int64(stmt, 3, file.modifiedMSecs / 1000);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        sqlite3_reset(stmt);
        return false;
    }
    *mediaID = sqlite3_column_int(stmt, 0);
    if (matched)
        *matched = true;
    const qint64 oldLocationID = sqlite3_column_int64(stmt, 1);
    const QString oldLocation = columnText(stmt, 2);
    sqlite3_reset(stmt);

    // The source is still there: this is a copy, which gets a row of its own.
    if (QFileInfo(oldLocation).isDir()
        && QFileInfo::exists(FileSystemUtils::pathAppend(oldLocation, fileName)))
        return false;

    relocateMissingMedia(oldLocationID, directory);
    return true;
}

// Moves every row of the old folder whose file is missing to the new folder
// and gives them the hashes of their new paths. The caller holds the mutex:
// the moves are one consistent change, and the new location's row id is read
// from the connection right after its insert.
void MediaDatabase::relocateMissingMedia(qint64 oldLocationID, const QString &newDirectory)
{
    const qint64 total = stepOnce(db_, "SELECT COUNT(media_id) FROM media WHERE location_id = ?1;",
                                  { oldLocationID });
    stepOnce(db_,
             "UPDATE media SET hash = NULL WHERE media_id IN (SELECT media_id FROM media LEFT JOIN "
             "media_location ON media_location.location_id = media.location_id WHERE "
             "media.location_id = ?1 AND FILEEXISTS(media_location.location || media.filename) = "
             "0);",
             { oldLocationID });
    const qint64 missing = stepOnce(
            db_, "SELECT COUNT(media_id) FROM media WHERE location_id = ?1 AND hash IS NULL;",
            { oldLocationID });
    const qint64 newLocationID = stepOnce(
            db_, "SELECT location_id FROM media_location WHERE location = ?1", { newDirectory });

    qint64 target;
    if (newLocationID != 0) {
        stepOnce(db_, "UPDATE media SET location_id = ?1 WHERE location_id = ?2 AND hash IS NULL",
                 { newLocationID, oldLocationID });
        const qint64 left =
                stepOnce(db_, "SELECT COUNT(media_id) FROM media WHERE location_id = ?1;",
                         { oldLocationID }, -1);
        if (left == 0)
            stepOnce(db_, "DELETE FROM media_location WHERE location_id = ?1;", { oldLocationID });
        target = newLocationID;
    } else if (total == missing) {
        // Every file of the old folder is gone: the folder itself moved.
        stepOnce(db_, "UPDATE media_location SET location = ?1 WHERE location_id = ?2;",
                 { newDirectory, oldLocationID });
        target = oldLocationID;
    } else {
        stepOnce(db_, "INSERT INTO media_location VALUES (NULL, ?1);", { newDirectory });
        target = sqlite3_last_insert_rowid(db_);
        stepOnce(db_, "UPDATE media SET location_id = ?1 WHERE location_id = ?2 AND hash IS NULL;",
                 { target, oldLocationID });
    }

    // Read the moved rows first: rewriting the hash column while a query
    // walks those rows (possibly through the hash index) is undefined.
    QList<QPair<int, QString>> moved;
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT media_id, filename FROM media WHERE location_id = ?1 AND hash "
                           "IS NULL;",
                           -1, &select, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_int64(select, 1, target);
        while (sqlite3_step(select) == SQLITE_ROW)
            moved.append({ sqlite3_column_int(select, 0), columnText(select, 1) });
    }
    sqlite3_finalize(select);

    sqlite3_stmt *update = stmtUpdateHash();
    for (const auto &row : moved) {
        // A cached item would still name the old folder.
        mediaCache_.remove(row.first);
        if (!update)
            continue;
        sqlite3_bind_int(update, 1, row.first);
        sqlite3_bind_int(update, 2, pathHash(newDirectory + row.second));
        sqlite3_step(update);
        sqlite3_reset(update);
    }
}

QDateTime MediaDatabase::modifiedDateByID(int mediaID)
{
    QMutexLocker locker(&mutex_);
    sqlite3_stmt *stmt = stmtModifiedDateByID();
    if (stmt)
        sqlite3_bind_int(stmt, 1, mediaID);
    qint64 secs = 0;
    if (!readMediaRow(stmt, nullptr, &secs))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(secs);
}

SharedMediaPointer MediaDatabase::getMedia(int mediaID, bool loadDirect, bool useCache)
{
    SharedMediaPointer media(new Media(this));
    // Its signals are the GUI's business, whichever thread loads it.
    media->moveToThread(thread());
    if (loadDirect) {
        media->setMediaID(mediaID);
        media->load();
    } else if (!media->loadIfExists(mediaID)) {
        return SharedMediaPointer();
    }
    if (useCache) {
        QMutexLocker locker(&mutex_);
        mediaCache_.insert(mediaID, new SharedMediaPointer(media), 1);
    }
    return media;
}

SharedMediaPointer MediaDatabase::mediaByID(int mediaID)
{
    QMutexLocker locker(&mutex_);
    // An item from the cache may be in use on the GUI thread at this very
    // moment; another thread gets one of its own, loaded under the mutex so
    // that it never overlaps another load by id.
    if (QThread::currentThread() != thread())
        return getMedia(mediaID, true, false);
    if (const SharedMediaPointer *cached = mediaCache_.object(mediaID))
        return *cached;
    return getMedia(mediaID, true, true);
}

void MediaDatabase::deleteMediaIDs(const MediaIDList &ids)
{
    if (ids.isEmpty())
        return;
    beginUpdate();
    sqlite3_stmt *stmt = nullptr;
    if (db_)
        sqlite3_prepare_v2(db_, "DELETE FROM media WHERE media_id = ?1;", -1, &stmt, nullptr);
    for (int id : ids) {
        {
            QMutexLocker locker(&mutex_);
            mediaCache_.remove(id);
        }
        if (!stmt)
            continue;
        sqlite3_bind_int(stmt, 1, id);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    endUpdate();
}

bool MediaDatabase::isMediaCached(int mediaID) const
{
    QMutexLocker locker(&mutex_);
    return mediaCache_.contains(mediaID);
}

// Items made on another thread (a scan's) move to the database's thread
// before the cache hands them to the GUI.
void MediaDatabase::cacheMedia(const SharedMediaPointer &media, int mediaID)
{
    if (media->thread() == QThread::currentThread())
        media->moveToThread(thread());
    QMutexLocker locker(&mutex_);
    mediaCache_.insert(mediaID, new SharedMediaPointer(media), 1);
}
