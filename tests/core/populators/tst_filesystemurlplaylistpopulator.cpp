#include "abstractmediaidentifier.h"
#include "addonmanager.h"
#include "audiofixtures.h"
#include "debugtrace.h"
#include "populators/filesystemscannertask.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "gateidentifier.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediafunctions.h"
#include "musicfolder.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "playlistsettling.h"
#include "populators/playlistpopulatorregistry.h"
#include "progresscontext.h"
#include "progressmanager.h"
#include "signallog.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QMutexLocker>
#include <QPointer>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using VelloraTest::SignalLog;

namespace {

// The scans here commit after this many files.
constexpr int batchFiles = 250;

QStringList traceLines;

// Called under the trace's own lock, from whichever thread traces.
void captureTrace(const QString &line)
{
    traceLines.append(line);
}

QStringList capturedTrace()
{
    QMutexLocker locker(debugMutex());
    return traceLines;
}

const QString streamUrl = QStringLiteral("http://radio.example/live.mp3");
const QString mmsUrl = QStringLiteral("mms://radio.example/live");

} // namespace

// What a progress manager shows, as the interface would watch it: the name of
// the current context at each change ("-" for none) and a snapshot
// "name|text|value/total|absolute or relative" at each change of a context's
// text, value or total.
class ProgressLog : public QObject
{
    Q_OBJECT

public:
    explicit ProgressLog(ProgressManager *manager) : manager_(manager)
    {
        connect(manager, &ProgressManager::currentContextChanged, this,
                &ProgressLog::currentChanged);
        connect(manager, &ProgressManager::topLevelContextChanged, this, [this] {
            if (manager_->topLevelContext())
                topLevel = manager_->topLevelContext();
        });
    }

    // Called when a context becomes the current one, before the scan goes on.
    std::function<void(ProgressContext *)> onCurrent;

    QStringList current;
    QStringList reports;
    QPointer<ProgressContext> topLevel;

    static QString snapshot(const ProgressContext *context)
    {
        return QStringLiteral("%1|%2|%3/%4|%5")
                .arg(context->activityName(), context->progressText())
                .arg(context->progressValue())
                .arg(context->progressTotal())
                .arg(context->progressIsAbsolute() ? QStringLiteral("absolute")
                                                   : QStringLiteral("relative"));
    }

private:
    void currentChanged()
    {
        ProgressContext *context = manager_->currentContext();
        current.append(context ? context->activityName() : QStringLiteral("-"));
        if (!context)
            return;
        if (!watched_.contains(context)) {
            watched_.insert(context);
            auto record = [this, context] { reports.append(snapshot(context)); };
            connect(context, &ProgressContext::progressTextChanged, this, record);
            connect(context, &ProgressContext::progressValueChanged, this, record);
            connect(context, &ProgressContext::progressTotalChanged, this, record);
        }
        if (onCurrent)
            onCurrent(context);
    }

    ProgressManager *manager_;
    QSet<ProgressContext *> watched_;
};

// The file-system populator ("Simple") and its scanner task on real folder
// trees in a temporary folder, with real audio files identified by the real
// TagLib scanner into a real media database.
class TestFileSystemUrlPlayListPopulator : public QObject, private MusicFolderTest, private GateTest
{
    Q_OBJECT

public:
    enum Stop { CancelContext, Abort };
    Q_ENUM(Stop)

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void registeredBeforeSQL();
    void playListCreatesItsSimplePopulator();
    void interpretScansFolderTree();
    void definitionLines_data();
    void definitionLines();
    void symbolicLinksEndWhereTheyWere();
    void entriesOfEveryKind_data();
    void entriesOfEveryKind();
    void namesThatAreNotUtf8AreReported();
    void killedScanKeepsWhatItCommitted_data();
    void killedScanKeepsWhatItCommitted();
    void killedRescanKeepsTheChangesBeforeIt();
    void killedRescanLeavesTheRowsAsTheyWere();
    void killedScanKeepsAStateSavedMeanwhile();
    void fullDiskStopsTheScanAtItsLastCommit_data();
    void fullDiskStopsTheScanAtItsLastCommit();
    void rescanWritesOnlyTheRowsThatChange_data();
    void rescanWritesOnlyTheRowsThatChange();
    void rescanCommitsOnlyWhatItWrote();
    void commitAskedForDuringTheFilesComesBetweenTwo();
    void rescanOfManyFoldersFindsEveryChange_data();
    void rescanOfManyFoldersFindsEveryChange();
    void entriesNotInterpretedAllBecomeItems();
    void addAppendsAndInterpretStartsAgain();
    void interpretOfNothingStillCompletes();
    void busyPopulatorRefusesWork();
    void scanOnlyIdentifiesAgain_data();
    void scanOnlyIdentifiesAgain();
    void unchangedDirectoryTakesFastPath();
    void fastPathIdsFollowFileNames();
    void filesInPathOrderAcrossFolders();
    void progressPhases_data();
    void progressPhases();
    void slowStartReportsCollectedFiles();
    void slowItemReportsItsPosition();
    void stopMidway_data();
    void stopMidway();
    void cancelAtPhaseStart_data();
    void cancelAtPhaseStart();
    void abortWithoutScanDoesNothing();
    void statementsRenewedDuringScan();
    void destroyedWhileScanning();

private:
    void write(const QString &relative, const QByteArray &bytes);
    void makeMusicTree();
    // Ten copies in each of four folders: d0/t00.mp3 ... d3/t09.mp3.
    QStringList makeLargeTree();
    // count one-byte files folder/t0000.mp3 ... ("many" by default).
    void makeManyFiles(int count, const QString &folder = QStringLiteral("many"));
    // New contents for the files, and a modification time an hour back
    // (given in *earlier), so that the change shows whatever the clock's
    // resolution.
    void changeWithEarlierTime(const QStringList &relatives, QDateTime *earlier);
    static FileSystemUrlPlayListPopulator *simple(PlayList *playList);
    QList<int> rowIndexes(const QString &identifier) const;
    MediaIDList rowMediaIDs(const QString &identifier) const;
    // Hands a definition to the playlist's populator as the playlist does
    // (its update lock first) and waits for the end of the scan.
    bool repopulate(PlayList *playList, const QStringList &definition);
};

void TestFileSystemUrlPlayListPopulator::initTestCase()
{
    MediaIdentifier::instance()->registerIdentifier(&gate_);
    // Populators, and the TagLib scanner's add-on, come from the start-up
    // registration list as at start-up.
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    const QList<AbstractMediaIdentifier *> identifiers = MediaIdentifier::instance()->identifiers();
    QCOMPARE(identifiers.size(), 2);
    QCOMPARE(identifiers.at(1)->name(), QStringLiteral("TagLib"));

    // Every fixture type but AIFF counts as media.
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    for (const char *extensions :
         { "ogg,opus,oga", "flac", "mp3", "m4a,m4p,m4b,aac", "wma", "wv", "wav", "mpc" })
        configurations->addConfiguration(QLatin1String(extensions), QStringLiteral("Test"));
    configurations->rebuildSupportedExtensions();
    QVERIFY(!configurations->supportedExtensions().contains(QStringLiteral("aiff")));

    // Batches by count, so that scans of a few hundred small files commit
    // midway however fast the machine is (scankillprobe sets the same).
    FileSystemScannerTask::setCommitEveryFiles(batchFiles);
}

void TestFileSystemUrlPlayListPopulator::init()
{
    QVERIFY(makeFolder());
    // The scans here commit every few hundred files and each playlist change
    // commits, each time with its syncs (two thousand in this test); none of
    // the scans in this process is about what reaches the disk, and on a
    // machine busy writing each sync waits behind the others. The scans
    // killed midway run in scankillprobe, with the library's own settings.
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("PRAGMA synchronous = OFF;")), SQLITE_OK);
    resetGate();
}

void TestFileSystemUrlPlayListPopulator::cleanup()
{
    releaseGate();
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    traceLines.clear();
    dropFolder();
}

void TestFileSystemUrlPlayListPopulator::cleanupTestCase()
{
    AddOnManager::instance()->deinit();
}

void TestFileSystemUrlPlayListPopulator::write(const QString &relative, const QByteArray &bytes)
{
    QVERIFY(VelloraTest::writeFile(path(relative), bytes));
}

void TestFileSystemUrlPlayListPopulator::makeManyFiles(int count, const QString &folder)
{
    QVERIFY(QDir().mkpath(path(folder)));
    for (int i = 0; i < count; ++i)
        write(QStringLiteral("%1/t%2.mp3").arg(folder).arg(i, 4, 10, QLatin1Char('0')), "x");
}

void TestFileSystemUrlPlayListPopulator::changeWithEarlierTime(const QStringList &relatives,
                                                               QDateTime *earlier)
{
    *earlier = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString &relative : relatives) {
        write(relative, "changed");
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(*earlier, QFileDevice::FileModificationTime));
    }
}

void TestFileSystemUrlPlayListPopulator::makeMusicTree()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("music/b-artist/02.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("music/b-artist/01.ogg"));
    copy(QStringLiteral("front.jpg"), QStringLiteral("music/b-artist/cover.jpg"));
    write(QStringLiteral("music/b-artist/notes.txt"), "liner notes\n");
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("music/a-artist/album/x.flac"));
    // A resource fork of the kind other systems leave behind.
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("music/a-artist/album/._x.flac"));
    copy(QStringLiteral("opus.opus"), QStringLiteral("music/a-artist/album/.hidden.opus"));
    copy(QStringLiteral("aiff-id3.aiff"), QStringLiteral("music/a-artist/tone.aiff"));
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("music/.AppleDouble/y.mp3"));
    copy(QStringLiteral("wav-id3.wav"), QStringLiteral("music/top.WAV"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("music/empty"))));
    write(QStringLiteral("music/zero/silent.mp3"), QByteArray());
    write(QStringLiteral("music/zero/also.ogg"), QByteArray());
}

QStringList TestFileSystemUrlPlayListPopulator::makeLargeTree()
{
    QStringList relatives;
    for (int folder = 0; folder < 4; ++folder) {
        for (int file = 0; file < 10; ++file) {
            const QString relative = QString::asprintf("big/d%d/t%02d.mp3", folder, file);
            copy(QStringLiteral("mp3-id3v1.mp3"), relative);
            relatives.append(QStringLiteral("~/") + relative);
        }
    }
    return relatives;
}

