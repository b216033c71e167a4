#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

// The small file, path and URL operations that both the native code and the
// QML interface need. Every operation is static and keeps no state, so native
// code calls them directly; the QML library offers one object of this class to
// every scene as "FsUtils", through which the same operations are invokable.
//
// Threads: any; nothing is shared and no lock is taken. syncToDisk() and
// md5HashFile() block the calling thread for as long as the disk needs.
class FileSystemUtils : public QObject
{
    Q_OBJECT

    // The standard user locations, each ending in "/". Computed on every read.
    Q_PROPERTY(QString homeLocation READ homeLocation CONSTANT FINAL)
    Q_PROPERTY(QString documentsLocation READ documentsLocation CONSTANT FINAL)
    Q_PROPERTY(QString desktopLocation READ desktopLocation CONSTANT FINAL)
    Q_PROPERTY(QString picturesLocation READ picturesLocation CONSTANT FINAL)
    Q_PROPERTY(QString musicLocation READ musicLocation CONSTANT FINAL)
    Q_PROPERTY(QString moviesLocation READ moviesLocation CONSTANT FINAL)
    Q_PROPERTY(QString tempLocation READ tempLocation CONSTANT FINAL)
    Q_PROPERTY(QString dataLocation READ dataLocation CONSTANT FINAL)
    Q_PROPERTY(QString cacheLocation READ cacheLocation CONSTANT FINAL)
    Q_PROPERTY(QString applicationsLocation READ applicationsLocation CONSTANT FINAL)

public:
    explicit FileSystemUtils(QObject *parent = nullptr);

    // The order of these declarations is the order QML and the meta-object see.

    // Something, a file or a directory, exists at the path.
    Q_INVOKABLE static bool fileExists(const QString &filename);
    // A directory exists at the path; false for a plain file.
    Q_INVOKABLE static bool dirExists(const QString &dirname);
    // The path names a directory, links followed.
    Q_INVOKABLE static bool isDir(const QString &dirname);

    Q_INVOKABLE static QString extractFileName(const QString &filename);
    // Without the last component and without a trailing slash; "." when
    // there is no directory part.
    Q_INVOKABLE static QString extractPath(const QString &filename);
    // Up to the first ".".
    Q_INVOKABLE static QString extractBaseName(const QString &filename);
    // Up to the last ".".
    Q_INVOKABLE static QString extractCompleteBaseName(const QString &filename);
    // After the last ".".
    Q_INVOKABLE static QString extractSuffix(const QString &filename);
    // After the first ".".
    Q_INVOKABLE static QString extractCompleteSuffix(const QString &filename);

    // Relative paths are taken from the working directory; links stay.
    Q_INVOKABLE static QVariant absoluteFilePath(const QString &filePath);
    // Links, "." and ".." resolved; empty when nothing exists at the path.
    Q_INVOKABLE static QVariant canonicalFilePath(const QString &filePath);

    // Tolerant parsing.
    Q_INVOKABLE static QUrl urlFromString(const QString &url);
    Q_INVOKABLE static QString stringFromUrl(const QUrl &url);
    // ":/…" (a compiled-in resource) becomes "qrc:/…"; anything else a file URL.
    Q_INVOKABLE static QUrl urlFromLocalPath(const QString &path);
    // "qrc:" URLs become resource paths, file URLs local paths; any other
    // scheme, or none, gives an empty string.
    Q_INVOKABLE static QString localPathFromUrl(const QUrl &url);
    // Joins with exactly one "/" added when path1 does not end with one; an
    // empty side gives the other unchanged. A leading "/" of path2 stays.
    Q_INVOKABLE static QString pathAppend(const QString &path1, const QString &path2);

    // Invalid when nothing exists at the path.
    Q_INVOKABLE static QDateTime lastModified(const QString &path);
    // The status-change time (Unix keeps no creation time); invalid when
    // nothing exists at the path.
    Q_INVOKABLE static QDateTime created(const QString &path);

    // The nearest existing directory above the path (never the path itself):
    // an empty string for a path directly below the root, which names the
    // working directory, and a null string when the path has no "/" above it.
    Q_INVOKABLE static QString findNextParent(const QString &path);

    // "%.1f KB", "%.2f MB" or "%.2f GB" in units of 1024.
    Q_INVOKABLE static QString formatFileSize(qint64 fileSize);
    // 32 lower-case hex digits; a null string when the file cannot be read.
    Q_INVOKABLE static QString md5HashFile(const QString &fileName);

    // The whole file; empty when it cannot be opened.
    Q_INVOKABLE static QByteArray getContents(const QString &fileName);
    // Creates the file when missing; replaces or, with append, extends its
    // contents. True only when every byte reached the file.
    Q_INVOKABLE static bool putContents(const QString &fileName, const QByteArray &contents,
                                        bool append);
    Q_INVOKABLE static bool putContents(const QString &fileName, const QByteArray &contents);

    // True when anything already exists at the path (even a plain file);
    // otherwise creates the directory with all missing parents.
    Q_INVOKABLE static bool forceDirectory(const QString &dirName);
    // Removes the directory and everything below it; true when nothing is
    // there to remove. Stops at the first entry that cannot be removed and
    // returns false, leaving what follows it. Links are removed as links and
    // never followed, so nothing outside the tree is touched.
    Q_INVOKABLE static bool removeDirectoryRecursively(const QString &dirName);
    Q_INVOKABLE static bool removeFile(const QString &fileName);
    // False when the target exists.
    Q_INVOKABLE static bool renameFile(const QString &oldFileName, const QString &newFileName);
    // Never overwrites: false when the destination exists.
    Q_INVOKABLE static bool copyFile(const QString &srcFileName, const QString &destFileName);

    // Asks the system to write every modified file-system buffer to disk.
    Q_INVOKABLE static void syncToDisk();

    static QString homeLocation();
    static QString documentsLocation();
    static QString desktopLocation();
    static QString picturesLocation();
    static QString musicLocation();
    static QString moviesLocation();
    static QString tempLocation();
    static QString dataLocation();
    static QString cacheLocation();
    static QString applicationsLocation();
};
