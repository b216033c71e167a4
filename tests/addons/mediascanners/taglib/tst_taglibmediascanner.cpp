/*
 * Tests TagLibMediaScanner end to end, on fixture files and on files made in a temporary folder.
 * The tests cover identification into a Media item, limits on tag texts, codec labels, exceptions
 * inside TagLib, the time budget, damaged stream headers, cover-art lookup, refusal of files that
 * are not regular files, read-only access and use from many threads. identifyWith runs one
 * identification and copies what it left on the item into an IdentifiedItem, so results can be
 * compared and handed between threads. initTestCase must run first: it adds a TagLib resolver that
 * turns the .badalloc and .failing suffixes into throwing files and registers the scanner with
 * MediaIdentifier. All tests share one database and one temporary folder.
 */
#include "audiofixtures.h"
#include "debugtrace.h"
#include "media.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "mediametadata.h"
#include "settingsgroup.h"
#include "taglibmediascanner.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

namespace {

// Maps each key to its list of values, the shape in which the stored metadata is compared.
typedef QMap<QString, QStringList> MetadataMap;

// "KEY=value" lines, one value each, to the metadata they stand for.
MetadataMap metadataOf(const QStringList &lines)
{
    MetadataMap map;
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Repeated keys append, so "ARTIST=a" then "ARTIST=b" gives one key holding [a, b].
        map[line.left(equals)].append(line.mid(equals + 1));
    }
    return map;
}

// The three outcomes of identifyMedia: its return value and the two flags it reports through
// pointers.
struct Identification
{
    bool result = false;
    bool tagsRead = false;
    bool audioPropertiesRead = false;
};

// What an identification left in an item, in plain values that can be
// compared and handed between threads.
struct IdentifiedItem
{
    Identification identification;
    int type = 0;
    int length = 0;
    QString playTime;
    MetadataMap metadata;
    bool hasAudioInfo = false;
    QString codec;
    int bitrate = 0;
    int sampleRate = 0;
    int channels = 0;

    // Compares every field, so the parallel test can match each thread's result against the result
    // of a single-threaded run.
    bool operator==(const IdentifiedItem &other) const
    {
        return identification.result == other.identification.result
                && identification.tagsRead == other.identification.tagsRead
                && identification.audioPropertiesRead == other.identification.audioPropertiesRead
                && type == other.type && length == other.length && playTime == other.playTime
                && metadata == other.metadata && hasAudioInfo == other.hasAudioInfo
                && codec == other.codec && bitrate == other.bitrate
                && sampleRate == other.sampleRate && channels == other.channels;
    }
};

// Identifies into a fresh Media, so nothing from an earlier identification carries over. When
// metadataExt or audioInfo returns null, metadata stays empty, hasAudioInfo stays false and the
// numbers stay 0.
IdentifiedItem identifyWith(TagLibMediaScanner &scanner, MediaDatabase *database,
                            const QString &path)
{
    IdentifiedItem item;
    Media media(database);
    Identification &identification = item.identification;
    identification.result = scanner.identifyMedia(&media, path, &identification.tagsRead,
                                                  &identification.audioPropertiesRead);
    item.type = media.type();
    item.length = media.length();
    item.playTime = media.playTime();
    // The database mutex is taken only after identifyMedia returns and is held to the end,
    // covering the reads of metadata and audio info while other threads may use the same database.
    QMutexLocker locker(database->mutex());
    if (const MediaMetadataExt *metadata = media.metadataExt(false))
        item.metadata = metadata->values();
    if (const MediaAudioInfo *audio = media.audioInfo(false)) {
        item.hasAudioInfo = true;
        item.codec = audio->codec;
        item.bitrate = audio->bitrate;
        item.sampleRate = audio->sampleRate;
        item.channels = audio->channels;
    }
    return item;
}

// A picture a fixture holds: "front" (front.jpg), "back" (back.png), "empty"
// (an entry without bytes) or "none".
QByteArray pictureBytes(const QString &picture)
{
    if (picture == QLatin1String("front"))
        return AudioFixtures::bytes(QStringLiteral("front.jpg"));
    if (picture == QLatin1String("back"))
        return AudioFixtures::bytes(QStringLiteral("back.png"));
    // "empty" and "none" both give an empty array; callers tell them apart by whether they expect
    // a device at all.
    return QByteArray();
}

// Decoded sizes of the two fixture pictures; an invalid QSize for anything else, which is only
// compared when a picture is expected to decode.
QSize pictureSize(const QString &picture)
{
    if (picture == QLatin1String("front"))
        return QSize(40, 30);
    if (picture == QLatin1String("back"))
        return QSize(12, 20);
    return QSize();
}

// Audio properties whose channel count cannot be read: TagLib reading a file
// while memory runs out, as far as the scanner can tell. The channels are the
// last property the scanner asks for.
class FailingAudioProperties : public TagLib::AudioProperties
{
public:
    // The flag chooses which exception channels() throws, so the bad_alloc row and the
    // other-exception row both use this one class.
    explicit FailingAudioProperties(bool outOfMemory)
        : TagLib::AudioProperties(TagLib::AudioProperties::Average), outOfMemory_(outOfMemory)
    {
    }

    // length, bitrate and sampleRate succeed with plausible values. A scanner that stored each
    // property as soon as it read it would leave these behind; the test checks that none of them
    // stays.
    int length() const override { return 2; }
    int bitrate() const override { return 128; }
    int sampleRate() const override { return 44100; }
    int channels() const override
    {
        if (outOfMemory_)
            throw std::bad_alloc();
        throw std::runtime_error("simulated read failure");
    }

private:
    bool outOfMemory_;
};

// A file TagLib hands out for the suffixes "badalloc" and "failing": its tag
// reads fine, its audio properties throw.
class FailingFile : public TagLib::File
{
public:
    // The stream goes to TagLib::File. The tag is filled here, so the tags read cleanly before the
    // audio properties throw.
    FailingFile(TagLib::IOStream *stream, bool outOfMemory)
        : TagLib::File(stream), properties_(outOfMemory)
    {
        tag_.setTitle("Read Before The Failure");
        tag_.setTrack(4);
    }

    // TagLib declares these accessors const, which is why the members they return are mutable.
    TagLib::Tag *tag() const override { return &tag_; }
    TagLib::AudioProperties *audioProperties() const override { return &properties_; }
    // save always refuses, so nothing can be written through this file.
    bool save() override { return false; }

private:
    mutable TagLib::Ogg::XiphComment tag_;
    mutable FailingAudioProperties properties_;
};

// Takes over only streams whose name ends in .badalloc or .failing. Returning null for every other
// file leaves it to TagLib's own file types.
class FailingFileResolver : public TagLib::FileRef::StreamTypeResolver
{
public:
    // Returns null for files opened by name, so those fall through to TagLib's own file types.
    TagLib::File *createFile(TagLib::FileName, bool,
                             TagLib::AudioProperties::ReadStyle) const override
    {
        return nullptr;
    }

    // The stream's name is decoded from the file system's encoding before its suffix is checked.
    TagLib::File *createFileFromStream(TagLib::IOStream *stream, bool,
                                       TagLib::AudioProperties::ReadStyle) const override
    {
        const QString name = QFile::decodeName(stream->name());
        if (name.endsWith(QLatin1String(".badalloc")))
            return new FailingFile(stream, true);
        if (name.endsWith(QLatin1String(".failing")))
            return new FailingFile(stream, false);
        return nullptr;
    }
};

// A single instance at namespace scope, because addFileTypeResolver keeps only the pointer, which
// must stay valid for every later FileRef; it is added once, in initTestCase.
FailingFileResolver failingFileResolver;

// collectTraceLine may be called on whatever thread the scanner runs on, so appends go through
// traceLinesMutex, and cleanup clears the list under the same lock.
QStringList traceLines;
QMutex traceLinesMutex;

void collectTraceLine(const QString &line)
{
    QMutexLocker locker(&traceLinesMutex);
    traceLines.append(line);
}

