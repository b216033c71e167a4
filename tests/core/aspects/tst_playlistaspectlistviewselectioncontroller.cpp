/*
 * Checks the selection controller that each list view renderer owns, using a chain that makeChain
 * builds over a playlist of the songs that init adds in three albums and three genres. The
 * controller keeps playlist ids in the order they were chosen, so most tests compare that order
 * after single selects, variant lists, select-all, invert, group toggles and bulk deselects.
 * QSignalSpy counts selectionChanged to pin down how many notices each call gives, and some calls
 * go through the meta-object the way the interface makes them. cleanup drops the library and
 * forgets the playlist, so every test starts from a fresh library and an empty selection.
 */
#include "aspects/groupitem.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectlistviewselectioncontroller.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "aspects/playlistaspectoverviewmodel.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "testsupport.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <memory>

namespace {

// Short name for the controller type, used in the spies, the property casts and the meta-object
// check.
typedef PlayListAspectListViewSelectionController Controller;

// Wraps each int in a QVariant so the expected value has the form that playListIDsAsVariant and
// mediaIDsAsVariant return, and QCOMPARE checks it item by item; an empty input gives an empty
// list.
QVariantList variants(const QList<int> &ints)
{
    QVariantList list;
    for (int value : ints)
        list.append(value);
    return list;
}

// The songs of init in playlist order. With no sort and no filter, a song's index here is its row
// in the view, which firstSelectedRowAsShown uses to turn a name into a playlist id.
const QStringList sevenSongs{ "a1", "a2", "b1", "b2", "c1", "c2", "c3" };

} // namespace

// The selection controller of a real renderer at the end of a real chain
// (overview filter, renderer, album group builder) over a playlist of songs
// in a media database in a temporary folder.
class TestPlayListAspectListViewSelectionController : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectListViewSelectionController() : SongLibraryTest(QStringLiteral("Selection"))
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void madeByTheRenderer();
    void selectKeepsOrderAndSignalsOnce();
    void deselectingNothingStillSignals();
    void selectVariantList_data();
    void selectVariantList();
    void isSelectedLists_data();
    void isSelectedLists();
    void selectAllOnce();
    void selectAllKeepsEarlierPlaces();
    void invertKeepsHiddenSelection();
    void firstSelectedRowAsShown_data();
    void firstSelectedRowAsShown();
    void clear();
    void groups();
    void nullGroup();
    void groupWithoutRows();
    void displayText_data();
    void displayText();
    void mediaIDsFollowThePlayList();
    void mediaIDsOfManyRows();
    void reselectedIdMovesToTheEnd();
    void metaObjectSurface();

private:
    // A playlist of the songs in order, with a chain of an overview filter,
    // a renderer in the playlist's order and an album group builder.
    PlayListAspectListViewRenderer *makeChain(const QStringList &songs);
    // Playlist ids of the rows the renderer holds now, in the view's order; a filter or a sort
    // makes this differ from the playlist's own order.
    QList<int> viewIDs(PlayListAspectListViewRenderer *renderer) const;

    // Set by makeChain and reset in cleanup; the tests that add or delete playlist rows reach the
    // playlist through it.
    PlayList *playList_ = nullptr;
};

void TestPlayListAspectListViewSelectionController::initTestCase()
{
    registerSongIdentifier();
}

void TestPlayListAspectListViewSelectionController::init()
{
    // A failed library ends the test here, before any song is added.
    QVERIFY(makeLibrary());
    // Two albums of two songs and one of three, in three genres.
    const QList<QStringList> songs{
        { "a1", "Rock", "A", "One" },   { "a2", "Rock", "A", "One" },
        { "b1", "Pop", "B", "Two" },    { "b2", "Pop", "B", "Two" },
        { "c1", "Jazz", "C", "Three" }, { "c2", "Jazz", "C", "Three" },
        { "c3", "Jazz", "C", "Three" },
    };
    database()->beginUpdate();
    // Maps each song name to the media id that addSong returns. The GENRE value is what the
    // overview filter matches, and the album tags give the three groups that groups() expects.
    for (const QStringList &song : songs)
        mediaIDs_.insert(song.at(0),
                         library_->addSong(song.at(0) + QStringLiteral(".song"),
                                           { { QStringLiteral("GENRE"), song.at(1) },
                                             { QStringLiteral("ALBUMARTIST"), song.at(2) },
                                             { QStringLiteral("ALBUM"), song.at(3) } }));
    database()->endUpdate();
    // The test takes an id of 0 as a song that was not added; every later lookup by name needs a
    // real id.
    QVERIFY(!mediaIDs_.values().contains(0));
}

