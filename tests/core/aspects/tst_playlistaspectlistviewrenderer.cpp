/*
 * Tests the list view renderer, the link at the end of a playlist aspect's chain that copies the
 * previous link's rows into a sorted temporary table and turns them into the items a view shows.
 * Before each test, init builds a fresh library of six tagged songs, and cleanup drops it
 * afterwards. A test makes a playlist from song names and attaches an aspect whose chain ends in
 * the renderer. It then drives the renderer through sort calls, playlist edits, selection setters
 * and saved state. It checks the items, the emitted signals, the traced SQL and the table's rows.
 * WatchingLink is placed before or after the renderer to count runs and, when asked, to drop one
 * media id from the rows.
 */
#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextension.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QHash>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

// A link for these tests that sits before or after the renderer. It counts
// the aspect's calls and, with a media id to drop, keeps every other row of
// its input in a temporary table of its own (with the playlist's positions,
// on which an unsorted renderer orders).
class WatchingLink : public PlayListAspectExtension
{
    Q_OBJECT

public:
    // A dropped media id of 0 makes the link a pass-through: it makes no table and hands its input
    // table on unchanged.
    WatchingLink(const QString &tag, int droppedMediaID = 0)
        : tag_(tag), droppedMediaID_(droppedMediaID)
    {
    }

    // With an id to drop, the name is the aspect's prefix plus the tag. In
    // readsThePreviousLinksTable the tag "filter" gives "songs_main_filter", which the renderer
    // then reads as its input.
    QString outputTableName() const override
    {
        if (droppedMediaID_ == 0)
            return inputTableName();
        // Without an aspect the name is the bare tag, so the link can still report a name before
        // it is appended.
        return (playListAspect() ? playListAspect()->prefix() : QString()) + tag_;
    }
    // Built like the output name but also for a pass-through link, so every WatchingLink has a
    // name of its own in the chain even when it owns no table.
    QString identifier() const override
    {
        return (playListAspect() ? playListAspect()->prefix() : QString()) + tag_;
    }
    // Both arguments are ignored: every call counts as one run, whichever link started it.
    void execute(bool, PlayListAspectExtension *) override
    {
        ++executions;
        if (droppedMediaID_ != 0) {
            const QString output = outputTableName();
            // Any table left by an earlier run is dropped first, so each run rebuilds the table
            // from the current input.
            executeStatements(MediaDatabase::dropTableStatement(output));
            // Copies every input row whose media differs from the bound ?1. The idx column is
            // copied as well, because an unsorted renderer orders by input.idx (see
            // sortQueryText).
            executeStatements(
                    MediaDatabase::createTemporaryTableStatement(output)
                            + QStringLiteral(" AS SELECT playlist_id, media_id, idx FROM ")
                            + quotedTableName(inputTableName())
                            + QStringLiteral(" WHERE media_id != ?1;"),
                    { droppedMediaID_ });
            mediaDatabase()->checkStatements();
        }
        // Counted on every run, pass-through or not. For a link after the renderer this is the
        // number of rows in the renderer's table, which missingInputGivesNoRows reads as 0.
        inputRows = mediaDatabase()->rowCount(inputTableName());
    }
    // Counts the aspect's view updates of this link, separately from its runs.
    void updateView(bool, PlayListAspectExtension *) override { ++views; }

    // Number of execute calls so far.
    int executions = 0;
    // Number of updateView calls so far.
    int views = 0;
    // Stays -1 until the first run, so a link that never ran can be told apart from one that saw
    // an empty table.
    int inputRows = -1;

private:
    QString tag_;
    int droppedMediaID_;
};

// The list view renderer at the end of real chains over real playlists of a
// media database in a temporary folder, with media made by the media library.
class TestPlayListAspectListViewRenderer : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectListViewRenderer() : SongLibraryTest(QStringLiteral("ListViewRenderer")) { }

private slots:
    // QtTest calls initTestCase once before the first test, and init and cleanup around each test
    // function. Each *_data function supplies the rows for the test of the same name, which then
    // runs once per row.
    void initTestCase();
    void init();
    void cleanup();

    void registeredFirstAmongLinks();
    void construction();
    void outputTable();
    void sortOrders_data();
    void sortOrders();
    void textsInTheLanguagesOrder_data();
    void textsInTheLanguagesOrder();
    void sortQueryText_data();
    void sortQueryText();
    void columnsWithoutSortKey_data();
    void columnsWithoutSortKey();
    void sortingRunsFromTheRenderer();
    void everySortCallRuns();
    void resetTurnsSortingOff();
    void resetAllFilterKeepsTheSortOrder();
    void readsThePreviousLinksTable();
    void missingInputGivesNoRows();
    void playListChangesReachTheItems();
    void selectionFollowsItsTrack();
    void selectionLostWithItsTrack();
    void selectionAmongDuplicates();
    void setSelectedItemIndex_data();
    void setSelectedItemIndex();
    void setSelectedItemIndexByPlayListID();
    void findIndexes();
    void firstVisibleItemIDAndData();
    void stateSavedAndLoaded();
    void loadState_data();
    void loadState();
    void loadingEmitsOnlySortParams();
    void loadingNothingChangesNothing();
    void loadedSelectionBeyondTheRows();
    void loadedSelectionWaitsForRows();
    void graphExecutionStartedCanCancel();
    void tableNamesAreQuoted_data();
    void tableNamesAreQuoted();
    void withoutAspect();
    void metaObjectSurface();

private:
    // An aspect of the playlist whose chain ends in a renderer made by name.
    PlayListAspectListViewRenderer *makeRenderer(PlayList *playList,
                                                 const QString &name = QStringLiteral("main"));
    // The song names of the renderer's items, in order.
    QStringList itemNames(PlayListAspectListViewRenderer *renderer);
    // The actual names grouped like the expected text ("m1 m2|m3 m4": m2 and
    // m3 tie and may come in either order), each group's names sorted.
    static QString groupedLike(const QStringList &actual, const QString &expected);
};

// Runs once, before the first init.
void TestPlayListAspectListViewRenderer::initTestCase()
{
    registerSongIdentifier();
}

void TestPlayListAspectListViewRenderer::init()
{
    // A new library for every test, so no playlist, table or saved state carries over from the
    // test before.
    QVERIFY(makeLibrary());

    // Three folders, stored in the order x, y, z. Ties: m1 and m6 share a
    // title and a length, m4 and m6 a track number, m3 and m4 a length.
    // Titles "10" and "9" sort as text, track numbers 9 and 10 as numbers.
    // m5 has no tags at all.
    const QList<NamedSong> songs = {
        { "m1", "x/a1.song",
          "TITLE=Zebra\nARTIST=Beta\nALBUM=Second\nTRACK=2\nDISC=1\n@length=200\n" },
        { "m2", "x/a2.song", "TITLE=apple\nARTIST=Beta\nALBUM=First\nTRACK=10\n@length=30\n" },
        { "m3", "y/b1.song", "TITLE=10\nARTIST=Alpha\nALBUM=Solo\nTRACK=9\n@length=100\n" },
        { "m4", "y/b2.song", "TITLE=9\nARTIST=Alpha\nALBUM=Solo\nTRACK=1\n@length=100\n" },
        { "m5", "z/c1.song", "" },
        { "m6", "x/a3.song",
          "TITLE=Zebra\nARTIST=Gamma\nALBUMARTIST=Beta\nALBUM=Second\nTRACK=1\nDISC=2\n"
          "@length=200\n" },
    };
    // The tests below look these names up through mediaIDs_ and names_ to get media ids and to
    // name items.
    QVERIFY(addNamedSongs(songs));
}

void TestPlayListAspectListViewRenderer::cleanup()
{
    // Runs after every test, including one that failed, so the next init starts with no library.
    dropLibrary();
}

