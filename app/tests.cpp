// The built-in benchmarks and diagnostics that the interface can run.

#include "tests.h"

#include "coverartprovider.h"
#include "debugtrace.h"
#include "declarativecoverartimageprovider.h"
#include "aspects/groupitem.h"
#include "mediadatabase.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectalbumgroupbuilder.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "playlists/playlistcontroller.h"
#include "vellorcore.h"

#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QMutexLocker>
#include <QPixmapCache>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

// Prints the time per item only when there were items to divide by.
void printTotals(const char *format, int count, qint64 elapsed)
{
    // Skipping the line when count is 0 keeps the per-item figure from dividing by zero; with
    // count 4 and 10 ms elapsed it prints 2.5 ms per item.
    if (count > 0)
        qDebug(format, count, int(elapsed), double(float(elapsed) / float(count)));
}

// Gives an index in 0 to count - 1, as bounded() excludes its bound. Callers check for an empty
// list first, so count is at least 1 here.
int randomIndex(int count)
{
    return int(QRandomGenerator::global()->bounded(quint32(count)));
}

} // namespace

Tests::Tests(VellorCore *core) : QObject(core), core_(core) { }

QString Tests::benchmarkPlayListName()
{
    // Names the controller makes for users start with "pl_" or end with
    // "_<number>"; this one can be neither.
    return QStringLiteral("morvanebenchmark");
}

PlayListController *Tests::controller() const
{
    // A null core and a core without a controller are both reported the same way, so every
    // benchmark can stop on one null check.
    PlayListController *controller = core_ ? core_->playListController() : nullptr;
    if (!controller)
        qDebug("Benchmark stopped: the player core is not started.");
    return controller;
}

