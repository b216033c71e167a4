/*
 * Represents one media item of the library database. load reads its row by id, and commit writes
 * the whole row and then saves the side records: extended metadata, audio info and video info.
 * saveTags, saveFileFacts and savePlayCount each update part of the row. The side records normally
 * live in the database's caches, keyed by the item's address and made on demand by recordOf;
 * keepRecordsApart holds them in the item instead until attachRecords moves them into the caches.
 * identify fills an item from a path in three steps: identifiers, file status, then tags. Database
 * work runs under the database's recursive mutex, after checking that the database still exists.
 */
#include "media.h"

#include "mediadatabase.h"
#include "mediafunctions.h"
#include "mediaidentifier.h"
#include "mediametadata.h"
#include "mediarecordcache.h"
#include "mediasqlite_p.h"
#include "mediatagtext.h"

#include <QMutexLocker>
#include <QQmlEngine>

#include <sqlite3.h>

using MediaSqlite::bindText;
using MediaSqlite::columnText;

namespace {

// Key of the extended-metadata entry that holds the last play position, in seconds, as decimal
// text.
const char *const lastPositionKey = "_LASTPOS";

// The item's record of one kind, made and loaded on a miss when create is
// set. The caller holds the database's mutex.
template<typename Record>
Record *recordOf(Media *media, MediaRecordCache<Record> *cache, bool create)
{
    Record *record = cache->object(media);
    // On a miss with create unset the result is null. Otherwise a new record is cached under the
    // item and then filled by its own load().
    if (record || !create)
        return record;
    record = new Record(media);
    cache->insert(media, record);
    record->load();
    return record;
}

QString joinedKey(const QString &first, const QString &album)
{
    // Only when both parts are empty is the key null. Otherwise one empty part still yields a key,
    // e.g. artist "A" with no album gives "A | ".
    if (first.isEmpty() && album.isEmpty())
        return QString();
    return QStringLiteral("%1 | %2").arg(first, album);
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// What dateTimeToSecs() gives for the local date made from msecs, without
// making it: a date from milliseconds since the epoch is valid in UTC as in
// local time, but within hours of the end of the range that a date holds.
qint64 secsOf(qint64 msecs)
{
    // For example, 1500 ms gives 1 second. Division truncates toward zero, so -1500 gives -1, and
    // a value whose UTC date is invalid gives 0.
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).isValid() ? msecs / 1000 : 0;
}

} // namespace

// Holds the side records while an item keeps them apart from the database caches. of<Record>()
// picks the member for a record type, so one template, recordKeptApart, serves all three kinds.
struct Media::ApartRecords
{
    std::unique_ptr<MediaMetadataExt> metadata;
    std::unique_ptr<MediaAudioInfo> audio;
    std::unique_ptr<MediaVideoInfo> video;

    template<typename Record>
    std::unique_ptr<Record> &of();
};

template<>
std::unique_ptr<MediaMetadataExt> &Media::ApartRecords::of<MediaMetadataExt>()
{
    return metadata;
}

template<>
std::unique_ptr<MediaAudioInfo> &Media::ApartRecords::of<MediaAudioInfo>()
{
    return audio;
}

template<>
std::unique_ptr<MediaVideoInfo> &Media::ApartRecords::of<MediaVideoInfo>()
{
    return video;
}

