/*
 * Builds trace lines and hands each one to a single output: the callback set with
 * setDebugOutputCallback(), or Qt's debug output when none is set. debugPrint() is the one path
 * every line takes: it checks the global switch, takes the recursive lock, prints a separator
 * after a long silence, and prefixes an optional timestamp, the thread and the indentation.
 * debugEnter(), debugLeave() and DebugScopeTracer move a shared depth counter that sets that
 * indentation, and timed, profiled scopes add samples to a table keyed by their location text,
 * which debugDumpProfile() prints. The same lock guards the silence timer and the profile table
 * and is lent to the output side through debugMutex().
 */
#include "debugtrace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRecursiveMutex>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace {

std::atomic<bool> traceEnabled{ false };
std::atomic<bool> timestampsEnabled{ false };
// -1 means no open scope; indentation() gives 3 * (depth + 1) spaces, so top-level lines have none
// and each open scope adds three.
std::atomic<int> depth{ -1 };
std::atomic<qint64> silenceThreshold{ 5000 };
std::atomic<DebugOutputCallback> outputCallback{ nullptr };

const char separatorText[] = "============================= last message was %1 ms ago. "
                             "=============================";

// The lock and the silence timer are made together on first use; a function
// static makes that first use safe from any thread.
struct OutputState
{
    OutputState() { silenceTimer.start(); }

    QRecursiveMutex mutex;
    QElapsedTimer silenceTimer; // guarded by mutex
};

OutputState &outputState()
{
    static OutputState state;
    return state;
}

// Example: after two nested debugEnter() calls depth is 1, giving 6 spaces.
QString indentation()
{
    return QString(qsizetype(3) * (depth.load() + 1), QLatin1Char(' '));
}

// The thread name is right-aligned in 16 characters and followed by the thread id in hex; an
// unnamed thread shows 16 spaces, and before any application object exists only "!" is returned.
QString threadPart()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return QStringLiteral("!");

    const QThread *current = QThread::currentThread();
    const QString name =
            current == app->thread() ? QStringLiteral("Main Thread") : current->objectName();
    const quintptr id = quintptr(QThread::currentThreadId());
    return QStringLiteral("%1 %2").arg(name, 16).arg(QString::number(id, 16));
}

} // namespace

void setDebugTraceEnabled(bool enabled)
{
    traceEnabled = enabled;
}

bool isDebugTraceEnabled()
{
    return traceEnabled.load(std::memory_order_relaxed);
}

void setDebugTimestampsEnabled(bool enabled)
{
    timestampsEnabled = enabled;
}

bool isDebugTimestampsEnabled()
{
    return timestampsEnabled;
}

void setDebugSilenceThreshold(int milliseconds)
{
    OutputState &state = outputState();
    QMutexLocker locker(&state.mutex);
    silenceThreshold = milliseconds;
    // Restarted so the next line measures its gap from this change rather than from an earlier
    // line.
    state.silenceTimer.restart();
}

int debugSilenceThreshold()
{
    return int(silenceThreshold.load());
}

void setDebugOutputCallback(DebugOutputCallback callback)
{
    outputCallback = callback;
}

QRecursiveMutex *debugMutex()
{
    return &outputState().mutex;
}

void debugPrint(const QString &text)
{
    if (!QCoreApplication::instance())
        qWarning("ALARM! Qt application is not running!!!");

    if (!isDebugTraceEnabled())
        return;

    OutputState &state = outputState();
    QMutexLocker locker(&state.mutex);

    const qint64 threshold = silenceThreshold;
    // Example: threshold 5000 and 7200 ms since the last line print "last message was 7200 ms
    // ago." between rules, then the line itself.
    if (threshold > 0) {
        const qint64 elapsed = state.silenceTimer.elapsed();
        // Restarted before the recursive call, which holds the same recursive lock, so that call
        // finds almost no elapsed time and prints no separator of its own.
        state.silenceTimer.restart();
        if (elapsed > threshold)
            debugPrint(QString::fromLatin1(separatorText).arg(elapsed));
    }

    QString line;
    if (isDebugTimestampsEnabled())
        line += QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char(' ');
    line += threadPart();
    line += QLatin1String(": ");
    line += indentation();
    line += text;

    // The callback is read once into a local, so a concurrent setDebugOutputCallback() cannot
    // change it between the test and the call; the call runs under the lock, so whole lines never
    // interleave.
    if (DebugOutputCallback callback = outputCallback)
        callback(line);
    else
        qDebug("%s", line.toUtf8().constData());
}

QString debugFormatLocation(const char *file, int line, const char *function, const QString &text)
{
    // Only the part after the last '/' is kept. Example: "src/a/b.cpp", 12, "void f()" give
    // "[b.cpp:12] : void f()".
    const char *slash = file ? std::strrchr(file, '/') : nullptr;
    const char *fileName = slash ? slash + 1 : file;

    QString location = QStringLiteral("[%1:%2] : %3")
                               .arg(QString::fromUtf8(fileName))
                               .arg(line)
                               .arg(QString::fromUtf8(function));
    if (!text.isEmpty())
        location += QLatin1String(" : ") + text;
    return location;
}

