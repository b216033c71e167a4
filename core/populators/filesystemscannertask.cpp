#include "populators/filesystemscannertask.h"

#include "debugtrace.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "helperfunctions.h"
#include "media.h"
#include "mediadatabase.h"
#include "mediafunctions.h"
#include "mediareadahead.h"
#include "playback/playbackbackendconfigurations.h"
#include "playlists/playlist.h"
#include "progresscontext.h"
#include "progressmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

// Every report waits for the GUI thread; between the reports at the start of
// each phase the scan reports at most this often.
const qint64 reportIntervalMs = 500;

bool isComment(const QString &text)
{
    return text.startsWith(QLatin1Char('#')) || text.startsWith(QLatin1Char(';'));
}

bool isStreamUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("mms://"));
}

// Printable ASCII as it is, every other byte as \xNN.
QByteArray escapedBytes(const QByteArray &bytes)
{
    QByteArray escaped;
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            escaped += c;
        else
            escaped += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    return escaped;
}

// By the path's UTF-16 code units.
void sortByPath(FileSystemScannerTask::FoundFiles &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const FileSystemScannerTask::FoundFile &a,
                        const FileSystemScannerTask::FoundFile &b) { return a.path < b.path; });
}

// Whether the file system's name reads as the same bytes again once it is
// text; ASCII always does.
bool isDecodable(const char *name, size_t length)
{
    const char *const end = name + length;
    if (std::all_of(name, end, [](char c) { return uchar(c) < 0x80; }))
        return true;
    const QByteArray bytes = QByteArray::fromRawData(name, qsizetype(length));
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

// The text after the last ".", as QFileInfo::suffix() gives it.
QString suffixOf(const char *name, size_t length)
{
    const char *const end = name + length;
    const char *dot = end;
    while (dot != name && dot[-1] != '.')
        --dot;
    if (dot == name)
        return QString();
    return QFile::decodeName(QByteArray::fromRawData(dot, qsizetype(end - dot)));
}

} // namespace

FileSystemScannerTask::FileSystemScannerTask(FileSystemUrlPlayListPopulator *populator,
                                             const QExtStringList &entries, bool interpretEntries,
                                             const QString &baseDir, bool forceUpdate,
                                             bool scanOnly)
    : populator_(populator),
      entries_(entries),
      interpretEntries_(interpretEntries),
      baseDir_(baseDir),
      forceUpdate_(forceUpdate),
      scanOnly_(scanOnly)
{
    timer_.start();
}

void FileSystemScannerTask::execute()
{
    addFromFileList(entries_, interpretEntries_, baseDir_);
}

ProgressManager *FileSystemScannerTask::progressManager() const
{
    return populator_->playList()->progressManager();
}

void FileSystemScannerTask::reportUndecodableName(const QString &directory, const QByteArray &name)
{
    static QMutex reportedMutex;
    static QSet<QByteArray> reported;

    const QByteArray bytePath = QFile::encodeName(directory) + '/' + name;
    {
        QMutexLocker locker(&reportedMutex);
        if (reported.contains(bytePath))
            return;
        reported.insert(bytePath);
    }
    qWarning("The file %s is left out: its name is not valid UTF-8.",
             escapedBytes(bytePath).constData());
}

bool FileSystemScannerTask::isListed(const QString &path, int mediaID) const
{
    // A local file that could not be identified as audio or video (empty,
    // cut short, not what its name says) would only be a row of length 0
    // that nothing can play. Streams are identified only when they play.
    if (!isLocalFile(path) || isStreamUrl(path))
        return true;
    return populator_->mediaDatabase()->mediaType(mediaID) > Media::TypeUnidentified;
}

bool FileSystemScannerTask::isSupportedSuffix(const QString &suffix) const
{
    return supportedExtensions_.contains(suffix.toLower());
}

