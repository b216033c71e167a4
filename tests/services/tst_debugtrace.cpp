/*
 * Checks the debug tracing service by sending every output line through a callback into a static
 * list and comparing the exact text. The lines checked are the thread prefix, three spaces of
 * indentation per open scope, "->" and "<-" lines with a "[file:line] : function" location, timing
 * suffixes, silence separators, timestamps and the profile dump. init resets each global switch
 * and installs the callback before every test, and cleanup removes it, so no test depends on state
 * left by the one before. Two tests run a helper program to see the behaviour with no application
 * object and after a fatal message.
 */
#include "debugtrace.h"
#include "testsupport.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QThread>

class TestDebugTrace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tracingOffPrintsNothing();
    void timedScopeAroundPrint();
    void untimedScopeHasNoTimingSuffix();
    void scopeMacroNamesTheFunction();
    void nestedScopesIndent();
    void enterAndExitMethod();
    void formatLocation_data();
    void formatLocation();
    void scopeOpenedWhileOffStaysSilent();
    void mainThreadPrefix();
    void workerThreadPrefix_data();
    void workerThreadPrefix();
    void silenceSeparator();
    void silenceSeparatorSwitchedOff();
    void formatSequencesArePrintedAsText();
    void formatSequencesReachQtDebugOutputAsText();
    void timestamps();
    void dumpEmptyProfile();
    void dumpProfileSortedByCount();
    void profiledScopeAddsSample();
    void memoryUsage();
    void backtrace();
    void printWithoutApplication();
    void debugFatalEndsProcess();

private:
    // The output callback that init installs: every line the service emits is appended to
    // captured_ in the order it was emitted.
    static void capture(const QString &line);
    static QString prefix();
    // Static so that the static capture function can reach it; init clears it before each test.
    static QStringList captured_;
};

QStringList TestDebugTrace::captured_;

void TestDebugTrace::capture(const QString &line)
{
    captured_.append(line);
}

// What debugPrint puts before the text on the main thread.
QString TestDebugTrace::prefix()
{
    // The main thread's label is padded to 16 columns, like worker names: five spaces plus the 11
    // characters of "Main Thread". The id is the current thread id in lower-case hex, so an id of
    // 0x7f3a gives "7f3a: ".
    return QStringLiteral("     Main Thread %1: ")
            .arg(QString::number(quintptr(QThread::currentThreadId()), 16));
}

void TestDebugTrace::init()
{
    // Every test starts with tracing and timestamps off and a separator threshold of 5000 ms, so
    // quick tests never see a separator line.
    setDebugTraceEnabled(false);
    setDebugTimestampsEnabled(false);
    setDebugSilenceThreshold(5000);
    setDebugOutputCallback(capture);
    // The profile table is global and outlives a test; clearing it keeps sample counts from one
    // test out of the next.
    debugClearProfile();
    captured_.clear();
}

void TestDebugTrace::cleanup()
{
    setDebugTraceEnabled(false);
    // With the callback removed, any later output goes to Qt's debug output again.
    setDebugOutputCallback(nullptr);
}

void TestDebugTrace::tracingOffPrintsNothing()
{
    {
        // Every kind of output is produced while tracing is off, including the two scope
        // destructors that run at the closing brace below.
        DebugScopeTracer timed(__FILE__, __LINE__, Q_FUNC_INFO);
        DebugScopeTracer untimed(__FILE__, __LINE__, Q_FUNC_INFO, QString(), false);
        debugPrint(QStringLiteral("hidden"));
        debugEnterMethod(__FILE__, __LINE__, Q_FUNC_INFO, QString());
        debugDumpProfile();
    }
    QVERIFY2(captured_.isEmpty(), qPrintable(captured_.join(QLatin1Char('\n'))));

    // The depth was left alone: a line printed now has no indentation.
    setDebugTraceEnabled(true);
    debugPrint(QStringLiteral("visible"));
    QCOMPARE(captured_, QStringList{ prefix() + QStringLiteral("visible") });
}

