/*
 * Checks how the "Simple" playlist populator, a FileSystemUrlPlayListPopulator, turns definition
 * lines into playlist rows: which files, folders, links and stream URLs become rows, in what
 * order, under which media ids, and which signals and database transactions a run produces. Most
 * tests lay out files under the fixture's root_ and make a playlist. They then either repopulate
 * it, or lock its updates and call addFromFileList directly, and read the stored rows back with
 * root_ shown as "~". The fixture's gate_ records the files handed to identification and can hold
 * a scan at a chosen file, which lets the busy test probe a populator mid-run. Each direct
 * addFromFileList call is preceded by lockUpdates, and the tests check that the playlist is
 * unlocked again once the population completes.
 */
#include "filesystemurlplaylistpopulatortestfixture.h"

// What a scan of a folder tree makes of what it finds: the populator and its
// definitions, the entries of every kind, and the order of the items.
class TestFileSystemUrlPlayListPopulatorScan : public FileSystemUrlPlayListPopulatorTestFixture
{
    Q_OBJECT

private slots:
    void registeredBeforeSQL();
    void playListCreatesItsSimplePopulator();
    void interpretScansFolderTree();
    void definitionLines_data();
    void definitionLines();
    void symbolicLinksEndWhereTheyWere();
    void entriesOfEveryKind_data();
    void entriesOfEveryKind();
    void namesThatAreNotUtf8AreReported();
    void entriesNotInterpretedAllBecomeItems();
    void addAppendsAndInterpretStartsAgain();
    void interpretOfNothingStillCompletes();
    void busyPopulatorRefusesWork();
    void filesInPathOrderAcrossFolders();
};

void TestFileSystemUrlPlayListPopulatorScan::registeredBeforeSQL()
{
    PlayListPopulatorRegistry *registry = PlayListPopulatorRegistry::instance();
    AbstractPlayListPopulatorFactory *simpleFactory = registry->factory(QStringLiteral("Simple"));
    AbstractPlayListPopulatorFactory *sqlFactory = registry->factory(QStringLiteral("SQL"));
    QVERIFY(simpleFactory);
    QVERIFY(sqlFactory);
    QCOMPARE(simpleFactory->name(), QStringLiteral("Simple"));
    // The Simple factory must come earlier in the registry's list than the SQL one; both were
    // verified non-null just above, so neither index can be -1 here.
    QVERIFY(registry->factories().indexOf(simpleFactory)
            < registry->factories().indexOf(sqlFactory));
    // Factory lookup by name is case-sensitive: "simple" in lower case finds nothing.
    QVERIFY(!registry->factory(QStringLiteral("simple")));

    auto playList = makePlayList(QStringLiteral("registry"), PlayList::Static);
    // The registry parents the new populator to the playlist, yet unique_ptr owns it here; it is
    // declared after playList, so it is destroyed first and the QObject child leaves its parent
    // before the playlist goes.
    std::unique_ptr<AbstractPlayListPopulator> made(
            registry->create(QStringLiteral("Simple"), playList.get()));
    // qobject_cast gives null unless the object is a FileSystemUrlPlayListPopulator, so creating
    // "Simple" must build that class.
    QVERIFY(qobject_cast<FileSystemUrlPlayListPopulator *>(made.get()));
    QCOMPARE(made->name(), QStringLiteral("Simple"));
    QCOMPARE(made->parent(), playList.get());
}

void TestFileSystemUrlPlayListPopulatorScan::playListCreatesItsSimplePopulator()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("one/a.mp3"));
    auto playList = makePlayList(QStringLiteral("owner"), PlayList::Dynamic);
    // Making a Dynamic playlist is enough to give it exactly one FileSystemUrlPlayListPopulator
    // child; the test never creates one itself.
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
    // Each change records the playlist's state at that moment, so one scan that starts and ends
    // gives exactly true, then false.
    connect(playList.get(), &PlayList::repopulatingChanged, this,
            [&] { busy.append(playList->repopulating()); });
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("one/")) }));
    QCOMPARE(busy, (QList<bool>{ true, false }));
    QVERIFY(!playList->isLocked());
    // The folder line ends in a slash and a.mp3 sits directly in it, so one row is expected.
    QCOMPARE(rowLocations(QStringLiteral("owner")), QStringList{ QStringLiteral("~/one/a.mp3") });
}