FileSystemUrlPlayListPopulator *TestFileSystemUrlPlayListPopulator::simple(PlayList *playList)
{
    return playList->findChild<FileSystemUrlPlayListPopulator *>(QString(),
                                                                 Qt::FindDirectChildrenOnly);
}

QList<int> TestFileSystemUrlPlayListPopulator::rowIndexes(const QString &identifier) const
{
    QList<int> indexes;
    for (const QVariantList &row : rows(identifier))
        indexes.append(row.at(0).toInt());
    return indexes;
}

MediaIDList TestFileSystemUrlPlayListPopulator::rowMediaIDs(const QString &identifier) const
{
    MediaIDList ids;
    for (const QVariantList &row : rows(identifier))
        ids.append(row.at(2).toInt());
    return ids;
}

bool TestFileSystemUrlPlayListPopulator::repopulate(PlayList *playList,
                                                    const QStringList &definition)
{
    FileSystemUrlPlayListPopulator *populator = simple(playList);
    if (!populator)
        return false;
    QSignalSpy completed(playList, &PlayList::repopulationCompleted);
    playList->lockUpdates();
    if (!populator->interpret(definition)) {
        playList->unlockUpdates();
        return false;
    }
    return completed.wait(60000) && completed.size() == 1;
}

void TestFileSystemUrlPlayListPopulator::registeredBeforeSQL()
{
    PlayListPopulatorRegistry *registry = PlayListPopulatorRegistry::instance();
    AbstractPlayListPopulatorFactory *simpleFactory = registry->factory(QStringLiteral("Simple"));
    AbstractPlayListPopulatorFactory *sqlFactory = registry->factory(QStringLiteral("SQL"));
    QVERIFY(simpleFactory);
    QVERIFY(sqlFactory);
    QCOMPARE(simpleFactory->name(), QStringLiteral("Simple"));
    QVERIFY(registry->factories().indexOf(simpleFactory)
            < registry->factories().indexOf(sqlFactory));
    QVERIFY(!registry->factory(QStringLiteral("simple")));

    auto playList = makePlayList(QStringLiteral("registry"), PlayList::Static);
    std::unique_ptr<AbstractPlayListPopulator> made(
            registry->create(QStringLiteral("Simple"), playList.get()));
    QVERIFY(qobject_cast<FileSystemUrlPlayListPopulator *>(made.get()));
    QCOMPARE(made->name(), QStringLiteral("Simple"));
    QCOMPARE(made->parent(), playList.get());
}

void TestFileSystemUrlPlayListPopulator::playListCreatesItsSimplePopulator()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("one/a.mp3"));
    auto playList = makePlayList(QStringLiteral("owner"), PlayList::Dynamic);
    const QList<FileSystemUrlPlayListPopulator *> populators =
            playList->findChildren<FileSystemUrlPlayListPopulator *>();
    QCOMPARE(populators.size(), 1);
    FileSystemUrlPlayListPopulator *populator = populators.first();
    QCOMPARE(populator->name(), QStringLiteral("Simple"));
    QCOMPARE(populator->playList(), playList.get());
    QVERIFY(!populator->repopulating());
    QVERIFY(!playList->repopulating());

    // The playlist follows its "Simple" populator: busy while it scans, and
    // its completion ends the playlist's update.
    QList<bool> busy;
    connect(playList.get(), &PlayList::repopulatingChanged, this,
            [&] { busy.append(playList->repopulating()); });
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("one/")) }));
    QCOMPARE(busy, (QList<bool>{ true, false }));
    QVERIFY(!playList->isLocked());
    QCOMPARE(rowLocations(QStringLiteral("owner")), QStringList{ QStringLiteral("~/one/a.mp3") });
}

void TestFileSystemUrlPlayListPopulator::interpretScansFolderTree()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QVERIFY(populator);
    SignalLog playListLog(playList.get());
    SignalLog populatorLog(populator);
    SqliteTest::Trace trace(db());

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("music")) + QStringLiteral("/**") }));

    const QStringList expected{
        QStringLiteral("~/music/a-artist/album/.hidden.opus"),
        QStringLiteral("~/music/a-artist/album/x.flac"),
        QStringLiteral("~/music/b-artist/01.ogg"),
        QStringLiteral("~/music/b-artist/02.mp3"),
        QStringLiteral("~/music/top.WAV"),
    };
    QCOMPARE(rowLocations(QStringLiteral("collection")), expected);
    QCOMPARE(rowIndexes(QStringLiteral("collection")), (QList<int>{ 0, 1, 2, 3, 4 }));
    // Every file read by the TagLib scanner, each under a media id of its own.
    const MediaIDList ids = rowMediaIDs(QStringLiteral("collection"));
    QCOMPARE(QSet<int>(ids.cbegin(), ids.cend()).size(), 5);
    QCOMPARE(title(ids.at(0)), QStringLiteral("Opus Tone"));
    QCOMPARE(title(ids.at(1)), QStringLiteral("FLAC Tone"));
    QCOMPARE(title(ids.at(2)), QStringLiteral("Vorbis Tone"));
    QCOMPARE(title(ids.at(3)), QStringLiteral("Tone in A"));
    QCOMPARE(title(ids.at(4)), QStringLiteral("WAV Tone"));
    QCOMPARE(mediaIDsFromItemList(playList->items()), ids);

    // One transaction, one population, one change of the playlist.
    QCOMPARE(trace.transactionCommands(),
             (QStringList{ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    QCOMPARE(populatorLog.names,
             (QStringList{ QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("populationCompleted") }));
    QCOMPARE(playListLog.names,
             (QStringList{ QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted") }));
    QVERIFY(!database()->inTransaction());
    QCOMPARE(database()->transactionDepth(), 0);

    // Only files with a supported suffix were identified at all.
    QStringList identified = gate_.calls();
    for (QString &call : identified)
        call.replace(0, root_.size(), QStringLiteral("~"));
    identified.sort();
    QCOMPARE(identified, expected);
}

void TestFileSystemUrlPlayListPopulator::definitionLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");

    const QString opus = QStringLiteral("~/music/a-artist/album/.hidden.opus");
    const QString flac = QStringLiteral("~/music/a-artist/album/x.flac");
    const QString ogg = QStringLiteral("~/music/b-artist/01.ogg");
    const QString mp3 = QStringLiteral("~/music/b-artist/02.mp3");
    const QString wav = QStringLiteral("~/music/top.WAV");
    const QStringList tree{ opus, flac, ogg, mp3, wav };

    QTest::newRow("tree") << QStringList{ QStringLiteral("music/**") } << tree;
    QTest::newRow("same tree twice")
            << QStringList{ QStringLiteral("music/**"), QStringLiteral("music/**") } << tree + tree;
    QTest::newRow("whole base") << QStringList{ QStringLiteral("**") } << tree;
    QTest::newRow("folder with slash")
            << QStringList{ QStringLiteral("music/b-artist/") } << QStringList{ ogg, mp3 };
    QTest::newRow("folder with star")
            << QStringList{ QStringLiteral("music/b-artist/*") } << QStringList{ ogg, mp3 };
    QTest::newRow("folder by name")
            << QStringList{ QStringLiteral("music/b-artist") } << QStringList{ ogg, mp3 };
    QTest::newRow("folder from dot")
            << QStringList{ QStringLiteral("./music/b-artist/") } << QStringList{ ogg, mp3 };
    QTest::newRow("flat folder has no subfolders")
            << QStringList{ QStringLiteral("music/") } << QStringList{ wav };
    QTest::newRow("file") << QStringList{ QStringLiteral("music/b-artist/02.mp3") }
                          << QStringList{ mp3 };
    QTest::newRow("file in capitals")
            << QStringList{ QStringLiteral("music/top.WAV") } << QStringList{ wav };
    QTest::newRow("resource fork named directly")
            << QStringList{ QStringLiteral("music/a-artist/album/._x.flac") }
            << QStringList{ QStringLiteral("~/music/a-artist/album/._x.flac") };
    QTest::newRow("unsupported file") << QStringList{ QStringLiteral("music/a-artist/tone.aiff"),
                                                      QStringLiteral("music/b-artist/notes.txt") }
                                      << QStringList();
    QTest::newRow("missing file") << QStringList{ QStringLiteral("music/none.mp3") }
                                  << QStringList();
    QTest::newRow("missing folder")
            << QStringList{ QStringLiteral("gone/**"), QStringLiteral("gone/"),
                            QStringLiteral("gone/*"), QStringLiteral("gone") }
            << QStringList();
    QTest::newRow("empty folder") << QStringList{ QStringLiteral("music/empty/**"),
                                                  QStringLiteral("music/empty/") }
                                  << QStringList();
    QTest::newRow("folder of empty files")
            << QStringList{ QStringLiteral("music/zero/"), QStringLiteral("music/zero/**") }
            << QStringList();
    QTest::newRow("apple double folder by name")
            << QStringList{ QStringLiteral("music/.AppleDouble/") }
            << QStringList{ QStringLiteral("~/music/.AppleDouble/y.mp3") };
    QTest::newRow("comments") << QStringList{ QStringLiteral("#music/**"),
                                              QStringLiteral("; music/**") }
                              << QStringList();
    QTest::newRow("stream urls") << QStringList{ streamUrl, mmsUrl }
                                 << QStringList{ streamUrl, mmsUrl };
    QTest::newRow("not stream urls")
            << QStringList{ QStringLiteral("https://radio.example/live.mp3"),
                            QStringLiteral("HTTP://radio.example/live.mp3"),
                            QStringLiteral("ftp://radio.example/live.mp3") }
            << QStringList();
    QTest::newRow("url of a folder")
            << QStringList{ QStringLiteral("http://radio.example/folder/") } << QStringList();
    QTest::newRow("lines in their order")
            << QStringList{ QStringLiteral("music/top.WAV"), QStringLiteral("# skipped"),
                            QStringLiteral("music/b-artist/"), streamUrl,
                            QStringLiteral("music/b-artist/02.mp3") }
            << QStringList{ wav, ogg, mp3, streamUrl, mp3 };
}

void TestFileSystemUrlPlayListPopulator::definitionLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("lines"), PlayList::Static);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(populator, &AbstractPlayListPopulator::populationCompleted);

    // Lines of a playlist file, relative to its folder.
    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(lines, true, root_, false, false, false));

    QCOMPARE(completed.size(), 1);
    QVERIFY(!playList->isLocked());
    QCOMPARE(rowLocations(QStringLiteral("lines")), expected);
    QList<int> positions;
    for (int i = 0; i < expected.size(); ++i)
        positions.append(i);
    QCOMPARE(rowIndexes(QStringLiteral("lines")), positions);
    // The same file is the same media wherever it occurs.
    const MediaIDList ids = rowMediaIDs(QStringLiteral("lines"));
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids.at(i), ids.at(expected.indexOf(expected.at(i))));
}

