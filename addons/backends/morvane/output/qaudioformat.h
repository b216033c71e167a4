#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

class QDebug;

// The sample format of a PulseAudio device or stream: rate, channel count,
// sample size in bits, codec, byte order and sample type. Unlike the engine's
// stream format it counts bits, names a codec and can leave the sample type
// unknown, because it also describes what the server reports about a device;
// the engine's sink converts between the two.
class QAudioFormat
{
    Q_GADGET

public:
    enum Endian { BigEndian = 0, LittleEndian = 1 };
    Q_ENUM(Endian)

    enum SampleType { Unknown = 0, SignedInt = 1, UnSignedInt = 2, Float = 3 };
    Q_ENUM(SampleType)

    // Rate, channel count and sample size start at -1 (unset), the codec
    // empty, the byte order that of this machine and the sample type unknown.
    QAudioFormat();

    int frequency() const { return frequency_; }
    void setFrequency(int hz) { frequency_ = hz; }
    int channels() const { return channels_; }
    void setChannels(int channels) { channels_ = channels; }
    int sampleSize() const { return sampleSize_; } // bits
    void setSampleSize(int bits) { sampleSize_ = bits; }
    QString codec() const { return codec_; }
    void setCodec(const QString &codec) { codec_ = codec; }
    Endian byteOrder() const { return byteOrder_; }
    void setByteOrder(Endian byteOrder) { byteOrder_ = byteOrder; }
    SampleType sampleType() const { return sampleType_; }
    void setSampleType(SampleType sampleType) { sampleType_ = sampleType; }

    bool operator==(const QAudioFormat &other) const;
    bool operator!=(const QAudioFormat &other) const { return !(*this == other); }

private:
    int frequency_ = -1;
    int channels_ = -1;
    int sampleSize_ = -1;
    QString codec_;
    Endian byteOrder_;
    SampleType sampleType_ = Unknown;
};

Q_DECLARE_METATYPE(QAudioFormat)

QDebug operator<<(QDebug debug, const QAudioFormat &format);
