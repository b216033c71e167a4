/*
 * Checks how MediaDatabase opens the library's SQLite file: it creates or upgrades the schema,
 * sets aside files it cannot use, ends the process when the file cannot be opened, and runs nested
 * update transactions whose commits can be requested, held, lost to another program's read, or
 * made on close. Each test function gets a fresh temporary folder from init() and opens a
 * MediaDatabase on a file in it. Results are checked through the object's accessors and signals,
 * and through separate raw SQLite connections that see only what reached the file. Failures that
 * end the process run in a helper program started as a child process. The first slot must run
 * before any MediaDatabase exists, because it inspects SQLite's process-wide configuration.
 */
#include "mediadatabase.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>

#include <ctime>
#include <memory>

using SqliteTest::Connection;

namespace {

const QStringList version7Columns = {
    QStringLiteral("media_id"),      QStringLiteral("hash"),     QStringLiteral("location_id"),
    QStringLiteral("filename"),      QStringLiteral("type"),     QStringLiteral("filesize"),
    QStringLiteral("modified_date"), QStringLiteral("playtime"), QStringLiteral("track"),
    QStringLiteral("title"),         QStringLiteral("album"),    QStringLiteral("artist"),
    QStringLiteral("albumartist"),   QStringLiteral("genre"),    QStringLiteral("year"),
};

// Version 8 has 21 columns against version 7's 15. It adds added_date, lastplay_date, playcount,
// disc, compilation and rating, and places them between the columns version 7 already had.
const QStringList version8Columns = {
    QStringLiteral("media_id"),      QStringLiteral("hash"),        QStringLiteral("location_id"),
    QStringLiteral("filename"),      QStringLiteral("type"),        QStringLiteral("filesize"),
    QStringLiteral("modified_date"), QStringLiteral("added_date"),  QStringLiteral("lastplay_date"),
    QStringLiteral("playcount"),     QStringLiteral("playtime"),    QStringLiteral("track"),
    QStringLiteral("disc"),          QStringLiteral("compilation"), QStringLiteral("title"),
    QStringLiteral("album"),         QStringLiteral("artist"),      QStringLiteral("albumartist"),
    QStringLiteral("genre"),         QStringLiteral("year"),        QStringLiteral("rating"),
};

// Names come back in column order, one row per column, with the table name bound as parameter ?1
// rather than pasted into the SQL. A table that does not exist gives an empty list, not an error.
QStringList columnsOf(sqlite3 *db, const QString &table)
{
    QStringList names;
    for (const QVariant &name : SqliteTest::column(
                 db, QStringLiteral("SELECT name FROM pragma_table_info(?1);"), { table }))
        names.append(name.toString());
    return names;
}

// The version comes back as text, so the tests compare against "8" rather than the number 8.
QString userVersion(sqlite3 *db)
{
    return SqliteTest::value(db, QStringLiteral("PRAGMA user_version;")).toString();
}

// Reads the schema script for a version from the Qt resource path ":/schema/<version>.sql".
// schemaScriptsAreCompiledIn checks that versions 7 and 8 are present and that each sets its own
// user_version.
QString schemaScript(int version)
{
    return VelloraTest::readTextFile(QStringLiteral(":/schema/%1.sql").arg(version));
}

// Makes a file of the version-7 schema the way the program of that time did.
bool createVersion7File(sqlite3 *db)
{
    // The script runs inside one BEGIN/COMMIT pair, so it either builds the whole version-7 file
    // or fails as one. Only an overall SQLITE_OK counts as success. The script sets user_version
    // itself; upgradesVersion7 reads 7 back afterwards.
    return SqliteTest::exec(db,
                            QStringLiteral("BEGIN;") + schemaScript(7) + QStringLiteral("COMMIT;"))
            == SQLITE_OK;
}

// A generator seeded with a fixed value gives the same bytes on every run, so data rows built from
// it are reproducible. Each byte is drawn from 0 to 255 inclusive.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Seconds since the epoch for a wall-clock time read as UTC. For example, 23:59:59 local time in a
// zone three hours east of UTC is utcSecs(2012, 1, 31, 20, 59, 59).
qint64 utcSecs(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC)
            .toSecsSinceEpoch();
}

// Sets the process's time zone for one test and restores it afterwards.
class TimeZoneGuard
{
public:
    // Records whether TZ was set, and its value, before overwriting it. tzset() makes the C
    // library's local-time conversions use the new zone at once, rather than whatever it had
    // cached.
    explicit TimeZoneGuard(const QByteArray &zone)
        : hadZone_(qEnvironmentVariableIsSet("TZ")), oldZone_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Unsetting TZ when it was absent, instead of setting it to an empty value, puts the
    // environment back exactly as it was. Later tests then see the zone they started with.
    ~TimeZoneGuard()
    {
        if (hadZone_)
            qputenv("TZ", oldZone_);
        else
            qunsetenv("TZ");
        // Without this second tzset() the C library would keep converting with the test's zone
        // after the guard is gone.
        tzset();
    }

private:
    // True if TZ existed when the guard was made. This tells the destructor whether to restore
    // oldZone_ or remove the variable.
    bool hadZone_;
    // TZ's value at construction; only used when hadZone_ is true.
    QByteArray oldZone_;
};

} // namespace

// QtTest runs the private slots in the order they are declared and calls init() before each test
// function and before each of its data rows.
class TestMediaDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: no media database has been opened in this process yet.
    void sqliteConfiguredBeforeFirstConnection();

    // Replacing folder_ destroys the previous QTemporaryDir, and its folder goes with it. Every
    // test function and data row therefore starts in an empty folder with no library file.
    void init();

    void schemaScriptsAreCompiledIn();
    void createsNewDatabase();
    void reopensExistingLibrary();
    void writesOfTheViewsSourcesMakeNoTemporaryTable_data();
    void writesOfTheViewsSourcesMakeNoTemporaryTable();
    void keepsUnusableFileAside_data();
    void keepsUnusableFileAside();
    void asideNamesDoNotCollide();
    void upgradesVersion7_data();
    void upgradesVersion7();
    void failedUpgradeKeepsFileAside();
    void versionWithoutUpgradePathIsKeptAside_data();
    void versionWithoutUpgradePathIsKeptAside();
    void newerVersionIsKeptAsideWhole_data();
    void newerVersionIsKeptAsideWhole();
    void missingMediaTableKeepsFileAside_data();
    void missingMediaTableKeepsFileAside();
    void endsWhenFileCannotBeOpened_data();
    void endsWhenFileCannotBeOpened();
    void endsWhenFileIsLocked();
    void readerLettingGoLetsTheCommitThrough();
    void commitGivesUpOnAReaderAtQuit();
    void sqlFunctions_data();
    void sqlFunctions();
    void compactRemovesWhatIsGoneAndKeepsStreams();
    void compactInsideTransaction_data();
    void compactInsideTransaction();
    void flushEndsOneLevel();
    void requestedCommitMadeAtTheNextTurn();
    void heldCommitRequestWaitsForItsHolder();
    void closingCommitsTheOpenLevel();
    void recreateDatabaseStartsEmpty();
    void pragmas();

private:
    // A file path inside the current test's temporary folder.
    QString path(const QString &name) const { return folder_->filePath(name); }
    QString databaseFile() const { return path(QStringLiteral("vellora.sqlite3")); }
    // Lists the database file's set-aside copies for one reason, such as "corrupt" or "newer".
    QStringList asideFiles(const QString &why = QStringLiteral("corrupt")) const;

    // Made anew by init(); every path the tests use lies under it.
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestMediaDatabase::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

// Matches names made of the database file's name followed by ".<why>-", sorted by name.
QStringList TestMediaDatabase::asideFiles(const QString &why) const
{
    QStringList files = QDir(folder_->path())
                                .entryList({ QStringLiteral("vellora.sqlite3.%1-*").arg(why) },
                                           QDir::Files, QDir::Name);
    // A copy set aside can have its journal moved beside it with "-journal" added. Dropping those
    // names makes the list count database copies only; keepsUnusableFileAside reads the journal
    // through the copy's name.
    files.removeIf([](const QString &name) { return name.endsWith(QLatin1String("-journal")); });
    return files;
}

