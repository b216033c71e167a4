/*
 * Tests the MPRIS2 add-on from the outside, over the session bus. Each test builds a player core
 * with startCore: a playlist controller on a temporary database, three songs in a playlist shown
 * through a list view, and a recording playback backend, all hooked into the add-on manager. The
 * test then drives and reads the add-on with external clients (playerctl, gdbus, dbus-send) or
 * with the test's own "monitor" connection. init routes the PropertiesChanged, Seeked and
 * PlaylistChanged signals, and the own service's startedUp and quitting signals, from that
 * connection into a SignalRecorder. Results are checked against the playback controller's state,
 * the backend's recorded calls and the CoreProbe's recorded calls. initTestCase registers the
 * identifier and backend factory once for the whole run, and cleanup takes each test's objects
 * down again.
 */
#include "addonmanager.h"
#include "dbusadapter.h"
#include "guardedglobalstatic.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "mprisadapter.h"
#include "mprisaddon.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlistcontroller.h"
#include "recordingplaybackbackend.h"
#include "singletoncreators.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Bus name the add-on is expected to own; gdbus calls use it as --dest, and playerctl reaches it
// through the "vellora" player name.
const char mprisService[] = "org.mpris.MediaPlayer2.vellora";
const char mprisPath[] = "/org/mpris/MediaPlayer2";
const char playerInterface[] = "org.mpris.MediaPlayer2.Player";
// The standard properties interface: the monitor subscribes to its PropertiesChanged signal, and
// getProperty and gdbusSet call its Get and Set methods.
const char propertiesInterface[] = "org.freedesktop.DBus.Properties";

// Outcome of one client run, filled in only when the client ends by itself within the time limit.
struct ClientRun
{
    // True only for a normal exit. A crash, a kill or a start failure leaves it false.
    bool finished = false;
    // Stays -1 when the client never started or was killed after the timeout.
    int exitCode = -1;
    QString out;
    QString err;
};

// A client program, run while this process's event loop goes on serving the
// bus: the player answers from this very thread.
ClientRun runClient(const QString &program, const QStringList &arguments)
{
    // Returned untouched on a start failure or a timeout, so finished is false and exitCode is -1.
    ClientRun run;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return run;
    // The spy's wait keeps the event loop running while the client talks to the bus.
    QSignalSpy finished(&process, &QProcess::finished);
    // If the client already ended during waitForStarted, the state check skips the wait, which
    // would otherwise run into the timeout.
    if (process.state() != QProcess::NotRunning && !finished.wait(30000)) {
        // A client still running after 30 seconds is killed and reaped so no process outlives the
        // test. The run then reports as unfinished.
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // A client that crashed counts as unfinished even though its exit code is copied.
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    // Trimmed so tests can compare client output such as "Stopped" or "(true,)" directly, without
    // a trailing newline.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

// playerctl with "-p vellora" selects the player whose MPRIS bus name ends in that name, which is
// mprisService.
ClientRun playerctl(const QStringList &arguments)
{
    return runClient(QStringLiteral("playerctl"),
                     QStringList{ QStringLiteral("-p"), QStringLiteral("vellora") } + arguments);
}

// Runs "gdbus call" against mprisService on the session bus. method must be fully qualified as
// "interface.Member", and arguments use gdbus's GVariant text syntax, for example "<1.0>" for a
// variant holding a double.
ClientRun gdbusCall(const QString &path, const QString &method, const QStringList &arguments)
{
    return runClient(QStringLiteral("gdbus"),
                     QStringList{ QStringLiteral("call"), QStringLiteral("--session"),
                                  QStringLiteral("--dest"), QLatin1String(mprisService),
                                  QStringLiteral("--object-path"), path, QStringLiteral("--method"),
                                  method }
                             + arguments);
}

// Qualifies a Player method name: for example, "Seek" becomes
// "org.mpris.MediaPlayer2.Player.Seek".
ClientRun gdbusPlayer(const QString &method, const QStringList &arguments = {})
{
    return gdbusCall(QLatin1String(mprisPath),
                     QLatin1String(playerInterface) + QLatin1Char('.') + method, arguments);
}

// Sets a Player property through Properties.Set. value must be written as a GVariant text variant,
// such as "<0.5>".
ClientRun gdbusSet(const QString &property, const QString &value)
{
    return gdbusCall(QLatin1String(mprisPath),
                     QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                     { QLatin1String(playerInterface), property, value });
}

// Every member of every interface in introspection XML, one line each
// ("method Seek(in x Offset)", "property Volume d readwrite", "signal
// Seeked(x Position)"), by interface.
QMap<QString, QStringList> membersOf(const QString &xml)
{
    // Keyed by interface name; each value ends up sorted so that comparisons do not depend on the
    // order gdbus prints members in.
    QMap<QString, QStringList> members;
    QXmlStreamReader reader(xml);
    // These carry state across reader tokens: a method or signal collects its args between its
    // start and end elements.
    QString interface;
    QString member;
    QStringList arguments;
    while (!reader.atEnd()) {
        reader.readNext();
        // Read for every token; tokens other than start elements yield empty attributes, which are
        // not used.
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.isStartElement()) {
            const QString element = reader.name().toString();
            if (element == QLatin1String("interface")) {
                interface = attributes.value(QLatin1String("name")).toString();
                // Creates an empty entry, so an interface without members still appears as a key.
                members[interface];
            } else if (element == QLatin1String("method") || element == QLatin1String("signal")) {
                member = element + QLatin1Char(' ')
                        + attributes.value(QLatin1String("name")).toString();
                // Cleared at each method or signal, so the arguments of the previous member are
                // not carried over.
                arguments.clear();
            } else if (element == QLatin1String("arg")) {
                QString argument = attributes.value(QLatin1String("type")).toString()
                        + QLatin1Char(' ') + attributes.value(QLatin1String("name")).toString();
                // Only method args carry a direction. That is why a method reads "Seek(in x
                // Offset)" while a signal reads "Seeked(x Position)".
                if (attributes.hasAttribute(QLatin1String("direction")))
                    argument.prepend(attributes.value(QLatin1String("direction")).toString()
                                     + QLatin1Char(' '));
                arguments << argument;
            } else if (element == QLatin1String("property")) {
                // A property has no children, so it is recorded at its start element, for example
                // "property Volume d readwrite".
                members[interface] << QStringLiteral("property %1 %2 %3")
                                              .arg(attributes.value(QLatin1String("name")),
                                                   attributes.value(QLatin1String("type")),
                                                   attributes.value(QLatin1String("access")));
            }
        } else if (reader.isEndElement()) {
            const QString element = reader.name().toString();
            // A method or signal is recorded at its end element, once all its args have been seen.
            // For example, "method" plus "Seek" plus ["in x Offset"] gives "method Seek(in x
            // Offset)".
            if (element == QLatin1String("method") || element == QLatin1String("signal"))
                members[interface] << member + QLatin1Char('(')
                                + arguments.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
    }
    // Sorted in place through the reference; the expected lists in the introspection test are
    // sorted the same way.
    for (QStringList &list : members)
        list.sort();
    return members;
}

} // namespace

// What a bus client saw: each signal of interest, in order.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    // One received signal, as the monitor connection delivered it.
    struct Seen
    {
        QString member;
        QString interface; // of PropertiesChanged: the changed interface
        // Filled only for PropertiesChanged; the map's keys come out sorted because it is a
        // QVariantMap.
        QVariantMap changed;
        // The raw signal arguments, kept for every signal; Seeked checks read its position from
        // here.
        QVariantList arguments;
    };
    // In arrival order. Tests clear it to open a fresh window before the action they check.
    QList<Seen> seen;

    // Signal names in arrival order, for example {"startedUp"} right after startCore.
    QStringList members() const
    {
        QStringList list;
        for (const Seen &s : seen)
            list << s.member;
        return list;
    }
    // The names PropertiesChanged reported for that interface, in order.
    QStringList changedNames(const QString &interface) const
    {
        QStringList names;
        for (const Seen &s : seen) {
            if (s.member == QLatin1String("PropertiesChanged") && s.interface == interface)
                names += s.changed.keys();
        }
        return names;
    }
    // Searches from the newest signal backwards and returns the most recent value reported for
    // that name, whatever the interface. It returns an invalid QVariant if the name was never
    // reported.
    QVariant lastChanged(const QString &name) const
    {
        for (auto it = seen.crbegin(); it != seen.crend(); ++it) {
            if (it->changed.contains(name))
                return it->changed.value(name);
        }
        return {};
    }

public slots:
    // Connected by its SLOT signature in init. It is called for each subscribed signal the monitor
    // connection receives.
    void onSignal(const QDBusMessage &message)
    {
        Seen s;
        s.member = message.member();
        const QList<QVariant> arguments = message.arguments();
        s.arguments = arguments;
        // PropertiesChanged carries (interface, changed a{sv}, invalidated as). Only then are
        // interface and changed filled; other signals keep just their arguments.
        if (s.member == QLatin1String("PropertiesChanged") && arguments.size() == 3) {
            s.interface = arguments.at(0).toString();
            // The map arrives wrapped in a QDBusArgument, so qdbus_cast decodes it.
            s.changed = qdbus_cast<QVariantMap>(arguments.at(1));
        }
        seen << s;
    }
};

// The interface's object named "core", as the MPRIS2 playlist activation
// finds it.
class CoreProbe : public QObject
{
    Q_OBJECT

public:
    // One entry per invokable call, in call order, for example "switchToPlayList pl_main" then
    // "ensureAttached". Tests compare it whole or check that it is empty.
    QStringList calls;

