#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CoverArtResultHandler;
class QIODevice;

// Finds the cover of an artist, album and media file. It looks, in this
// order, at the picture in the media file's tags, the image files beside the
// media file, the platform's media-art store and its own cover folder, and
// offers each candidate to a result handler that decides what to keep and when
// to stop. It also stores, removes and extracts covers, empties its folders,
// and builds the cover keys by which the interface asks for a cover.
//
// The own cover folder holds "Artist - Album.jpeg" files (names simplified,
// case kept) and whatever else was put there; the media-art store holds
// "album-<md5 of artist>-<md5 of album>.jpeg". Either may hold PNG bytes under
// the ".jpeg" name: readers decide the format from the contents.
//
// Threads: lives on the GUI thread, where it is configured and where covers
// are stored, removed and rescanned. Lookups (findCoverArt and its front ends)
// also run on image-loading and pool threads at the same time. mutex_ guards
// the folder settings and the stored-cover index (storedFiles_, storedKeys_);
// a rebuilt index is swapped in whole, and a lookup takes a copy of both lists
// under the lock, so it always walks a complete, paired index. extensions_ is
// fixed at construction. The cover-key suffix is guarded by a lock of its own.
class CoverArtProvider : public QObject
{
    Q_OBJECT

public:
    // Made on the first call, without a parent, and never destroyed.
    static CoverArtProvider *instance();

    // The own cover folder; no rescan.
    void setStorageDirectory(const QString &directory);
    QString storageDirectory() const;
    // The platform's media-art folder; no rescan.
    void setMediaArtDirectory(const QString &directory);
    QString mediaArtDirectory() const;
    // When on and a media-art folder is set, added covers go to the media-art
    // store instead of the own folder.
    void setUseMediaArtStorage(bool use);
    bool useMediaArtStorage() const;

    // The stored-cover index: the absolute path of every image found under the
    // own folder, and each one's lookup key at the same position.
    QStringList storedFiles() const;
    QStringList storedKeys() const;

public slots:
    // Rebuilds the stored-cover index from the own folder and its subfolders.
    void rescan();

public:
    // Blanks for "/", "-" and "_"; bracketed parts and "CD…<digits>" removed;
    // punctuation blanked (or dropped with stripUnwantedChars); blanks
    // collapsed and trimmed. Case is kept.
    Q_INVOKABLE static QString simplifyString(const QString &input,
                                              bool stripUnwantedChars = false);
    // The text that ends every cover key from now on.
    Q_INVOKABLE static void setUrlKeyExtension(const QString &extension);
    Q_INVOKABLE static QString urlKeyExtension();
    // "<artist>/<album>/<mediaID><extension>", artist and album simplified.
    Q_INVOKABLE static QString urlKey(const QString &artist, const QString &album, int mediaID);

    // Every cover candidate that exists, in lookup order.
    Q_INVOKABLE QStringList findCoverArtImageFilenames(const QString &artist, const QString &album,
                                                       const QString &filename);
    // Copies the cover's bytes, as found, into a file of exactly the given
    // name (no extension is added), creating missing folders. The name on
    // success, a null string when there is no cover or nothing was written.
    Q_INVOKABLE QString extractCoverToFile(const QString &filenameWithoutExtension,
                                           const QString &artist, const QString &album,
                                           const QString &mediaFilename);
    // Stores the picture's bytes unchanged under targetPath(). False for data
    // that is no picture, when no folder is set, or when the file could not be
    // written; an existing cover is then left as it was.
    Q_INVOKABLE bool addCoverArtImage(const QString &artist, const QString &album,
                                      const QByteArray &data);
    // Removes the artist and album's cover from both stores; the outcome of
    // the last removal tried, false when there was none.
    Q_INVOKABLE bool removeCoverArtImage(const QString &artist, const QString &album);
    // Empties the own folder and rescans.
    Q_INVOKABLE bool clearStorageDirectory();
    // Removes this provider's covers from the media-art folder. The folder is
    // shared with other programs, so nothing else in it is touched.
    Q_INVOKABLE bool clearGnomeMediaArtStorageDirectory();
    // Both of the above; true when at least one succeeded.
    Q_INVOKABLE bool clearAllStorageDirectories();

    // Offers the candidates for the cover to handler, which holds the outcome.
    void findCoverArt(CoverArtResultHandler *handler, const QString &artist, const QString &album,
                      const QString &mediaFile);
    // The first candidate that opens for reading, owned by the caller; null
    // when there is none.
    QSharedPointer<QIODevice> deviceForArtistAlbum(const QString &artist, const QString &album,
                                                   const QString &mediaFile);
    // The first candidate that decodes; image is untouched when there is none.
    bool imageForArtistAlbum(QImage &image, const QString &artist, const QString &album,
                             const QString &mediaFile);

    // "<prefix>-<md5 of artist>-<md5 of album>", each digest taken over the
    // lower-cased, stripped simplification in UTF-8.
    static QString mediaArtFileName(const QString &artist, const QString &album,
                                    const QString &prefix);
    // Whether fileName has the form of the covers this provider writes to the
    // media-art store.
    static bool isMediaArtFileName(const QString &fileName);
    // Null when the media-art folder is not set.
    QString mediaArtPath(const QString &artist, const QString &album) const;
    // Null when the own folder is not set.
    QString storagePath(const QString &artist, const QString &album) const;
    // Where addCoverArtImage() writes: the media-art store when it is in use
    // and set, else the own folder; null when neither is set.
    QString targetPath(const QString &artist, const QString &album) const;
    // Appends the absolute path of every image file in directory (and, when
    // recursive, in its subfolders, depth first) in the order the file system
    // lists them; hidden entries are skipped. Nothing when it does not exist.
    void scanImages(QStringList &files, const QString &directory, bool recursive) const;

private:
    CoverArtProvider();

    void scanImages(QStringList &files, const QString &directory, bool recursive,
                    QSet<QString> &openFolders) const;
    // The form a path takes in the index, and its key relative to root.
    static QString indexPath(const QString &path);
    static QString storedKey(const QString &file, const QString &root);

    QString storageDirectory_;
    QStringList storedFiles_;
    QStringList storedKeys_;
    const QStringList extensions_;
    bool useMediaArtStorage_ = false;
    QString mediaArtDirectory_;

    mutable QMutex mutex_;
};
