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

#include <algorithm>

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
void sortByPath(QExtStringList &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const QPair<QString, int> &a, const QPair<QString, int> &b) {
                         return a.first < b.first;
                     });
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

void FileSystemScannerTask::reportUndecodableNames(const QString &directory)
{
    static QMutex reportedMutex;
    static QSet<QByteArray> reported;

    const QByteArray folder = QFile::encodeName(directory);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (QFile::encodeName(QFile::decodeName(name)) == name)
            continue;
        const QByteArray bytePath = folder + '/' + name;
        {
            QMutexLocker locker(&reportedMutex);
            if (reported.contains(bytePath))
                continue;
            reported.insert(bytePath);
        }
        qWarning("The file %s is left out: its name is not valid UTF-8.",
                 escapedBytes(bytePath).constData());
    }
    ::closedir(dir);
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
    QExtStringList list = entries;

    const QStringList extensions = PlaybackBackendConfigurations::instance()->supportedExtensions();
    supportedExtensions_ = QSet<QString>(extensions.cbegin(), extensions.cend());

    ProgressManager *progress = progressManager();
    progress->beginActivity(QStringLiteral("Scanning"), 2);
    progress->beginActivity(QStringLiteral("FileScan"), 0);
    progress->updateActivity(tr("Scanning for files..."), 0, 0, true);

    if (interpretEntries)
        list = expandEntries(list, baseDir);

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

    // The items in the order of the list, each with the list's index; the
    // tags of those to come are read on other threads while each in turn is
    // looked up and written here.
    QList<MediaReadAhead::File> files;
    QList<int> listIndexes;
    files.reserve(total);
    listIndexes.reserve(total);
    for (int i = 0; i < total; ++i) {
        const QPair<QString, int> &entry = list.at(i);
        if (isComment(entry.first))
            continue;
        if (isAbsolutePath(entry.first) || isStreamUrl(entry.first))
            files.append({ entry.first, entry.second });
        else
            files.append({ resolveRelativePath(baseDir, entry.first), entry.second });
        listIndexes.append(i);
    }
    MediaReadAhead readAhead(database, files, forceUpdate_);

    for (int file = 0; file < readAhead.fileCount(); ++file) {
        const int i = listIndexes.at(file);
        const QString &path = readAhead.file(file).path;
        const int mediaID = readAhead.mediaID(file);
        // Files named one by one are items whatever they hold; those found
        // in folders only when they are media.
        if (!scanOnly_ && (!interpretEntries || isListed(path, mediaID))) {
            populator_->insertRow(idx, mediaID);
            ++idx;
        }
        if (++sinceCommit >= commitEveryFiles || commitTimer.elapsed() >= commitEveryMs) {
            database->commitPendingUpdates();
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

QExtStringList FileSystemScannerTask::expandEntries(const QExtStringList &entries,
                                                    const QString &baseDir)
{
    QExtStringList expanded;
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
            expanded.append(qMakePair(text, 0));
        } else {
            const QString path = resolveRelativePath(baseDir, text);
            const QFileInfo info(path);
            if (info.isDir())
                appendDirectory(expanded, path, false);
            else if (info.isFile() && isSupportedSuffix(info.suffix()))
                expanded.append(qMakePair(path, 0));
        }
    }
    return expanded;
}

void FileSystemScannerTask::appendDirectory(QExtStringList &out, const QString &path,
                                            bool recursive)
{
    QExtStringList found;
    QSet<QString> visited;
    scanDirectory(found, path, recursive, recursive ? &visited : nullptr);
    sortByPath(found);
    out.append(found);
}

void FileSystemScannerTask::scanDirectory(QExtStringList &out, const QString &path, bool recursive,
                                          QSet<QString> *visited)
{
    if (visited) {
        if (visited->contains(path))
            return;
        visited->insert(path);
    }

    const QDir dir(path);
    if (!dir.exists())
        return;
    QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot;
    if (recursive)
        filters |= QDir::Dirs;
    const QFileInfoList infos = dir.entryInfoList(filters, QDir::Unsorted);

    QExtStringList files;
    // The sum that the library's totals are compared with wraps at 32 bits,
    // like theirs; unsigned, so that wrapping is well defined.
    quint32 totalSize = 0;
    for (const QFileInfo &info : infos) {
        // Qt gives a name that is not valid UTF-8 as text that names no file.
        if (info.fileName().contains(QChar::ReplacementCharacter)
            && !QFile::exists(info.absoluteFilePath()))
            continue;
        if (info.isFile()) {
            if (info.fileName().startsWith(QLatin1String("._")))
                continue;
            if (!isSupportedSuffix(info.suffix()))
                continue;
            files.append(qMakePair(info.absoluteFilePath(), 0));
            totalSize += quint32(quint64(info.size()));
        } else if (info.isDir()) {
            if (info.fileName() == QLatin1String(".AppleDouble"))
                continue;
            const QString subdirectory =
                    info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
            scanDirectory(out, subdirectory, recursive, visited);
        }
    }

    // QDir leaves such files out of its list without a word.
    reportUndecodableNames(path);
    if (files.isEmpty() || totalSize == 0)
        return;

    QString dirPath = dir.absolutePath();
    if (!dirPath.endsWith(QLatin1Char('/')))
        dirPath.append(QLatin1Char('/'));

    qint32 sizeSum = 0;
    int count = 0;
    populator_->directoryTotals(dirPath, &sizeSum, &count);
    if (isDebugTraceEnabled()) {
        debugPrint(QString::asprintf("canonicalPath: %s, filesize: %d, count: %d",
                                     dirPath.toUtf8().constData(), int(sizeSum), count));
    }
    // An unchanged directory: the library knows every file, so each gets its
    // media id from here and identification needs no search for it.
    if (sizeSum == qint32(totalSize) && count == files.size()) {
        debugPrint(QStringLiteral("using fastpath 1"));
        const MediaIDList ids = populator_->directoryMediaIDs(dirPath, int(files.size()));
        sortByPath(files);
        for (int i = 0; i < ids.size(); ++i)
            files[i].second = ids.at(i);
    }

    out.append(files);

    if (timer_.elapsed() > reportIntervalMs) {
        const int outCount = int(out.size());
        progressManager()->updateActivity(outCount - int(files.size()), outCount, true);
        timer_.restart();
    }
}
