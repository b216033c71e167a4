// Adding many tracks to a playlist of the user's in one go, as the window's
// "Add to playlist" does: the rows, the main view that shows them and what
// the player does to keep the change (its commits and saves), until the
// events that the change posted are handled. Three ways: into a playlist
// with no update of the library open, into one while a long update holds
// the library's transaction (as a scan does; here one opened by hand, ended
// after the events), and into a new playlist made as the window makes one,
// with the window's save after it.
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "benchsupport.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "playlists/playlistcontroller.h"
#include "singletoncreators.h"
#include "syntheticmedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The window's save after a new playlist: the one of this version.
void saveAsTheWindowDoes(PlayListController *controller)
{
    const char *light = "savePlayListsAndStatesWithoutResults()";
    if (controller->metaObject()->indexOfMethod(light) >= 0)
        QMetaObject::invokeMethod(controller, "savePlayListsAndStatesWithoutResults");
    else
        controller->savePlayListsAndStates();
}

PlayList *makePlayList(PlayListController *controller, const QString &name)
{
    PlayList *list = controller->createPlayListWithDisplayName(name);
    PlayListAspect *aspect = controller->createDefaultAspectForPlayList(list);
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->findByIdentifier(QStringLiteral("listview_sorted")));
    if (renderer)
        renderer->setSortParams(PlayListAspectListViewRenderer::SortNone, true);
    aspect->update();
    return list;
}

// Handles events for a while, untimed: what a change before set going (a save
// that follows it a moment later) is over before the next one is timed.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

qint64 median(std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

void printTimes(const char *what, const std::vector<qint64> &times)
{
    std::printf("%-34s median %8.2f ms, fastest %8.2f ms\n", what, median(times) / 1e6,
                *std::min_element(times.begin(), times.end()) / 1e6);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchCommandLine commandLine(QStringLiteral(
            "Adding many tracks to a playlist in one go, with the view and the saves."));
    const QCommandLineOption mediaOption = commandLine.addCount(
            QStringLiteral("media"), QStringLiteral("Media in the library"), 10000);
    const QCommandLineOption tracksOption = commandLine.addCount(
            QStringLiteral("tracks"), QStringLiteral("Tracks added in one go"), 2000);
    const QCommandLineOption roundsOption =
            commandLine.addCount(QStringLiteral("rounds"), QStringLiteral("Rounds of each"), 9);
    commandLine.process(app);
    const int media = commandLine.count(mediaOption);
    const int tracks = commandLine.count(tracksOption);
    const int rounds = commandLine.count(roundsOption);
    if (!media || !tracks || !rounds || tracks > media) {
        std::fprintf(stderr,
                     "--media, --tracks and --rounds need positive numbers, "
                     "--tracks no more than --media.\n");
        return 2;
    }

    initializeSingletons(singletonCreators());
    QTemporaryDir folder;
    if (!BenchSupport::folderMade(folder))
        return 1;
    PlayListController controller(nullptr, folder.filePath(QStringLiteral("vellora.sqlite3")));
    MediaDatabase *database = controller.mediaDatabase();
    // The start-up sequence of the core object.
    database->beginUpdate();
    controller.loadAndCreatePlayLists();
    controller.createDefaultPlayLists();
    controller.loadStates(false);
    database->endUpdate();
    if (!SyntheticMedia::addMedia(database, media, 1))
        return 1;
    // A save of everything, as at a quit: the tables exist from then on.
    controller.savePlayListsAndStates();
    settle();

    // Other tracks in every round: the views would otherwise find the
    // results saved for the same rows and take those.
    const auto tracksOfRound = [media, tracks](int round) {
        MediaIDList ids;
        for (int i = 0; i < tracks; ++i)
            ids.append(1 + int((qint64(i) * media / tracks + round) % media));
        return ids;
    };

    PlayList *list = makePlayList(&controller, QStringLiteral("Bench"));
    settle();
    std::vector<qint64> idle;
    std::vector<qint64> inUpdate;
    std::vector<qint64> newPlayList;
    std::vector<qint64> windowSave;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        const MediaIDList ids = tracksOfRound(round);
        list->clearTable();
        settle();
        timer.start();
        list->appendMediaIDs(ids);
        QCoreApplication::processEvents();
        idle.push_back(timer.nsecsElapsed());

        list->clearTable();
        settle();
        database->beginUpdate();
        timer.start();
        list->appendMediaIDs(ids);
        QCoreApplication::processEvents();
        database->endUpdate();
        inUpdate.push_back(timer.nsecsElapsed());

        settle();
        timer.start();
        PlayList *made = makePlayList(&controller, QStringLiteral("New"));
        made->appendMediaIDs(ids);
        const qint64 beforeSave = timer.nsecsElapsed();
        saveAsTheWindowDoes(&controller);
        windowSave.push_back(timer.nsecsElapsed() - beforeSave);
        QCoreApplication::processEvents();
        newPlayList.push_back(timer.nsecsElapsed());
        controller.deletePlayList(made->identifier());
        settle();
    }
    if (list->effectiveItemCount() != tracks) {
        std::fprintf(stderr, "The playlist holds %d rows, not %d.\n", list->effectiveItemCount(),
                     tracks);
        return 1;
    }
    std::printf("%d tracks added in one go, library of %d media, %d rounds:\n", tracks, media,
                rounds);
    printTimes("to a playlist", idle);
    printTimes("to a playlist, in an open update", inUpdate);
    printTimes("to a new playlist, with its save", newPlayList);
    printTimes("  of which the save", windowSave);
    return 0;
}
