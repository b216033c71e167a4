/*
 * Serves QML cover images by turning a cover key into a hashed cache key and reading the disk
 * image cache. On a miss it decodes the cover from CoverArtProvider's device, stores it and
 * reloads. Keys without a usable cover go into blacklist_ (guarded by mutex_) and get the no-cover
 * picture, scaled per requested size and memoised under noCoverMutex_. prepareImage fills the
 * cache ahead, and prepareImages runs it for a key list on the global pool through
 * ThreadedPrepareImageContext and a QFutureWatcher whose signals feed the QML properties.
 */
#include "declarativecoverartimageprovider.h"

#include "coverartprovider.h"
#include "imagefastloader.h"
#include "mediadatabase.h"

#include <QImageReader>
#include <QIODevice>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentMap>

namespace {

// A cover smaller than this each way is no cover.
constexpr int minimumCoverSide = 10;

// Both sides must exceed minimumCoverSide, so a 10x200 image counts as no cover.
bool isUsableCover(const QImage &image)
{
    return !image.isNull() && image.width() > minimumCoverSide && image.height() > minimumCoverSide;
}

// The format comes from the bytes, not a file suffix; with a valid scaledSize the reader decodes
// straight to that size. A failed read yields a null QImage.
QImage readImage(QIODevice *device, const QSize &scaledSize = QSize())
{
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    return reader.read();
}

} // namespace

// One key of a background preparation, run on a pool thread.
struct ThreadedPrepareImageContext
{
    using result_type = bool;

    // Holds a raw provider pointer, so the provider must outlive the mapping; the destructor's
    // cancel-and-wait ensures that.
    ThreadedPrepareImageContext(DeclarativeCoverArtImageProvider *provider, bool recreateImage)
        : provider_(provider), recreateImage_(recreateImage)
    {
    }

    bool operator()(const QString &urlKey) const
    {
        return provider_->prepareImage(urlKey, recreateImage_);
    }

    DeclarativeCoverArtImageProvider *provider_;
    bool recreateImage_;
};

// noCoverCache_ has a total cost of 4 and every entry costs 1, so at most four scaled no-cover
// pictures are kept. Each cache file stores five pictures plus the full-size record.
DeclarativeCoverArtImageProvider::DeclarativeCoverArtImageProvider(MediaDatabase *mediaDatabase,
                                                                   const QString &cacheDirectory,
                                                                   QObject *parent)
    : QQuickImageProvider(QQuickImageProvider::Image),
      mediaDatabase_(mediaDatabase),
      noCoverCache_(4)
{
    setParent(parent);
    diskImageCache_.setParent(this);
    diskImageCache_.setCacheDirectory(cacheDirectory);
    diskImageCache_.setImageSizes(
            { QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(180, 180), QSize(400, 400) });

    connect(&prepareImagesWatcher_, &QFutureWatcher<bool>::finished, this,
            &DeclarativeCoverArtImageProvider::handleThreadedPrepareImageFinished);
    connect(&prepareImagesWatcher_, &QFutureWatcher<bool>::progressValueChanged, this,
            &DeclarativeCoverArtImageProvider::prepareImagesProgressChanged);
}

DeclarativeCoverArtImageProvider::~DeclarativeCoverArtImageProvider()
{
    // Pool threads still working on keys call back into this object.
    QFuture<bool> future = prepareImagesWatcher_.future();
    // Cancelling keeps keys that have not started from starting; waitForFinished then blocks until
    // the ones running return.
    future.cancel();
    future.waitForFinished();
}

bool DeclarativeCoverArtImageProvider::loadNoCoverImage(const QString &filePath)
{
    // Loads into a local first, so a failed load keeps the previous picture and the lock covers
    // only the assignment.
    QImage image;
    if (!image.load(filePath))
        return false;
    QMutexLocker locker(&noCoverMutex_);
    noCoverImage_ = image;
    return true;
}

