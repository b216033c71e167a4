// Measures the start of the real program on a large library: a database of
// synthetic media (tags from a fixed seed, with the search index) made where
// the program looks for it, in a fresh home; the program started on a private
// X display twice, with the renderer a user gets by default (OpenGL) and with
// the software renderer. Prints for each the time from starting the process to
// the line the interface prints once the collection is listed, the peak
// resident memory (VmHWM) after the list is shown and after one search typed
// into the search field, beside the targets.
//
//     bench_startup [--media N] [--search TEXT]
//
// The display comes from xvfb-run, which the bench starts around a second
// run of itself; without xvfb-run there is nothing to measure.

#include "benchsupport.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "playlist.h"
#include "playlistcontroller.h"
#include "singletoncreators.h"
#include "syntheticmedia.h"
#include "x11input.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <sqlite3.h>

namespace {

const int Timeout = 120000;
const double TargetMs = 1500.0;
const double TargetMB = 150.0;
const int SearchSettleMs = 15000;

// The peak resident set of a process in MB, from its VmHWM; -1 when gone.
double peakResidentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1.0;
}

// The program's output, read as it comes so that its pipe never fills.
class Player
{
public:
    QProcess process;
    QByteArray output;

    void pump(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            process.waitForReadyRead(qMax(1, qMin(50, ms - int(waited.elapsed()))));
            output += process.readAll();
        } while (waited.elapsed() < ms && process.state() == QProcess::Running);
    }
};

// Clicks into the search field of the window, found in the list of named
// items the window prints on F12, and types the text, one key at a time, as
// the X server would deliver it. False without the window or the field.
bool typeSearch(Player &player, const QByteArray &windowName, const QString &text)
{
    VelloraTest::X11Window window(windowName, [&player](int ms) { player.pump(ms); });
    if (!window.isFound())
        return false;
    window.focus();
    const int listed = int(player.output.count("Window items end"));
    window.sendKey(VelloraTest::X11Window::KeyF12);
    for (int waited = 0; waited < 10000 && player.output.count("Window items end") == listed;
         waited += 50)
        player.pump(50);
    const QRect field = VelloraTest::findWindowItem(QString::fromUtf8(player.output),
                                                    QStringLiteral("searchField"))
                                .rect;
    if (field.isEmpty())
        return false;
    window.click(field);
    for (const QChar c : text) {
        const xcb_keycode_t keycode = VelloraTest::X11Window::letterKeycode(c.toLatin1());
        if (!keycode)
            continue;
        window.sendKey(keycode);
        player.pump(150);
    }
    return true;
}

// Makes the library the program finds at its start: the database in its
// configuration folder, with the media, the search index and the collection
// holding all of them. The collection is defined by a query on the library
// instead of a music folder: a folder would be scanned again at the start,
// and the synthetic media have no files; the query gives the same rows again.
bool makeLibrary(int count, qint64 *indexRows)
{
    GlobalConfiguration::instance()->init();
    auto *controller = new PlayListController(nullptr);
    MediaDatabase *database = controller->mediaDatabase();
    if (!database->db()) {
        delete controller;
        return false;
    }
    // Fixed seed: every run starts on the same library.
    if (!SyntheticMedia::addMedia(database, count, 19)) {
        delete controller;
        return false;
    }

    database->beginUpdate();
    controller->loadAndCreatePlayLists();
    controller->createDefaultPlayLists();
    controller->loadStates(false);
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    if (music) {
        music->reset();
        music->setType(PlayList::Dynamic);
        music->setDynPlayList({ QStringLiteral("#!SQL"),
                                QStringLiteral("DELETE FROM \"playlist\";"),
                                QStringLiteral("INSERT INTO \"playlist\" SELECT media_id AS idx, "
                                               "media_id AS playlist_id, media_id FROM media "
                                               "ORDER BY media_id;") });
        music->saveToFile(GlobalConfiguration::instance()->configDir()
                          + QStringLiteral("playlist.dynplaylist"));
    }
    database->endUpdate();
    // The rows of the collection, by its own repopulation.
    if (music) {
        music->repopulate();
        QElapsedTimer waited;
        waited.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } while ((music->repopulating() || database->rowCount(QStringLiteral("playlist")) != count)
                 && waited.elapsed() < Timeout);
    }
    controller->savePlayListsAndStates();

    *indexRows = -1;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(database->db(), "SELECT COUNT(*) FROM token_index;", -1, &stmt, nullptr)
                == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        *indexRows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    const bool listed = music && database->rowCount(QStringLiteral("playlist")) == count;
    delete controller;
    return listed;
}

