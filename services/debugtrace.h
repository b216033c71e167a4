#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

class QRecursiveMutex;

// The process-wide diagnostic trace: a switch (off until diagnostic output is
// enabled), scope objects that print entry and exit lines, and debugPrint(),
// through which every trace line passes.
//
// Threads: any thread may trace. debugPrint() serialises whole lines under
// debugMutex(); the switches, the depth and the silence threshold are atomics,
// and the silence timer and the profile table are guarded by debugMutex().

// Receives each finished trace line; null sends the lines to Qt's debug output.
typedef void (*DebugOutputCallback)(const QString &line);

void setDebugTraceEnabled(bool enabled);
bool isDebugTraceEnabled();

void setDebugTimestampsEnabled(bool enabled);
bool isDebugTimestampsEnabled();

// A gap of more than this many milliseconds between two lines prints a
// separator line first; 0 or less switches the separator off.
void setDebugSilenceThreshold(int milliseconds);
int debugSilenceThreshold();

void setDebugOutputCallback(DebugOutputCallback callback);

// The recursive lock that serialises all diagnostic output of the process.
QRecursiveMutex *debugMutex();

void debugPrint(const QString &text);

QString debugFormatLocation(const char *file, int line, const char *function, const QString &text);

void debugEnter(const QString &text);
void debugLeave(const QString &text);
void debugEnterMethod(const char *file, int line, const char *function, const QString &text);
void debugExitMethod(const char *file, int line, const char *function, const QString &text);

// Ends the process through Qt's fatal output.
[[noreturn]] void debugFatal(const QString &text);

void debugBacktrace();
void debugPrintMemoryUsage();

// Run-time statistics of one profiled scope.
struct DebugProfileEntry
{
    QString name;
    int count = 0;
    qint64 totalMs = 0;
};

typedef QHash<QString, DebugProfileEntry> DebugProfileTable;

// The table of profiled scopes; hold debugMutex() while using it directly.
DebugProfileTable *debugProfileTable();
void debugProfileAddSample(const QString &key, int milliseconds);
void debugClearProfile();
void debugDumpProfile();

// Opened as the first statement of a traced function: prints "-> " and the
// call site on entry, indents everything printed while it lives, and prints
// "<- " and the call site on exit, with the time taken when it is timed.
class DebugScopeTracer
{
public:
    DebugScopeTracer(const char *file, int line, const char *function,
                     const QString &text = QString(), bool timed = true, bool quiet = false,
                     bool profile = false);
    ~DebugScopeTracer();

private:
    Q_DISABLE_COPY(DebugScopeTracer)

    QString text_;
    bool quiet_;
    bool profile_;
    QElapsedTimer timer_; // invalid when the scope is not timed
};

// Traces the enclosing function: DEBUG_SCOPE(), DEBUG_SCOPE(text) or
// DEBUG_SCOPE(text, timed).
#define DEBUG_SCOPE(...) \
    DebugScopeTracer debugScopeTracer_(__FILE__, __LINE__, Q_FUNC_INFO __VA_OPT__(, ) __VA_ARGS__)
