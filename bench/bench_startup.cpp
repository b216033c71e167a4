// Measures the start of the real program on a large library: a database of
// synthetic media (tags from a fixed seed, with the search index) made where
// the program looks for it, in a fresh home; the program started on a private
// X display with the renderer a user gets by default (no renderer chosen in
// the environment: the program's own choice, which is the software renderer
// on a machine without a GPU) and with the software renderer chosen by
// QT_QUICK_BACKEND. With each renderer the program starts four times on the
// same home: a first start, which has no saved view results and makes them
// all (the baseline), an unchanged start, which takes over what the first one
// saved at its quit, the same unchanged start without a sound server
// (PULSE_SERVER at an address nobody listens on), whose time to the list is
// set beside that of the one before it, with the server (the start does not
// wait for the server), and a start after a change (one album tag written
// before it), which makes everything again. Prints for each start the
// time from starting the process to the line the interface prints once the
// collection is listed, the processor time until then, the peak resident
// memory (VmHWM) after the list is shown and after one search typed into the
// search field (taken back before the quit, so that the next start finds the
// same view), beside the targets, and the time from asking the program to
// quit to its end. Then which renderer drew the window (as the program says,
// and whether Mesa's GL driver was loaded) and where the resident memory of
// the first start lies after the search: the mappings of the process
// (/proc/PID/smaps) by kind, so that what a heap profiler cannot see (the
// database file mapped into memory, the GL driver's libraries and buffers) is
// counted too.
//
//     bench_startup [--media N] [--search TEXT] [--renderer default|software|both]
//                   [--wrap COMMAND] [--smoke]
//
// --smoke is a short run through every part of the bench, to show that it
// still works: one renderer (the default one unless --renderer chooses), the
// three starts, the search typed at the first start only, and its peak read
// as soon as it has held for a moment instead of seconds. Its figures are not
// the ones that count.
//
// --wrap starts the program under a tool (heaptrack, valgrind --tool=massif);
// the figures are then the program's own process, under the tool.
//
// The display comes from xvfb-run, which the bench starts around a second
// run of itself; without xvfb-run there is nothing to measure.

#include "benchsupport.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "playlists/playlistcontroller.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "populators/sqlplaylistpopulator.h"
#include "syntheticmedia.h"
#include "x11input.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

const int Timeout = 120000;
const int SearchSettleMs = 15000;
const int SearchSteadyMs = 2000;
// The same for a smoke run, where only the working of the bench counts.
const int SmokeSearchSettleMs = 1500;
const int SmokeSearchSteadyMs = 300;

// The targets by library size (up to 100,000 media and up to 200,000): for a
// start that makes its views (the first start, and a start after a change)
// and for one on an unchanged library, with or without a sound server; the
// peak resident memory after the list and after the search.
// Without a sound server, the start may take no longer than this beyond the
// unchanged start with one, whatever the size.
const double WithoutServerBeyondMs = 200.0;

double targetMs(int count)
{
    return count <= 100000 ? 700.0 : 1200.0;
}

double unchangedTargetMs(int count)
{
    return count <= 100000 ? 300.0 : 400.0;
}

double targetMB(int count)
{
    return count <= 100000 ? 150.0 : 200.0;
}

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

// The processor time a process has used so far, user and system, in ms;
// -1 when it is gone. Less disturbed than wall time by a busy machine.
double processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1.0;
    // "pid (comm) state ...": utime and stime are the 14th and 15th fields.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / ticks;
}

// The process that runs the program: pid itself, or under a tool that starts
// it as a child, its first descendant running the program, or a copy of it
// whose name begins with the program's (a build kept for comparison).
qint64 programPid(qint64 pid)
{
    const QString program = QFileInfo(QStringLiteral(VELLORA_PROGRAM)).fileName();
    QList<qint64> pending{ pid };
    while (!pending.isEmpty()) {
        const qint64 candidate = pending.takeFirst();
        if (QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(candidate)).canonicalFilePath())
                    .fileName()
                    .startsWith(program))
            return candidate;
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isNumber = false;
            const qint64 child = entry.toLongLong(&isNumber);
            if (!isNumber)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid ...": the name may hold spaces.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.value(1).toLongLong() == candidate)
                pending.append(child);
        }
    }
    return -1;
}