// Uses its own raw connection, never a MediaDatabase, so only the process-wide SQLite setup made
// before any connection is measured.
void TestMediaDatabase::sqliteConfiguredBeforeFirstConnection()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Connection raw(folder.filePath(QStringLiteral("raw.sqlite3")));
    QVERIFY(raw.isOpen());
    // The recursive CTE counts i from 1 to 200 and inserts 200 random blobs of 1000 bytes each.
    // That needs enough pages to show where the page cache takes them from.
    QCOMPARE(SqliteTest::exec(raw.db(),
                              QStringLiteral("CREATE TABLE t (a BLOB); WITH RECURSIVE n(i) AS "
                                             "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                             "200) INSERT INTO t SELECT randomblob(1000) FROM n;")),
             SQLITE_OK);

    // The pages come from the preallocated page cache ...
    int current = 0;
    int highwater = 0;
    // SQLITE_STATUS_PAGECACHE_USED counts pages taken from a buffer given through
    // SQLITE_CONFIG_PAGECACHE. A current value above zero shows that such a buffer was configured
    // and is in use.
    QCOMPARE(sqlite3_status(SQLITE_STATUS_PAGECACHE_USED, &current, &highwater, 0), SQLITE_OK);
    QVERIFY(current > 0);
    // ... memory statistics are off ...
    QCOMPARE(sqlite3_memory_used(), 0);
    // ... and SQLite is initialised, so nobody can change that any more.
    QCOMPARE(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1), SQLITE_MISUSE);
}

// Checks that the schema scripts for versions 7 and 8 are compiled into the resources and that
// each script sets its own user_version.
void TestMediaDatabase::schemaScriptsAreCompiledIn()
{
    QVERIFY(schemaScript(7).contains(QLatin1String("PRAGMA user_version = 7;")));
    QVERIFY(schemaScript(8).contains(QLatin1String("PRAGMA user_version = 8;")));
}

void TestMediaDatabase::createsNewDatabase()
{
    MediaDatabase database(databaseFile());
    QSignalSpy preparing(&database, &MediaDatabase::preparingStatements);
    // Before open() there is no connection handle.
    QVERIFY(!database.db());

    database.open();
    sqlite3 *db = database.db();
    QVERIFY(db);
    QVERIFY(QFileInfo(databaseFile()).isFile());
    // Exactly one preparingStatements emission per open. first().first() is the first argument of
    // the first emission, which must be the same handle db() returns.
    QCOMPARE(preparing.count(), 1);
    QCOMPARE(preparing.first().first().value<sqlite3 *>(), db);

    QCOMPARE(userVersion(db), QStringLiteral("8"));
    QCOMPARE(columnsOf(db, QStringLiteral("media")), version8Columns);
    QCOMPARE(columnsOf(db, QStringLiteral("media_location")),
             QStringList({ QStringLiteral("location_id"), QStringLiteral("location") }));
    QCOMPARE(columnsOf(db, QStringLiteral("media_metadata_ext")),
             QStringList({ QStringLiteral("media_id"), QStringLiteral("key"),
                           QStringLiteral("value") }));
    QCOMPARE(columnsOf(db, QStringLiteral("media_audio")),
             QStringList({ QStringLiteral("media_id"), QStringLiteral("acodec"),
                           QStringLiteral("abitrate"), QStringLiteral("asamplerate"),
                           QStringLiteral("achannels") }));
    QCOMPARE(columnsOf(db, QStringLiteral("media_video")),
             QStringList({ QStringLiteral("media_id"), QStringLiteral("vcodec"),
                           QStringLiteral("vbitrate"), QStringLiteral("vwidth"),
                           QStringLiteral("vheight"), QStringLiteral("vfps"),
                           QStringLiteral("vaspect") }));

    // Automatic indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints have NULL sql.
    // Filtering on sql IS NOT NULL keeps only the indexes the schema creates explicitly.
    const QVariantList indexes = SqliteTest::column(
            db,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                           "NULL ORDER BY name;"));
    QCOMPARE(indexes,
             QVariantList(
                     { QStringLiteral("idx_media_album"), QStringLiteral("idx_media_albumartist"),
                       QStringLiteral("idx_media_artist"), QStringLiteral("idx_media_filename"),
                       QStringLiteral("idx_media_genre"), QStringLiteral("idx_media_hash"),
                       QStringLiteral("idx_media_location_id"),
                       QStringLiteral("idx_media_location_location"),
                       QStringLiteral("idx_media_metadata_ext_key"),
                       QStringLiteral("idx_media_metadata_ext_media_id"),
                       QStringLiteral("idx_media_title") }));
    // Beside the media's own, the triggers that renew the stamp of what the
    // views read.
    QCOMPARE(SqliteTest::column(db,
                                QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                               "'trigger' ORDER BY name;")),
             QVariantList({ QStringLiteral("trg_delete_media"),
                            QStringLiteral("view_source_location_delete"),
                            QStringLiteral("view_source_location_insert"),
                            QStringLiteral("view_source_location_update"),
                            QStringLiteral("view_source_media_delete"),
                            QStringLiteral("view_source_media_insert"),
                            QStringLiteral("view_source_media_update") }));
    // Neither the session_states table nor the media_upgrade table may exist in a freshly created
    // file.
    QVERIFY(!SqliteTest::tableExists(db, QStringLiteral("session_states")));
    QVERIFY(!SqliteTest::tableExists(db, QStringLiteral("media_upgrade")));

    // journal_mode reads back as text, while synchronous comes back as its number, where 1 means
    // NORMAL. mmap_size 268435456 is 256 × 1024 × 1024 bytes.
    QCOMPARE(database.pragma(QStringLiteral("journal_mode")), QStringLiteral("truncate"));
    QCOMPARE(database.pragma(QStringLiteral("synchronous")), QStringLiteral("1"));
    QCOMPARE(database.pragma(QStringLiteral("cache_size")), QStringLiteral("8000"));
    QCOMPARE(database.pragma(QStringLiteral("mmap_size")), QStringLiteral("268435456"));
    // Creating a new file must never set anything aside.
    QVERIFY(asideFiles().isEmpty());
}

// The first block's MediaDatabase is destroyed before the second opens, so the row with
// location_id 7 must come from the file on disk. It must not be recreated, and nothing may be set
// aside.
void TestMediaDatabase::reopensExistingLibrary()
{
    {
        MediaDatabase database(databaseFile());
        database.open();
        QCOMPARE(SqliteTest::run(database.db(),
                                 QStringLiteral("INSERT INTO media_location VALUES (7, ?1);"),
                                 { QStringLiteral("/music/") }),
                 SQLITE_OK);
    }

    MediaDatabase database(databaseFile());
    QSignalSpy preparing(&database, &MediaDatabase::preparingStatements);
    database.open();
    // Statements are prepared once on each open, whether the file is new or existing.
    QCOMPARE(preparing.count(), 1);
    QCOMPARE(SqliteTest::value(database.db(),
                               QStringLiteral("SELECT location FROM media_location WHERE "
                                              "location_id = 7;")),
             QVariant(QStringLiteral("/music/")));
    QVERIFY(asideFiles().isEmpty());
}

// One SQL statement per kind of write to the media and media_location tables, the two tables whose
// triggers stamp what the views read.
void TestMediaDatabase::writesOfTheViewsSourcesMakeNoTemporaryTable_data()
{
    QTest::addColumn<QString>("sql");

    QTest::newRow("media row written")
            << QStringLiteral("INSERT OR REPLACE INTO media (media_id, filename, title) VALUES "
                              "(?1, ?2, ?3);");
    QTest::newRow("media row changed")
            << QStringLiteral("UPDATE media SET title = ?2 WHERE media_id = ?1;");
    // Placeholders ?1 and ?2 stay unbound. The statements are only compiled through EXPLAIN, never
    // run.
    QTest::newRow("media row deleted") << QStringLiteral("DELETE FROM media WHERE media_id = ?1;");
    QTest::newRow("folder inserted")
            << QStringLiteral("INSERT OR REPLACE INTO media_location VALUES (?1, ?2);");
    QTest::newRow("folder renamed")
            << QStringLiteral("UPDATE media_location SET location = ?2 WHERE location_id = ?1;");
    QTest::newRow("folder deleted")
            << QStringLiteral("DELETE FROM media_location WHERE location_id = ?1;");
}

// Checks the compiled VDBE program of each write, trigger subprograms included, for any temporary
// b-tree.
void TestMediaDatabase::writesOfTheViewsSourcesMakeNoTemporaryTable()
{
    // Each of these writes clears the stamp of what the views read through a
    // trigger. A scan makes them row by row: a temporary b-tree in any of
    // their programs (the triggers' included) would be made and dropped
    // again for every media row.
    QFETCH(QString, sql);
    MediaDatabase database(databaseFile());
    database.open();
    // EXPLAIN returns one row per VDBE instruction. Column 0 is the address and column 1 the
    // opcode name.
    const QList<QVariantList> program =
            SqliteTest::rows(database.db(), QStringLiteral("EXPLAIN ") + sql);
    QVERIFY(!program.isEmpty());
    QStringList opcodes;
    for (const QVariantList &row : program)
        opcodes.append(row.value(1).toString());
    // The Program opcode is how a VDBE program calls a trigger's subprogram, so its presence shows
    // the trigger is part of the compiled write.
    QVERIFY2(opcodes.contains(QStringLiteral("Program")), "the trigger runs");
    // OpenEphemeral opens a temporary table or index. On failure the full opcode list is printed
    // to show where it came from.
    QVERIFY2(!opcodes.contains(QStringLiteral("OpenEphemeral")),
             qPrintable(opcodes.join(QLatin1Char(' '))));
}

