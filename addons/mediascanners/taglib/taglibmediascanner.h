#pragma once

#include "abstractmediaidentifier.h"
#include "addon.h"

#include <QString>
#include <QVarLengthArray>

#include <atomic>
#include <utility>

class Media;

namespace TagLib {
class String;
}

// Reads the tags, audio properties and embedded cover art of media files
// through TagLib. Tags become values of the item's extended metadata (DISC,
// TRACK, TITLE, ALBUM, ARTIST, ALBUMARTIST, GENRE, COMMENT, GROUPING, DATE),
// from which the item derives its tag fields; audio properties go into the
// item and its audio record. Every file is opened read-only. A text longer
// than the library keeps (see MediaTagText) is cut, and the file is named in
// one warning.
//
// A file that takes longer than the time budget to read (gigabytes of zeros
// named ".mp3" that TagLib would search through for a frame) is given up:
// TagLib is handed no more bytes, and the file counts as no media.
//
// Threads: the scanner keeps no state but its time budget (atomic), so one
// scanner serves identifications and cover requests from any number of
// threads at once. Each call works on its own TagLib objects and on the item
// it was handed; the item's records are written under the lock that guards
// them (Media::recordMutex(): the media database's mutex, or none for an
// item that keeps its records apart).
class TagLibMediaScanner : public AbstractMediaIdentifier
{
public:
    // The settings key of the time budget per file, in milliseconds.
    static QString timeBudgetKey() { return QStringLiteral("scanner/fileTimeBudgetMs"); }
    static constexpr int DefaultTimeBudgetMs = 10000;

    int timeBudgetMs() const { return timeBudgetMs_; }
    // Values below 1 restore the default.
    void setTimeBudgetMs(int milliseconds);

    QString name() const override;
    QString description() const override;
    bool identifyMedia(Media *media, const QString &path, bool *tagsRead,
                       bool *audioPropertiesRead) override;
    bool canProvideCoverArt() const override;
    // Embedded pictures of MP3, Ogg (Vorbis, FLAC, Opus), FLAC and MP4 files;
    // the file type is chosen by what the suffix contains.
    bool loadCoverArtFromFile(const QString &path, QImage &image) override;
    QIODevice *getCoverArtFromFile(const QString &path) override;

private:
    // The item being filled is handed along instead of being kept in the
    // scanner while a file is read, so that identifications on several
    // threads need no lock to stay apart.
    bool readTagsAndProperties(Media *media, const QString &path, bool *tagsRead,
                               bool *audioPropertiesRead);
    // Metadata keys and values in the order they are added to the item.
    typedef QVarLengthArray<std::pair<const char *, QString>, 10> Values;
    // Cuts every text to the library's limit for its key (a title of
    // megabytes would block every list that lays it out) and logs the file
    // with the keys it cut, once for all of them.
    static void capTexts(Values *values, const QString &path);
    // Appends the value unless it is null.
    static void addValue(Values *values, const char *key, const QString &value);
    // Appends the value, as UTF-8, unless it is empty.
    static void addValue(Values *values, const char *key, const TagLib::String &value);

    std::atomic<int> timeBudgetMs_{ DefaultTimeBudgetMs };
};

// Brings the TagLib scanner into the program: made by the start-up
// registration list, it registers its scanner with MediaIdentifier when the
// add-ons are initialised. The scanner stays registered until the process
// ends, when the clean-up of static objects deletes the add-on.
//
// Threads: the GUI thread, like every add-on.
// It reads the scanner's time budget from the settings when it registers it.
class TagLibMediaScannerAddOn : public AddOn
{
    Q_OBJECT

public:
    TagLibMediaScannerAddOn();

    void init() override;

    TagLibMediaScanner *scanner() { return &scanner_; }

private:
    TagLibMediaScanner scanner_;
};
