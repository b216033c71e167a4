/*
 * Implements the TagLibHelpers functions on top of a few private helpers. The text readers take
 * the first value of a property or of a format-specific field and convert TagLib strings through
 * UTF-8, while the disc readers parse decimal digits byte by byte with an overflow guard. Each
 * cover kind has one finder that returns the stored picture bytes or nothing. The get... form
 * wraps those bytes in a read-only QBuffer and the load... form decodes them into a QImage, so
 * both forms pick the same picture. No state is kept between calls.
 */
#include "taglibhelpers.h"

#include "debugtrace.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <climits>
#include <optional>

namespace {

// Xiph and APE name the grouping field the same way; the next three constants are the ID3v2 frame,
// MP4 item and ASF attribute that hold that value.
const char groupingKey[] = "GROUPING";
const char id3v2GroupingFrame[] = "TIT1";
const char mp4GroupingItem[] = "grup";
const char asfGroupingAttribute[] = "WM/ContentGroupDescription";

QString toQString(const TagLib::String &text)
{
    // to8Bit(true) yields UTF-8 and fromStdString decodes UTF-8, so non-Latin text survives the
    // conversion.
    return QString::fromStdString(text.to8Bit(true));
}

TagLib::String toTagLibString(const QString &text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QByteArray toByteArray(const TagLib::ByteVector &bytes)
{
    // QByteArray copies the bytes, so the result stays valid after the TagLib vector is gone.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// The first value of a property, or nothing.
std::optional<TagLib::String> firstValue(const TagLib::PropertyMap &properties, const char *key)
{
    const auto found = properties.find(key);
    // A missing key and a key with an empty value list are treated alike, so callers never touch
    // an empty list.
    if (found == properties.end() || found->second.isEmpty())
        return std::nullopt;
    return found->second.front();
}

// Adds up the decimal digits of bytes from position *at on, leaving *at on the
// first byte that is not a digit. A number that does not fit an int counts as
// no number: tags are outside input, and a run of digits must not overflow.
int readDigits(const QByteArray &bytes, qsizetype *at)
{
    int number = 0;
    bool tooLarge = false;
    for (; *at < bytes.size(); ++*at) {
        const char byte = bytes.at(*at);
        if (byte < '0' || byte > '9')
            break;
        const int digit = byte - '0';
        // The check comes before multiplying, e.g. number 214748364 with digit 8: (INT_MAX - 8) /
        // 10 is 214748363, so the number is flagged too large. Later digits are still consumed, so
        // *at ends past the whole run.
        if (number > (INT_MAX - digit) / 10)
            tooLarge = true;
        else
            number = number * 10 + digit;
    }
    // A run with no digits also yields 0 and leaves *at where it was.
    return tooLarge ? 0 : number;
}

QByteArray latin1BytesOf(const TagLib::String &text)
{
    // The value goes through UTF-8 and is then read byte by byte; only the
    // ASCII digits matter.
    return QByteArray::fromStdString(text.to8Bit(true));
}

QIODevice *newReadOnlyBuffer(const QByteArray &bytes)
{
    // The buffer has no parent; whoever receives it must delete it.
    QBuffer *buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

bool decodeImage(const QByteArray &bytes, QImage &image)
{
    // No format is passed, so QImage detects it from the leading bytes of the data.
    if (image.loadFromData(bytes)) {
        debugPrint(QStringLiteral("Read image successfully."));
        return true;
    }
    debugPrint(QStringLiteral("Could not decode image."));
    return false;
}

std::optional<QByteArray> pictureFromID3v2(TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return std::nullopt;
    const TagLib::ID3v2::FrameList frames = tag->frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : frames) {
        // TagLib leaves an encrypted or otherwise unreadable APIC frame as an
        // unknown frame; only a parsed picture counts.
        const auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (!picture)
            continue;
        // A parsed APIC frame with an empty picture ends the search with nothing; later frames are
        // not tried.
        if (picture->picture().isEmpty())
            return std::nullopt;
        return toByteArray(picture->picture());
    }
    return std::nullopt;
}

std::optional<QByteArray> pictureFromFLAC(TagLib::FLAC::File *file)
{
    if (!file)
        return std::nullopt;
    const TagLib::List<TagLib::FLAC::Picture *> pictures = file->pictureList();
    // Only the first picture block counts; if it is empty, later blocks are not looked at.
    if (pictures.isEmpty() || pictures.front()->data().isEmpty())
        return std::nullopt;
    return toByteArray(pictures.front()->data());
}

std::optional<QByteArray> pictureFromXiphComment(TagLib::Ogg::XiphComment *comment)
{
    if (!comment)
        return std::nullopt;

    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    const auto coverArt = fields.find("COVERART");
    if (coverArt != fields.end() && !coverArt->second.isEmpty()) {
        debugPrint(QStringLiteral("xiphComment contains COVERART."));
        // A COVERART field, once present, decides the result even when its decoded bytes are
        // empty, and the picture list is then not consulted. to8Bit(false) gives Latin-1 bytes,
        // which match the ASCII Base64 text.
        return QByteArray::fromBase64(
                QByteArray::fromStdString(coverArt->second.front().to8Bit(false)));
    }

    // TagLib takes COVERART and METADATA_BLOCK_PICTURE fields out of a
    // comment it parses from a file and keeps them as pictures instead; a
    // reader that only looked at the fields would never find a cover in an
    // Ogg file.
    const TagLib::List<TagLib::FLAC::Picture *> pictures = comment->pictureList();
    if (pictures.isEmpty() || pictures.front()->data().isEmpty())
        return std::nullopt;
    debugPrint(QStringLiteral("xiphComment contains a picture."));
    return toByteArray(pictures.front()->data());
}

std::optional<QByteArray> pictureFromMP4(TagLib::MP4::Tag *tag)
{
    if (!tag || !tag->contains("covr"))
        return std::nullopt;
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    if (covers.isEmpty())
        return std::nullopt;
    debugPrint(QStringLiteral("M4A file contains iTunes covr atom."));
    return toByteArray(covers.front().data());
}

QIODevice *deviceFor(const std::optional<QByteArray> &picture)
{
    // Nothing gives a null device; a present but empty array still gives a device.
    return picture ? newReadOnlyBuffer(*picture) : nullptr;
}

bool decodeInto(const std::optional<QByteArray> &picture, QImage &image)
{
    // Short-circuits, so the image is left untouched when no picture was found.
    return picture && decodeImage(*picture, image);
}

} // namespace

QString TagLibHelpers::getAlbumArtist(const TagLib::PropertyMap &properties)
{
    const std::optional<TagLib::String> value = firstValue(properties, "ALBUMARTIST");
    return value ? toQString(*value) : QString();
}

int TagLibHelpers::getDiscNumber(const TagLib::PropertyMap &properties)
{
    const std::optional<TagLib::String> value = firstValue(properties, "DISCNUMBER");
    if (!value)
        return 0;
    // Parsing starts at the first byte, so a value that begins with a non-digit, such as "CD2",
    // gives 0.
    qsizetype at = 0;
    return readDigits(latin1BytesOf(*value), &at);
}

int TagLibHelpers::getDiscTotal(const TagLib::PropertyMap &properties)
{
    if (const std::optional<TagLib::String> total = firstValue(properties, "DISCTOTAL")) {
        bool ok = false;
        // DISCTOTAL is parsed as a whole, so a value like "3/3" fails and gives 0. DISCNUMBER is
        // not consulted once DISCTOTAL exists.
        const int number = toQString(*total).toInt(&ok, 10);
        return ok ? number : 0;
    }

    const std::optional<TagLib::String> value = firstValue(properties, "DISCNUMBER");
    if (!value)
        return 0;
    const QByteArray bytes = latin1BytesOf(*value);
    qsizetype at = 0;
    readDigits(bytes, &at);
    // Worked example: "2/3" leaves at on '/', index 1, and the loop below reads 3. A bare "2"
    // leaves at equal to the size, which gives 0.
    if (at >= bytes.size())
        return 0;
    // ++at steps over the first non-digit, and the loop skips any further ones, as in "2 of 3",
    // until a digit starts the total.
    for (++at; at < bytes.size(); ++at) {
        if (bytes.at(at) >= '0' && bytes.at(at) <= '9')
            return readDigits(bytes, &at);
    }
    return 0;
}

QString TagLibHelpers::getGrouping(TagLib::Tag *tag)
{
    // The casts are tried in order and the first match decides which field is read.
    if (auto *id3v2 = dynamic_cast<TagLib::ID3v2::Tag *>(tag)) {
        const TagLib::ID3v2::FrameList frames = id3v2->frameList(id3v2GroupingFrame);
        return frames.isEmpty() ? QString() : toQString(frames.front()->toString());
    }
    if (auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(tag)) {
        const TagLib::Ogg::FieldListMap &fields = xiph->fieldListMap();
        const auto found = fields.find(groupingKey);
        if (found == fields.end() || found->second.isEmpty())
            return QString();
        return toQString(found->second.front());
    }
    if (auto *mp4 = dynamic_cast<TagLib::MP4::Tag *>(tag)) {
        if (!mp4->contains(mp4GroupingItem))
            return QString();
        // Several grup strings come back joined with ", ".
        return toQString(mp4->item(mp4GroupingItem).toStringList().toString(", "));
    }
    if (auto *asf = dynamic_cast<TagLib::ASF::Tag *>(tag)) {
        const TagLib::ASF::AttributeList attributes = asf->attribute(asfGroupingAttribute);
        return attributes.isEmpty() ? QString() : toQString(attributes.front().toString());
    }
    if (auto *ape = dynamic_cast<TagLib::APE::Tag *>(tag)) {
        const TagLib::APE::ItemListMap &items = ape->itemListMap();
        const auto found = items.find(groupingKey);
        if (found == items.end() || found->second.isEmpty())
            return QString();
        return toQString(found->second.toString());
    }
    return QString();
}

void TagLibHelpers::setGrouping(TagLib::Tag *tag, const QString &grouping)
{
    const TagLib::String value = toTagLibString(grouping);
    // The true argument replaces existing values instead of adding another one; a tag matching
    // none of these casts is left unchanged.
    if (auto *xiph = dynamic_cast<TagLib::Ogg::XiphComment *>(tag))
        xiph->addField(groupingKey, value, true);
    else if (auto *mp4 = dynamic_cast<TagLib::MP4::Tag *>(tag))
        mp4->setItem(mp4GroupingItem, TagLib::StringList(value));
    else if (auto *asf = dynamic_cast<TagLib::ASF::Tag *>(tag))
        asf->setAttribute(asfGroupingAttribute, value);
    else if (auto *ape = dynamic_cast<TagLib::APE::Tag *>(tag))
        ape->addValue(groupingKey, value, true);
}

void TagLibHelpers::dumpXiphComment(TagLib::Ogg::XiphComment *comment)
{
    DEBUG_SCOPE(QString());
    if (!comment)
        return;
    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        // Keys and values are converted as Latin-1 for the trace.
        const QString key = QString::fromLatin1(field->first.toCString(false));
        for (const TagLib::String &value : field->second)
            debugPrint(QStringLiteral("%1 = %2").arg(key,
                                                     QString::fromLatin1(value.toCString(false))));
    }
}

QIODevice *TagLibHelpers::getCoverArtFromID3v2(TagLib::ID3v2::Tag *tag)
{
    DEBUG_SCOPE(QString());
    return deviceFor(pictureFromID3v2(tag));
}

bool TagLibHelpers::loadCoverArtFromID3v2(TagLib::ID3v2::Tag *tag, QImage &image)
{
    DEBUG_SCOPE(QString());
    const std::optional<QByteArray> picture = pictureFromID3v2(tag);
    // Only the ID3v2 image form traces that a frame was found.
    if (picture)
        debugPrint(QStringLiteral("ID3v2 header contains APIC frame."));
    return decodeInto(picture, image);
}

QIODevice *TagLibHelpers::getCoverArtFromFLAC(TagLib::FLAC::File *file)
{
    DEBUG_SCOPE(QString());
    return deviceFor(pictureFromFLAC(file));
}

bool TagLibHelpers::loadCoverArtFromFLAC(TagLib::FLAC::File *file, QImage &image)
{
    DEBUG_SCOPE(QString());
    return decodeInto(pictureFromFLAC(file), image);
}

QIODevice *TagLibHelpers::getCoverArtFromXiphComment(TagLib::Ogg::XiphComment *comment)
{
    DEBUG_SCOPE(QString());
    return deviceFor(pictureFromXiphComment(comment));
}

bool TagLibHelpers::loadCoverArtFromXiphComment(TagLib::Ogg::XiphComment *comment, QImage &image)
{
    DEBUG_SCOPE(QString());
    return decodeInto(pictureFromXiphComment(comment), image);
}

QIODevice *TagLibHelpers::getCoverArtFromMP4(TagLib::MP4::Tag *tag)
{
    DEBUG_SCOPE(QString());
    return deviceFor(pictureFromMP4(tag));
}

bool TagLibHelpers::loadCoverArtFromMP4(TagLib::MP4::Tag *tag, QImage &image)
{
    DEBUG_SCOPE(QString());
    return decodeInto(pictureFromMP4(tag), image);
}
