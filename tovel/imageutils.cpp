/*
 * Gives scripts image operations on QVariant-wrapped QImages, such as creating, loading, saving,
 * scaling, copying, filling and inverting. There are also per-pixel transfers between a source
 * image and a destination image. The script entry points unwrap variants, reject null images, and
 * hand back either an image or false. The pixel operations go through prepareTarget, which makes
 * or converts the destination to ARGB32 at the source's size, and transferPixels, which walks both
 * images row by row with a lambda. fitsAllocationLimit guards every path whose output size is
 * chosen by the caller.
 */
#include "imageutils.h"

#include <QImageReader>

#include <algorithm>

namespace {

// The pixel loops read the source one 32-bit ARGB word per pixel. A source in
// any other format (8-bit, 24-bit, premultiplied) is converted first; read as
// it is, a narrower format would be read past the end of its rows.
QImage argbSource(const QImage &src)
{
    // An ARGB32 image is returned as it stands, with no conversion.
    if (src.format() == QImage::Format_ARGB32)
        return src;
    return src.convertToFormat(QImage::Format_ARGB32);
}

// Runs op(s, d) on every pixel of dst after preparing it for src.
template<typename PixelOp>
bool transferPixels(const QImage &src, QImage &dst, bool clear, PixelOp op)
{
    // After this call, dst has the source's size and the ARGB32 format, so the loops below can use
    // dst's width and height for both images.
    if (!ImageUtils::prepareTarget(src, dst, clear))
        return false;
    const QImage source = argbSource(src);
    if (source.isNull())
        return false;
    const int width = dst.width();
    const int height = dst.height();
    for (int y = 0; y < height; ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        QRgb *d = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < width; ++x)
            d[x] = op(s[x], d[x]);
    }
    return true;
}

// Scripts test the result for false, so a failed operation never reaches them as a null image.
QVariant imageOrFalse(const QImage &image, bool succeeded)
{
    return succeeded ? QVariant(image) : QVariant(false);
}

// The source and destination of a script's pixel operation; false when the
// source is missing or null. A destination variant without an image leaves
// dst null, which the operation replaces by a fresh image.
bool pixelOperands(const QVariant &srcImage, const QVariant &dstImage, QImage &src, QImage &dst)
{
    if (!ImageUtils::variantToImage(srcImage, src) || src.isNull())
        return false;
    // A null dst differs in size from any non-null src, so prepareTarget always replaces it with a
    // new image.
    if (!ImageUtils::variantToImage(dstImage, dst))
        dst = QImage();
    return true;
}

} // namespace

ImageUtils::ImageUtils(QObject *parent) : QObject(parent) { }

bool ImageUtils::fitsAllocationLimit(const QSize &size)
{
    // An empty size never fits, so callers that treat false as failure also reject zero or
    // negative sizes.
    if (size.isEmpty())
        return false;
    const int limitMegabytes = QImageReader::allocationLimit();
    // A limit of zero or less means that Qt imposes no limit.
    if (limitMegabytes <= 0)
        return true;
    // The product is computed in 64 bits at four bytes per pixel: with a 256 MB limit, 8192x8192
    // fits exactly, and 8193x8192 does not.
    const qint64 bytes = qint64(size.width()) * qint64(size.height()) * 4;
    return bytes <= qint64(limitMegabytes) * 1024 * 1024;
}

QVariant ImageUtils::empty(const QSize &size)
{
    if (!fitsAllocationLimit(size))
        return QVariant(false);
    // The pixels of the new image are not filled here.
    const QImage image(size, QImage::Format_ARGB32);
    return imageOrFalse(image, !image.isNull());
}

QVariant ImageUtils::load(const QString &fileName, const QSize &requestedSize, bool returnExactSize)
{
    QImageReader reader(fileName);
    if (returnExactSize) {
        // The decoder reads the picture at its own size and then enlarges it
        // in memory: a tiny picture could otherwise ask for any amount.
        const QSize target = reader.size().scaled(requestedSize, Qt::KeepAspectRatio);
        // When the target size is not valid, the limit check is skipped.
        if (target.isValid() && !fitsAllocationLimit(target)) {
            qDebug("ImageUtils::load: %dx%d is past the image allocation limit", target.width(),
                   target.height());
            return QVariant(false);
        }
        reader.setScaledSize(target);
    }

    QImage image = reader.read();
    if (image.isNull()) {
        // The file name's suffix may lie about the content.
        reader.setDecideFormatFromContent(true);
        // Setting the file name again gives the reader a new device, so the second attempt reads
        // from the start of the file.
        reader.setFileName(fileName);
        image = reader.read();
    }
    if (image.isNull()) {
        qDebug("ImageUtils::load: %s", qUtf8Printable(reader.errorString()));
        return QVariant(false);
    }
    return QVariant(image);
}

