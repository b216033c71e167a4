/*
 * Tests the playlist controller against a real SQLite file in a temporary folder that is made new
 * for each test function. Most tests either build a controller directly on the file or go through
 * start(), which repeats the start-up order inside one media-database update: load the stored
 * playlists, create the defaults, then load the states without running the chains. Tests of what
 * persists let the first controller die in an inner scope and open a second one on the same file,
 * then compare identifiers, display names, aspects and playback state. Raw SQL through the
 * SqliteTest helpers, sometimes on a second connection, checks rows, schema and triggers
 * separately from the controller's own view. Repopulations and delayed saves are awaited through
 * signal spies, QTRY macros and multiples of saveDelayMs.
 */
#include "mediadatabase.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlistcontroller.h"
#include "playlistsettling.h"
#include "populators/sqlplaylistpopulator.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sqlite3.h>

namespace {

// Identifiers of the built-in playlists in the order the tests expect after a first start. Both
// the controller's index order and builtInPlayListNames() are compared against this list, so its
// order matters as much as its contents.
const QStringList defaultNames{
    QStringLiteral("playlist"),       QStringLiteral("onthego_playlist"),
    QStringLiteral("playback_queue"), QStringLiteral("recently_played"),
    QStringLiteral("recently_added"), QStringLiteral("most_played"),
};

} // namespace

// The playlist controller on a real database file in a temporary folder:
// identifiers and display names, the default playlists and their scripts,
// and what survives a new controller on the same file.
class TestPlayListController : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test function, so the singletons exist before the first controller is
    // built.
    void initTestCase();
    // Runs before each test function and before each data row, so every row starts on a folder
    // with no database file in it.
    void init();
    // Removes the temporary folder and the database inside it; the controllers are locals of the
    // test functions and are gone by then.
    void cleanup();

    void identifierDerivation_data();
    void identifierDerivation();
    void reservedIdentifierRefused_data();
    void reservedIdentifierRefused();
    void deletePlayListDropsQuotedTable();
    void deletePlayListLogsFailedDrop();
    void aspectDisplayNameCollisions();
    void defaultChain();
    void defaultPlayListsOnFirstAndSecondStart();
    void playbackStateKeptAcrossStarts();
    void storedAspectsMatchedExactly();
    void overrideWithDeletedStatisticsPlayList();
    void playbackQueueFollowsDeletion();
    void statisticsScriptsFillLists_data();
    void statisticsScriptsFillLists();
    void statisticsScriptWritesOnlyItsOwnTable();
    void refreshDuringARunFollowsIt();
    void statisticsListStoppedAtItsLimitSaysSo();
    void presetSortOrderAndGroup_data();
    void presetSortOrderAndGroup();
    void sortableAndGroupable_data();
    void sortableAndGroupable();
    void forgetMediaIDs();
    void createPlayListFromFile();
    void deletePlayListAspect();
    void countsByType();
    void playListChangeForwarded();
    void savePlayListsReplacesStoredLists();
    void fullDiskAtSaveKeepsTheLastSave_data();
    void fullDiskAtSaveKeepsTheLastSave();
    void loadStatesRunsChainsOnlyWhenAsked();
    void changesSavedSoonAfter();
    void deletionLeavesTheStoredListsAtOnce();
    void savesKeepTheSchema();
    void controllerWithoutLoadedStatesSavesNothing();

private:
    // The path is inside folder_, so it changes with each init(). Stored state carries over only
    // between controllers within one test function.
    QString databaseFile() const { return folder_->filePath(QStringLiteral("vellora.sqlite3")); }
    // Takes a path so that the full-disk test can start a controller on a file in its small
    // mounted disk rather than in folder_.
    std::unique_ptr<PlayListController> start(const QString &databaseFile);
    std::unique_ptr<PlayListController> start() { return start(databaseFile()); }
    // Asks the playlist to repopulate and blocks until it reports completion, with a 30 s limit.
    static bool waitForRepopulation(PlayList *playList);

    // Owned here so init() and cleanup() can make and remove it per test; reset() deletes the
    // folder along with the file.
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestPlayListController::initTestCase()
{
    // Must come before any PlayListController is built, since the controller and its playback side
    // are expected to find the singletons in place.
    initializeSingletons(singletonCreators());
}

void TestPlayListController::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    // A folder that could not be made ends the test function here, before any controller tries to
    // open a file inside it.
    QVERIFY(folder_->isValid());
}

void TestPlayListController::cleanup()
{
    folder_.reset();
}

std::unique_ptr<PlayListController> TestPlayListController::start(const QString &databaseFile)
{
    // No parent is given; the unique_ptr owns the controller, and the test's scope decides when it
    // is destroyed and the file is released.
    auto controller = std::make_unique<PlayListController>(nullptr, databaseFile);
    // The whole start-up sequence runs inside one update of the media database, which endUpdate()
    // below closes.
    controller->mediaDatabase()->beginUpdate();
    // The stored playlists come first, so createDefaultPlayLists() can see which built-ins already
    // exist and add only what is absent, as the second-start test checks.
    controller->loadAndCreatePlayLists();
    controller->createDefaultPlayLists();
    // false loads the stored states without running the aspects' chains (see
    // loadStatesRunsChainsOnlyWhenAsked). A controller that has loaded its states is also the only
    // kind that saves changes by itself later (see controllerWithoutLoadedStatesSavesNothing).
    controller->loadStates(false);
    controller->mediaDatabase()->endUpdate();
    return controller;
}

bool TestPlayListController::waitForRepopulation(PlayList *playList)
{
    // The spy is attached before repopulate() is called, so the completion of this very run is
    // recorded.
    QSignalSpy completed(playList, &PlayList::repopulationCompleted);
    playList->repopulate();
    // If nothing completes within 30 s this returns false, and the caller's QVERIFY fails the
    // test.
    return completed.wait(30000);
}

void TestPlayListController::identifierDerivation_data()
{
    // Display names registered first (each through createPlayListWithDisplayName),
    // identifiers registered first with createPlayList, then the one asked for.
    QTest::addColumn<QStringList>("displayNamesBefore");
    QTest::addColumn<QStringList>("identifiersBefore");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("expectedDisplayName");
    QTest::addColumn<QString>("expectedIdentifier");

    QTest::newRow("plain") << QStringList() << QStringList() << QStringLiteral("Rock & Roll")
                           << QStringLiteral("Rock & Roll") << QStringLiteral("pl_rock_roll");
    // When the display name is taken, it gets " 2", and the identifier is then derived from the
    // new name: "Rock & Roll 2" gives pl_rock_roll_2.
    QTest::newRow("display name taken")
            << QStringList{ QStringLiteral("Rock & Roll") } << QStringList()
            << QStringLiteral("Rock & Roll") << QStringLiteral("Rock & Roll 2")
            << QStringLiteral("pl_rock_roll_2");
    // Two earlier "Jazz" entries become "Jazz" and "Jazz 2", so the third one asked for gets "Jazz
    // 3" and pl_jazz_3.
    QTest::newRow("display name taken twice")
            << QStringList{ QStringLiteral("Jazz"), QStringLiteral("Jazz") } << QStringList()
            << QStringLiteral("Jazz") << QStringLiteral("Jazz 3") << QStringLiteral("pl_jazz_3");
    // Only the identifier pl_jazz is taken, not the display name. The controller then drops the
    // "pl_" prefix and appends "_1", giving jazz_1, while the display name stays "Jazz".
    QTest::newRow("identifier taken")
            << QStringList() << QStringList{ QStringLiteral("pl_jazz") } << QStringLiteral("Jazz")
            << QStringLiteral("Jazz") << QStringLiteral("jazz_1");
    // The same fallback applied to "1999" gives an identifier that begins with a digit. It has to
    // be quoted wherever it is used as a table name, which deletePlayListDropsQuotedTable checks.
    QTest::newRow("fallback starting with a digit")
            << QStringList() << QStringList{ QStringLiteral("pl_1999") } << QStringLiteral("1999")
            << QStringLiteral("1999") << QStringLiteral("1999_1");
    // Greek letters are not in a-z, so nothing is left after the prefix and the identifier is just
    // "pl_".
    QTest::newRow("letters outside a-z")
            << QStringList() << QStringList() << QStringLiteral("Ωμέγα") << QStringLiteral("Ωμέγα")
            << QStringLiteral("pl_");
    // The second Greek name would also give "pl_", which is taken. The fallback strips the prefix
    // to nothing and appends "_1", so the identifier is "_1".
    QTest::newRow("letters outside a-z, twice")
            << QStringList{ QStringLiteral("Ωμέγα") } << QStringList() << QStringLiteral("Δέλτα")
            << QStringLiteral("Δέλτα") << QStringLiteral("_1");
    // Digits outside ASCII are kept as they are in the identifier, while "Top" is lowercased.
    QTest::newRow("non-ASCII digits")
            << QStringList() << QStringList() << QStringLiteral("Top \u0663\u0660")
            << QStringLiteral("Top \u0663\u0660") << QStringLiteral("pl_top_\u0663\u0660");
    // The ideographic space, the no-break space and the plain space after it all count as
    // separators, and the run of two collapses into a single underscore.
    QTest::newRow("non-ASCII spaces")
            << QStringList() << QStringList() << QStringLiteral("New\u3000Wave\u00a0 Hits")
            << QStringLiteral("New\u3000Wave\u00a0 Hits") << QStringLiteral("pl_new_wave_hits");
    // The quotes are dropped and leave no trailing underscore behind, so the name cannot break the
    // quoted table name built from it.
    QTest::newRow("quote in the name")
            << QStringList() << QStringList() << QStringLiteral("Say \"Hi\"")
            << QStringLiteral("Say \"Hi\"") << QStringLiteral("pl_say_hi");
}

