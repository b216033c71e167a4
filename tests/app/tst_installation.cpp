// The program as "cmake --install" puts it under a prefix: a desktop entry
// that names the program on the PATH and an icon that is installed, and the
// installed program itself, which finds its interface and decoder plug-ins,
// plays, and names that desktop entry as its MPRIS2 DesktopEntry.

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

class TestInstallation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void desktopEntryNamesTheProgramAndItsIcon();
    void installedProgramPlaysAndNamesItsEntry();
    void installedProgramWithoutADisplaySaysSo();
    void secondStartRaisesTheRunningPlayer();

private:
    // The keys of the entry's [Desktop Entry] group.
    QMap<QString, QString> desktopEntry(const QString &file) const;
    QString mprisAnswer(const QStringList &arguments) const;
    // The environment the installed program runs in: a window drawn off
    // screen, the test's sound server and session bus.
    static QStringList programEnvironment();
    // Starts the installed program as player_ and waits until it listed the
    // collection.
    bool startInstalledPlayer();

    QString prefix_;
    QProcess player_;
    QString output_;
};

namespace {

const int Timeout = 60000;

} // namespace

void TestInstallation::initTestCase()
{
    prefix_ = QDir::homePath() + QStringLiteral("/installed");
    const VelloraTest::ProcessResult installed = VelloraTest::runProgram(
            QStringLiteral(VELLORA_CMAKE),
            { QStringLiteral("--install"), QStringLiteral(VELLORA_BUILD_DIR),
              QStringLiteral("--prefix"), prefix_ },
            {}, 120000);
    QVERIFY2(installed.exitedWith(0), installed.standardError.constData());
}

void TestInstallation::cleanup()
{
    if (player_.state() != QProcess::NotRunning) {
        player_.kill();
        player_.waitForFinished(Timeout);
    }
}

QMap<QString, QString> TestInstallation::desktopEntry(const QString &file) const
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    const QStringList lines =
            QString::fromUtf8(VelloraTest::readFile(file)).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

QString TestInstallation::mprisAnswer(const QStringList &arguments) const
{
    return QString::fromUtf8(VelloraTest::runProgram(
                                     QStringLiteral("playerctl"),
                                     QStringList{ QStringLiteral("-p"), QStringLiteral("vellora") }
                                             + arguments)
                                     .standardOutput)
            .trimmed();
}

// The entry starts the program found on the PATH of the prefix and shows the
// icon installed with it.
void TestInstallation::desktopEntryNamesTheProgramAndItsIcon()
{
    const QString file = prefix_ + QStringLiteral("/share/applications/Vellora.desktop");
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    const QMap<QString, QString> entry = desktopEntry(file);
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Vellora"));
    QVERIFY2(entry.value(QStringLiteral("Categories"))
                     .split(QLatin1Char(';'))
                     .contains(QStringLiteral("Audio")),
             qPrintable(entry.value(QStringLiteral("Categories"))));
    // The window's class, which Qt takes from the application name.
    QCOMPARE(entry.value(QStringLiteral("StartupWMClass")), QStringLiteral("Vellora"));

    const QString program = entry.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    const QFileInfo onPath(prefix_ + QStringLiteral("/bin/") + program);
    QVERIFY2(onPath.isExecutable(), qPrintable(onPath.filePath()));

    const QString icon = prefix_ + QStringLiteral("/share/icons/hicolor/scalable/apps/")
            + entry.value(QStringLiteral("Icon")) + QStringLiteral(".svg");
    QFile svg(icon);
    QVERIFY2(svg.open(QIODevice::ReadOnly), qPrintable(icon));
    QXmlStreamReader reader(&svg);
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("svg"));
    while (!reader.atEnd())
        reader.readNext();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));

    // Menus and Debian's packaging tools leave out an entry that does not
    // validate; not even a hint is left unheeded.
    const VelloraTest::ProcessResult validated =
            VelloraTest::runProgram(QStringLiteral("desktop-file-validate"), { file });
    QVERIFY2(validated.started,
             "desktop-file-validate is missing (scripts/deps --test installs it)");
    QVERIFY2(validated.exitedWith(0) && validated.standardOutput.trimmed().isEmpty()
                     && validated.standardError.trimmed().isEmpty(),
             validated.standardOutput.constData());
}

QStringList TestInstallation::programEnvironment()
{
    return { QStringLiteral("QT_QPA_PLATFORM=offscreen"),
             QStringLiteral("QT_QUICK_BACKEND=software"),
             QStringLiteral("ASAN_OPTIONS=detect_leaks=0:abort_on_error=0") };
}

