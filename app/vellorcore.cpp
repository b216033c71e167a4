// The core object: start of the player core, its shut-down, the small
// services the interface asks of it and the network access of the engine.

#include "vellorcore.h"

#include "addonmanager.h"
#include "boundednetworkaccessmanager.h"
#include "coverartprovider.h"
#include "debugoutput.h"
#include "debugtrace.h"
#include "declarativecoverartimageprovider.h"
#include "globalconfiguration.h"
#include "helperfunctions.h"
#include "mediadatabase.h"
#include "performancedata.h"
#include "playlists/playlist.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlistcontroller.h"
#include "qmdisplaystate.h"
#include "qmlapplicationviewer.h"
#include "settingsgroup.h"
#include "populators/sqlplaylistpopulator.h"
#include "webcall.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkReply>
#include <QPixmapCache>
#include <QProcess>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickView>
#include <QScreen>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

VellorCore *coreInstance = nullptr;

const int versionMajor = 2;
const int versionMinor = 2;
const char revisionPlaceholder[] = "#Revision#";
#ifdef VELLORA_REVISION
const char revisionText[] = VELLORA_REVISION;
#else
const char revisionText[] = "#Revision#";
#endif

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

// A folder as the user typed or dropped it: a file URL becomes its path.
QString typedFolder(const QString &path)
{
    QString folder = path.trimmed();
    if (folder.startsWith(QLatin1String("file://")))
        return QUrl(folder).toLocalFile();
    return folder;
}

int descendantCount(const QObject *object)
{
    int count = 0;
    for (const QObject *child : object->children())
        count += 1 + descendantCount(child);
    return count;
}

// Every manager the engine asks for, on whichever thread it asks. The
// limits are read once, here on the GUI thread, as the shared settings
// object is not for other threads.
class VellorNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    explicit VellorNetworkAccessManagerFactory(VellorCore *core)
        : core_(core),
          requestDeadline_(WebCall::configuredRequestDeadline()),
          maximumReplySize_(WebCall::configuredMaximumReplySize())
    {
    }

    QNetworkAccessManager *create(QObject *parent) override
    {
        auto *manager =
                new BoundedNetworkAccessManager(requestDeadline_, maximumReplySize_, parent);
        if (core_)
            core_->attachNetworkAccessManager(manager);
        return manager;
    }

private:
    QPointer<VellorCore> core_;
    const int requestDeadline_;
    const qint64 maximumReplySize_;
};

} // namespace

VellorCore::VellorCore(QObject *parent, QQuickView *view, QQmlEngine *engine,
                       const QString &interfaceDir, const QString &platformIdentifier)
    : QObject(parent),
      view_(view),
      engine_(engine),
      interfaceDir_(interfaceDir),
      platformIdentifier_(platformIdentifier)
{
    QSettings *settings = SettingsGroup::settings();
    serviceDomain_ = settings->value(QStringLiteral("network/serviceDomain")).toString();
    for (const QString &digest :
         settings->value(QStringLiteral("network/pinnedDigests")).toStringList()) {
        if (!digest.trimmed().isEmpty())
            pinnedDigests_.append(digest.trimmed().toLower());
    }

    // The engine does not own its factory; the core hands it back in its
    // destructor.
    if (engine_) {
        networkAccessManagerFactory_ = new VellorNetworkAccessManagerFactory(this);
        engine_->setNetworkAccessManagerFactory(networkAccessManagerFactory_);
    }

    if (parent)
        parent->installEventFilter(this);
    // A filter on the application object already sees the events of every
    // object, the view's included: a second one on the view would report
    // each resize twice.
    if (view_ && parent != QCoreApplication::instance())
        view_->installEventFilter(this);
    // A core that runs waits for other programs holding the library as long
    // as it takes, until it quits.
    MediaDatabase::limitBusyWaits(-1);
    coreInstance = this;
}

VellorCore::VellorCore(QQmlEngine *engine, QObject *parent)
    : VellorCore(parent, nullptr, engine, QString(), QString())
{
}

