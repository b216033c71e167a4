// Works out the global configuration the way the program does at start-up and
// prints it, so that tests can run it from different install locations and
// homes. Copies of it stand in for the installed program.
//
//   configprobe [org=<name>] [expand=<path>|contract=<path>]...
//
// Prints one "field=value" line per field, then one "result=<path>" line per
// expand or contract step, in order.

#include "globalconfiguration.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));

    QStringList steps = QCoreApplication::arguments().mid(1);
    if (!steps.isEmpty() && steps.first().startsWith(QLatin1String("org="))) {
        QCoreApplication::setOrganizationName(steps.takeFirst().mid(4));
    }

    GlobalConfiguration *config = GlobalConfiguration::instance();
    config->init();

    QTextStream out(stdout);
    out << "appDir=" << config->appDir() << '\n'
        << "volumeRoot=" << config->volumeRoot() << '\n'
        << "appFilePath=" << config->appFilePath() << '\n'
        << "configDir=" << config->configDir() << '\n'
        << "cacheDir=" << config->cacheDir() << '\n'
        << "settingsFile=" << config->settingsFile() << '\n'
        << "databaseFile=" << config->databaseFile() << '\n'
        << "pluginDir=" << config->pluginDir() << '\n'
        << "selfContained=" << (config->selfContained() ? "true" : "false") << '\n';

    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith(QLatin1String("expand=")))
            out << "result=" << config->expandPath(step.mid(7)) << '\n';
        else if (step.startsWith(QLatin1String("contract=")))
            out << "result=" << config->contractPath(step.mid(9)) << '\n';
        else {
            out.flush();
            std::fprintf(stderr, "unknown step: %s\n", qPrintable(step));
            return 2;
        }
    }
    return 0;
}
