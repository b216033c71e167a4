#include "coverartprovider.h"
#include "aspects/groupitem.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectalbumgroupmodel.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "aspects/playlistaspectoverviewmodel.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>

#include <sqlite3.h>

#include <memory>

namespace {

typedef PlayListAspectAlbumGroupBuilder Builder;

SongLibrary::Tags album(const QString &albumArtist, const QString &album, const QString &disc)
{
    return { { QStringLiteral("ALBUMARTIST"), albumArtist },
             { QStringLiteral("ALBUM"), album },
             { QStringLiteral("DISC"), disc } };
}

// The signals of a builder, by name, in the order they came.
class SignalLog : public QObject
{
public:
    explicit SignalLog(Builder *builder)
    {
        connect(builder, &Builder::groupsChanged, this,
                [this] { names.append(QStringLiteral("groupsChanged")); });
        connect(builder, qOverload<>(&Builder::updateView), this,
                [this] { names.append(QStringLiteral("updateView")); });
        connect(builder, &Builder::selectedItemIndexChanged, this,
                [this] { names.append(QStringLiteral("selectedItemIndexChanged")); });
        connect(builder, &Builder::groupingModeChanged, this,
                [this] { names.append(QStringLiteral("groupingModeChanged")); });
    }

    QStringList names;
};

QList<int> groupIndexes(const Builder *builder, int rows)
{
    QList<int> indexes;
    for (int row = 0; row < rows; ++row)
        indexes.append(builder->groupIndexForPlayListIndex(row));
    return indexes;
}

QList<QList<int>> groupPlayListIDs(const Builder *builder)
{
    QList<QList<int>> ids;
    for (int i = 0; i < builder->groupCount(); ++i)
        ids.append(builder->groupItem(i)->playlistIDs());
    return ids;
}

QList<GroupItem *> groupsOf(const Builder *builder)
{
    QList<GroupItem *> groups;
    for (int i = 0; i < builder->groupCount(); ++i)
        groups.append(builder->groupItem(i));
    return groups;
}

} // namespace

class TestPlayListAspectAlbumGroupBuilder : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectAlbumGroupBuilder() : SongLibraryTest(QStringLiteral("AlbumGroups")) { }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registration();
    void freshBuilder();
    void groupsPerMode_data();
    void groupsPerMode();
    void runsOfEqualKeys();
    void wholeGroupsWhateverTheRowOrder_data();
    void wholeGroupsWhateverTheRowOrder();
    void wholeGroupsInTheStatementsOrder_data();
    void wholeGroupsInTheStatementsOrder();
    void wholeGroupsInTheLanguagesOrder_data();
    void wholeGroupsInTheLanguagesOrder();
    void groupsFollowTheRowsNotTheMediaIDs();
    void tableNameThatIsNoPlainWord();
    void groupFacts();
    void urlKeyIsKeptOnceBuilt();
    void compilationsAndEmptyTags();
    void nullAndEmptyKeysAreOneKey();
    void rowWithoutMediaHasNoGroup_data();
    void rowWithoutMediaHasNoGroup();
    void lookupsOutsideTheGroups();
    void selectedItemIndex();
    void setGroupingModeSignals_data();
    void setGroupingModeSignals();
    void setGroupingModeUnchanged();
    void disabledBuilderKeepsItsGroups();
    void registerUser();
    void secondBuilderTakesOverGroups();
    void groupsAreMadeWhenAskedFor();
    void groupsMadeFollowChangesOfTheRows();
    void disabledBorrowerLetsGoOfGroups();
    void lenderDeletedBeforeBorrower();
    void stateThroughSessionStates();
    void loadState_data();
    void loadState();
    void modelRolesAndSurface();
    void modelFollowsRuns();
    void metaObjectSurface();

private:
    // An aspect "aspect" of the playlist with builders appended by name, in
    // order, each with its suffix.
    PlayListAspect *makeAspect(PlayList *playList, const QStringList &suffixes);
    Builder *builderAt(PlayListAspect *aspect, int position) const
    {
        return qobject_cast<Builder *>(aspect->extensions().value(position));
    }
    // Six songs in three folders, added so that their media ids fall along
    // the rows: the first row's song has the highest id.
    MediaIDList sixSongs();
    QList<int> playListIDs(PlayList *playList);
};

void TestPlayListAspectAlbumGroupBuilder::initTestCase()
{
    registerSongIdentifier();
}

void TestPlayListAspectAlbumGroupBuilder::init()
{
    QVERIFY(makeLibrary());
}

void TestPlayListAspectAlbumGroupBuilder::cleanup()
{
    dropLibrary();
}

PlayListAspect *TestPlayListAspectAlbumGroupBuilder::makeAspect(PlayList *playList,
                                                                const QStringList &suffixes)
{
    auto *aspect = new PlayListAspect(playList, QStringLiteral("aspect"));
    for (const QString &suffix : suffixes) {
        PlayListAspectExtension *link =
                aspect->appendExtension(QStringLiteral("AlbumGroupBuilder"));
        if (link)
            link->setIdentifierSuffix(suffix);
    }
    return aspect;
}

MediaIDList TestPlayListAspectAlbumGroupBuilder::sixSongs()
{
    // Row: folder, album artist, album, disc.
    const QList<QStringList> rows{
        { "f1/s0.song", "Artist One", "Album One", "1" },
        { "f1/s1.song", "Artist One", "Album One", "1" },
        { "f1/s2.song", "Artist One", "Album One", "2" },
        { "f1/s3.song", "Artist One", "Album Two", "1" },
        { "f2/s4.song", "Artist Two", "Album Two", "1" },
        { "f3/s5.song", "Artist Two", "Album Two", "1" },
    };
    MediaIDList ids;
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const QStringList &row = rows.at(i);
        ids.prepend(library_->addSong(row.at(0), album(row.at(1), row.at(2), row.at(3))));
    }
    return ids;
}

QList<int> TestPlayListAspectAlbumGroupBuilder::playListIDs(PlayList *playList)
{
    QList<int> ids;
    for (const QVariant &id :
         SqliteTest::column(db(),
                            QStringLiteral("SELECT playlist_id FROM \"%1\" ORDER BY idx;")
                                    .arg(playList->identifier())))
        ids.append(id.toInt());
    return ids;
}

void TestPlayListAspectAlbumGroupBuilder::registration()
{
    PlayListAspectExtensionRegistry *registry = PlayListAspectExtensionRegistry::instance();
    QCOMPARE(registry->factory(QStringLiteral("AlbumGroupBuilder")),
             Builder::registeredExtensionFactory());
    std::unique_ptr<PlayListAspectExtension> made(
            registry->create(QStringLiteral("AlbumGroupBuilder")));
    QVERIFY(qobject_cast<Builder *>(made.get()));
    QVERIFY(made->parent() == nullptr);

    // In an aspect with prefix P_A_ the suffix follows the class's own part.
    PlayList *playList = makePlayList({}, QStringLiteral("P"));
    auto *aspect = new PlayListAspect(playList, QStringLiteral("A"));
    PlayListAspectExtension *coverArt =
            aspect->appendExtension(QStringLiteral("AlbumGroupBuilder"));
    coverArt->setIdentifierSuffix(QStringLiteral("_coverart"));
    PlayListAspectExtension *rows = aspect->appendExtension(QStringLiteral("AlbumGroupBuilder"));
    rows->setIdentifierSuffix(QStringLiteral("_playlist"));
    QCOMPARE(coverArt->identifier(), QStringLiteral("P_A_albumgroupbuilder_coverart"));
    QCOMPARE(rows->identifier(), QStringLiteral("P_A_albumgroupbuilder_playlist"));
    QCOMPARE(aspect->findByIdentifier(QStringLiteral("albumgroupbuilder_playlist")), rows);
    // The rows pass through.
    QCOMPARE(coverArt->outputTableName(), QStringLiteral("P"));
    QCOMPARE(rows->outputTableName(), QStringLiteral("P"));
}

void TestPlayListAspectAlbumGroupBuilder::freshBuilder()
{
    Builder builder;
    QVERIFY(builder.isActive());
    QVERIFY(!builder.isFiltering());
    QCOMPARE(builder.groupingMode(), Builder::GroupByAlbumArtistAndAlbum);
    QCOMPARE(builder.groupCount(), 0);
    QCOMPARE(builder.property("groupCount").toInt(), 0);
    QCOMPARE(builder.selectedItemIndex(), 0);
    QCOMPARE(builder.model()->rowCount(), 0);
    QCOMPARE(builder.model()->parent(), &builder);
    QCOMPARE(builder.identifier(), QStringLiteral("albumgroupbuilder"));

    QStringList entries;
    builder.saveState(entries);
    QCOMPARE(entries, QStringList({ "selectedItemIndex:0", "groupingMode:1" }));
}

