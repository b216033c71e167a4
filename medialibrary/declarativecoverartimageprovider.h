#pragma once

#include "diskimagecache.h"

#include <QCache>
#include <QFutureWatcher>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

class MediaDatabase;

// The QML image provider "coverart": "image://coverart/<cover key>" gives the
// cover of the key's artist and album (cover keys come from
// CoverArtProvider::urlKey), fitted for the size the image asks for. Every
// cover found is kept pre-scaled in a disk image cache; keys without a usable
// cover are remembered and answered with the no-cover picture, fitted to the
// request. Whole lists of keys can be prepared ahead on the global thread
// pool, with progress and running state visible to QML.
//
// Ownership: a QQmlEngine that is given the provider owns it, and
// QQmlEngine::removeImageProvider() or the engine's destruction deletes it.
// Whoever installs it must not delete it again, and must remove it from the
// engine before its QObject parent goes away. A provider that was never
// installed belongs to its parent.
//
// Threads: the object lives on the GUI thread, where the watcher's signals
// arrive and where every invokable other than prepareImage() runs.
// requestImage() runs on the QML image-loading thread (asynchronous images)
// or on the GUI thread; prepareImage() on global pool threads during a
// preparation, or on the GUI thread. mutex_ guards blacklist_ and is held
// across each media lookup, which serialises the provider's database lookups;
// it is taken before the media database's mutex, never after it, and never
// held while the disk cache is read or written or a cover decoded.
// noCoverMutex_ guards noCoverCache_ and noCoverImage_; nothing else is locked
// while it is held. The disk cache takes no lock of its own: its files are
// written under a temporary name and renamed into place, so two threads
// storing one key leave one whole file.
class DeclarativeCoverArtImageProvider : public QQuickImageProvider
{
    Q_OBJECT

    Q_PROPERTY(int prepareImagesProgressValue READ prepareImagesProgressValue NOTIFY
                       prepareImagesProgressChanged FINAL)
    Q_PROPERTY(bool prepareImagesRunning READ prepareImagesRunning NOTIFY
                       prepareImagesRunningChanged FINAL)

public:
    DeclarativeCoverArtImageProvider(MediaDatabase *mediaDatabase, const QString &cacheDirectory,
                                     QObject *parent = nullptr);
    // Cancels a running preparation and waits for the keys in progress.
    ~DeclarativeCoverArtImageProvider() override;

    // The picture for keys without a cover; null until a load succeeds.
    bool loadNoCoverImage(const QString &filePath);

    // id is a cover key; size receives the cover's full size (or the size of
    // the no-cover picture handed out instead).
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Makes sure the key's cache file exists: true when it did or was made,
    // false when there is no usable cover.
    Q_INVOKABLE bool prepareImage(const QString &urlKey, bool recreateImage = false);
    // Prepares the keys on the global thread pool; ignored while a
    // preparation runs.
    Q_INVOKABLE void prepareImages(const QStringList &urlKeys, bool recreateImage = false);
    // Keys not yet started are skipped; keys in progress finish.
    Q_INVOKABLE void stopPrepareImages();
    Q_INVOKABLE bool prepareImagesRunning() const;
    // Keys processed so far by the running or the last preparation.
    Q_INVOKABLE int prepareImagesProgressValue() const;
    // Every key is searched again.
    Q_INVOKABLE void clearBlacklist();
    // Removes the whole cover cache; the blacklist stays as it is.
    Q_INVOKABLE void clearCache();

signals:
    // After a preparation ended, whether it finished or was stopped.
    void prepareImagesFinished();
    void prepareImagesRunningChanged();
    void prepareImagesProgressChanged();

private slots:
    void handleThreadedPrepareImageFinished();

private:
    // The hashed cache key of a cover key; null when the key does not name a
    // cover (fewer than two parts, or an empty artist or album without a
    // media id). The outputs that are given are filled in; asking for the
    // media file looks the media up.
    QString resolveUrlKey(const QString &urlKey, int *mediaID = nullptr, QString *artist = nullptr,
                          QString *album = nullptr, QString *mediaFile = nullptr);
    static QString hashedCacheKey(const QString &key);
    // The media's location, read under mutex_ and then the database's mutex.
    QString mediaLocation(int mediaID);
    bool createCachedImage(const QString &urlKey);
    QImage noCoverImage(QSize *size, const QSize &requestedSize);
    void blacklist(const QString &cacheKey);

    DiskImageCache diskImageCache_;
    MediaDatabase *mediaDatabase_;
    QCache<QString, QImage> noCoverCache_;
    QSet<QString> blacklist_;
    QImage noCoverImage_;
    QMutex mutex_;
    QMutex noCoverMutex_;
    QFutureWatcher<bool> prepareImagesWatcher_;
};
