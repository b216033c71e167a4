#pragma once

#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// The committed audio fixtures (tests/fixtures/audio, described in its
// README) and the two pictures embedded in them.
namespace AudioFixtures {

inline QString path(const QString &name)
{
    return QStringLiteral(VELLORA_AUDIO_FIXTURES "/") + name;
}

inline QByteArray bytes(const QString &name)
{
    return VelloraTest::readFile(path(name));
}

// Every audio fixture, the text file with an audio name included.
inline QStringList audioFiles()
{
    return {
        QStringLiteral("mp3-id3v2.mp3"),
        QStringLiteral("mp3-id3v1.mp3"),
        QStringLiteral("mp3-empty-tag.mp3"),
        QStringLiteral("vorbis.ogg"),
        QStringLiteral("vorbis-block-picture.ogg"),
        QStringLiteral("opus.opus"),
        QStringLiteral("flac-picture.flac"),
        QStringLiteral("flac-id3v2-picture.flac"),
        QStringLiteral("ogg-flac.oga"),
        QStringLiteral("aac.m4a"),
        QStringLiteral("aac-empty-cover.m4a"),
        QStringLiteral("wma.wma"),
        QStringLiteral("wav-id3.wav"),
        QStringLiteral("aiff-id3.aiff"),
        QStringLiteral("wavpack.wv"),
        QStringLiteral("musepack.mpc"),
        QStringLiteral("not-audio.mp3"),
    };
}

// Copies a fixture into folder under another name; the new path, or an empty
// text when the copy failed.
inline QString copyAs(const QString &fixture, const QString &folder, const QString &name)
{
    const QString target = folder + QLatin1Char('/') + name;
    QFile::remove(target);
    return QFile::copy(path(fixture), target) ? target : QString();
}

} // namespace AudioFixtures
