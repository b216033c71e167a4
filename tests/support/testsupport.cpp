/*
 * Test helpers: one object points HOME and the XDG folders at a temporary directory and, when
 * destroyed, waits for ending threads; a runner starts a child program with added variables and
 * collects its exit and output; small helpers read and write files and build stereo WAV bytes; two
 * fixtures change mounts. SmallDisk mounts a sized tmpfs over a folder and can later remount it
 * with a new size, fill it or detach it. ReadOnlyFile bind-mounts a file onto itself and then
 * remounts that bind read-only. Both keep the system error text of a failing mount call in error_
 * and undo their mount in the destructor.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace VelloraTest {

namespace {

int threadCount()
{
    // On Linux each thread of this process has a directory under /proc/self/task, so counting them
    // counts the threads, the calling one included.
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
    // With 5 ms steps the loop ends after 20 steps (100 ms) with no change in the count, or after
    // 400 steps (2 s) at most, whichever comes first.
    constexpr auto step = 5ms;
    constexpr int stillSteps = 20;
    constexpr int maximumSteps = 400;
    int count = threadCount();
    for (int still = 0, steps = 0; count > 1 && still < stillSteps && steps < maximumSteps;
         ++steps) {
        std::this_thread::sleep_for(step);
        const int now = threadCount();
        // Any change starts the still count over: going from 3 threads to 2 resets it to 0, so
        // another 100 ms must pass at the new count.
        still = now == count ? still + 1 : 0;
        count = now;
    }
}

} // namespace

// The six X's are replaced to make a unique folder under the system temp directory; QTemporaryDir
// removes it again when the object is destroyed.
IsolatedEnvironment::IsolatedEnvironment()
    : root_(QDir::tempPath() + QStringLiteral("/vellora-test-XXXXXX"))
{
    // Without a home of its own a test could write into the real one, so failing here ends the
    // process.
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
    // HOME is set first so that every XDG folder below is a subfolder of the same temporary home;
    // each folder is created before its variable points at it.
    qputenv("HOME", QFile::encodeName(home));
    for (const auto &folder : folders) {
        const QString path = home + QLatin1String(folder.folder);
        QDir().mkpath(path);
        qputenv(folder.variable, QFile::encodeName(path));
    }
    // Qt insists on a private runtime folder.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Only set when unset or empty, so a caller's choice of platform is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    // Runs when main() returns, after the application and the test object are gone.
    waitForEndingThreads();
}

QString IsolatedEnvironment::homePath() const
{
    return root_.path();
}

bool ProcessResult::exitedWith(int code) const
{
    // A program that had to be killed has finished false, so it never counts as exiting with any
    // code, even one that matches.
    return started && finished && exitStatus == QProcess::NormalExit && exitCode == code;
}

ProcessResult runProgram(const QString &program, const QStringList &arguments,
                         const QStringList &environment, int timeoutMs)
{
    QProcess process;
    // Starts from the whole current environment, so the isolated HOME and XDG variables reach the
    // child as well.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &assignment : environment) {
        // Split at the first '=', so a value may itself contain '=': "A=b=c" sets A to "b=c".
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        env.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);

    ProcessResult result;
    // The same timeout applies to starting and then again to finishing.
    result.started = process.waitForStarted(timeoutMs);
    if (result.started) {
        result.finished = process.waitForFinished(timeoutMs);
        if (!result.finished) {
            // After the kill it waits up to 5 s so that the child is reaped and its exit status
            // and output can still be read.
            process.kill();
            process.waitForFinished(5000);
        }
        result.exitStatus = process.exitStatus();
        result.exitCode = process.exitCode();
    }
    // Read even when the program never started; both arrays are empty then.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QString helperProgram(const QString &name)
{
    // Needs a QCoreApplication to exist, as the test main makes one.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray stereoWave(const QList<qint16> &samples)
{
    QByteArray bytes;
    auto put32 = [&bytes](quint32 value) {
        char buffer[4];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 4);
    };
    auto put16 = [&bytes](quint16 value) {
        char buffer[2];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 2);
    };
    const quint32 rate = 44100;
    // Two bytes per 16-bit sample, left and right counted separately: four samples (two stereo
    // frames) make 8 data bytes.
    const quint32 dataBytes = quint32(samples.size() * 2);
    bytes.append("RIFF");
    // The RIFF size counts everything after its own eight bytes: 36 header bytes from "WAVE" up to
    // the data size, plus the data, so 8 data bytes give 44 and a 52-byte file.
    put32(36 + dataBytes);
    bytes.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(2);
    put32(rate);
    // Byte rate is the sample rate times one frame's four bytes (two channels of two bytes), the
    // block alignment written next.
    put32(rate * 4);
    put16(4);
    put16(16);
    bytes.append("data");
    put32(dataBytes);
    for (qint16 sample : samples)
        put16(quint16(sample));
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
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
    // True only when every byte was written and then flushed; QFile's destructor closes the file.
    return file.write(contents) == contents.size() && file.flush();
}

namespace {

QString systemError(const char *what)
{
    // Reads errno, so it must be called right after the failing system call, before anything else
    // can change it.
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

SmallDisk::SmallDisk(const QString &folder, qint64 bytes, bool readOnly) : folder_(folder)
{
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("cannot make ") + folder;
        return;
    }
    // The size is in bytes; the mode sets the permissions of the tmpfs root, which is the mounted
    // folder itself.
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    // Needs the right to mount; on failure mounted_ stays false and the destructor's unmount does
    // nothing.
    mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs",
                       readOnly ? MS_RDONLY : 0, options.constData())
            == 0;
    if (!mounted_)
        error_ = systemError("mount");
}

SmallDisk::~SmallDisk()
{
    unmount();
}

bool SmallDisk::resize(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", MS_REMOUNT,
                options.constData())
        != 0) {
        error_ = systemError("remount");
        return false;
    }
    return true;
}

bool SmallDisk::fill(const QString &fileName)
{
    QFile filler(folder_ + QLatin1Char('/') + fileName);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(4096, 'f');
    // Writes 4 KiB blocks until a write or flush comes up short, as the first block that no longer
    // fits does; Append makes an existing file of that name grow rather than start over.
    while (filler.write(block) == block.size() && filler.flush()) { }
    filler.close();
    struct statvfs disk = {};
    // A short write alone does not prove the disk is full, so the free blocks are counted
    // afterwards; any left, or a failing statvfs, gives false.
    return ::statvfs(QFile::encodeName(folder_).constData(), &disk) == 0 && disk.f_bavail == 0;
}

bool SmallDisk::unmount()
{
    // Already unmounted or never mounted: nothing to do, which also makes the destructor's call
    // after an explicit unmount harmless.
    if (!mounted_)
        return true;
    // Lazily: a program of the test may still have a file open there.
    mounted_ = ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH) != 0;
    if (mounted_)
        error_ = systemError("umount");
    return !mounted_;
}

ReadOnlyFile::ReadOnlyFile(const QString &path) : path_(path)
{
    const QByteArray name = QFile::encodeName(path);
    // Binding the file onto its own path gives it a mount of its own; a bind mount ignores
    // MS_RDONLY when it is made, so read-only is applied by the remount below.
    if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0) {
        error_ = systemError("bind");
        return;
    }
    // Set before the remount so that the destructor removes the bind even when making it read-only
    // fails.
    bound_ = true;
    if (::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        error_ = systemError("remount read-only");
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (bound_)
        ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

} // namespace VelloraTest
