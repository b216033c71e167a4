// The real program in a real window when its sound server goes away: killed
// while a track plays, or missing when a track starts. The window says why
// the playback stopped, the player pauses, and once the server is back the
// player plays again without a restart; a new track is then heard whole, on
// a sink without rewinds whose monitor records exactly what was played. And
// a server that does not answer at the start holds up nothing of the start.

#include "playerwindowtest.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "silentservertestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <optional>

using namespace VelloraTest;

namespace {

// A long quiet tone, playing when the server goes, and a short one, of a
// tone of its own, played whole once the server is back.
const char longTitle[] = "Server Long Tone";
const char shortTitle[] = "Server Short Tone";

} // namespace

class TestWindowSoundServer : public PlayerWindowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void collectionIsListedWhileTheServerDoesNotAnswer();
    void killedServerIsSaidAndPlaysAgain();
    void missingServerIsSaidAndPlaysOnceItStarts();

private:
    // Makes a tone with sox, keeps its samples as a WAV file in the home and
    // stores it tagged with the title in the music folder.
    bool makeTone(const QString &file, const QString &title, const QStringList &synth);
    // The sink without rewinds on the server now; it goes with the server.
    bool loadSinkWithoutRewinds();
    // The message box shows the engine's words, and goes with its OK.
    void saysNoSoundServer(X11Window &window, const QString &reason);
    // Double-clicks the short tone, and checks that the recording of the
    // sink holds every frame of it, in order.
    void shortToneIsHeardWhole(X11Window &window);

    std::optional<PulseTest::SinkWithoutRewinds> sink_;
};

void TestWindowSoundServer::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QVERIFY(startOwnServices());
    QVERIFY(copyFixtures());
    QVERIFY(makeTone(QStringLiteral("server-long"), QLatin1String(longTitle),
                     { QStringLiteral("300"), QStringLiteral("sine"), QStringLiteral("330"),
                       QStringLiteral("vol"), QStringLiteral("0.1") }));
    QVERIFY(makeTone(QStringLiteral("server-short"), QLatin1String(shortTitle),
                     { QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("550"),
                       QStringLiteral("vol"), QStringLiteral("0.3") }));
    expectedTracks_ += 2;
    // The program's streams play on the sink without rewinds, which the
    // keep-alive stream of the default sink does not follow.
    qputenv("PULSE_SINK", PulseTest::SinkWithoutRewinds::name.toUtf8());
}

void TestWindowSoundServer::cleanup()
{
    sink_.reset();
}

bool TestWindowSoundServer::makeTone(const QString &file, const QString &title,
                                     const QStringList &synth)
{
    const QString wav = QDir::homePath() + QLatin1Char('/') + file + QStringLiteral(".wav");
    const ProcessResult made = runProgram(
            QStringLiteral("sox"),
            QStringList{ QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                         QStringLiteral("16"), wav, QStringLiteral("synth") }
                    + synth);
    if (!made.exitedWith(0)) {
        qWarning("%s", made.standardError.constData());
        return false;
    }
    const ProcessResult encoded =
            runProgram(QStringLiteral("flac"),
                       { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"),
                         QStringLiteral("TITLE=") + title, QStringLiteral("-o"),
                         musicFolder() + file + QStringLiteral(".flac"), wav });
    if (!encoded.exitedWith(0)) {
        qWarning("%s", encoded.standardError.constData());
        return false;
    }
    return true;
}

bool TestWindowSoundServer::loadSinkWithoutRewinds()
{
    sink_.reset();
    sink_.emplace();
    return sink_->isLoaded();
}

void TestWindowSoundServer::saysNoSoundServer(X11Window &window, const QString &reason)
{
    QVERIFY2(waitForItem(window, QStringLiteral("messageBox")), qPrintable(lastItems()));
    QCOMPARE(itemText(QStringLiteral("messageTitle")), QStringLiteral("Playback interrupted"));
    QCOMPARE(itemText(QStringLiteral("messageText")), QStringLiteral("No sound server: ") + reason);
    window.click(item(QStringLiteral("messageOk")));
    QTRY_VERIFY2_WITH_TIMEOUT(listItems(window) && item(QStringLiteral("messageBox")).isEmpty(),
                              qPrintable(lastItems()), 10000);
}