    // Q_INVOKABLE so that the add-on can call it by name; the argument is recorded through
    // toString.
    Q_INVOKABLE void switchToPlayList(const QVariant &name)
    {
        calls << QStringLiteral("switchToPlayList ") + name.toString();
    }
    // Recorded only as "ensureAttached", so tests can check that it follows switchToPlayList.
    Q_INVOKABLE void ensurePlaybackControllerIsAttachedToCurrentPlayListViewAspect()
    {
        calls << QStringLiteral("ensureAttached");
    }
};

// The MPRIS2 add-on over a real playlist controller and a real playlist of
// songs in a real database, on a private session bus, driven and read by real
// clients: playerctl, gdbus and a second bus connection of the test's own.
class TestMPRISAddOn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void playlistStructuresRoundTrip();
    void introspectionMatchesTheInterfaces();
    void ownServiceAnnouncesStartAndQuit();
    void getAllAnswersEveryProperty();
    void namesTakenWarnAndGoOn();
    void statusAndPlayPause();
    void metadataOfTheTrackPlaying();
    void trackIdIsAnObjectPath();
    void artUrlNamesTheCover_data();
    void artUrlNamesTheCover();
    void metadataWithoutTrack();
    void metadataOfMissingMedia();
    void nextAndPrevious();
    void positionReadAndSet();
    void setPositionToTheNearestSecond_data();
    void setPositionToTheNearestSecond();
    void setPositionOfAnotherTrackIsIgnored();
    void seekRounding_data();
    void seekRounding();
    void volume();
    void loopAndShuffle();
    void refusedRequestsAnswerErrors_data();
    void refusedRequestsAnswerErrors();
    void zeroRatePauses();
    void wrongArgumentsAndHostileStrings_data();
    void wrongArgumentsAndHostileStrings();
    void propertiesChangedAfterPlayPauseAndTrackChange();
    void playlists();
    void activatePlaylist();

private:
    void startCore();
    int addSong(const QString &name, const QByteArray &tagLines);
    void playRow(int row);
    // Null if the playback controller's backend is not the recording one; startCore verifies it is
    // set after the hooks run.
    RecordingPlaybackBackend *backend() const
    {
        return qobject_cast<RecordingPlaybackBackend *>(playback_->playbackBackend());
    }
    // Sends a message on the monitor connection and waits up to 10 seconds for the reply while the
    // event loop runs.
    QDBusMessage call(const QDBusMessage &message);
    // Reads one property through Properties.Get. It returns an invalid QVariant on an error reply.
    QVariant getProperty(const QString &interface, const QString &name);

    // Holds the database and song files of one test; a new one is made in init and removed last in
    // cleanup.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QQuickItem> root_;
    // Owned by root_ through its parent, so it is only cleared in cleanup, not deleted.
    CoreProbe *core_ = nullptr;
    std::unique_ptr<PlayListController> controller_;
    // Not owned here; it belongs to controller_ and becomes dangling when controller_ goes, which
    // is why ownServiceAnnouncesStartAndQuit clears it.
    PlaybackController *playback_ = nullptr;
    // Not owned here; the playlist "pl_main" that startCore creates through controller_.
    PlayList *playList_ = nullptr;
    // Not owned here; the renderer the playback controller is attached to. Rows 0 to 2 of it hold
    // ids_ in order.
    PlayListAspectListViewRenderer *renderer_ = nullptr;
    // Media IDs of the three songs, in row order. Each is checked to be positive.
    QList<int> ids_;
    // A second connection to the session bus, named "monitor", separate from the process's default
    // connection. Its calls and subscriptions go through the bus the way a peer's would.
    std::unique_ptr<QDBusConnection> monitor_;
    // Receives every signal subscribed in init; it is reset before the monitor connection in
    // cleanup.
    std::unique_ptr<SignalRecorder> recorder_;
};

void TestMPRISAddOn::initTestCase()
{
    // Both the external clients and the add-on need the session bus address set in the
    // environment.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "the test needs a session bus (scripts/test starts one)");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // Declared before initializeSingletons because the message is printed during it. QTest fails
    // the test if an ignored message never appears.
    QTest::ignoreMessage(QtDebugMsg, "Registering MPRISAddOn");
    initializeSingletons(singletonCreators());
    // The add-on singleton must exist once the singletons are created; startCore's hooks depend on
    // it.
    QVERIFY(GuardedGlobalStatic<MPRISAddOn>::existing());

    // Static so they outlive every test: the registries keep pointers to them for the whole run.
    static TestMediaIdentifier identifier{ QStringLiteral("Platform"), true };
    static RecordingBackendFactory recording{ QStringLiteral("Recording") };
    // Gives the Everything answer for files with the "song" extension, which addSong writes, so
    // each such file becomes a media entry.
    identifier.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier);
    PlaybackBackendRegistry::instance()->registerFactory(&recording);
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    configurations->setupDefaults();
    // Maps the "song" extension to the "Recording" factory, so playing these files records backend
    // calls that tests can read.
    configurations->addConfiguration(QStringLiteral("song"), QStringLiteral("Recording"));
    // Run after the configuration is added so the new extension is included.
    configurations->rebuildSupportedExtensions();
}

void TestMPRISAddOn::init()
{
    // A fresh folder for each test, so each startCore opens a new, empty database.
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // A named connection; cleanup calls disconnectFromBus on this same name so the next init gets
    // a new connection.
    monitor_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("monitor")));
    QVERIFY(monitor_->isConnected());
    recorder_ = std::make_unique<SignalRecorder>();
    // An empty service string matches any sender, so the signal is caught whichever bus name the
    // add-on sends from.
    QVERIFY(monitor_->connect(
            QString(), QLatin1String(mprisPath), QLatin1String(propertiesInterface),
            QStringLiteral("PropertiesChanged"), recorder_.get(), SLOT(onSignal(QDBusMessage))));
    // The own service's announcements, sent on its own path and interface; the tests count them
    // through recorder_->members().
    for (const char *member : { "startedUp", "quitting" })
        QVERIFY(monitor_->connect(QString(), QStringLiteral("/net/nimbrel/vellora"),
                                  QStringLiteral("net.nimbrel.vellora"), QLatin1String(member),
                                  recorder_.get(), SLOT(onSignal(QDBusMessage))));
    // Seeked is sent on the Player interface at the MPRIS path.
    for (const char *member : { "Seeked" })
        QVERIFY(monitor_->connect(QString(), QLatin1String(mprisPath),
                                  QLatin1String(playerInterface), QLatin1String(member),
                                  recorder_.get(), SLOT(onSignal(QDBusMessage))));
    // PlaylistChanged is checked in the playlists test after a playlist is created.
    QVERIFY(monitor_->connect(
            QString(), QLatin1String(mprisPath), QStringLiteral("org.mpris.MediaPlayer2.Playlists"),
            QStringLiteral("PlaylistChanged"), recorder_.get(), SLOT(onSignal(QDBusMessage))));
}

void TestMPRISAddOn::cleanup()
{
    // The controller goes first; the raw pointers below are cleared because their objects went
    // with controller_ or root_.
    controller_.reset();
    root_.reset();
    core_ = nullptr;
    playback_ = nullptr;
    playList_ = nullptr;
    renderer_ = nullptr;
    ids_.clear();
    recorder_.reset();
    monitor_.reset();
    // Resetting the QDBusConnection only drops this handle. disconnectFromBus closes the named
    // connection itself, so the next init starts over.
    QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
    // Last, after the controller that used the database file in it.
    folder_.reset();
}

// The player core as the interface starts it: a playlist controller on a
// database file, three songs in the playlist "pl_main" shown through a list
// view, and the add-on hooks.
void TestMPRISAddOn::startCore()
{
    // The root item parents a CoreProbe named "core". The add-on is handed this root below, and
    // playlist activation reaches the probe through it.
    root_ = std::make_unique<QQuickItem>();
    core_ = new CoreProbe;
    core_->setObjectName(QStringLiteral("core"));
    core_->setParent(root_.get());

    // The database file sits in the test's temporary folder, so each test starts from nothing.
    controller_ = std::make_unique<PlayListController>(
            nullptr, folder_->filePath(QStringLiteral("vellora.sqlite3")));
    // Loading and default creation are bracketed by beginUpdate and endUpdate on the controller's
    // database.
    controller_->mediaDatabase()->beginUpdate();
    controller_->loadAndCreatePlayLists();
    controller_->createDefaultPlayLists();
    controller_->mediaDatabase()->endUpdate();
    playback_ = controller_->playbackController();
    QVERIFY(playback_);

    // The tag lines feed the test identifier. For example, "@length=10800" is 10800 seconds, which
    // metadataOfTheTrackPlaying reads back as mpris:length 10800000000 microseconds, and
    // "TRACKNUMBER=3/12" comes back as xesam:trackNumber 3.
    ids_ << addSong(QStringLiteral("one"),
                    "TITLE=First\nARTIST=Singer\nALBUMARTIST=Band\nALBUM=Record\nGENRE=Jazz\n"
                    "TRACKNUMBER=3/12\nDATE=1999\n@length=10800\n");
    ids_ << addSong(QStringLiteral("two"), "TITLE=Second\nARTIST=Singer\n@length=200\n");
    ids_ << addSong(QStringLiteral("three"), "TITLE=Third\n@length=300\n");
    // addSong returns 0 on failure, so a positive ID confirms that each song was committed.
    for (int id : std::as_const(ids_))
        QVERIFY(id > 0);

    // "pl_main" becomes the last element of the MPRIS playlist id, and "Main" becomes its name.
    playList_ = controller_->createPlayList(QStringLiteral("pl_main"));
    QVERIFY(playList_);
    playList_->setDisplayName(QStringLiteral("Main"));
    // The songs become rows 0, 1 and 2 in ids_ order.
    playList_->appendMediaIDs(MediaIDList(ids_.begin(), ids_.end()));
    auto *aspect = new PlayListAspect(playList_, QStringLiteral("main"));
    renderer_ = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    QVERIFY(renderer_);
    // SortNone keeps the rows in append order, so row n plays ids_[n] and rows appended later
    // follow them.
    renderer_->setSortParams(PlayListAspectListViewRenderer::SortNone);
    // Attaching makes this the playlist the controller plays from, and the one reported as
    // ActivePlaylist.
    playback_->attachTo(renderer_);

    // The add-on is handed the root item, the playlist controller and the playback controller.
    // After this, backend() must be the recording backend.
    AddOnManager::instance()->hookDeclarativeRootObject(root_.get());
    AddOnManager::instance()->hookPlayListController(controller_.get());
    AddOnManager::instance()->hookPlaybackController(playback_);
    QVERIFY(backend());
}

