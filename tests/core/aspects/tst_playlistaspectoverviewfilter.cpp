/*
 * Checks the overview filter, which narrows a playlist's rows by genre, album artist and album and
 * offers each level as a list model with an All row first; its rows feed the list view renderer
 * placed after it in the chain. init adds nine songs whose tags include a NULL genre and an empty
 * one, quotes, and values that read like SQL or like column names. makeChain builds the filter and
 * then the renderer and runs the chain once. Tests click rows through setSelected, call setFilter
 * or restore a stored state, then read the shown song names from the renderer and each model's
 * rows as name, subtitle and flag. cleanup restores the static sort run length, which one test
 * changes.
 */
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectextensionregistry.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "aspects/playlistaspectoverviewmodel.h"
#include "singletoncreators.h"
#include "songlibrary.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QHash>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSignalSpy>

#include <memory>

namespace {

typedef PlayListAspectOverviewFilter Filter;
typedef PlayListAspectOverviewModel Model;

// The three tags that the filter lists, in the form addSong takes.
SongLibrary::Tags tags(const QString &genre, const QString &albumArtist, const QString &album)
{
    return { { QStringLiteral("GENRE"), genre },
             { QStringLiteral("ALBUMARTIST"), albumArtist },
             { QStringLiteral("ALBUM"), album } };
}

// "name|subtitle|selected flag" of every row, for one comparison per list.
QStringList rowsOf(const Model *model)
{
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        rows.append(index.data(Model::DisplayNameRole).toString() + QLatin1Char('|')
                    + index.data(Model::SubTitleRole).toString()
                    + (index.data(Model::SelectedRole).toBool() ? QStringLiteral("|x")
                                                                : QStringLiteral("|")));
    }
    return rows;
}

// The first row whose display name equals name exactly, or -1; row 0 holds the All text, so a
// value found here has a row above 0.
int rowNamed(const Model *model, const QString &name)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(Model::DisplayNameRole).toString() == name)
            return row;
    }
    return -1;
}

// init's songs in playlist order; shown() returns this list when nothing is filtered.
const QStringList allSongs{ "r1", "r2", "q1", "p1", "p2", "n1", "n2", "c1", "c2" };

} // namespace

// The overview filter and its three list models on a chain of a real aspect
// over a playlist of songs in a media database in a temporary folder: the
// filter, then a list view renderer in the playlist's order, whose rows show
// what the filter let through.
class TestPlayListAspectOverviewFilter : public QObject, private SongLibraryTest
{
    Q_OBJECT

public:
    TestPlayListAspectOverviewFilter() : SongLibraryTest(QStringLiteral("Overview")) { }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registrationAndSurface();
    void emptyInput();
    void listsOfTheLibrary();
    void cascadingClicks_data();
    void cascadingClicks();
    void nullAndEmptyTagsShareThePlaceholder();
    void valuesThatLookLikeSql_data();
    void valuesThatLookLikeSql();
    void albumsCountedByArtistAndTitle();
    void oddNamesInTheLanguagesOrder_data();
    void oddNamesInTheLanguagesOrder();
    void valuesNotTextInSqlOrder();
    void rebuildAndClicksCountAlike();
    void tagChangesAfterStart();
    void oneValueAndOneItem();
    void selectionDropsOutWithItsRows();
    void setFilter_data();
    void setFilter();
    void setFilterEmptyKeepsSelection();
    void resetAllFilter();
    void saveState();
    void loadState_data();
    void loadState();
    void stateThroughSessionStates();
    void clickInAlbumListResetsAllModels();
    void modelSetSelected();
    void modelOutOfRange();
    void modelHeaderData_data();
    void modelHeaderData();
    void qmlReadsAndClicks();

private:
    // The library's songs, by name.
    void addSongs();
    // Every playlist is named pl, which gives the identifier pl_aspect_overview that the warnings
    // and the table checks expect.
    PlayList *makePlayList(const QStringList &names);
    // A chain of the filter and a renderer in the playlist's order, run once.
    Filter *makeChain(PlayList *playList, const QString &aspectName = QStringLiteral("aspect"));
    // The renderer is the filter's next extension because makeChain appends it right after the
    // filter.
    PlayListAspectListViewRenderer *rendererOf(Filter *filter) const;
    // The song names of the rows that the filter lets through.
    QStringList shown(Filter *filter) const;
    // Each of these is null if the filter's model is not a PlayListAspectOverviewModel.
    static Model *genres(Filter *f) { return qobject_cast<Model *>(f->genreModel()); }
    static Model *artists(Filter *f) { return qobject_cast<Model *>(f->artistModel()); }
    static Model *albums(Filter *f) { return qobject_cast<Model *>(f->albumModel()); }
};

void TestPlayListAspectOverviewFilter::initTestCase()
{
    registerSongIdentifier();
    // Chooses Qt Quick's software scene graph backend before any window exists, as Qt requires,
    // for the view in qmlReadsAndClicks.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void TestPlayListAspectOverviewFilter::init()
{
    QVERIFY(makeLibrary());
    addSongs();
}

void TestPlayListAspectOverviewFilter::cleanup()
{
    // The run length is static and shared by every filter, so it goes back to the default before
    // the next test.
    Filter::setSortRunLength(Filter::DefaultSortRunLength);
    dropLibrary();
}

void TestPlayListAspectOverviewFilter::addSongs()
{
    struct Song
    {
        const char *name;
        const char *genre;
        const char *albumArtist;
        const char *album;
    };
    // Album "One" of Alpha has songs of two genres; "Two" is an album title
    // of Alpha and of Beta, one song each. n1 gets a NULL genre below, n2 an
    // empty one. The last three carry values that read like SQL.
    const Song songs[] = {
        { "r1", "Rock", "Alpha", "One" },
        { "r2", "Rock", "Alpha", "One" },
        { "q1", "Blues", "Alpha", "One" },
        { "p1", "Pop", "Alpha", "Two" },
        { "p2", "Pop", "Beta", "Two" },
        { "n1", "", "Gamma", "Three" },
        { "n2", "", "Gamma", "Three" },
        { "c1", "Genre", "album", "genre" },
        { "c2", "It's", "O'Brien \"Q\"", "x') OR ('1'='1" },
    };
    database()->beginUpdate();
    for (const Song &song : songs) {
        const QString name = QString::fromUtf8(song.name);
        const int id = library_->addSong(name + QStringLiteral(".song"),
                                         tags(QString::fromUtf8(song.genre),
                                              QString::fromUtf8(song.albumArtist),
                                              QString::fromUtf8(song.album)));
        // mediaIDs_ maps names to ids to build playlists, and names_ maps ids back to names for
        // shown().
        mediaIDs_.insert(name, id);
        names_.insert(id, name);
    }
    database()->endUpdate();
    // The test takes an id of 0 as a failed addition.
    QVERIFY(!mediaIDs_.values().contains(0));
    // n1's genre is set to SQL NULL directly, so n1 and n2 differ as NULL and empty.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET genre = NULL WHERE media_id = ?1;"),
                             { mediaIDs_.value(QStringLiteral("n1")) }),
             SQLITE_OK);
}