// Counts what inotify reports for the files of one folder.
class FolderWatch
{
public:
    // The descriptor is non-blocking, so collect can drain what is queued and stop. If
    // inotify_init1 fails, fd_ stays negative and isValid reports false. The watch is on the
    // folder, so events for each file inside it are reported.
    explicit FolderWatch(const QString &folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                              IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_ATTRIB);
    }
    ~FolderWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    bool isValid() const { return fd_ >= 0; }

    // Reads what has been reported so far and adds it to the counts.
    void collect()
    {
        // Aligned for inotify_event so events can be read in place; one read may return several
        // events of different lengths.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // Keeps reading until nothing is queued; on the non-blocking descriptor read then
            // returns -1 and the loop ends.
            const ssize_t length = read(fd_, buffer, sizeof(buffer));
            if (length <= 0)
                return;
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // One event can carry several of these bits, and each bit present is counted on
                // its own.
                for (uint32_t mask :
                     { uint32_t(IN_OPEN), uint32_t(IN_CLOSE_WRITE), uint32_t(IN_CLOSE_NOWRITE),
                       uint32_t(IN_MODIFY), uint32_t(IN_ATTRIB) }) {
                    if (event->mask & mask)
                        ++counts_[mask];
                }
                // Each event is its fixed header followed by len bytes of name; with len 16, for
                // example, the next event starts sizeof(inotify_event) + 16 bytes further on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    // 0 for a bit never seen.
    int count(uint32_t mask) const { return counts_.value(mask); }

private:
    int fd_ = -1;
    QHash<uint32_t, int> counts_;
};

// A character outside the Basic Multilingual Plane: two UTF-16 units.
const QString clef = QString::fromUcs4(U"\U0001D11E");

// A text of the given number of characters that starts with its key, so
// that a value stored under the wrong key shows.
QString longText(const QString &key, const QString &character, int characters)
{
    // Counted in characters, not UTF-16 units. "TITLE" with 1024 gives "TITLE " plus 1018 copies
    // of the character. With clef each copy is two units, so the code points still total the count
    // asked for.
    QString text = key + QLatin1Char(' ');
    for (qsizetype i = key.size() + 1; i < characters; ++i)
        text += character;
    return text;
}

// The first characters of a text, counted in code points.
QString firstCharacters(const QString &text, int characters)
{
    // Cuts by code point through UCS-4, so a surrogate pair is never split. Keeping 1024 of "ALBUM
    // " followed by clefs gives 6 ASCII characters and 1018 clefs, 2042 UTF-16 units.
    const QList<uint> codePoints = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()),
                             qMin(qsizetype(characters), codePoints.size()));
}

} // namespace

class TestTagLibMediaScanner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void describesItself();
    void identifiesRealFiles_data();
    void identifiesRealFiles();
    void filesWithoutAudioAreNotIdentified_data();
    void filesWithoutAudioAreNotIdentified();
    void mediaItemTakesItsFieldsFromTheTags();
    void overlongTagTextsAreCut_data();
    void overlongTagTextsAreCut();
    void codecLabelFollowsTheSuffix_data();
    void codecLabelFollowsTheSuffix();
    void exceptionWhileReadingFailsTheIdentification_data();
    void exceptionWhileReadingFailsTheIdentification();
    void absurdBitRateIsKeptInRange();
    void slowFileIsGivenUp();
    void timeBudgetComesFromTheSettings();
    void damagedStreamHeaders_data();
    void damagedStreamHeaders();
    void embeddedCoverArt_data();
    void embeddedCoverArt();
    void coverArtTypeFollowsWhatTheSuffixContains_data();
    void coverArtTypeFollowsWhatTheSuffixContains();
    void coverArtThroughTheRegistry();
    void undecodablePictureStillGivesItsBytes();
    void emptyPictureIsNoCover();
    void missingFileGivesNothing();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void filesAreOnlyEverOpenedForReading_data();
    void filesAreOnlyEverOpenedForReading();
    void identificationsRunInParallel();
    void traceLinesTellWhatWasFound();

