#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "aspects/groupitem.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "aspects/playlistaspectoverviewmodel.h"
#include "aspects/playlistaspectsearchfilter.h"
#include "aspects/playlistaspectstatisticsgatherer.h"
#include "aspects/viewresults.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

typedef PlayListAspectOverviewFilter Overview;
typedef PlayListAspectOverviewModel Model;
typedef PlayListAspectAlbumGroupBuilder Builder;
typedef PlayListAspectListViewRenderer Renderer;

// One view of the playlist "pl" as the program makes it: the program's
// links in the program's order.
struct View
{
    PlayList *playList = nullptr;
    PlayListAspect *aspect = nullptr;
    PlayListAspectSearchFilter *search = nullptr;
    Overview *overview = nullptr;
    PlayListAspectStatisticsGatherer *statistics = nullptr;
    Renderer *renderer = nullptr;
    Builder *covers = nullptr;
    Builder *groups = nullptr;

    bool isValid() const
    {
        return search && overview && statistics && renderer && covers && groups;
    }
};

View makeView(QObject *owner, MediaDatabase *database)
{
    View view;
    view.playList = new PlayList(owner, database, QStringLiteral("pl"));
    view.aspect = new PlayListAspect(view.playList, QStringLiteral("aspect"));
    PlayListAspect *aspect = view.aspect;
    view.search = qobject_cast<PlayListAspectSearchFilter *>(
            aspect->appendExtension(QStringLiteral("SearchFilter")));
    view.overview =
            qobject_cast<Overview *>(aspect->appendExtension(QStringLiteral("OverviewFilter")));
    view.statistics = qobject_cast<PlayListAspectStatisticsGatherer *>(
            aspect->appendExtension(QStringLiteral("StatisticsGatherer")));
    view.renderer =
            qobject_cast<Renderer *>(aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    view.covers = qobject_cast<Builder *>(PlayListAspectExtensionRegistry::instance()->create(
            QStringLiteral("AlbumGroupBuilder")));
    if (view.covers) {
        view.covers->setWholeGroups(true);
        aspect->appendExtension(view.covers);
        view.covers->setIdentifierSuffix(QStringLiteral("_coverart"));
    }
    view.groups =
            qobject_cast<Builder *>(aspect->appendExtension(QStringLiteral("AlbumGroupBuilder")));
    if (view.groups)
        view.groups->setIdentifierSuffix(QStringLiteral("_playlist"));
    if (view.renderer)
        view.renderer->setAlbumGroupBuilder(view.groups);
    aspect->appendExtension(QStringLiteral("History"));
    return view;
}

QStringList modelRows(const char *name, QObject *object)
{
    const auto *model = qobject_cast<Model *>(object);
    QStringList rows;
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        rows.append(QStringLiteral("%1 %2|%3|%4|%5")
                            .arg(QLatin1String(name), index.data(Model::DisplayNameRole).toString(),
                                 index.data(Model::SubTitleRole).toString())
                            .arg(index.data(Model::SelectedRole).toBool())
                            .arg(index.data(Model::ItemCountRole).toInt()));
    }
    return rows;
}

QStringList groupRows(const char *name, Builder *builder)
{
    QStringList rows;
    rows.append(
            QStringLiteral("%1 groups: %2").arg(QLatin1String(name)).arg(builder->groupCount()));
    for (int index = 0; index < builder->groupCount(); ++index) {
        const GroupItem *group = builder->groupItem(index);
        QStringList ids;
        for (int id : group->playlistIDs())
            ids.append(QString::number(id));
        rows.append(QStringLiteral("%1 group %2: media %3, rows %4")
                            .arg(QLatin1String(name))
                            .arg(index)
                            .arg(group->mediaID())
                            .arg(ids.join(QLatin1Char(','))));
    }
    QStringList byRow;
    for (int index : builder->groupIndexByRow())
        byRow.append(QString::number(index));
    rows.append(
            QStringLiteral("%1 by row: %2").arg(QLatin1String(name), byRow.join(QLatin1Char(','))));
    return rows;
}

