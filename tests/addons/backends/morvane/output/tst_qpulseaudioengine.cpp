/*
 * Tests the process-wide PulseAudio engine against a running server. It checks that the engine
 * makes one connection per process and tries again after refusals, and that it lists devices with
 * the default first. It also covers the preferred format of each device, lists that are redone on
 * request and on each new connection, an idle sink held only on request, and the conversions
 * between QAudioFormat and pa_sample_spec. Tests that need a fresh engine, or a server that is
 * missing, busy or silent, run the pulseprobe helper as a child process and read its key=value
 * lines. All the other tests share this process's one engine, so each test that changes the server
 * puts it back, through a scope guard, before the next one reads the lists.
 */
#include "pulsetestsupport.h"
#include "output/qpulseaudioengine.h"
#include "silentservertestsupport.h"
#include "testsupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

// The engine lists the server as it connects, so the server is given its
// extra sinks and default devices before the first instance() call, in
// initTestCase, and put back in cleanupTestCase.
class TestQPulseAudioEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectsOnceAsVelloraMorvane();
    void racingFirstCallsShareOneEngine();
    void refusedConnectionIsTriedAgain_data();
    void refusedConnectionIsTriedAgain();
    void sinksHaveTheDefaultFirst();
    void sourcesHaveTheDefaultFirst();
    void preferredFormatsOfEveryDevice_data();
    void preferredFormatsOfEveryDevice();
    void preferredFormatOfUnknownDevice();
    void newConnectionListsTheServerAgain();
    void refreshReplacesTheLists();
    void idleSinkIsHeldOnlyWhenAsked();

    void formatToSampleSpec_data();
    void formatToSampleSpec();
    void sampleSpecToFormat_data();
    void sampleSpecToFormat();

    void serverThatIsNotThere_data();
    void serverThatIsNotThere();
    void makingTheEngineDoesNotWaitForTheServer();

private:
    // Ids of the modules that initTestCase loaded, for cleanupTestCase to unload; a failed load
    // adds none.
    QStringList moduleIds_;
};

namespace {

// The codec is a parameter here, empty by default. The conversion tests build their inputs without
// one, while the expected formats pass pcm.
QAudioFormat makeFormat(int rate, int channels, int bits, QAudioFormat::Endian order,
                        QAudioFormat::SampleType type, const QString &codec = QString())
{
    QAudioFormat format;
    format.setFrequency(rate);
    format.setChannels(channels);
    format.setSampleSize(bits);
    format.setByteOrder(order);
    format.setSampleType(type);
    format.setCodec(codec);
    return format;
}

const QString pcm = QStringLiteral("audio/pcm");

// The index of this process's client on the server ("Client #7": "7"); empty
// while it has not exactly one.
QString ownClient()
{
    const QStringList clients =
            PulseTest::listBlocks(QStringLiteral("clients"),
                                  { QStringLiteral("application.name = \"Vellora Morvane\""),
                                    PulseTest::ownProcessNeedle() });
    // No match and several matches both give an empty string, which the wait in
    // dropAndAwaitNewConnection treats as not yet connected.
    if (clients.size() != 1)
        return QString();
    return clients.first().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('#'), 1).trimmed();
}

// The server drops the engine's connection, as when it goes away: asked on
// that connection to end its own client. The engine makes a new one by
// itself; true once it has.
bool dropAndAwaitNewConnection(QPulseAudioEngine *engine)
{
    const QString client = ownClient();
    // Without a current client index there is nothing to tell a new connection from, so it gives
    // up at once.
    if (client.isEmpty() || !engine->isConnected())
        return false;
    // The context is driven by the engine's threaded main loop, so it is only touched while that
    // loop's lock is held.
    pa_threaded_mainloop_lock(engine->mainLoop());
    pa_context *context = engine->context();
    // The client kills itself by its own index. No callback is given and the operation is released
    // at once, because success is judged from the server's client list instead.
    pa_operation *operation = context
            ? pa_context_kill_client(context, pa_context_get_index(context), nullptr, nullptr)
            : nullptr;
    if (operation)
        pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(engine->mainLoop());
    // A new connection shows as exactly one client with a different index. While the old client
    // lingers or the new one is not up yet, the wait goes on.
    const auto connectedAgain = [&client] {
        const QString now = ownClient();
        return !now.isEmpty() && now != client;
    };
    // Waits up to 20 s, and then also requires ensureConnected to succeed on the engine itself.
    const bool again = operation && QTest::qWaitFor(connectedAgain, 20000);
    return again && engine->ensureConnected();
}