// Each row is a file the library cannot use, optionally with a journal of random bytes beside it.
void TestMediaDatabase::keepsUnusableFileAside_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("withJournal");

    // Even an empty file is expected to be set aside rather than taken over as the library.
    QTest::newRow("zero bytes") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("My music notes\nnot a database\n") << false;
    QTest::newRow("random bytes") << randomBytes(8192, 4711) << false;
    // The header is right, the page size (bytes 16 and 17) is not.
    QTest::newRow("damaged header")
            << QByteArray("SQLite format 3\0\0\3", 18) + randomBytes(4078, 17) << false;
    QTest::newRow("text with journal") << QByteArray("still not a database") << true;
}

// The unusable file must be moved aside byte for byte, with its journal alongside, and a working
// version-8 library must take its place.
void TestMediaDatabase::keepsUnusableFileAside()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, withJournal);

    // Same seed, same 512 bytes, so the journal's contents can be compared after the move.
    const QByteArray journal = randomBytes(512, 99);
    QVERIFY(VelloraTest::writeFile(databaseFile(), contents));
    if (withJournal)
        QVERIFY(VelloraTest::writeFile(databaseFile() + QStringLiteral("-journal"), journal));

    MediaDatabase database(databaseFile());
    database.open();
    QVERIFY(database.db());
    QCOMPARE(userVersion(database.db()), QStringLiteral("8"));
    QCOMPARE(columnsOf(database.db(), QStringLiteral("media")), version8Columns);
    // The new library takes rows.
    QCOMPARE(SqliteTest::run(database.db(),
                             QStringLiteral("INSERT INTO media_location VALUES (NULL, ?1);"),
                             { QStringLiteral("/music/") }),
             SQLITE_OK);

    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    // The copy set aside holds exactly the bytes written, so the file was renamed aside and not
    // opened and rewritten.
    QCOMPARE(VelloraTest::readFile(path(aside.first())), contents);
    if (withJournal) {
        QCOMPARE(VelloraTest::readFile(path(aside.first() + QStringLiteral("-journal"))), journal);
    }
}

// Two damaged files, set aside one after the other at the same path, must keep two distinct names.
// Neither may overwrite the other.
void TestMediaDatabase::asideNamesDoNotCollide()
{
    const QByteArray first("first damaged file");
    const QByteArray second("second damaged file");

    // The first open sets "first" aside and leaves a new library in its place. The second write
    // overwrites that new library with "second".
    QVERIFY(VelloraTest::writeFile(databaseFile(), first));
    {
        MediaDatabase database(databaseFile());
        database.open();
    }
    QVERIFY(VelloraTest::writeFile(databaseFile(), second));
    {
        MediaDatabase database(databaseFile());
        database.open();
    }

    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 2);
    // A set compares contents regardless of which name sorted first.
    QSet<QByteArray> kept;
    for (const QString &name : aside)
        kept.insert(VelloraTest::readFile(path(name)));
    QCOMPARE(kept, QSet<QByteArray>({ first, second }));
}

// Each row gives a POSIX TZ value, a version-7 local time in yyyyMMddhhmmss form, and the UTC
// seconds the upgrade must store for it.
void TestMediaDatabase::upgradesVersion7_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("localText");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("UTC") << QByteArray("UTC0") << QStringLiteral("20120131235959")
                         << utcSecs(2012, 1, 31, 23, 59, 59);
    // In POSIX TZ syntax "XYZ-3" is three hours east of UTC. So 23:59:59 on 31 January local time
    // is 20:59:59 UTC on the same day.
    QTest::newRow("three hours east") << QByteArray("XYZ-3") << QStringLiteral("20120131235959")
                                      << utcSecs(2012, 1, 31, 20, 59, 59);
    // "ABC+5" is five hours west of UTC. So 23:59:59 on 31 January local time is 04:59:59 UTC on 1
    // February, and the date rolls over.
    QTest::newRow("five hours west") << QByteArray("ABC+5") << QStringLiteral("20120131235959")
                                     << utcSecs(2012, 2, 1, 4, 59, 59);
    // Summer time runs from the last Sunday of March to the last Sunday of October at UTC+2. So
    // 12:00 on 15 July is 10:00 UTC: the upgrade must use the offset in force on that date, not
    // the standard one.
    QTest::newRow("summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
                                 << QStringLiteral("20120715120000")
                                 << utcSecs(2012, 7, 15, 10, 0, 0);
}

// Builds a version-7 file by hand and checks that opening it upgrades every row to version 8.
// Local text dates become UTC seconds in the zone the row gives.
void TestMediaDatabase::upgradesVersion7()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, localText);
    QFETCH(qint64, expected);

    // The guard lives until the function returns, so the upgrade inside database.open() converts
    // dates in the row's zone.
    const TimeZoneGuard timeZone(zone);
    {
        // The raw connection is closed at the end of this block, before MediaDatabase opens the
        // same file.
        Connection raw(databaseFile());
        QVERIFY(createVersion7File(raw.db()));
        QCOMPARE(userVersion(raw.db()), QStringLiteral("7"));
        QCOMPARE(columnsOf(raw.db(), QStringLiteral("media")), version7Columns);

        QCOMPARE(SqliteTest::exec(raw.db(),
                                  QStringLiteral("INSERT INTO media_location VALUES (1, "
                                                 "'/music/');")),
                 SQLITE_OK);
        // The modified_date is bound as text through ?1; the other 14 values are literals in
        // version-7 column order.
        QCOMPARE(SqliteTest::run(raw.db(),
                                 QStringLiteral("INSERT INTO media VALUES (1, 1234, 1, 'a.mp3', 1, "
                                                "4000000, ?1, 215, 3, 'Title', 'Album', 'Artist', "
                                                "'Album Artist', 'Rock', 1999);"),
                                 { localText }),
                 SQLITE_OK);
        // Row 2 has a NULL date and row 3 the unparsable text "yesterday". Audio belongs to media
        // 1, video to media 3, and the extended metadata to media 1.
        QCOMPARE(SqliteTest::exec(
                         raw.db(),
                         QStringLiteral("INSERT INTO media VALUES (2, 55, 1, 'b.mp3', 1, 10, "
                                        "NULL, 0, 0, 'B', '', '', '', '', 0);"
                                        "INSERT INTO media VALUES (3, 66, 1, 'c.mp3', 2, 10, "
                                        "'yesterday', 0, 0, 'C', '', '', '', '', 0);"
                                        "INSERT INTO media_audio VALUES (1, 'MP3', 192, 44100, "
                                        "2);"
                                        "INSERT INTO media_video VALUES (3, 'H264', 900, 640, "
                                        "480, 25, 1);"
                                        "INSERT INTO media_metadata_ext VALUES (1, 'TITLE', "
                                        "'Title');")),
                 SQLITE_OK);
    }

    MediaDatabase database(databaseFile());
    database.open();
    sqlite3 *db = database.db();
    QVERIFY(db);
    QCOMPARE(userVersion(db), QStringLiteral("8"));
    QCOMPARE(columnsOf(db, QStringLiteral("media")), version8Columns);
    // The media_upgrade table must be gone once the upgrade has finished.
    QVERIFY(!SqliteTest::tableExists(db, QStringLiteral("media_upgrade")));
    QVERIFY(asideFiles().isEmpty());

    const QList<QVariantList> rows =
            SqliteTest::rows(db, QStringLiteral("SELECT * FROM media ORDER BY media_id;"));
    QCOMPARE(rows.size(), 3);
    // Values follow version8Columns. modified_date and added_date both hold the converted time.
    // lastplay_date, playcount, disc, compilation and rating are 0, and the other values are those
    // of the version-7 row.
    const QVariantList first = { qint64(1),
                                 qint64(1234),
                                 qint64(1),
                                 QStringLiteral("a.mp3"),
                                 qint64(1),
                                 qint64(4000000),
                                 expected,
                                 expected,
                                 qint64(0),
                                 qint64(0),
                                 qint64(215),
                                 qint64(3),
                                 qint64(0),
                                 qint64(0),
                                 QStringLiteral("Title"),
                                 QStringLiteral("Album"),
                                 QStringLiteral("Artist"),
                                 QStringLiteral("Album Artist"),
                                 QStringLiteral("Rock"),
                                 qint64(1999),
                                 qint64(0) };
    QCOMPARE(rows.at(0), first);
    // A missing or malformed date becomes "no date".
    QCOMPARE(rows.at(1).at(6), QVariant(qint64(0)));
    QCOMPARE(rows.at(1).at(7), QVariant(qint64(0)));
    QCOMPARE(rows.at(2).at(6), QVariant(qint64(0)));

    // The companion rows stay, and the rebuilt table has its trigger again.
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT acodec FROM media_audio;")),
             QVariant(QStringLiteral("MP3")));
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM media_metadata_ext;")),
             QVariant(qint64(1)));
    // The sum below is 0 only if deleting media rows 1 and 3 also removes audio row 1, video row 3
    // and metadata row 1. That needs the media table's delete trigger on the rebuilt table.
    QCOMPARE(SqliteTest::exec(db, QStringLiteral("DELETE FROM media WHERE media_id IN (1, 3);")),
             SQLITE_OK);
    QCOMPARE(SqliteTest::value(db,
                               QStringLiteral("SELECT (SELECT COUNT(*) FROM media_audio) + "
                                              "(SELECT COUNT(*) FROM media_video) + (SELECT "
                                              "COUNT(*) FROM media_metadata_ext);")),
             QVariant(qint64(0)));
}

