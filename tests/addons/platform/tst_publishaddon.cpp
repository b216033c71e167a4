/*
 * Tests that the now-playing add-on, created by the start-up singleton list, publishes a map
 * record under the Media.NowPlaying context key as a hooked playback controller changes media and
 * play status. Each test gets a fresh PlayingController from init, adds songs, makes a controller
 * over them and hooks it through AddOnManager. It then drives playback and reads the key back from
 * ContextPropertyStore. Hooking alone publishes nothing, so each test hooks first and then calls
 * playRow. cleanup destroys the fixture and unsets the key, so no record carries over into the
 * next test.
 */
#include "addonmanager.h"
#include "contextpropertystore.h"
#include "guardedglobalstatic.h"
#include "playingcontroller.h"
#include "publishaddon.h"
#include "singletoncreators.h"

#include <QSignalSpy>
#include <QUrl>

// The now-playing add-on as start-up makes it, following a real playback
// controller; what it publishes is read back from our in-process stand-in of
// the context framework.
class TestPublishAddOn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingPublishedBeforeTheFirstMedia();
    void newMediaPublishesItsRecord_data();
    void newMediaPublishesItsRecord();
    void streamLocationIsPublishedAsItsUrl();
    void pauseKeepsTheRecord();
    void stopUnsetsTheProperty();
    void nextTrackReplacesTheRecord();
    void playingWithoutMediaUnsetsTheProperty();

private:
    // Returns an invalid QVariant when the key is unset, which is how the tests tell an unset
    // property from an empty record.
    static QVariant nowPlaying()
    {
        return ContextPropertyStore::instance()->value(QStringLiteral("Media.NowPlaying"));
    }

    // Replaced in init and reset in cleanup, so each test starts with an empty song set.
    std::unique_ptr<PlayingController> playing_;
    // Each test sets this afresh from makeController on playing_; the test itself never deletes
    // it.
    PlaybackController *controller_ = nullptr;
};

void TestPublishAddOn::initTestCase()
{
    // The expected debug line must be declared before the call that prints it. QtTest fails the
    // function if it never appears, which also shows the add-on registered.
    QTest::ignoreMessage(QtDebugMsg, "Registering PublishAddOn");
    initializeSingletons(singletonCreators());
    QVERIFY(GuardedGlobalStatic<PublishAddOn>::existing());
    PlayingController::registerOnce();
}

void TestPublishAddOn::init()
{
    playing_ = std::make_unique<PlayingController>();
    QVERIFY(playing_->isValid());
}

void TestPublishAddOn::cleanup()
{
    // The add-on forgets the controller when it goes.
    playing_.reset();
    // The store lives for the whole process, so this unset keeps one test's record from passing
    // the next test's isValid checks.
    ContextPropertyStore::instance()->unsetValue(QStringLiteral("Media.NowPlaying"));
}

void TestPublishAddOn::nothingPublishedBeforeTheFirstMedia()
{
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=100\n");
    controller_ = playing_->makeController({ id });
    QVERIFY(controller_);
    // Hooked but never played: hooking alone must leave the key unset.
    AddOnManager::instance()->hookPlaybackController(controller_);
    QVERIFY(!nowPlaying().isValid());
}

void TestPublishAddOn::newMediaPublishesItsRecord_data()
{
    QTest::addColumn<QByteArray>("tags");
    QTest::addColumn<QVariantMap>("expected"); // without "resource"

    // The artist field takes ALBUMARTIST over ARTIST, giving "Band" rather than "Singer". The
    // duration comes from @length as a number.
    QTest::newRow("every tag") << QByteArray(
            "TITLE=Song\nARTIST=Singer\nALBUMARTIST=Band\nALBUM=Record\n"
            "GENRE=Jazz\n@length=215\n")
                               << QVariantMap{ { "title", "Song" },
                                               { "artist", "Band" },
                                               { "album", "Record" },
                                               { "genre", "Jazz" },
                                               { "duration", 215 } };
    // The media library gives a track without album artist its artist as
    // album artist, and an untitled file its file name as title: that is
    // what is published.
    QTest::newRow("artist without album artist")
            << QByteArray("TITLE=Song\nARTIST=Singer\nALBUM=Record\n@length=3\n")
            << QVariantMap{ { "title", "Song" },
                            { "artist", "Singer" },
                            { "album", "Record" },
                            { "genre", "" },
                            { "duration", 3 } };
    // With no tags, the title falls back to the file name built from the "song" name given to
    // addSong. The other fields are empty strings, not absent keys.
    QTest::newRow("no tags") << QByteArray("@length=0\n")
                             << QVariantMap{ { "title", "song.song" },
                                             { "artist", "" },
                                             { "album", "" },
                                             { "genre", "" },
                                             { "duration", 0 } };
}

