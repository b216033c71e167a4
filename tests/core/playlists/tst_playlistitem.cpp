#include "mediadatabase.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "playlists/playlistitem.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QPointer>
#include <QThread>

#include <memory>

// A playlist item's media on a real database: the item's own weak pointer
// first, then the media cache on the GUI thread, fresh items elsewhere.
class TestPlayListItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sameItemTwiceOnGuiThread();
    void livingItemComesWithoutCache();
    void releasedItemComesFromCache();
    void otherThreadGetsFreshUncachedItem();
    void unknownIDGivesEmptyItem();
    void itemWithoutDatabaseGivesNull();
    void copyLooksMediaUpAgain();
    void assignmentForgetsTargetsMedia();
    void isEmpty_data();
    void isEmpty();

private:
    MediaDatabase *database() const { return fixture_->database(); }
    // A stored song whose item is not in the cache; returns its id.
    int storeSong(const QString &name, const QString &title);

    TestMediaIdentifier identifier_{ QStringLiteral("PlayListItem"), false };
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestPlayListItem::initTestCase()
{
    identifier_.setAnswer(QStringLiteral("song"), TestMediaIdentifier::Everything);
    MediaIdentifier::instance()->registerIdentifier(&identifier_);
}

void TestPlayListItem::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestPlayListItem::cleanup()
{
    fixture_.reset();
    folder_.reset();
}

int TestPlayListItem::storeSong(const QString &name, const QString &title)
{
    const QString path = folder_->filePath(name);
    if (!VelloraTest::writeFile(path, "TITLE=" + title.toUtf8() + "\n"))
        return 0;
    Media media(database());
    media.identify(path);
    media.commit();
    return media.mediaID();
}

void TestPlayListItem::sameItemTwiceOnGuiThread()
{
    const int id = storeSong(QStringLiteral("one.song"), QStringLiteral("One"));
    QVERIFY(id > 0);
    const PlayListItem item(database(), id);
    const PlayListItem other(database(), id);

    const SharedMediaPointer first = item.media();
    QVERIFY(first);
    QCOMPARE(first->mediaID(), id);
    QCOMPARE(first->title(), QStringLiteral("One"));
    QCOMPARE(item.media().data(), first.data());
    // Another item of the same id gets the cached item.
    QVERIFY(database()->isMediaCached(id));
    QCOMPARE(other.media().data(), first.data());
}

// The weak pointer answers while its item lives, even after the cache moved
// on to another item of the id.
void TestPlayListItem::livingItemComesWithoutCache()
{
    const int id = storeSong(QStringLiteral("one.song"), QStringLiteral("One"));
    const PlayListItem item(database(), id);
    const SharedMediaPointer first = item.media();

    const SharedMediaPointer replacement = database()->getMedia(id, true, true);
    QVERIFY(replacement.data() != first.data());
    QCOMPARE(database()->mediaByID(id).data(), replacement.data());

    QCOMPARE(item.media().data(), first.data());
    QCOMPARE(PlayListItem(database(), id).media().data(), replacement.data());
}

void TestPlayListItem::releasedItemComesFromCache()
{
    const int id = storeSong(QStringLiteral("one.song"), QStringLiteral("One"));
    const PlayListItem item(database(), id);
    QPointer<Media> first = item.media().data();
    // The cache keeps the item alive after the caller let go.
    QVERIFY(!first.isNull());
    QCOMPARE(item.media().data(), first.data());

    // Once the cache lets go too, the item is loaded again.
    database()->deleteMediaIDs({ id });
    QVERIFY(first.isNull());
    const SharedMediaPointer again = item.media();
    QVERIFY(again);
    QCOMPARE(again->mediaID(), id);
    QVERIFY(again->location().isEmpty());
}