// Everything the window shows of the view: the three lists with their
// counts and selections, the tracks in order with the selected one, the
// covers and the album groups, the figures under the list and how many rows
// the search and the overview let through.
QStringList shownBy(const View &view)
{
    QStringList shown;
    shown += modelRows("genre", view.overview->genreModel());
    shown += modelRows("artist", view.overview->artistModel());
    shown += modelRows("album", view.overview->albumModel());
    const PlayListItemList &items = view.renderer->items();
    for (int row = 0; row < items.size(); ++row)
        shown.append(QStringLiteral("track %1: %2 %3")
                             .arg(row)
                             .arg(items.at(row)->playListID())
                             .arg(items.at(row)->mediaID()));
    shown.append(QStringLiteral("selected track %1").arg(view.renderer->selectedItemIndex()));
    shown += groupRows("covers", view.covers);
    shown += groupRows("albums", view.groups);
    for (int id : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 })
        shown.append(QStringLiteral("album of row %1: %2")
                             .arg(id)
                             .arg(view.groups->groupIndexForPlayListID(id)));
    shown.append(QStringLiteral("statistics: ") + view.statistics->displayText());
    shown.append(QStringLiteral("searched: %1").arg(view.search->effectiveItemCount()));
    shown.append(QStringLiteral("overview: %1").arg(view.overview->effectiveItemCount()));
    return shown;
}

// Another program's write to the library file, as a tag editor makes it.
int runElsewhere(const QString &file, const QString &sql)
{
    sqlite3 *db = nullptr;
    int result = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE,
                                 nullptr);
    if (result == SQLITE_OK)
        result = SqliteTest::exec(db, sql);
    sqlite3_close(db);
    return result;
}

} // namespace

// Saved view results on a real library file: the view's links save what
// they made at a quit, and the next start takes it over only when a start
// that makes everything would show the same. Each test starts the view on
// the file as the program does (links, saved states, one run), once as it
// was left (taking over what it can) and once on a copy without saved
// results (making everything), and compares what the two show.
class TestViewResults : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestViewResults() : SongLibraryTest(QStringLiteral("ViewResults")) { }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startShowsWhatAComputedStartShows_data();
    void startShowsWhatAComputedStartShows();
    void secondRunOverTheSameRows_data();
    void secondRunOverTheSameRows();
    void stampFollowsWrites_data();
    void stampFollowsWrites();
    void stampClearedOncePerReading();
    void signOfTheSameRows_data();
    void signOfTheSameRows();
    void stampRenewedInARolledBackTransaction();
    void stampNeedsItsTriggers();
    void selectionTakenOver_data();
    void selectionTakenOver();
    void quitWritesOnlyNewResults();
    void unreadableResultsAreSavedAgain_data();
    void unreadableResultsAreSavedAgain();
    void rowsHashOfEveryKindOfValue_data();
    void rowsHashOfEveryKindOfValue();

private:
    // Songs of several genres, album artists, albums, discs and folders,
    // without track numbers, so that the playlist's order decides between
    // the songs of one album; the playlist "pl" holds them all.
    void addSongs();
    // Starts the view on the library's database, as the program does.
    View startView(QObject *owner, MediaDatabase *database);
    // The view's quit: its states and results saved; the view goes.
    void quit(View &view);
};

void TestViewResults::initTestCase()
{
    registerSongIdentifier();
}

void TestViewResults::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QVERIFY(makeLibrary());
    addSongs();
}

void TestViewResults::cleanup()
{
    dropLibrary();
}

void TestViewResults::addSongs()
{
    QVERIFY(addNamedSongs({
            { "a1", "rock/a1.song",
              "GENRE=Rock\nALBUMARTIST=Alpha\nALBUM=One\nTITLE=a1\n@length=100\n" },
            { "a2", "rock/a2.song",
              "GENRE=Rock\nALBUMARTIST=Alpha\nALBUM=One\nTITLE=a2\n@length=200\n" },
            { "a3", "blues/a3.song", "GENRE=Blues\nALBUMARTIST=Alpha\nALBUM=One\nTITLE=a3\n" },
            { "a4", "rock/a4.song",
              "GENRE=Rock\nALBUMARTIST=Alpha\nALBUM=Two\nDISC=2\nTITLE=a4\n" },
            { "a5", "rock/a5.song",
              "GENRE=Rock\nALBUMARTIST=Alpha\nALBUM=Two\nDISC=1\nTITLE=a5\n" },
            { "b1", "pop/b1.song", "GENRE=Pop\nALBUMARTIST=Beta\nALBUM=Two\nTITLE=b1\n" },
            { "b2", "pop/b2.song", "GENRE=Pop\nALBUMARTIST=beta\nALBUM=Ästhetik\nTITLE=b2\n" },
            { "c1", "c1.song", "ALBUMARTIST=Çelik\nALBUM=Zeta\nTITLE=c1\n" },
            { "c2", "c2.song", "GENRE=Jazz\nALBUMARTIST=Çelik\nALBUM=Zeta\nTITLE=c2\n" },
            { "d1", "d/d1.song",
              "GENRE=It's\nALBUMARTIST=O'Brien\nALBUM=x') OR ('1'='1\nTITLE=d1\n" },
            { "d2", "d/d2.song", "TITLE=d2\n" },
            { "e1", "e/e1.song", "GENRE=Rock\nALBUMARTIST=Alpha\nALBUM=One\nTITLE=e1\n" },
    }));
    makePlayList(QStringLiteral("pl"),
                 { "d2", "a3", "b1", "a1", "e1", "c2", "a5", "b2", "a2", "c1", "a4", "d1" });
    // The playlist object goes; its table stays in the file.
    owner_ = std::make_unique<QObject>();
}