VellorCore::~VellorCore()
{
    shutdown();
    // The controller goes first: it closes the database after stopping
    // whatever still writes into it.
    delete playListController_;
    playListController_ = nullptr;
    if (networkAccessManagerFactory_) {
        if (engine_ && engine_->networkAccessManagerFactory() == networkAccessManagerFactory_)
            engine_->setNetworkAccessManagerFactory(nullptr);
        delete networkAccessManagerFactory_;
    }
    if (coreInstance == this)
        coreInstance = nullptr;
}

VellorCore *VellorCore::instance()
{
    return coreInstance;
}

CoverArtProvider *VellorCore::coverArtProvider() const
{
    return CoverArtProvider::instance();
}

QNetworkAccessManager *VellorCore::networkAccessManager()
{
    if (engine_)
        return engine_->networkAccessManager();
    if (!networkAccessManager_) {
        networkAccessManager_ = new QNetworkAccessManager(this);
        attachNetworkAccessManager(networkAccessManager_);
    }
    return networkAccessManager_;
}

void VellorCore::attachNetworkAccessManager(QNetworkAccessManager *manager)
{
    // Directly: the errors have to be ignored before the reply gives up,
    // which a queued call to the GUI thread would come too late for when the
    // manager lives on another thread.
    connect(manager, &QNetworkAccessManager::sslErrors, this, &VellorCore::handleSslErrors,
            Qt::DirectConnection);
    connect(manager, &QNetworkAccessManager::encrypted, this, &VellorCore::handleEncrypted,
            Qt::DirectConnection);
}

void VellorCore::init()
{
    if (initialized_ || playListController_ || coverArtImageProvider_) {
        debugPrint(QStringLiteral("Already initialized. Nothing to do."));
        return;
    }
    timedStep(QStringLiteral("init"), [this] {
        timedStep(QStringLiteral("PlayListController"),
                  [this] { playListController_ = new PlayListController(this); });
        MediaDatabase *database = playListController_->mediaDatabase();
        if (!database->db()) {
            // The database has said why. Nothing runs without it; the event
            // loop ends and the program with it, through its usual end.
            delete playListController_;
            playListController_ = nullptr;
            startFailed_ = true;
            QCoreApplication::exit(1);
            return;
        }
        // A disk that stays full fails every later write as well: the user
        // hears of a problem once while it lasts, not after each write.
        connect(database, &MediaDatabase::writeFailed, this, [this, database](int problem) {
            if (shutDown_ || std::exchange(saidWriteProblem_, problem) == problem)
                return;
            emit libraryWriteFailed(problem, database->fileName());
        });
        connect(database, &MediaDatabase::writesStoredAgain, this,
                [this] { saidWriteProblem_ = -1; });
        if (!database->keptAsideNewerFile().isEmpty())
            emit newerLibraryKeptAside(database->keptAsideNewerFile());
        timedStep(QStringLiteral("setupDatabase"), [this] { setupDatabase(); });
        if (PlaybackController *playback = playListController_->playbackController()) {
            // A long track started again goes on where it was left.
            connect(playback, &PlaybackController::activeItemHasLastPlayPosition, playback,
                    &PlaybackController::resumeAtLastPlayPosition);
        }
        if (PlayList *music = musicCollection()) {
            connect(music, &PlayList::dynPlayListChanged, this, &VellorCore::listMusicFolders);
            // A folder that was left out of the list while it was not on the
            // disk is listed once a scan finds it there.
            connect(music, &PlayList::repopulationCompleted, this, &VellorCore::updateMusicFolders);
        }
        timedStep(QStringLiteral("DeclarativeCoverArtImageProvider"), [this] {
            coverArtImageProvider_ = new DeclarativeCoverArtImageProvider(
                    playListController_->mediaDatabase(),
                    GlobalConfiguration::instance()->cacheDir() + QStringLiteral("covercache"),
                    engine_ ? nullptr : this);
            coverArtImageProvider_->loadNoCoverImage(
                    interfaceDir_ + QStringLiteral("/Common/images/nocover.gif"));
        });
        // The engine owns a provider added to it; without an engine the core
        // keeps it as a child.
        if (engine_)
            engine_->addImageProvider(QStringLiteral("coverart"), coverArtImageProvider_);
        timedStep(QStringLiteral("hookDeclarativeRootObject"), [this] {
            AddOnManager::instance()->hookDeclarativeRootObject(view_ ? view_->rootObject()
                                                                      : nullptr);
        });
        timedStep(QStringLiteral("hookPlayListController"), [this] {
            AddOnManager::instance()->hookPlayListController(playListController_);
        });
        timedStep(QStringLiteral("hookPlaybackController"), [this] {
            AddOnManager::instance()->hookPlaybackController(
                    playListController_->playbackController());
        });
        emit playListControllerChanged();
        emit coverArtImageProviderChanged();
        listMusicFolders();
        initialized_ = true;
    });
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
        music->addDir(defaultMusicFolder(), true);
        music->saveToFile(GlobalConfiguration::instance()->configDir()
                          + QStringLiteral("playlist.dynplaylist"));
        music->unlockUpdates();
    }
    database->endUpdate();

    // Nothing else fills the statistics playlists: they run now, on what
    // earlier sessions played and added, and after every scan of the
    // collection, which adds files and takes them away.
    if (music) {
        connect(music, &PlayList::repopulationCompleted, playListController_,
                &PlayListController::refreshStatisticsPlayLists, Qt::UniqueConnection);
    }
    playListController_->refreshStatisticsPlayLists();
}

