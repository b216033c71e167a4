/*
 * Finds and loads the engine's plug-in libraries and hands out decoders from them. A scan looks in
 * the configured plug-in directory first, then in a "morvane" subdirectory of each Qt library
 * path, and loads each matching library with QPluginLoader. It records every loaded library's file
 * name. A library whose root object implements the decoder interface is also added to a second,
 * parallel list, so decoder indexes follow scan order. Each query first calls ensureScanned(), so
 * a manager built without scanning at once scans on its first query.
 */
#include "plugins/morvanepluginmanager.h"

#include "debugtrace.h"
#include "filescanner.h"
#include "filesystemutils.h"
#include "globalconfiguration.h"
#include "plugins/morvanedecoderplugin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>

namespace {

// Matches by case-insensitive substring, not whole name. The first hit in scan order wins, so a
// configured-directory plug-in beats a library-path one with a similar name.
int indexOfName(const QStringList &fileNames, const QString &name)
{
    for (int i = 0; i < fileNames.size(); ++i) {
        if (fileNames.at(i).indexOf(name, 0, Qt::CaseInsensitive) >= 0)
            return i;
    }
    return -1;
}

} // namespace

MorvanePlugin::MorvanePlugin(QObject *parent) : QObject(parent) { }

MorvanePlugin::~MorvanePlugin() = default;

MorvanePluginManager::MorvanePluginManager(QObject *parent)
    : MorvanePluginManager(ScanAtOnce, parent)
{
}

// With ScanAtOnce the lists are filled here; any other scan time leaves them empty until the first
// query calls ensureScanned().
MorvanePluginManager::MorvanePluginManager(ScanTime scanTime, QObject *parent) : QObject(parent)
{
    DEBUG_SCOPE();
    if (scanTime == ScanAtOnce)
        scanForPlugins();
}

MorvanePluginManager::~MorvanePluginManager()
{
    DEBUG_SCOPE();
    // Deleting a loader does not unload its library.
    decoderPlugins_.clear();
    decoderFileNames_.clear();
    loaders_.clear();
    pluginFileNames_.clear();
}

void MorvanePluginManager::ensureScanned() const
{
    // The lists are what a scan at construction would have made; filling
    // them late changes no answer.
    if (!scanned_)
        const_cast<MorvanePluginManager *>(this)->scanForPlugins();
}

int MorvanePluginManager::count() const
{
    ensureScanned();
    return int(pluginFileNames_.size());
}

QStringList MorvanePluginManager::plugins() const
{
    ensureScanned();
    return pluginFileNames_;
}

void MorvanePluginManager::scanForPlugins()
{
    DEBUG_SCOPE();

    // Set before any work, so a query made during the scan, or from a pluginsScanned() handler,
    // reads the lists instead of starting another scan.
    scanned_ = true;
    // A rescan replaces the lists rather than appending to them, so no library is listed twice.
    decoderPlugins_.clear();
    decoderFileNames_.clear();
    loaders_.clear();
    pluginFileNames_.clear();

    // The configured directory first, so that its plug-ins win a tie over
    // those of the library paths. An empty directory means none was found;
    // it is left out rather than handed to the scanner as a path.
    QStringList directories;
    const QString pluginDir = GlobalConfiguration::instance()->pluginDir();
    if (!pluginDir.isEmpty())
        directories.append(pluginDir);
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    for (const QString &path : libraryPaths)
        directories.append(FileSystemUtils::pathAppend(path, QStringLiteral("morvane")));

    FileScanner scanner;
    scanner.setFilters({ QStringLiteral("morvane-") });
    scanner.setReturnExtendedResults(false);
    scanner.setUseWorkerThread(false);
    scanner.setTargetDirectories(directories);
    if (scanner.startScan()) {
        const QVariantList results = scanner.results();
        for (const QVariant &result : results) {
            const QString path = result.toString();
            if (isDebugTraceEnabled())
                debugPrint(QString::asprintf("plugin: %s", qPrintable(path)));

            // The name filter can match files that are not libraries; those are skipped before any
            // load is tried.
            if (!QLibrary::isLibrary(path))
                continue;

            QSharedPointer<QPluginLoader> loader(new QPluginLoader(path));
            const bool loaded = loader->load();
            if (isDebugTraceEnabled()) {
                debugPrint(QString::asprintf(
                        "Plugin %s -> %s loaded: %s", qPrintable(loader->fileName()),
                        qPrintable(loader->errorString()), loaded ? "true" : "false"));
            }
            // A library that fails to load gets no entry in any list, so indexes count only loaded
            // plug-ins.
            if (!loader->isLoaded())
                continue;

            const QString name = QFileInfo(loader->fileName()).fileName();
            // The decoder lists are a subset of the plug-in lists, so indexOfDecoder() and
            // indexOfPlugin() can give different numbers for the same name.
            if (auto *decoderPlugin = qobject_cast<MorvaneDecoderPlugin *>(loader->instance())) {
                decoderPlugins_.append(decoderPlugin);
                decoderFileNames_.append(name);
            }
            loaders_.append(loader);
            pluginFileNames_.append(name);
        }
    }

    emit pluginsScanned();
}

int MorvanePluginManager::indexOfPlugin(const QString &name) const
{
    ensureScanned();
    return indexOfName(pluginFileNames_, name);
}

int MorvanePluginManager::indexOfDecoder(const QString &name) const
{
    ensureScanned();
    return indexOfName(decoderFileNames_, name);
}

AudioDecoder *MorvanePluginManager::createDecoder(int index) const
{
    MorvaneDecoderPlugin *plugin = decoderPlugin(index);
    // No parent is passed, so the caller owns the new decoder; the result is null when the index
    // names no decoder plug-in.
    return plugin ? plugin->createDecoder(nullptr) : nullptr;
}

MorvaneDecoderPlugin *MorvanePluginManager::decoderPlugin(int index) const
{
    ensureScanned();
    // Any out-of-range index, including -1 from a failed lookup, gives null rather than failing.
    if (index < 0 || index >= decoderPlugins_.size())
        return nullptr;
    return decoderPlugins_.at(index);
}

AudioDecoder *MorvanePluginManager::getDecoderInstance(const SharedMediaPointer &media)
{
    DEBUG_SCOPE();
    // The media is ignored: the first decoder plug-in found serves every file, and the result is
    // null when there is none.
    Q_UNUSED(media);
    return createDecoder(0);
}
