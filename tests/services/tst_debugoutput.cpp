/*
 * Tests the process-wide debug output, which, once its message handler is installed, copies Qt
 * messages and trace lines to a log file, to standard error and to an optional log window.
 * In-process tests send messages through qDebug and its siblings, with a log file in a fresh
 * temporary folder. cleanup turns tracing off, uninstalls the handler, closes the file, destroys
 * the window and puts QtTest's handler back, so each test starts without a log file. Behaviour
 * that writes to standard error or ends the process is run in a separate helper program, and its
 * output and exit code are checked.
 */
#include "debugoutput.h"
#include "debugtrace.h"
#include "testsupport.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTextEdit>
#include <QThread>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

class TestDebugOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noLogFileAtFirst();
    void linesReachTheLogFile();
    void nonAsciiIsWrittenAsUtf8Once();
    void longMessagesAreCut_data();
    void longMessagesAreCut();
    void reopenUnderNewName();
    void logFileInMissingFolder();
    void traceLinesReachTheLogFile();
    void uninstallStopsTheLogFile();
    void closeLogFile();
    void concurrentMessagesStayWhole();
    void logWindow();
    void logWindowKeepsTwoHundredLines();
    void lineFromWorkerThreadReachesWindow();

    void standardErrorLines_data();
    void standardErrorLines();
    void standardErrorGetsLongMessageWhole();
    void fatalMessageIsLoggedAndExitsWithOne();

private:
    QString logPath(const QString &name) const { return folder_->filePath(name); }
    static QTextEdit *findLogWindow();

    // QtTest's own handler, saved in init and restored in cleanup and whenever a test uninstalls
    // the output's handler.
    QtMessageHandler testHandler_ = nullptr;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestDebugOutput::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // QtTest has its own handler; keep it to put it back afterwards.
    testHandler_ = qInstallMessageHandler(nullptr);
    // Installing nullptr only served to read the current handler; putting it straight back keeps
    // QtTest's output while the test runs.
    qInstallMessageHandler(testHandler_);
}

void TestDebugOutput::cleanup()
{
    setDebugTraceEnabled(false);
    DebugOutput::instance()->uninstallMessageHandler();
    DebugOutput::instance()->closeLogFile();
    DebugOutput::instance()->destroyLogWindow();
    qInstallMessageHandler(testHandler_);
}

// Finds the log window by its title among the top-level widgets; returns null when there is none.
QTextEdit *TestDebugOutput::findLogWindow()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->windowTitle() == QLatin1String("Log Window"))
            return qobject_cast<QTextEdit *>(widget);
    }
    return nullptr;
}

void TestDebugOutput::noLogFileAtFirst()
{
    DebugOutput *output = DebugOutput::instance();
    QCOMPARE(DebugOutput::instance(), output);
    QVERIFY(!output->hasLogFile());
    QCOMPARE(output->logFileName(), QString());
}

void TestDebugOutput::linesReachTheLogFile()
{
    const QString path = logPath(QStringLiteral("log.txt"));
    // The file already holds a line, and the new lines must come after it, so the log is appended
    // to rather than replaced.
    QVERIFY(VelloraTest::writeFile(path, "earlier\n"));

    DebugOutput *output = DebugOutput::instance();
    output->installMessageHandler();
    output->setLogFileName(path);
    QVERIFY(output->hasLogFile());
    QCOMPARE(output->logFileName(), path);

    qDebug("abc");
    qInfo("info");
    qWarning("careful");
    qCritical("broken");

    // Each message is written as its bare text and a newline, with no level prefix for any of the
    // four levels.
    QCOMPARE(VelloraTest::readFile(path), QByteArray("earlier\nabc\ninfo\ncareful\nbroken\n"));
}

void TestDebugOutput::nonAsciiIsWrittenAsUtf8Once()
{
    const QString path = logPath(QStringLiteral("log.txt"));
    DebugOutput::instance()->installMessageHandler();
    DebugOutput::instance()->setLogFileName(path);

    qDebug("%s", "Bj\xc3\xb6rk \xe2\x82\xac");
    // The same bytes come back once, so the text is not encoded a second time on its way to the
    // file.
    QCOMPARE(VelloraTest::readFile(path), QByteArray("Bj\xc3\xb6rk \xe2\x82\xac\n"));
}