void TestFileSystemUrlPlayListPopulator::namesThatAreNotUtf8AreReported()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("names/a.mp3"));
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("names/z.mp3"));
    const QByteArray mp3 = AudioFixtures::bytes(QStringLiteral("mp3-id3v1.mp3"));
    const QByteArray folder = QFile::encodeName(path(QStringLiteral("names")));
    // Latin-1 "café", bytes that are no UTF-8 at all, a lone surrogate.
    const QList<QByteArray> names = { "caf\xe9.mp3", "bad\xff\xfe.mp3", "\xed\xa0\x80.mp3" };
    const QList<QByteArray> shown = { "caf\\xe9.mp3", "bad\\xff\\xfe.mp3", "\\xed\\xa0\\x80.mp3" };
    // Qt cannot name these files to remove them with the folder.
    const auto removeByBytes = qScopeGuard([&] {
        for (const QByteArray &name : names)
            ::unlink((folder + '/' + name).constData());
    });
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray bytePath = folder + '/' + names.at(i);
        const int handle = ::open(bytePath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(handle >= 0);
        QCOMPARE(::write(handle, mp3.constData(), size_t(mp3.size())), ssize_t(mp3.size()));
        ::close(handle);
        QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QLatin1String("^The file .*/names/")
                                   + QRegularExpression::escape(QString::fromLatin1(shown.at(i)))
                                   + QLatin1String(" is left out: its name is not "
                                                   "valid UTF-8\\.$")));
    }

    auto playList = makePlayList(QStringLiteral("names"), PlayList::Dynamic);
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("names/")) }));
    QCOMPARE(rowLocations(QStringLiteral("names")),
             (QStringList{ QStringLiteral("~/names/a.mp3"), QStringLiteral("~/names/z.mp3") }));
    // Once is enough: the next scan says nothing more.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("is left out")));
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("names/")) }));
    QCOMPARE(rowLocations(QStringLiteral("names")).size(), 2);
}

void TestFileSystemUrlPlayListPopulator::killedScanKeepsWhatItCommitted_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("rows appended") << QStringList();
    QTest::newRow("rows replaced") << QStringList{ QStringLiteral("replace") };
}

// A first scan of a large folder, killed on its 700th file; the scan after it
// goes on from what was stored. The rows of the files stored are stored with
// them.
void TestFileSystemUrlPlayListPopulator::killedScanKeepsWhatItCommitted()
{
    QFETCH(QStringList, mode);
    const int total = 1000;
    const int killAt = 700;
    makeManyFiles(total);
    if (QTest::currentTestFailed())
        return;
    const QString databaseFile = path(QStringLiteral("killed.sqlite3"));
    const QString probe = VelloraTest::helperProgram(QStringLiteral("scankillprobe"));

    const VelloraTest::ProcessResult killed = VelloraTest::runProgram(
            probe,
            QStringList{ databaseFile, path(QStringLiteral("many")), QString::number(killAt) }
                    + mode,
            {}, 120000);
    QVERIFY(killed.finished);
    QCOMPARE(killed.exitStatus, QProcess::CrashExit);
    qint64 stored = 0;
    {
        SqliteTest::Connection connection(databaseFile);
        QVERIFY(connection.db());
        stored = SqliteTest::value(connection.db(), QStringLiteral("SELECT COUNT(*) FROM media;"))
                         .toLongLong();
        QCOMPARE(SqliteTest::value(connection.db(),
                                   QStringLiteral("SELECT COUNT(*) FROM scanned WHERE idx + 1 = "
                                                  "playlist_id AND idx < ?1;"),
                                   { stored }),
                 QVariant(stored));
    }
    QVERIFY2(stored >= killAt - batchFiles && stored < killAt, qPrintable(QString::number(stored)));

    const VelloraTest::ProcessResult next = VelloraTest::runProgram(
            probe,
            QStringList{ databaseFile, path(QStringLiteral("many")), QStringLiteral("0") } + mode,
            {}, 120000);
    QVERIFY2(next.exitedWith(0), next.standardError.constData());
    QCOMPARE(QString::fromUtf8(next.standardOutput).trimmed(),
             QStringLiteral("identified %1").arg(total - stored));
    SqliteTest::Connection connection(databaseFile);
    QCOMPARE(SqliteTest::value(connection.db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(total)));
}

// A rescan of a large folder in which two files changed, killed when it
// identifies the second: the first, found 800 files before, was stored.
// (Files are read ahead of the lookups, so the kill comes by name.)
void TestFileSystemUrlPlayListPopulator::killedRescanKeepsTheChangesBeforeIt()
{
    const int total = 1000;
    makeManyFiles(total);
    if (QTest::currentTestFailed())
        return;
    const QString databaseFile = path(QStringLiteral("rescan.sqlite3"));
    const QString probe = VelloraTest::helperProgram(QStringLiteral("scankillprobe"));
    const QStringList arguments{ databaseFile, path(QStringLiteral("many")) };

    const VelloraTest::ProcessResult first = VelloraTest::runProgram(
            probe, arguments + QStringList{ QStringLiteral("0") }, {}, 120000);
    QVERIFY2(first.exitedWith(0), first.standardError.constData());
    QCOMPARE(QString::fromUtf8(first.standardOutput).trimmed(),
             QStringLiteral("identified %1").arg(total));

    QDateTime earlier;
    changeWithEarlierTime({ QStringLiteral("many/t0100.mp3"), QStringLiteral("many/t0900.mp3") },
                          &earlier);
    if (QTest::currentTestFailed())
        return;
    const VelloraTest::ProcessResult killed = VelloraTest::runProgram(
            probe, arguments + QStringList{ QStringLiteral("t0900.mp3") }, {}, 120000);
    QVERIFY(killed.finished);
    QCOMPARE(killed.exitStatus, QProcess::CrashExit);

    SqliteTest::Connection connection(databaseFile);
    QVERIFY(connection.db());
    const auto stored = [&connection](const char *name) {
        return SqliteTest::value(connection.db(),
                                 QStringLiteral("SELECT filesize || ' ' || modified_date FROM "
                                                "media WHERE filename = '%1';")
                                         .arg(QLatin1String(name)))
                .toString();
    };
    QCOMPARE(stored("t0100.mp3"), QStringLiteral("7 %1").arg(earlier.toSecsSinceEpoch()));
    QCOMPARE(SqliteTest::value(connection.db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(total)));
}

// A rescan that changes the rows, killed after it committed a change to the
// library: the playlist's rows are those of the scan before, none of the new
// ones and none lost.
void TestFileSystemUrlPlayListPopulator::killedRescanLeavesTheRowsAsTheyWere()
{
    const int total = 1000;
    makeManyFiles(total);
    if (QTest::currentTestFailed())
        return;
    const QString databaseFile = path(QStringLiteral("replaced.sqlite3"));
    const QString probe = VelloraTest::helperProgram(QStringLiteral("scankillprobe"));
    const QStringList arguments{ databaseFile, path(QStringLiteral("many")) };
    const QString replace = QStringLiteral("replace");
    const QString query = QStringLiteral("SELECT idx, playlist_id, media_id FROM scanned ORDER BY "
                                         "playlist_id;");

    const VelloraTest::ProcessResult first = VelloraTest::runProgram(
            probe, arguments + QStringList{ QStringLiteral("0"), replace }, {}, 120000);
    QVERIFY2(first.exitedWith(0), first.standardError.constData());
    QList<QVariantList> before;
    {
        SqliteTest::Connection connection(databaseFile);
        before = SqliteTest::rows(connection.db(), query);
    }
    QCOMPARE(before.size(), total);

    // A new file early in the order moves every row after it; the changed
    // file before it is committed long before the scan reaches the other.
    write(QStringLiteral("many/t0050a.mp3"), "new");
    QDateTime earlier;
    changeWithEarlierTime({ QStringLiteral("many/t0100.mp3"), QStringLiteral("many/t0900.mp3") },
                          &earlier);
    if (QTest::currentTestFailed())
        return;
    const VelloraTest::ProcessResult killed = VelloraTest::runProgram(
            probe, arguments + QStringList{ QStringLiteral("t0900.mp3"), replace }, {}, 120000);
    QVERIFY(killed.finished);
    QCOMPARE(killed.exitStatus, QProcess::CrashExit);

    SqliteTest::Connection connection(databaseFile);
    QVERIFY(connection.db());
    QCOMPARE(SqliteTest::value(connection.db(),
                               QStringLiteral("SELECT filesize FROM media WHERE filename = "
                                              "'t0100.mp3';")),
             QVariant(qint64(7)));
    QCOMPARE(SqliteTest::rows(connection.db(), query), before);
}

// A session state saved while a scan holds the transaction, such as a
// folder added meanwhile, is on the disk before the scan's next file: the
// scan, killed 800 files later, took it with a commit of its own. (Files are
// read ahead of the lookups, as many as eight per thread: the kill comes far
// enough after the state that the lookups passed a file in between.)
void TestFileSystemUrlPlayListPopulator::killedScanKeepsAStateSavedMeanwhile()
{
    makeManyFiles(1000);
    if (QTest::currentTestFailed())
        return;
    const QString databaseFile = path(QStringLiteral("state.sqlite3"));
    const VelloraTest::ProcessResult killed = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("scankillprobe")),
            { databaseFile, path(QStringLiteral("many")), QStringLiteral("t0900.mp3"),
              QStringLiteral("replace"), QStringLiteral("t0100.mp3") },
            {}, 120000);
    QVERIFY(killed.finished);
    QCOMPARE(killed.exitStatus, QProcess::CrashExit);

    SqliteTest::Connection connection(databaseFile);
    QVERIFY(connection.db());
    QCOMPARE(SqliteTest::value(connection.db(),
                               QStringLiteral("SELECT state_value FROM session_states WHERE "
                                              "state_id = 'probe';")),
             QVariant(QStringLiteral("saved while scanning")));
}