void TestPlayListAspectListViewSelectionController::cleanup()
{
    dropLibrary();
    // The pointer is forgotten so that no later test reaches the playlist of a library that is
    // gone.
    playList_ = nullptr;
}

PlayListAspectListViewRenderer *
TestPlayListAspectListViewSelectionController::makeChain(const QStringList &songs)
{
    // The playlist is kept for the tests that change its rows after the chain is built.
    playList_ = makePlayList(QStringLiteral("pl"), songs);
    auto *aspect = new PlayListAspect(playList_, QStringLiteral("aspect"));
    // The chain follows the order of appending: the filter, then the renderer, then the builder.
    // So the renderer's previousExtension is the filter.
    aspect->appendExtension(QStringLiteral("OverviewFilter"));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    PlayListAspectExtension *builder = aspect->appendExtension(QStringLiteral("AlbumGroupBuilder"));
    // If the registry makes no renderer or no builder, the caller gets nullptr, which
    // madeByTheRenderer checks with QVERIFY.
    if (!renderer || !builder)
        return nullptr;
    builder->setIdentifierSuffix(QStringLiteral("_playlist"));
    // The renderer keeps the builder for albumGroupBuilder(), which is how groups() reaches the
    // album groups.
    renderer->setAlbumGroupBuilder(qobject_cast<PlayListAspectAlbumGroupBuilder *>(builder));
    // With no sort the view stays in playlist order, so view index i holds the i-th song of the
    // list passed in.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // One run of the chain, so the renderer has its rows before a test reads viewIDs or calls
    // selectAll.
    aspect->update();
    return renderer;
}

QList<int> TestPlayListAspectListViewSelectionController::viewIDs(
        PlayListAspectListViewRenderer *renderer) const
{
    return playListIDsFromItemList(renderer->items());
}

void TestPlayListAspectListViewSelectionController::madeByTheRenderer()
{
    PlayListAspectListViewRenderer *renderer = makeChain({ "a1" });
    QVERIFY(renderer);
    Controller *controller = renderer->selectionController();
    QVERIFY(controller);
    // The renderer is the controller's parent, returns the same object through its
    // selectionController property, and has exactly one such child.
    QCOMPARE(controller->parent(), renderer);
    QCOMPARE(renderer->property("selectionController").value<Controller *>(), controller);
    QCOMPARE(renderer->findChildren<Controller *>().size(), 1);
    QCOMPARE(controller->selectionCount(), 0);

    // A renderer made without aspect has one too; it selects nothing from
    // an empty view and finds no media.
    PlayListAspectListViewRenderer lone;
    QVERIFY(lone.selectionController());
    // On an empty view selectAll adds nothing, yet select still takes id 4 with no row behind it,
    // so the count ends at 1.
    lone.selectionController()->selectAll();
    lone.selectionController()->select(4, true);
    QCOMPARE(lone.selectionController()->selectionCount(), 1);
    // Without a playlist no selected id leads to a media id, so the list stays empty even though
    // one id is selected.
    QVERIFY(lone.selectionController()->mediaIDsAsVariant().isEmpty());
}

void TestPlayListAspectListViewSelectionController::selectKeepsOrderAndSignalsOnce()
{
    Controller *controller = makeChain(sevenSongs)->selectionController();
    QSignalSpy changed(controller, &Controller::selectionChanged);
    controller->select(5, true);
    controller->select(3, true);
    // 5 is already selected, so it keeps its first place and the order stays { 5, 3 }, not { 3, 5
    // }.
    controller->select(5, true);
    QCOMPARE(controller->playListIDsAsVariant(), variants({ 5, 3 }));
    QCOMPARE(controller->selectedPlayListIDs(), QList<int>({ 5, 3 }));
    // Three notices for three calls, counting the repeated select of 5, which changed nothing.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(controller->selectionCount(), 2);
    QCOMPARE(controller->property("selectionCount").toInt(), 2);
    QVERIFY(controller->isSelected(5));
    QVERIFY(!controller->isSelected(4));

    // Deselecting removes 5 and keeps 3, with a fourth notice.
    controller->select(5, false);
    QCOMPARE(controller->playListIDsAsVariant(), variants({ 3 }));
    QCOMPARE(changed.size(), 4);
}

