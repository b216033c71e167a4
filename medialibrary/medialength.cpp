// The plausibility test of a stated media length against the file's size,
// and its log, shared by the tag scanner and the playback backend.
#include "medialength.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>

#include <climits>

int plausibleLength(qint64 statedSeconds, int bitRateKbps, qint64 fileSize)
{
    if (bitRateKbps <= 0) {
        const qint64 longest = fileSize * 8 / lowestPlausibleBitRate;
        return statedSeconds < 0 || statedSeconds > longest ? 0 : int(statedSeconds);
    }
    // kbit/s are rounded; an eighth more and a second keep the rounding and
    // the stream's own variation of bit rate clear of the test.
    const qint64 fromSize = fileSize * 8 / (qint64(bitRateKbps) * 1000);
    if (statedSeconds < 0 || statedSeconds > fromSize + fromSize / 8 + 1)
        return int(qMin(fromSize, qint64(INT_MAX)));
    return int(statedSeconds);
}

void reportImplausibleLength(const QString &path, qint64 statedSeconds, int storedSeconds)
{
    // Only damaged files land here, so the set stays small; without it a
    // file would be logged at every play.
    static QMutex mutex;
    static QSet<QString> reported;
    {
        QMutexLocker locker(&mutex);
        if (reported.contains(path))
            return;
        reported.insert(path);
    }
    if (storedSeconds > 0)
        qWarning("%s states a length of %lld s, which its size cannot hold; its length is taken "
                 "as %d s.",
                 qUtf8Printable(path), statedSeconds, storedSeconds);
    else
        qWarning("%s states a length of %lld s, which its size cannot hold; its length is taken "
                 "as unknown.",
                 qUtf8Printable(path), statedSeconds);
}
