// Measures what a folder scan costs beyond TagLib itself. N tagged audio files
// (copies of the audio fixtures, each given tags of its own) are
//
//   (a) read with TagLib alone, the way the scanner reads them: a read-only
//       stream, a file reference, the generic tag, the property map and the
//       audio properties;
//   (b) looked up through MediaDatabase::mediaIDForFile into a fresh library,
//       in one transaction, with the TagLib scanner registered the way the
//       program registers it (start-up list, then the add-ons' init): every
//       file is new, so it is identified and committed;
//   (c) looked up again, every file known.
//
// An untimed pass first brings every file into the page cache. Each round
// measures (a), (b) and (c) in turn, (b) into a database of its own; the
// figures are the medians of all rounds. Targets: (b) at most 1.5 times the
// time of (a), and (c) at least 20 times faster than (b).
//
//     bench_scan [--files N] [--rounds R]

#include "addonmanager.h"
#include "benchsupport.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediaidentifier.h"
#include "singletoncreators.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

constexpr int filesPerFolder = 100;
constexpr double maxLookupRatio = 1.5;
constexpr double minKnownSpeedUp = 20.0;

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

qint64 timeTagLib(const std::vector<BenchFile> &files, quint64 *checksum)
{
    QElapsedTimer timer;
    timer.start();
    quint64 sum = 0;
    for (const BenchFile &file : files)
        sum += readWithTagLib(file);
    const qint64 elapsed = timer.nsecsElapsed();
    *checksum = sum;
    return elapsed;
}

qint64 timeLookups(MediaDatabase *database, const std::vector<BenchFile> &files, QList<int> *ids)
{
    ids->clear();
    ids->reserve(int(files.size()));
    QElapsedTimer timer;
    timer.start();
    database->beginUpdate();
    for (const BenchFile &file : files)
        ids->append(database->mediaIDForFile(file.path, 0, false));
    database->endUpdate();
    return timer.nsecsElapsed();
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

void report(const char *what, int count, qint64 nanoseconds)
{
    BenchSupport::printRate(what, 36, count, nanoseconds);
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
    commandLine.process(app);

    const int count = commandLine.count(filesOption);
    const int rounds = commandLine.count(roundsOption);
    if (!count || !rounds) {
        std::fprintf(stderr, "--files and --rounds need a positive number.\n");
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

    std::vector<qint64> tagLibTimes;
    std::vector<qint64> newTimes;
    std::vector<qint64> knownTimes;
    quint64 firstChecksum = 0;
    for (int round = 0; round < rounds; ++round) {
        quint64 checksum = 0;
        tagLibTimes.push_back(timeTagLib(files, &checksum));
        if (round == 0)
            firstChecksum = checksum;
        else if (checksum != firstChecksum) {
            std::fprintf(stderr, "TagLib read the files differently in another round.\n");
            return 1;
        }

        MediaDatabase database(folder.filePath(QStringLiteral("vellora-%1.sqlite3").arg(round)));
        database.open();
        QList<int> newIDs;
        QList<int> knownIDs;
        newTimes.push_back(timeLookups(&database, files, &newIDs));
        knownTimes.push_back(timeLookups(&database, files, &knownIDs));
        if (!checkLibrary(&database, files, newIDs, knownIDs))
            return 1;
    }

    const qint64 tagLibTime = median(tagLibTimes);
    const qint64 newTime = median(newTimes);
    const qint64 knownTime = median(knownTimes);
    const double lookupRatio = tagLibTime > 0 ? double(newTime) / double(tagLibTime) : 0.0;
    const double knownSpeedUp = knownTime > 0 ? double(newTime) / double(knownTime) : 0.0;

    std::printf("%d files of %d kinds in %d folders, median of %d rounds\n", count,
                int(std::min<size_t>(std::size(fixtureNames), size_t(count))),
                (count + filesPerFolder - 1) / filesPerFolder, rounds);
    report("(a) TagLib alone", count, tagLibTime);
    report("(b) new files (identify and commit)", count, newTime);
    report("(c) known files (lookup only)", count, knownTime);
    std::printf("b/a %.2f (target at most %.1f: %s)\n", lookupRatio, maxLookupRatio,
                lookupRatio <= maxLookupRatio ? "met" : "missed");
    std::printf("c/b %.1f in files/s (target at least %.0f: %s)\n", knownSpeedUp, minKnownSpeedUp,
                knownSpeedUp >= minKnownSpeedUp ? "met" : "missed");
    return 0;
}