void TestDebugTrace::timedScopeAroundPrint()
{
    setDebugTraceEnabled(true);
    {
        // Only the part of the path after the last slash appears in the location, while the
        // function text is kept exactly as given.
        DebugScopeTracer scope("/src/vellora/core/playlist.cpp", 42,
                               "virtual void PlayList::finishUpdate()");
        debugPrint(QStringLiteral("inside"));
    }
    debugPrint(QStringLiteral("after"));

    // Four lines: the enter line, the body indented by one level, the timed exit line, and the
    // unindented line after the scope.
    QCOMPARE(captured_.size(), 4);
    const QString location =
            QStringLiteral("[playlist.cpp:42] : virtual void PlayList::finishUpdate()");
    QCOMPARE(captured_.at(0), prefix() + QStringLiteral("-> ") + location);
    QCOMPARE(captured_.at(1), prefix() + QStringLiteral("   inside"));
    // The elapsed milliseconds are right-aligned in five columns and may grow wider: 7 ms prints
    // as four spaces and "7", 123 ms as two spaces and "123", and 123456 ms in full.
    const QRegularExpression exitLine(
            QLatin1Char('^')
            + QRegularExpression::escape(prefix() + QStringLiteral("<- ") + location)
            + QStringLiteral(
                    " - \\[Timing\\] ( {4}\\d| {3}\\d\\d| {2}\\d{3}| \\d{4}|\\d{5,}) ms$"));
    QVERIFY2(exitLine.match(captured_.at(2)).hasMatch(), qPrintable(captured_.at(2)));
    QCOMPARE(captured_.at(3), prefix() + QStringLiteral("after"));
}

void TestDebugTrace::untimedScopeHasNoTimingSuffix()
{
    setDebugTraceEnabled(true);
    {
        // Extra text is appended as " : text". The final false turns timing off, so the exit line
        // ends with the location and can be compared exactly.
        DebugScopeTracer scope("file.cpp", 7, "int f(int)", QStringLiteral("[a.mp3]"), false);
    }
    QCOMPARE(captured_,
             QStringList({ prefix() + QStringLiteral("-> [file.cpp:7] : int f(int) : [a.mp3]"),
                           prefix() + QStringLiteral("<- [file.cpp:7] : int f(int) : [a.mp3]") }));
}

static int outerScopeLine = 0;
static int innerScopeLine = 0;

static void tracedFunction(int)
{
    // __LINE__ + 1 is the line of the DEBUG_SCOPE below, which the macro puts into the location.
    outerScopeLine = __LINE__ + 1;
    DEBUG_SCOPE();
    {
        innerScopeLine = __LINE__ + 1;
        // The macro takes the extra text and the timing switch in the same order as the
        // constructor; this scope is untimed so that its exit line has no varying part.
        DEBUG_SCOPE(QStringLiteral("[%1]").arg(QStringLiteral("a.mp3")), false);
    }
}

void TestDebugTrace::scopeMacroNamesTheFunction()
{
    setDebugTraceEnabled(true);
    tracedFunction(0);
    // The macro supplies the function signature as Q_FUNC_INFO spells it for this static function,
    // and the file is reduced to its bare name.
    const QString location = QStringLiteral("[tst_debugtrace.cpp:%1] : void tracedFunction(int)");
    const QString outer = location.arg(outerScopeLine);
    const QString inner = location.arg(innerScopeLine) + QStringLiteral(" : [a.mp3]");
    QCOMPARE(captured_.size(), 4);
    QCOMPARE(captured_.at(0), prefix() + QStringLiteral("-> ") + outer);
    QCOMPARE(captured_.at(1), prefix() + QStringLiteral("   -> ") + inner);
    QCOMPARE(captured_.at(2), prefix() + QStringLiteral("   <- ") + inner);
    // The outer scope is timed by default, so only the start of its exit line is fixed.
    QVERIFY(captured_.at(3).startsWith(prefix() + QStringLiteral("<- ") + outer
                                       + QStringLiteral(" - [Timing] ")));
}

