#pragma once

#include <QSharedPointer>

// One media file or stream URL of the library. Items are made and cached by
// the media database and handed to everyone else as SharedMediaPointer.
class Media;

typedef QSharedPointer<Media> SharedMediaPointer;