void TestFileSystemUrlPlayListPopulatorScan::interpretScansFolderTree()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("collection"), PlayList::Dynamic);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QVERIFY(populator);
    SignalLog playListLog(playList.get());
    SignalLog populatorLog(populator);
    SqliteTest::Trace trace(db());

    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("music")) + QStringLiteral("/**") }));

    // The rows are sorted by path: ".hidden.opus" precedes "x.flac" since '.' (0x2E) is below 'x',
    // and "top.WAV" comes last since 't' follows 'a' and 'b'. A hidden file is kept, while the
    // ._x.flac fork and the .AppleDouble folder, which definitionLines can name directly, are left
    // out of the tree.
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
    // A set of the ids having 5 members proves no two rows share an id.
    QCOMPARE(QSet<int>(ids.cbegin(), ids.cend()).size(), 5);
    // title() reads the tag stored for an id, so these lines tie each row to the file it names, in
    // row order.
    QCOMPARE(title(ids.at(0)), QStringLiteral("Opus Tone"));
    QCOMPARE(title(ids.at(1)), QStringLiteral("FLAC Tone"));
    QCOMPARE(title(ids.at(2)), QStringLiteral("Vorbis Tone"));
    QCOMPARE(title(ids.at(3)), QStringLiteral("Tone in A"));
    QCOMPARE(title(ids.at(4)), QStringLiteral("WAV Tone"));
    // The playlist's in-memory items must match the stored rows, id for id and in order.
    QCOMPARE(mediaIDsFromItemList(playList->items()), ids);

    // One transaction, one population, one change of the playlist.
    QCOMPARE(trace.transactionCommands(),
             (QStringList{ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    // The populator turns busy on and off once and completes once; the playlist wraps the same
    // pair in about-to-change and changed, and reports its completion last.
    QCOMPARE(populatorLog.names,
             (QStringList{ QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("populationCompleted") }));
    QCOMPARE(playListLog.names,
             (QStringList{ QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted") }));
    // After the run no transaction is left open and the nesting depth is back to 0.
    QVERIFY(!database()->inTransaction());
    QCOMPARE(database()->transactionDepth(), 0);

    // Only files with a supported suffix were identified at all.
    QStringList identified = gate_.calls();
    // gate_ records absolute paths; replacing the first root_.size() characters with "~" expects
    // each to start with root_, and sorting makes the comparison independent of the order in which
    // files were identified.
    for (QString &call : identified)
        call.replace(0, root_.size(), QStringLiteral("~"));
    identified.sort();
    QCOMPARE(identified, expected);
}

void TestFileSystemUrlPlayListPopulatorScan::definitionLines_data()
{
    // Each row pairs definition lines, relative to root_, with the rows they must produce in that
    // order; an empty expectation means the lines give no rows, yet the call still succeeds.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");

    const QString opus = QStringLiteral("~/music/a-artist/album/.hidden.opus");
    const QString flac = QStringLiteral("~/music/a-artist/album/x.flac");
    const QString ogg = QStringLiteral("~/music/b-artist/01.ogg");
    const QString mp3 = QStringLiteral("~/music/b-artist/02.mp3");
    const QString wav = QStringLiteral("~/music/top.WAV");
    // tree lists the five files a recursive scan of music finds, already in path order.
    const QStringList tree{ opus, flac, ogg, mp3, wav };

    QTest::newRow("tree") << QStringList{ QStringLiteral("music/**") } << tree;
    // Duplicate lines are not merged: each is scanned in full, so ten rows come out.
    QTest::newRow("same tree twice")
            << QStringList{ QStringLiteral("music/**"), QStringLiteral("music/**") } << tree + tree;
    // "**" relative to the base covers the whole root, yet yields the same five files.
    QTest::newRow("whole base") << QStringList{ QStringLiteral("**") } << tree;
    // The slash, star, bare-name and "./" forms of a folder all give its direct files, 01.ogg
    // before 02.mp3 by name.
    QTest::newRow("folder with slash")
            << QStringList{ QStringLiteral("music/b-artist/") } << QStringList{ ogg, mp3 };
    QTest::newRow("folder with star")
            << QStringList{ QStringLiteral("music/b-artist/*") } << QStringList{ ogg, mp3 };
    QTest::newRow("folder by name")
            << QStringList{ QStringLiteral("music/b-artist") } << QStringList{ ogg, mp3 };
    QTest::newRow("folder from dot")
            << QStringList{ QStringLiteral("./music/b-artist/") } << QStringList{ ogg, mp3 };
    // Without "**" a folder is flat: top.WAV is the only file directly in music, so the artist
    // subfolders add nothing.
    QTest::newRow("flat folder has no subfolders")
            << QStringList{ QStringLiteral("music/") } << QStringList{ wav };
    QTest::newRow("file") << QStringList{ QStringLiteral("music/b-artist/02.mp3") }
                          << QStringList{ mp3 };
    // The upper-case ".WAV" suffix is accepted.
    QTest::newRow("file in capitals")
            << QStringList{ QStringLiteral("music/top.WAV") } << QStringList{ wav };
    // Named directly, a "._" file is taken, although a tree scan leaves it out.
    QTest::newRow("resource fork named directly")
            << QStringList{ QStringLiteral("music/a-artist/album/._x.flac") }
            << QStringList{ QStringLiteral("~/music/a-artist/album/._x.flac") };
    // Existing files of unsupported kinds give no rows.
    QTest::newRow("unsupported file") << QStringList{ QStringLiteral("music/a-artist/tone.aiff"),
                                                      QStringLiteral("music/b-artist/notes.txt") }
                                      << QStringList();
    QTest::newRow("missing file") << QStringList{ QStringLiteral("music/none.mp3") }
                                  << QStringList();
    // A folder that does not exist, in any of the four forms, gives nothing and no failure.
    QTest::newRow("missing folder")
            << QStringList{ QStringLiteral("gone/**"), QStringLiteral("gone/"),
                            QStringLiteral("gone/*"), QStringLiteral("gone") }
            << QStringList();
    QTest::newRow("empty folder") << QStringList{ QStringLiteral("music/empty/**"),
                                                  QStringLiteral("music/empty/") }
                                  << QStringList();
    // The empty files in music/zero give no rows, flat or recursive.
    QTest::newRow("folder of empty files")
            << QStringList{ QStringLiteral("music/zero/"), QStringLiteral("music/zero/**") }
            << QStringList();
    // Named directly, the .AppleDouble folder is scanned like any other, though a tree scan skips
    // it.
    QTest::newRow("apple double folder by name")
            << QStringList{ QStringLiteral("music/.AppleDouble/") }
            << QStringList{ QStringLiteral("~/music/.AppleDouble/y.mp3") };
    // Lines starting with '#' or ';' are comments, even when ';' is followed by a space.
    QTest::newRow("comments") << QStringList{ QStringLiteral("#music/**"),
                                              QStringLiteral("; music/**") }
                              << QStringList();
    // streamUrl and mmsUrl pass through unchanged as rows of their own.
    QTest::newRow("stream urls") << QStringList{ streamUrl, mmsUrl }
                                 << QStringList{ streamUrl, mmsUrl };
    // Other URLs give nothing: https, an upper-case "HTTP" scheme and ftp are all dropped.
    QTest::newRow("not stream urls")
            << QStringList{ QStringLiteral("https://radio.example/live.mp3"),
                            QStringLiteral("HTTP://radio.example/live.mp3"),
                            QStringLiteral("ftp://radio.example/live.mp3") }
            << QStringList();
    // An http URL ending in a slash gives no row.
    QTest::newRow("url of a folder")
            << QStringList{ QStringLiteral("http://radio.example/folder/") } << QStringList();
    // Output follows the order of the lines: the folder's two files are expanded in place, the
    // comment adds nothing, and 02.mp3 appears a second time at the end.
    QTest::newRow("lines in their order")
            << QStringList{ QStringLiteral("music/top.WAV"), QStringLiteral("# skipped"),
                            QStringLiteral("music/b-artist/"), streamUrl,
                            QStringLiteral("music/b-artist/02.mp3") }
            << QStringList{ wav, ogg, mp3, streamUrl, mp3 };
}

void TestFileSystemUrlPlayListPopulatorScan::definitionLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("lines"), PlayList::Static);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    // The spy is connected before the call, so a completion emitted during the synchronous add is
    // counted.
    QSignalSpy completed(populator, &AbstractPlayListPopulator::populationCompleted);

    // Lines of a playlist file, relative to its folder.
    playList->lockUpdates();
    // The true argument and root_ as base make the lines read like a playlist file's; the
    // population is complete when the call returns, so the checks below need no waiting.
    QVERIFY(populator->addFromFileList(lines, true, root_, false, false, false));

    QCOMPARE(completed.size(), 1);
    // Completion of the population releases the lock taken just above.
    QVERIFY(!playList->isLocked());
    QCOMPARE(rowLocations(QStringLiteral("lines")), expected);
    // Rows are numbered from 0 with no gaps, one per expected path.
    QList<int> positions;
    for (int i = 0; i < expected.size(); ++i)
        positions.append(i);
    QCOMPARE(rowIndexes(QStringLiteral("lines")), positions);
    // The same file is the same media wherever it occurs.
    const MediaIDList ids = rowMediaIDs(QStringLiteral("lines"));
    // In "same tree twice", row 5 is the opus file again and indexOf gives 0, so ids[5] must equal
    // ids[0]; a path that occurs once is compared with itself.
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids.at(i), ids.at(expected.indexOf(expected.at(i))));
}

void TestFileSystemUrlPlayListPopulatorScan::symbolicLinksEndWhereTheyWere()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("real/f.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("outside/g.ogg"));
    // loop makes a cycle back to real itself, while ext leads to a folder outside it.
    QVERIFY(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("real/loop"))));
    QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("real/ext"))));
    auto playList = makePlayList(QStringLiteral("links"), PlayList::Dynamic);

    // The line names the folder by its canonical path: the link back to it
    // ends there, and the files behind the other link appear under the path
    // that link leads to.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("real/**")) }));
    // "~/outside" precedes "~/real" since 'o' comes before 'r'.
    QCOMPARE(rowLocations(QStringLiteral("links")),
             (QStringList{ QStringLiteral("~/outside/g.ogg"), QStringLiteral("~/real/f.mp3") }));

    // Named through the link, the folder is reached once more by its own
    // path and then ends; the other folder is visited once all the same.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("real/loop/**")) }));
    // "~/real/f.mp3" sorts before "~/real/loop/f.mp3" since 'f' is below 'l'.
    QCOMPARE(rowLocations(QStringLiteral("links")),
             (QStringList{ QStringLiteral("~/outside/g.ogg"), QStringLiteral("~/real/f.mp3"),
                           QStringLiteral("~/real/loop/f.mp3") }));
}

