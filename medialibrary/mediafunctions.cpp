/*
 * Path and list helpers, plus a file status read by stat in the manner of QFileInfo.
 * localFileStatus first walks this thread's stack of KnownFileStatus scopes, which each
 * constructor pushes and each destructor pops, so a caller that already has a file's status can
 * pass it to deeper calls on the same thread. Only when no scope matches does it stat the path.
 * localFileStatusAt never consults the scopes.
 */
#include "mediafunctions.h"

#include <QFile>
#include <QtNumeric>

#include <qplatformdefs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

// "/music/a.flac" gives "a.flac"; "/music/" gives an empty text, since the slash is last.
QString fileNameFromPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// "/music/a.flac" gives "/music/", but "a.flac" gives "a.flac" itself rather than an empty text.
QString directoryFromPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash + 1);
}

bool isLocalFile(const QString &location)
{
    return !location.startsWith(QLatin1String("http://"))
            && !location.startsWith(QLatin1String("https://"));
}

namespace {

// Innermost live scope of this thread, or null; the scopes form a list through outer_.
thread_local KnownFileStatus *knownFileStatus = nullptr;

} // namespace

// Scopes must end in the reverse order of their making, on the thread that made them, because the
// destructor restores the head it saved.
KnownFileStatus::KnownFileStatus(const QString &path, const LocalFileStatus &status)
    : path_(path), status_(status), outer_(knownFileStatus)
{
    knownFileStatus = this;
}

KnownFileStatus::~KnownFileStatus()
{
    knownFileStatus = outer_;
}

namespace {

// From a struct stat or stat64.
template<typename StatBuffer>
LocalFileStatus statusOf(const StatBuffer &buffer)
{
    LocalFileStatus status;
    status.exists = true;
    status.isFile = S_ISREG(buffer.st_mode);
    status.size = qint64(buffer.st_size);
    // Whole milliseconds, truncated, as QFileInfo keeps them; a time beyond
    // what they can count stays at the nearest end.
    qint64 msecs = 0;
    // For example 1700000000 s and 999999999 ns give 1700000000999 ms; the nanoseconds only add 0
    // to 999, so that step can overflow only upward.
    if (qMulOverflow(qint64(buffer.st_mtim.tv_sec), qint64(1000), &msecs))
        msecs = buffer.st_mtim.tv_sec < 0 ? std::numeric_limits<qint64>::min()
                                          : std::numeric_limits<qint64>::max();
    else if (qAddOverflow(msecs, qint64(buffer.st_mtim.tv_nsec / 1000000), &msecs))
        msecs = std::numeric_limits<qint64>::max();
    status.modifiedMSecs = msecs;
    return status;
}

} // namespace

LocalFileStatus localFileStatus(const QString &path)
{
    for (const KnownFileStatus *known = knownFileStatus; known; known = known->outer_) {
        if (known->path_ == path)
            return known->status_;
    }

    QT_STATBUF buffer;
    if (path.isEmpty() || QT_STAT(QFile::encodeName(path).constData(), &buffer) != 0)
        return LocalFileStatus();
    return statusOf(buffer);
}

LocalFileStatus localFileStatusAt(int directory, const char *name)
{
    struct stat buffer;
    // Flags 0 follow a symbolic link, as the stat of a path does; an empty name fails without a
    // call.
    if (!*name || ::fstatat(directory, name, &buffer, 0) != 0)
        return LocalFileStatus();
    return statusOf(buffer);
}

bool canReadLocalFile(const QString &path)
{
    const int handle =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return false;
    ::close(handle);
    return true;
}

QExtStringList toQExtStringList(const QStringList &list)
{
    QExtStringList result;
    result.reserve(list.size());
    for (const QString &entry : list)
        result.append(qMakePair(entry, 0));
    return result;
}

MediaIDList toMediaIDList(const QVariantList &list)
{
    MediaIDList result;
    for (const QVariant &entry : list) {
        bool ok = false;
        const int id = entry.toInt(&ok);
        if (ok)
            result.append(id);
    }
    return result;
}

QVariantList toVariantList(const MediaIDList &list)
{
    QVariantList result;
    result.reserve(list.size());
    for (int id : list)
        result.append(QVariant(id));
    return result;
}