QImage DeclarativeCoverArtImageProvider::requestImage(const QString &id, QSize *size,
                                                      const QSize &requestedSize)
{
    QSize fullSize;
    // With a null size, writes go to a local, so later code dereferences sizeOut unchecked.
    QSize *sizeOut = size ? size : &fullSize;

    // Called without outputs, resolveUrlKey does no media lookup.
    const QString cacheKey = resolveUrlKey(id);
    if (cacheKey.isNull())
        return noCoverImage(sizeOut, requestedSize);
    {
        // The scope releases mutex_ before the disk cache is read, and unlock() frees it before
        // noCoverImage takes noCoverMutex_.
        QMutexLocker locker(&mutex_);
        if (blacklist_.contains(cacheKey)) {
            locker.unlock();
            return noCoverImage(sizeOut, requestedSize);
        }
    }

    QImage image;
    // With scale false, the stored picture that covers the request comes back unscaled. Example: a
    // 500x500 cover asked for at 100x100 wants area 10000, so the 128x128 picture is returned and
    // sizeOut gets 500x500.
    const int result = diskImageCache_.load(cacheKey, &image, requestedSize, false, sizeOut);
    if (result != DiskImageCache::CacheOk) {
        int mediaID = 0;
        QString artist;
        QString album;
        QString mediaFile;
        // Second pass, now filling the outputs; the media file is looked up only for a three-part
        // key with a positive id.
        resolveUrlKey(id, &mediaID, &artist, &album, &mediaFile);
        const QSharedPointer<QIODevice> device =
                CoverArtProvider::instance()->deviceForArtistAlbum(artist, album, mediaFile);
        if (device) {
            // The request exceeds the 400x400 picture. Example: a 1000x1000 cover asked for at
            // 800x800 is decoded at 800x800, with sizeOut already holding 1000x1000 from load.
            if (result == DiskImageCache::CacheNoMatchingSize) {
                // Larger than anything stored: decode the source at the size
                // asked for and leave the cache as it is.
                image = readImage(device.data(),
                                  sizeOut->scaled(requestedSize, Qt::KeepAspectRatio));
            } else if (result == DiskImageCache::CacheNotCached) {
                // Decoded at full size so the cache can build every stored size from it, then
                // reloaded so this answer matches later cached ones.
                const QImage cover = readImage(device.data());
                if (isUsableCover(cover)) {
                    diskImageCache_.store(cacheKey, cover);
                    diskImageCache_.load(cacheKey, &image, requestedSize, false, sizeOut);
                    // The cover exists; a request larger than every stored
                    // size, or a cache that could not be written, must not
                    // turn it into a cover-less key.
                    if (image.isNull()) {
                        *sizeOut = cover.size();
                        // An empty fitted size (request without area) hands out the full cover.
                        // Example: 600x400 into 300x300 gives 300x200.
                        const QSize fitted =
                                cover.size().scaled(requestedSize, Qt::KeepAspectRatio);
                        image = fitted.isEmpty() ? cover
                                                 : cover.scaled(fitted, Qt::IgnoreAspectRatio,
                                                                Qt::SmoothTransformation);
                    }
                }
            }
        }
        // Reached also on CacheReadError, where neither branch sets image, so a damaged cache file
        // blacklists the key just like a missing cover.
        if (image.isNull() || image.width() < minimumCoverSide
            || image.height() < minimumCoverSide) {
            blacklist(cacheKey);
            return noCoverImage(sizeOut, requestedSize);
        }
    }

    // Only CacheOk gets here, and decodeEntry sets the image whenever it reports CacheOk.
    if (image.isNull())
        return noCoverImage(sizeOut, requestedSize);
    return image;
}

bool DeclarativeCoverArtImageProvider::prepareImage(const QString &urlKey, bool recreateImage)
{
    const QString cacheKey = resolveUrlKey(urlKey);
    // A key that names no cover has no file, and nothing to search for.
    if (cacheKey.isNull())
        return false;
    // isCached only checks that the file exists, so a damaged file counts as prepared unless
    // recreateImage is set.
    if (!recreateImage && diskImageCache_.isCached(cacheKey))
        return true;

    // Decoding runs without mutex_, so requestImage's blacklist checks are not held up. Success
    // unblacklists a key whose cover has appeared since.
    const bool created = createCachedImage(urlKey);
    QMutexLocker locker(&mutex_);
    if (created)
        blacklist_.remove(cacheKey);
    else
        blacklist_.insert(cacheKey);
    return created;
}

void DeclarativeCoverArtImageProvider::prepareImages(const QStringList &urlKeys, bool recreateImage)
{
    // A second call while running is dropped, not queued, and emits nothing.
    if (prepareImagesWatcher_.isRunning())
        return;
    prepareImagesWatcher_.setFuture(
            QtConcurrent::mapped(QThreadPool::globalInstance(), urlKeys,
                                 ThreadedPrepareImageContext(this, recreateImage)));
    // Running turns true here; handleThreadedPrepareImageFinished reports the end, also after
    // stopPrepareImages.
    emit prepareImagesRunningChanged();
}

void DeclarativeCoverArtImageProvider::stopPrepareImages()
{
    prepareImagesWatcher_.cancel();
}

bool DeclarativeCoverArtImageProvider::prepareImagesRunning() const
{
    return prepareImagesWatcher_.isRunning();
}

int DeclarativeCoverArtImageProvider::prepareImagesProgressValue() const
{
    return prepareImagesWatcher_.progressValue();
}

