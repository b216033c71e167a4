#include "vellorcore.h"

#include "addonmanager.h"
#include "debugtrace.h"
#include "globalconfiguration.h"
#include "mediadatabase.h"
#include "performancedata.h"
#include "playlist.h"
#include "playlistcontroller.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QQmlEngine>

namespace {

VellorCore *coreInstance = nullptr;

// Times one start-up step under the record "Start Up".
template<typename Step>
void timedStep(const QString &label, Step step)
{
    static const QString startUp = QStringLiteral("Start Up");
    static const QString runtime = QStringLiteral("runtime");
    PerformanceDataManager::instance()->startDetail(startUp, label, runtime);
    step();
    PerformanceDataManager::instance()->stopDetail(startUp, label, runtime);
}

} // namespace

VellorCore::VellorCore(QQmlEngine *engine, QObject *parent) : QObject(parent), engine_(engine)
{
    coreInstance = this;
}

VellorCore::~VellorCore()
{
    shutdown();
    // The controller goes first: it closes the database after stopping
    // whatever still writes into it.
    delete playListController_;
    playListController_ = nullptr;
    if (coreInstance == this)
        coreInstance = nullptr;
}

VellorCore *VellorCore::instance()
{
    return coreInstance;
}

QNetworkAccessManager *VellorCore::networkAccessManager()
{
    if (engine_)
        return engine_->networkAccessManager();
    if (!networkAccessManager_)
        networkAccessManager_ = new QNetworkAccessManager(this);
    return networkAccessManager_;
}

void VellorCore::init()
{
    if (playListController_)
        return;
    timedStep(QStringLiteral("PlayListController"),
              [this] { playListController_ = new PlayListController(this); });
    timedStep(QStringLiteral("setupDatabase"), [this] { setupDatabase(); });
    AddOnManager::instance()->hookPlayListController(playListController_);
    AddOnManager::instance()->hookPlaybackController(playListController_->playbackController());
}

void VellorCore::setupDatabase()
{
    if (!playListController_)
        return;
    MediaDatabase *database = playListController_->mediaDatabase();
    database->beginUpdate();
    playListController_->loadAndCreatePlayLists();
    playListController_->createDefaultPlayLists();
    playListController_->loadStates(false);

    PlayList *music = playListController_->playList(QStringLiteral("playlist"));
    if (music && music->fileName().isEmpty()) {
        debugPrint(QStringLiteral("Setting up new default playlist configuration..."));
        music->lockUpdates();
        music->reset();
        music->setType(PlayList::Dynamic);
        music->addDir(QDir::homePath() + QStringLiteral("/MyDocs/Music"), true);
        music->saveToFile(GlobalConfiguration::instance()->configDir()
                          + QStringLiteral("playlist.dynplaylist"));
        music->unlockUpdates();
    }
    database->endUpdate();
}

void VellorCore::resetDatabase()
{
    if (!playListController_)
        return;
    playListController_->resetDatabase();
    setupDatabase();
}

void VellorCore::shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    emit shuttingDown();
    if (playListController_)
        playListController_->savePlayListsAndStates();
}