void TestPlayListController::identifierDerivation()
{
    QFETCH(QStringList, displayNamesBefore);
    QFETCH(QStringList, identifiersBefore);
    QFETCH(QString, displayName);
    QFETCH(QString, expectedDisplayName);
    QFETCH(QString, expectedIdentifier);

    // No start() here: the controller has no default playlists, so only the rows of the data table
    // are registered.
    PlayListController controller(nullptr, databaseFile());
    for (const QString &name : displayNamesBefore)
        QVERIFY(controller.createPlayListWithDisplayName(name));
    for (const QString &identifier : identifiersBefore) {
        PlayList *other = controller.createPlayList(identifier);
        QVERIFY(other);
        // Renamed so that in the "identifier taken" rows only the identifier is occupied, and the
        // display-name collision path does not come into play.
        other->setDisplayName(QStringLiteral("Something else"));
    }

    PlayList *playList = controller.createPlayListWithDisplayName(displayName);
    QVERIFY(playList);
    QCOMPARE(playList->identifier(), expectedIdentifier);
    QCOMPARE(playList->displayName(), expectedDisplayName);
    // The new playlist must be found both by its identifier and by its display name, so the
    // controller keeps both lookups in step.
    QCOMPARE(controller.playList(expectedIdentifier), playList);
    QCOMPARE(controller.playListByDisplayName(expectedDisplayName), playList);

    // The identifier works as a table name: its rows are its own and come
    // back to a new playlist object of that identifier.
    playList->appendMediaIDs(MediaIDList{ 7, 8, 9 });
    sqlite3 *db = controller.mediaDatabase()->db();
    QVERIFY(SqliteTest::tableExists(db, expectedIdentifier));
    // The identifier is escaped and double-quoted because rows such as "1999_1", "_1" or the
    // non-ASCII digits are not valid table names without quotes.
    QCOMPARE(SqliteTest::value(db,
                               QStringLiteral("SELECT group_concat(media_id) FROM \"")
                                       + MediaDatabase::escapeString(expectedIdentifier)
                                       + QStringLiteral("\";"))
                     .toString(),
             QStringLiteral("7,8,9"));
    // A separate PlayList built on the same database and identifier reads the three rows back.
    // This shows they live in that table and not only in the first object's memory.
    PlayList again(nullptr, controller.mediaDatabase(), expectedIdentifier);
    QCOMPARE(mediaIDsFromItemList(again.items()), (MediaIDList{ 7, 8, 9 }));
}

void TestPlayListController::reservedIdentifierRefused_data()
{
    // Each row names an identifier that clashes with a table, index, trigger or view of the
    // database, in any letter case.
    QTest::addColumn<QString>("identifier");
    // Run on the connection before the playlist is asked for.
    QTest::addColumn<QString>("setup");
    QTest::newRow("media") << QStringLiteral("media") << QString();
    QTest::newRow("media in capitals") << QStringLiteral("MEDIA") << QString();
    QTest::newRow("media_location") << QStringLiteral("media_location") << QString();
    QTest::newRow("session_states") << QStringLiteral("session_states") << QString();
    QTest::newRow("playlists") << QStringLiteral("playlists") << QString();
    QTest::newRow("aspects") << QStringLiteral("aspects") << QString();
    QTest::newRow("token_index") << QStringLiteral("token_index") << QString();
    QTest::newRow("ngram_index_pending") << QStringLiteral("ngram_index_pending") << QString();
    QTest::newRow("sqlite_master") << QStringLiteral("sqlite_master") << QString();
    // The check ignores case: "SQLite_stat1" is refused because of the sqlite_ prefix even though
    // it is written in mixed case.
    QTest::newRow("sqlite_ prefix") << QStringLiteral("SQLite_stat1") << QString();
    QTest::newRow("index of the library") << QStringLiteral("idx_media_hash") << QString();
    QTest::newRow("trigger of the library") << QStringLiteral("trg_delete_media") << QString();
    // The setup builds a table shaped like a playlist table plus an index on it, created at run
    // time. The check must therefore look at what the file currently holds, not only at fixed
    // names.
    QTest::newRow("another playlist's index")
            << QStringLiteral("idx_other_media_id")
            << QStringLiteral("CREATE TABLE other (idx INTEGER, playlist_id INTEGER PRIMARY KEY, "
                              "media_id INTEGER); CREATE INDEX idx_other_media_id ON "
                              "other(media_id);");
    // A table and a view created just before the request are refused too, for the same reason.
    QTest::newRow("a table added later")
            << QStringLiteral("media_extra") << QStringLiteral("CREATE TABLE media_extra (a, b);");
    QTest::newRow("view") << QStringLiteral("v") << QStringLiteral("CREATE VIEW v AS SELECT 1;");
}

