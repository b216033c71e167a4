/*
 * Gives a sample format its starting byte order, its equality and its text for the debug log.
 */
#include "output/qaudioformat.h"

#include <QDebug>
#include <QSysInfo>

QAudioFormat::QAudioFormat()
    : byteOrder_(QSysInfo::ByteOrder == QSysInfo::BigEndian ? BigEndian : LittleEndian)
{
}

bool QAudioFormat::operator==(const QAudioFormat &other) const
{
    // All six fields count, so two 8-bit formats that differ only in byte order are unequal.
    return frequency_ == other.frequency_ && channels_ == other.channels_
            && sampleSize_ == other.sampleSize_ && codec_ == other.codec_
            && byteOrder_ == other.byteOrder_ && sampleType_ == other.sampleType_;
}

QDebug operator<<(QDebug debug, const QAudioFormat &format)
{
    // Restores the stream's spacing on return, so nospace() here leaves the caller's later output
    // alone.
    QDebugStateSaver saver(debug);
    debug.nospace() << "QAudioFormat(" << format.frequency() << " Hz, " << format.channels()
                    << " channels, " << format.sampleSize() << " bits, " << format.codec() << ", "
                    << format.byteOrder() << ", " << format.sampleType() << ')';
    return debug;
}
