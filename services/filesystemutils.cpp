/*
 * Static helpers over QFileInfo, QDir, QFile, QUrl, QCryptographicHash and QStandardPaths that
 * answer questions about paths, convert between local paths and URLs, read, write, hash and remove
 * files, and report the standard locations. No member keeps state, and each call builds its own Qt
 * objects, so calls need no order and share nothing but the file system. Failures show only in
 * return values: false, an empty or null string, or an invalid date. The calls that read, write or
 * change files turn away empty names before Qt is asked.
 */
#include "filesystemutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString location(QStandardPaths::StandardLocation kind)
{
    // Always one "/" more, also after a location that already ends with one
    // and after an empty one: QML callers append file names directly.
    return QStandardPaths::writableLocation(kind) + QLatin1Char('/');
}

// Qt warns about empty file names; failures here are reported by the result
// alone, so such names are turned away before Qt sees them.
bool hasName(const QString &name)
{
    return !name.isEmpty();
}

} // namespace

FileSystemUtils::FileSystemUtils(QObject *parent) : QObject(parent) { }

bool FileSystemUtils::fileExists(const QString &filename)
{
    // QFileInfo::exists follows links, so a link whose target is gone counts as absent.
    return QFileInfo::exists(filename);
}

bool FileSystemUtils::dirExists(const QString &dirname)
{
    // isDir follows links, so a link to a directory counts; a missing path gives false.
    return QFileInfo(dirname).isDir();
}

bool FileSystemUtils::isDir(const QString &dirname)
{
    return QFileInfo(dirname).isDir();
}

// For "/music/a.tar.gz" the six extract calls give "a.tar.gz", "/music", "a", "a.tar", "gz" and
// "tar.gz".
QString FileSystemUtils::extractFileName(const QString &filename)
{
    return QFileInfo(filename).fileName();
}

QString FileSystemUtils::extractPath(const QString &filename)
{
    return QFileInfo(filename).path();
}

QString FileSystemUtils::extractBaseName(const QString &filename)
{
    return QFileInfo(filename).baseName();
}

QString FileSystemUtils::extractCompleteBaseName(const QString &filename)
{
    return QFileInfo(filename).completeBaseName();
}

QString FileSystemUtils::extractSuffix(const QString &filename)
{
    return QFileInfo(filename).suffix();
}

QString FileSystemUtils::extractCompleteSuffix(const QString &filename)
{
    return QFileInfo(filename).completeSuffix();
}

QVariant FileSystemUtils::absoluteFilePath(const QString &filePath)
{
    return QFileInfo(filePath).absoluteFilePath();
}

QVariant FileSystemUtils::canonicalFilePath(const QString &filePath)
{
    return QFileInfo(filePath).canonicalFilePath();
}

QUrl FileSystemUtils::urlFromString(const QString &url)
{
    // TolerantMode corrects common mistakes such as unencoded spaces instead of marking the URL
    // invalid.
    return QUrl(url, QUrl::TolerantMode);
}

QString FileSystemUtils::stringFromUrl(const QUrl &url)
{
    return url.toString(QUrl::None);
}

QUrl FileSystemUtils::urlFromLocalPath(const QString &path)
{
    // Only a leading ":/" marks a resource, so ":/icons/a.png" becomes "qrc:/icons/a.png", while
    // ":icons" or "a:/b" is taken as a local file.
    if (path.startsWith(QLatin1String(":/")))
        return QUrl(QLatin1String("qrc") + path);
    return QUrl::fromLocalFile(path);
}

QString FileSystemUtils::localPathFromUrl(const QUrl &url)
{
    const QString text = url.toString();
    // The test is on the text rather than the scheme; "qrc:/icons/a.png" gives ":/icons/a.png" by
    // turning "qrc:" into ":".
    if (text.startsWith(QLatin1String("qrc:"))) {
        QString path = text;
        return path.replace(QLatin1String("qrc:"), QLatin1String(":"));
    }
    if (url.scheme() == QLatin1String("file"))
        return url.toLocalFile();
    // Every other scheme gives an empty string, not a null one.
    return QString(QLatin1String(""));
}

QString FileSystemUtils::pathAppend(const QString &path1, const QString &path2)
{
    // ("/a", "b") and ("/a/", "b") both give "/a/b"; ("/a", "/b") gives "/a//b", because no slash
    // is removed.
    if (path1.isEmpty())
        return path2;
    if (path2.isEmpty())
        return path1;
    if (path1.endsWith(QLatin1Char('/')))
        return path1 + path2;
    return path1 + QLatin1Char('/') + path2;
}

QDateTime FileSystemUtils::lastModified(const QString &path)
{
    const QFileInfo info(path);
    // A missing path gives a default-constructed, invalid QDateTime.
    return info.exists() ? info.lastModified() : QDateTime();
}

QDateTime FileSystemUtils::created(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.metadataChangeTime() : QDateTime();
}

QString FileSystemUtils::findNextParent(const QString &path)
{
    // Only one trailing slash is dropped, so "/music/a/" starts from "/music/a".
    QString current = path;
    if (current.endsWith(QLatin1Char('/')))
        current.chop(1);

    // Each pass cuts the last component, so the loop ends. "/music/albums/x" tries
    // "/music/albums", then "/music", then "", which QDir always finds. "music/x" tries "music"
    // and then gives a null string, as "/" does at once.
    for (;;) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        // Cutting "/music" leaves an empty path, which QDir takes as the
        // working directory; it is handed back as an empty, not a null, string.
        current = slash == 0 ? QString(QLatin1String("")) : current.left(slash);
        if (QDir(current).exists())
            return current;
    }
}

