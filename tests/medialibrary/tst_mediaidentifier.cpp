/*
 * Checks the process-wide MediaIdentifier registry with three TestMediaIdentifier objects whose
 * answers are set per file suffix. Registration happens once in initTestCase, after the empty
 * registry was checked, and the registry asks its identifiers in the order they were registered.
 * Each test gets a new database and temporary folder from init, and the identifiers' recorded
 * calls are cleared so that counts belong to that test alone. The cases check which identifiers
 * identify asks and when it stops, how tags from one and properties from another combine, that
 * URLs and missing files reach no identifier, and that cover art comes only from second_.
 */
#include "abstractmediaidentifier.h"
#include "media.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "mediametadata.h"
#include "testmediaidentifier.h"
#include "testsupport.h"

#include <QImage>
#include <QWeakPointer>

#include <memory>

// The registry is one per process and cannot forget an identifier, so the
// identifiers are registered once, after the empty registry was looked at.
class TestMediaIdentifierRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void instanceIsOneRegistry();
    void duplicateNameIsIgnored();
    void identifyAsksInRegistrationOrder_data();
    void identifyAsksInRegistrationOrder();
    void identifierReadingOnlyTagsDoesNotStopTheSearch();
    void identifiersMayShareTheWork();
    void streamsAndMissingFilesAreNotIdentified_data();
    void streamsAndMissingFilesAreNotIdentified();
    void coverArtComesFromIdentifiersThatOfferIt();
    void coverArtDeviceHoldsThePictureBytes();
    void coverArtOfMissingFileAsksNobody();
    void fileWithoutCoverArtGivesNothing();

private:
    QString writeSong(const QString &name, const QByteArray &contents);
    void clearCalls();

    // Made with false; the cover cases expect it never to be asked for cover art.
    TestMediaIdentifier first_{ QStringLiteral("First"), false };
    // Made with true; the cover cases expect it to be the one asked for cover art.
    TestMediaIdentifier second_{ QStringLiteral("Second"), true };
    // Shares its name with first_, so its registration is expected to be ignored; its answer for
    // "tags" differs from first_'s so that any call to it would show.
    TestMediaIdentifier firstAgain_{ QStringLiteral("First"), true };
    // Rebuilt by init and dropped by cleanup, so each test starts on an empty database and folder.
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestMediaIdentifierRegistry::initTestCase()
{
    // Answers are keyed by the file's suffix: "song.one" gets the answer set for "one", and a
    // suffix with no answer is not known to that identifier.
    first_.setAnswer(QStringLiteral("one"), TestMediaIdentifier::Everything);
    first_.setAnswer(QStringLiteral("both"), TestMediaIdentifier::Everything);
    first_.setAnswer(QStringLiteral("bad"), TestMediaIdentifier::Refuse);
    first_.setAnswer(QStringLiteral("tags"), TestMediaIdentifier::TagsOnly);
    first_.setAnswer(QStringLiteral("split"), TestMediaIdentifier::TagsOnly);
    second_.setAnswer(QStringLiteral("two"), TestMediaIdentifier::Everything);
    second_.setAnswer(QStringLiteral("both"), TestMediaIdentifier::Everything);
    // For "bad" the first refuses and the second accepts, so a refusal must pass the search on.
    second_.setAnswer(QStringLiteral("bad"), TestMediaIdentifier::Everything);
    // For "split" the first reads only tags and the second only properties, so identifying needs
    // both.
    second_.setAnswer(QStringLiteral("split"), TestMediaIdentifier::PropertiesOnly);
    firstAgain_.setAnswer(QStringLiteral("one"), TestMediaIdentifier::Everything);
    firstAgain_.setAnswer(QStringLiteral("tags"), TestMediaIdentifier::Everything);

    // Without identifiers nothing is identified and there is no cover art.
    QTemporaryDir folder;
    // init does not run before initTestCase, so this check makes its own folder and database
    // instead of using folder_ and fixture_.
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("a.one"));
    QVERIFY(VelloraTest::writeFile(path, "TITLE=A\n#cover=red\n"));
    MediaDatabaseFixture fixture;
    QVERIFY(fixture.isValid());
    MediaIdentifier *registry = MediaIdentifier::instance();
    QVERIFY(registry->identifiers().isEmpty());
    Media media(fixture.database());
    QVERIFY(!registry->identify(&media, path));
    QImage image;
    // Without identifiers loading fails and leaves the image null.
    QVERIFY(!registry->loadCoverArtFromFile(path, image));
    QVERIFY(image.isNull());
    QVERIFY(registry->getCoverArtFromFile(path).isNull());

    // The order of these calls is the order identify asks in; firstAgain_ comes last, when first_
    // already holds the name.
    registry->registerIdentifier(&first_);
    registry->registerIdentifier(&second_);
    registry->registerIdentifier(&firstAgain_);
}

void TestMediaIdentifierRegistry::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // The identifiers outlive each test, so their recorded calls are cleared here.
    clearCalls();
}

