#pragma once

#include "mediatypes.h"

#include <QStringList>
#include <QVariantList>

// Stateless helpers on media locations and on the lists passed between the
// interface and the player core. Safe on any thread.

// The text after the last "/"; the whole path when it has none.
QString fileNameFromPath(const QString &path);
// The text up to and including the last "/"; the whole path when it has none.
QString directoryFromPath(const QString &path);
// False only for "http://" and "https://" locations (case-sensitive), which
// are streams; everything else is taken for a file.
bool isLocalFile(const QString &location);

// What QFileInfo's exists(), isFile(), size() and lastModified() say of a
// path, from one stat() that follows symbolic links as they do. The time
// stays in milliseconds since 1970-01-01 UTC: a scan asks this of every file,
// and QFileInfo's conversions of each date to local time and back cost more
// than the look at the file itself.
struct LocalFileStatus
{
    bool exists = false;
    bool isFile = false;
    qint64 size = 0;
    qint64 modifiedMSecs = 0;
};
LocalFileStatus localFileStatus(const QString &path);
// The same of the entry name (bytes as the file system holds them) of the
// folder open as the file descriptor directory: one stat() that looks up a
// single name instead of a whole path.
LocalFileStatus localFileStatusAt(int directory, const char *name);
// Whether the file can be opened for reading now; never waits, not even for
// a named pipe.
bool canReadLocalFile(const QString &path);

// While one lives, localFileStatus() of its path on its thread gives the
// status it was made with instead of looking at the file again. A library
// lookup has just looked at the file it identifies; the identification, the
// scanners and the media item that follow would otherwise look three times
// more, and on a first scan those looks cost a good part of what reading
// the tags does. Scopes nest; the innermost one with the path wins.
class KnownFileStatus
{
public:
    KnownFileStatus(const QString &path, const LocalFileStatus &status);
    ~KnownFileStatus();
    KnownFileStatus(const KnownFileStatus &) = delete;
    KnownFileStatus &operator=(const KnownFileStatus &) = delete;

private:
    friend LocalFileStatus localFileStatus(const QString &path);
    // The same of the entry name (bytes as the file system holds them) of the
    // folder open as the file descriptor directory: one stat() that looks up a
    // single name instead of a whole path.
    LocalFileStatus localFileStatusAt(int directory, const char *name);

    const QString path_;
    const LocalFileStatus status_;
    KnownFileStatus *const outer_;
};

// Each string with media id 0.
QExtStringList toQExtStringList(const QStringList &list);
// The entries that convert to int, in order; the others are skipped.
MediaIDList toMediaIDList(const QVariantList &list);
QVariantList toVariantList(const MediaIDList &list);
