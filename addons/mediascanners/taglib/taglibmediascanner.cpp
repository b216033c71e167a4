#include "taglibmediascanner.h"

#include "debugtrace.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediafunctions.h"
#include "mediaidentifier.h"
#include "medialength.h"
#include "mediametadata.h"
#include "mediatagtext.h"
#include "settingsgroup.h"
#include "singletoncreators.h"
#include "taglibhelpers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QtNumeric>
#include <QSettings>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

REGISTER_SINGLETON(TagLibMediaScannerAddOn)

namespace {

// The codec label follows the file name's suffix, not the contents: the first
// row whose text the lower-cased suffix begins with.
const struct
{
    const char *suffixStart;
    const char *label;
} codecLabels[] = {
    { "ogg", "Vorbis" },
    { "opus", "Opus" },
    { "mp3", "MP3" },
    { "fla", "FLAC" },
    { "oga", "FLAC" },
    { "mpc", "Musepack" },
    { "ape", "APE" },
    { "aac", "AAC" },
    { "mp4", "MP4" },
    { "m4", "MP4" },
    { "wma", "Windows Media Audio" },
    { "asf", "Windows Media Audio" },
    { "wv", "WavPack" },
    { "wav", "WAVE" },
};

QString lowerCaseSuffix(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

QString codecLabel(const QString &path)
{
    const QString suffix = lowerCaseSuffix(path);
    for (const auto &row : codecLabels) {
        if (suffix.startsWith(QLatin1String(row.suffixStart)))
            return QLatin1String(row.label);
    }
    return QStringLiteral("");
}

int saturatedProduct(int value, int factor)
{
    // A damaged header can claim any bit rate; the stored value is an int.
    const qint64 product = qint64(value) * factor;
    return int(qBound(qint64(INT_MIN), product, qint64(INT_MAX)));
}

// TagLib hands out a file for any name whose suffix it knows, also when it
// found no audio stream in it (a text file named .mp3 gives empty tags and
// audio properties of all zeros). Such a file is no media file.
bool holdsAudio(const TagLib::AudioProperties *audio)
{
    return !audio || audio->lengthInMilliseconds() != 0 || audio->bitrate() != 0
            || audio->sampleRate() != 0 || audio->channels() != 0;
}

// Without a sample rate or a channel count TagLib read no stream header it
// could trust, and nothing else it reports about the stream can be trusted.
bool hasKnownAudioProperties(const TagLib::AudioProperties *audio)
{
    return audio->sampleRate() > 0 && audio->channels() > 0;
}

// The tag of a WAV file: its ID3v2 tag when it has one, else its RIFF INFO
// list, which many WAV writers use instead. TagLib's generic tag of a WAV is
// the ID3v2 tag alone, so the INFO values would go unread. Null for other
// files and for a WAV file with neither.
TagLib::Tag *waveTag(TagLib::File *file)
{
    auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file);
    if (!wav)
        return nullptr;
    if (wav->hasID3v2Tag())
        return wav->ID3v2Tag();
    if (wav->hasInfoTag())
        return wav->InfoTag();
    return nullptr;
}

// Only regular files are handed to TagLib: opening a named pipe would block
// the scan until some other process writes into it, which may be never.
bool isRegularFile(const QString &path)
{
    return localFileStatus(path).isFile;
}

// Reading a file with TagLib may throw (exhausted memory, mostly); the
// exception stops at the file and the file counts as unread.
template<typename Result, typename Read>
Result guardedRead(const QString &path, Result failed, Read read)
{
    try {
        return read();
    } catch (const std::exception &error) {
        qDebug("Could not read tags from file %s, probably because of out-of-memory condition "
               "(%s).",
               path.toUtf8().constData(), error.what());
        return failed;
    }
}

// A file opened read-only for TagLib that hands out no more bytes once its
// time is up: TagLib then sees the end of the file, and its search for a
// frame through gigabytes ends there.
//
// It reads at a position of its own with pread() and takes the file's length
// once, when it opens the file. TagLib's own file stream asks the C library
// for the length before every block it reads (a seek to the end and one
// back, each a system call that also drops the library's buffer), which
// cost the scan more than a third of its time in TagLib. The bytes handed
// out are those TagLib's stream gives: at most what the file holds from the
// position on, nothing past its end. A file that grows while it is read is
// read as long as it was; its new time makes the next scan read it again.
class BudgetedFileStream : public TagLib::IOStream
{
public:
    BudgetedFileStream(const char *fileName, int budgetMs)
        : name_(fileName), deadline_(budgetMs), fd_(::open(fileName, O_RDONLY | O_CLOEXEC))
    {
        struct stat status;
        if (fd_ >= 0 && ::fstat(fd_, &status) == 0)
            length_ = long(status.st_size);
    }

