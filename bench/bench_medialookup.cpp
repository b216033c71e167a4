// Measures the database side of a folder scan: turning file paths into media
// ids in a fresh library (every file new: search, identify, commit) and again
// once every file is known (hash lookup and modification-time check). The
// identifier reads nothing, so no tag reading is measured; the baseline is
// asking the file system for the modification time of every file, which
// both passes do too.
//
//     bench_medialookup [--files N]

#include "abstractmediaidentifier.h"
#include "benchsupport.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "mediametadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Files go 100 to an album folder and ten album folders to an artist folder; main also uses this
// to count folders, rounding up.
constexpr int filesPerFolder = 100;

// Fills every file with the same few tags and audio properties without
// opening it.
class SilentIdentifier : public AbstractMediaIdentifier
{
public:
    QString name() const override { return QStringLiteral("BenchSilent"); }
    QString description() const override { return QStringLiteral("Identifies without reading"); }
    // Never opens the file: every path gets fixed tags and audio properties, with the title taken
    // from the complete base name (for example "01234 track"). Both flags are set and true is
    // returned for every path.
    bool identifyMedia(Media *media, const QString &path, bool *tagsRead,
                       bool *audioPropertiesRead) override
    {
        MediaMetadataExt *metadata = media->metadataExt(true);
        metadata->add(QStringLiteral("TITLE"), QFileInfo(path).completeBaseName());
        metadata->add(QStringLiteral("ARTIST"), QStringLiteral("Bench Artist"));
        metadata->add(QStringLiteral("ALBUM"), QStringLiteral("Bench Album"));
        metadata->add(QStringLiteral("TRACK"), QStringLiteral("1"));
        media->setType(Media::TypeAudio);
        media->setLength(180);
        MediaAudioInfo *audio = media->audioInfo(true);
        audio->codec = QStringLiteral("bench");
        audio->bitrate = 192;
        audio->sampleRate = 44100;
        audio->channels = 2;
        *tagsRead = true;
        *audioPropertiesRead = true;
        return true;
    }
    // No cover art, so the lookups do no cover work.
    bool canProvideCoverArt() const override { return false; }
    bool loadCoverArtFromFile(const QString &, QImage &) override { return false; }
    QIODevice *getCoverArtFromFile(const QString &) override { return nullptr; }
};

bool makeFiles(const QString &root, int count, QStringList *paths)
{
    for (int i = 0; i < count; ++i) {
        // File 1234 lands in artist001/album0012 as "01234 track.mp3", because 1234 / 1000 = 1 and
        // 1234 / 100 = 12, zero-padded to 3 and 4 digits.
        const QString folder = QStringLiteral("%1/artist%2/album%3")
                                       .arg(root)
                                       .arg(i / (filesPerFolder * 10), 3, 10, QLatin1Char('0'))
                                       .arg(i / filesPerFolder, 4, 10, QLatin1Char('0'));
        // The folder changes only at multiples of 100, so creating it at the first file of each
        // album is enough. Artist changes at multiples of 1000 are also multiples of 100.
        if (i % filesPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        const QString path =
                QStringLiteral("%1/%2 track.mp3").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        // Each file holds one byte so that it exists and has a modification time. On the first
        // failure this returns false, and `paths` keeps only the files made before it.
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
        paths->append(path);
    }
    return true;
}

void report(const char *what, int count, qint64 nanoseconds)
{
    BenchSupport::printRate(what, 34, count, nanoseconds);
}

// Returns ids in the order of `paths`. The timer spans beginUpdate through endUpdate, so work done
// when the update ends is counted too.
QList<int> lookUpAll(MediaDatabase *database, const QStringList &paths, qint64 *nanoseconds)
{
    QList<int> ids;
    ids.reserve(paths.size());
    QElapsedTimer timer;
    timer.start();
    database->beginUpdate();
    for (const QString &path : paths)
        ids.append(database->mediaIDForFile(path, 0, false));
    database->endUpdate();
    *nanoseconds = timer.nsecsElapsed();
    return ids;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchCommandLine commandLine(
            QStringLiteral("Media lookup speed: new and known files in a fresh library."));
    const QCommandLineOption filesOption =
            commandLine.addCount(QStringLiteral("files"), QStringLiteral("Number of files"), 10000);
    commandLine.process(app);

    const int count = commandLine.count(filesOption);
    if (!count) {
        std::fprintf(stderr, "--files needs a positive number.\n");
        return 2;
    }

    QTemporaryDir folder;
    QStringList paths;
    if (!folder.isValid() || !makeFiles(folder.filePath(QStringLiteral("music")), count, &paths)) {
        std::fprintf(stderr, "Cannot make the files in a temporary folder.\n");
        return 1;
    }

    SilentIdentifier identifier;
    // Registered before the database opens, and it lives on main's stack until the program ends.
    MediaIdentifier::instance()->registerIdentifier(&identifier);
    MediaDatabase database(folder.filePath(QStringLiteral("vellora.sqlite3")));
    database.open();

    QElapsedTimer timer;
    timer.start();
    qint64 checksum = 0;
    // Adds the low bit of each time so the baseline loop has a result. Q_UNUSED then keeps the
    // unused sum from warning.
    for (const QString &path : paths)
        checksum += QFileInfo(path).lastModified().toSecsSinceEpoch() & 1;
    const qint64 statTime = timer.nsecsElapsed();
    Q_UNUSED(checksum)

    qint64 newTime = 0;
    // The order matters. The first pass runs on an empty library, so every file is new. The second
    // runs on the same database and finds every file known.
    const QList<int> newIDs = lookUpAll(&database, paths, &newTime);
    qint64 knownTime = 0;
    const QList<int> knownIDs = lookUpAll(&database, paths, &knownTime);

    // Wrong answers make the figures worthless.
    const QSet<int> distinct(newIDs.cbegin(), newIDs.cend());
    // The figures count only if the ids are correct: every file needs its own nonzero id, and the
    // second pass must return the same list in the same order.
    if (distinct.size() != count || distinct.contains(0) || knownIDs != newIDs) {
        std::fprintf(stderr, "The lookups gave wrong media ids.\n");
        return 1;
    }

    // The folder count rounds up: 10000 files give 100 folders, and 150 files give 2.
    std::printf("%d files in %d folders\n", count, (count + filesPerFolder - 1) / filesPerFolder);
    report("baseline: modification time only", count, statTime);
    report("new files (identify and commit)", count, newTime);
    report("known files (lookup only)", count, knownTime);
    return 0;
}
