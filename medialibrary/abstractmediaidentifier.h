#pragma once

#include <QString>

class Media;
class QIODevice;
class QImage;

// A reader of what lies inside media files: tags, audio properties and
// embedded cover art. Identifiers are registered with MediaIdentifier, which
// asks them in registration order; their owners keep them alive until the
// process ends.
//
// Threads: identifications may run on a pool thread while cover-art requests
// arrive on other threads; any exclusion an identifier needs is its own.
class AbstractMediaIdentifier
{
public:
    virtual ~AbstractMediaIdentifier() = default;

    // The key under which the identifier is registered; unique.
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    // Fills the media from the file at path: sets *tagsRead when it stored
    // the file's tags (as extended metadata) and *audioPropertiesRead when it
    // stored its audio properties. False only when the attempt failed as a
    // whole.
    virtual bool identifyMedia(Media *media, const QString &path, bool *tagsRead,
                               bool *audioPropertiesRead) = 0;
    // Whether the two cover-art operations may be asked at all.
    virtual bool canProvideCoverArt() const = 0;
    // Decodes the file's embedded picture into image.
    virtual bool loadCoverArtFromFile(const QString &path, QImage &image) = 0;
    // A new device, open for reading at position 0, holding the embedded
    // picture's bytes as stored; null when there is none. The caller owns it.
    virtual QIODevice *getCoverArtFromFile(const QString &path) = 0;
};
