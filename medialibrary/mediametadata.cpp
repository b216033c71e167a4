/*
 * Loads and saves an item's extended metadata, audio properties and video properties through
 * prepared statements of the owner's media database, each call holding that database's mutex. Each
 * record keeps a copy of what it last loaded or saved in stored_, and hasUnsavedChanges compares
 * it with the current values. Saves read the database's count of lost transactions before writing
 * and compare it after; a moved count makes save return false and leaves stored_ unchanged. A
 * record without owner or database, or without a media id for load, does nothing and returns
 * false.
 */
#include "mediametadata.h"

#include "media.h"
#include "mediadatabase.h"
#include "mediasqlite_p.h"

#include <QMutexLocker>
#include <QVarLengthArray>

#include <sqlite3.h>

#include <utility>

using MediaSqlite::bindText;
using MediaSqlite::columnText;

namespace {

// Nothing of such a record can be read back, so all of it counts as unsaved.
bool notStoredYet(const Media *owner)
{
    return !owner || owner->mediaID() == 0;
}

} // namespace

MediaMetadataExt::MediaMetadataExt(Media *owner) : owner_(owner) { }

bool MediaMetadataExt::load()
{
    if (!owner_ || owner_->mediaID() == 0)
        return false;

    MediaDatabase *database = owner_->database();
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtLoadMetadataExt();
    sqlite3_bind_int(stmt, 1, owner_->mediaID());
    // Column 1 is the key and column 2 the value, appended in row order to whatever values_
    // already holds.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        values_[columnText(stmt, 1)].append(columnText(stmt, 2));
    // Resetting returns the shared statement to its start for the next caller.
    sqlite3_reset(stmt);
    stored_ = values_;
    return true;
}

bool MediaMetadataExt::save()
{
    if (!owner_)
        return false;

    MediaDatabase *database = owner_->database();
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    const int mediaID = owner_->mediaID();

    // A write that gives the transaction up ends the save: what followed
    // would land in the next transaction, for a row that is gone.
    const quint64 lost = database->lostTransactions();
    // A step counts as written when checkWrite accepts it or, failing that, when the lost count
    // has not moved, so only a write that cost the transaction stops the save.
    const auto written = [database, lost](sqlite3_stmt *stmt) {
        const int result = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return database->checkWrite(result) || database->lostTransactions() == lost;
    };
    // Deleting first makes the inserts a full replacement of the owner's rows.
    sqlite3_stmt *stmt = database->stmtDeleteMetadataExt();
    sqlite3_bind_int(stmt, 1, mediaID);
    if (!written(stmt))
        return false;

    // The rows in order of keys, each key's values in list order. Running a
    // statement costs SQLite about as much as the row it writes, so the rows
    // go in as few statements as there are batches, the last one taking
    // whatever is left; a single row, or rows for which no statement could
    // be prepared, go one by one. The rows and their order are the same
    // either way.
    QVarLengthArray<std::pair<const QString *, const QString *>, 16> rows;
    // The pointers point into values_, which nothing changes while they are used.
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
        for (const QString &value : it.value())
            rows.append({ &it.key(), &value });
    }
    qsizetype next = 0;
    // With B standing for MetadataBatchRows and 2B+3 rows, batches of B, B and 3 rows run; if a
    // batch statement cannot be prepared, the rows from that one on go through the one-row
    // statement below.
    while (next < rows.size()) {
        const int count =
                int(qMin(rows.size() - next, qsizetype(MediaDatabase::MetadataBatchRows)));
        sqlite3_stmt *batch = database->stmtInsertMetadataExtRows(count);
        if (!batch)
            break;
        sqlite3_bind_int(batch, 1, mediaID);
        for (int row = 0; row < count; ++row) {
            // Parameter 1 is the id; row r binds 2+2r and 3+2r, so row 0 takes 2 and 3, row 1
            // takes 4 and 5.
            bindText(batch, 2 + 2 * row, *rows.at(next + row).first);
            bindText(batch, 3 + 2 * row, *rows.at(next + row).second);
        }
        if (!written(batch))
            return false;
        next += count;
    }
    stmt = database->stmtInsertMetadataExt();
    for (; next < rows.size(); ++next) {
        sqlite3_bind_int(stmt, 1, mediaID);
        bindText(stmt, 2, *rows.at(next).first);
        bindText(stmt, 3, *rows.at(next).second);
        if (!written(stmt))
            return false;
    }
    // Reached only when every write passed, so a failed save keeps the values counting as unsaved.
    stored_ = values_;
    return true;
}

void MediaMetadataExt::add(const QString &key, const QString &value)
{
    // "name" becomes "NAME" and then "TITLE"; the duplicate check below is exact, so "Rock" and
    // "rock" both stay.
    QString upperKey = key.toUpper();
    if (upperKey == QLatin1String("NAME"))
        upperKey = QStringLiteral("TITLE");
    else if (upperKey == QLatin1String("TRACKNUMBER"))
        upperKey = QStringLiteral("TRACK");

    // operator[] makes an empty list for a new key.
    QStringList &list = values_[upperKey];
    if (!list.contains(value, Qt::CaseSensitive))
        list.append(value);
}

bool MediaMetadataExt::remove(const QString &key, int pos)
{
    // The key is neither upper-cased nor mapped: after add("name", x), remove("name", 0) finds
    // nothing, since the stored key is "TITLE".
    const auto found = values_.find(key);
    if (found == values_.end())
        return false;
    if (pos >= 0 && pos < found.value().size())
        found.value().removeAt(pos);
    else
        values_.erase(found);
    return true;
}