void FileSystemScannerTask::addFromFileList(const QExtStringList &entries, bool interpretEntries,
                                            const QString &baseDir)
{
    DEBUG_SCOPE();
    QElapsedTimer elapsed;
    elapsed.start();
    FoundFiles list;

    const QStringList extensions = PlaybackBackendConfigurations::instance()->supportedExtensions();
    supportedExtensions_ = QSet<QString>(extensions.cbegin(), extensions.cend());

    ProgressManager *progress = progressManager();
    progress->beginActivity(QStringLiteral("Scanning"), 2);
    progress->beginActivity(QStringLiteral("FileScan"), 0);
    progress->updateActivity(tr("Scanning for files..."), 0, 0, true);

    if (interpretEntries) {
        list = expandEntries(entries, baseDir);
    } else {
        list.reserve(entries.size());
        for (const QPair<QString, int> &entry : entries)
            list.append({ entry.first, entry.second, false, LocalFileStatus() });
    }

    const int total = int(list.size());
    progress->endActivity();
    progress->beginActivity(QStringLiteral("MediaDetect"), 0);
    const QString text = scanOnly_ ? tr("Scanning files...") : tr("Adding files...");
    progress->updateActivity(text, 0, total, false);

    PlayList *playList = populator_->playList();
    MediaDatabase *database = populator_->mediaDatabase();
    int idx = playList->getNextIndex();
    int sinceCommit = 0;
    QElapsedTimer commitTimer;
    commitTimer.start();
    // Media rows and folders written since the last commit; the playlist's
    // own rows do not count.
    const QString writtenTable = QStringLiteral("media_location");
    const MediaRowWriteLog *writeLog = database->rowWriteLog();
    MediaRowWriteLog::Mark committed = writeLog->mark(writtenTable);

    // The items in the order of the list, each with the list's index; the
    // tags of those to come are read on other threads while each in turn is
    // looked up and written here.
    QList<MediaReadAhead::File> files;
    QList<int> listIndexes;
    files.reserve(total);
    listIndexes.reserve(total);
    for (int i = 0; i < total; ++i) {
        const FoundFile &entry = list.at(i);
        if (isComment(entry.path))
            continue;
        if (isAbsolutePath(entry.path) || isStreamUrl(entry.path))
            files.append({ entry.path, entry.hintID });
        else
            files.append({ resolveRelativePath(baseDir, entry.path), entry.hintID });
        listIndexes.append(i);
    }
    MediaReadAhead readAhead(database, files, forceUpdate_);

    for (int file = 0; file < readAhead.fileCount(); ++file) {
        const int i = listIndexes.at(file);
        const FoundFile &found = list.at(i);
        const QString &path = readAhead.file(file).path;
        int mediaID = 0;
        if (found.walked) {
            const KnownFileStatus walked(path, found.status);
            mediaID = readAhead.mediaID(file);
        } else {
            mediaID = readAhead.mediaID(file);
        }
        // Files named one by one are items whatever they hold; those found
        // in folders only when they are media.
        if (!scanOnly_ && (!interpretEntries || isListed(path, mediaID))) {
            populator_->insertRow(idx, mediaID);
            ++idx;
        }
        if (++sinceCommit >= commitEveryFiles || commitTimer.elapsed() >= commitEveryMs) {
            if (!writeLog->nothingWrittenSince(committed, writtenTable)) {
                database->commitPendingUpdates();
                committed = writeLog->mark(writtenTable);
            }
            sinceCommit = 0;
            commitTimer.restart();
        }

        if (timer_.elapsed() > reportIntervalMs) {
            progress->updateActivity(text, i, total, false);
            timer_.restart();
        }

        const ProgressContext *context = progress->currentContext();
        if ((context && context->cancelled()) || isInterrupted())
            break;
    }

    if (isDebugTraceEnabled()) {
        debugPrint(QString::asprintf("[Timing] %-30s: %5lld ms", "playlist added to DB in",
                                     static_cast<long long>(elapsed.elapsed())));
    }

    progress->endActivity();
    progress->endActivity();
    debugPrintMemoryUsage();
}

FileSystemScannerTask::FoundFiles
FileSystemScannerTask::expandEntries(const QExtStringList &entries, const QString &baseDir)
{
    FoundFiles expanded;
    for (const QPair<QString, int> &entry : entries) {
        const QString &text = entry.first;
        if (isComment(text))
            continue;

        if (text.endsWith(QLatin1String("/**")) || text == QLatin1String("**")) {
            const QString directory = text.size() > 3 ? text.chopped(3) : QString();
            appendDirectory(expanded, resolveRelativePath(baseDir, directory), true);
        } else if (text.endsWith(QLatin1String("/*")) || text.endsWith(QLatin1Char('/'))) {
            const QString directory = text.left(text.lastIndexOf(QLatin1Char('/')));
            appendDirectory(expanded, resolveRelativePath(baseDir, directory), false);
        } else if (isStreamUrl(text)) {
            expanded.append({ text, 0, false, LocalFileStatus() });
        } else {
            const QString path = resolveRelativePath(baseDir, text);
            const QFileInfo info(path);
            if (info.isDir())
                appendDirectory(expanded, path, false);
            else if (info.isFile() && isSupportedSuffix(info.suffix()))
                expanded.append({ path, 0, false, LocalFileStatus() });
        }
    }
    return expanded;
}