void debugEnter(const QString &text)
{
    if (!isDebugTraceEnabled())
        return;
    // Entry prints before the depth grows and exit after it shrinks, so both lines of a scope
    // share one indentation and lines inside it sit three spaces deeper.
    debugPrint(QLatin1String("-> ") + text);
    ++depth;
}

void debugLeave(const QString &text)
{
    if (!isDebugTraceEnabled())
        return;
    --depth;
    debugPrint(QLatin1String("<- ") + text);
}

void debugEnterMethod(const char *file, int line, const char *function, const QString &text)
{
    if (isDebugTraceEnabled())
        debugEnter(debugFormatLocation(file, line, function, text));
}

void debugExitMethod(const char *file, int line, const char *function, const QString &text)
{
    if (isDebugTraceEnabled())
        debugLeave(debugFormatLocation(file, line, function, text));
}

void debugFatal(const QString &text)
{
    // The %*s width pads with the same 3 * (depth + 1) spaces that indentation() gives.
    qFatal("FATAL: %*s%s", 3 * (depth.load() + 1), "", text.toUtf8().constData());
}

void debugBacktrace()
{
    void *frames[10];
    const int count = backtrace(frames, 10);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return;

    // Starts at 1 to leave out the frame of debugBacktrace() itself, so at most 9 callers are
    // printed.
    for (int i = 1; i < count; ++i)
        debugPrint(QString::asprintf("BT: (%d) %s", i, symbols[i]));
    // backtrace_symbols() returns one malloc'ed block, so a single free releases all the strings.
    std::free(symbols);
}

void debugPrintMemoryUsage()
{
    char path[256];
    std::snprintf(path, sizeof(path), "/proc/%d/statm", int(getpid()));

    FILE *file = std::fopen(path, "r");
    if (!file) {
        std::perror("open");
        return;
    }

    char line[256] = {};
    const bool read = std::fgets(line, sizeof(line), file) != nullptr;
    std::fclose(file);

    unsigned int pages = 0;
    if (!read || std::sscanf(line, "%u", &pages) != 1)
        return;

    // The first field of statm is the process size in pages; times the page size gives bytes, and
    // >> 10 gives kilobytes. Example: 2500 pages of 4096 bytes give 10240000 bytes, 10000 kbytes.
    const quint32 bytes = pages * quint32(sysconf(_SC_PAGESIZE));
    debugPrint(
            QString::asprintf("Memory used: %d bytes / %d kbytes", int(bytes), int(bytes >> 10)));
}

DebugProfileTable *debugProfileTable()
{
    static DebugProfileTable table;
    return &table;
}

void debugProfileAddSample(const QString &key, int milliseconds)
{
    QMutexLocker locker(debugMutex());
    // operator[] inserts a zeroed entry for a new key; its empty name marks it as new.
    DebugProfileEntry &entry = (*debugProfileTable())[key];
    if (entry.name.isEmpty())
        entry.name = key;
    entry.count += 1;
    entry.totalMs += milliseconds;
}

void debugClearProfile()
{
    QMutexLocker locker(debugMutex());
    debugProfileTable()->clear();
}

void debugDumpProfile()
{
    if (!isDebugTraceEnabled())
        return;

    QMutexLocker locker(debugMutex());

    QList<DebugProfileEntry> entries = debugProfileTable()->values();
    // Ascending by call count, so the most called scopes are printed last.
    std::sort(entries.begin(), entries.end(),
              [](const DebugProfileEntry &a, const DebugProfileEntry &b) {
                  return a.count < b.count;
              });

    const QString rule = QStringLiteral("=============================");
    debugPrint(QString());
    debugPrint(QStringLiteral("Profile stats:"));
    debugPrint(rule);
    int row = 0;
    for (const DebugProfileEntry &entry : qAsConst(entries)) {
        // Example: 4 calls totalling 10 ms show an average of 2.50 ms.
        const float average = float(entry.totalMs) / float(entry.count);
        debugPrint(QString::asprintf("%5d -> %100s, times called: %6d,  total runtime: %8lld ms,  "
                                     "average runtime: %8.2f ms",
                                     ++row, entry.name.toLatin1().constData(), entry.count,
                                     static_cast<long long>(entry.totalMs), double(average)));
    }
    debugPrint(rule);
    debugPrint(QString());
}

DebugScopeTracer::DebugScopeTracer(const char *file, int line, const char *function,
                                   const QString &text, bool timed, bool quiet, bool profile)
    : quiet_(quiet || !isDebugTraceEnabled()), profile_(profile)
{
    if (timed && QCoreApplication::instance())
        timer_.start();

    // The location text is built only when it will be printed or used as the profile key.
    if (!quiet_ || timer_.isValid())
        text_ = debugFormatLocation(file, line, function, text);

    if (!quiet_)
        debugEnter(text_);
}

DebugScopeTracer::~DebugScopeTracer()
{
    if (timer_.isValid()) {
        const qint64 elapsed = timer_.elapsed();
        // The key is the location text before the timing suffix is added, so repeated runs of one
        // scope with the same text add to one entry.
        if (profile_)
            debugProfileAddSample(text_, int(elapsed));
        text_ += QString::asprintf(" - [Timing] %5lld ms", static_cast<long long>(elapsed));
    }

    if (!quiet_)
        debugLeave(text_);
}