// The engine's corked streams that hold an idle sink.
QStringList standbys()
{
    return PulseTest::listBlocks(QStringLiteral("sink-inputs"),
                                 { PulseTest::ownProcessNeedle(), PulseTest::standbyNeedle() });
}

// Returns the module id that pactl prints; the tests treat an empty id as a failed load.
QString loadNullSink(const QStringList &arguments)
{
    return PulseTest::pactl(
                   QStringList{ QStringLiteral("load-module"), QStringLiteral("module-null-sink") }
                   + arguments)
            .trimmed();
}

int unixSocket()
{
    // The socket is non-blocking so that a connect to a full queue fails at once with EAGAIN
    // instead of waiting. Close-on-exec keeps it out of the helper processes the tests start.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// At most sizeof(sun_path) - 1 bytes are copied, so the zeroed struct always keeps a terminating
// zero. A longer path is cut short.
sockaddr_un unixAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::strncpy(address.sun_path, bytes.constData(), sizeof(address.sun_path) - 1);
    return address;
}

// A server that accepts nobody, with its queue of waiting connections full:
// every further connection is refused at once, as a busy sound server's is.
class BusyServer
{
public:
    // listen() with a backlog of 0 leaves the smallest queue the system allows. The constructor
    // then connects to itself until a connect fails, and the server only counts as full if that
    // failure is EAGAIN.
    explicit BusyServer(const QString &path)
    {
        const sockaddr_un address = unixAddress(path);
        listener_ = unixSocket();
        if (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(listener_, 0) != 0)
            return;
        // At most sixteen connections are tried; if all of them succeed, full_ stays false.
        for (int i = 0; i < 16; ++i) {
            const int waiting = unixSocket();
            if (::connect(waiting, reinterpret_cast<const sockaddr *>(&address), sizeof(address))
                != 0) {
                ::close(waiting);
                full_ = errno == EAGAIN;
                return;
            }
            // The waiting sockets are kept open, because closing one would free its place in the
            // queue.
            waiting_.append(waiting);
        }
    }
    ~BusyServer()
    {
        for (int waiting : qAsConst(waiting_))
            ::close(waiting);
        if (listener_ >= 0)
            ::close(listener_);
    }
    bool isFull() const { return full_; }

private:
    // Stays -1 when no socket could be made, so the destructor closes nothing.
    int listener_ = -1;
    QList<int> waiting_;
    bool full_ = false;
};

} // namespace

void TestQPulseAudioEngine::initTestCase()
{
    QVERIFY2(PulseTest::serverIsRunning(), "needs the private PulseAudio server of scripts/test");

    // Sinks left behind by a run that crashed would change every list.
    const QStringList modules =
            PulseTest::pactl(
                    { QStringLiteral("list"), QStringLiteral("modules"), QStringLiteral("short") })
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // pactl's short module list is tab-separated with the id first. Every module whose arguments
    // name a sink beginning with vellora_ is unloaded.
    for (const QString &module : modules) {
        if (module.contains(QLatin1String("sink_name=vellora_")))
            PulseTest::pactl({ QStringLiteral("unload-module"), module.section('\t', 0, 0) });
    }

    // The two sinks differ from nullsink in rate, channels and sample format, so each device's
    // preferred format can be told apart from the others.
    const QStringList sinks[] = {
        { QStringLiteral("sink_name=vellora_second"), QStringLiteral("rate=48000"),
          QStringLiteral("channels=1"), QStringLiteral("format=float32le") },
        { QStringLiteral("sink_name=vellora_third"), QStringLiteral("rate=22050"),
          QStringLiteral("channels=6"), QStringLiteral("format=s24be") },
    };
    for (const QStringList &arguments : sinks) {
        const QString id = PulseTest::pactl(QStringList{ QStringLiteral("load-module"),
                                                         QStringLiteral("module-null-sink") }
                                            + arguments)
                                   .trimmed();
        // The arguments that failed are printed. A failure in initTestCase stops the whole case,
        // so no test runs with only part of the set.
        QVERIFY2(!id.isEmpty(), qPrintable(arguments.join(' ')));
        moduleIds_.append(id);
    }
    // The default sink and the default source belong to different sinks, so each list shows its
    // own default moved to the front.
    PulseTest::pactl({ QStringLiteral("set-default-sink"), QStringLiteral("vellora_second") });
    PulseTest::pactl(
            { QStringLiteral("set-default-source"), QStringLiteral("vellora_third.monitor") });
    // The new default is checked on the server itself before any test asks the engine for
    // anything.
    QVERIFY(PulseTest::pactl({ QStringLiteral("info") })
                    .contains(QLatin1String("Default Sink: vellora_second")));
}