PlayListAspectListViewRenderer *
TestPlayListAspectListViewRenderer::makeRenderer(PlayList *playList, const QString &name)
{
    // The aspect gets no other link, so the renderer is both the first and the last link and reads
    // the playlist's own table ("songs" in construction).
    auto *aspect = new PlayListAspect(playList, name);
    // qobject_cast yields nullptr if the registry makes something other than a renderer, which
    // construction catches with QVERIFY(renderer).
    return qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
}

QStringList TestPlayListAspectListViewRenderer::itemNames(PlayListAspectListViewRenderer *renderer)
{
    QStringList names;
    // Walks the items in the order the view shows them, which is the sorted table's order.
    for (const PlayListItem *item : renderer->items())
        names.append(names_.value(item->mediaID(), QStringLiteral("?")));
    return names;
}

// Each space-separated group of the expected text takes as many actual names as it has '|' plus
// one, and sorts them. For example, "m4|m6 m1" with actual m6 m4 m1 takes m6 m4, which sorts to
// m4|m6, and then m1. The expected text must list each group's names already sorted.
QString TestPlayListAspectListViewRenderer::groupedLike(const QStringList &actual,
                                                        const QString &expected)
{
    QStringList groups;
    qsizetype position = 0;
    for (const QString &group : expected.split(QLatin1Char(' '))) {
        // mid stops at the end of the list, so a shorter actual list gives smaller groups and the
        // text no longer matches.
        QStringList chunk = actual.mid(position, group.count(QLatin1Char('|')) + 1);
        position += chunk.size();
        std::sort(chunk.begin(), chunk.end());
        groups.append(chunk.join(QLatin1Char('|')));
    }
    // Rows beyond the expected ones show as a group of their own.
    if (position < actual.size())
        groups.append(actual.mid(position).join(QLatin1Char('+')));
    return groups.join(QLatin1Char(' '));
}

void TestPlayListAspectListViewRenderer::registeredFirstAmongLinks()
{
    // The renderer's class registers before every other link class, so its
    // factory leads the registry.
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    const QList<AbstractPlayListAspectExtensionFactory *> factories = registry->factories();
    QVERIFY(!factories.isEmpty());
    QCOMPARE(factories.first()->name(), QStringLiteral("ListViewRenderer"));
    // The registry's first factory is the very object the class exposes, not merely one with the
    // same name.
    QCOMPARE(factories.first(), PlayListAspectListViewRenderer::registeredExtensionFactory());

    // create returns a renderer with no parent, so the unique_ptr owns it and deletes it at the
    // end of the test.
    std::unique_ptr<PlayListAspectExtension> made(
            registry->create(QStringLiteral("ListViewRenderer")));
    QVERIFY(qobject_cast<PlayListAspectListViewRenderer *>(made.get()));
    QVERIFY(made->parent() == nullptr);

    // A second factory under the same name leaves the first in place.
    PlayListAspectExtensionFactory<PlayListAspectListViewRenderer> second(
            QStringLiteral("ListViewRenderer"));
    // Registering again under a taken name must not replace the factory that registry->factory
    // returns.
    registry->registerFactory(&second);
    QCOMPARE(registry->factory(QStringLiteral("ListViewRenderer")), factories.first());
}

void TestPlayListAspectListViewRenderer::construction()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    QVERIFY(renderer);

    // A new renderer sorts by album artist, ascending. Any column other than 0 counts as both
    // sorted and filtering (see sortOrders).
    QVERIFY(renderer->isSorted());
    QVERIFY(renderer->isFiltering());
    QVERIFY(renderer->isActive());
    QCOMPARE(renderer->sortedColumn(), int(PlayListAspectListViewRenderer::SortArtist));
    QVERIFY(renderer->isSortAscending());
    QCOMPARE(renderer->selectedItemIndex(), 0);
    QCOMPARE(renderer->firstVisibleItemID(), 0);
    QCOMPARE(renderer->data(), QString());
    QVERIFY(renderer->albumGroupBuilder() == nullptr);
    // The name is the input table, the aspect name and "listview_sorted", joined with '_': "songs"
    // + "_main_" + "listview_sorted".
    QCOMPARE(renderer->outputTableName(), QStringLiteral("songs_main_listview_sorted"));
    QCOMPARE(renderer->identifier(), QStringLiteral("songs_main_listview_sorted"));
    QCOMPARE(renderer->inputTableName(), QStringLiteral("songs"));
    // The aspect finds the renderer by the bare suffix, without the "songs_main_" prefix.
    QCOMPARE(renderer->playListAspect()->findByIdentifier(QStringLiteral("listview_sorted")),
             renderer);

    // Before the first run there is no sorted table and no item.
    QVERIFY(!SqliteTest::tableExists(db(), renderer->outputTableName()));
    QVERIFY(renderer->items().isEmpty());
    QCOMPARE(renderer->findIndexByPlayListID(1), -1);
    QCOMPARE(renderer->effectiveItemCount(), 0);

    // The run makes the table and the items. Every item carries the database the renderer's aspect
    // works on.
    renderer->playListAspect()->update();
    QCOMPARE(renderer->items().size(), 2);
    QCOMPARE(renderer->effectiveItemCount(), 2);
    for (const PlayListItem *item : renderer->items())
        QCOMPARE(item->mediaDatabase(), database());
    // Index 0 named no row while there were none, so nothing is selected.
    QCOMPARE(renderer->selectedItemIndex(), -1);
}

void TestPlayListAspectListViewRenderer::outputTable()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m3" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // Setting the sort order runs the chain by itself; no update() is needed before the table can
    // be read.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);

    // A temporary table with the two id columns only, in the items' order.
    const QString table = renderer->outputTableName();
    // sqlite_temp_master lists only temporary tables, so a count of 1 shows the table is temporary
    // and made once.
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM sqlite_temp_master WHERE "
                                              "type = 'table' AND name = ?1;"),
                               { table })
                     .toInt(),
             1);
    QVariantList columns;
    for (const QVariantList &row : SqliteTest::rows(db(),
                                                    QStringLiteral("PRAGMA temp.table_info(\"")
                                                            + table + QStringLiteral("\");")))
        columns.append(row.at(1));
    // The playlist's idx column is not carried on; the table holds only the two ids, in the rows'
    // order.
    QCOMPARE(columns, QVariantList({ QStringLiteral("playlist_id"), QStringLiteral("media_id") }));

    const QList<QVariantList> rows = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT playlist_id, media_id FROM \"") + table + QStringLiteral("\";"));
    const PlayListItemList &items = renderer->items();
    QCOMPARE(rows.size(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(rows.at(i).at(0).toInt(), items.at(i)->playListID());
        QCOMPARE(rows.at(i).at(1).toInt(), items.at(i)->mediaID());
    }
    // The same media m3 appears twice, with the distinct playlist ids 1 and 3, so the rows keep
    // duplicates apart.
    QCOMPARE(playListIDsFromItemList(items), PlayListIDList({ 1, 2, 3 }));
}