QString VellorCore::defaultMusicFolder()
{
    // Without a music folder of its own the desktop names the home itself,
    // which is no music folder to scan whole.
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QDir(music) != QDir::home() && QFileInfo(music).isDir())
        return music;
    return phoneMusicFolder();
}

QString VellorCore::phoneMusicFolder()
{
    return QDir::homePath() + QStringLiteral("/MyDocs/Music");
}

PlayList *VellorCore::musicCollection() const
{
    return playListController_ ? playListController_->playList(QStringLiteral("playlist"))
                               : nullptr;
}

QStringList VellorCore::musicFolders() const
{
    PlayList *music = musicCollection();
    if (!music)
        return QStringList();
    QStringList folders = music->definitionFolders();
    // A first start on a desktop without a music folder names the phones'
    // one, so that music put there later is found; until it is on the disk,
    // it is no folder the user chose, and listing it as missing would only
    // puzzle them.
    const QString phoneFolder = QDir::cleanPath(phoneMusicFolder());
    folders.removeIf([&phoneFolder](const QString &folder) {
        return QDir::cleanPath(folder) == phoneFolder && !QFileInfo(folder).isDir();
    });
    return folders;
}

void VellorCore::listMusicFolders()
{
    listedMusicFolders_ = musicFolders();
    emit musicFoldersChanged();
}

void VellorCore::updateMusicFolders()
{
    if (musicFolders() != listedMusicFolders_)
        listMusicFolders();
}

QString VellorCore::addMusicFolder(const QString &path)
{
    PlayList *music = musicCollection();
    if (!music)
        return tr("The music collection is not ready yet.");
    const QString folder = typedFolder(path);
    switch (music->addFolder(folder)) {
    case PlayList::FolderAdded:
        break;
    case PlayList::FolderAlreadyListed:
        return tr("This folder is already in the music collection.");
    case PlayList::FolderInsideListed:
        return tr("This folder is inside a folder that is already in the music collection.");
    case PlayList::FolderMissing:
        return tr("There is no folder \"%1\".").arg(folder);
    case PlayList::FolderUnreadable:
        return tr("The folder \"%1\" cannot be read.").arg(folder);
    }
    rescanMusicCollection();
    return QString();
}

bool VellorCore::removeMusicFolder(const QString &path)
{
    PlayList *music = musicCollection();
    if (!music || !music->removeFolder(typedFolder(path)))
        return false;
    rescanMusicCollection();
    return true;
}

