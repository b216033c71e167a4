#include "addonmanager.h"
#include "audiofixtures.h"
#include "decoderplugintestsupport.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlistcontroller.h"
#include "populators/sqlplaylistpopulator.h"
#include "singletoncreators.h"
#include "testsupport.h"
#include "tests.h"
#include "vellorcore.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sqlite3.h>

using namespace DecoderPluginTest;

namespace {

// The files of a folder for the benchmark, as "fixture>name": the fixture
// copied under that name.
bool fillFolder(const QString &folder, const QStringList &files)
{
    for (const QString &file : files) {
        const QString fixture = file.section(QLatin1Char('>'), 0, 0);
        const QString name = file.section(QLatin1Char('>'), 1);
        if (AudioFixtures::copyAs(fixture, folder, name).isEmpty())
            return false;
    }
    return true;
}

// Whether the library file holds the table of the benchmark's playlist, read
// as another program reads it.
bool benchmarkTableStored(const QString &databaseFile)
{
    sqlite3 *db = nullptr;
    bool stored = true;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_open_v2(databaseFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
                == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = ?1;", -1, &stmt,
                              nullptr)
                == SQLITE_OK) {
        const QByteArray name = Tests::benchmarkPlayListName().toUtf8();
        sqlite3_bind_text(stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        stored = sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int(stmt, 0) != 0;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return stored;
}

// A player core started as the interface starts it, with the diagnostics
// that the interface can run on it.
struct StartedCore
{
    StartedCore() : tests(new Tests(&core)) { core.init(); }

    QString databaseFile() const
    {
        PlayListController *controller = core.playListController();
        return controller ? controller->mediaDatabase()->fileName() : QString();
    }

    VellorCore core;
    Tests *tests;
};

} // namespace

// The built-in engine benchmark: a folder of real files played through a
// private player core on the real engine, with the built decoder plug-ins,
// into the engine's own null sink as fast as it can. Whatever the folder
// holds, it ends: with its time once what can be played was played, or at
// once with the reason when there is nothing to play; either way its
// playlist leaves the library.
class TestEngineBenchmark : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void playsTheFolderThroughOnce_data();
    void playsTheFolderThroughOnce();
    void stopsWhenNothingCanBePlayed_data();
    void stopsWhenNothingCanBePlayed();

private:
    std::unique_ptr<LibraryPathsOverride> paths_;
};

void TestEngineBenchmark::initTestCase()
{
    paths_ = std::make_unique<LibraryPathsOverride>(builtPluginLibraryPaths());
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    PlaybackBackendConfigurations::instance()->setupDefaults();
    QCOMPARE(PlaybackBackendConfigurations::instance()->backendNameForFile(
                     QStringLiteral("track.wav")),
             QStringLiteral("Morvane"));
    GlobalConfiguration::instance()->init();
}

void TestEngineBenchmark::init()
{
    // Each player core starts as a new program does: the last one's quit
    // does not keep this one's playlists from running their lines.
    SQLPlayListPopulator::clearQuitRequest();
    // A failed statement of a playlist (its table's drop among them) says
    // so; nothing of the benchmark's may fail.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^The playlist statement ")));
}

void TestEngineBenchmark::playsTheFolderThroughOnce_data()
{
    QTest::addColumn<QStringList>("files");
    // The rows that become active in turn after the first, which plays at
    // once; -1 when the end of the list stops it.
    QTest::addColumn<QList<int>>("order");
    // Another program reads the library as the benchmark ends, for longer
    // than a write waits for it by itself.
    QTest::addColumn<bool>("readerAtTheEnd");

    const QStringList tones{ QStringLiteral("gapless-tone.wav>a.wav"),
                             QStringLiteral("gapless-tone.flac>b.flac"),
                             QStringLiteral("wav-id3.wav>c.wav") };
    QTest::newRow("tones") << tones << QList<int>{ 1, 2, -1 } << false;
    // The scan leaves it out: it holds no MP3 audio.
    QTest::newRow("a FLAC file named .mp3 among them")
            << QStringList{ QStringLiteral("gapless-tone.wav>a.wav"),
                            QStringLiteral("gapless-tone.flac>b.mp3"),
                            QStringLiteral("wav-id3.wav>c.wav") }
            << QList<int>{ 1, -1 } << false;
    QTest::newRow("another program reads the library as it ends")
            << tones << QList<int>{ 1, 2, -1 } << true;
}