// An upgrade that fails must leave the old file aside unchanged and start an empty version-8
// library.
void TestMediaDatabase::failedUpgradeKeepsFileAside()
{
    {
        // A version-7 file whose media table lacks a column: the upgrade
        // cannot copy it.
        Connection raw(databaseFile());
        // This media table has no year column. The version-7 script must still succeed afterwards,
        // so the short table stays and the upgrade's copy of it fails.
        QCOMPARE(SqliteTest::exec(raw.db(),
                                  QStringLiteral("CREATE TABLE media (media_id INTEGER PRIMARY "
                                                 "KEY, hash INTEGER, location_id INTEGER, "
                                                 "filename TEXT, type INTEGER, filesize INTEGER, "
                                                 "modified_date TIMESTAMP, playtime INTEGER, track "
                                                 "INTEGER, title TEXT, album TEXT, artist TEXT, "
                                                 "albumartist TEXT, genre TEXT);")),
                 SQLITE_OK);
        QVERIFY(createVersion7File(raw.db()));
        QCOMPARE(SqliteTest::exec(raw.db(),
                                  QStringLiteral("INSERT INTO media (media_id, filename, "
                                                 "modified_date) VALUES (1, 'kept.mp3', "
                                                 "'20120131235959');")),
                 SQLITE_OK);
    }

    // Opening still ends with a usable version-8 library; the failed upgrade's row is not carried
    // over.
    MediaDatabase database(databaseFile());
    database.open();
    QVERIFY(database.db());
    QCOMPARE(userVersion(database.db()), QStringLiteral("8"));
    QCOMPARE(SqliteTest::value(database.db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(0)));

    // The old file is kept as it was before the attempt.
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    Connection kept(path(aside.first()), SQLITE_OPEN_READONLY);
    QVERIFY(kept.isOpen());
    // Version 7, no media_upgrade table and no added_date column show the upgrade was undone
    // before the file went aside.
    QCOMPARE(userVersion(kept.db()), QStringLiteral("7"));
    QVERIFY(!SqliteTest::tableExists(kept.db(), QStringLiteral("media_upgrade")));
    QVERIFY(!columnsOf(kept.db(), QStringLiteral("media")).contains(QStringLiteral("added_date")));
    QCOMPARE(SqliteTest::value(kept.db(), QStringLiteral("SELECT filename FROM media;")),
             QVariant(QStringLiteral("kept.mp3")));
}

// Versions from which there is no upgrade. user_version is a signed 32-bit integer, so -3 is a
// value a file can really hold.
void TestMediaDatabase::versionWithoutUpgradePathIsKeptAside_data()
{
    QTest::addColumn<int>("version");

    QTest::newRow("1") << 1;
    QTest::newRow("5") << 5;
    QTest::newRow("6") << 6;
    QTest::newRow("negative") << -3;
}

// A file at such a version must go aside with its version and rows intact, and open must start an
// empty version-8 library.
void TestMediaDatabase::versionWithoutUpgradePathIsKeptAside()
{
    QFETCH(int, version);

    {
        Connection raw(databaseFile());
        QVERIFY(createVersion7File(raw.db()));
        // The version is overwritten after the version-7 script has run, so the schema is version
        // 7's and only the number differs.
        QCOMPARE(SqliteTest::exec(raw.db(),
                                  QStringLiteral("PRAGMA user_version = %1; INSERT INTO "
                                                 "media_location VALUES (1, '/old/');")
                                          .arg(version)),
                 SQLITE_OK);
    }

    MediaDatabase database(databaseFile());
    database.open();
    QCOMPARE(userVersion(database.db()), QStringLiteral("8"));
    QCOMPARE(columnsOf(database.db(), QStringLiteral("media")), version8Columns);
    QCOMPARE(SqliteTest::value(database.db(),
                               QStringLiteral("SELECT COUNT(*) FROM media_location;")),
             QVariant(qint64(0)));

    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    Connection kept(path(aside.first()), SQLITE_OPEN_READONLY);
    // The copy keeps the very version it had, so the user_version was not rewritten before the
    // move.
    QCOMPARE(userVersion(kept.db()), QString::number(version));
    QCOMPARE(SqliteTest::value(kept.db(), QStringLiteral("SELECT location FROM media_location;")),
             QVariant(QStringLiteral("/old/")));
}

// Differences a newer version could have made to a file that is otherwise this version's schema.
void TestMediaDatabase::newerVersionIsKeptAsideWhole_data()
{
    QTest::addColumn<QString>("change");

    // With an empty change, the file differs from this version's only in its user_version.
    QTest::newRow("same tables") << QString();
    QTest::newRow("a column of its own")
            << QStringLiteral("ALTER TABLE media_audio ADD COLUMN loudness REAL;");
    // The playlist tables are dropped and made again when playlists are saved.
    QTest::newRow("playlists with a column of their own")
            << QStringLiteral("CREATE TABLE playlists (playlist_id INTEGER PRIMARY KEY, name "
                              "TEXT, type INTEGER, cloud_id TEXT); INSERT INTO playlists VALUES "
                              "(1, 'Main', 0, 'kept-value');");
}

// This version would lose what a newer one stored beside its own tables; the
// newer file stays as it was, byte for byte, and this version starts anew.
void TestMediaDatabase::newerVersionIsKeptAsideWhole()
{
    // The change is run on the MediaDatabase's own connection, right after it sets version 9 and
    // adds the row "/newer/".
    QFETCH(QString, change);
    {
        MediaDatabase database(databaseFile());
        database.open();
        QCOMPARE(SqliteTest::exec(database.db(),
                                  QStringLiteral("PRAGMA user_version = 9; INSERT INTO "
                                                 "media_location VALUES (1, '/newer/');")
                                          + change),
                 SQLITE_OK);
    }
    // Taken after the first database is destroyed, so it holds the file as it stands on disk. The
    // set-aside copy is compared against these bytes.
    const QByteArray original = VelloraTest::readFile(databaseFile());
    QVERIFY(!original.isEmpty());
    // QtTest fails the test if a message registered here never arrives, so both warnings are
    // required, in this order.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^The media database .* has schema version 9, newer than")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^The media database .* was kept as "
                                                           ".*\\.newer-")));

    {
        MediaDatabase database(databaseFile());
        database.open();
        QCOMPARE(userVersion(database.db()), QStringLiteral("8"));
        QCOMPARE(columnsOf(database.db(), QStringLiteral("media")), version8Columns);
        QCOMPARE(SqliteTest::value(database.db(),
                                   QStringLiteral("SELECT COUNT(*) FROM media_location;")),
                 QVariant(qint64(0)));
        // This version's own work goes to the new file.
        QCOMPARE(SqliteTest::run(database.db(),
                                 QStringLiteral("INSERT INTO media_location VALUES (NULL, ?1);"),
                                 { QStringLiteral("/music/") }),
                 SQLITE_OK);
        // flush(true) commits the new library's row and compacts it. The file set aside must not
        // change because of that.
        database.flush(true);
    }

    // Nothing goes aside as "corrupt"; exactly one file goes aside as "newer", byte for byte the
    // original.
    QVERIFY(asideFiles().isEmpty());
    const QStringList aside = asideFiles(QStringLiteral("newer"));
    QCOMPARE(aside.size(), 1);
    QCOMPARE(VelloraTest::readFile(path(aside.first())), original);
    Connection kept(path(aside.first()), SQLITE_OPEN_READONLY);
    QCOMPARE(userVersion(kept.db()), QStringLiteral("9"));
    QCOMPARE(SqliteTest::value(kept.db(), QStringLiteral("SELECT location FROM media_location;")),
             QVariant(QStringLiteral("/newer/")));
    // Only the playlists row has a cloud_id column to check.
    if (change.contains(QLatin1String("cloud_id"))) {
        QCOMPARE(SqliteTest::value(kept.db(), QStringLiteral("SELECT cloud_id FROM playlists;")),
                 QVariant(QStringLiteral("kept-value")));
    }
}

