#pragma once

#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playlists/playlist.h"
#include "singletoncreators.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QObject>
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

    SongLibrary() : SongLibrary(std::make_unique<MediaDatabaseFixture>()) { }
    // A library on a copy of another's database file (see
    // MediaDatabaseFixture): it holds the other's songs, whose files stay in
    // the other's folder and must outlive it.
    explicit SongLibrary(const QString &databaseFile)
        : SongLibrary(std::make_unique<MediaDatabaseFixture>(databaseFile))
    {
    }

    bool isValid() const { return songs_.isValid() && database_->isValid(); }
    MediaDatabaseFixture *fixture() const { return database_.get(); }
    MediaDatabase *database() const { return database_->database(); }
    sqlite3 *db() const { return database_->db(); }
    QString path(const QString &relativePath) const { return songs_.filePath(relativePath); }

    // Writes the song (folders made as needed), identifies and commits it;
    // its media id, 0 when the file could not be written.
    int addSong(const QString &relativePath, const Tags &tags, const QByteArray &padding = {})
    {
        QByteArray text;
        for (const auto &tag : tags)
            text += tag.first.toUtf8() + '=' + tag.second.toUtf8() + '\n';
        // Lines without "=" are no tags: a way to give a song a file size.
        text += padding;
        return storeSong(database(), path(relativePath), text);
    }

    // Writes the text as a song file at the path (folders made as needed),
    // identifies it and commits it into the database; its media id, 0 when
    // the file could not be written.
    static int storeSong(MediaDatabase *database, const QString &path, const QByteArray &text)
    {
        if (!VelloraTest::writeFile(path, text))
            return 0;
        Media media(database);
        media.identify(path);
        media.commit();
        return media.mediaID();
    }

private:
    explicit SongLibrary(std::unique_ptr<MediaDatabaseFixture> database)
        : database_(std::move(database))
    {
        // Every song and every playlist change is a transaction of its own;
        // waiting for the disk after each is not what these tests are about.
        if (database_->isValid())
            sqlite3_exec(db(), "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    }

    QTemporaryDir songs_;
    std::unique_ptr<MediaDatabaseFixture> database_;
};

// What the tests of playlist aspects over songs share: the test identifier
// answering for ".song" files, a fresh library and an owner of the
// playlists for each test function, and songs known by short names ("m1").
// A test class inherits it beside QObject and calls the three steps from its
// initTestCase(), init() and cleanup().
class SongLibraryTest
{
protected:
    explicit SongLibraryTest(const QString &identifierName) : identifier_(identifierName, false) { }

    // For initTestCase(): the identifier registered, the program's
    // singletons made (aspect links and populators are found by name).
    void registerSongIdentifier()
    {
        identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
        MediaIdentifier::instance()->registerIdentifier(&identifier_);
        initializeSingletons(singletonCreators());
    }

    // For init(): false when the library could not be made. Given a library's
    // database file, the new library opens a copy of it.
    bool makeLibrary(const QString &databaseFile = QString())
    {
        mediaIDs_.clear();
        names_.clear();
        library_ = databaseFile.isEmpty() ? std::make_unique<SongLibrary>()
                                          : std::make_unique<SongLibrary>(databaseFile);
        owner_ = std::make_unique<QObject>();
        return library_->isValid();
    }

    // For cleanup(): the playlists go before their database.
    void dropLibrary()
    {
        owner_.reset();
        library_.reset();
        mediaIDs_.clear();
        names_.clear();
    }

    MediaDatabase *database() const { return library_->database(); }
    sqlite3 *db() const { return library_->db(); }

    struct NamedSong
    {
        const char *name;
        const char *path; // in the library's folder
        const char *tags; // the song file's text
    };

    // Stores the songs in one update (a commit per song waits for the disk
    // each time) and knows each by its name; false when one was not stored.
    bool addNamedSongs(const QList<NamedSong> &songs)
    {
        database()->beginUpdate();
        bool stored = true;
        for (const NamedSong &song : songs) {
            const int id = SongLibrary::storeSong(
                    database(), library_->path(QString::fromUtf8(song.path)), song.tags);
            stored = stored && id > 0;
            mediaIDs_.insert(QString::fromUtf8(song.name), id);
            names_.insert(id, QString::fromUtf8(song.name));
        }
        database()->endUpdate();
        return stored;
    }

    MediaIDList ids(const QStringList &names) const
    {
        MediaIDList list;
        for (const QString &name : names)
            list.append(mediaIDs_.value(name));
        return list;
    }

    // A playlist owned by the test function, holding the media in order.
    PlayList *makePlayList(const MediaIDList &mediaIDs,
                           const QString &identifier = QStringLiteral("pl"))
    {
        auto *playList = new PlayList(owner_.get(), database(), identifier);
        playList->appendMediaIDs(mediaIDs);
        return playList;
    }
    PlayList *makePlayList(const QString &identifier, const QStringList &names)
    {
        return makePlayList(ids(names), identifier);
    }

    TestMediaIdentifier identifier_;
    std::unique_ptr<SongLibrary> library_;
    std::unique_ptr<QObject> owner_;
    QHash<QString, int> mediaIDs_;
    QHash<int, QString> names_;
};
