#pragma once

#include <QIODevice>
#include <QImage>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

// What a cover-art lookup does with the candidates it finds. The lookup offers
// the media file (for the picture in its tags) and then image file paths, in
// its fixed order, and asks needsMore() before each further candidate; the
// handler keeps what it wants and says when the search may stop.
//
// A handler lives on its caller's stack for one lookup and is never deleted
// through this interface, hence the protected, non-virtual destructor.
class CoverArtResultHandler
{
public:
    virtual bool needsMore() = 0;
    virtual void handleMediaFile(const QString &mediaFile) = 0;
    // The path need not exist.
    virtual void handleImageFile(const QString &imageFile) = 0;

protected:
    ~CoverArtResultHandler() = default;
};

// Keeps the first candidate that decodes to a picture.
class CoverArtResultHandlerImage : public CoverArtResultHandler
{
public:
    bool needsMore() override;
    void handleMediaFile(const QString &mediaFile) override;
    void handleImageFile(const QString &imageFile) override;

    QImage image() const { return image_; }

private:
    QImage image_;
};

// Lists every candidate that exists: the media file when it carries a picture,
// and each image file present on disk, in lookup order, duplicates included.
class CoverArtResultHandlerImageFileList : public CoverArtResultHandler
{
public:
    bool needsMore() override;
    void handleMediaFile(const QString &mediaFile) override;
    void handleImageFile(const QString &imageFile) override;

    QStringList fileNames() const { return fileNames_; }

private:
    QStringList fileNames_;
};

// Keeps the first candidate that can be opened for reading, without looking
// at its bytes: the embedded picture's device, or the image file itself.
class CoverArtResultHandlerSharedIODevice : public CoverArtResultHandler
{
public:
    bool needsMore() override;
    void handleMediaFile(const QString &mediaFile) override;
    void handleImageFile(const QString &imageFile) override;

    QSharedPointer<QIODevice> device() const { return device_; }

private:
    QSharedPointer<QIODevice> device_;
};
