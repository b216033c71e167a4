#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

// Lets scripts load, create, save and transform images that they hold as
// opaque variants (a QVariant holding a QImage), and combine two images pixel
// by pixel. Every operation works on copies: the images inside the argument
// variants are never changed. A failing operation that returns a variant
// returns the variant false, not an empty image.
//
// The static operations offer the same pixel work to native code; they keep
// no state and may run on any thread on images that thread owns. The
// invokable methods are for the GUI thread.
class ImageUtils : public QObject
{
    Q_OBJECT

public:
    explicit ImageUtils(QObject *parent = nullptr);

    // A new 32-bit ARGB image of that size; its pixels are not initialised.
    // False for an empty size, one past the image allocation limit, or when
    // the memory could not be had.
    Q_INVOKABLE QVariant empty(const QSize &size);
    // The image read from the file, or false. With returnExactSize the
    // decoder scales the picture while reading, to fit inside requestedSize
    // with its aspect ratio kept (false when that size is past the image
    // allocation limit); otherwise requestedSize is not used.
    Q_INVOKABLE QVariant load(const QString &fileName, const QSize &requestedSize = QSize(-1, -1),
                              bool returnExactSize = false);
    // Writes the image; a null or empty format lets the file name's suffix
    // decide. False when there is no image or it could not be written.
    Q_INVOKABLE bool save(const QVariant &image, const QString &fileName,
                          const QString &format = QString(), int quality = -1);
    // aspectMode as Qt::AspectRatioMode, mode as Qt::TransformationMode.
    // False when the resulting size is empty or past the image allocation
    // limit, or when the memory could not be had.
    Q_INVOKABLE QVariant scaled(const QVariant &srcImage, const QSize &dstSize, int aspectMode = 0,
                                int mode = 0);
    // The part inside srcRect; areas outside the image are 0.
    Q_INVOKABLE QVariant copy(const QVariant &srcImage, const QRect &srcRect);
    // Every pixel set to the colour's 32-bit ARGB value, read in the image's
    // own format.
    Q_INVOKABLE QVariant fill(const QVariant &targetImage, const QColor &color);
    Q_INVOKABLE QVariant invert(const QVariant &targetImage, bool invertAlphaToo = false);
    // The pixel operations below: the result is the destination image after
    // the operation. A destination variant without an image, or one of
    // another size than the source, stands for a fresh image.
    Q_INVOKABLE QVariant maskedTransfer(const QVariant &srcImage, const QVariant &dstImage,
                                        quint32 mask);
    Q_INVOKABLE QVariant intensityToAlpha(const QVariant &srcImage, const QVariant &dstImage);
    Q_INVOKABLE QVariant minAlpha(const QVariant &srcImage, const QVariant &dstImage);
    Q_INVOKABLE QVariant applyAlpha(const QVariant &srcImage, const QVariant &dstImage,
                                    quint32 alpha);
    // The image's size; (0, 0) when there is no image or it is null.
    Q_INVOKABLE QVariant size(const QVariant &srcImage);

    // The image a script value stands for: a variant holding an image, or one
    // that converts to an image. False for any other variant. The image may
    // still be null.
    static bool variantToImage(const QVariant &variant, QImage &image);

    // Whether a 32-bit image of that size may be made: not empty, and within
    // Qt's image allocation limit (QImageReader::allocationLimit(), which
    // the decoders honour too). Sizes that scripts or image URLs ask for go
    // through this before anything is allocated, so that a few characters
    // of script cannot ask for gigabytes.
    static bool fitsAllocationLimit(const QSize &size);

    // Makes dst fit for a pixel operation with src: a 32-bit ARGB image of
    // src's size. A dst of another size is replaced by a fresh image (filled
    // with transparent black when clear is set). Without allowChange it only
    // checks, and a size or format mismatch gives false with dst left alone.
    // False for a null src.
    static bool prepareTarget(const QImage &src, QImage &dst, bool clear);
    static bool prepareTarget(const QImage &src, QImage &dst, bool allowChange, bool clear);

    // The pixel operations. Each prepares dst as prepareTarget does and reads
    // src as non-premultiplied 32-bit ARGB whatever its format; false for a
    // null src.
    //   intensityToAlpha: dst alpha = (61 R + 174 G + 21 B) >> 8 of src, whose
    //     weights add up to 256 so that white gives 255; dst colour kept.
    //   minAlpha: dst alpha = the smaller of both alphas; dst colour kept.
    //   maskedTransfer: dst |= src & mask, on all 32 bits.
    //   applyAlpha: src colour with alpha = low 8 bits of (alpha × src alpha) >> 8,
    //     so 256 keeps the source alpha and 128 halves it.
    static bool intensityToAlpha(const QImage &src, QImage &dst);
    static bool minAlpha(const QImage &src, QImage &dst);
    static bool maskedTransfer(const QImage &src, QImage &dst, quint32 mask);
    static bool applyAlpha(const QImage &src, QImage &dst, quint32 alpha);

    // False when the image has no alpha channel; otherwise whether any pixel
    // inside rect (clipped to the image; the whole image when nothing of it
    // is left) has an alpha below 255.
    static bool hasTransparentPixels(const QImage &image, const QRect &rect);
    // dst becomes an 8-bit indexed image of src's size over a table of the
    // 256 opaque greys, index (11 R + 16 G + 5 B) >> 5 of each source pixel.
    // False for a null src.
    static bool convertToGrayscale(const QImage &src, QImage &dst);
};