int TestMPRISAddOn::addSong(const QString &name, const QByteArray &tagLines)
{
    // name may include a subfolder, such as "tagged/song". That subfolder must exist before the
    // call.
    const QString path = folder_->filePath(name + QStringLiteral(".song"));
    // A write failure returns 0, which callers check as an invalid ID.
    if (!VelloraTest::writeFile(path, tagLines))
        return 0;
    Media media(controller_->mediaDatabase());
    // Identified and committed before mediaID is read, so the returned ID refers to a stored
    // entry.
    media.identify(path);
    media.commit();
    return media.mediaID();
}

// Starts the row as the interface does when a track is chosen, then reports
// the sound as the engine does.
void TestMPRISAddOn::playRow(int row)
{
    // The selected row becomes the item the controller plays next.
    renderer_->setSelectedItemIndex(row);
    playback_->stopCurrentPlaybackAndPlayCurrentItem();
    // Reports that sound began, as the engine does. Tests that start a track over the bus, such as
    // nextAndPrevious, emit it by hand in the same way.
    emit backend()->newMediaStarted();
}

QDBusMessage TestMPRISAddOn::call(const QDBusMessage &message)
{
    // An asynchronous call plus the spy's wait keeps the event loop running, because the add-on
    // answering the call lives in this same process and thread.
    QDBusPendingCallWatcher watcher(monitor_->asyncCall(message));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // A reply that already arrived is not waited for again.
    if (!watcher.isFinished())
        finished.wait(10000);
    return watcher.reply();
}

QVariant TestMPRISAddOn::getProperty(const QString &interface, const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
            QLatin1String(mprisService), QLatin1String(mprisPath),
            QLatin1String(propertiesInterface), QStringLiteral("Get"));
    // Get takes the interface name and then the property name.
    message << interface << name;
    const QDBusMessage reply = call(message);
    // Error replies and empty replies give an invalid QVariant, which
    // ownServiceAnnouncesStartAndQuit tests with isValid.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get answers with a variant, which is unwrapped here. Structured values stay as a
    // QDBusArgument, so callers decode them with qdbus_cast.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

void TestMPRISAddOn::playlistStructuresRoundTrip()
{
    // Registers the playlist structures with Qt's type systems before they are streamed into a
    // QDBusArgument below.
    registerMprisPlaylistTypes();
    // A name with a non-ASCII letter and double quotes, and an empty icon, so the structure is
    // streamed with less plain text too.
    const MprisPlaylist playlist{ QDBusObjectPath(
                                          QStringLiteral("/net/nimbrel/vellora/PlayLists/pl_a")),
                                  QStringLiteral("Ä \"b\""), QString() };
    QDBusArgument written;
    written << playlist;
    // "(oss)" is an object path and two strings: the playlist's id, name and icon.
    QCOMPARE(written.currentSignature(), QStringLiteral("(oss)"));

    // A playlist that is not there still carries a whole structure.
    const MaybePlaylist none{ false, MPRISAdapter::makeMprisPlaylist(nullptr) };
    // With no playlist, the id is the PlayLists base path with no element after it.
    QCOMPARE(none.playlist.id.path(), QStringLiteral("/net/nimbrel/vellora/PlayLists"));
    QDBusArgument maybe;
    maybe << none;
    QCOMPARE(maybe.currentSignature(), QStringLiteral("(b(oss))"));

    // Through the bus and back: the structures as a peer receives them.
    startCore();
    // The structure arrives as a QDBusArgument and is decoded into MaybePlaylist.
    const MaybePlaylist active = qdbus_cast<MaybePlaylist>(getProperty(
            QStringLiteral("org.mpris.MediaPlayer2.Playlists"), QStringLiteral("ActivePlaylist")));
    // While attached, ActivePlaylist reports valid with pl_main's own structure.
    QCOMPARE(active, (MaybePlaylist{ true, MPRISAdapter::makeMprisPlaylist(playList_) }));
    // Detaching leaves no active playlist, so the property must match "none" exactly.
    playback_->detach();
    const MaybePlaylist detached = qdbus_cast<MaybePlaylist>(getProperty(
            QStringLiteral("org.mpris.MediaPlayer2.Playlists"), QStringLiteral("ActivePlaylist")));
    QCOMPARE(detached, none);

    QDBusMessage get = QDBusMessage::createMethodCall(
            QLatin1String(mprisService), QLatin1String(mprisPath),
            QStringLiteral("org.mpris.MediaPlayer2.Playlists"), QStringLiteral("GetPlaylists"));
    // Index 0, MaxCount 100, an empty Order and ReverseOrder false. Index and MaxCount are sent as
    // 'u', hence the unsigned literals.
    get << 0u << 100u << QString() << false;
    const QDBusMessage reply = call(get);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.signature(), QStringLiteral("a(oss)"));
    const MprisPlaylistList all = qdbus_cast<MprisPlaylistList>(reply.arguments().constFirst());
    // With MaxCount 100, every playlist comes back in the controller's order, as long as there are
    // at most 100 of them.
    QCOMPARE(all.size(), controller_->playListCount());
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all.at(i), MPRISAdapter::makeMprisPlaylist(controller_->playList(i)));
    QVERIFY(all.contains(MPRISAdapter::makeMprisPlaylist(playList_)));
}

void TestMPRISAddOn::introspectionMatchesTheInterfaces()
{
    startCore();
    // gdbus introspect with --xml prints the XML that membersOf parses.
    const auto introspect = [](const QString &dest, const QString &path) {
        return runClient(QStringLiteral("gdbus"),
                         { QStringLiteral("introspect"), QStringLiteral("--session"),
                           QStringLiteral("--xml"), QStringLiteral("--dest"), dest,
                           QStringLiteral("--object-path"), path });
    };

    const ClientRun mpris = introspect(QLatin1String(mprisService), QLatin1String(mprisPath));
    QVERIFY2(mpris.finished && mpris.exitCode == 0, qPrintable(mpris.err));
    const QMap<QString, QStringList> members = membersOf(mpris.out);

    // Expected members in membersOf's format; these lists are sorted below because membersOf sorts
    // its lists.
    QStringList root{
        "method Raise()",
        "method Quit()",
        "property CanQuit b read",
        "property CanRaise b read",
        "property HasTrackList b read",
        "property Identity s read",
        "property DesktopEntry s read",
        "property SupportedUriSchemes as read",
        "property SupportedMimeTypes as read",
        "property Fullscreen b readwrite",
        "property CanSetFullscreen b read",
    };
    QStringList player{
        "method Next()",
        "method Previous()",
        "method Pause()",
        "method PlayPause()",
        "method Stop()",
        "method Play()",
        "method Seek(in x Offset)",
        "method SetPosition(in o TrackId, in x Position)",
        "method OpenUri(in s Uri)",
        "signal Seeked(x Position)",
        "property PlaybackStatus s read",
        "property LoopStatus s readwrite",
        "property Rate d readwrite",
        "property Shuffle b readwrite",
        "property Metadata a{sv} read",
        "property Volume d readwrite",
        "property Position x read",
        "property MinimumRate d read",
        "property MaximumRate d read",
        "property CanGoNext b read",
        "property CanGoPrevious b read",
        "property CanPlay b read",
        "property CanPause b read",
        "property CanSeek b read",
        "property CanControl b read",
    };
    QStringList playlists{
        "method ActivatePlaylist(in o PlaylistId)",
        // One entry over two lines.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "method GetPlaylists(in u Index, in u MaxCount, in s Order, in b ReverseOrder, out "
        "a(oss) Playlists)",
        "signal PlaylistChanged((oss) Playlist)",
        "property PlaylistCount u read",
        "property Orderings as read",
        "property ActivePlaylist (b(oss)) read",
    };
    root.sort();
    player.sort();
    playlists.sort();
    QCOMPARE(members.value(QStringLiteral("org.mpris.MediaPlayer2")), root);
    QCOMPARE(members.value(QStringLiteral("org.mpris.MediaPlayer2.Player")), player);
    QCOMPARE(members.value(QStringLiteral("org.mpris.MediaPlayer2.Playlists")), playlists);
    // TrackList is not offered, in line with HasTrackList reading false.
    QVERIFY(!members.contains(QStringLiteral("org.mpris.MediaPlayer2.TrackList")));
    // The player answers property access itself; the standard interface is
    // still described once.
    QCOMPARE(
            mpris.out.count(QStringLiteral("<interface name=\"org.freedesktop.DBus.Properties\">")),
            1);
    // Checks that the Properties interface described there has Set with its argument names and
    // types.
    QVERIFY(members.value(QStringLiteral("org.freedesktop.DBus.Properties"))
                    .contains(QStringLiteral(
                            "method Set(in s interface_name, in s property_name, in v value)")));

    // The own service carries only the startedUp and quitting signals and no methods.
    const ClientRun own = introspect(QStringLiteral("net.nimbrel.vellora"),
                                     QStringLiteral("/net/nimbrel/vellora"));
    QVERIFY2(own.finished && own.exitCode == 0, qPrintable(own.err));
    QCOMPARE(membersOf(own.out).value(QStringLiteral("net.nimbrel.vellora")),
             (QStringList{ "signal quitting()", "signal startedUp()" }));
}