void TestDebugTrace::nestedScopesIndent()
{
    setDebugTraceEnabled(true);
    {
        DebugScopeTracer outer("a.cpp", 1, "void outer()", QString(), false);
        {
            DebugScopeTracer inner("a.cpp", 2, "void inner()", QString(), false);
            debugPrint(QStringLiteral("deep"));
        }
        debugPrint(QStringLiteral("shallow"));
    }
    // The enter line is printed at the depth outside the scope. The exit line is printed after the
    // depth has dropped back, so both sit one level left of the body.
    QCOMPARE(captured_,
             QStringList({
                     prefix() + QStringLiteral("-> [a.cpp:1] : void outer()"),
                     prefix() + QStringLiteral("   -> [a.cpp:2] : void inner()"),
                     prefix() + QStringLiteral("      deep"),
                     prefix() + QStringLiteral("   <- [a.cpp:2] : void inner()"),
                     prefix() + QStringLiteral("   shallow"),
                     prefix() + QStringLiteral("<- [a.cpp:1] : void outer()"),
             }));
}

void TestDebugTrace::enterAndExitMethod()
{
    setDebugTraceEnabled(true);
    // Enter raises the depth as a scope does and the matching exit lowers it again, so the body is
    // indented by three spaces and the line after it would not be.
    debugEnterMethod("qml/Main.qml", 10, "onClicked", QStringLiteral("button"));
    debugPrint(QStringLiteral("body"));
    debugExitMethod("qml/Main.qml", 10, "onClicked", QStringLiteral("button"));
    QCOMPARE(captured_,
             QStringList({
                     prefix() + QStringLiteral("-> [Main.qml:10] : onClicked : button"),
                     prefix() + QStringLiteral("   body"),
                     prefix() + QStringLiteral("<- [Main.qml:10] : onClicked : button"),
             }));
}

void TestDebugTrace::formatLocation_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The file name is whatever follows the last slash: "/a/b/c.cpp" gives "c.cpp", a name with no
    // slash is kept whole, and "dir/" leaves an empty name, as the last row shows.
    QTest::newRow("path, no text")
            << QByteArray("/a/b/c.cpp") << 12 << QString() << "[c.cpp:12] : void f()";
    QTest::newRow("no slash") << QByteArray("c.cpp") << 3 << QString() << "[c.cpp:3] : void f()";
    QTest::newRow("with text") << QByteArray("dir/c.cpp") << 3 << QStringLiteral("[x.mp3]")
                               << "[c.cpp:3] : void f() : [x.mp3]";
    QTest::newRow("trailing slash") << QByteArray("dir/") << 1 << QString() << "[:1] : void f()";
}

void TestDebugTrace::formatLocation()
{
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(debugFormatLocation(file.constData(), line, "void f()", text), expected);
}

void TestDebugTrace::scopeOpenedWhileOffStaysSilent()
{
    {
        // A scope built while tracing is off prints no enter line. As the expected list shows, it
        // also adds no indentation and prints no exit line, even after tracing is switched on
        // inside it.
        DebugScopeTracer scope("a.cpp", 1, "void f()");
        setDebugTraceEnabled(true);
        debugPrint(QStringLiteral("inside"));
    }
    debugPrint(QStringLiteral("after"));
    QCOMPARE(captured_,
             QStringList(
                     { prefix() + QStringLiteral("inside"), prefix() + QStringLiteral("after") }));
}