void TestFileSystemUrlPlayListPopulator::fullDiskStopsTheScanAtItsLastCommit_data()
{
    QTest::addColumn<bool>("replace");
    // With a small page cache the pages go to the file as they are written,
    // and a write itself finds the disk full; with the library's own cache
    // the commit does.
    QTest::addColumn<bool>("spill");
    QTest::newRow("rows appended") << false << false;
    QTest::newRow("rows replaced") << true << false;
    QTest::newRow("rows appended, pages spilled") << false << true;
    QTest::newRow("rows replaced, pages spilled") << true << true;
}

// A first scan whose library is on a disk that fills up midway. SQLite then
// rolls the open transaction back, with every media row and id since the
// last commit: the scan stops there, and the playlist's rows are those of
// the media committed, each naming its own file. The scan after it, with
// room again, goes on from there.
void TestFileSystemUrlPlayListPopulator::fullDiskStopsTheScanAtItsLastCommit()
{
    QFETCH(bool, replace);
    QFETCH(bool, spill);
    const int total = 1200;
    for (int i = 0; i < total; ++i)
        copy(QStringLiteral("mp3-id3v1.mp3"), QString::asprintf("many/t%04d.mp3", i));
    if (QTest::currentTestFailed())
        return;
    // The empty library takes 72 KiB; this much holds a few hundred files.
    VelloraTest::SmallDisk disk(path(QStringLiteral("disk")), 512 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    const QString databaseFile = path(QStringLiteral("disk/full.sqlite3"));
    const QString identifier = QStringLiteral("scanned");
    const QString line = path(QStringLiteral("many")) + QLatin1Char('/');
    // Each row's file by its position, and how many rows name each media.
    const QString rowsQuery = QStringLiteral(
            "SELECT pl.idx, media.filename, (SELECT COUNT(*) FROM \"scanned\" AS other WHERE "
            "other.media_id = pl.media_id) FROM \"scanned\" AS pl LEFT JOIN media ON "
            "pl.media_id = media.media_id ORDER BY pl.idx;");
    const auto expectedRows = [](int count) {
        QList<QVariantList> rows;
        for (int i = 0; i < count; ++i)
            rows.append({ qint64(i), QString::asprintf("t%04d.mp3", i), qint64(1) });
        return rows;
    };

    QList<QVariantList> firstIDs;
    {
        MediaDatabase database(databaseFile);
        QVERIFY(database.open());
        if (spill)
            database.setPragma(QStringLiteral("cache_size"), QStringLiteral("10"));
        QSignalSpy failed(&database, &MediaDatabase::writeFailed);
        auto playList = std::make_unique<PlayList>(nullptr, &database, identifier);
        playList->setType(PlayList::Static);
        FileSystemUrlPlayListPopulator *populator = simple(playList.get());
        QVERIFY(populator);
        QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);
        playList->lockUpdates();
        if (replace) {
            QVERIFY(populator->interpret({ line }));
            QVERIFY(completed.wait(120000));
        } else {
            QVERIFY(populator->addFromFileList(QStringList{ line }, true, QString(), false, false,
                                               false));
        }
        QTRY_VERIFY(!failed.isEmpty());
        QCOMPARE(failed.first().at(0).toInt(), int(MediaDatabase::WriteProblemDiskFull));
        QVERIFY(database.lostTransactions() > 0);
        // It stopped at the first failure: not one more batch of files was
        // read after it.
        QVERIFY2(gate_.calls().size() < total, qPrintable(QString::number(gate_.calls().size())));
    }
    {
        // As the next start opens it: a write that found the disk full may
        // leave SQLite's journal to be played back by the next connection
        // that may write.
        SqliteTest::Connection connection(databaseFile);
        QCOMPARE(SqliteTest::value(connection.db(), QStringLiteral("PRAGMA integrity_check;")),
                 QVariant(QStringLiteral("ok")));
        const qint64 stored =
                SqliteTest::value(connection.db(), QStringLiteral("SELECT COUNT(*) FROM media;"))
                        .toLongLong();
        QVERIFY2(stored >= batchFiles && stored < total, qPrintable(QString::number(stored)));
        QCOMPARE(SqliteTest::rows(connection.db(), rowsQuery), expectedRows(int(stored)));
        firstIDs = SqliteTest::rows(connection.db(),
                                    QStringLiteral("SELECT filename, media_id FROM media ORDER "
                                                   "BY filename;"));
    }

    QVERIFY2(disk.resize(64 * 1024 * 1024), qPrintable(disk.errorString()));
    gate_.clearCalls();
    {
        MediaDatabase database(databaseFile);
        QVERIFY(database.open());
        QSignalSpy failed(&database, &MediaDatabase::writeFailed);
        auto playList = std::make_unique<PlayList>(nullptr, &database, identifier);
        playList->setType(PlayList::Static);
        FileSystemUrlPlayListPopulator *populator = simple(playList.get());
        QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);
        playList->lockUpdates();
        if (replace) {
            QVERIFY(populator->interpret({ line }));
            QVERIFY(completed.wait(120000));
        } else {
            // The rows stored are the first ones: the scan appends the rest.
            QStringList rest;
            for (int i = int(firstIDs.size()); i < total; ++i)
                rest.append(path(QString::asprintf("many/t%04d.mp3", i)));
            QVERIFY(populator->addFromFileList(rest, false, QString(), false, false, false));
        }
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
        // Only the files that were not stored are read.
        QCOMPARE(gate_.calls().size(), total - int(firstIDs.size()));
    }
    SqliteTest::Connection connection(databaseFile, SQLITE_OPEN_READONLY);
    QCOMPARE(SqliteTest::rows(connection.db(), rowsQuery), expectedRows(total));
    const QList<QVariantList> ids =
            SqliteTest::rows(connection.db(),
                             QStringLiteral("SELECT filename, media_id FROM media ORDER BY "
                                            "filename;"));
    QCOMPARE(ids.mid(0, firstIDs.size()), firstIDs);
}

void TestFileSystemUrlPlayListPopulator::rescanWritesOnlyTheRowsThatChange_data()
{
    QTest::addColumn<QString>("change");
    // The positions of the rows written (inserted or replaced) and of those
    // removed; the rows at other positions are not touched.
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<QList<int>>("removed");

    const auto range = [](int first, int last) {
        QList<int> positions;
        for (int i = first; i <= last; ++i)
            positions.append(i);
        return positions;
    };
    QTest::newRow("nothing changed") << QStringLiteral("none") << QList<int>() << QList<int>();
    QTest::newRow("file added to the third folder")
            << QStringLiteral("add d2/t05a.mp3") << range(26, 40) << QList<int>();
    QTest::newRow("file added after the last")
            << QStringLiteral("add d3/t10.mp3") << QList<int>{ 40 } << QList<int>();
    QTest::newRow("file removed from the second folder")
            << QStringLiteral("remove d1/t03.mp3") << range(13, 38) << QList<int>{ 39 };
    QTest::newRow("last folder removed")
            << QStringLiteral("remove d3") << QList<int>() << range(30, 39);
    QTest::newRow("every file removed")
            << QStringLiteral("remove all") << QList<int>() << range(0, 39);
    QTest::newRow("rows in another order")
            << QStringLiteral("reverse rows") << range(0, 39) << QList<int>();
    QTest::newRow("rows moved by one")
            << QStringLiteral("move rows") << range(10, 39) << QList<int>();
    QTest::newRow("other media in a row")
            << QStringLiteral("swap media") << QList<int>{ 20 } << QList<int>();
    QTest::newRow("row ids below 1")
            << QStringLiteral("stray rows") << QList<int>() << QList<int>{ 50, 51 };
    QTest::newRow("row id beyond the last")
            << QStringLiteral("stray row beyond") << QList<int>() << QList<int>{ 52 };
}