View TestViewResults::startView(QObject *owner, MediaDatabase *database)
{
    View view = makeView(owner, database);
    if (view.isValid())
        view.aspect->loadFromDatabase();
    return view;
}

void TestViewResults::quit(View &view)
{
    view.aspect->saveToDatabase();
    view.aspect->saveResultsToDatabase();
    delete view.playList;
    view = View();
}

void TestViewResults::startShowsWhatAComputedStartShows_data()
{
    // What happens to the library file between the quit and the start (SQL
    // run by another program, or a state as a session leaves it), and which
    // of the overview's lists, the covers and the album groups the start
    // may take over.
    QTest::addColumn<QString>("userAction");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("stateEntries");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("listsTakenOver");
    QTest::addColumn<bool>("coversTakenOver");
    QTest::addColumn<bool>("groupsTakenOver");

    const QString none;
    const QString damaged = QStringLiteral("The saved .* cannot be read; they are made anew\\.");
    QTest::newRow("unchanged") << none << none << none << QStringList() << none << true << true
                               << true;
    QTest::newRow("played meanwhile")
            << none << QStringLiteral("UPDATE media SET playcount = playcount + 3, rating = 5;")
            << none << QStringList() << none << true << true << true;
    QTest::newRow("tags written again unchanged")
            << none << QStringLiteral("UPDATE media SET album = album, genre = genre;") << none
            << QStringList() << none << true << true << true;
    QTest::newRow("row added")
            << none
            << QStringLiteral("INSERT INTO pl (idx, playlist_id, media_id) SELECT max(idx) + 1, "
                              "max(playlist_id) + 1, 4 FROM pl;")
            << none << QStringList() << none << false << false << false;
    QTest::newRow("row removed") << none << QStringLiteral("DELETE FROM pl WHERE media_id = 6;")
                                 << none << QStringList() << none << false << false << false;
    QTest::newRow("rows in another order")
            << none
            << QStringLiteral("UPDATE pl SET idx = 100 - idx, playlist_id = 100 - playlist_id;")
            << none << QStringList() << none << false << false << false;
    // Only the playlist's own order changes; the list sorted by album artist
    // stays the same, and so do the covers made of it.
    QTest::newRow("positions changed") << none << QStringLiteral("UPDATE pl SET idx = 100 - idx;")
                                       << none << QStringList() << none << false << true << true;
    QTest::newRow("album changed")
            << none << QStringLiteral("UPDATE media SET album = 'Two' WHERE media_id = 1;") << none
            << QStringList() << none << false << false << false;
    QTest::newRow("genre changed")
            << none << QStringLiteral("UPDATE media SET genre = 'Pop' WHERE media_id = 2;") << none
            << QStringList() << none << false << false << false;
    QTest::newRow("disc changed") << none
                                  << QStringLiteral("UPDATE media SET disc = 1 WHERE media_id = 4;")
                                  << none << QStringList() << none << false << false << false;
    QTest::newRow("media removed")
            << none << QStringLiteral("DELETE FROM media WHERE media_id = 3;") << none
            << QStringList() << none << false << false << false;
    QTest::newRow("folder renamed")
            << none
            << QStringLiteral("UPDATE media_location SET location = location || '-renamed';")
            << none << QStringList() << none << false << false << false;
    QTest::newRow("sorted by title")
            << none << none << QStringLiteral("listview_sorted")
            << QStringList{ "sortedColumn:2", "sortAscending:1", "selectedItemIndex:3",
                            "data:", "firstVisibleItemID:0" }
            << none << true << false << false;
    QTest::newRow("searched") << none << none << QStringLiteral("textfilter")
                              << QStringList{ "alpha" } << none << false << false << false;
    QTest::newRow("genre chosen") << none << none << QStringLiteral("overview")
                                  << QStringList{ "genre:'Rock'", "artist:", "album:" } << none
                                  << false << false << false;
    QTest::newRow("album chosen") << none << none << QStringLiteral("overview")
                                  << QStringList{ "genre:", "artist:", "album:'One'" } << none
                                  << false << false << false;
    QTest::newRow("covers by folder")
            << none << none << QStringLiteral("albumgroupbuilder_coverart")
            << QStringList{ "selectedItemIndex:0", "groupingMode:3" } << none << true << false
            << true;
    QTest::newRow("saved results cut short")
            << none
            << QStringLiteral("UPDATE view_results SET data = substr(data, 1, length(data) - 5);")
            << none << QStringList() << damaged << false << false << false;
    QTest::newRow("saved results of another format")
            << none
            << QStringLiteral("UPDATE view_results SET data = CAST(x'00' || substr(data, 2) AS "
                              "BLOB);")
            << none << QStringList() << damaged << false << false << false;
    QTest::newRow("saved results not bytes")
            << none << QStringLiteral("UPDATE view_results SET data = 'text';") << none
            << QStringList() << none << false << false << false;
    QTest::newRow("genre clicked before the quit")
            << QStringLiteral("genre") << none << none << QStringList() << none << false << true
            << true;
    QTest::newRow("sorted before the quit") << QStringLiteral("sort") << none << none
                                            << QStringList() << none << true << true << true;
    QTest::newRow("searched and cleared before the quit")
            << QStringLiteral("search") << none << none << QStringList() << none << true << true
            << true;
}

