#include "mediadatabase.h"

#include "debugtrace.h"
#include "filesystemutils.h"
#include "mediametadata.h"
#include "mediatextorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <sqlite3.h>

namespace {

// SQLite takes the page cache from this buffer for as long as the process
// runs, whichever database objects come and go, so it is static storage that
// is never freed or moved.
constexpr int PageCacheSlotSize = 5120;
constexpr int PageCacheSlots = 819;
alignas(16) char pageCacheBuffer[4 * 1024 * 1024];

constexpr int LookasideSlotSize = 100;
constexpr int LookasideSlots = 2000;

// Run the set-up while the program loads, so that it comes before any other
// SQLite user of the process could initialise SQLite with its defaults.
const bool sqliteConfiguredAtLoad = (MediaDatabase::configureSqlite(), true);

const char *const schemaScript7 = ":/schema/7.sql";
const char *const schemaScript8 = ":/schema/8.sql";
constexpr int currentSchemaVersion = 8;

// Stream locations (their rows are kept by the compaction) start with one of
// these, compared case-sensitively as everywhere else in the library.
const char *const deleteMissingMediaSql =
        "DELETE FROM media WHERE media_id IN (SELECT media_id FROM media LEFT JOIN media_location "
        "ON media.location_id = media_location.location_id "
        "WHERE FILEEXISTS(media_location.location || media.filename) = 0 "
        "AND IFNULL(media_location.location GLOB 'http://*' "
        "OR media_location.location GLOB 'https://*', 0) = 0);";
const char *const deleteMissingLocationsSql =
        "DELETE FROM media_location WHERE location_id IN (SELECT location_id FROM media_location "
        "WHERE DIREXISTS(location) = 0 "
        "AND IFNULL(location GLOB 'http://*' OR location GLOB 'https://*', 0) = 0);";

QString valueText(sqlite3_value *value)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(value)),
                             sqlite3_value_bytes(value));
}

void fileExistsFunction(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const bool exists = sqlite3_value_type(arguments[0]) == SQLITE_TEXT
            && QFile::exists(valueText(arguments[0]));
    sqlite3_result_int(context, exists ? 1 : 0);
}

void dirExistsFunction(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const bool exists = sqlite3_value_type(arguments[0]) == SQLITE_TEXT
            && QDir(valueText(arguments[0])).exists();
    sqlite3_result_int(context, exists ? 1 : 0);
}

} // namespace

MediaDatabase::MediaDatabase(const QString &fileName)
    : QObject(nullptr),
      fileName_(fileName),
      mediaCache_(100),
      compilationRegExp_(QStringLiteral("Compilation"), QRegularExpression::CaseInsensitiveOption),
      videoInfoCache_(new MediaRecordCache<MediaVideoInfo>(17)),
      audioInfoCache_(new MediaRecordCache<MediaAudioInfo>(17)),
      metadataExtCache_(new MediaRecordCache<MediaMetadataExt>(17))
{
}

MediaDatabase::~MediaDatabase()
{
    close();
    QMutexLocker locker(&mutex_);
    mediaCache_.clear();
    delete videoInfoCache_;
    delete audioInfoCache_;
    delete metadataExtCache_;
}

void MediaDatabase::configureSqlite()
{
    static const bool configured = [] {
        // Each call fails with SQLITE_MISUSE once SQLite is initialised.
        if (sqlite3_config(SQLITE_CONFIG_LOOKASIDE, LookasideSlotSize, LookasideSlots)
            == SQLITE_OK) {
            sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
            sqlite3_config(SQLITE_CONFIG_PAGECACHE, pageCacheBuffer, PageCacheSlotSize,
                           PageCacheSlots);
            // Scratch memory is no longer used by SQLite; there is nothing to
            // hand it.
        } else {
            qWarning("SQLite was initialised before its memory could be configured; it runs "
                     "with its defaults.");
        }
        sqlite3_initialize();
        sqlite3_enable_shared_cache(0);
        return true;
    }();
    Q_UNUSED(configured)
    Q_UNUSED(sqliteConfiguredAtLoad)
}

