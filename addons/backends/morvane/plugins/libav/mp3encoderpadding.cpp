// Finding an MP3's first frame behind its ID3v2 tag, and reading the encoder
// delay and padding from the LAME extension of its Xing/Info header.

#include "mp3encoderpadding.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace {

// How far behind the tag the first frame is looked for: encoders and taggers
// leave a little junk there at most.
const qint64 searchBytes = qint64(64) * 1024;

// The size of an ID3v2 tag that starts at `data`, header and footer
// included; 0 when there is none.
qint64 id3v2Size(const QByteArray &data)
{
    if (data.size() < 10 || !data.startsWith("ID3"))
        return 0;
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        const auto byte = quint8(data.at(i));
        if (byte & 0x80)
            return 0; // not a synchsafe size: no tag
        size = (size << 7) | byte;
    }
    const bool footer = quint8(data.at(5)) & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

// Where the Xing/Info header lies in a Layer III frame whose 4-byte header
// is at `header`: behind the side information, whose size depends on the
// MPEG version and on whether the frame is mono. -1 when `header` is no
// Layer III frame header.
int xingOffset(const uchar *header)
{
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
        return -1;
    const int version = (header[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (header[1] >> 1) & 3; // 1: Layer III
    const int bitRateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return -1;
    const bool mono = (header[3] >> 6) == 3;
    if (version == 3)
        return 4 + (mono ? 17 : 32);
    return 4 + (mono ? 9 : 17);
}

bool startsWith(const QByteArray &data, qsizetype at, const char (&text)[5])
{
    return at + 4 <= data.size() && std::memcmp(data.constData() + at, text, 4) == 0;
}

} // namespace

std::optional<Mp3EncoderPadding> readMp3EncoderPadding(QIODevice *device)
{
    if (!device || device->isSequential())
        return std::nullopt;
    const qint64 saved = device->pos();
    if (!device->seek(0))
        return std::nullopt;
    const qint64 tag = id3v2Size(device->peek(10));
    QByteArray data;
    if (device->seek(tag))
        data = device->read(searchBytes);
    device->seek(saved);

    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    for (qsizetype at = 0; at + 4 <= data.size(); ++at) {
        const int offset = xingOffset(bytes + at);
        if (offset < 0)
            continue;
        // Only the first frame can carry the header: the first frame header
        // that is followed by a Xing/Info header is the one.
        const qsizetype xing = at + offset;
        if (xing + 12 > data.size())
            return std::nullopt;
        if (!startsWith(data, xing, "Xing") && !startsWith(data, xing, "Info"))
            continue;
        const quint32 flags = qFromBigEndian<quint32>(bytes + xing + 4);
        if (!(flags & 1))
            return std::nullopt; // counts no frames: no exact length
        qsizetype field = xing + 8;
        Mp3EncoderPadding padding;
        padding.frames = qFromBigEndian<quint32>(bytes + field);
        if (padding.frames == 0)
            return std::nullopt; // FFmpeg then drops no padding either
        field += 4;
        if (flags & 2)
            field += 4; // the byte count
        if (flags & 4)
            field += 100; // the table of contents
        if (flags & 8)
            field += 4; // the quality
        // The extension: a 9-byte encoder name, then revision, low-pass,
        // peak, two gains, flags and bit rate (12 bytes), then the delay
        // and padding as two 12-bit numbers. FFmpeg drops them for the
        // encoders it knows to write them, so these are read for those only.
        if (field + 24 > data.size())
            return std::nullopt;
        if (!startsWith(data, field, "LAME") && !startsWith(data, field, "Lavf")
            && !startsWith(data, field, "Lavc")) {
            return std::nullopt;
        }
        const uchar *delays = bytes + field + 21;
        padding.delay = (delays[0] << 4) | (delays[1] >> 4);
        padding.padding = ((delays[1] & 0x0F) << 8) | delays[2];
        return padding;
    }
    return std::nullopt;
}