void TestPlayListAspectListViewSelectionController::deselectingNothingStillSignals()
{
    Controller *controller = makeChain(sevenSongs)->selectionController();
    QSignalSpy changed(controller, &Controller::selectionChanged);
    // The id was never selected, yet the call still emits one notice and the count stays 0.
    controller->select(5, false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller->selectionCount(), 0);
}

void TestPlayListAspectListViewSelectionController::selectVariantList_data()
{
    QTest::addColumn<QVariantList>("list");
    QTest::addColumn<QVariantList>("selected");

    QTest::newRow("numbers") << QVariantList({ 4, 2, 9 }) << QVariantList({ 4, 2, 9 });
    // The duplicate 4 is taken once.
    QTest::newRow("twice") << QVariantList({ 4, 4 }) << QVariantList{ 4 };
    // A text of digits and a double turn into the ints 7 and 1.
    QTest::newRow("texts of numbers") << QVariantList({ "7", 1.0 }) << QVariantList({ 7, 1 });
    // Entries that do not convert, here a text and a null variant, are dropped, and only 3 is
    // selected.
    QTest::newRow("no numbers") << QVariantList({ "x", QVariant(), 3 }) << QVariantList{ 3 };
    // An empty list selects nothing but still gives the one notice that selectVariantList expects.
    QTest::newRow("empty") << QVariantList() << QVariantList();
}

void TestPlayListAspectListViewSelectionController::selectVariantList()
{
    QFETCH(QVariantList, list);
    QFETCH(QVariantList, selected);

    Controller *controller = makeChain(sevenSongs)->selectionController();
    QSignalSpy changed(controller, &Controller::selectionChanged);
    // Through the meta-object, as the interface calls it.
    QVERIFY(QMetaObject::invokeMethod(controller, "select", Q_ARG(QVariantList, list),
                                      Q_ARG(bool, true)));
    // The whole list gives one notice, however many entries it holds or drops.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller->playListIDsAsVariant(), selected);
    // Each stored id is an int variant, even where the input gave a text or a double.
    for (const QVariant &id : controller->playListIDsAsVariant())
        QCOMPARE(id.typeId(), QMetaType::Int);

    // A QVariantList from C++ reaches the same overload; the deselect removes every converted id
    // and emits once more.
    controller->select(list, false);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(controller->selectionCount(), 0);
}

void TestPlayListAspectListViewSelectionController::isSelectedLists_data()
{
    QTest::addColumn<QVariantList>("list");
    QTest::addColumn<bool>("expected");

    // 1 and 2 are selected.
    QTest::newRow("all selected") << QVariantList({ 2, 1 }) << true;
    QTest::newRow("one not") << QVariantList({ 1, 3 }) << false;
    // An empty list has nothing to check, which counts as not selected.
    QTest::newRow("empty") << QVariantList() << false;
    // Once the text is dropped nothing is left, so the answer is again false.
    QTest::newRow("only no numbers") << QVariantList({ "x" }) << false;
    // The text is dropped and 1 is selected, so the answer is true.
    QTest::newRow("no numbers beside") << QVariantList({ "x", 1 }) << true;
}

void TestPlayListAspectListViewSelectionController::isSelectedLists()
{
    QFETCH(QVariantList, list);
    QFETCH(bool, expected);

    Controller *controller = makeChain(sevenSongs)->selectionController();
    // Ids 1 and 2 are selected through the int-list overload; they need no rows in the view.
    controller->select(QList<int>({ 1, 2 }), true);
    QCOMPARE(controller->isSelected(list), expected);
    // Both overloads must give the same answer, the int-list one after intListFromVariantList has
    // turned the entries into ints.
    QCOMPARE(controller->isSelected(intListFromVariantList(list)), expected);
}

