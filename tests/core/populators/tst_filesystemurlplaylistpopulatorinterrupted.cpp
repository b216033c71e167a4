#include "filesystemurlplaylistpopulatortestfixture.h"

// A scan killed midway (in scankillprobe) or stopped by a full disk keeps what
// it committed.
class TestFileSystemUrlPlayListPopulatorInterrupted
    : public FileSystemUrlPlayListPopulatorTestFixture
{
    Q_OBJECT

private slots:
    void killedScanKeepsWhatItCommitted_data();
    void killedScanKeepsWhatItCommitted();
    void killedRescanKeepsTheChangesBeforeIt();
    void killedRescanLeavesTheRowsAsTheyWere();
    void killedScanKeepsAStateSavedMeanwhile();
    void fullDiskStopsTheScanAtItsLastCommit_data();
    void fullDiskStopsTheScanAtItsLastCommit();
};

void TestFileSystemUrlPlayListPopulatorInterrupted::killedScanKeepsWhatItCommitted_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("rows appended") << QStringList();
    QTest::newRow("rows replaced") << QStringList{ QStringLiteral("replace") };
}

// A first scan of a large folder, killed on its 700th file; the scan after it
// goes on from what was stored. The rows of the files stored are stored with
// them.
void TestFileSystemUrlPlayListPopulatorInterrupted::killedScanKeepsWhatItCommitted()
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
void TestFileSystemUrlPlayListPopulatorInterrupted::killedRescanKeepsTheChangesBeforeIt()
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
void TestFileSystemUrlPlayListPopulatorInterrupted::killedRescanLeavesTheRowsAsTheyWere()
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
void TestFileSystemUrlPlayListPopulatorInterrupted::killedScanKeepsAStateSavedMeanwhile()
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

void TestFileSystemUrlPlayListPopulatorInterrupted::fullDiskStopsTheScanAtItsLastCommit_data()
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
void TestFileSystemUrlPlayListPopulatorInterrupted::fullDiskStopsTheScanAtItsLastCommit()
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

VELLORA_TEST_MAIN(TestFileSystemUrlPlayListPopulatorInterrupted)
#include "tst_filesystemurlplaylistpopulatorinterrupted.moc"
#include "moc_filesystemurlplaylistpopulatortestfixture.cpp"
