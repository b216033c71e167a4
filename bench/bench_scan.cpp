// Measures what a folder scan costs beyond TagLib itself. N tagged audio files
// (copies of the audio fixtures, each given tags of its own) are
//
//   (a) read with TagLib alone, the way the scanner reads them: a read-only
//       stream, a file reference, the generic tag, the property map and the
//       audio properties;
//   (b) looked up into a fresh library the way the folder scan looks them
//       up (MediaReadAhead: the rows written one by one in order, the tags
//       of the files to come read on other threads), in one transaction,
//       with the TagLib scanner registered the way the program registers it
//       (start-up list, then the add-ons' init): every file is new, so it is
//       identified and committed;
//   (c) looked up again, every file known;
//   (d) and (e): (b) and (c) again into another fresh library, this time
//       with the search index attached the way the program always has it
//       (a search filter holds the database's MediaNGramIndexManager, whose
//       worker indexes every saved media), each timed until the index has
//       caught up with the lookups;
//   (f) and (g): the first scan and the rescan as the program makes them,
//       into a third fresh library with the index attached: the main
//       playlist's populator interprets the music folder's "/**" line on a
//       pool thread (the folder walk, the folder totals, the lookups with
//       the ids of unchanged folders, the type check and the playlist's
//       rows), each timed until the playlist is complete and the index has
//       caught up.
//   (h) (d) once more with every file looked up and read on one thread
//       (MediaDatabase::mediaIDForFile alone), as the scan did before it
//       read ahead: what the threads give.
//
// An untimed pass first brings every file into the page cache. Each round
// measures (a) to (h) in turn, (b), (d), (f) and (h) into databases of their own; the
// figures are the medians of all rounds. Beside the time that passed, the
// processor time of all the process's threads is measured, which others'
// work on a busy machine disturbs less. Targets: (d), what a user waits for,
// at most 1.5 times the time of (a), and (e) at least 50 times faster than
// (d), as (g) should be than (f); (b) and (c) show what the index adds.
//
// --threads sets the number of reading threads (the program takes one fewer
// than the machine has cores, at least 1).
//
//     bench_scan [--files N] [--rounds R] [--threads T]

#include "addonmanager.h"
#include "benchsupport.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "mediangramindexmanager.h"
#include "mediareadahead.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspectsearchfilter.h"
#include "singletoncreators.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace {

constexpr int filesPerFolder = 100;
constexpr double maxLookupRatio = 1.5;
constexpr double minKnownSpeedUp = 50.0;

// Every real audio fixture; not-audio.mp3 is left out on purpose.
const char *const fixtureNames[] = {
    "mp3-id3v2.mp3",
    "mp3-id3v1.mp3",
    "mp3-empty-tag.mp3",
    "vorbis.ogg",
    "vorbis-block-picture.ogg",
    "opus.opus",
    "flac-picture.flac",
    "flac-id3v2-picture.flac",
    "ogg-flac.oga",
    "aac.m4a",
    "aac-empty-cover.m4a",
    "wma.wma",
    "wav-id3.wav",
    "aiff-id3.aiff",
    "wavpack.wv",
    "musepack.mpc",
};

struct BenchFile
{
    QString path;
    QByteArray fileName; // encoded for the file system
    QString title;
    QString artist;
    int length = -1; // seconds, as TagLib reads it
};

