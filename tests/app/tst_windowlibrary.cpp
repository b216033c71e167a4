// The library's file in the real program on a private X display: a library
// that cannot be made (a read-only folder or file, a full disk) ends the
// program with exit code 1 and its message, saving nothing; another program
// that reads the library does not keep the program from quitting; a library
// of a newer version is kept aside and the window says where; a disk that
// fills during the first scan stops it where it last committed, the window
// says so, and the next scan with room goes on from there; a disk that
// fills while the program runs keeps the save at quit from the library, and
// the program says so and ends with exit code 1.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <sqlite3.h>

#include <memory>

using namespace VelloraTest;

namespace {

// Where the program keeps its settings and its library in the test's home.
QString configFolder()
{
    return QDir::homePath() + QStringLiteral("/.config/Morvane Softworks/vellora");
}

QString libraryFile()
{
    return configFolder() + QStringLiteral("/vellora.sqlite3");
}

// Fills the disk and keeps it full. What the program was writing as the
// disk filled gives room back when it ends (a transaction's journal is
// emptied at its commit, a settings file written anew frees the old one),
// and a save at quit would find that room: once the folder has held still
// for a second, that room is taken too. Says how much it took back, so a
// log shows how often that happens.
bool fillAndKeepFull(SmallDisk &disk, const QString &folder)
{
    if (!disk.fill())
        return false;
    const auto state = [&folder] {
        QStringList files;
        const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo &info : infos) {
            files << QStringLiteral("%1 %2 %3")
                             .arg(info.fileName(), QString::number(info.size()),
                                  QString::number(info.lastModified().toMSecsSinceEpoch()));
        }
        return files;
    };
    QStringList last = state();
    QElapsedTimer still;
    still.start();
    QElapsedTimer waited;
    waited.start();
    while (still.elapsed() < 1000 && waited.elapsed() < 30000) {
        QTest::qWait(100);
        const QStringList now = state();
        if (now != last) {
            last = now;
            still.restart();
        }
    }
    const QString late = QStringLiteral("filler-late");
    const bool full = disk.fill(late);
    const qint64 taken = QFileInfo(folder + QLatin1Char('/') + late).size();
    if (taken > 0)
        qInfo("The disk had %lld bytes again after it was filled", taken);
    return full;
}

// The files of a folder with their contents.
QMap<QString, QByteArray> folderContents(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        contents.insert(name, readFile(folder + QLatin1Char('/') + name));
    return contents;
}

// The first column of the first row, through a connection that may write:
// it plays back a journal that a full disk left, as the program's next start
// does. Empty when the file cannot be read.
QVariant queryLibrary(const QString &sql)
{
    sqlite3 *db = nullptr;
    QVariant value;
    if (sqlite3_open_v2(libraryFile().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_type(statement, 0) == SQLITE_INTEGER
                    ? QVariant(sqlite3_column_int64(statement, 0))
                    : QVariant(QString::fromUtf8(
                            reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

const int firstSongs = 300;
const int manyFiles = 2000;

} // namespace

class TestWindowLibrary : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsWhenTheLibraryCannotBeMade_data();
    void endsWhenTheLibraryCannotBeMade();
    void quitsWhileAnotherProgramReads();
    void saysWhereANewerLibraryWasKept();
    void fullDiskStopsTheScanAndSaysSo();
    void fullDiskAtQuitSaysSoAndEndsWithAnError();

private:
    bool waitForWindow(std::unique_ptr<X11Window> &window);
};

void TestWindowLibrary::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(QDir().mkpath(musicFolder()));
    for (const QString &file : playerFixtureFiles) {
        QVERIFY(QFile::copy(QStringLiteral(VELLORA_FIXTURES_DIR "/") + file,
                            musicFolder() + QFileInfo(file).fileName()));
    }
    expectedTracks_ = int(playerFixtureFiles.size());
}

bool TestWindowLibrary::waitForWindow(std::unique_ptr<X11Window> &window)
{
    window = std::make_unique<X11Window>("Vellora", [](int ms) { QTest::qWait(ms); });
    if (!window->isFound())
        return false;
    window->focus();
    return true;
}

void TestWindowLibrary::endsWhenTheLibraryCannotBeMade_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only folder") << QStringLiteral("read-only folder");
    QTest::newRow("read-only file") << QStringLiteral("read-only file");
    QTest::newRow("full disk") << QStringLiteral("full disk");
}

// The program says why and ends through its own exit with exit code 1: no
// abort, no core dump, and nothing saved.
void TestWindowLibrary::endsWhenTheLibraryCannotBeMade()
{
    QFETCH(QString, kind);
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<ReadOnlyFile> readOnly;
    if (kind == QLatin1String("read-only file")) {
        // A library of the program's own, from a start that ran.
        QProcess first;
        QVERIFY2(!startAndWaitForListing(first).isEmpty(), qPrintable(output_));
        quit(first);
        readOnly = std::make_unique<ReadOnlyFile>(libraryFile());
        QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
    } else {
        const bool full = kind == QLatin1String("full disk");
        disk = std::make_unique<SmallDisk>(configFolder(), 64 * 1024, !full);
        QVERIFY2(disk->isMounted(), qPrintable(disk->errorString()));
        if (full)
            QVERIFY(disk->fill());
    }
    const QMap<QString, QByteArray> before = folderContents(configFolder());

    QProcess player;
    QVERIFY(start(player));
    QVERIFY2(player.waitForFinished(Timeout), qPrintable(output_));
    output_ += QString::fromUtf8(player.readAll());
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 1);
    QVERIFY2(output_.contains(QStringLiteral("Could not create database. Please check R/W "
                                             "permissions and free space: ")
                              + libraryFile()),
             qPrintable(output_));
    QVERIFY2(output_.contains(QStringLiteral("Exiting with exit code: 1")), qPrintable(output_));
    QVERIFY2(!output_.contains(QStringLiteral("Saving all playlists and states.")),
             qPrintable(output_));
    QVERIFY2(scriptMessage().isEmpty(), qPrintable(scriptMessage()));
    QCOMPARE(folderContents(configFolder()), before);
}