PlayList *TestPlayListAspectOverviewFilter::makePlayList(const QStringList &names)
{
    return SongLibraryTest::makePlayList(QStringLiteral("pl"), names);
}

Filter *TestPlayListAspectOverviewFilter::makeChain(PlayList *playList, const QString &aspectName)
{
    // The aspect name goes into the identifiers, so a chain given another name gets an identifier
    // of its own.
    auto *aspect = new PlayListAspect(playList, aspectName);
    auto *filter =
            qobject_cast<Filter *>(aspect->appendExtension(QStringLiteral("OverviewFilter")));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    // nullptr if the registry cannot make either extension; the tests check for it with QVERIFY.
    if (!filter || !renderer)
        return nullptr;
    // Sorting runs the chain from the renderer only; the first full run
    // comes from update().
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // The chain's first full run fills the three models and the renderer's rows.
    aspect->update();
    return filter;
}

PlayListAspectListViewRenderer *TestPlayListAspectOverviewFilter::rendererOf(Filter *filter) const
{
    return qobject_cast<PlayListAspectListViewRenderer *>(filter->nextExtension());
}

QStringList TestPlayListAspectOverviewFilter::shown(Filter *filter) const
{
    QStringList names;
    // A media id with no name, such as one the playlist points at but the library lacks, shows as
    // ?.
    for (const PlayListItem *item : rendererOf(filter)->items())
        names.append(names_.value(item->mediaID(), QStringLiteral("?")));
    return names;
}

void TestPlayListAspectOverviewFilter::registrationAndSurface()
{
    PlayList *playList = makePlayList({ "r1" });
    Filter *filter = makeChain(playList);
    QVERIFY(filter);
    // The extension is made by name through the registry, so the name must stay registered.
    QVERIFY(PlayListAspectExtensionRegistry::instance()->factory(QStringLiteral("OverviewFilter")));

    // The identifier joins the playlist pl, the aspect aspect, and overview.
    QCOMPARE(filter->identifier(), QStringLiteral("pl_aspect_overview"));
    QVERIFY(filter->isActive());
    // In a new chain every list has All selected, so the filter lets every row through.
    QVERIFY(!filter->isFiltering());

    // Three models, children of the filter, the same through every way in.
    const QStringList names{ "genre", "albumartist", "album" };
    const QList<Model *> models{ genres(filter), artists(filter), albums(filter) };
    const char *invokables[] = { "genreListModel", "artistListModel", "albumListModel" };
    const char *properties[] = { "genreModel", "artistModel", "albumModel" };
    // Each model is a child of the filter, carries its level's name, and is returned alike by the
    // property and by the invokable.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(models.at(i));
        QCOMPARE(models.at(i)->parent(), filter);
        QCOMPARE(models.at(i)->name(), names.at(i));
        QCOMPARE(filter->property(properties[i]).value<QObject *>(), models.at(i));
        QAbstractListModel *invoked = nullptr;
        QVERIFY(QMetaObject::invokeMethod(filter, invokables[i],
                                          Q_RETURN_ARG(QAbstractListModel *, invoked)));
        QCOMPARE(invoked, models.at(i));
    }

    const QHash<int, QByteArray> roles = genres(filter)->roleNames();
    // Four roles at fixed numbers; QML delegates bind them by these names, and modelOutOfRange
    // reads them by number.
    QCOMPARE(roles.size(), 4);
    QCOMPARE(roles.value(33), QByteArray("displayName"));
    QCOMPARE(roles.value(34), QByteArray("selected"));
    QCOMPARE(roles.value(35), QByteArray("itemCount"));
    QCOMPARE(roles.value(36), QByteArray("subTitle"));
    // One column, yet modelHeaderData shows that headerData still answers for sections beyond it.
    QCOMPARE(genres(filter)->columnCount(), 1);
}

void TestPlayListAspectOverviewFilter::emptyInput()
{
    PlayList *playList = makePlayList({});
    Filter *filter = makeChain(playList);
    QVERIFY(filter);

    // The All rows of an empty playlist: zero values, zero albums, plural forms, and All selected.
    QCOMPARE(rowsOf(genres(filter)), QStringList({ "All (0 genres)|0 albums|x" }));
    QCOMPARE(rowsOf(artists(filter)), QStringList({ "All (0 artists)|0 albums|x" }));
    QCOMPARE(rowsOf(albums(filter)), QStringList({ "All (0 albums)|0 items|x" }));
    QVERIFY(!filter->isFiltering());
    // With nothing to filter, the filter passes its input table on unchanged and makes no table of
    // its own.
    QCOMPARE(filter->outputTableName(), filter->inputTableName());
    QVERIFY(!SqliteTest::tableExists(db(), QStringLiteral("pl_aspect_overviewfilter")));
}

void TestPlayListAspectOverviewFilter::listsOfTheLibrary()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);

    // In the language's order, case ignored; NULL and the empty genre share
    // one row. A genre counts the albums it has.
    QCOMPARE(rowsOf(genres(filter)),
             QStringList({ "All (6 genres)|7 albums|x", "(Undefined genre)|1 album|",
                           "Blues|1 album|", "Genre|1 album|", "It's|1 album|", "Pop|2 albums|",
                           "Rock|1 album|" }));
    // An album artist counts its albums.
    QCOMPARE(rowsOf(artists(filter)),
             QStringList({ "All (5 artists)|6 albums|x", "album|1 album|", "Alpha|2 albums|",
                           "Beta|1 album|", "Gamma|1 album|", "O'Brien \"Q\"|1 album|" }));
    // An album counts its songs.
    QCOMPARE(rowsOf(albums(filter)),
             QStringList({ "All (5 albums)|9 items|x", "genre|1 item|", "One|3 items|",
                           "Three|2 items|", "Two|2 items|", "x') OR ('1'='1|1 item|" }));
    // Row 5 is Pop, and its item count of 2 is the number behind 2 albums. The All rows sum the
    // rows below them: for genres 1+1+1+1+2+1 = 7 albums, because Alpha's One, with Rock and Blues
    // songs, counts under both.
    QCOMPARE(genres(filter)->index(5, 0).data(Model::ItemCountRole), QVariant(2));
    // Case is ignored in the order, so album comes before Alpha, b against p. Nothing is filtered,
    // so every song shows.
    QCOMPARE(shown(filter), allSongs);
}