TagLib::String toTagLib(const QString &text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QString fromTagLib(const TagLib::String &text)
{
    return QString::fromStdString(text.to8Bit(true));
}

// The only place that opens a file for writing: the copies get tags of their
// own, so that no two files of the library look alike.
bool writeTags(const BenchFile &file, int number)
{
    TagLib::FileRef ref(file.fileName.constData(), false);
    if (ref.isNull() || !ref.tag())
        return false;
    TagLib::Tag *tag = ref.tag();
    tag->setTitle(toTagLib(file.title));
    tag->setArtist(toTagLib(file.artist));
    tag->setAlbum(toTagLib(QStringLiteral("Bench Album %1").arg(number / filesPerFolder)));
    tag->setGenre(toTagLib(QStringLiteral("Bench Genre %1").arg(number % 7)));
    tag->setTrack(unsigned(number % filesPerFolder + 1));
    tag->setYear(unsigned(1950 + number % 70));
    return ref.save();
}

bool makeFiles(const QString &fixtures, const QString &root, int count,
               std::vector<BenchFile> *files)
{
    // Read once and written plainly: QFile::copy() syncs every copy to disk.
    QList<QByteArray> contents;
    for (const char *name : fixtureNames) {
        QFile fixture(fixtures + QLatin1Char('/') + QLatin1String(name));
        if (!fixture.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "Cannot read the fixture %s.\n", name);
            return false;
        }
        contents.append(fixture.readAll());
    }

    const int fixtureCount = int(std::size(fixtureNames));
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("%1/artist%2/album%3")
                                       .arg(root)
                                       .arg(i / (filesPerFolder * 10), 3, 10, QLatin1Char('0'))
                                       .arg(i / filesPerFolder, 4, 10, QLatin1Char('0'));
        if (i % filesPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        const QString fixture = QLatin1String(fixtureNames[i % fixtureCount]);
        BenchFile file;
        file.path =
                QStringLiteral("%1/%2 %3").arg(folder).arg(i, 5, 10, QLatin1Char('0')).arg(fixture);
        file.fileName = QFile::encodeName(file.path);
        file.title = QStringLiteral("Bench Title %1").arg(i);
        file.artist = QStringLiteral("Bench Artist %1").arg(i / (filesPerFolder * 10));
        QFile copy(file.path);
        const QByteArray &bytes = contents.at(i % fixtureCount);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "Cannot copy %s.\n", qUtf8Printable(fixture));
            return false;
        }
        copy.close();
        if (!writeTags(file, i)) {
            std::fprintf(stderr, "Cannot write tags into a copy of %s.\n", qUtf8Printable(fixture));
            return false;
        }
        files->push_back(file);
    }
    return true;
}

// What the scanner reads of a file, through TagLib alone. Gives a value
// derived from everything read, so that nothing can be left out, and the
// title and length when asked.
quint64 readWithTagLib(const BenchFile &file, QString *title = nullptr, int *length = nullptr)
{
    TagLib::FileStream stream(file.fileName.constData(), true);
    const TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    if (ref.isNull())
        return 0;
    quint64 sum = 1;
    if (TagLib::Tag *tag = ref.tag()) {
        const TagLib::PropertyMap properties = ref.file()->properties();
        sum += properties.size();
        sum += tag->track() + tag->year();
        sum += tag->title().size() + tag->album().size() + tag->artist().size()
                + tag->genre().size() + tag->comment().size();
        if (title)
            *title = fromTagLib(tag->title());
    }
    if (const TagLib::AudioProperties *audio = ref.audioProperties()) {
        if (length)
            *length = audio->lengthInSeconds();
        sum += quint64(audio->lengthInSeconds()) + quint64(audio->bitrate())
                + quint64(audio->sampleRate()) + quint64(audio->channels());
    }
    return sum;
}

qint64 processorTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The time that passed and the processor time spent, in nanoseconds.
struct Timing
{
    qint64 wall = 0;
    qint64 processor = 0;
};

class Stopwatch
{
public:
    Stopwatch() : processorStart_(processorTime()) { timer_.start(); }
    Timing elapsed() const { return { timer_.nsecsElapsed(), processorTime() - processorStart_ }; }

private:
    QElapsedTimer timer_;
    qint64 processorStart_;
};

Timing timeTagLib(const std::vector<BenchFile> &files, quint64 *checksum)
{
    const Stopwatch stopwatch;
    quint64 sum = 0;
    for (const BenchFile &file : files)
        sum += readWithTagLib(file);
    const Timing elapsed = stopwatch.elapsed();
    *checksum = sum;
    return elapsed;
}

// Until the index's worker has handled every notice sent before, and
// whatever it put off until then.
void waitForIndex(MediaNGramIndexManager *manager)
{
    if (!manager)
        return;
    QMetaObject::invokeMethod(
            manager, [] {}, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
            manager, [] {}, Qt::BlockingQueuedConnection);
}