Media::Media(MediaDatabase *database) : QObject(nullptr), database_(database)
{
    Q_ASSERT(database);
    // Shared pointers own items; QML must never delete one.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

// Copies the row fields and the database, but neither the QObject parent nor any records kept
// apart. The copy starts in cache mode, so it finds records under its own address.
Media::Media(const Media &other)
    : QObject(nullptr),
      database_(other.database_),
      mediaID_(other.mediaID_),
      type_(other.type_),
      hash_(other.hash_),
      location_(other.location_),
      fileSize_(other.fileSize_),
      lastModified_(other.lastModified_),
      addedDate_(other.addedDate_),
      lastModifiedToMake_(other.lastModifiedToMake_),
      addedDateToMake_(other.addedDateToMake_),
      lastModifiedSecs_(other.lastModifiedSecs_),
      addedDateSecs_(other.addedDateSecs_),
      playCount_(other.playCount_),
      lastPlayed_(other.lastPlayed_),
      trackNo_(other.trackNo_),
      discNo_(other.discNo_),
      title_(other.title_),
      artist_(other.artist_),
      album_(other.album_),
      albumArtist_(other.albumArtist_),
      playTime_(other.playTime_),
      genre_(other.genre_),
      length_(other.length_),
      year_(other.year_),
      compilation_(other.compilation_),
      rating_(other.rating_),
      lastPlayPosition_(other.lastPlayPosition_),
      lastError_(other.lastError_)
{
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

// The caches are keyed by the item's address; a later item at the same
// address must not find these records.
Media::~Media()
{
    // Records kept apart were never in the caches.
    if (apart_)
        return;
    // Once the database is gone there are no caches to clear.
    if (MediaDatabase *database = database_.data())
        database->removeMediaRecords(this);
}

void Media::keepRecordsApart()
{
    // A second call keeps the records already held.
    if (!apart_)
        apart_ = std::make_unique<ApartRecords>();
}

void Media::attachRecords()
{
    if (!apart_)
        return;
    // apart_ is cleared first, so the item returns to cache mode even when the database is gone;
    // in that case the held records die with this local pointer.
    std::unique_ptr<ApartRecords> apart = std::move(apart_);
    MediaDatabase *database = databaseFor("attachRecords");
    if (!database)
        return;
    QMutexLocker locker(database->mutex());
    // Only kinds already made move into their caches; the others are made on demand later.
    if (apart->metadata)
        database->metadataExtCache()->insert(this, apart->metadata.release());
    if (apart->audio)
        database->audioInfoCache()->insert(this, apart->audio.release());
    if (apart->video)
        database->videoInfoCache()->insert(this, apart->video.release());
}

QRecursiveMutex *Media::recordMutex() const
{
    // Null while records are kept apart, since they belong to this item alone. A QMutexLocker
    // given null locks nothing.
    if (apart_)
        return nullptr;
    MediaDatabase *database = database_.data();
    return database ? database->mutex() : nullptr;
}

template<typename Record>
Record *Media::recordKeptApart(bool create)
{
    // Callers reach this only with apart_ set; metadataExt, audioInfo and videoInfo check that
    // first.
    std::unique_ptr<Record> &record = apart_->of<Record>();
    // A fresh item has no stored records to load.
    if (!record && create)
        record = std::make_unique<Record>(this);
    return record.get();
}

MediaDatabase *Media::database() const
{
    return database_.data();
}

MediaDatabase *Media::databaseFor(const char *what) const
{
    MediaDatabase *database = database_.data();
    // Playback may hold an item past the database's close at shut-down.
    if (!database)
        qWarning("Media::%s: media %d has no database any more", what, mediaID_);
    return database;
}

void Media::setMediaID(int mediaID)
{
    // The record caches read the id of their records' owners under the mutex.
    MediaDatabase *database = this->database();
    // With no database the locker is given null and locks nothing.
    QMutexLocker locker(database ? database->mutex() : nullptr);
    mediaID_ = mediaID;
}

QString Media::albumArtistAndAlbumKey() const
{
    return joinedKey(albumArtist_, album_);
}

QString Media::artistAndAlbumKey() const
{
    return joinedKey(artist_, album_);
}

bool Media::load()
{
    // Id 0 is an item never written, so there is no row to read.
    if (mediaID_ == 0)
        return false;

    MediaDatabase *database = databaseFor("load");
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtLoadMedia();
    sqlite3_bind_int(stmt, 1, mediaID_);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        // The prepared statement is shared, so it is reset on every path; this leaves it ready to
        // bind for the next caller.
        sqlite3_reset(stmt);
        return false;
    }

    hash_ = sqlite3_column_int(stmt, 0);
    const QString fileName = columnText(stmt, 2);
    // The directory text keeps its trailing slash, as locationIDOf splits it. Column 1 plus the
    // file name therefore rebuilds the full path.
    location_ = columnText(stmt, 1) + fileName;
    type_ = sqlite3_column_int(stmt, 3);
    fileSize_ = sqlite3_column_int64(stmt, 4);
    lastModified_ = secsToDateTime(sqlite3_column_int64(stmt, 5));
    addedDate_ = secsToDateTime(sqlite3_column_int64(stmt, 6));
    // Pending values from identify() are dropped, so from now on the dates come from the row.
    lastModifiedToMake_.reset();
    addedDateToMake_.reset();
    lastModifiedSecs_.reset();
    addedDateSecs_.reset();
    // A row without an added date takes the modification date.
    if (!addedDate_.isValid())
        addedDate_ = lastModified_;
    lastPlayed_ = secsToDateTime(sqlite3_column_int64(stmt, 7));
    playCount_ = sqlite3_column_int(stmt, 8);
    length_ = sqlite3_column_int(stmt, 9);
    // A track text such as "5/12" is stored as text; its number is read.
    trackNo_ = QString::number(sqlite3_column_int(stmt, 10));
    discNo_ = QString::number(sqlite3_column_int(stmt, 11));
    compilation_ = sqlite3_column_int(stmt, 12);
    // Libraries written before the scanner cut its texts may hold tags of
    // megabytes, which would block every list that lays them out.
    const auto tagText = [stmt](int column) {
        QString text = columnText(stmt, column);
        MediaTagText::cap(&text, MediaTagText::FieldLimit);
        return text;
    };
    title_ = tagText(13);
    // An empty title shows the file name instead.
    if (title_.isEmpty())
        title_ = fileName;
    album_ = tagText(14);
    artist_ = tagText(15);
    albumArtist_ = tagText(16);
    genre_ = tagText(17);
    year_ = sqlite3_column_int(stmt, 18);
    // An artist of blanks only is replaced by the album artist.
    if (artist_.trimmed().isEmpty())
        artist_ = albumArtist_;
    rating_ = sqlite3_column_int(stmt, 19);
    // Set to an empty text rather than a null one; setLastError treats the two alike.
    lastError_ = QStringLiteral("");
    updatePlayTimeString();

    sqlite3_reset(stmt);
    return true;
}

bool Media::loadIfExists(int mediaID)
{
    MediaDatabase *database = databaseFor("loadIfExists");
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtMediaExists();
    sqlite3_bind_int(stmt, 1, mediaID);
    // The first column of the exists statement is taken as the id to load.
    return loadFromStatement(stmt);
}

bool Media::loadFromStatement(sqlite3_stmt *stmt)
{
    MediaDatabase *database = databaseFor("loadFromStatement");
    if (!database)
        return false;
    QMutexLocker locker(database->mutex());
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        sqlite3_reset(stmt);
        return false;
    }
    mediaID_ = sqlite3_column_int(stmt, 0);
    // load() locks the same mutex again, which the recursive mutex allows.
    load();
    sqlite3_reset(stmt);
    return true;
}