void TestPlayListAspectAlbumGroupBuilder::groupsPerMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("groupByRow");

    QTest::newRow("album artist and album") << 1 << QList<int>{ 0, 0, 1, 2, 3, 4 };
    QTest::newRow("album artist") << 2 << QList<int>{ 0, 0, 0, 0, 1, 1 };
    QTest::newRow("folder") << 3 << QList<int>{ 0, 0, 0, 0, 1, 2 };
    QTest::newRow("album") << 4 << QList<int>{ 0, 0, 1, 2, 2, 2 };
    QTest::newRow("unknown mode groups by album") << 9 << QList<int>{ 0, 0, 1, 2, 2, 2 };
    QTest::newRow("negative mode groups by album") << -3 << QList<int>{ 0, 0, 1, 2, 2, 2 };
}

void TestPlayListAspectAlbumGroupBuilder::groupsPerMode()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, groupByRow);

    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    builder->setGroupingMode(Builder::GroupingMode(mode));
    QVERIFY(builder->isActive());

    const QList<int> rowIDs = playListIDs(playList);
    QCOMPARE(rowIDs.size(), 6);
    QCOMPARE(groupIndexes(builder, 6), groupByRow);
    QCOMPARE(builder->groupIndexByRow(), groupByRow);
    QCOMPARE(builder->groupCount(), groupByRow.last() + 1);

    // Each group is headed by its first row and lists all of its rows.
    QList<QList<int>> expectedIDs(builder->groupCount());
    for (int row = 0; row < 6; ++row)
        expectedIDs[groupByRow.at(row)].append(rowIDs.at(row));
    QCOMPARE(groupPlayListIDs(builder), expectedIDs);
    for (int i = 0; i < builder->groupCount(); ++i) {
        GroupItem *group = builder->groupItem(i);
        QCOMPARE(group->index(), i);
        QCOMPARE(group->parent(), builder);
        const int firstRow = int(groupByRow.indexOf(i));
        QCOMPARE(group->playlistID(), rowIDs.at(firstRow));
        QCOMPARE(group->playListID(), rowIDs.at(firstRow));
        QCOMPARE(group->mediaID(), songs.at(firstRow));
        QCOMPARE(group->mediaDatabase(), database());
    }
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(builder->groupIndexForPlayListID(rowIDs.at(row)), groupByRow.at(row));
        QCOMPARE(builder->groupItemForPlayListID(rowIDs.at(row)),
                 builder->groupItem(groupByRow.at(row)));
        QCOMPARE(builder->groupItemForPlayListIndex(row), builder->groupItem(groupByRow.at(row)));
    }
}

void TestPlayListAspectAlbumGroupBuilder::runsOfEqualKeys()
{
    // Keys A, A, B, A: a group is a run, not every row of a key.
    const int a1 = library_->addSong(QStringLiteral("a1.song"), album("X", "A", "1"));
    const int a2 = library_->addSong(QStringLiteral("a2.song"), album("X", "A", "1"));
    const int b = library_->addSong(QStringLiteral("b.song"), album("X", "B", "1"));
    PlayList *playList = makePlayList({ a1, a2, b, a1 });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();

    const QList<int> ids = playListIDs(playList);
    QCOMPARE(builder->groupCount(), 3);
    QCOMPARE(groupIndexes(builder, 4), QList<int>({ 0, 0, 1, 2 }));
    QCOMPARE(groupPlayListIDs(builder),
             QList<QList<int>>({ { ids.at(0), ids.at(1) }, { ids.at(2) }, { ids.at(3) } }));
    // The same media heads two groups.
    QCOMPARE(builder->groupItem(0)->mediaID(), a1);
    QCOMPARE(builder->groupItem(2)->mediaID(), a1);
}

void TestPlayListAspectAlbumGroupBuilder::wholeGroupsWhateverTheRowOrder_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<QList<int>>>("groups");

    // The six songs in rows that split every album, as a list sorted by
    // title would; each group is given as the songs of its rows, in the
    // order the group lists them (disc, track, file name). The folders' ids
    // run f3, f2, f1 (the songs were added last to first); their paths f1,
    // f2, f3.
    const QList<int> split{ 3, 0, 5, 2, 4, 1 };
    QTest::newRow("album artist and album")
            << 1 << split << QList<QList<int>>{ { 0, 1 }, { 2 }, { 3 }, { 5 }, { 4 } };
    QTest::newRow("album artist") << 2 << split << QList<QList<int>>{ { 0, 1, 2, 3 }, { 5, 4 } };
    QTest::newRow("folder") << 3 << split << QList<QList<int>>{ { 0, 1, 3, 2 }, { 4 }, { 5 } };
    QTest::newRow("album") << 4 << split << QList<QList<int>>{ { 0, 1 }, { 2 }, { 3, 4, 5 } };
    // Rows already in album order, backwards: the same groups.
    QTest::newRow("reversed rows") << 1 << QList<int>{ 5, 4, 3, 2, 1, 0 }
                                   << QList<QList<int>>{ { 0, 1 }, { 2 }, { 3 }, { 5 }, { 4 } };
    // A song on two rows: both rows in its group, in the input's order.
    QTest::newRow("song on two rows")
            << 4 << QList<int>{ 2, 0, 3, 2 } << QList<QList<int>>{ { 0 }, { 2, 2 }, { 3 } };
}

// With whole groups each key is one group wherever its rows stand, the
// groups in the order of the key's fields, each headed by its first song:
// a grid of albums shows each album once, whatever the list's sort.
void TestPlayListAspectAlbumGroupBuilder::wholeGroupsWhateverTheRowOrder()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, order);
    QFETCH(QList<QList<int>>, groups);

    const MediaIDList songs = sixSongs();
    MediaIDList rows;
    for (int song : order)
        rows.append(songs.at(song));
    PlayList *playList = makePlayList(rows);
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    QSignalSpy changed(builder, &Builder::wholeGroupsChanged);
    builder->setWholeGroups(true);
    QCOMPARE(changed.count(), 1);
    QVERIFY(builder->wholeGroups());
    QVERIFY(builder->property("wholeGroups").toBool());
    builder->setGroupingMode(Builder::GroupingMode(mode));
    aspect->update();

    const QList<int> rowIDs = playListIDs(playList);
    QCOMPARE(rowIDs.size(), order.size());
    QCOMPARE(builder->groupCount(), groups.size());
    // The rows of each group, by the songs they hold; a song on two rows
    // takes the rows in the input's order.
    QList<int> expectedByRow(order.size(), -1);
    for (int i = 0; i < groups.size(); ++i) {
        GroupItem *group = builder->groupItem(i);
        QVERIFY(group);
        QCOMPARE(group->index(), i);
        QList<int> expectedIDs;
        QList<int> taken;
        for (int song : groups.at(i)) {
            int row = -1;
            do
                row = int(order.indexOf(song, row + 1));
            while (taken.contains(row));
            taken.append(row);
            expectedIDs.append(rowIDs.at(row));
            expectedByRow[row] = i;
        }
        QCOMPARE(group->playlistIDs(), expectedIDs);
        QCOMPARE(group->playlistID(), expectedIDs.first());
        QCOMPARE(group->mediaID(), songs.at(groups.at(i).first()));
    }
    // Looked up by the rows' positions in the input and by their ids.
    QCOMPARE(builder->groupIndexByRow(), expectedByRow);
    QCOMPARE(groupIndexes(builder, int(order.size())), expectedByRow);
    for (int row = 0; row < order.size(); ++row) {
        QCOMPARE(builder->groupItemForPlayListIndex(row),
                 builder->groupItem(expectedByRow.at(row)));
        QCOMPARE(builder->groupIndexForPlayListID(rowIDs.at(row)), expectedByRow.at(row));
    }
    QCOMPARE(builder->model()->rowCount(), groups.size());

    // Off again: a group for every run of one key along the rows.
    int runs = 1;
    for (int row = 1; row < order.size(); ++row)
        runs += expectedByRow.at(row) != expectedByRow.at(row - 1) ? 1 : 0;
    builder->setWholeGroups(false);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(builder->groupCount(), runs);
}

void TestPlayListAspectAlbumGroupBuilder::wholeGroupsInTheStatementsOrder_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("sparse");

    for (int mode = 1; mode <= 4; ++mode) {
        const QByteArray name = QMetaEnum::fromType<Builder::GroupingMode>().valueToKey(mode);
        QTest::newRow(name.constData()) << mode << false;
    }
    // Media ids too far apart for a scan: the rows are sorted by the join.
    QTest::newRow("ids far apart, album artist and album") << 1 << true;
    QTest::newRow("ids far apart, folder") << 3 << true;
}

namespace {

// The statements a connection runs, as written.
int collectStatement(unsigned type, void *context, void *, void *sql)
{
    if (type == SQLITE_TRACE_STMT)
        static_cast<QStringList *>(context)->append(QString::fromUtf8(static_cast<char *>(sql)));
    return 0;
}

} // namespace