void TestMediaIdentifierRegistry::cleanup()
{
    fixture_.reset();
    folder_.reset();
}

QString TestMediaIdentifierRegistry::writeSong(const QString &name, const QByteArray &contents)
{
    const QString path = folder_->filePath(name);
    // An empty path marks a failed write; callers check it with isEmpty.
    return VelloraTest::writeFile(path, contents) ? path : QString();
}

void TestMediaIdentifierRegistry::clearCalls()
{
    first_.clearCalls();
    second_.clearCalls();
    firstAgain_.clearCalls();
}

void TestMediaIdentifierRegistry::instanceIsOneRegistry()
{
    QCOMPARE(MediaIdentifier::instance(), MediaIdentifier::instance());
}

void TestMediaIdentifierRegistry::duplicateNameIsIgnored()
{
    // Only the first identifier of each name is kept: the list holds first_ and second_, in
    // registration order.
    const QList<AbstractMediaIdentifier *> expected{ &first_, &second_ };
    QCOMPARE(MediaIdentifier::instance()->identifiers(), expected);

    // The first "First" keeps its place and answers alone: for "tags" it
    // reads only tags, where the second "First" would have read everything.
    const QString path = writeSong(QStringLiteral("a.tags"), "TITLE=Alone\n@length=10\n");
    Media media(fixture_->database());
    // Unidentified, since reading tags alone is not enough; had firstAgain_ been asked, its
    // Everything answer would have identified the file.
    QVERIFY(!MediaIdentifier::instance()->identify(&media, path));
    QVERIFY(firstAgain_.identifyCalls().isEmpty());
    QCOMPARE(first_.identifyCalls(), QStringList{ path });
}

void TestMediaIdentifierRegistry::identifyAsksInRegistrationOrder_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<int>("firstCalls");
    QTest::addColumn<int>("secondCalls");
    QTest::addColumn<QString>("title");

    // firstCalls and secondCalls count identify calls to each identifier; the search stops at the
    // first one that accepts, so second_ is asked only when first_ does not.
    QTest::newRow("first accepts") << "song.one" << true << 1 << 0 << "Song";
    QTest::newRow("first does not know it, second accepts")
            << "song.two" << true << 1 << 1 << "Song";
    QTest::newRow("both would accept, first answers") << "song.both" << true << 1 << 0 << "Song";
    QTest::newRow("first refuses, second accepts") << "song.bad" << true << 1 << 1 << "Song";
    // A suffix nobody knows makes both answer no and leaves the title empty.
    QTest::newRow("nobody knows it") << "song.txt" << false << 1 << 1 << QString();
}

void TestMediaIdentifierRegistry::identifyAsksInRegistrationOrder()
{
    QFETCH(QString, fileName);
    QFETCH(bool, identified);
    QFETCH(int, firstCalls);
    QFETCH(int, secondCalls);
    QFETCH(QString, title);

    // The same contents serve every row, so only the suffix decides; "@length=61" becomes the
    // length once the file is identified.
    const QString path = writeSong(fileName, "TITLE=Song\n@length=61\n@codec=Test\n");
    QVERIFY(!path.isEmpty());
    Media media(fixture_->database());

    QCOMPARE(MediaIdentifier::instance()->identify(&media, path), identified);
    QCOMPARE(first_.identifyCalls().size(), firstCalls);
    QCOMPARE(second_.identifyCalls().size(), secondCalls);
    QVERIFY(firstAgain_.identifyCalls().isEmpty());
    QCOMPARE(media.metadata(QStringLiteral("TITLE")), title);
    // An unidentified item is not audio and has length 0.
    QCOMPARE(media.isAudio(), identified);
    QCOMPARE(media.length(), identified ? 61 : 0);
}

void TestMediaIdentifierRegistry::identifierReadingOnlyTagsDoesNotStopTheSearch()
{
    const QString path = writeSong(QStringLiteral("only.tags"), "TITLE=Tagged\n@length=30\n");
    Media media(fixture_->database());

    // first_ reads only the tags of "tags" files and second_ has no answer for them, so the search
    // runs on to second_ and ends unidentified.
    QVERIFY(!MediaIdentifier::instance()->identify(&media, path));
    QCOMPARE(first_.identifyCalls().size(), 1);
    QCOMPARE(second_.identifyCalls().size(), 1);
    // What the first identifier stored stays.
    QCOMPARE(media.metadata(QStringLiteral("TITLE")), QStringLiteral("Tagged"));
    // Tags alone do not make the item supported.
    QVERIFY(!media.isSupported());
}

