/*
 * Keeps only a state field and two microsecond lengths; the byte queries turn those lengths into
 * whole-frame byte counts for format_, and writes report every sample taken while the data is
 * ignored.
 */
#include "output/nullsink.h"

namespace {

const qint64 defaultLengthUs = 100000;

} // namespace

NullSink::NullSink(QObject *parent)
    : AudioSink(parent),
      state_(StoppedState),
      maxBufferedLength_(defaultLengthUs),
      periodLength_(defaultLengthUs)
{
    format_ = AudioFormat::engineDefault();
}

NullSink::~NullSink() = default;

// Whole frames only, as a device would count them.
int NullSink::bytesOf(qint64 us) const
{
    // At 44100 Hz, 2-byte samples and 2 channels, 100000 µs gives 4410 frames and 17640 bytes;
    // partial frames are dropped before bytes are counted.
    const qint64 frames = us * format_.sampleRate / 1000000;
    return int(frames * format_.sampleSize * format_.channels);
}

void NullSink::setMaxBufferedLength(qint64 us)
{
    maxBufferedLength_ = us;
}

qint64 NullSink::maxBufferedLength() const
{
    return maxBufferedLength_;
}

void NullSink::setPeriodLength(qint64 us)
{
    periodLength_ = us;
}

qint64 NullSink::periodLength() const
{
    return periodLength_;
}

AudioSink::AudioSinkState NullSink::state() const
{
    return state_;
}

bool NullSink::start()
{
    state_ = ActiveState;
    return true;
}

void NullSink::resume()
{
    state_ = ActiveState;
}

void NullSink::suspend()
{
    state_ = SuspendedState;
}

void NullSink::stop()
{
    state_ = StoppedState;
}

void NullSink::flush() { }

int NullSink::bufferSize() const
{
    return bytesOf(maxBufferedLength_);
}

int NullSink::bytesFree() const
{
    // Never shrinks with writes, so a writer never waits for room.
    return bytesOf(periodLength_);
}

int NullSink::minimalPeriodSize() const
{
    return bytesOf(defaultLengthUs);
}

int NullSink::write(const char *data, int samples)
{
    Q_UNUSED(data);
    return samples;
}