// Whole groups sort every row by the mode's fields. Whichever way the builder
// reads them, the rows, groups and their order are those of one statement
// that sorts the joined rows in SQLite, whatever the values: NULLs, empty
// texts, numbers, numbers stored as text, blobs, case and accents (texts
// that the language holds equal and texts of the same bytes), equal values, a
// song on two rows and a row without media.
void TestPlayListAspectAlbumGroupBuilder::wholeGroupsInTheStatementsOrder()
{
    QFETCH(int, mode);
    QFETCH(bool, sparse);

    // Folder, album artist, album, disc, track; the file name is the last
    // part of the path. Text values go into the columns as they are: the
    // columns' affinity makes "2" a number in disc and track.
    const QVariant null;
    const QList<QVariantList> songs{
        { "f1/a.song", "Beta", "Album", 1, 1 },
        { "f1/b.song", "beta", "Album", 1, 2 },
        { "F1/c.song", "B\u00e9ta", "Album", 1, 1 },
        { "f1/d.song", null, "Album", 1, 3 },
        { "f2/e.song", "", "Album", 1, 3 },
        { "f2/f.song", "10", "9", "2", 1.5 },
        { "f2/g.song", "9", "10", 2, 1 },
        { "\u00e9/h.song", "Beta", "Album", 1.5, "x" },
        { "\u00e9/a.song", "Beta", "Album", 1, 1 },
        { "f10/i.song", QByteArray("\0B", 2), "Album", null, null },
        { "f9/j.song", "Beta", "", 0, -1 },
        { "f9/k.song", "Beta", null, 1, 2 },
        { "f9/a.song", "Beta", "album", 1, 1 },
        { "f9/l.song", "z", "\u00c4lbum", QByteArray("2"), 1 },
        { "f9/m.song", "Z", "Album", 1, 9007199254740993LL },
        { "f9/n.song", "Beta", "Album", 1, 9007199254740992.5 },
    };
    MediaIDList ids;
    for (const QVariantList &song : songs) {
        const int id = library_->addSong(song.at(0).toString(), {});
        QVERIFY(id > 0);
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("UPDATE media SET albumartist = ?1, album = ?2, "
                                                "disc = ?3, track = ?4 WHERE media_id = ?5;"),
                                 { song.at(1), song.at(2), song.at(3), song.at(4), id }),
                 SQLITE_OK);
        ids.append(id);
    }
    // The values are of every kind that the sort tells apart.
    const auto kinds = [this](const char *column) {
        QStringList names;
        for (const QVariant &name :
             SqliteTest::column(db(),
                                QStringLiteral("SELECT DISTINCT typeof(%1) FROM media ORDER BY 1;")
                                        .arg(QLatin1String(column))))
            names.append(name.toString());
        return names;
    };
    QCOMPARE(kinds("albumartist"), QStringList({ "blob", "null", "text" }));
    QCOMPARE(kinds("disc"), QStringList({ "blob", "integer", "null", "real" }));
    QCOMPARE(kinds("track"), QStringList({ "integer", "null", "real", "text" }));
    // A folder whose row is gone.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET location_id = 9999 "
                                            "WHERE media_id = ?1;"),
                             { ids.at(11) }),
             SQLITE_OK);
    if (sparse) {
        const int far = library_->addSong(QStringLiteral("far/far.song"), album("Far", "Far", "1"));
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("UPDATE media SET media_id = 1000000 "
                                                "WHERE media_id = ?1;"),
                                 { far }),
                 SQLITE_OK);
        ids.append(1000000);
    }
    // The rows in no order of their fields, one song twice, one row whose
    // media is gone.
    const int missing = 99990;
    MediaIDList rows;
    for (qsizetype i = 0; i < ids.size(); ++i)
        rows.append(ids.at((i * 7 + 3) % ids.size()));
    rows.insert(3, ids.at(5));
    rows.insert(8, missing);
    PlayList *playList = makePlayList(rows);
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE \"%1\" SET media_id = ?1 WHERE media_id = ?2;")
                                     .arg(playList->identifier()),
                             { ids.last() + 1, missing }),
             SQLITE_OK);

    // What the one statement makes of the rows.
    const QString key = Builder::groupKeyExpression(mode);
    const QList<QVariantList> sorted = SqliteTest::rows(
            db(),
            QStringLiteral("SELECT input.playlist_id, input.media_id, %1, media.media_id IS NULL, "
                           "row_number() OVER (ORDER BY input.rowid) - 1 AS position "
                           "FROM \"%2\" AS input LEFT JOIN media ON media.media_id = "
                           "input.media_id %3 ORDER BY media.media_id IS NULL, "
                           "coalesce(%1, '') <> '', %4, position;")
                    .arg(key, playList->identifier(),
                         mode == Builder::GroupByLocationDirPath
                                 ? QStringLiteral("LEFT JOIN media_location ON "
                                                  "media_location.location_id = media.location_id")
                                 : QString(),
                         Builder::groupOrderTerms(mode)));
    QCOMPARE(sorted.size(), rows.size());
    QList<QList<int>> expectedGroups;
    QList<int> expectedMedia;
    QList<int> expectedByRow(rows.size(), -1);
    QString lastKey;
    for (const QVariantList &row : sorted) {
        if (row.at(3).toInt() != 0)
            continue;
        const QString rowKey = row.at(2).toString();
        if (expectedGroups.isEmpty() || rowKey != lastKey) {
            expectedGroups.append(QList<int>());
            expectedMedia.append(row.at(1).toInt());
            lastKey = rowKey;
        }
        expectedGroups.last().append(row.at(0).toInt());
        expectedByRow[row.at(4).toInt()] = int(expectedGroups.size()) - 1;
    }

    QStringList statements;
    sqlite3_trace_v2(db(), SQLITE_TRACE_STMT, collectStatement, &statements);
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    builder->setWholeGroups(true);
    builder->setGroupingMode(Builder::GroupingMode(mode));
    aspect->update();
    sqlite3_trace_v2(db(), 0, nullptr, nullptr);

    // The keys were read by a scan of the media table unless the ids lie
    // too far apart.
    const bool joined = statements.filter(QStringLiteral("row_number()")).size() > 0;
    const bool scanned = statements.filter(QStringLiteral("BETWEEN")).size() > 0;
    QCOMPARE(joined, sparse);
    QCOMPARE(scanned, !sparse);

    QCOMPARE(groupPlayListIDs(builder), expectedGroups);
    for (int i = 0; i < builder->groupCount(); ++i)
        QCOMPARE(builder->groupItem(i)->mediaID(), expectedMedia.at(i));
    QCOMPARE(builder->groupIndexByRow(), expectedByRow);
    QCOMPARE(groupIndexes(builder, int(rows.size())), expectedByRow);
}

void TestPlayListAspectAlbumGroupBuilder::wholeGroupsInTheLanguagesOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("sparse");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");

    // The groups as "album artist / album" of their first song. In the order of the bytes every
    // name with an accent would come after "Zebra". In English (and German, and in "C", which names
    // no language) accents and case stand beside their base letter, the plain letter first; "Ärzte"
    // and "ärzte", equal to the language, stay apart in the order of their bytes, so that the
    // albums of the two do not mix. Swedish puts ä and ö after z and counts ü as y.
    const QStringList englishByArtist{ "Ärzte / Über den Rhein", "Ärzte / Unten",
                                       "ärzte / Abend",          "Eric / Bleu",
                                       "Éric / Rue de l'Été",    "Öresund / Bro",
                                       "Oslo / Fjord",           "Zebra / Bro",
                                       "Zebra / Zebra" };
    const QStringList swedishByArtist{
        "Eric / Bleu",   "Éric / Rue de l'Été",    "Oslo / Fjord",  "Zebra / Bro",  "Zebra / Zebra",
        "Ärzte / Unten", "Ärzte / Über den Rhein", "ärzte / Abend", "Öresund / Bro"
    };
    const QStringList englishByAlbumArtist{
        "Ärzte / Über den Rhein", "ärzte / Abend", "Eric / Bleu", "Éric / Rue de l'Été",
        "Öresund / Bro",          "Oslo / Fjord",  "Zebra / Bro"
    };
    const QStringList swedishByAlbumArtist{ "Eric / Bleu",  "Éric / Rue de l'Été", "Oslo / Fjord",
                                            "Zebra / Bro",  "Ärzte / Unten",       "ärzte / Abend",
                                            "Öresund / Bro" };
    // "Bro" is one group of two album artists, led by the first of them.
    const QStringList englishByAlbum{ "ärzte / Abend",       "Eric / Bleu",
                                      "Öresund / Bro",       "Oslo / Fjord",
                                      "Éric / Rue de l'Été", "Ärzte / Über den Rhein",
                                      "Ärzte / Unten",       "Zebra / Zebra" };
    const QStringList swedishByAlbum{
        "ärzte / Abend",          "Eric / Bleu",         "Zebra / Bro",
        "Oslo / Fjord",           "Éric / Rue de l'Été", "Ärzte / Unten",
        "Ärzte / Über den Rhein", "Zebra / Zebra"
    };

    const struct
    {
        const char *name;
        const char *locale;
        const QStringList &byArtist;
        const QStringList &byAlbumArtist;
        const QStringList &byAlbum;
    } languages[] = {
        { "C", "C", englishByArtist, englishByAlbumArtist, englishByAlbum },
        { "German", "de_DE", englishByArtist, englishByAlbumArtist, englishByAlbum },
        { "Swedish", "sv_SE", swedishByArtist, swedishByAlbumArtist, swedishByAlbum },
    };
    for (const auto &language : languages) {
        // Read by a scan of the media table, and, with one media id far from
        // the others, sorted by the join.
        for (const bool sparse : { false, true }) {
            const auto row = [&](const char *mode) -> QTestData & {
                return QTest::addRow("%s, %s, %s", language.name, mode,
                                     sparse ? "joined" : "scanned")
                        << QString::fromLatin1(language.locale) << sparse;
            };
            row("album artist and album")
                    << int(Builder::GroupByAlbumArtistAndAlbum) << language.byArtist;
            row("album artist") << int(Builder::GroupByAlbumArtist) << language.byAlbumArtist;
            row("album") << int(Builder::GroupByAlbum) << language.byAlbum;
        }
    }
}