void TestPlayListItem::otherThreadGetsFreshUncachedItem()
{
    const int cachedID = storeSong(QStringLiteral("one.song"), QStringLiteral("One"));
    const int uncachedID = storeSong(QStringLiteral("two.song"), QStringLiteral("Two"));
    const SharedMediaPointer onGui = PlayListItem(database(), cachedID).media();

    SharedMediaPointer cachedOnWorker;
    SharedMediaPointer uncachedOnWorker;
    SharedMediaPointer secondCall;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        const PlayListItem cachedItem(database(), cachedID);
        const PlayListItem uncachedItem(database(), uncachedID);
        cachedOnWorker = cachedItem.media();
        uncachedOnWorker = uncachedItem.media();
        // The worker's own item remembers what it got.
        secondCall = uncachedItem.media();
    }));
    worker->start();
    QVERIFY(worker->wait(30000));

    QVERIFY(cachedOnWorker);
    QVERIFY(cachedOnWorker.data() != onGui.data());
    QCOMPARE(cachedOnWorker->title(), QStringLiteral("One"));
    QCOMPARE(cachedOnWorker->thread(), QThread::currentThread());
    QCOMPARE(uncachedOnWorker->title(), QStringLiteral("Two"));
    QCOMPARE(secondCall.data(), uncachedOnWorker.data());
    QVERIFY(!database()->isMediaCached(uncachedID));
    QCOMPARE(PlayListItem(database(), cachedID).media().data(), onGui.data());
}

void TestPlayListItem::unknownIDGivesEmptyItem()
{
    const PlayListItem item(database(), 4711);
    const SharedMediaPointer media = item.media();
    QVERIFY(media);
    QCOMPARE(media->mediaID(), 4711);
    QVERIFY(media->location().isEmpty());
    QCOMPARE(media->length(), 0);
}

void TestPlayListItem::itemWithoutDatabaseGivesNull()
{
    const PlayListItem empty;
    QCOMPARE(empty.mediaID(), 0);
    QVERIFY(!empty.media());
    QVERIFY(!PlayListItem(nullptr, 3).media());
}

// A copy names the same row and database but follows the cache, while the
// original keeps the media it holds.
void TestPlayListItem::copyLooksMediaUpAgain()
{
    const int id = storeSong(QStringLiteral("one.song"), QStringLiteral("One"));
    const PlayListItem item(database(), id, 42);
    const SharedMediaPointer first = item.media();
    const SharedMediaPointer replacement = database()->getMedia(id, true, true);

    // The copy is what is under test.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const PlayListItem copy(item);
    QCOMPARE(copy.mediaID(), id);
    QCOMPARE(copy.playListID(), 42);
    QCOMPARE(copy.mediaDatabase(), database());
    QCOMPARE(copy.media().data(), replacement.data());
    QCOMPARE(item.media().data(), first.data());
}

// An assigned item must not hand out the media of the row it named before.
void TestPlayListItem::assignmentForgetsTargetsMedia()
{
    const int one = storeSong(QStringLiteral("one.song"), QStringLiteral("One"));
    const int two = storeSong(QStringLiteral("two.song"), QStringLiteral("Two"));
    const PlayListItem source(database(), two, 8);
    PlayListItem target(database(), one, 7);
    const SharedMediaPointer targetsOwn = target.media();
    QCOMPARE(targetsOwn->title(), QStringLiteral("One"));

    target = source;
    QCOMPARE(target.mediaID(), two);
    QCOMPARE(target.playListID(), 8);
    QCOMPARE(target.media()->title(), QStringLiteral("Two"));

    // Assigning an item without database leaves one that yields nothing.
    target = PlayListItem();
    QVERIFY(target.isEmpty());
    QVERIFY(!target.mediaDatabase());
    QVERIFY(!target.media());
}

void TestPlayListItem::isEmpty_data()
{
    QTest::addColumn<int>("mediaID");
    QTest::addColumn<int>("playListID");
    QTest::addColumn<bool>("empty");
    QTest::newRow("no ids") << 0 << 0 << true;
    QTest::newRow("media only") << 5 << 0 << false;
    QTest::newRow("row only") << 0 << 3 << false;
    QTest::newRow("both") << 5 << 3 << false;
}

void TestPlayListItem::isEmpty()
{
    QFETCH(int, mediaID);
    QFETCH(int, playListID);
    QFETCH(bool, empty);
    // The database does not count.
    QCOMPARE(PlayListItem(database(), mediaID, playListID).isEmpty(), empty);
    QCOMPARE(PlayListItem(nullptr, mediaID, playListID).isEmpty(), empty);
}

VELLORA_TEST_MAIN(TestPlayListItem)
#include "tst_playlistitem.moc"