bool Media::commit()
{
    MediaDatabase *database = databaseFor("commit");
    if (!database)
        return false;
    {
        QMutexLocker locker(database->mutex());
        // A write that fails for want of room may take the whole transaction
        // with it, this item's earlier writes too: then nothing more is
        // written for it (it would land in the next transaction, for a row
        // that is gone), and a new item keeps id 0.
        const int givenID = mediaID_;
        // For example, the count is 3 on entry and a failed write raises it to 4. writesLost()
        // then puts back the id the item had on entry, 0 for a new item, and commit returns false.
        const quint64 lost = database->lostTransactions();
        const auto writesLost = [&] {
            if (database->lostTransactions() == lost)
                return false;
            mediaID_ = givenID;
            return true;
        };
        // One write of the whole row: the row that replacing it by its bare
        // id and then writing the tags, the file facts and the play
        // statistics would leave, without touching the row and its eight
        // indexes four times over.
        hash_ = MediaDatabase::pathHash(location_);
        QString fileName;
        const sqlite3_int64 locationID = locationIDOf(location_, &fileName);
        if (writesLost())
            return false;
        sqlite3_stmt *stmt = database->stmtWriteMediaRow();
        sqlite3_reset(stmt);
        // A new item binds a null id, and its id is then read from the connection's last inserted
        // row id.
        if (mediaID_ == 0)
            sqlite3_bind_null(stmt, 1);
        else
            sqlite3_bind_int(stmt, 1, mediaID_);
        sqlite3_bind_int(stmt, 2, hash_);
        sqlite3_bind_int64(stmt, 3, locationID);
        bindText(stmt, 4, fileName);
        sqlite3_bind_int(stmt, 5, type_);
        sqlite3_bind_int64(stmt, 6, fileSize_);
        // Seconds set by identify() are used when present; otherwise the dates are converted.
        sqlite3_bind_int64(stmt, 7,
                           lastModifiedSecs_ ? *lastModifiedSecs_ : dateTimeToSecs(lastModified()));
        sqlite3_bind_int64(stmt, 8, addedDateSecs_ ? *addedDateSecs_ : dateTimeToSecs(addedDate()));
        sqlite3_bind_int64(stmt, 9, dateTimeToSecs(lastPlayed_));
        sqlite3_bind_int(stmt, 10, playCount_);
        sqlite3_bind_int(stmt, 11, length_);
        bindText(stmt, 12, trackNo_);
        bindText(stmt, 13, discNo_);
        sqlite3_bind_int(stmt, 14, compilation_);
        bindText(stmt, 15, title_);
        bindText(stmt, 16, album_);
        bindText(stmt, 17, artist_);
        bindText(stmt, 18, albumArtist_);
        bindText(stmt, 19, genre_);
        sqlite3_bind_int(stmt, 20, year_);
        sqlite3_bind_int(stmt, 21, rating_);
        // The last row id is the connection's, not the statement's: after a
        // failed write it belongs to whatever was inserted before.
        const int result = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (result != SQLITE_DONE) {
            qWarning("Media::commit: writing media %d of \"%s\" failed: %s", mediaID_,
                     qUtf8Printable(location_), sqlite3_errmsg(database->db()));
            // The item keeps the id it had on entry, so a new item stays at 0.
            database->checkWrite(result);
            return false;
        }
        if (mediaID_ == 0)
            mediaID_ = int(sqlite3_last_insert_rowid(database->db()));

        // Side records of an unidentified item are not saved. Only records already made are saved,
        // since create is false. After each save, a lost transaction ends the commit with false.
        if (type_ != TypeUnidentified) {
            if (MediaAudioInfo *record = audioInfo(false))
                record->save();
            if (writesLost())
                return false;
            if (MediaVideoInfo *record = videoInfo(false))
                record->save();
            if (writesLost())
                return false;
            if (MediaMetadataExt *record = metadataExt(false))
                record->save();
            if (writesLost())
                return false;
        }
    }
    // The listeners are told only after the mutex is released.
    database->notifyMediaSaved(this);
    return true;
}

