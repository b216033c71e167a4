#include "addonmanager.h"
#include "audiofixtures.h"
#include "decoderplugintestsupport.h"
#include "globalconfiguration.h"
#include "playback/playbackbackendconfigurations.h"
#include "playback/playbackcontroller.h"
#include "playlists/playlistcontroller.h"
#include "singletoncreators.h"
#include "testsupport.h"
#include "tests.h"
#include "vellorcore.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace DecoderPluginTest;

// The built-in engine benchmark's normal run: a folder of real files played
// through a private player core on the real engine, with the built decoder
// plug-ins, into the engine's own null sink as fast as it can.
class TestEngineBenchmark : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsTheFolderThroughOnce();

private:
    std::unique_ptr<LibraryPathsOverride> paths_;
};

void TestEngineBenchmark::initTestCase()
{
    paths_ = std::make_unique<LibraryPathsOverride>(builtPluginLibraryPaths());
    initializeSingletons(singletonCreators());
    AddOnManager::instance()->init();
    PlaybackBackendConfigurations::instance()->setupDefaults();
    QCOMPARE(PlaybackBackendConfigurations::instance()->backendNameForFile(
                     QStringLiteral("track.wav")),
             QStringLiteral("Morvane"));
    GlobalConfiguration::instance()->init();
}

void TestEngineBenchmark::playsTheFolderThroughOnce()
{
    QTemporaryDir music;
    QVERIFY(music.isValid());
    const QStringList names{ QStringLiteral("a.wav"), QStringLiteral("b.flac"),
                             QStringLiteral("c.wav") };
    QVERIFY(!AudioFixtures::copyAs(QStringLiteral("gapless-tone.wav"), music.path(), names[0])
                     .isEmpty());
    QVERIFY(!AudioFixtures::copyAs(QStringLiteral("gapless-tone.flac"), music.path(), names[1])
                     .isEmpty());
    QVERIFY(!AudioFixtures::copyAs(QStringLiteral("wav-id3.wav"), music.path(), names[2])
                     .isEmpty());

    VellorCore core;
    core.init();
    QVERIFY(core.playListController());
    auto *tests = new Tests(&core);
    QSignalSpy done(tests, &Tests::benchmarkDone);
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^Stopped. Elapsed: \\d+ ms$")));

    QVERIFY(tests->runMorvaneBackendBenchmark({ { QStringLiteral("dirPath"), music.path() } }));
    QVERIFY(tests->benchmarkRunning());
    QPointer<PlayListController> bench = tests->findChild<PlayListController *>();
    QVERIFY(bench);
    QVERIFY(bench != core.playListController());
    QSignalSpy active(bench->playbackController(), &PlaybackController::activeItemChanged);
    QSignalSpy problems(bench->playbackController(), &PlaybackController::problemWithMedia);
    // One at a time: a second request changes nothing.
    QVERIFY(!tests->runMorvaneBackendBenchmark({ { QStringLiteral("dirPath"), music.path() } }));

    QVERIFY(done.wait(60000));
    QCOMPARE(done.size(), 1);
    QVERIFY(done.first().first().toInt() >= 0);
    // The first file was playing already; the others followed in order,
    // and the end of the list stopped it.
    QList<int> indexes;
    for (const QList<QVariant> &change : std::as_const(active))
        indexes.append(change.first().toInt());
    QVERIFY(indexes.size() >= names.size());
    QCOMPARE(indexes.mid(0, names.size()), (QList<int>{ 1, 2, -1 }));
    QCOMPARE(problems.size(), 0);
    QVERIFY(!tests->benchmarkRunning());
    // Its private player core goes once the stop has been handled.
    QTRY_VERIFY(!bench);
    QCOMPARE(done.size(), 1);

    // The user's player core was left alone: no playlist of the benchmark.
    PlayListController *controller = core.playListController();
    QVERIFY(!controller->playList(Tests::benchmarkPlayListName()));
}

VELLORA_TEST_MAIN(TestEngineBenchmark)
#include "tst_enginebenchmark.moc"
