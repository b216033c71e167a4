// The engine backend when its sound server is missing, or goes away and comes
// back: a server of the test's own, killed and started again, whose sink
// without rewinds is recorded once the server is back.
#include "decoderplugintestsupport.h"
#include "guardedglobalstatic.h"
#include "mediadatabasefixture.h"
#include "morvanebackend.h"
#include "output/qpulseaudioengine.h"
#include "playclocktestsupport.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "sources/gaplesssource.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace DecoderPluginTest;
using PulseTest::MonitorRecording;
using PulseTest::playAndWait;
using PulseTest::wavSamples;

namespace {

QString playbackFixture(const QString &name)
{
    return QStringLiteral(VELLORA_PLAYBACK_FIXTURES "/") + name;
}

AbstractPlaybackBackend::PlayState lastState(const QSignalSpy &status)
{
    return status.isEmpty() ? AbstractPlaybackBackend::PlayState(-1)
                            : status.last().first().value<AbstractPlaybackBackend::PlayState>();
}

} // namespace

// The whole process plays on the test's own server, never on the shared one:
// the engine's connection is the process's, made once, and this test takes
// it away. The first test makes the engine while there is no server.
class TestMorvaneBackendSoundServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void missingServerIsFoundOnceItStarts();
    void killedServerIsFoundAgain();

private:
    SharedMediaPointer media(int id, const QString &path);
    // Plays a new track and checks that every frame of it is heard, in order.
    void newTrackPlaysWhole(MorvaneBackend *backend, int id);

    QTemporaryDir folder_;
    std::unique_ptr<PulseTest::OwnServer> server_;
    std::unique_ptr<LibraryPathsOverride> paths_;
    std::unique_ptr<MediaDatabaseFixture> database_;
    QString longTone_;
};

void TestMorvaneBackendSoundServer::initTestCase()
{
    QVERIFY(folder_.isValid());
    server_ = std::make_unique<PulseTest::OwnServer>(folder_.path());
    // Everything of this process, the engine and the tools that record,
    // reaches that server alone.
    qputenv("PULSE_SERVER", server_->address().toUtf8());
    qunsetenv("PULSE_SINK");
    paths_ = std::make_unique<LibraryPathsOverride>(builtPluginLibraryPaths());
    longTone_ = folder_.filePath(QStringLiteral("long.flac"));
    QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                               { "-n", "-r", "44100", "-c", "2", "-b", "16", longTone_, "synth",
                                 "60", "sine", "330", "vol", "0.3" }),
             0);
}

void TestMorvaneBackendSoundServer::init()
{
    database_ = std::make_unique<MediaDatabaseFixture>();
    QVERIFY(database_->isValid());
}

void TestMorvaneBackendSoundServer::cleanup()
{
    database_.reset();
}

void TestMorvaneBackendSoundServer::cleanupTestCase()
{
    server_.reset();
}

SharedMediaPointer TestMorvaneBackendSoundServer::media(int id, const QString &path)
{
    SharedMediaPointer item(new Media(database_->database()));
    item->identify(path);
    item->setMediaID(id);
    item->commit();
    return item;
}

void TestMorvaneBackendSoundServer::newTrackPlaysWhole(MorvaneBackend *backend, int id)
{
    const QString path = playbackFixture(QStringLiteral("stereo-tone.flac"));
    const QList<qint16> expected = decodedSamples(path);
    QCOMPARE(expected.size(), 88200 * 2);
    const QString file = folder_.filePath(QStringLiteral("after-%1.wav").arg(id));
    MonitorRecording recording(file, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    QSignalSpy ended(backend, &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy errors(backend, &AbstractPlaybackBackend::errorMessage);
    QCOMPARE(playAndWait(backend, media(id, path)), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QVERIFY(recording.waitForMore(176400));
    QVERIFY(recording.stop());
    QCOMPARE(errors.count(), 0);
    const QString broken = PulseTest::breakInTheTrack(wavSamples(file), expected);
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

void TestMorvaneBackendSoundServer::missingServerIsFoundOnceItStarts()
{
    QVERIFY2(!GuardedGlobalStatic<QPulseAudioEngine>::existing(),
             "the engine is made here, with no server: this test runs first in its process");
    auto backend = std::make_unique<MorvaneBackend>();
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QSignalSpy times(backend.get(), &AbstractPlaybackBackend::currentPlayTime);
    QCOMPARE(playAndWait(backend.get(), media(1, longTone_)),
             AbstractPlaybackBackend::PlayResultOk);

    // Not "playing" in silence with the time running: paused, and why.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("No sound server: Connection refused"));
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    QCOMPARE(lastState(status), AbstractPlaybackBackend::PlayStatePaused);
    QVERIFY(QPulseAudioEngine::instance());
    QVERIFY(!QPulseAudioEngine::instance()->isConnected());
    QCOMPARE(times.isEmpty() ? 0 : times.last().first().toInt(), 0);

    // The server starts, and the engine finds it by itself while the player
    // is paused; the resume plays on it.
    QVERIFY(server_->start());
    QTRY_VERIFY_WITH_TIMEOUT(QPulseAudioEngine::instance()->isConnected(), 30000);
    backend->pause();
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);
    QTRY_COMPARE_WITH_TIMEOUT(PulseTest::ownSinkInputs().size(), 1, 20000);
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 500, 20000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePlaying);

    newTrackPlaysWhole(backend.get(), 2);
    if (QTest::currentTestFailed())
        return;
    backend->stop();
}

void TestMorvaneBackendSoundServer::killedServerIsFoundAgain()
{
    if (!server_->isRunning())
        QVERIFY(server_->start());
    auto backend = std::make_unique<MorvaneBackend>();
    QCOMPARE(playAndWait(backend.get(), media(1, longTone_)),
             AbstractPlaybackBackend::PlayResultOk);
    auto *gapless = backend->findChild<GaplessSource *>();
    QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 1000, 20000);
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);

    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QSignalSpy status(backend.get(), &AbstractPlaybackBackend::playStatusChanged);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    server_->kill();

    // Not "playing" on in silence: paused, and why.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("No sound server: Connection terminated"));
    QCOMPARE(backend->playState(), AbstractPlaybackBackend::PlayStatePaused);
    QCOMPARE(status.count(), 1);
    QCOMPARE(lastState(status), AbstractPlaybackBackend::PlayStatePaused);
    QCOMPARE(ended.count(), 0);

    // Started again, the server plays the next track, every frame of it.
    QVERIFY(server_->start());
    newTrackPlaysWhole(backend.get(), 2);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(errors.count(), 1);
    // The one end is the new track's: the interrupted one never ended.
    QCOMPARE(ended.count(), 1);
    backend->stop();
}

VELLORA_TEST_MAIN(TestMorvaneBackendSoundServer)
#include "tst_morvanebackendsoundserver.moc"