void TestPlayListAspectOverviewFilter::cascadingClicks_data()
{
    // Clicks as "list:name" (list g, a or b for genres, album artists and
    // albums; a leading "-" deselects), the rows shown afterwards and the
    // values left in the album-artist and album lists.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("artistNames");
    QTest::addColumn<QStringList>("albumNames");

    // Pop has one song of Alpha and one of Beta, both on an album titled Two.
    QTest::newRow("one genre") << QStringList({ "g:Pop" }) << QStringList({ "p1", "p2" })
                               << QStringList({ "Alpha", "Beta" }) << QStringList({ "Two" });
    // Two genres join: the rows of either, in playlist order.
    QTest::newRow("two genres") << QStringList({ "g:Pop", "g:Blues" })
                                << QStringList({ "q1", "p1", "p2" })
                                << QStringList({ "Alpha", "Beta" })
                                << QStringList({ "One", "Two" });
    // The artist click narrows the rows and the albums but not the artist list, which follows the
    // genre alone.
    QTest::newRow("genre then artist")
            << QStringList({ "g:Pop", "a:Beta" }) << QStringList({ "p2" })
            << QStringList({ "Alpha", "Beta" }) << QStringList({ "Two" });
    // With the genre at All every artist is listed, and the album list holds only Alpha's albums.
    // One keeps r1, r2 and q1 across its two genres.
    QTest::newRow("artist then album")
            << QStringList({ "a:Alpha", "b:One" }) << QStringList({ "r1", "r2", "q1" })
            << QStringList({ "album", "Alpha", "Beta", "Gamma", "O'Brien \"Q\"" })
            << QStringList({ "One", "Two" });
    // Deselecting the only selected value goes back to All, with every list full again.
    QTest::newRow("deselecting the last value")
            << QStringList({ "g:Rock", "-g:Rock" }) << allSongs
            << QStringList({ "album", "Alpha", "Beta", "Gamma", "O'Brien \"Q\"" })
            << QStringList({ "genre", "One", "Three", "Two", "x') OR ('1'='1" });
    // Clicking the All row clears the value chosen before it.
    QTest::newRow("All after a value")
            << QStringList({ "b:Two", "b:All (5 albums)" }) << allSongs
            << QStringList({ "album", "Alpha", "Beta", "Gamma", "O'Brien \"Q\"" })
            << QStringList({ "genre", "One", "Three", "Two", "x') OR ('1'='1" });
    // The albums of every album artist again once the artist choice is gone.
    QTest::newRow("artist, then all artists")
            << QStringList({ "a:Alpha", "a:All (5 artists)" }) << allSongs
            << QStringList({ "album", "Alpha", "Beta", "Gamma", "O'Brien \"Q\"" })
            << QStringList({ "genre", "One", "Three", "Two", "x') OR ('1'='1" });
    QTest::newRow("artist deselected")
            << QStringList({ "a:Beta", "-a:Beta" }) << allSongs
            << QStringList({ "album", "Alpha", "Beta", "Gamma", "O'Brien \"Q\"" })
            << QStringList({ "genre", "One", "Three", "Two", "x') OR ('1'='1" });
    // A genre change drops an artist selection that the genre does not have.
    QTest::newRow("artist left out by a genre")
            << QStringList({ "a:Gamma", "g:Rock" }) << QStringList({ "r1", "r2" })
            << QStringList({ "Alpha" }) << QStringList({ "One" });
}

void TestPlayListAspectOverviewFilter::cascadingClicks()
{
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, artistNames);
    QFETCH(QStringList, albumNames);

    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    // Taken by value, because a leading minus is cut off the copy.
    for (QString click : clicks) {
        const bool value = !click.startsWith(QLatin1Char('-'));
        if (!value)
            click.remove(0, 1);
        // g picks the genres, a the artists, and anything else the albums.
        Model *model = click.startsWith(QLatin1Char('g'))
                ? genres(filter)
                : (click.startsWith(QLatin1Char('a')) ? artists(filter) : albums(filter));
        // The name starts after the list letter and the colon.
        const int row = rowNamed(model, click.mid(2));
        QVERIFY2(row >= 0, qPrintable(click));
        model->setSelected(row, value);
    }
    QCOMPARE(shown(filter), rows);
    QStringList artistsLeft;
    // Starts at row 1, skipping the All row.
    for (int row = 1; row < artists(filter)->rowCount(); ++row)
        artistsLeft.append(artists(filter)->index(row, 0).data().toString());
    QCOMPARE(artistsLeft, artistNames);
    QStringList albumsLeft;
    for (int row = 1; row < albums(filter)->rowCount(); ++row)
        albumsLeft.append(albums(filter)->index(row, 0).data().toString());
    QCOMPARE(albumsLeft, albumNames);
    // The filter is filtering exactly when the rows differ from the whole playlist.
    QCOMPARE(filter->isFiltering(), rows != allSongs);
}

void TestPlayListAspectOverviewFilter::nullAndEmptyTagsShareThePlaceholder()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    // Row 1 of the genres is the placeholder that the NULL and the empty genre share.
    QCOMPARE(genres(filter)->index(1, 0).data().toString(), QStringLiteral("(Undefined genre)"));
    genres(filter)->setSelected(1, true);

    // The NULL genre as well as the empty one.
    QCOMPARE(shown(filter), QStringList({ "n1", "n2" }));
    // In the filter text the placeholder becomes two SQL literals, NULL and the empty string.
    QCOMPARE(filter->genreFilter(), QStringLiteral("NULL, ''"));
    // Both songs are on Gamma's Three, the one album left in the list.
    QCOMPARE(rowsOf(albums(filter)), QStringList({ "All (1 album)|2 items|x", "Three|2 items|" }));
    // The selection survives a full rebuild.
    filter->playListAspect()->update();
    QCOMPARE(rowsOf(genres(filter)).at(1), QStringLiteral("(Undefined genre)|1 album|x"));
    QCOMPARE(shown(filter), QStringList({ "n1", "n2" }));

    // A row of the playlist whose media is gone has no tags either.
    PlayList *playList = filter->playListAspect()->playList();
    // Points r1's playlist row at a media id the library does not hold, by writing to the playlist
    // table pl directly.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE \"pl\" SET media_id = 999999 WHERE "
                                            "media_id = ?1;"),
                             { mediaIDs_.value(QStringLiteral("r1")) }),
             SQLITE_OK);
    // After the empty lock bracket the chain has run again, as the next check shows.
    playList->lockUpdates();
    playList->unlockUpdates();
    // The row with no media has no genre, so the placeholder takes it, and names_ has no name for
    // its id, hence ?.
    QCOMPARE(shown(filter), QStringList({ "?", "n1", "n2" }));
}

void TestPlayListAspectOverviewFilter::valuesThatLookLikeSql_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("rows");

    // A genre named like the column matches itself, not every row.
    QTest::newRow("genre Genre") << 0 << "Genre" << QStringList({ "c1" });
    // A single quote inside the value.
    QTest::newRow("quote in a genre") << 0 << "It's" << QStringList({ "c2" });
    QTest::newRow("album artist album") << 1 << "album" << QStringList({ "c1" });
    QTest::newRow("both quotes") << 1 << "O'Brien \"Q\"" << QStringList({ "c2" });
    QTest::newRow("album genre") << 2 << "genre" << QStringList({ "c1" });
    // An album text with quotes, parentheses and an equality, matched as a plain value.
    QTest::newRow("album that ends the list") << 2 << "x') OR ('1'='1" << QStringList({ "c2" });
}