// Two versions times five tables give ten rows, named like "media_audio at version 9".
void TestMediaDatabase::missingMediaTableKeepsFileAside_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("table");

    for (int version : { 8, 9 }) {
        for (const char *table :
             { "media", "media_location", "media_metadata_ext", "media_audio", "media_video" }) {
            QTest::addRow("%s at version %d", table, version)
                    << version << QString::fromLatin1(table);
        }
    }
}

// A file whose version needs no upgrade but whose schema lacks a media table
// would take no write; it goes aside and a new library starts.
void TestMediaDatabase::missingMediaTableKeepsFileAside()
{
    QFETCH(int, version);
    QFETCH(QString, table);
    {
        MediaDatabase database(databaseFile());
        database.open();
    }
    {
        Connection raw(databaseFile());
        QCOMPARE(SqliteTest::exec(raw.db(),
                                  QStringLiteral("DROP TABLE \"%1\"; PRAGMA user_version = %2; "
                                                 "CREATE TABLE mine (note TEXT); INSERT INTO "
                                                 "mine VALUES ('/old/');")
                                          .arg(table)
                                          .arg(version)),
                 SQLITE_OK);
    }

    // A newer version's file goes aside before anything is prepared on it.
    const bool newer = version > 8;
    // At version 9 the newer-version warning comes before any statement is prepared. At version 8
    // the failure shows up as a statement that cannot be prepared.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(newer ? QStringLiteral("^The media database .* newer "
                                                                   "than this player's")
                                                  : QStringLiteral("^The media database "
                                                                   "statement .* cannot be "
                                                                   "prepared")));
    MediaDatabase database(databaseFile());
    database.open();
    QVERIFY(database.db());
    QCOMPARE(userVersion(database.db()), QStringLiteral("8"));
    // All five media tables exist in the new library, and the table "mine" from the old file does
    // not.
    for (const QString &name : { QStringLiteral("media"), QStringLiteral("media_location"),
                                 QStringLiteral("media_metadata_ext"),
                                 QStringLiteral("media_audio"), QStringLiteral("media_video") })
        QVERIFY2(SqliteTest::tableExists(database.db(), name), qPrintable(name));
    QVERIFY(!SqliteTest::tableExists(database.db(), QStringLiteral("mine")));

    // A version-8 file goes aside as "corrupt", a version-9 file as "newer".
    const QStringList aside =
            asideFiles(newer ? QStringLiteral("newer") : QStringLiteral("corrupt"));
    QCOMPARE(aside.size(), 1);
    Connection kept(path(aside.first()), SQLITE_OPEN_READONLY);
    QCOMPARE(userVersion(kept.db()), QString::number(version));
    // The copy is the file exactly as this test left it: the dropped table is still missing and
    // the row in "mine" is still there.
    QVERIFY(!SqliteTest::tableExists(kept.db(), table));
    QCOMPARE(SqliteTest::value(kept.db(), QStringLiteral("SELECT note FROM mine;")),
             QVariant(QStringLiteral("/old/")));
}

// Each row names one way the database path can fail to open.
void TestMediaDatabase::endsWhenFileCannotBeOpened_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("directory in its place") << QStringLiteral("directory");
    QTest::newRow("under a plain file") << QStringLiteral("under file");
    QTest::newRow("missing parent folder") << QStringLiteral("missing parent");
    QTest::newRow("read-only folder") << QStringLiteral("read-only folder");
    QTest::newRow("read-only file") << QStringLiteral("read-only file");
    QTest::newRow("full disk") << QStringLiteral("full disk");
}

// The process says why and ends with exit code 1 (no abort, no core dump);
// what was there stays as it was, and nothing is left behind.
void TestMediaDatabase::endsWhenFileCannotBeOpened()
{
    // The check runs in the helper program "mediadatabaseprobe" because the failure ends that
    // process. Each branch below sets up one kind of failure and records what must stay unchanged.
    QFETCH(QString, kind);

    QString file = databaseFile();
    const QString inside = path(QStringLiteral("vellora.sqlite3/inside.txt"));
    std::unique_ptr<VelloraTest::SmallDisk> disk;
    std::unique_ptr<VelloraTest::ReadOnlyFile> readOnly;
    QByteArray before;
    QStringList filesBefore;
    // A directory takes the database's path and holds a file of its own, which must survive.
    if (kind == QLatin1String("directory")) {
        QVERIFY(VelloraTest::writeFile(inside, "mine"));
    } else if (kind == QLatin1String("under file")) {
        // The path runs through a plain file, so no folder can exist there.
        QVERIFY(VelloraTest::writeFile(path(QStringLiteral("plain")), "plain file"));
        file = path(QStringLiteral("plain/vellora.sqlite3"));
    } else if (kind == QLatin1String("missing parent")) {
        file = path(QStringLiteral("missing/vellora.sqlite3"));
    } else if (kind == QLatin1String("read-only file")) {
        {
            MediaDatabase database(file);
            QVERIFY(database.open());
        }
        before = VelloraTest::readFile(file);
        filesBefore = QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden);
        readOnly = std::make_unique<VelloraTest::ReadOnlyFile>(file);
        QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
    } else {
        // The read-only-folder and full-disk rows both use a 64 KiB SmallDisk. Its third argument
        // is true only for the read-only-folder row, and only the full-disk row fills it.
        const bool full = kind == QLatin1String("full disk");
        disk = std::make_unique<VelloraTest::SmallDisk>(path(QStringLiteral("disk")), 64 * 1024,
                                                        !full);
        QVERIFY2(disk->isMounted(), qPrintable(disk->errorString()));
        if (full)
            QVERIFY(disk->fill());
        file = path(QStringLiteral("disk/vellora.sqlite3"));
    }

    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("mediadatabaseprobe")), { file });
    // Exit code 1 is required, and the child's standard error is shown if it differs.
    QVERIFY2(result.exitedWith(1), result.standardError.constData());
    QVERIFY(!result.standardOutput.contains("opened"));
    // The message ends with the exact path that failed, so each branch's own path is checked.
    const QByteArray message =
            "Could not create database. Please check R/W permissions and free space: "
            + file.toUtf8();
    QVERIFY2(result.standardError.contains(message), result.standardError.constData());

    // Whatever stood at or around the path is left as it was.
    if (kind == QLatin1String("directory")) {
        QVERIFY(QFileInfo(databaseFile()).isDir());
        QCOMPARE(VelloraTest::readFile(inside), QByteArray("mine"));
    } else if (kind == QLatin1String("under file")) {
        QCOMPARE(VelloraTest::readFile(path(QStringLiteral("plain"))), QByteArray("plain file"));
    } else if (kind == QLatin1String("read-only file")) {
        // Same bytes and same listing: no journal or other file was left beside the read-only
        // library.
        QCOMPARE(VelloraTest::readFile(file), before);
        QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    } else if (disk) {
        // The full disk keeps its filler and nothing else.
        const QStringList expected = kind == QLatin1String("full disk")
                ? QStringList{ QStringLiteral("filler") }
                : QStringList();
        QCOMPARE(QDir(path(QStringLiteral("disk"))).entryList(QDir::Files | QDir::Hidden),
                 expected);
    }
    // Only the temporary folder's top level is searched, where the database file sits in every
    // branch that does not use the disk.
    QVERIFY(asideFiles().isEmpty());
}

// A library that another connection holds exclusively must also end the process with code 1,
// unchanged and not set aside.
void TestMediaDatabase::endsWhenFileIsLocked()
{
    {
        MediaDatabase database(databaseFile());
        database.open();
    }
    const QByteArray before = VelloraTest::readFile(databaseFile());
    QVERIFY(!before.isEmpty());

    Connection holder(databaseFile());
    // BEGIN EXCLUSIVE takes the lock at once, so the probe can neither read nor write the file.
    QCOMPARE(SqliteTest::exec(holder.db(), QStringLiteral("BEGIN EXCLUSIVE;")), SQLITE_OK);

    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("mediadatabaseprobe")), { databaseFile() });
    QVERIFY2(result.exitedWith(1), result.standardError.constData());
    QVERIFY2(result.standardError.contains("Could not create database. Please check R/W "
                                           "permissions and free space: "
                                           + databaseFile().toUtf8()),
             result.standardError.constData());

    QCOMPARE(VelloraTest::readFile(databaseFile()), before);
    QVERIFY(asideFiles().isEmpty());
    // Rolling back releases the lock before the holder is closed at scope end.
    QCOMPARE(SqliteTest::exec(holder.db(), QStringLiteral("ROLLBACK;")), SQLITE_OK);
}

