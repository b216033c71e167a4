#pragma once

#include "graph/audiodecoder.h"

#include <QByteArray>

// What the decoder plug-ins have in common: they keep the format required of
// them, decode ahead into a queue of converted bytes that read() hands out,
// and deliver the same formats: 8-bit unsigned, 16- or 32-bit signed, float or
// double samples in either byte order, at rates and channel counts that audio
// files use. A plug-in implements how a step of decoding fills the queue.
//
// Every plug-in compiles this class into itself, as it does the audio graph.
//
// Threads: as AudioDecoder; opened on the GUI thread, read on the playback
// thread, never from two threads at once, so it takes no lock.
class BufferedDecoder : public AudioDecoder
{
    Q_OBJECT

public:
    explicit BufferedDecoder(QObject *parent = nullptr);
    ~BufferedDecoder() override;

    void setRequiredFormat(const AudioFormat *format) override;
    const AudioFormat *requiredFormat() const override;
    bool isRequiredFormatEnabled() const override;
    void setRequiredFormatEnabled(bool enabled) override;

    // Decodes until `samples` are queued or the stream ends, and emits eof()
    // once when it delivers fewer than asked for.
    int read(char *buffer, int samples) override;

protected:
    // No audio file stores music below 1 kHz or above 768 kHz; such a rate is
    // damage, and a very low one would make a resampler multiply every block
    // by tens of thousands.
    static constexpr int minimumRate = 1000;
    static constexpr int maximumRate = 768000;
    // The most channels a plug-in mixes down.
    static constexpr int maximumChannels = 64;

    // Whether the plug-ins can deliver audio in `format`.
    static bool canDeliver(const AudioFormat &format);
    // Headers may claim anything (an MP3 whose Xing header says 2^32 - 1
    // frames); a length that `size` bytes cannot hold at `bitRate` (bit/s) is
    // a lie, and seeking into it would go nowhere. Twice the size allows for
    // variable bit rates; the decoder's end, not the length, ends the track.
    // Returns the length to report: `lengthMs`, or what the bytes hold.
    static qint64 lengthTheBytesHold(qint64 lengthMs, qint64 size, qint64 bitRate);

    // Whether a media file is open to be read.
    virtual bool isOpen() const = 0;
    // Decodes a little more into pending_, or sets finished_.
    virtual void decodeStep() = 0;

    // The required format while it is enabled, else the file's own rate and
    // channel count as 16-bit signed little-endian samples.
    AudioFormat formatToDeliver(int fileRate, int fileChannels) const;
    // Makes `format` the output format, and says so when it changed.
    void setOutputFormat(const AudioFormat &format);
    // Decodes until the first audio is queued or the stream ends: a file that
    // a library parses may still hold no audio it can decode, and that has to
    // be known on opening, so that the next decoder can be tried.
    bool decodesFirstAudio();
    // Reading starts again at output frame `frame`, with nothing queued.
    void restartAt(qint64 frame);
    // Forgets the output and the queue, as on closing.
    void clearOutput();

    int frameBytes_ = 0;
    QByteArray pending_; // converted bytes not yet read, whole frames
    qint64 startFrame_ = 0; // output frame at which reading (re)started
    qint64 bytesRead_ = 0; // since startFrame_
    qint64 lengthMs_ = -1;
    bool finished_ = false;
    bool eofEmitted_ = false;

private:
    const AudioFormat *requiredFormat_ = nullptr; // not owned
    bool requiredFormatEnabled_ = false;
};
