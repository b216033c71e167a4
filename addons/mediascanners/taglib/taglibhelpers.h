#pragma once

#include <QString>

class QIODevice;
class QImage;

namespace TagLib {
class PropertyMap;
class Tag;
namespace FLAC {
class File;
}
namespace ID3v2 {
class Tag;
}
namespace MP4 {
class Tag;
}
namespace Ogg {
class XiphComment;
}
} // namespace TagLib

// Format-specific readers for the TagLib scanner: the fields TagLib's generic
// tag interface does not offer (album artist, disc number, grouping) and the
// pictures embedded in tags and FLAC files.
//
// The picture readers come in two forms: get... hands out a new QBuffer, open
// read-only at position 0, that holds its own copy of the picture bytes as
// stored (the caller owns it; null when there is no picture); load...
// decodes the picture into an image, with the format detected from the data.
//
// Threads: no state; any thread, as long as the TagLib objects passed in are
// used by one thread at a time.
class TagLibHelpers
{
public:
    TagLibHelpers() = delete;

    // The first "ALBUMARTIST" value; null when there is none.
    static QString getAlbumArtist(const TagLib::PropertyMap &properties);
    // The leading decimal digits of the first "DISCNUMBER" value ("2/3" gives
    // 2); 0 when there are none or the number does not fit an int.
    static int getDiscNumber(const TagLib::PropertyMap &properties);
    // The first "DISCTOTAL" value, else the number after the first non-digit
    // of the first "DISCNUMBER" value ("2/3" gives 3); 0 when there is none.
    static int getDiscTotal(const TagLib::PropertyMap &properties);

    // The grouping of an ID3v2 tag (TIT1), a Xiph comment (GROUPING), an MP4
    // tag (grup), an ASF tag (WM/ContentGroupDescription) or an APE tag
    // (GROUPING); null for any other kind of tag, which includes the combined
    // view that TagLib hands out for files with several tags.
    static QString getGrouping(TagLib::Tag *tag);
    // Writes the grouping into the same fields; ID3v2 tags are left alone.
    static void setGrouping(TagLib::Tag *tag, const QString &grouping);

    // Traces every field and value of the comment.
    static void dumpXiphComment(TagLib::Ogg::XiphComment *comment);

    // The first APIC frame, whatever its picture type.
    static QIODevice *getCoverArtFromID3v2(TagLib::ID3v2::Tag *tag);
    static bool loadCoverArtFromID3v2(TagLib::ID3v2::Tag *tag, QImage &image);
    // The first FLAC picture block, whatever its picture type.
    static QIODevice *getCoverArtFromFLAC(TagLib::FLAC::File *file);
    static bool loadCoverArtFromFLAC(TagLib::FLAC::File *file, QImage &image);
    // A Base64 "COVERART" field, else the first picture TagLib took out of
    // the comment (it moves COVERART and METADATA_BLOCK_PICTURE fields into
    // its picture list while parsing a file).
    static QIODevice *getCoverArtFromXiphComment(TagLib::Ogg::XiphComment *comment);
    static bool loadCoverArtFromXiphComment(TagLib::Ogg::XiphComment *comment, QImage &image);
    // The first entry of the "covr" item; the device is handed out also when
    // that entry is empty.
    static QIODevice *getCoverArtFromMP4(TagLib::MP4::Tag *tag);
    static bool loadCoverArtFromMP4(TagLib::MP4::Tag *tag, QImage &image);
};
