#pragma once

#include "media.h"
#include "mediarecordcache.h"
#include "mediarowwritelog.h"
#include "mediatypes.h"

#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QRecursiveMutex>

#include <functional>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>

struct sqlite3;
struct sqlite3_stmt;

// The connection travels in signals, also queued to worker threads.
Q_DECLARE_OPAQUE_POINTER(sqlite3 *)
Q_DECLARE_METATYPE(sqlite3 *)

class MediaAudioInfo;
class MediaMetadataExt;
class MediaReadAhead;
struct LocalFileStatus;
class MediaVideoInfo;

// The SQLite media library "vellora.sqlite3": opens, creates and upgrades the
// file (schema version 8), offers the program one set of shared prepared
// statements, nested transactions, the path hash, compaction and the saved
// session states, and owns the media cache and the record caches.
//
// Threads: the object lives on the GUI thread; opening, set-up, upgrade,
// compaction, recreation and destruction run there. The connection is opened
// in SQLite's serialized mode, so other threads (a scan on a pool thread, the
// search-index worker) may use it too. mutex() guards the media cache, the
// record caches and their records, the transaction state (inTransaction_,
// transactionDepth_, commitRequested_ and the holds on the requests), the
// folder rows that lookups read in bulk, and the shared statements and their
// handles: beginUpdate()/endUpdate(), the media items and every operation of
// this class that touches a shared statement or a cache take it themselves.
// It is held only for the call, never across a transaction: all threads share
// the one transaction of the one connection. Lock order: a component's own
// lock (such as the cover-art image provider's) before this one.
//
// The media cache hands out the items of the GUI thread: only the database's
// own thread looks items up in it (mediaByID() checks the calling thread);
// other threads get fresh items of their own that never enter the cache.
// Every cached item lives on the database's thread.
//
// Using a shared statement from outside: the connection makes each single
// SQLite call atomic, not a bind-step-reset sequence, so hold the mutex across
// the whole sequence and reset the statement before releasing it (never
// finalise it):
//
//     QMutexLocker locker(database->mutex());
//     sqlite3_stmt *stmt = database->stmtLocationByID();
//     sqlite3_bind_int(stmt, 1, mediaID);
//     ... sqlite3_step(stmt) ...
//     sqlite3_reset(stmt);
//
// Bind texts as UTF-8, ids and counts as 32-bit integers, dates (seconds since
// 1970-01-01 UTC) and file sizes as 64-bit integers.
//
// preparingStatements() and finalizingStatements() are emitted with the mutex
// held: a directly connected slot must not wait for another thread that may be
// waiting for the mutex.
class MediaDatabase : public QObject
{
    Q_OBJECT

public:
    // The shared statements, in the order in which they are prepared.
    enum SharedStatement {
        StmtMediaExists,
        StmtModifiedDateByID,
        StmtModifiedDateByHash,
        StmtModifiedDateByPath,
        StmtLocationByID,
        StmtTagsByID,
        StmtFileFactsByID,
        StmtLoadMedia,
        StmtLoadAudio,
        StmtLoadVideo,
        StmtLoadMetadataExt,
        StmtDeleteMedia,
        StmtDeleteMetadataExt,
        StmtInsertMedia,
        StmtUpdateTags,
        StmtUpdateFileFacts,
        StmtUpdatePlayCount,
        StmtSaveAudio,
        StmtSaveVideo,
        StmtInsertMetadataExt,
        StmtFindMovedFile,
        StmtMediaByLocation,
        StmtUpdateHash,
        StmtUpdateLocation,
        StmtInsertLocation,
        StmtLocationIDByPath,
        StmtModifiedDateByHashAndPath,
        StmtModifiedDateByIDAndPath,
        SharedStatementCount
    };

    // How openExistingDatabase() ended.
    enum OpenResult {
        OpenResultOpened, // open and upgraded
        OpenResultReplaceable, // holds no usable library; may be kept aside and replaced
        OpenResultUnusable, // exists but cannot be read or written; must stay untouched
        // written by a newer version of the player: kept aside byte for byte
        // and replaced, since this version would drop what it does not know
        OpenResultNewer
    };

