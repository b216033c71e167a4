#include "filesystemurlplaylistpopulatortestfixture.h"

// A scan of a folder tree scanned before: what it writes and commits, and the
// unchanged folders it passes over.
class TestFileSystemUrlPlayListPopulatorRescan : public FileSystemUrlPlayListPopulatorTestFixture
{
    Q_OBJECT

private slots:
    void rescanWritesOnlyTheRowsThatChange_data();
    void rescanWritesOnlyTheRowsThatChange();
    void rescanCommitsOnlyWhatItWrote();
    void commitAskedForDuringTheFilesComesBetweenTwo();
    void rescanOfManyFoldersFindsEveryChange_data();
    void rescanOfManyFoldersFindsEveryChange();
    void scanOnlyIdentifiesAgain_data();
    void scanOnlyIdentifiesAgain();
    void unchangedDirectoryTakesFastPath();
    void fastPathIdsFollowFileNames();
    void statementsRenewedDuringScan();
};

void TestFileSystemUrlPlayListPopulatorRescan::rescanWritesOnlyTheRowsThatChange_data()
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
void TestFileSystemUrlPlayListPopulatorRescan::rescanWritesOnlyTheRowsThatChange()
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

// Commits on the scanning thread: a first scan commits as it goes, a rescan
// that finds nothing changed only when it ends (on the playlist's thread),
// and one that finds a change commits it at the next commit point.
void TestFileSystemUrlPlayListPopulatorRescan::rescanCommitsOnlyWhatItWrote()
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

// A commit asked for while a scan goes through its files (a change of the
// user's) is the scan's to make, before its next file: each of its commits
// holds the rows of the files it stores, which a commit at any other moment
// would leave behind.
void TestFileSystemUrlPlayListPopulatorRescan::commitAskedForDuringTheFilesComesBetweenTwo()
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
        QTest::qWait(500);
        mediaMeanwhile = committed(QStringLiteral("media"));
        rowsMeanwhile = committed(QStringLiteral("asked"));
    });

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("big/**")) }));
    QVERIFY(mediaMeanwhile >= 0);
    QCOMPARE(rowsMeanwhile, mediaMeanwhile);
    QCOMPARE(rowLocations(QStringLiteral("asked")), files);
    QCOMPARE(committed(QStringLiteral("asked")), files.size());
}

void TestFileSystemUrlPlayListPopulatorRescan::rescanOfManyFoldersFindsEveryChange_data()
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
void TestFileSystemUrlPlayListPopulatorRescan::rescanOfManyFoldersFindsEveryChange()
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

void TestFileSystemUrlPlayListPopulatorRescan::scanOnlyIdentifiesAgain_data()
{
    QTest::addColumn<bool>("forceUpdate");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<int>("identifications");
    QTest::newRow("forced") << true << QStringLiteral("Only Version One") << 1;
    QTest::newRow("unchanged file") << false << QStringLiteral("Tone in A") << 0;
}

void TestFileSystemUrlPlayListPopulatorRescan::scanOnlyIdentifiesAgain()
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

void TestFileSystemUrlPlayListPopulatorRescan::unchangedDirectoryTakesFastPath()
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
void TestFileSystemUrlPlayListPopulatorRescan::fastPathIdsFollowFileNames()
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

void TestFileSystemUrlPlayListPopulatorRescan::statementsRenewedDuringScan()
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

VELLORA_TEST_MAIN(TestFileSystemUrlPlayListPopulatorRescan)
#include "tst_filesystemurlplaylistpopulatorrescan.moc"
#include "moc_filesystemurlplaylistpopulatortestfixture.cpp"