void TestPlayListAspectListViewSelectionController::selectAllOnce()
{
    PlayListAspectListViewRenderer *renderer = makeChain(sevenSongs);
    Controller *controller = renderer->selectionController();
    QSignalSpy changed(controller, &Controller::selectionChanged);
    controller->selectAll();
    // Selecting all seven rows gives a single notice, not one per row.
    QCOMPARE(changed.size(), 1);
    // With nothing selected before, the selection is exactly the view's ids in view order.
    QCOMPARE(controller->selectedPlayListIDs(), viewIDs(renderer));
    QCOMPARE(controller->selectionCount(), 7);
}

void TestPlayListAspectListViewSelectionController::selectAllKeepsEarlierPlaces()
{
    PlayListAspectListViewRenderer *renderer = makeChain(sevenSongs);
    Controller *controller = renderer->selectionController();
    const QList<int> ids = viewIDs(renderer);
    controller->select(ids.at(4), true);
    // 1000 is no row of the view, yet it stays selected.
    controller->select(1000, true);
    // Example with view ids v0 to v6: the selection v4, 1000 becomes v4, 1000, v0, v1, v2, v3, v5,
    // v6. Each earlier entry keeps its place and v4 is not added twice.
    controller->selectAll();
    QList<int> expected{ ids.at(4), 1000 };
    for (int id : ids) {
        if (id != ids.at(4))
            expected.append(id);
    }
    QCOMPARE(controller->selectedPlayListIDs(), expected);
}

void TestPlayListAspectListViewSelectionController::invertKeepsHiddenSelection()
{
    PlayListAspectListViewRenderer *renderer = makeChain(sevenSongs);
    Controller *controller = renderer->selectionController();
    const QList<int> all = viewIDs(renderer);
    // a1 and c1 selected; then the view shows the Rock genre only.
    controller->select(QList<int>({ all.at(4), all.at(0) }), true);
    // The filter is the renderer's previous extension because makeChain appended it just before
    // the renderer.
    auto *filter = qobject_cast<PlayListAspectOverviewFilter *>(renderer->previousExtension());
    QVERIFY(filter);
    // The genre text is a list of one quoted value; the empty artist and album texts leave those
    // levels open.
    filter->setFilter(QStringLiteral("'Rock'"), QString(), QString());
    // Only a1 and a2 are left, in playlist order.
    QCOMPARE(viewIDs(renderer), all.mid(0, 2));

    QSignalSpy changed(controller, &Controller::selectionChanged);
    // Kept ids hold their places and added ones go to the end, so the result reads c1, a2.
    controller->invert();
    // One notice for the whole inversion, however many rows flip.
    QCOMPARE(changed.size(), 1);
    // c1 is not shown and stays; a1 goes, a2 comes.
    QCOMPARE(controller->selectedPlayListIDs(), QList<int>({ all.at(4), all.at(1) }));
}

void TestPlayListAspectListViewSelectionController::firstSelectedRowAsShown_data()
{
    QTest::addColumn<QStringList>("selected"); // in the order they are selected
    QTest::addColumn<QString>("genre"); // shown; empty: all
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("row"); // the song of the row; empty: none

    const int none = PlayListAspectListViewRenderer::SortNone;
    const int album = PlayListAspectListViewRenderer::SortAlbum;
    QTest::newRow("nothing selected") << QStringList() << "" << none << true << "";
    QTest::newRow("one") << QStringList{ "b2" } << "" << none << true << "b2";
    // In both this row and the next, a2 is shown above c2, so the row order decides, not the order
    // of selecting.
    QTest::newRow("the upper of two, selected last")
            << QStringList{ "c2", "a2" } << "" << none << true << "a2";
    QTest::newRow("the upper of two, selected first")
            << QStringList{ "a2", "c2" } << "" << none << true << "a2";
    // b1 is selected but the Jazz view does not show it, so no row is found and the answer is -1.
    QTest::newRow("hidden by a genre") << QStringList{ "b1" } << "Jazz" << none << true << "";
    // b1 is hidden and c3 is shown, so c3's row is found even though b1 was selected first.
    QTest::newRow("the shown one of two")
            << QStringList{ "b1", "c3" } << "Jazz" << none << true << "c3";
    // Sorting by the album column descending puts c1's row above a1's, so c1 is found although a1
    // was selected first.
    QTest::newRow("turned round") << QStringList{ "a1", "c1" } << "" << album << false << "c1";
}

