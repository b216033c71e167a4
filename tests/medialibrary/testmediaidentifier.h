/*
 * Stands in for a real media identifier in tests, reading tags, audio properties and cover
 * pictures from small "KEY=value" text files. identifyMedia and the cover methods each look the
 * file's suffix up in the answers set by setAnswer, then parse the file with readLines; coverOf
 * picks the "#cover" and "#coverfile" values out of the same lines. Every identify and cover call
 * appends its path to a list under the mutex, so tests can read or clear which files the code
 * under test asked about. Answers should be set before the identifier is in use, as answers_ is
 * read without the mutex.
 */
#pragma once

#include "abstractmediaidentifier.h"
#include "media.h"
#include "mediametadata.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

// A media identifier for tests that reads small text files instead of real
// media: each line "KEY=value" is a tag, "@length=", "@bitrate=",
// "@samplerate=", "@channels=", "@codec=" are audio properties, and "#cover="
// is the embedded picture (its bytes for the device, a colour name for the
// image). "#coverfile=" names a real image file that stands for the embedded
// picture instead: the device holds its bytes and the image is decoded from
// them. What it does with a file depends on the file's suffix.
class TestMediaIdentifier : public AbstractMediaIdentifier
{
public:
    // How an identify call with a known suffix behaves: TagsOnly adds the plain tags and sets only
    // *tagsRead, PropertiesOnly makes the media audio and sets only *audioPropertiesRead,
    // Everything does both.
    enum Answer {
        Refuse, // returns false: the attempt failed as a whole
        TagsOnly,
        PropertiesOnly,
        Everything
    };

    TestMediaIdentifier(const QString &name, bool coverArt) : name_(name), coverArt_(coverArt) { }

    // A suffix without an answer is a type the identifier does not know:
    // true, nothing read.
    void setAnswer(const QString &suffix, Answer answer) { answers_.insert(suffix, answer); }

    // Copies of the recorded paths, taken under the mutex, in call order; a path appears once per
    // call, repeats included.
    QStringList identifyCalls() const
    {
        QMutexLocker locker(&mutex_);
        return identifyCalls_;
    }
    QStringList coverCalls() const
    {
        QMutexLocker locker(&mutex_);
        return coverCalls_;
    }
    void clearCalls()
    {
        QMutexLocker locker(&mutex_);
        identifyCalls_.clear();
        coverCalls_.clear();
    }

    QString name() const override { return name_; }
    QString description() const override { return QStringLiteral("Test identifier ") + name_; }

    // Records the path before anything else, so unknown suffixes and refusals also show in
    // identifyCalls(). The out flags are only ever set to true, never cleared, so the caller's
    // initial values stand for whatever this answer does not read.
    bool identifyMedia(Media *media, const QString &path, bool *tagsRead,
                       bool *audioPropertiesRead) override
    {
        {
            QMutexLocker locker(&mutex_);
            identifyCalls_.append(path);
        }
        const auto found = answers_.constFind(QFileInfo(path).suffix());
        if (found == answers_.constEnd())
            return true;
        const Answer answer = found.value();
        if (answer == Refuse)
            return false;

        // The file is read whatever the answer; an unreadable file gives no lines, yet the flags
        // below are still set to true.
        const QList<QPair<QString, QString>> lines = readLines(path);
        if (answer == TagsOnly || answer == Everything) {
            for (const auto &line : lines) {
                // Keys starting with "@" or "#" are properties or cover lines and never become
                // tags: "TITLE=Song" is added, "@length=180" is not.
                if (!line.first.startsWith(QLatin1Char('@'))
                    && !line.first.startsWith(QLatin1Char('#')))
                    media->metadataExt(true)->add(line.first, line.second);
            }
            *tagsRead = true;
        }
        if (answer == PropertiesOnly || answer == Everything) {
            // Type and audio info are set before the lines are scanned, so a file with no "@"
            // lines still yields audio media with the default audio values. Values that fail to
            // parse become 0 through toInt().
            media->setType(Media::TypeAudio);
            MediaAudioInfo *audio = media->audioInfo(true);
            for (const auto &line : lines) {
                if (line.first == QLatin1String("@length"))
                    media->setLength(line.second.toInt());
                else if (line.first == QLatin1String("@codec"))
                    audio->codec = line.second;
                else if (line.first == QLatin1String("@bitrate"))
                    audio->bitrate = line.second.toInt();
                else if (line.first == QLatin1String("@samplerate"))
                    audio->sampleRate = line.second.toInt();
                else if (line.first == QLatin1String("@channels"))
                    audio->channels = line.second.toInt();
            }
            // Called once after the loop, when the last "@length" line has been applied; later
            // "@length" lines overwrite earlier ones.
            media->updatePlayTimeString();
            *audioPropertiesRead = true;
        }
        return true;
    }

