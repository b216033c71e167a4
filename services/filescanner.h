#pragma once

#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>

class FileScannerRunnable;
struct FileScannerRunState;

// Lists every file below a set of directories whose path matches one of a set
// of regular expressions, and delivers the list in one piece: plain paths, or
// maps with the file's size, dates and optionally an MD5 hash. The walk runs
// on the global thread pool, or on the caller's thread inside startScan() when
// useWorkerThread is off. Offered to QML as "FileScanner".
//
// Threads: the scanner lives on one thread (normally the GUI thread); its
// setters, startScan(), stop() and destructor run there. The walk reads the
// settings from a pool thread while they may change: the flags and the size
// limit are atomics, and settingsLock_ guards targetDirectories_ and filters_
// (taken for writing here and for the walk's copy; reads on the scanner's own
// thread need no lock, since only that thread writes). results_ and
// runnable_ belong to the scanner's thread alone.
class FileScanner : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QStringList targetDirectories READ targetDirectories WRITE setTargetDirectories
                       NOTIFY targetDirectoriesChanged FINAL)
    Q_PROPERTY(QStringList filters READ filters WRITE setFilters NOTIFY filtersChanged FINAL)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsAvailable FINAL)
    Q_PROPERTY(bool returnExtendedResults READ returnExtendedResults WRITE setReturnExtendedResults
                       NOTIFY returnExtendedResultsChanged FINAL)
    Q_PROPERTY(bool returnHashSums READ returnHashSums WRITE setReturnHashSums NOTIFY
                       returnHashSumsChanged FINAL)
    Q_PROPERTY(int maxFileSizeForHashSums READ maxFileSizeForHashSums WRITE
                       setMaxFileSizeForHashSums NOTIFY maxFileSizeForHashSumsChanged FINAL)
    Q_PROPERTY(bool useWorkerThread READ useWorkerThread WRITE setUseWorkerThread NOTIFY
                       useWorkerThreadChanged FINAL)
    Q_PROPERTY(bool lowPriorityScanning READ lowPriorityScanning WRITE setLowPriorityScanning NOTIFY
                       lowPriorityScanningChanged FINAL)
    Q_PROPERTY(bool running READ isRunning NOTIFY resultsAvailable FINAL)

public:
    explicit FileScanner(QObject *parent = nullptr);
    // Stops a running scan and waits for the walk to let go of this scanner;
    // its results are dropped.
    ~FileScanner() override;

    QStringList targetDirectories() const { return targetDirectories_; }
    void setTargetDirectories(const QStringList &targetDirectories);
    // Regular expressions, searched case-insensitively anywhere in a file's
    // path; a file stays when one of them is found. No filters keep every file.
    QStringList filters() const { return filters_; }
    void setFilters(const QStringList &filters);
    // The entries of the last finished scan.
    QVariantList results() const { return results_; }
    bool returnExtendedResults() const { return returnExtendedResults_; }
    void setReturnExtendedResults(bool returnExtendedResults);
    bool returnHashSums() const { return returnHashSums_; }
    void setReturnHashSums(bool returnHashSums);
    // Files of this size in bytes or larger are not hashed.
    int maxFileSizeForHashSums() const { return maxFileSizeForHashSums_; }
    void setMaxFileSizeForHashSums(int maxFileSizeForHashSums);
    bool useWorkerThread() const { return useWorkerThread_; }
    void setUseWorkerThread(bool useWorkerThread);
    bool lowPriorityScanning() const { return lowPriorityScanning_; }
    void setLowPriorityScanning(bool lowPriorityScanning);
    bool isRunning() const { return runnable_ != nullptr; }

    // False, changing nothing, while a scan runs.
    Q_INVOKABLE bool startScan();
    // Ends the walk before its next entry; what was found so far is delivered.
    Q_INVOKABLE void stop();

signals:
    void targetDirectoriesChanged();
    void filtersChanged();
    void resultsAvailable();
    void returnExtendedResultsChanged();
    void returnHashSumsChanged();
    void maxFileSizeForHashSumsChanged();
    void useWorkerThreadChanged();
    void lowPriorityScanningChanged();

private slots:
    void handleRunnableResultsAvailable(const QVariantList &list);

private:
    friend class FileScannerRunnable;

    QStringList targetDirectories_;
    QStringList filters_;
    QVariantList results_;
    std::atomic<bool> returnExtendedResults_{ false };
    std::atomic<bool> returnHashSums_{ false };
    std::atomic<int> maxFileSizeForHashSums_{ 31457280 }; // 30 MiB
    bool useWorkerThread_ = true;
    std::atomic<bool> lowPriorityScanning_{ false };
    std::atomic<bool> stopRequested_{ false };
    // Not null exactly while a scan runs. Once a pooled walk has returned,
    // the pool deletes the runnable while its results may still be on their
    // way here, so this pointer only marks the running state and is never
    // followed; runState_ is what the destructor waits on.
    FileScannerRunnable *runnable_ = nullptr;
    std::shared_ptr<FileScannerRunState> runState_;
    mutable QMutex settingsLock_;
};

// One walk of a FileScanner's directories; the scanner creates it, and the
// global thread pool runs and deletes it (or the scanner runs it on its own
// thread). It reads the scanner's settings and stop flag while it runs.
//
// Threads: created on the scanner's thread, run and deleted on a pool thread;
// resultsAvailable() reaches the scanner queued from there, directly when the
// walk runs on the scanner's own thread.
class FileScannerRunnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    FileScannerRunnable(FileScanner *scanner, std::shared_ptr<FileScannerRunState> runState);
    ~FileScannerRunnable() override;

    void run() override;

signals:
    void resultsAvailable(const QVariantList &list);

private:
    QVariantList walk();

    FileScanner *scanner_;
    std::shared_ptr<FileScannerRunState> runState_;
};
