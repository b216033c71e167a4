#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace VelloraTest {

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                       .size());
}

// Waits until this process has no thread but the calling one, or until the
// number of threads has held still for a while: threads that stay for good
// (a sound server's or a bus's) must not hold up the exit.
void waitForEndingThreads()
{
    using namespace std::chrono_literals;
    constexpr auto step = 5ms;
    constexpr int stillSteps = 20;
    constexpr int maximumSteps = 400;
    int count = threadCount();
    for (int still = 0, steps = 0; count > 1 && still < stillSteps && steps < maximumSteps;
         ++steps) {
        std::this_thread::sleep_for(step);
        const int now = threadCount();
        still = now == count ? still + 1 : 0;
        count = now;
    }
}

} // namespace

IsolatedEnvironment::IsolatedEnvironment()
    : root_(QDir::tempPath() + QStringLiteral("/vellora-test-XXXXXX"))
{
    if (!root_.isValid())
        qFatal("Cannot create the test's temporary home: %s", qPrintable(root_.errorString()));

    const QString home = root_.path();
    const struct
    {
        const char *variable;
        const char *folder;
    } folders[] = {
        { "XDG_CONFIG_HOME", "/.config" }, { "XDG_DATA_HOME", "/.local/share" },
        { "XDG_CACHE_HOME", "/.cache" },   { "XDG_STATE_HOME", "/.local/state" },
        { "XDG_RUNTIME_DIR", "/runtime" },
    };
    qputenv("HOME", QFile::encodeName(home));
    for (const auto &folder : folders) {
        const QString path = home + QLatin1String(folder.folder);
        QDir().mkpath(path);
        qputenv(folder.variable, QFile::encodeName(path));
    }
    // Qt insists on a private runtime folder.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    waitForEndingThreads();
}

QString IsolatedEnvironment::homePath() const
{
    return root_.path();
}

bool ProcessResult::exitedWith(int code) const
{
    return started && finished && exitStatus == QProcess::NormalExit && exitCode == code;
}

ProcessResult runProgram(const QString &program, const QStringList &arguments,
                         const QStringList &environment, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : environment) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        env.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);

    ProcessResult result;
    result.started = process.waitForStarted(timeoutMs);
    if (result.started) {
        result.finished = process.waitForFinished(timeoutMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.exitStatus = process.exitStatus();
        result.exitCode = process.exitCode();
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QString helperProgram(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString readTextFile(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(contents) == contents.size() && file.flush();
}

} // namespace VelloraTest