void TestDebugTrace::mainThreadPrefix()
{
    setDebugTraceEnabled(true);
    debugPrint(QStringLiteral("x"));
    QCOMPARE(captured_.size(), 1);
    const QString line = captured_.first();
    QVERIFY(line.startsWith(QStringLiteral("     Main Thread ")));
    // Splitting "     Main Thread 7f3a: x" on spaces gives five empty sections, then "Main" at
    // index 5 and "Thread" at index 6, so section 7 is the hex id with its colon.
    QCOMPARE(line.section(QLatin1Char(' '), 7, 7),
             QString::number(quintptr(QThread::currentThreadId()), 16) + QLatin1Char(':'));
}

void TestDebugTrace::workerThreadPrefix_data()
{
    QTest::addColumn<QString>("threadName");
    QTest::addColumn<QString>("expectedName");

    // A worker thread's object name is right-aligned in 16 columns. An empty name becomes 16
    // spaces, "Worker" gets 10 spaces in front, and a 25-character name is printed whole.
    QTest::newRow("unnamed") << QString() << QString(16, QLatin1Char(' '));
    QTest::newRow("short name") << QStringLiteral("Worker") << QStringLiteral("          Worker");
    QTest::newRow("long name is not cut") << QStringLiteral("DBusBluetoothWorkerThread")
                                          << QStringLiteral("DBusBluetoothWorkerThread");
}

void TestDebugTrace::workerThreadPrefix()
{
    QFETCH(QString, threadName);
    QFETCH(QString, expectedName);

    setDebugTraceEnabled(true);
    QString threadId;
    // The id can only be read on the worker itself. It is read from the test thread only after
    // wait has returned, once the thread has finished.
    QThread *thread = QThread::create([&threadId] {
        threadId = QString::number(quintptr(QThread::currentThreadId()), 16);
        debugPrint(QStringLiteral("from worker"));
    });
    thread->setObjectName(threadName);
    thread->start();
    // The join is bounded by 10 s, and the thread object is deleted only after it has finished.
    QVERIFY(thread->wait(10000));
    delete thread;

    QCOMPARE(captured_,
             QStringList{ expectedName + QLatin1Char(' ') + threadId
                          + QStringLiteral(": from worker") });
}

void TestDebugTrace::silenceSeparator()
{
    setDebugTraceEnabled(true);
    // With a 50 ms threshold and a 150 ms pause, one separator line carrying the measured gap
    // appears between "before" and "after".
    setDebugSilenceThreshold(50);
    debugPrint(QStringLiteral("before"));
    QTest::qWait(150);
    debugPrint(QStringLiteral("after"));

    QCOMPARE(captured_.size(), 3);
    QCOMPARE(captured_.at(0), prefix() + QStringLiteral("before"));
    const QRegularExpression separator(
            QLatin1Char('^') + QRegularExpression::escape(prefix())
            + QStringLiteral("============================= last message was (\\d+) ms ago. "
                             "=============================$"));
    const QRegularExpressionMatch match = separator.match(captured_.at(1));
    QVERIFY2(match.hasMatch(), qPrintable(captured_.at(1)));
    // The reported gap must exceed the threshold; it is not compared with the 150 ms waited, since
    // qWait may run longer.
    QVERIFY(match.captured(1).toLongLong() > 50);
    QCOMPARE(captured_.at(2), prefix() + QStringLiteral("after"));
    QCOMPARE(debugSilenceThreshold(), 50);

    // Right after a line there is no separator.
    captured_.clear();
    // Under a 60 s threshold, two lines printed back to back are never split by a separator.
    setDebugSilenceThreshold(60000);
    debugPrint(QStringLiteral("one"));
    debugPrint(QStringLiteral("two"));
    QCOMPARE(captured_.size(), 2);
}

void TestDebugTrace::silenceSeparatorSwitchedOff()
{
    setDebugTraceEnabled(true);
    // A threshold of zero switches the separator off, even after a 50 ms gap.
    setDebugSilenceThreshold(0);
    debugPrint(QStringLiteral("before"));
    QTest::qWait(50);
    debugPrint(QStringLiteral("after"));
    QCOMPARE(captured_,
             QStringList(
                     { prefix() + QStringLiteral("before"), prefix() + QStringLiteral("after") }));
}

