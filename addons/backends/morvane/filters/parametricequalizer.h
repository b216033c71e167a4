#pragma once

#include "filters/audiofilter.h"
#include "filters/audiorealaudiofilter.h"

#include <QVariantList>

#include <atomic>

// The ten-band equaliser of the filter chain: a cascade of peaking biquad
// sections at fixed centre frequencies (32 Hz … 16384 Hz, an octave apart,
// Q 1.414), with a gain in decibels per band and channel and a linear
// pre-amplification per channel applied before the first section.
//
// A band set to g dB lifts or cuts its centre frequency by 2g dB: the section
// takes A = 10^(g/20), where the usual cookbook section takes 10^(g/40).
//
// Threads: the setters run on the GUI thread; they store the new gain or
// pre-amplification and then raise one of two flags. The playback thread, at
// the start of its next block, clears a raised flag and only then reads the
// stored values and recomputes the coefficients, so a value stored meanwhile
// raises the flag again and is taken up one block later at the latest.
// Coefficients and filter histories belong to the playback thread.
class ParametricEqualizer : public AudioFilter, public AudioRealAudioFilter
{
    Q_OBJECT
    Q_INTERFACES(AudioRealAudioFilter)
    Q_PROPERTY(int bandsCount READ bandsCount CONSTANT)
    Q_PROPERTY(QVariantList frequencies READ frequencies CONSTANT)
    // Channel 0's pre-amplification in percent; writing sets both channels.
    Q_PROPERTY(float preAmp READ preAmp WRITE setPreAmp NOTIFY preAmpChanged)
    // The same in decibels.
    Q_PROPERTY(float preAmpDB READ preAmpDB WRITE setPreAmpDB NOTIFY preAmpDBChanged)

public:
    enum { BandCount = 10, ChannelCount = 2 };

    explicit ParametricEqualizer(QObject *parent = nullptr);
    ~ParametricEqualizer() override;

    // Clears the histories of every section of both channels.
    void flush() override;
    int process(char *data, int samples) override;
    void processAudioReal(AudioReal *data, int frames, int channels) override;

    int bandsCount() const;
    QVariantList frequencies() const;

    // Bands 0 … 9, channels 0 and 1; anything else reads 0 and is ignored
    // when set. A change raises a full update, which also clears the
    // histories at the next block.
    Q_INVOKABLE float gainDB(int band, int channel) const;
    Q_INVOKABLE void setGainDB(int band, int channel, float dBvalue);
    // Channel 0 when read; both channels, one after the other, when set.
    Q_INVOKABLE float gainDB(int band) const;
    Q_INVOKABLE void setGainDB(int band, float dBvalue);

    // Percent of the linear pre-amplification; an invalid channel reads 0.
    // A change is taken up at the next block without clearing the histories.
    Q_INVOKABLE float preAmp(int channel) const;
    Q_INVOKABLE void setPreAmp(int channel, float value);
    Q_INVOKABLE float preAmp() const;
    Q_INVOKABLE void setPreAmp(float value);

    // Decibels; an invalid channel reads negative infinity.
    Q_INVOKABLE float preAmpDB(int channel) const;
    Q_INVOKABLE void setPreAmpDB(int channel, float dBvalue);
    Q_INVOKABLE float preAmpDB() const;
    Q_INVOKABLE void setPreAmpDB(float dBvalue);

signals:
    void preAmpChanged();
    void preAmpDBChanged();
    void gainDBChanged();

private:
    static bool validBand(int band) { return band >= 0 && band < BandCount; }
    static bool validChannel(int channel) { return channel >= 0 && channel < ChannelCount; }

    void storePreAmpLinear(int channel, float linear);
    void runPendingUpdates();
    void computeCoefficients();
    void computeGainCoefficients();
    void processScalar(AudioReal *data, int frames, int channels);
    void processVector(AudioReal *data, int frames);

    std::atomic<bool> fullUpdatePending_;
    std::atomic<bool> gainUpdatePending_;
    float alpha_[ChannelCount][BandCount];
    // [0] is the newer value (x1, y1), [1] the older (x2, y2).
    float xHistory_[ChannelCount][BandCount][2];
    float yHistory_[ChannelCount][BandCount][2];
    // 1/a0 and a2.
    float aCoefficients_[ChannelCount][BandCount][2];
    // b0 and b2.
    float bCoefficients_[ChannelCount][BandCount][2];
    // Serves as both b1 and a1.
    float minusTwoCos_[ChannelCount][BandCount];
    // The same section divided by a0 once, when the coefficients change: the
    // filtering runs on these, so that only the two feedback terms lie on the
    // path from one output to the next. In the order b0, b1 (= a1), b2, a2.
    float normalized_[ChannelCount][BandCount][4];
    std::atomic<float> gainDB_[ChannelCount][BandCount];
    std::atomic<float> preAmpLinear_[ChannelCount];
};