void TestDebugOutput::longMessagesAreCut_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");

    // Messages of up to 8195 characters are written whole; longer ones keep their first 8195, so
    // 8196 and 20000 both give 8195.
    QTest::newRow("8194") << 8194 << 8194;
    QTest::newRow("8195 stays whole") << 8195 << 8195;
    QTest::newRow("8196 is cut") << 8196 << 8195;
    QTest::newRow("20000 is cut") << 20000 << 8195;
}

void TestDebugOutput::longMessagesAreCut()
{
    QFETCH(int, length);
    QFETCH(int, expected);

    const QString path = logPath(QStringLiteral("log.txt"));
    DebugOutput::instance()->installMessageHandler();
    DebugOutput::instance()->setLogFileName(path);

    QByteArray message(length, 'x');
    // The first character differs from the rest, so the expected line shows that the start of the
    // message is the part kept.
    message[0] = 'a';
    qDebug("%s", message.constData());

    const QByteArray expectedLine = message.left(expected) + '\n';
    QCOMPARE(VelloraTest::readFile(path), expectedLine);
}

void TestDebugOutput::reopenUnderNewName()
{
    const QString first = logPath(QStringLiteral("first.log"));
    const QString second = logPath(QStringLiteral("second.log"));
    QVERIFY(VelloraTest::writeFile(second, "kept\n"));

    DebugOutput *output = DebugOutput::instance();
    output->installMessageHandler();
    output->setLogFileName(first);
    qDebug("one");
    // Switching names leaves "one" in the first file and appends to the second file's existing
    // line.
    output->setLogFileName(second);
    qDebug("two");

    QCOMPARE(output->logFileName(), second);
    QCOMPARE(VelloraTest::readFile(first), QByteArray("one\n"));
    QCOMPARE(VelloraTest::readFile(second), QByteArray("kept\ntwo\n"));
}

void TestDebugOutput::logFileInMissingFolder()
{
    // The folders are not created, so the file can't be opened.
    const QString path = logPath(QStringLiteral("missing/folder/log.txt"));
    DebugOutput *output = DebugOutput::instance();
    output->installMessageHandler();
    output->setLogFileName(path);
    qDebug("nowhere");

    QVERIFY(output->hasLogFile()); // the object exists, closed
    QVERIFY(!QFile::exists(path));

    // A later good name works again.
    const QString good = logPath(QStringLiteral("good.log"));
    // A valid name set afterwards writes again, so the failed open leaves no lasting state.
    output->setLogFileName(good);
    qDebug("somewhere");
    QCOMPARE(VelloraTest::readFile(good), QByteArray("somewhere\n"));
}

void TestDebugOutput::traceLinesReachTheLogFile()
{
    const QString path = logPath(QStringLiteral("trace.log"));
    DebugOutput::instance()->installMessageHandler();
    DebugOutput::instance()->setLogFileName(path);
    setDebugTraceEnabled(true);

    {
        DebugScopeTracer scope("dir/x.cpp", 3, "void x()", QString(), false);
        debugPrint(QStringLiteral("traced \u00e4"));
    }

    // Trace lines begin with five blanks, the thread name and the thread id in hex. The scope
    // tracer writes an entry line and an exit line with the folder stripped from the file name,
    // and lines inside the scope are indented by three blanks.
    const QString prefix = QStringLiteral("     Main Thread %1: ")
                                   .arg(QString::number(quintptr(QThread::currentThreadId()), 16));
    const QString expected = prefix + QStringLiteral("-> [x.cpp:3] : void x()\n") + prefix
            + QStringLiteral("   traced \u00e4\n") + prefix
            + QStringLiteral("<- [x.cpp:3] : void x()\n");
    QCOMPARE(VelloraTest::readTextFile(path), expected);
}

void TestDebugOutput::uninstallStopsTheLogFile()
{
    const QString path = logPath(QStringLiteral("log.txt"));
    DebugOutput *output = DebugOutput::instance();
    output->installMessageHandler();
    output->setLogFileName(path);
    qDebug("before");
    output->uninstallMessageHandler();
    // After uninstalling, messages go to QtTest's handler again, which is told to expect "after";
    // the file keeps only the earlier line.
    qInstallMessageHandler(testHandler_);
    QTest::ignoreMessage(QtDebugMsg, "after");
    qDebug("after");
    QCOMPARE(VelloraTest::readFile(path), QByteArray("before\n"));
}