    // Why what was written did not reach the file (writeFailed()).
    enum WriteProblem {
        WriteProblemDiskFull, // no room left on the disk that holds the file
        WriteProblemBusy, // another program held the file for longer than a write may wait
        WriteProblemFailed // anything else: an I/O error, no memory
    };
    Q_ENUM(WriteProblem)

    explicit MediaDatabase(const QString &fileName);
    ~MediaDatabase() override;

    QString fileName() const { return fileName_; }
    // The open connection; null while closed.
    sqlite3 *db() const { return db_; }
    // Guards the shared statements, the transaction state and the media cache.
    QRecursiveMutex *mutex() const { return &mutex_; }
    // The rows written through the connection, for readers that keep what
    // they read from a table.
    const MediaRowWriteLog *rowWriteLog() const { return &rowWriteLog_; }

    // Opens the file, or creates a new database when there is none, the file
    // holds no usable library or a newer version of the player wrote it (it
    // is kept aside, never deleted). When even that fails, or the file is
    // there but cannot be used, it says so ("Could not create database. ...")
    // and returns false, with the connection closed and the file as it was:
    // the program ends then, through its own exit.
    bool open();
    // Where the file that a newer version of the player wrote was kept by the
    // last open(); empty when it kept none aside.
    QString keptAsideNewerFile() const { return keptAsideNewerFile_; }
    // Closes, removes the file and opens an empty library.
    void recreateDatabase();
    void flush(bool compact);
    void close();

    // Process-wide SQLite set-up (memory configuration, initialisation); runs
    // once, whatever calls it first. It also runs while the program loads, so
    // that no other SQLite user in the process can initialise SQLite before it.
    static void configureSqlite();

    OpenResult openExistingDatabase(const QString &fileName);
    // An existing file is kept aside first, under a name that tells why.
    bool createDatabase(const QString &fileName, OpenResult why = OpenResultReplaceable);
    // Upgrade, pragmas, SQL functions, shared statements; false when the
    // schema could not be brought to the current version, or when shared
    // statements do not prepare because media tables are missing.
    bool setupConnection();
    // Whether the five media tables exist.
    bool hasMediaTables();
    bool upgradeSchema();

    QString pragma(const QString &name);
    void setPragma(const QString &name, const QString &value);
    // Runs the whole file as one SQL batch; false when it was empty or failed.
    bool executeSqlFile(const QString &path);
    void dumpPragma(const QString &name);
    void dumpPragmas();

    // Shared statements; false, with a warning for each, when one of them
    // did not prepare.
    bool prepareStatements();
    void finalizeStatements();
    // Renews the shared statements when the schema changed since they were
    // prepared (call it after creating or dropping a table).
    void checkStatements();
    sqlite3_stmt *statement(SharedStatement which) const { return statements_[which]; }
    static const char *statementText(SharedStatement which);