// A repopulation ends with the rows an emptied table would get (item i at
// position i, row id i + 1), and with the usual signals, but writes only the
// rows whose contents differ: none when nothing changed.
void TestFileSystemUrlPlayListPopulator::rescanWritesOnlyTheRowsThatChange()
{
    QFETCH(QString, change);
    QFETCH(QList<int>, written);
    QFETCH(QList<int>, removed);
    makeLargeTree();
    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    const QStringList definition{ path(QStringLiteral("big/**")) };
    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(rows(QStringLiteral("collection")).size(), 40);
    const auto execute = [this](const QString &sql) {
        char *error = nullptr;
        const int result = sqlite3_exec(db(), sql.toUtf8().constData(), nullptr, nullptr, &error);
        const QString message = QString::fromUtf8(error ? error : "");
        sqlite3_free(error);
        return result == SQLITE_OK ? QString() : message;
    };

    const QString verb = change.section(QLatin1Char(' '), 0, 0);
    const QString what = change.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("add")) {
        copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("big/") + what);
    } else if (what == QLatin1String("all")) {
        QVERIFY(QDir(path(QStringLiteral("big"))).removeRecursively());
        QVERIFY(QDir().mkpath(path(QStringLiteral("big"))));
    } else if (verb == QLatin1String("remove")) {
        const QString target = path(QStringLiteral("big/") + what);
        QVERIFY(QFileInfo(target).isDir() ? QDir(target).removeRecursively()
                                          : QFile::remove(target));
    } else if (change == QLatin1String("reverse rows")) {
        // As a sorted view writes its order back: the ids stay with their
        // media.
        QCOMPARE(execute(QStringLiteral("UPDATE collection SET idx = 39 - idx;")), QString());
    } else if (change == QLatin1String("move rows")) {
        // Positions 10 on one further: a gap, as a delete leaves.
        QCOMPARE(execute(QStringLiteral("UPDATE collection SET idx = idx + 1 WHERE idx >= 10;")),
                 QString());
    } else if (change == QLatin1String("swap media")) {
        QCOMPARE(execute(QStringLiteral("UPDATE collection SET media_id = (SELECT media_id FROM "
                                        "collection WHERE idx = 39) WHERE idx = 20;")),
                 QString());
    } else if (change == QLatin1String("stray rows")) {
        QCOMPARE(execute(QStringLiteral("INSERT INTO collection SELECT 50, 0, media_id FROM "
                                        "collection WHERE idx = 3; INSERT INTO collection SELECT "
                                        "51, -4, media_id FROM collection WHERE idx = 4;")),
                 QString());
    } else if (change == QLatin1String("stray row beyond")) {
        QCOMPARE(execute(QStringLiteral("INSERT INTO collection SELECT 52, 99, media_id FROM "
                                        "collection WHERE idx = 5;")),
                 QString());
    }

    // Every write to the table, by position.
    QCOMPARE(execute(QStringLiteral(
                     "CREATE TEMP TABLE written(kind TEXT, idx INTEGER);"
                     "CREATE TEMP TRIGGER log_insert AFTER INSERT ON main.collection BEGIN "
                     "INSERT INTO written VALUES('written', NEW.idx); END;"
                     "CREATE TEMP TRIGGER log_update AFTER UPDATE ON main.collection BEGIN "
                     "INSERT INTO written VALUES('written', NEW.idx); END;"
                     "CREATE TEMP TRIGGER log_delete AFTER DELETE ON main.collection BEGIN "
                     "INSERT INTO written VALUES('removed', OLD.idx); END;")),
             QString());
    const auto logged = [this](const char *kind) {
        QList<int> positions;
        for (const QVariant &value : SqliteTest::column(
                     db(),
                     QStringLiteral("SELECT idx FROM written WHERE kind = '%1' ORDER BY idx;")
                             .arg(QLatin1String(kind))))
            positions.append(value.toInt());
        return positions;
    };
    SignalLog playListLog(playList.get());
    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(playListLog.names,
             (QStringList{ QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted") }));
    const QList<int> writtenNow = logged("written");
    const QList<int> removedNow = logged("removed");
    QCOMPARE(execute(QStringLiteral("DROP TABLE temp.written;")), QString());
    QCOMPARE(writtenNow, written);
    QCOMPARE(removedNow, removed);

    // The same rows as a playlist scanned for the first time gets.
    auto fresh = makePlayList(QStringLiteral("fresh"), PlayList::Dynamic);
    QVERIFY(repopulate(fresh.get(), definition));
    QCOMPARE(rows(QStringLiteral("collection")), rows(QStringLiteral("fresh")));
    QCOMPARE(mediaIDsFromItemList(playList->items()), rowMediaIDs(QStringLiteral("fresh")));
    QCOMPARE(rowLocations(QStringLiteral("collection")).size(),
             what == QLatin1String("all") ? 0
                                          : 40 + (verb == QLatin1String("add"))
                             - (change == QLatin1String("remove d1/t03.mp3"))
                             - 10 * (change == QLatin1String("remove d3")));
}

void TestFileSystemUrlPlayListPopulator::rescanOfManyFoldersFindsEveryChange_data()
{
    QTest::addColumn<QString>("change");
    // The files whose media rows the rescan writes, under "wide/".
    QTest::addColumn<QStringList>("written");
    // The folders known as they are, whose files get their ids from the
    // library's rows of the folder.
    QTest::addColumn<int>("unchangedFolders");

    QTest::newRow("nothing changed") << QStringLiteral("none") << QStringList() << 130;
    QTest::newRow("file added to the last folder")
            << QStringLiteral("add d129/t129-9.mp3")
            << QStringList{ QStringLiteral("d129/t129-9.mp3") } << 129;
    QTest::newRow("file removed from the first folder")
            << QStringLiteral("remove d000/t000-2.mp3") << QStringList() << 129;
    QTest::newRow("file changed in a middle folder")
            << QStringLiteral("change d075/t075-1.mp3")
            << QStringList{ QStringLiteral("d075/t075-1.mp3") } << 129;
    QTest::newRow("folder removed") << QStringLiteral("remove d070") << QStringList() << 129;
    QTest::newRow("folder added") << QStringLiteral("add d130/t130-0.mp3")
                                  << QStringList{ QStringLiteral("d130/t130-0.mp3") } << 130;
    QTest::newRow("file moved to a new folder")
            << QStringLiteral("move d010/t010-3.mp3 d131/t010-3.mp3")
            << QStringList{ QStringLiteral("d131/t010-3.mp3") } << 129;
}

// A tree of more folders than one read of the library's rows takes, with
// enough files for the walk to hand its work to helpers: a rescan finds
// every change wherever its folder's rows came from, and takes the rows of
// every other folder as they are.
void TestFileSystemUrlPlayListPopulator::rescanOfManyFoldersFindsEveryChange()
{
    QFETCH(QString, change);
    QFETCH(QStringList, written);
    QFETCH(int, unchangedFolders);
    const int folders = 130;
    const int filesPerFolder = 4;
    for (int folder = 0; folder < folders; ++folder) {
        for (int file = 0; file < filesPerFolder; ++file)
            copy(QStringLiteral("mp3-id3v1.mp3"),
                 QString::asprintf("wide/d%03d/t%03d-%d.mp3", folder, folder, file));
    }
    if (QTest::currentTestFailed())
        return;
    auto playList = makePlayList(QStringLiteral("wide"), PlayList::Dynamic);
    const QStringList definition{ path(QStringLiteral("wide/**")) };
    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(rows(QStringLiteral("wide")).size(), folders * filesPerFolder);
    QHash<QString, int> before;
    {
        const QStringList locations = rowLocations(QStringLiteral("wide"));
        const MediaIDList ids = rowMediaIDs(QStringLiteral("wide"));
        for (qsizetype i = 0; i < locations.size(); ++i)
            before.insert(locations.at(i), ids.at(i));
    }

    const QString verb = change.section(QLatin1Char(' '), 0, 0);
    const QString what = QStringLiteral("wide/") + change.section(QLatin1Char(' '), 1, 1);
    const QString to = QStringLiteral("wide/") + change.section(QLatin1Char(' '), 2, 2);
    if (verb == QLatin1String("add")) {
        copy(QStringLiteral("mp3-id3v1.mp3"), what);
    } else if (verb == QLatin1String("remove")) {
        const QString target = path(what);
        QVERIFY(QFileInfo(target).isDir() ? QDir(target).removeRecursively()
                                          : QFile::remove(target));
    } else if (verb == QLatin1String("change")) {
        // Other contents of another size, an hour back.
        QVERIFY(QFile::remove(path(what)));
        copy(QStringLiteral("mp3-id3v2.mp3"), what);
        QFile file(path(what));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    } else if (verb == QLatin1String("move")) {
        QVERIFY(QDir().mkpath(QFileInfo(path(to)).path()));
        QVERIFY(QFile::rename(path(what), path(to)));
    }

    // Every media row written, by id.
    QCOMPARE(SqliteTest::exec(
                     db(),
                     QStringLiteral("CREATE TEMP TABLE written(media_id INTEGER);"
                                    "CREATE TEMP TRIGGER log_insert AFTER INSERT ON main.media "
                                    "BEGIN INSERT INTO written VALUES(NEW.media_id); END;"
                                    "CREATE TEMP TRIGGER log_update AFTER UPDATE ON main.media "
                                    "BEGIN INSERT INTO written VALUES(NEW.media_id); END;")),
             SQLITE_OK);
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);
    QVERIFY(repopulate(playList.get(), definition));
    setDebugTraceEnabled(false);
    QCOMPARE(capturedTrace().filter(QStringLiteral("using fastpath 1")).size(), unchangedFolders);
    QStringList writtenNow;
    for (const QVariant &location : SqliteTest::column(
                 db(),
                 QStringLiteral("SELECT DISTINCT media_location.location || media.filename FROM "
                                "temp.written JOIN media USING (media_id) JOIN media_location "
                                "USING (location_id) ORDER BY 1;")))
        writtenNow.append(QDir(path(QStringLiteral("wide"))).relativeFilePath(location.toString()));
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("DROP TABLE temp.written;")), SQLITE_OK);
    QCOMPARE(writtenNow, written);

    // Every file of the tree, in the order of the paths.
    QStringList expected;
    QDirIterator files(path(QStringLiteral("wide")), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        expected.append(QStringLiteral("~/wide/")
                        + QDir(path(QStringLiteral("wide"))).relativeFilePath(files.next()));
    expected.sort();
    QCOMPARE(rowLocations(QStringLiteral("wide")), expected);
    // Each under the id that a lookup of its path alone finds; a file that
    // stayed as it was, or moved, under the id it had.
    const MediaIDList ids = rowMediaIDs(QStringLiteral("wide"));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        int stored = 0;
        QDateTime modified;
        QVERIFY(database()->findMediaByPath(path(expected.at(i).mid(2)), &stored, &modified));
        QCOMPARE(ids.at(i), stored);
        const QString relative = expected.at(i).mid(QStringLiteral("~/wide/").size());
        if (before.contains(expected.at(i)) && !written.contains(relative))
            QCOMPARE(ids.at(i), before.value(expected.at(i)));
    }
    if (verb == QLatin1String("move"))
        QCOMPARE(ids.at(expected.indexOf(QStringLiteral("~/") + to)),
                 before.value(QStringLiteral("~/") + what));
    QCOMPARE(QSet<int>(ids.cbegin(), ids.cend()).size(), ids.size());
}

// Commits on the scanning thread: a first scan commits as it goes, a rescan
// that finds nothing changed only when it ends (on the playlist's thread),
// and one that finds a change commits it at the next commit point.
void TestFileSystemUrlPlayListPopulator::rescanCommitsOnlyWhatItWrote()
{
    const int total = 600;
    makeManyFiles(total);
    if (QTest::currentTestFailed())
        return;
    auto playList = makePlayList(QStringLiteral("commits"), PlayList::Dynamic);
    const QStringList definition{ path(QStringLiteral("many/**")) };

    struct Commits
    {
        QThread *playListThread;
        std::atomic<int> onScanThread{ 0 };
    } commits{ QThread::currentThread() };
    sqlite3_commit_hook(
            db(),
            [](void *data) {
                auto *counted = static_cast<Commits *>(data);
                if (QThread::currentThread() != counted->playListThread)
                    ++counted->onScanThread;
                return 0;
            },
            &commits);
    const auto unhook = qScopeGuard([this] { sqlite3_commit_hook(db(), nullptr, nullptr); });
    const auto stored = [this](const QString &name) {
        return SqliteTest::value(db(),
                                 QStringLiteral("SELECT filesize FROM media WHERE filename = '%1';")
                                         .arg(name))
                .toLongLong();
    };

    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(total)));
    // At least every batchFiles files; more often on a machine slow enough
    // to take two seconds for that many.
    QVERIFY2(commits.onScanThread.load() >= total / batchFiles,
             qPrintable(QString::number(commits.onScanThread.load())));

    commits.onScanThread = 0;
    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(commits.onScanThread.load(), 0);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(total)));

    // Changed after the first commit point; committed at the second.
    write(QStringLiteral("many/t0300.mp3"), "changed");
    QFile changed(path(QStringLiteral("many/t0300.mp3")));
    QVERIFY(changed.open(QIODevice::ReadWrite));
    QVERIFY(changed.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                QFileDevice::FileModificationTime));
    changed.close();
    commits.onScanThread = 0;
    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(commits.onScanThread.load(), 1);
    QCOMPARE(stored(QStringLiteral("t0300.mp3")), 7);
    QCOMPARE(stored(QStringLiteral("t0299.mp3")), 1);

    // As the program scans, with no count set: commits come by time alone,
    // every two seconds, however many files pass in between.
    FileSystemScannerTask::setCommitEveryFiles(0);
    const auto restore =
            qScopeGuard([] { FileSystemScannerTask::setCommitEveryFiles(batchFiles); });
    makeManyFiles(total, QStringLiteral("more"));
    if (QTest::currentTestFailed())
        return;
    auto timed = makePlayList(QStringLiteral("timed"), PlayList::Dynamic);
    commits.onScanThread = 0;
    QElapsedTimer scanTime;
    scanTime.start();
    QVERIFY(repopulate(timed.get(), { path(QStringLiteral("more/**")) }));
    const qint64 elapsed = scanTime.elapsed();
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")),
             QVariant(qint64(2 * total)));
    QVERIFY2(commits.onScanThread.load() <= elapsed / FileSystemScannerTask::commitEveryMs,
             qPrintable(QStringLiteral("%1 commits in %2 ms")
                                .arg(commits.onScanThread.load())
                                .arg(elapsed)));
}