// Whole groups come in the order in which the browser lists album artists
// and albums: the language's, whichever way the builder reads the rows.
void TestPlayListAspectAlbumGroupBuilder::wholeGroupsInTheLanguagesOrder()
{
    QFETCH(QString, locale);
    QFETCH(bool, sparse);
    QFETCH(int, mode);
    QFETCH(QStringList, expected);

    // The connection takes the language when the library opens.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    dropLibrary();
    QVERIFY(makeLibrary());
    // File, album artist, album.
    const QList<QStringList> songs{
        { "z.song", "Zebra", "Zebra" },
        { "b.song", "Zebra", "Bro" },
        { "u1.song", "Ärzte", "Über den Rhein" },
        { "u2.song", "Ärzte", "Über den Rhein" },
        { "u.song", "Ärzte", "Unten" },
        { "a.song", "ärzte", "Abend" },
        { "e.song", "Eric", "Bleu" },
        { "r.song", "Éric", "Rue de l'Été" },
        { "o.song", "Öresund", "Bro" },
        { "f.song", "Oslo", "Fjord" },
    };
    MediaIDList ids;
    for (const QStringList &song : songs) {
        const int id = library_->addSong(song.at(0), album(song.at(1), song.at(2), "1"));
        QVERIFY(id > 0);
        ids.prepend(id);
    }
    if (sparse) {
        QCOMPARE(SqliteTest::run(db(),
                                 QStringLiteral("UPDATE media SET media_id = 1000000 "
                                                "WHERE media_id = ?1;"),
                                 { ids.last() }),
                 SQLITE_OK);
        ids.last() = 1000000;
    }

    // As the program's view has them: the browser and the grid.
    PlayList *playList = makePlayList(ids);
    auto *aspect = new PlayListAspect(playList, QStringLiteral("aspect"));
    auto *browser = qobject_cast<PlayListAspectOverviewFilter *>(
            aspect->appendExtension(QStringLiteral("OverviewFilter")));
    auto *builder =
            qobject_cast<Builder *>(aspect->appendExtension(QStringLiteral("AlbumGroupBuilder")));
    QVERIFY(browser && builder);
    QStringList statements;
    sqlite3_trace_v2(db(), SQLITE_TRACE_STMT, collectStatement, &statements);
    builder->setWholeGroups(true);
    builder->setGroupingMode(Builder::GroupingMode(mode));
    aspect->update();
    sqlite3_trace_v2(db(), 0, nullptr, nullptr);
    QCOMPARE(statements.filter(QStringLiteral("media.media_id BETWEEN")).isEmpty(), sparse);
    QCOMPARE(statements.filter(QStringLiteral("row_number() OVER")).isEmpty(), !sparse);

    QStringList groups;
    QStringList groupValues;
    for (int i = 0; i < builder->groupCount(); ++i) {
        const GroupItem *group = builder->groupItem(i);
        const QString value = mode == Builder::GroupByAlbum ? group->album() : group->albumArtist();
        groups.append(group->albumArtist() + QStringLiteral(" / ") + group->album());
        if (!groupValues.contains(value))
            groupValues.append(value);
    }
    QCOMPARE(groups, expected);

    // The values of the groups in the order the browser shows them.
    QStringList shown;
    const QAbstractListModel *list =
            mode == Builder::GroupByAlbum ? browser->albumListModel() : browser->artistListModel();
    for (int row = 1; row < list->rowCount(); ++row)
        shown.append(
                list->index(row, 0).data(PlayListAspectOverviewModel::DisplayNameRole).toString());
    QCOMPARE(groupValues, shown);
}

void TestPlayListAspectAlbumGroupBuilder::groupsFollowTheRowsNotTheMediaIDs()
{
    // The playlist's table has an index on media_id, over which SQLite would
    // rather scan: the rows would come by media id and the groups would no
    // longer match the rows they are looked up by.
    const int late = library_->addSong(QStringLiteral("late.song"), album("X", "Late", "1"));
    const int early1 = library_->addSong(QStringLiteral("e1.song"), album("X", "Early", "1"));
    const int early2 = library_->addSong(QStringLiteral("e2.song"), album("X", "Early", "1"));
    PlayList *playList = makePlayList({ early2, late, early1 });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();

    QCOMPARE(builder->groupCount(), 3);
    QCOMPARE(groupIndexes(builder, 3), QList<int>({ 0, 1, 2 }));
    QCOMPARE(builder->groupItem(0)->mediaID(), early2);
    QCOMPARE(builder->groupItem(1)->mediaID(), late);
    QCOMPARE(builder->groupItem(2)->mediaID(), early1);
}

void TestPlayListAspectAlbumGroupBuilder::tableNameThatIsNoPlainWord()
{
    // The name of the input table reaches the SQL text only as a quoted
    // identifier.
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs, QStringLiteral("a \"b\"; DROP TABLE media; --"));
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    QCOMPARE(groupIndexes(builder, 6), QList<int>({ 0, 0, 1, 2, 3, 4 }));
    QVERIFY(SqliteTest::tableExists(db(), QStringLiteral("media")));
}

void TestPlayListAspectAlbumGroupBuilder::groupFacts()
{
    const int first = library_->addSong(QStringLiteral("The Band/Live/01.song"),
                                        { { "ALBUMARTIST", "The Band" },
                                          { "ARTIST", "Singer" },
                                          { "ALBUM", "Live (Deluxe)" },
                                          { "DISC", "2" },
                                          { "DATE", "2004-05-01" } });
    const int second =
            library_->addSong(QStringLiteral("The Band/Live/02.song"),
                              { { "ALBUMARTIST", "The Band" }, { "ALBUM", "Live (Deluxe)" } });
    PlayList *playList = makePlayList({ first, second });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    QCOMPARE(builder->groupCount(), 2);

    GroupItem *group = builder->groupItem(0);
    QCOMPARE(group->album(), QStringLiteral("Live (Deluxe)"));
    QCOMPARE(group->albumArtist(), QStringLiteral("The Band"));
    QCOMPARE(group->locationFileName(), QStringLiteral("01.song"));
    QCOMPARE(group->locationDirPath(), library_->path(QStringLiteral("The Band/Live/")));
    QCOMPARE(group->year(), 2004);
    QCOMPARE(group->disc(), 2);
    QCOMPARE(group->mediaID(), first);
    // Artist and album simplified, bracketed parts gone.
    QCOMPARE(group->urlKey(), QStringLiteral("The Band/Live/%1").arg(first));
    QCOMPARE(group->urlKey(), CoverArtProvider::urlKey("The Band", "Live (Deluxe)", first));

    // The same through the interface's properties.
    QCOMPARE(group->property("album").toString(), QStringLiteral("Live (Deluxe)"));
    QCOMPARE(group->property("albumArtist").toString(), QStringLiteral("The Band"));
    QCOMPARE(group->property("locationFileName").toString(), QStringLiteral("01.song"));
    QCOMPARE(group->property("year").toInt(), 2004);
    QCOMPARE(group->property("disc").toInt(), 2);
    QCOMPARE(group->property("index").toInt(), 0);
    QCOMPARE(group->property("playlistID").toInt(), playListIDs(playList).at(0));
    QCOMPARE(group->property("mediaID").toInt(), first);
    QCOMPARE(group->property("urlKey").toString(), group->urlKey());

    // No disc and no date: both read as 0, and the missing disc alone makes
    // another group.
    GroupItem *other = builder->groupItem(1);
    QCOMPARE(other->disc(), 0);
    QCOMPARE(other->year(), 0);
    QCOMPARE(other->index(), 1);
}