void FileSystemScannerTask::appendDirectory(FoundFiles &out, const QString &path, bool recursive)
{
    FoundFiles found;
    QSet<QString> visited;
    scanDirectory(found, path, recursive, recursive ? &visited : nullptr);
    sortByPath(found);
    out.append(found);
}

void FileSystemScannerTask::scanDirectory(FoundFiles &out, const QString &path, bool recursive,
                                          QSet<QString> *visited)
{
    if (visited) {
        if (visited->contains(path))
            return;
        visited->insert(path);
    }

    // The folder's own path, cleaned, and with a final "/" the prefix of
    // every path in it.
    const QString dirPath = QDir(path).absolutePath();
    QString prefix = dirPath;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix.append(QLatin1Char('/'));
    DIR *dir = ::opendir(QFile::encodeName(dirPath).constData());
    if (!dir)
        return;
    const int dirFD = ::dirfd(dir);

    FoundFiles files;
    // The sum that the library's totals are compared with wraps at 32 bits,
    // like theirs; unsigned, so that wrapping is well defined.
    quint32 totalSize = 0;
    // As QDir lists them: hidden entries too, symbolic links followed,
    // neither "." nor "..", no broken links, sockets, pipes or devices.
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const size_t length = std::strlen(name);
        if (!isDecodable(name, length)) {
            reportUndecodableName(path, QByteArray(name, qsizetype(length)));
            continue;
        }
        const auto fileName = [name, length] {
            return QFile::decodeName(QByteArray::fromRawData(name, qsizetype(length)));
        };
        if (entry->d_type == DT_DIR) {
            // A directory needs no look of its own.
            if (recursive && std::strcmp(name, ".AppleDouble") != 0)
                scanDirectory(out, prefix + fileName(), recursive, visited);
            continue;
        }
        const bool known = entry->d_type == DT_REG;
        if (!known && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        // A file of another kind needs no look either.
        const bool supported = isSupportedSuffix(suffixOf(name, length));
        if (!supported && (known || !recursive))
            continue;
        const LocalFileStatus status = localFileStatusAt(dirFD, name);
        if (!status.exists)
            continue;
        if (status.isFile) {
            if (!supported || (name[0] == '.' && name[1] == '_'))
                continue;
            files.append({ prefix + fileName(), 0, true, status });
            totalSize += quint32(quint64(status.size));
        } else if (recursive && std::strcmp(name, ".AppleDouble") != 0) {
            // A link, or an entry whose kind the file system did not say.
            const QFileInfo info(prefix + fileName());
            if (info.isDir())
                scanDirectory(out, info.isSymLink() ? info.canonicalFilePath() : info.filePath(),
                              recursive, visited);
        }
    }
    ::closedir(dir);

    if (files.isEmpty() || totalSize == 0)
        return;
    qint32 sizeSum = 0;
    int count = 0;
    populator_->directoryTotals(prefix, &sizeSum, &count);
    if (isDebugTraceEnabled()) {
        debugPrint(QString::asprintf("canonicalPath: %s, filesize: %d, count: %d",
                                     prefix.toUtf8().constData(), int(sizeSum), count));
    }
    // An unchanged directory: the library knows every file, so each gets its
    // media id from here and identification needs no search for it.
    if (sizeSum == qint32(totalSize) && count == files.size()) {
        debugPrint(QStringLiteral("using fastpath 1"));
        const MediaIDList ids = populator_->directoryMediaIDs(prefix, int(files.size()));
        sortByPath(files);
        for (int i = 0; i < ids.size(); ++i)
            files[i].hintID = ids.at(i);
    }

    out.append(files);

    if (timer_.elapsed() > reportIntervalMs) {
        const int outCount = int(out.size());
        progressManager()->updateActivity(outCount - int(files.size()), outCount, true);
        timer_.restart();
    }
}