void DeclarativeCoverArtImageProvider::clearBlacklist()
{
    QMutexLocker locker(&mutex_);
    blacklist_.clear();
}

void DeclarativeCoverArtImageProvider::clearCache()
{
    // The blacklist and noCoverCache_ are left untouched.
    diskImageCache_.clear();
}

void DeclarativeCoverArtImageProvider::handleThreadedPrepareImageFinished()
{
    emit prepareImagesRunningChanged();
    emit prepareImagesFinished();
}

// The key string is always made from the cover key alone, never from what the
// lookup finds, so every caller (with or without the lookup) reaches the same
// file: artist/album when both are known, else artist/album/media id, so that
// media without a known album keep covers of their own.
QString DeclarativeCoverArtImageProvider::resolveUrlKey(const QString &urlKey, int *mediaID,
                                                        QString *artist, QString *album,
                                                        QString *mediaFile)
{
    // Everything from the last '?' is dropped. Example: "Artist/Album/42?v=1" gives parts [Artist,
    // Album, 42] and key string "Artist/Album"; "Artist//42" keeps its id and gives "Artist//42";
    // "Artist/" gives null.
    QString key = urlKey;
    const qsizetype query = key.lastIndexOf(QLatin1Char('?'));
    if (query >= 0)
        key.truncate(query);

    // Empty parts are kept so artist and album stay at indexes 0 and 1.
    const QStringList parts = key.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return QString();

    if (artist)
        *artist = parts.at(0);
    if (album)
        *album = parts.at(1);
    // The id is read only from exactly three parts; a part that does not parse leaves *mediaID as
    // the caller set it.
    if (mediaID && parts.size() == 3) {
        bool ok = false;
        const int id = parts.at(2).toInt(&ok);
        if (ok) {
            *mediaID = id;
            if (mediaFile && id > 0)
                *mediaFile = mediaLocation(id);
        }
    }

    QString keyString;
    if (!parts.at(0).isEmpty() && !parts.at(1).isEmpty())
        keyString = parts.at(0) + QLatin1Char('/') + parts.at(1);
    else if (parts.size() == 3)
        keyString = parts.join(QLatin1Char('/'));
    else
        return QString();
    return hashedCacheKey(keyString);
}

QString DeclarativeCoverArtImageProvider::hashedCacheKey(const QString &key)
{
    return ImageFastLoader::hashedFileName(key);
}

QString DeclarativeCoverArtImageProvider::mediaLocation(int mediaID)
{
    if (!mediaDatabase_)
        return QString();
    // mutex_ is taken before the database mutex, and the database lock is dropped before
    // location() is read.
    QMutexLocker locker(&mutex_);
    QMutexLocker databaseLocker(mediaDatabase_->mutex());
    // On the database's thread the cached item (made the most recently used),
    // elsewhere a fresh item that stays out of the cache.
    const SharedMediaPointer media = mediaDatabase_->mediaByID(mediaID);
    databaseLocker.unlock();
    return media ? media->location() : QString();
}

bool DeclarativeCoverArtImageProvider::createCachedImage(const QString &urlKey)
{
    int mediaID = 0;
    QString artist;
    QString album;
    QString mediaFile;
    // Every output is asked for, so this path does the media lookup.
    const QString cacheKey = resolveUrlKey(urlKey, &mediaID, &artist, &album, &mediaFile);
    if (cacheKey.isNull())
        return false;

    const QSharedPointer<QIODevice> device =
            CoverArtProvider::instance()->deviceForArtistAlbum(artist, album, mediaFile);
    if (!device)
        return false;
    const QImage cover = readImage(device.data());
    if (!isUsableCover(cover))
        return false;
    diskImageCache_.store(cacheKey, cover);
    return true;
}

QImage DeclarativeCoverArtImageProvider::noCoverImage(QSize *size, const QSize &requestedSize)
{
    // One entry per distinct requested size, such as "64x64"; requests of equal size share it.
    const QString key =
            QStringLiteral("%1x%2").arg(requestedSize.width()).arg(requestedSize.height());
    QMutexLocker locker(&noCoverMutex_);
    QImage image;
    if (const QImage *cached = noCoverCache_.object(key)) {
        image = *cached;
    } else {
        // While no picture is loaded, a null image is cached and returned, and *size becomes 0x0.
        if (!noCoverImage_.isNull())
            image = noCoverImage_.scaled(requestedSize, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
        // The cache owns the copy and deletes it on eviction.
        noCoverCache_.insert(key, new QImage(image), 1);
    }
    if (size)
        *size = image.size();
    return image;
}

void DeclarativeCoverArtImageProvider::blacklist(const QString &cacheKey)
{
    QMutexLocker locker(&mutex_);
    blacklist_.insert(cacheKey);
}
