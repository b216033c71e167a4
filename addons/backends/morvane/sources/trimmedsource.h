#pragma once

#include "graph/audiotransform.h"

#include <QBuffer>
#include <QRecursiveMutex>

#include <atomic>

// Wraps one decoder (its child and its source) and removes near-silence from
// the start and the end of the track, so that tracks follow one another
// without the silent lead-in and lead-out many files carry. A frame is silent
// when every sample of it lies within volumePercentThreshold percent of full
// scale. At most maxTrimLimitStart µs are removed from the head; the tail is
// trimmed only when its silence is shorter than maxTrimLimitEnd µs.
//
// Once the decoder is within the last second of its length, the rest of the
// track is decoded into memory (about 176 KB per second of the engine's
// format) and served from there, so the decoder reaches its end, and says so,
// up to a second before the track has been played out. No more than two
// seconds and the tail limit are read ahead at once: a decoder that announced
// too short a length is read on window by window until it ends, since only
// its end, not the length it announced, ends the track. A read that stops at
// the trimmed end is short, which is the end of the track.
//
// The silence test reads 16-bit samples: it assumes the engine's format, the
// only one the backend accepts from decoders; a stream without channels or
// with narrower samples passes untrimmed. Trimming removes whole frames of the
// stream only, also when the reader asks for odd sample counts or for less
// than a frame.
//
// Threads: the source lives on the playback thread, where read() runs; the
// GUI thread seeks, asks for position and length and writes the settings.
// mutex_ guards reading, the tail buffer, headTrimmed_, the frame bookkeeping
// and source replacement, and serialises seeks with reading, so a decoder is never moved
// while it decodes. The settings are atomics: single stores from the GUI
// thread that the playback thread picks up at its next look.
class TrimmedSource : public AudioTransform
{
    Q_OBJECT
    Q_PROPERTY(bool trimmingEnabled READ trimmingEnabled WRITE setTrimmingEnabled NOTIFY changed)
    Q_PROPERTY(
            int maxTrimLimitStart READ maxTrimLimitStart WRITE setMaxTrimLimitStart NOTIFY changed)
    Q_PROPERTY(int maxTrimLimitEnd READ maxTrimLimitEnd WRITE setMaxTrimLimitEnd NOTIFY changed)
    Q_PROPERTY(int volumePercentThreshold READ volumePercentThreshold WRITE
                       setVolumePercentThreshold NOTIFY changed)

public:
    explicit TrimmedSource(QObject *parent = nullptr);
    ~TrimmedSource() override;

    int read(char *buffer, int samples) override;
    int process(char *data, int samples) override;

    // Discards the tail read ahead (when the source can seek), then moves the
    // source.
    void seek(qint64 ms) override;
    bool isSeekable() const override;
    qint64 position() const override;
    qint64 length() const override;

    // A source that is replaced or detached is released with deleteLater.
    void setSource(AudioSource *source) override;
    AudioSource *source() const override;

    // Forgets the tail read ahead.
    void clearTailBuffer();

    bool trimmingEnabled() const;
    void setTrimmingEnabled(bool enabled);
    int maxTrimLimitStart() const; // µs
    void setMaxTrimLimitStart(int us);
    int maxTrimLimitEnd() const; // µs
    void setMaxTrimLimitEnd(int us);
    int volumePercentThreshold() const; // percent of full scale
    void setVolumePercentThreshold(int percent);

    // Whether the head has been trimmed; it is trimmed once in a source's life.
    bool headTrimmed() const;
    // Bytes of the tail read ahead, and where its playable part ends (-1 while
    // nothing is read ahead).
    qint64 tailBufferSize() const;
    qint64 tailEnd() const;

signals:
    void changed();

protected:
    void sourceFormatChanged() override;

private:
    bool framesCanBeExamined() const;
    int threshold() const;
    bool isSilent(const char *frame, int samples, int threshold) const;
    qint64 limitInBytes(int us) const;
    int readSource(char *to, int samples);
    int passThrough(char *to, int samples);
    bool trimHead(char *buffer, int samples, int &result);
    int takePendingFrame(char *buffer, int samples);
    void fillTailBuffer();

    mutable QRecursiveMutex mutex_;
    std::atomic<bool> trimmingEnabled_;
    std::atomic<int> maxTrimLimitStart_;
    std::atomic<int> maxTrimLimitEnd_;
    std::atomic<int> volumePercentThreshold_;
    bool headTrimmed_;
    QBuffer tailBuffer_;
    qint64 tailEnd_;
    // Whether the tail read ahead reaches the source's end.
    bool tailComplete_ = false;
    // Samples read of the decoder's current frame, so the head trim keeps to
    // the frames of the stream whatever counts the reader asks for.
    int framePhase_;
    // The first loud frame when the head trim found it in a read with less
    // room than a frame: samples pendingFrom_ to pendingTo_ still to be played.
    QByteArray pendingFrame_;
    int pendingFrom_;
    int pendingTo_;
};
