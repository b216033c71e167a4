// The real program in a real window: started on a private X display with a
// fresh home whose music folder holds audio fixtures, it lists them, plays
// one on the test sound server, shows them on screen and quits on request
// with everything saved; a second start finds the collection again. Then the
// window's parts as a user drives them: browsing by genre, artist and album,
// the album grid, a playlist made from a selection, the queue and the search
// text kept over a restart.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <sqlite3.h>

using namespace VelloraTest;

class TestPlayerWindow : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsPlaysShowsAndQuits();
    void secondStartFindsEverythingAgain();
    void drawsWithoutTheGlDriver_data();
    void drawsWithoutTheGlDriver();
    void browsesGenreArtistAlbumAndPlays();
    void playsAnAlbumFromTheGrid();
    void keepsAPlayListMadeFromASelection();
    void playsTwoQueuedTracksInOrder();
    void queuesOnlyTheSelectedRowsTheListShows();
    void showsTheRestoredQueue_data();
    void showsTheRestoredQueue();
    void showsTheRestoredSearchText();
};

void TestPlayerWindow::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(makeMusicFolder());
}

void TestPlayerWindow::listsPlaysShowsAndQuits()
{
    QProcess player;
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    for (const QString &title : { QStringLiteral("Vorbis Tone"), QStringLiteral("FLAC Tone"),
                                  QStringLiteral("Tone in A") })
        QVERIFY2(listed.contains(title), qPrintable(listed));

    // Nothing plays until asked: a double click on the first track of the
    // list plays it.
    QVERIFY(!sinkInputs().contains(QStringLiteral("vellora"), Qt::CaseInsensitive));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
        const QStringList rows = VelloraTest::windowItemNames(output_, QStringLiteral("track:"));
        QVERIFY2(!rows.isEmpty(), qPrintable(output_));
        window.doubleClick(item(rows.first()));
        QTRY_VERIFY_WITH_TIMEOUT(
                sinkInputs().contains(QStringLiteral("vellora"), Qt::CaseInsensitive), 20000);

        // A desktop window shows the browser beside the tracks; a narrow one
        // shows them on tabs of their own. Neither is blank.
        window.resize(1280, 800);
        QVERIFY(listItems(window));
        QVERIFY2(!item(QStringLiteral("genreList")).isEmpty(), qPrintable(output_));
        QVERIFY(item(QStringLiteral("tab:Browse")).isEmpty());
        const QImage wide = screenshot(1280, 800);
        QCOMPARE(wide.size(), QSize(1280, 800));
        // Text, covers and controls give many colours; a blank or flat
        // window one or two.
        QVERIFY2(distinctColours(wide) > 50, qPrintable(QString::number(distinctColours(wide))));

        window.resize(480, 800);
        QVERIFY(listItems(window));
        QVERIFY(item(QStringLiteral("genreList")).isEmpty());
        QVERIFY2(!item(QStringLiteral("tab:Browse")).isEmpty(), qPrintable(output_));
        QVERIFY(!item(QStringLiteral("collectionList")).isEmpty());
        const QImage narrow = screenshot(480, 800);
        QCOMPARE(narrow.size(), QSize(480, 800));
        QVERIFY2(distinctColours(narrow) > 50,
                 qPrintable(QString::number(distinctColours(narrow))));
        window.resize(1200, 800);
    }

    quit(player);
    // The music collection's definition, in the program's configuration
    // folder (under ~/.config when that exists).
    QDirIterator files(QDir::homePath(), { QStringLiteral("playlist.dynplaylist") },
                       QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    const QString definition = VelloraTest::readTextFile(files.next());
    QVERIFY2(definition.contains(QStringLiteral("MyDocs/Music")), qPrintable(definition));
}

void TestPlayerWindow::secondStartFindsEverythingAgain()
{
    QProcess player;
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    // Set up once: the second start finds the definition of the first.
    QVERIFY(!output_.contains(QStringLiteral("Setting up new default playlist configuration")));
    for (const QString &title : { QStringLiteral("Vorbis Tone"), QStringLiteral("FLAC Tone"),
                                  QStringLiteral("Tone in A") })
        QVERIFY2(listed.contains(title), qPrintable(listed));
    quit(player);
}