bool VellorCore::rescanMusicFolders()
{
    PlayList *music = musicCollection();
    // The scan running now reads the disk as it is already; queueing a
    // second one behind it would only read it again.
    if (!music || music->repopulating())
        return false;
    repopulateMusicCollection();
    return true;
}

void VellorCore::rescanMusicCollection()
{
    PlayList *music = musicCollection();
    if (!music)
        return;
    // The next start takes the folders from the database's record of the
    // collection, which is otherwise written only at a clean quit: a kill or
    // a crash later would lose the change there while the file kept it. Both
    // are written now, the record first, as it is the one that counts.
    music->saveToDatabase();
    music->saveToFile();
    listMusicFolders();
    if (!music->repopulating()) {
        repopulateMusicCollection();
        return;
    }
    // The scan running now has the old definition; the new one follows it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(music, &PlayList::repopulationCompleted, this, [this, connection] {
        QObject::disconnect(*connection);
        repopulateMusicCollection();
    });
}

void VellorCore::repopulateMusicCollection()
{
    PlayList *music = musicCollection();
    if (!music)
        return;
    // A definition without lines makes no scan at all: the last folder's
    // tracks leave the list here, and the statistics lists, which a scan
    // would run again, follow it.
    if (music->dynPlayList().isEmpty()) {
        music->clearTable();
        playListController_->refreshStatisticsPlayLists();
    } else {
        music->repopulate();
    }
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
    // Quitting waits for no other program that holds the library: what
    // cannot be saved soon is given up, and saved at the next quit.
    MediaDatabase::limitBusyWaits(MediaDatabase::quitBusyTimeoutMs);
    // Definition lines that still run would keep the program until their
    // time is up; what they did so far is kept, the rest is not run. The
    // event loop goes on for a while after the window's close, and a refresh
    // it starts then (the collection's, at start) runs no line either.
    SQLPlayListPopulator::requestQuit();
    SQLPlayListPopulator::stopRunningLines();
    emit shuttingDown();
    if (playListController_) {
        qDebug("Saving all playlists and states.");
        MediaDatabase *database = playListController_->mediaDatabase();
        const quint64 lostBefore = database->lostTransactions();
        if (!playListController_->savePlayListsAndStates()) {
            reportQuitSaveFailure(database->lostTransactions() != lostBefore
                                          ? database->lastWriteProblem()
                                          : MediaDatabase::WriteProblemFailed);
        }
        // Stopped after the states are saved, which name the track playing:
        // the stop keeps its position where a long track resumes next time.
        PlaybackController *playback = playListController_->playbackController();
        if (playback && playback->playStatus() != PlaybackController::PlayStatusStopped)
            playback->stopCurrentPlayback();
    }
    if (!startFailed_)
        saveWindowGeometry();
    if (view_)
        view_->removeEventFilter(this);
    if (parent())
        parent()->removeEventFilter(this);
}

void VellorCore::reportQuitSaveFailure(MediaDatabase::WriteProblem problem)
{
    const QByteArray file = playListController_->mediaDatabase()->fileName().toUtf8();
    switch (problem) {
    case MediaDatabase::WriteProblemBusy:
        // The database has said so; the next quit saves what this one could
        // not, and quitting without waiting for the other program is no
        // failure of this one.
        return;
    case MediaDatabase::WriteProblemDiskFull:
        qCritical("The music library %s could not be saved at quit because the disk that holds "
                  "it is full.",
                  file.constData());
        break;
    case MediaDatabase::WriteProblemFailed:
        qCritical("The music library %s could not be saved at quit: it could not be written.",
                  file.constData());
        break;
    }
    quitSaveFailed_ = true;
}

void VellorCore::close()
{
    if (view_)
        view_->close();
}

void VellorCore::mainWindowClosed()
{
    shutdown();
}

