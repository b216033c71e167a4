#include "mediareadahead.h"

#include "mediadatabase.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// Files read ahead per reading thread: enough that a thread never waits for
// the lookup while a slow file holds up another, few enough that the items
// of a cancelled scan cost little.
constexpr int filesPerThread = 8;

bool sameStatus(const LocalFileStatus &a, const LocalFileStatus &b)
{
    return a.exists == b.exists && a.isFile == b.isFile && a.size == b.size
            && a.modifiedMSecs == b.modifiedMSecs;
}

} // namespace

MediaReadAhead::MediaReadAhead(MediaDatabase *database, QList<File> files, bool force, int threads)
    : database_(database),
      force_(force),
      scanThread_(QThread::currentThread()),
      threadCount_(std::max(
              1, std::min(threads > 0 ? threads : defaultThreadCount(), int(files.size())))),
      window_(filesPerThread * threadCount_)
{
    files_.reserve(size_t(files.size()));
    for (File &file : files)
        files_.push_back(Entry{ std::move(file), State::Waiting, LocalFileStatus(), {} });
}

MediaReadAhead::~MediaReadAhead()
{
    {
        QMutexLocker locker(&mutex_);
        stopping_ = true;
        work_.wakeAll();
    }
    for (QThread *thread : threads_) {
        thread->wait();
        delete thread;
    }
    // The items not taken go here, on the thread they were handed to.
    files_.clear();
}

int MediaReadAhead::defaultThreadCount()
{
    // Reading a file's tags costs several times what writing its row does.
    // With two cores, one reading thread left the scan waiting for it while
    // the writing thread used a fraction of the other core; two keep both
    // busy, the writing thread taking its share of their time.
    const int cores = QThread::idealThreadCount();
    return cores <= 2 ? std::max(1, cores) : cores - 1;
}

bool MediaReadAhead::hasRead(int index)
{
    QMutexLocker locker(&mutex_);
    const Entry &entry = files_.at(size_t(index));
    return entry.state == State::Read && entry.media;
}

int MediaReadAhead::mediaID(int index)
{
    moveTo(index);
    const File &entry = file(index);
    const int id = database_->mediaIDForFile(entry.path, entry.hintID, force_, this);
    passed();
    return id;
}

void MediaReadAhead::passed()
{
    QMutexLocker locker(&mutex_);
    if (!taken_)
        limit_ = std::min(limit_, position_ + 1);
}

void MediaReadAhead::moveTo(int index)
{
    // Dropped outside the lock: items are not made to wait for.
    std::vector<SharedMediaPointer> passed;
    QMutexLocker locker(&mutex_);
    for (int i = position_; i < index && i < fileCount(); ++i) {
        Entry &entry = files_[size_t(i)];
        if (entry.state == State::Read) {
            passed.push_back(std::move(entry.media));
            entry.media.reset();
            entry.state = State::Passed;
        } else if (entry.state == State::Waiting) {
            entry.state = State::Passed;
        }
    }
    position_ = std::max(position_, index);
    taken_ = false;
    locker.unlock();
}

SharedMediaPointer MediaReadAhead::take(const QString &path, const LocalFileStatus &status)
{
    SharedMediaPointer media;
    LocalFileStatus read;
    {
        QMutexLocker locker(&mutex_);
        if (position_ >= fileCount())
            return {};
        Entry &entry = files_[size_t(position_)];
        if (entry.file.path != path)
            return {};
        taken_ = true;
        while (entry.state == State::Reading)
            read_.wait(&mutex_);
        if (entry.state == State::Read) {
            media = std::move(entry.media);
            entry.media.reset();
            read = entry.status;
        }
        entry.state = State::Passed;
        // The lookups read files: one more per thread when this one had not
        // been read, the whole window when it had.
        const int ahead = media ? window_ : threadCount();
        limit_ = std::max(limit_, position_ + 1 + ahead);
        // A rescan may never need the threads: they start here.
        if (threads_.empty()) {
            for (int i = 0; i < threadCount_; ++i) {
                threads_.push_back(QThread::create([this] { readFiles(); }));
                threads_.back()->setObjectName(QStringLiteral("Media read-ahead"));
                threads_.back()->start();
            }
        }
        // Each lookup frees one place in the window. Waking a thread for
        // each would cost a thread switch per file, more than the lookup
        // itself; the waiting threads are woken once half the window is
        // free, and each then reads a few files in a row. Should the lookups
        // come close to the reading, they are woken at once.
        const int toRead = limit_ - std::max(next_, position_ + 1);
        const int readAhead = std::max(next_, position_ + 1) - (position_ + 1);
        if (idle_ > 0 && toRead > 0
            && (toRead >= std::max(1, window_ / 2) || readAhead < threadCount_)) {
            for (int i = 0; i < toRead && i < idle_; ++i)
                work_.wakeOne();
        }
    }
    if (media && !sameStatus(read, status))
        media.reset();
    // From here on the item's records are the database's, like any other's.
    if (media)
        media->attachRecords();
    return media;
}

void MediaReadAhead::readFiles()
{
    QMutexLocker locker(&mutex_);
    for (;;) {
        if (stopping_)
            return;
        next_ = std::max(next_, position_);
        if (next_ >= fileCount())
            return;
        if (next_ >= limit_) {
            ++idle_;
            work_.wait(&mutex_);
            --idle_;
            continue;
        }
        const int index = next_++;
        Entry &entry = files_[size_t(index)];
        if (entry.state != State::Waiting)
            continue;
        entry.state = State::Reading;
        const File file = entry.file;
        locker.unlock();

        LocalFileStatus status;
        SharedMediaPointer media = read(file, &status);

        locker.relock();
        Entry &done = files_[size_t(index)];
        if (index < position_) {
            // Passed while it was read: not kept until the end of the scan,
            // where the records of many such items would slow every other.
            done.state = State::Passed;
            locker.unlock();
            media.reset();
            locker.relock();
            continue;
        }
        // The lookup commits it on the scanning thread, which hands it on
        // to the database's thread.
        if (media)
            media->moveToThread(scanThread_);
        done.status = status;
        done.media = std::move(media);
        done.state = State::Read;
        if (index == position_)
            read_.wakeAll();
    }
}

SharedMediaPointer MediaReadAhead::read(const File &file, LocalFileStatus *status)
{
    if (file.hintID > 0 || !isLocalFile(file.path))
        return {};
    *status = localFileStatus(file.path);
    if (!status->exists)
        return {};
    SharedMediaPointer media(new Media(database_));
    // Filled without the database's mutex, which the scanning thread holds
    // while it writes rows.
    media->keepRecordsApart();
    {
        // The status just taken serves the identification, as in the lookup.
        const KnownFileStatus known(file.path, *status);
        media->identify(file.path);
    }
    return media;
}
