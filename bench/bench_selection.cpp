// Reading a large selection of a list view back as media ids, against the
// plain search of the playlist for each selected row as a baseline.
#include "benchsupport.h"
#include "mediadatabase.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectlistviewselectioncontroller.h"
#include "singletoncreators.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchCommandLine commandLine(
            QStringLiteral("Selection speed: a selection of many rows read as media ids."));
    const QCommandLineOption rowsOption =
            commandLine.addCount(QStringLiteral("rows"), QStringLiteral("Number of rows"), 50000);
    const QCommandLineOption baselineOption =
            commandLine.addCount(QStringLiteral("baseline-rows"),
                                 QStringLiteral("Rows searched one by one for the baseline"), 5000);
    commandLine.process(app);

    const int rows = commandLine.count(rowsOption);
    const int baselineRows = commandLine.count(baselineOption);
    // A zero count for either option ends the run with exit code 2, before any database or
    // playlist is made.
    if (!rows || !baselineRows) {
        std::fprintf(stderr, "--rows and --baseline-rows need positive numbers.\n");
        return 2;
    }

    initializeSingletons(singletonCreators());
    QTemporaryDir folder;
    if (!BenchSupport::folderMade(folder))
        return 1;
    // The database lives in the temporary folder, so it goes away with the folder when main
    // returns.
    MediaDatabase database(folder.filePath(QStringLiteral("vellora.sqlite3")));
    database.open();

    // The rows need no media: the playlist table is all the controller reads.
    PlayList playList(nullptr, &database, QStringLiteral("bench"));
    MediaIDList media;
    // The media ids run from 1 to rows; for example, rows 3 appends 1, 2, 3.
    for (int i = 0; i < rows; ++i)
        media.append(i + 1);
    playList.appendMediaIDs(media);
    auto *aspect = new PlayListAspect(&playList, QStringLiteral("bench"));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    if (!renderer) {
        std::fprintf(stderr, "No list view renderer registered.\n");
        return 1;
    }
    aspect->update();
    PlayListAspectListViewSelectionController *controller = renderer->selectionController();

    QElapsedTimer timer;
    timer.start();
    // Selecting and reading are timed apart, so the media ids' time excludes the selection's.
    controller->selectAll();
    const qint64 selectTime = timer.nsecsElapsed();

    timer.restart();
    const QVariantList ids = controller->mediaIDsAsVariant();
    const qint64 readTime = timer.nsecsElapsed();
    // A selection that gives fewer or more ids than rows fails the run with exit code 1 instead of
    // printing its times.
    if (ids.size() != rows) {
        std::fprintf(stderr, "The selection gave %lld media ids for %d rows.\n",
                     static_cast<long long>(ids.size()), rows);
        return 1;
    }

    // The baseline: each selected row searched for in the playlist.
    const PlayListIDList selected = controller->selectedPlayListIDs();
    // The baseline never searches more rows than exist; for example, rows 1000 with baseline-rows
    // 5000 searches 1000.
    const int searched = qMin(baselineRows, rows);
    timer.restart();
    // The indexes are summed only to give the searches a result; the sum is never printed.
    qint64 checksum = 0;
    for (int i = 0; i < searched; ++i)
        checksum += playList.findIndexByPlayListID(selected.at(rows - 1 - i));
    const qint64 baselineTime = timer.nsecsElapsed();
    Q_UNUSED(checksum)

    std::printf("%d rows\n", rows);
    // Nanoseconds over 1e6 give milliseconds; for example, 12,345,678 ns prints as 12.3 ms.
    std::printf("%-36s %10.1f ms\n", "select all", double(selectTime) / 1e6);
    std::printf("%-36s %10.1f ms\n", "media ids of the selection", double(readTime) / 1e6);
    std::printf("%-36s %10.1f ms  (%d rows searched one by one)\n", "baseline: search per row",
                double(baselineTime) / 1e6, searched);
    return 0;
}