bool MediaDatabase::open()
{
    DEBUG_SCOPE(fileName_);

    keptAsideNewerFile_.clear();
    const QFileInfo info(fileName_);
    bool opened = false;
    OpenResult result = OpenResultReplaceable;
    if (info.exists() && !info.isFile()) {
        qWarning("The media database %s is not a file.", qUtf8Printable(fileName_));
    } else if (info.exists() && info.size() > 0) {
        result = openExistingDatabase(fileName_);
        opened = result == OpenResultOpened;
        // A file that is there but cannot be written (write-protected, on a
        // read-only disk, locked) may hold the user's library: it stays.
        if (!opened && result != OpenResultUnusable)
            opened = createDatabase(fileName_, result);
    } else {
        const bool existed = info.exists();
        opened = createDatabase(fileName_, result);
        // A new file that a full disk left empty is no library to keep aside
        // at the next start.
        if (!opened && !existed && QFileInfo(fileName_).size() == 0)
            QFile::remove(fileName_);
    }
    if (!opened) {
        // Not a fatal message: the program ends through its own exit, saving
        // nothing, instead of aborting with a core dump.
        qCritical("Could not create database. Please check R/W permissions and free space: %s",
                  qUtf8Printable(fileName_));
    }
    return opened;
}

void MediaDatabase::recreateDatabase()
{
    DEBUG_SCOPE(QString());
    close();
    QFile::remove(fileName_);
    open();
}

void MediaDatabase::flush(bool compact)
{
    if (compact)
        compactDB();
    QMutexLocker locker(&mutex_);
    endTransactionLevel();
}

void MediaDatabase::close()
{
    QMutexLocker locker(&mutex_);
    if (!db_)
        return;
    endTransactionLevel();
    if (!sqlite3_get_autocommit(db_))
        qWarning("The media database is closed inside a transaction; its changes are rolled back.");
    finalizeStatements();
    closeConnection();
}

MediaDatabase::OpenResult MediaDatabase::openExistingDatabase(const QString &fileName)
{
    close();

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Cannot read the media database %s: %s", qUtf8Printable(fileName),
                 qUtf8Printable(file.errorString()));
        return OpenResultUnusable;
    }
    QByteArray head = file.readLine(17);
    file.close();
    const qsizetype zero = head.indexOf('\0');
    if (zero >= 0)
        head.truncate(zero);
    if (!head.startsWith("SQLite format 3")) {
        qWarning("The media database %s is not an SQLite database.", qUtf8Printable(fileName));
        return OpenResultReplaceable;
    }

    configureSqlite();
    if (!openConnection(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX))
        return OpenResultUnusable;

    const OpenResult usable = checkConnectionUsable();
    if (usable != OpenResultOpened) {
        closeConnection();
        return usable;
    }
    if (isNewerVersion()) {
        closeConnection();
        return OpenResultNewer;
    }
    if (!setupConnection()) {
        close();
        return OpenResultReplaceable;
    }
    return OpenResultOpened;
}

bool MediaDatabase::createDatabase(const QString &fileName, OpenResult why)
{
    close();

    const QFileInfo info(fileName);
    if (info.exists() && (!info.isFile() || !keepAside(fileName, why)))
        return false;

    configureSqlite();
    if (!openConnection(fileName,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX))
        return false;
    if (!setupConnection()) {
        close();
        return false;
    }
    return true;
}

bool MediaDatabase::openConnection(const QString &fileName, int flags)
{
    const QByteArray name = QDir::toNativeSeparators(fileName).toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc == SQLITE_OK) {
        // Playlist definitions run SQL of their own on this connection: no
        // SQL text may corrupt the file's structure or reach another file.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        rowWriteLog_.attach(db_);
        return true;
    }
    qWarning("Cannot open the media database %s: %s", name.constData(),
             db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
}

void MediaDatabase::closeConnection()
{
    if (!db_)
        return;
    // Statements that others still hold keep the connection alive until they
    // are finalised.
    if (sqlite3_next_stmt(db_, nullptr))
        qWarning("The media database is closed while statements are still prepared on it.");
    rowWriteLog_.detach(db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    inTransaction_ = false;
}

// A file with the SQLite header may still be damaged, locked by another
// program or write-protected; find out before anything is written to it.
MediaDatabase::OpenResult MediaDatabase::checkConnectionUsable()
{
    if (sqlite3_db_readonly(db_, "main") == 1) {
        qWarning("The media database %s cannot be written.", qUtf8Printable(fileName_));
        return OpenResultUnusable;
    }
    sqlite3_busy_timeout(db_, 2000);
    int rc = execute("SELECT COUNT(*) FROM sqlite_master;");
    if (rc == SQLITE_OK) {
        rc = execute("BEGIN IMMEDIATE;");
        if (rc == SQLITE_OK)
            execute("ROLLBACK;");
    }
    const QByteArray message = sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 0);
    if (rc == SQLITE_OK)
        return OpenResultOpened;

    qWarning("The media database %s cannot be used: %s", qUtf8Printable(fileName_),
             message.constData());
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? OpenResultReplaceable
                                                                 : OpenResultUnusable;
}