bool VellorCore::eventFilter(QObject *watched, QEvent *event)
{
    if (view_ && watched == view_.data()) {
        if (event->type() == QEvent::Resize) {
            emit beforeResize();
            const bool result = QObject::eventFilter(watched, event);
            emit afterResize();
            return result;
        }
        if (event->type() == QEvent::Close)
            shutdown();
    } else if (watched == parent()) {
        if (event->type() == QEvent::ApplicationDeactivate) {
            isAppActive_ = false;
            emit appActiveChanged();
            emit appDeactivated();
        } else if (event->type() == QEvent::ApplicationActivate) {
            isAppActive_ = true;
            emit appActiveChanged();
            emit appActivated();
        }
    }
    return QObject::eventFilter(watched, event);
}

int VellorCore::countChildren(QObject *object) const
{
    return object ? descendantCount(object) : 0;
}

QString VellorCore::formatLength(int lengthInSeconds, bool useShortestFormIfPossible) const
{
    return lengthToString(lengthInSeconds, useShortestFormIfPossible);
}

QString VellorCore::fileSizeString(qint64 filesize) const
{
    return fileSizeToString(filesize);
}

QString VellorCore::bitrateString(qint64 bitrate) const
{
    return bitrateToString(bitrate);
}

QString VellorCore::urlKey(const QString &artist, const QString &album, int mediaID) const
{
    return CoverArtProvider::urlKey(artist, album, mediaID);
}

void VellorCore::yield(int ms)
{
    QEventLoop loop;
    if (ms > 0) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            loop.processEvents(QEventLoop::AllEvents);
    }
    loop.processEvents(QEventLoop::AllEvents);
}

void VellorCore::msleep(int ms)
{
    QThread::msleep(ulong(qMax(0, ms)));
}

void VellorCore::pauseScreenBlanking()
{
    if (!displayState_)
        displayState_ = new MeeGo::QmDisplayState(this);
    displayState_->setBlankingPause();
}

QUrl VellorCore::resolveFileForPlatform(const QString &filename) const
{
    const QString base = interfaceDir_ + QLatin1Char('/') + filename;
    const QFileInfo info(base);
    const QString candidate = info.absolutePath() + QLatin1Char('/') + platformIdentifier_
            + QLatin1Char('/') + info.fileName();
    return QUrl::fromLocalFile(QFile::exists(candidate) ? candidate : base);
}

void VellorCore::saveSetting(const QString &key, const QVariant &value)
{
    SettingsGroup::settings()->setValue(key, value);
}

QVariant VellorCore::loadSetting(const QString &key, const QVariant &defaultValue) const
{
    return SettingsGroup::settings()->value(key, defaultValue);
}

void VellorCore::enableDiagnosticOutput(const QString &fileName)
{
    DebugOutput *output = DebugOutput::instance();
    if (fileName.isEmpty()) {
        setDebugTraceEnabled(false);
        output->closeLogFile();
        output->setLogFileName(QString());
        output->uninstallMessageHandler();
        return;
    }
    output->installMessageHandler();
    output->setLogFileName(fileName);
    setDebugTraceEnabled(true);
}

QVariant VellorCore::execute(const QString &program, const QStringList &arguments, bool blocking)
{
    if (blocking)
        return QVariant(QProcess::execute(program, arguments));
    return QVariant(QProcess::startDetached(program, arguments));
}

QString VellorCore::versionString() const
{
    QString text = QStringLiteral("%1.%2").arg(versionMajor).arg(versionMinor);
    if (qstrcmp(revisionText, revisionPlaceholder) != 0)
        text += QStringLiteral(" (r") + QLatin1String(revisionText) + QLatin1Char(')');
    return text;
}

QVariantMap VellorCore::versionCompound() const
{
    QVariantMap map;
    map.insert(QStringLiteral("major"), versionMajor);
    map.insert(QStringLiteral("minor"), versionMinor);
    map.insert(QStringLiteral("revision"),
               qstrcmp(revisionText, revisionPlaceholder) == 0 ? QString()
                                                               : QLatin1String(revisionText));
    map.insert(QStringLiteral("label"), QString());
    return map;
}

