#include "audiofixtures.h"
#include "coverartprovider.h"
#include "declarativecoverartimageprovider.h"
#include "media.h"
#include "mediadatabasefixture.h"
#include "mediaidentifier.h"
#include "taglibmediascanner.h"
#include "testsupport.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

// Covers embedded in real audio files reach QML through "image://coverart/":
// the TagLib scanner reads the picture, the image provider scales and caches
// it.
class TestTagLibCoverImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void qmlImageShowsEmbeddedCover_data();
    void qmlImageShowsEmbeddedCover();

private:
    // The fixture copied into the temporary folder and looked up; its media
    // id, 0 on failure.
    int addFixture(const QString &name);

    TagLibMediaScanner scanner_;
    std::unique_ptr<MediaDatabaseFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestTagLibCoverImage::initTestCase()
{
    MediaIdentifier::instance()->registerIdentifier(&scanner_);
}

void TestTagLibCoverImage::init()
{
    fixture_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(fixture_->isValid());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void TestTagLibCoverImage::cleanup()
{
    fixture_.reset();
    folder_.reset();
}

int TestTagLibCoverImage::addFixture(const QString &name)
{
    const QString copy = folder_->filePath(QStringLiteral("music/") + name);
    if (!VelloraTest::writeFile(copy, AudioFixtures::bytes(name)))
        return 0;
    return fixture_->database()->mediaIDForFile(copy, 0, false);
}

void TestTagLibCoverImage::qmlImageShowsEmbeddedCover_data()
{
    QTest::addColumn<QString>("file");

    // Each holds front.jpg (40 × 30, red at the top left) as its first picture.
    QTest::newRow("FLAC picture block") << QStringLiteral("flac-picture.flac");
    QTest::newRow("Vorbis COVERART") << QStringLiteral("vorbis.ogg");
    QTest::newRow("MP4 covr") << QStringLiteral("aac.m4a");
}

void TestTagLibCoverImage::qmlImageShowsEmbeddedCover()
{
    QFETCH(QString, file);

    const int mediaID = addFixture(file);
    QVERIFY(mediaID > 0);
    const SharedMediaPointer media = fixture_->database()->mediaByID(mediaID);
    QVERIFY(media);
    QVERIFY(!media->album().isEmpty());
    const QString key = CoverArtProvider::urlKey(media->artist(), media->album(), mediaID);

    auto *provider = new DeclarativeCoverArtImageProvider(
            fixture_->database(), folder_->filePath(QStringLiteral("covercache")));

    // Straight from the provider: the picture, fitted, with its colours.
    QSize size;
    const QImage direct = provider->requestImage(key, &size, QSize(80, 80));
    QVERIFY(!direct.isNull());
    QCOMPARE(direct.width() * 3, direct.height() * 4);
    QVERIFY(direct.width() >= 80);
    const QColor topLeft = direct.pixelColor(2, 2);
    QVERIFY2(topLeft.red() > 200 && topLeft.blue() < 80, qPrintable(topLeft.name()));

    // Through a QML Image on the image loader's thread.
    QQmlEngine engine;
    engine.addImageProvider(QStringLiteral("coverart"), provider); // the engine owns it now
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nImage { cache: false; asynchronous: true; "
                      "sourceSize.width: 100; sourceSize.height: 100; source: \""
                              + QUrl(QStringLiteral("image://coverart/") + key).toEncoded()
                              + "\" }",
                      QUrl());
    std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, 30000);
    const qreal width = image->property("implicitWidth").toReal();
    const qreal height = image->property("implicitHeight").toReal();
    QVERIFY(width >= 100);
    QCOMPARE(width * 3, height * 4);
}

VELLORA_TEST_MAIN(TestTagLibCoverImage)
#include "tst_taglibcoverimage.moc"