void TestPlayListAspectListViewRenderer::sortOrders_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("expected");

    // The playlist holds m3 m1 m5 m2 m6 m4 in this order.
    using R = PlayListAspectListViewRenderer;
    // SortNone orders by the playlist's position, so ascending is the playlist order and
    // descending is its reverse.
    QTest::newRow("playlist order") << int(R::SortNone) << true << "m3 m1 m5 m2 m6 m4";
    QTest::newRow("playlist order reversed") << int(R::SortNone) << false << "m4 m6 m2 m5 m1 m3";
    // Numbers as numbers; a missing track number is stored as an empty text,
    // which SQLite puts after every number.
    QTest::newRow("track") << int(R::SortTrackNo) << true << "m4|m6 m1 m3 m2 m5";
    QTest::newRow("track descending") << int(R::SortTrackNo) << false << "m5 m2 m3 m1 m4|m6";
    // Titles as text in the language's order, case ignored: "10" before
    // "9", "apple" before "Zebra"; m5 takes its file name.
    QTest::newRow("title") << int(R::SortTitle) << true << "m3 m4 m2 m5 m1|m6";
    QTest::newRow("title descending") << int(R::SortTitle) << false << "m1|m6 m5 m2 m4 m3";
    // Album artist, then album, folder, disc and track, always ascending
    // after the first key; the empty album artist first.
    QTest::newRow("artist") << int(R::SortArtist) << true << "m5 m4 m3 m2 m1 m6";
    // Only the first key flips: the Beta group comes first, but m1 still precedes m6 by disc and
    // m4 precedes m3 by track.
    QTest::newRow("artist descending") << int(R::SortArtist) << false << "m2 m1 m6 m4 m3 m5";
    // Traced: empty album (m5), First (m2), Second (m1, then m6 by disc), Solo (m4, then m3 by
    // track). Descending flips only the album.
    QTest::newRow("album") << int(R::SortAlbum) << true << "m5 m2 m1 m6 m4 m3";
    QTest::newRow("album descending") << int(R::SortAlbum) << false << "m4 m3 m1 m6 m2 m5";
    // Lengths are none (m5), 30 (m2), 100 (m3, m4) and 200 (m1, m6); the pairs are compared as
    // groups in either order.
    QTest::newRow("length") << int(R::SortLength) << true << "m5 m2 m3|m4 m1|m6";
    QTest::newRow("length descending") << int(R::SortLength) << false << "m1|m6 m3|m4 m2 m5";
    // Folder, then file name ascending within each folder.
    QTest::newRow("location") << int(R::SortLocation) << true << "m1 m2 m6 m3 m4 m5";
    // Only the folder flips: z (m5), then y (b1, b2), then x (a1, a2, a3).
    QTest::newRow("location descending") << int(R::SortLocation) << false << "m5 m3 m4 m1 m2 m6";
}

void TestPlayListAspectListViewRenderer::sortOrders()
{
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(QString, expected);

    PlayList *playList =
            makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2", "m6", "m4" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // The first run happens here, so the setSortParams call below is a rerun over an existing
    // table.
    renderer->playListAspect()->update();

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    renderer->setSortParams(column, ascending);
    // Exactly one signal per call, whatever the column.
    QCOMPARE(sortParams.count(), 1);
    QCOMPARE(renderer->sortedColumn(), column);
    QCOMPARE(renderer->isSortAscending(), ascending);
    // Only column 0 turns both sorted and filtering off.
    QCOMPARE(renderer->isSorted(), column != 0);
    QCOMPARE(renderer->isFiltering(), column != 0);

    // The expected text is compared against itself after grouping, so ties may come in either
    // order but every group's members must match.
    QCOMPARE(groupedLike(itemNames(renderer), expected), expected);
    // The table holds the same rows in the same order.
    QVariantList tableMedia =
            SqliteTest::column(db(),
                               QStringLiteral("SELECT media_id FROM \"")
                                       + renderer->outputTableName() + QStringLiteral("\";"));
    QVariantList itemMedia;
    for (const PlayListItem *item : renderer->items())
        itemMedia.append(qint64(item->mediaID()));
    // Both lists are built in the same order, so the items and the rows must agree position by
    // position.
    QCOMPARE(tableMedia, itemMedia);
}

void TestPlayListAspectListViewRenderer::textsInTheLanguagesOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("expected");

    // Each song carries its name as title, artist, album and file name. In
    // the order of the bytes every letter with an accent, and "apple", would
    // come after "Zebra". The language's order ignores case, keeps accents
    // beside their base letter (the plain letter first) and puts other
    // scripts after the Latin one.
    const QString english =
            QStringLiteral("apple ca eclair eclair-acute maerchen midnight ueber wave zebra waves");
    // The descending row expects exactly the reverse of the English list, ties included.
    QStringList reversed = english.split(QLatin1Char(' '));
    std::reverse(reversed.begin(), reversed.end());
    using R = PlayListAspectListViewRenderer;
    QTest::newRow("English, title") << "en_US" << int(R::SortTitle) << true << english;
    QTest::newRow("English, title descending")
            << "en_US" << int(R::SortTitle) << false << reversed.join(QLatin1Char(' '));
    // Since each song uses its name for every tag and its file name, the album artist, album and
    // location sorts expect the same order as the title sort.
    QTest::newRow("English, album artist") << "en_US" << int(R::SortArtist) << true << english;
    QTest::newRow("English, album") << "en_US" << int(R::SortAlbum) << true << english;
    QTest::newRow("English, location") << "en_US" << int(R::SortLocation) << true << english;
    // "C" names no language: Unicode's common order, as English has it.
    QTest::newRow("C, title") << "C" << int(R::SortTitle) << true << english;
    // Swedish puts ä after z, so "Märchenland" after "Midnight Protocol",
    // and counts ü as y.
    QTest::newRow("Swedish, title")
            << "sv_SE" << int(R::SortTitle) << true
            << "apple ca eclair eclair-acute midnight maerchen wave ueber zebra waves";
}

void TestPlayListAspectListViewRenderer::textsInTheLanguagesOrder()
{
    QFETCH(QString, locale);
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(QString, expected);

    // The connection takes the language when the library opens.
    const QLocale before;
    // The default locale must be set before makeLibrary below, since that is when the connection
    // takes the language.
    QLocale::setDefault(QLocale(locale));
    // The guard restores the earlier default when the test returns, even when a QVERIFY or
    // QCOMPARE fails early, so later tests keep the locale they expect.
    const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    // Drops the library that init built under the old locale and builds a new, empty one under the
    // new locale.
    dropLibrary();
    QVERIFY(makeLibrary());
    // The songs are listed out of order, starting with "zebra", so the playlist order alone cannot
    // produce the expected order.
    const QList<NamedSong> songs = {
        { "zebra", "d/Zebra.song", "TITLE=Zebra\nARTIST=Zebra\nALBUM=Zebra\n" },
        { "waves", "d/\xe9\x9d\x99\xe3\x81\x8b\xe3\x81\xaa\xe6\xb3\xa2.song",
          "TITLE=\xe9\x9d\x99\xe3\x81\x8b\xe3\x81\xaa\xe6\xb3\xa2\n"
          "ARTIST=\xe9\x9d\x99\xe3\x81\x8b\xe3\x81\xaa\xe6\xb3\xa2\n"
          "ALBUM=\xe9\x9d\x99\xe3\x81\x8b\xe3\x81\xaa\xe6\xb3\xa2\n" },
        { "ueber",
          "d/\xc3\x9c"
          "ber.song",
          "TITLE=\xc3\x9c"
          "ber\nARTIST=\xc3\x9c"
          "ber\nALBUM=\xc3\x9c"
          "ber\n" },
        { "eclair-acute",
          "d/\xc3\x89"
          "clair.song",
          "TITLE=\xc3\x89"
          "clair\nARTIST=\xc3\x89"
          "clair\nALBUM=\xc3\x89"
          "clair\n" },
        { "ca",
          "d/\xc3\x87"
          "a.song",
          "TITLE=\xc3\x87"
          "a\nARTIST=\xc3\x87"
          "a\nALBUM=\xc3\x87"
          "a\n" },
        { "midnight", "d/Midnight Protocol.song",
          "TITLE=Midnight Protocol\nARTIST=Midnight Protocol\nALBUM=Midnight Protocol\n" },
        { "maerchen", "d/M\xc3\xa4rchenland.song",
          "TITLE=M\xc3\xa4rchenland\nARTIST=M\xc3\xa4rchenland\nALBUM=M\xc3\xa4rchenland\n" },
        { "wave", "d/Wave.song", "TITLE=Wave\nARTIST=Wave\nALBUM=Wave\n" },
        { "eclair", "d/eclair.song", "TITLE=eclair\nARTIST=eclair\nALBUM=eclair\n" },
        { "apple", "d/apple.song", "TITLE=apple\nARTIST=apple\nALBUM=apple\n" },
    };
    QVERIFY(addNamedSongs(songs));

    QStringList names;
    // The playlist holds the songs in the order of the list above.
    for (const NamedSong &song : songs)
        names.append(QString::fromUtf8(song.name));
    PlayListAspectListViewRenderer *renderer =
            makeRenderer(makePlayList(QStringLiteral("songs"), names));
    // Runs the chain directly; the playlist was never updated before this call.
    renderer->setSortParams(column, ascending);
    QCOMPARE(itemNames(renderer).join(QLatin1Char(' ')), expected);
}