void TestFileSystemUrlPlayListPopulator::symbolicLinksEndWhereTheyWere()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("real/f.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("outside/g.ogg"));
    QVERIFY(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("real/loop"))));
    QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("real/ext"))));
    auto playList = makePlayList(QStringLiteral("links"), PlayList::Dynamic);

    // The line names the folder by its canonical path: the link back to it
    // ends there, and the files behind the other link appear under the path
    // that link leads to.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("real/**")) }));
    QCOMPARE(rowLocations(QStringLiteral("links")),
             (QStringList{ QStringLiteral("~/outside/g.ogg"), QStringLiteral("~/real/f.mp3") }));

    // Named through the link, the folder is reached once more by its own
    // path and then ends; the other folder is visited once all the same.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("real/loop/**")) }));
    QCOMPARE(rowLocations(QStringLiteral("links")),
             (QStringList{ QStringLiteral("~/outside/g.ogg"), QStringLiteral("~/real/f.mp3"),
                           QStringLiteral("~/real/loop/f.mp3") }));
}

void TestFileSystemUrlPlayListPopulator::entriesOfEveryKind_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("tree") << QStringLiteral("kinds/**")
                          << QStringList{ QStringLiteral("~/kinds/a.mp3"),
                                          QStringLiteral("~/kinds/folder.mp3/inner.ogg"),
                                          QStringLiteral("~/kinds/link.mp3") };
    QTest::newRow("flat folder") << QStringLiteral("kinds/")
                                 << QStringList{ QStringLiteral("~/kinds/a.mp3"),
                                                 QStringLiteral("~/kinds/link.mp3") };
}

// A link to a file is listed under its own name; a broken link, a pipe and a
// folder are no files, whatever their names say.
void TestFileSystemUrlPlayListPopulator::entriesOfEveryKind()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("kinds/a.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("kinds/folder.mp3/inner.ogg"));
    QVERIFY(QFile::link(path(QStringLiteral("kinds/a.mp3")),
                        path(QStringLiteral("kinds/link.mp3"))));
    QVERIFY(QFile::link(path(QStringLiteral("kinds/gone.mp3")),
                        path(QStringLiteral("kinds/broken.mp3"))));
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("kinds/pipe.mp3"))).constData(), 0644),
             0);
    auto playList = makePlayList(QStringLiteral("kinds"), PlayList::Dynamic);

    QVERIFY(repopulate(playList.get(), { path(line) }));
    QCOMPARE(rowLocations(QStringLiteral("kinds")), expected);
}

// A commit asked for while a scan goes through its files (a change of the
// user's) is the scan's to make, before its next file: each of its commits
// holds the rows of the files it stores, which a commit at any other moment
// would leave behind.
void TestFileSystemUrlPlayListPopulator::commitAskedForDuringTheFilesComesBetweenTwo()
{
    const QStringList files = makeLargeTree();
    auto playList = makePlayList(QStringLiteral("asked"), PlayList::Dynamic);
    SqliteTest::Connection other(fixture_->fileName());
    QVERIFY(other.isOpen());
    const auto committed = [&other](const QString &table) {
        return SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM %1;").arg(table))
                .toInt();
    };
    int mediaMeanwhile = -1;
    int rowsMeanwhile = -1;
    gate_.closeAt(QStringLiteral("d1/t02.mp3"));
    whenGateReached([&] {
        // The scan itself comes to the gate's file, after the files before
        // it, and waits there.
        QTest::qWait(300);
        database()->requestCommit();
        QTest::qWait(5 * MediaDatabase::commitRetryMs);
        mediaMeanwhile = committed(QStringLiteral("media"));
        rowsMeanwhile = committed(QStringLiteral("asked"));
    });

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("big/**")) }));
    QVERIFY(mediaMeanwhile >= 0);
    QCOMPARE(rowsMeanwhile, mediaMeanwhile);
    QCOMPARE(rowLocations(QStringLiteral("asked")), files);
    QCOMPARE(committed(QStringLiteral("asked")), files.size());
}

void TestFileSystemUrlPlayListPopulator::entriesNotInterpretedAllBecomeItems()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("direct"), PlayList::Static);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());

    const QExtStringList entries{
        { path(QStringLiteral("music/b-artist/02.mp3")), 0 },
        { QStringLiteral("music/missing.mp3"), 0 },
        { QStringLiteral("# not an item"), 0 },
        { streamUrl, 0 },
        { path(QStringLiteral("music/b-artist/cover.jpg")), 0 },
        { path(QStringLiteral("music/a-artist/album/._x.flac")), 0 },
    };
    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(entries, false, root_, false, false, false));
    QCOMPARE(rowLocations(QStringLiteral("direct")),
             (QStringList{ QStringLiteral("~/music/b-artist/02.mp3"),
                           QStringLiteral("~/music/missing.mp3"), streamUrl,
                           QStringLiteral("~/music/b-artist/cover.jpg"),
                           QStringLiteral("~/music/a-artist/album/._x.flac") }));
    QCOMPARE(rowIndexes(QStringLiteral("direct")), (QList<int>{ 0, 1, 2, 3, 4 }));

    // An entry that says which media it is has it looked up by that id.
    const int known = rowMediaIDs(QStringLiteral("direct")).first();
    SqliteTest::Trace trace(db());
    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(
            QExtStringList{ { path(QStringLiteral("music/b-artist/02.mp3")), known } }, false,
            QString(), false, false, false));
    QCOMPARE(rowMediaIDs(QStringLiteral("direct")).last(), known);
    const QString byID = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByIDAndPath));
    const QString byHash = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByHashAndPath));
    QCOMPARE(trace.statements().count(byID), 1);
    QCOMPARE(trace.statements().count(byHash), 0);
}

void TestFileSystemUrlPlayListPopulator::addAppendsAndInterpretStartsAgain()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("appended"), PlayList::Static);
    playList->appendMediaIDs(MediaIDList{ 901, 902, 903 });
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    SignalLog playListLog(playList.get());
    SqliteTest::Trace trace(db());

    // A synchronous add is one whole population before it returns.
    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(QStringList{ path(QStringLiteral("music/b-artist/")) }, true,
                                       QString(), false, false, false));
    QCOMPARE(playListLog.names,
             (QStringList{ QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted") }));
    QCOMPARE(trace.transactionCommands(),
             (QStringList{ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    QVERIFY(!populator->repopulating());
    QCOMPARE(rowIndexes(QStringLiteral("appended")), (QList<int>{ 0, 1, 2, 3, 4 }));
    const MediaIDList ids = rowMediaIDs(QStringLiteral("appended"));
    QCOMPARE(ids.mid(0, 3), (MediaIDList{ 901, 902, 903 }));
    QCOMPARE(rowLocations(QStringLiteral("appended")).mid(3),
             (QStringList{ QStringLiteral("~/music/b-artist/01.ogg"),
                           QStringLiteral("~/music/b-artist/02.mp3") }));

    // Interpreting replaces the rows and counts from 0 again.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("music/top.WAV")) }));
    QCOMPARE(rowIndexes(QStringLiteral("appended")), QList<int>{ 0 });
    QCOMPARE(rowLocations(QStringLiteral("appended")),
             QStringList{ QStringLiteral("~/music/top.WAV") });
}

void TestFileSystemUrlPlayListPopulator::interpretOfNothingStillCompletes()
{
    auto playList = makePlayList(QStringLiteral("nothing"), PlayList::Dynamic);
    playList->appendMediaIDs(MediaIDList{ 5, 6 });
    QSignalSpy completed(simple(playList.get()), &AbstractPlayListPopulator::populationCompleted);

    QVERIFY(repopulate(playList.get(), {}));
    QCOMPARE(completed.size(), 1);
    QVERIFY(rows(QStringLiteral("nothing")).isEmpty());
    QVERIFY(!database()->inTransaction());
}

void TestFileSystemUrlPlayListPopulator::busyPopulatorRefusesWork()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("busy"), PlayList::Dynamic);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(populator, &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy playListCompleted(playList.get(), &PlayList::repopulationCompleted);
    gate_.closeAt(QStringLiteral("01.ogg"));

    playList->lockUpdates();
    QVERIFY(populator->interpret({ path(QStringLiteral("music/**")) }));
    QTRY_VERIFY_WITH_TIMEOUT(gate_.reached(), 30000);

    QVERIFY(populator->repopulating());
    QVERIFY(playList->repopulating());
    const QStringList other{ path(QStringLiteral("music/top.WAV")) };
    QVERIFY(!populator->interpret(other));
    QVERIFY(!populator->addFromFileList(other, true, QString(), false, false, false));
    QVERIFY(!populator->addFromFileList(other, false, QString(), true, false, false));
    QVERIFY(!populator->scanFileList(toQExtStringList(other), true, true));
    QCOMPARE(completed.size(), 0);

    gate_.open();
    QVERIFY(playListCompleted.wait(60000));
    QCOMPARE(completed.size(), 1);
    QCOMPARE(rowLocations(QStringLiteral("busy")).size(), 5);
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    QCOMPARE(completed.size(), 1);
    QVERIFY(!playList->isLocked());
}

void TestFileSystemUrlPlayListPopulator::scanOnlyIdentifiesAgain_data()
{
    QTest::addColumn<bool>("forceUpdate");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<int>("identifications");
    QTest::newRow("forced") << true << QStringLiteral("Only Version One") << 1;
    QTest::newRow("unchanged file") << false << QStringLiteral("Tone in A") << 0;
}

void TestFileSystemUrlPlayListPopulator::scanOnlyIdentifiesAgain()
{
    QFETCH(bool, forceUpdate);
    QFETCH(QString, expectedTitle);
    QFETCH(int, identifications);
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("songs/song.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("songs/other.ogg"));
    auto playList = makePlayList(QStringLiteral("known"), PlayList::Dynamic);
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("songs/")) }));
    const QList<QVariantList> before = rows(QStringLiteral("known"));
    QCOMPARE(before.size(), 2);
    const int songID = before.at(1).at(2).toInt();
    QCOMPARE(title(songID), QStringLiteral("Tone in A"));

    // New tags in the same file, its time stamp as before: only a forced
    // identification reads it again.
    const QString song = path(QStringLiteral("songs/song.mp3"));
    const QDateTime modified = QFileInfo(song).lastModified();
    QVERIFY(QFile::remove(song));
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("songs/song.mp3"));
    {
        QFile file(song);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    gate_.clearCalls();

    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);
    playList->lockUpdates();
    if (forceUpdate)
        QVERIFY(populator->scanFileList(QExtStringList{ { song, songID } }, true, true));
    else
        QVERIFY(populator->addFromFileList(QExtStringList{ { song, songID } }, true, QString(),
                                           true, false, true));
    QVERIFY(completed.wait(60000));

    QCOMPARE(rows(QStringLiteral("known")), before);
    QCOMPARE(title(songID), expectedTitle);
    QCOMPARE(gate_.calls().size(), identifications);
}

