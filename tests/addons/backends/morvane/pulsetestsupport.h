#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <sys/prctl.h>

// What the PulseAudio tests share: the private server's command-line tools,
// recordings of what the null sink played, test tones and a log of the
// messages that PulseAudio's own thread writes.
namespace PulseTest {

// The test server's default sink, kept running at a short latency by a
// silent stream of its own.
inline const QString sinkName = QStringLiteral("nullsink");
// The test server's sink with nothing on it: its latency follows the streams
// the test plays, as on a desktop where the player is the only one playing.
inline const QString loneSinkName = QStringLiteral("lonesink");

inline QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool serverIsRunning()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER")
            && pactl({ QStringLiteral("info") }).contains(QLatin1String("Server Name"));
}

// The index of the sink of that name, as its inputs give it ("Sink: 3"),
// or an empty string when the server has no such sink.
inline QString sinkIndex(const QString &name)
{
    const QString sinks =
            pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks") });
    for (const QString &line : sinks.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char('\t'), 1, 1) == name)
            return line.section(QLatin1Char('\t'), 0, 0);
    }
    return QString();
}

// The property line of the engine's corked stream that holds an idle sink
// (QPulseAudioEngine::standbyProperty).
inline QString standbyNeedle()
{
    return QStringLiteral("vellora.standby = \"1\"");
}

// The blocks of `pactl list <what>` ("sink-inputs", "clients", ...), one per
// object, whose text contains every one of `needles`. The engine's corked
// stream that holds an idle sink plays nothing and is left out, unless a
// needle asks for it.
inline QStringList listBlocks(const QString &what, const QStringList &needles)
{
    const QString all = pactl({ QStringLiteral("list"), what });
    const QStringList blocks =
            all.split(QRegularExpression(QStringLiteral("\n(?=\\S)")), Qt::SkipEmptyParts);
    const bool standby = needles.contains(standbyNeedle());
    QStringList result;
    for (const QString &block : blocks) {
        bool matches = standby || !block.contains(standbyNeedle());
        for (const QString &needle : needles)
            matches = matches && block.contains(needle);
        if (matches)
            result.append(block);
    }
    return result;
}

inline QString ownProcessNeedle()
{
    return QStringLiteral("application.process.id = \"%1\"")
            .arg(QCoreApplication::applicationPid());
}

// The sink inputs that this test process has open.
inline QStringList ownSinkInputs()
{
    return listBlocks(QStringLiteral("sink-inputs"), { ownProcessNeedle() });
}