private:
    // Copies a fixture into the shared temporary folder under a new name; callers treat an empty
    // path as a failed copy.
    QString copy(const QString &fixture, const QString &name);

    // Registered with MediaIdentifier in initTestCase, so registry calls in these tests reach this
    // instance and its time budget.
    TagLibMediaScanner scanner_;
    std::unique_ptr<MediaDatabaseFixture> database_;
    // Lives for the whole run, so file names written into it must differ between tests and between
    // rows.
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestTagLibMediaScanner::initTestCase()
{
    // The resolver is added before anything is identified, so the .badalloc and .failing files of
    // the exception test are opened as FailingFile.
    TagLib::FileRef::addFileTypeResolver(&failingFileResolver);
    MediaIdentifier::instance()->registerIdentifier(&scanner_);
    database_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(database_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

// Runs after each test function. The lock matches the one in collectTraceLine, which may run on
// another thread.
void TestTagLibMediaScanner::cleanup()
{
    setDebugTraceEnabled(false);
    setDebugOutputCallback(nullptr);
    QMutexLocker locker(&traceLinesMutex);
    traceLines.clear();
}

QString TestTagLibMediaScanner::copy(const QString &fixture, const QString &name)
{
    return AudioFixtures::copyAs(fixture, folder_->path(), name);
}

void TestTagLibMediaScanner::describesItself()
{
    QCOMPARE(scanner_.name(), QStringLiteral("TagLib"));
    QCOMPARE(scanner_.description(), QStringLiteral("TagLib"));
    QVERIFY(scanner_.canProvideCoverArt());
}

void TestTagLibMediaScanner::identifiesRealFiles_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("metadata");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");

    // Every fixture is 1.5 s long, one whole second for TagLib. The files
    // with several tags (MPEG, FLAC, WavPack, Musepack) reach the scanner as
    // TagLib's combined view and so never have a grouping.
    QTest::newRow("ID3v2.4 in MP3") << "mp3-id3v2.mp3"
                                    << QStringList{ "DISC=2",
                                                    "TRACK=5",
                                                    "TITLE=Tone in A",
                                                    "ALBUM=Fixture Sessions",
                                                    "ARTIST=Zoë Kärkkäinen",
                                                    "ALBUMARTIST=Various Artists",
                                                    "GENRE=Ambient",
                                                    "COMMENT=Made for the tag tests",
                                                    "DATE=2009" }
                                    << "MP3" << 32000 << 44100 << 1;
    // ID3v1 has no field for disc, album artist or grouping: DISC reads 0, and ALBUMARTIST and
    // GROUPING are absent.
    QTest::newRow("ID3v1 only") << "mp3-id3v1.mp3"
                                << QStringList{ "DISC=0",
                                                "TRACK=7",
                                                "TITLE=Only Version One",
                                                "ALBUM=Legacy Album",
                                                "ARTIST=Old Tagger",
                                                "GENRE=Jazz",
                                                "COMMENT=ID3v1 comment",
                                                "DATE=1999" }
                                << "MP3" << 16000 << 22050 << 1;
    // An empty tag still gives DISC, TRACK and DATE as 0, as every row here does. The text keys
    // appear only when the tag holds them.
    QTest::newRow("empty ID3v2 tag")
            << "mp3-empty-tag.mp3" << QStringList{ "DISC=0", "TRACK=0", "DATE=0" } << "MP3" << 32000
            << 44100 << 1;
    QTest::newRow("Ogg Vorbis") << "vorbis.ogg"
                                << QStringList{ "DISC=2",
                                                "TRACK=3",
                                                "TITLE=Vorbis Tone",
                                                "ALBUM=Ogg Album",
                                                "ARTIST=Émile Fixture",
                                                "ALBUMARTIST=Ogg Album Artist",
                                                "GENRE=Chamber",
                                                "COMMENT=Vorbis comment text",
                                                "GROUPING=Evening Set",
                                                "DATE=2011" }
                                << "Vorbis" << 12000 << 44100 << 1;
    QTest::newRow("Ogg Vorbis, few tags")
            << "vorbis-block-picture.ogg" << QStringList{ "DISC=0",
                                                          "TRACK=1",
                                                          "TITLE=Block Picture Only",
                                                          "ALBUM=Ogg Pictures",
                                                          "ARTIST=Picture Tester",
                                                          "DATE=2017" }
            << "Vorbis" << 9000 << 22050 << 1;
    // A disc number of x2 reads as 0, as in the "leading letter" rule of the helper tests.
    QTest::newRow("Opus, disc number x2") << "opus.opus"
                                          << QStringList{ "DISC=0",
                                                          "TRACK=9",
                                                          "TITLE=Opus Tone",
                                                          "ALBUM=Opus Album",
                                                          "ARTIST=Opus Artist",
                                                          "GENRE=Speech",
                                                          "GROUPING=Night Set",
                                                          "DATE=2014" }
                                          << "Opus" << 19000 << 48000 << 1;
    QTest::newRow("FLAC") << "flac-picture.flac"
                          << QStringList{ "DISC=1",
                                          "TRACK=4",
                                          "TITLE=FLAC Tone",
                                          "ALBUM=Lossless Album",
                                          "ARTIST=FLAC Artist",
                                          "ALBUMARTIST=Lossless Album Artist",
                                          "GENRE=Classical",
                                          "COMMENT=FLAC comment text",
                                          "DATE=2010" }
                          << "FLAC" << 81000 << 16000 << 1;
    QTest::newRow("FLAC with ID3v2 in front: the Xiph comment wins")
            << "flac-id3v2-picture.flac" << QStringList{ "DISC=0",
                                                         "TRACK=2",
                                                         "TITLE=FLAC With ID3v2",
                                                         "ALBUM=Mixed Album",
                                                         "ARTIST=Mixed Tagger",
                                                         "DATE=2018" }
            << "FLAC" << 45000 << 8000 << 1;
    QTest::newRow("FLAC in Ogg") << "ogg-flac.oga"
                                 << QStringList{ "DISC=1",
                                                 "TRACK=2",
                                                 "TITLE=Ogg FLAC Tone",
                                                 "ALBUM=Ogg FLAC Album",
                                                 "ARTIST=Ogg FLAC Artist",
                                                 "ALBUMARTIST=Ogg FLAC Album Artist",
                                                 "GENRE=Folk",
                                                 "COMMENT=Ogg FLAC comment",
                                                 "GROUPING=Dawn Set",
                                                 "DATE=2015" }
                                 << "FLAC" << 46000 << 8000 << 1;
    // The grouping is the grup item's two values joined with ", ".
    QTest::newRow("MP4: grouping from grup, not from ©grp")
            << "aac.m4a"
            << QStringList{ "DISC=1",
                            "TRACK=6",
                            "TITLE=AAC Tone",
                            "ALBUM=AAC Album",
                            "ARTIST=AAC Artist",
                            "ALBUMARTIST=AAC Album Artist",
                            "GENRE=Electronic",
                            "COMMENT=AAC comment",
                            "GROUPING=Lunch Set, Second Group",
                            "DATE=2012" }
            << "MP4" << 25000 << 44100 << 2;
    // This file has no album, so ALBUM is absent rather than empty.
    QTest::newRow("MP4, few tags") << "aac-empty-cover.m4a"
                                   << QStringList{ "DISC=0", "TRACK=0", "TITLE=Empty Cover",
                                                   "ARTIST=AAC Artist", "DATE=0" }
                                   << "MP4" << 18000 << 22050 << 2;
    QTest::newRow("ASF") << "wma.wma"
                         << QStringList{ "DISC=1",
                                         "TRACK=8",
                                         "TITLE=WMA Tone",
                                         "ALBUM=WMA Album",
                                         "ARTIST=WMA Artist",
                                         "ALBUMARTIST=WMA Album Artist",
                                         "GENRE=Blues",
                                         "COMMENT=WMA comment",
                                         "GROUPING=Midnight Set",
                                         "DATE=2013" }
                         << "Windows Media Audio" << 32000 << 22050 << 1;
    QTest::newRow("WAV: TIT1 is the grouping") << "wav-id3.wav"
                                               << QStringList{ "DISC=1",
                                                               "TRACK=10",
                                                               "TITLE=WAV Tone",
                                                               "ALBUM=RIFF Album",
                                                               "ARTIST=WAV Artist",
                                                               "ALBUMARTIST=RIFF Album Artist",
                                                               "GENRE=Soundtrack",
                                                               "COMMENT=WAV comment",
                                                               "GROUPING=Noon Set",
                                                               "DATE=2019" }
                                               << "WAVE" << 128000 << 8000 << 1;
    QTest::newRow("WAV with a RIFF INFO list only") << "wav-info.wav"
                                                    << QStringList{ "DISC=0",
                                                                    "TRACK=6",
                                                                    "TITLE=INFO Tone",
                                                                    "ALBUM=INFO Album",
                                                                    "ARTIST=INFO Artist",
                                                                    "GENRE=Field Recording",
                                                                    "COMMENT=INFO comment",
                                                                    "DATE=2020" }
                                                    << "WAVE" << 128000 << 8000 << 1;
    QTest::newRow("WAV with both: ID3v2 wins over INFO")
            << "wav-id3-info.wav"
            << QStringList{ "DISC=1",
                            "TRACK=2",
                            "TITLE=ID3 Title beside INFO",
                            "ALBUM=ID3 Album beside INFO",
                            "ARTIST=ID3 Artist beside INFO",
                            "ALBUMARTIST=ID3 Album Artist",
                            "GENRE=Soundtrack",
                            "COMMENT=ID3 comment",
                            "GROUPING=Both Set",
                            "DATE=2021" }
            << "WAVE" << 128000 << 8000 << 1;
    // AIFF still gets an audio record, but its codec label is the empty string.
    QTest::newRow("AIFF: no codec label") << "aiff-id3.aiff"
                                          << QStringList{ "DISC=1",
                                                          "TRACK=11",
                                                          "TITLE=AIFF Tone",
                                                          "ALBUM=RIFF Album",
                                                          "ARTIST=AIFF Artist",
                                                          "ALBUMARTIST=RIFF Album Artist",
                                                          "GENRE=Soundtrack",
                                                          "COMMENT=AIFF comment",
                                                          "GROUPING=Dusk Set",
                                                          "DATE=2019" }
                                          << "" << 176000 << 11025 << 1;
    QTest::newRow("WavPack: APE grouping behind the combined view")
            << "wavpack.wv"
            << QStringList{ "DISC=2",
                            "TRACK=3",
                            "TITLE=WavPack Tone",
                            "ALBUM=WavPack Album",
                            "ARTIST=WavPack Artist",
                            "ALBUMARTIST=WavPack Album Artist",
                            "GENRE=Acoustic",
                            "COMMENT=WavPack comment",
                            "DATE=2016" }
            << "WavPack" << 60000 << 8000 << 1;
    QTest::newRow("Musepack") << "musepack.mpc"
                              << QStringList{ "DISC=0",
                                              "TRACK=1",
                                              "TITLE=Musepack Tone",
                                              "ALBUM=Musepack Album",
                                              "ARTIST=Musepack Artist",
                                              "GENRE=Chanson",
                                              "DATE=2008" }
                              << "Musepack" << 28000 << 44100 << 1;
}

// Every fixture lasts 1.5 s, so the stored length is 1 and the play time string is "  0:01",
// leading spaces included.
void TestTagLibMediaScanner::identifiesRealFiles()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, metadata);
    QFETCH(QString, codec);
    QFETCH(int, bitrate);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);

    const IdentifiedItem item =
            identifyWith(scanner_, database_->database(), AudioFixtures::path(fixture));
    QVERIFY(item.identification.result);
    QVERIFY(item.identification.tagsRead);
    QVERIFY(item.identification.audioPropertiesRead);
    QCOMPARE(item.metadata, metadataOf(metadata));
    QCOMPARE(item.type, int(Media::TypeAudio));
    QCOMPARE(item.length, 1);
    QCOMPARE(item.playTime, QStringLiteral("  0:01"));
    QVERIFY(item.hasAudioInfo);
    QCOMPARE(item.codec, codec);
    QCOMPARE(item.bitrate, bitrate);
    QCOMPARE(item.sampleRate, sampleRate);
    QCOMPARE(item.channels, channels);
}

