#pragma once

#include "audiofixtures.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "playlists/playlist.h"
#include "sqlitetestsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

// What the tests of playlists over real folders of real audio files share:
// a media database and a folder for each test function, copies of the audio
// fixtures in the folder, and a playlist's rows read back from its table.
// A test class inherits it beside QObject and makes and drops the folder in
// its init() and cleanup().
class MusicFolderTest
{
protected:
    // For init(): false when the database or the folder could not be made.
    // Paths come back canonical from links; the root is canonical from the
    // start so that every expected path is too.
    bool makeFolder()
    {
        fixture_ = std::make_unique<MediaDatabaseFixture>();
        if (!fixture_->isValid())
            return false;
        folder_ = std::make_unique<QTemporaryDir>();
        if (!folder_->isValid())
            return false;
        root_ = QDir(folder_->path()).canonicalPath();
        return !root_.isEmpty();
    }

    // For cleanup().
    void dropFolder()
    {
        fixture_.reset();
        folder_.reset();
    }

    MediaDatabase *database() const { return fixture_->database(); }
    sqlite3 *db() const { return fixture_->db(); }
    QString path(const QString &relative) const { return root_ + QLatin1Char('/') + relative; }

    // Copies an audio fixture to a path below the root, its folders made.
    // Not with QFile::copy(), which syncs each copy to the disk: the tests
    // copy hundreds, none of which needs to outlast the machine, and on a
    // machine busy writing each sync waits behind the other writes.
    void copy(const QString &fixture, const QString &relative)
    {
        const QString target = path(relative);
        QFile source(AudioFixtures::path(fixture));
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(target));
        QVERIFY2(VelloraTest::writeFile(target, source.readAll()), qPrintable(target));
    }

    std::unique_ptr<PlayList> makePlayList(const QString &identifier, PlayList::Type type)
    {
        auto playList = std::make_unique<PlayList>(nullptr, database(), identifier);
        playList->setType(type);
        return playList;
    }

    // The rows of a playlist's table as (idx, playlist_id, media_id), in order.
    QList<QVariantList> rows(const QString &identifier) const
    {
        return SqliteTest::rows(db(),
                                QStringLiteral("SELECT idx, playlist_id, media_id FROM \"")
                                        + identifier + QStringLiteral("\" ORDER BY idx;"));
    }

    // The location of each row's media, in position order; paths under the
    // root start with "~/".
    QStringList rowLocations(const QString &identifier) const
    {
        QStringList locations;
        const QVariantList column = SqliteTest::column(
                db(),
                QStringLiteral("SELECT media_location.location || media.filename FROM \"")
                        + identifier
                        + QStringLiteral("\" AS pl LEFT JOIN media ON pl.media_id = "
                                         "media.media_id LEFT JOIN media_location ON "
                                         "media.location_id = media_location.location_id "
                                         "ORDER BY pl.idx;"));
        for (const QVariant &value : column) {
            QString location = value.toString();
            if (location.startsWith(root_ + QLatin1Char('/')))
                location.replace(0, root_.size(), QStringLiteral("~"));
            locations.append(location);
        }
        return locations;
    }

    QString title(int mediaID) const
    {
        return SqliteTest::value(db(),
                                 QStringLiteral("SELECT title FROM media WHERE media_id = ?1;"),
                                 { mediaID })
                .toString();
    }

    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString root_;
};