// One property of a `pactl list` block, unquoted; a null string when absent.
inline QString property(const QString &block, const QString &key)
{
    const QRegularExpression pattern(
            QStringLiteral("^\\s*%1 = \"(.*)\"$").arg(QRegularExpression::escape(key)),
            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(block);
    return match.hasMatch() ? match.captured(1) : QString();
}

// A field such as "Corked" or "Volume" of a `pactl list` block.
inline QString field(const QString &block, const QString &name)
{
    const QRegularExpression pattern(
            QStringLiteral("^\\s*%1: (.*)$").arg(QRegularExpression::escape(name)),
            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(block);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// The raw volume values of every channel of a "Volume:" field.
inline QList<int> rawVolumes(const QString &volumeField)
{
    QList<int> values;
    const QRegularExpression pattern(QStringLiteral(":\\s*(\\d+) /"));
    auto it = pattern.globalMatch(volumeField);
    while (it.hasNext())
        values.append(it.next().captured(1).toInt());
    return values;
}

// 16-bit signed little-endian stereo at 44100 Hz: a sine of 440 Hz whose peak
// is `amplitude` of full scale.
inline QByteArray tone(int milliseconds, double amplitude = 0.5)
{
    const int frames = 44100 * milliseconds / 1000;
    QByteArray pcm(qsizetype(frames) * 4, Qt::Uninitialized);
    auto *samples = reinterpret_cast<uchar *>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const double value = amplitude * 32768.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0);
        const qint16 sample = qint16(qBound(-32768.0, std::round(value), 32767.0));
        qToLittleEndian(sample, samples + qsizetype(4) * i);
        qToLittleEndian(sample, samples + qsizetype(4) * i + 2);
    }
    return pcm;
}

// Writes all of `pcm` to a push device, waiting for the server to make room;
// false when it did not take everything within `timeoutMs`.
inline bool pushAll(QIODevice *device, const QByteArray &pcm, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    qint64 written = 0;
    while (written < pcm.size()) {
        const qint64 chunk = device->write(pcm.constData() + written, pcm.size() - written);
        if (chunk > 0)
            written += chunk;
        else if (timer.elapsed() > timeoutMs)
            return false;
        else
            QTest::qWait(5);
    }
    return true;
}

// A recording of a sink's monitor (the null sink's unless told), made with
// parec. A recorder asks the sink for its latency too, and the sink runs at
// the shortest any of its streams and recorders asks for: but for the
// kept-alive sink, which runs at a short latency anyway, the recording asks
// for the longest the sink has unless told otherwise, which leaves the sink
// to the streams the test plays, as on a desktop where the player plays
// alone. Audio then reaches the file in pieces of up to two seconds, and what
// a sink took back when it rewound is not in it.
class MonitorRecording
{
public:
    // The recorder's longest latency: the recording holds what the sink
    // played after its rewinds, as a listener hears it.
    static constexpr int heardLatencyMs = 2000;

    explicit MonitorRecording(const QString &path, const QString &sink = sinkName,
                              int latencyMs = 0)
        : path_(path),
          sink_(sink),
          latencyMs_(latencyMs > 0 ? latencyMs : (sink == sinkName ? 20 : heardLatencyMs))
    {
    }
    ~MonitorRecording() { stop(); }

    // Starts parec and returns once audio reaches the file.
    bool start()
    {
        process_.start(QStringLiteral("parec"),
                       { QStringLiteral("-d"), sink_ + QStringLiteral(".monitor"),
                         QStringLiteral("--latency-msec=%1").arg(latencyMs_),
                         QStringLiteral("--file-format=wav"), path_ });
        if (!process_.waitForStarted(10000))
            return false;
        return waitForMore(8820);
    }

    // Waits until the file has grown by at least `bytes` of audio.
    bool waitForMore(qint64 bytes, int timeoutMs = 30000)
    {
        const qint64 target = QFileInfo(path_).size() + bytes;
        QElapsedTimer timer;
        timer.start();
        while (QFileInfo(path_).size() < target) {
            if (timer.elapsed() > timeoutMs || process_.state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // SIGINT lets parec finish the WAV header.
    bool stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitStatus() == QProcess::NormalExit;
        ::kill(pid_t(process_.processId()), SIGINT);
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
            return false;
        }
        return true;
    }

    // The peak of the recording as a fraction of full scale; -1 on failure.
    double maxAmplitude() const
    {
        QProcess sox;
        sox.start(QStringLiteral("sox"), { path_, QStringLiteral("-n"), QStringLiteral("stat") });
        if (!sox.waitForFinished(20000))
            return -1;
        const QString report = QString::fromUtf8(sox.readAllStandardError());
        const QRegularExpression pattern(QStringLiteral("Maximum amplitude:\\s*(-?[0-9.]+)"));
        const QRegularExpressionMatch match = pattern.match(report);
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    }

private:
    QString path_;
    QString sink_;
    int latencyMs_;
    QProcess process_;
};

// When a recording's file grew, by `clock`, while the object lives and the
// event loop runs. parec writes a piece as soon as the server hands it on,
// and the server hands on what the sink has mixed: a recorded frame was
// mixed no later than the time it was seen in the file, and the sink mixes
// its frames in real time, so the earliest (time seen - frames / rate) over
// the pieces tells when the recording's frame 0 was mixed, late by no more
// than the quickest hand-over. A sink at a long latency hands on the first
// block of what it mixes far ahead at once: pieces from such a stretch would
// tell too early a time, and the frames counted can be kept to a stretch
// where the sink ran at a short latency.
class RecordingArrivals
{
public:
    RecordingArrivals(const QString &path, const QElapsedTimer &clock) : path_(path), clock_(clock)
    {
        poll_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            const qint64 size = QFileInfo(path_).size();
            if (size > 0 && (arrivals_.isEmpty() || arrivals_.last().second != size))
                arrivals_.append({ clock_.elapsed(), size });
        });
        poll_.start(2);
    }

    void stop() { poll_.stop(); }

    // The clock's time when the recording's frame 0 was mixed, by the pieces
    // that brought it past frame `from` and up to frame `to`; none when none
    // came.
    std::optional<qint64> frameZeroMs(qint64 from = 0,
                                      qint64 to = std::numeric_limits<qint64>::max()) const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 data = file.read(4096).indexOf("data");
        if (data < 0)
            return std::nullopt;
        const qint64 header = data + 8;
        std::optional<qint64> earliest;
        for (const auto &[ms, size] : arrivals_) {
            const qint64 frames = (size - header) / 4;
            if (frames > from && frames <= to) {
                const qint64 zero = ms - frames * 1000 / 44100;
                earliest = earliest ? qMin(*earliest, zero) : zero;
            }
        }
        return earliest;
    }