    sqlite3_stmt *stmtMediaExists() const { return statements_[StmtMediaExists]; }
    sqlite3_stmt *stmtModifiedDateByID() const { return statements_[StmtModifiedDateByID]; }
    sqlite3_stmt *stmtModifiedDateByHash() const { return statements_[StmtModifiedDateByHash]; }
    sqlite3_stmt *stmtModifiedDateByPath() const { return statements_[StmtModifiedDateByPath]; }
    sqlite3_stmt *stmtLocationByID() const { return statements_[StmtLocationByID]; }
    sqlite3_stmt *stmtTagsByID() const { return statements_[StmtTagsByID]; }
    sqlite3_stmt *stmtFileFactsByID() const { return statements_[StmtFileFactsByID]; }
    sqlite3_stmt *stmtLoadMedia() const { return statements_[StmtLoadMedia]; }
    sqlite3_stmt *stmtLoadAudio() const { return statements_[StmtLoadAudio]; }
    sqlite3_stmt *stmtLoadVideo() const { return statements_[StmtLoadVideo]; }
    sqlite3_stmt *stmtLoadMetadataExt() const { return statements_[StmtLoadMetadataExt]; }
    sqlite3_stmt *stmtDeleteMedia() const { return statements_[StmtDeleteMedia]; }
    sqlite3_stmt *stmtDeleteMetadataExt() const { return statements_[StmtDeleteMetadataExt]; }
    sqlite3_stmt *stmtInsertMedia() const { return statements_[StmtInsertMedia]; }
    sqlite3_stmt *stmtUpdateTags() const { return statements_[StmtUpdateTags]; }
    sqlite3_stmt *stmtUpdateFileFacts() const { return statements_[StmtUpdateFileFacts]; }
    sqlite3_stmt *stmtUpdatePlayCount() const { return statements_[StmtUpdatePlayCount]; }
    sqlite3_stmt *stmtSaveAudio() const { return statements_[StmtSaveAudio]; }
    sqlite3_stmt *stmtSaveVideo() const { return statements_[StmtSaveVideo]; }
    sqlite3_stmt *stmtInsertMetadataExt() const { return statements_[StmtInsertMetadataExt]; }
    sqlite3_stmt *stmtFindMovedFile() const { return statements_[StmtFindMovedFile]; }
    sqlite3_stmt *stmtMediaByLocation() const { return statements_[StmtMediaByLocation]; }
    sqlite3_stmt *stmtUpdateHash() const { return statements_[StmtUpdateHash]; }
    sqlite3_stmt *stmtUpdateLocation() const { return statements_[StmtUpdateLocation]; }
    sqlite3_stmt *stmtInsertLocation() const { return statements_[StmtInsertLocation]; }
    sqlite3_stmt *stmtLocationIDByPath() const { return statements_[StmtLocationIDByPath]; }
    // Not one of the shared statements: Media::commit() writes a whole media
    // row with it (?1 media_id to ?21 rating, in the order of the columns),
    // prepared and finalised together with them.
    sqlite3_stmt *stmtWriteMediaRow() const { return writeMediaRow_; }
    // Not shared either: MetadataBatchRows rows of media_metadata_ext in one
    // statement, for MediaMetadataExt::save(); ?1 is the media id, then key
    // and value of each row in turn (?2, ?3, ?4, ...).
    static constexpr int MetadataBatchRows = 8;
    sqlite3_stmt *stmtInsertMetadataExtBatch() const
    {
        return insertMetadataRows_[MetadataBatchRows];
    }
    // The same for any number of rows from 2 to MetadataBatchRows, so that
    // what is left after the full batches goes in one statement as well;
    // null for other numbers.
    sqlite3_stmt *stmtInsertMetadataExtRows(int rows) const
    {
        return rows >= 2 && rows <= MetadataBatchRows ? insertMetadataRows_[rows] : nullptr;
    }

    // Nested transactions: only the outermost pair issues "BEGIN;" and
    // "COMMIT;". Calls must be balanced; the end of the outermost pair sends
    // updateFinished(), after the database's mutex is let go.
    void beginUpdate();
    void endUpdate();
    // Commits what the open transaction holds so far and goes on in a new
    // one, the nesting unchanged; false when the commit failed (its changes
    // are then rolled back). Nothing to do outside a transaction.
    bool commitPendingUpdates();
    // Whether a write's result (of sqlite3_step() or an execution) is a
    // success. SQLite answers a write that finds no room, no memory or an
    // I/O error by rolling back the statement or, as it sees fit, the whole
    // transaction; either way what the open transaction held since its last
    // commit is given up then (see lostTransactions()). A failure that
    // leaves the transaction whole (a constraint) only gives false. The
    // caller holds the mutex.
    bool checkWrite(int result);
    // Whether the transaction that this object keeps open is still open on
    // the connection; when SQLite ended it by itself after a failed write,
    // it is given up as checkWrite() does, and false.
    bool checkTransaction();
    // How often a transaction was given up: rolled back whole after a write
    // or a commit failed, with every media id it handed out free again, the
    // media cache emptied, writeFailed() queued and, when the nesting still
    // holds it open, a new transaction begun in its place. A writer compares
    // the count before and after its writes to learn whether they are lost.
    quint64 lostTransactions() const { return lostTransactions_.load(); }
    // Why the last transaction that was given up was lost, as writeFailed()
    // will tell; for a writer that cannot wait for the signal (the save at
    // quit). WriteProblemFailed while none was lost.
    WriteProblem lastWriteProblem() const { return WriteProblem(lastWriteProblem_.load()); }
    // From now on a commit that another program's lock holds up (a reader
    // inside a transaction, a backup) waits at most this long in all, then
    // gives up; once one has given up, later commits and writes do not wait
    // at all. For quitting, which must not wait for another program: until
    // then a busy commit is tried again for as long as the lock is held. A
    // negative time lifts the limit. For every database of the process, from
    // any thread, and safe in a signal handler: a quit signal may come while
    // the GUI thread waits for a commit that waits for another program.
    static void limitBusyWaits(int milliseconds);
    // How long a commit waits for another program's lock at quit.
    static constexpr int quitBusyTimeoutMs = 3000;

