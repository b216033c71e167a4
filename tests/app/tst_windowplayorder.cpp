// What the window plays next, before and on request: the track after the
// playing one once the list shown has changed under it (in both orders of
// the change and the engine's early hand-over of the next track), Play and
// Enter on the selected row after the list has changed, Previous some way
// into a track, and a row of the queue chosen to play.
// Four tones of their own, forty seconds long and of two genres of their
// own, are added to the collection. Each test starts from a program that
// has never run, so that what one leaves (the view, the queue, the track
// played last) does not reach the next.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace VelloraTest;

namespace {

// One album artist and album, listed in track order in the whole
// collection; the genres alternate.
struct WalkTone
{
    const char *file;
    const char *title;
    const char *genre;
};
const WalkTone walkTones[] = {
    { "walk-1.flac", "Walk One", "Amble A" },
    { "walk-2.flac", "Walk Two", "Amble B" },
    { "walk-3.flac", "Walk Three", "Amble A" },
    { "walk-4.flac", "Walk Four", "Amble B" },
};
const int walkSeconds = 40;

QString track(const char *title)
{
    return QStringLiteral("track:") + QLatin1String(title);
}

double position()
{
    return mpris({ QStringLiteral("position") }).toDouble();
}

// The rows of the walk tones of the genre, in alphabetical order.
QStringList genreTracks(const QString &genre)
{
    QStringList tracks;
    for (const WalkTone &tone : walkTones) {
        if (QLatin1String(tone.genre) == genre)
            tracks.append(track(tone.title));
    }
    tracks.sort();
    return tracks;
}

} // namespace

class TestWindowPlayOrder : public PlayerWindowTest
{
    Q_OBJECT

    // CTest runs these in two parts side by side (tests/app/CMakeLists.txt):
    // a test function added here goes into one of them there.
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nextAfterBrowsing_data();
    void nextAfterBrowsing();
    void playAndEnterStartTheSelectedRowAsShown();
    void previousRestartsATrackSomeWayIn();
    void queuedRowPlaysOnDoubleClickAndEnter();

private:
    // Sizes the window to show every genre and waits until the window's
    // parts stay where they are, so that clicks find them there.
    bool resizeAndSettle(X11Window &window);
    // Shows the genre and waits for the list to show exactly its walk
    // tones; false when it did not.
    bool showGenre(X11Window &window, const QString &genre);
    // The whole collection again.
    bool showEverything(X11Window &window);
    // Selects the track's row while the genre alone shows, then shows the
    // whole collection again.
    bool selectInGenre(X11Window &window, const QString &genre, const char *title);
};

void TestWindowPlayOrder::initTestCase()
{
    QVERIFY(startOwnServices());
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(makeMusicFolder());
    const QString wav = QDir::homePath() + QStringLiteral("/walk.wav");
    const ProcessResult sine = runProgram(
            QStringLiteral("sox"),
            { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
              QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
              wav, QStringLiteral("synth"), QString::number(walkSeconds), QStringLiteral("sine"),
              QStringLiteral("330"), QStringLiteral("vol"), QStringLiteral("0.05") },
            {}, 120000);
    QVERIFY2(sine.exitedWith(0), sine.standardError.constData());
    int number = 1;
    for (const WalkTone &tone : walkTones) {
        QStringList arguments{ QStringLiteral("-s"), QStringLiteral("-f") };
        const QList<QPair<const char *, QString>> tags{
            { "TITLE", QString::fromUtf8(tone.title) },
            { "GENRE", QString::fromUtf8(tone.genre) },
            { "ARTIST", QStringLiteral("Ann Amble") },
            { "ALBUMARTIST", QStringLiteral("Ann Amble") },
            { "ALBUM", QStringLiteral("Walks") },
            { "TRACKNUMBER", QString::number(number++) },
        };
        for (const auto &tag : tags)
            arguments << QStringLiteral("-T")
                      << QLatin1String(tag.first) + QLatin1Char('=') + tag.second;
        arguments << QStringLiteral("-o") << musicFolder() + QLatin1String(tone.file) << wav;
        const ProcessResult made = runProgram(QStringLiteral("flac"), arguments, {}, 120000);
        QVERIFY2(made.exitedWith(0), made.standardError.constData());
    }
    QVERIFY(QFile::remove(wav));
    expectedTracks_ += int(std::size(walkTones));
}