void TestMPRISAddOn::getAllAnswersEveryProperty()
{
    startCore();
    const QString getAll = QStringLiteral("org.freedesktop.DBus.Properties.GetAll");
    // The root interface's values do not depend on playback state, so the whole gdbus output is
    // compared exactly.
    const ClientRun root = gdbusCall(QLatin1String(mprisPath), getAll,
                                     { QStringLiteral("org.mpris.MediaPlayer2") });
    QVERIFY2(root.exitCode == 0, qPrintable(root.err));
    QCOMPARE(root.out,
             QStringLiteral(
                     "({'CanQuit': <false>, 'CanRaise': <true>, 'CanSetFullscreen': <false>, "
                     "'DesktopEntry': <'Vellora'>, 'Fullscreen': <false>, 'HasTrackList': <false>, "
                     "'Identity': <'Vellora'>, 'SupportedMimeTypes': <['application/ogg', "
                     "'application/x-ogg', 'application/x-ogm-audio', 'audio/aac', 'audio/mp4', "
                     "'audio/mpeg', 'audio/ogg', 'audio/vorbis', 'audio/x-flac', 'audio/x-mp3', "
                     "'audio/x-mpeg', 'audio/x-ms-wma', 'audio/x-musepack', 'audio/x-oggflac', "
                     "'audio/x-vorbis', 'audio/x-vorbis+ogg', 'x-content/audio-player']>, "
                     "'SupportedUriSchemes': <['file']>},)"));

    const ClientRun player =
            gdbusCall(QLatin1String(mprisPath), getAll, { QLatin1String(playerInterface) });
    QVERIFY2(player.exitCode == 0, qPrintable(player.err));
    // Player values are matched as substrings. CanGoNext and CanGoPrevious are checked only for
    // presence, by their prefix. With nothing playing, Position is int64 0 and Metadata holds only
    // the NoTrack id.
    for (const char *entry :
         { "'PlaybackStatus': <'Stopped'>", "'LoopStatus': <'None'>", "'Rate': <1.0>",
           "'Shuffle': <false>", "'Volume': <1.0>", "'Position': <int64 0>", "'MinimumRate': <1.0>",
           "'MaximumRate': <1.0>", "'CanGoNext': <", "'CanGoPrevious': <", "'CanPlay': <true>",
           "'CanPause': <true>", "'CanSeek': <true>", "'CanControl': <true>",
           // One entry over two lines.
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
           "'Metadata': <{'mpris:trackid': <objectpath "
           "'/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>" })
        QVERIFY2(player.out.contains(QLatin1String(entry)), entry);

    const ClientRun playlists = gdbusCall(QLatin1String(mprisPath), getAll,
                                          { QStringLiteral("org.mpris.MediaPlayer2.Playlists") });
    QVERIFY2(playlists.out.contains(QStringLiteral("'Orderings': <['UserDefined']>")),
             qPrintable(playlists.out));
    // PlaylistCount is sent as uint32 and must equal the controller's count.
    QVERIFY2(playlists.out.contains(QStringLiteral("'PlaylistCount': <uint32 %1>")
                                            .arg(controller_->playListCount())),
             qPrintable(playlists.out));

    // TrackList is not an interface of the player, so GetAll on it fails with InvalidArgs.
    const ClientRun unknown = gdbusCall(QLatin1String(mprisPath), getAll,
                                        { QStringLiteral("org.mpris.MediaPlayer2.TrackList") });
    QVERIFY(unknown.exitCode != 0);
    QVERIFY2(unknown.err.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")),
             qPrintable(unknown.err));
}

