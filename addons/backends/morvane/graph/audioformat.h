#pragma once

#include <QMetaType>
#include <QtGlobal>

class QDebug;

// The format of a PCM stream as it travels along the audio graph: one value
// record shared by every source, transform, decoder and sink. A default-made
// format is the engine's own: 44100 Hz, 16-bit signed little-endian stereo.
//
// Formats are compared in all seven fields. flag1 and flag2 mean nothing to the
// engine; they are carried along and compared only, so a decoder that differs
// from the format asked of it in a flag alone is still a different format.
struct AudioFormat
{
    // Numbering of sampleType; unknown numbers are carried unchanged.
    enum SampleType { Unknown = 0, SignedInt = 1, UnSignedInt = 2, Float = 3 };
    // Numbering of byteOrder; a sink takes any non-zero value as little endian.
    enum Endian { BigEndian = 0, LittleEndian = 1 };

    qint32 sampleRate = 44100; // frames per second
    qint32 sampleSize = 2; // bytes per sample, not bits
    qint32 channels = 2;
    bool flag1 = false;
    qint32 sampleType = SignedInt;
    qint32 byteOrder = LittleEndian;
    bool flag2 = true;

    // The format every transform starts with and every decoder must deliver.
    static AudioFormat engineDefault() { return AudioFormat(); }

    bool operator==(const AudioFormat &other) const
    {
        return sampleRate == other.sampleRate && sampleSize == other.sampleSize
                && channels == other.channels && flag1 == other.flag1
                && sampleType == other.sampleType && byteOrder == other.byteOrder
                && flag2 == other.flag2;
    }
    bool operator!=(const AudioFormat &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(AudioFormat)

QDebug operator<<(QDebug debug, const AudioFormat &format);