void TestWindowPlayOrder::init()
{
    for (const char *folder : { "/.config", "/.local/share", "/.cache" }) {
        QDir state(QDir::homePath() + QLatin1String(folder));
        QVERIFY(state.removeRecursively());
        QVERIFY(state.mkpath(QStringLiteral(".")));
    }
}

// A script error or warning of the window's QML names its file and line.
void TestWindowPlayOrder::cleanup()
{
    QVERIFY2(scriptMessage().isEmpty(), qPrintable(scriptMessage()));
}

bool TestWindowPlayOrder::resizeAndSettle(X11Window &window)
{
    window.resize(1280, 1000);
    QRect last;
    const auto settled = [&] {
        // The window starts 1200 pixels wide.
        const QRect tracks = item(QStringLiteral("collectionList"));
        const bool same = tracks.right() > 1240 && tracks == last;
        last = tracks;
        return same;
    };
    if (waitForList(window, settled))
        return true;
    qWarning("The window did not settle: %s", qPrintable(lastItems()));
    return false;
}

bool TestWindowPlayOrder::showGenre(X11Window &window, const QString &genre)
{
    const QString entry = QStringLiteral("genre:") + genre;
    if (!waitForItem(window, entry))
        return false;
    window.click(item(entry));
    const QStringList tracks = genreTracks(genre);
    if (waitForList(window, [&] { return trackNames() == tracks; }))
        return true;
    qWarning("Shown for %s: %s", qPrintable(genre), qPrintable(trackNames().join(", ")));
    return false;
}

bool TestWindowPlayOrder::showEverything(X11Window &window)
{
    if (!listItems(window))
        return false;
    window.click(item(QStringLiteral("genre:All")));
    return waitForItem(window, QStringLiteral("track:Red One"));
}

bool TestWindowPlayOrder::selectInGenre(X11Window &window, const QString &genre, const char *title)
{
    if (!showGenre(window, genre))
        return false;
    window.click(item(track(title)));
    return showEverything(window);
}

void TestWindowPlayOrder::nextAfterBrowsing_data()
{
    QTest::addColumn<QString>("started");
    QTest::addColumn<bool>("handedOverFirst");
    QTest::addColumn<QString>("next");

    // The genre chosen shows Walk One and Walk Three.
    QTest::newRow("shown, next handed over before the browse")
            << "Walk One" << true << "Walk Three";
    QTest::newRow("shown, next handed over after the browse")
            << "Walk One" << false << "Walk Three";
    // Walk Two is left out: the track after it in the whole collection.
    QTest::newRow("left out, next handed over before the browse")
            << "Walk Two" << true << "Walk Three";
    QTest::newRow("left out, next handed over after the browse")
            << "Walk Two" << false << "Walk Three";
}

// A track is played from the whole collection, then a genre is chosen while
// it plays; the engine gets the next track twenty seconds before the end of
// the playing one, which here comes before or after the choice. What plays at
// the end is the same either way: the row after the playing track in the
// list shown when it is there, else the one after it in the whole collection.
void TestWindowPlayOrder::nextAfterBrowsing()
{
    QFETCH(QString, started);
    QFETCH(bool, handedOverFirst);
    QFETCH(QString, next);

    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(resizeAndSettle(window));
        QVERIFY(playRow(window, QStringLiteral("track:") + started));

        // Twelve seconds before the end: the next track is handed over at
        // the first report of the play time with twenty seconds or less to
        // go, and the browse has time to come before the end.
        const auto nearTheEnd = [] {
            mpris({ QStringLiteral("position"), QString::number(walkSeconds - 12) });
            QTRY_VERIFY_WITH_TIMEOUT(position() >= walkSeconds - 11, 20000);
        };
        if (handedOverFirst) {
            nearTheEnd();
            QVERIFY(!QTest::currentTestFailed());
        } else {
            QVERIFY2(position() < walkSeconds - 20, "the track is too far on already");
        }
        QVERIFY(showGenre(window, QStringLiteral("Amble A")));
        if (!handedOverFirst) {
            nearTheEnd();
            QVERIFY(!QTest::currentTestFailed());
        }

        QTRY_VERIFY_WITH_TIMEOUT(playingTitle() != started, 20000);
        QCOMPARE(playingTitle(), next);
        QVERIFY(heardOnTheSink(next));
    }
    quit(player);
}