    ~BudgetedFileStream() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Q_DISABLE_COPY(BudgetedFileStream)

    TagLib::FileName name() const override { return name_.constData(); }

    TagLib::ByteVector readBlock(unsigned long length) override
    {
        if (fd_ < 0 || length == 0)
            return TagLib::ByteVector();
        if (deadline_.hasExpired()) {
            expired_ = true;
            return TagLib::ByteVector();
        }
        if (position_ >= length_)
            return TagLib::ByteVector();
        const unsigned long left = static_cast<unsigned long>(length_ - position_);
        TagLib::ByteVector block(static_cast<unsigned int>(std::min(length, left)), '\0');
        size_t read = 0;
        while (read < block.size()) {
            const ssize_t count = ::pread(fd_, block.data() + read, block.size() - read,
                                          off_t(position_) + off_t(read));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            read += size_t(count);
        }
        block.resize(static_cast<unsigned int>(read));
        position_ += long(read);
        return block;
    }

    // Never written: the scanner only reads.
    void writeBlock(const TagLib::ByteVector &) override { }
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override { }
    void removeBlock(unsigned long, unsigned long) override { }
    void truncate(long) override { }
    bool readOnly() const override { return true; }

    bool isOpen() const override { return fd_ >= 0; }

    // As fseek(): a position before the start is refused and the position
    // stays; one past the end is taken, and reads there give nothing.
    void seek(long offset, Position from) override
    {
        if (fd_ < 0)
            return;
        const long base = from == Beginning ? 0 : from == Current ? position_ : length_;
        long target = 0;
        if (!qAddOverflow(base, offset, &target) && target >= 0)
            position_ = target;
    }

    long tell() const override { return position_; }
    long length() override { return length_; }

    bool expired() const { return expired_; }

private:
    const QByteArray name_;
    QDeadlineTimer deadline_;
    const int fd_;
    long length_ = 0;
    long position_ = 0;
    bool expired_ = false;
};

// A TagLib file of type T on a stream opened read-only. TagLib's file-name
// constructors open a file for writing whenever they can; a scanner must
// never do that.
template<typename T>
class ReadOnlyFile
{
public:
    template<typename... Extra>
    explicit ReadOnlyFile(const QByteArray &fileName, Extra... extra)
        : stream_(fileName.constData(), true),
          file_(&stream_, extra..., true, TagLib::AudioProperties::Average)
    {
    }

    // The file when TagLib found it valid, else null.
    T *valid() { return stream_.isOpen() && file_.isValid() ? &file_ : nullptr; }

private:
    Q_DISABLE_COPY(ReadOnlyFile)

