#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class MediaAudioInfo;
class MediaDatabase;
class MediaMetadataExt;
class MediaVideoInfo;
class QRecursiveMutex;
struct sqlite3_stmt;

// One media file or stream URL of the library: the in-memory form of its row
// of the media table, with its location, file facts, tags, play statistics
// and resume position. Its extended metadata and audio and video properties
// are companion records in the media database's record caches.
//
// Only the media database makes items; everybody else receives them as
// SharedMediaPointer. The interface sees an item as an object with constant
// properties and learns of changes through the database's mediaUpdated() and
// mediaSaved() signals. Items stay owned by C++ (their shared pointers) when
// they are handed to QML.
//
// Threads: an item is used on one thread at a time (the GUI thread for the
// items the database hands out, a pool thread for the items a scan
// identifies and commits). Its database work, the shared statements and the
// record caches run under the media database's recursive mutex; its signals
// are the database's, emitted on the calling thread after the mutex is
// released. An item whose records are kept apart (keepRecordsApart()) takes
// no lock for them until attachRecords() hands them to the caches.
class Media : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString artist READ artist CONSTANT FINAL)
    Q_PROPERTY(QString album READ album CONSTANT FINAL)
    Q_PROPERTY(QString albumArtist READ albumArtist CONSTANT FINAL)
    Q_PROPERTY(QString albumArtistAndAlbumKey READ albumArtistAndAlbumKey CONSTANT FINAL)
    Q_PROPERTY(QString artistAndAlbumKey READ artistAndAlbumKey CONSTANT FINAL)
    Q_PROPERTY(QString playTime READ playTime CONSTANT FINAL)
    Q_PROPERTY(QString trackNo READ trackNo CONSTANT FINAL)
    Q_PROPERTY(QString discNo READ discNo CONSTANT FINAL)
    Q_PROPERTY(QString genre READ genre CONSTANT FINAL)
    Q_PROPERTY(int playCount READ playCount CONSTANT FINAL)
    Q_PROPERTY(int year READ year CONSTANT FINAL)
    Q_PROPERTY(int length READ length CONSTANT FINAL)
    Q_PROPERTY(int mediaID READ mediaID CONSTANT FINAL)
    Q_PROPERTY(QString location READ location CONSTANT FINAL)
    Q_PROPERTY(QString lastError READ lastError CONSTANT FINAL)
    Q_PROPERTY(bool errorDetected READ errorDetected CONSTANT FINAL)

