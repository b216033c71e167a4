// Measures what a folder scan costs beyond TagLib itself. N tagged audio files
// (copies of the audio fixtures, each given tags of its own) are
//
//   (a) read with TagLib alone, the way the scanner reads them: a read-only
//       stream, a file reference, the generic tag, the property map and the
//       audio properties;
//   (p) read as (a) reads them, on as many threads as the process may run on
//       cores (its affinity: taskset limits it), each thread taking the next
//       file not yet taken: what reading alone costs when every core reads;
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
// With --library real the files are a library of real tagged files instead
// (albums in five formats, most with covers, full tags; see makeRealFiles()),
// and only (a), (p), (f) and (g) are measured. Both libraries measure (w) as
// well: a plain walk of the tree on one thread, every folder read and every
// entry looked at, which no rescan can beat.
//
// Targets of the program's scans: (f) within 1.5 times (p), by the time that
// passed and by processor time alike, on however many cores the process has;
// (g) within 1.5 times (w). Against (a), the earlier anchor, (f) no slower
// than (a) (at most 1.5 times when the process has two cores), and its
// processor time at most twice that of (a).
//
// An untimed pass first brings every file into the page cache. Each round
// measures (a) to (h) in turn, (b), (d), (f) and (h) into databases of their
// own; the figures are the medians of all rounds. Beside the time that
// passed, the processor time of all the process's threads is measured, which
// others' work on a busy machine disturbs less. Targets: (d), what a user
// waits for, at most 1.5 times the time of (a), and (e) at least 50 times
// faster than (d), as (g) should be than (f); (b) and (c) show what the index
// adds.
//
// --threads sets the number of threads reading ahead of the lookups in (b) to
// (e) (the program takes one fewer than the process has cores, but one per
// core where it has two or fewer: MediaReadAhead::defaultThreadCount()); (p)
// always takes one per core.
//
//     bench_scan [--files N] [--rounds R] [--threads T] [--library synthetic|real]
//                [--keep FOLDER] [--rescans K]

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
#include "syntheticmedia.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <taglib/attachedpictureframe.h>
#include <taglib/audioproperties.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <numeric>
#include <thread>
#include <vector>

namespace {

constexpr int filesPerFolder = 100;
constexpr double maxLookupRatio = 1.5;
constexpr double minKnownSpeedUp = 50.0;
// The program's first scan against TagLib alone: its wall time on a machine
// of many cores, and on two, where the scan's other threads take their share
// of the reading's cores; its processor time on any.
constexpr double maxFirstScanRatio = 1.0;
constexpr double maxFirstScanRatioOnTwoCores = 1.5;
constexpr double maxFirstScanProcessorRatio = 2.0;
// The program's first scan against TagLib reading on every core, by the time
// that passed and by processor time.
constexpr double maxParallelRatio = 1.5;
constexpr double maxParallelProcessorRatio = 1.5;
// The program's rescan against a plain walk of the tree.
constexpr double maxWalkRatio = 1.5;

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

// With write false the files of an earlier run are only listed.
bool makeFiles(const QString &fixtures, const QString &root, int count, bool write,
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
        if (write && i % filesPerFolder == 0 && !QDir().mkpath(folder))
            return false;
        const QString fixture = QLatin1String(fixtureNames[i % fixtureCount]);
        BenchFile file;
        file.path =
                QStringLiteral("%1/%2 %3").arg(folder).arg(i, 5, 10, QLatin1Char('0')).arg(fixture);
        file.fileName = QFile::encodeName(file.path);
        file.title = QStringLiteral("Bench Title %1").arg(i);
        file.artist = QStringLiteral("Bench Artist %1").arg(i / (filesPerFolder * 10));
        if (!write) {
            files->push_back(file);
            continue;
        }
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

// The real-file library: albums as a ripper leaves them,
// "Artist/Year - Album/NN Title.ext", each album in one of five formats
// (MP3 with ID3v2, FLAC, Ogg Vorbis, Opus, AAC in MP4), most with a front
// cover of some hundred kilobytes embedded in every track, and the tags a
// tagger writes: title, artist, album, album artist, track, disc, genre,
// date and comment, in words made up from a fixed seed. The audio is a few
// seconds long: TagLib reads the headers and the tags, not the audio, so a
// longer stream would change the bytes in the page cache, not the work.
struct EncodedKind
{
    const char *suffix;
    int share; // in percent of the albums
};

const EncodedKind encodedKinds[] = {
    { "mp3", 40 }, { "flac", 25 }, { "m4a", 15 }, { "ogg", 12 }, { "opus", 8 },
};

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr,
                     "%s failed; the real-file library needs sox, lame, flac, oggenc, "
                     "opusenc, ffmpeg and ImageMagick.\n",
                     qUtf8Printable(program));
        return false;
    }
    return true;
}