void TestPlayListController::reservedIdentifierRefused()
{
    QFETCH(QString, identifier);
    QFETCH(QString, setup);
    PlayListController controller(nullptr, databaseFile());
    sqlite3 *db = controller.mediaDatabase()->db();
    // Rows without setup use an empty string, so only the database's own schema is in play.
    if (!setup.isEmpty())
        QCOMPARE(SqliteTest::exec(db, setup), SQLITE_OK);
    // A known row in media, so that any drop or rebuild of that table during the refused calls
    // would show as a lost row.
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename) VALUES (1, 'a.mp3');");
    // The schema is captured after setup and ordered by name, so the comparison at the end catches
    // any object created, dropped or altered by the refused calls.
    const QVariantList schema =
            SqliteTest::column(db, QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name;"));
    QSignalSpy changed(&controller, &PlayListController::playListsChanged);

    // A refused identifier gives null, registers nothing and emits no playListsChanged, as the
    // next lines check.
    QVERIFY(!controller.createPlayList(identifier));
    QCOMPARE(controller.playListCount(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM media;")).toInt(), 1);
    // Deletion under a reserved name is refused as well, so deletePlayList cannot drop a library
    // table, index or view by name.
    QVERIFY(!controller.deletePlayList(identifier));
    QCOMPARE(SqliteTest::column(db, QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name;")),
             schema);
}

// A playlist whose table went behind the controller's back: its deletion
// still unlists it, and the failed statement is told with SQLite's reason.
void TestPlayListController::deletePlayListLogsFailedDrop()
{
    PlayListController controller(nullptr, databaseFile());
    QVERIFY(controller.createPlayList(QStringLiteral("pl_gone")));
    sqlite3 *db = controller.mediaDatabase()->db();
    // Dropped on the raw connection, so the controller still lists the playlist while its table no
    // longer exists.
    QCOMPARE(SqliteTest::exec(db, QStringLiteral("DROP TABLE pl_gone;")), SQLITE_OK);

    // The expected warning must match this exact text, SQLite's reason included. If it is not
    // logged, QtTest fails the test, so rewording that warning means changing it here too.
    QTest::ignoreMessage(QtWarningMsg,
                         "The playlist statement \"DROP TABLE \"pl_gone\";\" failed: no such "
                         "table: pl_gone");
    // Deletion still succeeds and unlists the playlist even though its DROP statement failed.
    QVERIFY(controller.deletePlayList(QStringLiteral("pl_gone")));
    QVERIFY(!controller.playList(QStringLiteral("pl_gone")));
    // The name is free again.
    QVERIFY(controller.createPlayList(QStringLiteral("pl_gone")));
}

void TestPlayListController::deletePlayListDropsQuotedTable()
{
    PlayListController controller(nullptr, databaseFile());
    // Occupies pl_1999 so that the display name "1999" falls back to 1999_1, an identifier
    // beginning with a digit.
    controller.createPlayList(QStringLiteral("pl_1999"))->setDisplayName(QStringLiteral("x"));
    PlayList *playList = controller.createPlayListWithDisplayName(QStringLiteral("1999"));
    QCOMPARE(playList->identifier(), QStringLiteral("1999_1"));
    // Gives the playlist its main aspect, so the deletion below must remove aspects as well as the
    // table.
    controller.createDefaultAspectForPlayList(playList);
    QCOMPARE(controller.playListAspectsAsVariant().size(), 1);
    sqlite3 *db = controller.mediaDatabase()->db();
    QVERIFY(SqliteTest::tableExists(db, QStringLiteral("1999_1")));

    QSignalSpy changed(&controller, &PlayListController::playListsChanged);
    // One deletion emits exactly one playListsChanged. It must drop the quoted table "1999_1",
    // unlist the playlist and remove its aspect.
    QVERIFY(controller.deletePlayList(QStringLiteral("1999_1")));
    QCOMPARE(changed.size(), 1);
    QVERIFY(!SqliteTest::tableExists(db, QStringLiteral("1999_1")));
    QVERIFY(!controller.playList(QStringLiteral("1999_1")));
    // Only pl_1999 is left, so the deletion did not touch the other playlist.
    QCOMPARE(controller.playListCount(), 1);
    QVERIFY(controller.playListAspectsAsVariant().isEmpty());
    QVERIFY(!controller.playListAspect(QStringLiteral("1999_1"), QStringLiteral("aspect")));

    // An unknown identifier returns false and emits nothing; the count stays at 1.
    QVERIFY(!controller.deletePlayList(QStringLiteral("never")));
    QCOMPARE(changed.size(), 1);
}

void TestPlayListController::aspectDisplayNameCollisions()
{
    PlayListController controller(nullptr, databaseFile());
    PlayList *playList = controller.createPlayList(QStringLiteral("pl_a"));
    PlayList *other = controller.createPlayList(QStringLiteral("pl_b"));
    PlayListAspect *first =
            controller.createPlayListAspectWithDisplayName(playList, QStringLiteral("By Year"));
    // Aspect names follow the playlist rule with "as_" in place of "pl_": "By Year" becomes
    // as_by_year.
    QCOMPARE(first->name(), QStringLiteral("as_by_year"));
    PlayListAspect *second =
            controller.createPlayListAspectWithDisplayName(playList, QStringLiteral("By Year"));
    // The second "By Year" on the same playlist collides, so its display name gets " 2" and its
    // name is derived from that: as_by_year_2.
    QCOMPARE(second->displayName(), QStringLiteral("By Year 2"));
    QCOMPARE(second->name(), QStringLiteral("as_by_year_2"));
    // Unique within the playlist only.
    PlayListAspect *elsewhere =
            controller.createPlayListAspectWithDisplayName(other, QStringLiteral("By Year"));
    QCOMPARE(elsewhere->displayName(), QStringLiteral("By Year"));
    // The prefix is the playlist identifier, an underscore, the aspect name and a trailing
    // underscore, so pl_b with as_by_year gives pl_b_as_by_year_.
    QCOMPARE(elsewhere->prefix(), QStringLiteral("pl_b_as_by_year_"));
    // An aspect "as_x" taken: the next one falls back to "x_1".
    QVERIFY(controller.createPlayListAspect(playList, QStringLiteral("as_x")));
    QCOMPARE(controller.createPlayListAspectWithDisplayName(playList, QStringLiteral("X"))->name(),
             QStringLiteral("x_1"));
    // No chain beyond the start link.
    QCOMPARE(first->extensions().size(), 1);
}

void TestPlayListController::defaultChain()
{
    PlayListController controller(nullptr, databaseFile());
    PlayList *playList = controller.createPlayList(QStringLiteral("pl_a"));
    // The default aspect is named "aspect" and shown as "Main Aspect"; a second default on the
    // same playlist is refused below.
    PlayListAspect *aspect = controller.createDefaultAspectForPlayList(playList);
    QVERIFY(aspect);
    QCOMPARE(aspect->name(), QStringLiteral("aspect"));
    QCOMPARE(aspect->displayName(), QStringLiteral("Main Aspect"));

    QStringList chain;
    for (PlayListAspectExtension *link : aspect->extensions())
        chain.append(link->identifier().mid(aspect->prefix().size()));
    // The indexes used below (4, 5 and 6) depend on this exact order of eight links.
    QCOMPARE(chain,
             (QStringList{ QStringLiteral("start"), QStringLiteral("textfilter"),
                           QStringLiteral("overview"), QStringLiteral("statistics"),
                           QStringLiteral("listview_sorted"),
                           QStringLiteral("albumgroupbuilder_coverart"),
                           QStringLiteral("albumgroupbuilder_playlist"),
                           QStringLiteral("history") }));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(aspect->extensions().at(4));
    QVERIFY(renderer);
    // The list view renderer at index 4 is wired to the playlist group builder at index 6, not to
    // the cover-art builder at index 5.
    QCOMPARE(renderer->albumGroupBuilder(), aspect->extensions().at(6));
    // The covers show whole albums; the rows keep the groups they run in.
    auto *coverArt = qobject_cast<PlayListAspectAlbumGroupBuilder *>(aspect->extensions().at(5));
    QVERIFY(coverArt && coverArt->wholeGroups());
    QVERIFY(!renderer->albumGroupBuilder()->wholeGroups());

    // Returns null because the playlist already has an aspect named "aspect"; the count of aspects
    // stays at one.
    QVERIFY(!controller.createDefaultAspectForPlayList(playList));
    QCOMPARE(controller.playListAspectsAsVariant(playList).size(), 1);
    // Called with a null aspect only to make sure that is tolerated. Nothing is checked after it,
    // so only a crash or abort would fail here.
    controller.initializeDefaultAspectExtensions(nullptr);
}

void TestPlayListController::defaultPlayListsOnFirstAndSecondStart()
{
    {
        // start() on a new file: nothing is stored, so the controller holds exactly the six
        // built-ins.
        std::unique_ptr<PlayListController> controller = start();
        QStringList names;
        for (int i = 0; i < controller->playListCount(); ++i)
            names.append(controller->playList(i)->identifier());
        QCOMPARE(names, defaultNames);
        QCOMPARE(controller->builtInPlayListNames(), defaultNames);
        // The collection playlist is dynamic but has no script and no file.
        QCOMPARE(controller->playList(QStringLiteral("playlist"))->type(), PlayList::Dynamic);
        QVERIFY(controller->playList(QStringLiteral("playlist"))->dynPlayList().isEmpty());
        QVERIFY(controller->playList(QStringLiteral("playlist"))->fileName().isEmpty());
        QCOMPARE(controller->playList(QStringLiteral("onthego_playlist"))->type(),
                 PlayList::Static);
        QCOMPARE(controller->playList(QStringLiteral("playback_queue"))->displayName(),
                 QStringLiteral("Playback Queue"));
        // The queue is reachable through the controller and is also handed to the playback
        // controller, and both must point at the same object.
        QCOMPARE(controller->playbackQueue(),
                 controller->playList(QStringLiteral("playback_queue")));
        QCOMPARE(controller->playbackController()->playbackQueue(), controller->playbackQueue());
        for (const QString &name : defaultNames) {
            QVERIFY2(controller->playListAspect(name, QStringLiteral("aspect")), qPrintable(name));
            // Upper-cased names are refused as well, so the built-in check in isPlayListDeletable
            // ignores case. isPlayListSortable, by contrast, does not (see
            // sortableAndGroupable_data).
            QVERIFY(!controller->isPlayListDeletable(name.toUpper()));
        }
        // Six aspects, one main aspect for each built-in playlist.
        QCOMPARE(controller->playListAspectsAsVariant().size(), 6);
        PlayList *mostPlayed = controller->playList(QStringLiteral("most_played"));
        // The statistics script is whatever dynamicPlayListScript produces for this identifier and
        // its column. The second start compares against the same call, so the script's text lives
        // in one place.
        QCOMPARE(mostPlayed->dynPlayList(),
                 PlayListController::dynamicPlayListScript(QStringLiteral("most_played"),
                                                           QStringLiteral("playcount")));
        QCOMPARE(mostPlayed->dynPlayListClassIdentifier(), QStringLiteral("SQL"));
        // Marked as needing repopulation, because nothing has filled its table yet.
        QVERIFY(mostPlayed->repopulationRequired());

        // A second run in the same process makes nothing new.
        controller->createDefaultPlayLists();
        QCOMPARE(controller->playListCount(), 6);
        QCOMPARE(controller->playListAspectsAsVariant().size(), 6);
        QCOMPARE(controller->builtInPlayListNames(), defaultNames);

        // Changes that the next start must undo or keep.
        controller->playList(QStringLiteral("onthego_playlist"))
                ->setDisplayName(QStringLiteral("Mine"));
        // Overwrites the built-in script, so the second start has to bring the generated one back.
        mostPlayed->setDynPlayList(
                { QStringLiteral("#!SQL"), QStringLiteral("DELETE FROM most_played;") });
        controller->createPlayListWithDisplayName(QStringLiteral("Road Trip"));
        // An explicit save, so the second start below reads these changes from the file.
        controller->savePlayListsAndStates();
    }

    // The first controller was destroyed at the end of the scope above, so this one reads only
    // what was saved.
    std::unique_ptr<PlayListController> controller = start();
    QStringList names;
    for (int i = 0; i < controller->playListCount(); ++i)
        names.append(controller->playList(i)->identifier());
    // The user's playlist follows the six built-ins, and its identifier comes from "Road Trip".
    QCOMPARE(names, defaultNames + QStringList{ QStringLiteral("pl_road_trip") });
    // The renamed built-in gets its standard display name back on the next start, while the user
    // playlist keeps its own.
    QCOMPARE(controller->playList(QStringLiteral("onthego_playlist"))->displayName(),
             QStringLiteral("On-The-Go Playlist"));
    QCOMPARE(controller->playList(QStringLiteral("pl_road_trip"))->displayName(),
             QStringLiteral("Road Trip"));
    // The stored playlist without stored aspects got the main one.
    QVERIFY(controller->playListAspect(QStringLiteral("pl_road_trip"), QStringLiteral("aspect")));
    // Seven aspects: six for the built-ins plus the main aspect given to pl_road_trip on this
    // start.
    QCOMPARE(controller->playListAspectsAsVariant().size(), 7);
    QCOMPARE(controller->playList(QStringLiteral("most_played"))->dynPlayList(),
             PlayListController::dynamicPlayListScript(QStringLiteral("most_played"),
                                                       QStringLiteral("playcount")));
    QCOMPARE(controller->playList(QStringLiteral("playlist"))->type(), PlayList::Dynamic);
    QCOMPARE(controller->playbackController()->playbackQueue(), controller->playbackQueue());
}

void TestPlayListController::playbackStateKeptAcrossStarts()
{
    {
        std::unique_ptr<PlayListController> controller = start();
        PlaybackController *playback = controller->playbackController();
        // A new file starts with the volume at 100 and no active item.
        QCOMPARE(playback->volume(), 100);
        QVERIFY(!playback->activeItemSet());
        playback->setVolume(40);
        // The item a run left active, as the run's own state names it.
        playback->loadState(
                { QStringLiteral("activeMediaID:7"), QStringLiteral("activePlayListID:3") });
        QCOMPARE(playback->activeMediaID(), 7);
        controller->savePlayListsAndStates();
    }

    std::unique_ptr<PlayListController> controller = start();
    PlaybackController *playback = controller->playbackController();
    // The volume and the active item both come back after saving and a new start.
    QCOMPARE(playback->volume(), 40);
    QVERIFY(playback->activeItemSet());
    QCOMPARE(playback->activeMediaID(), 7);
    // The list must come back with exactly these three entries in this order, so a change to the
    // order of saveState's output would fail this test.
    QCOMPARE(playback->saveState(),
             (QStringList{ QStringLiteral("activeMediaID:7"), QStringLiteral("activePlayListID:3"),
                           QStringLiteral("volume:40") }));
}

void TestPlayListController::storedAspectsMatchedExactly()
{
    {
        // No start(): only these three playlists exist, and the explicit save below writes them
        // and their aspects.
        PlayListController controller(nullptr, databaseFile());
        // The three identifiers differ only where a SQL LIKE pattern would blur them: "_" matches
        // any single character, and LIKE ignores ASCII case. Each playlist must still get back
        // only its own aspect.
        PlayList *underscore = controller.createPlayList(QStringLiteral("a_c"));
        controller.createDefaultAspectForPlayList(underscore);
        PlayList *letters = controller.createPlayList(QStringLiteral("abc"));
        controller.createDefaultAspectForPlayList(letters, QStringLiteral("extra"),
                                                  QStringLiteral("Extra"));
        PlayList *capitals = controller.createPlayList(QStringLiteral("A_C"));
        controller.createDefaultAspectForPlayList(capitals, QStringLiteral("loud"),
                                                  QStringLiteral("Loud"));
        controller.savePlayListsAndStates();
    }
    PlayListController controller(nullptr, databaseFile());
    // Only the stored playlists are loaded and no defaults are added, so the count is exactly 3.
    controller.loadAndCreatePlayLists();
    QCOMPARE(controller.playListCount(), 3);
    // Lists the names of the aspects stored for one playlist, taken from the "name" key of each
    // entry map.
    auto names = [&controller](const QString &identifier) {
        QStringList list;
        for (const QVariant &entry :
             controller.playListAspectsAsVariant(controller.playList(identifier)))
            list.append(entry.toMap().value(QStringLiteral("name")).toString());
        return list;
    };
    QCOMPARE(names(QStringLiteral("a_c")), QStringList{ QStringLiteral("aspect") });
    QCOMPARE(names(QStringLiteral("abc")), QStringList{ QStringLiteral("extra") });
    QCOMPARE(names(QStringLiteral("A_C")), QStringList{ QStringLiteral("loud") });
    // A stored aspect comes back with the default chain.
    QCOMPARE(controller.playListAspect(QStringLiteral("abc"), QStringLiteral("extra"))
                     ->extensions()
                     .size(),
             8);
}

void TestPlayListController::overrideWithDeletedStatisticsPlayList()
{
    std::unique_ptr<PlayListController> controller = start();
    // Two of the three statistics lists are removed before the states are overridden, so the
    // override must cope with built-ins that are no longer there.
    QVERIFY(controller->deletePlayList(QStringLiteral("most_played")));
    QVERIFY(controller->deletePlayList(QStringLiteral("recently_added")));
    PlayList *recentlyPlayed = controller->playList(QStringLiteral("recently_played"));
    // A script that is only the "#!SQL" line, which the override below must replace with the
    // generated script.
    recentlyPlayed->setDynPlayList({ QStringLiteral("#!SQL") });

    // Overriding and then loading states restores the generated script for recently_played, using
    // its column lastplay_date.
    controller->overrideStatesOnPlayLists();
    controller->loadStates();
    QCOMPARE(recentlyPlayed->dynPlayList(),
             PlayListController::dynamicPlayListScript(QStringLiteral("recently_played"),
                                                       QStringLiteral("lastplay_date")));

    // The next run of the defaults brings them back.
    controller->createDefaultPlayLists();
    QCOMPARE(controller->playListCount(), 6);
    QCOMPARE(controller->playList(QStringLiteral("most_played"))->dynPlayList().size(), 5);
}

void TestPlayListController::playbackQueueFollowsDeletion()
{
    std::unique_ptr<PlayListController> controller = start();
    QVERIFY(controller->playbackQueue());
    // Deleting the queue clears the controller's pointer, its playbackQueue property and the
    // playback controller's pointer, all three of which are checked below.
    QVERIFY(controller->deletePlayList(QStringLiteral("playback_queue")));
    QVERIFY(!controller->playbackQueue());
    QVERIFY(!controller->property("playbackQueue").value<PlayList *>());
    QVERIFY(!controller->playbackController()->playbackQueue());

    // clear() unlists every playlist, and the queue pointer stays null until the defaults are
    // created again.
    controller->clear();
    QCOMPARE(controller->playListCount(), 0);
    QVERIFY(!controller->playbackQueue());
    // Recreating the defaults wires a new queue into the playback controller as well.
    controller->createDefaultPlayLists();
    QVERIFY(controller->playbackQueue());
    QCOMPARE(controller->playbackController()->playbackQueue(), controller->playbackQueue());
}

void TestPlayListController::statisticsScriptsFillLists_data()
{
    // Each row pairs a statistics list with the media column its script orders by.
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("column");
    // Through the controller's refresh of all three lists rather than the
    // list's own repopulation.
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("recently played")
            << QStringLiteral("recently_played") << QStringLiteral("lastplay_date") << false;
    QTest::newRow("recently added")
            << QStringLiteral("recently_added") << QStringLiteral("added_date") << false;
    QTest::newRow("most played") << QStringLiteral("most_played") << QStringLiteral("playcount")
                                 << false;
    QTest::newRow("recently played, refreshed")
            << QStringLiteral("recently_played") << QStringLiteral("lastplay_date") << true;
    QTest::newRow("recently added, refreshed")
            << QStringLiteral("recently_added") << QStringLiteral("added_date") << true;
    QTest::newRow("most played, refreshed")
            << QStringLiteral("most_played") << QStringLiteral("playcount") << true;
}

void TestPlayListController::statisticsScriptsFillLists()
{
    QFETCH(QString, identifier);
    QFETCH(QString, column);
    QFETCH(bool, refreshed);

    std::unique_ptr<PlayListController> controller = start();
    sqlite3 *db = controller->mediaDatabase()->db();
    // Media 1 .. 120 of the music collection with the column rising with
    // the id; every tenth has 0 and media 5 none at all. Media 121 and 122,
    // with the highest values, are not in the collection (a folder taken out
    // of it, a file it leaves out) and are left out.
    controller->mediaDatabase()->beginUpdate();
    for (int id = 1; id <= 122; ++id) {
        // Worked values: media 37 gets 1037, media 40 gets 0, and media 5 gets NULL.
        const QVariant value = id == 5 ? QVariant() : QVariant(id % 10 == 0 ? 0 : 1000 + id);
        QCOMPARE(SqliteTest::run(db,
                                 QStringLiteral("INSERT INTO media (media_id, filename, ") + column
                                         + QStringLiteral(") VALUES (?1, ?2, ?3);"),
                                 { id, QStringLiteral("%1.mp3").arg(id), value }),
                 SQLITE_OK);
        if (id <= 120) {
            // The row goes into the collection's table with idx, playlist_id and media_id all
            // equal to the media id, so 121 and 122 are never added.
            QCOMPARE(SqliteTest::run(db,
                                     QStringLiteral("INSERT INTO \"playlist\" (idx, playlist_id, "
                                                    "media_id) VALUES (?1, ?1, ?1);"),
                                     { id }),
                     SQLITE_OK);
        }
    }
    // Ends the update, so the rows above are in place before the repopulation reads them.
    controller->mediaDatabase()->endUpdate();

    PlayList *playList = controller->playList(identifier);
    // The refreshed path waits for this list's completion only; refreshStatisticsPlayLists() also
    // starts the other two lists.
    if (refreshed) {
        QSignalSpy completed(playList, &PlayList::repopulationCompleted);
        controller->refreshStatisticsPlayLists();
        QVERIFY(completed.wait(30000));
    } else {
        QVERIFY(waitForRepopulation(playList));
    }

    // Worked result: of media 1 to 120, the twelve multiples of ten and media 5 are left out,
    // which leaves 107 candidates. The top 100 by value, in descending order, run from 119 down to
    // 9, so 1, 2, 3, 4, 6, 7 and 8 fall below the limit of 100.
    QList<int> expected;
    for (int id = 120; id >= 1 && expected.size() < 100; --id) {
        if (id != 5 && id % 10 != 0)
            expected.append(id);
    }
    QCOMPARE(mediaIDsFromItemList(playList->items()), MediaIDList(expected));
    const QList<QVariantList> rows =
            SqliteTest::rows(db,
                             QStringLiteral("SELECT idx, playlist_id, media_id FROM \"")
                                     + identifier + QStringLiteral("\" ORDER BY idx;"));
    // The table holds exactly the 100 rows the list shows, numbered 1 to 100 by idx.
    QCOMPARE(rows.size(), 100);
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).at(0).toInt(), i + 1);
        // In each row playlist_id equals media_id, which the numbering leaves untouched.
        QCOMPARE(rows.at(i).at(1).toInt(), rows.at(i).at(2).toInt());
    }
    // The trigger is gone again.
    QCOMPARE(SqliteTest::value(db,
                               QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                              "type = 'trigger' AND tbl_name = ?1;"),
                               { identifier })
                     .toInt(),
             0);
    // The other playlists stay empty.
    QCOMPARE(controller->playList(QStringLiteral("onthego_playlist"))->effectiveItemCount(), 0);
}

