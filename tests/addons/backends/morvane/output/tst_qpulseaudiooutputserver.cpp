// The PulseAudio engine and an output when the sound server is missing, or
// goes away and comes back: a server of the test's own, killed as a crash
// would and started again, whose sink without rewinds records exactly what
// the output played once the server is back.

#include "guardedglobalstatic.h"
#include "output/qpulseaudioengine.h"
#include "output/qpulseaudiooutput.h"
#include "pulsetestsupport.h"
#include "recordedtracktestsupport.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

QAudioFormat cdFormat()
{
    return sampleSpecToFormat(PA_SAMPLE_S16LE, 44100, 2);
}

QList<qint16> samplesOf(const QByteArray &pcm)
{
    QList<qint16> samples(pcm.size() / qsizetype(sizeof(qint16)));
    std::memcpy(samples.data(), pcm.constData(), size_t(samples.size()) * sizeof(qint16));
    return samples;
}

} // namespace

// The whole process plays on the test's own server: the engine's connection
// is the process's, and this test takes it away. The first test makes the
// engine while there is no server.
class TestQPulseAudioOutputServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void engineFindsAMissingServerByItself();
    void streamEndsWithItsServerAndOpensOnItsReturn();

private:
    // An output on the server's default sink, for CD audio.
    QPulseAudioOutput *makeOutput();
    // A start without a server fails at once and says why.
    void startFailsWithoutServer(QPulseAudioOutput *output);
    // A start plays a second of a tone, every frame of it in order.
    void playsAToneWhole(QPulseAudioOutput *output, const QString &name);

    QTemporaryDir folder_;
    std::unique_ptr<PulseTest::OwnServer> server_;
    std::vector<std::unique_ptr<QPulseAudioOutput>> outputs_;
};

void TestQPulseAudioOutputServer::initTestCase()
{
    QVERIFY(folder_.isValid());
    server_ = std::make_unique<PulseTest::OwnServer>(folder_.path());
    qputenv("PULSE_SERVER", server_->address().toUtf8());
    qunsetenv("PULSE_SINK");
}

void TestQPulseAudioOutputServer::cleanup()
{
    outputs_.clear();
}

void TestQPulseAudioOutputServer::cleanupTestCase()
{
    server_.reset();
}

QPulseAudioOutput *TestQPulseAudioOutputServer::makeOutput()
{
    auto *output = new QPulseAudioOutput(QByteArray());
    outputs_.emplace_back(output);
    output->setFormat(cdFormat());
    output->setBufferSize(88200);
    return output;
}

void TestQPulseAudioOutputServer::startFailsWithoutServer(QPulseAudioOutput *output)
{
    output->start();
    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(output->error(), QAudio::OpenError);
    QCOMPARE(output->errorString(), QStringLiteral("No sound server: Connection refused"));
    QVERIFY(!QPulseAudioEngine::instance()->isConnected());
    QCOMPARE(QPulseAudioEngine::instance()->connectionError(),
             QStringLiteral("Connection refused"));
}

void TestQPulseAudioOutputServer::playsAToneWhole(QPulseAudioOutput *output, const QString &name)
{
    const QByteArray pcm = PulseTest::tone(1000);
    const QString file = folder_.filePath(name + QStringLiteral(".wav"));
    PulseTest::MonitorRecording recording(file, PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    QSignalSpy drained(output, &QPulseAudioOutput::drained);
    QIODevice *device = output->start();
    QVERIFY(device);
    QCOMPARE(output->error(), QAudio::NoError);
    QCOMPARE(output->errorString(), QString());
    QVERIFY(PulseTest::pushAll(device, pcm));
    output->drain();
    QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
    // Room after the tone for its silence.
    QVERIFY(recording.waitForMore(35280));
    QVERIFY(recording.stop());
    output->stop();
    const QString broken = PulseTest::breakInTheTrack(PulseTest::wavSamples(file), samplesOf(pcm));
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

void TestQPulseAudioOutputServer::engineFindsAMissingServerByItself()
{
    QVERIFY2(!GuardedGlobalStatic<QPulseAudioEngine>::existing(),
             "the engine is made here, with no server: this test runs first in its process");
    QPulseAudioEngine *engine = QPulseAudioEngine::instance();
    QVERIFY(engine);
    // The main loop stays, to look for the server.
    QVERIFY(engine->mainLoop());
    QPulseAudioOutput *output = makeOutput();
    startFailsWithoutServer(output);
    if (QTest::currentTestFailed())
        return;

    // Found by the engine's own tries, with no output asking for it.
    QVERIFY(server_->start());
    QTRY_VERIFY_WITH_TIMEOUT(engine->isConnected(), 30000);
    QCOMPARE(engine->connectionError(), QString());
    playsAToneWhole(output, QStringLiteral("found"));
}

void TestQPulseAudioOutputServer::streamEndsWithItsServerAndOpensOnItsReturn()
{
    if (!server_->isRunning())
        QVERIFY(server_->start());
    QPulseAudioOutput *output = makeOutput();
    QSignalSpy errors(output, &QPulseAudioOutput::errorChanged);
    QIODevice *device = output->start();
    QVERIFY(device);
    QVERIFY(PulseTest::pushAll(device, PulseTest::tone(500)));
    QCOMPARE(PulseTest::ownSinkInputs().size(), 1);

    server_->kill();
    // Stopped, so that the next start opens a new stream, and why.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QCOMPARE(errors.first().first().value<QAudio::Error>(), QAudio::IOError);
    QCOMPARE(output->state(), QAudio::StoppedState);
    QCOMPARE(output->errorString(), QStringLiteral("No sound server: Connection terminated"));
    QVERIFY(!QPulseAudioEngine::instance()->isConnected());
    startFailsWithoutServer(output);
    if (QTest::currentTestFailed())
        return;

    // The same output plays on the new connection.
    QVERIFY(server_->start());
    playsAToneWhole(output, QStringLiteral("back"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QPulseAudioEngine::instance()->isConnected());
}

VELLORA_TEST_MAIN(TestQPulseAudioOutputServer)
#include "tst_qpulseaudiooutputserver.moc"
