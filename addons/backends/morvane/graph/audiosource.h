#pragma once

#include "graph/audioformat.h"

#include <QObject>

// Anything the audio graph can read from: a decoder, a transform, the
// gapless and silence-trimming sources. A consumer asks for a number of
// samples and receives at most that many, written into its own buffer.
//
// Counts are interleaved samples (frames × channels), never frames or bytes; a
// buffer of n samples holds n × outputFormat().sampleSize bytes. A source
// answers fewer samples than asked only when it has nothing more to give, so a
// short read is the end of the stream.
//
// Threads: a source is read on the playback thread; the base holds no lock.
class AudioSource : public QObject
{
    Q_OBJECT

public:
    explicit AudioSource(QObject *parent = nullptr);
    ~AudioSource() override;

    // Drops buffered data and filter state; the base has none.
    virtual void flush();
    virtual const AudioFormat &outputFormat() const;
    // Writes at most `samples` samples in outputFormat() into `buffer` and
    // returns how many it wrote.
    virtual int read(char *buffer, int samples) = 0;
    virtual bool isSeekable() const;
    virtual void seek(qint64 ms);
    virtual qint64 position() const; // ms
    virtual qint64 length() const; // ms, -1 when unknown

signals:
    void outputFormatChanged();

protected:
    AudioFormat outputFormat_;
};
