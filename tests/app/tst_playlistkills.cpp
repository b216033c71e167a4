// Every kind of playlist change reaches the library file while the player
// runs, and is kept when the player is killed (SIGKILL, no clean quit) then:
// the player core, started as the window starts it, in a probe
// (playlistkillprobe) on the database of a home of its own, made the change,
// was killed as soon as the file held it, and was started again to show what
// it found. Each change is made once with nothing else going on, and once
// while the rescan of the music collection at the start holds the library's
// open update (identifying new files): the change must not wait for the
// rescan's end.

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <utility>

using namespace VelloraTest;

namespace {

// Files the rescan identifies, slowly, in the rows that change while it runs.
constexpr int newFiles = 500;

// What the probe shows when nothing changed.
QStringList unchanged()
{
    return {
        QStringLiteral("playlists=Music Collection,On-The-Go Playlist,Playback Queue,Recently "
                       "played,Recently added,Most played,Road Mix"),
        QStringLiteral("rows On-The-Go Playlist=t07"),
        QStringLiteral("rows Playback Queue=t04,t05,t06"),
        QStringLiteral("rows Road Mix=t01,t02,t03"),
        QStringLiteral("order Road Mix=0"),
        QStringLiteral("plays t01=0"),
    };
}

// The lines of what the probe showed that tell the user's playlists, the
// queue, the On-The-Go playlist and the play count (the statistics lists
// change with every start).
QStringList shown(const QByteArray &output)
{
    QStringList lines;
    for (const QByteArray &line : output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("playlists=")) || text.startsWith(QLatin1String("order "))
            || text.startsWith(QLatin1String("plays "))
            || (text.startsWith(QLatin1String("rows "))
                && !text.startsWith(QLatin1String("rows Recently"))
                && !text.startsWith(QLatin1String("rows Most"))))
            lines.append(text);
    }
    return lines;
}

QStringList replaced(QStringList lines, const QString &prefix, const QString &line)
{
    for (QString &entry : lines) {
        if (entry.startsWith(prefix))
            entry = line;
    }
    return lines;
}

QStringList without(QStringList lines, const QString &prefix)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&prefix](const QString &line) { return line.startsWith(prefix); }),
                lines.end());
    return lines;
}

bool copyTree(const QString &from, const QString &to)
{
    const ProcessResult copied =
            runProgram(QStringLiteral("cp"), { QStringLiteral("-a"), from, to });
    return copied.exitedWith(0);
}

} // namespace

class TestPlayListKills : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changeKeptAfterAKill_data();
    void changeKeptAfterAKill();

private:
    // The probe's environment ("NAME=value"): the home that it starts in.
    QStringList environment() const;
    ProcessResult runProbe(const QStringList &arguments);
    QString home() const { return folder_.filePath(QStringLiteral("home")); }
    QString pristine() const { return folder_.filePath(QStringLiteral("pristine")); }

    QTemporaryDir folder_;
};

QStringList TestPlayListKills::environment() const
{
    QStringList assignments{ QStringLiteral("HOME=") + home() };
    for (const auto &[variable, folder] :
         { std::pair{ "XDG_CONFIG_HOME", "/.config" },
           std::pair{ "XDG_DATA_HOME", "/.local/share" }, std::pair{ "XDG_CACHE_HOME", "/.cache" },
           std::pair{ "XDG_STATE_HOME", "/.local/state" } })
        assignments.append(QLatin1String(variable) + QLatin1Char('=') + home()
                           + QLatin1String(folder));
    return assignments;
}

ProcessResult TestPlayListKills::runProbe(const QStringList &arguments)
{
    return runProgram(helperProgram(QStringLiteral("playlistkillprobe")), arguments, environment(),
                      60000);
}

void TestPlayListKills::initTestCase()
{
    QVERIFY(folder_.isValid());
    for (const char *folder : { "/.config", "/.local/share", "/.cache", "/.local/state" })
        QVERIFY(QDir().mkpath(home() + QLatin1String(folder)));
    const QString music = home() + QStringLiteral("/MyDocs/Music/");
    QVERIFY(QDir().mkpath(music));
    for (int i = 1; i <= 10; ++i)
        QVERIFY(writeFile(music + QStringLiteral("t%1.mp3").arg(i, 2, 10, QChar(u'0')), "tone"));

    const ProcessResult setUp = runProbe({ QStringLiteral("setup") });
    QVERIFY2(setUp.exitedWith(0), setUp.standardError.constData());
    QVERIFY2(setUp.standardOutput.contains("set up"), setUp.standardOutput.constData());
    const ProcessResult shownAfterSetUp = runProbe({ QStringLiteral("show") });
    QVERIFY2(shownAfterSetUp.exitedWith(0), shownAfterSetUp.standardError.constData());
    QCOMPARE(shown(shownAfterSetUp.standardOutput), unchanged());
    // The home as each row begins with it, at the same place (the library
    // names its folders by their paths).
    QVERIFY(copyTree(home(), pristine()));
}

