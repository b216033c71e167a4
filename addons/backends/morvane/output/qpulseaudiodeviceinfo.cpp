/*
 * Answers format questions for one device: the preferred format from what the engine listed,
 * support by whether PulseAudio accepts the converted sample spec, and fixed lists for the rest.
 */
#include "output/qpulseaudiodeviceinfo.h"

#include "output/qpulseaudioengine.h"

QPulseAudioDeviceInfo::QPulseAudioDeviceInfo(const QByteArray &deviceName, QAudio::Mode mode)
    : deviceName_(deviceName), mode_(mode)
{
}

QString QPulseAudioDeviceInfo::deviceName() const
{
    return QString::fromUtf8(deviceName_.constData());
}

QAudioFormat QPulseAudioDeviceInfo::preferredFormat() const
{
    // Without an engine the answer is a default-constructed format, with rate, channels and size
    // at -1.
    const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    return engine ? engine->preferredFormat(deviceName_) : QAudioFormat();
}

bool QPulseAudioDeviceInfo::isFormatSupported(const QAudioFormat &format) const
{
    // A size other than 8, 16, 24 or 32 bits converts to PA_SAMPLE_INVALID, and an unset rate or
    // channel count of -1 wraps to a value out of range, so each is refused.
    const pa_sample_spec sampleSpec = formatToSampleSpec(format);
    return pa_sample_spec_valid(&sampleSpec) != 0;
}

QList<int> QPulseAudioDeviceInfo::supportedSampleRates() const
{
    return { 8000, 11025, 22050, 44100, 48000 };
}

QList<int> QPulseAudioDeviceInfo::supportedChannelCounts() const
{
    return { 1, 2, 4, 6, 8 };
}

QList<int> QPulseAudioDeviceInfo::supportedSampleSizes() const
{
    return { 8, 16, 24, 32 };
}

QStringList QPulseAudioDeviceInfo::supportedCodecs() const
{
    return { QStringLiteral("audio/pcm") };
}

QList<QAudioFormat::Endian> QPulseAudioDeviceInfo::supportedByteOrders() const
{
    return { QAudioFormat::BigEndian, QAudioFormat::LittleEndian };
}

QList<QAudioFormat::SampleType> QPulseAudioDeviceInfo::supportedSampleTypes() const
{
    return { QAudioFormat::SignedInt, QAudioFormat::UnSignedInt, QAudioFormat::Float };
}
