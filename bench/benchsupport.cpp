/*
 * Shared plumbing for the benchmark programs: a QCommandLineParser wrapper whose count options
 * read back as positive integers or 0, a check for temporary folders, the core count that bench
 * threads size themselves by, and a formatted rate line.
 */
#include "benchsupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <sched.h>

BenchCommandLine::BenchCommandLine(const QString &description)
{
    parser_.setApplicationDescription(description);
    parser_.addHelpOption();
}

QCommandLineOption BenchCommandLine::addCount(const QString &name, const QString &what,
                                              int defaultValue, const QString &valueName)
{
    const QCommandLineOption option(name,
                                    QStringLiteral("%1 (default %2).").arg(what).arg(defaultValue),
                                    valueName, QString::number(defaultValue));
    parser_.addOption(option);
    return option;
}

int BenchCommandLine::count(const QCommandLineOption &option) const
{
    bool ok = false;
    const int value = parser_.value(option).toInt(&ok);
    // Anything that is not a positive integer reads as 0, so "abc", "-3" and "0" all give 0 and
    // callers need test only for 0.
    return ok && value > 0 ? value : 0;
}

namespace {

double perSecond(int count, qint64 nanoseconds)
{
    // Example: 500 files in 250,000,000 ns give 2000 files/s; a zero time gives 0 rather than a
    // division by zero.
    return nanoseconds > 0 ? count * 1e9 / double(nanoseconds) : 0.0;
}

} // namespace

namespace BenchSupport {

bool folderMade(const QTemporaryDir &folder)
{
    if (folder.isValid())
        return true;
    std::fprintf(stderr, "Cannot make a temporary folder.\n");
    return false;
}

int coreCount()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    return QThread::idealThreadCount();
}

void printRate(const char *what, int width, int count, qint64 nanoseconds)
{
    std::printf("%-*s %10.0f files/s  (%8.1f ms)\n", width, what, perSecond(count, nanoseconds),
                double(nanoseconds) / 1e6);
}

} // namespace BenchSupport
