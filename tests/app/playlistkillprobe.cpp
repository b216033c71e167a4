// The player core as the window starts it (the core object, then a rescan of
// the music collection), on the database of the global configuration in the
// home it is given, with an identifier that reads nothing: every ".mp3" file
// is a track named by its file. A test kills it (SIGKILL) after a change and
// starts it again to see what was kept.
//
//   playlistkillprobe setup
//       a first start on the folder ~/MyDocs/Music of files t01.mp3 to
//       t10.mp3: the playlist "Road Mix" of t01, t02, t03 in its own order,
//       the queue of t04, t05, t06 and the On-The-Go playlist of t07; then a
//       clean quit
//   playlistkillprobe change <kind> <when>
//       starts, makes the change and prints "changed", then "stored" once
//       the library file holds it, and waits to be killed. when: "idle"
//       once the rescan and the refresh of the statistics lists are over;
//       "scan" while the rescan identifies files (the files named "new-*"
//       take 10 ms each, one at a time). It prints "scan finished" when the
//       rescan ends.
//   playlistkillprobe show
//       starts without a rescan and prints what it found: "playlists=" the
//       display names in order, "rows <display name>=" the tracks of each
//       playlist in order, "order <display name>=" the column that sorts
//       the main view of each playlist of the user's, "plays t01=" its play
//       count
//
// Kinds of change: "new playlist" (made as the window makes it, with t04
// and t05), "new playlist one by one" (t01 to t09 added one at a time over
// two seconds, as a user drags them), "rename" (Road Mix to Long Road),
// "delete" (Road Mix), "add tracks" (t09, t10 to Road Mix), "remove tracks"
// (t02 from Road Mix), "move tracks" (t03 to the top of Road Mix), "queue
// add" (t10), "queue play next" (the first row taken, as playback takes it),
// "queue move" (t06 to the top), "on-the-go add" (t08), "play counted" (t01
// played once, as playback counts it).

#include "abstractmediaidentifier.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "globalconfiguration.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "playlists/playlistcontroller.h"
#include "singletoncreators.h"
#include "vellorcore.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

class FileNameIdentifier : public AbstractMediaIdentifier
{
public:
    QString name() const override { return QStringLiteral("File names"); }
    QString description() const override { return QStringLiteral("Reads nothing"); }
    bool canProvideCoverArt() const override { return false; }
    bool loadCoverArtFromFile(const QString &, QImage &) override { return false; }
    QIODevice *getCoverArtFromFile(const QString &) override { return nullptr; }

    bool identifyMedia(Media *media, const QString &path, bool *, bool *) override
    {
        media->setType(Media::TypeAudio);
        if (QFileInfo(path).fileName().startsWith(QLatin1String("new-"))) {
            // One at a time, however many threads read ahead.
            static QMutex slow;
            QMutexLocker locker(&slow);
            QThread::msleep(10);
        }
        ++identified_;
        return true;
    }

    int identified() const { return identified_; }

private:
    std::atomic<int> identified_{ 0 };
};

FileNameIdentifier *identifier = nullptr;

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Calls check every 10 ms until it holds, and then the other function; the
// probe ends with exit code 4 when it does not hold within 60 s.
void when(const std::function<bool()> &check, const std::function<void()> &then)
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto *waited = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, check, then] {
        if (check()) {
            timer->stop();
            timer->deleteLater();
            delete waited;
            then();
        } else if (++*waited > 6000) {
            print(QStringLiteral("timed out"));
            QCoreApplication::exit(4);
        }
    });
    timer->start(10);
}

QString trackName(MediaDatabase *database, int mediaID)
{
    return QFileInfo(database->location(mediaID)).completeBaseName();
}

int mediaIDOf(PlayListController *controller, const QString &track)
{
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    for (PlayListItem *item : music->items()) {
        if (trackName(controller->mediaDatabase(), item->mediaID()) == track)
            return item->mediaID();
    }
    return 0;
}

MediaIDList mediaIDsOf(PlayListController *controller, const QStringList &tracks)
{
    MediaIDList ids;
    for (const QString &track : tracks)
        ids.append(mediaIDOf(controller, track));
    return ids;
}

// The row id of the track's first row in the playlist.
int rowOf(PlayListController *controller, PlayList *playList, const QString &track)
{
    for (PlayListItem *item : playList->items()) {
        if (trackName(controller->mediaDatabase(), item->mediaID()) == track)
            return item->playListID();
    }
    return 0;
}