void TestPlayListAspectOverviewFilter::valuesThatLookLikeSql()
{
    QFETCH(int, list);
    QFETCH(QString, value);
    QFETCH(QStringList, rows);

    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    // 0, 1 and 2 pick the genres, the artists and the albums.
    Model *model = list == 0 ? genres(filter) : (list == 1 ? artists(filter) : albums(filter));
    const int row = rowNamed(model, value);
    // Above 0, so never the All row.
    QVERIFY(row > 0);
    model->setSelected(row, true);
    QCOMPARE(shown(filter), rows);
    // The clicked row is still selected after the chain has run.
    QVERIFY(model->selected(row));
    const QString filterText = list == 0
            ? filter->genreFilter()
            : (list == 1 ? filter->artistFilter() : filter->albumFilter());
    // Whatever quotes the value holds, the text built from it must still read as a well-formed
    // list of values.
    QVERIFY(Filter::isWellFormedValueList(filterText));

    // The stored state brings the same selection back.
    QStringList state;
    filter->storeState(state);
    // A second aspect named other on the same playlist, restored from the first one's state.
    Filter *other = makeChain(filter->playListAspect()->playList(), QStringLiteral("other"));
    other->restoreState(state);
    QCOMPARE(shown(other), rows);
}

void TestPlayListAspectOverviewFilter::albumsCountedByArtistAndTitle()
{
    Filter *filter = makeChain(makePlayList({ "r1", "q1", "p1", "p2" }));
    QVERIFY(filter);
    // Alpha's "One" (two genres) and "Two" are two albums; the two artists'
    // "Two", one song each, are two songs.
    QCOMPARE(rowsOf(artists(filter)),
             QStringList({ "All (2 artists)|3 albums|x", "Alpha|2 albums|", "Beta|1 album|" }));
    // One holds r1 and q1 and Two holds p1 and p2. The album list goes by title, so the two albums
    // named Two share one row of 2 items.
    QCOMPARE(rowsOf(albums(filter)),
             QStringList({ "All (2 albums)|4 items|x", "One|2 items|", "Two|2 items|" }));
    // With Pop selected only p1 and p2 pass, both under Two.
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    QCOMPARE(rowsOf(albums(filter)), QStringList({ "All (1 album)|2 items|x", "Two|2 items|" }));
}

void TestPlayListAspectOverviewFilter::oddNamesInTheLanguagesOrder_data()
{
    // How many values are sorted at a time before the runs are merged: the
    // lists come out alike however they are cut.
    QTest::addColumn<int>("runLength");
    QTest::newRow("one run") << int(Filter::DefaultSortRunLength);
    QTest::newRow("runs of one") << 1;
    QTest::newRow("runs of two") << 2;
    // Thirteen names in runs of five: 5, 5 and 3.
    QTest::newRow("runs of five, the last shorter") << 5;
}

void TestPlayListAspectOverviewFilter::oddNamesInTheLanguagesOrder()
{
    QFETCH(int, runLength);
    // Static and restored in cleanup.
    Filter::setSortRunLength(runLength);
    // Each song has one name as genre and album and the name as far from
    // the end as that one is from the start as album artist, so that the
    // albums come in the reverse order of their album artists. In the
    // language's order (English here): signs, then letters with case and
    // accents ignored, so that "b" follows "B", "é" stands beside "e" and
    // "Märchenland" before "Midnight Protocol"; names alike in their first
    // eight bytes; then other scripts and a private character. In the order
    // of the bytes every letter with an accent would come after "z". One
    // name carries the list separator and quotes inside it.
    const QStringList names{ QStringLiteral("#lead"),
                             QString::fromUtf8("\xf0\x9f\x98\x80"),
                             QStringLiteral("B"),
                             QStringLiteral("b"),
                             QString::fromUtf8("\xc3\xa9"),
                             QStringLiteral("Greatest Hits 1"),
                             QStringLiteral("Greatest Hits 2"),
                             QString::fromUtf8("M\xc3\xa4rchenland"),
                             QStringLiteral("Midnight Protocol"),
                             QStringLiteral("Up, 'Down'"),
                             QStringLiteral("z"),
                             QString::fromUtf8("\xe9\x9d\x99\xe3\x81\x8b\xe3\x81\xaa\xe6\xb3\xa2"),
                             QString::fromUtf8("\xee\x80\x80") };
    database()->beginUpdate();
    QStringList songs;
    // Added in another order than the expected one.
    for (int index = int(names.size()) - 1; index >= 0; index -= 2) {
        // index runs 12, 10 and so on down to 0, and each step adds index then index - 1, so the
        // songs go in from the last name to the first.
        for (int row : { index, index - 1 }) {
            // For index 0 the second row would be -1.
            if (row < 0)
                continue;
            const QString song = QStringLiteral("o%1").arg(row);
            // The genre and the album are names[row] and the album artist is names[12 - row], so
            // o9's album is Up, 'Down' and its album artist is b.
            const int id = library_->addSong(
                    song + QStringLiteral(".song"),
                    tags(names.at(row), names.at(names.size() - 1 - row), names.at(row)));
            // Each addition must give a positive id.
            QVERIFY(id > 0);
            mediaIDs_.insert(song, id);
            names_.insert(id, song);
            songs.append(song);
        }
    }
    database()->endUpdate();

    Filter *filter = makeChain(makePlayList(songs));
    QVERIFY(filter);
    // All three lists, read below the All row, must equal names exactly, with each value on one
    // song.
    for (Model *model : { genres(filter), artists(filter), albums(filter) }) {
        QStringList listed;
        for (int row = 1; row < model->rowCount(); ++row) {
            listed.append(model->index(row, 0).data().toString());
            QCOMPARE(model->index(row, 0).data(Model::ItemCountRole), QVariant(1));
        }
        QCOMPARE(listed, names);
    }

    // A selection of such names survives a full rebuild as it is.
    const QStringList chosen{ QStringLiteral("Up, 'Down'"), QStringLiteral("b"), names.last() };
    for (const QString &name : chosen)
        artists(filter)->setSelected(rowNamed(artists(filter), name), true);
    // The chosen album artists Up, 'Down', b and the last name belong to o3, o9 and o0, whose
    // albums are b, Up, 'Down' and #lead; the album click leaves o9.
    albums(filter)->setSelected(rowNamed(albums(filter), QStringLiteral("Up, 'Down'")), true);
    QCOMPARE(shown(filter), QStringList({ "o9" }));
    // The inner quotes are doubled within the outer ones, and the comma inside them is part of the
    // value, not a separator.
    QCOMPARE(filter->albumFilter(), QStringLiteral("'Up, ''Down'''"));
    filter->playListAspect()->update();
    QCOMPARE(shown(filter), QStringList({ "o9" }));
    // With values chosen, the All row carries no flag.
    QStringList artistRows{ QStringLiteral("All (13 artists)|13 albums|") };
    for (const QString &name : names)
        artistRows.append(name + QStringLiteral("|1 album|")
                          + (chosen.contains(name) ? QStringLiteral("x") : QString()));
    QCOMPARE(rowsOf(artists(filter)), artistRows);
    // The albums of the chosen album artists, listed by SQL: the same order.
    QCOMPARE(rowsOf(albums(filter)),
             QStringList({ "All (3 albums)|3 items|", "#lead|1 item|", "b|1 item|",
                           "Up, 'Down'|1 item|x" }));
    // The genre list was never clicked, so All is selected and every name counts one album.
    QCOMPARE(rowsOf(genres(filter)).at(0), QStringLiteral("All (13 genres)|13 albums|x"));
}