namespace {

// Another program that reads the library, holding its transaction open for
// at most that many seconds.
bool startReader(QProcess &reader, const QString &file, int seconds)
{
    reader.start(VelloraTest::helperProgram(QStringLiteral("libraryreaderprobe")),
                 { file, QString::number(seconds) });
    return reader.waitForStarted() && reader.waitForReadyRead(30000)
            && reader.readLine().trimmed() == "reading";
}

// Adds a location row in an update of its own; false when SQLite refused
// the insert (the commit that ends the update may still give it up).
bool addLocationInAnUpdate(MediaDatabase &database, const QString &location)
{
    // NULL as the id lets SQLite choose the location_id, so repeated calls never clash.
    database.beginUpdate();
    const int inserted = SqliteTest::run(
            database.db(), QStringLiteral("INSERT INTO media_location VALUES (NULL, ?1);"),
            { location });
    // The result is taken before endUpdate(), so a commit that gives up afterwards does not change
    // it; lostTransactions() and writeFailed show that instead.
    database.endUpdate();
    return inserted == SQLITE_OK;
}

// The commit that another program's read holds up gives up, and says so.
void expectCommitGivenUp()
{
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                                 "^Another program holds the media database .*: what was "
                                 "written since its last commit is not saved")));
}

// Opens a new read-only connection for each call, so the count shows only what is committed in the
// file, not what MediaDatabase still holds in its transaction.
QVariant locationCount(const QString &file, const QString &location)
{
    Connection other(file, SQLITE_OPEN_READONLY);
    return SqliteTest::value(other.db(),
                             QStringLiteral("SELECT COUNT(*) FROM media_location WHERE location "
                                            "= ?1;"),
                             { location });
}

} // namespace

// While the player runs, a commit waits for as long as another program
// reads: what it holds reaches the file once the reader lets go.
void TestMediaDatabase::readerLettingGoLetsTheCommitThrough()
{
    // With no limit on busy waits, the commit simply waits out the 3-second reader.
    MediaDatabase database(databaseFile());
    QVERIFY(database.open());
    QProcess reader;
    QVERIFY(startReader(reader, databaseFile(), 3));
    QSignalSpy failed(&database, &MediaDatabase::writeFailed);

    // The update ends while the reader still holds its transaction, so this call returns only
    // after the reader has let go.
    QVERIFY(addLocationInAnUpdate(database, QStringLiteral("/a/")));

    // The reader writes "done" once it has finished.
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.readAll().trimmed(), QByteArray("done"));
    QCOMPARE(database.lostTransactions(), quint64(0));
    QCOMPARE(locationCount(databaseFile(), QStringLiteral("/a/")), QVariant(qint64(1)));
    // Lets any writeFailed emission posted to the event loop arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 0);
}

// At quit a commit waits a bounded time for another program that reads the
// library, then gives up: what the transaction held is rolled back, the
// reader keeps reading what was committed before, and writes after it do not
// wait again. Without the bound the commit would wait for the reader to end
// (60 s), and the row would be in the file. Every loss is told, and the
// first save that writes after them says that they are over.
void TestMediaDatabase::commitGivesUpOnAReaderAtQuit()
{
    // "/committed/" is written before any reader starts; it must be the one row that reaches the
    // file.
    MediaDatabase database(databaseFile());
    QVERIFY(database.open());
    QVERIFY(addLocationInAnUpdate(database, QStringLiteral("/committed/")));

    QProcess reader;
    QVERIFY(startReader(reader, databaseFile(), 60));
    QSignalSpy failed(&database, &MediaDatabase::writeFailed);
    QSignalSpy storedAgain(&database, &MediaDatabase::writesStoredAgain);
    // Busy waits are capped at 500 from here on. The scope guard puts the cap back to -1 on any
    // return, including an early return from a failed QCOMPARE, so later tests are not affected.
    MediaDatabase::limitBusyWaits(500);
    const auto unlimited = qScopeGuard([] { MediaDatabase::limitBusyWaits(-1); });

    // Each pass loses one transaction. After endUpdate() nothing is open and SQLite is back in
    // autocommit mode (1), so the lost write was rolled back, not left pending.
    for (const char *location : { "/first/", "/second/" }) {
        expectCommitGivenUp();
        QVERIFY(addLocationInAnUpdate(database, QLatin1String(location)));
        QVERIFY(!database.inTransaction());
        QCOMPARE(sqlite3_get_autocommit(database.db()), 1);
        // Nothing written, so nothing that went through.
        database.beginUpdate();
        database.endUpdate();
    }
    // Still reading.
    QCOMPARE(reader.state(), QProcess::Running);
    QCOMPARE(database.lostTransactions(), quint64(2));
    // writeFailed is checked with QTRY, so emissions delivered through the event loop are waited
    // for. Both carry WriteProblemBusy as their first argument.
    QTRY_COMPARE(failed.count(), 2);
    for (const QList<QVariant> &problem : std::as_const(failed))
        QCOMPARE(problem.at(0).toInt(), int(MediaDatabase::WriteProblemBusy));

    // A line on its input makes the reader end before its 60 s.
    reader.write("\n");
    QVERIFY(reader.waitForFinished(30000));
    // Neither lost row is in the file; the row committed before the reader started is.
    for (const char *location : { "/first/", "/second/" })
        QCOMPARE(locationCount(databaseFile(), QLatin1String(location)), QVariant(qint64(0)));
    QCOMPARE(locationCount(databaseFile(), QStringLiteral("/committed/")), QVariant(qint64(1)));

    // Once the reader has let go, the next save goes through.
    QVERIFY(addLocationInAnUpdate(database, QStringLiteral("/later/")));
    QCOMPARE(locationCount(databaseFile(), QStringLiteral("/later/")), QVariant(qint64(1)));
    QCOMPARE(database.lostTransactions(), quint64(2));
    QTRY_COMPARE(storedAgain.count(), 1);
    QCOMPARE(failed.count(), 2);

    // A second reader shows that a later loss counts again: lostTransactions goes to 3 and
    // writeFailed to 3. writesStoredAgain stays at 1 because nothing has been saved since.
    QProcess another;
    QVERIFY(startReader(another, databaseFile(), 60));
    expectCommitGivenUp();
    QVERIFY(addLocationInAnUpdate(database, QStringLiteral("/third/")));
    QCOMPARE(database.lostTransactions(), quint64(3));
    QTRY_COMPARE(failed.count(), 3);
    QCOMPARE(failed.at(2).at(0).toInt(), int(MediaDatabase::WriteProblemBusy));
    QCOMPARE(storedAgain.count(), 1);
    another.write("\n");
    QVERIFY(another.waitForFinished(30000));
}

// Each row runs fileexists or direxists on one argument and gives the integer it must return.
void TestMediaDatabase::sqlFunctions_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("expected");

    const QString fileExists = QStringLiteral("SELECT fileexists(?1);");
    const QString dirExists = QStringLiteral("SELECT direxists(?1);");
    QTest::newRow("existing file") << fileExists << QVariant(QStringLiteral("FILE")) << 1;
    QTest::newRow("missing file") << fileExists << QVariant(QStringLiteral("MISSING")) << 0;
    // SQL function names are matched regardless of case.
    QTest::newRow("upper case") << QStringLiteral("SELECT FILEEXISTS(?1);")
                                << QVariant(QStringLiteral("FILE")) << 1;
    // The empty text, the integer, NULL and the blob all give 0. The blob is mapped to the same
    // path as "FILE" in sqlFunctions and still gives 0, so only text arguments are taken as paths.
    QTest::newRow("empty text") << fileExists << QVariant(QString(QLatin1String(""))) << 0;
    QTest::newRow("integer") << fileExists << QVariant(qint64(1)) << 0;
    QTest::newRow("null") << fileExists << QVariant() << 0;
    QTest::newRow("blob naming a file") << fileExists << QVariant(QByteArray("FILE")) << 0;
    QTest::newRow("existing directory") << dirExists << QVariant(QStringLiteral("DIR")) << 1;
    QTest::newRow("directory upper case")
            << QStringLiteral("SELECT DIREXISTS(?1);") << QVariant(QStringLiteral("DIR")) << 1;
    QTest::newRow("file is no directory") << dirExists << QVariant(QStringLiteral("FILE")) << 0;
    QTest::newRow("missing directory") << dirExists << QVariant(QStringLiteral("MISSING")) << 0;
    QTest::newRow("directory as integer") << dirExists << QVariant(qint64(0)) << 0;
}