void TestFileSystemUrlPlayListPopulatorScan::entriesOfEveryKind_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    // The tree scan enters folder.mp3 and takes inner.ogg, and link.mp3 is kept under its own
    // name; broken.mp3 and pipe.mp3 give nothing.
    QTest::newRow("tree") << QStringLiteral("kinds/**")
                          << QStringList{ QStringLiteral("~/kinds/a.mp3"),
                                          QStringLiteral("~/kinds/folder.mp3/inner.ogg"),
                                          QStringLiteral("~/kinds/link.mp3") };
    // Flat, folder.mp3 is skipped despite its suffix, so only a.mp3 and link.mp3 remain.
    QTest::newRow("flat folder") << QStringLiteral("kinds/")
                                 << QStringList{ QStringLiteral("~/kinds/a.mp3"),
                                                 QStringLiteral("~/kinds/link.mp3") };
}

// A link to a file is listed under its own name; a broken link, a pipe and a
// folder are no files, whatever their names say.
void TestFileSystemUrlPlayListPopulatorScan::entriesOfEveryKind()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("kinds/a.mp3"));
    copy(QStringLiteral("vorbis.ogg"), QStringLiteral("kinds/folder.mp3/inner.ogg"));
    QVERIFY(QFile::link(path(QStringLiteral("kinds/a.mp3")),
                        path(QStringLiteral("kinds/link.mp3"))));
    // kinds/gone.mp3 is never created, so broken.mp3 points nowhere.
    QVERIFY(QFile::link(path(QStringLiteral("kinds/gone.mp3")),
                        path(QStringLiteral("kinds/broken.mp3"))));
    // mkfifo returns 0 on success; the pipe carries a supported suffix, so only its kind can keep
    // it out.
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("kinds/pipe.mp3"))).constData(), 0644),
             0);
    auto playList = makePlayList(QStringLiteral("kinds"), PlayList::Dynamic);

    QVERIFY(repopulate(playList.get(), { path(line) }));
    QCOMPARE(rowLocations(QStringLiteral("kinds")), expected);
}