void TestPlayListAspectOverviewFilter::valuesNotTextInSqlOrder()
{
    // Tags stored as bytes rather than text sort after every text, and an
    // album so stored is counted apart from the text of the same bytes.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET album = CAST('One' AS BLOB), "
                                            "albumartist = CAST('Alpha' AS BLOB) "
                                            "WHERE media_id = ?1;"),
                             { mediaIDs_.value(QStringLiteral("q1")) }),
             SQLITE_OK);
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET album = CAST('Two' AS BLOB), "
                                            "albumartist = CAST('zz' AS BLOB) "
                                            "WHERE media_id = ?1;"),
                             { mediaIDs_.value(QStringLiteral("p2")) }),
             SQLITE_OK);
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    // The byte Alpha of q1 is listed apart from the text Alpha, which keeps One through r1 and r2
    // and Two through p1. Beta is gone, since its one song p2 is now under the byte zz, and both
    // byte values follow every text.
    QCOMPARE(rowsOf(artists(filter)),
             QStringList({ "All (6 artists)|7 albums|x", "album|1 album|", "Alpha|2 albums|",
                           "Gamma|1 album|", "O'Brien \"Q\"|1 album|", "Alpha|1 album|",
                           "zz|1 album|" }));
    // The text One has r1 and r2, the byte One has q1, the text Two has p1 and the byte Two has
    // p2: seven album rows for nine items.
    QCOMPARE(rowsOf(albums(filter)),
             QStringList({ "All (7 albums)|9 items|x", "genre|1 item|", "One|2 items|",
                           "Three|2 items|", "Two|1 item|", "x') OR ('1'='1|1 item|", "One|1 item|",
                           "Two|1 item|" }));

    // Only those of the bytes: the text order holds, the counts stay apart.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET album = 'One', "
                                            "albumartist = 'Alpha' WHERE media_id = ?1;"),
                             { mediaIDs_.value(QStringLiteral("q1")) }),
             SQLITE_OK);
    // The lock bracket runs the chain again over the changed tags.
    filter->playListAspect()->playList()->lockUpdates();
    filter->playListAspect()->playList()->unlockUpdates();
    // q1 joins the text Alpha and One, so One has 3 items, while zz, still stored as bytes, stays
    // last.
    QCOMPARE(rowsOf(artists(filter)),
             QStringList({ "All (5 artists)|6 albums|x", "album|1 album|", "Alpha|2 albums|",
                           "Gamma|1 album|", "O'Brien \"Q\"|1 album|", "zz|1 album|" }));
    QCOMPARE(rowsOf(albums(filter)),
             QStringList({ "All (6 albums)|9 items|x", "genre|1 item|", "One|3 items|",
                           "Three|2 items|", "Two|1 item|", "x') OR ('1'='1|1 item|",
                           "Two|1 item|" }));
}

void TestPlayListAspectOverviewFilter::rebuildAndClicksCountAlike()
{
    // The lists of a full rebuild and those that clicks rebuild from the
    // gathered rows are the same lists.
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    const QStringList genreRows = rowsOf(genres(filter));
    const QStringList artistRows = rowsOf(artists(filter));
    const QStringList albumRows = rowsOf(albums(filter));

    // Pop is clicked first, so the All click that follows rebuilds from a narrowed state.
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    genres(filter)->setSelected(0, true);
    QCOMPARE(rowsOf(genres(filter)), genreRows);
    QCOMPARE(rowsOf(artists(filter)), artistRows);
    QCOMPARE(rowsOf(albums(filter)), albumRows);

    artists(filter)->setSelected(rowNamed(artists(filter), QStringLiteral("Alpha")), true);
    artists(filter)->setSelected(0, true);
    QCOMPARE(rowsOf(artists(filter)), artistRows);
    QCOMPARE(rowsOf(albums(filter)), albumRows);
}

void TestPlayListAspectOverviewFilter::tagChangesAfterStart()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    // A song moves to another album and album artist and to a new genre;
    // the next run of the chain lists the library as it is then.
    QCOMPARE(SqliteTest::run(db(),
                             QStringLiteral("UPDATE media SET album = 'Four', albumartist = "
                                            "'Beta', genre = 'Jazz' WHERE media_id = ?1;"),
                             { mediaIDs_.value(QStringLiteral("r1")) }),
             SQLITE_OK);
    PlayList *playList = filter->playListAspect()->playList();
    // The lock bracket runs the chain again over the new tags.
    playList->lockUpdates();
    playList->unlockUpdates();
    // Jazz comes in with one album and Rock keeps One through r2, so the genre rows sum to 8
    // albums.
    QCOMPARE(rowsOf(genres(filter)),
             QStringList({ "All (7 genres)|8 albums|x", "(Undefined genre)|1 album|",
                           "Blues|1 album|", "Genre|1 album|", "It's|1 album|", "Jazz|1 album|",
                           "Pop|2 albums|", "Rock|1 album|" }));
    // Beta now has Two and Four, and Alpha still has One and Two.
    QCOMPARE(rowsOf(artists(filter)),
             QStringList({ "All (5 artists)|7 albums|x", "album|1 album|", "Alpha|2 albums|",
                           "Beta|2 albums|", "Gamma|1 album|", "O'Brien \"Q\"|1 album|" }));
    // Four holds r1 alone, and One drops to r2 and q1.
    QCOMPARE(rowsOf(albums(filter)),
             QStringList({ "All (6 albums)|9 items|x", "Four|1 item|", "genre|1 item|",
                           "One|2 items|", "Three|2 items|", "Two|2 items|",
                           "x') OR ('1'='1|1 item|" }));
}

void TestPlayListAspectOverviewFilter::oneValueAndOneItem()
{
    Filter *filter = makeChain(makePlayList({ "p1" }));
    QVERIFY(filter);
    // One value on each level gives the singular forms: 1 genre, 1 artist, 1 album, 1 item.
    QCOMPARE(rowsOf(genres(filter)), QStringList({ "All (1 genre)|1 album|x", "Pop|1 album|" }));
    QCOMPARE(rowsOf(artists(filter)),
             QStringList({ "All (1 artist)|1 album|x", "Alpha|1 album|" }));
    QCOMPARE(rowsOf(albums(filter)), QStringList({ "All (1 album)|1 item|x", "Two|1 item|" }));
}

void TestPlayListAspectOverviewFilter::selectionDropsOutWithItsRows()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    PlayList *playList = filter->playListAspect()->playList();
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    QCOMPARE(shown(filter), QStringList({ "p1", "p2" }));

    // Deleting Pop's only two songs leaves the selected value with no rows.
    playList->deleteMediaIDs(MediaIDList{ mediaIDs_.value(QStringLiteral("p1")),
                                          mediaIDs_.value(QStringLiteral("p2")) });
    // The selection falls back to All, so nothing is filtered and the filter's table is gone.
    QVERIFY(!filter->isFiltering());
    QVERIFY(genres(filter)->selected(0));
    QCOMPARE(shown(filter), QStringList({ "r1", "r2", "q1", "n1", "n2", "c1", "c2" }));
    QVERIFY(!SqliteTest::tableExists(db(), QStringLiteral("pl_aspect_overviewfilter")));

    // The value's return does not bring its selection back.
    playList->appendMediaIDs(MediaIDList{ mediaIDs_.value(QStringLiteral("p1")) });
    QVERIFY(!filter->isFiltering());
    // Eight rows: the seven left plus p1 again.
    QCOMPARE(shown(filter).size(), 8);
}

