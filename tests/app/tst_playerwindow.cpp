// The real program in a real window: started on a private X display with a
// fresh home whose music folder holds audio fixtures, it lists them, plays
// one on the test sound server, shows them on screen and quits on request
// with everything saved; a second start finds the collection again.

#include "testsupport.h"
#include "x11input.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <iterator>

namespace {

const int Timeout = 60000;

const QStringList fixtureFiles = {
    QStringLiteral("audio/vorbis.ogg"),
    QStringLiteral("audio/flac-picture.flac"),
    QStringLiteral("audio/mp3-id3v2.mp3"),
    QStringLiteral("playback/stereo-tone.flac"),
    QStringLiteral("playback/joined-tone-1.flac"),
    QStringLiteral("playback/joined-tone-2.flac"),
};

// Tracks made for the test, long enough that none ends while a test looks
// at it; their names put them at the top of the list, which follows the
// paths. The last one is long enough to have a resume position.
const struct
{
    const char *file;
    const char *title;
    int seconds;
} madeTracks[] = {
    { "00-one.flac", "Row One", 40 },         { "01-two.flac", "Row Two", 40 },
    { "02-three.flac", "Row Three", 40 },     { "03-four.flac", "Row Four", 40 },
    { "04-long.flac", "Long Row Five", 700 },
};

// Our layout: the list begins below the controls, some 330 pixels down, in
// rows of 64 pixels; the "next" button is the third of three centred 64-pixel
// buttons in the first row of the controls.
int rowY(int row)
{
    return 370 + 64 * row;
}
const int nextButtonX = 312;
const int nextButtonY = 150;

// What the MPRIS player says about itself.
QString mpris(const QStringList &arguments)
{
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            QStringLiteral("playerctl"),
            QStringList{ QStringLiteral("-p"), QStringLiteral("vellora") } + arguments);
    return QString::fromUtf8(result.standardOutput).trimmed();
}

QString playingTitle()
{
    return mpris({ QStringLiteral("metadata"), QStringLiteral("xesam:title") });
}

// The sink inputs of the test sound server, as pactl lists them.
QString sinkInputs()
{
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") });
    return QString::fromUtf8(result.standardOutput);
}

bool sinkPlays(const QString &title)
{
    return sinkInputs().contains(QStringLiteral("media.title = \"") + title + QLatin1Char('"'));
}

// A screenshot of the whole display is more than one flat colour: the
// number of distinct colours in it.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace

class TestPlayerWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsPlaysShowsAndQuits();
    void secondStartFindsEverythingAgain();
    void clickedRowThenNext();
    void nextStartPlaysTheLastTrackOn();

private:
    // Starts the program and waits for the collection to be listed; the
    // listed line comes back.
    QString startAndWaitForListing(QProcess &player);
    void quit(QProcess &player);

    QString output_;
    int trackCount_ = 0;
};

void TestPlayerWindow::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test sound server");
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    const QString music = QDir::homePath() + QStringLiteral("/MyDocs/Music/");
    QVERIFY(QDir().mkpath(music));
    for (const QString &file : fixtureFiles) {
        QVERIFY(QFile::copy(QStringLiteral(VELLORA_FIXTURES_DIR "/") + file,
                            music + QFileInfo(file).fileName()));
    }
    for (const auto &track : madeTracks) {
        // Quiet, so that the sink has something to carry.
        const VelloraTest::ProcessResult made = VelloraTest::runProgram(
                QStringLiteral("sox"),
                { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                  QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                  QStringLiteral("16"), QStringLiteral("--comment"),
                  QStringLiteral("TITLE=") + QLatin1String(track.title),
                  music + QLatin1String(track.file), QStringLiteral("synth"),
                  QString::number(track.seconds), QStringLiteral("sine"), QStringLiteral("220"),
                  QStringLiteral("vol"), QStringLiteral("0.05") },
                {}, 120000);
        QVERIFY2(made.exitedWith(0), made.standardError.constData());
    }
    trackCount_ = int(fixtureFiles.size()) + int(std::size(madeTracks));
}