QString FileSystemUtils::formatFileSize(qint64 fileSize)
{
    // Single precision, as the figures have always been printed.
    const float value = float(fileSize);
    // The thresholds are strict, so exactly 1048576 bytes prints "1024.0 KB". 1536 gives "1.5 KB",
    // 1048577 gives "1.00 MB", and negative sizes fall to the KB branch.
    if (fileSize > Q_INT64_C(1073741824))
        return QString::asprintf("%.2f GB", double(value * (1.0f / 1073741824.0f)));
    if (fileSize > Q_INT64_C(1048576))
        return QString::asprintf("%.2f MB", double(value * (1.0f / 1048576.0f)));
    return QString::asprintf("%.1f KB", double(value * (1.0f / 1024.0f)));
}

QString FileSystemUtils::md5HashFile(const QString &fileName)
{
    QFile file(fileName);
    if (!hasName(fileName) || !file.open(QIODevice::ReadOnly))
        return QString();

    QCryptographicHash hash(QCryptographicHash::Md5);
    // Qt::Uninitialized skips zero-filling the 8 KiB buffer; only the first `read` bytes of each
    // block are hashed.
    QByteArray block(8192, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        // A read of 0 is the end of the file, so an empty file hashes to the digest of no data.
        if (read == 0)
            break;
        // The digest of part of a file would pass for the file's own.
        if (read < 0)
            return QString();
        hash.addData(QByteArrayView(block.constData(), read));
    }
    // toHex gives two lower-case digits per digest byte.
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray FileSystemUtils::getContents(const QString &fileName)
{
    QFile file(fileName);
    if (!hasName(fileName) || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // An empty result cannot tell an empty file from one that failed to open.
    return file.readAll();
}

bool FileSystemUtils::putContents(const QString &fileName, const QByteArray &contents, bool append)
{
    QFile file(fileName);
    // WriteOnly creates a missing file; Truncate empties an existing one, while Append writes
    // after its end.
    const QIODevice::OpenMode mode =
            QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!hasName(fileName) || !file.open(mode))
        return false;
    // QFile buffers what it is given; a full disk only shows when the buffer
    // is written out, so that has to succeed too.
    return file.write(contents) == contents.size() && file.flush();
}

bool FileSystemUtils::putContents(const QString &fileName, const QByteArray &contents)
{
    return putContents(fileName, contents, false);
}

bool FileSystemUtils::forceDirectory(const QString &dirName)
{
    // Any existing path, even a plain file, counts as done. Otherwise mkpath makes every missing
    // parent, and a relative name is taken from the working directory.
    if (QFileInfo::exists(dirName))
        return true;
    return hasName(dirName) && QDir().mkpath(dirName);
}

bool FileSystemUtils::removeDirectoryRecursively(const QString &dirName)
{
    const QFileInfo info(dirName);
    // A missing path leaves nothing to remove, which counts as success.
    if (!info.exists())
        return true;
    // A link is removed as a link; what it points to lies outside the tree.
    if (info.isSymLink())
        return QFile::remove(dirName);

    const QDir directory(dirName);
    // Hidden and System bring in dot files and special files. NoDotAndDotDot keeps "." and ".."
    // out, which would otherwise lead the recursion upwards. With DirsFirst and Name,
    // subdirectories are emptied first, in name order.
    const QFileInfoList entries = directory.entryInfoList(
            QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDir::DirsFirst | QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        // isDir() is also true for a link to a directory; such a link is removed as a link and
        // never entered.
        const bool removed = entry.isDir() && !entry.isSymLink() ? removeDirectoryRecursively(path)
                                                                 : QFile::remove(path);
        if (!removed)
            return false;
    }
    // rmdir succeeds only on an empty directory, so this step works only after every entry is
    // gone.
    return QDir().rmdir(dirName);
}

bool FileSystemUtils::removeFile(const QString &fileName)
{
    return hasName(fileName) && QFile::remove(fileName);
}

bool FileSystemUtils::renameFile(const QString &oldFileName, const QString &newFileName)
{
    return hasName(oldFileName) && hasName(newFileName) && QFile::rename(oldFileName, newFileName);
}

bool FileSystemUtils::copyFile(const QString &srcFileName, const QString &destFileName)
{
    return hasName(srcFileName) && hasName(destFileName) && QFile::copy(srcFileName, destFileName);
}

void FileSystemUtils::syncToDisk()
{
    ::sync();
}

QString FileSystemUtils::homeLocation()
{
    return location(QStandardPaths::HomeLocation);
}

QString FileSystemUtils::documentsLocation()
{
    return location(QStandardPaths::DocumentsLocation);
}

QString FileSystemUtils::desktopLocation()
{
    return location(QStandardPaths::DesktopLocation);
}

QString FileSystemUtils::picturesLocation()
{
    return location(QStandardPaths::PicturesLocation);
}

QString FileSystemUtils::musicLocation()
{
    return location(QStandardPaths::MusicLocation);
}

QString FileSystemUtils::moviesLocation()
{
    return location(QStandardPaths::MoviesLocation);
}

QString FileSystemUtils::tempLocation()
{
    // TempLocation is shared with other applications, unlike the application-specific data and
    // cache locations.
    return location(QStandardPaths::TempLocation);
}

QString FileSystemUtils::dataLocation()
{
    // The application's own data folder, which Qt 6 calls AppLocalDataLocation.
    return location(QStandardPaths::AppLocalDataLocation);
}

QString FileSystemUtils::cacheLocation()
{
    return location(QStandardPaths::CacheLocation);
}

QString FileSystemUtils::applicationsLocation()
{
    return location(QStandardPaths::ApplicationsLocation);
}