void TestPlayListController::statisticsScriptWritesOnlyItsOwnTable()
{
    std::unique_ptr<PlayListController> controller = start();
    sqlite3 *db = controller->mediaDatabase()->db();
    // Play counts of 3 and 9, so the expected order is media 2 before media 1.
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename, playcount) VALUES (1, 'a', 3);");
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename, playcount) VALUES (2, 'b', 9);");
    // Both in the music collection, which the statistics lists keep to.
    SqliteTest::exec(db,
                     "INSERT INTO \"playlist\" (idx, playlist_id, media_id) "
                     "VALUES (1, 1, 1), (2, 2, 2);");

    // The populator runs every line under an authorizer that lets a script
    // write only its own table and triggers on it; a refused line warns.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("The SQL line")));
    PlayList *mostPlayed = controller->playList(QStringLiteral("most_played"));
    QVERIFY(waitForRepopulation(mostPlayed));
    // Ordered by play count: 9 for media 2 comes before 3 for media 1.
    QCOMPARE(mediaIDsFromItemList(mostPlayed->items()), (MediaIDList{ 2, 1 }));
    // The numbering trigger went with the run.
    QCOMPARE(SqliteTest::value(db,
                               QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                              "type = 'trigger' AND tbl_name = 'most_played';"))
                     .toInt(),
             0);
}

