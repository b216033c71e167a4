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

// Each string with media id 0.
QExtStringList toQExtStringList(const QStringList &list);
// The entries that convert to int, in order; the others are skipped.
MediaIDList toMediaIDList(const QVariantList &list);
QVariantList toVariantList(const MediaIDList &list);
