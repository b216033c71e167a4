// Scans the files of one folder into a static playlist of the media database
// it is given, with an identifier that reads nothing, takes every file for
// audio and counts the files it is handed; with a count N above 0 the
// process kills itself (SIGKILL, which nothing can catch) when the N-th file
// is identified, and given a file name instead, when the file of that name
// is identified. At the end it prints
// "identified <count>".
//
// The files are appended to the playlist's rows; given "replace" after the
// other arguments, the folder is the line that the populator interprets, and
// the scan replaces the rows as a repopulation does. Given a file name after
// "replace", the program saves the session state "probe" (one value, "saved
// while scanning") when that file is identified, while the scan goes on, and
// the scan commits by time alone, not after every 250 files.
//
// Arguments: <database file> <folder> <N or file name> [replace [file name]]

#include "abstractmediaidentifier.h"
#include "media.h"
#include "populators/filesystemscannertask.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "singletoncreators.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

class CountingIdentifier : public AbstractMediaIdentifier
{
public:
    CountingIdentifier(int killAt, const QString &killAtName, const QString &saveStateAtName)
        : killAt_(killAt), killAtName_(killAtName), saveStateAtName_(saveStateAtName)
    {
    }

    // Before the scan starts.
    void setDatabase(MediaDatabase *database) { database_ = database; }

    QString name() const override { return QStringLiteral("Counting"); }
    QString description() const override { return QStringLiteral("Counts, reads nothing"); }
    bool canProvideCoverArt() const override { return false; }
    bool loadCoverArtFromFile(const QString &, QImage &) override { return false; }
    QIODevice *getCoverArtFromFile(const QString &) override { return nullptr; }

    bool identifyMedia(Media *media, const QString &path, bool *, bool *) override
    {
        // Audio, so that each file gets its row.
        media->setType(Media::TypeAudio);
        // On the program's own thread, as the interface saves a state; the
        // scan waits for it here, so that it is saved before the kill.
        if (!saveStateAtName_.isEmpty() && path.endsWith(QLatin1Char('/') + saveStateAtName_)) {
            MediaDatabase *database = database_;
            QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [database] {
                        database->saveState(QStringLiteral("probe"),
                                            { QStringLiteral("saved while scanning") });
                    },
                    Qt::BlockingQueuedConnection);
        }
        if (++count_ == killAt_
            || (!killAtName_.isEmpty() && path.endsWith(QLatin1Char('/') + killAtName_)))
            ::raise(SIGKILL);
        return true;
    }

    int count() const { return count_; }

private:
    const int killAt_;
    const QString killAtName_;
    const QString saveStateAtName_;
    MediaDatabase *database_ = nullptr;
    std::atomic<int> count_{ 0 };
};

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool replace = (arguments.size() == 5 || arguments.size() == 6)
            && arguments.at(4) == QLatin1String("replace");
    if (arguments.size() != 4 && !replace) {
        std::fprintf(stderr,
                     "usage: scankillprobe <database> <folder> <N> [replace [file name]]\n");
        return 2;
    }
    const QString saveStateAt = arguments.size() == 6 ? arguments.at(5) : QString();

    bool isCount = false;
    const int killAt = arguments.at(3).toInt(&isCount);
    CountingIdentifier identifier(isCount ? killAt : 0, isCount ? QString() : arguments.at(3),
                                  saveStateAt);
    MediaIdentifier::instance()->registerIdentifier(&identifier);
    // The tests that kill this probe count on a commit every 250 files; one
    // that saves a state on a commit that nothing else makes.
    FileSystemScannerTask::setCommitEveryFiles(saveStateAt.isEmpty() ? 250 : 0);
    initializeSingletons(singletonCreators());
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    configurations->addConfiguration(QStringLiteral("mp3"), QStringLiteral("Probe"));
    configurations->rebuildSupportedExtensions();

    MediaDatabase database(arguments.at(1));
    database.open();
    identifier.setDatabase(&database);
    {
        PlayList playList(nullptr, &database, QStringLiteral("scanned"));
        // Static in both cases: making it dynamic would empty its table.
        playList.setType(PlayList::Static);
        auto *populator = playList.findChild<FileSystemUrlPlayListPopulator *>(
                QString(), Qt::FindDirectChildrenOnly);
        if (!populator) {
            std::fprintf(stderr, "no file-system populator\n");
            return 3;
        }
        playList.lockUpdates();
        const QString line = arguments.at(2) + QLatin1Char('/');
        if (replace) {
            QEventLoop loop;
            QObject::connect(&playList, &PlayList::repopulationCompleted, &loop, &QEventLoop::quit);
            populator->interpret({ line });
            loop.exec();
        } else {
            populator->addFromFileList(QStringList{ line }, true, QString(), false, false, false);
        }
    }
    database.flush(false);
    std::printf("identified %d\n", identifier.count());
    return 0;
}