// The row that playing "the selected track" starts is found in the list as
// it shows now, after a filter or another order, not where it was clicked.
void TestPlayListAspectListViewSelectionController::firstSelectedRowAsShown()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, genre);
    QFETCH(int, sortColumn);
    QFETCH(bool, ascending);
    QFETCH(QString, row);

    PlayListAspectListViewRenderer *renderer = makeChain(sevenSongs);
    Controller *controller = renderer->selectionController();
    const QList<int> all = viewIDs(renderer);
    // Names become playlist ids through the view as makeChain left it, unsorted and unfiltered, so
    // a song's index in sevenSongs is its index in the view.
    for (const QString &song : selected)
        controller->select(all.at(int(sevenSongs.indexOf(song))), true);
    if (!genre.isEmpty()) {
        auto *filter = qobject_cast<PlayListAspectOverviewFilter *>(renderer->previousExtension());
        QVERIFY(filter);
        filter->setFilter(QLatin1Char('\'') + genre + QLatin1Char('\''), QString(), QString());
        // The genre must hide some rows, or the row would test nothing beyond the unfiltered case.
        QVERIFY(viewIDs(renderer).size() < all.size());
    }
    // SortNone rows keep makeChain's order; setSortParams runs only for another column.
    if (sortColumn != PlayListAspectListViewRenderer::SortNone)
        renderer->setSortParams(sortColumn, ascending);

    // The index points into renderer->items() as they stand after the filter and the sort.
    const int index = controller->firstSelectedItemIndex();
    if (row.isEmpty()) {
        QCOMPARE(index, -1);
    } else {
        QVERIFY(index >= 0);
        QCOMPARE(renderer->items().at(index)->playListID(), all.at(int(sevenSongs.indexOf(row))));
    }
    // Starts at -2, a value the call never returns, so a call that does not write its result fails
    // the comparison.
    int called = -2;
    QVERIFY(QMetaObject::invokeMethod(controller, "firstSelectedItemIndex",
                                      Q_RETURN_ARG(int, called)));
    QCOMPARE(called, index);
}

void TestPlayListAspectListViewSelectionController::clear()
{
    Controller *controller = makeChain(sevenSongs)->selectionController();
    controller->selectAll();
    // The spy starts after selectAll, so only the notice from clear is counted.
    QSignalSpy changed(controller, &Controller::selectionChanged);
    controller->clear();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller->selectionCount(), 0);
    QVERIFY(controller->playListIDsAsVariant().isEmpty());
    QVERIFY(!controller->isSelected(1));
}

void TestPlayListAspectListViewSelectionController::groups()
{
    PlayListAspectListViewRenderer *renderer = makeChain(sevenSongs);
    Controller *controller = renderer->selectionController();
    PlayListAspectAlbumGroupBuilder *builder = renderer->albumGroupBuilder();
    // Three albums give three groups; the third holds the three C songs.
    QCOMPARE(builder->groupCount(), 3);
    GroupItem *three = builder->groupItem(2);
    const QList<int> ids = three->playlistIDs();
    QCOMPARE(ids.size(), 3);

    // Only the middle row selected: a toggle selects the others.
    controller->select(ids.at(1), true);
    // One of three rows selected does not make the group selected.
    QVERIFY(!controller->isGroupSelected(three));
    QSignalSpy changed(controller, &Controller::selectionChanged);
    // The group is not fully selected, so the toggle selects it and returns true with one notice.
    QVERIFY(controller->toggleGroup(three));
    QCOMPARE(changed.size(), 1);
    // ids[1] keeps its place and ids[0] and ids[2] follow in the group's order.
    QCOMPARE(controller->selectedPlayListIDs(), QList<int>({ ids.at(1), ids.at(0), ids.at(2) }));
    QVERIFY(controller->isGroupSelected(three));
    // Then it deselects all three.
    QVERIFY(!controller->toggleGroup(three));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(controller->selectionCount(), 0);

    // Through the meta-object, as the interface hands over a group.
    QVERIFY(QMetaObject::invokeMethod(controller, "selectGroup",
                                      Q_ARG(GroupItem *, builder->groupItem(0)),
                                      Q_ARG(bool, true)));
    QCOMPARE(changed.size(), 3);
    // selectGroup adds the group's ids in the group's own order.
    QCOMPARE(controller->selectedPlayListIDs(), builder->groupItem(0)->playlistIDs());
    // Deselecting the group removes all its ids.
    controller->selectGroup(builder->groupItem(0), false);
    QCOMPARE(controller->selectionCount(), 0);
}

