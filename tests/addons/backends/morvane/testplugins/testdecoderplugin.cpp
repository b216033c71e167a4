// Decoder plug-ins that behave badly on purpose, for the backend's decoder
// trial: one library per kind, since the engine picks a decoder by the
// library's file name. TEST_DECODER_KIND chooses the kind:
//   0 "refusing": refuses every file;
//   1 "wrongrate": opens every file but delivers 48000 Hz;
//   2 "unknownlength": opens every file, cannot tell its length and delivers
//     one second of silence in the required format;
//   3 "shortlength": opens every file, states a length of 1.5 s and delivers
//     2.6 s of a tone in the required format, as a decoder that guesses a
//     file's length from its head may.
#include "graph/audiodecoder.h"
#include "plugins/morvanedecoderplugin.h"

#include <QObject>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

class TestDecoder : public AudioDecoder
{
public:
    bool open(const QString &, QIODevice *) override
    {
        if (TEST_DECODER_KIND == 0)
            return false;
        outputFormat_ = required_ ? *required_ : AudioFormat();
        if (TEST_DECODER_KIND == 1)
            outputFormat_.sampleRate = 48000;
        return true;
    }
    void setRequiredFormat(const AudioFormat *format) override { required_ = format; }
    const AudioFormat *requiredFormat() const override { return required_; }
    bool isRequiredFormatEnabled() const override { return enabled_; }
    void setRequiredFormatEnabled(bool enabled) override { enabled_ = enabled; }

    int read(char *buffer, int samples) override
    {
        const int n = qMin(samples, remaining_);
        if (TEST_DECODER_KIND == 3) {
            // 441 Hz at half scale, the same in both channels.
            for (int i = 0; i < n; ++i) {
                const int frame = (total_ - remaining_ + i) / 2;
                const double value = 16384.0 * std::sin(2.0 * M_PI * frame / 100.0);
                qToLittleEndian(qint16(std::lround(value)), buffer + qsizetype(2) * i);
            }
        } else {
            std::memset(buffer, 0, size_t(n) * 2);
        }
        remaining_ -= n;
        if (n < samples && !eofSent_) {
            eofSent_ = true;
            emit eof();
        }
        return n;
    }
    qint64 length() const override { return TEST_DECODER_KIND == 3 ? 1500 : -1; }
    qint64 position() const override { return (total_ - remaining_) * 1000LL / 88200; }

private:
    const AudioFormat *required_ = nullptr;
    bool enabled_ = false;
    const int total_ = TEST_DECODER_KIND == 3 ? 229320 : 88200;
    int remaining_ = total_;
    bool eofSent_ = false;
};

} // namespace

class TestDecoderPlugin : public QObject, public MorvaneDecoderPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MorvaneDecoderPlugin_iid)
    Q_INTERFACES(MorvaneDecoderPlugin)

public:
    AudioDecoder *createDecoder(QObject *parent) override
    {
        auto *decoder = new TestDecoder;
        decoder->setParent(parent);
        return decoder;
    }
};

#include "testdecoderplugin.moc"