    bool canProvideCoverArt() const override { return coverArt_; }

    // A "#coverfile" line wins over "#cover": the image is decoded from that file's bytes, and a
    // missing or non-image file makes this return false. Otherwise the "#cover" text is taken as a
    // colour name and fills a 4x4 image.
    bool loadCoverArtFromFile(const QString &path, QImage &image) override
    {
        const Cover cover = coverOf(path);
        if (!cover.file.isNull())
            return image.loadFromData(pictureBytes(cover.file));
        if (cover.text.isNull())
            return false;
        image = QImage(4, 4, QImage::Format_RGB32);
        image.fill(QColor(cover.text));
        return true;
    }

    // Same choice as loadCoverArtFromFile, but hands over raw bytes: the cover file's bytes, or
    // the "#cover" text itself as UTF-8. The buffer has no parent and is already open for reading,
    // so the caller owns it and must delete it. An unreadable "#coverfile" gives an open, empty
    // buffer rather than nullptr.
    QIODevice *getCoverArtFromFile(const QString &path) override
    {
        const Cover cover = coverOf(path);
        QByteArray bytes;
        if (!cover.file.isNull())
            bytes = pictureBytes(cover.file);
        else if (!cover.text.isNull())
            bytes = cover.text.toUtf8();
        else
            return nullptr;
        QBuffer *buffer = new QBuffer;
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

    // Splits on the first "=" only, so "A=b=c" gives key "A" and value "b=c". Lines without "=" or
    // starting with it (equals is -1 or 0) are dropped; a "\r" before the newline stays in the
    // value.
    static QList<QPair<QString, QString>> readLines(const QString &path)
    {
        QList<QPair<QString, QString>> lines;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        const QStringList texts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString &text : texts) {
            const qsizetype equals = text.indexOf(QLatin1Char('='));
            if (equals > 0)
                lines.append({ text.left(equals), text.mid(equals + 1) });
        }
        return lines;
    }

private:
    struct Cover
    {
        QString text; // "#cover="
        QString file; // "#coverfile="
    };

    // Counts as a cover call even when nothing is found. Files with any answer are read, Refuse
    // included, so a refused file can still give a cover. The first "#cover" and the first
    // "#coverfile" line win.
    Cover coverOf(const QString &path)
    {
        {
            QMutexLocker locker(&mutex_);
            coverCalls_.append(path);
        }
        Cover cover;
        if (!answers_.contains(QFileInfo(path).suffix()))
            return cover;
        for (const auto &line : readLines(path)) {
            if (line.first == QLatin1String("#cover") && cover.text.isNull())
                cover.text = line.second;
            else if (line.first == QLatin1String("#coverfile") && cover.file.isNull())
                cover.file = line.second;
        }
        return cover;
    }

    static QByteArray pictureBytes(const QString &file)
    {
        QFile picture(file);
        return picture.open(QIODevice::ReadOnly) ? picture.readAll() : QByteArray();
    }

    QString name_;
    bool coverArt_;
    // Keyed by suffix without the dot, as QFileInfo::suffix() gives it: the part after the last
    // dot, so "a/b.song" and "x.tar.song" both look up "song".
    QHash<QString, Answer> answers_;
    // Guards only the two call lists, which identify and cover calls may fill from several
    // threads.
    mutable QMutex mutex_;
    QStringList identifyCalls_;
    QStringList coverCalls_;
};
