#include "output/qtmultimediaaudiooutput.h"

#include "output/qpulseaudiodeviceinfo.h"
#include "output/qpulseaudioengine.h"
#include "output/qpulseaudiooutput.h"

#include <QIODevice>

#include <cmath>

namespace {

const qint64 defaultOutputLengthUs = 100000;
const float defaultOvershoot = 1.5f;
// The output's notify() is of no use to the engine; a long interval keeps it
// quiet.
const int notifyIntervalMs = 100000;

} // namespace

QtMultimediaAudioOutput::QtMultimediaAudioOutput(QObject *parent)
    : AudioSink(parent),
      output_(nullptr),
      pushDevice_(nullptr),
      maxBufferedLength_(defaultOutputLengthUs),
      periodLength_(defaultOutputLengthUs),
      forcedOvershoot_(defaultOvershoot)
{
    format_ = AudioFormat::engineDefault();
    // The player's output is made as the player starts: the engine connects
    // and holds the idle sink from now rather than from the first play, so
    // that the sink runs at the latency a playback starts at by the time the
    // first track is asked for, and that first sound is not late behind the
    // silence an unheld sink mixes ahead. Neither call waits for the server.
    if (QPulseAudioEngine *engine = QPulseAudioEngine::instance())
        engine->setIdleSinkHeld(true);
}

QtMultimediaAudioOutput::~QtMultimediaAudioOutput()
{
    destroyOutput();
}

qint64 QtMultimediaAudioOutput::bytesPerSecond() const
{
    return qint64(format_.sampleRate) * format_.channels * format_.sampleSize;
}

void QtMultimediaAudioOutput::setFormat(const AudioFormat &format)
{
    AudioSink::setFormat(format);

    outputFormat_.setFrequency(format.sampleRate);
    outputFormat_.setChannels(format.channels);
    outputFormat_.setSampleSize(format.sampleSize * 8);
    outputFormat_.setCodec(QStringLiteral("audio/pcm"));
    outputFormat_.setByteOrder(format.byteOrder != AudioFormat::BigEndian
                                       ? QAudioFormat::LittleEndian
                                       : QAudioFormat::BigEndian);
    switch (format.sampleType) {
    case AudioFormat::SignedInt:
    case AudioFormat::UnSignedInt:
    case AudioFormat::Float:
        outputFormat_.setSampleType(QAudioFormat::SampleType(format.sampleType));
        break;
    default:
        break;
    }

    if (output_) {
        const AudioSinkState previous = state();
        destroyOutput();
        createOutput();
        if (previous != StoppedState)
            start();
    }
}

bool QtMultimediaAudioOutput::createOutput()
{
    if (output_)
        return true;

    QAudioFormat format = outputFormat_;
    // No sink named: each stream opens on the sink that PULSE_SINK names
    // then, else on the server's default sink as it is then.
    const QPulseAudioDeviceInfo info(defaultSinkAtConnection(), QAudio::AudioOutput);
    if (!info.isFormatSupported(format))
        format = info.preferredFormat();

    output_ = new QPulseAudioOutput(QByteArray());
    output_->setFormat(format);
    // A new output (a format change) keeps the volume the old one had.
    output_->setVolume(qreal(float(volumePercent_) * 0.01f));
    connect(output_, &QPulseAudioOutput::stateChanged, this,
            &QtMultimediaAudioOutput::audioOutputStateChanged);
    connect(output_, &QPulseAudioOutput::errorChanged, this,
            &QtMultimediaAudioOutput::audioOutputErrorChanged);
    connect(output_, &QPulseAudioOutput::drained, this, &AudioSink::drained);
    // The worker writes when the server asks, not only on its timer: the
    // sink's latency may have grown beyond what the stream holds.
    connect(output_, &QPulseAudioOutput::writeRequested, this, &AudioSink::writeMoreData);
    return true;
}

QByteArray QtMultimediaAudioOutput::defaultSinkAtConnection()
{
    const QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    const QList<QByteArray> devices =
            engine ? engine->deviceList(QAudio::AudioOutput) : QList<QByteArray>();
    return devices.value(0);
}

void QtMultimediaAudioOutput::destroyOutput()
{
    if (!output_)
        return;
    stop();
    delete output_;
    output_ = nullptr;
}

qint64 QtMultimediaAudioOutput::usToBytes(qint64 us) const
{
    const qint64 frames = qint64(format_.sampleRate) * us / 1000000;
    return qint64(format_.sampleSize) * format_.channels * frames;
}

qint64 QtMultimediaAudioOutput::allowedBytes() const
{
    return std::lround(float(usToBytes(periodLength())) * forcedOvershoot_);
}

void QtMultimediaAudioOutput::applyTargetLength()
{
    // What the worker keeps queued, one and a half periods, but no more than
    // the longest buffer: the server sizes the sink's latency after it.
    if (output_)
        output_->setBufferSize(int(qMin(allowedBytes(), usToBytes(maxBufferedLength_))));
}

void QtMultimediaAudioOutput::setMaxBufferedLength(qint64 us)
{
    maxBufferedLength_ = us;
    applyTargetLength();
}

qint64 QtMultimediaAudioOutput::maxBufferedLength() const
{
    return maxBufferedLength_;
}