void TestMPRISAddOn::ownServiceAnnouncesStartAndQuit()
{
    startCore();
    // The signal travels through the bus, so QTRY waits. Exactly one startedUp is expected after
    // startCore.
    QTRY_COMPARE(recorder_->members(), QStringList{ QStringLiteral("startedUp") });
    // NameHasOwner asks the bus daemon whether anyone owns the own service's name.
    const ClientRun owner =
            runClient(QStringLiteral("gdbus"),
                      { "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                        "net.nimbrel.vellora" });
    QCOMPARE(owner.out, QStringLiteral("(true,)"));

    // Shut-down: the playback controller goes with its playlist controller.
    controller_.reset();
    // The playback controller went with controller_, so the pointer is cleared.
    playback_ = nullptr;
    QTRY_COMPARE(recorder_->members().count(QStringLiteral("quitting")), 1);
    // The adapter's answer to a call leaves its connection after the signals
    // sent before it, and the monitor's connection posts both to this thread
    // in the order they came: once the answer is here and what was posted
    // before has been delivered, a second "quitting" would have been seen.
    QVERIFY(getProperty(QLatin1String(playerInterface), QStringLiteral("PlaybackStatus"))
                    .isValid());
    // Delivers the signal events already posted, so a second "quitting" would be counted before
    // the comparison.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder_->members().count(QStringLiteral("quitting")), 1);

    // The bus still reaches the adapter, which answers as a player without
    // a track.
    const ClientRun status = playerctl({ QStringLiteral("status") });
    QCOMPARE(status.out, QStringLiteral("Stopped"));
}

void TestMPRISAddOn::namesTakenWarnAndGoOn()
{
    // Another program holds both names (an earlier adapter of this process
    // gives them up first).
    for (const char *name : { mprisService, "net.nimbrel.vellora" }) {
        // This process's default connection gives up each name, and the monitor connection takes
        // it, so the add-on's own registration fails.
        QDBusConnection::sessionBus().unregisterService(QLatin1String(name));
        QVERIFY(monitor_->registerService(QLatin1String(name)));
    }
    // Both warnings are required; QTest fails the test if either does not appear.
    QTest::ignoreMessage(QtWarningMsg,
                         "Cannot register service to org.mpris.MediaPlayer2.vellora.");
    QTest::ignoreMessage(QtWarningMsg, "Cannot register service to net.nimbrel.vellora.");
    startCore();
    // The announcement still goes out, from this process's own connection.
    QTRY_COMPARE(recorder_->members(), QStringList{ QStringLiteral("startedUp") });
    // GetNameOwner returns the unique name of the owner, which must be the monitor connection and
    // not the add-on's.
    const ClientRun owner =
            runClient(QStringLiteral("gdbus"),
                      { "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner",
                        "net.nimbrel.vellora" });
    QCOMPARE(owner.out, QStringLiteral("('%1',)").arg(monitor_->baseService()));
}

void TestMPRISAddOn::statusAndPlayPause()
{
    startCore();
    QCOMPARE(playerctl({ QStringLiteral("status") }).out, QStringLiteral("Stopped"));

    // Selecting the row without playing it; play-pause from Stopped must then start it.
    renderer_->setSelectedItemIndex(0);
    QCOMPARE(playerctl({ QStringLiteral("play-pause") }).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPlaying);
    // Exactly one "play" call reached the backend.
    QCOMPARE(backend()->calls.filter(QStringLiteral("play ")).size(), 1);
    QCOMPARE(playerctl({ QStringLiteral("status") }).out, QStringLiteral("Playing"));

    QCOMPARE(playerctl({ QStringLiteral("play-pause") }).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPaused);
    QCOMPARE(playerctl({ QStringLiteral("status") }).out, QStringLiteral("Paused"));

    // Play while paused resumes; Play while playing changes nothing.
    QCOMPARE(playerctl({ QStringLiteral("play") }).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPlaying);
    // An unchanged call count shows that a second Play while playing never reached the backend.
    const qsizetype callsBefore = backend()->calls.size();
    QCOMPARE(playerctl({ QStringLiteral("play") }).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPlaying);
    QCOMPARE(backend()->calls.size(), callsBefore);

    QCOMPARE(playerctl({ QStringLiteral("stop") }).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusStopped);
}

void TestMPRISAddOn::metadataOfTheTrackPlaying()
{
    startCore();
    playRow(0);
    // One field per placeholder, separated by '|'. The track id is the media ID under the
    // TrackList path, and the length is in microseconds.
    const ClientRun run = playerctl(
            { QStringLiteral("metadata"), QStringLiteral("--format"),
              QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|"
                             "{{xesam:albumArtist}}|{{mpris:length}}|{{xesam:genre}}|"
                             "{{xesam:trackNumber}}|{{xesam:url}}") });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString url =
            QUrl::fromLocalFile(folder_->filePath(QStringLiteral("one.song"))).toString();
    QCOMPARE(run.out,
             QStringLiteral("'/net/nimbrel/vellora/TrackList/%1'|First|Singer|Record|Band|"
                            "10800000000|Jazz|3|%2")
                     .arg(ids_.at(0))
                     .arg(url));

    // Types as MPRIS2 gives them, read by a Qt client.
    const QVariantMap map = qdbus_cast<QVariantMap>(
            getProperty(QLatin1String(playerInterface), QStringLiteral("Metadata")));
    // The length must arrive as 64-bit 'x': 10800000000 does not fit in 32 bits.
    QCOMPARE(map.value(QStringLiteral("mpris:length")).metaType(),
             QMetaType::fromType<qlonglong>());
    QCOMPARE(map.value(QStringLiteral("mpris:length")).toLongLong(), 10800000000LL);
    // xesam:artist is a list of strings, even for a single artist.
    QCOMPARE(map.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{ "Singer" });
    // xesam:id carries the media ID, and "year" carries DATE=1999 from the tags.
    QCOMPARE(map.value(QStringLiteral("xesam:id")).toInt(), ids_.at(0));
    QCOMPARE(map.value(QStringLiteral("year")).toInt(), 1999);
}

void TestMPRISAddOn::trackIdIsAnObjectPath()
{
    startCore();
    // Row 1 plays ids_[1], so its id must appear in the track path.
    playRow(1);
    // gdbus prints each value with its D-Bus type.
    const ClientRun run = gdbusCall(QLatin1String(mprisPath),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    { QLatin1String(playerInterface), QStringLiteral("Metadata") });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The "objectpath" prefix in gdbus output shows the id is sent as type 'o', not as a string.
    QVERIFY2(run.out.contains(QStringLiteral("'mpris:trackid': <objectpath "
                                             "'/net/nimbrel/vellora/TrackList/%1'>")
                                      .arg(ids_.at(1))),
             qPrintable(run.out));

    const QVariantMap map = qdbus_cast<QVariantMap>(
            getProperty(QLatin1String(playerInterface), QStringLiteral("Metadata")));
    // The type check again, this time as a Qt client decodes it.
    QCOMPARE(map.value(QStringLiteral("mpris:trackid")).metaType(),
             QMetaType::fromType<QDBusObjectPath>());
}

void TestMPRISAddOn::artUrlNamesTheCover_data()
{
    QTest::addColumn<QString>("folder"); // of the song, in the test's folder
    QTest::addColumn<bool>("tagged"); // a picture in its tags
    QTest::addColumn<bool>("beside"); // an image file beside it
    // Each row uses its own song folder, so an image beside one song is never seen by another.
    QTest::newRow("picture in the tags") << QStringLiteral("tagged") << true << false;
    QTest::newRow("image file beside") << QStringLiteral("beside") << false << true;
    // The window shows the picture in the tags first, and so does the URL.
    QTest::newRow("both") << QStringLiteral("both") << true << true;
    QTest::newRow("no cover") << QStringLiteral("bare") << false << false;
}

// The cover of the track playing is named by "mpris:artUrl", a URL of a file
// that clients can read: the image file found for the track, or a file that
// holds the picture from its tags. A track without a cover has no such entry.
void TestMPRISAddOn::artUrlNamesTheCover()
{
    QFETCH(QString, folder);
    QFETCH(bool, tagged);
    QFETCH(bool, beside);

    startCore();
    // The tag picture is kept in a separate "pictures" folder, so it is never also an image beside
    // the song.
    QVERIFY(QDir(folder_->path()).mkpath(folder));
    QVERIFY(QDir(folder_->path()).mkpath(QStringLiteral("pictures")));
    // Red PNG for the tags and blue JPEG beside the song: different bytes, so the byte comparison
    // below tells the two apart.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString tagPicture = folder_->filePath(QStringLiteral("pictures/in-tags.png"));
    QVERIFY(picture.save(tagPicture, "PNG"));
    // The path is computed for every row but written only when beside is true.
    const QString besidePicture = folder_->filePath(folder + QStringLiteral("/cover.jpg"));
    if (beside) {
        picture.fill(Qt::blue);
        QVERIFY(picture.save(besidePicture, "JPEG"));
    }
    // The "#coverfile=" line is added only for tagged rows. The song file sits inside the row's
    // folder.
    const int id =
            addSong(folder + QStringLiteral("/song"),
                    "TITLE=Covered\nARTIST=Painter\nALBUM=Gallery\n@length=100\n"
                            + (tagged ? "#coverfile=" + tagPicture.toUtf8() + "\n" : QByteArray()));
    QVERIFY(id > 0);
    // Appended after the three songs, so it becomes row 3.
    playList_->appendMediaIDs(MediaIDList{ id });
    // Waits until the renderer shows the fourth row before selecting it.
    QTRY_COMPARE(renderer_->items().size(), 4);
    playRow(3);

    QVariantMap map = qdbus_cast<QVariantMap>(
            getProperty(QLatin1String(playerInterface), QStringLiteral("Metadata")));
    QCOMPARE(map.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Covered"));
    // Without any cover, the key must be absent, not empty.
    if (!tagged && !beside) {
        QVERIFY2(!map.contains(QStringLiteral("mpris:artUrl")),
                 qPrintable(map.value(QStringLiteral("mpris:artUrl")).toString()));
        return;
    }
    const QUrl url(map.value(QStringLiteral("mpris:artUrl")).toString());
    QVERIFY2(url.isLocalFile(), qPrintable(url.toString()));
    const QString file = url.toLocalFile();
    // With only an image beside the song, the URL names that image file itself.
    if (!tagged) {
        QCOMPARE(file, besidePicture);
        return;
    }
    // A file of its own with the picture's bytes, which the next track's
    // cover replaces.
    QVERIFY(file != tagPicture);
    // A copy with the same bytes as the picture in the tags.
    QCOMPARE(VelloraTest::readFile(file), VelloraTest::readFile(tagPicture));
    // playerctl must report the same URL as the Qt client.
    QCOMPARE(playerctl({ QStringLiteral("metadata"), QStringLiteral("mpris:artUrl") }).out,
             url.toString());
    // Row 0 has no cover. Playing it drops artUrl and removes the copied file.
    playRow(0);
    map = qdbus_cast<QVariantMap>(
            getProperty(QLatin1String(playerInterface), QStringLiteral("Metadata")));
    QCOMPARE(map.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("First"));
    QVERIFY(!map.contains(QStringLiteral("mpris:artUrl")));
    QVERIFY(!QFile::exists(file));
}

void TestMPRISAddOn::metadataWithoutTrack()
{
    startCore();
    const QVariantMap map = qdbus_cast<QVariantMap>(
            getProperty(QLatin1String(playerInterface), QStringLiteral("Metadata")));
    // With no active item, the map holds only the trackid, set to the NoTrack path.
    QCOMPARE(map.keys(), QStringList{ QStringLiteral("mpris:trackid") });
    QCOMPARE(map.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
             QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    QCOMPARE(playerctl({ QStringLiteral("status") }).out, QStringLiteral("Stopped"));
}

void TestMPRISAddOn::metadataOfMissingMedia()
{
    startCore();
    // The media goes from the database while its row is still in the list,
    // then the row becomes the active item.
    controller_->mediaDatabase()->deleteMediaIDs({ ids_.at(2) });
    // Makes row 2 the active item without starting playback.
    playback_->setActiveItemIndex(2);
    QCOMPARE(playback_->activePlayListItem()->mediaID(), ids_.at(2));
    QVERIFY(playback_->activePlayListItem()->playListID() > 0);
    const SharedMediaPointer gone = playback_->activePlayListItem()->media();
    // The row's media is either gone or has no location left.
    QVERIFY(!gone || gone->location().isEmpty());

    const ClientRun run = gdbusCall(QLatin1String(mprisPath),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    { QLatin1String(playerInterface), QStringLiteral("Metadata") });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The missing media is reported like no track at all: only the NoTrack id, and the status
    // stays Stopped.
    QCOMPARE(run.out,
             QStringLiteral("(<{'mpris:trackid': <objectpath "
                            "'/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>,)"));
    QCOMPARE(playerctl({ QStringLiteral("status") }).out, QStringLiteral("Stopped"));
}

void TestMPRISAddOn::nextAndPrevious()
{
    startCore();
    playRow(0);
    // Row 0 is the first row, so next is possible and previous is not.
    QVERIFY(getProperty(QLatin1String(playerInterface), QStringLiteral("CanGoNext")).toBool());
    QVERIFY(!getProperty(QLatin1String(playerInterface), QStringLiteral("CanGoPrevious")).toBool());

    QCOMPARE(playerctl({ QStringLiteral("next") }).exitCode, 0);
    // The last "play" call carries the media ID of the next row, ids_[1].
    QCOMPARE(backend()->calls.filter(QStringLiteral("play ")).last(),
             QStringLiteral("play %1").arg(ids_.at(1)));
    // Reports the new track as started so the metadata switches to it.
    emit backend()->newMediaStarted();
    QCOMPARE(playerctl({ QStringLiteral("metadata"), QStringLiteral("xesam:title") }).out,
             QStringLiteral("Second"));

    QCOMPARE(playerctl({ QStringLiteral("previous") }).exitCode, 0);
    QCOMPARE(backend()->calls.filter(QStringLiteral("play ")).last(),
             QStringLiteral("play %1").arg(ids_.at(0)));
}

void TestMPRISAddOn::positionReadAndSet()
{
    startCore();
    playRow(0);
    // Reports reach the controller's listeners at most every so often by its
    // clock; this one has always moved on far enough.
    qint64 clock = QDateTime::currentMSecsSinceEpoch();
    // Each read of the clock moves it on by an hour, so every report gets past the controller's
    // interval check.
    playback_->setClock([&clock] { return clock += 3600000; });
    // The backend reports 42 seconds, which the Position property gives as 42000000 microseconds.
    emit backend()->currentPlayTime(42);
    QCOMPARE(getProperty(QLatin1String(playerInterface), QStringLiteral("Position")).toLongLong(),
             42000000LL);
    // Paused, so that playerctl does not add the time since it asked.
    playback_->pauseCurrentPlayback();
    QCOMPARE(playerctl({ QStringLiteral("position") }).out.toDouble(), 42.0);

    // playerctl sets a position with SetPosition and the track id it read.
    backend()->calls.clear();
    // playerctl reads the track id and sends SetPosition with 30 seconds, which reaches the
    // backend as an absolute seek to 30.
    const ClientRun set = playerctl({ QStringLiteral("position"), QStringLiteral("30") });
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QCOMPARE(backend()->calls, QStringList{ QStringLiteral("seekAbsoluteSeconds 30") });

    // And moves relatively with Seek.
    backend()->calls.clear();
    // "5+" moves 5 seconds forward and reaches the backend as a relative seek.
    QCOMPARE(playerctl({ QStringLiteral("position"), QStringLiteral("5+") }).exitCode, 0);
    QCOMPARE(backend()->calls, QStringList{ QStringLiteral("seekRelativeSeconds 5") });

    // Beyond the end of the track, or before its start: nothing.
    backend()->calls.clear();
    const QString id = QStringLiteral("/net/nimbrel/vellora/TrackList/%1").arg(ids_.at(0));
    // 10900000000 microseconds is 10900 seconds, past the 10800-second length of song one. It is
    // accepted without an error but does not reach the backend.
    QCOMPARE(gdbusPlayer(QStringLiteral("SetPosition"), { id, QStringLiteral("10900000000") })
                     .exitCode,
             0);
    // "--" ends gdbus's options so that -1 is read as the position.
    QCOMPARE(gdbusPlayer(QStringLiteral("SetPosition"),
                         { QStringLiteral("--"), id, QStringLiteral("-1") })
                     .exitCode,
             0);
    QCOMPARE(backend()->calls, QStringList());
}

void TestMPRISAddOn::setPositionOfAnotherTrackIsIgnored()
{
    startCore();
    playRow(0);
    backend()->calls.clear();
    const QString other = QStringLiteral("/net/nimbrel/vellora/TrackList/%1").arg(ids_.at(1));
    // A track id of row 1 while row 0 plays is accepted without an error but ignored.
    QCOMPARE(gdbusPlayer(QStringLiteral("SetPosition"), { other, QStringLiteral("30000000") })
                     .exitCode,
             0);
    // The NoTrack path is ignored in the same way.
    QCOMPARE(gdbusPlayer(QStringLiteral("SetPosition"),
                         { QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"),
                           QStringLiteral("30000000") })
                     .exitCode,
             0);
    QCOMPARE(backend()->calls, QStringList());

    const QString own = QStringLiteral("/net/nimbrel/vellora/TrackList/%1").arg(ids_.at(0));
    // With the playing track's own id, 30000000 microseconds becomes an absolute seek to 30
    // seconds.
    QCOMPARE(gdbusPlayer(QStringLiteral("SetPosition"), { own, QStringLiteral("30000000") })
                     .exitCode,
             0);
    QCOMPARE(backend()->calls, QStringList{ QStringLiteral("seekAbsoluteSeconds 30") });
}

// A backend that seeks in whole seconds is sent to the nearest one; the
// engine takes the millisecond (see the engine's seek tests).
void TestMPRISAddOn::setPositionToTheNearestSecond_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qlonglong>("seeked");

    // Columns: the requested position in microseconds as gdbus text, the call the backend must
    // get, and the Seeked value. 30500000 is 30.5 seconds and goes to 31. 12499600 goes to 12
    // seconds, and Seeked reports 12499000, the request cut to whole milliseconds. 700000 goes to
    // 1 second.
    QTest::newRow("30 s") << "30000000"
                          << "seekAbsoluteSeconds 30" << 30000000LL;
    QTest::newRow("30.5 s") << "30500000"
                            << "seekAbsoluteSeconds 31" << 30500000LL;
    QTest::newRow("12.4996 s") << "12499600"
                               << "seekAbsoluteSeconds 12" << 12499000LL;
    QTest::newRow("0.7 s") << "700000"
                           << "seekAbsoluteSeconds 1" << 700000LL;
}

void TestMPRISAddOn::setPositionToTheNearestSecond()
{
    QFETCH(QString, position);
    QFETCH(QString, expected);
    QFETCH(qlonglong, seeked);
    startCore();
    playRow(0);
    backend()->calls.clear();
    // Clears earlier signals so that only this call's Seeked is counted.
    recorder_->seen.clear();
    const QString id = QStringLiteral("/net/nimbrel/vellora/TrackList/%1").arg(ids_.at(0));
    const ClientRun run = gdbusPlayer(QStringLiteral("SetPosition"), { id, position });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(backend()->calls, QStringList{ expected });
    // Told to the other clients once, with the position asked for to the
    // millisecond.
    const auto seekedSignals = [this] {
        QList<QVariantList> found;
        for (const SignalRecorder::Seen &signal : std::as_const(recorder_->seen)) {
            if (signal.member == QLatin1String("Seeked"))
                found << signal.arguments;
        }
        return found;
    };
    // Waits for the first Seeked, then requires exactly one, carrying the expected position.
    QTRY_VERIFY(!seekedSignals().isEmpty());
    QCOMPARE(seekedSignals(), QList<QVariantList>{ QVariantList{ seeked } });
}

void TestMPRISAddOn::seekRounding_data()
{
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("expected");

    // Halves round up: +2.5 seconds gives 3 and -2.5 seconds gives -2, while -2.6 seconds gives
    // -3. The largest and smallest 64-bit offsets end at INT_MAX and INT_MIN seconds.
    QTest::newRow("2.5 s forward") << "2500000"
                                   << "seekRelativeSeconds 3";
    QTest::newRow("2.5 s back") << "-2500000"
                                << "seekRelativeSeconds -2";
    QTest::newRow("2.6 s back") << "-2600000"
                                << "seekRelativeSeconds -3";
    QTest::newRow("largest offset")
            << "9223372036854775807" << QStringLiteral("seekRelativeSeconds %1").arg(INT_MAX);
    QTest::newRow("smallest offset")
            << "-9223372036854775808" << QStringLiteral("seekRelativeSeconds %1").arg(INT_MIN);
}

void TestMPRISAddOn::seekRounding()
{
    QFETCH(QString, offset);
    QFETCH(QString, expected);
    startCore();
    playRow(0);
    backend()->calls.clear();
    // "--" ends gdbus's options before a negative number.
    const ClientRun run = gdbusPlayer(QStringLiteral("Seek"), { QStringLiteral("--"), offset });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Each offset must produce exactly one relative seek call.
    QCOMPARE(backend()->calls, QStringList{ expected });
}

void TestMPRISAddOn::volume()
{
    startCore();
    // The controller's volume of 50 reads as 0.5 on the bus.
    playback_->setVolume(50);
    QCOMPARE(playerctl({ QStringLiteral("volume") }).out.toDouble(), 0.5);
    // 0.999 becomes 99, not 100: 99.9 is cut down, not rounded.
    QCOMPARE(playerctl({ QStringLiteral("volume"), QStringLiteral("0.999") }).exitCode, 0);
    QCOMPARE(playback_->volume(), 99);
    // Values out of range are clamped: 1e300 gives 100, and -0.5 gives 0.
    QCOMPARE(gdbusSet(QStringLiteral("Volume"), QStringLiteral("<1e300>")).exitCode, 0);
    QCOMPARE(playback_->volume(), 100);
    QCOMPARE(gdbusSet(QStringLiteral("Volume"), QStringLiteral("<-0.5>")).exitCode, 0);
    QCOMPARE(playback_->volume(), 0);
}

void TestMPRISAddOn::loopAndShuffle()
{
    startCore();
    QCOMPARE(playerctl({ QStringLiteral("loop") }).out, QStringLiteral("None"));
    QCOMPARE(playerctl({ QStringLiteral("shuffle") }).out, QStringLiteral("Off"));

    // RepeatOne reads as loop "Track"; setting "Playlist" then gives RepeatAll.
    playback_->setPlayOrder(PlaybackController::PlayOrderRepeatOne);
    QCOMPARE(playerctl({ QStringLiteral("loop") }).out, QStringLiteral("Track"));
    QCOMPARE(playerctl({ QStringLiteral("loop"), QStringLiteral("Playlist") }).exitCode, 0);
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderRepeatAll);
    // Shuffle on keeps the playlist loop, giving RepeatRandom; loop None then leaves plain Random.
    QCOMPARE(playerctl({ QStringLiteral("shuffle"), QStringLiteral("On") }).exitCode, 0);
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderRepeatRandom);
    QCOMPARE(playerctl({ QStringLiteral("loop") }).out, QStringLiteral("Playlist"));
    QCOMPARE(playerctl({ QStringLiteral("shuffle") }).out, QStringLiteral("On"));
    QCOMPARE(playerctl({ QStringLiteral("loop"), QStringLiteral("None") }).exitCode, 0);
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderRandom);
    QCOMPARE(playerctl({ QStringLiteral("shuffle"), QStringLiteral("Off") }).exitCode, 0);
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderNormal);
    QCOMPARE(playerctl({ QStringLiteral("loop"), QStringLiteral("Track") }).exitCode, 0);
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderRepeatOne);
    // Turning shuffle on while one track loops gives plain Random, so the track loop is dropped.
    QCOMPARE(playerctl({ QStringLiteral("shuffle"), QStringLiteral("On") }).exitCode, 0);
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderRandom);
}