QString MediaMetadataExt::value(const QString &key, int pos) const
{
    const auto found = values_.constFind(key);
    if (found == values_.constEnd() || found.value().isEmpty())
        return QString();
    const QStringList &list = found.value();
    // With values {a, b}: pos 0 gives a; pos -1 or 5 falls back to b.
    return pos >= 0 && pos < list.size() ? list.at(pos) : list.last();
}

QStringList MediaMetadataExt::toStringList() const
{
    QStringList lines;
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
        // Both at once: a "%1" inside the key must not receive the value.
        for (const QString &value : it.value())
            lines.append(QStringLiteral("%1 = %2").arg(it.key(), value));
    }
    return lines;
}

QVariantMap MediaMetadataExt::toVariantMap() const
{
    QVariantMap map;
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
        map.insert(it.key(), QVariant(it.value()));
    return map;
}

bool MediaMetadataExt::hasUnsavedChanges() const
{
    return notStoredYet(owner_) || values_ != stored_;
}

// stored_ starts as the default fields, so untouched defaults count as unsaved only through the
// owner lacking an id.
MediaAudioInfo::MediaAudioInfo(Media *owner) : owner_(owner), stored_(fields()) { }

bool MediaAudioInfo::load()
{
    if (!owner_ || owner_->mediaID() == 0 || (owner_->type() != 1 && owner_->type() != 2))
        return false;

    MediaDatabase *database = owner_->database();
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtLoadAudio();
    sqlite3_bind_int(stmt, 1, owner_->mediaID());
    // Only the first row is read; with none, the fields and stored_ stay as they were and the
    // answer is false.
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
        codec = columnText(stmt, 1);
        bitrate = sqlite3_column_int(stmt, 2);
        sampleRate = sqlite3_column_int(stmt, 3);
        channels = sqlite3_column_int(stmt, 4);
        stored_ = fields();
    }
    sqlite3_reset(stmt);
    return found;
}

bool MediaAudioInfo::save()
{
    if (!owner_ || (owner_->type() != 1 && owner_->type() != 2))
        return false;

    MediaDatabase *database = owner_->database();
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtSaveAudio();
    sqlite3_bind_int(stmt, 1, owner_->mediaID());
    bindText(stmt, 2, codec);
    sqlite3_bind_int(stmt, 3, bitrate);
    sqlite3_bind_int(stmt, 4, sampleRate);
    sqlite3_bind_int(stmt, 5, channels);
    // Here checkWrite's own answer is not consulted: only a moved lost count makes save false.
    const quint64 lost = database->lostTransactions();
    const int result = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    database->checkWrite(result);
    if (database->lostTransactions() != lost)
        return false;
    stored_ = fields();
    return true;
}

QVariantMap MediaAudioInfo::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("codec"), codec);
    map.insert(QStringLiteral("bitrate"), bitrate);
    map.insert(QStringLiteral("sampleRate"), sampleRate);
    map.insert(QStringLiteral("channels"), channels);
    return map;
}

bool MediaAudioInfo::hasUnsavedChanges() const
{
    // fields() packs the members into a tuple so one comparison covers them all.
    return notStoredYet(owner_) || fields() != stored_;
}

MediaVideoInfo::MediaVideoInfo(Media *owner) : owner_(owner), stored_(fields()) { }

bool MediaVideoInfo::load()
{
    if (!owner_ || owner_->mediaID() == 0 || owner_->type() != 2)
        return false;

    MediaDatabase *database = owner_->database();
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtLoadVideo();
    sqlite3_bind_int(stmt, 1, owner_->mediaID());
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
        codec = columnText(stmt, 1);
        bitrate = sqlite3_column_int(stmt, 2);
        // Columns 3 and 4 are narrowed to qint16, and 5 and 6 from double to float, to match the
        // fields.
        width = qint16(sqlite3_column_int(stmt, 3));
        height = qint16(sqlite3_column_int(stmt, 4));
        fps = float(sqlite3_column_double(stmt, 5));
        aspectRatio = float(sqlite3_column_double(stmt, 6));
        stored_ = fields();
    }
    sqlite3_reset(stmt);
    return found;
}

bool MediaVideoInfo::save()
{
    if (!owner_ || owner_->type() != 2)
        return false;

    MediaDatabase *database = owner_->database();
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtSaveVideo();
    sqlite3_bind_int(stmt, 1, owner_->mediaID());
    bindText(stmt, 2, codec);
    sqlite3_bind_int(stmt, 3, bitrate);
    sqlite3_bind_int(stmt, 4, width);
    sqlite3_bind_int(stmt, 5, height);
    sqlite3_bind_double(stmt, 6, double(fps));
    sqlite3_bind_double(stmt, 7, double(aspectRatio));
    const quint64 lost = database->lostTransactions();
    const int result = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    database->checkWrite(result);
    if (database->lostTransactions() != lost)
        return false;
    stored_ = fields();
    return true;
}

QVariantMap MediaVideoInfo::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("codec"), codec);
    map.insert(QStringLiteral("bitrate"), int(bitrate));
    map.insert(QStringLiteral("width"), int(width));
    map.insert(QStringLiteral("height"), int(height));
    map.insert(QStringLiteral("FPS"), fps);
    map.insert(QStringLiteral("aspectRatio"), aspectRatio);
    return map;
}

bool MediaVideoInfo::hasUnsavedChanges() const
{
    return notStoredYet(owner_) || fields() != stored_;
}
