/*
 * Each test function gets a fresh media database fixture, a temporary folder for song files and an
 * owner object that parents every playlist and controller the helpers make. initTestCase()
 * registers the test identifier and two recording backend factories, then maps the "song" suffix
 * to "Recording" and "other" to "Other", so a song's suffix picks the backend that plays it.
 * addSong() writes a small tag file and has Media identify and commit it. makeController() and
 * makeBrowsingController() chain playlist, aspect, renderer and controller; the controller reads
 * clockMs_ through a lambda, so the test, not real time, sets what the controller sees.
 */
#pragma once

// The playback controller tests' fixture, shared by the programs that test it
// theme by theme. Each includes it once, with its generated meta-object code
// (moc_playbackcontrollertestfixture.cpp), so it holds definitions as well.

#include "media.h"
#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackbackendregistry.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlist.h"
#include "aspects/playlistaspect.h"
#include "aspects/playlistaspectlistviewrenderer.h"
#include "aspects/playlistaspectoverviewfilter.h"
#include "recordingplaybackbackend.h"
#include "singletoncreators.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

// The playback controller over real renderers of real playlists in a media
// database in a temporary folder, playing through the recording backend,
// which stands in for the audio engine. The controller's clock is the test's.
class PlaybackControllerTestFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    MediaDatabase *database() const { return fixture_->database(); }
    // A song of that length (seconds) and suffix; its media id.
    int addSong(const QString &name, int length, const QString &suffix = QStringLiteral("song"),
                const QString &genre = QString());
    // Songs s0..s(count-1), each of that length.
    MediaIDList addSongs(int count, int length);
    // Parented to owner_, so cleanup() deletes it; media are appended only when the list is not
    // empty.
    PlayList *makePlayList(const QString &identifier, const MediaIDList &ids);
    PlayListAspectListViewRenderer *makeRenderer(PlayList *playList);
    // A controller on the test's clock attached to a list of those media.
    PlaybackController *makeController(const MediaIDList &ids);
    // The same behind an overview filter, for browsing by genre; the filter
    // comes back.
    PlayListAspectOverviewFilter *makeBrowsingController(const MediaIDList &ids,
                                                         PlaybackController **controller);
    // Null when the controller's backend is not a RecordingPlaybackBackend, as qobject_cast gives.
    RecordingPlaybackBackend *backendOf(PlaybackController *controller) const;
    QStringList playCalls(RecordingPlaybackBackend *backend) const;
    SharedMediaPointer freshMedia(int mediaID);

    TestMediaIdentifier identifier_{ QStringLiteral("PlaybackController"), false };
    // Picked by configuration for files with the "song" suffix, while other_ is picked for
    // "other"; the mapping is made in initTestCase().
    RecordingBackendFactory recording_{ QStringLiteral("Recording") };
    RecordingBackendFactory other_{ QStringLiteral("Other") };
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QObject> owner_;
    // Set by the make helpers; each call replaces them, and the earlier objects stay alive under
    // owner_ until cleanup().
    PlayListAspectListViewRenderer *renderer_ = nullptr;
    PlayList *playList_ = nullptr;
    // Read by every controller's clock lambda on each call, so a change here is seen at once.
    qint64 clockMs_ = 0;
};