void TestMediaDatabase::sqlFunctions()
{
    QFETCH(QString, sql);
    QFETCH(QVariant, argument);
    QFETCH(int, expected);

    // The only file on disk is music/song.mp3, and music is the only directory.
    const QString existingFile = path(QStringLiteral("music/song.mp3"));
    QVERIFY(VelloraTest::writeFile(existingFile, "ID3"));
    const QHash<QString, QString> names = {
        { QStringLiteral("FILE"), existingFile },
        { QStringLiteral("DIR"), path(QStringLiteral("music")) },
        { QStringLiteral("MISSING"), path(QStringLiteral("nothing/here.mp3")) },
    };
    // Text that is a key of names becomes the path it maps to; other text, such as "", is passed
    // unchanged. A blob becomes the UTF-8 bytes of its key's path, so its type stays blob.
    if (argument.typeId() == QMetaType::QString && names.contains(argument.toString()))
        argument = names.value(argument.toString());
    else if (argument.typeId() == QMetaType::QByteArray)
        argument = names.value(QString::fromUtf8(argument.toByteArray())).toUtf8();

    MediaDatabase database(databaseFile());
    database.open();
    // The function's result arrives as a 64-bit integer, so expected is widened for the
    // comparison.
    QCOMPARE(SqliteTest::value(database.db(), sql, { argument }), QVariant(qint64(expected)));
}

// Sets up locations and media whose files exist or not, then checks what compactDB() keeps and
// what it removes.
void TestMediaDatabase::compactRemovesWhatIsGoneAndKeepsStreams()
{
    const QString music = path(QStringLiteral("music/"));
    const QString empty = path(QStringLiteral("empty/"));
    QVERIFY(VelloraTest::writeFile(music + QStringLiteral("present.mp3"), "ID3"));
    QVERIFY(QDir().mkpath(empty));

    MediaDatabase database(databaseFile());
    database.open();
    sqlite3 *db = database.db();
    // Location ids are given by position: 1 music (exists), 2 gone (no folder), 3 http, 4 https
    // with a port, 5 empty (exists, holds no file).
    const QVariantList locations = { music, path(QStringLiteral("gone/")),
                                     QStringLiteral("http://radio.example/"),
                                     QStringLiteral("https://radio.example:8000/"), empty };
    for (int i = 0; i < locations.size(); ++i) {
        QCOMPARE(SqliteTest::run(db, QStringLiteral("INSERT INTO media_location VALUES (?1, ?2);"),
                                 { i + 1, locations.at(i) }),
                 SQLITE_OK);
    }
    // Media rows are media_id, location_id and filename: 1 a present file, 2 a missing file in an
    // existing folder, 3 a file in a missing folder, 4 and 5 streams, 6 a location id with no
    // location row.
    const QList<QVariantList> media = {
        { 1, 1, QStringLiteral("present.mp3") }, { 2, 1, QStringLiteral("missing.mp3") },
        { 3, 2, QStringLiteral("gone.mp3") },    { 4, 3, QStringLiteral("stream.mp3") },
        { 5, 4, QStringLiteral("live") },        { 6, 99, QStringLiteral("nowhere.mp3") },
    };
    for (const QVariantList &row : media) {
        QCOMPARE(SqliteTest::run(db,
                                 QStringLiteral("INSERT INTO media (media_id, hash, location_id, "
                                                "filename) VALUES (?1, 1, ?2, ?3);"),
                                 row),
                 SQLITE_OK);
        // Each media row gets one extended-metadata row, so removing a media row can be seen in
        // media_metadata_ext as well.
        QCOMPARE(SqliteTest::run(db,
                                 QStringLiteral("INSERT INTO media_metadata_ext VALUES (?1, "
                                                "'TITLE', 'x');"),
                                 { row.first() }),
                 SQLITE_OK);
    }

    QStringList events;
    QObject listener; // goes first, and its connections with it
    connect(&database, &MediaDatabase::finalizingStatements, &listener,
            [&events] { events << QStringLiteral("finalizing"); });
    connect(&database, &MediaDatabase::preparingStatements, &listener,
            [&events] { events << QStringLiteral("preparing"); });
    connect(&database, &MediaDatabase::databaseCompacted, &listener,
            [&events] { events << QStringLiteral("compacted"); });
    // Free pages that only a VACUUM gives back.
    QCOMPARE(SqliteTest::exec(db,
                              QStringLiteral("CREATE TABLE filler (x); INSERT INTO filler "
                                             "VALUES (zeroblob(200000)); DROP TABLE "
                                             "filler;")),
             SQLITE_OK);
    QVERIFY(SqliteTest::value(db, QStringLiteral("PRAGMA freelist_count;")).toInt() > 0);

    database.compactDB();

    // A freelist count of 0 shows that compactDB() ran a VACUUM.
    QCOMPARE(SqliteTest::value(db, QStringLiteral("PRAGMA freelist_count;")).toInt(), 0);
    // The VACUUM's own attached copy is allowed for its length only; the
    // connection still attaches nothing and keeps its schema safe.
    QVERIFY(SqliteTest::exec(db, QStringLiteral("ATTACH DATABASE ':memory:' AS other;"))
            != SQLITE_OK);
    QVERIFY(SqliteTest::exec(db,
                             QStringLiteral("PRAGMA writable_schema = ON; UPDATE "
                                            "sqlite_master SET sql = sql;"))
            != SQLITE_OK);
    // Resets writable_schema whatever the previous statement did, so later statements run with it
    // off.
    SqliteTest::exec(db, QStringLiteral("PRAGMA writable_schema = OFF;"));

    // Statements are finalized before the compaction and prepared again afterwards, and
    // databaseCompacted comes last.
    QCOMPARE(events,
             QStringList({ QStringLiteral("finalizing"), QStringLiteral("preparing"),
                           QStringLiteral("compacted") }));
    // The connection handle is unchanged, and the media-loading statement has been prepared again
    // on it.
    QCOMPARE(database.db(), db);
    QVERIFY(database.stmtLoadMedia());
    // Kept: 1 (its file exists), 4 and 5 (streams are not checked on disk). Removed: 2 (file
    // missing), 3 (folder missing) and 6 (no location row).
    QCOMPARE(SqliteTest::column(db, QStringLiteral("SELECT media_id FROM media ORDER BY 1;")),
             QVariantList({ qint64(1), qint64(4), qint64(5) }));
    // The metadata rows follow their media rows: the same ids 1, 4 and 5 remain.
    QCOMPARE(SqliteTest::column(db,
                                QStringLiteral("SELECT media_id FROM media_metadata_ext ORDER BY "
                                               "1;")),
             QVariantList({ qint64(1), qint64(4), qint64(5) }));
    // Location 2 is gone because its folder is missing. Location 5 stays although no media refers
    // to it, because its folder exists.
    QCOMPARE(SqliteTest::column(db,
                                QStringLiteral("SELECT location_id FROM media_location ORDER BY "
                                               "1;")),
             QVariantList({ qint64(1), qint64(3), qint64(4), qint64(5) }));
}

// Transaction depth before compactDB(), and the transaction commands compactDB() must issue at
// that depth.
void TestMediaDatabase::compactInsideTransaction_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("commands");

    // The outermost level is committed for the compaction and opened again.
    QTest::newRow("depth 1") << 1
                             << QStringList(
                                        { QStringLiteral("COMMIT;"), QStringLiteral("BEGIN;") });
    // An inner level commits nothing; the compaction runs inside the caller's
    // transaction.
    QTest::newRow("depth 2") << 2 << QStringList();
}

// Checks which transaction commands compactDB() sends at each depth and that the caller's levels
// are intact afterwards.
void TestMediaDatabase::compactInsideTransaction()
{
    QFETCH(int, depth);
    QFETCH(QStringList, commands);

    MediaDatabase database(databaseFile());
    database.open();
    for (int i = 0; i < depth; ++i)
        database.beginUpdate();

    // The trace records only what is sent on the database's connection from here on, so the BEGIN
    // made by beginUpdate() above is not in it.
    SqliteTest::Trace trace(database.db());
    database.compactDB();

    QCOMPARE(trace.transactionCommands(), commands);
    // The depth is unchanged and SQLite still has a transaction open (autocommit 0), so the
    // caller's levels can still be ended normally.
    QCOMPARE(database.transactionDepth(), depth);
    QVERIFY(database.inTransaction());
    QCOMPARE(sqlite3_get_autocommit(database.db()), 0);

    trace.clear();
    // Ending every level sends exactly one COMMIT, from the outermost endUpdate(); the inner
    // levels send nothing.
    for (int i = 0; i < depth; ++i)
        database.endUpdate();
    QCOMPARE(trace.transactionCommands(), QStringList({ QStringLiteral("COMMIT;") }));
    QCOMPARE(sqlite3_get_autocommit(database.db()), 1);
}

