#include "libavdecoder.h"

#include "mp3encoderpadding.h"
#include "musepackstreamheader.h"

#include "graph/mediafile.h"

#include <QDebug>
#include <QIODevice>
#include <QList>
#include <QVarLengthArray>
#include <QtEndian>

#include <cstring>
#include <limits>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace {

const int ioBufferSize = 32768;
// What FFmpeg may read to find the streams' parameters; an audio file shows
// them within its first megabytes and seconds.
const int64_t probeBytes = int64_t(2) * 1024 * 1024;
const int64_t probeDurationUs = int64_t(5) * 1000 * 1000;
// All of opening, probing and the first decoding together; beyond this the
// file is refused, so that the next decoder can be tried.
const int openTimeLimitMs = 10000;
// And no more than this is read meanwhile: the streams' parameters, a large
// tag with its pictures and the first packets fit many times over.
const qint64 openByteLimit = qint64(32) * 1024 * 1024;
// Decoding errors in a row after which the rest of a file counts as garbage.
const int maximumErrorRun = 64;
// How far before a seek target decoding starts at least.
const qint64 seekPrerollMs = 200;
// Opus carries more from frame to frame (predicted band energies, long
// filters): after the 80 ms its streams name, its output is near the
// decode from the start, and only after some hundred more the same.
const qint64 opusSeekPrerollMs = 1000;

// For the formats BufferedDecoder::canDeliver() accepts.
AVSampleFormat sampleFormatFor(const AudioFormat &format)
{
    switch (format.sampleType) {
    case AudioFormat::SignedInt:
        if (format.sampleSize == 2)
            return AV_SAMPLE_FMT_S16;
        if (format.sampleSize == 4)
            return AV_SAMPLE_FMT_S32;
        break;
    case AudioFormat::UnSignedInt:
        if (format.sampleSize == 1)
            return AV_SAMPLE_FMT_U8;
        break;
    case AudioFormat::Float:
        if (format.sampleSize == 4)
            return AV_SAMPLE_FMT_FLT;
        if (format.sampleSize == 8)
            return AV_SAMPLE_FMT_DBL;
        break;
    default:
        break;
    }
    return AV_SAMPLE_FMT_NONE;
}

void swapSampleBytes(char *data, qsizetype bytes, int sampleSize)
{
    for (qsizetype at = 0; at + sampleSize <= bytes; at += sampleSize) {
        for (int i = 0; i < sampleSize / 2; ++i)
            std::swap(data[at + i], data[at + sampleSize - 1 - i]);
    }
}

// a + b, or false when it does not fit (offsets and time stamps come from the
// file and may be anything).
bool checkedAdd(qint64 a, qint64 b, qint64 *sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

} // namespace

LibavDecoder::LibavDecoder(QObject *parent) : BufferedDecoder(parent) { }

LibavDecoder::~LibavDecoder()
{
    close();
}

bool LibavDecoder::isOpen() const
{
    return formatContext_;
}

void LibavDecoder::close()
{
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    av_channel_layout_uninit(&outputLayout_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codecContext_);
    avformat_close_input(&formatContext_);
    if (ioContext_) {
        // FFmpeg may have replaced the buffer it was given.
        av_freep(&ioContext_->buffer);
        avio_context_free(&ioContext_);
    }
    device_ = nullptr;
    view_.reset();
    streamIndex_ = -1;
    outputSampleFormat_ = AV_SAMPLE_FMT_NONE;
    swapBytes_ = false;
    resamplerRate_ = 0;
    resamplerSampleFormat_ = -1;
    clearOutput();
    seeking_ = false;
    seekLandingMs_ = 0;
    skipFrames_ = 0;
    startSkip_ = 0;
    inputPosition_ = 0;
    statedEnd_ = -1;
    useEndPadding_ = true;
    musepack8_ = false;
    openingFrameSeen_ = false;
    openingTimestamp_ = 0;
    openingPosition_ = -1;
    openingSkip_ = 0;
    demuxerEnded_ = false;
    errorRun_ = 0;
}