void TestFileSystemUrlPlayListPopulator::unchangedDirectoryTakesFastPath()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("album/c.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("album/a.ogg"));
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("album/b.flac"));
    auto playList = makePlayList(QStringLiteral("fast"), PlayList::Dynamic);
    const QStringList definition{ path(QStringLiteral("album/**")) };
    const QString dirPath = path(QStringLiteral("album/"));
    const qint64 size = QFileInfo(path(QStringLiteral("album/c.mp3"))).size()
            + QFileInfo(path(QStringLiteral("album/a.ogg"))).size()
            + QFileInfo(path(QStringLiteral("album/b.flac"))).size();
    const QString byID = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByIDAndPath));
    const QString byHash = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByHashAndPath));
    const QString folderRows = QString::fromLatin1(MediaDatabase::knownFoldersStatementText());
    const QString oneFolderRows = QString::fromLatin1(MediaDatabase::knownFolderStatementText());
    setDebugOutputCallback(captureTrace);
    setDebugTraceEnabled(true);

    // New to the library: the totals say nothing is known there.
    QVERIFY(repopulate(playList.get(), definition));
    const MediaIDList first = rowMediaIDs(QStringLiteral("fast"));
    QCOMPARE(first.size(), 3);
    QStringList lines = capturedTrace();
    QVERIFY(lines.filter(QStringLiteral("canonicalPath: ") + dirPath
                         + QStringLiteral(", filesize: 0, count: 0"))
                    .size()
            == 1);
    QVERIFY(lines.filter(QStringLiteral("using fastpath 1")).isEmpty());
    const QRegularExpression timing(
            QStringLiteral("\\[Timing\\] playlist added to DB in\\s+: +\\d+ ms$"));
    QCOMPARE(lines.filter(timing).size(), 1);
    QCOMPARE(lines.filter(QRegularExpression(
                                  QStringLiteral("Memory used: \\d+ bytes / \\d+ kbytes$")))
                     .size(),
             1);

    // Unchanged: every file is found among the folder's rows, read once for
    // the totals and the lookups alike; none is looked up by its id or hash.
    traceLines.clear();
    {
        SqliteTest::Trace trace(db());
        QVERIFY(repopulate(playList.get(), definition));
        QCOMPARE(trace.statements().count(byID), 0);
        QCOMPARE(trace.statements().count(folderRows), 1);
        QCOMPARE(trace.statements().count(oneFolderRows), 0);
        QCOMPARE(trace.statements().filter(QStringLiteral("media_location")).size(), 1);
        QCOMPARE(trace.statements().count(byHash), 0);
    }
    lines = capturedTrace();
    QCOMPARE(lines.filter(QStringLiteral("canonicalPath: ") + dirPath
                          + QString::asprintf(", filesize: %d, count: 3", int(size)))
                     .size(),
             1);
    QCOMPARE(lines.filter(QStringLiteral("using fastpath 1")).size(), 1);
    QCOMPARE(rowMediaIDs(QStringLiteral("fast")), first);

    // A file that grew: the totals differ, and no file gets its id from the
    // folder's rows.
    QFile grown(path(QStringLiteral("album/a.ogg")));
    QVERIFY(grown.open(QIODevice::Append));
    QVERIFY(grown.write("padding") == 7);
    grown.close();
    traceLines.clear();
    {
        SqliteTest::Trace trace(db());
        QVERIFY(repopulate(playList.get(), definition));
        // Each file is searched for by its path among the folder's rows read
        // for the totals (its time moved by less than a second, so the
        // grown file is not identified again and nothing drops them).
        QCOMPARE(trace.statements().count(byID), 0);
        QCOMPARE(trace.statements().count(folderRows), 1);
        QCOMPARE(trace.statements().count(oneFolderRows), 0);
        QCOMPARE(trace.statements().count(byHash), 0);
    }
    QVERIFY(capturedTrace().filter(QStringLiteral("using fastpath 1")).isEmpty());
    QCOMPARE(rowMediaIDs(QStringLiteral("fast")), first);
}

// A file added later has the highest id but comes first by name: the ids an
// unchanged folder hands to its files go by name, so each file's is its own.
// They serve when a write before the folder dropped the rows read in the
// walk: here a changed file in a folder scanned before. By name means as
// the library orders names, by their bytes: in the folder "planes" the name
// beyond the Basic Multilingual Plane is listed first, but its bytes come
// after those of U+FF21.
void TestFileSystemUrlPlayListPopulator::fastPathIdsFollowFileNames()
{
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("grown/g.mp3"));
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("order/b.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("order/c.ogg"));
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("planes/\uff21.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("planes/\U0001f3b5.ogg"));
    auto playList = makePlayList(QStringLiteral("order"), PlayList::Dynamic);
    const QStringList definition{ path(QStringLiteral("grown/**")),
                                  path(QStringLiteral("order/**")),
                                  path(QStringLiteral("planes/**")) };
    QVERIFY(repopulate(playList.get(), definition));
    copy(QStringLiteral("flac-picture.flac"), QStringLiteral("order/a.flac"));
    QVERIFY(repopulate(playList.get(), definition));
    const MediaIDList ids = rowMediaIDs(QStringLiteral("order"));
    QCOMPARE(ids.size(), 6);
    QVERIFY(ids.at(1) > ids.at(2) && ids.at(1) > ids.at(3));
    QCOMPARE(rowLocations(QStringLiteral("order")).mid(4),
             (QStringList{ QStringLiteral("~/planes/\U0001f3b5.ogg"),
                           QStringLiteral("~/planes/\uff21.mp3") }));

    // Identified again: its time moved by an hour.
    QFile grown(path(QStringLiteral("grown/g.mp3")));
    QVERIFY(grown.open(QIODevice::Append));
    QVERIFY(grown.write("padding") == 7);
    QVERIFY(grown.flush());
    QVERIFY(grown.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                              QFileDevice::FileModificationTime));
    grown.close();
    const QString byID = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByIDAndPath));
    const QString byHash = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByHashAndPath));
    {
        SqliteTest::Trace trace(db());
        QVERIFY(repopulate(playList.get(), definition));
        // The first file of each folder by the id it was handed, the others
        // among the folder's rows read again.
        QCOMPARE(trace.statements().count(byID), 2);
        QCOMPARE(trace.statements().count(byHash), 0);
    }
    QCOMPARE(rowMediaIDs(QStringLiteral("order")), ids);
}

// The rows come in the order of the paths' UTF-16 code units across the
// folders of a tree: a folder's files come between those of folders whose
// names begin alike, and in a folder a name beyond the Basic Multilingual
// Plane comes before one of U+FF21, though its UTF-8 bytes (the library's
// order of names) come after. A rescan keeps each file's id.
void TestFileSystemUrlPlayListPopulator::filesInPathOrderAcrossFolders()
{
    const QStringList ordered{
        QStringLiteral("ord/a.mp3"),        QStringLiteral("ord/b c/1.mp3"),
        QStringLiteral("ord/b-x.mp3"),      QStringLiteral("ord/b/2.mp3"),
        QStringLiteral("ord/b/a/3.mp3"),    QStringLiteral("ord/b/\U0001f3b5.mp3"),
        QStringLiteral("ord/b/\uff21.mp3"), QStringLiteral("ord/b0.mp3"),
    };
    QStringList expected;
    for (const QString &relative : ordered)
        expected.append(QStringLiteral("~/") + relative);
    // Written last to first, so that neither the ids nor the folder's own
    // order of its entries follow the paths.
    for (auto relative = ordered.crbegin(); relative != ordered.crend(); ++relative)
        copy(QStringLiteral("mp3-id3v1.mp3"), *relative);
    auto playList = makePlayList(QStringLiteral("ordered"), PlayList::Dynamic);
    const QStringList definition{ path(QStringLiteral("ord/**")) };

    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(rowLocations(QStringLiteral("ordered")), expected);
    const MediaIDList ids = rowMediaIDs(QStringLiteral("ordered"));
    QCOMPARE(QSet<int>(ids.cbegin(), ids.cend()).size(), int(ordered.size()));

    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(rowLocations(QStringLiteral("ordered")), expected);
    QCOMPARE(rowMediaIDs(QStringLiteral("ordered")), ids);
}

void TestFileSystemUrlPlayListPopulator::progressPhases_data()
{
    QTest::addColumn<bool>("scanOnly");
    QTest::addColumn<QString>("text");
    QTest::newRow("adding") << false << QStringLiteral("Adding files...");
    QTest::newRow("scanning only") << true << QStringLiteral("Scanning files...");
}