// A contents value of "-" is a marker: no file is written, so the path does not exist.
void TestTagLibMediaScanner::filesWithoutAudioAreNotIdentified_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");

    const QByteArray text = AudioFixtures::bytes(QStringLiteral("not-audio.mp3"));
    QTest::newRow("text named mp3") << "text.mp3" << text;
    QTest::newRow("text with a suffix TagLib does not know") << "text.txt" << text;
    QTest::newRow("empty file named mp3") << "empty.mp3" << QByteArray();
    QTest::newRow("empty file named flac") << "empty.flac" << QByteArray();
    // TagLib gives a Musepack stream of no bytes a length of 27 hours.
    QTest::newRow("empty file named mpc") << "empty.mpc" << QByteArray();
    QTest::newRow("empty file named wv") << "empty.wv" << QByteArray();
    QTest::newRow("missing file") << "missing.ogg" << QByteArray("-");
}

// For every row the result is true even though nothing is read: no tags, no audio properties, no
// metadata, and the type stays TypeUnidentified. MediaIdentifier::identify then returns false for
// the same path.
void TestTagLibMediaScanner::filesWithoutAudioAreNotIdentified()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);

    const QString path = folder_->filePath(name);
    if (contents != "-")
        QVERIFY(VelloraTest::writeFile(path, contents));

    // TagLib hands out a reader for the text file named mp3 (empty tags, all
    // audio properties zero); it still is no media file.
    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);
    QVERIFY(item.identification.result);
    QVERIFY(!item.identification.tagsRead);
    QVERIFY(!item.identification.audioPropertiesRead);
    QVERIFY(item.metadata.isEmpty());
    QCOMPARE(item.type, int(Media::TypeUnidentified));
    QVERIFY(!item.hasAudioInfo);

    Media media(database_->database());
    QVERIFY(!MediaIdentifier::instance()->identify(&media, path));
}

// A full Media::identify fills the item's own fields. trackNo and discNo come back as strings,
// year as an int, and fileSize is the fixture's size in bytes.
void TestTagLibMediaScanner::mediaItemTakesItsFieldsFromTheTags()
{
    const QString path = AudioFixtures::path(QStringLiteral("mp3-id3v2.mp3"));
    Media media(database_->database());
    media.identify(path);

    QVERIFY(media.isAudio());
    QCOMPARE(media.title(), QStringLiteral("Tone in A"));
    QCOMPARE(media.artist(), QStringLiteral("Zoë Kärkkäinen"));
    QCOMPARE(media.album(), QStringLiteral("Fixture Sessions"));
    QCOMPARE(media.albumArtist(), QStringLiteral("Various Artists"));
    QCOMPARE(media.genre(), QStringLiteral("Ambient"));
    QCOMPARE(media.trackNo(), QStringLiteral("5"));
    QCOMPARE(media.discNo(), QStringLiteral("2"));
    QCOMPARE(media.year(), 2009);
    QCOMPARE(media.length(), 1);
    QCOMPARE(media.fileSize(), qint64(7012));
    const QVariantMap audio = media.mediaAudioInfo().toMap();
    QCOMPARE(audio.value(QStringLiteral("codec")).toString(), QStringLiteral("MP3"));
    QCOMPARE(audio.value(QStringLiteral("bitrate")).toInt(), 32000);
    QCOMPARE(audio.value(QStringLiteral("sampleRate")).toInt(), 44100);
    QCOMPARE(audio.value(QStringLiteral("channels")).toInt(), 1);

    // A file that is not audio is unsupported and takes its file name as its title.
    Media notAudio(database_->database());
    notAudio.identify(AudioFixtures::path(QStringLiteral("not-audio.mp3")));
    QVERIFY(!notAudio.isSupported());
    QCOMPARE(notAudio.title(), QStringLiteral("not-audio.mp3"));
}

// The rows fix the limits, counted in code points: 1024 for title, artist, album, album artist,
// genre and grouping, and 32768 for the comment. A text exactly at its limit is kept whole. The
// clef rows show the count is not in UTF-16 units: 1024 code points of clefs span over 2000 units
// and are still kept whole.
void TestTagLibMediaScanner::overlongTagTextsAreCut_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("character");
    // The characters kept under each of the keys, which are in the order the
    // scanner reads them.
    QTest::addColumn<QList<int>>("kept");

    const QString mp3 = QStringLiteral("mp3-id3v2.mp3");
    const QString flac = QStringLiteral("flac-picture.flac");
    const QString vorbis = QStringLiteral("vorbis.ogg");
    // 1 << 20 is 1,048,576 characters.
    const int megabyte = 1 << 20;
    QTest::newRow("MP3, title of a megabyte")
            << mp3 << QStringList{ "TITLE" } << megabyte << "x" << QList<int>{ 1024 };
    QTest::newRow("MP3, title of 1,024 characters kept whole")
            << mp3 << QStringList{ "TITLE" } << 1024 << "x" << QList<int>{ 1024 };
    QTest::newRow("MP3, artist one character too long")
            << mp3 << QStringList{ "ARTIST" } << 1025 << "ä" << QList<int>{ 1024 };
    QTest::newRow("MP3, album of pairs kept whole")
            << mp3 << QStringList{ "ALBUM" } << 1024 << clef << QList<int>{ 1024 };
    QTest::newRow("MP3, album of pairs cut between pairs")
            << mp3 << QStringList{ "ALBUM" } << 1500 << clef << QList<int>{ 1024 };
    QTest::newRow("MP3, album artist")
            << mp3 << QStringList{ "ALBUMARTIST" } << 5000 << "y" << QList<int>{ 1024 };
    QTest::newRow("MP3, comment of 32,768 characters kept whole")
            << mp3 << QStringList{ "COMMENT" } << 32768 << "c" << QList<int>{ 32768 };
    QTest::newRow("MP3, comment of a megabyte")
            << mp3 << QStringList{ "COMMENT" } << megabyte << "c" << QList<int>{ 32768 };
    // One 40000-character text under five keys. Each is cut to its own limit, and the single
    // warning names all five keys in reading order.
    QTest::newRow("MP3, all at once: one line")
            << mp3 << QStringList{ "TITLE", "ALBUM", "ARTIST", "GENRE", "COMMENT" } << 40000 << "z"
            << QList<int>{ 1024, 1024, 1024, 1024, 32768 };
    QTest::newRow("FLAC, title of a megabyte")
            << flac << QStringList{ "TITLE" } << megabyte << "x" << QList<int>{ 1024 };
    QTest::newRow("FLAC, genre and comment") << flac << QStringList{ "GENRE", "COMMENT" } << 50000
                                             << "ö" << QList<int>{ 1024, 32768 };
    QTest::newRow("FLAC, title of 1,024 pairs kept whole")
            << flac << QStringList{ "TITLE" } << 1024 << clef << QList<int>{ 1024 };
    QTest::newRow("Vorbis, grouping and artist") << vorbis << QStringList{ "ARTIST", "GROUPING" }
                                                 << 3000 << "g" << QList<int>{ 1024, 1024 };
}