void TestPlayListAspectOverviewFilter::setFilter_data()
{
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    // Whether all three texts are accepted.
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("rows");

    const QStringList pop{ "p1", "p2" };
    QTest::newRow("one genre") << "'Pop'"
                               << ""
                               << "" << true << pop;
    // Two genres in one list, and the artist text narrows the Pop songs to Beta's p2.
    QTest::newRow("two levels") << "'Pop', 'Rock'"
                                << "'Beta'"
                                << "" << true << QStringList({ "p2" });
    QTest::newRow("doubled quote") << "'It''s'"
                                   << ""
                                   << "" << true << QStringList({ "c2" });
    // The placeholder's text matches both the NULL genre and the empty one.
    QTest::newRow("placeholder") << "NULL, ''"
                                 << ""
                                 << "" << true << QStringList({ "n1", "n2" });
    QTest::newRow("album") << ""
                           << ""
                           << "'One'" << true << QStringList({ "r1", "r2", "q1" });
    // Anything that is not a plain list of literals is ignored as a whole.
    QTest::newRow("double quotes") << "\"Pop\""
                                   << ""
                                   << "" << false << allSongs;
    QTest::newRow("a column") << "genre"
                              << ""
                              << "" << false << allSongs;
    QTest::newRow("lone quote") << "'It's'"
                                << ""
                                << "" << false << allSongs;
    QTest::newRow("unterminated") << "'Pop"
                                  << ""
                                  << "" << false << allSongs;
    QTest::newRow("breaking out") << "'Pop') OR (1=1"
                                  << ""
                                  << "" << false << allSongs;
    QTest::newRow("second statement") << "'Pop'); DROP TABLE media; --"
                                      << ""
                                      << "" << false << allSongs;
    QTest::newRow("no separator") << "'Pop' 'Rock'"
                                  << ""
                                  << "" << false << allSongs;
    // The separator is a comma and exactly one space, so two spaces are rejected.
    QTest::newRow("loose separator") << "'Pop',  'Rock'"
                                     << ""
                                     << "" << false << allSongs;
    // A list that ends in its separator is rejected.
    QTest::newRow("trailing comma") << "'Pop', "
                                    << ""
                                    << "" << false << allSongs;
    QTest::newRow("number") << "1"
                            << ""
                            << "" << false << allSongs;
    // One bad text rejects all three, the valid genre included.
    QTest::newRow("bad album, good genre") << "'Pop'"
                                           << ""
                                           << "'x' OR 1" << false << allSongs;
}

void TestPlayListAspectOverviewFilter::setFilter()
{
    QFETCH(QString, genre);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(bool, taken);
    QFETCH(QStringList, rows);

    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    // An accepted filter runs the chain once, which gives two runningChanged notices; a rejected
    // one runs nothing.
    QSignalSpy runs(filter->playListAspect(), &PlayListAspect::runningChanged);
    // A rejected text warns once and names the filter's identifier.
    if (!taken)
        QTest::ignoreMessage(QtWarningMsg,
                             "An overview filter of pl_aspect_overview is not a list of values; "
                             "ignored.");
    // Through the meta-object, as the interface calls it.
    QVERIFY(QMetaObject::invokeMethod(filter, "setFilter", Q_ARG(QString, genre),
                                      Q_ARG(QString, artist), Q_ARG(QString, album)));
    QCOMPARE(shown(filter), rows);
    QCOMPARE(runs.size(), taken ? 2 : 0);
    QCOMPARE(filter->isFiltering(), taken);
    // For every row the media table still holds all nine songs, the row with a second statement
    // included.
    QCOMPARE(SqliteTest::value(db(), QStringLiteral("SELECT COUNT() FROM media;")).toInt(), 9);
    if (taken) {
        QCOMPARE(filter->genreFilter(), genre);
        QCOMPARE(filter->albumFilter(), album);
    }
}

void TestPlayListAspectOverviewFilter::setFilterEmptyKeepsSelection()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    // Empty texts change nothing, so the clicked Pop stays the filter.
    filter->setFilter(QString(), QString(), QString());
    QCOMPARE(shown(filter), QStringList({ "p1", "p2" }));
    QCOMPARE(filter->genreFilter(), QStringLiteral("'Pop'"));

    // So does a selection in the album list alone.
    filter->playListAspect()->resetAllFilter();
    // After resetAllFilter, a click on One alone.
    albums(filter)->setSelected(rowNamed(albums(filter), QStringLiteral("One")), true);
    filter->setFilter(QString(), QString(), QString());
    QCOMPARE(shown(filter), QStringList({ "r1", "r2", "q1" }));
    QCOMPARE(filter->albumFilter(), QStringLiteral("'One'"));
    // Row 2, because the album genre sorts before One in row 1.
    QCOMPARE(rowsOf(albums(filter)).at(2), QStringLiteral("One|3 items|x"));

    // And a selection in the artist list alone.
    filter->playListAspect()->resetAllFilter();
    artists(filter)->setSelected(rowNamed(artists(filter), QStringLiteral("Beta")), true);
    const QStringList ofBeta = shown(filter);
    // Beta's songs must be some but not all of them, or the comparison after setFilter would prove
    // nothing.
    QVERIFY(!ofBeta.isEmpty() && ofBeta.size() < 8);
    filter->setFilter(QString(), QString(), QString());
    QCOMPARE(shown(filter), ofBeta);
    QCOMPARE(filter->artistFilter(), QStringLiteral("'Beta'"));
    QVERIFY(artists(filter)->selected(rowNamed(artists(filter), QStringLiteral("Beta"))));
}

void TestPlayListAspectOverviewFilter::resetAllFilter()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    artists(filter)->setSelected(rowNamed(artists(filter), QStringLiteral("Beta")), true);
    QCOMPARE(shown(filter), QStringList({ "p2" }));

    // The aspect's reset reaches the filter: every list goes back to All and every song shows.
    filter->playListAspect()->resetAllFilter();
    QCOMPARE(shown(filter), allSongs);
    QVERIFY(!filter->isFiltering());
    QVERIFY(genres(filter)->selected(0));
    QVERIFY(artists(filter)->selected(0));
    QVERIFY(albums(filter)->selected(0));
}

