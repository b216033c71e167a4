#pragma once

#include "graph/audiosource.h"

class QIODevice;
class QString;

// The source that a decoder plug-in implements: it turns the media read
// through a device into PCM in the format the engine asks for.
//
// The engine calls setRequiredFormat(), then setRequiredFormatEnabled(true),
// then open(). After a successful open() outputFormat() must equal the
// required format in all seven fields, read() delivers interleaved samples in
// it, position() and length() are in milliseconds, and seek() moves the read
// position when isSeekable() answers true. A decoder emits eof() once its data
// is exhausted; the engine connects to it by that name.
//
// Threads: created and opened on a thread of the backend's opening pool (so
// that a slow file does not hold the GUI thread), then moved with its
// silence-trimming source to the playback thread, where it is read.
class AudioDecoder : public AudioSource
{
    Q_OBJECT

public:
    explicit AudioDecoder(QObject *parent = nullptr);
    ~AudioDecoder() override;

    // `device` is already open read-only; `localPath` is the file it reads.
    virtual bool open(const QString &localPath, QIODevice *device) = 0;
    // The format to deliver; the decoder does not own it.
    virtual void setRequiredFormat(const AudioFormat *format) = 0;
    // The engine never asks for these two; they let a decoder's own code and
    // tools see what was required of it.
    virtual const AudioFormat *requiredFormat() const = 0;
    virtual bool isRequiredFormatEnabled() const = 0;
    // While enabled, the decoder converts to the required format.
    virtual void setRequiredFormatEnabled(bool enabled) = 0;

signals:
    void eof();
};
