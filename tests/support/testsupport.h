#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// What many tests need: an isolated home for the test process, temporary
// folders, child processes and file contents.
namespace VelloraTest {

// Points HOME, the XDG folders and the runtime folder at a fresh temporary
// folder for the life of the test process, so no test touches the real home,
// and makes Qt render offscreen unless told otherwise.
//
// Made first in main() and so destroyed last, it also lets the threads that
// are still ending finish before the process exits: Qt's threads are detached,
// so QThread::wait() returns while the thread is still unwinding, and the leak
// checker's stop-the-world pass at exit can crash on a thread in that state.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();

    QString homePath() const;

private:
    QTemporaryDir root_;
};

struct ProcessResult
{
    bool started = false;
    bool finished = false; // false when it had to be killed after the timeout
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    // A normal exit with the given code.
    bool exitedWith(int code) const;
};

// Runs a program to its end (or kills it after timeoutMs) and collects what it
// printed. The child inherits this process's environment plus `environment`.
ProcessResult runProgram(const QString &program, const QStringList &arguments = {},
                         const QStringList &environment = {}, int timeoutMs = 30000);

// A helper program built with the tests; they all sit beside the test binaries.
QString helperProgram(const QString &name);

QByteArray readFile(const QString &path);
QString readTextFile(const QString &path); // UTF-8
// Writes the bytes, creating missing parent folders; false when it failed.
bool writeFile(const QString &path, const QByteArray &contents);
// A 16-bit PCM WAV file at 44.1 kHz of interleaved stereo samples.
QByteArray stereoWave(const QList<qint16> &samples);

// A seekable device that says it is sequential, as a pipe or a socket is.
class SequentialBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    bool isSequential() const override { return true; }
};

// A small disk of its own for a folder: a tmpfs mounted on it for as long as
// the object lives (it needs root, as the tests run), so that a test can fill
// it, or make it read-only, as a user's disk would be. What was in the
// folder is hidden meanwhile, and back afterwards.
class SmallDisk
{
public:
    SmallDisk(const QString &folder, qint64 bytes, bool readOnly = false);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return mounted_; }
    // Why it is not mounted.
    QString errorString() const { return error_; }
    // Gives the disk a new size, keeping what is on it; false when it failed.
    bool resize(qint64 bytes);
    // Fills what is left with a file of the given name; false when the disk
    // still has room afterwards.
    bool fill(const QString &fileName = QStringLiteral("filler"));
    // Unmounts now; false when that failed.
    bool unmount();

private:
    QString folder_;
    QString error_;
    bool mounted_ = false;
};

// A file made read-only where it is, for as long as the object lives: bound
// read-only onto itself, so that no one can write it, root included, while
// its folder stays writable.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    bool isReadOnly() const { return bound_ && error_.isEmpty(); }
    QString errorString() const { return error_; }

private:
    QString path_;
    QString error_;
    bool bound_ = false;
};

} // namespace VelloraTest

// The main() of a test executable: an isolated environment, then the Qt
// application and the test object, as QTEST_MAIN would make them.
#ifdef QT_WIDGETS_LIB
#    include <QApplication>
#    define VELLORA_TEST_APPLICATION QApplication
#else
#    include <QGuiApplication>
#    define VELLORA_TEST_APPLICATION QGuiApplication
#endif

#define VELLORA_TEST_MAIN(TestObject)                 \
    int main(int argc, char *argv[])                  \
    {                                                 \
        VelloraTest::IsolatedEnvironment environment; \
        VELLORA_TEST_APPLICATION app(argc, argv);     \
        TestObject tc;                                \
        QTEST_SET_MAIN_SOURCE_PATH                    \
        return QTest::qExec(&tc, argc, argv);         \
    }
