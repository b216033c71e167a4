#pragma once

#include "output/qaudio.h"
#include "output/qaudioformat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

// Format questions about one PulseAudio sink or source: the format the device
// prefers and whether a format can be played through PulseAudio at all. The
// engine's sink asks them for the default sink before it opens its stream.
//
// Threads: used on the playback thread; it only reads what the PulseAudio
// engine learnt while it was being made, so it takes no lock.
class QPulseAudioDeviceInfo : public QObject
{
    Q_OBJECT

public:
    QPulseAudioDeviceInfo(const QByteArray &deviceName, QAudio::Mode mode);

    // The name up to its first zero byte.
    QString deviceName() const;

    // What the server reported for the device when the engine connected; a
    // default-constructed format for a device it did not report.
    QAudioFormat preferredFormat() const;

    // True when PulseAudio has a sample format (pa_sample_spec) for the format. The fixed lists
    // below play no part in the answer.
    bool isFormatSupported(const QAudioFormat &format) const;

    // The same for every device and mode.
    QList<int> supportedSampleRates() const;
    QList<int> supportedChannelCounts() const;
    QList<int> supportedSampleSizes() const;
    QStringList supportedCodecs() const;
    QList<QAudioFormat::Endian> supportedByteOrders() const;
    QList<QAudioFormat::SampleType> supportedSampleTypes() const;

private:
    QByteArray deviceName_;
    QAudio::Mode mode_; // kept for callers; no answer depends on it
};