void TestMPRISAddOn::refusedRequestsAnswerErrors_data()
{
    // Columns: the fully qualified method, its gdbus-text arguments and the error name expected in
    // stderr.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QString set = QStringLiteral("org.freedesktop.DBus.Properties.Set");
    // OpenUri is refused with NotSupported for local files and streams alike.
    QTest::newRow("OpenUri of a file")
            << "org.mpris.MediaPlayer2.Player.OpenUri" << QStringList{ "file:///tmp/a.mp3" }
            << "org.freedesktop.DBus.Error.NotSupported";
    QTest::newRow("OpenUri of a stream")
            << "org.mpris.MediaPlayer2.Player.OpenUri" << QStringList{ "http://example.org/x" }
            << "org.freedesktop.DBus.Error.NotSupported";
    QTest::newRow("unknown loop status")
            << set << QStringList{ playerInterface, "LoopStatus", "<'Forever'>" }
            << "org.freedesktop.DBus.Error.InvalidArgs";
    // Loop status names are matched case-sensitively, so "track" is rejected like an unknown name.
    QTest::newRow("loop status in lower case")
            << set << QStringList{ playerInterface, "LoopStatus", "<'track'>" }
            << "org.freedesktop.DBus.Error.InvalidArgs";
    // Any rate other than 1.0 is NotSupported, including negative ones. The rate of 0.0 is covered
    // by zeroRatePauses.
    QTest::newRow("double rate") << set << QStringList{ playerInterface, "Rate", "<2.0>" }
                                 << "org.freedesktop.DBus.Error.NotSupported";
    QTest::newRow("negative rate") << set << QStringList{ playerInterface, "Rate", "<-1.0>" }
                                   << "org.freedesktop.DBus.Error.NotSupported";
    // A volume that is not a number is InvalidArgs, unlike the out-of-range values that volume()
    // sees clamped.
    QTest::newRow("volume not a number") << set << QStringList{ playerInterface, "Volume", "<nan>" }
                                         << "org.freedesktop.DBus.Error.InvalidArgs";
}

