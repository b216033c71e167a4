/*
 * Starts the real player against a private session bus and sound server, fills the test home's
 * music folder with fixture files and generated tones, and drives the player's window by X11
 * input. The test reads the results back from the program's output. startOwnServices, which
 * start() calls when the bus is not running, sets environment variables in the test process so
 * that the player, pactl and playerctl all reach the private servers. start() clears output_ and
 * appends every later read of the player's merged output to it. listItems, the probe calls and
 * startAndWaitForListing then search output_ for their markers. expectedTracks_ is reset by
 * copyFixtures and grown by the tone makers, so copyFixtures must come first and
 * startAndWaitForListing last.
 */
#include "playerwindowtest.h"

#include "pulsetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <sqlite3.h>
#include <sys/prctl.h>
#include <xcb/xproto.h>

#include <csignal>

namespace VelloraTest {

// copyFixtures keeps only the file name of each path, so these names must differ from one another
// and from the tone files, since QFile::copy does not overwrite.
const QStringList playerFixtureFiles = {
    QStringLiteral("audio/vorbis.ogg"),
    QStringLiteral("audio/flac-picture.flac"),
    QStringLiteral("audio/mp3-id3v2.mp3"),
    QStringLiteral("playback/stereo-tone.flac"),
    QStringLiteral("playback/joined-tone-1.flac"),
    QStringLiteral("playback/joined-tone-2.flac"),
};

// Each entry becomes one FLAC file of the same two-second tone; the track field goes unchanged
// into the TRACKNUMBER tag.
const TaggedTone taggedTones[5] = {
    { "blue-1.flac", "Blue One", "Jazz", "Ada Alder", "Blue Album", "1" },
    { "blue-2.flac", "Blue Two", "Jazz", "Ada Alder", "Blue Album", "2" },
    { "red-1.flac", "Red One", "Rock", "Bo Birch", "Red Album", "1" },
    { "red-2.flac", "Red Two", "Rock", "Bo Birch", "Red Album", "2" },
    { "gone.flac", "Gone Tone", "Rock", "Cy Cedar", "Lost Album", "1" },
};

// The seconds become the sox synth length; track numbers are not stored here but given by array
// order, one to five.
const LongTone longTones[5] = {
    { "zz-1.flac", "Row One", 40 },        { "zz-2.flac", "Row Two", 40 },
    { "zz-3.flac", "Row Three", 40 },      { "zz-4.flac", "Row Four", 40 },
    { "zz-5.flac", "Long Row Five", 700 },
};
extern const char longTonesGenre[];
const char longTonesGenre[] = "Test Rows";
const char longTonesArtist[] = "Zoe Zeller";
const char longTonesAlbum[] = "Test Rows";

// What the MPRIS player says about itself.
QString mpris(const QStringList &arguments)
{
    // The exit status is not checked: only standard output comes back, trimmed, so a missing
    // player reads as whatever playerctl printed there, usually nothing.
    const ProcessResult result =
            runProgram(QStringLiteral("playerctl"),
                       QStringList{ QStringLiteral("-p"), QStringLiteral("vellora") } + arguments);
    return QString::fromUtf8(result.standardOutput).trimmed();
}

QString playingTitle()
{
    return mpris({ QStringLiteral("metadata"), QStringLiteral("xesam:title") });
}

// The sink inputs of the test sound server, as pactl lists them, without
// the player's corked stream that holds an idle sink: it plays nothing.
QString sinkInputs()
{
    // The blocks are joined with newlines so that titlesOnTheSink can run one expression over all
    // of them.
    return PulseTest::listBlocks(QStringLiteral("sink-inputs"), {}).join(QLatin1Char('\n'));
}

// Whether a stream of that title plays on the test sound server within the
// time; by the clock, since every look costs a run of pactl.
bool heardOnTheSink(const QString &title, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // A timeout of zero or less returns false without looking at the sink.
    while (waited.elapsed() < timeoutMs) {
        if (titlesOnTheSink().contains(title))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// Two stages, each with its own clock: up to 20 s for MPRIS to report the title, then up to
// heardOnTheSink's default 20 s for the stream, so a failure can take about 40 s plus the tool
// runs.
bool playsAndIsHeard(const QString &title)
{
    QElapsedTimer waited;
    waited.start();
    while (playingTitle() != title) {
        if (waited.elapsed() > 20000) {
            // playingTitle is asked again here, so the reported title may differ from the one the
            // loop last saw.
            qWarning("\"%s\" plays instead of \"%s\"", qPrintable(playingTitle()),
                     qPrintable(title));
            return false;
        }
        QTest::qWait(100);
    }
    if (heardOnTheSink(title))
        return true;
    qWarning("\"%s\" is not heard: %s", qPrintable(title),
             qPrintable(titlesOnTheSink().join(QStringLiteral(", "))));
    return false;
}

QStringList titlesOnTheSink()
{
    // Captures the quoted value of each media.title property, one per sink input that has it;
    // static so that it is compiled once.
    static const QRegularExpression title(QStringLiteral("media\\.title = \"([^\"]*)\""));
    QStringList titles;
    // A stream without a media.title property adds nothing, so the list can be shorter than the
    // number of sink inputs.
    QRegularExpressionMatchIterator matches = title.globalMatch(sinkInputs());
    while (matches.hasNext())
        titles.append(matches.next().captured(1));
    return titles;
}

// A screenshot of the whole display is more than one flat colour: the
// number of distinct colours in it.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    // Samples every second pixel in both directions, a quarter of them: a 100x100 image gives 2500
    // samples. A null image gives 0. QRgb includes alpha, so colours that differ only in alpha
    // count separately.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// The stored definition of the music collection in the media database: the
// third entry of its session state ("dynplaylist:" and the lines). An empty
// text when it cannot be read.
QString collectionDefinition(const QString &databaseFile)
{
    sqlite3 *db = nullptr;
    QString value;
    // Opened read-only so that a missing file is not created. The open can allocate a handle even
    // when it fails, which is why the close below runs either way.
    if (sqlite3_open_v2(databaseFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT state_value FROM session_states WHERE state_id = "
                               "'playlist' AND state_index = 2;",
                               -1, &statement, nullptr)
                    == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            // Only the first row is read. A NULL column gives a null pointer, which converts to an
            // empty string.
            value = QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        // Finalizing or closing a null handle does nothing in SQLite, so both run on every path.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// Stores the value only in the row that already exists: UPDATE inserts nothing, so a database
// without that row gives false.
bool storeCollectionDefinition(const QString &databaseFile, const QString &value)
{
    sqlite3 *db = nullptr;
    bool stored = false;
    if (sqlite3_open_v2(databaseFile.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "UPDATE session_states SET state_value = ?1 WHERE state_id = "
                               "'playlist' AND state_index = 2;",
                               -1, &statement, nullptr)
            == SQLITE_OK) {
            const QByteArray utf8 = value.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, and the explicit length means the
            // terminator is not relied on.
            sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            // Succeeds only when exactly one row changed.
            stored = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return stored;
}

namespace {

// A helper process that ends with the test, even when ctest kills the test
// at its time limit.
void startHelper(QProcess &process, const QString &program, const QStringList &arguments)
{
    // The modifier runs in the child between fork and exec, so the death signal setting carries
    // into the helper program.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, arguments);
}

} // namespace

PlayerWindowTest::~PlayerWindowTest() = default;

bool PlayerWindowTest::startOwnServices()
{
    // A running bus marks the services as started, so repeated calls start nothing new.
    if (bus_.state() != QProcess::NotRunning)
        return true;
    const QString folder = QDir::homePath() + QStringLiteral("/services");
    const QString runtime = folder + QStringLiteral("/pulse");
    // mkpath makes the state folder and the runtime folder above it. The runtime folder is then
    // limited to its owner.
    if (!QDir().mkpath(runtime + QStringLiteral("/state"))
        || !QFile::setPermissions(runtime,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qWarning("Cannot make %s", qPrintable(runtime));
        return false;
    }

    // --print-address=1 writes the bus address to standard output, which waitForReadyRead waits
    // for and readLine takes.
    startHelper(bus_, QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:path=") + folder + QStringLiteral("/bus") });
    if (!bus_.waitForStarted(Timeout) || !bus_.waitForReadyRead(Timeout)) {
        qWarning("The session bus did not start: %s", bus_.readAllStandardError().constData());
        return false;
    }
    // Set in the test process itself, so every child started afterwards inherits it, including the
    // player through systemEnvironment().
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.readLine().trimmed());

    // These point every PulseAudio client of this process and its children at the private socket.
    // XDG_RUNTIME_DIR is given to the server alone.
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(runtime));
    qputenv("PULSE_STATE_PATH", QFile::encodeName(runtime + QStringLiteral("/state")));
    qputenv("PULSE_SERVER",
            QFile::encodeName(QStringLiteral("unix:") + runtime + QStringLiteral("/native")));
    // Read after the qputenv calls, so the server's environment also carries the PULSE_ variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    soundServer_.setProcessEnvironment(environment);
    soundServer_.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default script, so only the modules loaded here exist. --exit-idle-time=-1
    // keeps the server up with no clients. The native protocol socket matches PULSE_SERVER, so
    // pactl, pacat and the player connect without authentication.
    startHelper(
            soundServer_, QStringLiteral("pulseaudio"),
            { QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
              QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
              QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
              QStringLiteral("--enable-memfd=no"),
              QStringLiteral("--load=module-null-sink sink_name=nullsink rate=44100 channels=2"),
              QStringLiteral("--load=module-null-sink sink_name=") + loneSinkName()
                      + QStringLiteral(" rate=44100 channels=2"),
              QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=")
                      + runtime + QStringLiteral("/native") });
    QElapsedTimer waited;
    waited.start();
    // Polls until pactl can talk to the server. It gives up early when the server process has
    // ended, printing its merged log, or after Timeout.
    while (!runProgram(QStringLiteral("pactl"), { QStringLiteral("info") }).exitedWith(0)) {
        if (soundServer_.state() == QProcess::NotRunning || waited.elapsed() > Timeout) {
            qWarning("The sound server did not start: %s", soundServer_.readAll().constData());
            return false;
        }
        QTest::qWait(100);
    }
    // The first sink stays the default whatever sinks come after it; the
    // stream that keeps it running follows the default sink.
    if (!runProgram(QStringLiteral("pactl"),
                    { QStringLiteral("set-default-sink"), QStringLiteral("nullsink") })
                 .exitedWith(0)) {
        qWarning("The default sink cannot be set");
        return false;
    }
    // An idle null sink makes every new stream wait before it plays; a silent
    // stream keeps it running in real time.
    keepAlive_.setStandardInputFile(QStringLiteral("/dev/zero"));
    keepAlive_.setStandardOutputFile(QProcess::nullDevice());
    keepAlive_.setStandardErrorFile(QProcess::nullDevice());
    startHelper(keepAlive_, QStringLiteral("pacat"),
                { QStringLiteral("--playback"), QStringLiteral("--raw"),
                  QStringLiteral("--latency-msec=20") });
    // Reports only that pacat started, not that its stream connected.
    return keepAlive_.waitForStarted(Timeout);
}

void PlayerWindowTest::killSoundServer()
{
    // kill() sends SIGKILL. The silent stream is only waited for, not killed: it ends once its
    // server goes. If it does not end, the wait gives up after Timeout.
    soundServer_.kill();
    soundServer_.waitForFinished(Timeout);
    keepAlive_.waitForFinished(Timeout);
}

bool PlayerWindowTest::startSoundServerAgain()
{
    // The same program, arguments and environment as the first time.
    soundServer_.start();
    QElapsedTimer waited;
    waited.start();
    while (!runProgram(QStringLiteral("pactl"), { QStringLiteral("info") }).exitedWith(0)) {
        if (soundServer_.state() == QProcess::NotRunning || waited.elapsed() > Timeout) {
            qWarning("The sound server did not start: %s", soundServer_.readAll().constData());
            return false;
        }
        QTest::qWait(100);
    }
    // Restarted only after pactl answers, so that pacat finds the server's socket.
    keepAlive_.start();
    return keepAlive_.waitForStarted(Timeout);
}

QString PlayerWindowTest::musicFolder()
{
    // The trailing slash lets callers append a file name directly.
    return QDir::homePath() + QStringLiteral("/MyDocs/Music/");
}

bool PlayerWindowTest::copyFixtures()
{
    const QString music = musicFolder();
    if (!QDir().mkpath(music)) {
        qWarning("Cannot make %s", qPrintable(music));
        return false;
    }
    for (const QString &file : playerFixtureFiles) {
        // VELLORA_FIXTURES_DIR is joined to the path at compile time. QFile::copy refuses an
        // existing destination, so a second call in the same home fails.
        if (!QFile::copy(QStringLiteral(VELLORA_FIXTURES_DIR "/") + file,
                         music + QFileInfo(file).fileName())) {
            qWarning("Cannot copy %s", qPrintable(file));
            return false;
        }
    }
    // Assigned rather than added: it resets the count that the tone makers add to.
    expectedTracks_ = int(playerFixtureFiles.size());
    return true;
}

namespace {

bool made(const ProcessResult &result)
{
    // Prints the tool's standard error when it did not exit with 0.
    if (!result.exitedWith(0))
        qWarning("%s", result.standardError.constData());
    return result.exitedWith(0);
}

QStringList tag(const char *key, const char *value)
{
    // The value is read as UTF-8. The pair becomes one -T KEY=value tag for flac.
    return QStringList{ QStringLiteral("-T"),
                        QLatin1String(key) + QLatin1Char('=') + QString::fromUtf8(value) };
}

} // namespace

bool PlayerWindowTest::makeSine(const QString &wav, double seconds, int frequency,
                                const char *volume)
{
    // sox -n takes no input file: synth makes the sine at 44.1 kHz, two channels, 16 bits, and
    // QString::number turns 2 or 700 into "2" or "700".
    return made(runProgram(
            QStringLiteral("sox"),
            { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
              QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
              wav, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
              QString::number(frequency), QStringLiteral("vol"), QLatin1String(volume) },
            {}, 120000));
}

bool PlayerWindowTest::makeMusicFolder()
{
    // Traced: copyFixtures sets the count to 6 and addTaggedTones adds 5, giving 11; the loop
    // below adds 5 more, giving 16.
    if (!copyFixtures() || !addTaggedTones(taggedTones, std::size(taggedTones)))
        return false;
    const QString music = musicFolder();
    int track = 1;
    for (const LongTone &tone : longTones) {
        // Each tone has its own length, so the WAV is made again for each one and removed after
        // encoding, before the next.
        const QString longWav = QDir::homePath() + QStringLiteral("/long.wav");
        if (!makeSine(longWav, tone.seconds, 220, "0.05"))
            return false;
        // flac -s runs quietly and -f overwrites an existing output. track++ numbers the tones 1
        // to 5 in array order.
        const QStringList arguments = QStringList{ QStringLiteral("-s"), QStringLiteral("-f") }
                + tag("TITLE", tone.title) + tag("GENRE", longTonesGenre)
                + tag("ARTIST", longTonesArtist) + tag("ALBUMARTIST", longTonesArtist)
                + tag("ALBUM", longTonesAlbum)
                + tag("TRACKNUMBER", QByteArray::number(track++).constData())
                + QStringList{ QStringLiteral("-o"), music + QLatin1String(tone.file), longWav };
        if (!made(runProgram(QStringLiteral("flac"), arguments, {}, 120000))
            || !QFile::remove(longWav))
            return false;
    }
    // Added only when all five are made: an early false leaves the count at 11 even though some
    // long files exist.
    expectedTracks_ += int(std::size(longTones));
    return true;
}

bool PlayerWindowTest::addTaggedTones(const TaggedTone *tones, size_t count)
{
    const QString music = musicFolder();
    const QString wav = QDir::homePath() + QStringLiteral("/tone.wav");
    // One 440 Hz WAV serves every tone and is not removed. With a count of zero it is still made,
    // and true comes back with nothing added.
    if (!makeSine(wav, 2, 440, "0.5"))
        return false;
    for (size_t i = 0; i < count; ++i) {
        const TaggedTone &tone = tones[i];
        const QStringList arguments = QStringList{ QStringLiteral("-s"), QStringLiteral("-f") }
                + tag("TITLE", tone.title) + tag("GENRE", tone.genre) + tag("ARTIST", tone.artist)
                + tag("ALBUMARTIST", tone.artist) + tag("ALBUM", tone.album)
                + tag("TRACKNUMBER", tone.track)
                + QStringList{ QStringLiteral("-o"), music + QLatin1String(tone.file), wav };
        if (!made(runProgram(QStringLiteral("flac"), arguments)))
            return false;
    }
    expectedTracks_ += int(count);
    return true;
}

X11Window PlayerWindowTest::openWindow()
{
    // The wait callback runs QTest::qWait, so events, and with them the player's output, keep
    // being processed while the window is searched for.
    X11Window window("Vellora", [](int ms) { QTest::qWait(ms); });
    window.focus();
    return window;
}

bool PlayerWindowTest::listItems(X11Window &window)
{
    // Counts the end markers already printed, so that only a list printed after this F12 counts.
    const int before = int(output_.count(QStringLiteral("Window items end")));
    window.sendKey(X11Window::KeyF12);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QTest::qWait(50);
        // output_ grows only inside QTest::qWait, through the readyRead connection made by
        // start().
        if (output_.count(QStringLiteral("Window items end")) > before)
            return true;
    }
    return false;
}

QRect PlayerWindowTest::item(const QString &name) const
{
    return findWindowItem(output_, name).rect;
}

QString PlayerWindowTest::itemText(const QString &name) const
{
    return findWindowItem(output_, name).text;
}

QString PlayerWindowTest::lastItems() const
{
    QStringList names = windowItemNames(output_, QString());
    // Generic "label" names are dropped to keep failure messages short.
    names.removeAll(QStringLiteral("label"));
    return names.join(QStringLiteral(", "));
}

QStringList PlayerWindowTest::trackNames() const
{
    QStringList names = windowItemNames(output_, QStringLiteral("track:"));
    // The names keep their "track:" prefix. The order is that of QString comparison, which is
    // case-sensitive.
    names.sort();
    return names;
}

bool PlayerWindowTest::waitForList(X11Window &window, const std::function<bool()> &holds,
                                   int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        // Each round lists again, which can take up to 10 s, so a round can run past timeoutMs by
        // that much. holds is not asked when the listing failed.
        if (listItems(window) && holds())
            return true;
        QTest::qWait(200);
    }
    return false;
}

bool PlayerWindowTest::waitForItem(X11Window &window, const QString &name)
{
    if (waitForList(window, [&] { return !item(name).isEmpty(); }))
        return true;
    qWarning("No item %s in:\n%s", qPrintable(name), qPrintable(lastItems()));
    return false;
}

QStringList PlayerWindowTest::rowTitles(const QString &prefix) const
{
    QStringList titles = windowItemNames(output_, prefix);
    for (QString &title : titles)
        title.remove(0, prefix.size());
    return titles;
}

bool PlayerWindowTest::waitForRows(X11Window &window, const QString &prefix,
                                   const QStringList &titles)
{
    // The whole list must match, order included: a missing, extra or moved row fails.
    if (waitForList(window, [&] { return rowTitles(prefix) == titles; }))
        return true;
    qWarning("Rows %s instead of %s", qPrintable(rowTitles(prefix).join(QStringLiteral(", "))),
             qPrintable(titles.join(QStringLiteral(", "))));
    return false;
}

bool PlayerWindowTest::showPlayList(X11Window &window, const QString &name)
{
    if (!waitForItem(window, QStringLiteral("playlist:") + name))
        return false;
    // The click uses the place found in the list that waitForItem just made.
    window.click(item(QStringLiteral("playlist:") + name));
    return true;
}

// titles must not be empty, since the last one is what the queue is checked for. Each title gets a
// fresh list, and its queue button click uses that same list.
bool PlayerWindowTest::queueTracks(X11Window &window, const QStringList &titles)
{
    for (const QString &title : titles) {
        if (!waitForItem(window, QStringLiteral("track:") + title))
            return false;
        window.click(item(QStringLiteral("track:") + title));
        window.click(item(QStringLiteral("addToQueueButton")));
    }
    window.click(item(QStringLiteral("tab:Queue")));
    return waitForItem(window, QStringLiteral("queued:") + titles.last());
}

QString PlayerWindowTest::addFolderInWindow(X11Window &window,
                                            const std::function<QString()> &enter)
{
    if (!waitForItem(window, QStringLiteral("addFolderButton")))
        return QStringLiteral("no add button");
    window.click(item(QStringLiteral("addFolderButton")));
    if (!waitForItem(window, QStringLiteral("folderField")))
        return QStringLiteral("no folder field");
    // The prompt is taken before entering, so that a changed text in a still-open box can be told
    // from the unanswered prompt.
    const QString prompt = itemText(QStringLiteral("messageText"));
    const QString refused = enter();
    if (!refused.isEmpty())
        return refused;
    // The box fades out, and the overlay under it takes the keys until it
    // has gone too; a refusal comes in a box of its own or the same.
    const auto boxes = [this] {
        // Counts the box items in the last list that waitForList printed.
        return windowItemNames(output_, QStringLiteral("messageBox")).size();
    };
    const bool answered = waitForList(window, [&] {
        // Accepted when neither the box nor its overlay shows; refused when exactly one box shows
        // with a text other than the prompt.
        return (boxes() == 0 && item(QStringLiteral("messageOverlay")).isEmpty())
                || (boxes() == 1 && itemText(QStringLiteral("messageText")) != prompt);
    });
    if (!answered)
        return QStringLiteral("the box still asks: ") + prompt;
    // Read from the same last list that satisfied the wait.
    return boxes() == 0 ? QString() : itemText(QStringLiteral("messageText"));
}

QString PlayerWindowTest::addFolderInWindow(X11Window &window, const QString &typed)
{
    // The lambda runs inside the call, so capturing by reference is enough. Returning an empty
    // string makes the caller wait for the box's answer.
    return addFolderInWindow(window, [&] {
        window.click(item(QStringLiteral("folderField")));
        window.type(typed);
        window.click(item(QStringLiteral("addFolderOk")));
        return QString();
    });
}

bool PlayerWindowTest::playRow(X11Window &window, const QString &row)
{
    if (!waitForItem(window, row))
        return false;
    window.doubleClick(item(row));
    // section takes the text between the first and second colon: "track:Blue One" gives "Blue
    // One", but "track:A:B" would give only "A".
    return playsAndIsHeard(row.section(QLatin1Char(':'), 1));
}

QStringList PlayerWindowTest::windowProbe()
{
    // NAME=value pairs, as start() takes them. VELLORA_WINDOW_PROBE_DIR is a compile-time path.
    return { QStringLiteral("QT_PLUGIN_PATH=" VELLORA_WINDOW_PROBE_DIR),
             QStringLiteral("QT_QPA_GENERIC_PLUGINS=vellorawindowprobe") };
}

QString PlayerWindowTest::askProbe(QProcess &player, const QString &command, const QString &answer)
{
    // Only output printed after the command is searched, so an answer to an earlier command cannot
    // match.
    const qsizetype from = output_.size();
    player.write((command + QLatin1Char('\n')).toUtf8());
    QElapsedTimer waited;
    waited.start();
    // Stops early when the program is no longer running.
    while (waited.elapsed() < 20000 && player.state() == QProcess::Running) {
        const qsizetype at = output_.indexOf(answer, from);
        // The answer counts only once a newline follows its start, so a half-printed line is not
        // taken. Everything from it to the end of output_ comes back.
        if (at >= 0 && output_.indexOf(QLatin1Char('\n'), at) > 0)
            return output_.mid(at);
        QTest::qWait(20);
    }
    qWarning("The window probe did not answer \"%s\"", qPrintable(command));
    return QString();
}

WindowItems PlayerWindowTest::probeItems(QProcess &player)
{
    // The counter gives each request a new file, and the awaited answer names it, so an answer for
    // another file or a stale file cannot be taken.
    const QString file =
            QDir::homePath() + QStringLiteral("/probe-items-%1.txt").arg(++probeFiles_);
    if (askProbe(player, QStringLiteral("items ") + file, QStringLiteral("Probe wrote ") + file)
                .isEmpty())
        return WindowItems();
    QFile lines(file);
    if (!lines.open(QIODevice::ReadOnly))
        return WindowItems();
    const WindowItems items = WindowItems::parse(QString::fromUtf8(lines.readAll()));
    lines.close();
    lines.remove();
    return items;
}

ProbeItem PlayerWindowTest::probeFocus(QProcess &player, QList<FocusPathEntry> *path)
{
    QString answer = askProbe(player, QStringLiteral("focus"), QStringLiteral("Probe focus"));
    if (answer.startsWith(QLatin1String("Probe focus none")) || answer.isEmpty())
        return ProbeItem();
    // The answer comes in one write: its two lines are together.
    const QStringList lines = answer.split(QLatin1Char('\n'));
    // mid(12) drops the 12 characters of "Probe focus " and leaves the item for parseItem.
    const ProbeItem focused = WindowItems::parseItem(lines.at(0).mid(12));
    // When the answer is "none" or missing, the early return leaves the caller's path as it was;
    // otherwise the path is cleared even when no path line follows.
    if (path) {
        path->clear();
        const QString pathLine = lines.value(1);
        if (pathLine.startsWith(QLatin1String("Probe focus path"))) {
            // Tab-separated: the first field is the line's own header, dropped by mid(1).
            const QStringList entries = pathLine.split(QLatin1Char('\t')).mid(1);
            for (const QString &entry : entries) {
                const QStringList parts = entry.split(QLatin1Char(' '));
                // The first word is the id, the last is the flag and any words between form the
                // name: "list Track list 1" gives "list", "Track list" and true.
                path->append({ parts.value(0),
                               parts.mid(1, parts.size() - 2).join(QLatin1Char(' ')),
                               parts.last() == QLatin1String("1") });
            }
        }
    }
    return focused;
}

QImage PlayerWindowTest::probeGrab(QProcess &player)
{
    const QString file = QDir::homePath() + QStringLiteral("/probe-grab-%1.png").arg(++probeFiles_);
    if (askProbe(player, QStringLiteral("grab ") + file, QStringLiteral("Probe wrote ") + file)
                .isEmpty())
        return QImage();
    // A file that could not be loaded gives a null image. The file is removed either way.
    const QImage image(file);
    QFile::remove(file);
    return image;
}

bool PlayerWindowTest::clickItem(X11Window &window, const WindowItems &items, const QString &name)
{
    const int index = items.find(name);
    if (index < 0) {
        qWarning("No %s shows", qPrintable(name));
        return false;
    }
    // The probe's rectangles are scaled by the device pixel ratio to X11 pixels: a centre of (50,
    // 20) at ratio 2 is clicked at (100, 40).
    const QPointF centre = items.shown(index).center() * items.devicePixelRatio();
    window.click(qRound(centre.x()), qRound(centre.y()));
    return true;
}

bool PlayerWindowTest::makePlayList(QProcess &player, X11Window &window, const QString &name,
                                    const QStringList &titles)
{
    // Listed once: every row and button click uses these places, so the rows must not move as the
    // selection grows.
    WindowItems items = probeItems(player);
    for (int i = 0; i < titles.size(); ++i) {
        const int row = items.find(QStringLiteral("track:") + titles.at(i));
        if (row < 0) {
            qWarning("No row %s", qPrintable(titles.at(i)));
            return false;
        }
        const QPointF centre = items.shown(row).center() * items.devicePixelRatio();
        // The first row is clicked alone to start the selection; the rest are clicked with Ctrl to
        // extend it.
        window.click(qRound(centre.x()), qRound(centre.y()), i == 0 ? 0 : XCB_MOD_MASK_CONTROL);
    }
    if (!clickItem(window, items, QStringLiteral("newPlayListButton")))
        return false;
    // Leaves time for the name field to take the keys before the name is typed.
    QTest::qWait(300);
    window.type(name);
    window.sendKey(X11Window::KeyReturn);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < Timeout) {
        // Probes the whole window again every 200 ms until the playlist's name shows, for up to
        // Timeout.
        if (probeItems(player).find(QStringLiteral("playlist:") + name) >= 0)
            return true;
        QTest::qWait(200);
    }
    qWarning("The playlist %s does not show", qPrintable(name));
    return false;
}

QImage PlayerWindowTest::screenshot(int width, int height)
{
    // The file is named by the width alone, so a later shot of the same width overwrites it.
    const QString shot = QDir::homePath() + QStringLiteral("/screen-%1.png").arg(width);
    // ImageMagick's import grabs the root window cropped to width x height from the top left
    // corner.
    const ProcessResult taken =
            runProgram(QStringLiteral("import"),
                       { QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                         QStringLiteral("%1x%2+0+0").arg(width).arg(height), shot });
    if (!taken.exitedWith(0))
        qWarning("%s", taken.standardError.constData());
    return QImage(shot);
}

bool PlayerWindowTest::start(QProcess &player, const QStringList &renderer)
{
    // Starts the private bus and sound server on the first start only.
    if (bus_.state() == QProcess::NotRunning && !startOwnServices())
        return false;
    // Cleared so that lists and markers from an earlier run cannot satisfy a wait.
    output_.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The renderer variables inherited from the test's environment are dropped before the chosen
    // ones are set, so only the requested renderer applies.
    for (const char *name :
         { "QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND", "LIBGL_ALWAYS_SOFTWARE" })
        environment.remove(QLatin1String(name));
    for (const QString &variable : renderer)
        environment.insert(variable.section(QLatin1Char('='), 0, 0),
                           variable.section(QLatin1Char('='), 1));
    // Turns off leak detection and aborting on error for sanitizer builds of the program.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=0"));
    if (!streamSink_.isEmpty())
        environment.insert(QStringLiteral("PULSE_SINK"), streamSink_);
    player.setProcessEnvironment(environment);
    // Merged channels put the program's standard error into output_ as well.
    player.setProcessChannelMode(QProcess::MergedChannels);
    connect(&player, &QProcess::readyRead, this,
            [this, &player] { output_ += QString::fromUtf8(player.readAll()); });
    player.start(QStringLiteral(VELLORA_PROGRAM), {});
    return player.waitForStarted(Timeout);
}

QString PlayerWindowTest::startAndWaitForListing(QProcess &player, const QStringList &renderer)
{
    if (!start(player, renderer))
        return QString();
    // The first such line in output_ is compared; a match with another count keeps the loop
    // waiting.
    const QRegularExpression listed(QStringLiteral("Collection listed: (\\d+) tracks: ([^\\n]*)"));
    QRegularExpressionMatch match;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < Timeout && player.state() == QProcess::Running) {
        match = listed.match(output_);
        // The whole matched line comes back, for example "Collection listed: 16 tracks: ...".
        if (match.hasMatch() && match.captured(1).toInt() == expectedTracks_)
            return match.captured(0);
        QTest::qWait(100);
    }
    // On timeout, or when the program has ended, everything it printed goes to the log.
    qWarning("%s", qPrintable(output_));
    return QString();
}

void PlayerWindowTest::quit(QProcess &player)
{
    // terminate() sends SIGTERM. Each QVERIFY or QCOMPARE that fails returns from this function
    // and fails the test.
    player.terminate();
    QVERIFY(player.waitForFinished(Timeout));
    // Picks up output that arrived after the last readyRead, before the checks look for it.
    output_ += QString::fromUtf8(player.readAll());
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    QVERIFY2(output_.contains(QStringLiteral("Exiting with exit code: 0")), qPrintable(output_));
    // Exactly one save line: none means nothing was saved, and two would mean it saved twice.
    QCOMPARE(output_.count(QStringLiteral("Saving all playlists and states.")), 1);
    QVERIFY2(scriptMessage().isEmpty(), qPrintable(scriptMessage()));
}

QString PlayerWindowTest::scriptMessage() const
{
    // Matches the whole line around the first ".qml:" followed by digits, for example
    // "Main.qml:12: ReferenceError: x is not defined".
    static const QRegularExpression message(QStringLiteral("[^\\n]*\\.qml:\\d+[^\\n]*"));
    return message.match(output_).captured(0);
}

QString databaseFile()
{
    // Searches the home recursively, hidden folders included, and returns the first file of that
    // name found; the order among several is not defined.
    QDirIterator files(QDir::homePath(), { QStringLiteral("vellora.sqlite3") },
                       QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

} // namespace VelloraTest
