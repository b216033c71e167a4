/*
 * Registers the component library's QML types and fills each engine's root context with shared
 * utility objects and image providers. registerTypes makes most types creatable under a QML name,
 * registers others anonymously so that objects of them can be passed to and read by scripts but
 * not declared, and adds one singleton. initializeEngine runs once per engine. It should run
 * before the singleton is first used: the singleton looks for the context property "NativeDialogs"
 * and only returns that object if it is already there. Used the other way round, the import and
 * the context property give two different objects.
 */
#include "tovelplugin.h"

#include "binaryfiledownloader.h"
#include "colorutils.h"
#include "cookiejarinterface.h"
#include "cursorarea.h"
#include "datetimeutils.h"
#include "declarativedebug.h"
#include "declarativekeyevent.h"
#include "declarativemouseevent.h"
#include "engineutils.h"
#include "filescanner.h"
#include "filesystemutils.h"
#include "graphicsutils.h"
#include "imagerendersurface.h"
#include "imageproviders.h"
#include "imageutils.h"
#include "keyeventfilter.h"
#include "nativedialogs.h"
#include "networkutils.h"
#include "objectutils.h"
#include "performancedata.h"
#include "progresscontext.h"
#include "progressmanager.h"
#include "propertychangeobserver.h"
#include "rawmousearea.h"
#include "sceneutils.h"
#include "settingsgroup.h"
#include "sortfiltermodel.h"
#include "touchdetector.h"

#include <QAbstractItemModel>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QtQml>

void TovelPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<BinaryFileDownloader>(uri, 1, 0, "BinaryFileDownloader");
    // SettingsGroup does its own registration and is given the module name and version 1.0.
    SettingsGroup::registerQmlType(uri, 1, 0);
    qmlRegisterType<FileScanner>(uri, 1, 0, "FileScanner");
    qmlRegisterType<CursorArea>(uri, 1, 0, "CursorArea");
    qmlRegisterType<TouchDetector>(uri, 1, 0, "TouchDetector");
    qmlRegisterAnonymousType<DeclarativeMouseEvent>(uri, 1);
    qmlRegisterType<RawMouseArea>(uri, 1, 0, "RawMouseArea");
    qmlRegisterType<ImageRenderSurface>(uri, 1, 0, "ImageRenderSurface");
    // A timer that fires in any running event loop, nested ones included.
    qmlRegisterType<QTimer>(uri, 1, 0, "QtTimer");
    qmlRegisterAnonymousType<PerformanceData>(uri, 1);
    qmlRegisterAnonymousType<PerformanceDataAspect>(uri, 1);
    qmlRegisterAnonymousType<PerformanceDataDetail>(uri, 1);
    qmlRegisterAnonymousType<ProgressManager>(uri, 1);
    qmlRegisterAnonymousType<ProgressContext>(uri, 1);
    qmlRegisterAnonymousType<DeclarativeKeyEvent>(uri, 1);
    qmlRegisterAnonymousType<KeyEventFilter>(uri, 1);
    qmlRegisterAnonymousType<DeclarativeDebug>(uri, 1);
    // Lets model-typed properties hold any item model.
    qmlRegisterAnonymousType<QAbstractItemModel>(uri, 1);
    qmlRegisterType<SortFilterModel>(uri, 1, 0, "SortFilterModel");
    qmlRegisterAnonymousType<EngineUtils>(uri, 1);
    // The base of the QML component "TemplateRenderer".
    qmlRegisterType<PropertyChangeObserver>(uri, 1, 0, "PropertyChangeObserver");
    // Scenes that import the module read the buttons by name
    // (NativeDialogs.Yes): QML offers enumerations on types only. The type's
    // one object is the engine's "NativeDialogs", so the name means the same
    // object with the import and without it.
    qmlRegisterSingletonType<NativeDialogs>(
            uri, 1, 0, "NativeDialogs", [](QQmlEngine *engine, QJSEngine *) -> QObject * {
                // Looks up the object that initializeEngine published for this engine;
                // qobject_cast gives null if the property is missing or holds another type.
                auto *dialogs = qobject_cast<NativeDialogs *>(
                        engine->rootContext()
                                ->contextProperty(QStringLiteral("NativeDialogs"))
                                .value<QObject *>());
                // If the singleton is used before initializeEngine has run, a new object parented
                // to the engine takes its place, and it is not published as a context property.
                if (!dialogs)
                    dialogs = new NativeDialogs(engine);
                // The engine's child, not the script engine's to collect.
                QQmlEngine::setObjectOwnership(dialogs, QQmlEngine::CppOwnership);
                return dialogs;
            });
}

void TovelPlugin::initializeEngine(QQmlEngine *engine, const char *)
{
    // The Qt resource root, so imports resolve against QML files compiled into the resources.
    engine->addImportPath(QStringLiteral(":/"));
    QQmlContext *context = engine->rootContext();
    // Each utility object is parented to the engine, is freed with it and is reached by scripts
    // under the name given here, for example FsUtils for FileSystemUtils.
    context->setContextProperty(QStringLiteral("FsUtils"), new FileSystemUtils(engine));
    context->setContextProperty(QStringLiteral("ObjectUtils"), new ObjectUtils(engine));
    context->setContextProperty(QStringLiteral("ColorUtils"), new ColorUtils(engine));
    context->setContextProperty(QStringLiteral("GraphicsUtils"), new GraphicsUtils(engine));
    context->setContextProperty(QStringLiteral("ImageUtils"), new ImageUtils(engine));
    context->setContextProperty(QStringLiteral("SceneUtils"), new SceneUtils(engine));
    context->setContextProperty(QStringLiteral("DateTimeUtils"), new DateTimeUtils(engine));
    context->setContextProperty(QStringLiteral("NetworkUtils"), new NetworkUtils(engine));
    context->setContextProperty(QStringLiteral("CookieJar"), new CookieJarInterface(engine));
    // The singleton registered above looks for this exact name, so renaming it here would give the
    // import a second object.
    context->setContextProperty(QStringLiteral("NativeDialogs"), new NativeDialogs(engine));
    context->setContextProperty(QStringLiteral("Debug"), new DeclarativeDebug(engine));
    // Instances shared across the process: they are not parented here, so every engine sees the
    // same object and none frees it.
    context->setContextProperty(QStringLiteral("PerformanceDataManager"),
                                PerformanceDataManager::instance());
    context->setContextProperty(QStringLiteral("ProgressManager"), ProgressManager::instance());
    engine->addImageProvider(QStringLiteral("base64"), new Base64ImageProvider);
    engine->addImageProvider(QStringLiteral("filtered"), new FilteredImageProvider);
    context->setContextProperty(QStringLiteral("EngineUtils"), new EngineUtils(engine));
}