void TestFileSystemUrlPlayListPopulatorScan::namesThatAreNotUtf8AreReported()
{
    copy(QStringLiteral("mp3-id3v2.mp3"), QStringLiteral("names/a.mp3"));
    copy(QStringLiteral("mp3-id3v1.mp3"), QStringLiteral("names/z.mp3"));
    // The bytes of a readable fixture file are written under each odd name, so the content alone
    // would not exclude it.
    const QByteArray mp3 = AudioFixtures::bytes(QStringLiteral("mp3-id3v1.mp3"));
    const QByteArray folder = QFile::encodeName(path(QStringLiteral("names")));
    // Latin-1 "café", bytes that are no UTF-8 at all, a lone surrogate.
    const QList<QByteArray> names = { "caf\xe9.mp3", "bad\xff\xfe.mp3", "\xed\xa0\x80.mp3" };
    // shown is how each name must appear in the warning, each byte outside ASCII written as a
    // backslash, 'x' and two hex digits.
    const QList<QByteArray> shown = { "caf\\xe9.mp3", "bad\\xff\\xfe.mp3", "\\xed\\xa0\\x80.mp3" };
    // Qt cannot name these files to remove them with the folder.
    const auto removeByBytes = qScopeGuard([&] {
        for (const QByteArray &name : names)
            ::unlink((folder + '/' + name).constData());
    });
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray bytePath = folder + '/' + names.at(i);
        // O_EXCL makes the open fail if the name already exists, so each file is new.
        const int handle = ::open(bytePath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(handle >= 0);
        // The write must report every byte of the fixture as written.
        QCOMPARE(::write(handle, mp3.constData(), size_t(mp3.size())), ssize_t(mp3.size()));
        ::close(handle);
        // One warning is registered per name and matched from start to end; a registered message
        // that never arrives fails the test, so each name must be reported.
        QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QLatin1String("^The file .*/names/")
                                   + QRegularExpression::escape(QString::fromLatin1(shown.at(i)))
                                   + QLatin1String(" is left out: its name is not "
                                                   "valid UTF-8\\.$")));
    }

    auto playList = makePlayList(QStringLiteral("names"), PlayList::Dynamic);
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("names/")) }));
    // Only the two names that are valid UTF-8 become rows.
    QCOMPARE(rowLocations(QStringLiteral("names")),
             (QStringList{ QStringLiteral("~/names/a.mp3"), QStringLiteral("~/names/z.mp3") }));
    // Once is enough: the next scan says nothing more.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("is left out")));
    // After failOnWarning, any further "is left out" warning fails the test, so the rescan must be
    // silent.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("names/")) }));
    QCOMPARE(rowLocations(QStringLiteral("names")).size(), 2);
}

