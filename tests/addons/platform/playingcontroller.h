#pragma once

#include "media.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "recordingplaybackbackend.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QTemporaryDir>

#include <memory>

// A real playback controller over a real playlist of songs in a media
// database in a temporary folder, playing through the recording backend.
// Songs are small text files whose lines the test identifier reads as tags
// ("TITLE=...", "ALBUMARTIST=...") and properties ("@length=...").
//
// registerOnce() joins the identifier and the backend to the process-wide
// registries; call it once per test program, after the start-up list ran.
class PlayingController
{
public:
    static void registerOnce()
    {
        static TestMediaIdentifier identifier{ QStringLiteral("Platform"), false };
        static RecordingBackendFactory recording{ QStringLiteral("Recording") };
        identifier.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
        MediaIdentifier::instance()->registerIdentifier(&identifier);
        PlaybackBackendRegistry::instance()->registerFactory(&recording);
        PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
        configurations->setupDefaults();
        configurations->addConfiguration(QStringLiteral("song"), QStringLiteral("Recording"));
        configurations->rebuildSupportedExtensions();
    }

    bool isValid() const { return fixture_.isValid() && folder_.isValid(); }
    MediaDatabase *database() const { return fixture_.database(); }

    // A song file with those tag lines; its media id (0 on failure).
    int addSong(const QString &name, const QByteArray &tagLines)
    {
        const QString path = folder_.filePath(name + QStringLiteral(".song"));
        if (!VelloraTest::writeFile(path, tagLines))
            return 0;
        Media media(database());
        media.identify(path);
        media.commit();
        return media.mediaID();
    }
    QString songPath(const QString &name) const
    {
        return folder_.filePath(name + QStringLiteral(".song"));
    }

    // The controller, attached to a list of those media.
    PlaybackController *makeController(const MediaIDList &ids)
    {
        playList_ = new PlayList(owner_.get(), database(), QStringLiteral("pl_main"));
        if (!ids.isEmpty())
            playList_->appendMediaIDs(ids);
        auto *aspect = new PlayListAspect(playList_, QStringLiteral("main"));
        renderer_ = qobject_cast<PlayListAspectListViewRenderer *>(
                aspect->appendExtension(QStringLiteral("ListViewRenderer")));
        if (!renderer_)
            return nullptr;
        renderer_->setSortParams(PlayListAspectListViewRenderer::SortNone);
        controller_ = new PlaybackController(owner_.get());
        controller_->attachTo(renderer_);
        return controller_;
    }

    // Starts the row as the interface does when a track is chosen.
    void playRow(int row)
    {
        renderer_->setSelectedItemIndex(row);
        controller_->stopCurrentPlaybackAndPlayCurrentItem();
        soundStarted();
    }

    // What the engine reports once the sound of a new media has begun; the
    // recording backend plays no sound and leaves it to the test.
    void soundStarted() { emit backend()->newMediaStarted(); }

    RecordingPlaybackBackend *backend() const
    {
        return qobject_cast<RecordingPlaybackBackend *>(controller_->playbackBackend());
    }

private:
    MediaDatabaseFixture fixture_;
    QTemporaryDir folder_;
    // Declared last: the lists and the controller go before the database.
    std::unique_ptr<QObject> owner_ = std::make_unique<QObject>();
    PlayList *playList_ = nullptr;
    PlayListAspectListViewRenderer *renderer_ = nullptr;
    PlaybackController *controller_ = nullptr;
};