// The kind of memory a mapping of the process holds, by its path.
QString mappingKind(const QString &path, const QString &databaseFile)
{
    const auto any = [&path](std::initializer_list<const char *> parts) {
        for (const char *part : parts) {
            if (path.contains(QLatin1String(part)))
                return true;
        }
        return false;
    };
    if (path.isEmpty())
        return QStringLiteral("anonymous (malloc arenas, driver buffers, JIT code)");
    if (path == QLatin1String("[heap]"))
        return QStringLiteral("heap (brk: the main malloc arena)");
    if (path.startsWith(QLatin1String("[stack")))
        return QStringLiteral("stacks");
    if (path.startsWith(QLatin1Char('[')))
        return QStringLiteral("other kernel mappings");
    if (path.startsWith(databaseFile))
        return QStringLiteral("database file (SQLite's memory-mapped I/O)");
    if (any({ "libgallium", "/dri/", "libLLVM", "libGL", "libEGL", "libglapi", "libgbm", "libdrm",
              "libvulkan", "swrast", "libxshmfence", "libelf", "libsensors", "libz3" }))
        return QStringLiteral("GL driver libraries (Mesa, LLVM)");
    if (any({ "/dev/dri", "memfd:", "/dev/shm", "SYSV", "/drm" }))
        return QStringLiteral("shared memory and device buffers");
    if (any({ "libQt6", "/qt6/" }))
        return QStringLiteral("Qt libraries and plugins");
    if (any({ "/fonts/", ".ttf", ".otf", ".pcf" }))
        return QStringLiteral("fonts");
    if (any({ ".so" }))
        return QStringLiteral("other libraries (ours, system)");
    return QStringLiteral("other files");
}

// Which renderer drew the window: as the program says once its first frame
// is on screen, and the GL driver's files mapped into the process.
QString rendererOf(qint64 pid, const QByteArray &output)
{
    static const QRegularExpression said(
            QStringLiteral("The window is drawn by Qt Quick's (.*) renderer"));
    const QRegularExpressionMatch match = said.match(QString::fromUtf8(output));
    QString renderer =
            match.hasMatch() ? match.captured(1) : QStringLiteral("not said by the program");
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList drivers;
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QString path = QString::fromUtf8(line.simplified().split(' ').mid(5).join(' '));
            const QString file = QFileInfo(path).fileName();
            if ((file.contains(QLatin1String("_dri.so"))
                 || file.startsWith(QLatin1String("libGLX_mesa"))
                 || file.startsWith(QLatin1String("libEGL_mesa"))
                 || file.startsWith(QLatin1String("libgallium")))
                && !drivers.contains(file))
                drivers.append(file);
        }
    }
    return renderer
            + (drivers.isEmpty() ? QStringLiteral(" (no Mesa GL driver loaded)")
                                 : QStringLiteral(" (Mesa's GL driver loaded: %1)")
                                           .arg(drivers.join(QStringLiteral(", "))));
}