void TestPlayListAspectListViewSelectionController::nullGroup()
{
    Controller *controller = makeChain(sevenSongs)->selectionController();
    QSignalSpy changed(controller, &Controller::selectionChanged);
    // A null group is ignored: nothing is selected, no notice is sent, and both queries answer
    // false.
    controller->selectGroup(nullptr, true);
    QVERIFY(!controller->toggleGroup(nullptr));
    QVERIFY(!controller->isGroupSelected(nullptr));
    QCOMPARE(changed.size(), 0);
}

void TestPlayListAspectListViewSelectionController::groupWithoutRows()
{
    Controller *controller = makeChain(sevenSongs)->selectionController();
    // A group with no playlist ids, made here rather than by the builder.
    GroupItem empty(nullptr, 0, 0, 0, database());
    QSignalSpy changed(controller, &Controller::selectionChanged);
    // Toggling a group with no rows still counts as selecting it: the call returns true and gives
    // one notice.
    QVERIFY(controller->toggleGroup(&empty));
    QCOMPARE(changed.size(), 1);
    // A group with no rows does not read as selected, even right after the toggle.
    QVERIFY(!controller->isGroupSelected(&empty));
}

void TestPlayListAspectListViewSelectionController::displayText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    // Zero has its own sentence, one takes the singular, and every other count takes the plural.
    QTest::newRow("none") << 0 << "No items selected.";
    QTest::newRow("one") << 1 << "1 item selected.";
    QTest::newRow("two") << 2 << "2 items selected.";
    QTest::newRow("seven") << 7 << "7 items selected.";
}

void TestPlayListAspectListViewSelectionController::displayText()
{
    QFETCH(int, count);
    QFETCH(QString, text);

    Controller *controller = makeChain(sevenSongs)->selectionController();
    // Ids 1 to count need no rows; the text follows the selection count, not the shown rows.
    for (int id = 1; id <= count; ++id)
        controller->select(id, true);
    QCOMPARE(controller->displayText(), text);
    QCOMPARE(controller->property("displayText").toString(), text);
}

void TestPlayListAspectListViewSelectionController::mediaIDsFollowThePlayList()
{
    PlayListAspectListViewRenderer *renderer = makeChain(sevenSongs);
    Controller *controller = renderer->selectionController();
    const QList<int> ids = viewIDs(renderer);
    // c3, a1, b2 in this order.
    controller->select(QList<int>({ ids.at(6), ids.at(0), ids.at(3) }), true);
    // Media ids come in the order the rows were selected, not in playlist order.
    QCOMPARE(controller->mediaIDsAsVariant(),
             variants({ mediaIDs_.value("c3"), mediaIDs_.value("a1"), mediaIDs_.value("b2") }));

    // A row that the playlist no longer holds drops out; one only filtered
    // out of the view stays.
    playList_->deletePlayListIDs(PlayListIDList{ ids.at(0) });
    auto *filter = qobject_cast<PlayListAspectOverviewFilter *>(renderer->previousExtension());
    filter->setFilter(QStringLiteral("'Jazz'"), QString(), QString());
    QVERIFY(renderer->findIndexByPlayListID(ids.at(3)) < 0);
    QCOMPARE(controller->mediaIDsAsVariant(),
             variants({ mediaIDs_.value("c3"), mediaIDs_.value("b2") }));
    // The deleted id is still counted in the selection; only the media list skips it.
    QCOMPARE(controller->selectionCount(), 3);

    // One media on two rows: once per selected row.
    playList_->appendMediaIDs(MediaIDList{ mediaIDs_.value("c3") });
    const int last = playListIDsFromItemList(playList_->items()).constLast();
    // Selecting the new row puts it last, so c3's media comes once more at the end.
    controller->select(last, true);
    QCOMPARE(controller->mediaIDsAsVariant(),
             variants({ mediaIDs_.value("c3"), mediaIDs_.value("b2"), mediaIDs_.value("c3") }));
}

