// The real program in a real window: started on a private X display with a
// fresh home whose music folder holds audio fixtures, it lists them, plays
// one on the test sound server, shows them on screen and quits on request
// with everything saved; a second start finds the collection again. Then the
// window's parts as a user drives them: browsing by genre, artist and album,
// the album grid, a playlist made from a selection, the queue, the message
// for a file that cannot be played and the search text kept over a restart.
// Last, a stored definition whose SQL runs for a long time at the start does
// not keep the program from quitting on SIGTERM or SIGINT, nor when its
// window is closed.
// Items are found by their object names in the list of named items that the
// window prints when F12 is pressed.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <signal.h>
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
    void showsTheRestoredQueue_data();
    void showsTheRestoredQueue();
    void saysWhenAFileCannotBePlayed();
    void clickedRowThenNext();
    void nextStartPlaysTheLastTrackOn();
    void showsTheRestoredSearchText();
    void quitsWhileADefinitionLineRuns_data();
    void quitsWhileADefinitionLineRuns();
};

void TestPlayerWindow::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test sound server");
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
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
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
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
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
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
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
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
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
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
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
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
    VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    QVERIFY(window.isFound());
    window.focus();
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
    VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    QVERIFY(window.isFound());
    window.focus();
    QVERIFY(waitForItem(window, QStringLiteral("track:Red Two")));
    window.click(item(QStringLiteral("track:Red Two")));
    window.click(item(QStringLiteral("addToQueueButton")));
    window.click(item(QStringLiteral("track:Blue One")));
    window.click(item(QStringLiteral("addToQueueButton")));
    window.click(item(QStringLiteral("tab:Queue")));
    QVERIFY(waitForItem(window, QStringLiteral("queued:Blue One")));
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
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
        QVERIFY(waitForItem(window, QStringLiteral("track:Blue Two")));
        window.click(item(QStringLiteral("track:Blue Two")));
        window.click(item(QStringLiteral("addToQueueButton")));
        window.click(item(QStringLiteral("track:Red One")));
        window.click(item(QStringLiteral("addToQueueButton")));
        window.click(item(QStringLiteral("tab:Queue")));
        QVERIFY(waitForItem(window, QStringLiteral("queued:Red One")));
        quit(player);
    }
    if (!viewStateSaved) {
        QDirIterator files(QDir::homePath(), { QStringLiteral("vellora.sqlite3") },
                           QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(files.next().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE,
                                 nullptr),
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
    VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    QVERIFY(window.isFound());
    window.focus();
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

void TestPlayerWindow::saysWhenAFileCannotBePlayed()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    QVERIFY(window.isFound());
    window.focus();
    QVERIFY(waitForItem(window, QStringLiteral("track:Gone Tone")));
    // Gone after the scan: the list still shows it.
    const QString gone = QDir::homePath() + QStringLiteral("/MyDocs/Music/gone.flac");
    QVERIFY(QFile::remove(gone));
    window.doubleClick(item(QStringLiteral("track:Gone Tone")));
    QVERIFY(waitForItem(window, QStringLiteral("messageBox")));
    QCOMPARE(itemText(QStringLiteral("messageTitle")), QStringLiteral("Cannot play a track"));
    QVERIFY2(itemText(QStringLiteral("messageText")).contains(QStringLiteral("Gone Tone")),
             qPrintable(itemText(QStringLiteral("messageText"))));
    QVERIFY2(itemText(QStringLiteral("messageText")).contains(gone),
             qPrintable(itemText(QStringLiteral("messageText"))));
    window.click(item(QStringLiteral("messageOk")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
    quit(player);
    // The next scan finds it gone.
    --expectedTracks_;
}

// A row played from the list becomes the current one: next plays the row
// after it in the list as it is shown, not the top of the list.
void TestPlayerWindow::clickedRowThenNext()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
        window.resize(1280, 1000);
        const QString genre = QStringLiteral("genre:") + QLatin1String(longTonesGenre);
        QVERIFY(waitForItem(window, genre));
        window.click(item(genre));
        QTRY_VERIFY2_WITH_TIMEOUT(
                listItems(window)
                        && VelloraTest::windowItemNames(output_, QStringLiteral("track:")).size()
                                == int(std::size(longTones)),
                qPrintable(lastItems()), 20000);
        const QStringList rows = VelloraTest::windowItemNames(output_, QStringLiteral("track:"));
        QCOMPARE(rows.mid(0, 4),
                 QStringList({ QStringLiteral("track:Row One"), QStringLiteral("track:Row Two"),
                               QStringLiteral("track:Row Three"),
                               QStringLiteral("track:Row Four") }));
        window.doubleClick(item(rows.at(2)));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Row Three"), 20000);
        QVERIFY(heardOnTheSink(QStringLiteral("Row Three")));

        QVERIFY(listItems(window));
        window.click(item(QStringLiteral("nextButton")));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Row Four"), 20000);
        QVERIFY(heardOnTheSink(QStringLiteral("Row Four")));
        QCOMPARE(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"));

        // The long one, left in its middle for the next start.
        QVERIFY(listItems(window));
        window.doubleClick(item(QStringLiteral("track:Long Row Five")));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Long Row Five"), 20000);

        // Back to the whole collection for the tests that follow.
        QVERIFY(listItems(window));
        window.click(item(QStringLiteral("genre:All")));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && !item(QStringLiteral("track:Red One")).isEmpty(),
                                  qPrintable(lastItems()), 20000);
    }
    mpris({ QStringLiteral("position"), QStringLiteral("300") });
    QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= 300.0, 20000);
    quit(player);
}