// Unloads the added sinks, then sets both defaults back to PulseTest::sinkName and its monitor.
void TestQPulseAudioEngine::cleanupTestCase()
{
    for (const QString &id : qAsConst(moduleIds_))
        PulseTest::pactl({ QStringLiteral("unload-module"), id });
    PulseTest::pactl({ QStringLiteral("set-default-sink"), PulseTest::sinkName });
    PulseTest::pactl({ QStringLiteral("set-default-source"),
                       PulseTest::sinkName + QStringLiteral(".monitor") });
}

// Two instance() calls give the same pointer, and the context reached READY. The server then lists
// exactly one client from this process under the engine's application name.
void TestQPulseAudioEngine::connectsOnceAsVelloraMorvane()
{
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    QVERIFY(engine);
    QCOMPARE(QPulseAudioEngine::instance(), engine);
    QVERIFY(engine->mainLoop());
    QVERIFY(engine->ensureConnected());
    QVERIFY(engine->context());

    pa_threaded_mainloop_lock(engine->mainLoop());
    const pa_context_state_t state = pa_context_get_state(engine->context());
    pa_threaded_mainloop_unlock(engine->mainLoop());
    QCOMPARE(state, PA_CONTEXT_READY);

    const QStringList clients =
            PulseTest::listBlocks(QStringLiteral("clients"),
                                  { QStringLiteral("application.name = \"Vellora Morvane\""),
                                    PulseTest::ownProcessNeedle() });
    QCOMPARE(clients.size(), 1);
}

void TestQPulseAudioEngine::racingFirstCallsShareOneEngine()
{
    // In a fresh process, so that the calls really are the first ones: every
    // thread gets the one published engine, and the engines of the losers
    // disconnect and go without leaking.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("pulseprobe")), { QStringLiteral("race") });
    const QString output = QString::fromUtf8(result.standardOutput);
    QVERIFY2(result.exitedWith(0), qPrintable(output + QString::fromUtf8(result.standardError)));
    const QString both = output + QString::fromUtf8(result.standardError);
    // engines=1 means all eight threads got the same pointer. context=1 means the published engine
    // connected, and clients=1 means the server kept only one client of the helper.
    QVERIFY2(output.contains(QLatin1String("engines=1\n")), qPrintable(both));
    QVERIFY2(output.contains(QLatin1String("context=1\n")), qPrintable(both));
    QVERIFY2(output.contains(QLatin1String("clients=1\n")), qPrintable(both));
}

void TestQPulseAudioEngine::refusedConnectionIsTriedAgain_data()
{
    // What the server's address leads to when the engine first connects; a
    // moment later it leads to the real server. What needs the connection
    // first: the server's lists, or a play, which waits for the retries
    // rather than failing on a refusal of its own.
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("playFirst");
    QTest::newRow("busy server") << true << false;
    QTest::newRow("server not there yet") << false << false;
    QTest::newRow("busy server, a play first") << true << true;
    QTest::newRow("server not there yet, a play first") << false << true;
}