void TestPlayListAspectAlbumGroupBuilder::urlKeyIsKeptOnceBuilt()
{
    const int song = library_->addSong(QStringLiteral("s.song"), album("Artist", "Album", "1"));
    PlayList *playList = makePlayList({ song });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();

    GroupItem *group = builder->groupItem(0);
    const QString key = group->urlKey();
    QCOMPARE(key, QStringLiteral("Artist/Album/%1").arg(song));

    const QString extension = CoverArtProvider::urlKeyExtension();
    CoverArtProvider::setUrlKeyExtension(QStringLiteral("?v=2"));
    QCOMPARE(group->urlKey(), key);
    // The next run's groups are new and build their keys anew.
    aspect->update();
    QCOMPARE(builder->groupItem(0)->urlKey(), QStringLiteral("Artist/Album/%1?v=2").arg(song));
    CoverArtProvider::setUrlKeyExtension(extension);
}

void TestPlayListAspectAlbumGroupBuilder::compilationsAndEmptyTags()
{
    // Songs of a compilation folder without album artist share the album
    // artist "Various Artists"; elsewhere the artist stands in for it.
    const int hit1 = library_->addSong(QStringLiteral("Compilation Hits/1.song"),
                                       { { "ARTIST", "Ann" }, { "ALBUM", "Hits" } });
    const int hit2 = library_->addSong(QStringLiteral("Compilation Hits/2.song"),
                                       { { "ARTIST", "Bob" }, { "ALBUM", "Hits" } });
    const int mix1 = library_->addSong(QStringLiteral("Mixes/1.song"),
                                       { { "ARTIST", "Ann" }, { "ALBUM", "Mix" } });
    const int mix2 = library_->addSong(QStringLiteral("Mixes/2.song"),
                                       { { "ARTIST", "Bob" }, { "ALBUM", "Mix" } });
    const int bare1 = library_->addSong(QStringLiteral("Bare/1.song"), {});
    const int bare2 = library_->addSong(QStringLiteral("Bare/2.song"), {});
    PlayList *playList = makePlayList({ hit1, hit2, mix1, mix2, bare1, bare2 });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();

    QCOMPARE(groupIndexes(builder, 6), QList<int>({ 0, 0, 1, 2, 3, 3 }));
    QCOMPARE(builder->groupItem(0)->albumArtist(), QStringLiteral("Various Artists"));
    QCOMPARE(builder->groupItem(0)->album(), QStringLiteral("Hits"));
    QCOMPARE(builder->groupItem(1)->albumArtist(), QStringLiteral("Ann"));
    QCOMPARE(builder->groupItem(2)->albumArtist(), QStringLiteral("Bob"));

    // Songs without tags group by their folder; their group shows nothing.
    GroupItem *bare = builder->groupItem(3);
    QCOMPARE(bare->album(), QString());
    QCOMPARE(bare->albumArtist(), QString());
    QCOMPARE(bare->disc(), 0);
    QCOMPARE(bare->urlKey(), QStringLiteral("//%1").arg(bare1));
    QCOMPARE(bare->playlistIDs().size(), 2);
}

void TestPlayListAspectAlbumGroupBuilder::nullAndEmptyKeysAreOneKey()
{
    const int one = library_->addSong(QStringLiteral("1.song"), album("A", "One", "1"));
    const int two = library_->addSong(QStringLiteral("2.song"), album("A", "Two", "1"));
    const int three = library_->addSong(QStringLiteral("3.song"), album("", "Three", "1"));
    const int four = library_->addSong(QStringLiteral("4.song"), album("A", "Four", "1"));
    // A NULL part makes the whole key NULL, which reads as empty text.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET albumartist = NULL "
                                            "WHERE media_id IN (?1, ?2);"),
                             { one, two }),
             SQLITE_OK);
    PlayList *playList = makePlayList({ one, two, three, four });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    // Different albums, and yet one group for the two NULL keys.
    QCOMPARE(groupIndexes(builder, 4), QList<int>({ 0, 0, 1, 2 }));

    // By album artist: NULL, NULL and "" are all the same key.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET albumartist = '' "
                                            "WHERE media_id = ?1;"),
                             { three }),
             SQLITE_OK);
    builder->setGroupingMode(Builder::GroupByAlbumArtist);
    QCOMPARE(groupIndexes(builder, 4), QList<int>({ 0, 0, 0, 1 }));

    // Whole groups: the empty keys, apart in the rows, are one group, first.
    PlayList *apart = makePlayList({ one, four, three, two }, QStringLiteral("apart"));
    PlayListAspect *apartAspect = makeAspect(apart, { QString() });
    Builder *whole = builderAt(apartAspect, 1);
    whole->setWholeGroups(true);
    apartAspect->update();
    QCOMPARE(groupIndexes(whole, 4), QList<int>({ 0, 2, 1, 0 }));
    whole->setGroupingMode(Builder::GroupByAlbumArtist);
    QCOMPARE(groupIndexes(whole, 4), QList<int>({ 0, 1, 0, 0 }));
}

void TestPlayListAspectAlbumGroupBuilder::rowWithoutMediaHasNoGroup_data()
{
    QTest::addColumn<QVariant>("missing");

    // Far from the media ids of the other rows, next to them, and no number:
    // the keys are read in a different way for each.
    QTest::newRow("id beyond the library") << QVariant(99999);
    QTest::newRow("id next to the others") << QVariant(-1);
    QTest::newRow("no number") << QVariant(QStringLiteral("x"));
}

void TestPlayListAspectAlbumGroupBuilder::rowWithoutMediaHasNoGroup()
{
    QFETCH(QVariant, missing);
    const int a = library_->addSong(QStringLiteral("a.song"), album("X", "A", "1"));
    const int b = library_->addSong(QStringLiteral("b.song"), album("X", "A", "1"));
    const int c = library_->addSong(QStringLiteral("c.song"), album("X", "C", "1"));
    // -1 stands for the id after the last media.
    if (missing == QVariant(-1))
        missing = c + 1;
    PlayList *playList = makePlayList({ a, 99999, b, c });
    QCOMPARE(SqliteTest::run(
                     db(),
                     QStringLiteral("UPDATE \"%1\" SET media_id = ?1 WHERE media_id = 99999;")
                             .arg(playList->identifier()),
                     { missing }),
             SQLITE_OK);
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();

    const QList<int> ids = playListIDs(playList);
    QCOMPARE(builder->groupCount(), 2);
    // The rows after the missing one keep the positions of the input.
    QCOMPARE(builder->groupIndexByRow(), QList<int>({ 0, -1, 0, 1 }));
    QCOMPARE(groupIndexes(builder, 4), QList<int>({ 0, -1, 0, 1 }));
    QVERIFY(builder->groupItemForPlayListIndex(1) == nullptr);
    QCOMPARE(builder->groupItem(0)->playlistIDs(), QList<int>({ ids.at(0), ids.at(2) }));
    QCOMPARE(builder->groupItem(1)->playlistIDs(), QList<int>({ ids.at(3) }));
    // The missing row's id is in no group, which answers like any unknown id.
    QCOMPARE(builder->groupIndexForPlayListID(ids.at(1)), 0);
}

void TestPlayListAspectAlbumGroupBuilder::lookupsOutsideTheGroups()
{
    const int a = library_->addSong(QStringLiteral("a.song"), album("X", "A", "1"));
    const int b = library_->addSong(QStringLiteral("b.song"), album("X", "B", "1"));
    PlayList *playList = makePlayList({ a, b });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    QCOMPARE(builder->groupCount(), 2);

    QCOMPARE(builder->groupIndexForPlayListIndex(-1), -1);
    QCOMPARE(builder->groupIndexForPlayListIndex(2), -1);
    QVERIFY(builder->groupItemForPlayListIndex(-1) == nullptr);
    QVERIFY(builder->groupItemForPlayListIndex(2) == nullptr);
    QVERIFY(builder->groupItem(-1) == nullptr);
    QVERIFY(builder->groupItem(2) == nullptr);
    // An id that no row has gives the first group.
    QCOMPARE(builder->groupIndexForPlayListID(424242), 0);
    QCOMPARE(builder->groupItemForPlayListID(424242), builder->groupItem(0));

    // Without groups there is no first group either.
    playList->clear();
    QCOMPARE(builder->groupCount(), 0);
    QCOMPARE(builder->groupIndexForPlayListID(424242), 0);
    QVERIFY(builder->groupItemForPlayListID(424242) == nullptr);
    QVERIFY(builder->groupItem(0) == nullptr);
}

