// The real program in a real window, playing what the user asks for: the
// message for a file that cannot be played, the row after a played one, the
// track left playing at the next start. Last, a stored definition whose SQL
// runs for a long time at the start does not keep the program from quitting
// on SIGTERM or SIGINT, nor when its window is closed.

#include "playerwindowtest.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <signal.h>

using namespace VelloraTest;

class TestWindowPlayback : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saysWhenAFileCannotBePlayed();
    void clickedRowThenNext();
    void nextStartPlaysTheLastTrackOn();
    void quitsWhileADefinitionLineRuns_data();
    void quitsWhileADefinitionLineRuns();
};

void TestWindowPlayback::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(makeMusicFolder());
}

void TestWindowPlayback::saysWhenAFileCannotBePlayed()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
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
void TestWindowPlayback::clickedRowThenNext()
{
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    {
        X11Window window = openWindow();
        QVERIFY(window.isFound());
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
        QVERIFY(playRow(window, rows.at(2)));

        QVERIFY(listItems(window));
        window.click(item(QStringLiteral("nextButton")));
        QVERIFY(playsAndIsHeard(QStringLiteral("Row Four")));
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
void TestWindowPlayback::nextStartPlaysTheLastTrackOn()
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

void TestWindowPlayback::quitsWhileADefinitionLineRuns_data()
{
    // 0: no signal; the window is closed as a user closes it.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("window closed") << 0;
}

void TestWindowPlayback::quitsWhileADefinitionLineRuns()
{
    QFETCH(int, signalNumber);
    const QString database = databaseFile();
    QVERIFY(!database.isEmpty());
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
    X11Window window = openWindow();
    QVERIFY(window.isFound());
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

VELLORA_TEST_MAIN(TestWindowPlayback)
#include "tst_windowplayback.moc"