void TestMPRISAddOn::refusedRequestsAnswerErrors()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    startCore();
    // Repeat-all order and playback give a known starting state, so any change the refused call
    // made would show.
    playback_->setPlayOrder(PlaybackController::PlayOrderRepeatAll);
    playRow(0);
    // Cleared so that any backend call made by the refused request is caught.
    backend()->calls.clear();

    const ClientRun run = gdbusCall(QLatin1String(mprisPath), method, arguments);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode != 0, qPrintable(run.out));
    // The error must be the expected name, not just any failure.
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
    // Nothing changed.
    QCOMPARE(playback_->playOrder(), PlaybackController::PlayOrderRepeatAll);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPlaying);
    QCOMPARE(backend()->calls, QStringList());
}

void TestMPRISAddOn::zeroRatePauses()
{
    startCore();
    playRow(0);
    // A rate of 1.0 is accepted and changes nothing.
    QCOMPARE(gdbusSet(QStringLiteral("Rate"), QStringLiteral("<1.0>")).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPlaying);
    // A rate of 0.0 pauses playback, and Rate still reads 1.0 afterwards.
    QCOMPARE(gdbusSet(QStringLiteral("Rate"), QStringLiteral("<0.0>")).exitCode, 0);
    QCOMPARE(playback_->playStatus(), PlaybackController::PlayStatusPaused);
    QCOMPARE(getProperty(QLatin1String(playerInterface), QStringLiteral("Rate")).toDouble(), 1.0);
}

void TestMPRISAddOn::wrongArgumentsAndHostileStrings_data()
{
    // gdbus checks argument types against the introspection before it
    // sends; dbus-send sends whatever it is given.
    QTest::addColumn<QString>("program");
    // succeeds is whether the client must exit with 0.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("succeeds");

    const QString gdbus = QStringLiteral("gdbus");
    const QString dbusSend = QStringLiteral("dbus-send");
    // Argument prefixes for gdbus and for dbus-send; dbus-send takes each value as "type:value".
    const QStringList gdbusCall{ "call",          "--session", "--dest",  mprisService,
                                 "--object-path", mprisPath,   "--method" };
    const QStringList send{ "--session", "--print-reply", QStringLiteral("--dest=") + mprisService,
                            mprisPath };
    const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player.");
    const QString playlists = QStringLiteral("org.mpris.MediaPlayer2.Playlists.");
    const QString get = QStringLiteral("org.freedesktop.DBus.Properties.Get");
    const QString set = QStringLiteral("org.freedesktop.DBus.Properties.Set");

    // Seek wants one int64. Text, int32, no argument or two arguments all fail.
    QTest::newRow("Seek with a text")
            << dbusSend << send + QStringList{ player + "Seek", "string:ten" } << false;
    QTest::newRow("Seek with a 32-bit number")
            << dbusSend << send + QStringList{ player + "Seek", "int32:5" } << false;
    QTest::newRow("Seek without argument")
            << gdbus << gdbusCall + QStringList{ player + "Seek" } << false;
    QTest::newRow("Seek with two")
            << dbusSend << send + QStringList{ player + "Seek", "int64:1", "int64:2" } << false;
    QTest::newRow("SetPosition with a text id")
            << dbusSend << send + QStringList{ player + "SetPosition", "string:/net/x", "int64:1" }
            << false;
    QTest::newRow("SetPosition with a double") << dbusSend
                                               << send
                    + QStringList{ player + "SetPosition",
                                   "objpath:/net/nimbrel/vellora/TrackList/1", "double:1.5" }
                                               << false;
    QTest::newRow("OpenUri with a number")
            << dbusSend << send + QStringList{ player + "OpenUri", "int32:7" } << false;
    // QProcess passes the text as a single argument, so no shell ever sees it; the service still
    // refuses the URI.
    QTest::newRow("OpenUri with shell text")
            << gdbus
            << gdbusCall + QStringList{ player + "OpenUri", "'$(touch /tmp/x); `id` | rm -rf ~'" }
            << false;
    QTest::newRow("OpenUri with a long text") << dbusSend
                                              << send
                    + QStringList{ player + "OpenUri",
                                   "string:" + QString(100000, QLatin1Char('a')) }
                                              << false;
    // Control characters and format directives in a string argument must be answered with an
    // error.
    QTest::newRow("OpenUri with control characters") << dbusSend
                                                     << send
                    + QStringList{ player + "OpenUri",
                                   QStringLiteral("string:\x01\n%s%n\u0007\u001b[2J") }
                                                     << false;
    QTest::newRow("loop status of the wrong type") << dbusSend
                                                   << send
                    + QStringList{ set, QStringLiteral("string:") + playerInterface,
                                   "string:LoopStatus", "variant:int32:7" }
                                                   << false;
    QTest::newRow("loop status with control characters") << dbusSend
                                                         << send
                    + QStringList{ set, QStringLiteral("string:") + playerInterface,
                                   "string:LoopStatus",
                                   QStringLiteral("variant:string:None\u0001\n\t%s%n") }
                                                         << false;
    QTest::newRow("volume of the wrong type") << dbusSend
                                              << send
                    + QStringList{ set, QStringLiteral("string:") + playerInterface,
                                   "string:Volume", "variant:string:loud" }
                                              << false;
    // PlaybackStatus is read-only, so Set on it fails.
    QTest::newRow("read-only property")
            << gdbus
            << gdbusCall + QStringList{ set, playerInterface, "PlaybackStatus", "<'Playing'>" }
            << false;
    // Format directives as a property name are answered as an unknown property.
    QTest::newRow("unknown property")
            << gdbus << gdbusCall + QStringList{ get, playerInterface, "%s%s%s%n" } << false;
    QTest::newRow("unknown interface")
            << gdbus << gdbusCall + QStringList{ get, "org.mpris.MediaPlayer2.Nothing", "Volume" }
            << false;
    QTest::newRow("unknown method")
            << dbusSend << send + QStringList{ player + "Explode" } << false;
    // An unknown playlist id is accepted without an error and activates nothing, which the empty
    // core_->calls check shows.
    QTest::newRow("playlist of a hostile name") << gdbus
                                                << gdbusCall
                    + QStringList{ playlists + "ActivatePlaylist",
                                   "/net/nimbrel/vellora/PlayLists/x_3b_20DROP_20TABLE" }
                                                << true;
    // Playlist ids must be object paths; a string is refused.
    QTest::newRow("playlist as text")
            << dbusSend
            << send + QStringList{ playlists + "ActivatePlaylist", "string:playback_queue" }
            << false;
    QTest::newRow("GetPlaylists with texts") << dbusSend
                                             << send
                    + QStringList{ playlists + "GetPlaylists", "string:a", "string:b", "string:c",
                                   "string:d" }
                                             << false;
    // The own service has no methods, so calling a signal name as a method fails.
    QTest::newRow("own service has no methods")
            << dbusSend
            << QStringList{ "--session", "--print-reply", "--dest=net.nimbrel.vellora",
                            "/net/nimbrel/vellora", "net.nimbrel.vellora.startedUp" }
            << false;
}

void TestMPRISAddOn::wrongArgumentsAndHostileStrings()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, succeeds);
    startCore();
    playRow(0);

    const ClientRun run = runClient(program, arguments);
    QVERIFY(run.finished);
    // The exit code is 0 exactly when the row expects success.
    QCOMPARE(run.exitCode == 0, succeeds);
    // The answer is an error of the service, not a complaint of the client.
    if (!succeeds)
        QVERIFY2(run.err.contains(QStringLiteral(".Error.")), qPrintable(run.err));
    // No row may reach the playlist switch.
    QVERIFY(core_->calls.isEmpty());
    // The player is still there and unchanged.
    QCOMPARE(playerctl({ QStringLiteral("status") }).out, QStringLiteral("Playing"));
    QCOMPARE(playerctl({ QStringLiteral("loop") }).out, QStringLiteral("None"));
    QCOMPARE(backend()->calls.filter(QStringLiteral("seek")), QStringList());
}

