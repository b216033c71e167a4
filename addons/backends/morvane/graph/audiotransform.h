#pragma once

#include "graph/audiosource.h"

// A stage of the audio graph that reads from an upstream source and works on
// what it read, in the caller's buffer. Its output format follows the
// source's format unless told otherwise, so a format change travels down the
// graph stage by stage through outputFormatChanged().
//
// The transform does not own its source and never deletes it. Threads: read()
// and process() run on the playback thread; format notifications arrive by
// automatic connections (queued when the source lives on another thread). The
// base holds no lock; stages that are rewired while being read add their own.
//
// The virtual operations keep one order (setSource, source,
// sourceFormatChanged, process) so that stages built apart from the program
// agree on the class layout.
class AudioTransform : public AudioSource
{
    Q_OBJECT

public:
    explicit AudioTransform(QObject *parent = nullptr);
    ~AudioTransform() override;

    // Reads from the source and passes what arrived through process(); 0
    // without a source.
    int read(char *buffer, int samples) override;
    bool isSeekable() const override;
    void seek(qint64 ms) override;
    qint64 position() const override;
    qint64 length() const override;

    // Attaching a source takes over its format at once; detaching (null) keeps
    // the formats of the last source.
    virtual void setSource(AudioSource *source);
    virtual AudioSource *source() const;

protected slots:
    // The source's format as last seen becomes the input format and, while the
    // output follows the source, the output format.
    virtual void sourceFormatChanged();

public:
    // Works on `samples` samples of `data` in place and returns how many to
    // pass on.
    virtual int process(char *data, int samples) = 0;

    // The upstream source's output format as last seen.
    const AudioFormat &inputFormat() const;
    bool followSourceFormat() const;
    // While false, the input format still follows the source but the output
    // format stays as it is.
    void setFollowSourceFormat(bool follow);

protected:
    AudioSource *source_;
    bool followSourceFormat_;
    AudioFormat inputFormat_;
};