bool ImageUtils::save(const QVariant &image, const QString &fileName, const QString &format,
                      int quality)
{
    QImage source;
    if (!variantToImage(image, source) || source.isNull())
        return false;
    const QByteArray formatName = format.toLatin1();
    return source.save(fileName, formatName.isEmpty() ? nullptr : formatName.constData(), quality);
}

QVariant ImageUtils::scaled(const QVariant &srcImage, const QSize &dstSize, int aspectMode,
                            int mode)
{
    QImage source;
    if (!variantToImage(srcImage, source) || source.isNull())
        return QVariant(false);
    const Qt::AspectRatioMode aspect = Qt::AspectRatioMode(aspectMode);
    // The size check uses the same aspect rule that the scaling uses, so it tests the real output
    // size. A mode of 0 means fast transformation and 1 means smooth.
    if (!fitsAllocationLimit(source.size().scaled(dstSize, aspect)))
        return QVariant(false);
    const QImage result = source.scaled(dstSize, aspect, Qt::TransformationMode(mode));
    return imageOrFalse(result, !result.isNull());
}

QVariant ImageUtils::copy(const QVariant &srcImage, const QRect &srcRect)
{
    QImage source;
    if (!variantToImage(srcImage, source) || source.isNull())
        return QVariant(false);
    // Parts of srcRect that lie outside the source are left to QImage::copy.
    return QVariant(source.copy(srcRect));
}

QVariant ImageUtils::fill(const QVariant &targetImage, const QColor &color)
{
    QImage target;
    if (!variantToImage(targetImage, target) || target.isNull())
        return QVariant(false);
    // The raw value, so that it is read in the image's own format.
    target.fill(uint(color.rgba()));
    return QVariant(target);
}

QVariant ImageUtils::invert(const QVariant &targetImage, bool invertAlphaToo)
{
    QImage target;
    if (!variantToImage(targetImage, target) || target.isNull())
        return QVariant(false);
    target.invertPixels(invertAlphaToo ? QImage::InvertRgba : QImage::InvertRgb);
    return QVariant(target);
}

QVariant ImageUtils::maskedTransfer(const QVariant &srcImage, const QVariant &dstImage,
                                    quint32 mask)
{
    QImage src, dst;
    // As with the three wrappers below, the returned image is the prepared dst, not the variant
    // the script passed in.
    if (!pixelOperands(srcImage, dstImage, src, dst))
        return QVariant(false);
    return imageOrFalse(dst, maskedTransfer(src, dst, mask));
}

QVariant ImageUtils::intensityToAlpha(const QVariant &srcImage, const QVariant &dstImage)
{
    QImage src, dst;
    if (!pixelOperands(srcImage, dstImage, src, dst))
        return QVariant(false);
    return imageOrFalse(dst, intensityToAlpha(src, dst));
}

QVariant ImageUtils::minAlpha(const QVariant &srcImage, const QVariant &dstImage)
{
    QImage src, dst;
    if (!pixelOperands(srcImage, dstImage, src, dst))
        return QVariant(false);
    return imageOrFalse(dst, minAlpha(src, dst));
}

QVariant ImageUtils::applyAlpha(const QVariant &srcImage, const QVariant &dstImage, quint32 alpha)
{
    QImage src, dst;
    if (!pixelOperands(srcImage, dstImage, src, dst))
        return QVariant(false);
    return imageOrFalse(dst, applyAlpha(src, dst, alpha));
}

QVariant ImageUtils::size(const QVariant &srcImage)
{
    QImage source;
    // A value that is not an image, or a null image, reports 0x0 rather than false.
    if (!variantToImage(srcImage, source) || source.isNull())
        return QVariant(QSize(0, 0));
    return QVariant(source.size());
}

bool ImageUtils::variantToImage(const QVariant &variant, QImage &image)
{
    // Success only means the variant converted: the resulting image may still be null, and every
    // caller checks that separately.
    if (variant.canConvert<QImage>()) {
        image = variant.value<QImage>();
        return true;
    }
    return false;
}

bool ImageUtils::prepareTarget(const QImage &src, QImage &dst, bool clear)
{
    return prepareTarget(src, dst, true, clear);
}

