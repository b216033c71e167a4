// What the benchmark programs share: a command line of positive counts and
// the lines that print rates.

#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

class QCoreApplication;
class QTemporaryDir;

// A benchmark's command line: its description, the help option and options
// that take a positive whole number.
class BenchCommandLine
{
public:
    explicit BenchCommandLine(const QString &description);

    // Adds "--name N" whose help reads "<what> (default N)."
    QCommandLineOption addCount(const QString &name, const QString &what, int defaultValue,
                                const QString &valueName = QStringLiteral("N"));
    void addOption(const QCommandLineOption &option) { parser_.addOption(option); }
    void process(const QCoreApplication &app) { parser_.process(app); }

    // The option's value as a positive whole number; 0 when it is none.
    int count(const QCommandLineOption &option) const;
    QString value(const QCommandLineOption &option) const { return parser_.value(option); }
    bool isSet(const QCommandLineOption &option) const { return parser_.isSet(option); }

private:
    QCommandLineParser parser_;
};

namespace BenchSupport {

// False, said on stderr, when the temporary folder could not be made.
bool folderMade(const QTemporaryDir &folder);

// The number of cores this process may run on: its affinity (taskset, a
// container's cpuset), not the machine's count. QThread::idealThreadCount()
// follows the affinity on Linux as well, so the program's threads and a
// bench's agree.
int coreCount();

// One line: what was measured in a column of the given width, the rate in
// files per second and the time it took.
void printRate(const char *what, int width, int count, qint64 nanoseconds);

} // namespace BenchSupport
