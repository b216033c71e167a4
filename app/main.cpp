// The program: builds the running system in one fixed order, runs the event
// loop and takes the system down again.

#include "addonmanager.h"
#include "coverartprovider.h"
#include "datadir.h"
#include "declarativecoverartimageprovider.h"
#include "filesystemutils.h"
#include "globalconfiguration.h"
#include "graphicsinfoitem.h"
#include "aspects/groupitem.h"
#include "keyeventfilter.h"
#include "mdeclarativecache.h"
#include "media.h"
#include "mediadatabase.h"
#include "performancedata.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectextension.h"
#include "aspects/playlistaspecthistory.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectlistviewselectioncontroller.h"
#include "playlists/playlistcontroller.h"
#include "qdeclarativetime.h"
#include "qmlapplicationviewer.h"
#include "qmltypes.h"
#include "rendererchoice.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "populators/sqlplaylistpopulator.h"
#include "tests.h"
#include "tovelplugin.h"
#include "translationenumerator.h"
#include "vellorcore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QQuickView>
#include <QResource>
#include <QSGRendererInterface>
#include <QSettings>
#include <QThread>
#include <QTranslator>
#include <qqml.h>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __GLIBC__
#    include <malloc.h>
#endif

namespace {

class StartUpStep
{
public:
    explicit StartUpStep(const char *label) : label_(QLatin1String(label))
    {
        PerformanceDataManager::instance()->startDetail(startUp(), label_, runtime());
    }
    ~StartUpStep() { PerformanceDataManager::instance()->stopDetail(startUp(), label_, runtime()); }

private:
    static QString startUp() { return QStringLiteral("Start Up"); }
    static QString runtime() { return QStringLiteral("runtime"); }
    QString label_;
};

// SIGTERM and SIGINT ask the player to quit as if its window were closed:
// the handler only writes to a socket pair, which the event loop watches.
// SQL lines of a playlist definition that run on their worker stop at once,
// and no further line starts. A commit that waits for another program
// holding the library (which may hold up the event loop too) gives up soon.
int quitSignalSockets[2] = { -1, -1 };

void quitSignalHandler(int)
{
    SQLPlayListPopulator::requestQuit();
    MediaDatabase::limitBusyWaits(MediaDatabase::quitBusyTimeoutMs);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitSignalSockets[0], &byte, 1);
}

QSocketNotifier *watchQuitSignals(VellorCore *core)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSignalSockets) != 0)
        return nullptr;
    auto *notifier = new QSocketNotifier(quitSignalSockets[1], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, core, [core, notifier] {
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(quitSignalSockets[1], &byte, 1);
        notifier->setEnabled(false);
        core->close();
    });
    struct sigaction action = {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return notifier;
}

template<typename Step>
void timed(const char *label, Step step)
{
    StartUpStep timing(label);
    step();
}

const char *graphicsApiName(QSGRendererInterface::GraphicsApi api)
{
    switch (api) {
    case QSGRendererInterface::Software:
        return "software";
    case QSGRendererInterface::OpenGL:
        return "OpenGL";
    case QSGRendererInterface::Vulkan:
        return "Vulkan";
    case QSGRendererInterface::OpenVG:
        return "OpenVG";
    case QSGRendererInterface::Null:
        return "none";
    default:
        return "another graphics API";
    }
}

// Whether Qt has somewhere to open the window: an X server, a Wayland
// compositor, or a platform named with QT_QPA_PLATFORM or -platform.
bool hasDisplay(int argc, char **argv)
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

// One player per session: the first to take the player's own name on the
// session bus. A later start asks that one to raise its window, through MPRIS,
// which it offers a moment after it took the name, and says so. False when
// this one is the first (also once the other has gone), or when there is no
// session bus to meet on.
bool handedOverToRunningPlayer()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage raise = QDBusMessage::createMethodCall(
            QStringLiteral("org.mpris.MediaPlayer2.vellora"),
            QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.mpris.MediaPlayer2"),
            QStringLiteral("Raise"));
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (bus.registerService(QStringLiteral("net.nimbrel.vellora")))
            return false;
        const QDBusMessage reply = bus.call(raise, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ErrorMessage) {
            std::fputs("Vellora is already running; its window was raised.\n", stdout);
            return true;
        }
        if (waited.hasExpired(10000)) {
            std::fprintf(stdout,
                         "Vellora is already running; its window could not be raised (%s).\n",
                         qUtf8Printable(reply.errorMessage()));
            return true;
        }
        QThread::msleep(100);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Without one Qt ends the program with an abort and a page of advice.
    if (!hasDisplay(argc, argv)) {
        std::fputs("No display to open the player's window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set).\n",
                   stderr);
        return 1;
    }