// flush(false) commits the one open level without compacting; flush(true) compacts even when no
// level is open.
void TestMediaDatabase::flushEndsOneLevel()
{
    MediaDatabase database(databaseFile());
    database.open();
    database.beginUpdate();
    QCOMPARE(SqliteTest::exec(database.db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/a/');")),
             SQLITE_OK);

    QSignalSpy compacted(&database, &MediaDatabase::databaseCompacted);
    database.flush(false);
    QCOMPARE(compacted.count(), 0);
    QCOMPARE(database.transactionDepth(), 0);
    QVERIFY(!database.inTransaction());
    QCOMPARE(sqlite3_get_autocommit(database.db()), 1);

    // A separate connection sees "/a/", so the row is committed in the file, not only visible
    // inside the database's own connection.
    Connection other(databaseFile());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT location FROM media_location;")),
             QVariant(QStringLiteral("/a/")));

    database.flush(true);
    QCOMPARE(compacted.count(), 1);
}

namespace {

// The folders in the file, as another connection reads them: what was
// committed.
int committedLocations(const Connection &other)
{
    return SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM media_location;"))
            .toInt();
}

} // namespace

// Asked for inside an open update, the commit comes at the next turn of the
// event loop, and the update stays open; outside one, nothing is asked for.
void TestMediaDatabase::requestedCommitMadeAtTheNextTurn()
{
    MediaDatabase database(databaseFile());
    QVERIFY(database.open());
    const Connection other(databaseFile());
    const auto committed = [&other] { return committedLocations(other); };
    // With no update open, requestCommit() records nothing, so there is no request to take.
    database.requestCommit();
    QVERIFY(!database.takeCommitRequest());

    // Two levels are opened and one ended, leaving depth 1 with the row not yet committed.
    database.beginUpdate();
    database.beginUpdate();
    QCOMPARE(SqliteTest::exec(database.db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/a/');")),
             SQLITE_OK);
    database.endUpdate();
    database.requestCommit();
    // requestCommit() returns without committing; another connection still sees no row.
    QCOMPARE(committed(), 0);
    // QTRY polls and runs the event loop in between, so the commit made at a later turn of the
    // loop becomes visible.
    QTRY_COMPARE_WITH_TIMEOUT(committed(), 1, 30000);
    // The commit keeps the caller's level open at depth 1, and the request has been used up.
    QCOMPARE(database.transactionDepth(), 1);
    QVERIFY(database.inTransaction());
    QVERIFY(!database.takeCommitRequest());
    database.endUpdate();
    QVERIFY(!database.inTransaction());
}

// While a writer holds the requests, the commit is left to it: it takes the
// request at a point of its own, or the database's thread commits once the
// last hold ends. A reader's hold that ends tells the writes put off.
void TestMediaDatabase::heldCommitRequestWaitsForItsHolder()
{
    // Checks that a writer's hold keeps the database from committing on its own, and that a
    // reader's hold inside it only affects what readerHoldsCommits and readerHoldsReleased report.
    MediaDatabase database(databaseFile());
    QVERIFY(database.open());
    const Connection other(databaseFile());
    const auto committed = [&other] { return committedLocations(other); };
    QSignalSpy readersReleased(&database, &MediaDatabase::readerHoldsReleased);
    database.beginUpdate();
    QCOMPARE(SqliteTest::exec(database.db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/a/');")),
             SQLITE_OK);
    {
        // While this hold exists, a request is not acted on by the event loop: 300 ms with events
        // running still leaves the row uncommitted.
        const MediaDatabase::CommitHold writer(&database);
        database.requestCommit();
        QTest::qWait(300);
        QCOMPARE(committed(), 0);
        // The holder takes the request and commits through commitPendingUpdates(), and "/a/" is
        // then in the file.
        QVERIFY(database.takeCommitRequest());
        QVERIFY(database.commitPendingUpdates());
        QCOMPARE(committed(), 1);

        QCOMPARE(SqliteTest::exec(database.db(),
                                  QStringLiteral("INSERT INTO media_location VALUES (2, '/b/');")),
                 SQLITE_OK);
        {
            // A nested reader hold: while it exists readerHoldsCommits() is true; once it ends the
            // flag is false and readerHoldsReleased fires once.
            const MediaDatabase::CommitHold reader(&database, MediaDatabase::CommitHold::Reader);
            database.requestCommit();
            QVERIFY(database.readerHoldsCommits());
        }
        QVERIFY(!database.readerHoldsCommits());
        QTRY_COMPARE(readersReleased.size(), 1);
        // The writer's hold is still there.
        QTest::qWait(300);
        QCOMPARE(committed(), 1);
    }
    // Once the last hold ends, the database commits "/b/" by itself. readerHoldsReleased is not
    // emitted again for the writer's hold.
    QTRY_COMPARE_WITH_TIMEOUT(committed(), 2, 30000);
    QCOMPARE(readersReleased.size(), 1);
    // The update level stays open after that commit and must still be ended.
    QVERIFY(database.inTransaction());
    database.endUpdate();
}

void TestMediaDatabase::closingCommitsTheOpenLevel()
{
    auto database = std::make_unique<MediaDatabase>(databaseFile());
    database->open();
    database->beginUpdate();
    QCOMPARE(SqliteTest::exec(database->db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/a/');")),
             SQLITE_OK);
    // Destroying the database while one level is open commits it: the other connection reads
    // "/a/".
    database.reset();

    Connection other(databaseFile());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT location FROM media_location;")),
             QVariant(QStringLiteral("/a/")));
}

// recreateDatabase() replaces the library with an empty version-8 one and prepares the statements
// on the new handle.
void TestMediaDatabase::recreateDatabaseStartsEmpty()
{
    MediaDatabase database(databaseFile());
    database.open();
    QCOMPARE(SqliteTest::exec(database.db(),
                              QStringLiteral("INSERT INTO media_location VALUES (1, '/a/'); "
                                             "INSERT INTO media (media_id, location_id, filename) "
                                             "VALUES (1, 1, 'x.mp3');")),
             SQLITE_OK);

    QStringList events;
    QObject listener; // goes first, and its connections with it
    sqlite3 *prepared = nullptr;
    connect(&database, &MediaDatabase::finalizingStatements, &listener,
            [&events] { events << QStringLiteral("finalizing"); });
    connect(&database, &MediaDatabase::preparingStatements, &listener, [&](sqlite3 *db) {
        events << QStringLiteral("preparing");
        prepared = db;
    });

    // Statements are finalized before the file is replaced. preparingStatements carries the handle
    // that db() returns afterwards.
    database.recreateDatabase();

    QCOMPARE(events, QStringList({ QStringLiteral("finalizing"), QStringLiteral("preparing") }));
    QVERIFY(database.db());
    QCOMPARE(prepared, database.db());
    QCOMPARE(userVersion(database.db()), QStringLiteral("8"));
    QCOMPARE(SqliteTest::value(database.db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(0)));
    QCOMPARE(SqliteTest::value(database.db(),
                               QStringLiteral("SELECT COUNT(*) FROM media_location;")),
             QVariant(qint64(0)));
    // A reset asked for by the user keeps nothing aside.
    QVERIFY(asideFiles().isEmpty());
}

void TestMediaDatabase::pragmas()
{
    MediaDatabase database(databaseFile());
    QVERIFY(database.pragma(QStringLiteral("user_version")).isNull());
    database.open();

    QCOMPARE(database.pragma(QStringLiteral("user_version")), QStringLiteral("8"));
    QVERIFY(database.pragma(QStringLiteral("no_such_pragma")).isNull());

    database.setPragma(QStringLiteral("cache_size"), QStringLiteral("1234"));
    QCOMPARE(database.pragma(QStringLiteral("cache_size")), QStringLiteral("1234"));

    QTest::ignoreMessage(QtDebugMsg, "PRAGMA no_such_pragma = <undefined>;");
    database.dumpPragma(QStringLiteral("no_such_pragma"));
    QTest::ignoreMessage(QtDebugMsg, "PRAGMA journal_mode = truncate;");
    database.dumpPragma(QStringLiteral("journal_mode"));

    QTest::ignoreMessage(
            QtDebugMsg,
            QByteArray("sqlite3_threadsafe: " + QByteArray::number(sqlite3_threadsafe()))
                    .constData());
    QTest::ignoreMessage(QtDebugMsg, "PRAGMA auto_vacuum = 0;");
    QTest::ignoreMessage(QtDebugMsg, "PRAGMA temp_store_directory = <undefined>;");
    QTest::ignoreMessage(QtDebugMsg, "PRAGMA mmap_size = 268435456;");
    database.dumpPragmas();
}

// The test class is declared in this source file, so its moc output is included right after, at
// the end of the file.
VELLORA_TEST_MAIN(TestMediaDatabase)
#include "tst_mediadatabase.moc"
