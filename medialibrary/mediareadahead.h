#pragma once

#include "media.h"
#include "mediafunctions.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <vector>

class MediaDatabase;
class QThread;

// Looks up a scan's files in the media database in their order, the way
// MediaDatabase::mediaIDForFile() does one by one, while a few threads read
// the tags of the files to come. Reading tags is most of what a first scan
// costs, and it needs no database; writing the rows does, and stays on the
// scanning thread, one file after the other. So the rows are written in the
// same order, with the same ids and the same contents as without reading
// ahead; only the reading of tags runs beside the writing.
//
// The threads read only while the lookups read files: a rescan, whose known
// files need no reading, reads nothing ahead. Reading starts when a lookup
// had to read a file that was not read ahead, with one file per thread, and
// goes on up to a window of files ahead of the lookup as long as the lookups
// take what was read; it stops when a lookup needed nothing of its file.
// Files with a hint id (those of unchanged folders) and streams are never
// read ahead. What a thread read is used only when the file's status (size,
// time) is still the one it read; otherwise the lookup reads the file again.
// Nothing read ahead is ever written by this class: items that the lookups
// did not take are dropped. The threads take no lock of the database: the
// items they fill keep their records apart (Media::keepRecordsApart()), and
// only the scanning thread, when a lookup takes an item, puts them into the
// database's caches.
//
// Threads: made, used and destroyed on the scanning thread, which holds the
// database's transaction; the reading threads are its own and end before its
// destructor returns. mutex_ guards files_' states and items, next_,
// position_, limit_, idle_, taken_ and stopping_.
class MediaReadAhead
{
public:
    struct File
    {
        QString path;
        int hintID = 0;
    };

    // Reads with threads threads (defaultThreadCount() when below 1, never
    // more than there are files), started when reading first starts. With
    // force every local file is read, as mediaIDForFile() reads them then.
    MediaReadAhead(MediaDatabase *database, QList<File> files, bool force, int threads = 0);
    // Stops the threads after the file each is reading and drops what was
    // read and not taken.
    ~MediaReadAhead();
    MediaReadAhead(const MediaReadAhead &) = delete;
    MediaReadAhead &operator=(const MediaReadAhead &) = delete;

    // One thread fewer than the process has cores (the scanning thread
    // writes beside them), but one per core where it has two or fewer.
    static int defaultThreadCount();

    int threadCount() const { return threadCount_; }
    int fileCount() const { return int(files_.size()); }
    const File &file(int index) const { return files_.at(size_t(index)).file; }
    // Whether a thread has read the file at index and its item waits for
    // the lookup.
    bool hasRead(int index);

    // The media id of the file at index, as mediaIDForFile() gives it. Call
    // with ascending indexes; the files passed over are not read any more.
    int mediaID(int index);

    // For mediaIDForFile(): the item read ahead for the file at the present
    // index when it is that path and still has that status, else null (and
    // the file is no longer read ahead). Waits for a thread that is reading
    // it.
    SharedMediaPointer take(const QString &path, const LocalFileStatus &status);

private:
    enum class State { Waiting, Reading, Read, Passed };
    struct Entry
    {
        File file;
        State state = State::Waiting;
        LocalFileStatus status; // as read
        SharedMediaPointer media;
    };

    void readFiles();
    // The file identified on this thread, as the lookup would identify it;
    // null for a file that is not read ahead.
    SharedMediaPointer read(const File &file, LocalFileStatus *status);
    void moveTo(int index);
    // After the lookup of the file at position_: reading stops when it took
    // nothing.
    void passed();

    MediaDatabase *const database_;
    const bool force_;
    QThread *const scanThread_;
    // How many files the threads read ahead of the lookup at most.
    const int threadCount_;
    const int window_;
    std::vector<Entry> files_;
    std::vector<QThread *> threads_;

    QMutex mutex_;
    QWaitCondition work_; // the threads wait for files to read
    QWaitCondition read_; // the lookup waits for a file being read
    int next_ = 0; // the next file a thread reads
    int position_ = 0; // the file the lookup is at
    int limit_ = 0; // the threads read files before this one
    int idle_ = 0; // the threads waiting on work_
    bool taken_ = false; // whether the lookup at position_ asked for its item
    bool stopping_ = false;
};
