#include "populators/filesystemscannertask.h"

#include "debugtrace.h"
#include "populators/filesystemurlplaylistpopulator.h"
#include "populators/scannedplaylistrows.h"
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
#include <QRunnable>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <dirent.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// Every report waits for the GUI thread; between the reports at the start of
// each phase the scan reports at most this often.
const qint64 reportIntervalMs = 500;

std::atomic<int> commitEveryFilesLimit{ 0 };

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

bool pathBefore(const FileSystemScannerTask::FoundFile &a,
                const FileSystemScannerTask::FoundFile &b)
{
    return a.path < b.path;
}

// By the path's UTF-16 code units.
void sortByPath(FileSystemScannerTask::FoundFiles &list)
{
    std::stable_sort(list.begin(), list.end(), pathBefore);
}

bool isAscii(const char *text, size_t length)
{
    return std::all_of(text, text + length, [](char c) { return uchar(c) < 0x80; });
}

// Whether the file system's name reads as the same bytes again once it is
// text; ASCII always does.
bool isDecodable(const char *name, size_t length, bool ascii)
{
    if (ascii)
        return true;
    const QByteArray bytes = QByteArray::fromRawData(name, qsizetype(length));
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

// prefix followed by the name as text.
QString joinedPath(const QString &prefix, const char *name, size_t length, bool ascii)
{
    if (!ascii)
        return prefix + QFile::decodeName(QByteArray::fromRawData(name, qsizetype(length)));
    QString path(prefix.size() + qsizetype(length), Qt::Uninitialized);
    QChar *out = std::copy(prefix.cbegin(), prefix.cend(), path.data());
    for (size_t i = 0; i < length; ++i)
        out[i] = QLatin1Char(name[i]);
    return path;
}

// Each folder's files that may be media are looked at in runs of this many,
// a run on whichever thread is free.
constexpr size_t entriesPerRun = 64;
// Fewer files than this are looked at on the scanning thread alone.
constexpr size_t minEntriesForThreads = 512;
// The library's rows are read for this many walked folders at a time.
constexpr size_t foldersPerRead = 32;
// Helpers that take the work while the walk goes on. On a rescan of 2,000
// files two looked about as fast as the walk found files, and more slowed
// the walk itself down by more than they gained; the rest of the pool joins
// in when the walk has ended with work left.
constexpr size_t helpersWhileWalking = 2;

// The threads that help the walks look at their files, kept for a minute
// after their last look: starting and ending threads for every scan cost a
// rescan of a few thousand files more than its looks (the kernel flushes the
// address space's mappings for each stack that goes).
QThreadPool *lookingPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setObjectName(QStringLiteral("Folder walk"));
        // One fewer than the process has cores: the walk goes on beside them.
        made->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        made->setExpiryTimeout(60000);
        return made;
    }();
    return pool;
}

} // namespace

struct FileSystemScannerTask::WalkedFolder
{
    struct Entry
    {
        int name = 0; // offset of its NUL-terminated bytes in names
        int length = 0;
        bool ascii = true;
        bool looked = false;
        LocalFileStatus status;
    };
    QString prefix; // the folder's cleaned path with a final "/"
    QByteArray encodedPrefix;
    QByteArray names;
    std::vector<Entry> entries;
    // The library's rows of the folder.
    MediaDatabase::FolderRows stored;
};

// The work that a walk hands out as it goes: the looks at the entries of
// each folder walked, and the reads of the library's rows of every
// foldersPerRead folders. Once the walk has found minEntriesForThreads
// entries, helpers on lookingPool() take that work while the walk goes on;
// the walking thread takes whatever is left when it has walked every folder
// (finish()), and then waits for the helpers that took some. A rescan of a
// large tree thus spends little more than its walk on them.
//
// Threads: folders, entryCount and the pending work are the walking
// thread's; jobs_ and walked_ are guarded by mutex_. A folder handed out is
// no longer changed by the walking thread: each of its entries is written
// by the one thread that took its run, its stored rows by the one that took
// its read, and the walking thread reads them after finish().
struct FileSystemScannerTask::Walk
{
    explicit Walk(MediaDatabase *database) : database_(database) { }
    ~Walk() { finish(); }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    // Adds a folder with entries, and hands out its work.
    void add(std::unique_ptr<WalkedFolder> folder);
    // Hands out what is pending, does what no helper took, and waits until
    // every helper has ended.
    void finish();