bool Tests::runAspectBenchmark(PlayList *playList, const QString &aspectName, int loops)
{
    PlayListController *controller = this->controller();
    if (!controller)
        return false;
    // A null playlist is caught here too, so the caller gets the same "no such playlist or view"
    // line for both cases.
    PlayListAspect *aspect = playList ? controller->playListAspect(playList, aspectName) : nullptr;
    if (!aspect) {
        qDebug("Benchmark stopped: no such playlist or view.");
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    int updates = 0;
    // The do-while runs at least one update even when loops is 0 or negative. That case then takes
    // the short log line below, which skips the division by loops.
    do {
        aspect->update(false);
        ++updates;
    } while (updates < loops);
    if (loops <= 0) {
        qDebug("Benchmark: %d times updated aspect %s", loops,
               aspect->prefix().toUtf8().constData());
        return true;
    }
    qDebug("Benchmark: %d times updated aspect %s, %d ms total, %f ms per update", loops,
           aspect->prefix().toUtf8().constData(), int(timer.elapsed()),
           double(float(timer.elapsed()) / float(loops)));
    return true;
}

bool Tests::runCoverArtBenchmark(int loops)
{
    PlayListController *controller = this->controller();
    if (!controller)
        return false;
    QElapsedTimer timer;
    timer.start();
    PlayListAspect *aspect = controller->playListAspect(QStringLiteral("playlist"),
                                                        PlayListController::mainAspectName());
    auto *groups = aspect ? qobject_cast<PlayListAspectAlbumGroupBuilder *>(
                           aspect->findByIdentifier(QStringLiteral("albumgroupbuilder_coverart")))
                          : nullptr;
    // core_ is known to be non-null here, since controller() returned a controller only through
    // it.
    DeclarativeCoverArtImageProvider *provider = core_->coverArtImageProvider();
    if (!groups || !provider || groups->groupCount() == 0) {
        qDebug("Benchmark stopped: there are no albums to ask covers of.");
        return false;
    }
    // Every request asks for the same 160 x 160 size, which the log line below repeats as
    // literals.
    const QSize requested(160, 160);
    int requests = 0;
    do {
        // Albums are picked at random, so the run mixes cached and uncached covers rather than
        // asking for one cover again and again.
        GroupItem *group = groups->groupItem(randomIndex(groups->groupCount()));
        // requestImage writes the image's real size into this, which the benchmark ignores.
        QSize size(-1, -1);
        if (group)
            provider->requestImage(group->urlKey(), &size, requested);
        ++requests;
    } while (requests < loops);
    if (loops > 0)
        qDebug("Benchmark: %d times requested image of size %d x %d, %d ms total, %f ms per "
               "update",
               loops, 160, 160, int(timer.elapsed()),
               double(float(timer.elapsed()) / float(loops)));
    return true;
}

bool Tests::runDatabaseBenchmark()
{
    PlayListController *controller = this->controller();
    if (!controller)
        return false;
    MediaDatabase *database = controller->mediaDatabase();
    QElapsedTimer timer;
    timer.start();
    int fetches = 0;
    int id = 0;
    int fetchesThisPass = 0;
    // Ids are read upward from 1 until the first id without a row, and then a new pass starts from
    // 1, until 30000 fetches are reached. For example, with rows 1 to 10000 and no gaps, three
    // full passes reach 30000 and the miss at 10001 ends the loop. With rows 1 to 5 and then 7,
    // each pass stops at 6 after 5 fetches.
    for (;;) {
        ++id;
        SharedMediaPointer media;
        {
            // The database's mutex is held only around the single lookup, so other threads can
            // reach the database between fetches.
            QMutexLocker locker(database->mutex());
            // The cache first on its own thread; a miss, or another thread,
            // goes to the rows, where an id without a row gives nothing.
            const bool own = database->thread() == QThread::currentThread();
            media = own && database->isMediaCached(id) ? database->mediaByID(id)
                                                       : database->getMedia(id, false, own);
        }
        if (media) {
            ++fetches;
            ++fetchesThisPass;
            continue;
        }
        if (fetches >= 30000)
            break;
        // A pass that found nothing would find nothing again.
        if (fetchesThisPass == 0) {
            qDebug("Benchmark stopped: the media library is empty.");
            return false;
        }
        fetchesThisPass = 0;
        id = 0;
    }
    // fetches is at least 30000 here, so the division is safe.
    qDebug("Benchmark: %d fetches, %d ms total, %f ms per media item, cacheSize: %d items", fetches,
           int(timer.elapsed()), double(float(timer.elapsed()) / float(fetches)), 100);
    return true;
}

bool Tests::runMemoryTortureTest(int loops, bool yield)
{
    PlayListController *controller = this->controller();
    if (!controller)
        return false;
    // Memory is printed before and after the run, so the two lines show the growth the random
    // switching caused.
    debugPrintMemoryUsage();
    QElapsedTimer timer;
    timer.start();
    PlayList *playList = controller->playList(QStringLiteral("playlist"));
    PlayListAspect *aspect = playList
            ? controller->playListAspect(playList, PlayListController::mainAspectName())
            : nullptr;
    auto *renderer = aspect ? qobject_cast<PlayListAspectListViewRenderer *>(
                             aspect->findByIdentifier(PlayListAspectListViewRenderer::linkName()))
                            : nullptr;
    if (!renderer) {
        qDebug("Benchmark stopped: no music collection view.");
        return false;
    }
    PlaybackController *playback = controller->playbackController();
    // Random repeat order keeps playback going over the whole list.
    playback->setPlayOrder(PlaybackController::PlayOrderRepeatRandom);
    playback->attachTo(renderer);
    // The aspect is updated before the emptiness check, so the check sees the list as it is now.
    aspect->update(false);
    if (renderer->items().isEmpty()) {
        qDebug("Benchmark stopped: the list is empty.");
        return false;
    }
    int rounds = 0;
    do {
        // Each round makes a random item the active one, which loads that track.
        playback->setActiveItemIndex(randomIndex(int(renderer->items().size())));
        // With yield, each round lets events run for two seconds, so the switch is handled before
        // the next one.
        if (yield)
            core_->yield(2000);
        ++rounds;
    } while (rounds < loops);
    printTotals("runMemoryCheck: %d times run, %d ms total, %f ms per update", loops,
                timer.elapsed());
    debugPrintMemoryUsage();
    return true;
}

void Tests::runMemoryCleanup()
{
    debugPrintMemoryUsage();
    qDebug("QPixmapCache::cacheLimit(): %d", QPixmapCache::cacheLimit());
    // Drops every pixmap in Qt's global cache, so the second memory line shows what was freed.
    QPixmapCache::clear();
    debugPrintMemoryUsage();
}

void Tests::crashTheApp()
{
    // Ends the process at once and abnormally, without saving anything.
    std::abort();
}

void Tests::runCoverArtImageScanner()
{
    qDebug("Supported image formats:");
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        qDebug("  %s", format.constData());
    // Every file under the cover storage folder is read, subfolders included, whatever its
    // extension.
    QDirIterator files(CoverArtProvider::instance()->storageDirectory(), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QImageReader reader(path);
        // The format is taken from the file's bytes, so a cover with a wrong extension still
        // loads, and a failure points at the file's content.
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        qDebug(image.isNull() ? "CANNOT LOAD IMAGE %s, format: %s, error: %d, errorMessage: %s"
                              : "LOADED IMAGE OKAY %s, format: %s, error: %d, errorMessage: %s",
               path.toUtf8().constData(), reader.format().constData(), int(reader.error()),
               reader.errorString().toUtf8().constData());
    }
}

bool Tests::runMorvaneBackendBenchmark(const QVariantMap &parameters)
{
    // Only one engine benchmark runs at a time: the pointer stays set until the run ends or is
    // stopped.
    if (benchmarkController_)
        return false;
    PlayListController *controller = this->controller();
    if (!controller)
        return false;

    // The benchmark scans and plays on a library file of its own, which goes
    // with its controller: on the user's file, its scan would hold the
    // file's write lock while this thread's saves of the user's playlists
    // waited for it, and the scan for this thread.
    auto library = std::make_shared<QTemporaryDir>();
    if (!library->isValid()) {
        qDebug("Benchmark stopped: its library cannot be made: %s",
               qUtf8Printable(library->errorString()));
        return false;
    }
    // The user's playback is stopped so that two controllers do not play at once.
    controller->playbackController()->stopCurrentPlayback();
    // The controller is a child of this object, so it goes no later than the Tests object itself.
    benchmarkController_ =
            new PlayListController(this, library->filePath(QStringLiteral("benchmark.db")));
    PlayListController *bench = benchmarkController_;
    // After the controller's destructor has closed the file.
    connect(bench, &QObject::destroyed, this, [library]() mutable { library.reset(); });
    // Whatever stops the benchmark before it plays takes its player core with
    // it.
    const auto stop = [this, bench](const char *why) {
        qDebug("Benchmark stopped: %s", why);
        // deleteLater rather than delete, as the controller may still have events or calls pending
        // on it.
        bench->deleteLater();
        // Clearing the pointer here lets a new benchmark start at once and makes
        // benchmarkRunning() false.
        benchmarkController_ = nullptr;
        return false;
    };
    PlayList *playList = bench->createPlayList(benchmarkPlayListName());
    if (!playList)
        return stop("its playlist could not be made.");
    playList->setDisplayName(QStringLiteral("Engine benchmark"));
    // Emptied before the folder is added, so the list holds only what this run scans.
    playList->clear();
    bench->createDefaultAspectForPlayList(playList);
    // Without a "dirPath" parameter the folder under the home directory is used.
    playList->addDir(parameters.contains(QStringLiteral("dirPath"))
                             ? parameters.value(QStringLiteral("dirPath")).toString()
                             : QDir::homePath() + QStringLiteral("/MyDocs/MusicDebug"),
                     true);

    PlayListAspect *aspect = bench->playListAspect(playList, PlayListController::mainAspectName());
    auto *renderer = aspect ? qobject_cast<PlayListAspectListViewRenderer *>(
                             aspect->findByIdentifier(PlayListAspectListViewRenderer::linkName()))
                            : nullptr;
    if (!renderer)
        return stop("its playlist has no list view.");
    // The scan leaves out what holds no audio (a FLAC file named .mp3 is read
    // as an MP3, and holds none): with nothing to play, playback would never
    // start, and so never stop either.
    if (renderer->items().isEmpty())
        return stop("the folder holds no file that the player can play.");
    // The first item is selected before playback attaches, so the run starts at the top of the
    // list and then goes through it in order.
    renderer->setSelectedItemIndex(0);
    PlaybackController *playback = bench->playbackController();
    playback->attachTo(renderer);
    playback->setPlayOrder(PlaybackController::PlayOrderNormal);

    // These properties are set only when the controller offers the interface; without it the run
    // goes on with the worker as it is.
    if (QObject *worker = playback->queryInterface(QStringLiteral("DEBUG_EndpointWorker"))) {
        worker->setProperty("sinkIdentifier", QStringLiteral("null"));
        worker->setProperty("tightLooping", true);
        worker->setProperty("latencySwitchingEnabled", false);
        worker->setProperty("latencyLow", 1);
        worker->setProperty("latencyHigh", 1);
    }
    static const struct
    {
        const char *key;
        const char *object;
        const char *property;
    } switches[] = {
        { "bassBoostEnabled", "BassBoost", "enabled" },
        { "trebleEnhancerEnabled", "TrebleEnhancer", "enabled" },
        { "parametricEqualizerEnabled", "ParametricEqualizer", "enabled" },
        { "volumeAmplifierEnabled", "VolumeAmplifier", "enabled" },
        { "gaplessPlaybackEnabled", "Mixer", "gaplessPlaybackEnabled" },
        { "trimSilenceEnabled", "Mixer", "trimSilenceEnabled" },
    };
    // Each switch is turned on only when its parameter is true. An absent or false key leaves the
    // effect as it was, and a missing interface is skipped. For example {"trimSilenceEnabled":
    // true} sets the Mixer's trimSilenceEnabled property.
    for (const auto &entry : switches) {
        if (!parameters.value(QLatin1String(entry.key)).toBool())
            continue;
        if (QObject *object = playback->queryInterface(QLatin1String(entry.object)))
            object->setProperty(entry.property, true);
    }

    // The end of playback ends the benchmark. The connection is made before playback starts, so no
    // stop can be missed.
    connect(playback, &PlaybackController::stoppingPlayback, this,
            &Tests::morvaneBackendBenchmarkDone);
    // The time counts from just before playback starts until the final stop.
    timer_.restart();
    playback->startOrPauseCurrentPlaybackOrStartNewPlayback();
    return true;
}

void Tests::morvaneBackendBenchmarkDone(bool temporarily)
{
    // A temporary stop, such as between tracks, does not end the run, and a signal that arrives
    // after the run has ended is ignored.
    if (!benchmarkController_ || temporarily)
        return;
    PlayListController *bench = benchmarkController_;
    // Disconnected first, so that a later stop on the same controller cannot reach this slot
    // again.
    disconnect(bench->playbackController(), &PlaybackController::stoppingPlayback, this,
               &Tests::morvaneBackendBenchmarkDone);
    // Cleared before the delete is queued, so a new benchmark may start while this controller is
    // still on its way out.
    benchmarkController_ = nullptr;
    // Stopped from inside the playback controller's own signal: the
    // controller goes once that has returned.
    QMetaObject::invokeMethod(
            bench, [bench] { bench->deleteLater(); }, Qt::QueuedConnection);
    // elapsed counts from the restart just before playback began.
    const int elapsed = int(timer_.elapsed());
    qDebug("Stopped. Elapsed: %d ms", elapsed);
    emit benchmarkDone(elapsed);
}
