#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class QIODevice;

// One record of a ".cbci" file's index: where one stored picture lies in the
// file and how large it is. The last record of every file is the full-size
// record {full width, full height, -1, 0, 0}, which holds no picture.
struct CacheIndexEntry
{
    qint32 width = 0;
    qint32 height = 0;
    qint32 offset = 0; // of the colour JPEG from the start of the file
    qint32 jpegLength = 0;
    qint32 alphaLength = 0; // of the alpha JPEG right behind the colour one; 0 for none

    bool operator==(const CacheIndexEntry &other) const
    {
        return width == other.width && height == other.height && offset == other.offset
                && jpegLength == other.jpegLength && alphaLength == other.alphaLength;
    }
};

// Keeps images pre-scaled on disk, one ".cbci" file per key below a cache
// directory. Each file holds the image as JPEG at every target size plus an
// index, so a reader decodes only the smallest picture that covers the size it
// will show, and learns the image's full size without decoding anything.
//
// The ".cbci" file, all integers 32-bit signed little-endian:
//   0        the pictures, smallest area first: colour JPEG, then its alpha
//            JPEG (greyscale) when the picture has an alpha channel
//   P        N, the number of index records (the target sizes plus one)
//   P + 4    N records of width, height, offset, jpegLength, alphaLength
//   end - 10 P
//   end - 6  "CBCIV3"
// Every JPEG is written at quality 88.
//
// Threads: any. The configuration (cacheDirectory, imageSizes) is set before
// the object is used and not changed afterwards; the operations touch only
// files and take no lock. A file is written under a temporary name and renamed
// into place, so a reader sees either the whole old file or the whole new one,
// and two writers of one key cannot mix their bytes.
class DiskImageCache : public QObject
{
    Q_OBJECT

public:
    enum CacheResult {
        CacheOk = 0,
        // No image on the given device, or a cache file without a valid
        // trailer or index, or whose chosen picture does not decode.
        CacheReadError = 1,
        // The cache file could not be created or written; whatever was there
        // before is left as it was.
        CacheWriteError = 2,
        // The cache file is valid, but every stored picture is smaller than
        // the request.
        CacheNoMatchingSize = 3,
        // No cache directory.
        CacheNoFileName = 4,
        CacheNotCached = 5
    };
    Q_ENUM(CacheResult)

    explicit DiskImageCache(QObject *parent = nullptr);

    // Empty means not configured: nothing is read, written or removed.
    QString cacheDirectory() const { return cacheDirectory_; }
    void setCacheDirectory(const QString &directory) { cacheDirectory_ = directory; }

    // The boxes each image is fitted into (keeping its aspect ratio, scaling
    // up as well as down), one stored picture per box.
    QList<QSize> imageSizes() const { return imageSizes_; }
    void setImageSizes(const QList<QSize> &sizes) { imageSizes_ = sizes; }

    // The operations reach each other through these virtual slots, so a
    // subclass that overrides cacheFileName() moves every file it reads and
    // writes.
public slots:
    // Removes the cache directory with everything in it. A path of three
    // characters or fewer ("/", "C:/") is never removed.
    virtual void clear();
    // The key's file exists; its contents are not checked.
    virtual bool isCached(const QString &key) const;
    // Creates or replaces the key's file, creating missing directories.
    virtual int store(const QString &key, const QImage &image);
    // Decodes an image from the device, format taken from its contents, and
    // stores it; CacheReadError when nothing decodes.
    virtual int store(const QString &key, QIODevice *device);
    // The full size recorded in the key's file, read from its last record;
    // invalid when there is no such file or it lacks its trailer.
    virtual QSize cachedImageSize(const QString &key) const;
    // Decodes the smallest stored picture that covers requestedSize (the
    // smallest of all when requestedSize has no area). With scale set, the
    // picture is then fitted into requestedSize. fullSize, when given,
    // receives the recorded full size as soon as the index was read, also
    // when no picture covers the request; index, when given, receives the
    // records read.
    virtual int load(const QString &key, QImage *image, const QSize &requestedSize = QSize(),
                     bool scale = false, QSize *fullSize = nullptr,
                     QList<CacheIndexEntry> *index = nullptr) const;
    // cacheDirectory + "/" + key + ".cbci"; a key with "/" reaches into
    // sub-directories. Null when there is no cache directory.
    virtual QString cacheFileName(const QString &key) const;

protected:
    // The file layout on a random-access device positioned at 0 of an empty
    // file. False when a picture could not be encoded or a write failed.
    static bool writeCacheFile(const QImage &image, const QList<QSize> &sizes, QIODevice *device);
    // Empty for anything that is not a complete, consistent index.
    static QList<CacheIndexEntry> readIndex(QIODevice *device);
    // The full size from the last record; invalid when the trailer is missing.
    static QSize readOriginalSize(QIODevice *device);
    static int decodeEntry(QIODevice *device, const CacheIndexEntry &entry, QImage *image);
    static int loadFromDevice(QIODevice *device, const QSize &requestedSize, QImage *image,
                              bool scale, QSize *fullSize, QList<CacheIndexEntry> *index);
    static bool entryAreaLessThan(const CacheIndexEntry &first, const CacheIndexEntry &second);
    // The first picture record whose area reaches that of the full size
    // fitted into requestedSize, or -1.
    static int findEntryForSize(const QList<CacheIndexEntry> &index, const QSize &requestedSize);

private:
    QString cacheDirectory_;
    QList<QSize> imageSizes_;
};