void TestPlayListAspectOverviewFilter::saveState()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    QStringList state;
    filter->storeState(state);
    // One entry per level, the key and then a colon; with nothing selected the value list is
    // empty.
    QCOMPARE(state, QStringList({ "genre:", "artist:", "album:" }));

    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Rock")), true);
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("It's")), true);
    // Row 1, the placeholder, is clicked last but stored first.
    genres(filter)->setSelected(1, true);
    albums(filter)->setSelected(rowNamed(albums(filter), QStringLiteral("One")), true);
    state.clear();
    filter->storeState(state);
    // List order, which is ascending; the selection, not the filter text.
    QCOMPARE(state,
             QStringList({ "genre:NULL, '', 'It''s', 'Pop', 'Rock'", "artist:", "album:'One'" }));
}

void TestPlayListAspectOverviewFilter::loadState_data()
{
    QTest::addColumn<QStringList>("state");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QStringList>("rows");
    // What the filter saves then, before its view has run and after.
    QTest::addColumn<QStringList>("saved");

    const QStringList every{ "genre:", "artist:", "album:" };
    QTest::newRow("three") << QStringList({ "genre:'Pop'", "artist:'Beta'", "album:" }) << false
                           << QStringList({ "p2" })
                           << QStringList({ "genre:'Pop'", "artist:'Beta'", "album:" });
    // The keys are not compared, only the order counts.
    QTest::newRow("other keys") << QStringList({ "a:", "b:", "c:'Three'" }) << false
                                << QStringList({ "n1", "n2" })
                                << QStringList({ "genre:", "artist:", "album:'Three'" });
    // With two entries the state is ignored as a whole, without a warning.
    QTest::newRow("two") << QStringList({ "genre:'Pop'", "artist:" }) << false << allSongs << every;
    // Four entries are ignored the same way.
    QTest::newRow("four") << QStringList({ "genre:'Pop'", "artist:", "album:", "x:" }) << false
                          << allSongs << every;
    // A double-quoted value makes the whole state ignored, with a warning.
    QTest::newRow("not a list") << QStringList({ "genre:'Pop'", "artist:\"Beta\"", "album:" })
                                << true << allSongs << every;
}

void TestPlayListAspectOverviewFilter::loadState()
{
    QFETCH(QStringList, state);
    QFETCH(bool, warned);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, saved);

    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    if (warned)
        QTest::ignoreMessage(QtWarningMsg,
                             "The stored overview selection of pl_aspect_overview "
                             "is not a list of values; ignored.");
    // As the states are loaded at a start: the view runs later.
    filter->playListAspect()->beginUpdate();
    filter->restoreState(state);
    filter->playListAspect()->endUpdate();
    QStringList savedBeforeRun;
    filter->storeState(savedBeforeRun);
    // The restored selection is stored again even before the view has run.
    QCOMPARE(savedBeforeRun, saved);
    // The run shows the filtered rows and keeps the selection as it was.
    filter->playListAspect()->update();
    QCOMPARE(shown(filter), rows);
    QStringList savedAfterRun;
    filter->storeState(savedAfterRun);
    QCOMPARE(savedAfterRun, saved);
}

void TestPlayListAspectOverviewFilter::stateThroughSessionStates()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    artists(filter)->setSelected(rowNamed(artists(filter), QStringLiteral("O'Brien \"Q\"")), true);
    // Writes the aspect's state to the database, the filter's selection with it.
    filter->playListAspect()->saveToDatabase();

    // A second playlist object over the same table pl, with an aspect of the same name, so its
    // filter has the identifier the state was saved under.
    auto *playList = new PlayList(owner_.get(), database(), QStringLiteral("pl"));
    auto *aspect = new PlayListAspect(playList, QStringLiteral("aspect"));
    auto *loaded =
            qobject_cast<Filter *>(aspect->appendExtension(QStringLiteral("OverviewFilter")));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    QVERIFY(loaded && renderer);
    aspect->loadFromDatabase();
    // update() is not called here; the rows checked below come from the load and this sort call
    // alone.
    renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    QCOMPARE(shown(loaded), QStringList({ "c2" }));
    QVERIFY(artists(loaded)->selected(rowNamed(artists(loaded), QStringLiteral("O'Brien \"Q\""))));
}

void TestPlayListAspectOverviewFilter::clickInAlbumListResetsAllModels()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Rock")), true);
    genres(filter)->setSelected(rowNamed(genres(filter), QStringLiteral("Pop")), true);
    const QStringList genresBefore = rowsOf(genres(filter));
    const QStringList artistsBefore = rowsOf(artists(filter));

    QSignalSpy genreReset(genres(filter), &QAbstractItemModel::modelReset);
    QSignalSpy artistReset(artists(filter), &QAbstractItemModel::modelReset);
    QSignalSpy albumReset(albums(filter), &QAbstractItemModel::modelReset);
    QSignalSpy required(albums(filter), &Model::listUpdateRequired);
    QSignalSpy runs(filter->playListAspect(), &PlayListAspect::runningChanged);
    // Album Two, under both Rock and Pop, holds p1 and p2.
    albums(filter)->setSelected(rowNamed(albums(filter), QStringLiteral("Two")), true);

    QCOMPARE(shown(filter), QStringList({ "p1", "p2" }));
    QCOMPARE(rowsOf(genres(filter)), genresBefore);
    QCOMPARE(rowsOf(artists(filter)), artistsBefore);
    // The genre and artist lists keep their rows, yet each of the three models is reset once.
    QCOMPARE(genreReset.size(), 1);
    QCOMPARE(artistReset.size(), 1);
    QCOMPARE(albumReset.size(), 1);
    // One click, one notice, one run.
    QCOMPARE(required.size(), 1);
    // Two runningChanged notices for the one run.
    QCOMPARE(runs.size(), 2);
}

void TestPlayListAspectOverviewFilter::modelSetSelected()
{
    Filter *filter = makeChain(makePlayList({ "r1", "q1" }));
    QVERIFY(filter);
    Model *model = genres(filter);
    QCOMPARE(rowsOf(model),
             QStringList({ "All (2 genres)|2 albums|x", "Blues|1 album|", "Rock|1 album|" }));

    // Selecting a value takes the mark off All.
    model->setSelected(1, true);
    QCOMPARE(rowsOf(model).join(';'), "All (2 genres)|2 albums|;Blues|1 album|x;Rock|1 album|");
    // Values add up; each click keeps the ones before it.
    model->setSelected(2, true);
    QCOMPARE(rowsOf(model).join(';'), "All (2 genres)|2 albums|;Blues|1 album|x;Rock|1 album|x");
    model->setSelected(1, false);
    model->setSelected(2, false);
    // With no value left, All is selected again.
    QCOMPARE(rowsOf(model).join(';'), "All (2 genres)|2 albums|x;Blues|1 album|;Rock|1 album|");
    model->setSelected(2, true);
    // Row 0 selects All alone, whatever the value.
    model->setSelected(0, false);
    QCOMPARE(rowsOf(model).join(';'), "All (2 genres)|2 albums|x;Blues|1 album|;Rock|1 album|");
    QVERIFY(!filter->isFiltering());
}