    // Asks for a commit of the open transaction at the next point where what
    // it holds is whole, without waiting for the end of the update that holds
    // it open. For a change that must outlive a kill of the process, made
    // while a long update runs (a scan): the caller has made its change whole
    // first. Nothing outside a transaction; any thread.
    //
    // The database's own thread commits at its next turn of the event loop,
    // where every update that it began within a call has ended and the
    // search index's worker writes only under mutex(); while a CommitHold
    // holds the requests, as the last one ends. An outermost endUpdate()
    // that commits answers the request too.
    void requestCommit();
    // Whether a commit was asked for since the last commit; asking clears it.
    bool takeCommitRequest();
    // Holds the requests for commits for as long as it lives, where a commit
    // now would be wrong: for a Writer whose writes in the open transaction
    // are whole only at points of its own, a scan between two files, which
    // takes a request at its next such point (takeCommitRequest()); for a
    // Reader of the file on another connection that a commit would have to
    // wait for, a playlist's SQL lines, whose end commits. A request made
    // meanwhile is served as the last hold ends. Holds nest; made and ended
    // on any thread, while the database lives.
    // A Reader also has the writes that can wait put off (readerHoldsCommits()
    // until readerHoldsReleased()): they would take the file's write lock and
    // keep it until the reader's end, and every other connection with it out.
    class CommitHold
    {
    public:
        enum Holder { Writer, Reader };
        explicit CommitHold(MediaDatabase *database, Holder holder = Writer);
        ~CommitHold();
        CommitHold(const CommitHold &) = delete;
        CommitHold &operator=(const CommitHold &) = delete;

    private:
        MediaDatabase *database_;
        Holder holder_;
    };
    bool readerHoldsCommits() const;
    bool inTransaction() const;
    int transactionDepth() const;

    // A 28-bit hash of the path's UTF-16 code units, never 0.
    static int pathHash(const QString &path);
    // Text for inside double quotes in SQL (a table name or a quoted word):
    // double quotes are doubled. With forLike the LIKE wildcards "%" and "_"
    // and the escape character "\" get a backslash too; a LIKE using such a
    // pattern must say ESCAPE '\'. Values are bound, never put into SQL text.
    static QString escapeString(const QString &s, bool forLike = false);

    // The directory and file name of a media row joined, or an empty string.
    QString location(int mediaID);
    // The stored type of a media row (Media::Type); -1 when there is no row.
    // Inside a transaction, answered from the rows of the folders that the
    // file lookups read in bulk while those rows stay unwritten, and for the
    // row that the last lookup wrote while nothing was written after it.
    int mediaType(int mediaID);
    // True when the delete ran to completion; the media cache is not touched.
    bool deleteMedia(int mediaID);

    // The media id of a file path or stream URL. A known file keeps its id,
    // also after it moved to another folder; a new file gets a new row, and
    // a local file whose modification time moved by more than a second (or
    // any local file, with force) is identified again under its old id. A
    // hint id is taken when its row names the same path. Runs on any thread,
    // inside the caller's transaction. A read-ahead whose present file is
    // this one gives the item it read, when the file still has the status it
    // read it with, instead of reading the file again. 0 when a write failed
    // so that the transaction was given up (see checkWrite()).
    //
    // A scan looks up one folder's files after another. Inside a transaction,
    // the second lookup in a folder reads all the folder's rows at once, and
    // the rest of its files are found without a statement of their own. What
    // was read is dropped as soon as a media or location row is written
    // (through this connection, from any thread), when the transaction ends
    // or commits, and when the statements are renewed: other connections may
    // write only between transactions.
    int mediaIDForFile(const QString &path, int hintID, bool force,
                       MediaReadAhead *readAhead = nullptr);
    // The text of the statement that reads one folder's rows (?1: the folder
    // with its final "/").
    static const char *knownFolderStatementText();
    // The same for up to KnownFolderBatch folders at once (?1 to ?N, NULL
    // for none), each row with its folder's path.
    static const char *knownFoldersStatementText();
    static constexpr int KnownFolderBatch = 64;

