#include "filesystemurlplaylistpopulatortestfixture.h"

// What a scan reports of its progress, and a scan cancelled, aborted or
// destroyed on its way.
class TestFileSystemUrlPlayListPopulatorProgress : public FileSystemUrlPlayListPopulatorTestFixture
{
    Q_OBJECT

private slots:
    void progressPhases_data();
    void progressPhases();
    void slowStartReportsCollectedFiles();
    void slowItemReportsItsPosition();
    void stopMidway_data();
    void stopMidway();
    void cancelAtPhaseStart_data();
    void cancelAtPhaseStart();
    void abortWithoutScanDoesNothing();
    void destroyedWhileScanning();
};

void TestFileSystemUrlPlayListPopulatorProgress::progressPhases_data()
{
    QTest::addColumn<bool>("scanOnly");
    QTest::addColumn<QString>("text");
    QTest::newRow("adding") << false << QStringLiteral("Adding files...");
    QTest::newRow("scanning only") << true << QStringLiteral("Scanning files...");
}

void TestFileSystemUrlPlayListPopulatorProgress::progressPhases()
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

void TestFileSystemUrlPlayListPopulatorProgress::slowStartReportsCollectedFiles()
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

void TestFileSystemUrlPlayListPopulatorProgress::slowItemReportsItsPosition()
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

void TestFileSystemUrlPlayListPopulatorProgress::stopMidway_data()
{
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<bool>("async");
    QTest::newRow("cancelled, asynchronous") << CancelContext << true;
    QTest::newRow("cancelled, synchronous") << CancelContext << false;
    QTest::newRow("aborted, asynchronous") << Abort << true;
    QTest::newRow("aborted, synchronous") << Abort << false;
}

void TestFileSystemUrlPlayListPopulatorProgress::stopMidway()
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

void TestFileSystemUrlPlayListPopulatorProgress::cancelAtPhaseStart_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("expectedRows");
    // Cancelling one context cancels neither its parent nor its children,
    // and only the item phase looks.
    QTest::newRow("collecting") << QStringLiteral("FileScan") << 5;
    QTest::newRow("whole scan") << QStringLiteral("Scanning") << 5;
    QTest::newRow("items") << QStringLiteral("MediaDetect") << 1;
}

void TestFileSystemUrlPlayListPopulatorProgress::cancelAtPhaseStart()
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

void TestFileSystemUrlPlayListPopulatorProgress::abortWithoutScanDoesNothing()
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

void TestFileSystemUrlPlayListPopulatorProgress::destroyedWhileScanning()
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

VELLORA_TEST_MAIN(TestFileSystemUrlPlayListPopulatorProgress)
#include "tst_filesystemurlplaylistpopulatorprogress.moc"
#include "moc_filesystemurlplaylistpopulatortestfixture.cpp"
