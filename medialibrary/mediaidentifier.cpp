/*
 * Holds one registry of identifiers in registration order, with a name hash that only serves to
 * reject duplicates. Identification and both cover-art requests walk the list in that order and
 * stop at the first success. identify first checks through localFileStatus that the path is a
 * local file that exists, so a KnownFileStatus scope on the calling thread can answer without a
 * stat.
 */
#include "mediaidentifier.h"

#include "abstractmediaidentifier.h"
#include "mediafunctions.h"

#include <QFile>
#include <QIODevice>
#include <QImage>

MediaIdentifier::MediaIdentifier() : QObject(nullptr) { }

MediaIdentifier *MediaIdentifier::instance()
{
    static MediaIdentifier *const registry = new MediaIdentifier;
    return registry;
}

void MediaIdentifier::registerIdentifier(AbstractMediaIdentifier *identifier)
{
    // A second identifier under a taken name is dropped silently; the first one stays, and the
    // list and the hash stay in step.
    const QString name = identifier->name();
    if (identifiersByName_.contains(name))
        return;
    identifiers_.append(identifier);
    identifiersByName_.insert(name, identifier);
}

bool MediaIdentifier::identify(Media *media, const QString &path)
{
    if (!isLocalFile(path) || !localFileStatus(path).exists)
        return false;

    // Set once: an identifier that reads only part of a file leaves its flag
    // for the next one, which may read the rest.
    bool tagsRead = false;
    bool audioPropertiesRead = false;
    for (AbstractMediaIdentifier *identifier : std::as_const(identifiers_)) {
        // The flags are shared across the loop: if one identifier sets only tagsRead and the next
        // sets audioPropertiesRead and returns true, the answer is true.
        if (identifier->identifyMedia(media, path, &tagsRead, &audioPropertiesRead) && tagsRead
            && audioPropertiesRead)
            return true;
    }
    return false;
}

bool MediaIdentifier::loadCoverArtFromFile(const QString &path, QImage &image)
{
    if (!QFile::exists(path))
        return false;
    for (AbstractMediaIdentifier *identifier : std::as_const(identifiers_)) {
        if (identifier->canProvideCoverArt() && identifier->loadCoverArtFromFile(path, image))
            return true;
    }
    return false;
}

QSharedPointer<QIODevice> MediaIdentifier::getCoverArtFromFile(const QString &path)
{
    if (!QFile::exists(path))
        return QSharedPointer<QIODevice>();
    for (AbstractMediaIdentifier *identifier : std::as_const(identifiers_)) {
        if (!identifier->canProvideCoverArt())
            continue;
        if (QIODevice *device = identifier->getCoverArtFromFile(path))
            return QSharedPointer<QIODevice>(device);
    }
    return QSharedPointer<QIODevice>();
}