    // What a folder scan compares with the files it found in a folder: the
    // number of the folder's rows, the sum of their sizes (wrapped to 32
    // bits, as the scan adds the sizes it finds) and their media ids in the
    // order of their names as SQLite orders text (by bytes, then length).
    struct FolderRows
    {
        int count = 0;
        qint32 sizeSum = 0;
        MediaIDList idsByName;
    };
    // The rows of the folder (its path with the final "/"), read with the
    // statement of knownFolderStatementText(). Inside a transaction the rows
    // read serve the lookups of the folder's files that follow, as if a
    // lookup had read them, and they are not read again while they hold.
    // False when the statement is missing.
    bool folderRows(const QString &directory, FolderRows *rows);
    // The same for many folders, with one statement for every
    // KnownFolderBatch of them: a scan of a folder tree reads the rows of
    // all its folders before it compares them with what it found. rows gets
    // those of each directory in turn; a directory named twice gets the same
    // rows twice. False when the statement is missing.
    bool folderRows(const QStringList &directories, QList<FolderRows> *rows);
    // The finders read the first matching row: its media id and its stored
    // modification date (1970-01-01 for a row without one).
    bool findMediaByHash(int hash, int *mediaID, QDateTime *modified);
    bool findMediaByPath(const QString &path, int *mediaID, QDateTime *modified);
    // Finds the row of a local file that left another folder for its present
    // one (same name, size and time) and moves the rows of every file missing
    // from the old folder along with it; false when the file is a copy whose
    // source is still there.
    bool findMovedMedia(const QString &path, int *mediaID, QDateTime *modified);
    // The stored modification date; a null date when there is no row.
    QDateTime modifiedDateByID(int mediaID);
    // A new item for the id, living on the database's thread. With loadDirect
    // it is loaded whether or not the row exists (an id without a row gives
    // empty fields); without, an id without a row gives a null pointer. With
    // useCache the item replaces the cache's entry of that id.
    SharedMediaPointer getMedia(int mediaID, bool loadDirect, bool useCache);
    // The item of an id as the interface sees it: on the database's thread
    // the cached item (loaded and cached on a miss), on any other thread a
    // fresh item that is not cached.
    SharedMediaPointer mediaByID(int mediaID);
    // Deletes the rows in one transaction and drops the ids from the cache.
    void deleteMediaIDs(const MediaIDList &ids);
    // Whether the media cache holds the id; asking does not count as a use.
    bool isMediaCached(int mediaID) const;

    // Session states: named lists of strings. A state saved while a long
    // update holds the transaction asks for its commit (requestCommit()): the
    // next start reads it, and a kill must not take it back. Saving is false
    // when the state did not reach the open transaction, or the file when it
    // opened none (a lost transaction is handled as for any write).
    bool saveState(const QString &stateID, const QStringList &values);
    void loadState(const QString &stateID, QStringList &values);
    // The stamp of what the views' saved results are made from: a random
    // value that triggers in the file clear with every write to the media
    // rows that a view reads (their tags, lengths, files and folders; not
    // their play statistics) and to the folders, by any program, and that a
    // reading after such a write renews (a write, in the open transaction if
    // there is one). Empty when the triggers or the stamp are not as this
    // version makes them or it cannot be renewed, so that nothing is reused
    // or saved then. Held under mutex().
    QByteArray viewSourceStamp();
    // A link's saved results, under its identifier, with the sign of what
    // they were made from. viewResultSign() is empty when there are none;
    // readViewResult() hands the data to read only when the saved sign is
    // the one given, without a copy: the bytes are valid during the call,
    // which holds mutex(); false when there is none, else what read gave. saveViewResult() replaces
    // the link's row in one statement (sign and data together) and is false when the write did not
    // reach the open transaction; a lost transaction is handled as for any write.
    QByteArray viewResultSign(const QString &identifier);
    bool readViewResult(const QString &identifier, const QByteArray &sign,
                        const std::function<bool(const QByteArray &data)> &read);
    bool saveViewResult(const QString &identifier, const QByteArray &sign, const QByteArray &data);
    // Rows of a table; 0 also for a missing table.
    int rowCount(const QString &tableName);
    // Head of a statement that creates a temporary table; the caller appends
    // the definition, runs it and then calls checkStatements().
    static QString createTemporaryTableStatement(const QString &tableName);
    static QString dropTableStatement(const QString &tableName);
    // Hands over SQL text that a caller ran on the connection, for whoever
    // wants to watch it; it watches nothing yet.
    void traceSQL(const QString &sql);