void TestPlayListAspectListViewRenderer::sortQueryText_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("ending");

    using R = PlayListAspectListViewRenderer;
    // A column of -1 means the test only calls update(), so the query shows the defaults: album
    // artist ascending, with album, folder, disc and track after it and no direction of their own.
    QTest::newRow("new renderer") << -1 << true
                                  << "ORDER BY albumartist COLLATE LOCALE ASC, album COLLATE "
                                     "LOCALE, location_id, disc, track;";
    // The unsorted order reads the idx column of the input table, which is why a link placed
    // before the renderer must carry idx (see WatchingLink::execute).
    QTest::newRow("unsorted descending") << int(R::SortNone) << false << "ORDER BY idx DESC;";
    QTest::newRow("album descending")
            << int(R::SortAlbum) << false
            << "ORDER BY album COLLATE LOCALE DESC, location_id, disc, track;";
    // Location joins media_location to get the folder text and then orders by the file name within
    // each folder.
    QTest::newRow("location")
            << int(R::SortLocation) << true
            << "LEFT JOIN media_location ON media.location_id = media_location.location_id "
               "ORDER BY media_location.location COLLATE LOCALE ASC, media.filename COLLATE "
               "LOCALE;";
    // SortMax has no sort key: the statement ends after its join and has no ORDER BY.
    QTest::newRow("no sort key") << int(R::SortMax) << true
                                 << "LEFT JOIN media ON media.media_id = input.media_id ;";
}

void TestPlayListAspectListViewRenderer::sortQueryText()
{
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(QString, ending);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // The trace records only the statements run while it exists, so only this run's statements are
    // checked.
    SqliteTest::Trace trace(db());
    if (column < 0)
        renderer->playListAspect()->update();
    else
        renderer->setSortParams(column, ascending);

    QStringList creates;
    for (const QString &statement : trace.statements()) {
        // Each run of the renderer creates its table once; the other statements are skipped here.
        if (statement.startsWith(QLatin1String("CREATE TEMPORARY TABLE")))
            creates.append(statement);
    }
    QCOMPARE(creates.size(), 1);
    QVERIFY2(creates.first().startsWith(
                     QStringLiteral("CREATE TEMPORARY TABLE \"songs_main_listview_sorted\"")),
             qPrintable(creates.first()));
    // The renderer reads its input under the alias input and keeps just the two id columns.
    QVERIFY2(creates.first().contains(QLatin1String(
                     "AS SELECT input.playlist_id, input.media_id FROM \"songs\" AS input ")),
             qPrintable(creates.first()));
    QVERIFY2(creates.first().endsWith(ending), qPrintable(creates.first()));
    if (column == PlayListAspectListViewRenderer::SortMax)
        QVERIFY(!creates.first().contains(QLatin1String("ORDER BY")));
}

void TestPlayListAspectListViewRenderer::columnsWithoutSortKey_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("column");

    // Through the setter, as the interface could call it, and through a
    // saved state, which is read back from the database.
    QTest::newRow("SortMax") << QStringList() << 7;
    QTest::newRow("large column from a state") << QStringList({ "sortedColumn:99" }) << 99;
    QTest::newRow("negative column from a state") << QStringList({ "sortedColumn:-3" }) << -3;
}

void TestPlayListAspectListViewRenderer::columnsWithoutSortKey()
{
    QFETCH(QStringList, entries);
    QFETCH(int, column);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    SqliteTest::Trace trace(db());
    if (entries.isEmpty()) {
        renderer->setSortParams(column);
    } else {
        // The entries are stored under the renderer's identifier, which is the key the aspect's
        // loadFromDatabase reads them back from.
        database()->saveState(renderer->identifier(), entries);
        renderer->playListAspect()->loadFromDatabase();
    }

    // Sorted by a column without sort key: no ORDER BY at all, every row
    // there once.
    QCOMPARE(renderer->sortedColumn(), column);
    // Any column other than 0, including 99 and -3, counts as sorted and filtering.
    QVERIFY(renderer->isSorted());
    QVERIFY(renderer->isFiltering());
    QStringList names = itemNames(renderer);
    // The names are sorted first, since without an ORDER BY the rows may come in any order.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, QStringList({ "m1", "m2", "m3", "m5" }));
    int creates = 0;
    for (const QString &statement : trace.statements()) {
        if (!statement.startsWith(QLatin1String("CREATE TEMPORARY TABLE")))
            continue;
        ++creates;
        QVERIFY2(!statement.contains(QLatin1String("ORDER BY")), qPrintable(statement));
    }
    // One load or one setter call means exactly one run of the renderer.
    QCOMPARE(creates, 1);
}

void TestPlayListAspectListViewRenderer::sortingRunsFromTheRenderer()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5" });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    // With no id to drop, this link passes the playlist's table through, so the renderer still
    // reads "songs".
    auto *before = new WatchingLink(QStringLiteral("before"));
    aspect->appendExtension(before);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    auto *after = new WatchingLink(QStringLiteral("after"));
    aspect->appendExtension(after);
    aspect->update();
    QCOMPARE(before->executions, 1);
    QCOMPARE(after->executions, 1);
    // The link after the renderer reads the renderer's table and sees all three rows.
    QCOMPARE(after->inputRows, 3);
    QCOMPARE(after->inputTableName(), renderer->outputTableName());

    QSignalSpy beforeTold(before, &PlayListAspectExtension::stateChangeAboutToStart);
    QSignalSpy rendererTold(renderer, &PlayListAspectExtension::stateChangeAboutToStart);
    QSignalSpy afterTold(after, &PlayListAspectExtension::stateChangeAboutToStart);
    // updateView is overloaded, so the string form picks the signal with no arguments.
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);

    // Announced to the renderer and the links after it, and run from the
    // renderer on: the links before it keep their tables.
    QCOMPARE(beforeTold.count(), 0);
    QCOMPARE(rendererTold.count(), 1);
    QCOMPARE(afterTold.count(), 1);
    QCOMPARE(before->executions, 1);
    // Its view count also stays at 1: the link before the renderer gets neither a run nor a view
    // update.
    QCOMPARE(before->views, 1);
    QCOMPARE(after->executions, 2);
    QCOMPARE(after->views, 2);
    QCOMPARE(updateView.count(), 1);
    // Title descending: m1 "Zebra", then m5 by its file name "c1", then m3 "10".
    QCOMPARE(itemNames(renderer), QStringList({ "m1", "m5", "m3" }));
}

void TestPlayListAspectListViewRenderer::everySortCallRuns()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->playListAspect()->update();

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    QSignalSpy told(renderer, &PlayListAspectExtension::stateChangeAboutToStart);
    // The same values as before: still announced, run and signalled.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortArtist, true);
    // The one-argument call sorts ascending, so both calls repeat the current values: SortArtist,
    // ascending.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortArtist);
    QCOMPARE(sortParams.count(), 2);
    QCOMPARE(told.count(), 2);
    QCOMPARE(updateView.count(), 2);
}