// The long texts are written into a copy, which is then identified. The expected metadata starts
// from an identification of the untouched fixture, so keys that were not written must come back
// unchanged.
void TestTagLibMediaScanner::overlongTagTextsAreCut()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, keys);
    QFETCH(int, characters);
    QFETCH(QString, character);
    QFETCH(QList<int>, kept);

    const IdentifiedItem original =
            identifyWith(scanner_, database_->database(), AudioFixtures::path(fixture));
    // The copy keeps the fixture's suffix, so TagLib opens it as the same file type.
    const QString path = copy(fixture, QStringLiteral("long.") + QFileInfo(fixture).suffix());
    QVERIFY(!path.isEmpty());
    MetadataMap expected = original.metadata;
    bool cut = false;
    {
        // Scoped so the FileRef is destroyed, closing the file after saving, before the scanner
        // opens it.
        TagLib::FileRef file(QFile::encodeName(path).constData());
        QVERIFY(!file.isNull());
        TagLib::PropertyMap properties = file.file()->properties();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString text = longText(keys.at(i), character, characters);
            // replace overwrites every value of the key with this one text.
            properties.replace(keys.at(i).toStdString(),
                               TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8));
            expected[keys.at(i)] = QStringList{ firstCharacters(text, kept.at(i)) };
            // Set once any text is longer than its limit; only then is a warning expected. A
            // 1024-character title kept at 1024 leaves it false.
            cut = cut || kept.at(i) < characters;
        }
        // setProperties returns the properties it could not store; an empty result means the
        // format took every key.
        QVERIFY(file.file()->setProperties(properties).isEmpty());
        QVERIFY(file.save());
    }

    // One line for the file, whatever number of texts were cut, and
    // nothing for a file whose texts all fit.
    if (cut) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Tags of ")
                                                + QRegularExpression::escape(path)
                                                + QStringLiteral(" are longer than any tag needs; "
                                                                 "cut to their first characters: ")
                                                + QRegularExpression::escape(keys.join(", "))
                                                + QStringLiteral("$")));
    }
    // Any warning that the ignoreMessage above does not consume fails the test, including a second
    // line for this file.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    Media media(database_->database());
    media.identify(path);
    QVERIFY(media.isAudio());
    MetadataMap stored;
    {
        // Read under the database mutex, as identifyWith does.
        QMutexLocker locker(database_->database()->mutex());
        const MediaMetadataExt *metadata = media.metadataExt(false);
        QVERIFY(metadata);
        stored = metadata->values();
    }
    for (const QString &key : keys) {
        QCOMPARE(stored.value(key).size(), 1);
        const QString &value = stored.value(key).constFirst();
        // On a mismatch this reports lengths in UTF-16 units rather than printing texts that can
        // be a megabyte long.
        QVERIFY2(value == expected.value(key).constFirst(),
                 qPrintable(QStringLiteral("%1: %2 units, %3 expected")
                                    .arg(key)
                                    .arg(value.size())
                                    .arg(expected.value(key).constFirst().size())));
    }
    // The texts that were not written are those of the fixture.
    QCOMPARE(stored, expected);

    // The fields the lists lay out are the cut texts.
    const QHash<QString, QString> fields{
        { QStringLiteral("TITLE"), media.title() },
        { QStringLiteral("ARTIST"), media.artist() },
        { QStringLiteral("ALBUM"), media.album() },
        { QStringLiteral("ALBUMARTIST"), media.albumArtist() },
        { QStringLiteral("GENRE"), media.genre() },
    };
    // Only the five keys with a Media accessor are checked here; COMMENT and GROUPING are covered
    // by the comparison of the stored map.
    for (const QString &key : keys) {
        if (fields.contains(key))
            QCOMPARE(fields.value(key), expected.value(key).constFirst());
    }
}

void TestTagLibMediaScanner::codecLabelFollowsTheSuffix_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codec");

    QTest::newRow("MP3 in capitals") << "mp3-id3v2.mp3"
                                     << "x.MP3"
                                     << "MP3";
    QTest::newRow("suffix beginning with mp3") << "mp3-id3v2.mp3"
                                               << "x.mp3x"
                                               << "MP3";
    QTest::newRow("suffix ending in mp3") << "mp3-id3v2.mp3"
                                          << "x.xmp3"
                                          << "";
    QTest::newRow("m4b") << "aac.m4a"
                         << "x.m4b"
                         << "MP4";
    QTest::newRow("mp4") << "aac.m4a"
                         << "x.mp4"
                         << "MP4";
    QTest::newRow("MP4 named aac") << "aac.m4a"
                                   << "x.aac"
                                   << "AAC";
    QTest::newRow("FLAC in Ogg named ogg") << "ogg-flac.oga"
                                           << "x.ogg"
                                           << "Vorbis";
    QTest::newRow("Vorbis named oga") << "vorbis.ogg"
                                      << "x.oga"
                                      << "FLAC";
    QTest::newRow("Opus named ogg") << "opus.opus"
                                    << "x.ogg"
                                    << "Vorbis";
    QTest::newRow("fla") << "flac-picture.flac"
                         << "x.fla"
                         << "FLAC";
    QTest::newRow("asf") << "wma.wma"
                         << "x.asf"
                         << "Windows Media Audio";
    QTest::newRow("wav") << "wav-id3.wav"
                         << "x.wav"
                         << "WAVE";
    QTest::newRow("aif") << "aiff-id3.aiff"
                         << "x.aif"
                         << "";
    QTest::newRow("wv") << "wavpack.wv"
                        << "x.wv"
                        << "WavPack";
    QTest::newRow("mpc") << "musepack.mpc"
                         << "x.mpc"
                         << "Musepack";
}

void TestTagLibMediaScanner::codecLabelFollowsTheSuffix()
{
    QFETCH(QString, fixture);
    QFETCH(QString, name);
    QFETCH(QString, codec);

    const QString path = copy(fixture, name);
    QVERIFY(!path.isEmpty());
    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);
    // The audio properties must have been read, so the empty labels come from a real read and not
    // from an item left untouched.
    QVERIFY(item.identification.result);
    QVERIFY(item.identification.audioPropertiesRead);
    QCOMPARE(item.codec, codec);
}

// The suffix chooses which exception FailingFile's channels() throws; "what" is the text the
// scanner's message quotes.
void TestTagLibMediaScanner::exceptionWhileReadingFailsTheIdentification_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("what");

    QTest::newRow("out of memory") << "badalloc"
                                   << "std::bad_alloc";
    QTest::newRow("other standard exception") << "failing"
                                              << "simulated read failure";
}

// The debug line is matched exactly, and QTest fails the test if an ignored message is never
// emitted.
void TestTagLibMediaScanner::exceptionWhileReadingFailsTheIdentification()
{
    QFETCH(QString, suffix);
    QFETCH(QString, what);

    const QString path = folder_->filePath(QStringLiteral("broken.") + suffix);
    // The contents do not matter: the resolver chooses FailingFile from the name alone.
    QVERIFY(VelloraTest::writeFile(path, "whatever"));

    const QString message = QStringLiteral("Could not read tags from file %1, probably because of "
                                           "out-of-memory condition (%2).")
                                    .arg(path, what);
    QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);

    QVERIFY(!item.identification.result);
    // What was read before the failure stays.
    QVERIFY(item.identification.tagsRead);
    QVERIFY(!item.identification.audioPropertiesRead);
    // From the Xiph comment FailingFile fills: track 4 and the title, with DISC and DATE at 0
    // because it sets neither.
    QCOMPARE(item.metadata,
             metadataOf({ "DISC=0", "TRACK=4", "TITLE=Read Before The Failure", "DATE=0" }));
    // The audio properties are judged whole before any of them is stored:
    // failing in them leaves none, and no audio row with 0 channels.
    QCOMPARE(item.type, int(Media::TypeUnidentified));
    QVERIFY(!item.hasAudioInfo);
    QCOMPARE(item.channels, 0);
}

void TestTagLibMediaScanner::absurdBitRateIsKeptInRange()
{
    // TagLib takes an ASF file's bit rate from the average bytes per second
    // of its stream properties object (62 bytes into the object's data);
    // 0xFFFFFFFF bytes per second is more bits per second than an int holds.
    QByteArray bytes = AudioFixtures::bytes(QStringLiteral("wma.wma"));
    const QByteArray streamPropertiesObject =
            QByteArray::fromHex("9107DCB7B7A9CF118EE600C00C205365");
    const qsizetype object = bytes.indexOf(streamPropertiesObject);
    QVERIFY(object > 0);
    // Four 0xFF bytes go over the bytes-per-second field described above.
    bytes.replace(object + 24 + 62, 4, QByteArray(4, '\xff'));
    const QString path = folder_->filePath(QStringLiteral("bitrate.wma"));
    QVERIFY(VelloraTest::writeFile(path, bytes));

    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);
    QVERIFY(item.identification.audioPropertiesRead);
    // The bit rate stops at INT_MAX instead of wrapping negative, and the other properties are
    // still read: the sample rate is 22050, as in the unpatched file.
    QCOMPARE(item.bitrate, INT_MAX);
    QCOMPARE(item.sampleRate, 22050);
}