    // Matches paths of compilations ("Compilation", any case).
    const QRegularExpression &compilationRegExp() const { return compilationRegExp_; }

    // The companion records of the media items, keyed by the item; hold
    // mutex() while using them.
    MediaRecordCache<MediaVideoInfo> *videoInfoCache() const { return videoInfoCache_; }
    MediaRecordCache<MediaAudioInfo> *audioInfoCache() const { return audioInfoCache_; }
    MediaRecordCache<MediaMetadataExt> *metadataExtCache() const { return metadataExtCache_; }
    // Deletes the item's records from the three caches; the item calls it
    // when it is destroyed.
    void removeMediaRecords(Media *media);

    // Emit mediaSaved() and mediaUpdated() with the item's id.
    void notifyMediaSaved(Media *media);
    void notifyMediaUpdated(Media *media);

signals:
    void databaseCompacted();
    void preparingStatements(sqlite3 *db);
    void finalizingStatements(sqlite3 *db);
    void mediaUpdated(int mediaID);
    void mediaSaved(int mediaID);
    // The outermost update has ended, on the thread that ended it.
    void updateFinished();
    // A transaction was given up (see lostTransactions()): what it held
    // since its last commit is not in the file. Queued to the database's
    // thread; problem is a WriteProblem. Every loss is told.
    void writeFailed(int problem);
    // A commit that wrote reached the file after writeFailed(): the
    // problem told of last is over. Queued to the database's thread.
    void writesStoredAgain();
    // The last CommitHold of a Reader has ended. Queued to the database's
    // thread.
    void readerHoldsReleased();

public slots:
    void compactDB();

private:
    bool openConnection(const QString &fileName, int flags);
    void closeConnection();
    OpenResult checkConnectionUsable();
    void registerFunctions();
    bool runUpgradeScripts(const QStringList &scripts);
    // Makes the stamp's table and triggers and the table of saved view
    // results, replacing triggers of another text; a failure only leaves
    // viewSourceStamp() empty.
    void installViewSourceStamp();
    bool keepAside(const QString &fileName, OpenResult why);
    // The schema version stored in the file is above this player's.
    bool isNewerVersion();
    void endTransactionLevel();
    // Has serveCommitRequest() run on the database's thread that many
    // milliseconds from now, unless it is due already. The caller holds the
    // mutex.
    void scheduleCommitService(int delayMs);
    // Commits when a commit is asked for and no writer holds the requests.
    void serveCommitRequest();
    bool beginTransaction();
    bool commitTransaction();
    // Gives the open transaction up after result failed it: rolls back what
    // SQLite left, drops what was read from the lost rows, counts it and
    // queues writeFailed(). The caller holds the
    // mutex, has said why, and
    // begins a new transaction when it needs one.
    void loseTransaction(int result);
    int execute(const char *sql);
    qint64 schemaVersion();
    // The finders as the lookup uses them, on the stored whole seconds and
    // the file's status taken once per lookup: QDateTime's local-time
    // conversions would cost a scan more than its database reads.
    bool findRowByHash(int hash, int *mediaID, qint64 *modifiedSecs);
    bool findRowByHashAndPath(const QString &path, int *mediaID, qint64 *modifiedSecs);
    bool findRowByPath(const QString &path, int *mediaID, qint64 *modifiedSecs);
    // matched (when given) tells whether a row of that name, size and time
    // was found, also when the file turned out to be a copy.
    bool findMovedFile(const QString &path, const LocalFileStatus &file, int *mediaID,
                       bool *matched);
    void relocateMissingMedia(qint64 oldLocationID, const QString &newDirectory);
    void cacheMedia(const SharedMediaPointer &media, int mediaID);
    // The row of the path among the folder rows read in bulk; false when
    // they cannot tell (the caller then asks the database). The caller holds
    // the mutex.
    bool findKnownFile(const QString &path, int *mediaID, qint64 *modifiedSecs);
    // Whether the folder rows read so far still hold; drops them otherwise.
    bool knownFoldersHold();
    // The type of the row the last lookup wrote, when it is mediaID's and
    // still holds. The caller holds the mutex.
    bool writtenTypeHolds(int mediaID, int *type) const;
    struct KnownFolder;
    // The folder whose path (with its final "/") is directory among those
    // read in bulk, added when new; starts a new mark when there were none.
    // The caller holds the mutex.
    KnownFolder &knownFolder(const QString &directory);
    // Reads the rows of the folder at directory into folder, and the totals
    // into rows when given. The caller holds the mutex.
    void loadKnownFolder(KnownFolder &folder, const QString &directory, FolderRows *rows);
    // What the rows of a folder give for its FolderRows as they are read.
    struct FolderRowsReader;
    // Adds the row stmt is at (the columns of knownFolderStatementText()) to
    // folder, and to reader when given. The caller holds the mutex.
    void readKnownRow(sqlite3_stmt *stmt, KnownFolder &folder, FolderRowsReader *reader);
    void forgetKnownFolders();

