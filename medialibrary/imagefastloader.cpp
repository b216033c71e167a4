/*
 * Serves pictures of image files through the inherited disk cache. loadImage compares the cache
 * file's modification and creation times with the source's and rebuilds the cache through
 * storeFromFile when it is missing or older. It then calls load, which decodes the source itself
 * when no stored size fits the request. cacheFileName decides where each cache file lives, and
 * cachedImageSize prefers the size recorded in the cache over reading the source's header.
 */
#include "imagefastloader.h"

#include "filesystemutils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

ImageFastLoader::ImageFastLoader(QObject *parent) : DiskImageCache(parent) { }

QString ImageFastLoader::hashedFileName(const QString &path)
{
    const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5).toHex());
    // The digest is split into three two-digit folders plus the rest, e.g. "0123456789..." becomes
    // "01/23/45/6789...".
    return digest.left(2) + QLatin1Char('/') + digest.mid(2, 2) + QLatin1Char('/')
            + digest.mid(4, 2) + QLatin1Char('/') + digest.mid(6);
}

QSize ImageFastLoader::cachedImageSize(const QString &path) const
{
    if (!FileSystemUtils::fileExists(path))
        return QSize();
    if (isCached(path)) {
        const QSize recorded = DiskImageCache::cachedImageSize(path);
        // A recorded size with a zero or negative side counts as no record, so the source's header
        // is read instead.
        if (recorded.width() > 0 && recorded.height() > 0)
            return recorded;
    }
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.size();
}

int ImageFastLoader::load(const QString &path, QImage *image, const QSize &requestedSize,
                          bool scale, QSize *fullSize, QList<CacheIndexEntry> *index) const
{
    // Starts invalid, so fullSize stays invalid unless the inherited load writes a size into it.
    QSize recordedSize(-1, -1);
    const int result =
            DiskImageCache::load(path, image, requestedSize, scale, &recordedSize, index);
    if (fullSize)
        *fullSize = recordedSize;
    // Only CacheNoMatchingSize falls through to the source; every other result, success or
    // failure, is passed on unchanged.
    if (result != CacheNoMatchingSize)
        return result;

    // Larger than anything stored: the source itself is the better picture.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (scale) {
        // For example, a recorded 4000x3000 fitted into 800x800 gives 800x600. An empty fit leaves
        // the reader decoding at full size.
        const QSize fitted = recordedSize.scaled(requestedSize, Qt::KeepAspectRatio);
        if (!fitted.isEmpty())
            reader.setScaledSize(fitted);
    }
    const QImage picture = reader.read();
    if (picture.isNull())
        return CacheReadError;
    if (image)
        *image = picture;
    return CacheOk;
}

QString ImageFastLoader::cacheFileName(const QString &path) const
{
    const QString directory = cacheDirectory();
    // Without a cache directory the cache file sits beside its source, e.g. "a.jpg" gets
    // "a.jpg.cbci".
    if (directory.isEmpty())
        return path + QLatin1String(".cbci");
    const QString name = useHashedFileNames_ ? hashedFileName(path) : QFileInfo(path).fileName();
    return directory + QLatin1Char('/') + name + QLatin1String(".cbci");
}

int ImageFastLoader::loadImage(const QString &path, QImage *image, const QSize &requestedSize,
                               bool scale, QSize *fullSize, QList<CacheIndexEntry> *index)
{
    if (!FileSystemUtils::fileExists(path))
        return CacheNotCached;

    const QString cacheFile = cacheFileName(path);
    // The cache is stale when it is absent or was modified before the source. The creation times
    // are compared only when the modification times pass.
    bool stale = !isCached(path)
            || FileSystemUtils::lastModified(cacheFile) < FileSystemUtils::lastModified(path);
    if (!stale)
        stale = FileSystemUtils::created(cacheFile) < FileSystemUtils::created(path);
    if (stale) {
        const int rebuilt = storeFromFile(path);
        if (rebuilt != CacheOk)
            return rebuilt;
    }

    int result = load(path, image, requestedSize, scale, fullSize, index);
    // A read error from a current cache file means its contents are damaged, so it is rebuilt once
    // and read again; a second failure is returned as is.
    if (result == CacheReadError) {
        result = storeFromFile(path);
        if (result == CacheOk)
            result = load(path, image, requestedSize, scale, fullSize, index);
    }
    return result;
}

int ImageFastLoader::storeFromFile(const QString &path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return CacheReadError;
    // store reads from the open device, and the source is closed whatever store returns.
    const int result = store(path, &source);
    source.close();
    return result;
}