void VellorCore::clearPixmapCache()
{
    QPixmapCache::clear();
}

bool VellorCore::inThePresenceOfTheGreatChineseFirewall() const
{
    const QLocale locale = QLocale::system();
    return locale.territory() == QLocale::China || locale.territory() == QLocale::HongKong
            || locale.language() == QLocale::Chinese;
}

QVariantMap VellorCore::physicalScreenInfo() const
{
    QVariantMap map;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return map;
    const QSize size = screen->size();
    const QSizeF physical = screen->physicalSize();
    map.insert(QStringLiteral("height"), size.height());
    map.insert(QStringLiteral("width"), size.width());
    map.insert(QStringLiteral("heightMM"), int(physical.height()));
    map.insert(QStringLiteral("widthMM"), int(physical.width()));
    map.insert(QStringLiteral("logicalDpiX"), int(screen->logicalDotsPerInchX()));
    map.insert(QStringLiteral("logicalDpiY"), int(screen->logicalDotsPerInchY()));
    map.insert(QStringLiteral("physicalDpiX"), int(screen->physicalDotsPerInchX()));
    map.insert(QStringLiteral("physicalDpiY"), int(screen->physicalDotsPerInchY()));
    return map;
}

void VellorCore::loadLastActiveLayoutWindowGeometry()
{
    const QString layout =
            SettingsGroup::settings()->value(QStringLiteral("gui/activeLayout")).toString();
    if (!layout.isEmpty())
        loadWindowGeometry(QStringLiteral("Layout") + layout);
}

QRect VellorCore::savedWindowGeometry(const QString &groupName) const
{
    return SettingsGroup::settings()->value(groupName + QStringLiteral("/geometry")).toRect();
}

void VellorCore::loadWindowGeometry(const QString &groupName)
{
    const QRect saved = savedWindowGeometry(groupName);
    if (!view_ || !saved.isValid())
        return;
    view_->setGeometry(saved);
    QmlApplicationViewer::fitToScreen(view_, true);
}

void VellorCore::saveWindowGeometry(const QString &groupName)
{
    // A window never shown has no place of its own to keep.
    if (!view_ || !view_->isVisible())
        return;
    QSettings *settings = SettingsGroup::settings();
    settings->setValue(groupName + QStringLiteral("/geometry"), view_->geometry());
    // Shut-down may come after the event loop, which would have written it.
    settings->sync();
}

void VellorCore::setWindowSize(int width, int height)
{
    Q_UNUSED(width);
    Q_UNUSED(height);
}

void VellorCore::updateWindowMinimalSize(int minWidth, int minHeight)
{
    Q_UNUSED(minWidth);
    Q_UNUSED(minHeight);
}

QString VellorCore::certificateDigest(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex());
}

bool VellorCore::isTrustedServiceCertificate(const QSslCertificate &certificate,
                                             const QString &serviceDomain,
                                             const QStringList &pinnedDigests)
{
    if (certificate.isNull() || serviceDomain.isEmpty() || pinnedDigests.isEmpty())
        return false;
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    const QString commonName = names.isEmpty() ? QString() : names.first();
    return commonName.contains(serviceDomain, Qt::CaseSensitive)
            && pinnedDigests.contains(certificateDigest(certificate));
}

void VellorCore::handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    QString domain;
    QStringList digests;
    {
        QMutexLocker locker(&trustMutex_);
        domain = serviceDomain_;
        digests = pinnedDigests_;
    }
    for (int i = 0; i < errors.size(); ++i) {
        const QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
        qDebug("digest: %s", qPrintable(certificateDigest(certificate)));
        if (isTrustedServiceCertificate(certificate, domain, digests))
            reply->ignoreSslErrors();
    }
}

void VellorCore::handleEncrypted(QNetworkReply *reply)
{
    Q_UNUSED(reply);
}

void VellorCore::dumpCertificate(const QSslCertificate &certificate)
{
    Q_UNUSED(certificate);
}