void TestFileSystemUrlPlayListPopulatorScan::entriesNotInterpretedAllBecomeItems()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("direct"), PlayList::Static);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());

    // Each entry pairs a path with a media id, 0 for none; the list mixes an absolute file, a
    // relative missing file, a comment, a stream URL, an unsupported file and a "._" fork.
    const QExtStringList entries{
        { path(QStringLiteral("music/b-artist/02.mp3")), 0 },
        { QStringLiteral("music/missing.mp3"), 0 },
        { QStringLiteral("# not an item"), 0 },
        { streamUrl, 0 },
        { path(QStringLiteral("music/b-artist/cover.jpg")), 0 },
        { path(QStringLiteral("music/a-artist/album/._x.flac")), 0 },
    };
    playList->lockUpdates();
    // With false the entries are not interpreted: the missing, unsupported and fork entries all
    // become rows, relative ones resolved against root_, and only the comment line is dropped.
    QVERIFY(populator->addFromFileList(entries, false, root_, false, false, false));
    QCOMPARE(rowLocations(QStringLiteral("direct")),
             (QStringList{ QStringLiteral("~/music/b-artist/02.mp3"),
                           QStringLiteral("~/music/missing.mp3"), streamUrl,
                           QStringLiteral("~/music/b-artist/cover.jpg"),
                           QStringLiteral("~/music/a-artist/album/._x.flac") }));
    // Six entries give five rows, numbered 0 to 4.
    QCOMPARE(rowIndexes(QStringLiteral("direct")), (QList<int>{ 0, 1, 2, 3, 4 }));

    // An entry that says which media it is has it looked up by that id.
    const int known = rowMediaIDs(QStringLiteral("direct")).first();
    // The trace starts after the first add, so it counts only the statements of the second.
    SqliteTest::Trace trace(db());
    playList->lockUpdates();
    // The known id comes with an absolute path, so no base is given; its row goes after the five
    // already there.
    QVERIFY(populator->addFromFileList(
            QExtStringList{ { path(QStringLiteral("music/b-artist/02.mp3")), known } }, false,
            QString(), false, false, false));
    QCOMPARE(rowMediaIDs(QStringLiteral("direct")).last(), known);
    const QString byID = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByIDAndPath));
    const QString byHash = QString::fromLatin1(
            MediaDatabase::statementText(MediaDatabase::StmtModifiedDateByHashAndPath));
    // Exactly one lookup by id and none by hash.
    QCOMPARE(trace.statements().count(byID), 1);
    QCOMPARE(trace.statements().count(byHash), 0);
}