void QtMultimediaAudioOutput::setPeriodLength(qint64 us)
{
    periodLength_ = us;
    if (output_)
        output_->setPeriodTime(int(us / 1000));
    applyTargetLength();
}

qint64 QtMultimediaAudioOutput::periodLength() const
{
    return periodLength_;
}

AudioSink::AudioSinkState QtMultimediaAudioOutput::state() const
{
    return output_ ? AudioSinkState(output_->state()) : StoppedState;
}

bool QtMultimediaAudioOutput::start()
{
    createOutput();
    if (output_) {
        // Both reach the output before its stream opens.
        setMaxBufferedLength(maxBufferedLength_);
        setPeriodLength(periodLength_);
        output_->setNotifyInterval(notifyIntervalMs);
        if (output_->state() == QAudio::StoppedState)
            pushDevice_ = output_->start();
    }
    return true;
}

void QtMultimediaAudioOutput::resume()
{
    if (output_)
        output_->resume();
}

void QtMultimediaAudioOutput::suspend()
{
    if (output_)
        output_->suspend();
}

void QtMultimediaAudioOutput::stop()
{
    if (output_)
        output_->stop();
    // The output deleted its push device when it closed the stream.
    pushDevice_ = nullptr;
}

void QtMultimediaAudioOutput::flush()
{
    if (output_)
        output_->flush();
    forcedOvershoot_ = defaultOvershoot;
}

void QtMultimediaAudioOutput::drain()
{
    if (output_)
        output_->drain();
    else
        emit drained();
}

void QtMultimediaAudioOutput::setAudioEndsAfter(qint64 bytes)
{
    if (output_)
        output_->setAudioEndsAfter(bytes);
}

int QtMultimediaAudioOutput::bufferSize() const
{
    return output_ ? output_->bufferSize() : 0;
}

int QtMultimediaAudioOutput::bytesFree() const
{
    if (!output_)
        return 0;

    const qint64 buffer = output_->bufferSize();
    const qint64 writable = output_->bytesFree();
    if (writable < 0)
        return -1;
    const qint64 allowed = allowedBytes();
    const qint64 queued = qMax<qint64>(buffer - writable, 0);
    // The server takes whole frames only; 1.5 periods of an odd number of
    // frames, or an odd buffer, would otherwise end every write mid-frame.
    const qint64 frameBytes = qint64(format_.sampleSize) * format_.channels;
    qint64 free = qMin(qMax<qint64>(allowed - queued, 0), writable);
    if (frameBytes > 0)
        free -= free % frameBytes;
    return int(free);
}

int QtMultimediaAudioOutput::minimalPeriodSize() const
{
    return output_ ? output_->periodSize() : 0;
}

int QtMultimediaAudioOutput::write(const char *data, int samples)
{
    if (!pushDevice_ || format_.sampleSize <= 0)
        return 0;
    const qint64 written = pushDevice_->write(data, qint64(samples) * format_.sampleSize);
    return written > 0 ? int(written / format_.sampleSize) : 0;
}

bool QtMultimediaAudioOutput::hasVolume() const
{
    return true;
}

int QtMultimediaAudioOutput::volume() const
{
    if (!output_)
        return volumePercent_;
    return int(float(output_->volume()) * 100.0f);
}

void QtMultimediaAudioOutput::setVolume(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    volumePercent_ = percent;
    if (output_)
        output_->setVolume(qreal(float(percent) * 0.01f));
}

bool QtMultimediaAudioOutput::hasProcessedUSeconds() const
{
    return true;
}

qint64 QtMultimediaAudioOutput::processedUSeconds() const
{
    return output_ ? output_->processedUSeconds() : AudioSink::processedUSeconds();
}

qint64 QtMultimediaAudioOutput::queuedUSeconds() const
{
    return output_ ? output_->queuedUSeconds() : 0;
}

QString QtMultimediaAudioOutput::errorString() const
{
    return output_ ? output_->errorString() : QString();
}

QVariantMap QtMultimediaAudioOutput::stats() const
{
    const int free = output_ ? output_->bytesFree() : -1;
    const qint64 perSecond = bytesPerSecond();
    qint64 freeUs = -1;
    if (free >= 0)
        freeUs = perSecond > 0 ? qint64(free) * 1000000 / perSecond : 0;

    QVariantMap map;
    map.insert(QStringLiteral("forcedOvershoot"), QVariant(forcedOvershoot_));
    map.insert(QStringLiteral("audioOutputAllocated"), output_ != nullptr);
    map.insert(QStringLiteral("audioOutputBytesFree"), free);
    map.insert(QStringLiteral("audioOutputBytesFreeInUSeconds"), freeUs);
    return map;
}

void QtMultimediaAudioOutput::setStreamInfo(const QVariantMap &info)
{
    if (output_)
        output_->setStreamInfo(info);
}

void QtMultimediaAudioOutput::audioOutputStateChanged(QAudio::State state)
{
    const int value = int(state);
    emit stateChanged(value >= ActiveState && value <= IdleState ? AudioSinkState(value)
                                                                 : IdleState);
}

void QtMultimediaAudioOutput::audioOutputErrorChanged(QAudio::Error error)
{
    const int value = int(error);
    emit errorChanged(value >= NoError && value <= UnderrunError ? AudioSinkError(value)
                                                                 : FatalError);
}

void QtMultimediaAudioOutput::applyVolume() { }
