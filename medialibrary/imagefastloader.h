#pragma once

#include "diskimagecache.h"

// A disk image cache for arbitrary image files, keyed by each file's own path:
// the ".cbci" file is rebuilt whenever the source file is newer than it, and a
// request larger than every stored picture is served from the source itself.
// Every key of the inherited operations is a source image's path.
//
// Without a cache directory the ".cbci" file lies beside its source; with one,
// it is named after the source's file name, or, when useHashedFileNames is
// set, after the MD5 digest of its whole path (so that equal file names in
// different folders do not meet).
//
// Threads: as DiskImageCache; useHashedFileNames is configuration too.
class ImageFastLoader : public DiskImageCache
{
    Q_OBJECT

public:
    explicit ImageFastLoader(QObject *parent = nullptr);

    // Off by default.
    bool useHashedFileNames() const { return useHashedFileNames_; }
    void setUseHashedFileNames(bool hashed) { useHashedFileNames_ = hashed; }

    // The path's MD5 digest (of its UTF-8 bytes) as 32 lower-case hex digits
    // split "ab/cd/ef/<the other 26>", so that the files of a large cache
    // spread over three levels of directories.
    static QString hashedFileName(const QString &path);

public slots:
    // Invalid when the source file is missing. The size recorded in the cache
    // file when there is a usable one, else what the source's header says.
    QSize cachedImageSize(const QString &path) const override;
    // As the inherited load(), but a request that no stored picture covers is
    // decoded from the source (fitted into requestedSize when scale is set).
    // fullSize, when given, is always written: invalid when nothing was read.
    int load(const QString &path, QImage *image, const QSize &requestedSize = QSize(),
             bool scale = false, QSize *fullSize = nullptr,
             QList<CacheIndexEntry> *index = nullptr) const override;
    QString cacheFileName(const QString &path) const override;

    // load(), after rebuilding a missing or stale cache file, and once more
    // after rebuilding a damaged one.
    virtual int loadImage(const QString &path, QImage *image, const QSize &requestedSize = QSize(),
                          bool scale = false, QSize *fullSize = nullptr,
                          QList<CacheIndexEntry> *index = nullptr);
    // (Re)builds the cache file of the source file.
    virtual int storeFromFile(const QString &path);

private:
    bool useHashedFileNames_ = false;
};