void TestPlayerWindow::drawsWithoutTheGlDriver_data()
{
    QTest::addColumn<QStringList>("renderer");
    // Started as a user starts it, with no renderer chosen: on a machine
    // without a GPU render node.
    QTest::newRow("nothing chosen") << QStringList();
    // Mesa told to draw GL on the processor: on any machine.
    QTest::newRow("LIBGL_ALWAYS_SOFTWARE=1")
            << QStringList{ QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1") };
}

// A machine without hardware rendering gets Qt Quick's software renderer
// unless the user chose one: the window shows the collection without Mesa's
// GL driver (llvmpipe, some 100 MB) in the process.
void TestPlayerWindow::drawsWithoutTheGlDriver()
{
    QFETCH(QStringList, renderer);
    if (renderer.isEmpty()) {
        const QDir dri(QStringLiteral("/dev/dri"));
        for (const QString &node : dri.entryList({ QStringLiteral("renderD*") }, QDir::System)) {
            QFile device(dri.filePath(node));
            if (device.open(QIODevice::ReadWrite))
                QSKIP("This machine has a GPU render node: Qt Quick chooses the renderer.");
        }
    }
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player, renderer).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("collectionList")));
        QVERIFY2(!VelloraTest::windowItemNames(output_, QStringLiteral("track:")).isEmpty(),
                 qPrintable(lastItems()));
        const QImage shown = screenshot(1200, 800);
        QVERIFY2(distinctColours(shown) > 50, qPrintable(QString::number(distinctColours(shown))));
    }
    QFile maps(QStringLiteral("/proc/%1/maps").arg(player.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Quick"));
    for (const char *driver :
         { "_dri.so", "libGLX_mesa", "libEGL_mesa", "libgallium", "llvmpipe", "swrast", "libLLVM" })
        QVERIFY2(!mapped.contains(driver), driver);
    QVERIFY2(output_.contains(QStringLiteral("Qt Quick's software renderer draws the window")),
             qPrintable(output_));
    quit(player);
}

void TestPlayerWindow::browsesGenreArtistAlbumAndPlays()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        // Tall enough for every genre of the collection to show.
        window.resize(1280, 1000);
        QVERIFY(waitForItem(window, QStringLiteral("genre:Jazz")));
        window.click(item(QStringLiteral("genre:Jazz")));
        // The artists are those of the genre now.
        QVERIFY(waitForItem(window, QStringLiteral("artist:Ada Alder")));
        QVERIFY(item(QStringLiteral("artist:Bo Birch")).isEmpty());
        window.click(item(QStringLiteral("artist:Ada Alder")));
        QVERIFY(waitForItem(window, QStringLiteral("albumEntry:Blue Album")));
        window.click(item(QStringLiteral("albumEntry:Blue Album")));
        QTRY_VERIFY2_WITH_TIMEOUT(
                listItems(window)
                        && trackNames()
                                == QStringList({ QStringLiteral("track:Blue One"),
                                                 QStringLiteral("track:Blue Two") }),
                qPrintable(lastItems()), 20000);
        QCOMPARE(itemText(QStringLiteral("resultCount")), QStringLiteral("2 tracks"));
        window.doubleClick(item(QStringLiteral("track:Blue Two")));
        QVERIFY(heardOnTheSink(QStringLiteral("Blue Two")));
        // Now playing shows it.
        QVERIFY(listItems(window));
        QCOMPARE(itemText(QStringLiteral("nowPlayingTitle")), QStringLiteral("Blue Two"));
        QCOMPARE(itemText(QStringLiteral("nowPlayingAlbum")), QStringLiteral("Blue Album"));
        QCOMPARE(itemText(QStringLiteral("totalTime")), QStringLiteral("0:02"));

        // The last track of the view ends and nothing follows: the window
        // shows that nothing plays, from the time to the list's mark.
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && itemText(QStringLiteral("nowPlayingTitle"))
                                                  == QStringLiteral("Nothing playing"),
                                  qPrintable(itemText(QStringLiteral("nowPlayingTitle"))), 20000);
        QCOMPARE(itemText(QStringLiteral("elapsedTime")), QStringLiteral("0:00"));
        QCOMPARE(itemText(QStringLiteral("title:Blue Two")), QStringLiteral("Blue Two"));
        QCOMPARE(itemText(QStringLiteral("title:Blue One")), QStringLiteral("Blue One"));

        // Back to the whole collection for the tests that follow: the
        // choices are kept over a restart.
        window.click(item(QStringLiteral("albumEntry:All")));
        window.click(item(QStringLiteral("artist:All")));
        window.click(item(QStringLiteral("genre:All")));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && !item(QStringLiteral("artist:Bo Birch")).isEmpty(),
                                  qPrintable(lastItems()), 20000);
    }
    quit(player);
}

