/*
 * Sends each Qt message and each trace line to standard error or, when a log window exists, to
 * that window as HTML, and also to the log file when one is open. messageHandler() does the work
 * for both kinds of input: installMessageHandler() makes it Qt's handler and feeds trace lines
 * into it through forwardDebugLine() as debug messages. The log file and the window pointer are
 * shared state guarded by the recursive debugMutex() of the trace code, so a handler reached from
 * inside a trace call can take the lock again. A fatal message ends the process once its line is
 * written.
 */
#include "debugoutput.h"

#include "debugtrace.h"

#include <QFile>
#include <QFont>
#include <QMutexLocker>
#include <QPointer>
#include <QRecursiveMutex>
#include <QTextEdit>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

// Longest text, in characters, that reaches the log file and the window.
const int maximumLineLength = 8195;

// Both are used under debugMutex() only.
QFile *logFile = nullptr;
// QPointer turns null when the window is destroyed by any means, so a later createLogWindow()
// builds a new one and the handler never follows a dead window.
QPointer<QTextEdit> logWindow;

// A QTextEdit may only be changed on its own thread; from any other thread the append is posted to
// the window's thread with the window as context object, and the lambda holds its own copy of the
// line.
void appendToWindow(QTextEdit *window, const QString &line)
{
    auto append = [window, line]() {
        window->append(line);
        window->show();
    };
    if (QThread::currentThread() == window->thread())
        append();
    else
        QMetaObject::invokeMethod(window, append, Qt::QueuedConnection);
}

} // namespace

DebugOutput *DebugOutput::instance()
{
    // Created on the first call, which a function static makes safe from several threads at once;
    // this code never deletes it.
    static DebugOutput *const output = new DebugOutput;
    return output;
}

void DebugOutput::installMessageHandler()
{
    qInstallMessageHandler(messageHandler);
    setDebugOutputCallback(forwardDebugLine);
}

void DebugOutput::uninstallMessageHandler()
{
    qInstallMessageHandler(nullptr);
    setDebugOutputCallback(nullptr);
}

void DebugOutput::setLogFileName(const QString &fileName)
{
    QMutexLocker locker(debugMutex());
    if (!logFile)
        logFile = new QFile;
    if (logFile->isOpen())
        logFile->close();

    logFile->setFileName(fileName);
    // Unbuffered mode plus the flush after each write puts every line on disk at once; the seek
    // places writing after what the file already holds.
    if (logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text
                      | QIODevice::Unbuffered))
        logFile->seek(logFile->size());
}

QString DebugOutput::logFileName() const
{
    QMutexLocker locker(debugMutex());
    return logFile ? logFile->fileName() : QString();
}

bool DebugOutput::hasLogFile() const
{
    QMutexLocker locker(debugMutex());
    return logFile != nullptr;
}

void DebugOutput::closeLogFile()
{
    QMutexLocker locker(debugMutex());
    QFile *file = logFile;
    logFile = nullptr;
    if (file) {
        file->close();
        delete file;
    }
}

void DebugOutput::createLogWindow()
{
    QMutexLocker locker(debugMutex());
    if (logWindow)
        return;

    QTextEdit *window = new QTextEdit;
    QFont font = window->font();
    font.setFamily(QStringLiteral("Courier"));
    font.setPixelSize(10);
    window->setFont(font);
    window->setWindowTitle(QStringLiteral("Log Window"));
    // Only the newest 200 lines are kept; the oldest blocks are dropped as new ones arrive.
    window->document()->setMaximumBlockCount(200);
    window->setReadOnly(true);
    logWindow = window;
    window->show();
}

void DebugOutput::destroyLogWindow()
{
    QMutexLocker locker(debugMutex());
    QTextEdit *window = logWindow;
    logWindow = nullptr;
    delete window;
}

void DebugOutput::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Messages from several threads would otherwise interleave on standard
    // error and in the file.
    QMutexLocker locker(debugMutex());

    // Encoded before the cut: standard error gets the whole message, while the window and the file
    // get at most maximumLineLength characters.
    const QByteArray whole = message.toUtf8();
    QString text = message.left(maximumLineLength);
    QTextEdit *window = logWindow;
    QString windowLine;

    // With a window, text is wrapped in a coloured span, and that HTML form, without the type
    // prefix, is also what reaches the log file; without a window the file gets the plain cut
    // text. For example a warning "x" goes to the file as <span style='color: red'>x</span> when a
    // window exists.
    switch (type) {
    case QtCriticalMsg:
        if (window) {
            text = QLatin1String("<span style='color: red'>") + text + QLatin1String("</span>");
            windowLine = QLatin1String("<b>Critical:</b> ") + text;
        } else {
            std::fprintf(stderr, "Critical: %s \n", whole.constData());
        }
        break;
    case QtFatalMsg:
        if (window) {
            windowLine = QLatin1String("<span style='color: red'><b>Fatal: ") + text
                    + QLatin1String("</b></span>");
        } else {
            std::fprintf(stderr, "Fatal: %s \n", whole.constData());
        }
        break;
    case QtWarningMsg:
        if (window) {
            text = QLatin1String("<span style='color: red'>") + text + QLatin1String("</span>");
            windowLine = QLatin1String("<b>Warning:</b> ") + text;
        } else {
            std::fprintf(stderr, "Warning: %s \n", whole.constData());
        }
        break;
    default: // debug and info
        if (window) {
            text = QLatin1String("<span style='color: blue'>") + text + QLatin1String("</span>");
            windowLine = text;
        } else {
            std::fprintf(stderr, "%s \n", whole.constData());
        }
        break;
    }

    if (window)
        appendToWindow(window, windowLine);

    std::fflush(stderr);

    if (logFile && logFile->isOpen() && logFile->isWritable()) {
        logFile->write(text.toUtf8() + '\n');
        logFile->flush();
    }

    if (type == QtFatalMsg) {
        // The fatal line is on disk; end at once without running destructors
        // on a process that is in an unknown state.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

void DebugOutput::forwardDebugLine(const QString &line)
{
    // Trace lines take the debug path, so they show in blue in the window; messageHandler() never
    // reads the empty context.
    messageHandler(QtDebugMsg, QMessageLogContext(), line);
}
