// The view of an MPEG audio file without what lies between its frames: the
// frame headers the walk reads, the walk itself and the device that shows
// the pieces it kept.

#include "mpegstreamview.h"

#include <QtEndian>

#include <algorithm>

namespace {

// A frame header as the walk reads it; `length` is 0 when the four bytes are
// no header of a frame whose length they tell (free-format frames tell none).
struct FrameHeader
{
    int version = 0; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0; // 3 Layer I, 2 Layer II, 1 Layer III
    int rateIndex = 0;
    bool mono = false;
    bool crc = false;
    qint64 length = 0;
};

FrameHeader frameHeader(const uchar *bytes)
{
    FrameHeader header;
    if (bytes[0] != 0xff || (bytes[1] & 0xe0) != 0xe0)
        return header;
    const int version = (bytes[1] >> 3) & 3;
    const int layer = (bytes[1] >> 1) & 3;
    const int bitRateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3
        || (bytes[3] & 3) == 2) {
        return header;
    }
    // kbit/s by bit-rate index, for MPEG-1 Layers I, II and III, then for
    // MPEG-2 and 2.5 Layer I, and Layers II and III.
    static const int bitRates[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
    };
    static const int rates[3] = { 44100, 48000, 32000 };
    const int table = version == 3 ? 3 - layer : (layer == 3 ? 3 : 4);
    const qint64 bitRate = qint64(bitRates[table][bitRateIndex]) * 1000;
    const qint64 rate = rates[rateIndex] >> (version == 3 ? 0 : (version == 2 ? 1 : 2));
    const qint64 padding = (bytes[2] >> 1) & 1;
    header.version = version;
    header.layer = layer;
    header.rateIndex = rateIndex;
    header.mono = (bytes[3] >> 6) == 3;
    header.crc = (bytes[1] & 1) == 0;
    if (layer == 3)
        header.length = (12 * bitRate / rate + padding) * 4;
    else if (layer == 1 && version != 3)
        header.length = 72 * bitRate / rate + padding;
    else
        header.length = 144 * bitRate / rate + padding;
    return header;
}

// Reads the source through a window, so that the walk's many small reads
// are served from memory.
class WindowedReader
{
public:
    explicit WindowedReader(QIODevice *device) : device_(device), size_(device->size()) { }

    qint64 size() const { return size_; }

    // The `count` bytes at `at`; false when they are not all there.
    bool read(qint64 at, qsizetype count, uchar *to)
    {
        if (at < 0 || count > windowBytes || at + count > size_)
            return false;
        if (at < start_ || at + count > start_ + window_.size()) {
            if (!device_->seek(at))
                return false;
            window_ = device_->read(windowBytes);
            start_ = at;
            if (window_.size() < count)
                return false;
        }
        std::copy_n(reinterpret_cast<const uchar *>(window_.constData()) + (at - start_), count,
                    to);
        return true;
    }

    FrameHeader headerAt(qint64 at)
    {
        uchar bytes[4];
        return read(at, 4, bytes) ? frameHeader(bytes) : FrameHeader();
    }

private:
    static constexpr qsizetype windowBytes = 64 * 1024;

    QIODevice *device_;
    qint64 size_;
    QByteArray window_;
    qint64 start_ = 0;
};

// A frame of the stream whose first frame is `first`: the same version,
// layer and sample rate.
bool sameStream(const FrameHeader &header, const FrameHeader &first)
{
    return header.length > 0 && header.version == first.version && header.layer == first.layer
            && header.rateIndex == first.rateIndex;
}

// Random bytes hold a frame header now and then, and by chance the next
// one where it ends now and then too; four in a row do not happen.
const int framesInARow = 4;

// Whether the stream goes on at `at`: framesInARow frames in a row, or
// fewer that end exactly where the source does.
bool streamGoesOnAt(WindowedReader &reader, qint64 at, const FrameHeader &first)
{
    for (int frame = 0; frame < framesInARow; ++frame) {
        if (at == reader.size())
            return frame > 0;
        const FrameHeader header = reader.headerAt(at);
        if (!sameStream(header, first))
            return false;
        at += header.length;
    }
    return at <= reader.size();
}