void TestMediaIdentifierRegistry::identifiersMayShareTheWork()
{
    const QString path = writeSong(QStringLiteral("shared.split"),
                                   "TITLE=Shared\n@length=125\n@codec=Split\n@channels=2\n");
    Media media(fixture_->database());

    // Both identifiers are asked, first_ reading the tags and second_ the properties, and together
    // they count as identified.
    QVERIFY(MediaIdentifier::instance()->identify(&media, path));
    QCOMPARE(media.metadata(QStringLiteral("TITLE")), QStringLiteral("Shared"));
    QCOMPARE(media.length(), 125);
    // 125 seconds are 2 minutes 5 seconds, shown with two leading blanks in six characters.
    QCOMPARE(media.playTime(), QStringLiteral("  2:05"));
    QCOMPARE(media.audioInfo(false)->codec, QStringLiteral("Split"));
    QCOMPARE(media.audioInfo(false)->channels, 2);
}

void TestMediaIdentifierRegistry::streamsAndMissingFilesAreNotIdentified_data()
{
    QTest::addColumn<QString>("location");

    QTest::newRow("http") << "http://radio.example/stream.one";
    QTest::newRow("https") << "https://radio.example/stream.one";
    // isLocalFile calls this capitalised scheme local, so it is kept from the identifiers only
    // because no such file exists.
    QTest::newRow("scheme in capitals") << "HTTP://radio.example/stream.one";
    QTest::newRow("missing file") << "/no/such/folder/song.one";
    QTest::newRow("empty") << QString();
}

void TestMediaIdentifierRegistry::streamsAndMissingFilesAreNotIdentified()
{
    QFETCH(QString, location);

    Media media(fixture_->database());
    // The registry turns these away before any identifier is asked.
    QVERIFY(!MediaIdentifier::instance()->identify(&media, location));
    QVERIFY(first_.identifyCalls().isEmpty());
    QVERIFY(second_.identifyCalls().isEmpty());
}

void TestMediaIdentifierRegistry::coverArtComesFromIdentifiersThatOfferIt()
{
    // "First" knows the file but offers no cover art; it is never asked.
    const QString path = writeSong(QStringLiteral("cover.both"), "TITLE=C\n#cover=red\n");
    // first_ is registered first and knows "both", yet only second_ is asked for the picture.
    QImage image;

    QVERIFY(MediaIdentifier::instance()->loadCoverArtFromFile(path, image));
    // The tests expect "#cover=red" to give a 4 by 4 picture filled with red.
    QCOMPARE(image.size(), QSize(4, 4));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));
    QVERIFY(first_.coverCalls().isEmpty());
    QCOMPARE(second_.coverCalls(), QStringList{ path });

    // The same identifier is still asked to identify.
    Media media(fixture_->database());
    // Identification still goes to first_ in registration order, and it accepts "both".
    QVERIFY(MediaIdentifier::instance()->identify(&media, path));
    QCOMPARE(first_.identifyCalls(), QStringList{ path });
}

void TestMediaIdentifierRegistry::coverArtDeviceHoldsThePictureBytes()
{
    // The picture line holds bytes beyond ASCII, which must come back exactly as written.
    const QString path = writeSong(QStringLiteral("cover.two"), "#cover=\xc3\xa9picture\n");

    QSharedPointer<QIODevice> device = MediaIdentifier::instance()->getCoverArtFromFile(path);
    QVERIFY(!device.isNull());
    // The device comes back open for reading and at its start, so a caller reads it without
    // opening or seeking.
    QVERIFY(device->isOpen());
    QVERIFY(device->isReadable());
    QCOMPARE(device->pos(), qint64(0));
    QCOMPARE(device->readAll(), QByteArray("\xc3\xa9picture"));

    // Once the only strong pointer is reset the device is gone, so the registry keeps no reference
    // of its own.
    QWeakPointer<QIODevice> weak = device;
    QVERIFY(!weak.toStrongRef().isNull());
    device.reset();
    QVERIFY(weak.toStrongRef().isNull());
    QVERIFY(first_.coverCalls().isEmpty());
}

void TestMediaIdentifierRegistry::coverArtOfMissingFileAsksNobody()
{
    // The file is never written; second_ knows its suffix, so only the missing file keeps it from
    // being asked.
    const QString missing = folder_->filePath(QStringLiteral("missing.two"));
    QImage image;
    QVERIFY(!MediaIdentifier::instance()->loadCoverArtFromFile(missing, image));
    QVERIFY(MediaIdentifier::instance()->getCoverArtFromFile(missing).isNull());
    QVERIFY(second_.coverCalls().isEmpty());
    QVERIFY(first_.coverCalls().isEmpty());
}

void TestMediaIdentifierRegistry::fileWithoutCoverArtGivesNothing()
{
    const QString path = writeSong(QStringLiteral("plain.two"), "TITLE=No picture\n");
    QImage image;
    QVERIFY(!MediaIdentifier::instance()->loadCoverArtFromFile(path, image));
    QVERIFY(image.isNull());
    QVERIFY(MediaIdentifier::instance()->getCoverArtFromFile(path).isNull());
    // second_ is asked once for each of the two calls: a file without a picture is not remembered
    // between them.
    QCOMPARE(second_.coverCalls().size(), 2);
}

VELLORA_TEST_MAIN(TestMediaIdentifierRegistry)
#include "tst_mediaidentifier.moc"
