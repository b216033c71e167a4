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

// The sink inputs of the test sound server, as pactl lists them.
QString sinkInputs()
{
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") });
    return QString::fromUtf8(result.standardOutput);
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

private:
    // Starts the program and waits for the collection to be listed; the
    // listed line comes back.
    QString startAndWaitForListing(QProcess &player);
    void quit(QProcess &player);

    QString output_;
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
        if (match.hasMatch() && match.captured(1).toInt() == fixtureFiles.size())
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

VELLORA_TEST_MAIN(TestPlayerWindow)
#include "tst_playerwindow.moc"