void TestPlayerWindow::playsAnAlbumFromTheGrid()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("tab:Albums")));
        window.click(item(QStringLiteral("tab:Albums")));
        QVERIFY(waitForItem(window, QStringLiteral("album:Red Album")));
        window.click(item(QStringLiteral("album:Red Album")));
        QVERIFY(heardOnTheSink(QStringLiteral("Red One")));
    }
    quit(player);
}

void TestPlayerWindow::keepsAPlayListMadeFromASelection()
{
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("track:Red Two")));
        window.click(item(QStringLiteral("track:Red Two")));
        window.click(item(QStringLiteral("track:Blue One")), XCB_MOD_MASK_CONTROL);
        QVERIFY(listItems(window));
        QCOMPARE(itemText(QStringLiteral("selectionText")), QStringLiteral("2 selected"));
        window.click(item(QStringLiteral("newPlayListButton")));
        QVERIFY(waitForItem(window, QStringLiteral("playListNameField")));
        window.type(QStringLiteral("road mix"));
        window.sendKey(VelloraTest::X11Window::KeyReturn);
        QVERIFY(waitForItem(window, QStringLiteral("playlist:road mix")));
        quit(player);
    }
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("playlist:road mix")));
    // The six playlists every user has are there too.
    for (const char *name : { "Music Collection", "On-The-Go Playlist", "Playback Queue",
                              "Recently played", "Recently added", "Most played" })
        QVERIFY2(!item(QStringLiteral("playlist:") + QLatin1String(name)).isEmpty(), name);
    window.click(item(QStringLiteral("playlist:road mix")));
    QTRY_VERIFY2_WITH_TIMEOUT(
            listItems(window)
                    && VelloraTest::windowItemNames(output_, QStringLiteral("track:")).size() == 2,
            qPrintable(lastItems()), 20000);
    QVERIFY(!item(QStringLiteral("track:Red Two")).isEmpty());
    QVERIFY(!item(QStringLiteral("track:Blue One")).isEmpty());
    // Back to the collection for the tests that follow.
    window.click(item(QStringLiteral("playlist:Music Collection")));
    QVERIFY(waitForItem(window, QStringLiteral("track:Gone Tone")));
    quit(player);
}

void TestPlayerWindow::playsTwoQueuedTracksInOrder()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(queueTracks(window, { QStringLiteral("Red Two"), QStringLiteral("Blue One") }));
    QCOMPARE(VelloraTest::windowItemNames(output_, QStringLiteral("queued:")),
             QStringList({ QStringLiteral("queued:Red Two"), QStringLiteral("queued:Blue One") }));

    // The next track is the queue's first, then its second follows.
    window.click(item(QStringLiteral("nextButton")));
    QStringList heard;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000 && !heard.contains(QStringLiteral("Blue One"))) {
        for (const QString &title : titlesOnTheSink()) {
            if (heard.isEmpty() || heard.last() != title)
                heard.append(title);
        }
        QTest::qWait(100);
    }
    QVERIFY2(heard.contains(QStringLiteral("Red Two")), qPrintable(heard.join(", ")));
    QVERIFY2(heard.indexOf(QStringLiteral("Red Two")) < heard.indexOf(QStringLiteral("Blue One")),
             qPrintable(heard.join(", ")));
    quit(player);
}

// "Add to queue" takes the selected rows that Play takes: those the list
// shows. A selected row that a search hides is not queued.
void TestPlayerWindow::queuesOnlyTheSelectedRowsTheListShows()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("track:Blue One")));
    window.click(item(QStringLiteral("track:Blue One")));
    QVERIFY(waitForItem(window, QStringLiteral("searchField")));
    window.click(item(QStringLiteral("searchField")));
    window.type(QStringLiteral("red"));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                      && itemText(QStringLiteral("resultCount"))
                                              == QStringLiteral("2 tracks"),
                              qPrintable(lastItems()), 20000);
    // Only the hidden row is selected: there is nothing to queue.
    window.click(item(QStringLiteral("addToQueueButton")));
    window.click(item(QStringLiteral("track:Red Two")), XCB_MOD_MASK_CONTROL);
    window.click(item(QStringLiteral("addToQueueButton")));
    window.click(item(QStringLiteral("tab:Queue")));
    QVERIFY(waitForItem(window, QStringLiteral("queued:Red Two")));
    QCOMPARE(VelloraTest::windowItemNames(output_, QStringLiteral("queued:")),
             QStringList({ QStringLiteral("queued:Red Two") }));

    // Left as the tests that follow expect it: no queue, no search.
    window.click(item(QStringLiteral("queueClearButton")));
    QVERIFY(waitForItem(window, QStringLiteral("queueEmpty")));
    window.click(item(QStringLiteral("tab:Tracks")));
    QVERIFY(waitForItem(window, QStringLiteral("searchField")));
    window.click(item(QStringLiteral("searchField")));
    for (int i = 0; i < 3; ++i)
        window.sendKey(22); // BackSpace
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && itemText(QStringLiteral("searchField")).isEmpty()
                                      && !item(QStringLiteral("track:Blue One")).isEmpty(),
                              qPrintable(lastItems()), 20000);
    quit(player);
}

