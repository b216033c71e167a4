/*
 * Checks that linking the TagLib scanner library is enough for start-up registration to create its
 * add-on, and that initialising the add-on manager then puts the scanner into the media identifier
 * registry. The slots run in declaration order and share process-wide state: the add-on manager,
 * the guarded global static and the identifier registry. initTestCase checks that all three start
 * empty, and each later slot relies on the earlier ones having created and initialised the add-on.
 * The last slot identifies an Ogg fixture through Media, so the scanner is reached only through
 * the registry.
 */
#include "addonmanager.h"
#include "audiofixtures.h"
#include "guardedglobalstatic.h"
#include "media.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "singletoncreators.h"
#include "taglibmediascanner.h"
#include "testsupport.h"

#include <QImage>

// The scanner's add-on as the program gets it: the test links the scanner's
// library and names nothing but the start-up registration list and the add-on
// manager; the add-on must come from its own static registration.
class TestTagLibMediaScannerAddOn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startUpCreatesTheAddOn();
    void initRegistersTheScanner();
    void secondRunsChangeNothing();
    void scannerIdentifiesThroughTheRegistry();

private:
    TagLibMediaScannerAddOn *addOn() const;
};

// Picks the add-on out of the manager's list by type, returning the first match or nullptr when
// none is registered.
TagLibMediaScannerAddOn *TestTagLibMediaScannerAddOn::addOn() const
{
    for (AddOn *addOn : AddOnManager::instance()->addOns()) {
        if (auto *scannerAddOn = qobject_cast<TagLibMediaScannerAddOn *>(addOn))
            return scannerAddOn;
    }
    return nullptr;
}

void TestTagLibMediaScannerAddOn::initTestCase()
{
    // Nothing may exist before start-up runs, or the later checks could not show that start-up
    // made it.
    QVERIFY(!GuardedGlobalStatic<TagLibMediaScannerAddOn>::existing());
    QVERIFY(!addOn());
    QVERIFY(MediaIdentifier::instance()->identifiers().isEmpty());
}

void TestTagLibMediaScannerAddOn::startUpCreatesTheAddOn()
{
    QTest::ignoreMessage(QtDebugMsg, "Registering TagLibMediaScannerAddOn");
    initializeSingletons(singletonCreators());

    TagLibMediaScannerAddOn *created = addOn();
    QVERIFY(created);
    QCOMPARE(created, GuardedGlobalStatic<TagLibMediaScannerAddOn>::existing());
    QCOMPARE(created->manager(), AddOnManager::instance());
    // The add-on must be listed once, not added a second time.
    QCOMPARE(AddOnManager::instance()->addOns().count(created), 1);
    QCOMPARE(created->metaObject()->className(), "TagLibMediaScannerAddOn");
    // Made, but its scanner joins the registry only when the add-ons are
    // initialised.
    QVERIFY(MediaIdentifier::instance()->identifiers().isEmpty());
}

void TestTagLibMediaScannerAddOn::initRegistersTheScanner()
{
    AddOnManager::instance()->init();

    const QList<AbstractMediaIdentifier *> identifiers = MediaIdentifier::instance()->identifiers();
    QCOMPARE(identifiers.size(), 1);
    // addOn() is non-null here only because startUpCreatesTheAddOn ran first.
    QCOMPARE(identifiers.first(), addOn()->scanner());
    QCOMPARE(identifiers.first()->name(), QStringLiteral("TagLib"));
}

void TestTagLibMediaScannerAddOn::secondRunsChangeNothing()
{
    // This snapshot shows that repeating start-up, init and deinit adds no second add-on, and that
    // the registry still holds one identifier afterwards.
    const QList<AddOn *> addOns = AddOnManager::instance()->addOns();
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    AddOnManager::instance()->deinit();
    QCOMPARE(AddOnManager::instance()->addOns(), addOns);
    QCOMPARE(MediaIdentifier::instance()->identifiers().size(), 1);
}

void TestTagLibMediaScannerAddOn::scannerIdentifiesThroughTheRegistry()
{
    MediaDatabaseFixture database;
    QVERIFY(database.isValid());
    Media media(database.database());
    // No scanner is handed in, so the tags can only come from the one reached through the
    // registry.
    media.identify(AudioFixtures::path(QStringLiteral("vorbis.ogg")));
    QVERIFY(media.isAudio());
    QCOMPARE(media.title(), QStringLiteral("Vorbis Tone"));
    QCOMPARE(media.artist(), QStringLiteral("Émile Fixture"));

    QImage image;
    QVERIFY(MediaIdentifier::instance()->loadCoverArtFromFile(
            AudioFixtures::path(QStringLiteral("vorbis.ogg")), image));
    QCOMPARE(image.size(), QSize(40, 30));
}

VELLORA_TEST_MAIN(TestTagLibMediaScannerAddOn)
#include "tst_taglibmediascanneraddon.moc"