// A play counted just as a run of the list starts is not in what the run
// reads: the refresh asked for then runs the list once more after it.
void TestPlayListController::refreshDuringARunFollowsIt()
{
    std::unique_ptr<PlayListController> controller = start();
    sqlite3 *db = controller->mediaDatabase()->db();
    // Media 2 starts with a play count of 0, which keeps it out of the first run, just as the zero
    // counts in statisticsScriptsFillLists are left out.
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename, playcount) VALUES (1, 'a', 3);");
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename, playcount) VALUES (2, 'b', 0);");
    // Both in the music collection, which the statistics lists keep to.
    SqliteTest::exec(db,
                     "INSERT INTO \"playlist\" (idx, playlist_id, media_id) "
                     "VALUES (1, 1, 1), (2, 2, 2);");
    PlayList *mostPlayed = controller->playList(QStringLiteral("most_played"));
    // Ensures the update and the second refresh happen only once, on the first switch into
    // repopulating.
    bool counted = false;
    // The run's connection opens after this: the play is written but, inside
    // the run's update, not committed yet.
    connect(mostPlayed, &PlayList::repopulatingChanged, this, [&] {
        if (!counted && mostPlayed->repopulating()) {
            counted = true;
            // Worked timeline: the first run reads only media 1, with count 3. The count of 9
            // written here is picked up only by the run that the refresh below schedules after it,
            // which gives {2, 1}.
            QCOMPARE(SqliteTest::exec(db, "UPDATE media SET playcount = 9 WHERE media_id = 2;"),
                     SQLITE_OK);
            // A refresh asked for while the list is running must be queued behind the current run,
            // not merged into it or dropped.
            controller->refreshStatisticsPlayLists();
        }
    });
    QSignalSpy completed(mostPlayed, &PlayList::repopulationCompleted);
    controller->refreshStatisticsPlayLists();

    // Waits for two completions: the run started here and the one queued during it.
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 2, 30000);
    QVERIFY(counted);
    QCOMPARE(mediaIDsFromItemList(mostPlayed->items()), (MediaIDList{ 2, 1 }));
    // Nothing more follows.
    QVERIFY(PlayListTest::waitUntilPlayListSettled(mostPlayed));
    QCOMPARE(completed.size(), 2);
}

// A statistics list whose run goes past its bytes keeps what it listed
// before, and the controller passes the message on, naming the list as the
// user knows it.
void TestPlayListController::statisticsListStoppedAtItsLimitSaysSo()
{
    std::unique_ptr<PlayListController> controller = start();
    sqlite3 *db = controller->mediaDatabase()->db();
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename, playcount) VALUES (1, 'a', 3);");
    SqliteTest::exec(db, "INSERT INTO media (media_id, filename, playcount) VALUES (2, 'b', 9);");
    // Both in the music collection, which the statistics lists keep to.
    SqliteTest::exec(db,
                     "INSERT INTO \"playlist\" (idx, playlist_id, media_id) "
                     "VALUES (1, 1, 1), (2, 2, 2);");
    PlayList *mostPlayed = controller->playList(QStringLiteral("most_played"));
    QVERIFY(waitForRepopulation(mostPlayed));
    // The list holds {2, 1} before the limit is set; this is the state a stopped run must keep.
    QCOMPARE(mediaIDsFromItemList(mostPlayed->items()), (MediaIDList{ 2, 1 }));

    // Room for one row written: the script inserts a row and numbers it.
    QSettings *settings = SettingsGroup::settings();
    // The limit is read from the settings at the next run; the scope guard removes the key when
    // the test function ends, even if a check fails first.
    settings->setValue(SQLPlayListPopulator::runByteLimitKey(), 24);
    const auto restore =
            qScopeGuard([settings] { settings->remove(SQLPlayListPopulator::runByteLimitKey()); });
    // Raising media 1 to 20 means a completed run would give {1, 2}, so an unchanged {2, 1} shows
    // the stopped run kept the old rows.
    SqliteTest::exec(db, "UPDATE media SET playcount = 20 WHERE media_id = 1;");
    QSignalSpy stopped(controller.get(), &PlayListController::populationStopped);
    QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral(
                    "^The SQL lines of playlist most_played were stopped at the line "
                    "\"INSERT INTO \"most_played\" .+\": they wrote more than the run's "
                    "limit of 24 bytes to its table; the playlist keeps its rows$")));
    // After the one expected warning is ignored, any other warning at all fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QVERIFY(waitForRepopulation(mostPlayed));

    // The stop is reported once through populationStopped, and its first argument is the message
    // for the user.
    QCOMPARE(stopped.size(), 1);
    const QString message = stopped.at(0).at(0).toString();
    // The message names the list by its display name in curly quotes, not by its identifier.
    QVERIFY2(message.contains(QStringLiteral("“Most played”")), qPrintable(message));
    QCOMPARE(mediaIDsFromItemList(mostPlayed->items()), (MediaIDList{ 2, 1 }));
    // The run's numbering trigger is removed even when the run is stopped partway through.
    QCOMPARE(SqliteTest::value(db,
                               QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                              "type = 'trigger' AND tbl_name = 'most_played';"))
                     .toInt(),
             0);
}

void TestPlayListController::presetSortOrderAndGroup_data()
{
    QTest::addColumn<QString>("identifier");
    // true means the preset sets SortNone with ascending order; false means the title sort set by
    // the test stays in place.
    QTest::addColumn<bool>("unsorted"); // the preset turns sorting off
    // true means the preset turns the playlist group builder off; false means grouping by album
    // stays in place.
    QTest::addColumn<bool>("ungrouped"); // the preset turns grouping off

    QTest::newRow("collection") << QStringLiteral("playlist") << false << false;
    QTest::newRow("on the go") << QStringLiteral("onthego_playlist") << false << false;
    QTest::newRow("queue") << QStringLiteral("playback_queue") << true << false;
    QTest::newRow("recently played") << QStringLiteral("recently_played") << true << true;
    QTest::newRow("recently added") << QStringLiteral("recently_added") << true << false;
    QTest::newRow("most played") << QStringLiteral("most_played") << true << true;
    QTest::newRow("one of the user's") << QStringLiteral("pl_mine") << false << false;
}

// The presets change only the lists they are meant for: the rows of the
// queue and of the SQL-filled lists keep their own order, the lists of
// single tracks played show no albums.
void TestPlayListController::presetSortOrderAndGroup()
{
    QFETCH(QString, identifier);
    QFETCH(bool, unsorted);
    QFETCH(bool, ungrouped);

    std::unique_ptr<PlayListController> controller = start();
    if (!controller->playList(identifier)) {
        // pl_mine is not a built-in, so it is created here with its main aspect, in order to check
        // that presets leave user playlists alone.
        controller->createDefaultAspectForPlayList(controller->createPlayList(identifier));
    }
    PlayListAspect *aspect = controller->playListAspect(identifier, QStringLiteral("aspect"));
    QVERIFY(aspect);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->findByIdentifier(QStringLiteral("listview_sorted")));
    auto *builder = qobject_cast<PlayListAspectAlbumGroupBuilder *>(
            aspect->findByIdentifier(QStringLiteral("albumgroupbuilder_playlist")));
    QVERIFY(renderer && builder);
    aspect->update();
    // Set to title, descending, and grouped by album first, so any change a preset makes shows up
    // against these values.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortTitle, false);
    builder->setGroupingMode(PlayListAspectAlbumGroupBuilder::GroupByAlbum);

    // Both presets are keyed by identifier alone; playlists without a preset keep the values set
    // just above.
    controller->setPresetSortOrder(identifier);
    controller->setPresetGroup(identifier);

    QCOMPARE(renderer->sortedColumn(),
             unsorted ? int(PlayListAspectListViewRenderer::SortNone)
                      : int(PlayListAspectListViewRenderer::SortTitle));
    // Worked case: for the queue the preset gives SortNone with ascending true, while for pl_mine
    // the sort stays SortTitle with ascending false.
    QCOMPARE(renderer->isSortAscending(), unsorted);
    QCOMPARE(builder->groupingMode(),
             ungrouped ? PlayListAspectAlbumGroupBuilder::GroupingDisabled
                       : PlayListAspectAlbumGroupBuilder::GroupByAlbum);
    // The coverart builder is never touched.
    auto *coverArt = qobject_cast<PlayListAspectAlbumGroupBuilder *>(
            aspect->findByIdentifier(QStringLiteral("albumgroupbuilder_coverart")));
    QVERIFY(coverArt);
    QVERIFY(coverArt->groupingMode() != PlayListAspectAlbumGroupBuilder::GroupingDisabled);
}

