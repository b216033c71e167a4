#pragma once

#include "buffereddecoder.h"
#include "mpegstreamview.h"

#include <QDeadlineTimer>

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;

// Decodes whatever FFmpeg reads (MP3, Ogg Vorbis, Opus, FLAC, AAC/M4A, WMA,
// WavPack, Musepack, WAV, AIFF, ...) from the device the engine opened, and
// converts it with libswresample to the required format: any rate, channel
// count, 8/16/32-bit integer or float/double samples, either byte order.
// Without a required format it delivers the stream's own rate and channels as
// 16-bit signed little-endian samples.
//
// Audio comes out sample-exact where the file says how much there is: the
// encoder delay and padding that FFmpeg passes along (LAME tags, Opus
// pre-skip, iTunes priming) are dropped, and where the container states the
// exact length (MP4 edit lists, Ogg granule positions, FLAC and WAV) nothing
// beyond it is delivered. The length it states is then what plays (for an
// MP3 with a LAME header, the frames it counts less the delay and padding);
// elsewhere it is FFmpeg's estimate.
//
// After a seek the audio from the target on is what a decode from the start
// gives there, sample for sample, where the codec allows: decoding starts
// early enough for the codec to settle (from the first packet, priming and
// all, near the start), and the resampler starts again in step with the
// decode from the start.
//
// Files are untrusted: FFmpeg may read nothing but the device (no file or
// URL that a playlist or container names), open() succeeds only when the
// first audio actually decodes, a run of decoding errors ends the stream
// instead of looping, and rates that no audio file uses are refused.
//
// Threads: opened on the GUI thread, read on the playback thread; the caller
// never uses it from two threads at once (the silence-trimming source
// serialises seeking and reading), so it takes no lock.
class LibavDecoder : public BufferedDecoder
{
    Q_OBJECT

public:
    explicit LibavDecoder(QObject *parent = nullptr);
    ~LibavDecoder() override;

    bool open(const QString &localPath, QIODevice *device) override;

    bool isSeekable() const override;
    void seek(qint64 ms) override;
    qint64 position() const override;
    qint64 length() const override;

protected:
    bool isOpen() const override;
    void decodeStep() override;

private:
    void close();
    // A decoder for the stream, opened as this class needs it; null when it
    // cannot be opened.
    static AVCodecContext *openCodec(const AVCodec *codec, const AVStream *stream);
    // The samples marked for dropping at the frame's start, by the demuxer
    // or by a decoder for its own delay.
    static qint64 markedSkip(const AVFrame *frame);
    bool setOutput(const AudioFormat &format);
    bool convert(const AVFrame *frame);
    bool configureResampler(int rate, int sampleFormat, AVChannelLayout *layout);
    void startAfterSeek(const AVFrame *frame);
    // How many samples of `frame` to drop at its start and keep after that,
    // from the encoder delay and padding and the length the container states.
    void trimFrame(const AVFrame *frame, int *first, int *count);
    void appendConverted(const quint8 **input, int inputSamples);
    void drainResampler();
    void noteError();
    void capLength();
    void finish();

    static int readDevice(void *opaque, uint8_t *buffer, int size);
    // FFmpeg asks this while it opens and probes; true ends the opening.
    static int openInterrupted(void *opaque);
    static int64_t seekDevice(void *opaque, int64_t offset, int whence);

    QIODevice *device_ = nullptr; // not owned: the engine's device, or view_
    // The engine's device without the stretches between an MP3's frames
    // (see MpegStreamView); null when it has none.
    std::unique_ptr<MpegStreamView> view_;
    // Opening and probing a file must end by then (a file of zeros gigabytes
    // long, a tag of tens of thousands of frames); afterwards never.
    QDeadlineTimer openDeadline_{ QDeadlineTimer::Forever };
    // What opening may still read, whatever the machine's speed; -1 after it.
    qint64 openBytesLeft_ = -1;
    AVIOContext *ioContext_ = nullptr;
    AVFormatContext *formatContext_ = nullptr;
    AVCodecContext *codecContext_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    int streamIndex_ = -1;

    // What the resampler turns the decoded frames into.
    AVSampleFormat outputSampleFormat_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout outputLayout_{};
    bool swapBytes_ = false;

    // What the resampler was set up for; rebuilt when a frame differs.
    SwrContext *resampler_ = nullptr;
    int resamplerRate_ = 0;
    int resamplerSampleFormat_ = -1;
    AVChannelLayout resamplerLayout_{};

    // After a seek: whether the first frame is still to come, where the
    // demuxer was asked to land (ms), and how many output frames before the
    // target are still to be dropped.
    bool seeking_ = false;
    qint64 seekLandingMs_ = 0;
    qint64 skipFrames_ = 0;
    // Gapless trimming, in samples at the codec's rate: what is still to be
    // dropped at the start (encoder delay), where the next decoded sample
    // lies after that, and where the audio ends when the container states
    // the exact length (-1 when it does not). Vorbis in Ogg takes its end from
    // the last granule position only: the end padding FFmpeg works out for it
    // counts the first packet, which Vorbis decodes to nothing.
    qint64 startSkip_ = 0;
    qint64 inputPosition_ = 0;
    qint64 statedEnd_ = -1;
    bool useEndPadding_ = true;
    // FFmpeg's Musepack SV8 demuxer, which counts time in whole packets (see
    // open() and seek()).
    bool musepack8_ = false;
    // The first frame decoded after opening: its time stamp as FFmpeg gave
    // it, where its packet lay in the file (-1 when unknown), and the samples
    // dropped at its start. A seek that lands on it again starts as opening
    // did.
    bool openingFrameSeen_ = false;
    qint64 openingTimestamp_ = 0;
    qint64 openingPosition_ = -1;
    qint64 openingSkip_ = 0;
    bool demuxerEnded_ = false;
    int errorRun_ = 0;
};