void TestViewResults::startShowsWhatAComputedStartShows()
{
    QFETCH(QString, userAction);
    QFETCH(QString, change);
    QFETCH(QString, state);
    QFETCH(QStringList, stateEntries);
    QFETCH(QString, warning);
    QFETCH(bool, listsTakenOver);
    QFETCH(bool, coversTakenOver);
    QFETCH(bool, groupsTakenOver);

    // The first start makes everything and saves it at its quit.
    View first = startView(owner_.get(), database());
    QVERIFY(first.isValid());
    QVERIFY(!first.overview->resultsTakenOver());
    QVERIFY(!first.covers->resultsTakenOver());
    if (userAction == QLatin1String("genre")) {
        auto *genres = qobject_cast<Model *>(first.overview->genreModel());
        genres->setSelected(genres->rowCount() - 1, true);
    } else if (userAction == QLatin1String("sort")) {
        first.renderer->setSortParams(Renderer::SortAlbum, false);
    } else if (userAction == QLatin1String("search")) {
        first.search->setFilterText(QStringLiteral("alpha"));
        first.search->setFilterText(QString());
    }
    quit(first);

    const QString file = library_->fixture()->fileName();
    if (!change.isEmpty())
        QCOMPARE(runElsewhere(file, change), SQLITE_OK);
    library_->fixture()->reopen();
    QVERIFY(database()->db());
    if (!state.isEmpty())
        database()->saveState(QStringLiteral("pl_aspect_") + state, stateEntries);

    // The same file without saved results, for a start that makes everything.
    MediaDatabaseFixture computedFile(file);
    QVERIFY(computedFile.isValid());
    QCOMPARE(SqliteTest::exec(computedFile.db(), QStringLiteral("DELETE FROM view_results;")),
             SQLITE_OK);
    QObject computedOwner;
    const View computed = startView(&computedOwner, computedFile.database());
    QVERIFY(computed.isValid());
    QVERIFY(!computed.overview->resultsTakenOver());
    QVERIFY(!computed.covers->resultsTakenOver());
    QVERIFY(!computed.groups->resultsTakenOver());

    // Each of the three links with saved results says so when it cannot
    // read them.
    for (int link = 0; !warning.isEmpty() && link < 3; ++link)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const View next = startView(owner_.get(), database());
    QVERIFY(next.isValid());
    QCOMPARE(next.overview->resultsTakenOver(), listsTakenOver);
    QCOMPARE(next.covers->resultsTakenOver(), coversTakenOver);
    QCOMPARE(next.groups->resultsTakenOver(), groupsTakenOver);
    const QStringList shown = shownBy(next);
    QVERIFY(shown.size() > 40);
    QCOMPARE(shown, shownBy(computed));

    // A click afterwards reads the gathered rows, which a start that took
    // over the lists has not made yet.
    const auto click = [](const View &view) {
        auto *artists = qobject_cast<Model *>(view.overview->artistModel());
        artists->setSelected(1, true);
        auto *genres = qobject_cast<Model *>(view.overview->genreModel());
        genres->setSelected(1, true);
        auto *albums = qobject_cast<Model *>(view.overview->albumModel());
        albums->setSelected(albums->rowCount() - 1, true);
    };
    click(next);
    click(computed);
    QCOMPARE(shownBy(next), shownBy(computed));
}

