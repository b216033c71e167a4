#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class AbstractMediaIdentifier;
class Media;
class QIODevice;
class QImage;

// The process-wide registry of media identifiers. The media library never
// reads a file's contents itself: it asks the registered identifiers, in
// registration order, and takes the first answer.
//
// Threads: identifiers are registered during start-up on the GUI thread,
// before any other thread uses the registry; afterwards the list is only
// read, so the registry takes no lock. Identification may run on a pool
// thread while cover art is asked for on others.
class MediaIdentifier : public QObject
{
    Q_OBJECT

public:
    // Made on the first call and never destroyed.
    static MediaIdentifier *instance();

    // Appends the identifier unless one of the same name is registered; the
    // registry does not own it.
    void registerIdentifier(AbstractMediaIdentifier *identifier);
    QList<AbstractMediaIdentifier *> identifiers() const { return identifiers_; }

    // True when one identifier read both the tags and the audio properties of
    // the local file at path. Whatever identifiers wrote into the media stays,
    // also when the answer is false.
    bool identify(Media *media, const QString &path);
    bool loadCoverArtFromFile(const QString &path, QImage &image);
    // The embedded picture as a readable device; null when there is none.
    QSharedPointer<QIODevice> getCoverArtFromFile(const QString &path);

private:
    MediaIdentifier();

    QList<AbstractMediaIdentifier *> identifiers_;
    QHash<QString, AbstractMediaIdentifier *> identifiersByName_;
};