void TestPlayListController::sortableAndGroupable_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("sortable");
    QTest::addColumn<bool>("groupable");

    // The queue cannot be sorted, and the two lists of tracks played cannot be grouped; any other
    // identifier is allowed both.
    QTest::newRow("queue") << QStringLiteral("playback_queue") << false << true;
    // These checks are case-sensitive: differently cased names, like the unregistered pl_none, are
    // both sortable and groupable.
    QTest::newRow("queue, other case") << QStringLiteral("Playback_Queue") << true << true;
    QTest::newRow("recently played") << QStringLiteral("recently_played") << true << false;
    QTest::newRow("most played") << QStringLiteral("most_played") << true << false;
    QTest::newRow("most played, other case") << QStringLiteral("MOST_PLAYED") << true << true;
    QTest::newRow("recently added") << QStringLiteral("recently_added") << true << true;
    QTest::newRow("collection") << QStringLiteral("playlist") << true << true;
    QTest::newRow("not registered") << QStringLiteral("pl_none") << true << true;
}

void TestPlayListController::sortableAndGroupable()
{
    QFETCH(QString, identifier);
    QFETCH(bool, sortable);
    QFETCH(bool, groupable);
    // No playlists are created, so the answers depend on the identifier alone.
    PlayListController controller(nullptr, databaseFile());
    QCOMPARE(controller.isPlayListSortable(identifier), sortable);
    QCOMPARE(controller.isPlayListGroupable(identifier), groupable);
}

// Forgotten media leave every playlist and the library; entries that are no
// numbers are passed over.
void TestPlayListController::forgetMediaIDs()
{
    PlayListController controller(nullptr, databaseFile());
    sqlite3 *db = controller.mediaDatabase()->db();
    // Media 1 to 4 exist in the library, so their removal from the media table can be checked.
    for (int id = 1; id <= 4; ++id) {
        QCOMPARE(SqliteTest::run(db,
                                 QStringLiteral("INSERT INTO media (media_id, filename) VALUES "
                                                "(?1, ?2);"),
                                 { id, QStringLiteral("%1.mp3").arg(id) }),
                 SQLITE_OK);
    }
    PlayList *first = controller.createPlayList(QStringLiteral("pl_first"));
    PlayList *second = controller.createPlayList(QStringLiteral("pl_second"));
    // Media 2 appears twice in the first list, so forgetting it must remove both entries.
    first->appendMediaIDs(MediaIDList{ 1, 2, 3, 2 });
    second->appendMediaIDs(MediaIDList{ 4, 3, 1 });

    // Worked case: 2 is forgotten, "three" is no number and is skipped, and "3" converts to 3 and
    // is forgotten. The first list goes from [1, 2, 3, 2] to [1], and the second from [4, 3, 1] to
    // [4, 1].
    controller.forgetMediaIDs(
            { QVariant(2), QVariant(QStringLiteral("three")), QVariant(QStringLiteral("3")) });

    QCOMPARE(mediaIDsFromItemList(first->items()), (MediaIDList{ 1 }));
    QCOMPARE(mediaIDsFromItemList(second->items()), (MediaIDList{ 4, 1 }));
    // SQLite hands back integers as 64-bit values, hence qint64 in the expected list.
    QCOMPARE(
            SqliteTest::column(db, QStringLiteral("SELECT media_id FROM media ORDER BY media_id;")),
            (QVariantList{ qint64(1), qint64(4) }));
}

void TestPlayListController::createPlayListFromFile()
{
    PlayListController controller(nullptr, databaseFile());
    const QString missing = folder_->filePath(QStringLiteral("missing.dynplaylist"));
    // A path that does not exist gives null.
    QVERIFY(!controller.createPlayListFromFile(missing));
    const QString folder = folder_->filePath(QStringLiteral("folder.m3u"));
    QVERIFY(QDir().mkpath(folder));
    // A directory gives null too, despite its playlist-like suffix, and nothing is registered by
    // either call.
    QVERIFY(!controller.createPlayListFromFile(folder));
    QCOMPARE(controller.playListCount(), 0);

    // The display name is the file name up to its first dot.
    const QString file = folder_->filePath(QStringLiteral("Road Trip.live.dynplaylist"));
    // A script of two lines, with a trailing newline that must not add an empty third line.
    QVERIFY(VelloraTest::writeFile(file, "#!SQL\nDELETE FROM pl_road_trip;\n"));
    QSignalSpy changed(&controller, &PlayListController::playListsChanged);
    PlayList *playList = controller.createPlayListFromFile(file);
    QVERIFY(playList);
    // "Road Trip.live.dynplaylist" is cut at its first dot to "Road Trip", and the identifier is
    // derived from that: pl_road_trip.
    QCOMPARE(playList->identifier(), QStringLiteral("pl_road_trip"));
    QCOMPARE(playList->displayName(), QStringLiteral("Road Trip"));
    QCOMPARE(playList->fileName(), file);
    QCOMPARE(playList->type(), PlayList::Dynamic);
    QCOMPARE(playList->dynPlayList(),
             (QStringList{ QStringLiteral("#!SQL"), QStringLiteral("DELETE FROM pl_road_trip;") }));
    // At least one playListsChanged, since building the playlist from a file may emit it more than
    // once.
    QVERIFY(changed.size() >= 1);
    QCOMPARE(controller.playList(QStringLiteral("pl_road_trip")), playList);
}

void TestPlayListController::deletePlayListAspect()
{
    PlayListController controller(nullptr, databaseFile());
    PlayList *playList = controller.createPlayList(QStringLiteral("pl_a"));
    // Three aspects whose prefixes are pl_a_one_, pl_a_two_ and pl_a_three_.
    for (const char *name : { "one", "two", "three" })
        QVERIFY(controller.createPlayListAspect(playList, QString::fromLatin1(name)));
    QSignalSpy changed(&controller, &PlayListController::playListsChanged);

    // Three failing forms (an unknown prefix, an unknown playlist, a null playlist) each return
    // false and emit nothing.
    QVERIFY(!controller.deletePlayListAspect(QStringLiteral("pl_a_none_")));
    QVERIFY(!controller.deletePlayListAspect(QStringLiteral("pl_b"), QStringLiteral("one")));
    QVERIFY(!controller.deletePlayListAspect(static_cast<PlayList *>(nullptr),
                                             QStringLiteral("one")));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(controller.playListAspectsAsVariant().size(), 3);

    // The three overloads (by prefix, by identifier and name, by pointer and name) each remove one
    // aspect and emit one playListsChanged.
    QVERIFY(controller.deletePlayListAspect(QStringLiteral("pl_a_one_")));
    QVERIFY(controller.deletePlayListAspect(QStringLiteral("pl_a"), QStringLiteral("two")));
    QVERIFY(controller.deletePlayListAspect(playList, QStringLiteral("three")));
    QCOMPARE(changed.size(), 3);
    QVERIFY(controller.playListAspectsAsVariant().isEmpty());
    QVERIFY(!controller.playListAspect(QStringLiteral("pl_a_one_")));
    // The aspect objects are gone from the playlist's children, not only from the controller's
    // lists.
    QVERIFY(playList->findChildren<PlayListAspect *>().isEmpty());
    // Deleting an aspect a second time fails and emits nothing more.
    QVERIFY(!controller.deletePlayListAspect(QStringLiteral("pl_a_one_")));
    QCOMPARE(changed.size(), 3);
}

void TestPlayListController::countsByType()
{
    std::unique_ptr<PlayListController> controller = start();
    // Of the six built-ins, four are dynamic (the collection and the three statistics lists) and
    // two are static (on-the-go and the queue).
    QCOMPARE(controller->playListCountDynamic(), 4);
    QCOMPARE(controller->playListCountStatic(), 2);
    // A new playlist is static unless set otherwise, so these three calls add two static lists and
    // one dynamic list: 4 + 2 = 6 static... no, 2 + 2 = 4 static, and 4 + 1 = 5 dynamic.
    controller->createPlayList(QStringLiteral("pl_static"));
    controller->createPlayList(QStringLiteral("pl_dynamic"))->setType(PlayList::Dynamic);
    controller->createPlayList(QStringLiteral("pl_more"));
    QCOMPARE(controller->playListCountDynamic(), 5);
    QCOMPARE(controller->playListCountStatic(), 4);
    // The same counts are exposed as properties through the meta-object system, for callers that
    // read them by name.
    QCOMPARE(controller->property("playListCountDynamic").toInt(), 5);
    QCOMPARE(controller->property("playListCountStatic").toInt(), 4);
    // Every playlist is counted as either static or dynamic, so the two counts add up to the
    // total.
    QCOMPARE(controller->playListCountStatic() + controller->playListCountDynamic(),
             controller->playListCount());
}