// Where the first frame begins, after the ID3v2 tags and the padding a
// tagger may leave after them (a little way, as decoders look for it); -1
// when there is none.
qint64 firstFrame(WindowedReader &reader)
{
    qint64 at = 0;
    uchar tag[10];
    for (int tags = 0; tags < 4 && reader.read(at, 10, tag); ++tags) {
        if (tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3')
            break;
        qint64 size = 0;
        for (int i = 6; i < 10; ++i)
            size = size << 7 | (tag[i] & 0x7f);
        at += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
    }
    const qint64 searched = 4096;
    for (qint64 from = at; from < at + searched && from + 4 <= reader.size(); ++from) {
        if (reader.headerAt(from).length > 0)
            return from;
    }
    return -1;
}

// The bytes the stream's Xing or Info header states the stream takes up,
// from its first frame on; -1 when it states none.
qint64 statedStreamBytes(WindowedReader &reader, qint64 at, const FrameHeader &first)
{
    if (first.layer != 1)
        return -1;
    // The header sits where the side information ends.
    const qint64 sideInformation =
            first.version == 3 ? (first.mono ? 17 : 32) : (first.mono ? 9 : 17);
    const qint64 tag = at + 4 + (first.crc ? 2 : 0) + sideInformation;
    uchar bytes[16];
    if (!reader.read(tag, 16, bytes))
        return -1;
    const QByteArray name(reinterpret_cast<const char *>(bytes), 4);
    if (name != "Xing" && name != "Info")
        return -1;
    const quint32 flags = qFromBigEndian<quint32>(bytes + 4);
    if (!(flags & 2))
        return -1;
    return qFromBigEndian<quint32>(bytes + ((flags & 1) ? 12 : 8));
}

} // namespace

std::unique_ptr<MpegStreamView> MpegStreamView::withoutStrays(QIODevice *source)
{
    if (!source || !source->isReadable() || source->isSequential())
        return nullptr;
    const qint64 saved = source->pos();
    WindowedReader reader(source);
    const qint64 size = reader.size();

    QList<Piece> pieces;
    const qint64 start = firstFrame(reader);
    const FrameHeader first = start >= 0 ? reader.headerAt(start) : FrameHeader();
    const qint64 stated = start >= 0 ? statedStreamBytes(reader, start, first) : -1;
    qint64 unaccounted = stated > 0 ? size - start - stated : 0;
    uchar tag[3];
    if (unaccounted > 0 && reader.read(size - 128, 3, tag) && tag[0] == 'T' && tag[1] == 'A'
        && tag[2] == 'G') {
        unaccounted -= 128;
    }

    if (unaccounted > 0) {
        qint64 kept = 0; // where the piece being walked began
        qint64 at = start;
        while (at < size) {
            const FrameHeader header = reader.headerAt(at);
            if (sameStream(header, first)) {
                at += header.length;
                continue;
            }
            // No frame starts here: the stream goes on further on, or this
            // is what follows the last frame.
            qint64 next = at + 1;
            while (next < size && !streamGoesOnAt(reader, next, first))
                ++next;
            if (next >= size)
                break;
            pieces.append({ 0, kept, at - kept });
            kept = next;
            at = next;
        }
        if (!pieces.isEmpty())
            pieces.append({ 0, kept, size - kept });
    }
    source->seek(saved);
    if (pieces.isEmpty())
        return nullptr;

    qint64 viewAt = 0;
    for (Piece &piece : pieces) {
        piece.at = viewAt;
        viewAt += piece.length;
    }
    return std::unique_ptr<MpegStreamView>(new MpegStreamView(source, pieces));
}

MpegStreamView::MpegStreamView(QIODevice *source, QList<Piece> pieces)
    : source_(source), pieces_(std::move(pieces))
{
    for (const Piece &piece : std::as_const(pieces_))
        size_ += piece.length;
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

MpegStreamView::~MpegStreamView() = default;

bool MpegStreamView::isSequential() const
{
    return false;
}

qint64 MpegStreamView::size() const
{
    return size_;
}

bool MpegStreamView::seek(qint64 pos)
{
    return pos >= 0 && pos <= size_ && QIODevice::seek(pos);
}

qint64 MpegStreamView::readData(char *data, qint64 maxSize)
{
    qint64 at = pos();
    qint64 done = 0;
    // The piece that holds `at`: the last one that begins at or before it.
    auto piece = std::upper_bound(pieces_.cbegin(), pieces_.cend(), at,
                                  [](qint64 value, const Piece &p) { return value < p.at; });
    if (piece != pieces_.cbegin())
        --piece;
    for (; piece != pieces_.cend() && done < maxSize; ++piece) {
        const qint64 into = at - piece->at;
        if (into >= piece->length)
            continue;
        const qint64 wanted = qMin(maxSize - done, piece->length - into);
        if (!source_->seek(piece->from + into))
            return done > 0 ? done : -1;
        const qint64 read = source_->read(data + done, wanted);
        if (read < 0)
            return done > 0 ? done : -1;
        done += read;
        at += read;
        if (read < wanted)
            break;
    }
    return done;
}

qint64 MpegStreamView::writeData(const char *, qint64)
{
    return -1;
}