void TestViewResults::secondRunOverTheSameRows_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("same rows") << QString();
    QTest::newRow("album changed")
            << QStringLiteral("UPDATE media SET album = 'Zeta' WHERE media_id = 1;");
    QTest::newRow("row added") << QStringLiteral(
            "INSERT INTO pl (idx, playlist_id, media_id) VALUES (50, 50, 8);");
}

void TestViewResults::secondRunOverTheSameRows()
{
    QFETCH(QString, change);

    // A second run of the whole chain, as when the collection was read again
    // at a start: the overview keeps its lists and the covers their groups
    // while the rows and the media are the same, and makes them again
    // otherwise.
    const View view = startView(owner_.get(), database());
    QVERIFY(view.isValid());
    GroupItem *firstCover = view.covers->groupItem(0);
    QVERIFY(firstCover);
    const QPointer<GroupItem> oldCover(firstCover);
    if (!change.isEmpty())
        QCOMPARE(SqliteTest::exec(db(), change), SQLITE_OK);
    view.aspect->update();
    // The covers of the last run are gone either way, as after any run.
    QVERIFY(!oldCover);

    MediaDatabaseFixture computedFile(library_->fixture()->fileName());
    QVERIFY(computedFile.isValid());
    QObject computedOwner;
    const View computed = startView(&computedOwner, computedFile.database());
    QVERIFY(computed.isValid());
    const QStringList shown = shownBy(view);
    QVERIFY(shown.size() > 40);
    QCOMPARE(shown, shownBy(computed));
}

void TestViewResults::stampFollowsWrites_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("renewed");

    QTest::newRow("title") << QStringLiteral("UPDATE media SET title = 'x' WHERE media_id = 1;")
                           << true;
    QTest::newRow("length") << QStringLiteral("UPDATE media SET playtime = 7 WHERE media_id = 1;")
                            << true;
    QTest::newRow("new media") << QStringLiteral(
            "INSERT INTO media (media_id, filename) VALUES (99, 'n.song');")
                               << true;
    QTest::newRow("media gone") << QStringLiteral("DELETE FROM media WHERE media_id = 2;") << true;
    QTest::newRow("new folder") << QStringLiteral(
            "INSERT INTO media_location (location) VALUES ('/x');")
                                << true;
    QTest::newRow("folder gone") << QStringLiteral("DELETE FROM media_location;") << true;
    QTest::newRow("play statistics")
            << QStringLiteral("UPDATE media SET playcount = 9, lastplay_date = 5, rating = 2;")
            << false;
    QTest::newRow("hash") << QStringLiteral("UPDATE media SET hash = 12345;") << false;
    QTest::newRow("same values") << QStringLiteral("UPDATE media SET title = title, genre = genre;")
                                 << false;
    QTest::newRow("rolled back") << QStringLiteral(
            "SAVEPOINT s; UPDATE media SET title = 'y'; ROLLBACK TO s; RELEASE s;")
                                 << false;
}

void TestViewResults::stampFollowsWrites()
{
    QFETCH(QString, write);
    QFETCH(bool, renewed);

    const QByteArray before = database()->viewSourceStamp();
    QCOMPARE(before.size(), 16);
    QCOMPARE(SqliteTest::exec(db(), write), SQLITE_OK);
    const QByteArray after = database()->viewSourceStamp();
    QCOMPARE(after.size(), 16);
    QCOMPARE(after != before, renewed);
}

void TestViewResults::signOfTheSameRows_data()
{
    // A write between the two signs, and whether the second may still be
    // taken from the first.
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("holds");

    QTest::newRow("nothing written") << QString() << true;
    QTest::newRow("a tag written") << QStringLiteral("UPDATE media SET album = 'Two' WHERE "
                                                     "media_id = 1;")
                                   << false;
    QTest::newRow("a playcount written")
            << QStringLiteral("UPDATE media SET playcount = playcount + 1;") << true;
}