    std::vector<std::unique_ptr<WalkedFolder>> folders;
    size_t entryCount = 0;

private:
    // Entries first to end of one folder.
    struct Run
    {
        WalkedFolder *folder;
        size_t first;
        size_t end;
    };
    // Runs to look at, or folders whose rows to read.
    struct Job
    {
        std::vector<Run> runs;
        std::vector<WalkedFolder *> read;
    };
    class Helper;

    // Starts count more helpers, as far as the pool has threads.
    void startHelpers(size_t count);

    // Moves job to the jobs to take, and leaves it empty.
    void handOut(Job &job);
    // Takes jobs until none is left and the walk has ended.
    void work();
    static void look(const std::vector<Run> &runs);
    void read(const std::vector<WalkedFolder *> &folders) const;

    MediaDatabase *const database_;
    Job pendingLooks_;
    size_t pendingEntries_ = 0;
    Job pendingRead_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    QSemaphore ended_;
    bool finished_ = false;

    QMutex mutex_;
    QWaitCondition jobsWaiting_;
    std::deque<Job> jobs_;
    bool walked_ = false;
};

// A helper's share of a walk's work, run on the pool; the walk waits until
// it has ended or takes it back unstarted.
class FileSystemScannerTask::Walk::Helper : public QRunnable
{
public:
    explicit Helper(Walk *walk) : walk_(walk) { setAutoDelete(false); }
    void run() override
    {
        walk_->work();
        walk_->ended_.release();
    }

private:
    Walk *const walk_;
};

void FileSystemScannerTask::Walk::add(std::unique_ptr<WalkedFolder> folder)
{
    WalkedFolder *const added = folder.get();
    const size_t count = added->entries.size();
    entryCount += count;
    folders.push_back(std::move(folder));
    for (size_t first = 0; first < count; first += entriesPerRun) {
        const size_t end = std::min(count, first + entriesPerRun);
        pendingLooks_.runs.push_back({ added, first, end });
        pendingEntries_ += end - first;
        if (pendingEntries_ >= entriesPerRun) {
            handOut(pendingLooks_);
            pendingEntries_ = 0;
        }
    }
    pendingRead_.read.push_back(added);
    if (pendingRead_.read.size() >= foldersPerRead)
        handOut(pendingRead_);

    if (helpers_.empty() && entryCount >= minEntriesForThreads)
        startHelpers(helpersWhileWalking);
}

void FileSystemScannerTask::Walk::startHelpers(size_t count)
{
    QThreadPool *pool = lookingPool();
    count = std::min(count,
                     size_t(pool->maxThreadCount())
                             - std::min(helpers_.size(), size_t(pool->maxThreadCount())));
    for (size_t i = 0; i < count; ++i) {
        helpers_.push_back(std::make_unique<Helper>(this));
        pool->start(helpers_.back().get());
    }
}

void FileSystemScannerTask::Walk::handOut(Job &job)
{
    {
        QMutexLocker locker(&mutex_);
        jobs_.push_back(std::move(job));
    }
    jobsWaiting_.wakeOne();
    job = Job();
}

void FileSystemScannerTask::Walk::work()
{
    for (;;) {
        Job job;
        {
            QMutexLocker locker(&mutex_);
            while (jobs_.empty() && !walked_)
                jobsWaiting_.wait(&mutex_);
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!job.read.empty())
            read(job.read);
        look(job.runs);
    }
}

void FileSystemScannerTask::Walk::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (!pendingRead_.read.empty())
        handOut(pendingRead_);
    if (!pendingLooks_.runs.empty())
        handOut(pendingLooks_);
    size_t left = 0;
    {
        QMutexLocker locker(&mutex_);
        walked_ = true;
        left = jobs_.size();
    }
    jobsWaiting_.wakeAll();
    // What the helpers did not keep up with goes faster with more of them,
    // now that the walk no longer needs the processor.
    if (!helpers_.empty() && left > 1)
        startHelpers(left - 1);
    work();
    // A helper that has not started by now (the pool busy with another
    // walk's) has nothing left to do.
    int started = 0;
    for (const auto &helper : helpers_) {
        if (!lookingPool()->tryTake(helper.get()))
            ++started;
    }
    ended_.acquire(started);
}