void TestFileSystemUrlPlayListPopulatorScan::addAppendsAndInterpretStartsAgain()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("appended"), PlayList::Static);
    // Three rows with ids 901 to 903 exist before the add, so appended rows must start at index 3.
    playList->appendMediaIDs(MediaIDList{ 901, 902, 903 });
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    SignalLog playListLog(playList.get());
    SqliteTest::Trace trace(db());

    // A synchronous add is one whole population before it returns.
    playList->lockUpdates();
    // A true second argument and an absolute folder path with no base.
    QVERIFY(populator->addFromFileList(QStringList{ path(QStringLiteral("music/b-artist/")) }, true,
                                       QString(), false, false, false));
    // The add gives the same signal sequence and the same single transaction as a full
    // repopulation.
    QCOMPARE(playListLog.names,
             (QStringList{ QStringLiteral("playListAboutToChange"),
                           QStringLiteral("repopulatingChanged"),
                           QStringLiteral("repopulatingChanged"), QStringLiteral("playListChanged"),
                           QStringLiteral("repopulationCompleted") }));
    QCOMPARE(trace.transactionCommands(),
             (QStringList{ QStringLiteral("BEGIN;"), QStringLiteral("COMMIT;") }));
    QVERIFY(!populator->repopulating());
    // The two new rows take indexes 3 and 4 after the three kept ones.
    QCOMPARE(rowIndexes(QStringLiteral("appended")), (QList<int>{ 0, 1, 2, 3, 4 }));
    const MediaIDList ids = rowMediaIDs(QStringLiteral("appended"));
    QCOMPARE(ids.mid(0, 3), (MediaIDList{ 901, 902, 903 }));
    QCOMPARE(rowLocations(QStringLiteral("appended")).mid(3),
             (QStringList{ QStringLiteral("~/music/b-artist/01.ogg"),
                           QStringLiteral("~/music/b-artist/02.mp3") }));

    // Interpreting replaces the rows and counts from 0 again.
    QVERIFY(repopulate(playList.get(), { path(QStringLiteral("music/top.WAV")) }));
    // The earlier five rows, 901 to 903 among them, are gone, and top.WAV alone sits at index 0.
    QCOMPARE(rowIndexes(QStringLiteral("appended")), QList<int>{ 0 });
    QCOMPARE(rowLocations(QStringLiteral("appended")),
             QStringList{ QStringLiteral("~/music/top.WAV") });
}

