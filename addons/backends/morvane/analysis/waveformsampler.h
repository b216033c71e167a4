#pragma once

#include "filters/audiofilter.h"
#include "filters/audiorealaudiofilter.h"

#include <QVariantList>
#include <QVector>

#include <atomic>

// Reduces each block handed to it to a short series of integer points per
// channel, scaled to minY … maxY, for a waveform display. It records only the
// blocks it is given (it is not in the filter chain) and never changes the
// audio. Clients read the points after samplesAvailable().
//
// Threads: a block is recorded on the thread that hands it over (the playback
// thread), one thread at a time, and samplesAvailable() is emitted there.
// values(), maxValue() and minValue() may run on any thread meanwhile: each
// block is published under a sequence counter that is odd while points are
// being written, and a reader copies the points and tries again when the
// counter moved, so it always sees one whole block and the recorder never
// waits for it. The settings are single atomic values, written on the GUI
// thread and read once per block.
class WaveformSampler : public AudioFilter, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)

public:
    enum { MaxPoints = 8192, ChannelCount = 2 };

    explicit WaveformSampler(QObject *parent = nullptr);
    ~WaveformSampler() override;

    // Settings back to the constructor's, every point 0, no points valid;
    // emits nothing.
    virtual void reset();
    // Records the block through processAudioReal() when enabled, converting
    // there and back; returns `samples`.
    int process(char *data, int samples) override;
    void processAudioReal(AudioReal *data, int frames, int channels) override;

    // The points of the last block of channel 0 or 1 (empty for any other).
    Q_INVOKABLE QVariantList values(int channel) const;
    // The largest of minY and the channel's points.
    Q_INVOKABLE int maxValue(int channel) const;
    // The smallest of maxY and the channel's points.
    Q_INVOKABLE int minValue(int channel) const;

    // Points of the last block per channel.
    int pointCount() const;

    int minY() const;
    int maxY() const;
    int numSamples() const;
    bool mixChannels() const;
    int samplesToSkip() const;

    // Each setter stores the value and emits its signal on every call.
    void setMinY(int value);
    void setMaxY(int value);
    // Kept within 0 … 8192, the size of the point store.
    void setNumSamples(int value);
    // One mixed series in channel 0 instead of one series per channel.
    void setMixChannels(bool mix);
    // Frames per point; values below 1 count as 1.
    void setSamplesToSkip(int frames);

signals:
    void minYChanged();
    void maxYChanged();
    void numSamplesChanged();
    void mixChannelsChanged();
    void samplesToSkipChanged();
    void samplesAvailable();

private:
    void beginWrite();
    void endWrite();
    // The channel's points of the last block, as one consistent copy.
    QVector<qint32> snapshot(int channel) const;

    std::atomic<qint32> points_[ChannelCount][MaxPoints];
    std::atomic<int> minY_;
    std::atomic<int> maxY_;
    std::atomic<int> numSamples_;
    std::atomic<bool> mixChannels_;
    std::atomic<int> samplesToSkip_;
    std::atomic<int> pointCount_;
    // Odd while a block (or a reset) is being written.
    std::atomic<quint32> sequence_;
};