void FileSystemScannerTask::Walk::look(const std::vector<Run> &runs)
{
    int dirFD = -1;
    const WalkedFolder *opened = nullptr;
    for (const Run &run : runs) {
        WalkedFolder &folder = *run.folder;
        if (&folder != opened) {
            if (dirFD >= 0)
                ::close(dirFD);
            dirFD = ::open(folder.encodedPrefix.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            opened = &folder;
        }
        for (size_t i = run.first; i < run.end; ++i) {
            WalkedFolder::Entry &entry = folder.entries[i];
            if (entry.looked)
                continue;
            // A folder that is gone by now has no files.
            if (dirFD >= 0)
                entry.status = localFileStatusAt(dirFD, folder.names.constData() + entry.name);
            entry.looked = true;
        }
    }
    if (dirFD >= 0)
        ::close(dirFD);
}

void FileSystemScannerTask::Walk::read(const std::vector<WalkedFolder *> &folders) const
{
    QStringList prefixes;
    prefixes.reserve(qsizetype(folders.size()));
    for (const WalkedFolder *folder : folders)
        prefixes.append(folder->prefix);
    QList<MediaDatabase::FolderRows> rows;
    database_->folderRows(prefixes, &rows);
    for (qsizetype i = 0; i < rows.size(); ++i)
        folders[size_t(i)]->stored = std::move(rows[i]);
}

int FileSystemScannerTask::commitEveryFiles()
{
    return commitEveryFilesLimit.load();
}

void FileSystemScannerTask::setCommitEveryFiles(int files)
{
    commitEveryFilesLimit.store(files);
}

FileSystemScannerTask::FileSystemScannerTask(FileSystemUrlPlayListPopulator *populator,
                                             const QExtStringList &entries, bool interpretEntries,
                                             const QString &baseDir, bool forceUpdate,
                                             bool scanOnly, bool replaceRows)
    : populator_(populator),
      entries_(entries),
      interpretEntries_(interpretEntries),
      baseDir_(baseDir),
      forceUpdate_(forceUpdate),
      scanOnly_(scanOnly),
      replaceRows_(replaceRows)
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

bool FileSystemScannerTask::isSupportedSuffix(const char *name, size_t length) const
{
    // The text after the last ".", as QFileInfo::suffix() gives it.
    const char *const end = name + length;
    const char *dot = end;
    while (dot != name && dot[-1] != '.')
        --dot;
    if (dot == name)
        return isSupportedSuffix(QString());
    const size_t size = size_t(end - dot);
    char lower[16];
    if (size > sizeof(lower) || !isAscii(dot, size))
        return isSupportedSuffix(QFile::decodeName(QByteArray::fromRawData(dot, qsizetype(size))));
    // ASCII lowers as QString::toLower() lowers it.
    std::transform(dot, end, lower, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return std::any_of(supportedSuffixes_.cbegin(), supportedSuffixes_.cend(),
                       [&lower, size](const QByteArray &suffix) {
                           return size_t(suffix.size()) == size
                                   && std::memcmp(suffix.constData(), lower, size) == 0;
                       });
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
    supportedSuffixes_.clear();
    for (const QString &extension : extensions)
        supportedSuffixes_.append(extension.toUtf8());

    ProgressManager *progress = progressManager();
    progress->report([progress] {
        progress->beginActivity(QStringLiteral("Scanning"), 2);
        progress->beginActivity(QStringLiteral("FileScan"), 0);
        progress->updateActivity(tr("Scanning for files..."), 0, 0, true);
    });

    if (interpretEntries) {
        list = expandEntries(entries, baseDir);
    } else {
        list.reserve(entries.size());
        for (const QPair<QString, int> &entry : entries)
            list.append({ entry.first, entry.second, false, LocalFileStatus() });
    }

    const int total = int(list.size());
    const QString text = scanOnly_ ? tr("Scanning files...") : tr("Adding files...");
    progress->report([progress, &text, total] {
        progress->endActivity();
        progress->beginActivity(QStringLiteral("MediaDetect"), 0);
        progress->updateActivity(text, 0, total, false);
    });

    MediaDatabase *database = populator_->mediaDatabase();
    ScannedPlayListRows rows(populator_, replaceRows_ && !scanOnly_);
    const int everyFiles = commitEveryFiles();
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
    MediaReadAhead readAhead(database, std::move(files), forceUpdate_);

    // A write or a commit that fails (a full disk, another program holding
    // the file at quit) gives up the transaction: every media row and id
    // since the last commit is gone, and the next insert gives those ids out
    // again. The scan stops there, writing no row for them; what was
    // committed stays, and the next scan goes on from it.
    const quint64 lostBefore = database->lostTransactions();
    const auto transactionLost = [database, lostBefore] {
        return !database->checkTransaction() || database->lostTransactions() != lostBefore;
    };
    bool lost = false;

    // From the first file on, what the scan wrote is whole only between two
    // files: a commit that someone asks for meanwhile is made here, before
    // the next file, instead of by the database's thread whenever it gets to
    // it. The walk before wrote nothing that could be half written; the
    // scan's rows are all written when this function returns.
    const MediaDatabase::CommitHold hold(database);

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
        if (transactionLost()) {
            lost = true;
            break;
        }
        // Files named one by one are items whatever they hold; those found
        // in folders only when they are media.
        if (!scanOnly_ && (!interpretEntries || isListed(path, mediaID)))
            rows.add(mediaID);
        // Someone else's change in the transaction (a saved state) is not in
        // the write log; asked for, it is committed here all the same.
        const bool commitAsked = database->takeCommitRequest();
        if (commitAsked || (everyFiles > 0 && ++sinceCommit >= everyFiles)
            || commitTimer.elapsed() >= commitEveryMs) {
            if (commitAsked || !writeLog->nothingWrittenSince(committed, writtenTable)) {
                rows.flush();
                if (transactionLost() || !database->commitPendingUpdates()) {
                    lost = true;
                    break;
                }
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
    if (lost) {
        rows.discard();
        qWarning("The scan stopped: what it found since its last commit could not be stored.");
    } else {
        rows.finish();
        // The rows held back until now are the last writes of the scan.
        if (transactionLost())
            qWarning("The scan's last rows could not be stored.");
    }
    if (isDebugTraceEnabled()) {
        debugPrint(QString::asprintf("[Timing] %-30s: %5lld ms", "playlist added to DB in",
                                     static_cast<long long>(elapsed.elapsed())));
    }

    progress->report([progress] {
        progress->endActivity();
        progress->endActivity();
    });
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
    // Mostly in order already: the folders come by path and each one's
    // files by name. Only a folder whose files come between those of its
    // subfolders (a name beginning with a character before "/", for
    // instance "b c" beside the folder "b"), or whose names' bytes order
    // them otherwise than their text does, needs the whole list sorted.
    if (!std::is_sorted(found.cbegin(), found.cend(), pathBefore))
        sortByPath(found);
    out.append(std::move(found));
}

void FileSystemScannerTask::scanDirectory(FoundFiles &out, const QString &path, bool recursive,
                                          QSet<QString> *visited)
{
    Walk walk(populator_->mediaDatabase());
    walkDirectory(walk, path, recursive, visited);
    walk.finish();
    out.reserve(out.size() + qsizetype(walk.entryCount));
    // The folders by path, which mostly puts their files in order as well.
    std::vector<size_t> byPath(walk.folders.size());
    for (size_t i = 0; i < byPath.size(); ++i)
        byPath[i] = i;
    std::stable_sort(byPath.begin(), byPath.end(), [&walk](size_t a, size_t b) {
        return walk.folders[a]->prefix < walk.folders[b]->prefix;
    });
    for (const size_t folder : byPath)
        appendFolder(out, *walk.folders[folder]);
}

void FileSystemScannerTask::walkDirectory(Walk &walk, const QString &path, bool recursive,
                                          QSet<QString> *visited)
{
    if (visited) {
        if (visited->contains(path))
            return;
        visited->insert(path);
    }

    auto folder = std::make_unique<WalkedFolder>();
    // The folder's own path, cleaned, with a final "/": the prefix of every
    // path in it.
    folder->prefix = QDir(path).absolutePath();
    if (!folder->prefix.endsWith(QLatin1Char('/')))
        folder->prefix.append(QLatin1Char('/'));
    folder->encodedPrefix = QFile::encodeName(folder->prefix);
    DIR *dir = ::opendir(folder->encodedPrefix.constData());
    if (!dir)
        return;
    const int dirFD = ::dirfd(dir);

    // As QDir lists them: hidden entries too, symbolic links followed,
    // neither "." nor "..", no broken links, sockets, pipes or devices.
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const size_t length = std::strlen(name);
        const bool ascii = isAscii(name, length);
        if (!isDecodable(name, length, ascii)) {
            reportUndecodableName(path, QByteArray(name, qsizetype(length)));
            continue;
        }
        const bool walked = recursive && std::strcmp(name, ".AppleDouble") != 0;
        if (entry->d_type == DT_DIR) {
            // A directory needs no look of its own.
            if (walked)
                walkDirectory(walk, joinedPath(folder->prefix, name, length, ascii), recursive,
                              visited);
            continue;
        }
        const bool regular = entry->d_type == DT_REG;
        if (!regular && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        // A file of another kind needs no look either.
        const bool supported = isSupportedSuffix(name, length);
        if (!supported && (regular || !recursive))
            continue;
        const bool resourceFork = name[0] == '.' && name[1] == '_';
        if (regular && resourceFork)
            continue;

        WalkedFolder::Entry found;
        if (!regular) {
            // A link, or an entry whose kind the file system did not say:
            // a file or a folder to walk.
            found.status = localFileStatusAt(dirFD, name);
            found.looked = true;
            if (!found.status.exists)
                continue;
            if (!found.status.isFile) {
                const QFileInfo info(joinedPath(folder->prefix, name, length, ascii));
                if (walked && info.isDir())
                    walkDirectory(walk,
                                  info.isSymLink() ? info.canonicalFilePath() : info.filePath(),
                                  recursive, visited);
                continue;
            }
            if (!supported || resourceFork)
                continue;
        }
        found.name = int(folder->names.size());
        found.length = int(length);
        found.ascii = ascii;
        folder->names.append(name, qsizetype(length) + 1);
        folder->entries.push_back(found);
    }
    ::closedir(dir);

    if (!folder->entries.empty())
        walk.add(std::move(folder));
}

void FileSystemScannerTask::appendFolder(FoundFiles &out, const WalkedFolder &folder)
{
    // The files by their names' bytes, the order in which the library's
    // rows of the folder give their ids below; for the names of one folder
    // it is also the order of their paths, but for names beyond the Basic
    // Multilingual Plane beside those of U+E000 to U+FFFF, which the sort
    // of the whole list puts right.
    const char *const names = folder.names.constData();
    std::vector<const WalkedFolder::Entry *> byName;
    byName.reserve(folder.entries.size());
    for (const WalkedFolder::Entry &entry : folder.entries) {
        // Gone, or no longer a file, since the walk.
        if (entry.status.isFile)
            byName.push_back(&entry);
    }
    std::stable_sort(byName.begin(), byName.end(),
                     [names](const WalkedFolder::Entry *a, const WalkedFolder::Entry *b) {
                         const int order = std::memcmp(names + a->name, names + b->name,
                                                       size_t(std::min(a->length, b->length)));
                         return order != 0 ? order < 0 : a->length < b->length;
                     });
    FoundFiles files;
    files.reserve(qsizetype(byName.size()));
    // The sum that the library's totals are compared with wraps at 32 bits,
    // like theirs; unsigned, so that wrapping is well defined.
    quint32 totalSize = 0;
    for (const WalkedFolder::Entry *entry : byName) {
        files.append({ joinedPath(folder.prefix, names + entry->name, size_t(entry->length),
                                  entry->ascii),
                       0, true, entry->status });
        totalSize += quint32(quint64(entry->status.size));
    }

    if (files.isEmpty() || totalSize == 0)
        return;
    const QString &prefix = folder.prefix;
    const MediaDatabase::FolderRows &rows = folder.stored;
    if (isDebugTraceEnabled()) {
        debugPrint(QString::asprintf("canonicalPath: %s, filesize: %d, count: %d",
                                     prefix.toUtf8().constData(), int(rows.sizeSum), rows.count));
    }
    // An unchanged directory: the library knows every file, so each gets its
    // media id from here and identification needs no search for it.
    if (rows.sizeSum == qint32(totalSize) && rows.count == files.size()) {
        debugPrint(QStringLiteral("using fastpath 1"));
        for (int i = 0; i < rows.idsByName.size(); ++i)
            files[i].hintID = rows.idsByName.at(i);
    }

    out.append(files);

    if (timer_.elapsed() > reportIntervalMs) {
        const int outCount = int(out.size());
        progressManager()->updateActivity(outCount - int(files.size()), outCount, true);
        timer_.restart();
    }
}