void TestDebugOutput::closeLogFile()
{
    const QString path = logPath(QStringLiteral("log.txt"));
    DebugOutput *output = DebugOutput::instance();
    output->installMessageHandler();
    output->setLogFileName(path);
    output->closeLogFile();
    // Closing also drops the name, and later messages leave nothing in the file that was set
    // before.
    QVERIFY(!output->hasLogFile());
    QCOMPARE(output->logFileName(), QString());
    qDebug("not logged");
    QCOMPARE(VelloraTest::readFile(path), QByteArray());
}

// Long messages from many threads at once. Each goes to standard error and
// to the log file; the handler's lock keeps the two writes of one message
// together, so that both outputs hold the messages whole and in one order.
void TestDebugOutput::concurrentMessagesStayWhole()
{
    const QString path = logPath(QStringLiteral("threads.log"));
    DebugOutput::instance()->installMessageHandler();
    DebugOutput::instance()->setLogFileName(path);
    setDebugTraceEnabled(true);

    // 8 threads with 600 messages each give 4800 lines; the final newline adds one empty part when
    // the file is split, so 4801 parts.
    const int threadCount = 8;
    const int messageCount = 600;
    // Every thread waits at the barrier until all of them are there.
    QSemaphore arrived;
    QSemaphore start;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([t, &arrived, &start] {
            // Each thread fills its payload with its own letter ('a' + t), so the pattern can
            // check that the letter matches the thread number. Every fourth message is a trace
            // line instead.
            const QByteArray payload(400, char('a' + t));
            arrived.release();
            start.acquire();
            for (int m = 0; m < messageCount; ++m) {
                if (m % 4 == 0)
                    debugPrint(QStringLiteral("thread %1 trace %2").arg(t).arg(m));
                else
                    qDebug("thread %d message %d %s", t, m, payload.constData());
            }
        }));
        // The object name appears in trace lines: "T0" after fourteen blanks fills the same 16
        // columns as "     Main Thread".
        threads.back()->setObjectName(QStringLiteral("T%1").arg(t));
    }
    // Standard error goes into a file of the test's own while they run.
    const QString errorPath = logPath(QStringLiteral("stderr.txt"));
    // Flushing first keeps earlier buffered output in the real standard error. The saved
    // descriptor lets the guard restore it if a QVERIFY leaves the function early.
    std::fflush(stderr);
    const int savedError = ::dup(STDERR_FILENO);
    const int errorFile =
            ::open(QFile::encodeName(errorPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(savedError >= 0 && errorFile >= 0);
    ::dup2(errorFile, STDERR_FILENO);
    ::close(errorFile);
    auto restoreError = qScopeGuard([savedError] {
        std::fflush(stderr);
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
    });
    for (auto &thread : threads)
        thread->start();
    // Waits until all threads are ready, then releases them together so their messages overlap as
    // much as possible.
    arrived.acquire(threadCount);
    start.release(threadCount);
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    // Restores standard error by hand before the checks below, so any failure they report goes to
    // the real standard error.
    restoreError.dismiss();
    std::fflush(stderr);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);

    const QStringList lines = VelloraTest::readTextFile(path).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), threadCount * messageCount + 1);
    QCOMPARE(lines.last(), QString());
    QSet<QString> seen;
    const QRegularExpression debugLine(
            QStringLiteral("^thread (\\d) message (\\d+) ([a-z])\\3{399}$"));
    const QRegularExpression traceLine(
            QStringLiteral("^ {14}T(\\d) [0-9a-f]+: thread \\1 trace (\\d+)$"));
    // A line mixing two messages would match neither pattern. With 4800 lines, a set of 4800 also
    // proves that none is missing or repeated.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const QRegularExpressionMatch debug = debugLine.match(line);
        QVERIFY2((debug.hasMatch()
                  && debug.captured(3).at(0).unicode() - 'a' == debug.captured(1).toInt())
                         || traceLine.match(line).hasMatch(),
                 qPrintable(line.left(200)));
        seen.insert(line);
    }
    QCOMPARE(seen.size(), threadCount * messageCount);

    // Standard error has the same lines in the same order, each with the
    // blank the handler puts before its line end.
    QStringList errorLines;
    // Only lines starting with "thread " or with blanks are kept, which skips any other output
    // that reached standard error meanwhile.
    for (const QString &line : VelloraTest::readTextFile(errorPath).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("thread ")) || line.startsWith(QLatin1String("     ")))
            errorLines.append(line);
    }
    // The log lines without the trailing empty part, each given the trailing blank, must match
    // standard error one for one.
    QStringList expected = lines.mid(0, lines.size() - 1);
    for (QString &line : expected)
        line += QLatin1Char(' ');
    QCOMPARE(errorLines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(errorLines.at(i) == expected.at(i), qPrintable(QString::number(i)));
}