// A sign taken from another one of the same rows is the sign that reading
// the rows again gives, as long as nothing the first stands for changed.
void TestViewResults::signOfTheSameRows()
{
    QFETCH(QString, write);
    QFETCH(bool, holds);

    const QString table = QStringLiteral("pl");
    const ViewResultSign first(database(), table, "kind", "one");
    QVERIFY(!first.isEmpty());
    if (!write.isEmpty())
        QCOMPARE(SqliteTest::exec(db(), write), SQLITE_OK);
    const ViewResultSign taken(first, "other", "two");
    QCOMPARE(taken.isEmpty(), !holds);
    if (!holds)
        return;
    const ViewResultSign read(database(), table, "other", "two");
    QCOMPARE(taken.sign(), read.sign());
    QVERIFY(taken.sign() != first.sign());
    QCOMPARE(ViewResultSign(first, "kind", "one").sign(), first.sign());
}

void TestViewResults::stampClearedOncePerReading()
{
    // Only the first write after a reading touches the stamp's row: a write
    // that changes one more page keeps a statement journal of all it
    // changed, which a large scan's inserts must not pay row by row.
    QCOMPARE(database()->viewSourceStamp().size(), 16);
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TEMP TABLE stamp_writes (n INTEGER); "
                                             "CREATE TEMP TRIGGER count_stamp_writes AFTER UPDATE "
                                             "ON main.view_source_stamp BEGIN INSERT INTO "
                                             "stamp_writes VALUES (1); END;")),
             SQLITE_OK);
    QString inserts = QStringLiteral("BEGIN;");
    for (int id = 100; id < 150; ++id)
        inserts += QStringLiteral(" INSERT INTO media (media_id, filename) VALUES (%1, 'n%1');")
                           .arg(id);
    inserts += QStringLiteral(" UPDATE media SET title = 'x'; DELETE FROM media WHERE media_id = "
                              "100; INSERT INTO media_location (location) VALUES ('/y'); COMMIT;");
    QCOMPARE(SqliteTest::exec(db(), inserts), SQLITE_OK);
    const QString writes = QStringLiteral("SELECT count(*) FROM stamp_writes;");
    QCOMPARE(SqliteTest::value(db(), writes).toInt(), 1);

    // A reading renews it, and the next write clears it once more.
    QCOMPARE(database()->viewSourceStamp().size(), 16);
    QCOMPARE(SqliteTest::value(db(), writes).toInt(), 2);
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("UPDATE media SET title = 'y'; UPDATE media "
                                             "SET title = 'z';")),
             SQLITE_OK);
    QCOMPARE(SqliteTest::value(db(), writes).toInt(), 3);
}

void TestViewResults::stampRenewedInARolledBackTransaction()
{
    // A stamp handed out inside a transaction names what the transaction
    // wrote: once that is rolled back, the stamp from before it holds again
    // and the one from inside is never seen again.
    const QByteArray before = database()->viewSourceStamp();
    QCOMPARE(before.size(), 16);
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("BEGIN; UPDATE media SET title = 'x' WHERE "
                                             "media_id = 1;")),
             SQLITE_OK);
    const QByteArray inside = database()->viewSourceStamp();
    QCOMPARE(inside.size(), 16);
    QVERIFY(inside != before);
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("ROLLBACK;")), SQLITE_OK);
    QCOMPARE(database()->viewSourceStamp(), before);

    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("BEGIN; UPDATE media SET title = 'x' WHERE "
                                             "media_id = 1;")),
             SQLITE_OK);
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("ROLLBACK;")), SQLITE_OK);
    const QByteArray again = database()->viewSourceStamp();
    QCOMPARE(again, before);
    QVERIFY(again != inside);
}

void TestViewResults::stampNeedsItsTriggers()
{
    // A trigger gone (dropped by another program) or of another text: no
    // stamp, so nothing is taken over or saved, until the next opening makes
    // the triggers again, with a new stamp.
    const QByteArray before = database()->viewSourceStamp();
    QCOMPARE(before.size(), 16);
    QCOMPARE(SqliteTest::exec(db(), QStringLiteral("DROP TRIGGER view_source_media_update;")),
             SQLITE_OK);
    QVERIFY(database()->viewSourceStamp().isEmpty());
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TRIGGER view_source_media_update AFTER "
                                             "UPDATE ON media BEGIN SELECT 1; END;")),
             SQLITE_OK);
    QVERIFY(database()->viewSourceStamp().isEmpty());
    View view = startView(owner_.get(), database());
    QVERIFY(view.isValid());
    quit(view);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT count(*) FROM view_results;")).toInt(),
             0);

    library_->fixture()->reopen();
    const QByteArray reopened = database()->viewSourceStamp();
    QCOMPARE(reopened.size(), 16);
    QVERIFY(reopened != before);
}