void Media::saveTags()
{
    MediaDatabase *database = databaseFor("saveTags");
    if (!database)
        return;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtUpdateTags();
    // Like saveFileFacts and savePlayCount, this update ignores the step's result and needs a row
    // that already exists under mediaID_.
    sqlite3_bind_int(stmt, 1, mediaID_);
    sqlite3_bind_int(stmt, 2, length_);
    bindText(stmt, 3, trackNo_);
    bindText(stmt, 4, title_);
    bindText(stmt, 5, album_);
    bindText(stmt, 6, artist_);
    bindText(stmt, 7, albumArtist_);
    bindText(stmt, 8, genre_);
    sqlite3_bind_int(stmt, 9, year_);
    bindText(stmt, 10, discNo_);
    sqlite3_bind_int(stmt, 11, compilation_);
    sqlite3_bind_int(stmt, 12, rating_);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
}

void Media::saveFileFacts()
{
    MediaDatabase *database = databaseFor("saveFileFacts");
    if (!database)
        return;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtUpdateFileFacts();
    sqlite3_bind_int(stmt, 1, mediaID_);
    hash_ = MediaDatabase::pathHash(location_);
    sqlite3_bind_int(stmt, 2, hash_);
    QString fileName;
    sqlite3_bind_int64(stmt, 3, locationIDOf(location_, &fileName));
    bindText(stmt, 4, fileName);
    sqlite3_bind_int(stmt, 5, type_);
    sqlite3_bind_int64(stmt, 6, fileSize_);
    sqlite3_bind_int64(stmt, 7,
                       lastModifiedSecs_ ? *lastModifiedSecs_ : dateTimeToSecs(lastModified()));
    sqlite3_bind_int64(stmt, 8, addedDateSecs_ ? *addedDateSecs_ : dateTimeToSecs(addedDate()));
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
}