void TestDebugOutput::logWindow()
{
    const QString path = logPath(QStringLiteral("window.log"));
    DebugOutput *output = DebugOutput::instance();
    output->installMessageHandler();
    output->setLogFileName(path);
    // While the window exists, file lines are wrapped in a span coloured blue for debug and red
    // for warnings and criticals.
    output->createLogWindow();
    output->createLogWindow(); // only one

    QTextEdit *window = findLogWindow();
    QVERIFY(window);
    QVERIFY(window->isReadOnly());
    QCOMPARE(window->font().family(), QStringLiteral("Courier"));
    QCOMPARE(window->font().pixelSize(), 10);
    QCOMPARE(window->document()->maximumBlockCount(), 200);

    qDebug("plain");
    qWarning("careful");
    qCritical("broken");

    QCOMPARE(VelloraTest::readFile(path),
             QByteArray("<span style='color: blue'>plain</span>\n"
                        "<span style='color: red'>careful</span>\n"
                        "<span style='color: red'>broken</span>\n"));
    // The window shows plain text and prefixes only warnings and criticals with their level.
    QCOMPARE(window->toPlainText(), QStringLiteral("plain\nWarning: careful\nCritical: broken"));

    // Closed by the user, it comes back with the next message.
    window->close();
    QVERIFY(!window->isVisible());
    qDebug("again");
    QVERIFY(window->isVisible());

    // Once the window is destroyed, file lines are written plain again.
    output->destroyLogWindow();
    QVERIFY(!findLogWindow());
    qDebug("no window");
    QVERIFY(VelloraTest::readFile(path).endsWith("again</span>\nno window\n"));
}

void TestDebugOutput::logWindowKeepsTwoHundredLines()
{
    DebugOutput::instance()->installMessageHandler();
    DebugOutput::instance()->createLogWindow();
    for (int i = 0; i < 250; ++i)
        qDebug("line %d", i);

    QTextEdit *window = findLogWindow();
    QVERIFY(window);
    QCOMPARE(window->document()->blockCount(), 200);
    QVERIFY(window->toPlainText().endsWith(QStringLiteral("line 249")));
}

void TestDebugOutput::lineFromWorkerThreadReachesWindow()
{
    DebugOutput::instance()->installMessageHandler();
    DebugOutput::instance()->createLogWindow();
    QTextEdit *window = findLogWindow();
    QVERIFY(window);

    std::unique_ptr<QThread> thread(QThread::create([] { qWarning("from a worker"); }));
    thread->start();
    QVERIFY(thread->wait(10000));
    // QTRY_COMPARE keeps processing events while it waits, so the line may appear only after the
    // worker has finished.
    QTRY_COMPARE(window->toPlainText(), QStringLiteral("Warning: from a worker"));
}