// A quarter of a gigabyte of zeros named ".mp3", as a sparse file: TagLib
// would search all of it for an MPEG frame.
void TestTagLibMediaScanner::slowFileIsGivenUp()
{
    const QString path = folder_->filePath(QStringLiteral("zeros.mp3"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize extends the file without writing data, so the 256 MiB is sparse.
        QVERIFY(file.resize(256LL * 1024 * 1024));
    }
    // A 300 ms budget; the warning must name both the file and the budget.
    scanner_.setTimeBudgetMs(300);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Reading .*zeros\\.mp3 took longer "
                                                           "than 300 ms; it is given up")));
    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);
    // 0 restores the default, as the next line checks. This runs before any QVERIFY that could
    // return early and leave the short budget on the shared scanner.
    scanner_.setTimeBudgetMs(0);
    QCOMPARE(scanner_.timeBudgetMs(), int(TagLibMediaScanner::DefaultTimeBudgetMs));
    QVERIFY(QFile::remove(path));

    // Giving up is not an error: the result stays true, but no audio properties are read, the type
    // stays unidentified and the length is 0.
    QVERIFY(item.identification.result);
    QVERIFY(!item.identification.audioPropertiesRead);
    QCOMPARE(item.type, int(Media::TypeUnidentified));
    QCOMPARE(item.length, 0);
}

// The add-on takes the budget from the shared settings on init, and a value that is not a number
// falls back to the default. The key is removed at the end so later tests see no setting.
void TestTagLibMediaScanner::timeBudgetComesFromTheSettings()
{
    QSettings *settings = SettingsGroup::settings();
    settings->setValue(TagLibMediaScanner::timeBudgetKey(), 1234);
    {
        TagLibMediaScannerAddOn addOn;
        addOn.init();
        QCOMPARE(addOn.scanner()->timeBudgetMs(), 1234);
    }
    settings->setValue(TagLibMediaScanner::timeBudgetKey(), QStringLiteral("forever"));
    {
        TagLibMediaScannerAddOn addOn;
        addOn.init();
        QCOMPARE(addOn.scanner()->timeBudgetMs(), int(TagLibMediaScanner::DefaultTimeBudgetMs));
    }
    settings->remove(TagLibMediaScanner::timeBudgetKey());
}

void TestTagLibMediaScanner::damagedStreamHeaders_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("patch");
    // -1: no audio properties at all; else the length stored.
    QTest::addColumn<int>("length");
    // The length (s) that the log names as stated, when the file is logged.
    QTest::addColumn<std::optional<qint64>>("stated");

    // The first MPEG frame of this file (mono, at byte 74) gets a Xing
    // header at its side information's end: "Xing", flags for frame count
    // and byte count, the two counts. 2^32 - 1 frames overflow TagLib's
    // length to -2147483 s, and the bit rate it derives is 0: unknown.
    QTest::newRow("Xing frame count of 2^32 - 1")
            << "mp3-empty-tag.mp3" << 74 + 4 + 17
            << QByteArray::fromHex("58696e6700000003ffffffff00001815") << 0
            << std::optional<qint64>(-2147483);
    // 2^24 - 1 frames last 5 days; with 2^31 - 1 bytes that makes 39
    // kbit/s, at which the file's 6239 bytes last 1 s.
    QTest::newRow("Xing counts far beyond the file")
            << "mp3-empty-tag.mp3" << 74 + 4 + 17
            << QByteArray::fromHex("58696e670000000300ffffff7fffffff") << 1
            << std::optional<qint64>(438261);
    // The FLAC STREAMINFO block's total sample count takes the low four bits
    // of byte 21 and bytes 22 to 25. 2^32 samples at 16 kHz claim 74 hours,
    // and TagLib's bit rate from that is 0: the 15,988 bytes cannot hold
    // that even at the lowest rate of any format, so the length is unknown.
    QTest::newRow("FLAC claiming 2^32 samples")
            << "flac-picture.flac" << 21 << QByteArray::fromHex("f100000000") << 0
            << std::optional<qint64>(268435);
    // The count the file was made with, 1.5 s: kept, and not logged.
    QTest::newRow("FLAC with its own count")
            << "flac-picture.flac" << 21 << QByteArray::fromHex("f000005dc0") << 1
            << std::optional<qint64>();
    // The highest count the field holds: 2^36 - 1 samples, 50 days, which
    // overflow TagLib's length as the Xing count above does.
    QTest::newRow("FLAC claiming 2^36 - 1 samples")
            << "flac-picture.flac" << 21 << QByteArray::fromHex("ffffffffff") << 0
            << std::optional<qint64>(-2147483);
    // The WAV "fmt " chunk's data starts at byte 20: format (2 bytes),
    // channels (2), sample rate (4).
    QTest::newRow("WAV with no channels")
            << "wav-id3.wav" << 22 << QByteArray::fromHex("0000") << -1 << std::optional<qint64>();
    // A sample rate of 0 also leaves no audio properties, like the case with no channels.
    QTest::newRow("WAV with a sample rate of 0")
            << "wav-id3.wav" << 24 << QByteArray::fromHex("00000000") << -1
            << std::optional<qint64>();
}

void TestTagLibMediaScanner::damagedStreamHeaders()
{
    QFETCH(QString, fixture);
    QFETCH(int, offset);
    QFETCH(QByteArray, patch);
    QFETCH(int, length);
    QFETCH(std::optional<qint64>, stated);

    QByteArray bytes = AudioFixtures::bytes(fixture);
    // The patch must lie inside the fixture; replace past the end would grow the file.
    QVERIFY(offset + patch.size() <= bytes.size());
    bytes.replace(offset, patch.size(), patch);
    // A file is logged once while the program runs: each row has its own.
    const QString path = folder_->filePath(QStringLiteral("%1.%2").arg(
            QLatin1String(QTest::currentDataTag()), QFileInfo(fixture).suffix()));
    QVERIFY(VelloraTest::writeFile(path, bytes));

    // The expected warning names the stated length and what is kept instead: the length the file's
    // size gives at the derived bit rate, or "unknown" when that is 0. The Xing row, for example,
    // states 438261 s and is taken as 1 s.
    const QString logged = QStringLiteral("%1 states a length of %2 s, which its size cannot hold; "
                                          "its length is taken as %3.")
                                   .arg(path)
                                   .arg(stated.value_or(0))
                                   .arg(length > 0 ? QStringLiteral("%1 s").arg(length)
                                                   : QStringLiteral("unknown"));
    // Rows without a stated length expect no line; failOnWarning below fails the test on any
    // warning naming the path.
    if (stated)
        QTest::ignoreMessage(QtWarningMsg, logged.toUtf8().constData());
    // Once per file: a second reading of it logs nothing.
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(path)));
    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);
    // A second identification of the same path must store the same length; failOnWarning makes
    // sure that it stays silent.
    QCOMPARE(identifyWith(scanner_, database_->database(), path).length, item.length);
    QVERIFY(item.identification.result);
    // A negative length means the damaged header left the properties unusable: no audio record, no
    // type, length 0.
    if (length < 0) {
        QVERIFY(!item.identification.audioPropertiesRead);
        QVERIFY(!item.hasAudioInfo);
        QCOMPARE(item.type, int(Media::TypeUnidentified));
        QCOMPARE(item.length, 0);
    } else {
        QVERIFY(item.identification.audioPropertiesRead);
        QCOMPARE(item.type, int(Media::TypeAudio));
        QCOMPARE(item.length, length);
        QVERIFY(item.sampleRate > 0);
        QVERIFY(item.channels > 0);
    }
}