void TestMPRISAddOn::propertiesChangedAfterPlayPauseAndTrackChange()
{
    startCore();
    const QString player = QLatin1String(playerInterface);

    playRow(0);
    // Signals arrive through the bus, so QTRY waits for them.
    QTRY_VERIFY(recorder_->changedNames(player).contains(QStringLiteral("Metadata")));
    QTRY_COMPARE(recorder_->lastChanged(QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Playing"));

    // Each step clears the recorder first, so it sees only its own notices.
    recorder_->seen.clear();
    QCOMPARE(playerctl({ QStringLiteral("pause") }).exitCode, 0);
    // A pause alone reports only PlaybackStatus.
    QTRY_COMPARE(recorder_->changedNames(player), QStringList{ QStringLiteral("PlaybackStatus") });
    QCOMPARE(recorder_->lastChanged(QStringLiteral("PlaybackStatus")).toString(),
             QStringLiteral("Paused"));

    recorder_->seen.clear();
    QCOMPARE(playerctl({ QStringLiteral("play") }).exitCode, 0);
    QTRY_COMPARE(recorder_->lastChanged(QStringLiteral("PlaybackStatus")).toString(),
                 QStringLiteral("Playing"));

    // A track change: one notice with the status, the new metadata and the
    // steps now possible.
    recorder_->seen.clear();
    QCOMPARE(playerctl({ QStringLiteral("next") }).exitCode, 0);
    // The track change is reported once the new media is reported as started.
    emit backend()->newMediaStarted();
    QTRY_VERIFY(recorder_->changedNames(player).contains(QStringLiteral("Metadata")));
    SignalRecorder::Seen trackChange;
    // The last signal that carries Metadata is the track change notice.
    for (const SignalRecorder::Seen &s : std::as_const(recorder_->seen)) {
        if (s.changed.contains(QStringLiteral("Metadata")))
            trackChange = s;
    }
    // The four names arrive in one signal and are sorted, being the keys of a single map.
    QCOMPARE(trackChange.changed.keys(),
             (QStringList{ "CanGoNext", "CanGoPrevious", "Metadata", "PlaybackStatus" }));
    const QVariantMap metadata =
            qdbus_cast<QVariantMap>(trackChange.changed.value(QStringLiteral("Metadata")));
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Second"));
    QCOMPARE(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
             QStringLiteral("/net/nimbrel/vellora/TrackList/%1").arg(ids_.at(1)));
    // Row 1 now has a row before it, so previous is possible.
    QVERIFY(trackChange.changed.value(QStringLiteral("CanGoPrevious")).toBool());

    // Volume and play order as well.
    recorder_->seen.clear();
    // Volume 30 reads as 0.3. RepeatRandom reads as loop "Playlist" with shuffle on.
    playback_->setVolume(30);
    playback_->setPlayOrder(PlaybackController::PlayOrderRepeatRandom);
    // Volume arrives in its own notice first, then LoopStatus and Shuffle together in a second
    // one.
    QTRY_COMPARE(recorder_->changedNames(player),
                 (QStringList{ "Volume", "LoopStatus", "Shuffle" }));
    QCOMPARE(recorder_->lastChanged(QStringLiteral("Volume")).toDouble(), 0.3);
    QCOMPARE(recorder_->lastChanged(QStringLiteral("LoopStatus")).toString(),
             QStringLiteral("Playlist"));
    QCOMPARE(recorder_->lastChanged(QStringLiteral("Shuffle")).toBool(), true);

    // A seek the controller reports goes out as Seeked.
    recorder_->seen.clear();
    // An absolute seek reported by the controller must go out as exactly one Seeked signal.
    emit playback_->playbackSeekedToAbsoluteSeconds(3);
    QTRY_COMPARE(recorder_->members(), QStringList{ QStringLiteral("Seeked") });
}

void TestMPRISAddOn::playlists()
{
    startCore();
    const QString interface = QStringLiteral("org.mpris.MediaPlayer2.Playlists");
    // PlaylistCount must equal the controller's count, and UserDefined is the only ordering
    // offered.
    QCOMPARE(getProperty(interface, QStringLiteral("PlaylistCount")).toUInt(),
             uint(controller_->playListCount()));
    QCOMPARE(getProperty(interface, QStringLiteral("Orderings")).toStringList(),
             QStringList{ QStringLiteral("UserDefined") });

    const ClientRun active = gdbusCall(QLatin1String(mprisPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                       { interface, QStringLiteral("ActivePlaylist") });
    // The active playlist is pl_main, named "Main", with an empty icon.
    QCOMPARE(active.out,
             QStringLiteral("(<(true, (objectpath '/net/nimbrel/vellora/PlayLists/"
                            "pl_main', 'Main', ''))>,)"));

    // The maximum 'u' count. "Alphabetical" and reverse order are given, yet the expected result
    // below is in the controller's order, which matches UserDefined being the only ordering.
    const ClientRun all =
            gdbusCall(QLatin1String(mprisPath), interface + QStringLiteral(".GetPlaylists"),
                      { "0", "4294967295", "'Alphabetical'", "true" });
    QVERIFY2(all.exitCode == 0, qPrintable(all.err));
    QStringList expected;
    for (int i = 0; i < controller_->playListCount(); ++i) {
        PlayList *playList = controller_->playList(i);
        // gdbus names the type of the first path only.
        expected << QStringLiteral("(%1'/net/nimbrel/vellora/PlayLists/%2', '%3', '')")
                            .arg(i == 0 ? QStringLiteral("objectpath ") : QString(),
                                 playList->identifier(), playList->displayName());
    }
    // More than three playlists, so the window below lies fully inside the list.
    QVERIFY(expected.size() > 3);
    QCOMPARE(all.out, QStringLiteral("([%1],)").arg(expected.join(QStringLiteral(", "))));

    // Index 1 with MaxCount 2 returns entries 1 and 2. gdbus now types the first of them, so the
    // format writes "(objectpath " itself and mid(1) drops expected[1]'s opening parenthesis.
    const ClientRun window =
            gdbusCall(QLatin1String(mprisPath), interface + QStringLiteral(".GetPlaylists"),
                      { "1", "2", "''", "false" });
    QCOMPARE(window.out,
             QStringLiteral("([(objectpath %1],)")
                     .arg(expected.mid(1, 2).join(QStringLiteral(", ")).mid(1)));
    // An index past the end gives an empty array, which gdbus prints with its type annotation.
    const ClientRun beyond =
            gdbusCall(QLatin1String(mprisPath), interface + QStringLiteral(".GetPlaylists"),
                      { "4294967295", "4294967295", "''", "false" });
    QCOMPARE(beyond.out, QStringLiteral("(@a(oss) [],)"));

    // A new playlist: the count changes, then the empty playlist structure.
    recorder_->seen.clear();
    // A display name with non-ASCII digits; the playlist's id must still be a usable path.
    QVERIFY(controller_->createPlayListWithDisplayName(QStringLiteral("Top \u0663\u0660")));
    QTRY_VERIFY(recorder_->members().contains(QStringLiteral("PlaylistChanged")));
    // The last PlaylistCount reported equals the new count.
    QCOMPARE(recorder_->lastChanged(QStringLiteral("PlaylistCount")).toUInt(),
             uint(controller_->playListCount()));

    // A playlist whose identifier is no path element still has an id.
    const ClientRun again =
            gdbusCall(QLatin1String(mprisPath), interface + QStringLiteral(".GetPlaylists"),
                      { "0", "100", "''", "false" });
    // The new playlist appears in the list under its display name.
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("'Top \u0663\u0660'")), qPrintable(again.out));
}

void TestMPRISAddOn::activatePlaylist()
{
    startCore();
    const QString method = QStringLiteral("org.mpris.MediaPlayer2.Playlists.ActivatePlaylist");
    // The last path element is the playlist identifier. Activation switches to it and then makes
    // sure playback is attached, in that order.
    const ClientRun run =
            gdbusCall(QLatin1String(mprisPath), method,
                      { QStringLiteral("/net/nimbrel/vellora/PlayLists/playback_queue") });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(core_->calls, (QStringList{ "switchToPlayList playback_queue", "ensureAttached" }));

    // Only the last element counts.
    core_->calls.clear();
    // Only the last element is used, so the prefix can be any path.
    QCOMPARE(gdbusCall(QLatin1String(mprisPath), method, { QStringLiteral("/any/prefix/pl_main") })
                     .exitCode,
             0);
    QCOMPARE(core_->calls, (QStringList{ "switchToPlayList pl_main", "ensureAttached" }));

    // Unknown playlists: nothing, and no error.
    core_->calls.clear();
    QCOMPARE(gdbusCall(QLatin1String(mprisPath), method,
                       { QStringLiteral("/net/nimbrel/vellora/PlayLists/nothing") })
                     .exitCode,
             0);
    // "/" has no element, so it activates nothing and gives no error.
    QCOMPARE(gdbusCall(QLatin1String(mprisPath), method, { QStringLiteral("/") }).exitCode, 0);
    QCOMPARE(core_->calls, QStringList());

    // A playlist whose identifier had to be written out, by the id it was
    // given.
    PlayList *greek =
            controller_->createPlayListWithDisplayName(QStringLiteral("Top \u0663\u0660"));
    QVERIFY(greek);
    // The id the add-on gives the new playlist, which must be under the PlayLists path.
    const QString id = MPRISAdapter::makeMprisPlaylist(greek).id.path();
    QVERIFY2(id.startsWith(QStringLiteral("/net/nimbrel/vellora/PlayLists/")), qPrintable(id));
    // Activating by that id must reach the playlist's own identifier, not its display name.
    QCOMPARE(gdbusCall(QLatin1String(mprisPath), method, { id }).exitCode, 0);
    QCOMPARE(core_->calls,
             (QStringList{ "switchToPlayList " + greek->identifier(), "ensureAttached" }));
}

VELLORA_TEST_MAIN(TestMPRISAddOn)
#include "tst_mprisaddon.moc"