void TestDebugOutput::standardErrorLines_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("expectedError");
    QTest::addColumn<QByteArray>("expectedLog");

    // Each step is a helper argument of the form kind=text. On standard error every line ends with
    // a blank before the newline, and warnings and criticals get a prefix; the log file gets the
    // bare text.
    QTest::newRow("debug") << QStringList{ "debug=abc" } << QByteArray("abc \n")
                           << QByteArray("abc\n");
    QTest::newRow("info") << QStringList{ "info=fyi" } << QByteArray("fyi \n")
                          << QByteArray("fyi\n");
    QTest::newRow("warning") << QStringList{ "warning=careful" }
                             << QByteArray("Warning: careful \n") << QByteArray("careful\n");
    QTest::newRow("critical") << QStringList{ "critical=broken" }
                              << QByteArray("Critical: broken \n") << QByteArray("broken\n");
    QTest::newRow("non-ASCII") << QStringList{ "debug=Bj\u00f6rk" } << QByteArray("Bj\xc3\xb6rk \n")
                               << QByteArray("Bj\xc3\xb6rk\n");
    // The trace row shows that "%s" and "%" in printed text pass through without being treated as
    // format codes.
    QTest::newRow("trace line") << QStringList{ "trace=on", "print=%s 100%" }
                                << QByteArray(": %s 100% \n") << QByteArray(": %s 100%\n");
}

void TestDebugOutput::standardErrorLines()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, expectedError);
    QFETCH(QByteArray, expectedLog);

    const QString path = logPath(QStringLiteral("probe.log"));
    // The helper is told to install the handler and set the log file before it runs the steps.
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("diagnosticsprobe")),
            QStringList{ QStringLiteral("install"), QStringLiteral("log=") + path } + steps);
    QVERIFY(result.exitedWith(0));

    // Trace lines start with the thread part, which differs from run to run.
    if (steps.contains(QStringLiteral("trace=on"))) {
        QVERIFY2(result.standardError.endsWith(expectedError), result.standardError.constData());
        QVERIFY(result.standardError.startsWith("     Main Thread "));
        QVERIFY(VelloraTest::readFile(path).endsWith(expectedLog));
    } else {
        QCOMPARE(result.standardError, expectedError);
        QCOMPARE(VelloraTest::readFile(path), expectedLog);
    }
}

void TestDebugOutput::standardErrorGetsLongMessageWhole()
{
    const QString path = logPath(QStringLiteral("probe.log"));
    const QString message(9000, QLatin1Char('y'));
    const VelloraTest::ProcessResult result =
            VelloraTest::runProgram(VelloraTest::helperProgram(QStringLiteral("diagnosticsprobe")),
                                    { QStringLiteral("install"), QStringLiteral("log=") + path,
                                      QStringLiteral("warning=") + message });
    QVERIFY(result.exitedWith(0));
    // All 9000 characters reach standard error, while the file keeps the first 8195, as it does
    // for in-process messages.
    QCOMPARE(result.standardError, "Warning: " + message.toUtf8() + " \n");
    QCOMPARE(VelloraTest::readFile(path), message.left(8195).toUtf8() + '\n');
}

void TestDebugOutput::fatalMessageIsLoggedAndExitsWithOne()
{
    const QString path = logPath(QStringLiteral("fatal.log"));
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("diagnosticsprobe")),
            { QStringLiteral("install"), QStringLiteral("log=") + path,
              QStringLiteral("debug=first"), QStringLiteral("fatal=it broke"),
              QStringLiteral("debug=never") });
    // A fatal message is written to both outputs and then ends the process with code 1, so the
    // step after it never runs.
    QVERIFY2(result.exitedWith(1), result.standardError.constData());
    QCOMPARE(result.standardError, QByteArray("first \nFatal: it broke \n"));
    QCOMPARE(VelloraTest::readFile(path), QByteArray("first\nit broke\n"));

    // The trace's own fatal line goes the same way.
    const VelloraTest::ProcessResult traced =
            VelloraTest::runProgram(VelloraTest::helperProgram(QStringLiteral("diagnosticsprobe")),
                                    { QStringLiteral("install"), QStringLiteral("log=") + path,
                                      QStringLiteral("debugfatal=gone") });
    QVERIFY(traced.exitedWith(1));
    QCOMPARE(traced.standardError, QByteArray("Fatal: FATAL: gone \n"));
    // The second run appends to the same log, so only its ending is checked, starting at the
    // preceding newline. The trace's fatal text carries its own "FATAL: " in front of the message.
    QVERIFY(VelloraTest::readFile(path).endsWith("\nFATAL: gone\n"));
}

VELLORA_TEST_MAIN(TestDebugOutput)
#include "tst_debugoutput.moc"