bool LibavDecoder::setOutput(const AudioFormat &format)
{
    if (!canDeliver(format))
        return false;
    outputSampleFormat_ = sampleFormatFor(format);
    av_channel_layout_uninit(&outputLayout_);
    av_channel_layout_default(&outputLayout_, format.channels);
    swapBytes_ = format.byteOrder == AudioFormat::BigEndian && format.sampleSize > 1;
    setOutputFormat(format);
    return true;
}

bool LibavDecoder::open(const QString &localPath, QIODevice *device)
{
    close();
    // A FIFO or a device would keep the first read waiting.
    if (!device || !device->isReadable() || !MediaFile::readsRegularFile(device))
        return false;
    // FFmpeg resynchronises on bytes between an MP3's frames itself, but
    // decodes what looks like a frame in them, and loses the frame after
    // them, whose bits reach back into the frames before.
    view_ = MpegStreamView::withoutStrays(device);
    device_ = view_ ? view_.get() : device;

    auto *ioBuffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    if (!ioBuffer) {
        close();
        return false;
    }
    ioContext_ =
            avio_alloc_context(ioBuffer, ioBufferSize, 0, this, &LibavDecoder::readDevice, nullptr,
                               device_->isSequential() ? nullptr : &LibavDecoder::seekDevice);
    if (!ioContext_) {
        av_free(ioBuffer);
        close();
        return false;
    }

    formatContext_ = avformat_alloc_context();
    if (!formatContext_) {
        close();
        return false;
    }
    formatContext_->pb = ioContext_;
    formatContext_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Playlists, concatenation lists and references in containers would make
    // FFmpeg open further files or URLs that the media names; a media file is
    // untrusted, and the decoder reads the one device it was given. No
    // protocol is allowed, and FFmpeg hands that on to the inputs a demuxer
    // opens itself.
    formatContext_->protocol_whitelist = av_strdup("none");
    if (!formatContext_->protocol_whitelist) {
        close();
        return false;
    }
    // Probing reads no more than a few megabytes, and all of opening ends
    // in a set time, whatever the file holds.
    formatContext_->probesize = probeBytes;
    formatContext_->max_analyze_duration = probeDurationUs;
    formatContext_->interrupt_callback = AVIOInterruptCB{ &LibavDecoder::openInterrupted, this };
    openDeadline_ = QDeadlineTimer(openTimeLimitMs);
    openBytesLeft_ = openByteLimit;
    // The path is only a hint for probing (by its suffix); the bytes come
    // from the device.
    if (avformat_open_input(&formatContext_, localPath.toUtf8().constData(), nullptr, nullptr)
        < 0) {
        close(); // the context is already gone
        return false;
    }
    if (avformat_find_stream_info(formatContext_, nullptr) < 0) {
        close();
        return false;
    }

    const AVCodec *codec = nullptr;
    streamIndex_ = av_find_best_stream(formatContext_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex_ < 0 || !codec) {
        close();
        return false;
    }
    AVStream *stream = formatContext_->streams[streamIndex_];
    // Cover pictures and other streams are not even read.
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
        formatContext_->streams[i]->discard =
                int(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    codecContext_ = openCodec(codec, stream);
    if (!codecContext_) {
        close();
        return false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) {
        close();
        return false;
    }

    const AudioFormat format =
            formatToDeliver(codecContext_->sample_rate, codecContext_->ch_layout.nb_channels);
    if (!setOutput(format)) {
        close();
        return false;
    }

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        lengthMs_ = av_rescale_q(stream->duration, stream->time_base, AVRational{ 1, 1000 });
    else if (formatContext_->duration != AV_NOPTS_VALUE && formatContext_->duration > 0)
        lengthMs_ = formatContext_->duration / (AV_TIME_BASE / 1000);

    // Containers that state the exact length of their audio; in others
    // (MP3 above all) the length is an estimate that counts the padding.
    static const char *const exactContainers[] = { "ogg",  "mov,mp4,m4a,3gp,3g2,mj2",
                                                   "flac", "wav",
                                                   "aiff", "w64" };
    const int codecRate = stream->codecpar->sample_rate;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && codecRate > 0) {
        for (const char *name : exactContainers) {
            if (std::strcmp(formatContext_->iformat->name, name) == 0) {
                statedEnd_ = av_rescale_q(stream->duration, stream->time_base,
                                          AVRational{ 1, codecRate })
                        - qMax(0, stream->codecpar->initial_padding);
                break;
            }
        }
    }
    musepack8_ = std::strcmp(formatContext_->iformat->name, "mpc8") == 0;
    if (statedEnd_ < 0 && musepack8_) {
        // The demuxer counts whole packets only; the decoder gives the last
        // packet whole, with the encoder's padding after the audio.
        if (const auto samples = readMusepackSampleCount(device_))
            statedEnd_ = *samples;
    }
    useEndPadding_ = !(statedEnd_ >= 0 && stream->codecpar->codec_id == AV_CODEC_ID_VORBIS);
    if (statedEnd_ >= 0) {
        lengthMs_ = av_rescale(statedEnd_, 1000, codecRate);
    } else if (codecRate > 0 && stream->codecpar->frame_size > 0
               && std::strcmp(formatContext_->iformat->name, "mp3") == 0) {
        // An MP3 may count its frames, delay and padding in its LAME header;
        // FFmpeg drops the delay and padding from the audio, but its length
        // counts them. The audio is not cut at that length: a header that
        // counts too few frames (files joined after encoding) must not lose
        // the rest.
        if (const auto padding = readMp3EncoderPadding(device_)) {
            lengthMs_ = av_rescale(qMax<qint64>(0,
                                                padding->frames * stream->codecpar->frame_size
                                                        - padding->delay - padding->padding),
                                   1000, codecRate);
        }
    }

    const bool decodes = decodesFirstAudio();
    openDeadline_ = QDeadlineTimer(QDeadlineTimer::Forever);
    openBytesLeft_ = -1;
    if (!decodes) {
        close();
        return false;
    }
    capLength();
    return true;
}

