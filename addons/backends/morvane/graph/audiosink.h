#pragma once

#include "graph/audioformat.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

// An output endpoint of the audio graph: the endpoint worker writes the
// blocks it pulled into it. Lengths are in microseconds, buffer sizes in
// bytes, and write() counts interleaved samples like the rest of the graph.
//
// State and error numbers travel as ints in signals and results and keep the
// numbering that audio outputs commonly use (active 0, suspended 1, stopped 2,
// idle 3; no error 0, open 1, input/output 2, underrun 3, fatal 4).
//
// Threads: a sink is created by the endpoint worker as its child and is used
// only on the playback thread; the base holds no lock.
class AudioSink : public QObject
{
    Q_OBJECT

public:
    enum AudioSinkState { ActiveState = 0, SuspendedState = 1, StoppedState = 2, IdleState = 3 };
    Q_ENUM(AudioSinkState)

    enum AudioSinkError {
        NoError = 0,
        OpenError = 1,
        IOError = 2,
        UnderrunError = 3,
        FatalError = 4
    };
    Q_ENUM(AudioSinkError)

    explicit AudioSink(QObject *parent = nullptr);
    ~AudioSink() override;

    // Stores the format; sinks that override it call this first.
    virtual void setFormat(const AudioFormat &format);
    // The largest amount of audio the sink may hold.
    virtual void setMaxBufferedLength(qint64 us) = 0;
    virtual qint64 maxBufferedLength() const = 0;
    // The feed period, that is the latency the worker asks for.
    virtual void setPeriodLength(qint64 us) = 0;
    // The period actually in effect.
    virtual qint64 periodLength() const = 0;
    virtual AudioSinkState state() const = 0;
    // True when the output started.
    virtual bool start() = 0;
    virtual void resume() = 0;
    virtual void suspend() = 0;
    virtual void stop() = 0;
    // Drops queued audio.
    virtual void flush() = 0;
    // Asks to be told, by drained(), once everything written so far has been
    // played. The default, for sinks that keep nothing, answers at once.
    virtual void drain();
    // Of what is written from now on, the first `bytes` are audio and the
    // rest is silence that keeps the sink's clock going until drain(): the
    // sink running dry in that silence delays no audio. -1 when all that is
    // written is audio again (a next track follows). The default keeps
    // nothing.
    virtual void setAudioEndsAfter(qint64 bytes);
    // The whole buffer, in bytes.
    virtual int bufferSize() const = 0;
    // How many bytes may be written now.
    virtual int bytesFree() const = 0;
    // The smallest period the sink supports, in bytes.
    virtual int minimalPeriodSize() const = 0;
    // Returns the number of samples accepted.
    virtual int write(const char *data, int samples) = 0;
    virtual bool hasVolume() const;
    virtual int volume() const; // percent
    virtual void setVolume(int percent);
    // Whether processedUSeconds() means anything.
    virtual bool hasProcessedUSeconds() const;
    // Microseconds of audio played since the output started; -1 without a
    // clock.
    virtual qint64 processedUSeconds() const;
    // Microseconds of what was written that the listener has not heard yet;
    // 0 for sinks that keep nothing.
    virtual qint64 queuedUSeconds() const;
    // Why the sink stopped with an error, for the user; empty when it gives
    // no reason (the default).
    virtual QString errorString() const;
    // Diagnostic values of the sink.
    virtual QVariantMap stats() const;
    // When true the endpoint worker runs its tick timer single-shot.
    virtual bool tickTimerSingleShot() const;

    // The format the sink was last given.
    const AudioFormat &format() const;

signals:
    void errorChanged(AudioSink::AudioSinkError error);
    void stateChanged(AudioSink::AudioSinkState state);
    // The sink wants data now.
    void writeMoreData();
    // What was written before drain() has been played.
    void drained();

protected:
    AudioFormat format_;
};