PlayListAspectListViewRenderer *rendererOf(PlayListController *controller, PlayList *playList)
{
    PlayListAspect *aspect = controller->playListAspect(playList, QStringLiteral("aspect"));
    return aspect ? qobject_cast<PlayListAspectListViewRenderer *>(
                   aspect->findByIdentifier(QStringLiteral("listview_sorted")))
                  : nullptr;
}

// A playlist of the user's as the window makes it: a main view in the
// playlist's own order, then the tracks.
PlayList *makePlayList(PlayListController *controller, const QString &name,
                       const QStringList &tracks)
{
    PlayList *list = controller->createPlayListWithDisplayName(name);
    PlayListAspect *aspect = controller->createDefaultAspectForPlayList(list);
    if (PlayListAspectListViewRenderer *renderer = rendererOf(controller, list))
        renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, true);
    Q_UNUSED(aspect);
    if (!tracks.isEmpty())
        list->appendMediaIDs(mediaIDsOf(controller, tracks));
    return list;
}

int setup(VellorCore &core)
{
    PlayListController *controller = core.playListController();
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    music->repopulate();
    QObject::connect(music, &PlayList::repopulationCompleted, &core, [&core, controller, music] {
        if (music->effectiveItemCount() != 10) {
            print(QStringLiteral("scanned %1 tracks").arg(music->effectiveItemCount()));
            QCoreApplication::exit(3);
            return;
        }
        makePlayList(controller, QStringLiteral("Road Mix"),
                     { QStringLiteral("t01"), QStringLiteral("t02"), QStringLiteral("t03") });
        controller->playbackQueue()->appendMediaIDs(mediaIDsOf(
                controller,
                { QStringLiteral("t04"), QStringLiteral("t05"), QStringLiteral("t06") }));
        controller->playList(QStringLiteral("onthego_playlist"))
                ->appendMediaIDs(mediaIDsOf(controller, { QStringLiteral("t07") }));
        core.shutdown();
        print(QStringLiteral("set up"));
        QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

// What a start after a kill shows of the user's playlists, the queue, the
// On-The-Go playlist and t01's plays: the display names of every playlist,
// the media of each one's rows in order, the column that sorts the main view
// of each playlist of the user's, the play count.
struct Kept
{
    QStringList names;
    QMap<QString, QList<int>> rows;
    QMap<QString, int> orders;
    int plays = -1;

    bool operator==(const Kept &other) const
    {
        return names == other.names && rows == other.rows && orders == other.orders
                && plays == other.plays;
    }
};

// The stored state of a playlist's main view, whose first line is
// "sortedColumn:<column>".
QString sortStateOf(const QString &playList)
{
    return playList + QStringLiteral("_aspect_listview_sorted");
}

bool isStatisticsList(const QString &identifier)
{
    return identifier == QLatin1String("recently_played")
            || identifier == QLatin1String("recently_added")
            || identifier == QLatin1String("most_played");
}

Kept keptInMemory(PlayListController *controller)
{
    Kept kept;
    for (int i = 0; i < controller->playListCount(); ++i) {
        PlayList *list = controller->playList(i);
        kept.names.append(list->displayName());
        if (list->identifier() == QLatin1String("playlist") || isStatisticsList(list->identifier()))
            continue;
        QList<int> &rows = kept.rows[list->identifier()];
        for (PlayListItem *item : list->items())
            rows.append(item->mediaID());
        if (!controller->isPlayListDeletable(list->identifier()))
            continue;
        PlayListAspectListViewRenderer *renderer = rendererOf(controller, list);
        kept.orders.insert(list->identifier(), renderer ? renderer->sortedColumn() : -1);
    }
    const SharedMediaPointer t01 =
            controller->mediaDatabase()->mediaByID(mediaIDOf(controller, QStringLiteral("t01")));
    kept.plays = t01 ? t01->playCount() : -1;
    return kept;
}

// The same as the library file holds it, read on a connection of its own in
// one read transaction: only what was committed, which is what a kill keeps.
Kept keptInFile(sqlite3 *db, const Kept &inMemory, int t01)
{
    Kept kept;
    // Runs the statement with the text bound to its parameter, if any, and
    // hands over each row.
    const auto read = [db](const QString &sql, const QString &bound,
                           const std::function<void(sqlite3_stmt *)> &row) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            return;
        const QByteArray text = bound.toUtf8();
        if (sqlite3_bind_parameter_count(statement) > 0)
            sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_STATIC);
        while (sqlite3_step(statement) == SQLITE_ROW)
            row(statement);
        sqlite3_finalize(statement);
    };
    const auto textOf = [](sqlite3_stmt *row) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)));
    };
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return kept;
    read(QStringLiteral("SELECT display_name FROM playlists ORDER BY rowid"), QString(),
         [&kept, &textOf](sqlite3_stmt *row) { kept.names.append(textOf(row)); });
    for (auto it = inMemory.rows.cbegin(); it != inMemory.rows.cend(); ++it) {
        QList<int> &rows = kept.rows[it.key()];
        read(QStringLiteral("SELECT media_id FROM \"%1\" ORDER BY idx")
                     .arg(MediaDatabase::escapeString(it.key())),
             QString(), [&rows](sqlite3_stmt *row) { rows.append(sqlite3_column_int(row, 0)); });
    }
    for (auto it = inMemory.orders.cbegin(); it != inMemory.orders.cend(); ++it) {
        int &order = kept.orders[it.key()];
        order = -1;
        read(QStringLiteral("SELECT state_value FROM session_states "
                            "WHERE state_id = ? AND state_index = 0"),
             sortStateOf(it.key()), [&order, &textOf](sqlite3_stmt *row) {
                 const QString value = textOf(row);
                 if (value.startsWith(QLatin1String("sortedColumn:")))
                     order = value.section(QLatin1Char(':'), 1).toInt();
             });
    }
    read(QStringLiteral("SELECT playcount FROM media WHERE media_id = ?"), QString::number(t01),
         [&kept](sqlite3_stmt *row) { kept.plays = sqlite3_column_int(row, 0); });
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return kept;
}