    TagLib::FileStream stream_;
    T file_;
};

// Where a cover may be found, by what the lower-cased suffix contains.
enum class CoverSource { None, MPEG, Ogg, FLAC, MP4 };

CoverSource coverSourceOf(const QString &path)
{
    const QString suffix = lowerCaseSuffix(path);
    const auto containsAny = [&suffix](std::initializer_list<const char *> texts) {
        for (const char *text : texts) {
            if (suffix.contains(QLatin1String(text)))
                return true;
        }
        return false;
    };
    if (containsAny({ "mp3" }))
        return CoverSource::MPEG;
    if (containsAny({ "ogg", "opus", "oga" }))
        return CoverSource::Ogg;
    if (containsAny({ "flac" }))
        return CoverSource::FLAC;
    if (containsAny({ "m4a", "aac", "m4b", "m4p", "mp4", "m4v", "mp4v" }))
        return CoverSource::MP4;
    return CoverSource::None;
}

// The two cover forms look in the same places in the same order; a reader
// answers true when it found what it wants, which ends the search.
class CoverReader
{
public:
    virtual ~CoverReader() = default;
    virtual bool fromID3v2(TagLib::ID3v2::Tag *tag) = 0;
    virtual bool fromFLACPictures(TagLib::FLAC::File *file) = 0;
    virtual bool fromXiphComment(TagLib::Ogg::XiphComment *comment) = 0;
    virtual bool fromMP4(TagLib::MP4::Tag *tag) = 0;
};

class CoverDeviceReader : public CoverReader
{
public:
    bool fromID3v2(TagLib::ID3v2::Tag *tag) override
    {
        return take(TagLibHelpers::getCoverArtFromID3v2(tag));
    }
    bool fromFLACPictures(TagLib::FLAC::File *file) override
    {
        return take(TagLibHelpers::getCoverArtFromFLAC(file));
    }
    bool fromXiphComment(TagLib::Ogg::XiphComment *comment) override
    {
        return take(TagLibHelpers::getCoverArtFromXiphComment(comment));
    }
    bool fromMP4(TagLib::MP4::Tag *tag) override
    {
        return take(TagLibHelpers::getCoverArtFromMP4(tag));
    }

    QIODevice *device = nullptr;

private:
    bool take(QIODevice *found)
    {
        device = found;
        return device != nullptr;
    }
};

class CoverImageReader : public CoverReader
{
public:
    explicit CoverImageReader(QImage &image) : image_(image) { }

    bool fromID3v2(TagLib::ID3v2::Tag *tag) override
    {
        return TagLibHelpers::loadCoverArtFromID3v2(tag, image_);
    }
    bool fromFLACPictures(TagLib::FLAC::File *file) override
    {
        return TagLibHelpers::loadCoverArtFromFLAC(file, image_);
    }
    bool fromXiphComment(TagLib::Ogg::XiphComment *comment) override
    {
        return TagLibHelpers::loadCoverArtFromXiphComment(comment, image_);
    }
    bool fromMP4(TagLib::MP4::Tag *tag) override
    {
        return TagLibHelpers::loadCoverArtFromMP4(tag, image_);
    }

private:
    QImage &image_;
};

bool readEmbeddedCover(const QString &path, CoverReader &reader)
{
    if (!isRegularFile(path))
        return false;
    const QByteArray fileName = QFile::encodeName(path);
    switch (coverSourceOf(path)) {
    case CoverSource::MPEG: {
        ReadOnlyFile<TagLib::MPEG::File> file(fileName, TagLib::ID3v2::FrameFactory::instance());
        TagLib::MPEG::File *mpeg = file.valid();
        return mpeg && reader.fromID3v2(mpeg->ID3v2Tag(false));
    }
    case CoverSource::Ogg: {
        {
            ReadOnlyFile<TagLib::Ogg::Vorbis::File> file(fileName);
            TagLib::Ogg::Vorbis::File *vorbis = file.valid();
            if (vorbis && reader.fromXiphComment(vorbis->tag()))
                return true;
        }
        {
            ReadOnlyFile<TagLib::Ogg::FLAC::File> file(fileName);
            TagLib::Ogg::FLAC::File *flac = file.valid();
            if (flac && reader.fromXiphComment(flac->tag()))
                return true;
        }
        // "opus" is among the Ogg suffixes, so an Opus file is looked at too.
        ReadOnlyFile<TagLib::Ogg::Opus::File> file(fileName);
        TagLib::Ogg::Opus::File *opus = file.valid();
        return opus && reader.fromXiphComment(opus->tag());
    }
    case CoverSource::FLAC: {
        ReadOnlyFile<TagLib::FLAC::File> file(fileName, TagLib::ID3v2::FrameFactory::instance());
        TagLib::FLAC::File *flac = file.valid();
        // The image form looks at the picture blocks as well, so that both
        // forms agree on whether a file has a cover and which one.
        return flac
                && (reader.fromID3v2(flac->ID3v2Tag(false)) || reader.fromFLACPictures(flac)
                    || reader.fromXiphComment(flac->xiphComment(false)));
    }
    case CoverSource::MP4: {
        ReadOnlyFile<TagLib::MP4::File> file(fileName);
        TagLib::MP4::File *mp4 = file.valid();
        return mp4 && reader.fromMP4(mp4->tag());
    }
    case CoverSource::None:
        break;
    }
    return false;
}

} // namespace