bool ImageUtils::prepareTarget(const QImage &src, QImage &dst, bool allowChange, bool clear)
{
    if (src.isNull())
        return false;
    if (dst.size() != src.size()) {
        if (!allowChange)
            return false;
        // The zero fill happens only here, for a new image; a destination that already has the
        // right size keeps its pixels.
        dst = QImage(src.size(), QImage::Format_ARGB32);
        if (dst.isNull())
            return false;
        if (clear)
            dst.fill(0);
    }
    // A destination of the right size but another format is converted when allowed, and its pixels
    // are kept.
    if (dst.format() != QImage::Format_ARGB32) {
        if (!allowChange)
            return false;
        dst = dst.convertToFormat(QImage::Format_ARGB32);
        if (dst.isNull())
            return false;
    }
    return true;
}

bool ImageUtils::intensityToAlpha(const QImage &src, QImage &dst)
{
    return transferPixels(src, dst, true, [](QRgb s, QRgb d) {
        // The weights sum to 256, so white gives (61+174+21)*255>>8 = 255 and black gives 0. The
        // destination's colour bits are kept and only its alpha is replaced.
        const quint32 alpha =
                (61 * quint32(qRed(s)) + 174 * quint32(qGreen(s)) + 21 * quint32(qBlue(s))) >> 8;
        return (d & 0x00ffffffu) | (alpha << 24);
    });
}

bool ImageUtils::minAlpha(const QImage &src, QImage &dst)
{
    return transferPixels(src, dst, true, [](QRgb s, QRgb d) {
        // Starting from the cleared new destination, whose alpha is 0, this always yields 0.
        // Against an existing destination it keeps the lower of the two alphas.
        const quint32 alpha = quint32(std::min(qAlpha(d), qAlpha(s)));
        return (d & 0x00ffffffu) | (alpha << 24);
    });
}

bool ImageUtils::maskedTransfer(const QImage &src, QImage &dst, quint32 mask)
{
    // The transfer ORs bits, so it can only set bits: with mask 0xff000000 on a cleared
    // destination, the result takes the source's alpha and keeps zero colour.
    return transferPixels(src, dst, true, [mask](QRgb s, QRgb d) { return d | (s & mask); });
}

bool ImageUtils::applyAlpha(const QImage &src, QImage &dst, quint32 alpha)
{
    // clear is false because every pixel is overwritten without reading d.
    return transferPixels(src, dst, false, [alpha](QRgb s, QRgb) {
        // alpha works as a factor out of 256: 128 on a source alpha of 255 gives 32640>>8 = 127,
        // and 256 keeps 255. The mask keeps the result to eight bits when alpha is larger than
        // 256.
        const quint32 newAlpha = ((alpha * quint32(qAlpha(s))) >> 8) & 0xffu;
        return (s & 0x00ffffffu) | (newAlpha << 24);
    });
}

bool ImageUtils::hasTransparentPixels(const QImage &image, const QRect &rect)
{
    // An image without an alpha channel is never reported as transparent, whatever the rect says.
    if (!image.hasAlphaChannel())
        return false;
    QRect area = rect.intersected(image.rect());
    // A rect that misses the image, or an empty one, falls back to checking the whole image.
    if (area.isEmpty())
        area = image.rect();

    const QImage::Format format = image.format();
    // Both 32-bit ARGB formats store alpha in the top byte of each word, so the words are read
    // directly. Any other format goes through the slower pixelColor() below.
    if (format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                if (qAlpha(line[x]) < 255)
                    return true;
            }
        }
        return false;
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y).alpha() < 255)
                return true;
        }
    }
    return false;
}

bool ImageUtils::convertToGrayscale(const QImage &src, QImage &dst)
{
    if (src.isNull())
        return false;
    const QImage source = argbSource(src);
    if (source.isNull())
        return false;

    // The colour table maps each index to the grey of that level, so a stored byte is its own grey
    // value.
    QVector<QRgb> greys(256);
    for (int i = 0; i < 256; ++i)
        greys[i] = qRgba(i, i, i, 255);
    QImage grey(source.size(), QImage::Format_Indexed8);
    if (grey.isNull())
        return false;
    grey.setColorTable(greys);

    const int width = source.width();
    const int height = source.height();
    for (int y = 0; y < height; ++y) {
        const QRgb *s = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        uchar *d = grey.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // The weights 11, 16 and 5 sum to 32, so >>5 keeps the result within 0 to 255: white
            // gives 255, and pure red gives 255*11>>5 = 87. Alpha is ignored.
            d[x] = uchar((11 * quint32(qRed(s[x])) + 16 * quint32(qGreen(s[x]))
                          + 5 * quint32(qBlue(s[x])))
                         >> 5);
        }
    }
    dst = grey;
    return true;
}