void TestPlayListAspectListViewRenderer::resetTurnsSortingOff()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // Title descending over m3 m1 m5 m2 gives m1 "Zebra", m5 "c1", m2 "apple", m3 "10".
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    QCOMPARE(itemNames(renderer), QStringList({ "m1", "m5", "m2", "m3" }));

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    // A reset sets column 0 and ascending, so the rows go back to the playlist order with a single
    // run and a single signal.
    renderer->reset();
    QCOMPARE(sortParams.count(), 1);
    QCOMPARE(updateView.count(), 1);
    QVERIFY(!renderer->isSorted());
    QVERIFY(!renderer->isFiltering());
    QCOMPARE(renderer->sortedColumn(), 0);
    QVERIFY(renderer->isSortAscending());
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m1", "m5", "m2" }));

    // The aspect's reset of everything comes to the same.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortLength, false);
    // The sort was set to length descending just before, so the unsorted playlist order here can
    // only come from resetAll.
    renderer->playListAspect()->resetAll();
    QVERIFY(!renderer->isSorted());
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m1", "m5", "m2" }));
}

void TestPlayListAspectListViewRenderer::resetAllFilterKeepsTheSortOrder()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    // This reset runs the chain once but leaves the sort parameters and their signal alone.
    renderer->playListAspect()->resetAllFilter();
    QCOMPARE(sortParams.count(), 0);
    QCOMPARE(updateView.count(), 1);
    QCOMPARE(renderer->sortedColumn(), int(PlayListAspectListViewRenderer::SortTitle));
    QVERIFY(!renderer->isSortAscending());
    QCOMPARE(itemNames(renderer), QStringList({ "m1", "m5", "m2", "m3" }));
}

void TestPlayListAspectListViewRenderer::readsThePreviousLinksTable()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    // This link drops m5, so the renderer only sees m3, m1 and m2.
    auto *filter = new WatchingLink(QStringLiteral("filter"), mediaIDs_.value("m5"));
    aspect->appendExtension(filter);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    QCOMPARE(renderer->inputTableName(), QStringLiteral("songs_main_filter"));

    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, false);
    // update runs the whole chain, the filter link included, so its table holds the three rows.
    aspect->update();
    // Unsorted descending reverses the filtered rows m3 m1 m2.
    QCOMPARE(itemNames(renderer), QStringList({ "m2", "m1", "m3" }));
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTrackNo);
    // The one-argument call sorts ascending: m1 (track 2), m3 (9), m2 (10). Read descending, the
    // same keys would give the reverse.
    QCOMPARE(itemNames(renderer), QStringList({ "m1", "m3", "m2" }));
}

// Without the table of the link before it the renderer sorts nothing and
// warns that the link before failed: its table is there and empty, so the
// list and the links after it find no rows instead of failing statements.
void TestPlayListAspectListViewRenderer::missingInputGivesNoRows()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    auto *filter = new WatchingLink(QStringLiteral("filter"), mediaIDs_.value("m5"));
    aspect->appendExtension(filter);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    auto *after = new WatchingLink(QStringLiteral("after"));
    aspect->appendExtension(after);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m1", "m2" }));

    // The link's table is removed without the chain knowing, so the next run of the renderer finds
    // no input.
    QCOMPARE(SqliteTest::run(db(), QStringLiteral("DROP TABLE songs_main_filter;")), SQLITE_OK);
    database()->checkStatements();
    // Said, as the link before failed; no other warning.
    QTest::ignoreMessage(QtWarningMsg,
                         "The track list songs_main_listview_sorted is empty: the table "
                         "songs_main_filter of the link before it is missing (that link failed).");
    // Any warning other than the one expected above fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle);
    QVERIFY(itemNames(renderer).isEmpty());
    QVERIFY(SqliteTest::tableExists(db(), renderer->outputTableName()));
    QCOMPARE(SqliteTest::value(db(),
                               QStringLiteral("SELECT COUNT(*) FROM songs_main_listview_sorted;"))
                     .toInt(),
             0);
    // The link after the renderer ran over the renderer's empty table, not over a missing one.
    QCOMPARE(after->inputRows, 0);
}

void TestPlayListAspectListViewRenderer::playListChangesReachTheItems()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m1" }));

    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    // A playlist change reruns the chain once, and the new rows appear in the playlist's order.
    playList->appendMediaIDs(ids({ "m5", "m4" }));
    QCOMPARE(updateView.count(), 1);
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m1", "m5", "m4" }));

    // Clearing the playlist empties the items and drops the selection to -1.
    playList->clear();
    QCOMPARE(updateView.count(), 2);
    QVERIFY(renderer->items().isEmpty());
    QCOMPARE(renderer->selectedItemIndex(), -1);
}

void TestPlayListAspectListViewRenderer::selectionFollowsItsTrack()
{
    PlayList *playList =
            makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2", "m6", "m4" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // Index 5 of the unsorted rows is m4.
    renderer->setSelectedItemIndex(5);
    QCOMPARE(renderer->selectedItemIndex(), 5);

    // The view learns of the new rows first, then of the selection.
    QStringList signalOrder;
    int indexAtSignal = -2;
    connect(renderer, qOverload<>(&PlayListAspectListViewRenderer::updateView), this,
            [&] { signalOrder.append(QStringLiteral("updateView")); });
    connect(renderer, &PlayListAspectListViewRenderer::selectedItemIndexChanged, this, [&] {
        signalOrder.append(QStringLiteral("selectedItemIndexChanged"));
        indexAtSignal = renderer->selectedItemIndex();
    });
    // Under the artist sort m4 moves to index 1 (see sortOrders), and the selection moves with it.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortArtist);

    QCOMPARE(itemNames(renderer), QStringList({ "m5", "m4", "m3", "m2", "m1", "m6" }));
    QCOMPARE(renderer->selectedItemIndex(), 1);
    QCOMPARE(indexAtSignal, 1);
    QCOMPARE(signalOrder, QStringList({ "updateView", "selectedItemIndexChanged" }));

    // A change of the playlist before it moves it again.
    playList->insertMediaIDs(ids({ "m1" }), 0);
    QCOMPARE(itemNames(renderer), QStringList({ "m5", "m4", "m3", "m2", "m1", "m1", "m6" }));
    QCOMPARE(renderer->selectedItemIndex(), 1);
    // Removing m5, which sorts before m4, moves m4 to index 0.
    playList->deleteMediaIDs(ids({ "m5" }));
    QCOMPARE(renderer->selectedItemIndex(), 0);
    QCOMPARE(renderer->items().at(0)->mediaID(), mediaIDs_.value("m4"));
}

void TestPlayListAspectListViewRenderer::selectionLostWithItsTrack()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // Index 1 is m1, whose playlist id is kept to delete exactly that row.
    renderer->setSelectedItemIndex(1);
    const int playListID = renderer->items().at(1)->playListID();

    QSignalSpy selection(renderer, &PlayListAspectListViewRenderer::selectedItemIndexChanged);
    // The selected row is gone, so the selection becomes -1 and the change is signalled once.
    playList->deletePlayListIDs(PlayListIDList({ playListID }));
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m5" }));
    QCOMPARE(renderer->selectedItemIndex(), -1);
    QCOMPARE(selection.count(), 1);

    // No row is selected by later runs either, until one is chosen.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle);
    QCOMPARE(renderer->selectedItemIndex(), -1);
}