// Play and Enter start the selected row where the list shows it now, not
// the row of that number; with the selection hidden, Play starts nothing.
// From a stop, so does the transport's play button.
void TestWindowPlayOrder::playAndEnterStartTheSelectedRowAsShown()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(resizeAndSettle(window));

        // Selected as the second row of a genre; the second row of the whole
        // collection is another track.
        QVERIFY(selectInGenre(window, QStringLiteral("Amble B"), "Walk Four"));
        QCOMPARE(itemText(QStringLiteral("selectionText")), QStringLiteral("1 selected"));
        window.click(item(QStringLiteral("playSelectionButton")));
        QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"),
                                  20000);
        QCOMPARE(playingTitle(), QStringLiteral("Walk Four"));
        QVERIFY(heardOnTheSink(QStringLiteral("Walk Four")));

        // Hidden by another genre: Play does nothing, Walk Four plays on.
        QVERIFY(showGenre(window, QStringLiteral("Amble A")));
        window.click(item(QStringLiteral("playSelectionButton")));
        // The window has handled the click once it answers the key that
        // comes after it.
        QVERIFY(listItems(window));
        QCOMPARE(playingTitle(), QStringLiteral("Walk Four"));
        QCOMPARE(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"));

        // Enter, with the list's focus from the click that selected.
        QVERIFY(selectInGenre(window, QStringLiteral("Amble B"), "Walk Two"));
        window.sendKey(X11Window::KeyReturn);
        QTRY_VERIFY_WITH_TIMEOUT(playingTitle() != QStringLiteral("Walk Four"), 20000);
        QCOMPARE(playingTitle(), QStringLiteral("Walk Two"));
        QVERIFY(heardOnTheSink(QStringLiteral("Walk Two")));

        // From a stop, the transport's play button starts the selected row
        // too, not the row that played last.
        mpris({ QStringLiteral("stop") });
        QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Stopped"),
                                  20000);
        QVERIFY(selectInGenre(window, QStringLiteral("Amble A"), "Walk Three"));
        window.click(item(QStringLiteral("playPauseButton")));
        QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"),
                                  20000);
        QCOMPARE(playingTitle(), QStringLiteral("Walk Three"));
    }
    quit(player);
}

// Some way into a track, Previous goes back to its start, not to the track
// before it.
void TestWindowPlayOrder::previousRestartsATrackSomeWayIn()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        QVERIFY(waitForItem(window, track("Walk Two")));
        window.doubleClick(item(track("Walk Two")));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Walk Two"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(position() >= 6.0, 30000);
        QVERIFY(listItems(window));
        window.click(item(QStringLiteral("previousButton")));
        QTRY_VERIFY_WITH_TIMEOUT(position() < 4.0, 20000);
        QCOMPARE(playingTitle(), QStringLiteral("Walk Two"));
        QCOMPARE(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"));
    }
    quit(player);
}

// A double click or Enter on a row of the queue plays it at once; it leaves
// the queue, the rest stays queued.
void TestWindowPlayOrder::queuedRowPlaysOnDoubleClickAndEnter()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
        // Tall enough for the rows to queue without scrolling.
        QVERIFY(resizeAndSettle(window));
        QVERIFY(queueTracks(window, { QStringLiteral("Walk Three"), QStringLiteral("Walk Four") }));
        QCOMPARE(windowItemNames(output_, QStringLiteral("queued:")),
                 QStringList({ QStringLiteral("queued:Walk Three"),
                               QStringLiteral("queued:Walk Four") }));

        QVERIFY(playRow(window, QStringLiteral("queued:Walk Four")));
        QVERIFY(waitForRows(window, QStringLiteral("queued:"), { QStringLiteral("Walk Three") }));

        window.click(item(QStringLiteral("queued:Walk Three")));
        window.sendKey(X11Window::KeyReturn);
        QVERIFY(playsAndIsHeard(QStringLiteral("Walk Three")));
        QTRY_VERIFY2_WITH_TIMEOUT(listItems(window)
                                          && !item(QStringLiteral("queueEmpty")).isEmpty(),
                                  qPrintable(lastItems()), 20000);
    }
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowPlayOrder)
#include "tst_windowplayorder.moc"