// The factories are registered before the configurations name them, and
// rebuildSupportedExtensions() is called only after both suffixes are added.
void PlaybackControllerTestFixture::initTestCase()
{
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    identifier_.setAnswer(QStringLiteral("other"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
    initializeSingletons(singletonCreators());
    PlaybackBackendRegistry::instance()->registerFactory(&recording_);
    PlaybackBackendRegistry::instance()->registerFactory(&other_);
    PlaybackBackendConfigurations *configurations = PlaybackBackendConfigurations::instance();
    configurations->setupDefaults();
    configurations->addConfiguration(QStringLiteral("song"), QStringLiteral("Recording"));
    configurations->addConfiguration(QStringLiteral("other"), QStringLiteral("Other"));
    configurations->rebuildSupportedExtensions();
}

// A failing QVERIFY returns from init() at once, leaving the members after it as cleanup() left
// them.
void PlaybackControllerTestFixture::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    owner_ = std::make_unique<QObject>();
    renderer_ = nullptr;
    playList_ = nullptr;
    clockMs_ = 1000000;
}

void PlaybackControllerTestFixture::cleanup()
{
    // owner_ goes first, so the playlists and controllers it parents are deleted while the
    // database and folder they use still exist.
    owner_.reset();
    fixture_.reset();
    folder_.reset();
}

// For addSong("a", 180) the file "a.song" holds "TITLE=a\n@length=180\n", plus a GENRE line when a
// genre is given. A failed write returns 0 instead of a media id.
int PlaybackControllerTestFixture::addSong(const QString &name, int length, const QString &suffix,
                                           const QString &genre)
{
    const QString path = folder_->filePath(name + QLatin1Char('.') + suffix);
    QByteArray tags = "TITLE=" + name.toUtf8() + "\n@length=" + QByteArray::number(length) + "\n";
    if (!genre.isEmpty())
        tags += "GENRE=" + genre.toUtf8() + "\n";
    if (!VelloraTest::writeFile(path, tags))
        return 0;
    Media media(database());
    media.identify(path);
    media.commit();
    return media.mediaID();
}

// Wrapped in beginUpdate()/endUpdate() so all the songs are added inside one update; a song whose
// file could not be written shows up as 0 in the list.
MediaIDList PlaybackControllerTestFixture::addSongs(int count, int length)
{
    MediaIDList ids;
    database()->beginUpdate();
    for (int i = 0; i < count; ++i)
        ids.append(addSong(QStringLiteral("s%1").arg(i), length));
    database()->endUpdate();
    return ids;
}

PlayList *PlaybackControllerTestFixture::makePlayList(const QString &identifier,
                                                      const MediaIDList &ids)
{
    auto *playList = new PlayList(owner_.get(), database(), identifier);
    if (!ids.isEmpty())
        playList->appendMediaIDs(ids);
    return playList;
}

// Returns null when the extension is not a ListViewRenderer; SortNone keeps the rows in playlist
// order.
PlayListAspectListViewRenderer *PlaybackControllerTestFixture::makeRenderer(PlayList *playList)
{
    auto *aspect = new PlayListAspect(playList, QStringLiteral("main"));
    auto *renderer = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    if (renderer)
        renderer->setSortParams(PlayListAspectListViewRenderer::SortNone);
    return renderer;
}

// The clock and the fixed shuffle seed 7 are set before attachTo(), so shuffled orders repeat from
// run to run.
PlaybackController *PlaybackControllerTestFixture::makeController(const MediaIDList &ids)
{
    playList_ = makePlayList(QStringLiteral("pl_main"), ids);
    renderer_ = makeRenderer(playList_);
    auto *controller = new PlaybackController(owner_.get());
    controller->setClock([this] { return clockMs_; });
    controller->setShuffleSeed(7);
    controller->attachTo(renderer_);
    return controller;
}

// Returns null, leaving *controller unset, when either extension is missing. The filter is
// appended before the renderer and the aspect is updated before the controller attaches. No
// shuffle seed is set here.
PlayListAspectOverviewFilter *
PlaybackControllerTestFixture::makeBrowsingController(const MediaIDList &ids,
                                                      PlaybackController **controller)
{
    playList_ = makePlayList(QStringLiteral("pl_main"), ids);
    auto *aspect = new PlayListAspect(playList_, QStringLiteral("main"));
    auto *filter = qobject_cast<PlayListAspectOverviewFilter *>(
            aspect->appendExtension(QStringLiteral("OverviewFilter")));
    renderer_ = qobject_cast<PlayListAspectListViewRenderer *>(
            aspect->appendExtension(QStringLiteral("ListViewRenderer")));
    if (!filter || !renderer_)
        return nullptr;
    renderer_->setSortParams(PlayListAspectListViewRenderer::SortNone);
    aspect->update();
    *controller = new PlaybackController(owner_.get());
    (*controller)->setClock([this] { return clockMs_; });
    (*controller)->attachTo(renderer_);
    return filter;
}

RecordingPlaybackBackend *
PlaybackControllerTestFixture::backendOf(PlaybackController *controller) const
{
    return qobject_cast<RecordingPlaybackBackend *>(controller->playbackBackend());
}

// Keeps only the backend calls that begin with "play ", in order; each one has the form play()
// builds.
QStringList PlaybackControllerTestFixture::playCalls(RecordingPlaybackBackend *backend) const
{
    QStringList plays;
    for (const QString &call : backend->calls)
        if (call.startsWith(QLatin1String("play ")))
            plays.append(call);
    return plays;
}

SharedMediaPointer PlaybackControllerTestFixture::freshMedia(int mediaID)
{
    // Read from the database file, not from the item the controller holds.
    SharedMediaPointer media(new Media(database()));
    // The id is set before load() so the row is read by that id.
    media->setMediaID(mediaID);
    media->load();
    return media;
}

// play(5) gives "play 5", the form of the entries that playCalls() returns.
inline QString play(int mediaID)
{
    return QStringLiteral("play %1").arg(mediaID);
}

namespace {

// What happens to a song's file after it was scanned.
enum FileChange { Unchanged, Removed, ReplacedByFolder };

} // namespace