void TestPlayListKills::changeKeptAfterAKill_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");

    const QStringList before = unchanged();
    const QString playLists = before.first();
    // A new playlist comes last, after those that the setup made.
    const auto withNightDrive = [&](const QString &tracks) {
        QStringList lines = replaced(before, QStringLiteral("playlists="),
                                     playLists + QStringLiteral(",Night Drive"));
        lines.insert(lines.size() - 1, QStringLiteral("rows Night Drive=") + tracks);
        lines.insert(lines.size() - 1, QStringLiteral("order Night Drive=0"));
        return lines;
    };
    // The rows of one playlist changed.
    const auto withRows = [&](const QString &playList, const QString &tracks) {
        const QString prefix = QStringLiteral("rows ") + playList + QLatin1Char('=');
        return replaced(before, prefix, prefix + tracks);
    };
    const QList<std::pair<const char *, QStringList>> changes{
        { "new playlist", withNightDrive(QStringLiteral("t04,t05")) },
        { "new playlist one by one",
          withNightDrive(QStringLiteral("t01,t02,t03,t04,t05,t06,t07,t08,t09")) },
        { "rename",
          replaced(replaced(replaced(before, QStringLiteral("playlists="),
                                     QString(playLists).replace(QStringLiteral("Road Mix"),
                                                                QStringLiteral("Long Road"))),
                            QStringLiteral("rows Road Mix="),
                            QStringLiteral("rows Long Road=t01,t02,t03")),
                   QStringLiteral("order Road Mix="), QStringLiteral("order Long Road=0")) },
        { "delete",
          without(without(replaced(before, QStringLiteral("playlists="),
                                   QString(playLists).remove(QStringLiteral(",Road Mix"))),
                          QStringLiteral("rows Road Mix=")),
                  QStringLiteral("order Road Mix=")) },
        { "add tracks",
          withRows(QStringLiteral("Road Mix"), QStringLiteral("t01,t02,t03,t09,t10")) },
        { "remove tracks", withRows(QStringLiteral("Road Mix"), QStringLiteral("t01,t03")) },
        { "move tracks", withRows(QStringLiteral("Road Mix"), QStringLiteral("t03,t01,t02")) },
        { "queue add",
          withRows(QStringLiteral("Playback Queue"), QStringLiteral("t04,t05,t06,t10")) },
        { "queue play next",
          withRows(QStringLiteral("Playback Queue"), QStringLiteral("t05,t06")) },
        { "queue move", withRows(QStringLiteral("Playback Queue"), QStringLiteral("t06,t04,t05")) },
        { "on-the-go add",
          withRows(QStringLiteral("On-The-Go Playlist"), QStringLiteral("t07,t08")) },
        { "play counted",
          replaced(before, QStringLiteral("plays t01="), QStringLiteral("plays t01=1")) },
    };
    // One row per kind of change and moment: "kind, moment". A playlist is
    // not deleted during a scan: the deletion waits for the scan's end (its
    // populators wait for the tasks of the thread pool that scans run on).
    for (const char *moment : { "idle", "scan" }) {
        for (const auto &[kind, expected] : changes) {
            if (qstrcmp(moment, "scan") == 0 && qstrcmp(kind, "delete") == 0)
                continue;
            QTest::addRow("%s, %s", kind, moment) << QString::fromLatin1(kind) << expected;
        }
    }
}

void TestPlayListKills::changeKeptAfterAKill()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    const QString moment =
            QString::fromUtf8(QTest::currentDataTag()).section(QStringLiteral(", "), 1);

    QVERIFY(QDir(home()).removeRecursively());
    QVERIFY(copyTree(pristine(), home()));
    if (moment == QLatin1String("scan")) {
        for (int i = 1; i <= newFiles; ++i) {
            QVERIFY(writeFile(
                    home() + QStringLiteral("/MyDocs/Music/new-%1.mp3").arg(i, 3, 10, QChar(u'0')),
                    "tone"));
        }
    }

    QProcess probe;
    QProcessEnvironment probeEnvironment = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : environment())
        probeEnvironment.insert(assignment.section(QLatin1Char('='), 0, 0),
                                assignment.section(QLatin1Char('='), 1));
    probe.setProcessEnvironment(probeEnvironment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(helperProgram(QStringLiteral("playlistkillprobe")),
                { QStringLiteral("change"), kind, moment });
    QVERIFY(probe.waitForStarted());
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // Reads what the probe prints until it prints `line`, while it runs.
    const auto waitForLine = [&](const QByteArray &line) {
        while (!output.contains(line) && probe.state() == QProcess::Running
               && waited.elapsed() < 60000) {
            probe.waitForReadyRead(10);
            output += probe.readAllStandardOutput();
        }
        return output.contains(line);
    };
    QVERIFY2(waitForLine("changed\n"), output.constData());
    // Killed as soon as the library file holds the change, whatever else the
    // player has open then: what the start after the kill shows is what the
    // file held. How soon that is depends on the machine; it is printed.
    QElapsedTimer storing;
    storing.start();
    QVERIFY2(waitForLine("stored\n"), output.constData());
    qInfo("stored %lld ms after the change", static_cast<long long>(storing.elapsed()));
    probe.kill();
    QVERIFY(probe.waitForFinished());
    QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
    output += probe.readAllStandardOutput();
    // The update that the change was made in was still open at the kill.
    if (moment == QLatin1String("scan"))
        QVERIFY2(!output.contains("scan finished"), output.constData());

    const ProcessResult shownAfterKill = runProbe({ QStringLiteral("show") });
    QVERIFY2(shownAfterKill.exitedWith(0), shownAfterKill.standardError.constData());
    QCOMPARE(shown(shownAfterKill.standardOutput), expected);
}

VELLORA_TEST_MAIN(TestPlayListKills)

#include "tst_playlistkills.moc"