void TestPlayListAspectListViewRenderer::selectionAmongDuplicates()
{
    // Playlist ids 1 to 5; the row selected below is the second m2, with playlist id 3.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m2", "m1", "m2", "m1", "m3" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    renderer->setSelectedItemIndex(2);
    const int playListID = renderer->items().at(2)->playListID();

    // The selection is the row, not the media: the same row of the two.
    for (int column : { 3, 2, 0 }) {
        renderer->setSortParams(column, false);
        const int index = renderer->selectedItemIndex();
        QVERIFY(index >= 0);
        QCOMPARE(renderer->items().at(index)->playListID(), playListID);
        QCOMPARE(index, renderer->findIndexByPlayListID(playListID));
    }
    // The last pass, column 0 descending, gives ids 5 4 3 2 1, which puts id 3 at index 2.
    QCOMPARE(renderer->selectedItemIndex(), 2);
}

void TestPlayListAspectListViewRenderer::setSelectedItemIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expected");

    // Four rows, row 1 selected.
    QTest::newRow("another row") << 3 << 3;
    QTest::newRow("first row") << 0 << 0;
    QTest::newRow("same row") << 1 << 1;
    QTest::newRow("minus one") << -1 << 1;
    QTest::newRow("negative") << -7 << 1;
    QTest::newRow("count") << 4 << 1;
    QTest::newRow("far beyond") << 1000 << 1;
}

void TestPlayListAspectListViewRenderer::setSelectedItemIndex()
{
    QFETCH(int, index);
    QFETCH(int, expected);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->playListAspect()->update();
    renderer->setSelectedItemIndex(1);
    QCOMPARE(renderer->selectedItemIndex(), 1);

    QSignalSpy selection(renderer, &PlayListAspectListViewRenderer::selectedItemIndexChanged);
    // Written through the meta-object, as a view would. This works because the property is
    // writable (see metaObjectSurface).
    QVERIFY(renderer->setProperty("selectedItemIndex", index));
    QCOMPARE(renderer->selectedItemIndex(), expected);
    // The signal comes only when the index actually changes; choosing row 1 again emits nothing.
    QCOMPARE(selection.count(), expected != 1 ? 1 : 0);
}

void TestPlayListAspectListViewRenderer::setSelectedItemIndexByPlayListID()
{
    // Playlist ids 1 to 4 are given in the playlist's order, so unsorted descending shows them
    // reversed.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, false);
    // Rows: playlist ids 4, 3, 2, 1.
    QCOMPARE(playListIDsFromItemList(renderer->items()), PlayListIDList({ 4, 3, 2, 1 }));
    renderer->setSelectedItemIndex(0);

    QSignalSpy selection(renderer, &PlayListAspectListViewRenderer::selectedItemIndexChanged);
    // Playlist id 2 (m1) sits at index 2 of the rows 4, 3, 2, 1.
    renderer->setSelectedItemIndexByPlayListID(2);
    QCOMPARE(renderer->selectedItemIndex(), 2);
    QCOMPARE(selection.count(), 1);
    // Already selected, or no such row: nothing.
    renderer->setSelectedItemIndexByPlayListID(2);
    renderer->setSelectedItemIndexByPlayListID(99);
    renderer->setSelectedItemIndexByPlayListID(0);
    QCOMPARE(renderer->selectedItemIndex(), 2);
    QCOMPARE(selection.count(), 1);
}

void TestPlayListAspectListViewRenderer::findIndexes()
{
    // Playlist ids 1 to 5 for m1 m2 m1 m3 m1.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1", "m2", "m1", "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);

    // Every row holding m1 is found, in row order. A media id with no row gives an empty list.
    QCOMPARE(renderer->findIndexesByMediaID(mediaIDs_.value("m1")), QList<int>({ 0, 2, 4 }));
    QCOMPARE(renderer->findIndexesByMediaID(mediaIDs_.value("m3")), QList<int>({ 3 }));
    QCOMPARE(renderer->findIndexesByMediaID(mediaIDs_.value("m6")), QList<int>());
    // Playlist id 4 is m3, at row 3.
    QCOMPARE(renderer->findIndexByPlayListID(4), 3);
    // Playlist id 0 names no row, so the result is -1.
    QCOMPARE(renderer->findIndexByPlayListID(0), -1);

    // Title descending: the three m1 ("Zebra") first, m3 ("10") last.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    QCOMPARE(renderer->findIndexesByMediaID(mediaIDs_.value("m1")), QList<int>({ 0, 1, 2 }));
    // m2 "apple" comes after the three m1 rows, and m3 "10" comes last at index 4.
    QCOMPARE(renderer->findIndexByPlayListID(4), 4);
}

void TestPlayListAspectListViewRenderer::firstVisibleItemIDAndData()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->playListAspect()->update();

    QSignalSpy firstVisible(renderer, &PlayListAspectListViewRenderer::firstVisibleItemIDChanged);
    QSignalSpy data(renderer, &PlayListAspectListViewRenderer::dataChanged);
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    renderer->setFirstVisibleItemID(12);
    // The same value again still emits, so two calls give two signals.
    renderer->setFirstVisibleItemID(12);
    QCOMPARE(renderer->firstVisibleItemID(), 12);
    QCOMPARE(firstVisible.count(), 2);

    renderer->setData(QStringLiteral("scroll"));
    // Unlike the visible item id, data emits only when it changes: "scroll", "scroll", "other"
    // give two signals.
    renderer->setData(QStringLiteral("scroll"));
    QVERIFY(renderer->setProperty("data", QStringLiteral("other")));
    QCOMPARE(renderer->data(), QStringLiteral("other"));
    QCOMPARE(data.count(), 2);

    // Values of the interface's own: no run.
    QCOMPARE(updateView.count(), 0);
}

void TestPlayListAspectListViewRenderer::stateSavedAndLoaded()
{
    const QString identifier = QStringLiteral("songs_main_listview_sorted");
    {
        PlayList *playList =
                makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2", "m6", "m4" });
        PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
        // SortAlbum is stored as column 4. Descending over the six songs gives m4 m3 m1 m6 m2 m5,
        // so index 2 is m1.
        renderer->setSortParams(PlayListAspectListViewRenderer::SortAlbum, false);
        renderer->setSelectedItemIndex(2);
        renderer->setData(QStringLiteral("a:b"));
        renderer->setFirstVisibleItemID(17);

        QSignalSpy aboutToSave(renderer, &PlayListAspectExtension::aboutToSaveState);
        // Saving announces aboutToSaveState once and stores the entries in the order listed below,
        // with data's own colon kept after "data:".
        renderer->playListAspect()->saveToDatabase();
        QCOMPARE(aboutToSave.count(), 1);
    }
    QStringList stored;
    database()->loadState(identifier, stored);
    QCOMPARE(stored,
             QStringList({ "sortedColumn:4", "sortAscending:0", "selectedItemIndex:2", "data:a:b",
                           "firstVisibleItemID:17" }));

    // A new session: the objects go, the database is opened again.
    owner_ = std::make_unique<QObject>();
    library_->fixture()->reopen();
    QVERIFY(library_->fixture()->isValid());
    // The playlist is opened by name from the reopened database, with the rows of the first
    // session.
    auto *playList = new PlayList(owner_.get(), database(), QStringLiteral("songs"));
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    QSignalSpy finished(renderer, &PlayListAspectExtension::finishedLoadingState);
    renderer->playListAspect()->loadFromDatabase();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(renderer->sortedColumn(), int(PlayListAspectListViewRenderer::SortAlbum));
    QVERIFY(!renderer->isSortAscending());
    QVERIFY(renderer->isSorted());
    QCOMPARE(renderer->data(), QStringLiteral("a:b"));
    QCOMPARE(renderer->firstVisibleItemID(), 17);
    QCOMPARE(itemNames(renderer), QStringList({ "m4", "m3", "m1", "m6", "m2", "m5" }));
    // The loaded index is applied as stored, so it points at m1 again.
    QCOMPARE(renderer->selectedItemIndex(), 2);

    // From now on the selection follows its row again.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // m1 has playlist id 2, so the unsorted ascending rows m3 m1 m5 m2 m6 m4 put it at index 1.
    QCOMPARE(renderer->selectedItemIndex(), 1);
}

