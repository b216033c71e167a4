#include "filescanner.h"

#include "filesystemutils.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QWaitCondition>

// Where one scan stands, shared by the scanner and its runnable so that either
// may go first. A destroyed scanner waits on this, not on the thread pool: the
// pool also runs tasks that can only finish once the scanner's thread serves
// their hand-over, and waiting for those from that thread never ends.
struct FileScannerRunState
{
    enum Phase {
        Queued, // handed to the pool, not yet running
        Running, // the walk may read the scanner
        Finished, // the walk has let go of the scanner
        Abandoned, // the scanner is gone before the walk began
    };

    QMutex mutex;
    QWaitCondition finished;
    Phase phase = Queued;
};

FileScanner::FileScanner(QObject *parent) : QObject(parent) { }

FileScanner::~FileScanner()
{
    if (!runState_)
        return;

    stopRequested_ = true;
    QMutexLocker locker(&runState_->mutex);
    if (runState_->phase == FileScannerRunState::Queued) {
        // While the phase is Queued the runnable has not run, so the pool
        // has not deleted it and the pointer is good. When the pool has
        // already taken it off its queue, its run() finds Abandoned instead.
        runState_->phase = FileScannerRunState::Abandoned;
        if (QThreadPool::globalInstance()->tryTake(runnable_))
            delete runnable_;
        return;
    }
    // Running ends after the entry being worked on; the results it then
    // sends are dropped with this object's posted events.
    while (runState_->phase == FileScannerRunState::Running)
        runState_->finished.wait(&runState_->mutex);
}

void FileScanner::setTargetDirectories(const QStringList &targetDirectories)
{
    if (targetDirectories_ == targetDirectories)
        return;
    {
        QMutexLocker locker(&settingsLock_);
        targetDirectories_ = targetDirectories;
    }
    emit targetDirectoriesChanged();
}

void FileScanner::setFilters(const QStringList &filters)
{
    if (filters_ == filters)
        return;
    {
        QMutexLocker locker(&settingsLock_);
        filters_ = filters;
    }
    emit filtersChanged();
}

void FileScanner::setReturnExtendedResults(bool returnExtendedResults)
{
    if (returnExtendedResults_ == returnExtendedResults)
        return;
    returnExtendedResults_ = returnExtendedResults;
    emit returnExtendedResultsChanged();
}

void FileScanner::setReturnHashSums(bool returnHashSums)
{
    if (returnHashSums_ == returnHashSums)
        return;
    returnHashSums_ = returnHashSums;
    emit returnHashSumsChanged();
}

void FileScanner::setMaxFileSizeForHashSums(int maxFileSizeForHashSums)
{
    if (maxFileSizeForHashSums_ == maxFileSizeForHashSums)
        return;
    maxFileSizeForHashSums_ = maxFileSizeForHashSums;
    emit maxFileSizeForHashSumsChanged();
}

void FileScanner::setUseWorkerThread(bool useWorkerThread)
{
    if (useWorkerThread_ == useWorkerThread)
        return;
    useWorkerThread_ = useWorkerThread;
    emit useWorkerThreadChanged();
}

void FileScanner::setLowPriorityScanning(bool lowPriorityScanning)
{
    if (lowPriorityScanning_ == lowPriorityScanning)
        return;
    lowPriorityScanning_ = lowPriorityScanning;
    emit lowPriorityScanningChanged();
}

bool FileScanner::startScan()
{
    if (runnable_)
        return false;

    stopRequested_ = false;
    runState_ = std::make_shared<FileScannerRunState>();
    runnable_ = new FileScannerRunnable(this, runState_);
    connect(runnable_, &FileScannerRunnable::resultsAvailable, this,
            &FileScanner::handleRunnableResultsAvailable);

    if (useWorkerThread_) {
        QThreadPool::globalInstance()->start(runnable_, 0);
        return true;
    }

    // The results arrive through the direct connection before run() returns,
    // which already marks the scanner idle again.
    FileScannerRunnable *runnable = runnable_;
    runnable->run();
    delete runnable;
    // A slot that received the results may already have started the next
    // scan; that one is not ours to forget.
    if (runnable_ == runnable) {
        runnable_ = nullptr;
        runState_.reset();
    }
    return true;
}

void FileScanner::stop()
{
    stopRequested_ = true;
}

