// Runs the decoder plug-in manager as the program does: the global
// configuration worked out from the program's own path first, so that copies
// of this probe stand in for the installed program with plug-in directories
// beside it.
//
//   pluginmanagerprobe [libraryPath=<dir>]... [decoder=<name>]...
//
// Qt's library paths are exactly the given ones (none when none is given).
// Prints "pluginDir=<dir>", "count=<n>", one "plugin=<file name>" line per
// loaded library in scan order, then for each decoder=<name> a line
// "decoder <name>=<index> <class of the decoder made from it, or none>".

#include "graph/audiodecoder.h"
#include "globalconfiguration.h"
#include "plugins/morvanepluginmanager.h"

#include <QCoreApplication>
#include <QTextStream>

#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    GlobalConfiguration::instance()->init();

    QStringList libraryPaths;
    QStringList decoders;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("libraryPath=")))
            libraryPaths.append(argument.mid(12));
        else if (argument.startsWith(QLatin1String("decoder=")))
            decoders.append(argument.mid(8));
        else
            return 2;
    }
    QCoreApplication::setLibraryPaths(libraryPaths);

    MorvanePluginManager manager;
    QTextStream out(stdout);
    out << "pluginDir=" << GlobalConfiguration::instance()->pluginDir() << '\n';
    out << "count=" << manager.count() << '\n';
    const QStringList plugins = manager.plugins();
    for (const QString &plugin : plugins)
        out << "plugin=" << plugin << '\n';
    for (const QString &name : std::as_const(decoders)) {
        const int index = manager.indexOfDecoder(name);
        std::unique_ptr<AudioDecoder> decoder(manager.createDecoder(index));
        out << "decoder " << name << '=' << index << ' '
            << (decoder ? decoder->metaObject()->className() : "none") << '\n';
    }
    return 0;
}
