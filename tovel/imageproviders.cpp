// The image providers "filtered" and "base64".
#include "imageproviders.h"

#include "filesystemutils.h"
#include "imageutils.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

// The scale factor applied to size, lowered when the result would pass the
// image allocation limit: an image URL is text a script or a web page may
// choose, and "scale=100000" must not ask for terabytes.
QSize cappedScaledSize(const QSize &size, double factor)
{
    const double width = std::round(size.width() * factor);
    const double height = std::round(size.height() * factor);
    // Products past int range are past any limit; they must not be rounded
    // into a QSize first.
    if (width < 1 || height < 1)
        return QSize();
    const int limitMegabytes = QImageReader::allocationLimit();
    const double limitPixels = limitMegabytes > 0 ? double(limitMegabytes) * 1024 * 1024 / 4
                                                  : double(std::numeric_limits<int>::max()) / 4;
    if (width * height <= limitPixels && width <= std::numeric_limits<int>::max()
        && height <= std::numeric_limits<int>::max())
        return QSize(int(width), int(height));
    const double capped = std::sqrt(limitPixels / (double(size.width()) * double(size.height())));
    QSize target(int(size.width() * capped), int(size.height() * capped));
    while (!target.isEmpty() && !ImageUtils::fitsAllocationLimit(target))
        target -= QSize(1, 1);
    return target;
}

} // namespace

FilteredImageProvider::FilteredImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) { }

QImage FilteredImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const qsizetype at = id.indexOf(QLatin1Char('@'));
    const QString parameterList = at < 0 ? QString() : id.left(at);
    const QString urlText = at < 0 ? id : id.mid(at + 1);

    QImage image;
    const QString path = FileSystemUtils::localPathFromUrl(QUrl(urlText));
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QImageReader reader(&file);
            reader.setDecideFormatFromContent(true);
            image = reader.read();
        }
    }

    QHash<QString, QString> parameters;
    const QStringList entries = parameterList.split(QLatin1Char(','));
    for (const QString &entry : entries) {
        if (entry.isEmpty())
            continue;
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0)
            parameters.insert(entry, QString());
        else
            parameters.insert(entry.left(equals), entry.mid(equals + 1));
    }

    if (!image.isNull() && parameters.contains(QStringLiteral("invert")))
        image.invertPixels(QImage::InvertRgb);
    if (!image.isNull() && parameters.contains(QStringLiteral("scale"))) {
        const double factor = parameters.value(QStringLiteral("scale")).toDouble();
        if (factor != 0 && std::isfinite(factor)) {
            const QSize target = cappedScaledSize(image.size(), std::abs(factor));
            image = target.isEmpty()
                    ? QImage()
                    : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }

    if (size)
        *size = image.size();
    return image;
}

Base64ImageProvider::Base64ImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) { }

QImage Base64ImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QByteArray data = QByteArray::fromBase64(id.toLatin1());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    const QSize own = image.size();
    if (own == requestedSize || !requestedSize.isValid() || image.isNull()) {
        if (size)
            *size = own;
        return image;
    }

    const QSize target = own.scaled(requestedSize, Qt::KeepAspectRatio);
    // A requested size is chosen by the scene, not by the picture; one past
    // the allocation limit gets the picture at its own size.
    if (!ImageUtils::fitsAllocationLimit(target)) {
        if (size)
            *size = own;
        return image;
    }
    if (size)
        *size = target;
    buffer.seek(0);
    QImageReader scaledReader(&buffer);
    scaledReader.setDecideFormatFromContent(true);
    scaledReader.setScaledSize(target);
    return scaledReader.read();
}