private:
    QString path_;
    const QElapsedTimer &clock_;
    QTimer poll_;
    QList<QPair<qint64, qint64>> arrivals_; // ms, bytes of the file
};

// Another program's silent stream on a sink, for as long as the object lives:
// the sink then runs at that stream's short latency, and goes on running
// while the player's stream runs dry.
class StreamBeside
{
public:
    explicit StreamBeside(const QString &sink)
    {
        process_.setStandardInputFile(QStringLiteral("/dev/zero"));
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("pacat"),
                       { QStringLiteral("--playback"), QStringLiteral("--raw"),
                         QStringLiteral("--latency-msec=20"), QStringLiteral("--device=") + sink });
        process_.waitForStarted(10000);
    }
    ~StreamBeside()
    {
        process_.kill();
        process_.waitForFinished();
    }
    StreamBeside(const StreamBeside &) = delete;
    StreamBeside &operator=(const StreamBeside &) = delete;

    // Running, and its stream on the sink.
    bool isPlaying() const
    {
        if (process_.state() != QProcess::Running)
            return false;
        const QString pid =
                QStringLiteral("application.process.id = \"%1\"").arg(process_.processId());
        QElapsedTimer waited;
        waited.start();
        while (listBlocks(QStringLiteral("sink-inputs"), { pid }).isEmpty()) {
            if (waited.elapsed() > 20000)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

private:
    QProcess process_;
};

// The latency the server gave a sink, from `pactl list sinks` ("Latency: ...
// usec, configured N usec"); -1 when the sink is not listed.
inline qint64 configuredLatencyUs(const QString &sink)
{
    const QStringList blocks = listBlocks(QStringLiteral("sinks"),
                                          { QStringLiteral("Name: ") + sink + QLatin1Char('\n') });
    if (blocks.size() != 1)
        return -1;
    const QRegularExpression pattern(QStringLiteral("configured (\\d+) usec"));
    const QRegularExpressionMatch match = pattern.match(blocks.first());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A sink that rewinds mixes silence for a stream that has nothing queued
// (at the start, after a flush, after a run-out). When the audio comes it
// takes that silence back and mixes the audio in from its first frame, which
// is what a listener hears; but its monitor has handed the silence on, and
// no rewind takes that back: the recording keeps the silence and misses as
// much of the audio's head, up to what the sink had mixed ahead, its latency
// (the idle player holds a lone sink at 250 ms). Whether the head is heard
// is checked on the sink without rewinds, whose recording is what was
// played; on the sink that a silent stream keeps at a short latency the
// monitor misses no more than that latency. On a sink that rewinds, a head
// missing this much, and no more, is the monitor's, and is said each time.
constexpr qsizetype monitorHeadFrames = 13230; // 300 ms

// Where the sounding frames heard of a sink that rewinds start in written:
// the frames of written's head that its monitor missed (see
// monitorHeadFrames), said when not 0; -1 when heard does not start with
// written from one of its first monitorHeadFrames frames on.
inline qsizetype monitorMissedHead(const QByteArray &heard, const QByteArray &written,
                                   const char *what = "the start")
{
    const qsizetype probe = 256; // 64 frames
    if (heard.size() < probe)
        return -1;
    const qsizetype at = written.left((monitorHeadFrames + 64) * 4).indexOf(heard.left(probe));
    if (at < 0 || at % 4 != 0)
        return -1;
    if (at > 0)
        qInfo("The monitor of a sink that rewinds misses the first %lld frames of %s",
              static_cast<long long>(at / 4), what);
    return at / 4;
}

// How many bytes of heard, recorded from the monitor of a sink that rewinds,
// are written in order from its first frame on, where after each of up to
// `runOuts` run-outs the monitor may have missed the head of what followed
// (see monitorHeadFrames), said each time; heard's first frame must be
// written's. The stream stays exact where nothing ran dry.
inline qsizetype monitorFollows(const QByteArray &heard, const QByteArray &written, int runOuts)
{
    const qsizetype probe = 256; // 64 frames
    qsizetype at = 0; // in heard
    qsizetype from = 0; // in written
    while (at < heard.size() && from < written.size()) {
        if (heard.at(at) == written.at(from)) {
            ++at;
            ++from;
            continue;
        }
        at -= at % 4;
        from -= from % 4;
        const qsizetype found = runOuts > 0
                ? written.mid(from, (monitorHeadFrames + 64) * 4).indexOf(heard.mid(at, probe))
                : -1;
        if (at == 0 || heard.size() - at < probe || found <= 0 || found % 4 != 0)
            break;
        qInfo("The monitor of a sink that rewinds misses %lld frames after frame %lld, where "
              "the stream ran dry",
              static_cast<long long>(found / 4), static_cast<long long>(from / 4));
        from += found;
        --runOuts;
    }
    return at - at % 4;
}

// Records every message while it exists, from any thread, and hands each on to
// the handler that was installed before.
class MessageLog
{
public:
    MessageLog()
    {
        QMutexLocker locker(&mutex());
        current() = this;
        previous_ = qInstallMessageHandler(handler);
    }
    ~MessageLog()
    {
        QMutexLocker locker(&mutex());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }

    int count(QtMsgType type, const QString &text) const
    {
        QMutexLocker locker(&mutex());
        int found = 0;
        for (const auto &message : messages_)
            found += message.first == type && message.second == text ? 1 : 0;
        return found;
    }

    // Messages of the type that start with `prefix`.
    QStringList startingWith(QtMsgType type, const QString &prefix) const
    {
        QMutexLocker locker(&mutex());
        QStringList found;
        for (const auto &message : messages_) {
            if (message.first == type && message.second.startsWith(prefix))
                found.append(message.second);
        }
        return found;
    }

private:
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static MessageLog *&current()
    {
        static MessageLog *log = nullptr;
        return log;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QMutexLocker locker(&mutex());
        MessageLog *log = current();
        if (!log)
            return;
        log->messages_.append({ type, text });
        if (log->previous_)
            log->previous_(type, context, text);
    }

    QtMessageHandler previous_ = nullptr;
    QList<QPair<QtMsgType, QString>> messages_;
};

// What an output reported, while the log existed, of running dry with audio
// still to come: each one a silence inside what it played, after which the
// late audio is heard whole. Running out at the end of the input is not
// among them.
inline QStringList ranDryReports(const MessageLog &log)
{
    return log.startingWith(QtInfoMsg, QStringLiteral("Stream ran dry with audio still to come"));
}

// The report of running dry after `frame` frames of what the stream was
// given, at 44100 Hz.
inline QString ranDryReport(qint64 frame)
{
    return QString::asprintf(
            "Stream ran dry with audio still to come, after frame %lld (%.3f s) of "
            "what it was given",
            static_cast<long long>(frame), double(frame) / 44100);
}

inline bool streamRanDry(const MessageLog &log)
{
    return !ranDryReports(log).isEmpty();
}

// The longest time the machine kept the player or the sound server from
// running while the watch lasted, by two measures; the longer counts:
// - a thread that asks to wake every 5 ms notes each wake-up that came late,
//   as when the whole process was stopped;
// - the kernel's count of the time each thread of this process and of the
//   sound server spent waiting for a processor (/proc/.../schedstat),
//   gained within any 100 ms: one thread kept waiting while the others ran,
//   as on a machine with two cores and more than two busy programs.
// A busy machine can keep the playback thread or the server's sink thread
// from running for longer than the stream holds; the stream then runs dry,
// and that is no fault of the player.
class StallWatch
{
public:
    StallWatch() : serverPid_(soundServerPid()), thread_([this] { watch(); }) { }
    ~StallWatch()
    {
        stop_.store(true);
        thread_.join();
    }
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    qint64 longestMs() const { return longestMs_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Sample
    {
        Clock::time_point at;
        qint64 waitedNs;
    };

    // The private server's pid, from the file it writes beside its socket;
    // 0 if there is none.
    static qint64 soundServerPid()
    {
        QFile file(qEnvironmentVariable("PULSE_RUNTIME_PATH") + QStringLiteral("/pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toLongLong();
    }

    // The nanoseconds a thread has spent runnable but not running; -1 if
    // the kernel does not tell, or the thread is gone.
    static qint64 waitedNs(const std::string &taskFolder)
    {
        std::FILE *file = std::fopen((taskFolder + "/schedstat").c_str(), "r");
        if (!file)
            return -1;
        unsigned long long running = 0, waiting = 0;
        const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
        std::fclose(file);
        return read == 2 ? qint64(waiting) : -1;
    }

    void note(qint64 ms)
    {
        qint64 longest = longestMs_.load();
        while (ms > longest && !longestMs_.compare_exchange_weak(longest, ms)) { }
    }

    void sampleThreads(const std::string &process, Clock::time_point now)
    {
        std::error_code error;
        for (const auto &task : std::filesystem::directory_iterator(process + "/task", error)) {
            const std::string folder = task.path().string();
            const qint64 waited = waitedNs(folder);
            if (waited < 0)
                continue;
            std::deque<Sample> &samples = samples_[folder];
            samples.push_back({ now, waited });
            // Keep the newest sample from 100 ms ago or before.
            while (samples.size() > 2 && samples.at(1).at <= now - std::chrono::milliseconds(100))
                samples.pop_front();
            note((waited - samples.front().waitedNs) / 1000000);
        }
    }

    void watch()
    {
        const std::string server = serverPid_ > 0 ? "/proc/" + std::to_string(serverPid_) : "";
        auto last = Clock::now();
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = Clock::now();
            note(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() - 5);
            last = now;
            sampleThreads("/proc/self", now);
            if (!server.empty())
                sampleThreads(server, now);
        }
    }

    const qint64 serverPid_;
    std::map<std::string, std::deque<Sample>> samples_; // by task folder; the watch's own
    std::atomic<bool> stop_{ false };
    std::atomic<qint64> longestMs_{ 0 };
    std::thread thread_;
};

// A null sink that never rewinds, loaded for one test and unloaded after it.
// Its monitor records exactly what was played. The test server's own sink
// takes back audio it has already mixed ahead (a rewind), for instance when
// a stream is corked; its monitor then repeats or skips up to a few hundred
// frames there.
class SinkWithoutRewinds
{
public:
    static inline const QString name = QStringLiteral("norewinds");

    SinkWithoutRewinds()
        : module_(PulseTest::pactl(
                          { QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                            QStringLiteral("sink_name=") + name, QStringLiteral("rate=44100"),
                            QStringLiteral("channels=2"), QStringLiteral("norewinds=1") })
                          .trimmed())
    {
    }
    ~SinkWithoutRewinds()
    {
        if (isLoaded())
            PulseTest::pactl({ QStringLiteral("unload-module"), module_ });
    }
    bool isLoaded() const { return !module_.isEmpty(); }

private:
    QString module_;
};

// A PulseAudio server of the test's own, on a socket in its own runtime folder
// below `folder`, with one null sink that never rewinds (SinkWithoutRewinds's
// name), its default: its monitor records exactly what a stream played. A
// process whose PULSE_SERVER names address() plays there. The test kills it
// as a crash would and starts it again on the same socket; it ends with the
// test at the latest, also when the test is killed.
class OwnServer
{
public:
    explicit OwnServer(const QString &folder) : runtime_(folder + QStringLiteral("/pulse")) { }
    ~OwnServer() { kill(); }
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

    QString address() const
    {
        return QStringLiteral("unix:") + runtime_ + QStringLiteral("/native");
    }

    // Starts the server and returns once it answers; false, with its output,
    // when it does not within `timeoutMs`.
    bool start(int timeoutMs = 30000)
    {
        if (!QDir().mkpath(runtime_ + QStringLiteral("/state"))
            || !QFile::setPermissions(runtime_,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            qWarning("Cannot make %s", qPrintable(runtime_));
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime_);
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), runtime_ + QStringLiteral("/state"));
        // On a session bus a server claims the bus name every server of the
        // user wants: beside another test's own server it would not start.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral("pulseaudio"),
                       { QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                         QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                         QStringLiteral("--enable-memfd=no"),
                         QStringLiteral("--load=module-null-sink sink_name=%1 rate=44100 "
                                        "channels=2 norewinds=1")
                                 .arg(SinkWithoutRewinds::name),
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                        "socket=")
                                 + runtime_ + QStringLiteral("/native") });
        if (!process_.waitForStarted(timeoutMs))
            return false;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QProcess info;
            info.start(QStringLiteral("pactl"),
                       { QStringLiteral("--server=") + address(), QStringLiteral("info") });
            if (info.waitForFinished(timeoutMs) && info.exitStatus() == QProcess::NormalExit
                && info.exitCode() == 0)
                return true;
            if (process_.state() != QProcess::Running || waited.elapsed() > timeoutMs) {
                qWarning("The sound server did not start: %s", process_.readAll().constData());
                return false;
            }
            QTest::qWait(50);
        }
    }

    bool isRunning() const { return process_.state() != QProcess::NotRunning; }

    // SIGKILL, as when the server crashes; returns once it is gone.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(30000);
    }

private:
    QString runtime_;
    QProcess process_;
};

} // namespace PulseTest