    // One row of a folder read in bulk; mediaID 0 when the folder holds more
    // than one row of that name, which only the database's own order decides.
    struct KnownFile
    {
        int mediaID = 0;
        qint64 modifiedSecs = 0;
    };
    struct KnownFolder
    {
        bool seen = false;
        bool loaded = false;
        // The names of the folder's rows; the keys of files are views of
        // them, so that a file is found by a view of its path.
        QList<QString> names;
        QHash<QStringView, KnownFile> files;
    };
    // By folder path with its final "/"; a folder looked up once is seen,
    // and read at its second lookup.
    QHash<QString, KnownFolder> knownFolders_;
    // The folder of the last lookup; null when knownFolders_ changed since
    // (an insertion may move every folder).
    QString lastKnownFolderPath_;
    KnownFolder *lastKnownFolder_ = nullptr;
    // The stored types of the rows read in bulk, by media id.
    QHash<int, int> knownTypes_;
    // When knownFolders_ were last found to hold.
    MediaRowWriteLog::Mark knownFoldersMark_;
    // The row the last lookup wrote inside a transaction and its type, which
    // the scan asks for next: they hold while no media row or folder is
    // written after writtenMark_, and until the transaction ends.
    int writtenID_ = 0;
    int writtenType_ = -1;
    MediaRowWriteLog::Mark writtenMark_;
    sqlite3_stmt *knownFolderStmt_ = nullptr;
    sqlite3_stmt *knownFoldersStmt_ = nullptr;

    mutable QRecursiveMutex mutex_;
    QString fileName_;
    sqlite3 *db_ = nullptr;
    QCache<int, SharedMediaPointer> mediaCache_;
    bool inTransaction_ = false;
    int transactionDepth_ = 0;
    bool commitRequested_ = false;
    // How many CommitHolds there are, all and of readers.
    int commitHolds_ = 0;
    int readerCommitHolds_ = 0;
    bool commitServiceScheduled_ = false;
    std::atomic<quint64> lostTransactions_{ 0 };
    std::atomic<int> lastWriteProblem_{ WriteProblemFailed };
    // A transaction was lost since the last commit that wrote reached the
    // file. Under the mutex.
    bool lostSinceStored_ = false;
    QString keptAsideNewerFile_;
    QRegularExpression compilationRegExp_;
    MediaRecordCache<MediaVideoInfo> *videoInfoCache_;
    MediaRecordCache<MediaAudioInfo> *audioInfoCache_;
    MediaRecordCache<MediaMetadataExt> *metadataExtCache_;
    sqlite3_stmt *statements_[SharedStatementCount] = {};
    sqlite3_stmt *writeMediaRow_ = nullptr;
    // Indexed by the number of rows; 0 and 1 stay null.
    sqlite3_stmt *insertMetadataRows_[MetadataBatchRows + 1] = {};
    // Schema version (main and temporary schema) when the statements were
    // prepared; checkStatements() compares against it.
    qint64 preparedSchemaVersion_ = -1;
    MediaRowWriteLog rowWriteLog_;
};

// Stored dates: whole seconds since 1970-01-01 UTC, 0 for none.
qint64 dateTimeToSecs(const QDateTime &dateTime);
QDateTime secsToDateTime(qint64 secs);