QString TagLibMediaScanner::name() const
{
    return QStringLiteral("TagLib");
}

QString TagLibMediaScanner::description() const
{
    return QStringLiteral("TagLib");
}

bool TagLibMediaScanner::identifyMedia(Media *media, const QString &path, bool *tagsRead,
                                       bool *audioPropertiesRead)
{
    if (isDebugTraceEnabled())
        debugPrint(QString::asprintf("Identifying file: %s", path.toUtf8().constData()));
    return readTagsAndProperties(media, path, tagsRead, audioPropertiesRead);
}

bool TagLibMediaScanner::canProvideCoverArt() const
{
    return true;
}

bool TagLibMediaScanner::loadCoverArtFromFile(const QString &path, QImage &image)
{
    DEBUG_SCOPE(QString::asprintf("filename: %s", path.toUtf8().constData()));
    return guardedRead(path, false, [&path, &image] {
        CoverImageReader reader(image);
        return readEmbeddedCover(path, reader);
    });
}

QIODevice *TagLibMediaScanner::getCoverArtFromFile(const QString &path)
{
    DEBUG_SCOPE(QString::asprintf("filename: %s", path.toUtf8().constData()));
    return guardedRead(path, static_cast<QIODevice *>(nullptr), [&path] {
        CoverDeviceReader reader;
        readEmbeddedCover(path, reader);
        return reader.device;
    });
}

