// The stream header of a Musepack SV8 file: after the "MPCK" mark, packets of
// a two-letter key and a variable-length size (which counts the key and the
// size itself); the "SH" packet holds a checksum, the stream version and
// then the sample count and the beginning silence, each a variable-length
// number.

#include "musepackstreamheader.h"

#include <QByteArray>
#include <QIODevice>

namespace {

// How much of the file the header is looked for in: the packets before it
// (a seek table offset, a replay gain) are a few bytes each.
const qint64 searchBytes = 4096;

// A variable-length number: seven bits a byte, most significant first,
// every byte but the last with its top bit set. False when it runs past the
// data or over nine bytes (more than 63 bits).
bool readNumber(const QByteArray &data, qsizetype *at, qint64 *value)
{
    quint64 number = 0;
    for (int count = 0; count < 9; ++count) {
        if (*at >= data.size())
            return false;
        const auto byte = quint8(data.at((*at)++));
        number = (number << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) {
            *value = qint64(number);
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<qint64> readMusepackSampleCount(QIODevice *device)
{
    if (!device || device->isSequential())
        return std::nullopt;
    const qint64 saved = device->pos();
    QByteArray data;
    if (device->seek(0))
        data = device->read(searchBytes);
    device->seek(saved);
    if (!data.startsWith("MPCK"))
        return std::nullopt;

    qsizetype at = 4;
    while (at + 2 <= data.size()) {
        const qsizetype packet = at;
        const QByteArray key = data.mid(at, 2);
        at += 2;
        qint64 size = 0;
        if (!readNumber(data, &at, &size) || size < at - packet || size > data.size() - packet)
            return std::nullopt;
        if (key == "SH") {
            // Read within the packet: a header too short for its fields must
            // not take them from the bytes of the next packet.
            const QByteArray header = data.left(packet + size);
            // The checksum, then the version: 8 is the only one there is.
            at += 4;
            if (at >= header.size() || quint8(header.at(at)) != 8)
                return std::nullopt;
            ++at;
            qint64 samples = 0;
            qint64 silence = 0;
            if (!readNumber(header, &at, &samples) || !readNumber(header, &at, &silence)
                || silence > samples) {
                return std::nullopt;
            }
            return samples;
        }
        // Audio before the stream header is no SV8 file this can read.
        if (key == "AP" || key == "SE")
            return std::nullopt;
        at = packet + size;
    }
    return std::nullopt;
}