// For each fixture, which picture getCoverArtFromFile returns and whether loadCoverArtFromFile
// decodes it. An empty first covr entry still gives a device, with no bytes, yet does not decode.
// ASF and APE pictures are not read at all.
void TestTagLibMediaScanner::embeddedCoverArt_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("decodes");

    QTest::newRow("MP3: the first APIC frame, a back cover") << "mp3-id3v2.mp3"
                                                             << "back" << true;
    QTest::newRow("MP3 with ID3v1 only") << "mp3-id3v1.mp3"
                                         << "none" << false;
    QTest::newRow("MP3 with an empty tag") << "mp3-empty-tag.mp3"
                                           << "none" << false;
    QTest::newRow("Vorbis COVERART") << "vorbis.ogg"
                                     << "front" << true;
    QTest::newRow("Vorbis METADATA_BLOCK_PICTURE") << "vorbis-block-picture.ogg"
                                                   << "front" << true;
    QTest::newRow("Opus COVERART") << "opus.opus"
                                   << "front" << true;
    QTest::newRow("FLAC picture block") << "flac-picture.flac"
                                        << "front" << true;
    QTest::newRow("FLAC: ID3v2 picture before the picture block") << "flac-id3v2-picture.flac"
                                                                  << "back" << true;
    QTest::newRow("FLAC in Ogg COVERART") << "ogg-flac.oga"
                                          << "back" << true;
    QTest::newRow("MP4: first covr entry") << "aac.m4a"
                                           << "front" << true;
    QTest::newRow("MP4: empty first covr entry") << "aac-empty-cover.m4a"
                                                 << "empty" << false;
    QTest::newRow("ASF pictures are not read") << "wma.wma"
                                               << "none" << false;
    QTest::newRow("WAV") << "wav-id3.wav"
                         << "none" << false;
    QTest::newRow("AIFF") << "aiff-id3.aiff"
                          << "none" << false;
    QTest::newRow("APE pictures are not read") << "wavpack.wv"
                                               << "none" << false;
    QTest::newRow("Musepack") << "musepack.mpc"
                              << "none" << false;
    QTest::newRow("text named mp3") << "not-audio.mp3"
                                    << "none" << false;
}

// The caller owns the returned device. It must be a read-only QBuffer at position 0, holding the
// picture's bytes unchanged.
void TestTagLibMediaScanner::embeddedCoverArt()
{
    QFETCH(QString, fixture);
    QFETCH(QString, picture);
    QFETCH(bool, decodes);

    const QString path = AudioFixtures::path(fixture);
    std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
    if (picture == QLatin1String("none")) {
        QVERIFY(!device);
    } else {
        QVERIFY(device);
        QVERIFY(qobject_cast<QBuffer *>(device.get()));
        QVERIFY(device->isReadable());
        QVERIFY(!device->isWritable());
        QCOMPARE(device->pos(), qint64(0));
        QCOMPARE(device->readAll(), pictureBytes(picture));
    }

    QImage image;
    QCOMPARE(scanner_.loadCoverArtFromFile(path, image), decodes);
    if (decodes)
        QCOMPARE(image.size(), pictureSize(picture));
}

// The lookup picks a kind of tag by what the suffix contains: "xmp3" finds the APIC frame here,
// though the codec label ignores that suffix. ".mpeg" and ".fla" match nothing, and a FLAC file
// named .mp3 gives no picture.
void TestTagLibMediaScanner::coverArtTypeFollowsWhatTheSuffixContains_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture");

    QTest::newRow("MP3 in capitals") << "mp3-id3v2.mp3"
                                     << "x.MP3"
                                     << "back";
    QTest::newRow("mp3x") << "mp3-id3v2.mp3"
                          << "x.mp3x"
                          << "back";
    QTest::newRow("xmp3 contains mp3") << "mp3-id3v2.mp3"
                                       << "x.xmp3"
                                       << "back";
    QTest::newRow("FLAC in Ogg named ogg") << "ogg-flac.oga"
                                           << "x.ogg"
                                           << "back";
    QTest::newRow("Vorbis named oga") << "vorbis.ogg"
                                      << "x.oga"
                                      << "front";
    QTest::newRow("Opus named ogg") << "opus.opus"
                                    << "x.ogg"
                                    << "front";
    QTest::newRow("m4b") << "aac.m4a"
                         << "x.m4b"
                         << "front";
    QTest::newRow("mp4v") << "aac.m4a"
                          << "x.mp4v"
                          << "front";
    QTest::newRow("unknown suffix") << "mp3-id3v2.mp3"
                                    << "x.mpeg"
                                    << "none";
    QTest::newRow("FLAC named fla") << "flac-picture.flac"
                                    << "x.fla"
                                    << "none";
    QTest::newRow("FLAC picture read as MP3") << "flac-picture.flac"
                                              << "x.mp3"
                                              << "none";
}

// The raw device and the decoded image must both match the expected picture, or both be absent.
void TestTagLibMediaScanner::coverArtTypeFollowsWhatTheSuffixContains()
{
    QFETCH(QString, fixture);
    QFETCH(QString, name);
    QFETCH(QString, picture);

    const QString path = copy(fixture, name);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
    QImage image;
    const bool loaded = scanner_.loadCoverArtFromFile(path, image);
    if (picture == QLatin1String("none")) {
        QVERIFY(!device);
        QVERIFY(!loaded);
    } else {
        QVERIFY(device);
        QCOMPARE(device->readAll(), pictureBytes(picture));
        QVERIFY(loaded);
        QCOMPARE(image.size(), pictureSize(picture));
    }
}

// MediaIdentifier hands cover requests on to the registered scanner and returns the device as a
// QSharedPointer. A file with no cover gives null and leaves the image null.
void TestTagLibMediaScanner::coverArtThroughTheRegistry()
{
    MediaIdentifier *registry = MediaIdentifier::instance();
    const QString path = AudioFixtures::path(QStringLiteral("aac.m4a"));

    QSharedPointer<QIODevice> device = registry->getCoverArtFromFile(path);
    QVERIFY(device);
    QCOMPARE(device->readAll(), pictureBytes(QStringLiteral("front")));
    QImage image;
    QVERIFY(registry->loadCoverArtFromFile(path, image));
    QCOMPARE(image.size(), QSize(40, 30));

    const QString noCover = AudioFixtures::path(QStringLiteral("wavpack.wv"));
    QVERIFY(!registry->getCoverArtFromFile(noCover));
    QImage none;
    QVERIFY(!registry->loadCoverArtFromFile(noCover, none));
    QVERIFY(none.isNull());
}

// A frame with a JPEG MIME type but text as its data. Its bytes are still handed out, loading
// fails, and the trace shows one decode failure and no success line.
void TestTagLibMediaScanner::undecodablePictureStillGivesItsBytes()
{
    const QString path = copy(QStringLiteral("mp3-empty-tag.mp3"), QStringLiteral("odd.mp3"));
    QVERIFY(!path.isEmpty());
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid());
        auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType("image/jpeg");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(TagLib::ByteVector("this is no picture"));
        file.ID3v2Tag(true)->addFrame(frame);
        QVERIFY(file.save());
    }

    setDebugOutputCallback(collectTraceLine);
    setDebugTraceEnabled(true);
    std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
    QVERIFY(device);
    QCOMPARE(device->readAll(), QByteArray("this is no picture"));
    QImage image;
    QVERIFY(!scanner_.loadCoverArtFromFile(path, image));
    QVERIFY(traceLines.filter(QStringLiteral("Could not decode image.")).size() == 1);
    QVERIFY(traceLines.filter(QStringLiteral("Read image successfully.")).isEmpty());
}