// The helper connects through an address in a temporary folder. That address is either a symlink
// to a BusyServer whose queue is full, or nothing at all, until the test turns it to the real
// server.
void TestQPulseAudioEngine::refusedConnectionIsTriedAgain()
{
    QFETCH(bool, busy);
    QFETCH(bool, playFirst);

    const QString realServer = qEnvironmentVariable("PULSE_SERVER");
    // The real server must be a unix socket path, since the swap makes a symlink to it.
    QVERIFY(realServer.startsWith(QLatin1String("unix:")));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString address = folder.filePath(QStringLiteral("native"));

    std::unique_ptr<BusyServer> busyServer;
    if (busy) {
        const QString busyPath = folder.filePath(QStringLiteral("busy"));
        busyServer = std::make_unique<BusyServer>(busyPath);
        // The busy rows need every connect refused at once, so they stop if the queue could not be
        // filled.
        QVERIFY(busyServer->isFull());
        QVERIFY(QFile::link(busyPath, address));
    }
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + address);
    probe.setProcessEnvironment(environment);
    probe.start(VelloraTest::helperProgram(QStringLiteral("pulseprobe")),
                playFirst ? QStringList{ QStringLiteral("play") } : QStringList());
    QByteArray output;
    // Reads until the helper says it is about to ask for the engine; each wait lasts up to 30 s.
    while (!output.contains("asking=1\n") && probe.waitForReadyRead(30000))
        output += probe.readAllStandardOutput();
    QVERIFY2(output.contains("asking=1\n"), output.constData());

    // A moment after the engine's first attempt, the address turns to the
    // real server, as a rename so that no attempt finds it half made.
    QThread::msleep(50);
    const QString next = folder.filePath(QStringLiteral("next"));
    // The link is first made under another name. mid(5) strips "unix:" from the address, leaving
    // the socket path.
    QVERIFY(QFile::link(realServer.mid(5), next));
    QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(address).constData()),
             0);

    QVERIFY(probe.waitForFinished(30000));
    output += probe.readAllStandardOutput();
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(output + errors));
    // The context and a started output are both required, whether the lists or the play needed the
    // connection first.
    QVERIFY2(output.contains("context=1\n"), qPrintable(output + errors));
    QVERIFY2(output.contains("start=3 error=0\n"), qPrintable(output + errors));
    // Refusals on the way are not reported: the engine did connect.
    QVERIFY2(!errors.contains(QLatin1String("pulseaudio context"))
                     && !errors.contains(QLatin1String("Connection failure")),
             qPrintable(errors));
}

void TestQPulseAudioEngine::sinksHaveTheDefaultFirst()
{
    // The server lists nullsink, lonesink, vellora_second, vellora_third; the
    // default moves to the front and the rest keep their order.
    const QList<QByteArray> expected = { "vellora_second", "nullsink", "lonesink",
                                         "vellora_third" };
    QCOMPARE(QPulseAudioEngine::instance()->deviceList(QAudio::AudioOutput), expected);
}

// Sources come in the sinks' order, each sink's monitor in its sink's place, with the default
// source vellora_third.monitor moved to the front.
void TestQPulseAudioEngine::sourcesHaveTheDefaultFirst()
{
    const QList<QByteArray> expected = { "vellora_third.monitor", "nullsink.monitor",
                                         "lonesink.monitor", "vellora_second.monitor" };
    QCOMPARE(QPulseAudioEngine::instance()->deviceList(QAudio::AudioInput), expected);
}

// Each device's preferred format is its sink's rate, channels and sample format, and each monitor
// has the same format as its sink. For example, float32le comes out as 32-bit float little-endian
// and s24be as 24-bit signed big-endian.
void TestQPulseAudioEngine::preferredFormatsOfEveryDevice_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QAudioFormat>("expected");

    const QAudioFormat s16 =
            makeFormat(44100, 2, 16, QAudioFormat::LittleEndian, QAudioFormat::SignedInt, pcm);
    const QAudioFormat float32 =
            makeFormat(48000, 1, 32, QAudioFormat::LittleEndian, QAudioFormat::Float, pcm);
    const QAudioFormat s24 =
            makeFormat(22050, 6, 24, QAudioFormat::BigEndian, QAudioFormat::SignedInt, pcm);
    QTest::newRow("nullsink") << QByteArray("nullsink") << s16;
    QTest::newRow("nullsink.monitor") << QByteArray("nullsink.monitor") << s16;
    QTest::newRow("lonesink") << QByteArray("lonesink") << s16;
    QTest::newRow("vellora_second") << QByteArray("vellora_second") << float32;
    QTest::newRow("vellora_second.monitor") << QByteArray("vellora_second.monitor") << float32;
    QTest::newRow("vellora_third") << QByteArray("vellora_third") << s24;
}

void TestQPulseAudioEngine::preferredFormatsOfEveryDevice()
{
    QFETCH(QByteArray, device);
    QFETCH(QAudioFormat, expected);
    QCOMPARE(QPulseAudioEngine::instance()->preferredFormat(device), expected);
}

// An unknown name and an empty name both give a default QAudioFormat.
void TestQPulseAudioEngine::preferredFormatOfUnknownDevice()
{
    QCOMPARE(QPulseAudioEngine::instance()->preferredFormat("no_such_sink"), QAudioFormat());
    QCOMPARE(QPulseAudioEngine::instance()->preferredFormat(QByteArray()), QAudioFormat());
}

