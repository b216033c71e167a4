/*
 * Implements the cover search and storage behind the singleton. Every lookup front end builds a
 * result handler on its own stack and runs the one search in findCoverArt(), so the front ends
 * differ only in what the handler keeps. Paths are derived from the folder settings, which are
 * read under mutex_. The stored-cover index is built without the lock by rescan() and swapped in,
 * then patched in place by addCoverArtImage() and removeCoverArtImage() so that its two parallel
 * lists keep the same length. The text patterns are compiled once, on first use, and the cover-key
 * suffix lives in file-level globals shared by every caller of the static functions.
 */
#include "coverartprovider.h"

#include "coverartresulthandler.h"
#include "filesystemutils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// A bracketed part runs from the first opening bracket of its kind to the last
// closing one, and "CD" (in any case, also inside a word) takes everything up
// to the last digit after it: "Best (Live) [2CD]" and "Hits CD 2" lose both.
const QRegularExpression &bracketPattern()
{
    // Initialization of a function-local static is thread-safe, so lookups on several threads
    // share one compiled pattern; DotMatchesEverything lets a span cross a line break inside a
    // tag.
    static const QRegularExpression pattern = [] {
        QRegularExpression expression(QStringLiteral(R"(\(.*\)|\[.*\]|\{.*\}|<.*>|CD.*[0-9]+)"),
                                      QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
        // optimize() compiles the pattern now, so the first match on any thread does not pay for
        // it.
        expression.optimize();
        return expression;
    }();
    return pattern;
}

// Punctuation that tags spell in many ways ("AC/DC", "AC-DC", "P!nk"), and
// every character a file name must not carry.
const QRegularExpression &specialCharacterPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression expression(QStringLiteral(R"([,.+&/=:#!?_@$*|\\"'\^~`])"));
        expression.optimize();
        return expression;
    }();
    return pattern;
}

const QRegularExpression &mediaArtNamePattern()
{
    static const QRegularExpression pattern = [] {
        // Anchored at both ends, so only a whole name matches: "album-", two 32-character
        // lower-case hex MD5 digests joined by "-", then ".jpeg"; any other name in the shared
        // folder survives clearing.
        QRegularExpression expression(
                QStringLiteral(R"(\Aalbum-[0-9a-f]{32}-[0-9a-f]{32}\.jpeg\z)"));
        expression.optimize();
        return expression;
    }();
    return pattern;
}

// Guards urlKeyExtensionValue, which belongs to no instance because urlKey() and its helpers are
// static.
QMutex urlKeyExtensionMutex;
QString urlKeyExtensionValue;

QString mediaArtDigest(const QString &text)
{
    // Stripping and lower-casing come before hashing, so "AC/DC" and "ac-dc" both become "ac dc"
    // and give one digest.
    const QString simplified = CoverArtProvider::simplifyString(text, true).toLower();
    return QString::fromLatin1(
            QCryptographicHash::hash(simplified.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool isFolder(const QString &path)
{
    // QDir on an empty path names the working directory, which exists; the emptiness check keeps
    // an unset setting from counting as a folder.
    return !path.isEmpty() && QDir(path).exists();
}

} // namespace

CoverArtProvider::CoverArtProvider()
    : QObject(nullptr),
      extensions_({ QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("png"),
                    QStringLiteral("bmp"), QStringLiteral("tif"), QStringLiteral("tiff") })
{
}

CoverArtProvider *CoverArtProvider::instance()
{
    // The static initialization is thread-safe, so first calls racing from several threads still
    // yield one provider.
    static CoverArtProvider *const provider = new CoverArtProvider;
    return provider;
}

void CoverArtProvider::setStorageDirectory(const QString &directory)
{
    QMutexLocker locker(&mutex_);
    storageDirectory_ = directory;
}

QString CoverArtProvider::storageDirectory() const
{
    QMutexLocker locker(&mutex_);
    return storageDirectory_;
}

void CoverArtProvider::setMediaArtDirectory(const QString &directory)
{
    QMutexLocker locker(&mutex_);
    mediaArtDirectory_ = directory;
}

QString CoverArtProvider::mediaArtDirectory() const
{
    QMutexLocker locker(&mutex_);
    return mediaArtDirectory_;
}

void CoverArtProvider::setUseMediaArtStorage(bool use)
{
    QMutexLocker locker(&mutex_);
    useMediaArtStorage_ = use;
}

bool CoverArtProvider::useMediaArtStorage() const
{
    QMutexLocker locker(&mutex_);
    return useMediaArtStorage_;
}

QStringList CoverArtProvider::storedFiles() const
{
    QMutexLocker locker(&mutex_);
    return storedFiles_;
}

QStringList CoverArtProvider::storedKeys() const
{
    QMutexLocker locker(&mutex_);
    return storedKeys_;
}

void CoverArtProvider::rescan()
{
    // The folder is listed without the lock, which lookups on other threads
    // need; they keep using the old index until the new one is complete.
    const QString directory = storageDirectory();
    QStringList files;
    QStringList keys;
    // When the folder is unset or gone, the empty lists are still swapped in below, so the index
    // is cleared rather than left describing the old folder.
    if (isFolder(directory)) {
        // The absolute root is the prefix that storedKey() cuts from each path; scanImages() lists
        // absolute paths under this same root, so the lengths line up.
        const QString root = QDir(directory).absolutePath();
        scanImages(files, root, true);
        keys.reserve(files.size());
        for (const QString &file : std::as_const(files))
            keys.append(storedKey(file, root));
    }

    // Both lists are assigned under one lock, so no reader ever sees files from one scan paired
    // with keys from another.
    QMutexLocker locker(&mutex_);
    storedFiles_ = files;
    storedKeys_ = keys;
}

QString CoverArtProvider::simplifyString(const QString &input, bool stripUnwantedChars)
{
    QString result = input;
    // Separators become blanks first, so "AC/DC" and "AC-DC" both read "AC DC" before the
    // punctuation step.
    result.replace(QLatin1Char('/'), QLatin1Char(' '))
            .replace(QLatin1Char('-'), QLatin1Char(' '))
            .replace(QLatin1Char('_'), QLatin1Char(' '));
    // Brackets go before punctuation, so each bracketed part is removed whole: "Best (Live) [2CD]"
    // becomes "Best  " and then "Best".
    result.remove(bracketPattern());
    // With stripUnwantedChars, "P!nk" becomes "Pnk"; without it, "P nk", which remains two words.
    result.replace(specialCharacterPattern(), stripUnwantedChars ? QString() : QStringLiteral(" "));
    // simplified() turns every run of whitespace into one blank and trims both ends.
    return result.simplified();
}

void CoverArtProvider::setUrlKeyExtension(const QString &extension)
{
    QMutexLocker locker(&urlKeyExtensionMutex);
    urlKeyExtensionValue = extension;
}

QString CoverArtProvider::urlKeyExtension()
{
    QMutexLocker locker(&urlKeyExtensionMutex);
    return urlKeyExtensionValue;
}

QString CoverArtProvider::urlKey(const QString &artist, const QString &album, int mediaID)
{
    // For example, artist "AC/DC", album "Back in Black (Remastered)", mediaID 7 and an empty
    // extension give "AC DC/Back in Black/7"; simplification turns every "/" in the names into a
    // blank, so the only slashes are the two separators unless the extension carries one.
    return simplifyString(artist) + QLatin1Char('/') + simplifyString(album) + QLatin1Char('/')
            + QString::number(mediaID) + urlKeyExtension();
}

QStringList CoverArtProvider::findCoverArtImageFilenames(const QString &artist,
                                                         const QString &album,
                                                         const QString &filename)
{
    // This handler always asks for more, so the search runs through every stage and collects each
    // candidate that exists.
    CoverArtResultHandlerImageFileList handler;
    findCoverArt(&handler, artist, album, filename);
    return handler.fileNames();
}

QString CoverArtProvider::extractCoverToFile(const QString &filenameWithoutExtension,
                                             const QString &artist, const QString &album,
                                             const QString &mediaFilename)
{
    // The first candidate that opens is copied byte for byte, so an embedded PNG, or a PNG under a
    // ".jpeg" name, is written in its own format.
    const QSharedPointer<QIODevice> device = deviceForArtistAlbum(artist, album, mediaFilename);
    if (!device)
        return QString();

    const QFileInfo target(filenameWithoutExtension);
    // If the folders cannot be made, the open below fails and the null string is returned.
    if (!target.absoluteDir().exists())
        QDir().mkpath(target.absolutePath());

    QFile file(filenameWithoutExtension);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    const QByteArray data = device->readAll();
    const qint64 written = file.write(data);
    // A cover that writes zero bytes counts as a failure, as does a short write or a failed flush.
    if (written <= 0 || written != data.size() || !file.flush())
        return QString();
    file.close();
    return filenameWithoutExtension;
}

bool CoverArtProvider::addCoverArtImage(const QString &artist, const QString &album,
                                        const QByteArray &data)
{
    if (data.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    // Only the header is looked at; the picture is stored as handed over.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;

    // The store is chosen from the settings at this moment; a null target means neither folder is
    // set.
    const QString target = targetPath(artist, album);
    if (target.isEmpty())
        return false;
    const QFileInfo targetInfo(target);
    if (!targetInfo.absoluteDir().exists())
        QDir().mkpath(targetInfo.absolutePath());

    // Written beside the target and renamed into place, so that a lookup on
    // another thread never reads half a cover, and a failed write leaves the
    // old cover as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return false;

    // A cover written to the own folder is found by the next lookup without a
    // rescan; one written to the media-art store is found by its name.
    const QString storage = storagePath(artist, album);
    // Comparing with storagePath() is how a write to the own folder is told apart from one to the
    // media-art store; a null storage path never equals the non-empty target.
    if (target == storage) {
        const QString root = QDir(storageDirectory()).absolutePath();
        // The path is made absolute and cleaned before the duplicate check, and its key is cut
        // against the current root as rescan() does, so the new entry matches like a scanned one.
        const QString path = indexPath(target);
        // The lock is taken only after both paths are derived, because storageDirectory() and
        // storagePath() take this same non-recursive mutex.
        QMutexLocker locker(&mutex_);
        if (!storedFiles_.contains(path)) {
            storedFiles_.append(path);
            storedKeys_.append(storedKey(path, root));
        }
    }
    return true;
}

bool CoverArtProvider::removeCoverArtImage(const QString &artist, const QString &album)
{
    bool result = false;

    const QString storage = storagePath(artist, album);
    if (!storage.isEmpty() && QFileInfo::exists(storage)) {
        result = QFile::remove(storage);
        const QString path = indexPath(storage);
        QMutexLocker locker(&mutex_);
        // Walks backwards so that removeAt() does not shift entries still to be checked; every
        // copy of the path goes, each with the key at its position.
        for (qsizetype i = storedFiles_.size() - 1; i >= 0; --i) {
            if (storedFiles_.at(i) == path) {
                storedFiles_.removeAt(i);
                storedKeys_.removeAt(i);
            }
        }
    }

    const QString mediaArt = mediaArtPath(artist, album);
    // When both stores held a cover, this removal decides the result.
    if (!mediaArt.isEmpty() && QFileInfo::exists(mediaArt))
        result = QFile::remove(mediaArt);

    return result;
}

bool CoverArtProvider::clearStorageDirectory()
{
    // A path this short is a root ("/", "C:/"), never a cover folder.
    const QString directory = storageDirectory();
    if (directory.length() <= 3 || !isFolder(directory))
        return false;

    bool result = false;
    // The folder is deleted with its contents and then made again, empty; mkpath() runs only when
    // the deletion succeeded.
    if (FileSystemUtils::removeDirectoryRecursively(directory))
        result = QDir().mkpath(directory);
    // The rescan runs whatever the outcome, so the index reflects whatever survived a partial
    // deletion.
    rescan();
    return result;
}

bool CoverArtProvider::clearGnomeMediaArtStorageDirectory()
{
    const QString directory = mediaArtDirectory();
    if (directory.length() <= 3 || !isFolder(directory))
        return false;

    QDir folder(directory);
    // Without QDir::Hidden, hidden files are not listed; QDir::System adds special entries, which
    // the name check below still filters.
    const QStringList names = folder.entryList(QDir::Files | QDir::System, QDir::Unsorted);
    // Starts true, so a folder holding none of these covers counts as cleared.
    bool result = true;
    for (const QString &name : names) {
        // One failed removal makes the result false, but the loop goes on removing the rest.
        if (isMediaArtFileName(name) && !folder.remove(name))
            result = false;
    }
    return result;
}

bool CoverArtProvider::clearAllStorageDirectories()
{
    const bool storageCleared = clearStorageDirectory();
    // Both calls are made before combining, so the media-art folder is cleared even when the own
    // folder already was; a short-circuit would skip it.
    const bool mediaArtCleared = clearGnomeMediaArtStorageDirectory();
    return storageCleared || mediaArtCleared;
}

void CoverArtProvider::findCoverArt(CoverArtResultHandler *handler, const QString &artist,
                                    const QString &album, const QString &mediaFile)
{
    if (!mediaFile.isEmpty()) {
        // Stage one: the picture in the media file's tags, offered as the media file itself.
        handler->handleMediaFile(mediaFile);
        if (handler->needsMore()) {
            QStringList besideFile;
            // Stage two: images in the media file's own folder only, not its subfolders, in the
            // order the file system lists them.
            scanImages(besideFile, QFileInfo(mediaFile).absolutePath(), false);
            for (const QString &imageFile : std::as_const(besideFile)) {
                if (!handler->needsMore())
                    break;
                handler->handleImageFile(imageFile);
            }
        }
    }

    // The last two stages are keyed by artist and album, so without both the search ends here.
    if (artist.isEmpty() || album.isEmpty())
        return;

    if (handler->needsMore()) {
        const QString mediaArt = mediaArtPath(artist, album);
        // The path is offered whether or not a file is there, since each handler checks for
        // itself; it is null only when no media-art folder is set.
        if (!mediaArt.isNull())
            handler->handleImageFile(mediaArt);
    }

    if (handler->needsMore()) {
        // Keys are made as storedKey() makes index keys, lower-cased and unstripped, so substrings
        // line up: "AC/DC" and "Back in Black" give "ac dc" and "back in black", both found in the
        // index key "ac dc back in black jpeg".
        const QString artistKey = simplifyString(artist.toLower());
        const QString albumKey = simplifyString(album.toLower());
        QStringList files;
        QStringList keys;
        {
            QMutexLocker locker(&mutex_);
            files = storedFiles_;
            keys = storedKeys_;
        }
        // All matching is finished before the first candidate is offered, so the handler runs
        // without the lock and may take its time.
        QStringList matches;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString &key = keys.at(i);
            if (key.contains(artistKey) && key.contains(albumKey))
                matches.append(files.at(i));
        }
        for (const QString &imageFile : std::as_const(matches)) {
            if (!handler->needsMore())
                break;
            handler->handleImageFile(imageFile);
        }
    }
}

QSharedPointer<QIODevice> CoverArtProvider::deviceForArtistAlbum(const QString &artist,
                                                                 const QString &album,
                                                                 const QString &mediaFile)
{
    CoverArtResultHandlerSharedIODevice handler;
    findCoverArt(&handler, artist, album, mediaFile);
    return handler.device();
}

bool CoverArtProvider::imageForArtistAlbum(QImage &image, const QString &artist,
                                           const QString &album, const QString &mediaFile)
{
    CoverArtResultHandlerImage handler;
    findCoverArt(&handler, artist, album, mediaFile);
    // A null image means that no candidate decoded.
    if (handler.image().isNull())
        return false;
    image = handler.image();
    return true;
}

QString CoverArtProvider::mediaArtFileName(const QString &artist, const QString &album,
                                           const QString &prefix)
{
    // toHex() yields lower-case digits, two per byte, which is the form isMediaArtFileName()
    // expects once the prefix is "album" and ".jpeg" is appended.
    return prefix + QLatin1Char('-') + mediaArtDigest(artist) + QLatin1Char('-')
            + mediaArtDigest(album);
}

bool CoverArtProvider::isMediaArtFileName(const QString &fileName)
{
    return mediaArtNamePattern().match(fileName).hasMatch();
}

QString CoverArtProvider::mediaArtPath(const QString &artist, const QString &album) const
{
    const QString directory = mediaArtDirectory();
    if (directory.isEmpty())
        return QString();
    return directory + QLatin1Char('/') + mediaArtFileName(artist, album, QStringLiteral("album"))
            + QStringLiteral(".jpeg");
}

QString CoverArtProvider::storagePath(const QString &artist, const QString &album) const
{
    const QString directory = storageDirectory();
    if (directory.isEmpty())
        return QString();
    // Case is kept here while lookups compare lower-cased keys: "AC/DC" and "Back in Black" give
    // "<folder>/AC DC - Back in Black.jpeg", which a lookup for "ac/dc" still finds.
    return directory + QLatin1Char('/') + simplifyString(artist) + QStringLiteral(" - ")
            + simplifyString(album) + QStringLiteral(".jpeg");
}

QString CoverArtProvider::targetPath(const QString &artist, const QString &album) const
{
    bool useMediaArt;
    bool mediaArtSet;
    bool storageSet;
    {
        // The three settings are read together so that a change from another thread cannot mix old
        // and new values; the paths are built after unlocking, since both path builders take this
        // same lock.
        QMutexLocker locker(&mutex_);
        useMediaArt = useMediaArtStorage_;
        mediaArtSet = !mediaArtDirectory_.isEmpty();
        storageSet = !storageDirectory_.isEmpty();
    }
    // The media-art store is used only when its folder is set; otherwise the own folder is used
    // even when the switch is on.
    if (useMediaArt && mediaArtSet)
        return mediaArtPath(artist, album);
    if (storageSet)
        return storagePath(artist, album);
    return QString();
}

void CoverArtProvider::scanImages(QStringList &files, const QString &directory,
                                  bool recursive) const
{
    // The set holds the canonical paths of the folders on the current descent only, so a folder
    // reached twice through different links is scanned twice.
    QSet<QString> openFolders;
    scanImages(files, directory, recursive, openFolders);
}

void CoverArtProvider::scanImages(QStringList &files, const QString &directory, bool recursive,
                                  QSet<QString> &openFolders) const
{
    // An empty path would name the working directory.
    const QDir folder(directory);
    if (directory.isEmpty() || !folder.exists())
        return;

    // A link back to a folder that is being scanned would repeat the tree
    // until paths grow too long; such a link is skipped.
    const QString canonical = folder.canonicalPath();
    if (openFolders.contains(canonical))
        return;
    openFolders.insert(canonical);

    // NoDotAndDotDot keeps "." and ".." from being descended into; without QDir::Hidden, hidden
    // files and folders are skipped.
    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    if (recursive)
        filters |= QDir::Dirs;
    const QFileInfoList entries = folder.entryInfoList(filters, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            // Folders are listed only when recursive, so any folder reached here is scanned
            // recursively as well.
            scanImages(files, entry.absoluteFilePath(), true, openFolders);
        } else if (extensions_.contains(entry.suffix().toLower())) {
            files.append(entry.absoluteFilePath());
        }
    }

    // Removed on the way out, so the set holds only the current chain of ancestors.
    openFolders.remove(canonical);
}

QString CoverArtProvider::indexPath(const QString &path)
{
    // cleanPath() drops "." and ".." parts and doubled separators, so the same file gets one
    // spelling in the index.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString CoverArtProvider::storedKey(const QString &file, const QString &root)
{
    // The tail keeps subfolder names and the suffix: "AC DC - Back in
    // Black.jpeg" gives "ac dc back in black jpeg".
    return simplifyString(file.mid(root.length()).toLower());
}
