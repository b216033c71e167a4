#include "diskimagecache.h"

#include "filesystemutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const char magic[] = "CBCIV3";
constexpr qint64 magicLength = 6;
constexpr qint64 trailerLength = 4 + magicLength; // index position, magic
constexpr qint64 recordLength = qint64(5) * 4;
constexpr int jpegQuality = 88;

qint64 area(qint64 width, qint64 height)
{
    return width * height;
}

qint64 area(const QSize &size)
{
    return area(size.width(), size.height());
}

qint64 area(const CacheIndexEntry &entry)
{
    return area(entry.width, entry.height);
}

void appendInt32(QByteArray *bytes, qint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes->append(buffer, sizeof buffer);
}

bool readInt32(QIODevice *device, qint32 *value)
{
    char buffer[4];
    if (device->read(buffer, sizeof buffer) != sizeof buffer)
        return false;
    *value = qFromLittleEndian<qint32>(buffer);
    return true;
}

// The magic goes last into every file, so a file without it at its end is
// damaged or was never finished.
bool hasMagic(QIODevice *device, qint64 fileSize)
{
    if (fileSize < magicLength || !device->seek(fileSize - magicLength))
        return false;
    return device->read(magicLength) == QByteArray(magic, magicLength);
}

bool usableDevice(QIODevice *device)
{
    return device && device->isOpen() && device->isReadable() && !device->isSequential();
}

// Offsets and lengths in the file are 32-bit.
bool fitsInRecord(qint64 position)
{
    return position >= 0 && position <= std::numeric_limits<qint32>::max();
}

bool writeJpeg(const QImage &picture, QIODevice *device)
{
    return picture.save(device, "JPEG", jpegQuality) && fitsInRecord(device->pos());
}

// The alpha values as a greyscale picture, which is what JPEG can hold.
bool writeAlphaJpeg(const QImage &picture, QIODevice *device)
{
    const QImage alpha = picture.convertToFormat(QImage::Format_Alpha8);
    // Format_Alpha8 and Format_Grayscale8 lay out one byte per pixel alike;
    // the greyscale view shares the bytes of `alpha`, which outlives it.
    const QImage grey(alpha.constBits(), alpha.width(), alpha.height(), alpha.bytesPerLine(),
                      QImage::Format_Grayscale8);
    return writeJpeg(grey, device);
}

} // namespace

DiskImageCache::DiskImageCache(QObject *parent) : QObject(parent) { }

void DiskImageCache::clear()
{
    if (cacheDirectory_.length() > 3 && FileSystemUtils::dirExists(cacheDirectory_))
        FileSystemUtils::removeDirectoryRecursively(cacheDirectory_);
}

bool DiskImageCache::isCached(const QString &key) const
{
    const QString fileName = cacheFileName(key);
    return !fileName.isEmpty() && QFile::exists(fileName);
}

int DiskImageCache::store(const QString &key, const QImage &image)
{
    const QString fileName = cacheFileName(key);
    if (fileName.isEmpty())
        return CacheNoFileName;

    const QString directory = QFileInfo(fileName).absolutePath();
    if (!QFileInfo(directory).isDir())
        QDir().mkpath(directory);

    // Written under a temporary name beside the file and renamed over it only
    // when complete: a reader on another thread never meets a half-written
    // file (which it would take for a damaged one), and a failed write leaves
    // the previous file in place. Without commit() the temporary goes away.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return CacheWriteError;
    if (!writeCacheFile(image, imageSizes_, &file))
        return CacheWriteError;
    return file.commit() ? CacheOk : CacheWriteError;
}

int DiskImageCache::store(const QString &key, QIODevice *device)
{
    QImage image;
    if (!device || !image.load(device, nullptr))
        return CacheReadError;
    return store(key, image);
}

QSize DiskImageCache::cachedImageSize(const QString &key) const
{
    const QString fileName = cacheFileName(key);
    if (fileName.isEmpty() || !isCached(key))
        return QSize();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QSize();
    return readOriginalSize(&file);
}

int DiskImageCache::load(const QString &key, QImage *image, const QSize &requestedSize, bool scale,
                         QSize *fullSize, QList<CacheIndexEntry> *index) const
{
    const QString fileName = cacheFileName(key);
    if (fileName.isEmpty())
        return CacheNoFileName;
    if (!isCached(key))
        return CacheNotCached;

    QImage discarded;
    QFile file(fileName);
    // A file that cannot be read is as good as a damaged one.
    if (!file.open(QIODevice::ReadOnly)) {
        if (index)
            index->clear();
        return CacheReadError;
    }
    return loadFromDevice(&file, requestedSize, image ? image : &discarded, scale, fullSize, index);
}