AVCodecContext *LibavDecoder::openCodec(const AVCodec *codec, const AVStream *stream)
{
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    context->pkt_timebase = stream->time_base;
    context->thread_count = 1;
    // The decoder reports the delay and padding to drop instead of dropping
    // them itself, so that they can be weighed against the stated length.
    context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

void LibavDecoder::capLength()
{
    // A container that counts its samples states the length itself, and the
    // bit rate its stream states is no floor to weigh that length at: it is
    // an average or a target (Vorbis states a nominal rate), and quiet or
    // plain music stays far below it (tones at -q5 take a sixth of it). Cut
    // to what the bytes would hold at that rate, the length would be a part
    // of the file's: seeks beyond it would be clamped to it, and the play
    // time would stop at it while the file played on. A count that a
    // damaged file cannot hold is the backend's to catch, at the lowest
    // rate of any format.
    if (statedEnd_ >= 0)
        return;
    // Weighed at the rate the audio decodes at.
    qint64 bitRate = codecContext_->bit_rate;
    if (bitRate <= 0)
        bitRate = formatContext_->streams[streamIndex_]->codecpar->bit_rate;
    lengthMs_ = lengthTheBytesHold(lengthMs_, device_->size(), bitRate);
}

int LibavDecoder::openInterrupted(void *opaque)
{
    return static_cast<LibavDecoder *>(opaque)->openDeadline_.hasExpired() ? 1 : 0;
}

int LibavDecoder::readDevice(void *opaque, uint8_t *buffer, int size)
{
    auto *self = static_cast<LibavDecoder *>(opaque);
    // Demuxers that search a file for a frame do not all ask the interrupt
    // callback; every one of them reads.
    if (self->openDeadline_.hasExpired() || self->openBytesLeft_ == 0)
        return AVERROR_EXIT;
    if (self->openBytesLeft_ > 0)
        size = int(qMin<qint64>(size, self->openBytesLeft_));
    const qint64 count = self->device_->read(reinterpret_cast<char *>(buffer), size);
    if (count < 0)
        return AVERROR(EIO);
    if (self->openBytesLeft_ > 0)
        self->openBytesLeft_ -= count;
    if (count == 0)
        return AVERROR_EOF;
    return int(count);
}

int64_t LibavDecoder::seekDevice(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<LibavDecoder *>(opaque);
    QIODevice *device = self->device_;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return device->size();

    qint64 target = 0;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        if (!checkedAdd(device->pos(), offset, &target))
            return AVERROR(EINVAL);
        break;
    case SEEK_END:
        if (!checkedAdd(device->size(), offset, &target))
            return AVERROR(EINVAL);
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || !device->seek(target))
        return AVERROR(EIO);
    return target;
}