// A change of one playlist reaches the controller's listeners with that
// playlist; a change of its name is announced as a change of the list first.
void TestPlayListController::playListChangeForwarded()
{
    PlayListController controller(nullptr, databaseFile());
    PlayList *first = controller.createPlayList(QStringLiteral("pl_first"));
    PlayList *second = controller.createPlayList(QStringLiteral("pl_second"));
    QStringList heard;
    connect(&controller, &PlayListController::playListsChanged, this,
            [&heard] { heard.append(QStringLiteral("lists")); });
    connect(&controller, &PlayListController::playListChanged, this,
            [&heard](PlayList *playList) { heard.append(playList->identifier()); });

    // Appending rows is reported only as a change of that one playlist, with no playListsChanged.
    second->appendMediaIDs(MediaIDList{ 1 });
    QCOMPARE(heard, QStringList{ QStringLiteral("pl_second") });
    heard.clear();
    // A rename emits playListsChanged first and then the change of that playlist.
    first->setDisplayName(QStringLiteral("First"));
    QCOMPARE(heard, (QStringList{ QStringLiteral("lists"), QStringLiteral("pl_first") }));
    heard.clear();
    // A dynamic playlist may announce more of its own after that.
    first->setType(PlayList::Dynamic);
    QVERIFY(heard.size() >= 2);
    QCOMPARE(heard.mid(0, 2), (QStringList{ QStringLiteral("lists"), QStringLiteral("pl_first") }));
    QCOMPARE(heard.count(QStringLiteral("lists")), 1);
    QVERIFY(!heard.contains(QStringLiteral("pl_second")));
}

// Every save replaces what the last one stored: a playlist renamed between
// two saves comes back under its new name only, and nothing piles up.
void TestPlayListController::savePlayListsReplacesStoredLists()
{
    {
        std::unique_ptr<PlayListController> controller = start();
        PlayList *playList = controller->createPlayListWithDisplayName(QStringLiteral("Old"));
        controller->createDefaultAspectForPlayList(playList);
        // The first save stores "Old"; the rename before the second save must replace that entry,
        // not add one next to it.
        QVERIFY(controller->savePlayListsAndStates());
        playList->setDisplayName(QStringLiteral("New"));
        controller->playListAspect(playList, QStringLiteral("aspect"))
                ->setDisplayName(QStringLiteral("Renamed view"));
        QVERIFY(controller->savePlayListsAndStates());
    }
    std::unique_ptr<PlayListController> controller = start();
    // Seven playlists: the six built-ins and the renamed one, under its identifier pl_old, which
    // comes from its first name.
    QCOMPARE(controller->playListCount(), 7);
    QCOMPARE(controller->playList(QStringLiteral("pl_old"))->displayName(), QStringLiteral("New"));
    QCOMPARE(controller->playListAspect(QStringLiteral("pl_old"), QStringLiteral("aspect"))
                     ->displayName(),
             QStringLiteral("Renamed view"));
    sqlite3 *db = controller->mediaDatabase()->db();
    // Exactly seven rows in each stored table, so the second save replaced the first one's rows
    // instead of adding to them.
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM playlists;")).toInt(), 7);
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM aspects;")).toInt(), 7);
}

void TestPlayListController::fullDiskAtSaveKeepsTheLastSave_data()
{
    // The room left on the disk: none, or enough for the first few pages of
    // the save, so that its first parts go through and a later one fails.
    QTest::addColumn<int>("room");
    QTest::newRow("disk full") << 0;
    // 24 KiB of room lets the first pages of the save be written before a later write fails.
    QTest::newRow("room for a few pages") << 24 * 1024;
}

// A save on a full disk says that it did not reach the file, and why, and
// leaves the library as the save before it did: nothing of it is kept, not
// even the parts that would still fit.
void TestPlayListController::fullDiskAtSaveKeepsTheLastSave()
{
    QFETCH(int, room);
    const QString folder = folder_->filePath(QStringLiteral("disk"));
    // A 1 MiB file system mounted at the folder, so the disk can be filled up without touching the
    // real one.
    VelloraTest::SmallDisk disk(folder, 1024 * 1024);
    QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
    const QString file = folder + QStringLiteral("/vellora.sqlite3");
    // Snapshots the file through a read-only connection: the integrity check comes first, then
    // every row of the three stored tables, written as "table:column|column".
    const auto stored = [&file] {
        SqliteTest::Connection connection(file, SQLITE_OPEN_READONLY);
        QStringList content{
            SqliteTest::value(connection.db(), QStringLiteral("PRAGMA integrity_check;")).toString()
        };
        for (const char *table : { "playlists", "aspects", "session_states" })
            for (const QVariantList &row :
                 SqliteTest::rows(connection.db(),
                                  QStringLiteral("SELECT * FROM %1 ORDER BY rowid;")
                                          .arg(QLatin1String(table))))
                content.append(QLatin1String(table) + QLatin1Char(':')
                               + QVariant(row).toStringList().join(QLatin1Char('|')));
        return content;
    };

    QStringList saved;
    {
        // The controller uses the file on the small disk instead of the one in folder_.
        std::unique_ptr<PlayListController> controller = start(file);
        PlayList *playList = controller->createPlayListWithDisplayName(QStringLiteral("Old"));
        controller->createDefaultAspectForPlayList(playList);
        controller->playbackController()->setVolume(40);
        QVERIFY(controller->savePlayListsAndStates());
        // The snapshot taken after a good save, which the file must still match after the failed
        // one.
        saved = stored();
        QCOMPARE(saved.first(), QStringLiteral("ok"));
        QVERIFY(saved.contains(QStringLiteral("playlists:pl_old|Old")));

        // Three changes (a rename, a new playlist with its aspect, a new volume), none of which
        // may reach the file.
        playList->setDisplayName(QStringLiteral("New"));
        controller->createDefaultAspectForPlayList(
                controller->createPlayListWithDisplayName(QStringLiteral("Second")));
        controller->playbackController()->setVolume(70);
        MediaDatabase *database = controller->mediaDatabase();
        // Fills the disk completely; the filler is then shrunk by room, which leaves exactly that
        // many bytes free.
        QVERIFY(disk.fill());
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.resize(filler.size() - room));
        // Any warning other than the one about the lost write fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                     "^The media database .* did not keep what was written since "
                                     "its last commit: database or disk is full$")));
        // Exactly one transaction is recorded as lost by the failed save, with the full disk as
        // the cause.
        const quint64 lostBefore = database->lostTransactions();
        QVERIFY(!controller->savePlayListsAndStates());
        QCOMPARE(database->lostTransactions(), lostBefore + 1);
        QCOMPARE(database->lastWriteProblem(), MediaDatabase::WriteProblemDiskFull);
        // The connection is not left inside a transaction, so later writes do not join the failed
        // one.
        QVERIFY(!database->inTransaction());
        // Frees the space again, so the later connections and the next start can write.
        QVERIFY(filler.remove());
    }
    // As the next start finds it, a journal that the full disk left played
    // back.
    {
        // Opening the file with a read-write connection plays back the journal left by the full
        // disk before the snapshot below is taken.
        SqliteTest::Connection connection(file);
        QVERIFY(connection.db());
    }
    // The file matches the last good save row for row; none of the failed save's parts were kept.
    QCOMPARE(stored(), saved);
    std::unique_ptr<PlayListController> controller = start(file);
    // The new start shows the old name, no second playlist, and volume 40.
    QCOMPARE(controller->playList(QStringLiteral("pl_old"))->displayName(), QStringLiteral("Old"));
    QVERIFY(!controller->playList(QStringLiteral("pl_second")));
    QCOMPARE(controller->playbackController()->volume(), 40);
}

// Loading states runs the aspects' chains only when asked to; at start-up
// they wait for the views.
void TestPlayListController::loadStatesRunsChainsOnlyWhenAsked()
{
    {
        std::unique_ptr<PlayListController> controller = start();
        // Saves the states so the second start has stored aspect states to load.
        controller->savePlayListsAndStates();
    }
    std::unique_ptr<PlayListController> controller = start();
    QList<PlayListAspect *> aspects;
    for (const QVariant &entry : controller->playListAspectsAsVariant())
        aspects.append(qvariant_cast<PlayListAspect *>(
                entry.toMap().value(QStringLiteral("playListAspect"))));
    QCOMPARE(aspects.size(), 6);
    QSet<PlayListAspect *> ran;
    for (PlayListAspect *aspect : aspects) {
        // Records an aspect once its chain starts running; the set ignores repeated starts.
        connect(aspect, &PlayListAspect::runningChanged, this, [&ran, aspect] {
            if (aspect->isRunning())
                ran.insert(aspect);
        });
    }
    controller->loadStates(false);
    // Neither false nor the default argument runs any chain, so the set stays empty.
    controller->loadStates();
    QVERIFY(ran.isEmpty());
    // true runs the chain of each of the six aspects.
    controller->loadStates(true);
    QCOMPARE(ran.size(), aspects.size());
}