qint64 Media::locationIDOf(const QString &location, QString *fileName)
{
    MediaDatabase *database = this->database();
    const qsizetype slash = location.lastIndexOf(QLatin1Char('/'));
    // For example, "/music/a/song.mp3" splits into the directory "/music/a/" and the file name
    // "song.mp3". A location without a slash gives an empty directory and the whole text as the
    // file name.
    const QString directory = slash < 0 ? QString() : location.left(slash + 1);
    *fileName = slash < 0 ? location : location.mid(slash + 1);
    // Without a database the file name is still split out, and the id is 0.
    if (!database)
        return 0;
    QMutexLocker locker(database->mutex());

    sqlite3_int64 locationID = 0;
    sqlite3_stmt *byPath = database->stmtLocationIDByPath();
    bindText(byPath, 1, directory);
    if (sqlite3_step(byPath) == SQLITE_ROW) {
        locationID = sqlite3_column_int64(byPath, 0);
    } else {
        // A directory not found is inserted. The new id is read from the connection before the
        // reset, and checkWrite gets the step's result.
        sqlite3_stmt *insert = database->stmtInsertLocation();
        sqlite3_bind_null(insert, 1);
        bindText(insert, 2, directory);
        const int result = sqlite3_step(insert);
        locationID = sqlite3_last_insert_rowid(database->db());
        sqlite3_reset(insert);
        database->checkWrite(result);
    }
    // The lookup statement stays bound through the insert and is reset last on both paths.
    sqlite3_reset(byPath);
    return locationID;
}

void Media::savePlayCount()
{
    MediaDatabase *database = databaseFor("savePlayCount");
    if (!database)
        return;
    QMutexLocker locker(database->mutex());
    sqlite3_stmt *stmt = database->stmtUpdatePlayCount();
    sqlite3_bind_int(stmt, 1, mediaID_);
    sqlite3_bind_int(stmt, 2, playCount_);
    sqlite3_bind_int64(stmt, 3, dateTimeToSecs(lastPlayed_));
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
    // A play counted while a scan holds the transaction open would otherwise
    // wait for the scan's next commit of its own, which may be its end.
    database->requestCommit();
}

void Media::identify(const QString &location)
{
    location_ = location;
    hash_ = MediaDatabase::pathHash(location_);

    identifyWithIdentifiers(location_);

    // A location that is not a local file keeps only what the identifiers set.
    if (!isLocalFile(location_))
        return;
    // One stat() for all three facts.
    const LocalFileStatus file = localFileStatus(location_);
    if (!file.exists)
        return;
    // lastModified_ is cleared, and the raw milliseconds wait in lastModifiedToMake_. Their
    // seconds are ready for commit() and saveFileFacts().
    lastModified_ = QDateTime();
    lastModifiedToMake_ = file.modifiedMSecs;
    lastModifiedSecs_ = secsOf(file.modifiedMSecs);
    // Only an item with no added date, set or pending, gets one, so identifying the same item
    // again keeps the first date.
    if (addedDate_.isNull() && !addedDateToMake_) {
        // What currentDateTime() does, keeping the UTC time it starts from.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        addedDateToMake_ = now;
        addedDateSecs_ = secsOf(now);
    }
    fileSize_ = file.size;
    // A file that cannot be read now (its permissions, a passing I/O error)
    // is stored without its modification time, so that the next scan reads
    // it again instead of keeping what could not be read (no media, no tags)
    // for as long as its time stays the same.
    if (file.isFile && !canReadLocalFile(location_)) {
        lastModifiedToMake_ = 0;
        lastModifiedSecs_ = 0;
    }
    applyTagsFromMetadata(location_);
}

bool Media::identifyWithIdentifiers(const QString &location)
{
    return MediaIdentifier::instance()->identify(this, location);
}

void Media::incrementPlayCount()
{
    ++playCount_;
    // Counted in memory first, then written, and then the database's listeners are told.
    lastPlayed_ = QDateTime::currentDateTime();
    savePlayCount();
    if (MediaDatabase *database = this->database())
        database->notifyMediaUpdated(this);
}

void Media::setLastError(const QString &text)
{
    // A null and an empty text are equal here.
    if (lastError_ == text)
        return;
    lastError_ = text;
    if (MediaDatabase *database = this->database())
        database->notifyMediaUpdated(this);
}