void LibavDecoder::decodeStep()
{
    int result = avcodec_receive_frame(codecContext_, frame_);
    if (result >= 0) {
        if (convert(frame_))
            errorRun_ = 0;
        else
            noteError();
        av_frame_unref(frame_);
        return;
    }
    if (result == AVERROR_EOF) {
        finish();
        return;
    }
    if (result != AVERROR(EAGAIN)) {
        noteError();
        return;
    }
    if (demuxerEnded_) {
        // The decoder asks for more after it was told that there is none.
        finish();
        return;
    }

    result = av_read_frame(formatContext_, packet_);
    if (result < 0) {
        // The end of the file, or a read error, which ends it as well; the
        // decoder still holds the last frames.
        demuxerEnded_ = true;
        avcodec_send_packet(codecContext_, nullptr);
        return;
    }
    if (packet_->stream_index == streamIndex_) {
        result = avcodec_send_packet(codecContext_, packet_);
        if (result < 0 && result != AVERROR(EAGAIN))
            noteError();
    }
    av_packet_unref(packet_);
}

void LibavDecoder::noteError()
{
    if (++errorRun_ >= maximumErrorRun)
        finish();
}

void LibavDecoder::finish()
{
    if (finished_)
        return;
    drainResampler();
    finished_ = true;
}

bool LibavDecoder::configureResampler(int rate, int sampleFormat, AVChannelLayout *layout)
{
    if (resampler_ && rate == resamplerRate_ && sampleFormat == resamplerSampleFormat_
        && av_channel_layout_compare(layout, &resamplerLayout_) == 0) {
        return true;
    }
    // What the old set-up still holds belongs before the frame that changed.
    drainResampler();
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    resamplerRate_ = 0;
    resamplerSampleFormat_ = -1;

    if (swr_alloc_set_opts2(&resampler_, &outputLayout_, outputSampleFormat_,
                            outputFormat_.sampleRate, layout, AVSampleFormat(sampleFormat), rate, 0,
                            nullptr)
        < 0) {
        swr_free(&resampler_);
        return false;
    }
    // libswresample spreads a mono channel over left and right at -3 dB each,
    // as a centre speaker would be; a mono recording played on stereo
    // speakers should sound as loud as it was made, so every output channel
    // gets it whole.
    if (layout->nb_channels == 1 && outputFormat_.channels > 1) {
        const QList<double> matrix(outputFormat_.channels, 1.0);
        if (swr_set_matrix(resampler_, matrix.constData(), 1) < 0) {
            swr_free(&resampler_);
            return false;
        }
    }
    if (swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        return false;
    }
    if (av_channel_layout_copy(&resamplerLayout_, layout) < 0) {
        swr_free(&resampler_);
        return false;
    }
    resamplerRate_ = rate;
    resamplerSampleFormat_ = sampleFormat;
    return true;
}

