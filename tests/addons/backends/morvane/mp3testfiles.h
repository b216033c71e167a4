#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

// MP3 files for tests, made with sox and lame, and what damages them.
namespace Mp3TestFiles {

// Where each frame of an MPEG-1 Layer III stream begins, from the file's
// first byte on (as lame writes it without tags: a frame header every
// frame), up to the first byte that starts none.
inline QList<qsizetype> mp3FrameStarts(const QByteArray &bytes)
{
    static const int bitRates[] = {
        0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320
    };
    static const int rates[] = { 44100, 48000, 32000 };
    QList<qsizetype> starts;
    qsizetype at = 0;
    while (at + 4 <= bytes.size()) {
        const auto b1 = uchar(bytes.at(at + 1));
        const auto b2 = uchar(bytes.at(at + 2));
        const int bitRate = b2 >> 4;
        const int rate = (b2 >> 2) & 3;
        if (uchar(bytes.at(at)) != 0xff || (b1 & 0xfe) != 0xfa || bitRate == 0 || bitRate == 15
            || rate == 3) {
            break;
        }
        starts.append(at);
        at += 144 * bitRates[bitRate] * 1000 / rates[rate] + ((b2 >> 1) & 1);
    }
    return starts;
}

// A 6 s MP3 of a sweep at 128 kbit/s, as lame writes it (an Info frame in
// front, no tags), made in `folder`; empty when it could not be made.
inline QString sweepMp3(const QString &folder)
{
    const QString wav = folder + QStringLiteral("/sweep.wav");
    const QString mp3 = folder + QStringLiteral("/sweep.mp3");
    if (QProcess::execute(QStringLiteral("sox"),
                          { "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "6", "sine",
                            "200-2000", "vol", "0.5" })
                != 0
        || QProcess::execute(QStringLiteral("lame"), { "--quiet", "-b", "128", wav, mp3 }) != 0) {
        return {};
    }
    return mp3;
}

// `length` bytes of noise from `seed`, as a damaged copy holds them.
inline QByteArray randomBytes(qsizetype length, quint32 seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

} // namespace Mp3TestFiles