// Another program holds a read transaction on the library (a backup tool,
// the sqlite3 shell at its prompt): the program quits all the same, giving
// up the save it cannot make, and says so; what was committed stays, and the
// next start runs and saves as usual.
void TestWindowLibrary::quitsWhileAnotherProgramReads()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));

    QProcess reader;
    reader.start(helperProgram(QStringLiteral("libraryreaderprobe")),
                 { libraryFile(), QStringLiteral("300") });
    QVERIFY(reader.waitForStarted(Timeout));
    QVERIFY(reader.waitForReadyRead(Timeout));
    QCOMPARE(reader.readLine().trimmed(), QByteArray("reading"));

    player.terminate();
    // Without a bound the save would wait for the reader, five minutes.
    QVERIFY2(player.waitForFinished(Timeout), qPrintable(output_));
    output_ += QString::fromUtf8(player.readAll());
    QCOMPARE(reader.state(), QProcess::Running);
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    QVERIFY2(output_.contains(QStringLiteral("Another program holds the media database ")
                              + libraryFile()),
             qPrintable(output_));
    QVERIFY2(output_.contains(QStringLiteral("Exiting with exit code: 0")), qPrintable(output_));

    reader.write("\n");
    QVERIFY(reader.waitForFinished(Timeout));
    QCOMPARE(queryLibrary(QStringLiteral("PRAGMA integrity_check;")),
             QVariant(QStringLiteral("ok")));
    QCOMPARE(queryLibrary(QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(expectedTracks_)));

    QProcess next;
    QVERIFY2(!startAndWaitForListing(next).isEmpty(), qPrintable(output_));
    quit(next);
}

