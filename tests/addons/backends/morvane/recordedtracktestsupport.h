#pragma once

// A track's frames looked for in a recording of a sink without rewinds: the
// line from the track's first frame to its last, broken only where the
// stream ran dry.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstring>

namespace PulseTest {

// The interleaved 16-bit samples of a WAV file that parec or sox wrote:
// everything after the "data" chunk's header.
inline QList<qint16> wavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return {};
    const QByteArray audio = bytes.mid(data + 8);
    QList<qint16> samples(audio.size() / qsizetype(sizeof(qint16)));
    std::memcpy(samples.data(), audio.constData(), size_t(samples.size()) * sizeof(qint16));
    return samples;
}

inline bool silentFrame(const QList<qint16> &samples, qsizetype at)
{
    return samples.at(at) == 0 && samples.at(at + 1) == 0;
}

// Where `expected` from sample `from` (a whole frame) starts in `recorded`,
// matching 64 samples exactly; -1 when nowhere.
inline qsizetype findFrames(const QList<qint16> &recorded, const QList<qint16> &expected,
                            qsizetype from)
{
    const qsizetype window = qMin<qsizetype>(64, expected.size() - from);
    for (qsizetype at = 0; at + window <= recorded.size(); at += 2) {
        bool same = true;
        for (qsizetype i = 0; i < window && same; ++i)
            same = recorded.at(at + i) == expected.at(from + i);
        if (same)
            return at;
    }
    return -1;
}

// What follows the track's last frame in the recording.
enum class AfterTheTrack {
    Silence, // the track played alone: 0.1 s of silence at least
    Anything, // the next track may follow at once
};

// What breaks the line from the track's first frame to its last in the
// recording of a sink without rewinds, or an empty string. Only where the
// stream ran dry (a loaded machine feeds it late) may silence come between
// two frames of the track, and the track goes on after it with the frame it
// had come to.
inline QString breakInTheTrack(const QList<qint16> &recorded, const QList<qint16> &expected,
                               AfterTheTrack after = AfterTheTrack::Silence)
{
    qsizetype expectedAt = 0;
    while (expectedAt + 1 < expected.size() && silentFrame(expected, expectedAt))
        expectedAt += 2;
    if (expectedAt + 1 >= expected.size())
        return QStringLiteral("the file is silent");
    qsizetype at = findFrames(recorded, expected, expectedAt);
    if (at < 0)
        return QStringLiteral("the file's first sound is not in the recording");
    // Its silent head is there too.
    const qsizetype head = expectedAt;
    for (qsizetype i = 0; i < head; i += 2) {
        if (at - head + i < 0 || !silentFrame(recorded, at - head + i))
            return QStringLiteral("the recording does not start with the file's first frame");
    }
    while (expectedAt + 1 < expected.size()) {
        if (at + 1 >= recorded.size())
            return QStringLiteral("the recording ends before frame %1").arg(expectedAt / 2);
        if (recorded.at(at) == expected.at(expectedAt)
            && recorded.at(at + 1) == expected.at(expectedAt + 1)) {
            at += 2;
            expectedAt += 2;
            continue;
        }
        qsizetype next = at;
        while (next + 1 < recorded.size() && silentFrame(recorded, next))
            next += 2;
        const qsizetype window = qMin<qsizetype>(64, expected.size() - expectedAt);
        bool goesOn = next > at && next + window <= recorded.size();
        for (qsizetype i = 0; i < window && goesOn; ++i)
            goesOn = recorded.at(next + i) == expected.at(expectedAt + i);
        if (!goesOn)
            return QStringLiteral("frame %1 of the file is not next in the recording (at frame %2)")
                    .arg(expectedAt / 2)
                    .arg(at / 2);
        at = next;
    }
    if (after == AfterTheTrack::Silence) {
        for (qsizetype i = 0; i < 4410 * 2; i += 2) {
            if (at + i + 1 >= recorded.size() || !silentFrame(recorded, at + i))
                return QStringLiteral("more than the file follows its last frame");
        }
    }
    return QString();
}

} // namespace PulseTest