TagLib::FLAC::Picture *frontCover(const QByteArray &jpeg)
{
    auto *picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setData(TagLib::ByteVector(jpeg.constData(), unsigned(jpeg.size())));
    return picture;
}

// Embeds the picture as the format's own tag holds a front cover.
bool addCover(const QString &path, const QByteArray &jpeg)
{
    const QByteArray name = QFile::encodeName(path);
    const TagLib::ByteVector data(jpeg.constData(), unsigned(jpeg.size()));
    if (path.endsWith(QLatin1String(".mp3"))) {
        TagLib::MPEG::File file(name.constData());
        auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType("image/jpeg");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(data);
        file.ID3v2Tag(true)->addFrame(frame);
        return file.save();
    }
    if (path.endsWith(QLatin1String(".flac"))) {
        TagLib::FLAC::File file(name.constData());
        file.addPicture(frontCover(jpeg));
        return file.save();
    }
    if (path.endsWith(QLatin1String(".ogg"))) {
        TagLib::Ogg::Vorbis::File file(name.constData());
        file.tag()->addPicture(frontCover(jpeg));
        return file.save();
    }
    if (path.endsWith(QLatin1String(".opus"))) {
        TagLib::Ogg::Opus::File file(name.constData());
        file.tag()->addPicture(frontCover(jpeg));
        return file.save();
    }
    if (path.endsWith(QLatin1String(".m4a"))) {
        TagLib::MP4::File file(name.constData());
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, data));
        file.tag()->setItem("covr", covers);
        return file.save();
    }
    return false;
}

