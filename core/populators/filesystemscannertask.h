#pragma once

#include "mediafunctions.h"
#include "mediatypes.h"
#include "task.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>

class FileSystemUrlPlayListPopulator;
class ProgressManager;

// One scan of a FileSystemUrlPlayListPopulator: expands definition lines into
// files, has every item identified by the media database and writes one row
// per item into the playlist's table, inside the transaction that the
// populator keeps open. Progress goes to the playlist's progress manager in
// two phases, "FileScan" (collecting files) and "MediaDetect" (identifying
// and adding them): at the start of each, and otherwise at most once per
// 500 ms, because every report waits for the GUI thread; the reports that
// end one phase and begin the next share one wait. The item phase stops
// early when its progress context is cancelled or the task is interrupted.
//
// Threads: created on the GUI thread; execute() runs on a pool thread, which
// then owns everything here. The populator's statements are used through the
// populator (under the media database's mutex); the progress manager carries
// out each call on the GUI thread while the scan waits. A folder walk that
// finds many files has the threads of a pool kept for that look at them
// (stat) and read the library's rows of their folders (through the media
// database, under its mutex) while it goes on walking; they touch nothing
// else of the scan's and are done before the walk's files are listed.
class FileSystemScannerTask : public InterruptableTask
{
    Q_OBJECT

public:
    // The timer starts here: a scan that waited long for a thread reports at
    // its first chance.
    FileSystemScannerTask(FileSystemUrlPlayListPopulator *populator, const QExtStringList &entries,
                          bool interpretEntries, const QString &baseDir, bool forceUpdate,
                          bool scanOnly, bool replaceRows = false);

    void execute() override;

    // A first scan of a large folder runs for minutes inside the populator's
    // transaction. What it found is committed every commitEveryMs
    // milliseconds, so that a kill, a crash or a full disk loses at most the
    // files since then, and the next scan goes on from what was stored. Only
    // media rows and folders written count: a rescan that finds nothing
    // changed commits nothing until it ends, and a crash leaves the
    // playlist's rows as they were before it. A commit that the database was
    // asked for (MediaDatabase::requestCommit()) comes before the next file:
    // the scan holds the requests while it goes through its files; while it
    // walks the folders, which writes nothing, the database's thread makes
    // the commit.
    static constexpr qint64 commitEveryMs = 2000;
    // With a count above 0, what was found is also committed after that
    // many files. None by default: a commit syncs the journal and the file,
    // a few milliseconds each time, which a commit every few hundred files
    // adds up to a sixth of a fast first scan.
    static int commitEveryFiles();
    static void setCommitEveryFiles(int files);

    // An item to look up: its path, the media id of its row when its folder
    // is unchanged (0 otherwise), and for a file that a folder walk found,
    // the status the walk took of it, which the lookup uses instead of
    // looking at the file again.
    struct FoundFile
    {
        QString path;
        int hintID = 0;
        bool walked = false;
        LocalFileStatus status;
    };
    typedef QList<FoundFile> FoundFiles;

    // The scan job: collects the items (expanding the entries as definition
    // lines when asked), identifies them and, unless scanOnly, appends their
    // rows after the playlist's last position (with replaceRows, in place of
    // the playlist's rows, from position 0); of the files that expanded
    // entries yield, only those identified as media.
    void addFromFileList(const QExtStringList &entries, bool interpretEntries,
                         const QString &baseDir);
    // Appends the supported files of the directory at path to out, those of
    // its subdirectories too when recursive. visited, given for recursive
    // scans, holds the directories scanned so far, so that a link back up
    // the tree ends there. Names that do not survive the trip from bytes to
    // text and back cannot be opened by their text; each such file is named
    // in the log once, by its bytes, instead of being left out without a
    // word.
    void scanDirectory(FoundFiles &out, const QString &path, bool recursive,
                       QSet<QString> *visited);

private:
    FoundFiles expandEntries(const QExtStringList &entries, const QString &baseDir);
    // Scans the directory and appends what it yields, sorted by path.
    void appendDirectory(FoundFiles &out, const QString &path, bool recursive);
    bool isSupportedSuffix(const QString &suffix) const;
    // The same of the suffix of a file system's name.
    bool isSupportedSuffix(const char *name, size_t length) const;
    // What a walk of a folder tree found: the folders in the order they
    // were walked (each after its subfolders), each with the entries that
    // may be media files and the library's rows of the folder. The look at
    // each entry and the read of the rows are taken while the walk goes on,
    // on other threads when there are many entries, or when it has ended;
    // entries whose kind the walk had to know (links, and entries of a file
    // system that does not say) were looked at by the walk itself.
    struct WalkedFolder;
    struct Walk;
    // Adds the folder at path to the walk, and its subfolders too when
    // recursive.
    void walkDirectory(Walk &walk, const QString &path, bool recursive, QSet<QString> *visited);
    // Appends a walked folder's files to out, with the media ids of their
    // rows when the library knows the folder as it is.
    void appendFolder(FoundFiles &out, const WalkedFolder &folder);
    static void reportUndecodableName(const QString &directory, const QByteArray &name);
    // Whether an identified item that a folder or definition line yielded
    // gets a row of the playlist.
    bool isListed(const QString &path, int mediaID) const;
    ProgressManager *progressManager() const;

    FileSystemUrlPlayListPopulator *const populator_;
    const QExtStringList entries_;
    const bool interpretEntries_;
    const QString baseDir_;
    const bool forceUpdate_;
    const bool scanOnly_;
    const bool replaceRows_;
    QElapsedTimer timer_;
    // The supported extensions as the scan found them when it began.
    QSet<QString> supportedExtensions_;
    // The same as bytes.
    QList<QByteArray> supportedSuffixes_;
};