void TestPlayListAspectOverviewFilter::modelOutOfRange()
{
    Filter *filter = makeChain(makePlayList({ "r1", "q1" }));
    QVERIFY(filter);
    Model *model = genres(filter);
    QSignalSpy required(model, &Model::listUpdateRequired);
    QSignalSpy runs(filter->playListAspect(), &PlayListAspect::runningChanged);
    // Rows past the end and rows below 0 are ignored: no notice and no run.
    model->setSelected(3, true);
    model->setSelected(-1, true);
    QCOMPARE(required.size(), 0);
    QCOMPARE(runs.size(), 0);

    QVERIFY(!model->selected(3));
    QVERIFY(!model->selected(-1));
    // All stays selected.
    QVERIFY(model->selected(0));
    // An index of another model with a row this one lacks reads nothing.
    const QModelIndex beyond = artists(filter)->index(2, 0);
    QVERIFY(!beyond.isValid());
    QVERIFY(!model->data(model->index(3, 0), Model::DisplayNameRole).isValid());
    // A playlist named other with all nine songs, appended one by one, gives a genre model of
    // seven rows.
    auto *otherList = new PlayList(owner_.get(), database(), QStringLiteral("other"));
    for (const QString &name : allSongs)
        otherList->appendMediaIDs(MediaIDList{ mediaIDs_.value(name) });
    QAbstractListModel *longer = genres(makeChain(otherList));
    // Row 5 is valid in the longer model but lies beyond this model's three rows, so data answers
    // nothing for it in any role.
    const QModelIndex foreign = longer->index(5, 0);
    QVERIFY(foreign.isValid());
    for (int role : { int(Qt::DisplayRole), 33, 34, 35, 36 })
        QVERIFY(!model->data(foreign, role).isValid());
    // Unregistered roles and other columns.
    QVERIFY(!model->data(model->index(1, 0), Qt::ToolTipRole).isValid());
    // 37 is not one of the four registered role numbers.
    QVERIFY(!model->data(model->index(1, 0), 37).isValid());
    // DisplayRole gives the display name.
    QCOMPARE(model->data(model->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("Blues"));
}

void TestPlayListAspectOverviewFilter::modelHeaderData_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    const int horizontal = Qt::Horizontal;
    const int display = Qt::DisplayRole;
    QTest::newRow("0") << 0 << horizontal << display << QVariant(QStringLiteral("Name"));
    QTest::newRow("1") << 1 << horizontal << display << QVariant(QStringLiteral("Selected"));
    // Section 2 gives a valid empty string, unlike the invalid answers below.
    QTest::newRow("2") << 2 << horizontal << display << QVariant(QStringLiteral(""));
    // Vertical headers and other roles give an invalid variant.
    QTest::newRow("vertical") << 0 << int(Qt::Vertical) << display << QVariant();
    QTest::newRow("tool tip") << 0 << horizontal << int(Qt::ToolTipRole) << QVariant();
}

void TestPlayListAspectOverviewFilter::modelHeaderData()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    Filter *filter = makeChain(makePlayList({ "r1" }));
    QVERIFY(filter);
    const QVariant header = genres(filter)->headerData(section, Qt::Orientation(orientation), role);
    // Validity is compared first, so an empty string and an invalid variant stay apart.
    QCOMPARE(header.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(header.toString(), expected.toString());
}

void TestPlayListAspectOverviewFilter::qmlReadsAndClicks()
{
    Filter *filter = makeChain(makePlayList(allSongs));
    QVERIFY(filter);

    // A scene whose Repeater makes one delegate per genre row; the required properties bind by the
    // model's role names, and each delegate joins them into line.
    const QByteArray qml = "import QtQuick\n"
                           "Column {\n"
                           "    id: root\n"
                           "    property QtObject filter\n"
                           "    property alias shownCount: repeater.count\n"
                           "    function click(i) { filter.genreModel.setSelected(i, true) }\n"
                           "    function selectedAt(i) { return filter.genreModel.selected(i) }\n"
                           "    function count() { return filter.genreModel.count }\n"
                           "    Repeater {\n"
                           "        id: repeater\n"
                           "        objectName: \"repeater\"\n"
                           "        model: root.filter.genreModel\n"
                           "        delegate: Item {\n"
                           "            required property string displayName\n"
                           "            required property bool selected\n"
                           "            required property int itemCount\n"
                           "            required property string subTitle\n"
                           "            width: 100; height: 10\n"
                           "            property string line: displayName + '|' + subTitle + '|'"
                           " + itemCount + (selected ? '|x' : '|')\n"
                           "        }\n"
                           "    }\n"
                           "}\n";
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Scene.qml"));
    // The scene is written to a temporary file and loaded from there.
    QVERIFY(VelloraTest::writeFile(file, qml));
    QQuickView view;
    // The filter is set before the source, so the scene binds to it when it is created.
    view.setInitialProperties(
            { { QStringLiteral("filter"), QVariant::fromValue<QObject *>(filter) } });
    view.setSource(QUrl::fromLocalFile(file));
    QCOMPARE(view.status(), QQuickView::Ready);
    QObject *root = view.rootObject();
    QObject *repeater = root->findChild<QObject *>(QStringLiteral("repeater"));
    QVERIFY(repeater);

    // Reads line from each delegate through the Repeater's itemAt; a missing item shows as -.
    auto lines = [&] {
        QStringList result;
        const int count = root->property("shownCount").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(repeater, "itemAt", Q_RETURN_ARG(QQuickItem *, item),
                                      Q_ARG(int, i));
            result.append(item ? item->property("line").toString() : QStringLiteral("-"));
        }
        return result;
    };
    QCOMPARE(lines().size(), 7);
    // The item count and the subtitle agree: 7 for All and 2 for Pop.
    QCOMPARE(lines().at(0), QStringLiteral("All (6 genres)|7 albums|7|x"));
    QCOMPARE(lines().at(5), QStringLiteral("Pop|2 albums|2|"));

    // A click from the scene runs the chain and the scene follows the reset.
    QVERIFY(QMetaObject::invokeMethod(root, "click", Q_ARG(QVariant, 5)));
    QCOMPARE(shown(filter), QStringList({ "p1", "p2" }));
    // All loses its mark as Pop gains it.
    QCOMPARE(lines().at(0), QStringLiteral("All (6 genres)|7 albums|7|"));
    QCOMPARE(lines().at(5), QStringLiteral("Pop|2 albums|2|x"));
    // The scene's functions take var arguments, so the calls pass QVariant; row 50 is out of range
    // and reads false.
    QVariant selected;
    QVERIFY(QMetaObject::invokeMethod(root, "selectedAt", Q_RETURN_ARG(QVariant, selected),
                                      Q_ARG(QVariant, 5)));
    QCOMPARE(selected.toBool(), true);
    QVERIFY(QMetaObject::invokeMethod(root, "selectedAt", Q_RETURN_ARG(QVariant, selected),
                                      Q_ARG(QVariant, 50)));
    QCOMPARE(selected.toBool(), false);
    QVariant count;
    QVERIFY(QMetaObject::invokeMethod(root, "count", Q_RETURN_ARG(QVariant, count)));
    // The model's count is its seven rows.
    QCOMPARE(count.toInt(), 7);
}

VELLORA_TEST_MAIN(TestPlayListAspectOverviewFilter)
#include "tst_playlistaspectoverviewfilter.moc"