void TestPlayListAspectListViewSelectionController::mediaIDsOfManyRows()
{
    // 50,000 rows of the seven songs, selected from the back: the media ids
    // come in selection order, one per row.
    const int rows = 50000;
    // An empty playlist; all its rows come from the one append below.
    PlayListAspectListViewRenderer *renderer = makeChain({});
    MediaIDList media;
    // The seven media ids in the hash's order. Row i gets song i mod 7, which only has to cycle
    // and need not follow sevenSongs.
    const QList<int> songs = mediaIDs_.values();
    for (int i = 0; i < rows; ++i)
        media.append(songs.at(i % songs.size()));
    playList_->appendMediaIDs(media);
    const PlayListItemList &items = playList_->items();
    QCOMPARE(items.size(), rows);
    QList<int> selection;
    QVariantList expected;
    // Selected from the last row back, so the expected media ids also run in reverse playlist
    // order.
    for (int i = rows - 1; i >= 0; --i) {
        selection.append(items.at(i)->playListID());
        expected.append(items.at(i)->mediaID());
    }
    Controller *controller = renderer->selectionController();
    controller->select(selection, true);
    QCOMPARE(controller->selectionCount(), rows);
    QCOMPARE(controller->mediaIDsAsVariant(), expected);

    // Deselecting most of them keeps the others in their order.
    QList<int> dropped;
    for (int i = 0; i < rows; ++i) {
        // Keeps positions 0, 1000, up to 49000 and deselects the rest, so 50000 / 1000 = 50 ids
        // remain.
        if (i % 1000 != 0)
            dropped.append(selection.at(i));
    }
    controller->select(dropped, false);
    QCOMPARE(controller->selectionCount(), rows / 1000);
    // The remaining ids keep their order: first the first one selected, then the one at position
    // 1000.
    QCOMPARE(controller->selectedPlayListIDs().first(), selection.first());
    QCOMPARE(controller->selectedPlayListIDs().at(1), selection.at(1000));
}

void TestPlayListAspectListViewSelectionController::reselectedIdMovesToTheEnd()
{
    Controller *controller = makeChain(sevenSongs)->selectionController();
    controller->select(QList<int>({ 1, 2, 3 }), true);
    // Within one bracket: out, and in again at the end.
    controller->lockUpdates();
    controller->select(1, false);
    // Deselected first and then selected anew, 1 goes to the end, unlike a repeated select with no
    // deselect between.
    controller->select(1, true);
    controller->select(2, false);
    controller->unlockUpdates();
    // From { 1, 2, 3 }, 1 moves behind 3 and 2 is gone, which gives { 3, 1 }.
    QCOMPARE(controller->selectedPlayListIDs(), QList<int>({ 3, 1 }));
    QCOMPARE(controller->selectionCount(), 2);
    QCOMPARE(controller->playListIDsAsVariant(), variants({ 3, 1 }));
}

void TestPlayListAspectListViewSelectionController::metaObjectSurface()
{
    const QMetaObject &meta = Controller::staticMetaObject;
    QStringList methods;
    // From methodOffset on, only the methods the controller class declares itself, not those of
    // its bases.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
    // Compared in order, so adding, renaming or reordering a signal, slot or invokable of the
    // controller changes this list.
    QCOMPARE(methods,
             QStringList({ "selectionChanged()", "clear()", "selectAll()", "invert()",
                           "selectionCount()", "select(QVariantList,bool)", "select(int,bool)",
                           "isSelected(QVariantList)", "isSelected(int)",
                           "firstSelectedItemIndex()", "mediaIDsAsVariant()",
                           "playListIDsAsVariant()", "selectGroup(GroupItem*,bool)",
                           "toggleGroup(GroupItem*)", "isGroupSelected(GroupItem*)" }));
    const QMetaProperty count = meta.property(meta.indexOfProperty("selectionCount"));
    // Both properties are read-only and notify through selectionChanged, so bindings to them
    // refresh on every notice.
    QVERIFY(!count.isWritable());
    QCOMPARE(count.notifySignal().name(), QByteArray("selectionChanged"));
    const QMetaProperty text = meta.property(meta.indexOfProperty("displayText"));
    QVERIFY(!text.isWritable());
    QCOMPARE(text.notifySignal().name(), QByteArray("selectionChanged"));
}

VELLORA_TEST_MAIN(TestPlayListAspectListViewSelectionController)
#include "tst_playlistaspectlistviewselectioncontroller.moc"