bool LibavDecoder::convert(const AVFrame *frame)
{
    if (frame->nb_samples <= 0)
        return true;
    if (frame->sample_rate < minimumRate || frame->sample_rate > maximumRate)
        return false;
    const int channels = frame->ch_layout.nb_channels;
    if (channels < 1 || channels > maximumChannels)
        return false;

    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, channels);
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        return false;
    const bool configured = configureResampler(frame->sample_rate, frame->format, &layout);
    av_channel_layout_uninit(&layout);
    if (!configured)
        return false;

    if (seeking_) {
        startAfterSeek(frame);
    } else if (!openingFrameSeen_) {
        openingFrameSeen_ = true;
        openingTimestamp_ = frame->best_effort_timestamp;
        openingPosition_ = frame->pkt_pos;
        openingSkip_ = markedSkip(frame);
    }
    int first = 0;
    int count = 0;
    trimFrame(frame, &first, &count);
    if (count <= 0)
        return true;
    if (first == 0) {
        appendConverted(const_cast<const quint8 **>(frame->extended_data), count);
        return true;
    }
    const auto format = AVSampleFormat(frame->format);
    const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
    const qsizetype offset = qsizetype(first) * av_get_bytes_per_sample(format)
            * (av_sample_fmt_is_planar(format) ? 1 : channels);
    QVarLengthArray<const quint8 *, 8> data(planes);
    for (int i = 0; i < planes; ++i)
        data[i] = frame->extended_data[i] + offset;
    appendConverted(data.data(), count);
    return true;
}

qint64 LibavDecoder::markedSkip(const AVFrame *frame)
{
    const AVFrameSideData *side = av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
    return side && side->size >= 8 ? qFromLittleEndian<quint32>(side->data) : 0;
}

void LibavDecoder::trimFrame(const AVFrame *frame, int *first, int *count)
{
    qint64 start = 0;
    qint64 end = frame->nb_samples;
    const AVFrameSideData *side = av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
    if (side && side->size >= 8) {
        startSkip_ += qFromLittleEndian<quint32>(side->data);
        if (useEndPadding_)
            end -= qMin<qint64>(qFromLittleEndian<quint32>(side->data + 4), end);
    }
    start = qMin(startSkip_, end);
    startSkip_ -= start;
    // The stated length counts from the first sample after the delay.
    if (statedEnd_ >= 0)
        end = qMin(end, start + qMax<qint64>(0, statedEnd_ - inputPosition_));
    const qint64 kept = qMax<qint64>(0, end - start);
    inputPosition_ += kept;
    *first = int(start);
    *count = int(kept);
}

