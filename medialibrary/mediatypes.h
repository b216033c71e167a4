#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Value types that the media library, the player core and the interface pass
// between each other.

// Media ids in a significant order.
typedef QList<int> MediaIDList;

// Row ids of a playlist's table ("playlist_id"), in a significant order.
typedef QList<int> PlayListIDList;

// Entries to add to a playlist: a path, URL or definition line, each with the
// media id it stands for (0 when none is known yet).
typedef QList<QPair<QString, int>> QExtStringList;
