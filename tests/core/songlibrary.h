#pragma once

#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sqlite3.h>

// A media database in a temporary folder together with a folder of ".song"
// files: small text files of "KEY=value" lines that TestMediaIdentifier reads
// as tags ("ALBUMARTIST", "ALBUM", "DISC", "DATE", ...) and audio properties
// ("@length"). Each song is identified and committed like a scanned file, so
// its media row carries a real location, folder and file size.
//
// The test registers a TestMediaIdentifier that answers Everything for the
// suffix "song" before it adds songs.
class SongLibrary
{
public:
    typedef QList<QPair<QString, QString>> Tags;

    SongLibrary() : database_(std::make_unique<MediaDatabaseFixture>())
    {
        // Every song and every playlist change is a transaction of its own;
        // waiting for the disk after each is not what these tests are about.
        if (database_->isValid())
            sqlite3_exec(db(), "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    }

    bool isValid() const { return songs_.isValid() && database_->isValid(); }
    MediaDatabase *database() const { return database_->database(); }
    sqlite3 *db() const { return database_->db(); }
    QString path(const QString &relativePath) const { return songs_.filePath(relativePath); }

    // Writes the song (folders made as needed), identifies and commits it;
    // its media id, 0 when the file could not be written.
    int addSong(const QString &relativePath, const Tags &tags, const QByteArray &padding = {})
    {
        const QString file = path(relativePath);
        if (!QDir().mkpath(QFileInfo(file).absolutePath()))
            return 0;
        QByteArray text;
        for (const auto &tag : tags)
            text += tag.first.toUtf8() + '=' + tag.second.toUtf8() + '\n';
        // Lines without "=" are no tags: a way to give a song a file size.
        text += padding;
        if (!VelloraTest::writeFile(file, text))
            return 0;
        Media media(database());
        media.identify(file);
        media.commit();
        return media.mediaID();
    }

private:
    QTemporaryDir songs_;
    std::unique_ptr<MediaDatabaseFixture> database_;
};
