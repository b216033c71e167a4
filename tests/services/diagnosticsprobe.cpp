// Runs diagnostic output steps named on the command line, in order, so that
// tests can watch what reaches standard error, the log file and the exit
// status of a separate process (fatal messages end the process).
//
//   diagnosticsprobe [--no-app] step...
//
// Steps: install, uninstall, log=<file>, window, trace=on, print=<text>,
// debug=<text>, info=<text>, warning=<text>, critical=<text>, fatal=<text>,
// debugfatal=<text>, memory.

#include "debugoutput.h"
#include "debugtrace.h"

#include <QApplication>

#include <cstring>
#include <memory>

static bool runStep(const QString &step)
{
    const qsizetype equals = step.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? step : step.left(equals);
    const QString value = equals < 0 ? QString() : step.mid(equals + 1);
    const QByteArray bytes = value.toUtf8();

    if (name == QLatin1String("install"))
        DebugOutput::instance()->installMessageHandler();
    else if (name == QLatin1String("uninstall"))
        DebugOutput::instance()->uninstallMessageHandler();
    else if (name == QLatin1String("log"))
        DebugOutput::instance()->setLogFileName(value);
    else if (name == QLatin1String("window"))
        DebugOutput::instance()->createLogWindow();
    else if (name == QLatin1String("trace"))
        setDebugTraceEnabled(value == QLatin1String("on"));
    else if (name == QLatin1String("print"))
        debugPrint(value);
    else if (name == QLatin1String("debug"))
        qDebug("%s", bytes.constData());
    else if (name == QLatin1String("info"))
        qInfo("%s", bytes.constData());
    else if (name == QLatin1String("warning"))
        qWarning("%s", bytes.constData());
    else if (name == QLatin1String("critical"))
        qCritical("%s", bytes.constData());
    else if (name == QLatin1String("fatal"))
        qFatal("%s", bytes.constData());
    else if (name == QLatin1String("debugfatal"))
        debugFatal(value);
    else if (name == QLatin1String("memory"))
        debugPrintMemoryUsage();
    else
        return false;
    return true;
}

int main(int argc, char *argv[])
{
    int first = 1;
    std::unique_ptr<QApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "--no-app") == 0)
        first = 2;
    else
        app = std::make_unique<QApplication>(argc, argv);

    for (int i = first; i < argc; ++i) {
        if (!runStep(QString::fromLocal8Bit(argv[i]))) {
            std::fprintf(stderr, "unknown step: %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