// Prints "stored" once the library file holds the playlists as the player
// has them: a kill from then on keeps the change.
void reportWhenStored(PlayListController *controller)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(controller->mediaDatabase()->fileName().toUtf8().constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        print(QStringLiteral("library file unreadable"));
        QCoreApplication::exit(6);
        return;
    }
    sqlite3_busy_timeout(db, 100);
    const int t01 = mediaIDOf(controller, QStringLiteral("t01"));
    when(
            [controller, db, t01] {
                const Kept inMemory = keptInMemory(controller);
                return keptInFile(db, inMemory, t01) == inMemory;
            },
            [db] {
                sqlite3_close(db);
                print(QStringLiteral("stored"));
            });
}

void makeChange(PlayListController *controller, const QString &kind)
{
    PlayList *roadMix = controller->playListByDisplayName(QStringLiteral("Road Mix"));
    PlayList *queue = controller->playbackQueue();
    if (kind == QLatin1String("new playlist")) {
        makePlayList(controller, QStringLiteral("Night Drive"),
                     { QStringLiteral("t04"), QStringLiteral("t05") });
    } else if (kind == QLatin1String("new playlist one by one")) {
        PlayList *list = makePlayList(controller, QStringLiteral("Night Drive"), {});
        auto *next = new int(1);
        auto *timer = new QTimer(controller);
        QObject::connect(timer, &QTimer::timeout, [controller, list, next, timer] {
            list->appendMediaIDs(mediaIDsOf(
                    controller, { QStringLiteral("t%1").arg(*next, 2, 10, QChar(u'0')) }));
            if (++*next > 9) {
                timer->stop();
                delete next;
                print(QStringLiteral("changed"));
                reportWhenStored(controller);
            }
        });
        timer->start(250);
        return;
    } else if (kind == QLatin1String("rename")) {
        roadMix->setDisplayName(QStringLiteral("Long Road"));
    } else if (kind == QLatin1String("delete")) {
        controller->deletePlayList(roadMix->identifier());
    } else if (kind == QLatin1String("add tracks")) {
        roadMix->appendMediaIDs(
                mediaIDsOf(controller, { QStringLiteral("t09"), QStringLiteral("t10") }));
    } else if (kind == QLatin1String("remove tracks")) {
        roadMix->deletePlayListIDs(
                PlayListIDList{ rowOf(controller, roadMix, QStringLiteral("t02")) });
    } else if (kind == QLatin1String("move tracks")) {
        roadMix->movePlayListIDs(
                PlayListIDList{ rowOf(controller, roadMix, QStringLiteral("t03")) }, 0);
    } else if (kind == QLatin1String("queue add")) {
        queue->appendMediaIDs(mediaIDsOf(controller, { QStringLiteral("t10") }));
    } else if (kind == QLatin1String("queue play next")) {
        queue->takeFirstItem();
    } else if (kind == QLatin1String("queue move")) {
        queue->movePlayListIDs(PlayListIDList{ rowOf(controller, queue, QStringLiteral("t06")) },
                               0);
    } else if (kind == QLatin1String("on-the-go add")) {
        controller->playList(QStringLiteral("onthego_playlist"))
                ->appendMediaIDs(mediaIDsOf(controller, { QStringLiteral("t08") }));
    } else if (kind == QLatin1String("play counted")) {
        controller->mediaDatabase()
                ->mediaByID(mediaIDOf(controller, QStringLiteral("t01")))
                ->incrementPlayCount();
    } else {
        print(QStringLiteral("unknown change ") + kind);
        QCoreApplication::exit(2);
        return;
    }
    print(QStringLiteral("changed"));
    reportWhenStored(controller);
}