void TestFileSystemUrlPlayListPopulator::progressPhases()
{
    QFETCH(bool, scanOnly);
    QFETCH(QString, text);
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("progress"), PlayList::Dynamic);
    ProgressLog log(playList->progressManager());
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);

    // A comment counts among the entries of the item phase.
    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(
            QStringList{ QStringLiteral("# the top file"), path(QStringLiteral("music/top.WAV")) },
            false, QString(), true, false, scanOnly));
    QVERIFY(completed.wait(60000));

    QCOMPARE(log.current,
             (QStringList{ QStringLiteral("Scanning"), QStringLiteral("FileScan"),
                           QStringLiteral("Scanning"), QStringLiteral("MediaDetect"),
                           QStringLiteral("Scanning"), QStringLiteral("-") }));
    QVERIFY(log.reports.contains(QStringLiteral("FileScan|Scanning for files...|0/0|absolute")));
    QVERIFY2(log.reports.contains(QStringLiteral("MediaDetect|") + text
                                  + QStringLiteral("|0/2|relative")),
             qPrintable(log.reports.join(QLatin1Char('\n'))));

    QVERIFY(log.topLevel);
    QCOMPARE(log.topLevel->activityName(), QStringLiteral("Scanning"));
    QCOMPARE(log.topLevel->subSteps(), 2);
    const QList<ProgressContext *> phases = log.topLevel->childContexts();
    QCOMPARE(phases.size(), 2);
    QCOMPARE(phases.at(0)->activityName(), QStringLiteral("FileScan"));
    QCOMPARE(phases.at(0)->progressText(), QStringLiteral("Scanning for files..."));
    QVERIFY(phases.at(0)->progressIsAbsolute());
    QCOMPARE(phases.at(1)->activityName(), QStringLiteral("MediaDetect"));
    QCOMPARE(phases.at(1)->progressText(), text);
    QCOMPARE(phases.at(1)->progressTotal(), 2);
    QCOMPARE(phases.at(1)->progressValue(), 2);
    QVERIFY(!phases.at(1)->progressIsAbsolute());
    QCOMPARE(rowLocations(QStringLiteral("progress")),
             scanOnly ? QStringList() : QStringList{ QStringLiteral("~/music/top.WAV") });
    QVERIFY(!playList->progressManager()->currentContext());
}

void TestFileSystemUrlPlayListPopulator::slowStartReportsCollectedFiles()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("slowstart"), PlayList::Dynamic);
    ProgressLog log(playList->progressManager());
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);

    playList->lockUpdates();
    QVERIFY(populator->interpret({ path(QStringLiteral("music/b-artist/")) }));
    // The scan waits for this thread to start; its timer runs from its
    // creation, so it reports at its first chance: the folder's two files,
    // counted in the collecting phase.
    QThread::msleep(600);
    QVERIFY(completed.wait(60000));

    QVERIFY2(log.reports.contains(QStringLiteral("FileScan|Scanning for files...|0/2|absolute")),
             qPrintable(log.reports.join(QLatin1Char('\n'))));
    QCOMPARE(rowLocations(QStringLiteral("slowstart")).size(), 2);
}

void TestFileSystemUrlPlayListPopulator::slowItemReportsItsPosition()
{
    const QStringList files = makeLargeTree();
    auto playList = makePlayList(QStringLiteral("slowitem"), PlayList::Dynamic);
    ProgressLog log(playList->progressManager());
    gate_.closeAt(QStringLiteral("d1/t02.mp3"));
    // Held there for longer than the report interval: the next check reports
    // the position of that item.
    whenGateReached([] { QThread::msleep(600); });

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("big/**")) }));
    QVERIFY2(log.reports.contains(QStringLiteral("MediaDetect|Adding files...|12/40|relative")),
             qPrintable(log.reports.join(QLatin1Char('\n'))));
    QCOMPARE(rowLocations(QStringLiteral("slowitem")), files);
}

void TestFileSystemUrlPlayListPopulator::stopMidway_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<bool>("async");
    QTest::newRow("cancelled, asynchronous") << CancelContext << true;
    QTest::newRow("cancelled, synchronous") << CancelContext << false;
    QTest::newRow("aborted, asynchronous") << Abort << true;
    QTest::newRow("aborted, synchronous") << Abort << false;
}

void TestFileSystemUrlPlayListPopulator::stopMidway()
{
    QFETCH(Stop, stop);
    QFETCH(bool, async);
    const QStringList files = makeLargeTree();
    auto playList = makePlayList(QStringLiteral("stopped"), PlayList::Static);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(populator, &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy playListCompleted(playList.get(), &PlayList::repopulationCompleted);
    gate_.closeAt(QStringLiteral("d2/t03.mp3"));
    whenGateReached([&] {
        if (stop == Abort)
            populator->abort();
        else
            playList->progressManager()->currentContext()->cancel();
    });

    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(QStringList{ path(QStringLiteral("big/**")) }, true,
                                       QString(), async, false, false));
    if (async)
        QVERIFY(playListCompleted.wait(60000));

    // The stop came while the gate's file was read, which is at or ahead of
    // the item being handled: the tags of the files to come are read on
    // other threads. The item being handled is finished; the rest is left
    // out, also what was read ahead of it.
    const QStringList rows = rowLocations(QStringLiteral("stopped"));
    QVERIFY2(!rows.isEmpty() && rows.size() <= 24, qPrintable(QString::number(rows.size())));
    QCOMPARE(rows, files.mid(0, rows.size()));
    QCOMPARE(completed.size(), 1);
    QCOMPARE(playListCompleted.size(), 1);
    QVERIFY(!playList->isLocked());
    QVERIFY(!populator->repopulating());
    // Committed: another connection sees the rows.
    SqliteTest::Connection other(fixture_->fileName());
    QVERIFY(other.isOpen());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM \"stopped\";"))
                     .toInt(),
             rows.size());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(),
             rows.size());
    // The progress tree was closed as after a whole scan.
    QVERIFY(!playList->progressManager()->currentContext());
}

void TestFileSystemUrlPlayListPopulator::cancelAtPhaseStart_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("expectedRows");
    // Cancelling one context cancels neither its parent nor its children,
    // and only the item phase looks.
    QTest::newRow("collecting") << QStringLiteral("FileScan") << 5;
    QTest::newRow("whole scan") << QStringLiteral("Scanning") << 5;
    QTest::newRow("items") << QStringLiteral("MediaDetect") << 1;
}

void TestFileSystemUrlPlayListPopulator::cancelAtPhaseStart()
{
    QFETCH(QString, phase);
    QFETCH(int, expectedRows);
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("phase"), PlayList::Dynamic);
    ProgressLog log(playList->progressManager());
    log.onCurrent = [&](ProgressContext *context) {
        if (context->activityName() == phase && !context->cancelled())
            context->cancel();
    };

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("music/**")) }));
    QCOMPARE(rowLocations(QStringLiteral("phase")).size(), expectedRows);
    QCOMPARE(rowLocations(QStringLiteral("phase")).first(),
             QStringLiteral("~/music/a-artist/album/.hidden.opus"));
}

void TestFileSystemUrlPlayListPopulator::abortWithoutScanDoesNothing()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("idle"), PlayList::Static);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    populator->abort();

    playList->lockUpdates();
    QVERIFY(populator->addFromFileList(QStringList{ path(QStringLiteral("music/b-artist/")) }, true,
                                       QString(), false, false, false));
    // The synchronous scan's task is gone; nothing is left to interrupt.
    populator->abort();
    QCOMPARE(rowLocations(QStringLiteral("idle")).size(), 2);

    // And nothing carries over to the next scan.
    playList->setType(PlayList::Dynamic);
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("music/**")) }));
    QCOMPARE(rowLocations(QStringLiteral("idle")).size(), 5);
}

void TestFileSystemUrlPlayListPopulator::statementsRenewedDuringScan()
{
    const QStringList files = makeLargeTree();
    auto playList = makePlayList(QStringLiteral("renewed"), PlayList::Dynamic);
    std::unique_ptr<PlayList> later;
    gate_.closeAt(QStringLiteral("d1/t05.mp3"));
    // A new playlist's table changes the schema: the database renews its
    // statements, and the populators theirs, while the scan is under way.
    whenGateReached([&] {
        later = std::make_unique<PlayList>(nullptr, database(), QStringLiteral("later"));
    });

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("big/**")) }));
    QVERIFY(later);
    QCOMPARE(rowLocations(QStringLiteral("renewed")), files);
    QCOMPARE(rowIndexes(QStringLiteral("renewed")).last(), 39);

    // The later playlist's populator works on the renewed connection state.
    QVERIFY(repopulate(later.get(), { path(QStringLiteral("big/d3/")) }));
    QCOMPARE(rowLocations(QStringLiteral("later")), files.mid(30));
}

void TestFileSystemUrlPlayListPopulator::destroyedWhileScanning()
{
    const QStringList files = makeLargeTree();
    auto playList = makePlayList(QStringLiteral("doomed"), PlayList::Dynamic);
    gate_.closeAt(QStringLiteral("d0/t04.mp3"));

    playList->lockUpdates();
    QVERIFY(simple(playList.get())->interpret({ path(QStringLiteral("big/**")) }));
    QTRY_VERIFY_WITH_TIMEOUT(gate_.reached(), 30000);
    // Let go of the gate only once the playlist is being destroyed: its
    // populator has to let the scan end first.
    QTimer::singleShot(50, this, [this] { gate_.open(); });
    // Nobody hears of a change to a playlist that is going away.
    QSignalSpy aboutToChange(playList.get(), &PlayList::playListAboutToChange);
    QSignalSpy changed(playList.get(), &PlayList::playListChanged);
    QSignalSpy completed(playList.get(), &PlayList::repopulationCompleted);
    QSignalSpy busy(playList.get(), &PlayList::repopulatingChanged);
    playList.reset();
    QCOMPARE(aboutToChange.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(completed.size(), 0);
    QCOMPARE(busy.size(), 0);

    // The scan ended whole and its transaction was committed.
    QCOMPARE(database()->transactionDepth(), 0);
    QVERIFY(!database()->inTransaction());
    SqliteTest::Connection other(fixture_->fileName());
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM \"doomed\";"))
                     .toInt(),
             40);
    QCOMPARE(rowLocations(QStringLiteral("doomed")), files);
}

VELLORA_TEST_MAIN(TestFileSystemUrlPlayListPopulator)
#include "tst_filesystemurlplaylistpopulator.moc"
