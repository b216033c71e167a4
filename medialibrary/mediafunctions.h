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

// Each string with media id 0.
QExtStringList toQExtStringList(const QStringList &list);
// The entries that convert to int, in order; the others are skipped.
MediaIDList toMediaIDList(const QVariantList &list);
QVariantList toVariantList(const MediaIDList &list);
