#pragma once

#include <QString>
#include <QtGlobal>

// Routes every Qt message of the process and every trace line to standard
// error, to an optional log window and to an optional log file, one line per
// message.
//
// Threads: messages arrive on any thread and are handled one at a time under
// debugMutex(); the log window lives on the GUI thread and lines for it from
// other threads are queued to it.
class DebugOutput
{
public:
    static DebugOutput *instance();

    // Makes messageHandler() Qt's message handler and forwardDebugLine() the
    // trace output callback.
    void installMessageHandler();
    // Restores Qt's default handler (not one installed before) and sends trace
    // lines to Qt's debug output again.
    void uninstallMessageHandler();

    // Opens (or reopens under the new name) the log file for appending; a file
    // that cannot be opened is silently left closed.
    void setLogFileName(const QString &fileName);
    QString logFileName() const;
    bool hasLogFile() const;
    void closeLogFile();

    void createLogWindow();
    void destroyLogWindow();

    static void messageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &message);
    static void forwardDebugLine(const QString &line);

private:
    DebugOutput() = default;
    Q_DISABLE_COPY(DebugOutput)
};