// Moves a file that holds no usable library, or one of a newer version, out
// of the way, with its journal (a hot journal left beside a new database
// would be played into it).
bool MediaDatabase::keepAside(const QString &fileName, OpenResult why)
{
    const QString base = fileName
            + (why == OpenResultNewer ? QStringLiteral(".newer-") : QStringLiteral(".corrupt-"))
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);

    if (!QFile::rename(fileName, target)) {
        qWarning("Cannot move the unusable media database %s aside.", qUtf8Printable(fileName));
        return false;
    }
    for (const char *suffix : { "-journal", "-wal", "-shm" }) {
        const QString companion = fileName + QLatin1String(suffix);
        if (QFileInfo::exists(companion))
            QFile::rename(companion, target + QLatin1String(suffix));
    }
    qWarning("The media database %s was kept as %s; a new one is created.",
             qUtf8Printable(fileName), qUtf8Printable(target));
    if (why == OpenResultNewer)
        keptAsideNewerFile_ = target;
    return true;
}

bool MediaDatabase::setupConnection()
{
    if (!upgradeSchema())
        return false;

    setPragma(QStringLiteral("mmap_size"), QStringLiteral("268435456"));
    setPragma(QStringLiteral("journal_mode"), QStringLiteral("TRUNCATE"));
    setPragma(QStringLiteral("synchronous"), QStringLiteral("NORMAL"));
    setPragma(QStringLiteral("cache_size"), QStringLiteral("8000"));

    registerFunctions();
    // Before the statements are prepared: it may add tables and triggers.
    if (hasMediaTables())
        installViewSourceStamp();
    if (!prepareStatements() && !hasMediaTables()) {
        qWarning("The media database %s lacks the media tables.", qUtf8Printable(fileName_));
        return false;
    }
    return true;
}

// A statement may also fail on a file that a newer version of the player
// wrote, with columns of its own; only a missing table makes it unusable.
bool MediaDatabase::hasMediaTables()
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name "
                           "IN ('media', 'media_location', 'media_metadata_ext', 'media_audio', "
                           "'media_video');",
                           -1, &stmt, nullptr)
        != SQLITE_OK) {
        // Without its schema readable the file cannot be judged; it is kept.
        sqlite3_finalize(stmt);
        return true;
    }
    const bool complete = sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int(stmt, 0) == 5;
    sqlite3_finalize(stmt);
    return complete;
}

void MediaDatabase::registerFunctions()
{
    sqlite3_create_function_v2(db_, "direxists", 1, SQLITE_UTF8, nullptr, dirExistsFunction,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db_, "fileexists", 1, SQLITE_UTF8, nullptr, fileExistsFunction,
                               nullptr, nullptr, nullptr);
    if (!MediaTextOrder::install(db_))
        qWarning("The language's order of texts could not be set up on the media database %s; "
                 "lists sorted by text stay empty.",
                 qUtf8Printable(fileName_));
}

// A newer player may have added columns and tables that this version would
// drop when it recreates its own tables; such a file is never written to.
bool MediaDatabase::isNewerVersion()
{
    bool isNumber = false;
    const qint64 version = pragma(QStringLiteral("user_version")).toLongLong(&isNumber);
    if (!isNumber || version <= currentSchemaVersion)
        return false;
    qWarning("The media database %s has schema version %lld, newer than this player's %d; it is "
             "kept as it is and a new one is made.",
             qUtf8Printable(fileName_), version, currentSchemaVersion);
    return true;
}

bool MediaDatabase::upgradeSchema()
{
    const QString stored = pragma(QStringLiteral("user_version"));
    bool isNumber = false;
    const qint64 version = stored.toLongLong(&isNumber);

    if (stored.isNull() || !isNumber || version == 0)
        return runUpgradeScripts({ QLatin1String(schemaScript7), QLatin1String(schemaScript8) });
    if (version == 7)
        return runUpgradeScripts({ QLatin1String(schemaScript8) });
    if (version >= currentSchemaVersion)
        return true;

    qWarning("The media database %s has schema version %lld, which cannot be upgraded.",
             qUtf8Printable(fileName_), version);
    return false;
}