// The track left playing is the current one at the next start, and play goes
// on from where it was left.
void TestPlayerWindow::nextStartPlaysTheLastTrackOn()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    // Current again, not playing until asked.
    QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Long Row Five"), 20000);
    QVERIFY(!titlesOnTheSink().contains(QStringLiteral("Long Row Five")));

    mpris({ QStringLiteral("play") });
    QVERIFY(heardOnTheSink(QStringLiteral("Long Row Five")));
    QCOMPARE(playingTitle(), QStringLiteral("Long Row Five"));
    // Where it was left, not from its start.
    QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= 299.0, 20000);
    quit(player);
}

void TestPlayerWindow::showsTheRestoredSearchText()
{
    {
        QProcess player;
        QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.focus();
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
    VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    QVERIFY(window.isFound());
    window.focus();
    QVERIFY(waitForItem(window, QStringLiteral("searchField")));
    QCOMPARE(itemText(QStringLiteral("searchField")), QStringLiteral("red"));
    QCOMPARE(itemText(QStringLiteral("resultCount")), QStringLiteral("2 tracks"));
    QCOMPARE(trackNames(),
             QStringList({ QStringLiteral("track:Red One"), QStringLiteral("track:Red Two") }));
    quit(player);
}

void TestPlayerWindow::quitsWhileADefinitionLineRuns_data()
{
    // 0: no signal; the window is closed as a user closes it.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("window closed") << 0;
}

void TestPlayerWindow::quitsWhileADefinitionLineRuns()
{
    QFETCH(int, signalNumber);
    QDirIterator files(QDir::homePath(), { QStringLiteral("vellora.sqlite3") },
                       QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    const QString database = files.next();
    const QString stored = collectionDefinition(database);
    QVERIFY2(stored.startsWith(QStringLiteral("dynplaylist:")), qPrintable(stored));
    // The collection's definition becomes lines that each count for far
    // longer than their time limit, adding no rows and holding no long
    // values: 30 lines of 10 s each by default. The collection is refreshed
    // at every start.
    QStringList lines{ QStringLiteral("#!SQL") };
    for (int i = 0; i < 30; ++i) {
        lines.append(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                    "FROM n WHERE i < 1000000000000) SELECT count(*) FROM n;"));
    }
    QVERIFY(storeCollectionDefinition(
            database, QStringLiteral("dynplaylist:") + lines.join(QLatin1Char('\n'))));
    // After the program has gone (the process is declared below, so it goes
    // first), whether or not the test passed.
    const auto restore = qScopeGuard([&] { storeCollectionDefinition(database, stored); });

    QProcess player;
    QVERIFY(start(player));
    QElapsedTimer waited;
    waited.start();
    bool shown = false;
    while (!shown && waited.elapsed() < Timeout) {
        shown = VelloraTest::X11Window("Vellora", [](int ms) { QTest::qWait(ms); }).isFound();
        QTest::qWait(200);
    }
    QVERIFY2(shown, qPrintable(output_));
    // The lines run once the window is up and the collection is refreshed:
    // the window says it scans from the start of the run. A quit asked
    // before that would find no run to stop, on a busy machine too.
    VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    QVERIFY(window.isFound());
    window.focus();
    QVERIFY2(waitForItem(window, QStringLiteral("scanProgress")), qPrintable(output_));
    QTest::qWait(500);
    QCOMPARE(player.state(), QProcess::Running);

    QElapsedTimer quitting;
    quitting.start();
    if (signalNumber != 0)
        QCOMPARE(::kill(pid_t(player.processId()), signalNumber), 0);
    else
        window.askToClose();
    // One line alone would take 10 s, all of them 300 s. A quit that waited
    // for the running line would end it at its time limit and say so (checked
    // below), so the wait here only needs room for a slow machine's teardown.
    const bool finished = player.waitForFinished(25000);
    output_ += QString::fromUtf8(player.readAll());
    QVERIFY2(finished, qPrintable(output_));
    qInfo("The program ended %lld ms after it was asked to.", quitting.elapsed());
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    // Mostly the first line runs by now and is stopped; on a busy machine
    // its worker may not have reached it, and then no line runs at all.
    static const QRegularExpression stopped(
            QStringLiteral("failed: the player is quitting|were not run: the player is quitting"));
    QVERIFY2(output_.contains(stopped), qPrintable(output_));
    qInfo(output_.contains(QStringLiteral("failed: the player is quitting"))
                  ? "The running line was stopped."
                  : "No line had started yet.");
    QVERIFY2(!output_.contains(QStringLiteral("ran longer than its time limit")),
             qPrintable(output_));
    QVERIFY2(output_.contains(QStringLiteral("Exiting with exit code: 0")), qPrintable(output_));
    QCOMPARE(output_.count(QStringLiteral("Saving all playlists and states.")), 1);
}

VELLORA_TEST_MAIN(TestPlayerWindow)
#include "tst_playerwindow.moc"