void TestPlayListAspectListViewRenderer::loadState_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("firstVisible");

    QTest::newRow("all") << QStringList({ "sortedColumn:2", "sortAscending:1",
                                          "selectedItemIndex:3", "data:x", "firstVisibleItemID:5" })
                         << 2 << true << 3 << "x" << 5;
    // Missing keys take the reader's defaults, also for the direction.
    QTest::newRow("data only") << QStringList({ "data:x" }) << 0 << false << 0 << "x" << 0;
    // Values that are not numbers read as 0 or false; "true" is not taken for 1.
    QTest::newRow("not numbers") << QStringList({ "sortedColumn:abc", "sortAscending:true",
                                                  "selectedItemIndex:x", "firstVisibleItemID:" })
                                 << 0 << false << 0 << "" << 0;
    QTest::newRow("later entry wins")
            << QStringList({ "sortedColumn:2", "sortAscending:1", "sortedColumn:5" }) << 5 << true
            << 0 << "" << 0;
    // An entry without a colon sets nothing, not even to an empty value.
    QTest::newRow("entries without colon")
            << QStringList({ "data", "sortedColumn", "sortAscending:1" }) << 0 << true << 0 << ""
            << 0;
    // Only the first colon splits key from value, so the rest of the text is kept whole.
    QTest::newRow("colons in the text") << QStringList({ "data:a:b::c:", "sortAscending:1" }) << 0
                                        << true << 0 << "a:b::c:" << 0;
    // An unknown key is skipped; the known entry beside it still applies.
    QTest::newRow("unknown keys") << QStringList({ "colour:red", "sortedColumn:6" }) << 6 << false
                                  << 0 << "" << 0;
}

void TestPlayListAspectListViewRenderer::loadState()
{
    QFETCH(QStringList, entries);
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(int, selected);
    QFETCH(QString, data);
    QFETCH(int, firstVisible);

    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5", "m2", "m6" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    database()->saveState(renderer->identifier(), entries);
    renderer->playListAspect()->loadFromDatabase();

    QCOMPARE(renderer->sortedColumn(), column);
    QCOMPARE(renderer->isSortAscending(), ascending);
    QCOMPARE(renderer->isSorted(), column != 0);
    QCOMPARE(renderer->selectedItemIndex(), selected);
    QCOMPARE(renderer->data(), data);
    QCOMPARE(renderer->firstVisibleItemID(), firstVisible);
    // Whatever was loaded, the run after the load shows all five rows, whatever the column.
    QCOMPARE(renderer->items().size(), 5);
}

void TestPlayListAspectListViewRenderer::loadingEmitsOnlySortParams()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // The values differ from the new renderer's own, yet the signals for data and the visible item
    // stay silent below.
    database()->saveState(renderer->identifier(),
                          { "sortedColumn:2", "sortAscending:1", "selectedItemIndex:2", "data:kept",
                            "firstVisibleItemID:9" });

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    QSignalSpy selection(renderer, &PlayListAspectListViewRenderer::selectedItemIndexChanged);
    QSignalSpy data(renderer, &PlayListAspectListViewRenderer::dataChanged);
    QSignalSpy firstVisible(renderer, &PlayListAspectListViewRenderer::firstVisibleItemIDChanged);
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    renderer->playListAspect()->loadFromDatabase();

    // Loading signals only the sort parameters; data and the first visible item are set without a
    // signal.
    QCOMPARE(sortParams.count(), 1);
    QCOMPARE(data.count(), 0);
    QCOMPARE(firstVisible.count(), 0);
    // The one run after the load announces the rows and the selection.
    QCOMPARE(updateView.count(), 1);
    QCOMPARE(selection.count(), 1);
    QCOMPARE(renderer->selectedItemIndex(), 2);
}

void TestPlayListAspectListViewRenderer::loadingNothingChangesNothing()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    renderer->setSelectedItemIndex(1);
    const int playListID = renderer->items().at(1)->playListID();

    QSignalSpy sortParams(renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    // An empty list sets nothing and emits nothing.
    renderer->loadState(QStringList());
    QCOMPARE(sortParams.count(), 0);
    // Nothing was saved under this identifier in this test, so the load again leaves the sort
    // order unchanged.
    renderer->playListAspect()->loadFromDatabase();
    QCOMPARE(sortParams.count(), 0);
    QCOMPARE(renderer->sortedColumn(), int(PlayListAspectListViewRenderer::SortTitle));
    QVERIFY(!renderer->isSortAscending());
    // Nothing was loaded, so the run keeps the selection by its row.
    QCOMPARE(renderer->items().at(renderer->selectedItemIndex())->playListID(), playListID);
}

void TestPlayListAspectListViewRenderer::loadedSelectionBeyondTheRows()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m5" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    // Index 7 is beyond the three rows, so after the run nothing is selected.
    database()->saveState(renderer->identifier(), { "sortedColumn:0", "selectedItemIndex:7" });
    renderer->playListAspect()->loadFromDatabase();
    QCOMPARE(renderer->items().size(), 3);
    QCOMPARE(renderer->selectedItemIndex(), -1);
}

void TestPlayListAspectListViewRenderer::loadedSelectionWaitsForRows()
{
    // The playlist starts with no rows.
    PlayList *playList = makePlayList(QStringLiteral("songs"), {});
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    database()->saveState(renderer->identifier(), { "sortedColumn:0", "selectedItemIndex:2" });
    renderer->playListAspect()->loadFromDatabase();
    QVERIFY(renderer->items().isEmpty());
    // With no rows the loaded index is kept as it is, instead of being dropped to -1.
    QCOMPARE(renderer->selectedItemIndex(), 2);

    // The playlist is filled later (a scan at start-up): the loaded row is
    // selected then, and from then on the selection follows its row.
    // The state names no direction, so the rows come in reverse.
    playList->appendMediaIDs(ids({ "m3", "m1", "m5", "m2" }));
    // Index 2 of m2 m5 m1 m3 is m1.
    QCOMPARE(itemNames(renderer), QStringList({ "m2", "m5", "m1", "m3" }));
    QCOMPARE(renderer->selectedItemIndex(), 2);
    // m1 sits at index 1 of the ascending rows m3 m1 m5 m2, so the selection has followed its row
    // and not its index.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, true);
    QCOMPARE(renderer->selectedItemIndex(), 1);
}

void TestPlayListAspectListViewRenderer::graphExecutionStartedCanCancel()
{
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    int started = 0;
    bool cancel = false;
    // The handler writes through the bool reference, which only reaches the renderer over a direct
    // connection; a connection within one thread is direct.
    connect(renderer, &PlayListAspectListViewRenderer::graphExecutionStarted, this,
            [&](bool &stopIt) {
                ++started;
                if (cancel)
                    stopIt = true;
            });
    int aboutToStart = 0;
    connect(renderer, &PlayListAspectExtension::executionAboutToStart, this,
            [&](bool &) { ++aboutToStart; });
    renderer->playListAspect()->update();
    QCOMPARE(started, 1);
    QCOMPARE(aboutToStart, 1);
    QCOMPARE(renderer->items().size(), 2);

    cancel = true;
    QSignalSpy updateView(renderer, SIGNAL(updateView()));
    // Appending would make three rows, but the cancelled run keeps the two from before and sends
    // no updateView.
    playList->appendMediaIDs(ids({ "m5" }));
    QCOMPARE(started, 2);
    // The base's notice still comes: the cancel flag travels on.
    QCOMPARE(aboutToStart, 2);
    QCOMPARE(updateView.count(), 0);
    QCOMPARE(renderer->items().size(), 2);
}