bool TestInstallation::startInstalledPlayer()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : programEnvironment())
        environment.insert(assignment.section(QLatin1Char('='), 0, 0),
                           assignment.section(QLatin1Char('='), 1));
    output_.clear();
    player_.setProcessEnvironment(environment);
    player_.setProcessChannelMode(QProcess::MergedChannels);
    player_.setWorkingDirectory(QDir::homePath());
    disconnect(&player_, &QProcess::readyRead, this, nullptr);
    connect(&player_, &QProcess::readyRead, this,
            [this] { output_ += QString::fromUtf8(player_.readAll()); });
    player_.start(prefix_ + QStringLiteral("/bin/vellora"), {});
    if (!player_.waitForStarted(Timeout))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!output_.contains(QStringLiteral("Collection listed: 1 tracks"))) {
        if (waited.hasExpired(Timeout) || player_.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Started through the link on the PATH, far from the build tree, the program
// shows its interface, plays a track through its decoder plug-ins, and its
// MPRIS2 DesktopEntry names the installed entry.
void TestInstallation::installedProgramPlaysAndNamesItsEntry()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test sound server");
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the session bus");
    const QString music = QDir::homePath() + QStringLiteral("/MyDocs/Music/");
    QVERIFY(QDir().mkpath(music));
    QVERIFY(QFile::copy(QStringLiteral(VELLORA_FIXTURES_DIR "/playback/stereo-tone.flac"),
                        music + QStringLiteral("tone.flac")));

    QVERIFY2(startInstalledPlayer(), qPrintable(output_));

    const QString desktopEntry = QString::fromUtf8(
            VelloraTest::runProgram(
                    QStringLiteral("gdbus"),
                    { QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                      QStringLiteral("org.mpris.MediaPlayer2.vellora"),
                      QStringLiteral("--object-path"), QStringLiteral("/org/mpris/MediaPlayer2"),
                      QStringLiteral("--method"),
                      QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("DesktopEntry") })
                    .standardOutput);
    static const QRegularExpression quoted(QStringLiteral("<'([^']*)'>"));
    const QString name = quoted.match(desktopEntry).captured(1);
    QVERIFY2(!name.isEmpty(), qPrintable(desktopEntry));
    QVERIFY2(QFileInfo::exists(prefix_ + QStringLiteral("/share/applications/") + name
                               + QStringLiteral(".desktop")),
             qPrintable(name));

    // The one track plays: a decoder plug-in opened it.
    mprisAnswer({ QStringLiteral("next") });
    QTRY_COMPARE_WITH_TIMEOUT(mprisAnswer({ QStringLiteral("status") }), QStringLiteral("Playing"),
                              Timeout);
    QCOMPARE(mprisAnswer({ QStringLiteral("metadata"), QStringLiteral("xesam:url") }),
             QUrl::fromLocalFile(music + QStringLiteral("tone.flac")).toString());

    player_.terminate();
    QVERIFY(player_.waitForFinished(Timeout));
    output_ += QString::fromUtf8(player_.readAll());
    QCOMPARE(player_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player_.exitCode(), 0);
    // Nothing failed but for what the machine lacks: without a system bus
    // (CI has none) the Bluetooth listener says that it cannot listen once
    // it starts, 6 s in, which a busy machine reaches before the end.
    QString said = output_;
    said.remove(QStringLiteral("Cannot connect to org.bluez.Device::PropertyChanged signal.\n"));
    QVERIFY2(!said.contains(QStringLiteral("Cannot")), qPrintable(output_));
}

// Started where there is no display (a text console, an SSH session), the
// program says so in one line and ends with 1, as scripts/run does, instead
// of Qt's abort.
void TestInstallation::installedProgramWithoutADisplaySaysSo()
{
    // The usual environment with the platform it names taken away again.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            prefix_ + QStringLiteral("/bin/vellora"), {},
            programEnvironment()
                    + QStringList{ QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
                                   QStringLiteral("QT_QPA_PLATFORM=") },
            Timeout);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.standardError,
             QByteArray("No display to open the player's window on (neither DISPLAY nor "
                        "WAYLAND_DISPLAY is set).\n"));
    QVERIFY2(result.standardOutput.isEmpty(), result.standardOutput.constData());
}

// A second start while the player runs opens no second player on the same
// library: it has the running one raise its window, says so, and ends.
void TestInstallation::secondStartRaisesTheRunningPlayer()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the session bus");
    QVERIFY2(startInstalledPlayer(), qPrintable(output_));

    const VelloraTest::ProcessResult second = VelloraTest::runProgram(
            prefix_ + QStringLiteral("/bin/vellora"), {}, programEnvironment(), Timeout);
    QVERIFY(second.finished);
    QCOMPARE(second.exitStatus, QProcess::NormalExit);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.standardOutput,
             QByteArray("Vellora is already running; its window was raised.\n"));
    // It did not get as far as the library.
    QVERIFY2(!second.standardError.contains("Collection"), second.standardError.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(
            output_.contains(QStringLiteral("Raised the player's window, as asked over D-Bus")),
            qPrintable(output_), Timeout);
    QCOMPARE(player_.state(), QProcess::Running);
    QCOMPARE(mprisAnswer({ QStringLiteral("status") }), QStringLiteral("Stopped"));

    player_.terminate();
    QVERIFY(player_.waitForFinished(Timeout));
    QCOMPARE(player_.exitCode(), 0);
}

VELLORA_TEST_MAIN(TestInstallation)
#include "tst_installation.moc"