void FileScanner::handleRunnableResultsAvailable(const QVariantList &list)
{
    stopRequested_ = false;
    runnable_ = nullptr;
    runState_.reset();
    results_ = list;
    emit resultsAvailable();
}

FileScannerRunnable::FileScannerRunnable(FileScanner *scanner,
                                         std::shared_ptr<FileScannerRunState> runState)
    : scanner_(scanner), runState_(std::move(runState))
{
    setAutoDelete(true);
}

FileScannerRunnable::~FileScannerRunnable() = default;

void FileScannerRunnable::run()
{
    {
        QMutexLocker locker(&runState_->mutex);
        if (runState_->phase == FileScannerRunState::Abandoned)
            return;
        runState_->phase = FileScannerRunState::Running;
    }

    QThread *thread = QThread::currentThread();
    const QThread::Priority rememberedPriority = thread->priority();
    const QCoreApplication *application = QCoreApplication::instance();
    const bool onApplicationThread = application && application->thread() == thread;
    if (scanner_->lowPriorityScanning_ && !onApplicationThread)
        thread->setPriority(QThread::LowestPriority);

    const QVariantList list = walk();

    if (thread->priority() != rememberedPriority) {
        // Threads started to inherit their priority report InheritPriority,
        // which cannot be set; the threads that scan (the pool's, or a caller
        // of a synchronous scan) inherit from normal-priority threads.
        thread->setPriority(rememberedPriority == QThread::InheritPriority ? QThread::NormalPriority
                                                                           : rememberedPriority);
    }

    emit resultsAvailable(list);

    QMutexLocker locker(&runState_->mutex);
    runState_->phase = FileScannerRunState::Finished;
    runState_->finished.wakeAll();
    // From here on the scanner may be gone.
}

QVariantList FileScannerRunnable::walk()
{
    QStringList filters;
    QStringList targetDirectories;
    {
        QMutexLocker locker(&scanner_->settingsLock_);
        filters = scanner_->filters_;
        targetDirectories = scanner_->targetDirectories_;
    }
    const qint64 maxFileSizeForHashSums = scanner_->maxFileSizeForHashSums_;
    const bool returnHashSums = scanner_->returnHashSums_;

    QList<QRegularExpression> expressions;
    expressions.reserve(filters.size());
    for (const QString &filter : std::as_const(filters))
        expressions.append(QRegularExpression(filter, QRegularExpression::CaseInsensitiveOption));
    // An expression that does not compile matches nothing; matching with it
    // would only warn once per file.
    const auto matches = [&expressions](const QString &path) {
        for (const QRegularExpression &expression : std::as_const(expressions)) {
            if (expression.isValid() && expression.match(path).hasMatch())
                return true;
        }
        return false;
    };

    QVariantList list;
    for (QString directory : std::as_const(targetDirectories)) {
        QString prefix;
        bool asUrl = false;
        if (directory.startsWith(QLatin1String("qrc:/"))) {
            prefix = QStringLiteral("qrc");
            directory.remove(0, 3);
        } else if (directory.startsWith(QLatin1String("file:"))) {
            directory = FileSystemUtils::localPathFromUrl(QUrl(directory));
            asUrl = true;
        }

        QDirIterator it(directory, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (scanner_->stopRequested_)
                return list;

            const QString path = it.next();
            if (expressions.isEmpty() || matches(path)) {
                QString entryText = prefix + path;
                if (asUrl)
                    entryText = FileSystemUtils::urlFromLocalPath(entryText).toString();

                if (scanner_->returnExtendedResults_) {
                    const QFileInfo info = it.fileInfo();
                    QVariantMap entry;
                    entry.insert(QStringLiteral("fileName"), entryText);
                    entry.insert(QStringLiteral("fileSize"), info.size());
                    entry.insert(QStringLiteral("lastModified"), info.lastModified());
                    entry.insert(QStringLiteral("created"), info.metadataChangeTime());
                    entry.insert(QStringLiteral("lastRead"), info.lastRead());
                    if (returnHashSums && info.size() < maxFileSizeForHashSums) {
                        entry.insert(QStringLiteral("md5sum"), FileSystemUtils::md5HashFile(path));
                    }
                    list.append(entry);
                } else {
                    list.append(entryText);
                }
            }

            if (scanner_->lowPriorityScanning_)
                QThread::yieldCurrentThread();
        }
    }
    return list;
}