#ifdef __GLIBC__
    // Large blocks (SQLite's sort buffers, the lists of a whole library's
    // rows) are mapped on their own and given back as soon as they are freed.
    // Left to itself, glibc raises this bound to the largest block freed so
    // far; such blocks then come from the heap and leave holes in it that it
    // keeps: 25 MB after one search in a library of 200,000 tracks.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Every thread but the main one shares a single arena. glibc otherwise
    // gives threads arenas of their own, up to eight per core, and a thread
    // that finds no arena free gets a new one: the free blocks that each
    // arena keeps then add up. The overview sorts its albums on a thread
    // started for each full rebuild; in a library of 200,000 tracks one
    // search left 25 MB more in the arenas than the list had.
    mallopt(M_ARENA_MAX, 2);
#endif
    qputenv("QML_IMPORT_TRACE", "0");

    // Before any window exists: without hardware rendering the software
    // renderer draws the window, unless the user chose a renderer.
    const QString renderNodeFolder = QStringLiteral("/dev/dri");
    const RendererChoice::Choice rendererChoice =
            RendererChoice::choose(QProcessEnvironment::systemEnvironment(), renderNodeFolder);
    if (rendererChoice != RendererChoice::AsQtChooses)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QApplication *app = nullptr;
    timed("createApplication", [&] {
        app = QmlApplicationViewer::createApplication(argc, argv);
        app->addLibraryPath(FileSystemUtils::pathAppend(QCoreApplication::applicationDirPath(),
                                                        QStringLiteral("plugins")));
        qDebug("app->thread(): %p", static_cast<void *>(app->thread()));
        qDebug("QThread::currentThread(): %p", static_cast<void *>(QThread::currentThread()));
    });

    qDebug("%s", qUtf8Printable(RendererChoice::describe(rendererChoice, renderNodeFolder)));

    // Before anything opens the library: only one process writes it.
    if (handedOverToRunningPlayer()) {
        delete app;
        return 0;
    }

    timed("initializeSingletons", [] { initializeSingletons(singletonCreators()); });

    QmlApplicationViewer *viewer = nullptr;
    QQuickView *view = nullptr;
    timed("createView", [&] {
        viewer = QmlApplicationViewer::create();
        view = viewer->view();
    });

    app->setProperty("NoMStyle", true);
    // Every control of the window is drawn in this one style, whatever the
    // desktop or the environment asks for; the window's Theme colours it.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QCoreApplication::setApplicationName(QStringLiteral("Vellora"));
    view->setTitle(QStringLiteral("Vellora"));
    QApplication::setStartDragDistance(int(float(QApplication::startDragDistance()) * 1.5f));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vellora.nimbrel.net"));
    // The installed desktop entry: desktop shells match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("Vellora"));

    timed("qGlobalConfig_read", [] { GlobalConfiguration::instance()->init(); });
    SettingsGroup::setSettingsFileName(GlobalConfiguration::instance()->settingsFile());
    SettingsGroup::setSyncToDisk(false);

    timed("qAddOnManager_init", [] { AddOnManager::instance()->init(); });
    PlaybackBackendConfigurations::instance()->setupDefaults();

    timed("gCoverArtProvider_rescan", [] {
        CoverArtProvider *provider = CoverArtProvider::instance();
        const QString cacheDir = GlobalConfiguration::instance()->cacheDir();
        provider->setStorageDirectory(cacheDir + QStringLiteral("coverart"));
        provider->setMediaArtDirectory(cacheDir + QStringLiteral("/../media-art"));
        provider->setUseMediaArtStorage(true);
        provider->rescan();
    });

    // The interface bundle's platform framework, whose folder holds its main
    // file; the core is told the same name for its platform adapter.
    const QString platformFramework = QStringLiteral("Harmattan");

    QString uiDir;
    timed("findUiDir", [&] { uiDir = findDataDir(QStringLiteral("ui")); });

    QFile bundleFile(uiDir + QStringLiteral("/qmlui.erc"));
    QByteArray bundle;
    timed("loadInterfaceBundle", [&] {
        if (!bundleFile.open(QIODevice::ReadOnly))
            qFatal("Cannot open resource file.");
        bundle = bundleFile.readAll();
        if (!QResource::registerResource(reinterpret_cast<const uchar *>(bundle.constData())))
            qFatal("Cannot register resource file.");
    });
    uiDir = QStringLiteral(":/qmlui");

    QStringList translationDirs;
    std::unique_ptr<QTranslator> translator;
    timed("setupAppTranslator", [&] {
        const QString i18n = findDataDir(QStringLiteral("i18n"));
        if (!i18n.isEmpty())
            translationDirs.append(i18n);
        if (QDir(QStringLiteral(":/i18n")).exists())
            translationDirs.append(QStringLiteral(":/i18n"));
        QString language =
                SettingsGroup::settings()
                        ->value(QStringLiteral("gui/interfaceLanguage"), QStringLiteral("system"))
                        .toString();
        translator = std::make_unique<QTranslator>();
        if (language.isEmpty())
            return;
        if (language == QLatin1String("system"))
            language = QLocale::system().name();
        const QString fileName = QStringLiteral("vellora_") + language;
        for (const QString &dir : std::as_const(translationDirs)) {
            if (translator->load(fileName, dir)) {
                app->installTranslator(translator.get());
                break;
            }
        }
    });

    std::unique_ptr<TovelPlugin> tovelPlugin = std::make_unique<TovelPlugin>();
    timed("qmlRegisterTypes", [&] { registerQmlTypes(tovelPlugin.get()); });

    VellorCore *core = nullptr;
    timed("createVellorCore",
          [&] { core = new VellorCore(app, view, view->engine(), uiDir, platformFramework); });

    timed("setContextAndRegister", [&] {
        QQmlEngine *engine = view->engine();
        tovelPlugin->initializeEngine(engine, "Tovel");
        QQmlContext *context = view->rootContext();
        context->setContextProperty(QStringLiteral("vellorCore"), core);
        context->setContextProperty(QStringLiteral("translationEnumerator"),
                                    new TranslationEnumerator(translationDirs, view));
        context->setContextProperty(QStringLiteral("nativeTesting"), new Tests(core));
        viewer->setOrientation(QmlApplicationViewer::ScreenOrientationAuto);
        engine->setOfflineStoragePath(GlobalConfiguration::instance()->cacheDir());
    });

    timed("hookDeclarativeView", [&] { AddOnManager::instance()->hookDeclarativeView(view); });

    auto *keyEventFilter = new KeyEventFilter(view);
    view->installEventFilter(keyEventFilter);
    view->rootContext()->setContextProperty(QStringLiteral("keyEventFilter"), keyEventFilter);

    timed("setMainQmlFile", [&] {
        viewer->addImportPath(QStringLiteral(":/"));
        viewer->addImportPath(QStringLiteral(":/qmlui"));
        viewer->addImportPath(QStringLiteral(":/qmlui/PlatformFrameworks"));
        viewer->addImportPath(QStringLiteral(":/qmlui/PlatformFrameworks/") + platformFramework);
        viewer->setMainQmlFile(QStringLiteral("qrc:/qmlui/PlatformFrameworks/") + platformFramework
                               + QStringLiteral("/Main.qml"));
    });

    // Said once the first frame is on screen.
    QObject::connect(
            view, &QQuickWindow::frameSwapped, view,
            [view] {
                qDebug("The window is drawn by Qt Quick's %s renderer.",
                       graphicsApiName(view->rendererInterface()->graphicsApi()));
            },
            Qt::SingleShotConnection);
    timed("showExpanded", [&] {
        viewer->showExpanded(core->savedWindowGeometry());
        core->loadLastActiveLayoutWindowGeometry();
    });
    // The window starts the core, which hands the window's root object to
    // the add-ons: now that the view has it and the window is shown. Queued
    // into the event loop, which a library that cannot be opened ends.
    if (QQuickItem *root = view->rootObject())
        QMetaObject::invokeMethod(root, "startPlayerCore", Qt::QueuedConnection);

    std::unique_ptr<QSocketNotifier> quitSignals(watchQuitSignals(core));
    int exitCode = QApplication::exec();
    quitSignals.reset();

    core->shutdown();
    // A session that could not be saved is no clean end: whoever started the
    // program learns it from the exit code as well as from the log.
    if (exitCode == 0 && core->quitSaveFailed())
        exitCode = 1;
    view->setSource(QUrl());
    view->engine()->removeImageProvider(QStringLiteral("coverart"));
    view->rootContext()->setContextProperty(QStringLiteral("vellorCore"),
                                            static_cast<QObject *>(nullptr));
    delete core;
    timed("qAddOnManager_deinit", [] { AddOnManager::instance()->deinit(); });
    qDebug("Exiting with exit code: %d", exitCode);

    tovelPlugin.reset();
    if (translator)
        app->removeTranslator(translator.get());
    translator.reset();
    QResource::unregisterResource(reinterpret_cast<const uchar *>(bundle.constData()));
    bundle.clear();
    bundleFile.close();

    delete viewer;
    MDeclarativeCache::release();
    delete app;
    return exitCode;
}