void TestDebugTrace::formatSequencesArePrintedAsText()
{
    setDebugTraceEnabled(true);
    // A percent sign and printf-like sequences reach the callback unchanged rather than being
    // treated as a format.
    debugPrint(QStringLiteral("100% %s %d %n"));
    QCOMPARE(captured_, QStringList{ prefix() + QStringLiteral("100% %s %d %n") });
}

void TestDebugTrace::formatSequencesReachQtDebugOutputAsText()
{
    setDebugTraceEnabled(true);
    // Without a callback the line goes to Qt's debug output. ignoreMessage expects that exact
    // text, including the non-ASCII character encoded as UTF-8, and keeps it out of the test log.
    setDebugOutputCallback(nullptr);
    const QString expected = prefix() + QStringLiteral("100% %s %d \u00e4");
    QTest::ignoreMessage(QtDebugMsg, expected.toUtf8().constData());
    debugPrint(QStringLiteral("100% %s %d \u00e4"));
}

void TestDebugTrace::timestamps()
{
    setDebugTraceEnabled(true);
    setDebugTimestampsEnabled(true);
    QVERIFY(isDebugTimestampsEnabled());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    debugPrint(QStringLiteral("stamped"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(captured_.size(), 1);
    const QString line = captured_.first();
    // With timestamps on, a line starts with milliseconds since the epoch and a space, followed by
    // the usual prefix. The stamp must fall between the two clock readings taken around the call.
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    bool ok = false;
    const qint64 stamp = line.left(blank).toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(stamp >= before && stamp <= after);
    QCOMPARE(line.mid(blank + 1), prefix() + QStringLiteral("stamped"));
}

void TestDebugTrace::dumpEmptyProfile()
{
    setDebugTraceEnabled(true);
    debugDumpProfile();
    const QString rule = QStringLiteral("=============================");
    // Even an empty dump prints its frame of five lines: a blank line, the heading, a rule, a
    // second rule and a blank line, with nothing between the rules.
    QCOMPARE(captured_,
             QStringList({ prefix(), prefix() + QStringLiteral("Profile stats:"), prefix() + rule,
                           prefix() + rule, prefix() }));
}

void TestDebugTrace::dumpProfileSortedByCount()
{
    setDebugTraceEnabled(true);
    // Samples under one name add up: "often" gets a count of 2 and a total of 3 + 4 = 7 ms.
    debugProfileAddSample(QStringLiteral("often"), 3);
    debugProfileAddSample(QStringLiteral("often"), 4);
    debugProfileAddSample(QStringLiteral("once"), 10);
    QCOMPARE(debugProfileTable()->value(QStringLiteral("often")).count, 2);
    QCOMPARE(debugProfileTable()->value(QStringLiteral("often")).totalMs, qint64(7));

    debugDumpProfile();
    QCOMPARE(captured_.size(), 7);
    // Names are right-aligned in 100 columns, so "once" (4 letters) gets 96 spaces. The average is
    // the total divided by the count, so "often" shows 7 / 2 = 3.50.
    const QString padding = QString(100 - 4, QLatin1Char(' '));
    QCOMPARE(captured_.at(3),
             prefix() + QStringLiteral("    1 -> ") + padding
                     + QStringLiteral("once, times called:      1,  total runtime:       10 ms,  "
                                      "average runtime:    10.00 ms"));
    QCOMPARE(captured_.at(4),
             prefix() + QStringLiteral("    2 -> ") + QString(100 - 5, QLatin1Char(' '))
                     + QStringLiteral("often, times called:      2,  total runtime:        7 ms,  "
                                      "average runtime:     3.50 ms"));

    debugClearProfile();
    QVERIFY(debugProfileTable()->isEmpty());
}

void TestDebugTrace::profiledScopeAddsSample()
{
    // Profiling works whether or not tracing is on.
    for (int i = 0; i < 3; ++i)
        DebugScopeTracer scope("p.cpp", 5, "void p()", QString(), true, false, true);
    QVERIFY(captured_.isEmpty());
    const DebugProfileEntry entry =
            debugProfileTable()->value(QStringLiteral("[p.cpp:5] : void p()"));
    QCOMPARE(entry.name, QStringLiteral("[p.cpp:5] : void p()"));
    QCOMPARE(entry.count, 3);

    // An untimed scope has no run time to add.
    {
        DebugScopeTracer scope("q.cpp", 5, "void q()", QString(), false, false, true);
    }
    QCOMPARE(debugProfileTable()->size(), 1);
}

void TestDebugTrace::memoryUsage()
{
    setDebugTraceEnabled(true);
    debugPrintMemoryUsage();
    QCOMPARE(captured_.size(), 1);
    const QRegularExpression pattern(QStringLiteral("Memory used: (\\d+) bytes / (\\d+) kbytes$"));
    const QRegularExpressionMatch match = pattern.match(captured_.first());
    QVERIFY2(match.hasMatch(), qPrintable(captured_.first()));
    const qint64 bytes = match.captured(1).toLongLong();
    QVERIFY(bytes > 0);
    // The kbytes figure is the byte count shifted right by ten, which truncates: 5000 bytes gives
    // 4.
    QCOMPARE(match.captured(2).toLongLong(), bytes >> 10);
}

void TestDebugTrace::backtrace()
{
    setDebugTraceEnabled(true);
    debugBacktrace();
    QVERIFY(!captured_.isEmpty());
    // Between one and nine frames are printed, numbered from 1 as "BT: (n) ".
    QVERIFY(captured_.size() <= 9);
    for (int i = 0; i < captured_.size(); ++i) {
        QVERIFY2(captured_.at(i).startsWith(prefix() + QStringLiteral("BT: (%1) ").arg(i + 1)),
                 qPrintable(captured_.at(i)));
    }
}

void TestDebugTrace::printWithoutApplication()
{
    // The helper acts on its arguments in order, so the first print comes while tracing is still
    // off and the second after it is on.
    const VelloraTest::ProcessResult result =
            VelloraTest::runProgram(VelloraTest::helperProgram(QStringLiteral("diagnosticsprobe")),
                                    { QStringLiteral("--no-app"), QStringLiteral("print=hidden"),
                                      QStringLiteral("trace=on"), QStringLiteral("print=shown") });
    QVERIFY(result.exitedWith(0));
    const QString err = QString::fromUtf8(result.standardError);
    // The alarm comes whatever the switch says.
    QCOMPARE(err.count(QStringLiteral("ALARM! Qt application is not running!!!")), 2);
    // With no application object the shown line carries a "!: " form instead of the thread prefix.
    // It may start standard error or follow another line.
    QVERIFY2(err.contains(QStringLiteral("\n!: shown\n"))
                     || err.startsWith(QStringLiteral("!: shown")),
             qPrintable(err));
    QVERIFY(!err.contains(QStringLiteral("hidden")));
}

void TestDebugTrace::debugFatalEndsProcess()
{
    const VelloraTest::ProcessResult result = VelloraTest::runProgram(
            VelloraTest::helperProgram(QStringLiteral("diagnosticsprobe")),
            { QStringLiteral("debugfatal=it broke"), QStringLiteral("print=never") });
    QVERIFY(result.started && result.finished);
    // An abnormal exit and a non-zero exit code both count; the fatal text must have reached
    // standard error in either case.
    QVERIFY(result.exitStatus != QProcess::NormalExit || result.exitCode != 0);
    QVERIFY2(result.standardError.contains("FATAL: it broke"), result.standardError.constData());
}

VELLORA_TEST_MAIN(TestDebugTrace)
#include "tst_debugtrace.moc"