void TestPlayerWindow::showsTheRestoredQueue_data()
{
    QTest::addColumn<bool>("viewStateSaved");
    QTest::newRow("view state saved") << true;
    // As after a session that ended before it saved its states: the queue's
    // tracks are in the database, the state of its view is not.
    QTest::newRow("view state lost") << false;
}

// The queue is kept over a restart, and its tab lists it at once.
void TestPlayerWindow::showsTheRestoredQueue()
{
    QFETCH(bool, viewStateSaved);
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(queueTracks(window, { QStringLiteral("Blue Two"), QStringLiteral("Red One") }));
        quit(player);
    }
    if (!viewStateSaved) {
        const QString database = databaseFile();
        QVERIFY(!database.isEmpty());
        sqlite3 *db = nullptr;
        QCOMPARE(
                sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
        const int deleted = sqlite3_exec(db,
                                         "DELETE FROM session_states WHERE state_id LIKE "
                                         "'playback\\_queue\\_aspect\\_%' ESCAPE '\\';",
                                         nullptr, nullptr, nullptr);
        const int rows = sqlite3_changes(db);
        sqlite3_close(db);
        QCOMPARE(deleted, SQLITE_OK);
        QVERIFY(rows > 0);
    }
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("tab:Queue")));
    window.click(item(QStringLiteral("tab:Queue")));
    QVERIFY(waitForItem(window, QStringLiteral("queued:Red One")));
    QCOMPARE(VelloraTest::windowItemNames(output_, QStringLiteral("queued:")),
             QStringList({ QStringLiteral("queued:Blue Two"), QStringLiteral("queued:Red One") }));
    QVERIFY2(!output_.contains(QStringLiteral("no such table")), qPrintable(output_));

    // Emptied again for the tests that follow.
    window.click(item(QStringLiteral("queueClearButton")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && !item(QStringLiteral("queueEmpty")).isEmpty(),
                              qPrintable(lastItems()), 20000);
    window.click(item(QStringLiteral("tab:Tracks")));
    quit(player);
}

void TestPlayerWindow::showsTheRestoredSearchText()
{
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, QStringLiteral("searchField")));
        window.click(item(QStringLiteral("searchField")));
        window.type(QStringLiteral("red"));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && itemText(QStringLiteral("resultCount"))
                                                  == QStringLiteral("2 tracks"),
                                  qPrintable(lastItems()), 20000);
        // Nothing matches: the list says so.
        window.type(QStringLiteral("qqq"));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && itemText(QStringLiteral("resultCount"))
                                                  == QStringLiteral("No results"),
                                  qPrintable(lastItems()), 20000);
        QVERIFY(!item(QStringLiteral("noResults")).isEmpty());
        for (int i = 0; i < 3; ++i)
            window.sendKey(22); // BackSpace
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && itemText(QStringLiteral("resultCount"))
                                                  == QStringLiteral("2 tracks"),
                                  qPrintable(lastItems()), 20000);
        quit(player);
    }
    QProcess player;
    // The search filters the list at the start: its two tracks are listed.
    const int all = expectedTracks_;
    expectedTracks_ = 2;
    const QString listed = startAndWaitForListing(player);
    expectedTracks_ = all;
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(waitForItem(window, QStringLiteral("searchField")));
    QCOMPARE(itemText(QStringLiteral("searchField")), QStringLiteral("red"));
    QCOMPARE(itemText(QStringLiteral("resultCount")), QStringLiteral("2 tracks"));
    QCOMPARE(trackNames(),
             QStringList({ QStringLiteral("track:Red One"), QStringLiteral("track:Red Two") }));
    quit(player);
}

VELLORA_TEST_MAIN(TestPlayerWindow)
#include "tst_playerwindow.moc"