void TestWindowSoundServer::shortToneIsHeardWhole(X11Window &window)
{
    const QList<qint16> expected =
            PulseTest::wavSamples(QDir::homePath() + QStringLiteral("/server-short.wav"));
    QCOMPARE(expected.size(), 3 * 44100 * 2);
    const QString file = QDir::homePath() + QStringLiteral("/heard.wav");
    PulseTest::MonitorRecording recording(file, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    QVERIFY(playRow(window, QStringLiteral("track:") + QLatin1String(shortTitle)));
    // Its three seconds, and whatever follows.
    QVERIFY(recording.waitForMore(4 * 176400));
    QVERIFY(recording.stop());
    const QString broken = PulseTest::breakInTheTrack(PulseTest::wavSamples(file), expected,
                                                      PulseTest::AfterTheTrack::Anything);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

void TestWindowSoundServer::collectionIsListedWhileTheServerDoesNotAnswer()
{
    // Nobody answers at the address the program connects to: its attempts
    // end only when the test lets them go, so a list shown while they still
    // wait did not wait for the sound server.
    PulseTest::SilentServer server(QDir::homePath() + QStringLiteral("/silent-server"));
    QVERIFY(server.isListening());
    const QByteArray ownServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", server.address().toUtf8());
    QProcess player;
    const QString listed = startAndWaitForListing(player);
    qputenv("PULSE_SERVER", ownServer);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    QVERIFY2(!output_.contains(QLatin1String("Connection failure")), qPrintable(output_));
    QVERIFY(server.takeWaitingClients() >= 1);
    QCOMPARE(server.clientsGone(), 0);

    // Let go, the engine's attempt ends, and the program goes on without a
    // server.
    server.close();
    QTRY_VERIFY2_WITH_TIMEOUT(output_.contains(QLatin1String("Connection failure: ")),
                              qPrintable(output_), 20000);
    quit(player);
}

void TestWindowSoundServer::killedServerIsSaidAndPlaysAgain()
{
    QVERIFY(loadSinkWithoutRewinds());
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    QVERIFY(playRow(window, QStringLiteral("track:") + QLatin1String(longTitle)));
    QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= 1.0, 20000);

    killSoundServer();
    saysNoSoundServer(window, QStringLiteral("Connection terminated"));
    if (QTest::currentTestFailed())
        return;
    // Paused, not playing on in silence.
    QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Paused"), 20000);

    QVERIFY(startSoundServerAgain());
    QVERIFY(loadSinkWithoutRewinds());
    shortToneIsHeardWhole(window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(item(QStringLiteral("messageBox")).isEmpty(), qPrintable(lastItems()));
    quit(player);
}

void TestWindowSoundServer::missingServerIsSaidAndPlaysOnceItStarts()
{
    killSoundServer();
    QProcess player;
    QVERIFY2(!startAndWaitForListing(player).isEmpty(), qPrintable(output_));
    X11Window window = openWindow();
    QVERIFY(window.isFound());
    const QString row = QStringLiteral("track:") + QLatin1String(longTitle);
    QVERIFY(waitForItem(window, row));
    window.doubleClick(item(row));
    saysNoSoundServer(window, QStringLiteral("Connection refused"));
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Paused"), 20000);
    QCOMPARE(playingTitle(), QLatin1String(longTitle));

    // Back, the server plays the paused track when asked, and then a new one.
    QVERIFY(startSoundServerAgain());
    QVERIFY(loadSinkWithoutRewinds());
    mpris({ QStringLiteral("play") });
    QVERIFY(heardOnTheSink(QLatin1String(longTitle)));
    QTRY_COMPARE_WITH_TIMEOUT(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"),
                              20000);
    shortToneIsHeardWhole(window);
    if (QTest::currentTestFailed())
        return;
    quit(player);
}

VELLORA_TEST_MAIN(TestWindowSoundServer)
#include "tst_windowsoundserver.moc"