void TestTagLibMediaScanner::emptyPictureIsNoCover()
{
    const QString path = copy(QStringLiteral("mp3-empty-tag.mp3"), QStringLiteral("empty.mp3"));
    QVERIFY(!path.isEmpty());
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid());
        // An APIC frame with a MIME type but no picture bytes, added ahead of a valid JPEG.
        auto *empty = new TagLib::ID3v2::AttachedPictureFrame;
        empty->setMimeType("image/png");
        file.ID3v2Tag(true)->addFrame(empty);
        auto *front = new TagLib::ID3v2::AttachedPictureFrame;
        const QByteArray jpeg = pictureBytes(QStringLiteral("front"));
        front->setPicture(TagLib::ByteVector(jpeg.constData(), uint(jpeg.size())));
        file.ID3v2Tag(true)->addFrame(front);
        QVERIFY(file.save());
    }

    // Only the first picture counts, and it is empty.
    std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
    QVERIFY(!device);
    QImage image;
    QVERIFY(!scanner_.loadCoverArtFromFile(path, image));
}

void TestTagLibMediaScanner::missingFileGivesNothing()
{
    const QString path = folder_->filePath(QStringLiteral("gone.mp3"));
    std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
    QVERIFY(!device);
    QImage image;
    QVERIFY(!scanner_.loadCoverArtFromFile(path, image));
    QVERIFY(image.isNull());
}

// A named pipe and a folder, each named like an audio file.
void TestTagLibMediaScanner::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pipe");

    QTest::newRow("named pipe") << "pipe.mp3" << true;
    QTest::newRow("folder") << "folder.flac" << false;
}

void TestTagLibMediaScanner::onlyRegularFilesAreRead()
{
    QFETCH(QString, name);
    QFETCH(bool, pipe);

    // Opening a named pipe for reading waits for a writer; nothing ever
    // writes into this one, so a scanner that opened it would never return.
    const QString path = folder_->filePath(name);
    if (pipe)
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));

    // Neither is read: the result is true but nothing is read, no cover is given, and the registry
    // refuses the path.
    const IdentifiedItem item = identifyWith(scanner_, database_->database(), path);
    QVERIFY(item.identification.result);
    QVERIFY(!item.identification.tagsRead);
    QVERIFY(!item.identification.audioPropertiesRead);
    QVERIFY(item.metadata.isEmpty());
    std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
    QVERIFY(!device);
    QImage image;
    QVERIFY(!scanner_.loadCoverArtFromFile(path, image));

    Media media(database_->database());
    QVERIFY(!MediaIdentifier::instance()->identify(&media, path));
}

void TestTagLibMediaScanner::filesAreOnlyEverOpenedForReading_data()
{
    QTest::addColumn<QString>("fixture");
    for (const QString &fixture : AudioFixtures::audioFiles())
        QTest::newRow(fixture.toUtf8().constData()) << fixture;
}

// The copy sits in a folder of its own, so the watch sees only this file.
void TestTagLibMediaScanner::filesAreOnlyEverOpenedForReading()
{
    QFETCH(QString, fixture);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = AudioFixtures::copyAs(fixture, folder.path(), fixture);
    QVERIFY(!path.isEmpty());
    const QByteArray before = VelloraTest::readFile(path);

    // inotify tells a file that was opened for writing from one that was not
    // when it is closed, whatever the process's permissions.
    FolderWatch watch(folder.path());
    QVERIFY(watch.isValid());
    // Identify, get cover and load cover: each of the scanner's ways of reading a file.
    identifyWith(scanner_, database_->database(), path);
    // The caller owns the returned device, and delete does nothing when it is null.
    delete scanner_.getCoverArtFromFile(path);
    QImage image;
    scanner_.loadCoverArtFromFile(path, image);
    watch.collect();

    QVERIFY(watch.count(IN_OPEN) >= 1);
    // Every open must be matched by a close without writing. An open for writing would show as
    // IN_CLOSE_WRITE, and the bytes must also be unchanged.
    QCOMPARE(watch.count(IN_CLOSE_NOWRITE), watch.count(IN_OPEN));
    QCOMPARE(watch.count(IN_CLOSE_WRITE), 0);
    QCOMPARE(watch.count(IN_MODIFY), 0);
    QCOMPARE(watch.count(IN_ATTRIB), 0);
    QCOMPARE(VelloraTest::readFile(path), before);
}

// Baseline identifications run one at a time first. Then each fixture is identified six times on
// up to eight threads, and every result must equal its baseline.
void TestTagLibMediaScanner::identificationsRunInParallel()
{
    const QStringList fixtures = AudioFixtures::audioFiles();
    QHash<QString, IdentifiedItem> expected;
    for (const QString &fixture : fixtures)
        expected.insert(
                fixture,
                identifyWith(scanner_, database_->database(), AudioFixtures::path(fixture)));

    // One scanner, many threads, all on one database: every item must get its
    // own file's values, and cover requests run alongside.
    const int rounds = 6;
    QList<QString> jobs;
    for (int round = 0; round < rounds; ++round)
        jobs.append(fixtures);
    // Sized in advance so each job writes only its own index; the lists are not resized while
    // threads run.
    QList<IdentifiedItem> results(jobs.size());
    QList<QByteArray> covers(jobs.size());

    QThreadPool pool;
    pool.setMaxThreadCount(8);
    MediaDatabase *database = database_->database();
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        // The reference captures stay valid because waitForDone below blocks until every job has
        // finished.
        pool.start([this, database, &jobs, &results, &covers, i] {
            const QString path = AudioFixtures::path(jobs.at(i));
            results[i] = identifyWith(scanner_, database, path);
            std::unique_ptr<QIODevice> device(scanner_.getCoverArtFromFile(path));
            covers[i] = device ? device->readAll() : QByteArray("none");
        });
    }
    // Two minutes for all the jobs; a hang fails here instead of blocking the run.
    QVERIFY(pool.waitForDone(120000));

    // The covers read in the threads are compared with a fresh read on this thread.
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        QVERIFY2(results.at(i) == expected.value(jobs.at(i)), qPrintable(jobs.at(i)));
        std::unique_ptr<QIODevice> device(
                scanner_.getCoverArtFromFile(AudioFixtures::path(jobs.at(i))));
        QCOMPARE(covers.at(i), device ? device->readAll() : QByteArray("none"));
    }
}

// With the callback set but tracing off, nothing may be emitted. With tracing on, identification
// names the file once, and each cover path reports what it found.
void TestTagLibMediaScanner::traceLinesTellWhatWasFound()
{
    setDebugOutputCallback(collectTraceLine);

    // Nothing while tracing is off.
    const QString mp3 = AudioFixtures::path(QStringLiteral("mp3-id3v2.mp3"));
    QImage image;
    QVERIFY(scanner_.loadCoverArtFromFile(mp3, image));
    identifyWith(scanner_, database_->database(), mp3);
    QVERIFY(traceLines.isEmpty());

    setDebugTraceEnabled(true);
    identifyWith(scanner_, database_->database(), mp3);
    QCOMPARE(traceLines.filter(QStringLiteral("Identifying file: ") + mp3).size(), 1);

    // Cleared between steps so each count covers only the call that follows.
    traceLines.clear();
    QVERIFY(scanner_.loadCoverArtFromFile(mp3, image));
    QVERIFY(!traceLines.filter(QStringLiteral("filename: ") + mp3).isEmpty());
    QCOMPARE(traceLines.filter(QStringLiteral("ID3v2 header contains APIC frame.")).size(), 1);
    QCOMPARE(traceLines.filter(QStringLiteral("Read image successfully.")).size(), 1);

    traceLines.clear();
    delete scanner_.getCoverArtFromFile(AudioFixtures::path(QStringLiteral("aac.m4a")));
    QCOMPARE(traceLines.filter(QStringLiteral("M4A file contains iTunes covr atom.")).size(), 1);

    traceLines.clear();
    delete scanner_.getCoverArtFromFile(AudioFixtures::path(QStringLiteral("vorbis.ogg")));
    QCOMPARE(traceLines.filter(QStringLiteral("xiphComment contains a picture.")).size(), 1);
}

VELLORA_TEST_MAIN(TestTagLibMediaScanner)
#include "tst_taglibmediascanner.moc"