void TestViewResults::selectionTakenOver_data()
{
    QTest::addColumn<QStringList>("stateEntries");

    QTest::newRow("a genre") << QStringList{ "genre:'Rock'", "artist:", "album:" };
    QTest::newRow("an album artist") << QStringList{ "genre:", "artist:'Alpha'", "album:" };
    QTest::newRow("two albums") << QStringList{ "genre:", "artist:", "album:'Two', 'Zeta'" };
    QTest::newRow("quotes in each list")
            << QStringList{ "genre:'It''s'", "artist:'O''Brien'", "album:'x'') OR (''1''=''1'" };
    QTest::newRow("the empty value") << QStringList{ "genre:NULL, ''", "artist:", "album:" };
}

// A start whose saved lists hold a selection: the output rows of the
// selection are made before the lists themselves are, and the lists and
// rows are those of the start that made them.
void TestViewResults::selectionTakenOver()
{
    QFETCH(QStringList, stateEntries);

    database()->saveState(QStringLiteral("pl_aspect_overview"), stateEntries);
    View first = startView(owner_.get(), database());
    QVERIFY(first.isValid());
    QVERIFY(!first.overview->resultsTakenOver());
    QVERIFY(first.overview->isFiltering());
    const QStringList made = shownBy(first);
    const QStringList filters{ first.overview->genreFilter(), first.overview->artistFilter(),
                               first.overview->albumFilter() };
    const int rows = first.overview->effectiveItemCount();
    quit(first);

    library_->fixture()->reopen();
    QVERIFY(database()->db());
    const View next = startView(owner_.get(), database());
    QVERIFY(next.isValid());
    QVERIFY(next.overview->resultsTakenOver());
    QCOMPARE((QStringList{ next.overview->genreFilter(), next.overview->artistFilter(),
                           next.overview->albumFilter() }),
             filters);
    // Read before the lists are: what the links after the filter let through.
    QCOMPARE(next.overview->effectiveItemCount(), rows);
    QCOMPARE(shownBy(next), made);
}

void TestViewResults::quitWritesOnlyNewResults()
{
    View first = startView(owner_.get(), database());
    QVERIFY(first.isValid());
    quit(first);
    const QString signs = QStringLiteral(
            "SELECT group_concat(identifier || ':' || hex(sign), ' ') FROM view_results;");
    const QString saved = SqliteTest::value(db(), signs).toString();
    QVERIFY(saved.contains(QLatin1String("pl_aspect_overview:")));
    QVERIFY(saved.contains(QLatin1String("pl_aspect_albumgroupbuilder_coverart:")));
    QVERIFY(saved.contains(QLatin1String("pl_aspect_albumgroupbuilder_playlist:")));

    // An unchanged start saves nothing at its quit: the rows stay as they are.
    QCOMPARE(SqliteTest::exec(db(),
                              QStringLiteral("CREATE TEMP TABLE saves (identifier TEXT); "
                                             "CREATE TEMP TRIGGER count_saves AFTER "
                                             "INSERT ON main.view_results BEGIN INSERT "
                                             "INTO saves VALUES (NEW.identifier); END;")),
             SQLITE_OK);
    View second = startView(owner_.get(), database());
    QVERIFY(second.isValid());
    QVERIFY(second.overview->resultsTakenOver());
    quit(second);
    QCOMPARE(SqliteTest::value(db(), signs).toString(), saved);
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT count(*) FROM saves;")).toInt(), 0);

    // After a change the quit saves the new results.
    second = startView(owner_.get(), database());
    QVERIFY(second.isValid());
    second.renderer->setSortParams(Renderer::SortTitle);
    quit(second);
    QCOMPARE(SqliteTest::column(db(), QStringLiteral("SELECT identifier FROM saves;")),
             (QVariantList{ QStringLiteral("pl_aspect_albumgroupbuilder_coverart"),
                            QStringLiteral("pl_aspect_albumgroupbuilder_playlist") }));
}