// The scripts run in one transaction: either the file reaches the current
// version with all its rows converted, or it stays as it was.
bool MediaDatabase::runUpgradeScripts(const QStringList &scripts)
{
    DEBUG_SCOPE(scripts.join(QLatin1Char(' ')));

    if (execute("BEGIN;") != SQLITE_OK) {
        qWarning("Cannot begin the schema upgrade: %s", sqlite3_errmsg(db_));
        return false;
    }
    bool succeeded = true;
    for (const QString &script : scripts) {
        const QByteArray sql = FileSystemUtils::getContents(script);
        if (sql.isEmpty()) {
            qWarning("The schema script %s cannot be read.", qUtf8Printable(script));
            succeeded = false;
            break;
        }
        if (sqlite3_exec(db_, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            qWarning("The schema script %s failed: %s", qUtf8Printable(script),
                     sqlite3_errmsg(db_));
            succeeded = false;
            break;
        }
    }
    if (succeeded) {
        const QByteArray stamp =
                "PRAGMA user_version = " + QByteArray::number(currentSchemaVersion) + ';';
        succeeded = execute(stamp.constData()) == SQLITE_OK;
    }
    if (succeeded)
        return commitTransaction();
    if (!sqlite3_get_autocommit(db_))
        execute("ROLLBACK;");
    return false;
}

QString MediaDatabase::pragma(const QString &name)
{
    if (!db_)
        return QString();
    const QByteArray sql = QStringLiteral("PRAGMA %1;").arg(name).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW) {
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                  sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
}

void MediaDatabase::setPragma(const QString &name, const QString &value)
{
    const QByteArray sql = QStringLiteral("PRAGMA %1 = %2;").arg(name, value).toUtf8();
    execute(sql.constData());
}

bool MediaDatabase::executeSqlFile(const QString &path)
{
    const QByteArray sql = FileSystemUtils::getContents(path);
    if (sql.isEmpty() || !db_)
        return false;
    return sqlite3_exec(db_, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

void MediaDatabase::dumpPragma(const QString &name)
{
    const QString value = pragma(name);
    const QString line = QStringLiteral("PRAGMA %1 = %2;")
                                 .arg(name, value.isNull() ? QStringLiteral("<undefined>") : value);
    qDebug("%s", qUtf8Printable(line));
}

void MediaDatabase::dumpPragmas()
{
    qDebug("sqlite3_threadsafe: %d", sqlite3_threadsafe());
    for (const char *name :
         { "auto_vacuum", "cache_size", "default_cache_size", "compile_options",
           "checkpoint_fullfsync", "fullfsync", "journal_mode", "journal_size_limit",
           "locking_mode", "max_page_count", "page_count", "page_size", "synchronous", "temp_store",
           "temp_store_directory", "mmap_size" }) {
        dumpPragma(QLatin1String(name));
    }
}

void MediaDatabase::compactDB()
{
    DEBUG_SCOPE(QString());
    QMutexLocker locker(&mutex_);
    if (!db_)
        return;

    const bool wasInTransaction = inTransaction_;
    endTransactionLevel();
    finalizeStatements();

    execute(deleteMissingMediaSql);
    execute(deleteMissingLocationsSql);

    // VACUUM works through an attached copy of the database, which the
    // connection otherwise allows none of.
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 1);
    for (const char *sql : { "vacuum;", "reindex;", "ANALYZE sqlite_master;" }) {
        sqlite3_busy_timeout(db_, 2000);
        int rc = SQLITE_OK;
        while (((rc = execute(sql)) & 0xff) == SQLITE_BUSY) { }
        if (rc != SQLITE_OK)
            qWarning("Compacting the media database: \"%s\" failed: %s", sql, sqlite3_errmsg(db_));
    }
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);

    prepareStatements();

    if (wasInTransaction) {
        ++transactionDepth_;
        if (!inTransaction_ && beginTransaction())
            inTransaction_ = true;
    }
    locker.unlock();
    emit databaseCompacted();
}

int MediaDatabase::execute(const char *sql)
{
    if (!db_)
        return SQLITE_MISUSE;
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}