void TestPlayListAspectListViewRenderer::tableNamesAreQuoted_data()
{
    QTest::addColumn<QString>("playList");
    QTest::addColumn<QString>("aspect");

    // Each row puts blanks, double quotes, SQL text or a single quote into the table names, which
    // every statement must quote.
    QTest::newRow("blanks") << "my songs"
                            << "main view";
    QTest::newRow("double quotes") << "My \"best\" songs"
                                   << "a\"b";
    QTest::newRow("statement in the name") << "x\"; DROP TABLE media; --"
                                           << "main";
    QTest::newRow("single quote") << "it's"
                                  << "'";
}

void TestPlayListAspectListViewRenderer::tableNamesAreQuoted()
{
    QFETCH(QString, playList);
    QFETCH(QString, aspect);

    PlayList *list = makePlayList(playList, { "m3", "m1", "m5" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(list, aspect);
    // The name is built from the raw texts, unchanged.
    QCOMPARE(renderer->outputTableName(),
             playList + QLatin1Char('_') + aspect + QStringLiteral("_listview_sorted"));
    // Columns 0 to 6 run every sort key up to SortLocation, each of which must still return all
    // three rows.
    for (int column : { 0, 1, 2, 3, 4, 5, 6 }) {
        renderer->setSortParams(column);
        QCOMPARE(renderer->items().size(), 3);
    }
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle);
    // Title ascending: m3 "10", m5 by its file name, m1 "Zebra".
    QCOMPARE(itemNames(renderer), QStringList({ "m3", "m5", "m1" }));
    QVERIFY(SqliteTest::tableExists(db(), renderer->outputTableName()));
    // All six songs of init are still in media after every run.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), 6);
}

void TestPlayListAspectListViewRenderer::withoutAspect()
{
    // Made without an aspect and on the stack, with no chain behind it.
    PlayListAspectListViewRenderer renderer;
    QVERIFY(renderer.playListAspect() == nullptr);
    // Without an aspect the name has no prefix, only the suffix.
    QCOMPARE(renderer.outputTableName(), QStringLiteral("listview_sorted"));
    QVERIFY(renderer.items().isEmpty());
    QCOMPARE(renderer.findIndexByPlayListID(1), -1);
    QVERIFY(renderer.findIndexesByMediaID(1).isEmpty());

    // Setters work on the fields; there is nothing to run.
    QSignalSpy sortParams(&renderer, &PlayListAspectListViewRenderer::sortParamsChanged);
    QSignalSpy updateView(&renderer, SIGNAL(updateView()));
    // The value is stored and signalled, but no view update follows, since there is nothing to
    // run.
    renderer.setSortParams(PlayListAspectListViewRenderer::SortLength, false);
    QCOMPARE(sortParams.count(), 1);
    QCOMPARE(renderer.sortedColumn(), int(PlayListAspectListViewRenderer::SortLength));
    QCOMPARE(updateView.count(), 0);
    renderer.setSelectedItemIndex(0);
    // With no rows, index 0 is still taken here.
    QCOMPARE(renderer.selectedItemIndex(), 0);
    // No item has playlist id 1, so the selection stays at 0.
    renderer.setSelectedItemIndexByPlayListID(1);
    QCOMPARE(renderer.selectedItemIndex(), 0);

    // Taken out of its chain after a run, it no longer reads any table.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1" });
    PlayListAspectListViewRenderer *attached = makeRenderer(playList);
    attached->playListAspect()->update();
    QCOMPARE(attached->items().size(), 2);
    // Once removed from the aspect, a direct call to execute reads no table and keeps the two
    // items of the last run.
    attached->playListAspect()->removeExtension(attached);
    attached->execute(false, attached);
    QCOMPARE(attached->items().size(), 2);
}

void TestPlayListAspectListViewRenderer::metaObjectSurface()
{
    // Playlist ids 1 to 3 for m3 m1 m3.
    PlayList *playList = makePlayList(QStringLiteral("songs"), { "m3", "m1", "m3" });
    PlayListAspectListViewRenderer *renderer = makeRenderer(playList);
    renderer->playListAspect()->update();
    const QMetaObject *meta = renderer->metaObject();

    // Looks a property up by name; a missing name gives an invalid property, on which the checks
    // below fail.
    const auto property = [meta](const char *name) {
        return meta->property(meta->indexOfProperty(name));
    };
    QVERIFY(property("selectedItemIndex").isWritable());
    QCOMPARE(property("selectedItemIndex").notifySignal().name(),
             QByteArray("selectedItemIndexChanged"));
    QVERIFY(property("firstVisibleItemID").isWritable());
    QCOMPARE(property("firstVisibleItemID").notifySignal().name(),
             QByteArray("firstVisibleItemIDChanged"));
    // sortedColumn is read-only: it changes only through setSortParams, whose signal serves as its
    // notifier.
    QVERIFY(!property("sortedColumn").isWritable());
    QCOMPARE(property("sortedColumn").notifySignal().name(), QByteArray("sortParamsChanged"));
    QVERIFY(property("data").isWritable());
    QCOMPARE(property("data").notifySignal().name(), QByteArray("dataChanged"));

    const QMetaEnum sortColumn = meta->enumerator(meta->indexOfEnumerator("SortColumn"));
    QVERIFY(sortColumn.isValid());
    QCOMPARE(sortColumn.keyToValue("SortNone"), 0);
    // SortIndex is a second key for 0, the same value as SortNone.
    QCOMPARE(sortColumn.keyToValue("SortIndex"), 0);
    QCOMPARE(sortColumn.keyToValue("SortLocation"), 6);
    QCOMPARE(sortColumn.keyToValue("SortMax"), 7);

    // As the interface calls them.
    QVERIFY(QMetaObject::invokeMethod(renderer, "setSortParams", Q_ARG(int, 0)));
    QVERIFY(renderer->isSortAscending());
    QVERIFY(QMetaObject::invokeMethod(renderer, "setSortParams", Q_ARG(int, 0),
                                      Q_ARG(bool, false)));
    QVERIFY(!renderer->isSortAscending());
    QList<int> indexes;
    QVERIFY(QMetaObject::invokeMethod(renderer, "findIndexesByMediaID",
                                      Q_RETURN_ARG(QList<int>, indexes),
                                      Q_ARG(int, mediaIDs_.value("m3"))));
    // After unsorted descending the rows are ids 3, 2, 1, so m3 is at rows 0 and 2.
    QCOMPARE(indexes, QList<int>({ 0, 2 }));
    int index = -2;
    QVERIFY(QMetaObject::invokeMethod(renderer, "findIndexByPlayListID", Q_RETURN_ARG(int, index),
                                      Q_ARG(int, 3)));
    QCOMPARE(index, 0);
    QVERIFY(QMetaObject::invokeMethod(renderer, "setSelectedItemIndexByPlayListID", Q_ARG(int, 2)));
    // Playlist id 2 is m1, at row 1 of the reversed rows.
    QCOMPARE(renderer->selectedItemIndex(), 1);
    // These getters must be callable through the meta-object by their signatures, not only as C++
    // methods.
    for (const char *method : { "sortedColumn()", "isSortAscending()", "isSorted()" })
        QVERIFY2(meta->indexOfMethod(method) >= 0, method);
    for (const char *signal : { "updateView()", "graphExecutionStarted(bool&)" })
        QVERIFY2(meta->indexOfSignal(signal) >= 0, signal);
}

VELLORA_TEST_MAIN(TestPlayListAspectListViewRenderer)

#include "tst_playlistaspectlistviewrenderer.moc"