void LibavDecoder::startAfterSeek(const AVFrame *frame)
{
    // The first frame after a seek tells where the demuxer landed; the audio
    // from there to the target is decoded (so that the decoder and the
    // resampler have settled) and then dropped.
    seeking_ = false;
    const AVStream *stream = formatContext_->streams[streamIndex_];
    const int inputRate = frame->sample_rate;
    const int outputRate = outputFormat_.sampleRate;
    qint64 landedInput = av_rescale(qMax<qint64>(seekLandingMs_, 0), inputRate, 1000);
    qint64 timestamp = frame->best_effort_timestamp;
    if (timestamp != AV_NOPTS_VALUE
        && (stream->start_time == AV_NOPTS_VALUE
            || !__builtin_sub_overflow(timestamp, stream->start_time, &timestamp))) {
        landedInput = av_rescale_q(timestamp, stream->time_base, AVRational{ 1, inputRate });
    }
    // Back on the first frame of the stream, it starts where it started on
    // opening, whatever its time stamp says: the demuxers guess the time
    // stamps of a stream's first packets (an Ogg Vorbis stream that fits in
    // one page gets them a packet or two late, differently after a seek).
    if (openingFrameSeen_
        && ((frame->pkt_pos >= 0 && frame->pkt_pos == openingPosition_)
            || (timestamp != AV_NOPTS_VALUE
                && frame->best_effort_timestamp == openingTimestamp_))) {
        landedInput = -openingSkip_;
    }
    // Samples before the stream's first one are dropped: landed in the
    // codec's delay (the priming of AAC, the pre-skip of Opus), the delay is
    // dropped as at the start, whether or not this frame marks it again, and
    // the target counts from the first sample. A decoder opened afresh marks
    // its own delay on its first frame even in the middle of a stream (Opus
    // its pre-skip); those samples are dropped with the pre-roll, and the
    // audio kept starts after them.
    const qint64 marked = markedSkip(frame);
    const qint64 beforeStart = qMax<qint64>(0, -landedInput);
    startSkip_ = qMax<qint64>(0, beforeStart - marked);
    landedInput += qMax(beforeStart, marked);
    // The resampler turns the input into the output in a pattern that
    // repeats every `period` input samples. Started again on a sample of the
    // same phase as the decode from the start, it gives the same samples as
    // that decode did; started elsewhere, every output sample lies a fraction
    // of a sample off. So the input up to the next such sample is dropped
    // too, when that still lies before the target.
    const qint64 period = inputRate / std::gcd(inputRate, outputRate);
    const qint64 align = (period - landedInput % period) % period;
    if (av_rescale(landedInput + align, outputRate, inputRate) <= startFrame_) {
        startSkip_ += align;
        landedInput += align;
    }
    const qint64 landed = av_rescale(landedInput, outputRate, inputRate);
    skipFrames_ = qBound<qint64>(0, startFrame_ - landed, startFrame_);
    // The stated end counts from where the decoding starts now.
    inputPosition_ = landedInput;
}

void LibavDecoder::appendConverted(const quint8 **input, int inputSamples)
{
    const int capacity = swr_get_out_samples(resampler_, inputSamples);
    if (capacity <= 0)
        return;
    const qsizetype start = pending_.size();
    pending_.resize(start + qsizetype(capacity) * frameBytes_);
    quint8 *output = reinterpret_cast<quint8 *>(pending_.data() + start);
    const int converted = swr_convert(resampler_, &output, capacity, input, inputSamples);
    qsizetype bytes = qsizetype(qMax(converted, 0)) * frameBytes_;
    pending_.resize(start + bytes);

    if (skipFrames_ > 0 && bytes > 0) {
        const qsizetype dropped = qMin<qint64>(skipFrames_, bytes / frameBytes_) * frameBytes_;
        pending_.remove(start, dropped);
        skipFrames_ -= dropped / frameBytes_;
        bytes -= dropped;
    }
    if (swapBytes_)
        swapSampleBytes(pending_.data() + start, bytes, outputFormat_.sampleSize);
}
void LibavDecoder::drainResampler()
{
    if (!resampler_)
        return;
    // Flushing the resampler hands out what its filter still holds; nothing
    // new comes in, so the loop ends once a call gives nothing.
    for (;;) {
        const qsizetype before = pending_.size();
        appendConverted(nullptr, 0);
        if (pending_.size() == before)
            break;
    }
}

bool LibavDecoder::isSeekable() const
{
    if (!formatContext_ || !device_ || device_->isSequential())
        return false;
    const AVRational timeBase = formatContext_->streams[streamIndex_]->time_base;
    return (ioContext_->seekable & AVIO_SEEKABLE_NORMAL) && timeBase.num > 0 && timeBase.den > 0;
}