void TestEngineBenchmark::playsTheFolderThroughOnce()
{
    QFETCH(QStringList, files);
    QFETCH(QList<int>, order);
    QFETCH(bool, readerAtTheEnd);
    QTemporaryDir music;
    QVERIFY(music.isValid());
    QVERIFY(fillFolder(music.path(), files));

    StartedCore started;
    VellorCore &core = started.core;
    Tests *tests = started.tests;
    QVERIFY(core.playListController());
    const QString databaseFile = started.databaseFile();
    QSignalSpy done(tests, &Tests::benchmarkDone);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^Stopped. Elapsed: \\d+ ms$")));
    QProcess reader;
    if (readerAtTheEnd) {
        // Started from the end's own signal, before the benchmark takes its
        // playlist away.
        connect(tests, &Tests::benchmarkDone, this, [&reader, &databaseFile] {
            reader.start(VelloraTest::helperProgram(QStringLiteral("libraryreaderprobe")),
                         { databaseFile, QStringLiteral("5") });
            QVERIFY(reader.waitForStarted(30000));
            QVERIFY(reader.waitForReadyRead(30000));
            QCOMPARE(reader.readLine().trimmed(), QByteArray("reading"));
        });
    }

    QVERIFY(tests->runMorvaneBackendBenchmark({ { QStringLiteral("dirPath"), music.path() } }));
    QVERIFY(tests->benchmarkRunning());
    QPointer<PlayListController> bench = tests->findChild<PlayListController *>();
    QVERIFY(bench);
    QVERIFY(bench != core.playListController());
    QSignalSpy active(bench->playbackController(), &PlaybackController::activeItemChanged);
    QSignalSpy problems(bench->playbackController(), &PlaybackController::problemWithMedia);
    // One at a time: a second request changes nothing.
    QVERIFY(!tests->runMorvaneBackendBenchmark({ { QStringLiteral("dirPath"), music.path() } }));

    QVERIFY(done.wait(60000));
    QCOMPARE(done.size(), 1);
    QVERIFY(done.first().first().toInt() >= 0);
    // The first file was playing already; the others followed in order,
    // and the end of the list stopped it.
    QList<int> indexes;
    for (const QList<QVariant> &change : std::as_const(active))
        indexes.append(change.first().toInt());
    QVERIFY(indexes.size() >= order.size());
    QCOMPARE(indexes.mid(0, order.size()), order);
    QCOMPARE(problems.size(), 0);
    QVERIFY(!tests->benchmarkRunning());
    // Its private player core goes once the stop has been handled, and its
    // playlist's table with it, once the reader lets go of the library.
    QTRY_VERIFY_WITH_TIMEOUT(!bench, 30000);
    QCOMPARE(done.size(), 1);
    if (readerAtTheEnd) {
        // It may have ended while the test waited for the player core above.
        QVERIFY(reader.state() == QProcess::NotRunning || reader.waitForFinished(30000));
        QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
        QCOMPARE(reader.readAll().trimmed(), QByteArray("done"));
    }
    QVERIFY(!benchmarkTableStored(databaseFile));

    // The user's player core was left alone: no playlist of the benchmark.
    PlayListController *controller = core.playListController();
    QVERIFY(!controller->playList(Tests::benchmarkPlayListName()));
}

void TestEngineBenchmark::stopsWhenNothingCanBePlayed_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("folderExists");

    QTest::newRow("a FLAC file named .mp3 alone")
            << QStringList{ QStringLiteral("gapless-tone.flac>a.mp3") } << true;
    QTest::newRow("a FLAC file named .mp3 and a text file named .mp3")
            << QStringList{ QStringLiteral("gapless-tone.flac>a.mp3"),
                            QStringLiteral("not-audio.mp3>b.mp3") }
            << true;
    QTest::newRow("an empty folder") << QStringList() << true;
    QTest::newRow("no such folder") << QStringList() << false;
}

// A folder with nothing the player can play: the benchmark says so and ends
// at once, without a time, rather than wait for ever for a playback that
// cannot start. Its playlist and player core go, and the next benchmark runs.
void TestEngineBenchmark::stopsWhenNothingCanBePlayed()
{
    QFETCH(QStringList, files);
    QFETCH(bool, folderExists);
    QTemporaryDir music;
    QVERIFY(music.isValid());
    QVERIFY(fillFolder(music.path(), files));
    const QString folder = folderExists ? music.path() : music.filePath(QStringLiteral("gone"));

    StartedCore started;
    Tests *tests = started.tests;
    QVERIFY(started.core.playListController());
    const QString databaseFile = started.databaseFile();
    QSignalSpy done(tests, &Tests::benchmarkDone);

    QTest::ignoreMessage(QtDebugMsg,
                         "Benchmark stopped: the folder holds no file that the player can play.");
    QVERIFY(!tests->runMorvaneBackendBenchmark({ { QStringLiteral("dirPath"), folder } }));
    QVERIFY(!tests->benchmarkRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!tests->findChild<PlayListController *>(), 30000);
    QVERIFY(!benchmarkTableStored(databaseFile));
    QVERIFY(done.isEmpty());
    QVERIFY(!started.core.playListController()->playList(Tests::benchmarkPlayListName()));

    QTemporaryDir tones;
    QVERIFY(tones.isValid());
    QVERIFY(fillFolder(tones.path(), { QStringLiteral("gapless-tone.wav>a.wav") }));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^Stopped. Elapsed: \\d+ ms$")));
    QVERIFY(tests->runMorvaneBackendBenchmark({ { QStringLiteral("dirPath"), tones.path() } }));
    QVERIFY(done.wait(60000));
    QCOMPARE(done.size(), 1);
}

VELLORA_TEST_MAIN(TestEngineBenchmark)
#include "tst_enginebenchmark.moc"