// Once the states are loaded, a change of the playlists or their views is
// saved a moment later, the views' states with it, and committed: another
// connection reads it.
void TestPlayListController::changesSavedSoonAfter()
{
    std::unique_ptr<PlayListController> controller = start();
    // Waits out the delayed save from start-up, so the other connection finds the six defaults
    // committed.
    QTest::qWait(2 * PlayListController::saveDelayMs);
    // A second connection on the same file sees only what the controller has committed.
    SqliteTest::Connection other(databaseFile());
    const auto stored = [&other] {
        QStringList names;
        for (const QVariant &name :
             SqliteTest::column(other.db(), QStringLiteral("SELECT display_name FROM playlists;")))
            names.append(name.toString());
        return names;
    };
    // The default playlists of the first start.
    QCOMPARE(stored().size(), 6);

    QElapsedTimer timer;
    timer.start();
    PlayList *playList = controller->createPlayListWithDisplayName(QStringLiteral("Road Mix"));
    PlayListAspect *aspect = controller->createDefaultAspectForPlayList(playList);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->findByIdentifier(QStringLiteral("listview_sorted")));
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, true);
    // Not stored right away, because the save waits for the delay.
    QVERIFY(!stored().contains(QStringLiteral("Road Mix")));
    QTRY_VERIFY_WITH_TIMEOUT(stored().contains(QStringLiteral("Road Mix")), 30000);
    // The save must not come before half the delay; the half leaves room for timer inaccuracy.
    QVERIFY2(timer.elapsed() >= PlayListController::saveDelayMs / 2,
             qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(SqliteTest::value(other.db(),
                               QStringLiteral("SELECT COUNT(*) FROM aspects WHERE playlist_id = "
                                              "'pl_road_mix';"))
                     .toInt(),
             1);
    // The renderer's state is stored under its extension identifier and contains the sort column
    // just set.
    QVERIFY(SqliteTest::column(other.db(),
                               QStringLiteral("SELECT state_value FROM session_states WHERE "
                                              "state_id = 'pl_road_mix_aspect_listview_sorted';"))
                    .contains(QStringLiteral("sortedColumn:0")));

    // A burst of changes is one save.
    const SqliteTest::Trace trace(controller->mediaDatabase()->db());
    playList->setDisplayName(QStringLiteral("Long Road"));
    playList->setDisplayName(QStringLiteral("Longer Road"));
    QTRY_VERIFY_WITH_TIMEOUT(stored().contains(QStringLiteral("Longer Road")), 30000);
    QTest::qWait(2 * PlayListController::saveDelayMs);
    // The two renames produce one save, which shows as one DELETE FROM playlists in the trace.
    QCOMPARE(trace.statements().filter(QStringLiteral("DELETE FROM playlists")).size(), 1);

    // A playlist's rows are stored by the change itself, and need no save.
    playList->appendMediaIDs(MediaIDList{ 3, 4 });
    // The rows are committed by the append itself, so the other connection reads both right away.
    QCOMPARE(SqliteTest::value(other.db(), QStringLiteral("SELECT COUNT(*) FROM pl_road_mix;"))
                     .toInt(),
             2);
    // After twice the delay the trace still shows a single DELETE, so appending rows did not start
    // a save.
    QTest::qWait(2 * PlayListController::saveDelayMs);
    QCOMPARE(trace.statements().filter(QStringLiteral("DELETE FROM playlists")).size(), 1);

    // Nor does one go while a playlist's SQL lines read the file: it would
    // keep the write lock, and every other program out, until their end. It
    // goes once the last reader has let go.
    MediaDatabase *database = controller->mediaDatabase();
    {
        // Two reader holds are stacked, so the save has to wait until the last of them is
        // released.
        const MediaDatabase::CommitHold reader(database, MediaDatabase::CommitHold::Reader);
        {
            const MediaDatabase::CommitHold another(database, MediaDatabase::CommitHold::Reader);
            playList->setDisplayName(QStringLiteral("Read Road"));
            QTest::qWait(4 * PlayListController::saveDelayMs);
        }
        // One hold is still in place after the inner one is released, so the rename is still not
        // stored after four times the delay.
        QTest::qWait(4 * PlayListController::saveDelayMs);
        QVERIFY(!stored().contains(QStringLiteral("Read Road")));
        // The other connection can take the write lock, so the controller does not hold it while
        // it waits.
        QCOMPARE(SqliteTest::exec(other.db(), QStringLiteral("BEGIN IMMEDIATE; ROLLBACK;")),
                 SQLITE_OK);
    }
    // Once the last hold is released, the waiting save goes through.
    QTRY_VERIFY_WITH_TIMEOUT(stored().contains(QStringLiteral("Read Road")), 30000);
}

// The table goes together with the playlist's entry in the stored lists, at
// once: a kill before the next save brings it back neither empty nor whole.
void TestPlayListController::deletionLeavesTheStoredListsAtOnce()
{
    std::unique_ptr<PlayListController> controller = start();
    PlayList *playList = controller->createPlayListWithDisplayName(QStringLiteral("Gone"));
    controller->createDefaultAspectForPlayList(playList);
    // An explicit save so the stored entries exist before the deletion.
    controller->savePlayListsAndStatesWithoutResults();
    SqliteTest::Connection other(databaseFile());
    // Counts rows for pl_gone in a stored table, as read by the other connection.
    const auto listed = [&other](const char *table) {
        return SqliteTest::value(other.db(),
                                 QStringLiteral("SELECT COUNT(*) FROM %1 WHERE playlist_id = "
                                                "'pl_gone';")
                                         .arg(QLatin1String(table)))
                .toInt();
    };
    QCOMPARE(listed("playlists"), 1);
    QCOMPARE(listed("aspects"), 1);

    // Deletion removes the entries from both stored tables and drops the table at once, and the
    // other connection sees all three effects without any save in between.
    QVERIFY(controller->deletePlayList(QStringLiteral("pl_gone")));
    QCOMPARE(listed("playlists"), 0);
    QCOMPARE(listed("aspects"), 0);
    QVERIFY(!SqliteTest::tableExists(other.db(), QStringLiteral("pl_gone")));
}

// The saves that follow changes replace the rows of the stored lists, not the
// tables: the schema stays as it is, and the statements prepared on it.
void TestPlayListController::savesKeepTheSchema()
{
    std::unique_ptr<PlayListController> controller = start();
    // A first save so the stored tables exist in their shape before the schema version is read.
    controller->savePlayListsAndStatesWithoutResults();
    sqlite3 *db = controller->mediaDatabase()->db();
    PlayList *playList = controller->createPlayListWithDisplayName(QStringLiteral("Road Mix"));
    controller->createDefaultAspectForPlayList(playList);
    // SQLite raises schema_version when tables are dropped or created, which makes statements
    // prepared earlier invalid. An equal value after the save shows that only rows were replaced.
    const QVariant schema = SqliteTest::value(db, QStringLiteral("PRAGMA schema_version;"));
    controller->savePlayListsAndStatesWithoutResults();
    QCOMPARE(SqliteTest::value(db, QStringLiteral("PRAGMA schema_version;")), schema);
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM playlists;")).toInt(), 7);
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM aspects;")).toInt(), 7);

    // A table of another shape is made anew.
    QCOMPARE(SqliteTest::exec(db,
                              QStringLiteral("DROP TABLE playlists; CREATE TABLE playlists "
                                             "(playlist_id TEXT, display_name TEXT, extra);")),
             SQLITE_OK);
    controller->savePlayLists();
    // The rebuilt table has playlist_id and display_name only, and holds the seven playlists.
    QCOMPARE(SqliteTest::column(db,
                                QStringLiteral("SELECT name FROM pragma_table_info('playlists');")),
             (QVariantList{ QStringLiteral("playlist_id"), QStringLiteral("display_name") }));
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM playlists;")).toInt(), 7);
}

// A controller that has not loaded the stored states (a second one on the
// same file) saves none of its changes by itself.
void TestPlayListController::controllerWithoutLoadedStatesSavesNothing()
{
    {
        std::unique_ptr<PlayListController> controller = start();
        // Saves the six defaults, so the file holds six stored playlists.
        controller->savePlayListsAndStates();
    }
    PlayListController controller(nullptr, databaseFile());
    // Loads the playlists but no states, so this controller never schedules a save on its own.
    controller.loadAndCreatePlayLists();
    controller.createPlayListWithDisplayName(QStringLiteral("Elsewhere"));
    QTest::qWait(2 * PlayListController::saveDelayMs);
    sqlite3 *db = controller.mediaDatabase()->db();
    // Still six rows after twice the delay, so "Elsewhere" was not saved.
    QCOMPARE(SqliteTest::value(db, QStringLiteral("SELECT COUNT(*) FROM playlists;")).toInt(), 6);

    // Nor after clear(), until the states are loaded again.
    std::unique_ptr<PlayListController> started = start();
    // clear() puts a controller that has loaded its states back into the state of not saving by
    // itself.
    started->clear();
    started->createPlayListWithDisplayName(QStringLiteral("Cleared"));
    QTest::qWait(2 * PlayListController::saveDelayMs);
    // The count is read through the other controller's connection on the same file, and "Cleared"
    // is not there.
    QCOMPARE(SqliteTest::value(db,
                               QStringLiteral("SELECT COUNT(*) FROM playlists WHERE "
                                              "display_name = 'Cleared';"))
                     .toInt(),
             0);
}

VELLORA_TEST_MAIN(TestPlayListController)
#include "tst_playlistcontroller.moc"