// The lists are the server's as the connection found it; a new connection
// lists the server again, and what it hears replaces what there was.
void TestQPulseAudioEngine::newConnectionListsTheServerAgain()
{
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    QVERIFY(engine->ensureConnected());
    const QString module =
            loadNullSink({ QStringLiteral("sink_name=vellora_fourth"), QStringLiteral("rate=32000"),
                           QStringLiteral("channels=1") });
    QVERIFY(!module.isEmpty());
    // The guard unloads the sink even when a check fails and the test returns early.
    const auto unload = qScopeGuard([module] {
        PulseTest::pactl({ QStringLiteral("unload-module"), module });
    });
    // A sink loaded after the engine connected is neither listed nor given a format.
    QVERIFY(!engine->deviceList(QAudio::AudioOutput).contains("vellora_fourth"));
    QCOMPARE(engine->preferredFormat("vellora_fourth"), QAudioFormat());

    QVERIFY(dropAndAwaitNewConnection(engine));
    const QList<QByteArray> sinks = { "vellora_second", "nullsink", "lonesink", "vellora_third",
                                      "vellora_fourth" };
    // The new connection's lists come in over time, hence a compare that retries for up to 20 s.
    // The sources are read only once the sinks match.
    QTRY_COMPARE_WITH_TIMEOUT(engine->deviceList(QAudio::AudioOutput), sinks, 20000);
    const QList<QByteArray> sources = { "vellora_third.monitor", "nullsink.monitor",
                                        "lonesink.monitor", "vellora_second.monitor",
                                        "vellora_fourth.monitor" };
    QCOMPARE(engine->deviceList(QAudio::AudioInput), sources);
    const QAudioFormat mono =
            makeFormat(32000, 1, 16, QAudioFormat::LittleEndian, QAudioFormat::SignedInt, pcm);
    // The sink was loaded without a format, and its format comes out as 16-bit signed
    // little-endian.
    QCOMPARE(engine->preferredFormat("vellora_fourth"), mono);
    QCOMPARE(engine->preferredFormat("vellora_fourth.monitor"), mono);
}

// Each refresh asks again and replaces what it asked for: a sink that came
// is in the list once, one that went is gone, and a new default goes first.
void TestQPulseAudioEngine::refreshReplacesTheLists()
{
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    const QList<QByteArray> sinks = { "vellora_second", "nullsink", "lonesink", "vellora_third" };
    engine->refreshServerInfo();
    // Refreshing the sinks twice must not list any sink twice.
    engine->refreshSinks();
    engine->refreshSinks();
    QCOMPARE(engine->deviceList(QAudio::AudioOutput), sinks);

    const QString module = loadNullSink(
            { QStringLiteral("sink_name=vellora_refreshed"), QStringLiteral("rate=44100"),
              QStringLiteral("channels=2"), QStringLiteral("format=s16le") });
    QVERIFY(!module.isEmpty());
    auto unload = qScopeGuard([module] {
        PulseTest::pactl({ QStringLiteral("unload-module"), module });
    });
    engine->refreshSinks();
    QCOMPARE(engine->deviceList(QAudio::AudioOutput),
             sinks + QList<QByteArray>{ "vellora_refreshed" });
    const QAudioFormat s16 =
            makeFormat(44100, 2, 16, QAudioFormat::LittleEndian, QAudioFormat::SignedInt, pcm);
    QCOMPARE(engine->preferredFormat("vellora_refreshed"), s16);
    // The sources were not asked for.
    QVERIFY(!engine->deviceList(QAudio::AudioInput).contains("vellora_refreshed.monitor"));
    // The guard is dismissed and the sink is unloaded here instead, so that its removal can be
    // checked.
    unload.dismiss();
    PulseTest::pactl({ QStringLiteral("unload-module"), module });
    engine->refreshSinks();
    QCOMPARE(engine->deviceList(QAudio::AudioOutput), sinks);
    QCOMPARE(engine->preferredFormat("vellora_refreshed"), QAudioFormat());

    PulseTest::pactl({ QStringLiteral("set-default-sink"), QStringLiteral("vellora_third") });
    // The guard puts vellora_second back as the default and refreshes, so later tests see it first
    // again.
    const auto restore = qScopeGuard([engine] {
        PulseTest::pactl({ QStringLiteral("set-default-sink"), QStringLiteral("vellora_second") });
        engine->refreshServerInfo();
        engine->refreshSinks();
    });
    // refreshServerInfo alone moves the new default to the front of the sink list.
    engine->refreshServerInfo();
    const QList<QByteArray> thirdFirst = { "vellora_third", "vellora_second", "nullsink",
                                           "lonesink" };
    QCOMPARE(engine->deviceList(QAudio::AudioOutput), thirdFirst);
}

