#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <tuple>

class Media;

// The companion records of a media item: its extended metadata and its audio
// and video properties. They are made on demand by the item and owned by the
// media database's record caches (keyed by the item), never by the item; the
// item's destruction removes them.
//
// Threads: a record is used on the thread that uses its item. The media
// database's mutex guards the caches and the records in them: load() and
// save() take it, and whoever holds a record pointer while another thread may
// use the same database holds it too (the item's own operations do).
//
// hasUnsavedChanges() tells the record cache which records it must not drop:
// those whose values differ from what was last loaded or saved, and all
// records of an item that is not stored yet.

// Open-ended metadata of a media item: key to a list of text values, stored as
// one row of media_metadata_ext per value.
class MediaMetadataExt
{
public:
    explicit MediaMetadataExt(Media *owner);

    Media *owner() const { return owner_; }
    // Keys ascend by UTF-16 code units; each list keeps insertion order.
    const QMap<QString, QStringList> &values() const { return values_; }

    // Reads the owner's rows; false without reading when the owner has no id.
    bool load();
    // Replaces the owner's rows by the current values; false, with the
    // values counting as unsaved, when a write gave the transaction up (see
    // MediaDatabase::checkWrite()), and nothing more is written then.
    bool save();

    // Upper-cases the key ("NAME" becomes "TITLE", "TRACKNUMBER" becomes
    // "TRACK") and appends the value unless the list holds exactly that text.
    void add(const QString &key, const QString &value);
    // With 0 <= pos < count removes that value (the key stays, also with an
    // empty list); with any other pos removes the key. False when the key (as
    // given, case-sensitive) is absent.
    bool remove(const QString &key, int pos);
    // The value at pos, the last value for any other pos; a null text when
    // the key is absent or has no values.
    QString value(const QString &key, int pos = -1) const;

    // One "KEY = value" line per value.
    QStringList toStringList() const;
    QVariantMap toVariantMap() const;

    bool hasUnsavedChanges() const;

private:
    QMap<QString, QStringList> values_;
    Media *owner_;
    QMap<QString, QStringList> stored_;
};

// Audio properties of a media item (its row of media_audio). Loaded and saved
// only for items of type audio or video.
class MediaAudioInfo
{
public:
    explicit MediaAudioInfo(Media *owner);

    Media *owner() const { return owner_; }

    bool load();
    bool save();

    // "codec", "bitrate", "sampleRate", "channels".
    QVariantMap toVariantMap() const;

    bool hasUnsavedChanges() const;

    QString codec;
    int bitrate = 0; // bits per second
    int sampleRate = 0; // hertz
    int channels = 0;

private:
    typedef std::tuple<QString, int, int, int> Fields;
    Fields fields() const { return Fields(codec, bitrate, sampleRate, channels); }

    Media *owner_;
    Fields stored_;
};

// Video properties of a media item (its row of media_video). Loaded and saved
// only for items of type video.
class MediaVideoInfo
{
public:
    explicit MediaVideoInfo(Media *owner);

    Media *owner() const { return owner_; }

    bool load();
    bool save();

    // "codec", "bitrate", "width", "height", "FPS", "aspectRatio".
    QVariantMap toVariantMap() const;

    bool hasUnsavedChanges() const;

    QString codec;
    int bitrate = 0;
    qint16 width = 0;
    qint16 height = 0;
    float fps = 0;
    float aspectRatio = 0;

private:
    typedef std::tuple<QString, int, qint16, qint16, float, float> Fields;
    Fields fields() const { return Fields(codec, bitrate, width, height, fps, aspectRatio); }

    Media *owner_;
    Fields stored_;
};