// The encoded files that every track is a copy of, by kind: without and with
// a cover.
bool makeEncodedFiles(const QString &base, QList<QByteArray> *plain, QList<QByteArray> *covered)
{
    if (!QDir().mkpath(base))
        return false;
    const QString wav = base + QStringLiteral("/tone.wav");
    const QString cover = base + QStringLiteral("/cover.jpg");
    if (!run(QStringLiteral("sox"),
             { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
               QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
               QStringLiteral("16"), wav, QStringLiteral("synth"), QStringLiteral("4"),
               QStringLiteral("sine"), QStringLiteral("220"), QStringLiteral("sine"),
               QStringLiteral("330"), QStringLiteral("vol"), QStringLiteral("0.5") })
        || !run(QStringLiteral("/usr/bin/convert"),
                { QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                  QStringLiteral("500x500"), QStringLiteral("plasma:fractal"),
                  QStringLiteral("-quality"), QStringLiteral("90"), cover }))
        return false;
    QFile coverFile(cover);
    if (!coverFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray jpeg = coverFile.readAll();

    for (const EncodedKind &kind : encodedKinds) {
        const QString out = base + QStringLiteral("/tone.") + QLatin1String(kind.suffix);
        const QString suffix = QLatin1String(kind.suffix);
        bool made = false;
        if (suffix == QLatin1String("mp3"))
            made = run(QStringLiteral("lame"),
                       { QStringLiteral("--quiet"), QStringLiteral("-V"), QStringLiteral("2"), wav,
                         out });
        else if (suffix == QLatin1String("flac"))
            made = run(QStringLiteral("flac"),
                       { QStringLiteral("--silent"), QStringLiteral("-o"), out, wav });
        else if (suffix == QLatin1String("ogg"))
            made = run(QStringLiteral("oggenc"),
                       { QStringLiteral("--quiet"), QStringLiteral("-q"), QStringLiteral("5"),
                         QStringLiteral("-o"), out, wav });
        else if (suffix == QLatin1String("opus"))
            made = run(QStringLiteral("opusenc"),
                       { QStringLiteral("--quiet"), QStringLiteral("--bitrate"),
                         QStringLiteral("128"), wav, out });
        else
            made = run(QStringLiteral("ffmpeg"),
                       { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                         QStringLiteral("-i"), wav, QStringLiteral("-c:a"), QStringLiteral("aac"),
                         QStringLiteral("-b:a"), QStringLiteral("192k"), out });
        const QString withCover = base + QStringLiteral("/cover.") + suffix;
        if (!made || !QFile::copy(out, withCover) || !addCover(withCover, jpeg))
            return false;
        QFile a(out);
        QFile b(withCover);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
            return false;
        plain->append(a.readAll());
        covered->append(b.readAll());
    }
    return true;
}

const char *const genres[] = { "Rock",    "Jazz",    "Classical", "Electronic", "Folk",
                               "Hip-Hop", "Ambient", "Blues",     "Pop",        "Soundtrack" };

bool makeRealFiles(const QString &work, const QString &root, int count, bool write,
                   std::vector<BenchFile> *files)
{
    QList<QByteArray> plain;
    QList<QByteArray> covered;
    if (write && !makeEncodedFiles(work + QStringLiteral("/encoded"), &plain, &covered))
        return false;

    QRandomGenerator random(20260101);
    QString artist;
    int albumsLeft = 0;
    while (int(files->size()) < count) {
        if (albumsLeft-- <= 0) {
            artist = SyntheticMedia::words(random, 1 + int(random.bounded(2)));
            albumsLeft = int(random.bounded(4));
        }
        const QString album = SyntheticMedia::words(random, 1 + int(random.bounded(3)));
        const int year = 1960 + int(random.bounded(64));
        const int tracks = std::min(count - int(files->size()), 8 + int(random.bounded(10)));
        const int discs = tracks > 14 ? 2 : 1;
        int roll = int(random.bounded(100));
        size_t kind = 0;
        while (kind + 1 < std::size(encodedKinds) && roll >= encodedKinds[kind].share)
            roll -= encodedKinds[kind++].share;
        const bool withCover = random.bounded(100) < 60;
        // A fifth of the albums are compilations, half of the others name
        // their album artist.
        const int albumKind = int(random.bounded(10));
        const bool compilation = albumKind < 2;
        const bool namesAlbumArtist = albumKind >= 6;
        const QString genre = QLatin1String(genres[random.bounded(int(std::size(genres)))]);
        const QString folder =
                QStringLiteral("%1/%2/%3 - %4")
                        .arg(root, compilation ? QStringLiteral("Compilations") : artist)
                        .arg(year)
                        .arg(album);
        if (write && !QDir().mkpath(folder))
            return false;
        for (int track = 1; track <= tracks; ++track) {
            BenchFile file;
            file.title = SyntheticMedia::words(random, 1 + int(random.bounded(4)));
            file.artist = compilation ? SyntheticMedia::words(random, 1 + int(random.bounded(2)))
                                      : artist;
            file.path = QStringLiteral("%1/%2 %3.%4")
                                .arg(folder)
                                .arg(track, 2, 10, QLatin1Char('0'))
                                .arg(file.title, QLatin1String(encodedKinds[kind].suffix));
            file.fileName = QFile::encodeName(file.path);
            QFile copy(file.path);
            const QByteArray &bytes =
                    write ? (withCover ? covered : plain).at(qsizetype(kind)) : QByteArray();
            if (write && (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()))
                return false;
            copy.close();

            TagLib::PropertyMap tags;
            tags.replace("TITLE", toTagLib(file.title));
            tags.replace("ARTIST", toTagLib(file.artist));
            tags.replace("ALBUM", toTagLib(album));
            if (compilation)
                tags.replace("ALBUMARTIST", toTagLib(QStringLiteral("Various Artists")));
            else if (namesAlbumArtist)
                tags.replace("ALBUMARTIST", toTagLib(artist));
            tags.replace("TRACKNUMBER", toTagLib(QString::number(track)));
            if (discs > 1)
                tags.replace("DISCNUMBER",
                             toTagLib(QStringLiteral("%1/%2")
                                              .arg(track > tracks / 2 ? 2 : 1)
                                              .arg(discs)));
            tags.replace("GENRE", toTagLib(genre));
            tags.replace("DATE", toTagLib(QString::number(year)));
            if (random.bounded(4) == 0)
                tags.replace("COMMENT",
                             toTagLib(SyntheticMedia::words(random, 3 + int(random.bounded(5)))));
            if (!write) {
                files->push_back(file);
                continue;
            }
            TagLib::FileRef ref(file.fileName.constData(), false);
            if (ref.isNull()) {
                std::fprintf(stderr, "TagLib cannot open %s.\n", file.fileName.constData());
                return false;
            }
            ref.file()->setProperties(tags);
            if (!ref.save()) {
                std::fprintf(stderr, "Cannot write tags into %s.\n", file.fileName.constData());
                return false;
            }
            files->push_back(file);
        }
    }
    return true;
}

// What any scan of the tree costs at least: every folder read and every
// entry looked at, on one thread. Gives the number of files.
qint64 walkTree(const QByteArray &path)
{
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    qint64 files = 0;
    const int fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat status;
        if (::fstatat(fd, name, &status, 0) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            files += walkTree(path + '/' + name);
        else if (S_ISREG(status.st_mode))
            ++files;
    }
    ::closedir(dir);
    return files;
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

// (a) on the given number of threads, each taking the next file that no
// thread has taken yet, so that one that drew quick files takes more.
Timing timeTagLibParallel(const std::vector<BenchFile> &files, int threads, quint64 *checksum)
{
    std::atomic<size_t> next{ 0 };
    std::vector<quint64> sums(size_t(threads), 0);
    std::vector<std::thread> readers;
    readers.reserve(size_t(threads));
    const Stopwatch stopwatch;
    for (int reader = 0; reader < threads; ++reader) {
        readers.emplace_back([&files, &next, &sums, reader] {
            quint64 sum = 0;
            for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < files.size();
                 i = next.fetch_add(1, std::memory_order_relaxed))
                sum += readWithTagLib(files[i]);
            sums[size_t(reader)] = sum;
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    const Timing elapsed = stopwatch.elapsed();
    *checksum = std::accumulate(sums.cbegin(), sums.cend(), quint64(0));
    return elapsed;
}

Timing timeWalk(const QString &root, qint64 *files)
{
    const QByteArray path = QFile::encodeName(root);
    const Stopwatch stopwatch;
    *files = walkTree(path);
    return stopwatch.elapsed();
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
            std::fprintf(stderr,
                         "The library does not hold the tags of %s: \"%s\" by \"%s\", %d s "
                         "(%s audio) instead of \"%s\" by \"%s\", %d s.\n",
                         qUtf8Printable(files[i].path), media ? qUtf8Printable(media->title()) : "",
                         media ? qUtf8Printable(media->artist()) : "", media ? media->length() : 0,
                         media && media->isAudio() ? "is" : "not", qUtf8Printable(files[i].title),
                         qUtf8Printable(files[i].artist), files[i].length);
            return false;
        }
    }
    return true;
}

int folderCount(const std::vector<BenchFile> &files)
{
    QSet<QString> folders;
    for (const BenchFile &file : files)
        folders.insert(file.path.left(file.path.lastIndexOf(QLatin1Char('/'))));
    return int(folders.size());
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

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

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
    const QCommandLineOption libraryOption(
            QStringLiteral("library"),
            QStringLiteral("\"synthetic\" (copies of the audio fixtures, the default) or \"real\" "
                           "(albums of five formats with covers and full tags; measures only "
                           "TagLib, the walk and the program's scans)."),
            QStringLiteral("kind"), QStringLiteral("synthetic"));
    commandLine.addOption(libraryOption);
    const QCommandLineOption keepOption(
            QStringLiteral("keep"),
            QStringLiteral("Makes the library in this folder and keeps it, or takes the one made "
                           "there before (the databases still go into a temporary folder)."),
            QStringLiteral("folder"));
    commandLine.addOption(keepOption);
    const QCommandLineOption rescansOption = commandLine.addCount(
            QStringLiteral("rescans"),
            QStringLiteral("The program's rescans per round, each with a walk of its own"), 1,
            QStringLiteral("K"));
    commandLine.process(app);
    const int threads = commandLine.count(threadsOption);
    const int cores = BenchSupport::coreCount();
    const QString library = commandLine.value(libraryOption);
    const bool real = library == QLatin1String("real");
    if (!real && library != QLatin1String("synthetic")) {
        std::fprintf(stderr, "--library takes \"synthetic\" or \"real\".\n");
        return 2;
    }

    const int count = commandLine.count(filesOption);
    const int rounds = commandLine.count(roundsOption);
    const int rescans = commandLine.count(rescansOption);
    if (!count || !rounds || !threads || !rescans) {
        std::fprintf(stderr,
                     "--files, --rounds, --rescans and --threads need a positive number.\n");
        return 2;
    }

    QTemporaryDir folder;
    std::vector<BenchFile> files;
    // A library kept from an earlier run is taken as it is when its mark
    // says it was made whole, of this kind and size.
    const QString keptFolder = commandLine.value(keepOption);
    const QString libraryFolder = keptFolder.isEmpty() ? folder.path() : keptFolder;
    const QString musicFolder = libraryFolder + QStringLiteral("/music");
    const QString madeMark = libraryFolder + QStringLiteral("/made-%1-%2").arg(library).arg(count);
    const bool write = keptFolder.isEmpty() || !QFile::exists(madeMark);
    if (write && !keptFolder.isEmpty() && QDir(musicFolder).exists()) {
        std::fprintf(stderr, "%s holds another library.\n", qUtf8Printable(keptFolder));
        return 2;
    }
    if (!folder.isValid() || (!keptFolder.isEmpty() && !QDir().mkpath(keptFolder))
        || !(real ? makeRealFiles(libraryFolder, musicFolder, count, write, &files)
                  : makeFiles(QStringLiteral(VELLORA_AUDIO_FIXTURES), musicFolder, count, write,
                              &files))) {
        std::fprintf(stderr, "Cannot make the files in a temporary folder.\n");
        return 1;
    }
    if (write && !keptFolder.isEmpty()) {
        QFile mark(madeMark);
        mark.open(QIODevice::WriteOnly);
    }
    // In the order of the playlist's rows that a scan of the folder makes.
    std::sort(files.begin(), files.end(),
              [](const BenchFile &a, const BenchFile &b) { return a.path < b.path; });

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
    const QString programLine = musicFolder + QStringLiteral("/**");

    Measured tagLibTimes;
    Measured parallelTimes;
    Measured walkTimes;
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
        parallelTimes.add(timeTagLibParallel(files, cores, &checksum));
        if (checksum != firstChecksum) {
            std::fprintf(stderr, "TagLib read the files differently on %d threads.\n", cores);
            return 1;
        }
        qint64 walked = 0;
        walkTimes.add(timeWalk(musicFolder, &walked));
        if (walked != qint64(files.size())) {
            std::fprintf(stderr, "The walk found %lld files, not %d.\n", walked, int(files.size()));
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
                // Rescans are short, and a busy machine disturbs them most:
                // each round may take several, each beside a walk.
                for (int rescan = 0; rescan < rescans; ++rescan) {
                    programKnownTimes.add(
                            timeProgramScan(&collection, programLine, programIndex, &knownIDs));
                    if (rescan > 0)
                        walkTimes.add(timeWalk(musicFolder, &walked));
                }
                programRight = checkLibrary(&program, files, newIDs, knownIDs);
            }
            MediaNGramIndexManager::shutdown(&program);
            if (!programRight)
                return 1;
        }
        if (real)
            continue;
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
    const Timing parallelTime = parallelTimes.median();
    const Timing walkTime = walkTimes.median();
    const Timing programNewTime = programNewTimes.median();
    const Timing programKnownTime = programKnownTimes.median();
    const auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };

    std::printf("%d files (%s library) in %d folders, median of %d rounds, %d threads reading "
                "ahead of the lookups, %d cores the process may run on\n",
                count, real ? "real-file" : "synthetic", folderCount(files), rounds, threads,
                cores);
    report("(a) TagLib alone", count, tagLibTime);
    report("(p) TagLib alone, one thread per core", count, parallelTime);
    std::printf("TagLib on %d threads: a/p %.2f (processor time: p/a %.2f)\n", cores,
                ratio(tagLibTime.wall, parallelTime.wall),
                ratio(parallelTime.processor, tagLibTime.processor));
    report("(w) a plain walk of the tree", count, walkTime);
    if (!real) {
        const Timing newTime = newTimes.median();
        const Timing knownTime = knownTimes.median();
        const Timing indexedNewTime = indexedNewTimes.median();
        const Timing indexedKnownTime = indexedKnownTimes.median();
        const Timing serialTime = serialTimes.median();
        const double lookupRatio = ratio(indexedNewTime.wall, tagLibTime.wall);
        const double knownSpeedUp = ratio(indexedNewTime.wall, indexedKnownTime.wall);
        report("(b) new files (identify and commit)", count, newTime);
        report("(c) known files (lookup only)", count, knownTime);
        report("(d) new files, search index attached", count, indexedNewTime);
        report("(e) known files, search index attached", count, indexedKnownTime);
        report("(h) as (d), one thread, no read-ahead", count, serialTime);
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
                    verdict(lookupRatio <= maxLookupRatio));
        std::printf("d/e %.1f in files/s (target at least %.0f: %s)\n", knownSpeedUp,
                    minKnownSpeedUp, verdict(knownSpeedUp >= minKnownSpeedUp));
    }
    report("(f) the program's first scan", count, programNewTime);
    report("(g) the program's rescan", count, programKnownTime);
    const double firstWall = ratio(programNewTime.wall, tagLibTime.wall);
    const double maxFirstWall = cores <= 2 ? maxFirstScanRatioOnTwoCores : maxFirstScanRatio;
    const double firstProcessor = ratio(programNewTime.processor, tagLibTime.processor);
    const double parallelWall = ratio(programNewTime.wall, parallelTime.wall);
    const double parallelProcessor = ratio(programNewTime.processor, parallelTime.processor);
    const double programSpeedUp = ratio(programNewTime.wall, programKnownTime.wall);
    const double walkRatio = ratio(programKnownTime.wall, walkTime.wall);
    std::printf("the program's first scan against TagLib on %d cores: f/p %.2f (target at most "
                "%.1f: %s), processor time %.2f (target at most %.1f: %s)\n",
                cores, parallelWall, maxParallelRatio, verdict(parallelWall <= maxParallelRatio),
                parallelProcessor, maxParallelProcessorRatio,
                verdict(parallelProcessor <= maxParallelProcessorRatio));
    std::printf("the program's first scan against TagLib alone: f/a %.2f (target at most %.1f: "
                "%s), processor time %.2f (target at most %.1f: %s)\n",
                firstWall, maxFirstWall, verdict(firstWall <= maxFirstWall), firstProcessor,
                maxFirstScanProcessorRatio, verdict(firstProcessor <= maxFirstScanProcessorRatio));
    std::printf("the program's rescan: f/g %.1f (target at least %.0f: %s; processor time: f/g "
                "%.1f), g/w %.2f against a plain walk (target at most %.1f: %s)\n",
                programSpeedUp, minKnownSpeedUp, verdict(programSpeedUp >= minKnownSpeedUp),
                ratio(programNewTime.processor, programKnownTime.processor), walkRatio,
                maxWalkRatio, verdict(walkRatio <= maxWalkRatio));
    return 0;
}