void Media::clearLastError()
{
    setLastError(QString());
}

void Media::updatePlayTimeString()
{
    // For example, a length of 125 gives "  2:05"; the minutes are padded to three columns.
    playTime_ = QString::asprintf("%3d:%02d", length_ / 60, length_ % 60);
}

int Media::lastPlayPosition()
{
    // -1 means the position was never read. After the first read, the cached value answers without
    // the database.
    if (lastPlayPosition_ != -1)
        return lastPlayPosition_;

    MediaDatabase *database = databaseFor("lastPlayPosition");
    if (!database)
        return 0;
    QMutexLocker locker(database->mutex());
    const QString text = metadataExt(true)->value(QLatin1String(lastPositionKey));
    bool ok = false;
    const int seconds = text.toInt(&ok, 10);
    // A missing entry or text that is not a decimal integer gives 0.
    lastPlayPosition_ = ok ? seconds : 0;
    return lastPlayPosition_;
}

bool Media::hasLastPlayPosition()
{
    return lastPlayPosition() > 0;
}

void Media::saveLastPlayPosition(int seconds)
{
    qDebug("Saving current position %d to metadata.", seconds);
    MediaDatabase *database = databaseFor("saveLastPlayPosition");
    if (!database)
        return;
    QMutexLocker locker(database->mutex());
    MediaMetadataExt *metadata = metadataExt(true);
    // The stored position is the last one saved, never an earlier one that
    // happens to be in the list already.
    metadata->remove(QLatin1String(lastPositionKey), -1);
    metadata->add(QLatin1String(lastPositionKey), QString::number(seconds));
    metadata->save();
    lastPlayPosition_ = seconds;
    database->requestCommit();
}

void Media::clearLastPlayPosition()
{
    // The cached position is cleared even when the database is gone.
    lastPlayPosition_ = 0;
    MediaDatabase *database = databaseFor("clearLastPlayPosition");
    if (!database)
        return;
    QMutexLocker locker(database->mutex());
    MediaMetadataExt *metadata = metadataExt(true);
    metadata->remove(QLatin1String(lastPositionKey), -1);
    metadata->save();
    database->requestCommit();
}

MediaMetadataExt *Media::metadataExt(bool create)
{
    MediaDatabase *database = databaseFor("metadataExt");
    if (!database)
        return nullptr;
    // Even records kept apart are refused once the database is gone, because the database check
    // comes first.
    if (apart_)
        return recordKeptApart<MediaMetadataExt>(create);
    QMutexLocker locker(database->mutex());
    return recordOf(this, database->metadataExtCache(), create);
}

MediaAudioInfo *Media::audioInfo(bool create)
{
    MediaDatabase *database = databaseFor("audioInfo");
    if (!database)
        return nullptr;
    if (apart_)
        return recordKeptApart<MediaAudioInfo>(create);
    QMutexLocker locker(database->mutex());
    return recordOf(this, database->audioInfoCache(), create);
}

MediaVideoInfo *Media::videoInfo(bool create)
{
    MediaDatabase *database = databaseFor("videoInfo");
    if (!database)
        return nullptr;
    if (apart_)
        return recordKeptApart<MediaVideoInfo>(create);
    QMutexLocker locker(database->mutex());
    return recordOf(this, database->videoInfoCache(), create);
}

QVariant Media::mediaAudioInfo()
{
    MediaDatabase *database = databaseFor("mediaAudioInfo");
    // Without a database, a blank record made just for this call gives the map.
    if (!database)
        return QVariant(MediaAudioInfo(this).toVariantMap());
    // recordMutex() is null while records are kept apart, so only cached records are locked here.
    // audioInfo locks the same recursive mutex again.
    QMutexLocker locker(recordMutex());
    return QVariant(audioInfo(true)->toVariantMap());
}

QVariant Media::mediaVideoInfo()
{
    MediaDatabase *database = databaseFor("mediaVideoInfo");
    if (!database)
        return QVariant(MediaVideoInfo(this).toVariantMap());
    QMutexLocker locker(recordMutex());
    return QVariant(videoInfo(true)->toVariantMap());
}