QString DiskImageCache::cacheFileName(const QString &key) const
{
    if (cacheDirectory_.isEmpty())
        return QString();
    return cacheDirectory_ + QLatin1Char('/') + key + QLatin1String(".cbci");
}

bool DiskImageCache::writeCacheFile(const QImage &image, const QList<QSize> &sizes,
                                    QIODevice *device)
{
    if (image.isNull())
        return false;

    QList<CacheIndexEntry> entries;
    entries.reserve(sizes.size() + 1);
    for (const QSize &box : sizes) {
        const QSize fitted = image.size().scaled(box, Qt::KeepAspectRatio);
        CacheIndexEntry entry;
        entry.width = fitted.width();
        entry.height = fitted.height();
        entries.append(entry);
    }
    // Readers stop at the first picture that is large enough.
    std::stable_sort(entries.begin(), entries.end(), entryAreaLessThan);

    qint64 position = device->pos();
    for (CacheIndexEntry &entry : entries) {
        entry.offset = qint32(position);
        const QImage picture = image.scaled(entry.width, entry.height, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
        const bool hasAlpha = picture.hasAlphaChannel();
        // The JPEG writer takes the colour values as they are kept in memory;
        // premultiplied ones would come back darkened once the alpha channel
        // is applied to them again.
        const QImage colour = hasAlpha ? picture.convertToFormat(QImage::Format_ARGB32) : picture;
        if (!writeJpeg(colour, device))
            return false;
        entry.jpegLength = qint32(device->pos() - position);
        position = device->pos();

        if (hasAlpha) {
            if (!writeAlphaJpeg(picture, device))
                return false;
            entry.alphaLength = qint32(device->pos() - position);
            position = device->pos();
        } else {
            entry.alphaLength = 0;
        }
    }

    CacheIndexEntry full;
    full.width = image.width();
    full.height = image.height();
    full.offset = -1;
    entries.append(full);

    const qint64 indexPosition = device->pos();
    if (!fitsInRecord(indexPosition))
        return false;
    QByteArray index;
    index.reserve(int(4 + recordLength * entries.size() + trailerLength));
    appendInt32(&index, qint32(entries.size()));
    for (const CacheIndexEntry &entry : std::as_const(entries)) {
        appendInt32(&index, entry.width);
        appendInt32(&index, entry.height);
        appendInt32(&index, entry.offset);
        appendInt32(&index, entry.jpegLength);
        appendInt32(&index, entry.alphaLength);
    }
    appendInt32(&index, qint32(indexPosition));
    index.append(magic, magicLength);
    return device->write(index) == index.size();
}

QList<CacheIndexEntry> DiskImageCache::readIndex(QIODevice *device)
{
    QList<CacheIndexEntry> index;
    if (!usableDevice(device))
        return index;
    const qint64 fileSize = device->size();
    if (fileSize < 4 + trailerLength || !hasMagic(device, fileSize))
        return index;

    qint32 indexPosition = 0;
    if (!device->seek(fileSize - trailerLength) || !readInt32(device, &indexPosition))
        return index;
    // The records fill the space between the count and the trailer exactly;
    // any other figure comes from a damaged file, and believing it would
    // mean reading (and allocating for) whatever it claims.
    if (indexPosition < 0 || indexPosition > fileSize - trailerLength - 4)
        return index;
    qint32 count = 0;
    if (!device->seek(indexPosition) || !readInt32(device, &count) || count <= 0)
        return index;
    if (qint64(indexPosition) + 4 + recordLength * count != fileSize - trailerLength)
        return index;

    const QByteArray records = device->read(recordLength * count);
    if (records.size() != recordLength * count)
        return index;
    index.reserve(count);
    const char *field = records.constData();
    for (qint32 i = 0; i < count; ++i) {
        CacheIndexEntry entry;
        entry.width = qFromLittleEndian<qint32>(field);
        entry.height = qFromLittleEndian<qint32>(field + 4);
        entry.offset = qFromLittleEndian<qint32>(field + 8);
        entry.jpegLength = qFromLittleEndian<qint32>(field + 12);
        entry.alphaLength = qFromLittleEndian<qint32>(field + 16);
        field += recordLength;
        if (entry.width < 0 || entry.height < 0)
            return QList<CacheIndexEntry>();
        index.append(entry);
    }
    const CacheIndexEntry &full = index.constLast();
    if (full.offset != -1 || full.jpegLength != 0 || full.alphaLength != 0)
        return QList<CacheIndexEntry>();
    return index;
}

QSize DiskImageCache::readOriginalSize(QIODevice *device)
{
    if (!usableDevice(device))
        return QSize();
    const qint64 fileSize = device->size();
    // The full-size record always ends right before the trailer.
    if (fileSize < 4 + recordLength + trailerLength || !hasMagic(device, fileSize)
        || !device->seek(fileSize - trailerLength - recordLength))
        return QSize();
    const QByteArray record = device->read(recordLength);
    if (record.size() != recordLength)
        return QSize();
    const char *field = record.constData();
    const qint32 width = qFromLittleEndian<qint32>(field);
    const qint32 height = qFromLittleEndian<qint32>(field + 4);
    // Its fixed fields tell a full-size record from bytes of a damaged file
    // that merely end in the magic.
    if (width < 0 || height < 0 || qFromLittleEndian<qint32>(field + 8) != -1
        || qFromLittleEndian<qint32>(field + 12) != 0 || qFromLittleEndian<qint32>(field + 16) != 0)
        return QSize();
    return QSize(width, height);
}

int DiskImageCache::decodeEntry(QIODevice *device, const CacheIndexEntry &entry, QImage *image)
{
    if (entry.offset == -1 || entry.jpegLength == 0)
        return CacheReadError;
    // Nothing is read from outside the file, whatever a damaged record claims.
    const qint64 fileSize = device->size();
    const qint64 colourEnd = qint64(entry.offset) + entry.jpegLength;
    if (entry.offset < 0 || entry.jpegLength < 0 || colourEnd > fileSize)
        return CacheReadError;
    if (!device->seek(entry.offset))
        return CacheReadError;

    const QByteArray colourData = device->read(entry.jpegLength);
    QImage colour;
    if (colourData.size() != entry.jpegLength || !colour.loadFromData(colourData, "JPEG"))
        return CacheReadError;
    *image = colour;
    if (entry.alphaLength < 1)
        return CacheOk;

    if (colourEnd + entry.alphaLength > fileSize)
        return CacheReadError;
    const QByteArray alphaData = device->read(entry.alphaLength);
    QImage alpha;
    if (alphaData.size() != entry.alphaLength || !alpha.loadFromData(alphaData, "JPEG")
        || alpha.size() != colour.size())
        return CacheReadError;
    image->setAlphaChannel(alpha);
    return CacheOk;
}

int DiskImageCache::loadFromDevice(QIODevice *device, const QSize &requestedSize, QImage *image,
                                   bool scale, QSize *fullSize, QList<CacheIndexEntry> *index)
{
    const QList<CacheIndexEntry> entries = readIndex(device);
    if (index)
        *index = entries;
    if (entries.isEmpty())
        return CacheReadError;

    const CacheIndexEntry &full = entries.constLast();
    if (fullSize)
        *fullSize = QSize(full.width, full.height);

    const int chosen = findEntryForSize(entries, requestedSize);
    if (chosen < 0)
        return CacheNoMatchingSize;

    const int result = decodeEntry(device, entries.at(chosen), image);
    if (result == CacheOk && scale) {
        const QSize fitted = image->size().scaled(requestedSize, Qt::KeepAspectRatio);
        // A request without area has nothing to fit into; scaling to it would
        // hand out an empty picture as a success.
        if (!fitted.isEmpty())
            *image = image->scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return result;
}

bool DiskImageCache::entryAreaLessThan(const CacheIndexEntry &first, const CacheIndexEntry &second)
{
    return area(first) < area(second);
}

int DiskImageCache::findEntryForSize(const QList<CacheIndexEntry> &index,
                                     const QSize &requestedSize)
{
    if (index.size() < 2)
        return -1;
    const CacheIndexEntry &full = index.constLast();
    if (area(full) == 0)
        return -1;
    const qint64 wanted =
            area(QSize(full.width, full.height).scaled(requestedSize, Qt::KeepAspectRatio));
    for (int i = 0; i < index.size() - 1; ++i) {
        if (area(index.at(i)) >= wanted)
            return i;
    }
    return -1;
}