void TestFileSystemUrlPlayListPopulatorScan::interpretOfNothingStillCompletes()
{
    auto playList = makePlayList(QStringLiteral("nothing"), PlayList::Dynamic);
    // Two rows exist beforehand, so an empty definition must still clear them.
    playList->appendMediaIDs(MediaIDList{ 5, 6 });
    QSignalSpy completed(simple(playList.get()), &AbstractPlayListPopulator::populationCompleted);

    // An empty definition is not refused: the run completes once, leaves no rows and no open
    // transaction.
    QVERIFY(repopulate(playList.get(), {}));
    QCOMPARE(completed.size(), 1);
    QVERIFY(rows(QStringLiteral("nothing")).isEmpty());
    QVERIFY(!database()->inTransaction());
}

void TestFileSystemUrlPlayListPopulatorScan::busyPopulatorRefusesWork()
{
    makeMusicTree();
    auto playList = makePlayList(QStringLiteral("busy"), PlayList::Dynamic);
    FileSystemUrlPlayListPopulator *populator = simple(playList.get());
    QSignalSpy completed(populator, &AbstractPlayListPopulator::populationCompleted);
    QSignalSpy playListCompleted(playList.get(), &PlayList::repopulationCompleted);
    // The gate is set to hold the scan at 01.ogg, and reached() turns true once it gets there.
    gate_.closeAt(QStringLiteral("01.ogg"));

    playList->lockUpdates();
    // interpret returns while the scan is still under way, which is why the test waits for the
    // gate afterwards.
    QVERIFY(populator->interpret({ path(QStringLiteral("music/**")) }));
    // QTRY polls the condition while processing events, for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(gate_.reached(), 30000);

    QVERIFY(populator->repopulating());
    QVERIFY(playList->repopulating());
    const QStringList other{ path(QStringLiteral("music/top.WAV")) };
    // While busy, each entry point returns false: interpret, both forms of addFromFileList, and
    // scanFileList.
    QVERIFY(!populator->interpret(other));
    QVERIFY(!populator->addFromFileList(other, true, QString(), false, false, false));
    QVERIFY(!populator->addFromFileList(other, false, QString(), true, false, false));
    QVERIFY(!populator->scanFileList(toQExtStringList(other), true, true));
    // Refused calls emit no completion of their own.
    QCOMPARE(completed.size(), 0);

    gate_.open();
    // wait returns true when the signal arrives within 60 seconds.
    QVERIFY(playListCompleted.wait(60000));
    QCOMPARE(completed.size(), 1);
    // The five files of the tree are stored, and nothing from the refused calls is added.
    QCOMPARE(rowLocations(QStringLiteral("busy")).size(), 5);
    QVERIFY(PlayListTest::waitUntilPlayListSettled(playList.get()));
    // Once the playlist has settled the count is still 1, so no refused call left a run queued for
    // later.
    QCOMPARE(completed.size(), 1);
    QVERIFY(!playList->isLocked());
}

// The rows come in the order of the paths' UTF-16 code units across the
// folders of a tree: a folder's files come between those of folders whose
// names begin alike, and in a folder a name beyond the Basic Multilingual
// Plane comes before one of U+FF21, though its UTF-8 bytes (the library's
// order of names) come after. A rescan keeps each file's id.
void TestFileSystemUrlPlayListPopulatorScan::filesInPathOrderAcrossFolders()
{
    // The list is already in UTF-16 order: space (0x20), '-' (0x2D), '/' (0x2F) and '0' (0x30) put
    // "b c/", "b-x", "b/" and "b0" in that order, so b's files fall between b-x.mp3 and b0.mp3.
    // Inside b, '2' and 'a' precede the non-BMP name, whose first unit is a high surrogate from
    // 0xD800 to 0xDBFF, below 0xFF21; in UTF-8 that name starts with 0xF0, after the 0xEF of
    // U+FF21.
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
    // Eight distinct ids, one per file.
    QCOMPARE(QSet<int>(ids.cbegin(), ids.cend()).size(), int(ordered.size()));

    QVERIFY(repopulate(playList.get(), definition));
    QCOMPARE(rowLocations(QStringLiteral("ordered")), expected);
    // The rescan gives the same rows with the same ids, row for row.
    QCOMPARE(rowMediaIDs(QStringLiteral("ordered")), ids);
}

VELLORA_TEST_MAIN(TestFileSystemUrlPlayListPopulatorScan)
#include "tst_filesystemurlplaylistpopulatorscan.moc"
#include "moc_filesystemurlplaylistpopulatortestfixture.cpp"