bool TagLibMediaScanner::readTagsAndProperties(Media *media, const QString &path, bool *tagsRead,
                                               bool *audioPropertiesRead)
{
    *tagsRead = false;
    *audioPropertiesRead = false;

    return guardedRead(path, false, [&] {
        // An empty file holds no audio, whatever its suffix makes TagLib say.
        if (!isRegularFile(path) || QFileInfo(path).size() == 0)
            return true;
        const QByteArray fileName = QFile::encodeName(path);
        // Declared before the reference, which reads from it until its end.
        const int budgetMs = timeBudgetMs_;
        BudgetedFileStream stream(fileName.constData(), budgetMs);
        // TagLib picks the file type by the suffix, then by the contents.
        const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
        if (stream.expired()) {
            qWarning("Reading %s took longer than %d ms; it is given up and kept as no media.",
                     path.toUtf8().constData(), budgetMs);
            return true;
        }
        if (file.isNull() || !holdsAudio(file.audioProperties()))
            return true;

        // The values are gathered first and go into the item's records
        // under one hold of their lock (none for the items a scan reads
        // ahead, which keep their records apart). What was read before a
        // failure is stored all the same.
        MediaDatabase *database = media->database();
        Values values;
        const auto storeValues = [media, &values, &path] {
            capTexts(&values, path);
            QMutexLocker locker(media->recordMutex());
            for (const auto &value : std::as_const(values))
                media->addMetadata(QLatin1String(value.first), value.second);
            values.clear();
        };
        TagLib::Tag *tag = waveTag(file.file());
        if (!tag)
            tag = file.tag();
        if (tag) {
            try {
                // Album artist and disc come from the ID3v2 frames; an INFO
                // list has neither.
                const TagLib::PropertyMap properties = file.file()->properties();
                addValue(&values, "DISC",
                         QString::number(TagLibHelpers::getDiscNumber(properties)));
                addValue(&values, "TRACK", QString::number(tag->track()));
                addValue(&values, "TITLE", tag->title());
                addValue(&values, "ALBUM", tag->album());
                addValue(&values, "ARTIST", tag->artist());
                addValue(&values, "ALBUMARTIST", TagLibHelpers::getAlbumArtist(properties));
                addValue(&values, "GENRE", tag->genre());
                addValue(&values, "COMMENT", tag->comment());
                addValue(&values, "GROUPING", TagLibHelpers::getGrouping(tag));
                addValue(&values, "DATE", QString::number(tag->year()));
            } catch (...) {
                storeValues();
                throw;
            }
            storeValues();
            *tagsRead = true;
        }

        const TagLib::AudioProperties *audio = file.audioProperties();
        if (audio && hasKnownAudioProperties(audio)) {
            // A damaged header states a length beyond what the file holds.
            const int length =
                    plausibleLength(audio->lengthInSeconds(), audio->bitrate(), stream.length());
            if (length != audio->lengthInSeconds())
                reportImplausibleLength(path, audio->lengthInSeconds(), length);
            const QString codec = codecLabel(path);
            const int bitrate = saturatedProduct(audio->bitrate(), 1000);
            const int sampleRate = audio->sampleRate();
            const int channels = audio->channels();
            QMutexLocker locker(media->recordMutex());
            media->setType(Media::TypeAudio);
            media->setLength(length);
            media->updatePlayTimeString();
            if (database) {
                MediaAudioInfo *info = media->audioInfo(true);
                info->codec = codec;
                info->bitrate = bitrate;
                info->sampleRate = sampleRate;
                info->channels = channels;
            }
            *audioPropertiesRead = true;
        }
        return true;
    });
}

void TagLibMediaScanner::setTimeBudgetMs(int milliseconds)
{
    timeBudgetMs_ = milliseconds > 0 ? milliseconds : DefaultTimeBudgetMs;
}

void TagLibMediaScanner::capTexts(Values *values, const QString &path)
{
    QStringList cut;
    for (auto &value : *values) {
        const QString key = QLatin1String(value.first);
        if (MediaTagText::cap(&value.second, MediaTagText::limitFor(key)))
            cut.append(key);
    }
    if (!cut.isEmpty())
        qWarning("Tags of %s are longer than any tag needs; cut to their first characters: %s",
                 path.toUtf8().constData(), cut.join(QStringLiteral(", ")).toUtf8().constData());
}

void TagLibMediaScanner::addValue(Values *values, const char *key, const QString &value)
{
    if (!value.isNull())
        values->append({ key, value });
}

void TagLibMediaScanner::addValue(Values *values, const char *key, const TagLib::String &value)
{
    if (!value.isEmpty())
        values->append({ key, QString::fromStdString(value.to8Bit(true)) });
}

TagLibMediaScannerAddOn::TagLibMediaScannerAddOn()
{
    qDebug("Registering TagLibMediaScannerAddOn");
}

void TagLibMediaScannerAddOn::init()
{
    bool ok = false;
    const int budgetMs = SettingsGroup::settings()
                                 ->value(TagLibMediaScanner::timeBudgetKey(),
                                         TagLibMediaScanner::DefaultTimeBudgetMs)
                                 .toInt(&ok);
    scanner_.setTimeBudgetMs(ok ? budgetMs : 0);
    MediaIdentifier::instance()->registerIdentifier(&scanner_);
}