void TestPublishAddOn::newMediaPublishesItsRecord()
{
    QFETCH(QByteArray, tags);
    QFETCH(QVariantMap, expected);

    const int id = playing_->addSong(QStringLiteral("song"), tags);
    controller_ = playing_->makeController({ id });
    AddOnManager::instance()->hookPlaybackController(controller_);
    // The record is read right after playRow with no waiting, so publishing must already have
    // happened when play starts.
    playing_->playRow(0);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);

    const QVariant value = nowPlaying();
    QCOMPARE(value.typeId(), QMetaType::QVariantMap);
    QVariantMap record = value.toMap();
    // The resource depends on the fixture's song path, so it is checked apart from the data row,
    // as the song's local file URL.
    QCOMPARE(record.value(QStringLiteral("resource")).toString(),
             QUrl::fromLocalFile(playing_->songPath(QStringLiteral("song"))).toString());
    QVERIFY(record.value(QStringLiteral("resource")).toString().startsWith("file:///"));
    // Removed so the remaining keys must match the row exactly; an extra or missing key makes
    // QCOMPARE fail.
    record.remove(QStringLiteral("resource"));
    QCOMPARE(record, expected);
    // The types are pinned separately: duration must be an int and title a string, not just values
    // that compare equal.
    QCOMPARE(value.toMap().value(QStringLiteral("duration")).typeId(), QMetaType::Int);
    QCOMPARE(value.toMap().value(QStringLiteral("title")).typeId(), QMetaType::QString);
}

void TestPublishAddOn::streamLocationIsPublishedAsItsUrl()
{
    // A stream Media is identified by its address and passed straight to nowPlayingOf, with no
    // controller or playback involved.
    Media stream(playing_->database());
    stream.identify(QStringLiteral("http://radio.example/live?x=1"));
    const QVariantMap record = PublishAddOn::nowPlayingOf(stream);
    QCOMPARE(record.value(QStringLiteral("resource")).toString(),
             QStringLiteral("http://radio.example/live?x=1"));
    // Six keys means resource plus the five fields of the file rows, so a stream record has the
    // same shape.
    QCOMPARE(record.size(), 6);
}

void TestPublishAddOn::pauseKeepsTheRecord()
{
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=100\n");
    controller_ = playing_->makeController({ id });
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);
    const QVariant published = nowPlaying();
    QVERIFY(published.isValid());

    controller_->pauseCurrentPlayback();
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPaused);
    // After the pause, the whole record is compared with the one published while playing, so
    // pausing must leave it untouched.
    QCOMPARE(nowPlaying(), published);
}

void TestPublishAddOn::stopUnsetsTheProperty()
{
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=100\n");
    controller_ = playing_->makeController({ id });
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);
    QVERIFY(nowPlaying().isValid());

    // The spy starts after play, so it counts only changes caused by the stop. At least one is
    // required, allowing more than one.
    QSignalSpy changes(ContextPropertyStore::instance(), &ContextPropertyStore::valueChanged);
    controller_->stopCurrentPlayback();
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusStopped);
    // Unset, not an empty record.
    QVERIFY(!nowPlaying().isValid());
    QVERIFY(changes.size() >= 1);
}

void TestPublishAddOn::nextTrackReplacesTheRecord()
{
    const int first = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=100\n");
    const int second = playing_->addSong(QStringLiteral("b"), "TITLE=B\n@length=100\n");
    controller_ = playing_->makeController({ first, second });
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);
    QCOMPARE(nowPlaying().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("A"));
    // playNextItem is followed by the fixture's soundStarted before the status is expected to be
    // Playing and the title to be "B".
    controller_->playNextItem();
    playing_->soundStarted();
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);
    QCOMPARE(nowPlaying().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("B"));
}

void TestPublishAddOn::playingWithoutMediaUnsetsTheProperty()
{
    const int id = playing_->addSong(QStringLiteral("a"), "TITLE=A\n@length=100\n");
    controller_ = playing_->makeController({ id });
    AddOnManager::instance()->hookPlaybackController(controller_);
    playing_->playRow(0);
    QVERIFY(nowPlaying().isValid());

    // The active item now has no media to give, while the backend plays on.
    PlayListItem missing;
    // A default PlayListItem with no media replaces the active item while the play status stays
    // Playing.
    controller_->setActiveItem(&missing);
    QCOMPARE(controller_->playStatus(), PlaybackController::PlayStatusPlaying);
    QVERIFY(!controller_->activePlayListItem()->media());

    // The signal is emitted by hand so the add-on re-reads the active item. With no media it must
    // unset the key rather than keep A's record.
    emit controller_->newMediaStarted();
    QVERIFY(!nowPlaying().isValid());
}

VELLORA_TEST_MAIN(TestPublishAddOn)
#include "tst_publishaddon.moc"