// Resident memory of a process by the kind of mapping holding it, in MB,
// from /proc/PID/smaps; empty when the process is gone.
QList<QPair<QString, double>> residentByKind(qint64 pid, const QString &databaseFile)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, double> kinds;
    QString kind;
    double total = 0.0;
    double anonymous = 0.0;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && (colon < 0 || colon > space) && line.indexOf('-') < space) {
            // A mapping's header: range, permissions, offset, device, inode, path.
            const QList<QByteArray> fields = line.simplified().split(' ');
            kind = mappingKind(QString::fromUtf8(fields.mid(5).join(' ')), databaseFile);
        } else if (line.startsWith("Rss:")) {
            const double mb = line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
            kinds[kind] += mb;
            total += mb;
        } else if (line.startsWith("Anonymous:")) {
            anonymous += line.mid(10).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    QList<QPair<QString, double>> shares;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        shares.append({ it.key(), it.value() });
    std::sort(shares.begin(), shares.end(),
              [](const auto &a, const auto &b) { return a.second > b.second; });
    shares.prepend({ QStringLiteral("of which anonymous (Anonymous: lines)"), anonymous });
    shares.prepend({ QStringLiteral("resident now (sum of Rss: lines)"), total });
    return shares;
}

// The pages of the database file that the process has in memory through
// its mapping, by the table or index they belong to (SQLite's dbstat): MB
// resident and MB in the file, largest first. Empty without the mapping.
QList<QPair<QString, QPair<double, double>>> databasePagesByTable(qint64 pid,
                                                                  const QString &databaseFile)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    quint64 start = 0;
    quint64 end = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && QString::fromUtf8(fields.mid(5).join(' ')) == databaseFile
            && fields.at(2).toULongLong(nullptr, 16) == 0) {
            const QList<QByteArray> range = fields.at(0).split('-');
            start = range.value(0).toULongLong(nullptr, 16);
            end = range.value(1).toULongLong(nullptr, 16);
            break;
        }
    }
    const quint64 systemPage = 4096;
    if (end <= start)
        return {};
    // One 64-bit entry per page of the address space.
    QByteArray entries(qsizetype((end - start) / systemPage * 8), '\0');
    const int pagemap =
            ::open(QFile::encodeName(QStringLiteral("/proc/%1/pagemap").arg(pid)), O_RDONLY);
    if (pagemap < 0)
        return {};
    const ssize_t read =
            ::pread(pagemap, entries.data(), size_t(entries.size()), off_t(start / systemPage * 8));
    ::close(pagemap);
    if (read != entries.size())
        return {};

    sqlite3 *db = nullptr;
    QMap<QString, QPair<double, double>> tables;
    if (sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT name, pageno, (SELECT page_size FROM pragma_page_size) "
                               "FROM dbstat;",
                               -1, &stmt, nullptr)
            == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const QString name = QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
                const quint64 pageSize = quint64(sqlite3_column_int64(stmt, 2));
                const quint64 offset = quint64(sqlite3_column_int64(stmt, 1) - 1) * pageSize;
                const qint64 entry = qint64(offset / systemPage) * 8;
                quint64 bits = 0;
                if (entry + 8 <= entries.size())
                    std::memcpy(&bits, entries.constData() + entry, 8);
                const double mb = double(pageSize) / (1024.0 * 1024.0);
                tables[name].second += mb;
                // Bit 63: the page is present in the process's memory.
                if (bits >> 63)
                    tables[name].first += mb;
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    QList<QPair<QString, QPair<double, double>>> shares;
    for (auto it = tables.cbegin(); it != tables.cend(); ++it)
        shares.append({ it.key(), it.value() });
    std::sort(shares.begin(), shares.end(),
              [](const auto &a, const auto &b) { return a.second.first > b.second.first; });
    return shares;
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