const char *verdict(double value, double target)
{
    return value < 0 ? "n/a" : value <= target ? "met" : "MISSED";
}

// Copies the files under from to the same places under to, which must be
// empty; false when one cannot be copied.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(path, target))
            return false;
    }
    return true;
}

// Puts the home back as it was before a start: a start keeps the search
// text and other state for the next one.
bool restoreHome(const QString &home, const QString &saved)
{
    QDir current(home);
    for (const QFileInfo &entry :
         current.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const bool removed = entry.isDir() && !entry.isSymLink()
                ? QDir(entry.filePath()).removeRecursively()
                : QFile::remove(entry.filePath());
        if (!removed)
            return false;
    }
    return copyTree(saved, home);
}

// What one start of the program gave; -1 for what was not measured.
struct StartFigures
{
    qint64 listedAt = -1;
    double listedMB = -1.0;
    double searchMB = -1.0;
    int listedCount = -1;
    bool clean = false;
};

// Starts the program on the library, with the software renderer or the
// default one, and measures; false when the collection was never listed.
bool startProgram(bool softwareRenderer, const QString &search, StartFigures *figures);

// The run on the display: makes the library, starts the program, measures.
int measure(int count, const QString &search)
{
    QTemporaryDir home;
    if (!BenchSupport::folderMade(home))
        return 1;
    // A fresh home, where both this run and the program find the library.
    const QString homePath = home.path();
    qputenv("HOME", QFile::encodeName(homePath));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(homePath + QStringLiteral("/xdg-config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(homePath + QStringLiteral("/xdg-cache")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(homePath + QStringLiteral("/xdg-data")));

    QElapsedTimer timer;
    timer.start();
    qint64 indexRows = -1;
    if (!makeLibrary(count, &indexRows)) {
        std::fprintf(stderr, "Cannot make the library.\n");
        return 1;
    }
    std::printf("library: %d media, search index %lld rows, made in %.1f s (%s)\n", count,
                indexRows, timer.elapsed() / 1000.0,
                qUtf8Printable(GlobalConfiguration::instance()->databaseFile()));

    // Both starts begin from the same home.
    QTemporaryDir savedHome;
    if (!BenchSupport::folderMade(savedHome) || !copyTree(homePath, savedHome.path())) {
        std::fprintf(stderr, "Cannot keep a copy of the library.\n");
        return 1;
    }
    StartFigures byDefault;
    StartFigures software;
    if (!startProgram(false, search, &byDefault))
        return 1;
    if (!restoreHome(homePath, savedHome.path())) {
        std::fprintf(stderr, "Cannot put the library back.\n");
        return 1;
    }
    if (!startProgram(true, search, &software))
        return 1;

    const auto line = [](const char *what, double defaultValue, double softwareValue, double target,
                         const char *format) {
        std::printf("%-52s ", what);
        std::printf(format, defaultValue);
        std::printf(" %8s ", verdict(defaultValue, target));
        std::printf(format, softwareValue);
        std::printf(" %8s %10.0f\n", verdict(softwareValue, target), target);
    };
    std::printf("%-52s %10s %8s %10s %8s %10s\n", "", "default", "", "software", "", "target");
    line("start to collection listed, ms", double(byDefault.listedAt), double(software.listedAt),
         TargetMs, "%10.0f");
    line("peak resident after the list, MB", byDefault.listedMB, software.listedMB, TargetMB,
         "%10.1f");
    line(qUtf8Printable(QStringLiteral("peak resident after searching \"%1\", MB").arg(search)),
         byDefault.searchMB, software.searchMB, TargetMB, "%10.1f");
    std::printf("listed: %d tracks (default renderer), %d (software). The program prints no line "
                "at its first frame: the time runs to the line its interface prints once the "
                "collection is listed.\n",
                byDefault.listedCount, software.listedCount);
    std::printf("quit on SIGTERM: %s (default renderer), %s (software)\n",
                byDefault.clean ? "clean" : "NOT clean", software.clean ? "clean" : "NOT clean");
    return byDefault.clean && software.clean && byDefault.listedCount == count
                    && software.listedCount == count
            ? 0
            : 1;
}

bool startProgram(bool softwareRenderer, const QString &search, StartFigures *figures)
{
    QElapsedTimer timer;
    Player player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    environment.remove(QStringLiteral("QSG_RHI_BACKEND"));
    if (softwareRenderer)
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=0"));
    player.process.setProcessEnvironment(environment);
    player.process.setProcessChannelMode(QProcess::MergedChannels);

    const QByteArray listedMark("Collection listed: ");
    timer.start();
    player.process.start(QStringLiteral(VELLORA_PROGRAM), {});
    if (!player.process.waitForStarted(Timeout)) {
        std::fprintf(stderr, "Cannot start %s.\n", VELLORA_PROGRAM);
        return false;
    }
    const qint64 pid = player.process.processId();
    qint64 listedAt = -1;
    int scanned = 0;
    while (timer.elapsed() < Timeout && player.process.state() == QProcess::Running) {
        player.process.waitForReadyRead(5);
        player.output += player.process.readAll();
        const int at = player.output.indexOf(listedMark, scanned);
        if (at >= 0) {
            listedAt = timer.elapsed();
            scanned = at;
            break;
        }
        scanned = qMax(0, int(player.output.size()) - int(listedMark.size()));
    }
    if (listedAt < 0) {
        std::fprintf(stderr, "The collection was never listed (%s, exit code %d):\n%s\n",
                     player.process.state() == QProcess::Running ? "still running" : "ended",
                     player.process.exitCode(), player.output.constData());
        player.process.kill();
        player.process.waitForFinished();
        return false;
    }
    // The rest of the line, as far as the count.
    player.pump(200);
    figures->listedAt = listedAt;
    figures->listedCount =
            player.output.mid(scanned + listedMark.size(), 12).split(' ').value(0).toInt();

    // The list drawn: the peak after a moment for its first frames.
    player.pump(1000);
    figures->listedMB = peakResidentMB(pid);

    double searchMB = -1.0;
    if (!typeSearch(player, "Vellora", search)) {
        std::printf("no window named Vellora with a search field on the display: no search "
                    "(%s renderer)\n",
                    softwareRenderer ? "software" : "default");
    } else {
        // No line marks the end of a search: the peak is read once it has
        // not moved for two seconds, or after SearchSettleMs at most (a
        // sanitizer build's peak creeps up for as long as it runs).
        searchMB = peakResidentMB(pid);
        QElapsedTimer steady;
        steady.start();
        QElapsedTimer settling;
        settling.start();
        while (steady.elapsed() < 2000 && settling.elapsed() < SearchSettleMs) {
            player.pump(250);
            const double now = peakResidentMB(pid);
            if (now != searchMB) {
                searchMB = now;
                steady.restart();
            }
        }
    }

    player.process.terminate();
    const bool finished = player.process.waitForFinished(Timeout);
    player.output += player.process.readAll();
    const bool clean = finished && player.process.exitStatus() == QProcess::NormalExit
            && player.process.exitCode() == 0
            && player.output.contains("Exiting with exit code: 0");
    if (!finished)
        player.process.kill();
    figures->searchMB = searchMB;
    figures->clean = clean;
    if (!clean)
        std::fprintf(stderr, "%s\n", player.output.right(4000).constData());
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Line by line: the figures show up as they come, also through xvfb-run.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    // The program's names: they make its configuration folder.
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vellora.nimbrel.net"));

    BenchCommandLine commandLine(
            QStringLiteral("Start time and memory of the program on a large library."));
    const QCommandLineOption mediaOption =
            commandLine.addCount(QStringLiteral("media"), QStringLiteral("Number of media"), 50000);
    const QCommandLineOption searchOption(QStringLiteral("search"),
                                          QStringLiteral("Text to search (default \"mor\")."),
                                          QStringLiteral("TEXT"), QStringLiteral("mor"));
    // The run inside xvfb-run.
    QCommandLineOption onDisplayOption(QStringLiteral("on-display"));
    onDisplayOption.setFlags(QCommandLineOption::HiddenFromHelp);
    commandLine.addOption(searchOption);
    commandLine.addOption(onDisplayOption);
    commandLine.process(app);
    const int count = commandLine.count(mediaOption);
    const QString search = commandLine.value(searchOption).toLower();
    if (!count) {
        std::fprintf(stderr, "--media needs a positive number.\n");
        return 2;
    }

    if (commandLine.isSet(onDisplayOption)) {
        initializeSingletons(singletonCreators());
        return measure(count, search);
    }

    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) {
        std::printf("No xvfb-run: the program needs a display; nothing measured.\n");
        return 0;
    }
    std::fflush(stdout);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(xvfbRun,
              { QStringLiteral("-a"), QStringLiteral("-s"),
                QStringLiteral("-screen 0 1024x768x24 -nolisten tcp"),
                QCoreApplication::applicationFilePath(), QStringLiteral("--on-display"),
                QStringLiteral("--media"), QString::number(count), QStringLiteral("--search"),
                search });
    if (!run.waitForStarted() || !run.waitForFinished(-1)) {
        std::fprintf(stderr, "Cannot run xvfb-run.\n");
        return 1;
    }
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}