void TestPlayListAspectAlbumGroupBuilder::selectedItemIndex()
{
    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(makePlayList(songs), { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    QCOMPARE(builder->groupCount(), 5);
    QSignalSpy changed(builder, &Builder::selectedItemIndexChanged);

    builder->setSelectedItemIndex(3);
    QCOMPARE(builder->selectedItemIndex(), 3);
    QCOMPARE(changed.count(), 1);
    // The same index, a negative one and one past the groups change nothing.
    builder->setSelectedItemIndex(3);
    builder->setSelectedItemIndex(-1);
    builder->setSelectedItemIndex(5);
    QCOMPARE(builder->selectedItemIndex(), 3);
    QCOMPARE(changed.count(), 1);
    QVERIFY(builder->setProperty("selectedItemIndex", 4));
    QCOMPARE(builder->property("selectedItemIndex").toInt(), 4);
    QCOMPARE(changed.count(), 2);

    // A run keeps the index and announces it again.
    aspect->update();
    QCOMPARE(builder->selectedItemIndex(), 4);
    QCOMPARE(changed.count(), 3);
}

void TestPlayListAspectAlbumGroupBuilder::setGroupingModeSignals_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("another mode") << int(Builder::GroupByAlbum)
                                  << QStringList{ "groupsChanged", "updateView",
                                                  "selectedItemIndexChanged",
                                                  "groupingModeChanged" };
    QTest::newRow("disabled") << int(Builder::GroupingDisabled)
                              << QStringList{ "updateView", "selectedItemIndexChanged",
                                              "groupingModeChanged" };
}

void TestPlayListAspectAlbumGroupBuilder::setGroupingModeSignals()
{
    QFETCH(int, mode);
    QFETCH(QStringList, expected);

    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(makePlayList(songs), { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    SignalLog log(builder);
    QSignalSpy announced(builder, &PlayListAspectExtension::stateChangeAboutToStart);

    builder->setGroupingMode(Builder::GroupingMode(mode));
    QCOMPARE(log.names, expected);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(int(builder->groupingMode()), mode);
    QCOMPARE(builder->property("groupingMode").toInt(), mode);
    QCOMPARE(builder->isActive(), mode != Builder::GroupingDisabled);
}

void TestPlayListAspectAlbumGroupBuilder::setGroupingModeUnchanged()
{
    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(makePlayList(songs), { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    SignalLog log(builder);
    QSignalSpy announced(builder, &PlayListAspectExtension::stateChangeAboutToStart);

    builder->setGroupingMode(Builder::GroupByAlbumArtistAndAlbum);
    QVERIFY(builder->setProperty("groupingMode", int(Builder::GroupByAlbumArtistAndAlbum)));
    QCOMPARE(log.names, QStringList());
    QCOMPARE(announced.count(), 0);

    // Written through the property, a new mode runs like the setter.
    QVERIFY(builder->setProperty("groupingMode", int(Builder::GroupByLocationDirPath)));
    QCOMPARE(builder->groupingMode(), Builder::GroupByLocationDirPath);
    QCOMPARE(builder->groupCount(), 3);
}

void TestPlayListAspectAlbumGroupBuilder::disabledBuilderKeepsItsGroups()
{
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    const QList<GroupItem *> groups = groupsOf(builder);
    QCOMPARE(groups.size(), 5);

    builder->setGroupingMode(Builder::GroupingDisabled);
    QVERIFY(!builder->isActive());
    QCOMPARE(groupsOf(builder), groups);
    // Its execute does nothing: later changes of the rows pass it by.
    playList->appendMediaIDs(MediaIDList{ songs.first() });
    QCOMPARE(groupsOf(builder), groups);
    QCOMPARE(builder->groupIndexByRow().size(), 6);

    // Enabled again, it groups the rows as they are now.
    builder->setGroupingMode(Builder::GroupByAlbumArtist);
    QCOMPARE(groupIndexes(builder, 7), QList<int>({ 0, 0, 0, 0, 1, 1, 2 }));
}

void TestPlayListAspectAlbumGroupBuilder::registerUser()
{
    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(makePlayList(songs), { QString(), QString() });
    Builder *builder = builderAt(aspect, 1);
    Builder *after = builderAt(aspect, 2);
    aspect->update();
    int first = 0;
    int second = 0;

    // On an active builder only the user is noted, once.
    SignalLog log(builder);
    QSignalSpy afterGroups(after, &Builder::groupsChanged);
    builder->registerUser(&first);
    builder->registerUser(&first);
    QCOMPARE(builder->userCount(), 1);
    QCOMPARE(log.names, QStringList());
    QCOMPARE(afterGroups.count(), 0);
    builder->registerUser(&second);
    QCOMPARE(builder->userCount(), 2);
    builder->unregisterUser(&first);
    builder->unregisterUser(&first);
    QCOMPARE(builder->userCount(), 1);

    // On a disabled one the chain runs from it: it executes nothing itself,
    // the links after it do, and every view from it on is updated.
    builder->setGroupingMode(Builder::GroupingDisabled);
    log.names.clear();
    afterGroups.clear();
    QSignalSpy announcedAfter(after, &PlayListAspectExtension::stateChangeAboutToStart);
    builder->registerUser(&first);
    QCOMPARE(builder->userCount(), 2);
    QCOMPARE(log.names, QStringList({ "updateView", "selectedItemIndexChanged" }));
    QCOMPARE(announcedAfter.count(), 1);
    QCOMPARE(afterGroups.count(), 1);
    QVERIFY(!builder->isActive());
}

void TestPlayListAspectAlbumGroupBuilder::secondBuilderTakesOverGroups()
{
    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(
            makePlayList(songs), { QStringLiteral("_coverart"), QStringLiteral("_playlist") });
    Builder *coverArt = builderAt(aspect, 1);
    Builder *rows = builderAt(aspect, 2);
    aspect->update();

    QCOMPARE(coverArt->groupCount(), 5);
    QVERIFY(coverArt->ownsGroups());
    QVERIFY(!rows->ownsGroups());
    QCOMPARE(groupsOf(rows), groupsOf(coverArt));
    QCOMPARE(rows->groupIndexByRow(), coverArt->groupIndexByRow());
    for (GroupItem *group : groupsOf(rows))
        QCOMPARE(group->parent(), coverArt);

    // Another mode: groups of its own; the first builder is not run again.
    QSignalSpy coverArtGroups(coverArt, &Builder::groupsChanged);
    rows->setGroupingMode(Builder::GroupByAlbumArtist);
    QCOMPARE(coverArtGroups.count(), 0);
    QVERIFY(rows->ownsGroups());
    QCOMPARE(rows->groupCount(), 2);
    QCOMPARE(coverArt->groupCount(), 5);
    QCOMPARE(rows->groupItem(0)->parent(), rows);
    QPointer<GroupItem> ownGroup = rows->groupItem(0);

    // The same mode again: its own groups go, the first builder's are taken.
    rows->setGroupingMode(Builder::GroupByAlbumArtistAndAlbum);
    QVERIFY(ownGroup.isNull());
    QVERIFY(!rows->ownsGroups());
    QCOMPARE(groupsOf(rows), groupsOf(coverArt));

    // A new run of both: new groups, still shared.
    const QList<GroupItem *> before = groupsOf(coverArt);
    QPointer<GroupItem> old = before.first();
    aspect->update();
    QVERIFY(old.isNull());
    QCOMPARE(groupsOf(rows), groupsOf(coverArt));
    QCOMPARE(rows->groupItem(0)->index(), 0);

    // Whole groups in the first builder only: the second keeps its runs.
    coverArt->setWholeGroups(true);
    QVERIFY(coverArt->ownsGroups());
    QVERIFY(rows->ownsGroups());
    QCOMPARE(rows->groupItem(0)->parent(), rows);
    QCOMPARE(coverArt->groupItem(0)->parent(), coverArt);
}

void TestPlayListAspectAlbumGroupBuilder::groupsAreMadeWhenAskedFor()
{
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    PlayListAspect *aspect =
            makeAspect(playList, { QStringLiteral("_coverart"), QStringLiteral("_playlist") });
    Builder *coverArt = builderAt(aspect, 1);
    Builder *rows = builderAt(aspect, 2);
    aspect->update();
    const QList<int> ids = playListIDs(playList);
    QCOMPARE(coverArt->groupCount(), 5);
    QCOMPARE(coverArt->model()->rowCount(), 5);
    QCOMPARE(groupIndexes(rows, 6), QList<int>({ 0, 0, 1, 2, 3, 4 }));
    QCOMPARE(rows->groupIndexForPlayListID(ids.at(5)), 4);
    // Counted and looked up, but not one group shown yet.
    QCOMPARE(coverArt->findChildren<GroupItem *>().size(), 0);

    // The model shows the first group: it alone is made, with its facts and
    // both of its rows.
    QAbstractItemModel *model = coverArt->model();
    QCOMPARE(model->data(model->index(0, 0), PlayListAspectAlbumGroupModel::AlbumRole).toString(),
             QStringLiteral("Album One"));
    QCOMPARE(coverArt->findChildren<GroupItem *>().size(), 1);
    auto *first = qobject_cast<GroupItem *>(
            model->data(model->index(0, 0), PlayListAspectAlbumGroupModel::GroupItemRole)
                    .value<QObject *>());
    QVERIFY(first);
    QCOMPARE(coverArt->findChildren<GroupItem *>().size(), 1);
    QCOMPARE(first->index(), 0);
    QCOMPARE(first->albumArtist(), QStringLiteral("Artist One"));
    QCOMPARE(first->playlistIDs(), QList<int>({ ids.at(0), ids.at(1) }));
    QCOMPARE(first->mediaID(), songs.at(0));

    // Asked for through the builder that took the groups over: the same
    // group, and a group made there belongs to the first builder as well.
    QCOMPARE(rows->groupItemForPlayListIndex(1), first);
    GroupItem *fourth = rows->groupItemForPlayListID(ids.at(4));
    QVERIFY(fourth);
    QCOMPARE(fourth->parent(), coverArt);
    QCOMPARE(coverArt->groupItem(3), fourth);
    QCOMPARE(fourth->index(), 3);
    QCOMPARE(fourth->albumArtist(), QStringLiteral("Artist Two"));
    QCOMPARE(fourth->album(), QStringLiteral("Album Two"));
    QCOMPARE(fourth->playlistIDs(), QList<int>({ ids.at(4) }));
    QCOMPARE(coverArt->findChildren<GroupItem *>().size(), 2);
    QCOMPARE(rows->findChildren<GroupItem *>().size(), 0);
}

void TestPlayListAspectAlbumGroupBuilder::groupsMadeFollowChangesOfTheRows()
{
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    PlayListAspect *aspect =
            makeAspect(playList, { QStringLiteral("_coverart"), QStringLiteral("_playlist") });
    Builder *coverArt = builderAt(aspect, 1);
    Builder *rows = builderAt(aspect, 2);
    aspect->update();
    QPointer<GroupItem> shown = coverArt->groupItem(4);
    QCOMPARE(shown->playlistIDs(), QList<int>({ playListIDs(playList).at(5) }));
    QCOMPARE(rows->groupIndexForPlayListID(playListIDs(playList).at(5)), 4);

    // The last song again at the end, and the first song's album renamed:
    // the groups shown before are gone, and those made now show the rows as
    // they are.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET album = 'Renamed' "
                                            "WHERE media_id = ?1;"),
                             { songs.at(0) }),
             SQLITE_OK);
    playList->appendMediaIDs(MediaIDList{ songs.at(5) });
    const QList<int> ids = playListIDs(playList);
    QVERIFY(shown.isNull());
    QCOMPARE(coverArt->findChildren<GroupItem *>().size(), 0);
    QCOMPARE(groupIndexes(rows, 7), QList<int>({ 0, 1, 2, 3, 4, 5, 5 }));
    QCOMPARE(coverArt->groupCount(), 6);
    QCOMPARE(coverArt->groupItem(5)->playlistIDs(), QList<int>({ ids.at(5), ids.at(6) }));
    QCOMPARE(rows->groupIndexForPlayListID(ids.at(6)), 5);
    QCOMPARE(rows->groupIndexForPlayListID(ids.at(1)), 1);
    QCOMPARE(coverArt->groupItem(0)->playlistIDs(), QList<int>({ ids.at(0) }));
    QCOMPARE(coverArt->groupItem(1)->playlistIDs(), QList<int>({ ids.at(1) }));
    QCOMPARE(coverArt->model()->rowCount(), 6);
}

void TestPlayListAspectAlbumGroupBuilder::disabledBorrowerLetsGoOfGroups()
{
    // The track list asks the second builder for each row's group even
    // after it was disabled; the groups it took over are the first
    // builder's, which deletes them at its next run.
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    PlayListAspect *aspect =
            makeAspect(playList, { QStringLiteral("_coverart"), QStringLiteral("_playlist") });
    Builder *coverArt = builderAt(aspect, 1);
    Builder *rows = builderAt(aspect, 2);
    aspect->update();
    rows->setGroupingMode(Builder::GroupingDisabled);
    QCOMPARE(groupsOf(rows), groupsOf(coverArt));

    QSignalSpy reset(rows->model(), &QAbstractItemModel::modelReset);
    playList->appendMediaIDs(MediaIDList{ songs.first() });
    QCOMPARE(coverArt->groupCount(), 6);
    QCOMPARE(rows->groupCount(), 0);
    QVERIFY(rows->groupItem(0) == nullptr);
    QVERIFY(rows->groupItemForPlayListIndex(0) == nullptr);
    QCOMPARE(rows->groupIndexForPlayListIndex(0), -1);
    QVERIFY(rows->groupItemForPlayListID(playListIDs(playList).first()) == nullptr);
    QCOMPARE(rows->model()->rowCount(), 0);
    QCOMPARE(reset.count(), 1);

    // Enabled again, it takes over the new groups.
    rows->setGroupingMode(Builder::GroupByAlbumArtistAndAlbum);
    QCOMPARE(groupsOf(rows), groupsOf(coverArt));
    QCOMPARE(rows->groupCount(), 6);
}

void TestPlayListAspectAlbumGroupBuilder::lenderDeletedBeforeBorrower()
{
    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(
            makePlayList(songs), { QStringLiteral("_coverart"), QStringLiteral("_playlist") });
    Builder *coverArt = builderAt(aspect, 1);
    Builder *rows = builderAt(aspect, 2);
    aspect->update();
    QCOMPARE(rows->groupCount(), 5);

    aspect->removeExtension(coverArt);
    delete coverArt;
    QCOMPARE(rows->groupCount(), 0);
    QVERIFY(rows->groupItem(0) == nullptr);

    // Now first after the start link, it groups on its own.
    aspect->update();
    QVERIFY(rows->ownsGroups());
    QCOMPARE(rows->groupCount(), 5);
}

void TestPlayListAspectAlbumGroupBuilder::stateThroughSessionStates()
{
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    {
        PlayListAspect *aspect = makeAspect(playList, { QStringLiteral("_playlist") });
        Builder *builder = builderAt(aspect, 1);
        builder->setGroupingMode(Builder::GroupByLocationDirPath);
        builder->setSelectedItemIndex(2);
        aspect->saveToDatabase();
        delete aspect;
    }
    QCOMPARE(SqliteTest::column(db(),
                                QStringLiteral("SELECT state_value FROM session_states "
                                               "WHERE state_id = ?1 ORDER BY state_index;"),
                                { QStringLiteral("pl_aspect_albumgroupbuilder_playlist") }),
             QVariantList({ "selectedItemIndex:2", "groupingMode:3" }));

    PlayListAspect *aspect = makeAspect(playList, { QStringLiteral("_playlist") });
    Builder *builder = builderAt(aspect, 1);
    SignalLog log(builder);
    aspect->loadFromDatabase();
    QCOMPARE(builder->groupingMode(), Builder::GroupByLocationDirPath);
    QCOMPARE(builder->selectedItemIndex(), 2);
    QCOMPARE(builder->groupCount(), 3);
    // The load's run tells of the groups, but not of the mode.
    QCOMPARE(log.names, QStringList({ "groupsChanged", "updateView", "selectedItemIndexChanged" }));
}

void TestPlayListAspectAlbumGroupBuilder::loadState_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("groups");

    QTest::newRow("both") << QStringList{ "selectedItemIndex:1", "groupingMode:2" } << 1 << 2 << 2;
    QTest::newRow("index only") << QStringList{ "selectedItemIndex:3" } << 3 << 1 << 5;
    // Taken by position; the keys are not read.
    QTest::newRow("other keys") << QStringList{ "a:4", "b:3" } << 4 << 3 << 3;
    QTest::newRow("value with colons") << QStringList{ "x:1:2", "groupingMode:4" } << 0 << 4 << 3;
    QTest::newRow("not numbers") << QStringList{ "selectedItemIndex:one", "groupingMode:" } << 0
                                 << 0 << 0;
    QTest::newRow("no colon") << QStringList{ "7", "2" } << 0 << 0 << 0;
    // Nothing is checked against a range.
    QTest::newRow("beyond the groups")
            << QStringList{ "selectedItemIndex:40", "groupingMode:1" } << 40 << 1 << 5;
    QTest::newRow("unknown mode") << QStringList{ "selectedItemIndex:0", "groupingMode:12" } << 0
                                  << 12 << 3;
}

void TestPlayListAspectAlbumGroupBuilder::loadState()
{
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(int, mode);
    QFETCH(int, groups);

    const MediaIDList songs = sixSongs();
    PlayListAspect *aspect = makeAspect(makePlayList(songs), { QString() });
    Builder *builder = builderAt(aspect, 1);
    aspect->update();
    QCOMPARE(builder->groupCount(), 5);
    SignalLog log(builder);

    // The load is one state change of the link: announced and run at once.
    QSignalSpy announced(builder, &PlayListAspectExtension::stateChangeAboutToStart);
    builder->loadState(entries);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(builder->selectedItemIndex(), selected);
    QCOMPARE(int(builder->groupingMode()), mode);
    QVERIFY(!log.names.contains(QStringLiteral("groupingModeChanged")));
    if (mode == 0) {
        // Disabled: the groups of the last run stay.
        QCOMPARE(builder->groupCount(), 5);
    } else {
        QCOMPARE(builder->groupCount(), groups);
        QVERIFY(log.names.contains(QStringLiteral("groupsChanged")));
    }
    QStringList saved;
    builder->saveState(saved);
    QCOMPARE(saved,
             QStringList({ QStringLiteral("selectedItemIndex:%1").arg(selected),
                           QStringLiteral("groupingMode:%1").arg(mode) }));
}

void TestPlayListAspectAlbumGroupBuilder::modelRolesAndSurface()
{
    const int first = library_->addSong(
            QStringLiteral("Band/Record/01.song"),
            { { "ALBUMARTIST", "Band" }, { "ALBUM", "Record" }, { "DATE", "1999" } });
    const int second = library_->addSong(QStringLiteral("Band/Record/02.song"),
                                         { { "ALBUMARTIST", "Band" }, { "ALBUM", "Record" } });
    const int other = library_->addSong(QStringLiteral("Solo/Other/01.song"),
                                        { { "ALBUMARTIST", "Solo" }, { "ALBUM", "Other" } });
    PlayList *playList = makePlayList({ first, second, other });
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    QAbstractListModel *model = builder->model();
    aspect->update();

    QCOMPARE(builder->property("model").value<QObject *>(), model);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->property("count").toInt(), 2);
    QCOMPARE(static_cast<QAbstractItemModel *>(model)->columnCount(), 10);
    const QHash<int, QByteArray> roles = model->roleNames();
    QCOMPARE(roles.size(), 10);
    const QList<QByteArray> names{ "displayName",     "playListID",  "location", "locationFileName",
                                   "locationDirPath", "albumArtist", "album",    "year",
                                   "urlKey",          "groupItem" };
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(roles.value(Qt::UserRole + 1 + i), names.at(i));

    const QModelIndex row = model->index(0, 0);
    const auto value = [&](const char *role) { return model->data(row, roles.key(role)); };
    GroupItem *group = builder->groupItem(0);
    QCOMPARE(value("displayName").toString(), QStringLiteral("Record"));
    QCOMPARE(value("album").toString(), QStringLiteral("Record"));
    QCOMPARE(value("playListID").toInt(), playListIDs(playList).at(0));
    QCOMPARE(value("location").toString(), library_->path(QStringLiteral("Band/Record/01.song")));
    QCOMPARE(value("locationFileName").toString(), QStringLiteral("01.song"));
    QCOMPARE(value("locationDirPath").toString(), library_->path(QStringLiteral("Band/Record/")));
    QCOMPARE(value("albumArtist").toString(), QStringLiteral("Band"));
    QCOMPARE(value("year").toInt(), 1999);
    QCOMPARE(value("urlKey").toString(), QStringLiteral("Band/Record/%1").arg(first));
    QCOMPARE(value("groupItem").value<QObject *>(), group);
    QCOMPARE(model->data(model->index(1, 0), roles.key("albumArtist")).toString(),
             QStringLiteral("Solo"));

    // No display role, no other role, no row beyond the groups.
    QVERIFY(!model->data(row, Qt::DisplayRole).isValid());
    QVERIFY(!model->data(row, Qt::UserRole + 11).isValid());
    QVERIFY(!model->data(model->index(2, 0), roles.key("album")).isValid());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

    GroupItem *got = nullptr;
    QVERIFY(QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(GroupItem *, got), Q_ARG(int, 1)));
    QCOMPARE(got, builder->groupItem(1));
    QVERIFY(QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(GroupItem *, got), Q_ARG(int, 2)));
    QVERIFY(got == nullptr);

    // Sorting is the builder's business.
    model->sort(0, Qt::DescendingOrder);
    QCOMPARE(model->data(row, roles.key("album")).toString(), QStringLiteral("Record"));

    // The key by which a view matches tracks to groups is one name in every
    // mode, yet every mode change is told.
    QSignalSpy keyChanged(model, SIGNAL(groupKeyChanged()));
    QCOMPARE(model->property("groupKey").toString(), QStringLiteral("groupID"));
    builder->setGroupingMode(Builder::GroupByLocationDirPath);
    builder->setGroupingMode(Builder::GroupingDisabled);
    QCOMPARE(keyChanged.count(), 2);
    QCOMPARE(model->property("groupKey").toString(), QStringLiteral("groupID"));
}