public:
    enum Type { TypeUnidentified = 0, TypeAudio = 1, TypeVideo = 2 };

    explicit Media(MediaDatabase *database);
    // A new item without parent holding the same fields; the companion
    // records are not copied.
    Media(const Media &other);
    // Removes the item's companion records from the database's caches.
    ~Media() override;

    // The interface's methods come first, in the order it knows them.

    // Writes the whole row (a new one for id 0) and the present companion
    // records, then emits mediaSaved. Opens no transaction of its own. False,
    // with a warning and nothing emitted, when the row could not be written,
    // a write failed so that the transaction was given up (see
    // MediaDatabase::checkWrite()), or the database is gone; the item keeps
    // the id it had then (0 for a new one).
    Q_INVOKABLE bool commit();
    Q_INVOKABLE bool isAudio() const { return type_ == TypeAudio; }
    Q_INVOKABLE bool isVideo() const { return type_ == TypeVideo; }
    Q_INVOKABLE bool isSupported() const { return type_ != TypeUnidentified; }
    // The dates come by constant reference, which moc turns into methods
    // without a result: called from QML they give no value.
    Q_INVOKABLE const QDateTime &lastModified() const
    {
        return madeDate(lastModified_, lastModifiedToMake_);
    }
    Q_INVOKABLE qint64 fileSize() const { return fileSize_; }
    // The audio and video records as maps (an empty codec and zeros when
    // there is no stored row).
    Q_INVOKABLE QVariant mediaAudioInfo();
    Q_INVOKABLE QVariant mediaVideoInfo();
    // The metadata record's operations (see MediaMetadataExt).
    Q_INVOKABLE QString metadata(const QString &key, int pos = -1);
    Q_INVOKABLE void addMetadata(const QString &key, const QString &value);
    Q_INVOKABLE bool removeMetadata(const QString &key, int pos = -1);
    Q_INVOKABLE QStringList metadataAsStringList();
    Q_INVOKABLE QVariantMap metadataAsVariant();
    // Constant references like lastModified().
    Q_INVOKABLE const QDateTime &lastPlayed() const { return lastPlayed_; }
    Q_INVOKABLE const QDateTime &addedDate() const
    {
        return madeDate(addedDate_, addedDateToMake_);
    }
    // Makes and loads the metadata record and forms its text lines; prints
    // nothing.
    Q_INVOKABLE void dumpInfo();

    MediaDatabase *database() const;

    int mediaID() const { return mediaID_; }
    // Gives a fresh or re-identified item its row id before commit().
    void setMediaID(int mediaID);
    int type() const { return type_; }
    // Plain writes (the scanner sets both, the engine corrects the length):
    // no signal, no database write, the play-time text stays as it is.
    void setType(int type) { type_ = type; }
    int hash() const { return hash_; }
    const QString &location() const { return location_; }
    int playCount() const { return playCount_; }
    const QString &trackNo() const { return trackNo_; }
    const QString &discNo() const { return discNo_; }
    const QString &title() const { return title_; }
    const QString &artist() const { return artist_; }
    const QString &album() const { return album_; }
    const QString &albumArtist() const { return albumArtist_; }
    const QString &playTime() const { return playTime_; }
    const QString &genre() const { return genre_; }
    int length() const { return length_; }
    void setLength(int seconds) { length_ = seconds; }
    int year() const { return year_; }
    int compilation() const { return compilation_; }
    int rating() const { return rating_; }
    const QString &lastError() const { return lastError_; }
    bool errorDetected() const { return !lastError_.isEmpty(); }

    // "albumArtist | album", or an empty text when both are empty.
    QString albumArtistAndAlbumKey() const;
    // "artist | album", or an empty text when both are empty.
    QString artistAndAlbumKey() const;

    // Fills the item from its row; false for id 0 or a missing row. Tag
    // texts longer than the library keeps (MediaTagText) are cut.
    bool load();
    // Takes the id and loads only when a row has it.
    bool loadIfExists(int mediaID);
    // Takes the id from the first column of the statement's next row and
    // loads; the caller has prepared and bound the statement.
    bool loadFromStatement(sqlite3_stmt *stmt);

    void saveTags();
    void saveFileFacts();
    // The play count and last play date; like the resume position below, it
    // asks for a commit (MediaDatabase::requestCommit()) when a long update
    // holds the transaction, so that a kill during a scan keeps the play.
    void savePlayCount();

    // Fills a fresh item from a file or URL through the media identifiers;
    // writes nothing to the database.
    void identify(const QString &location);
    bool identifyWithIdentifiers(const QString &location);

    void incrementPlayCount();
    void setLastError(const QString &text);
    void clearLastError();
    void updatePlayTimeString();

    // Resume position in seconds, kept in the metadata under "_LASTPOS";
    // saving and clearing write to the database at once.
    int lastPlayPosition();
    bool hasLastPlayPosition();
    void saveLastPlayPosition(int seconds);
    void clearLastPlayPosition();

    // The companion records; made and loaded on demand when create is set,
    // else null when absent. Hold database()->mutex() while using a record
    // when another thread may use the same database.
    MediaMetadataExt *metadataExt(bool create);
    MediaAudioInfo *audioInfo(bool create);
    MediaVideoInfo *videoInfo(bool create);

    // For a fresh item identified on a thread that writes nothing to the
    // database (the scan's read-ahead): its records are kept in the item
    // itself instead of the database's caches, so that filling them takes no
    // lock that the thread writing rows holds. Call before the first record
    // is made.
    void keepRecordsApart();
    // Moves the records kept apart into the database's caches, on the thread
    // that goes on with the item; from then on it is like any other item.
    void attachRecords();
    // The lock that guards the item's records: the database's mutex, or none
    // while they are kept apart (or the database is gone).
    QRecursiveMutex *recordMutex() const;

    // Derives the tag fields from the extended metadata; path decides the
    // title fallback and the compilation flag.
    void applyTagsFromMetadata(const QString &path);

    // The year of a "DATE" value: a whole number as it is, else a leading
    // four-digit number ("2004-05-01"), else 0.
    static int yearFromDate(const QString &date);

private:
    Media &operator=(const Media &) = delete;

    // The location id of the directory part of location (a new
    // media_location row when there is none) and, through fileName, the
    // part after the last "/".
    qint64 locationIDOf(const QString &location, QString *fileName);

    // The database, or null and a warning when it is gone.
    MediaDatabase *databaseFor(const char *what) const;

    // The records of an item that keeps them apart; null otherwise.
    struct ApartRecords;
    template<typename Record>
    Record *recordKeptApart(bool create);
    std::unique_ptr<ApartRecords> apart_;

    QPointer<MediaDatabase> database_;
    int mediaID_ = 0;
    int type_ = TypeUnidentified;
    int hash_ = 0;
    QString location_ = QStringLiteral("");
    qint64 fileSize_ = 0;
    // The date made from msecs, once it is asked for.
    static const QDateTime &madeDate(QDateTime &date, std::optional<qint64> &msecs)
    {
        if (msecs) {
            date = QDateTime::fromMSecsSinceEpoch(*msecs);
            msecs.reset();
        }
        return date;
    }

    // Made when first asked for from the milliseconds below, when set:
    // making a local date costs a time-zone look-up under the C library's
    // global lock, and the items a scan identifies on several threads at
    // once are stored without anyone asking for their dates.
    mutable QDateTime lastModified_;
    mutable QDateTime addedDate_;
    mutable std::optional<qint64> lastModifiedToMake_;
    mutable std::optional<qint64> addedDateToMake_;
    // The stored seconds of the two dates above when identify() took them
    // from the file and the clock. Turning a local date back into seconds
    // costs a time-zone look-up, and a scan commits every item it has just
    // identified. Unset whenever the dates come from anywhere else.
    std::optional<qint64> lastModifiedSecs_;
    std::optional<qint64> addedDateSecs_;
    int playCount_ = 0;
    QDateTime lastPlayed_;
    QString trackNo_;
    QString discNo_;
    QString title_;
    QString artist_;
    QString album_;
    QString albumArtist_;
    QString playTime_;
    QString genre_;
    int length_ = 0;
    int year_ = 0;
    int compilation_ = 0;
    int rating_ = 0;
    int lastPlayPosition_ = -1; // -1: not read yet
    QString lastError_;
};

typedef QSharedPointer<Media> SharedMediaPointer;