// With threads 0 every file is looked up and read on this thread.
Timing timeLookups(MediaDatabase *database, const std::vector<BenchFile> &files, QList<int> *ids,
                   int threads, MediaNGramIndexManager *index = nullptr)
{
    ids->clear();
    ids->reserve(int(files.size()));
    QList<MediaReadAhead::File> entries;
    entries.reserve(qsizetype(files.size()));
    for (const BenchFile &file : files)
        entries.append({ file.path, 0 });
    const Stopwatch stopwatch;
    database->beginUpdate();
    if (threads > 0) {
        MediaReadAhead readAhead(database, entries, false, threads);
        for (int i = 0; i < readAhead.fileCount(); ++i)
            ids->append(readAhead.mediaID(i));
    } else {
        for (const BenchFile &file : files)
            ids->append(database->mediaIDForFile(file.path, 0, false));
    }
    database->endUpdate();
    waitForIndex(index);
    return stopwatch.elapsed();
}

// The program's scan of its main playlist: the populator interprets the
// line, the rows are written on a pool thread, and the playlist's update
// ends on this thread. The media ids of the rows, in their order, go to ids.
Timing timeProgramScan(PlayList *playList, const QString &line, MediaNGramIndexManager *index,
                       QList<int> *ids)
{
    ids->clear();
    auto *populator = playList->findChild<FileSystemUrlPlayListPopulator *>(
            QString(), Qt::FindDirectChildrenOnly);
    if (!populator)
        return {};
    QEventLoop loop;
    QObject::connect(playList, &PlayList::repopulationCompleted, &loop, &QEventLoop::quit);
    const Stopwatch stopwatch;
    playList->lockUpdates();
    if (!populator->interpret({ line })) {
        playList->unlockUpdates();
        return {};
    }
    loop.exec();
    waitForIndex(index);
    const Timing elapsed = stopwatch.elapsed();

    sqlite3_stmt *stmt = nullptr;
    QMutexLocker locker(playList->mediaDatabase()->mutex());
    const QByteArray query = "SELECT media_id FROM \""
            + MediaDatabase::escapeString(playList->identifier()).toUtf8() + "\" ORDER BY idx;";
    if (sqlite3_prepare_v2(playList->mediaDatabase()->db(), query.constData(), -1, &stmt, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids->append(sqlite3_column_int(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return elapsed;
}

// Every file got an id of its own and the library holds the tags that were
// written into it; otherwise the figures would measure something else.
bool checkLibrary(MediaDatabase *database, const std::vector<BenchFile> &files,
                  const QList<int> &newIDs, const QList<int> &knownIDs)
{
    const QSet<int> distinct(newIDs.cbegin(), newIDs.cend());
    if (distinct.size() != int(files.size()) || distinct.contains(0) || knownIDs != newIDs) {
        std::fprintf(stderr, "The lookups gave wrong media ids.\n");
        return false;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const SharedMediaPointer media = database->mediaByID(newIDs.at(int(i)));
        if (!media || media->title() != files[i].title || media->artist() != files[i].artist
            || !media->isAudio() || media->length() != files[i].length) {
            std::fprintf(stderr, "The library does not hold the tags of %s.\n",
                         qUtf8Printable(files[i].path));
            return false;
        }
    }
    return true;
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The medians of a measurement's rounds.
struct Measured
{
    std::vector<qint64> wall;
    std::vector<qint64> processor;

    void add(const Timing &timing)
    {
        wall.push_back(timing.wall);
        processor.push_back(timing.processor);
    }
    Timing median() const { return { ::median(wall), ::median(processor) }; }
};

void report(const char *what, int count, const Timing &timing)
{
    BenchSupport::printRate(what, 38, count, timing.wall);
    std::printf("%40s processor time of all threads %9.1f ms\n", "",
                double(timing.processor) / 1e6);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchCommandLine commandLine(
            QStringLiteral("Scan speed: TagLib alone against new and known files in a library."));
    const QCommandLineOption filesOption =
            commandLine.addCount(QStringLiteral("files"), QStringLiteral("Number of files"), 2000);
    const QCommandLineOption roundsOption = commandLine.addCount(
            QStringLiteral("rounds"), QStringLiteral("Measuring rounds"), 5, QStringLiteral("R"));
    const QCommandLineOption threadsOption = commandLine.addCount(
            QStringLiteral("threads"), QStringLiteral("Threads reading ahead of the lookups"),
            MediaReadAhead::defaultThreadCount(), QStringLiteral("T"));
    commandLine.process(app);
    const int threads = commandLine.count(threadsOption);

    const int count = commandLine.count(filesOption);
    const int rounds = commandLine.count(roundsOption);
    if (!count || !rounds || !threads) {
        std::fprintf(stderr, "--files, --rounds and --threads need a positive number.\n");
        return 2;
    }

    QTemporaryDir folder;
    std::vector<BenchFile> files;
    if (!folder.isValid()
        || !makeFiles(QStringLiteral(VELLORA_AUDIO_FIXTURES),
                      folder.filePath(QStringLiteral("music")), count, &files)) {
        std::fprintf(stderr, "Cannot make the files in a temporary folder.\n");
        return 1;
    }

    // Warm-up: every file into the page cache, and proof that each copy holds
    // its own tags.
    for (BenchFile &file : files) {
        QString title;
        if (readWithTagLib(file, &title, &file.length) == 0 || title != file.title) {
            std::fprintf(stderr, "%s does not hold the tags written into it.\n",
                         qUtf8Printable(file.path));
            return 1;
        }
    }

    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    if (MediaIdentifier::instance()->identifiers().isEmpty()) {
        std::fprintf(stderr, "No media identifier is registered.\n");
        return 1;
    }
    // The program's scan takes the files whose suffix a playback backend
    // plays; here, every kind of file made.
    PlaybackBackendConfigurations::instance()->addConfiguration(
            QStringLiteral("mp3,ogg,opus,oga,flac,m4a,wma,wav,aiff,wv,mpc"),
            QStringLiteral("Bench"));
    PlaybackBackendConfigurations::instance()->rebuildSupportedExtensions();
    const QString programLine = folder.filePath(QStringLiteral("music")) + QStringLiteral("/**");

    Measured tagLibTimes;
    Measured newTimes;
    Measured knownTimes;
    Measured indexedNewTimes;
    Measured indexedKnownTimes;
    Measured serialTimes;
    Measured programNewTimes;
    Measured programKnownTimes;
    quint64 firstChecksum = 0;
    for (int round = 0; round < rounds; ++round) {
        quint64 checksum = 0;
        tagLibTimes.add(timeTagLib(files, &checksum));
        if (round == 0)
            firstChecksum = checksum;
        else if (checksum != firstChecksum) {
            std::fprintf(stderr, "TagLib read the files differently in another round.\n");
            return 1;
        }

        QList<int> newIDs;
        QList<int> knownIDs;
        {
            // A library of its own, closed before the next opens.
            MediaDatabase program(
                    folder.filePath(QStringLiteral("vellora-program-%1.sqlite3").arg(round)));
            program.open();
            PlayListAspectSearchFilter programFilter;
            MediaNGramIndexManager *programIndex =
                    MediaNGramIndexManager::acquire(&program, &programFilter);
            waitForIndex(programIndex);
            bool programRight = false;
            {
                PlayList collection(nullptr, &program, QStringLiteral("collection"));
                programNewTimes.add(
                        timeProgramScan(&collection, programLine, programIndex, &newIDs));
                programKnownTimes.add(
                        timeProgramScan(&collection, programLine, programIndex, &knownIDs));
                programRight = checkLibrary(&program, files, newIDs, knownIDs);
            }
            MediaNGramIndexManager::shutdown(&program);
            if (!programRight)
                return 1;
        }
        {
            // Closed before the next library opens, as the program scans
            // with one connection: the connections of a process share
            // SQLite's page cache, and the pages this one keeps would make
            // the next spill its changes early.
            MediaDatabase database(
                    folder.filePath(QStringLiteral("vellora-%1.sqlite3").arg(round)));
            database.open();
            newTimes.add(timeLookups(&database, files, &newIDs, threads));
            knownTimes.add(timeLookups(&database, files, &knownIDs, threads));
            if (!checkLibrary(&database, files, newIDs, knownIDs))
                return 1;
        }

        for (const bool serial : { false, true }) {
            MediaDatabase indexed(folder.filePath(QStringLiteral("vellora-indexed-%1%2.sqlite3")
                                                          .arg(serial ? "serial-" : "")
                                                          .arg(round)));
            indexed.open();
            PlayListAspectSearchFilter filter;
            MediaNGramIndexManager *index = MediaNGramIndexManager::acquire(&indexed, &filter);
            // The empty library's index is built before the clock starts.
            waitForIndex(index);
            if (serial) {
                serialTimes.add(timeLookups(&indexed, files, &newIDs, 0, index));
                knownIDs = newIDs;
            } else {
                indexedNewTimes.add(timeLookups(&indexed, files, &newIDs, threads, index));
                indexedKnownTimes.add(timeLookups(&indexed, files, &knownIDs, threads, index));
            }
            const bool indexedRight = checkLibrary(&indexed, files, newIDs, knownIDs);
            MediaNGramIndexManager::shutdown(&indexed);
            if (!indexedRight)
                return 1;
        }
    }

    const Timing tagLibTime = tagLibTimes.median();
    const Timing newTime = newTimes.median();
    const Timing knownTime = knownTimes.median();
    const Timing indexedNewTime = indexedNewTimes.median();
    const Timing indexedKnownTime = indexedKnownTimes.median();
    const Timing serialTime = serialTimes.median();
    const Timing programNewTime = programNewTimes.median();
    const Timing programKnownTime = programKnownTimes.median();
    const auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };
    const double lookupRatio = ratio(indexedNewTime.wall, tagLibTime.wall);
    const double knownSpeedUp = ratio(indexedNewTime.wall, indexedKnownTime.wall);

    std::printf("%d files of %d kinds in %d folders, median of %d rounds, %d reading threads "
                "(%d cores)\n",
                count, int(std::min<size_t>(std::size(fixtureNames), size_t(count))),
                (count + filesPerFolder - 1) / filesPerFolder, rounds, threads,
                QThread::idealThreadCount());
    report("(a) TagLib alone", count, tagLibTime);
    report("(b) new files (identify and commit)", count, newTime);
    report("(c) known files (lookup only)", count, knownTime);
    report("(d) new files, search index attached", count, indexedNewTime);
    report("(e) known files, search index attached", count, indexedKnownTime);
    report("(h) as (d), one thread, no read-ahead", count, serialTime);
    report("(f) the program's first scan", count, programNewTime);
    report("(g) the program's rescan", count, programKnownTime);
    std::printf("without the index: b/a %.2f, b/c %.1f (processor time: b/a %.2f)\n",
                ratio(newTime.wall, tagLibTime.wall), ratio(newTime.wall, knownTime.wall),
                ratio(newTime.processor, tagLibTime.processor));
    std::printf("the index's share of the first scan: (d-b)/a %.2f (processor time: %.2f)\n",
                ratio(indexedNewTime.wall - newTime.wall, tagLibTime.wall),
                ratio(indexedNewTime.processor - newTime.processor, tagLibTime.processor));
    std::printf("processor time: d/a %.2f, d/e %.1f\n",
                ratio(indexedNewTime.processor, tagLibTime.processor),
                ratio(indexedNewTime.processor, indexedKnownTime.processor));
    std::printf("one thread: h/a %.2f (processor time: %.2f); read-ahead: h/d %.2f\n",
                ratio(serialTime.wall, tagLibTime.wall),
                ratio(serialTime.processor, tagLibTime.processor),
                ratio(serialTime.wall, indexedNewTime.wall));
    std::printf("d/a %.2f (target at most %.1f: %s)\n", lookupRatio, maxLookupRatio,
                lookupRatio <= maxLookupRatio ? "met" : "missed");
    std::printf("d/e %.1f in files/s (target at least %.0f: %s)\n", knownSpeedUp, minKnownSpeedUp,
                knownSpeedUp >= minKnownSpeedUp ? "met" : "missed");
    const double programSpeedUp = ratio(programNewTime.wall, programKnownTime.wall);
    std::printf(
            "the program's scans: f/a %.2f, f/g %.1f (target at least %.0f: %s; processor time: "
            "f/g %.1f)\n",
            ratio(programNewTime.wall, tagLibTime.wall), programSpeedUp, minKnownSpeedUp,
            programSpeedUp >= minKnownSpeedUp ? "met" : "missed",
            ratio(programNewTime.processor, programKnownTime.processor));
    return 0;
}