void TestPlayListAspectAlbumGroupBuilder::modelFollowsRuns()
{
    const MediaIDList songs = sixSongs();
    PlayList *playList = makePlayList(songs);
    PlayListAspect *aspect = makeAspect(playList, { QString() });
    Builder *builder = builderAt(aspect, 1);
    QAbstractListModel *model = builder->model();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);

    aspect->update();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model->rowCount(), 5);
    builder->setGroupingMode(Builder::GroupByAlbumArtist);
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model->rowCount(), 2);
    playList->clear();
    QCOMPARE(reset.count(), 3);
    QCOMPARE(model->rowCount(), 0);
    // A selection change alone does not reset the list.
    playList->appendMediaIDs(songs);
    builder->setSelectedItemIndex(1);
    QCOMPARE(reset.count(), 4);
}

void TestPlayListAspectAlbumGroupBuilder::metaObjectSurface()
{
    const QMetaObject *meta = &Builder::staticMetaObject;
    const auto property = [meta](const char *name) {
        return meta->property(meta->indexOfProperty(name));
    };
    QVERIFY(property("model").isValid());
    QVERIFY(property("model").isConstant());
    QCOMPARE(property("model").metaType(), QMetaType::fromType<QObject *>());
    QVERIFY(property("groupingMode").isWritable());
    QVERIFY(property("groupingMode").isEnumType());
    QCOMPARE(property("groupingMode").notifySignal().name(), QByteArray("groupingModeChanged"));
    QVERIFY(!property("groupCount").isWritable());
    QCOMPARE(property("groupCount").notifySignal().name(), QByteArray("groupsChanged"));
    QVERIFY(property("selectedItemIndex").isWritable());
    QCOMPARE(property("selectedItemIndex").notifySignal().name(),
             QByteArray("selectedItemIndexChanged"));

    const QMetaEnum modes = meta->enumerator(meta->indexOfEnumerator("GroupingMode"));
    QCOMPARE(modes.keyCount(), 5);
    QCOMPARE(modes.keyToValue("GroupingDisabled"), 0);
    QCOMPARE(modes.keyToValue("GroupByAlbumArtistAndAlbum"), 1);
    QCOMPARE(modes.keyToValue("GroupByAlbumArtist"), 2);
    QCOMPARE(modes.keyToValue("GroupByLocationDirPath"), 3);
    QCOMPARE(modes.keyToValue("GroupByAlbum"), 4);

    for (const char *method :
         { "updateView()", "selectedItemIndexChanged()", "groupsChanged()", "groupingModeChanged()",
           "registerUser(void*)", "unregisterUser(void*)", "groupingMode()",
           "setGroupingMode(GroupingMode)", "selectedItemIndex()", "setSelectedItemIndex(int)",
           "groupIndexForPlayListIndex(int)", "groupIndexForPlayListID(int)",
           "groupItemForPlayListIndex(int)", "groupItemForPlayListID(int)", "groupItem(int)",
           "model()" })
        QVERIFY2(meta->indexOfMethod(method) >= 0, method);

    const QMetaObject *group = &GroupItem::staticMetaObject;
    for (const char *name :
         { "index", "album", "albumArtist", "locationFileName", "locationDirPath", "urlKey", "year",
           "disc", "playlistID", "mediaID" }) {
        const QMetaProperty groupProperty = group->property(group->indexOfProperty(name));
        QVERIFY2(groupProperty.isValid(), name);
        QVERIFY2(groupProperty.isConstant(), name);
        QVERIFY2(!groupProperty.isWritable(), name);
    }
    QCOMPARE(group->methodCount(), QObject::staticMetaObject.methodCount());
}

VELLORA_TEST_MAIN(TestPlayListAspectAlbumGroupBuilder)
#include "tst_playlistaspectalbumgroupbuilder.moc"