// The engine holds no sink of its own accord: the backend's output asks it
// to, for the player. Asked, it holds the default sink with a corked stream,
// and again on each new connection, until it is asked no longer.
void TestQPulseAudioEngine::idleSinkIsHeldOnlyWhenAsked()
{
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    QVERIFY(engine->ensureConnected());
    QVERIFY(standbys().isEmpty());
    // A stream that a new connection opens as it is made reaches the server
    // before a question asked on it after that: the refresh's answer.
    QVERIFY(dropAndAwaitNewConnection(engine));
    engine->refreshServerInfo();
    // There is still no standby after reconnecting: a new connection alone holds nothing.
    QVERIFY(standbys().isEmpty());

    // The guard lets the sink go even if a check below fails.
    const auto letGo = qScopeGuard([engine] { engine->setIdleSinkHeld(false); });
    const QString defaultSink = PulseTest::sinkIndex(QStringLiteral("vellora_second"));
    QVERIFY(!defaultSink.isEmpty());
    engine->setIdleSinkHeld(true);
    // Holding the sink shows as one corked stream on the default sink, matched by its index.
    QTRY_COMPARE_WITH_TIMEOUT(standbys().size(), 1, 5000);
    QCOMPARE(PulseTest::field(standbys().first(), QStringLiteral("Corked")), QStringLiteral("yes"));
    QCOMPARE(PulseTest::field(standbys().first(), QStringLiteral("Sink")), defaultSink);

    // After a new connection the hold is made again, by the new client and on the same sink.
    QVERIFY(dropAndAwaitNewConnection(engine));
    QTRY_COMPARE_WITH_TIMEOUT(standbys().size(), 1, 5000);
    QCOMPARE(PulseTest::field(standbys().first(), QStringLiteral("Client")), ownClient());
    QCOMPARE(PulseTest::field(standbys().first(), QStringLiteral("Sink")), defaultSink);

    engine->setIdleSinkHeld(false);
    QTRY_VERIFY_WITH_TIMEOUT(standbys().isEmpty(), 5000);
}

// In these rows the sample type matters only at 32 bits. 8 bits gives U8, 16 and 24 bits give
// signed samples in the given byte order, and 32 bits gives float only for Float. 20 bits and an
// unset format give INVALID.
void TestQPulseAudioEngine::formatToSampleSpec_data()
{
    QTest::addColumn<QAudioFormat>("format");
    QTest::addColumn<int>("sampleFormat");

    const auto LE = QAudioFormat::LittleEndian;
    const auto BE = QAudioFormat::BigEndian;
    QTest::newRow("8-bit signed is unsigned")
            << makeFormat(8000, 1, 8, LE, QAudioFormat::SignedInt) << int(PA_SAMPLE_U8);
    QTest::newRow("8-bit float is unsigned")
            << makeFormat(8000, 1, 8, BE, QAudioFormat::Float) << int(PA_SAMPLE_U8);
    QTest::newRow("16 LE") << makeFormat(44100, 2, 16, LE, QAudioFormat::SignedInt)
                           << int(PA_SAMPLE_S16LE);
    QTest::newRow("16 unsigned BE is signed")
            << makeFormat(44100, 2, 16, BE, QAudioFormat::UnSignedInt) << int(PA_SAMPLE_S16BE);
    QTest::newRow("24 LE") << makeFormat(48000, 2, 24, LE, QAudioFormat::Float)
                           << int(PA_SAMPLE_S24LE);
    QTest::newRow("24 BE") << makeFormat(48000, 2, 24, BE, QAudioFormat::UnSignedInt)
                           << int(PA_SAMPLE_S24BE);
    QTest::newRow("32 float LE") << makeFormat(48000, 2, 32, LE, QAudioFormat::Float)
                                 << int(PA_SAMPLE_FLOAT32LE);
    QTest::newRow("32 signed LE") << makeFormat(48000, 2, 32, LE, QAudioFormat::SignedInt)
                                  << int(PA_SAMPLE_S32LE);
    QTest::newRow("32 unknown LE")
            << makeFormat(48000, 2, 32, LE, QAudioFormat::Unknown) << int(PA_SAMPLE_S32LE);
    QTest::newRow("32 float BE") << makeFormat(48000, 2, 32, BE, QAudioFormat::Float)
                                 << int(PA_SAMPLE_FLOAT32BE);
    QTest::newRow("32 unsigned BE")
            << makeFormat(48000, 2, 32, BE, QAudioFormat::UnSignedInt) << int(PA_SAMPLE_S32BE);
    QTest::newRow("20 bits") << makeFormat(44100, 2, 20, LE, QAudioFormat::SignedInt)
                             << int(PA_SAMPLE_INVALID);
    QTest::newRow("unset") << QAudioFormat() << int(PA_SAMPLE_INVALID);
}