QString TestPlayerWindow::startAndWaitForListing(QProcess &player)
{
    output_.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The software renderer: the private display has no GPU, and the GL
    // drivers' own leaks are not ours to judge here.
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=0"));
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::MergedChannels);
    connect(&player, &QProcess::readyRead, this,
            [this, &player] { output_ += QString::fromUtf8(player.readAll()); });
    player.start(QStringLiteral(VELLORA_PROGRAM), {});
    if (!player.waitForStarted(Timeout))
        return QString();
    const QRegularExpression listed(QStringLiteral("Collection listed: (\\d+) tracks: ([^\\n]*)"));
    QRegularExpressionMatch match;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < Timeout && player.state() == QProcess::Running) {
        match = listed.match(output_);
        if (match.hasMatch() && match.captured(1).toInt() == trackCount_)
            return match.captured(0);
        QTest::qWait(100);
    }
    qWarning("%s", qPrintable(output_));
    return QString();
}

void TestPlayerWindow::quit(QProcess &player)
{
    player.terminate();
    QVERIFY(player.waitForFinished(Timeout));
    output_ += QString::fromUtf8(player.readAll());
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    QVERIFY2(output_.contains(QStringLiteral("Exiting with exit code: 0")), qPrintable(output_));
    QCOMPARE(output_.count(QStringLiteral("Saving all playlists and states.")), 1);
}

void TestPlayerWindow::listsPlaysShowsAndQuits()
{
    QProcess player;
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    for (const QString &title : { QStringLiteral("Vorbis Tone"), QStringLiteral("FLAC Tone"),
                                  QStringLiteral("Tone in A") })
        QVERIFY2(listed.contains(title), qPrintable(listed));

    // Nothing plays until asked; the space bar asks.
    QVERIFY(!sinkInputs().contains(QStringLiteral("vellora"), Qt::CaseInsensitive));
    // A click on the first track of the list (our layout: the list begins
    // below the controls, some 330 pixels down).
    {
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.click(200, 370);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sinkInputs().contains(QStringLiteral("vellora"), Qt::CaseInsensitive),
                             20000);

    const QString shot = QDir::homePath() + QStringLiteral("/screen.png");
    const VelloraTest::ProcessResult screenshot = VelloraTest::runProgram(
            QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), shot });
    QVERIFY2(screenshot.exitedWith(0), screenshot.standardError.constData());
    const QImage image(shot);
    QVERIFY(!image.isNull());
    // Text, covers and controls give many colours; a blank or flat window
    // one or two.
    QVERIFY2(distinctColours(image) > 50, qPrintable(QString::number(distinctColours(image))));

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

void TestPlayerWindow::clickedRowThenNext()
{
    QProcess player;
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    QVERIFY2(listed.contains(QStringLiteral("Row One | Row Two | Row Three | Row Four")),
             qPrintable(listed));
    {
        VelloraTest::X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
        QVERIFY(window.isFound());
        window.click(200, rowY(2));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Row Three"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(sinkPlays(QStringLiteral("Row Three")), 20000);

        // Next: the row after the clicked one, not the top of the list.
        window.click(nextButtonX, nextButtonY);
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Row Four"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(sinkPlays(QStringLiteral("Row Four")), 20000);
        QCOMPARE(mpris({ QStringLiteral("status") }), QStringLiteral("Playing"));

        // The long one, left in its middle.
        window.click(200, rowY(4));
        QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Long Row Five"), 20000);
    }
    mpris({ QStringLiteral("position"), QStringLiteral("300") });
    QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= 300.0, 20000);
    quit(player);
}

void TestPlayerWindow::nextStartPlaysTheLastTrackOn()
{
    QProcess player;
    const QString listed = startAndWaitForListing(player);
    QVERIFY2(!listed.isEmpty(), qPrintable(output_));
    // Current again, not playing until asked.
    QTRY_COMPARE_WITH_TIMEOUT(playingTitle(), QStringLiteral("Long Row Five"), 20000);
    QVERIFY(!sinkPlays(QStringLiteral("Long Row Five")));

    mpris({ QStringLiteral("play") });
    QTRY_VERIFY_WITH_TIMEOUT(sinkPlays(QStringLiteral("Long Row Five")), 20000);
    QCOMPARE(playingTitle(), QStringLiteral("Long Row Five"));
    // Where it was left, not from its start.
    QTRY_VERIFY_WITH_TIMEOUT(mpris({ QStringLiteral("position") }).toDouble() >= 299.0, 20000);
    quit(player);
}

VELLORA_TEST_MAIN(TestPlayerWindow)
#include "tst_playerwindow.moc"
