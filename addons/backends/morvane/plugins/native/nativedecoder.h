#pragma once

#include "buffereddecoder.h"
#include "mpegstreamview.h"

#include <sndfile.h>
#include <soxr.h>

#include <memory>
#include <vector>

// Decodes the formats libsndfile reads itself (WAV, AIFF, FLAC, Ogg Vorbis,
// Opus, the other uncompressed containers, and MP3s whose Xing or Info
// header states their length: libsndfile stops at the length it finds on
// opening, which for other MPEG streams is a guess), reading from the device
// the engine opened. Samples are read as floats, mapped to the required
// channel count (mono to every channel, several channels to mono by
// averaging, otherwise channel by channel), resampled with libsoxr when the
// rates differ, and written as 8/16/32-bit integers or float/double in
// either byte order.
// Without a required format it delivers the file's own rate and channels as
// 16-bit signed little-endian samples; 16-bit files at the required rate and
// channel count come out bit for bit. After a seek the output is what the
// decode from the start gives from there on, sample for sample: decoding
// starts again some way before the target, and what lies before it is
// dropped. (Resampled from a few rates, 88.2 and 176.4 kHz among them, an
// odd sample may still differ by one step.)
//
// Files are untrusted: open() succeeds only when the first frames actually
// decode, and rates and channel counts that no audio file uses are refused.
// An MP3 with bytes between its frames (see MpegStreamView) is read without
// them: libsndfile would end the track at the first such stretch longer than
// a kilobyte.
//
// Threads: opened on the GUI thread, read on the playback thread; the caller
// never uses it from two threads at once (the silence-trimming source
// serialises seeking and reading), so it takes no lock.
class NativeDecoder : public BufferedDecoder
{
    Q_OBJECT

public:
    explicit NativeDecoder(QObject *parent = nullptr);
    ~NativeDecoder() override;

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
    bool setOutput(const AudioFormat &format);
    void resample(const float *input, size_t frames);
    void drainResampler();
    template<typename Sample>
    void appendSamples(const Sample *samples, size_t frames);

    static sf_count_t deviceLength(void *userData);
    static sf_count_t seekDevice(sf_count_t offset, int whence, void *userData);
    static sf_count_t readDevice(void *data, sf_count_t count, void *userData);
    static sf_count_t writeDevice(const void *data, sf_count_t count, void *userData);
    static sf_count_t tellDevice(void *userData);

    QIODevice *device_ = nullptr; // not owned: the engine's device, or view_
    // The engine's device without the stretches between an MP3's frames;
    // null when it has none.
    std::unique_ptr<MpegStreamView> view_;
    SNDFILE *file_ = nullptr;
    SF_INFO info_{};
    soxr_t resampler_ = nullptr; // null when the rates agree

    std::vector<float> fileBlock_; // as read, the file's channels
    std::vector<float> mappedBlock_; // in the output's channels
    std::vector<double> resampledBlock_;

    // Output frames to drop after a seek: decoding starts again some way
    // before the target (see seek()).
    qint64 skipFrames_ = 0;
};
