/*
 * Prints all seven format fields of an AudioFormat on one line for debug output.
 */
#include "graph/audioformat.h"

#include <QDebug>

QDebug operator<<(QDebug debug, const AudioFormat &format)
{
    // The saver undoes nospace() when it goes out of scope, so the caller's stream keeps its
    // spacing.
    QDebugStateSaver saver(debug);
    debug.nospace() << "AudioFormat(" << format.sampleRate << " Hz, " << format.sampleSize
                    << " bytes, " << format.channels << " channels, flag1 " << format.flag1
                    << ", sample type " << format.sampleType << ", byte order " << format.byteOrder
                    << ", flag2 " << format.flag2 << ')';
    return debug;
}