// The library of a newer version of the player is kept aside whole, and the
// window names the file it was kept as and says that a newer version can
// still read it.
void TestWindowLibrary::saysWhereANewerLibraryWasKept()
{
    if (!QFileInfo::exists(libraryFile())) {
        QProcess first;
        QVERIFY2(!startAndWaitForListing(first).isEmpty(), qPrintable(output_));
        quit(first);
    }
    QCOMPARE(queryLibrary(QStringLiteral("PRAGMA user_version = 9;")), QVariant());
    QCOMPARE(queryLibrary(QStringLiteral("PRAGMA user_version;")), QVariant(qint64(9)));
    const QByteArray newer = readFile(libraryFile());

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    const QStringList aside =
            QDir(configFolder())
                    .entryList({ QStringLiteral("vellora.sqlite3.newer-*") }, QDir::Files);
    QCOMPARE(aside.size(), 1);
    const QString keptFile = configFolder() + QLatin1Char('/') + aside.first();
    QCOMPARE(readFile(keptFile), newer);

    std::unique_ptr<X11Window> window;
    QVERIFY(waitForWindow(window));
    QVERIFY(waitForItem(*window, QStringLiteral("messageBox")));
    QCOMPARE(itemText(QStringLiteral("messageTitle")),
             QStringLiteral("Your library was kept aside"));
    const QString text = itemText(QStringLiteral("messageText"));
    QVERIFY2(text.contains(keptFile), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("a newer version of the player can still read it")),
             qPrintable(text));

    window->click(item(QStringLiteral("messageOk")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(*window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
    quit(player);
    QVERIFY(QFile::remove(keptFile));
}

// A scan of many new files, with the library on a disk that fills up
// midway: the library stays as its last commit left it, every track listed
// names its own file, and the window says that the disk is full. With room
// again, the next start's scan goes on from there.
void TestWindowLibrary::fullDiskStopsTheScanAndSaysSo()
{
    const QString many = musicFolder() + QStringLiteral("many/");
    const QByteArray song = readFile(QStringLiteral(VELLORA_FIXTURES_DIR "/audio/mp3-id3v1.mp3"));
    QVERIFY(!song.isEmpty());
    const auto addSongs = [&](int first, int end) {
        for (int i = first; i < end; ++i) {
            if (!writeFile(many + QString::asprintf("song %05d.mp3", i), song))
                return false;
        }
        return true;
    };
    // The songs go again whatever happens here, or the next functions would
    // find them in the collection.
    const int tracksBefore = expectedTracks_;
    const auto removeSongs = qScopeGuard([&] {
        QDir(many).removeRecursively();
        expectedTracks_ = tracksBefore;
    });
    // A library of its own, on a disk of 1 MB, which holds the first few
    // hundred songs: however many files a commit holds, some were committed
    // before the disk fills.
    SmallDisk disk(configFolder(), 1024 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    QVERIFY(addSongs(0, firstSongs));
    expectedTracks_ += firstSongs;
    {
        QProcess first;
        QVERIFY2(!startAndWaitForListing(first).isEmpty(), qPrintable(output_));
        quit(first);
    }
    QVERIFY(addSongs(firstSongs, manyFiles));

    QProcess player;
    QVERIFY(start(player));
    QTRY_VERIFY2_WITH_TIMEOUT(output_.contains(QStringLiteral("The window is drawn")),
                              qPrintable(output_), Timeout);
    std::unique_ptr<X11Window> window;
    QVERIFY(waitForWindow(window));
    QVERIFY(waitForItem(*window, QStringLiteral("messageBox")));
    QCOMPARE(itemText(QStringLiteral("messageTitle")), QStringLiteral("Cannot save the library"));
    const QString text = itemText(QStringLiteral("messageText"));
    QVERIFY2(text.contains(libraryFile()) && text.contains(QStringLiteral("is full")),
             qPrintable(text));
    window->click(item(QStringLiteral("messageOk")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(*window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
    quit(player);
    // The writes that fail after it, on the disk that is still full, are
    // not told again.
    QCOMPARE(output_.count(QStringLiteral("Message shown")), 1);

    // Fewer than all files made it. The collection's rows are those of a
    // commit: the new files come between the old ones, so their rows wait
    // for the end of the scan (a failed commit), unless the scan stopped
    // first. Either way every row names a media row of its own, and no
    // media is listed twice.
    QCOMPARE(queryLibrary(QStringLiteral("PRAGMA integrity_check;")),
             QVariant(QStringLiteral("ok")));
    const qint64 stored = queryLibrary(QStringLiteral("SELECT COUNT(*) FROM media;")).toLongLong();
    QVERIFY2(stored >= expectedTracks_ && stored < expectedTracks_ - firstSongs + manyFiles,
             qPrintable(QString::number(stored)));
    const qint64 rows = queryLibrary(QStringLiteral("SELECT COUNT(*) FROM playlist;")).toLongLong();
    QVERIFY2(rows >= expectedTracks_ && rows <= stored, qPrintable(QString::number(rows)));
    QCOMPARE(queryLibrary(QStringLiteral("SELECT COUNT(*) FROM playlist LEFT JOIN media ON "
                                         "playlist.media_id = media.media_id WHERE "
                                         "media.media_id IS NULL;")),
             QVariant(qint64(0)));
    QCOMPARE(queryLibrary(QStringLiteral("SELECT COUNT(DISTINCT media_id) FROM playlist;")),
             QVariant(rows));
    // Each row names its own file: the rows follow the files' paths.
    QCOMPARE(queryLibrary(QStringLiteral(
                     "SELECT COUNT(*) FROM (SELECT path, LAG(path) OVER (ORDER BY idx) AS "
                     "previous FROM (SELECT idx, location || filename AS path FROM playlist JOIN "
                     "media ON playlist.media_id = media.media_id JOIN media_location ON "
                     "media.location_id = media_location.location_id)) WHERE path <= previous;")),
             QVariant(qint64(0)));

    QVERIFY2(disk.resize(64 * 1024 * 1024), qPrintable(disk.errorString()));
    expectedTracks_ += manyFiles - firstSongs;
    QProcess next;
    QVERIFY2(!startAndWaitForListing(next).isEmpty(), qPrintable(output_));
    QVERIFY2(!output_.contains(QStringLiteral("Message shown")), qPrintable(output_));
    quit(next);
    QCOMPARE(queryLibrary(QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(expectedTracks_)));
    QCOMPARE(queryLibrary(QStringLiteral("SELECT COUNT(DISTINCT media_id) FROM playlist;")),
             QVariant(qint64(expectedTracks_)));
}

// The disk fills while the program runs: the save at quit does not reach
// the library. The log names the file and the full disk, the window says
// nothing of a scan, and the program ends with exit code 1. The library
// stays as the last quit left it, and the next start with room runs and
// quits as usual.
void TestWindowLibrary::fullDiskAtQuitSaysSoAndEndsWithAnError()
{
    SmallDisk disk(configFolder(), 4 * 1024 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    {
        QProcess first;
        QVERIFY2(!startAndWaitForListing(first).isEmpty(), qPrintable(output_));
        quit(first);
    }
    const QString savedQuery = QStringLiteral(
            "SELECT (SELECT group_concat(playlist_id || ':' || display_name, ',') FROM "
            "playlists) || ' ' || (SELECT group_concat(state_id || ':' || state_value, ',') "
            "FROM session_states);");
    const QVariant saved = queryLibrary(savedQuery);
    QVERIFY(!saved.toString().isEmpty());

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    QVERIFY(fillAndKeepFull(disk, configFolder()));
    player.terminate();
    QVERIFY2(player.waitForFinished(Timeout), qPrintable(output_));
    output_ += QString::fromUtf8(player.readAll());
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QVERIFY2(player.exitCode() == 1, qPrintable(output_));
    QVERIFY2(output_.contains(QStringLiteral("The music library ") + libraryFile()
                              + QStringLiteral(" could not be saved at quit because the disk "
                                               "that holds it is full.")),
             qPrintable(output_));
    QVERIFY2(output_.contains(QStringLiteral("Exiting with exit code: 1")), qPrintable(output_));
    // Whatever the window said while the program ran, it says nothing once
    // the save at quit began, and no commit finds its transaction gone.
    const qsizetype saving = output_.indexOf(QStringLiteral("Saving all playlists and states."));
    QVERIFY2(saving >= 0, qPrintable(output_));
    const QString atQuit = output_.mid(saving);
    QVERIFY2(!atQuit.contains(QStringLiteral("Message shown")), qPrintable(output_));
    QVERIFY2(!atQuit.contains(QStringLiteral("no transaction is active")), qPrintable(output_));
    QVERIFY2(scriptMessage().isEmpty(), qPrintable(scriptMessage()));

    QVERIFY(QFile::remove(configFolder() + QStringLiteral("/filler")));
    QVERIFY(QFile::remove(configFolder() + QStringLiteral("/filler-late")));
    QCOMPARE(queryLibrary(QStringLiteral("PRAGMA integrity_check;")),
             QVariant(QStringLiteral("ok")));
    QCOMPARE(queryLibrary(savedQuery), saved);
    QProcess next;
    QVERIFY2(!startAndWaitForListing(next).isEmpty(), qPrintable(output_));
    QVERIFY2(!output_.contains(QStringLiteral("Message shown")), qPrintable(output_));
    quit(next);
}

VELLORA_TEST_MAIN(TestWindowLibrary)
#include "tst_windowlibrary.moc"