void TestViewResults::unreadableResultsAreSavedAgain_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("warned");

    QTest::newRow("cut short") << QStringLiteral(
            "UPDATE view_results SET data = substr(data, 1, length(data) - 5);")
                               << true;
    QTest::newRow("of another format")
            << QStringLiteral("UPDATE view_results SET data = CAST(x'00' || substr(data, 2) AS "
                              "BLOB);")
            << true;
    QTest::newRow("not bytes") << QStringLiteral("UPDATE view_results SET data = 'text';") << false;
}

// Saved results that cannot be read are made anew, and the quit saves what
// was made in their place, although it has the same sign as what could not
// be read: the library is unchanged. The start after that takes them over
// without a word, rather than make them anew at every start.
void TestViewResults::unreadableResultsAreSavedAgain()
{
    QFETCH(QString, damage);
    QFETCH(bool, warned);

    View first = startView(owner_.get(), database());
    QVERIFY(first.isValid());
    quit(first);
    QCOMPARE(runElsewhere(library_->fixture()->fileName(), damage), SQLITE_OK);
    library_->fixture()->reopen();
    QVERIFY(database()->db());

    // Once for each of the three links with saved results.
    for (int link = 0; warned && link < 3; ++link)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                     "^The saved .* cannot be read; they are made anew\\.$")));
    View made = startView(owner_.get(), database());
    QVERIFY(made.isValid());
    QVERIFY(!made.overview->resultsTakenOver());
    QVERIFY(!made.covers->resultsTakenOver());
    QVERIFY(!made.groups->resultsTakenOver());
    const QStringList shown = shownBy(made);
    QVERIFY(shown.size() > 40);
    quit(made);

    const View next = startView(owner_.get(), database());
    QVERIFY(next.isValid());
    QVERIFY(next.overview->resultsTakenOver());
    QVERIFY(next.covers->resultsTakenOver());
    QVERIFY(next.groups->resultsTakenOver());
    QCOMPARE(shownBy(next), shown);
}

void TestViewResults::rowsHashOfEveryKindOfValue_data()
{
    // The table's name, the SQL that makes and fills it, and the hash of its
    // rows. The signs stored in users' library files hold these hashes: the
    // same rows must give the same bytes in every version, or an unchanged
    // library makes all its views anew at its next start. The expected
    // values are the hashes as the player has always made them.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("expected");

    // Columns without a type keep each value as it was written: every kind
    // of value in every column, texts and blobs of up to, of and beyond a
    // whole word, a rowid of its own.
    QTest::newRow("every kind of value")
            << QStringLiteral("every kind")
            << QStringLiteral(
                       "CREATE TABLE \"every kind\" (a, b, c, d);"
                       "INSERT INTO \"every kind\" VALUES (1, 2.5, 'text', x'00ff10');"
                       "INSERT INTO \"every kind\" VALUES (NULL, '', x'', -0.0);"
                       "INSERT INTO \"every kind\" VALUES (-9223372036854775808, 1e300, "
                       "'\u00e4 text beyond a word', x'0102030405060708');"
                       "INSERT INTO \"every kind\" (rowid, a, b, c, d) VALUES (1000000000000, "
                       "'12345678', NULL, 9223372036854775807, -1.5e-300);")
            << QByteArray("44f7082045ae83e69e2609cb33880d6b");
    QTest::newRow("no rows") << QStringLiteral("empty")
                             << QStringLiteral("CREATE TABLE empty (a INTEGER, b TEXT);")
                             << QByteArray("50cad4b3bdc210d7ceade9419d02c862");
    // Names of the file's own that SQL would read otherwise.
    QTest::newRow("names to quote")
            << QStringLiteral("it's \"quoted\"")
            << QStringLiteral("CREATE TABLE \"it's \"\"quoted\"\"\" (\"a \"\"b\"\"\" INTEGER "
                              "PRIMARY KEY, \"select\" TEXT, \"x'); --\" REAL);"
                              "INSERT INTO \"it's \"\"quoted\"\"\" VALUES (7, 'one', 0.25);"
                              "INSERT INTO \"it's \"\"quoted\"\"\" VALUES (3, NULL, 4);")
            << QByteArray("d1b26bcae4e4ab590ad62e833245daf1");
}

void TestViewResults::rowsHashOfEveryKindOfValue()
{
    QFETCH(QString, table);
    QFETCH(QString, sql);
    QFETCH(QByteArray, expected);

    QCOMPARE(SqliteTest::exec(db(), sql), SQLITE_OK);
    QCOMPARE(ViewResultSign::rowsHash(database(), table).toHex(), expected);
}

VELLORA_TEST_MAIN(TestViewResults)
#include "tst_viewresults.moc"
