/*
 * Implements the three result handlers: one keeps a decoded image, one lists paths and one keeps
 * an open device. Pictures embedded in media files are reached through the MediaIdentifier
 * singleton, and image files through Qt's file and image classes. Each handler's needsMore()
 * follows from the state it has kept so far.
 */
#include "coverartresulthandler.h"

#include "mediaidentifier.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

bool CoverArtResultHandlerImage::needsMore()
{
    return image_.isNull();
}

void CoverArtResultHandlerImage::handleMediaFile(const QString &mediaFile)
{
    // Whatever the identifier decodes lands directly in image_, which then decides needsMore().
    MediaIdentifier::instance()->loadCoverArtFromFile(mediaFile, image_);
}

void CoverArtResultHandlerImage::handleImageFile(const QString &imageFile)
{
    // Covers are stored under ".jpeg" whatever their format, so the suffix
    // says nothing; the bytes decide.
    QImageReader reader(imageFile);
    reader.setDecideFormatFromContent(true);
    if (reader.canRead())
        image_ = reader.read();
}

bool CoverArtResultHandlerImageFileList::needsMore()
{
    return true;
}

void CoverArtResultHandlerImageFileList::handleMediaFile(const QString &mediaFile)
{
    // A non-null device means that the file carries a picture, and the media file's path stands
    // for that picture in the list.
    if (MediaIdentifier::instance()->getCoverArtFromFile(mediaFile))
        fileNames_.append(mediaFile);
}

void CoverArtResultHandlerImageFileList::handleImageFile(const QString &imageFile)
{
    // Offered paths need not exist, so only regular files present on disk are listed.
    if (QFileInfo(imageFile).isFile())
        fileNames_.append(imageFile);
}

bool CoverArtResultHandlerSharedIODevice::needsMore()
{
    return device_.isNull();
}

void CoverArtResultHandlerSharedIODevice::handleMediaFile(const QString &mediaFile)
{
    // A null device leaves needsMore() true, so the search goes on to the image files.
    device_ = MediaIdentifier::instance()->getCoverArtFromFile(mediaFile);
}

void CoverArtResultHandlerSharedIODevice::handleImageFile(const QString &imageFile)
{
    if (!QFileInfo(imageFile).isFile())
        return;
    QSharedPointer<QFile> file = QSharedPointer<QFile>::create(imageFile);
    // Opened now, so the caller gets a device ready for reading at position 0; a file that fails
    // to open is dropped together with its pointer.
    if (file->open(QIODevice::ReadOnly))
        device_ = file;
}