void TestQPulseAudioEngine::formatToSampleSpec()
{
    QFETCH(QAudioFormat, format);
    QFETCH(int, sampleFormat);
    // The leading :: calls the free conversion function rather than this test slot of the same
    // name.
    const pa_sample_spec sampleSpec = ::formatToSampleSpec(format);
    QCOMPARE(int(sampleSpec.format), sampleFormat);
    QCOMPARE(int(sampleSpec.rate), format.frequency());
    // The rate and channels are copied whatever the format. The channels are compared masked to a
    // byte, because pa_sample_spec holds them in a uint8_t.
    QCOMPARE(int(sampleSpec.channels), format.channels() & 0xff);
}

// Every row converts at 8000 Hz mono. A-law and mu-law give a PCM format with only rate and
// channels set, both 24-in-32 formats give 24-bit samples, and INVALID gives a sample size of 0.
void TestQPulseAudioEngine::sampleSpecToFormat_data()
{
    QTest::addColumn<int>("sampleFormat");
    QTest::addColumn<QAudioFormat>("expected");

    const auto LE = QAudioFormat::LittleEndian;
    const auto BE = QAudioFormat::BigEndian;
    QAudioFormat unsetPcm;
    unsetPcm.setFrequency(8000);
    unsetPcm.setChannels(1);
    unsetPcm.setCodec(pcm);

    QTest::newRow("U8") << int(PA_SAMPLE_U8)
                        << makeFormat(8000, 1, 8, LE, QAudioFormat::UnSignedInt, pcm);
    QTest::newRow("A-law") << int(PA_SAMPLE_ALAW) << unsetPcm;
    QTest::newRow("mu-law") << int(PA_SAMPLE_ULAW) << unsetPcm;
    QTest::newRow("S16LE") << int(PA_SAMPLE_S16LE)
                           << makeFormat(8000, 1, 16, LE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("S16BE") << int(PA_SAMPLE_S16BE)
                           << makeFormat(8000, 1, 16, BE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("FLOAT32LE") << int(PA_SAMPLE_FLOAT32LE)
                               << makeFormat(8000, 1, 32, LE, QAudioFormat::Float, pcm);
    QTest::newRow("FLOAT32BE") << int(PA_SAMPLE_FLOAT32BE)
                               << makeFormat(8000, 1, 32, BE, QAudioFormat::Float, pcm);
    QTest::newRow("S32LE") << int(PA_SAMPLE_S32LE)
                           << makeFormat(8000, 1, 32, LE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("S32BE") << int(PA_SAMPLE_S32BE)
                           << makeFormat(8000, 1, 32, BE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("S24LE") << int(PA_SAMPLE_S24LE)
                           << makeFormat(8000, 1, 24, LE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("S24_32LE") << int(PA_SAMPLE_S24_32LE)
                              << makeFormat(8000, 1, 24, LE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("S24BE") << int(PA_SAMPLE_S24BE)
                           << makeFormat(8000, 1, 24, BE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("S24_32BE") << int(PA_SAMPLE_S24_32BE)
                              << makeFormat(8000, 1, 24, BE, QAudioFormat::SignedInt, pcm);
    QTest::newRow("invalid") << int(PA_SAMPLE_INVALID)
                             << makeFormat(8000, 1, 0, LE, QAudioFormat::Unknown, pcm);
}

void TestQPulseAudioEngine::sampleSpecToFormat()
{
    QFETCH(int, sampleFormat);
    QFETCH(QAudioFormat, expected);
    QCOMPARE(::sampleSpecToFormat(pa_sample_format_t(sampleFormat), 8000, 1), expected);
}

void TestQPulseAudioEngine::serverThatIsNotThere_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("mainLoopRemains");

    // Refused while the connect call runs. The main loop stays, to look for
    // the server again.
    QTest::newRow("missing socket")
            << QStringLiteral("unix:/nonexistent-vellora-folder/native")
            << QStringLiteral("Unable to create a connection to the pulseaudio context") << true;
    // Refused later, on the main loop: the loop keeps running without context.
    QTest::newRow("closed port") << QStringLiteral("tcp:127.0.0.1:1")
                                 << QStringLiteral("\"Connection failure: Connection refused\"")
                                 << true;
}

// The helper runs with PULSE_SERVER leading nowhere, for up to 60 s. Its stderr must hold the
// row's message, and every value it prints must be the empty one: no context, no devices, a
// preferred sample size of -1, and an output whose start fails.
void TestQPulseAudioEngine::serverThatIsNotThere()
{
    QFETCH(QString, server);
    QFETCH(QString, message);
    QFETCH(bool, mainLoopRemains);

    const VelloraTest::ProcessResult result =
            VelloraTest::runProgram(VelloraTest::helperProgram(QStringLiteral("pulseprobe")), {},
                                    { QStringLiteral("PULSE_SERVER=") + server }, 60000);
    const QString output = QString::fromUtf8(result.standardOutput);
    const QString errors = QString::fromUtf8(result.standardError);
    QVERIFY2(result.exitedWith(0), qPrintable(output + errors));

    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(output.contains(QStringLiteral("mainLoop=%1\n").arg(mainLoopRemains ? 1 : 0)));
    QVERIFY(output.contains(QLatin1String("context=0\n")));
    QVERIFY(output.contains(QLatin1String("sinks=0\n")));
    QVERIFY(output.contains(QLatin1String("sources=0\n")));
    QVERIFY(output.contains(QLatin1String("preferred=-1\n")));
    // An output on such an engine fails cleanly and takes nothing.
    QVERIFY2(output.contains(QLatin1String("start=2 error=1\n")), qPrintable(output));
    QVERIFY(output.contains(QLatin1String("bytesFree=0\n")));
    QVERIFY(output.contains(QLatin1String("write=0\n")));
    QVERIFY(output.contains(QLatin1String("processed=0\n")));
    QVERIFY(output.contains(QLatin1String("afterSuspendResume=2\n")));
    QVERIFY(output.contains(QLatin1String("stopped=2\n")));
}

void TestQPulseAudioEngine::makingTheEngineDoesNotWaitForTheServer()
{
    // Nobody answers at the address: the engine's first attempt cannot end
    // before the test lets it go, so an engine made meanwhile did not wait
    // for its connection, nor for any pause between attempts.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    PulseTest::SilentServer server(folder.filePath(QStringLiteral("native")));
    QVERIFY(server.isListening());
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), server.address());
    probe.setProcessEnvironment(environment);
    probe.start(VelloraTest::helperProgram(QStringLiteral("pulseprobe")),
                { QStringLiteral("made") });
    QByteArray output;
    while (!output.contains("made=1\n") && probe.waitForReadyRead(20000))
        output += probe.readAllStandardOutput();
    QVERIFY2(output.contains("made=1\n"), output.constData());

    // The attempt waits for the server's answer, and the lists for the
    // attempt.
    QCOMPARE(server.takeWaitingClients(), 1);
    // The helper's one connection is still held open by the server; none has been dropped yet.
    QCOMPARE(server.clientsGone(), 0);
    output += probe.readAllStandardOutput();
    QVERIFY2(!output.contains("sinks="), output.constData());

    // The server goes: the first connection ends without one, and says why.
    server.close();
    QVERIFY(probe.waitForFinished(30000));
    output += probe.readAllStandardOutput();
    const QString errors = QString::fromUtf8(probe.readAllStandardError());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(output + errors));
    QVERIFY2(output.contains("sinks=0\n"), output.constData());
    QVERIFY2(output.contains("context=0\n"), output.constData());
    // This failure is reported on stderr, unlike the refusals that refusedConnectionIsTriedAgain
    // retries without a word.
    QVERIFY2(errors.contains(QLatin1String("Connection failure: ")), qPrintable(errors));
}

VELLORA_TEST_MAIN(TestQPulseAudioEngine)
#include "tst_qpulseaudioengine.moc"