// Takes back the last characters typed into the field that has the focus,
// one BackSpace at a time, and gives the view a moment for its run.
void eraseSearch(Player &player, const QByteArray &windowName, int characters)
{
    // The BackSpace key of the X server's usual keyboard map.
    const xcb_keycode_t backSpace = 22;
    VelloraTest::X11Window window(windowName, [&player](int ms) { player.pump(ms); });
    if (!window.isFound())
        return;
    window.focus();
    for (int typed = 0; typed < characters; ++typed) {
        window.sendKey(backSpace);
        player.pump(150);
    }
    player.pump(2000);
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

    // A collection larger than the query's usual bounds on added rows and
    // written bytes (24 a row) needs larger ones, in the settings the program
    // reads too.
    const qint64 bytes = qint64(count) * 24;
    if (count > SQLPlayListPopulator::DefaultRowLimit
        || bytes > SQLPlayListPopulator::DefaultRunByteLimit) {
        SettingsGroup::setSettingsFileName(GlobalConfiguration::instance()->settingsFile());
        SettingsGroup::settings()->setValue(SQLPlayListPopulator::rowLimitKey(),
                                            qMax(count, SQLPlayListPopulator::DefaultRowLimit));
        SettingsGroup::settings()->setValue(
                SQLPlayListPopulator::runByteLimitKey(),
                qMax(bytes, qint64(SQLPlayListPopulator::DefaultRunByteLimit)));
        SettingsGroup::settings()->sync();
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

// The starts on one home, in their order.
// The start without a server follows the unchanged one, on the views that
// one saved: two unchanged starts in a row, which differ only in the server.
enum StartKind { FirstStart, UnchangedStart, StartWithoutServer, StartAfterChange, StartKinds };

// Runs the statements on the library the program finds; false when one fails.
bool runOnLibrary(const char *sql)
{
    sqlite3 *db = nullptr;
    const bool ran =
            sqlite3_open_v2(
                    QFile::encodeName(GlobalConfiguration::instance()->databaseFile()).constData(),
                    &db, SQLITE_OPEN_READWRITE, nullptr)
                    == SQLITE_OK
            && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
}

// The library as a first start finds it: no view results saved.
bool forgetViewResults()
{
    return runOnLibrary("DELETE FROM view_results;");
}

// A change of the media between two starts, as a tag editor makes it: one
// album's name, written by another program.
bool changeOneTag()
{
    return runOnLibrary("UPDATE media SET album = album || ' (remastered)' WHERE media_id = 1;");
}

// What one start of the program gave; -1 for what was not measured.
struct StartFigures
{
    qint64 listedAt = -1;
    double listedCpuMs = -1.0;
    double listedMB = -1.0;
    double searchMB = -1.0;
    int listedCount = -1;
    bool clean = false;
    double quitMs = -1.0;
    // Which renderer drew the window.
    QString renderer;
    QList<QPair<QString, double>> residentListed;
    QList<QPair<QString, double>> resident;
    QList<QPair<QString, QPair<double, double>>> databasePages;
};

// How the program is started.
struct StartOptions
{
    bool softwareRenderer = false;
    QString search;
    // Whether this start has the search typed in; without it, no peak after
    // the search.
    bool typeSearch = true;
    // At most this long for the peak after the search to hold still for
    // searchSteadyMs.
    int searchSettleMs = SearchSettleMs;
    int searchSteadyMs = SearchSteadyMs;
    QStringList wrap;
    // The sound server the program is given (PULSE_SERVER); empty: the one
    // this run has.
    QString soundServer;
};

// Starts the program on the library, with the software renderer or the
// default one, and measures; false when the collection was never listed.
bool startProgram(const StartOptions &options, StartFigures *figures);

// The run on the display: makes the library, starts the program, measures.
int measure(int count, const QString &search, const QString &renderers, const QStringList &wrap,
            bool smoke)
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
    // The program inherits this process's affinity: the cores it may run on.
    std::printf("library: %d media, search index %lld rows, made in %.1f s (%s), %d cores the "
                "program may run on\n",
                count, indexRows, double(timer.elapsed()) / 1000.0,
                qUtf8Printable(GlobalConfiguration::instance()->databaseFile()),
                BenchSupport::coreCount());

    // Every renderer's starts begin from the same home, without saved view
    // results, so that the first start makes them all.
    if (!forgetViewResults()) {
        std::fprintf(stderr, "Cannot take the saved view results out of the library.\n");
        return 1;
    }
    QTemporaryDir savedHome;
    if (!BenchSupport::folderMade(savedHome) || !copyTree(homePath, savedHome.path())) {
        std::fprintf(stderr, "Cannot keep a copy of the library.\n");
        return 1;
    }
    const bool runDefault = renderers != QLatin1String("software");
    const bool runSoftware = renderers != QLatin1String("default");
    // By renderer (default, software), the three starts in turn.
    StartFigures figures[2][StartKinds];
    for (int renderer = 0; renderer < 2; ++renderer) {
        if ((renderer == 0 && !runDefault) || (renderer == 1 && !runSoftware))
            continue;
        if (!restoreHome(homePath, savedHome.path())) {
            std::fprintf(stderr, "Cannot put the library back.\n");
            return 1;
        }
        StartOptions options;
        options.search = search;
        options.wrap = wrap;
        options.softwareRenderer = renderer == 1;
        if (smoke) {
            options.searchSettleMs = SmokeSearchSettleMs;
            options.searchSteadyMs = SmokeSearchSteadyMs;
        }
        for (int kind = 0; kind < StartKinds; ++kind) {
            // The search's peak is measured with a server.
            options.typeSearch = (!smoke || kind == FirstStart) && kind != StartWithoutServer;
            // A socket path in the home that nobody listens on: every
            // connection is refused at once, as on a desktop whose sound
            // server has not started.
            options.soundServer = kind == StartWithoutServer
                    ? QStringLiteral("unix:") + homePath + QStringLiteral("/no-sound-server")
                    : QString();
            if (kind == StartAfterChange && !changeOneTag()) {
                std::fprintf(stderr, "Cannot change a tag in the library.\n");
                return 1;
            }
            if (!startProgram(options, &figures[renderer][kind]))
                return 1;
        }
    }
    const double TargetMB = targetMB(count);
    const double targets[StartKinds] = { targetMs(count), unchangedTargetMs(count),
                                         unchangedTargetMs(count), targetMs(count) };
    const char *const kindNames[StartKinds] = {
        "first start (makes its views; baseline)",
        "unchanged start (takes them over)",
        "unchanged start without a sound server",
        "start after a tag was changed (makes its views again)",
    };

    const auto line = [&](const QString &what, double defaultValue, double softwareValue,
                          double target, const char *format) {
        std::printf("  %-58s ", qUtf8Printable(what));
        std::printf(format, defaultValue);
        std::printf(" %8s ", target > 0 ? verdict(defaultValue, target) : "");
        std::printf(format, softwareValue);
        std::printf(" %8s ", target > 0 ? verdict(softwareValue, target) : "");
        if (target > 0)
            std::printf("%10.0f", target);
        std::printf("\n");
    };
    // The cores the program was given, beside those of the machine: the
    // targets hold for the first.
    const int cores = BenchSupport::coreCount();
    const long machineCores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("  %-58s %10s %8s %10s %8s %10s\n", "", "default", "", "software", "",
                qUtf8Printable(QStringLiteral("target, %1 cores").arg(cores)));
    for (int kind = 0; kind < StartKinds; ++kind) {
        const StartFigures &byDefault = figures[0][kind];
        const StartFigures &software = figures[1][kind];
        std::printf("%s, target %.0f ms on %d cores (of %ld):\n", kindNames[kind], targets[kind],
                    cores, machineCores);
        line(QStringLiteral("start to collection listed, ms"), double(byDefault.listedAt),
             double(software.listedAt), targets[kind], "%10.0f");
        if (kind > 0) {
            const auto share = [&figures, kind](int renderer) {
                const double baseline = double(figures[renderer][0].listedAt);
                const double now = double(figures[renderer][kind].listedAt);
                return baseline > 0 && now > 0 ? 100.0 * now / baseline : -1.0;
            };
            line(QStringLiteral("  of the first start's, %"), share(0), share(1), 0.0, "%10.0f");
        }
        if (kind == StartWithoutServer) {
            // Negative when the start without a server was the quicker one.
            std::printf("  %-58s ", "  beyond the unchanged start with a server, ms");
            for (int renderer = 0; renderer < 2; ++renderer) {
                const qint64 without = figures[renderer][StartWithoutServer].listedAt;
                const qint64 with = figures[renderer][UnchangedStart].listedAt;
                const bool measured = without > 0 && with > 0;
                const double beyond = measured ? double(without - with) : -1.0;
                std::printf("%10.0f %8s ", beyond,
                            !measured                                 ? "n/a"
                                    : beyond <= WithoutServerBeyondMs ? "met"
                                                                      : "MISSED");
            }
            std::printf("%10.0f\n", WithoutServerBeyondMs);
        }
        line(QStringLiteral("processor time of the program to the list, ms"), byDefault.listedCpuMs,
             software.listedCpuMs, 0.0, "%10.0f");
        line(QStringLiteral("peak resident after the list, MB"), byDefault.listedMB,
             software.listedMB, TargetMB, "%10.1f");
        line(QStringLiteral("peak resident after searching \"%1\", MB").arg(search),
             byDefault.searchMB, software.searchMB, TargetMB, "%10.1f");
        line(QStringLiteral("quit (SIGTERM to the end of the process), ms"), byDefault.quitMs,
             software.quitMs, 0.0, "%10.0f");
        std::printf("  listed: %d tracks (default renderer), %d (software)\n",
                    byDefault.listedCount, software.listedCount);
    }
    std::printf("The time runs to the line the interface prints once the collection is listed, "
                "not to the first frame. Targets for %d media on %d cores: %.0f ms for a start "
                "that makes its views (the first start, a start after a change), %.0f ms for an "
                "unchanged start (with or without a sound server), %.0f MB after the list and "
                "after the search; without a sound server, at most %.0f ms beyond the unchanged "
                "start with one.\n",
                count, BenchSupport::coreCount(), targetMs(count), unchangedTargetMs(count),
                TargetMB, WithoutServerBeyondMs);
    const StartFigures &byDefault = figures[0][FirstStart];
    const StartFigures &software = figures[1][FirstStart];
    if (runDefault)
        std::printf("renderer of the default start: %s\n", qUtf8Printable(byDefault.renderer));
    if (runSoftware)
        std::printf("renderer of the software start: %s\n", qUtf8Printable(software.renderer));

    // Where the resident memory of the first start lies once the list is
    // shown and once the search is done, by kind.
    QStringList kinds;
    for (const StartFigures *start : { &byDefault, &software }) {
        for (const auto *resident : { &start->residentListed, &start->resident }) {
            for (const auto &share : *resident) {
                if (!kinds.contains(share.first))
                    kinds.append(share.first);
            }
        }
    }
    const auto shareOf = [](const QList<QPair<QString, double>> &resident, const QString &kind) {
        for (const auto &share : resident) {
            if (share.first == kind)
                return share.second;
        }
        return resident.isEmpty() ? -1.0 : 0.0;
    };
    std::printf("resident memory of the first start by mapping (/proc/PID/smaps), MB: %9s %9s "
                "%9s %9s\n",
                "default", "", "software", "");
    std::printf("  %-60s %9s %9s %9s %9s\n", "", "listed", "searched", "listed", "searched");
    for (const QString &kind : kinds) {
        std::printf("  %-60s %9.1f %9.1f %9.1f %9.1f\n", qUtf8Printable(kind),
                    shareOf(byDefault.residentListed, kind), shareOf(byDefault.resident, kind),
                    shareOf(software.residentListed, kind), shareOf(software.resident, kind));
    }

    for (const StartFigures *start : { &byDefault, &software }) {
        if (start->databasePages.isEmpty())
            continue;
        std::printf("database pages in memory after the search by table (%s renderer), MB "
                    "resident / in the file:\n",
                    start == &byDefault ? "default" : "software");
        for (const auto &table : start->databasePages) {
            if (table.second.first >= 0.05 || table.second.second >= 1.0)
                std::printf("  %-60s %10.1f / %6.1f\n", qUtf8Printable(table.first),
                            table.second.first, table.second.second);
        }
    }

    bool allClean = true;
    for (int renderer = 0; renderer < 2; ++renderer) {
        if ((renderer == 0 && !runDefault) || (renderer == 1 && !runSoftware))
            continue;
        for (int kind = 0; kind < StartKinds; ++kind) {
            const StartFigures &start = figures[renderer][kind];
            allClean = allClean && start.clean && start.listedCount == count;
        }
    }
    std::printf("quit on SIGTERM: %s\n", allClean ? "clean, every start" : "NOT clean");
    return allClean ? 0 : 1;
}

bool startProgram(const StartOptions &options, StartFigures *figures)
{
    const bool softwareRenderer = options.softwareRenderer;
    const QString &search = options.search;
    QElapsedTimer timer;
    Player player;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The default is what the program does when nothing in its environment
    // chooses a renderer.
    for (const char *name :
         { "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND", "LIBGL_ALWAYS_SOFTWARE" })
        environment.remove(QLatin1String(name));
    if (softwareRenderer)
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    if (!options.soundServer.isEmpty())
        environment.insert(QStringLiteral("PULSE_SERVER"), options.soundServer);
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=0"));
    player.process.setProcessEnvironment(environment);
    player.process.setProcessChannelMode(QProcess::MergedChannels);

    const QByteArray listedMark("Collection listed: ");
    timer.start();
    if (options.wrap.isEmpty())
        player.process.start(QStringLiteral(VELLORA_PROGRAM), {});
    else
        player.process.start(options.wrap.first(),
                             options.wrap.mid(1) << QStringLiteral(VELLORA_PROGRAM));
    if (!player.process.waitForStarted(Timeout)) {
        std::fprintf(stderr, "Cannot start %s.\n", VELLORA_PROGRAM);
        return false;
    }
    qint64 pid = player.process.processId();
    qint64 listedAt = -1;
    qsizetype scanned = 0;
    while (timer.elapsed() < Timeout && player.process.state() == QProcess::Running) {
        player.process.waitForReadyRead(5);
        player.output += player.process.readAll();
        const qsizetype at = player.output.indexOf(listedMark, scanned);
        if (at >= 0) {
            listedAt = timer.elapsed();
            figures->listedCpuMs = processorMs(programPid(pid));
            scanned = at;
            break;
        }
        scanned = qMax(qsizetype(0), player.output.size() - listedMark.size());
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
    if (!options.wrap.isEmpty())
        pid = programPid(pid);
    figures->listedAt = listedAt;
    figures->listedCount =
            player.output.mid(scanned + listedMark.size(), 12).split(' ').value(0).toInt();

    // The list drawn: the peak after a moment for its first frames.
    player.pump(1000);
    figures->listedMB = peakResidentMB(pid);
    const QString databaseFile = GlobalConfiguration::instance()->databaseFile();
    figures->residentListed = residentByKind(pid, databaseFile);
    figures->renderer = rendererOf(pid, player.output);

    double searchMB = -1.0;
    if (!options.typeSearch) {
        // The peak after the search is not measured at this start.
    } else if (!typeSearch(player, "Vellora", search)) {
        std::printf("no window named Vellora with a search field on the display: no search "
                    "(%s renderer)\n",
                    softwareRenderer ? "software" : "default");
    } else {
        // No line marks the end of a search: the peak is read once it has
        // not moved for searchSteadyMs, or after searchSettleMs at most (a
        // sanitizer build's peak creeps up for as long as it runs).
        searchMB = peakResidentMB(pid);
        QElapsedTimer steady;
        steady.start();
        QElapsedTimer settling;
        settling.start();
        while (steady.elapsed() < options.searchSteadyMs
               && settling.elapsed() < options.searchSettleMs) {
            player.pump(250);
            const double now = peakResidentMB(pid);
            if (now != searchMB) {
                searchMB = now;
                steady.restart();
            }
        }
    }

    figures->resident = residentByKind(pid, databaseFile);
    figures->databasePages = databasePagesByTable(pid, databaseFile);
    // The search taken back, so that the view saved at the quit is the one
    // the next start shows.
    if (searchMB >= 0)
        eraseSearch(player, "Vellora", int(search.size()));

    // Under a tool, the program itself is told to quit; the tool ends with it.
    QElapsedTimer quitting;
    quitting.start();
    if (options.wrap.isEmpty())
        player.process.terminate();
    else
        ::kill(pid_t(pid), SIGTERM);
    const bool finished = player.process.waitForFinished(Timeout);
    figures->quitMs = finished ? double(quitting.elapsed()) : -1.0;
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
    const QCommandLineOption rendererOption(
            QStringLiteral("renderer"),
            QStringLiteral("Starts with the default renderer, the software one or both "
                           "(default both; with --smoke, default)."),
            QStringLiteral("default|software|both"));
    const QCommandLineOption wrapOption(
            QStringLiteral("wrap"),
            QStringLiteral("Starts the program under this command, split at spaces (for "
                           "example heaptrack)."),
            QStringLiteral("COMMAND"));
    const QCommandLineOption smokeOption(
            QStringLiteral("smoke"),
            QStringLiteral("A short run through every part of the bench, to show that it "
                           "works: one renderer, the search at the first start only, its peak "
                           "read after a moment."));
    // The run inside xvfb-run.
    QCommandLineOption onDisplayOption(QStringLiteral("on-display"));
    onDisplayOption.setFlags(QCommandLineOption::HiddenFromHelp);
    commandLine.addOption(searchOption);
    commandLine.addOption(rendererOption);
    commandLine.addOption(wrapOption);
    commandLine.addOption(smokeOption);
    commandLine.addOption(onDisplayOption);
    commandLine.process(app);
    const int count = commandLine.count(mediaOption);
    const QString search = commandLine.value(searchOption).toLower();
    const bool smoke = commandLine.isSet(smokeOption);
    QString renderers = smoke ? QStringLiteral("default") : QStringLiteral("both");
    if (commandLine.isSet(rendererOption))
        renderers = commandLine.value(rendererOption);
    const QString wrap = commandLine.value(wrapOption);
    if (!QStringList{ QStringLiteral("default"), QStringLiteral("software"),
                      QStringLiteral("both") }
                 .contains(renderers)) {
        std::fprintf(stderr, "--renderer takes default, software or both.\n");
        return 2;
    }
    if (!count) {
        std::fprintf(stderr, "--media needs a positive number.\n");
        return 2;
    }

    if (commandLine.isSet(onDisplayOption)) {
        initializeSingletons(singletonCreators());
        return measure(count, search, renderers, wrap.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                       smoke);
    }

    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) {
        std::printf("No xvfb-run: the program needs a display; nothing measured.\n");
        return 0;
    }
    std::fflush(stdout);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{ QStringLiteral("-a"),
                           QStringLiteral("-s"),
                           QStringLiteral("-screen 0 1024x768x24 -nolisten tcp"),
                           QCoreApplication::applicationFilePath(),
                           QStringLiteral("--on-display"),
                           QStringLiteral("--media"),
                           QString::number(count),
                           QStringLiteral("--search"),
                           search,
                           QStringLiteral("--renderer"),
                           renderers,
                           QStringLiteral("--wrap"),
                           wrap };
    if (smoke)
        arguments << QStringLiteral("--smoke");
    run.start(xvfbRun, arguments);
    if (!run.waitForStarted() || !run.waitForFinished(-1)) {
        std::fprintf(stderr, "Cannot run xvfb-run.\n");
        return 1;
    }
    return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}