QString Media::metadata(const QString &key, int pos)
{
    MediaDatabase *database = databaseFor("metadata");
    if (!database)
        return QString();
    QMutexLocker locker(recordMutex());
    return metadataExt(true)->value(key, pos);
}

void Media::addMetadata(const QString &key, const QString &value)
{
    MediaDatabase *database = databaseFor("addMetadata");
    if (!database)
        return;
    QMutexLocker locker(recordMutex());
    metadataExt(true)->add(key, value);
}

bool Media::removeMetadata(const QString &key, int pos)
{
    MediaDatabase *database = databaseFor("removeMetadata");
    if (!database)
        return false;
    QMutexLocker locker(recordMutex());
    return metadataExt(true)->remove(key, pos);
}

QStringList Media::metadataAsStringList()
{
    MediaDatabase *database = databaseFor("metadataAsStringList");
    if (!database)
        return QStringList();
    QMutexLocker locker(recordMutex());
    return metadataExt(true)->toStringList();
}

QVariantMap Media::metadataAsVariant()
{
    MediaDatabase *database = databaseFor("metadataAsVariant");
    if (!database)
        return QVariantMap();
    QMutexLocker locker(recordMutex());
    return metadataExt(true)->toVariantMap();
}

void Media::dumpInfo()
{
    MediaDatabase *database = databaseFor("dumpInfo");
    if (!database)
        return;
    QMutexLocker locker(recordMutex());
    const QStringList lines = metadataExt(true)->toStringList();
    Q_UNUSED(lines)
}

void Media::applyTagsFromMetadata(const QString &path)
{
    MediaDatabase *database = this->database();
    QMutexLocker locker(recordMutex());
    // Without a database no metadata is read, and every tag below comes out empty or from the
    // path.
    const MediaMetadataExt *metadata = database ? metadataExt(false) : nullptr;
    const auto value = [metadata](const char *key) {
        return metadata ? metadata->value(QLatin1String(key)) : QString();
    };

    const QString track = value("TRACK");
    // A track of "0" or none is stored as empty text, not a null one; the disc follows the same
    // rule.
    trackNo_ = !track.isEmpty() && track != QLatin1String("0") ? track : QStringLiteral("");
    const QString disc = value("DISC");
    discNo_ = !disc.isEmpty() && disc != QLatin1String("0") ? disc : QStringLiteral("");

    const QString title = value("TITLE").trimmed();
    if (!title.isEmpty())
        title_ = title;
    else if (isLocalFile(path))
        title_ = fileNameFromPath(path);
    else
        title_ = path;

    artist_ = value("ARTIST").trimmed();
    album_ = value("ALBUM").trimmed();
    albumArtist_ = value("ALBUMARTIST").trimmed();

    // A tagged album artist means the item is not a compilation. Otherwise the path is matched
    // against the database's compilation pattern: a match sets the translated "Various Artists" as
    // album artist, and no match copies the artist.
    if (!albumArtist_.isEmpty()) {
        compilation_ = 0;
    } else {
        compilation_ = database && database->compilationRegExp().match(path).hasMatch() ? 1 : 0;
        albumArtist_ = compilation_ == 1 ? tr("Various Artists") : artist_;
    }
    if (artist_.isEmpty())
        artist_ = albumArtist_;

    genre_ = value("GENRE").trimmed();

    const QString date = value("DATE");
    // An empty DATE leaves the year as it was.
    if (!date.isEmpty())
        year_ = yearFromDate(date);

    updatePlayTimeString();
}

int Media::yearFromDate(const QString &date)
{
    bool ok = false;
    // For example, "2004" is taken whole, while "2004-05-01" fails to convert and goes on to the
    // leading digits.
    const int whole = date.toInt(&ok, 10);
    if (ok)
        return whole;

    // Tags often carry a full date ("2004-05-01", "2004-05"); its year leads.
    const QString text = date.trimmed();
    if (text.size() < 4)
        return 0;
    for (int i = 0; i < 4; ++i) {
        if (!isAsciiDigit(text.at(i)))
            return 0;
    }
    // For example, "2004-05" has a dash after four digits and gives 2004, while "12345x" has a
    // fifth digit and gives 0.
    if (text.size() > 4 && isAsciiDigit(text.at(4)))
        return 0;
    return text.left(4).toInt();
}