int change(VellorCore &core, const QString &kind, const QString &moment)
{
    PlayListController *controller = core.playListController();
    PlayList *music = controller->playList(QStringLiteral("playlist"));
    MediaDatabase *database = controller->mediaDatabase();
    bool scanned = false;
    QObject::connect(music, &PlayList::repopulationCompleted, &core, [&scanned] {
        scanned = true;
        print(QStringLiteral("scan finished"));
    });
    const int identifiedBefore = identifier->identified();
    music->repopulate();

    if (moment == QLatin1String("scan")) {
        // Well into the files, which the rescan identifies one by one.
        when([identifiedBefore] { return identifier->identified() >= identifiedBefore + 20; },
             [controller, kind] { makeChange(controller, kind); });
    } else {
        // The statistics lists run after the scan, each in an update of its
        // own; idle is when none has been open for a while.
        auto *quiet = new int(0);
        when(
                [&scanned, database, quiet] {
                    *quiet = scanned && !database->inTransaction() ? *quiet + 1 : 0;
                    return *quiet >= 30;
                },
                [controller, kind, quiet] {
                    delete quiet;
                    makeChange(controller, kind);
                });
    }
    // Killed long before.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(5); });
    return QCoreApplication::exec();
}

int show(VellorCore &core)
{
    PlayListController *controller = core.playListController();
    MediaDatabase *database = controller->mediaDatabase();
    QStringList names;
    for (int i = 0; i < controller->playListCount(); ++i)
        names.append(controller->playList(i)->displayName());
    print(QStringLiteral("playlists=") + names.join(QLatin1Char(',')));
    for (int i = 0; i < controller->playListCount(); ++i) {
        PlayList *list = controller->playList(i);
        if (list->identifier() == QLatin1String("playlist"))
            continue;
        QStringList tracks;
        for (PlayListItem *item : list->items())
            tracks.append(trackName(database, item->mediaID()));
        print(QStringLiteral("rows %1=%2").arg(list->displayName(), tracks.join(QLatin1Char(','))));
        if (controller->isPlayListDeletable(list->identifier())) {
            PlayListAspectListViewRenderer *renderer = rendererOf(controller, list);
            print(QStringLiteral("order %1=%2")
                          .arg(list->displayName(),
                               renderer ? QString::number(renderer->sortedColumn())
                                        : QStringLiteral("none")));
        }
    }
    const SharedMediaPointer t01 =
            database->mediaByID(mediaIDOf(controller, QStringLiteral("t01")));
    print(QStringLiteral("plays t01=%1").arg(t01 ? t01->playCount() : -1));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morvane Softworks"));
    const QStringList arguments = QCoreApplication::arguments();
    const QString step = arguments.value(1);
    if (!(step == QLatin1String("setup") && arguments.size() == 2)
        && !(step == QLatin1String("change") && arguments.size() == 4)
        && !(step == QLatin1String("show") && arguments.size() == 2)) {
        std::fprintf(stderr, "usage: playlistkillprobe setup | change <kind> <when> | show\n");
        return 2;
    }

    FileNameIdentifier fileNames;
    identifier = &fileNames;
    MediaIdentifier::instance()->registerIdentifier(&fileNames);
    GlobalConfiguration::instance()->init();
    initializeSingletons(singletonCreators());
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    configurations->addConfiguration(QStringLiteral("mp3"), QStringLiteral("Probe"));
    configurations->rebuildSupportedExtensions();

    int result = 0;
    {
        VellorCore core;
        core.init();
        if (!core.playListController())
            return 3;
        if (step == QLatin1String("setup"))
            result = setup(core);
        else if (step == QLatin1String("change"))
            result = change(core, arguments.at(2), arguments.at(3));
        else
            result = show(core);
    }
    return result;
}