void LibavDecoder::seek(qint64 ms)
{
    if (!isSeekable())
        return;
    ms = qMax<qint64>(ms, 0);
    if (lengthMs_ >= 0)
        ms = qMin(ms, lengthMs_);

    // Decoders that carry state from frame to frame (the MP3 bit reservoir,
    // overlapping transforms) need some audio before the target to get it
    // right; what is decoded before the target is dropped.
    const AVStream *stream = formatContext_->streams[streamIndex_];
    qint64 prerollMs = seekPrerollMs;
    if (stream->codecpar->seek_preroll > 0 && stream->codecpar->sample_rate > 0) {
        prerollMs = qMax(
                prerollMs,
                av_rescale(stream->codecpar->seek_preroll, 1000, stream->codecpar->sample_rate));
    }
    if (stream->codecpar->codec_id == AV_CODEC_ID_OPUS)
        prerollMs = qMax(prerollMs, opusSeekPrerollMs);
    // Near the start the landing lies before the first sample: the packets
    // that carry the codec's priming (AAC's first frame, Opus's pre-skip)
    // have time stamps below the stream's start, and a decoder that misses
    // them starts from nothing and sounds wrong for a frame.
    const qint64 landingMs = ms - prerollMs;
    const qint64 start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // Rounded down: a coarse time base (a Musepack packet lasts 1.67 s)
    // rounded to the nearest step would land after the target, and the
    // audio up to the next packet would never be heard.
    const qint64 landingTimestamp =
            av_rescale_q_rnd(landingMs, AVRational{ 1, 1000 }, stream->time_base,
                             AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    qint64 target = 0;
    if (!checkedAdd(landingTimestamp, start, &target)) {
        return;
    }
    // FFmpeg's Musepack SV8 demuxer gives the second entry of a seek table
    // the time of the second packet, while the entry points to the packet
    // the table's spacing puts there (the third, the fifth...). Landed there,
    // the audio would run ahead of its time stamps by a packet or more, so
    // targets before the third entry are sought from the start.
    AVStream *const indexed = formatContext_->streams[streamIndex_];
    if (musepack8_ && avformat_index_get_entries_count(indexed) > 2) {
        const AVIndexEntry *const second = avformat_index_get_entry(indexed, 1);
        const AVIndexEntry *const third = avformat_index_get_entry(indexed, 2);
        if (second->timestamp == start + 1 && third->timestamp > start + 2
            && target < third->timestamp) {
            target = qMin(target, start);
        }
    }
    // A demuxer that has hit the end may refuse one way of seeking and take
    // another; one that refuses all leaves the position as it was, and says
    // so. One that cannot seek before the start is asked for the start.
    const auto seekTo = [this](qint64 timestamp) {
        return avformat_seek_file(formatContext_, streamIndex_, std::numeric_limits<qint64>::min(),
                                  timestamp, timestamp, 0)
                >= 0
                || av_seek_frame(formatContext_, streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD) >= 0
                || av_seek_frame(formatContext_, streamIndex_, timestamp,
                                 AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY)
                >= 0;
    };
    if (!seekTo(target) && (target >= start || !seekTo(start))) {
        qWarning("LibavDecoder: cannot seek to %lld ms", static_cast<long long>(ms));
        return;
    }

    // A decoder opened afresh is in the state it was in at the start; one
    // that is only flushed keeps some (the noise generator of AAC's noise
    // substitution), and a restart from the first packet would then sound
    // different from the first play.
    const AVCodec *codec = codecContext_->codec;
    if (AVCodecContext *fresh = openCodec(codec, stream)) {
        avcodec_free_context(&codecContext_);
        codecContext_ = fresh;
    } else {
        avcodec_flush_buffers(codecContext_);
    }
    // The resampler's filter still holds audio from before the seek.
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    resamplerRate_ = 0;
    resamplerSampleFormat_ = -1;
    restartAt(av_rescale(ms, outputFormat_.sampleRate, 1000));
    seeking_ = true;
    seekLandingMs_ = landingMs;
    skipFrames_ = 0;
    demuxerEnded_ = false;
    errorRun_ = 0;
}

qint64 LibavDecoder::position() const
{
    if (!formatContext_ || frameBytes_ <= 0)
        return 0;
    const qint64 frame = startFrame_ + bytesRead_ / frameBytes_;
    return av_rescale_rnd(frame, 1000, outputFormat_.sampleRate, AV_ROUND_DOWN);
}

qint64 LibavDecoder::length() const
{
    return lengthMs_;
}
