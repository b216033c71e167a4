#include "morvanebackendtestfixture.h"

// A damaged file: what the sink plays past the damage.
class TestMorvaneBackendDamagedFiles : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void playsOnPastBytesBetweenTheFrames_data();
    void playsOnPastBytesBetweenTheFrames();
};

void TestMorvaneBackendDamagedFiles::playsOnPastBytesBetweenTheFrames_data()
{
    QTest::addColumn<QString>("decoder"); // the plug-in tried first
    QTest::addColumn<bool>("beforeAFrame"); // else inside one

    for (const char *decoder : { "native", "libav" }) {
        const QString name = QString::fromLatin1(decoder);
        QTest::addRow("%s first, bytes before a frame", decoder) << name << true;
        QTest::addRow("%s first, bytes inside a frame", decoder) << name << false;
    }
}

// An MP3 with 64 KiB of random bytes in its middle, as a damaged copy or
// download has them, plays on past them to its end, without an error:
// every frame before and after them is heard as the undamaged file
// decodes. Where the bytes came before a frame, nothing else is heard;
// where they came inside one, that frame is lost, and the few around it
// that take bits from it or overlap it may differ.
void TestMorvaneBackendDamagedFiles::playsOnPastBytesBetweenTheFrames()
{
    QFETCH(QString, decoder);
    QFETCH(bool, beforeAFrame);
    const QString clean = sweepMp3(folder_->path());
    QVERIFY(!clean.isEmpty());
    const QByteArray bytes = VelloraTest::readFile(clean);
    const QList<qsizetype> frames = mp3FrameStarts(bytes);
    QVERIFY2(frames.size() > 200, qPrintable(QString::number(frames.size())));
    const qsizetype damagedFrame = frames.size() / 2;
    const qsizetype at = frames.at(damagedFrame) + (beforeAFrame ? 0 : 200);
    const QString damaged = folder_->filePath(QStringLiteral("damaged.mp3"));
    QVERIFY(VelloraTest::writeFile(damaged,
                                   bytes.left(at) + randomBytes(64 * 1024, 7) + bytes.mid(at)));
    // The two plug-ins decode the same frames a little differently: the
    // recording tells which one played.
    const QList<qint16> expected = decodedSamples(clean, decoder);
    QVERIFY(expected.size() > 44100 * 2 * 5);

    // Alone on a sink whose monitor records exactly: where the stream runs
    // dry on a machine that keeps the playback thread waiting, the end of
    // the run-out is a rewind, and a sink that rewinds can leave its monitor
    // short of the audio it mixed again.
    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath(QStringLiteral("played.wav")),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    const PulseTest::MessageLog messages;
    auto backend = newBackend();
    QStringList order{ QStringLiteral("native"), QStringLiteral("libav") };
    if (decoder != order.first())
        std::reverse(order.begin(), order.end());
    backend->setPreferredDecoderOrder(order);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QSignalSpy errors(backend.get(), &AbstractPlaybackBackend::errorMessage);
    QCOMPARE(playAndWait(backend.get(), media(1, damaged)), AbstractPlaybackBackend::PlayResultOk);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    // The recorder hands the sink's audio on in pieces of up to two seconds,
    // later still on a busy machine, and a stream that ran dry on a lone sink
    // goes on after what the sink mixed meanwhile: the file is recorded once
    // the recording holds its last sound and the silence after it.
    // Timed by the clock: each look reads the whole recording, and a count
    // of looks would let a recording that never ends take many times the
    // 30 s.
    const QString played = folder_->filePath(QStringLiteral("played.wav"));
    QDeadlineTimer deadline(30000);
    bool heldTheEnd = false;
    while (!(heldTheEnd = holdsTheEnd(wavSamples(played), expected)) && !deadline.hasExpired())
        QTest::qWait(100);
    QVERIFY2(heldTheEnd, "the recording never held the file's last sound");
    QVERIFY(recording.stop());
    backend->stop();
    QCOMPARE(errors.count(), 0);

    const QList<qint16> recorded = wavSamples(played);
    const bool ranDry = PulseTest::streamRanDry(messages);
    if (beforeAFrame) {
        compareRecording(recorded, expected, ranDry);
        return;
    }
    // An MP3 frame decodes to 1152 frames of audio, and the first of them
    // comes out at the second frame (the first holds the encoder's notes).
    // A frame takes bits from up to two frames before it and overlaps the
    // one before: four frames on either side of the damaged one are left
    // out of the comparison.
    const qsizetype headEnd = (damagedFrame - 1 - 4) * 1152;
    const qsizetype tailStart = (damagedFrame - 1 + 4) * 1152;
    const Alignment start = align(recorded, expected);
    QVERIFY2(start.recordedAt >= 0, "the recording holds nothing of the file");
    QCOMPARE(start.expectedFrame, qsizetype(0));
    const QString head =
            breakInTheFile(recorded, start.recordedAt, expected.mid(0, headEnd * 2), 0, false);
    QVERIFY2(head.isEmpty(), qPrintable(head));
    const qsizetype tailAt = find(recorded, expected.mid(tailStart * 2, 64));
    QVERIFY2(tailAt > start.recordedAt, "the recording does not go on after the damage");
    const QString tail = breakInTheFile(recorded, tailAt, expected, tailStart * 2, false);
    QVERIFY2(tail.isEmpty(), qPrintable(tail));
    // Nothing more than the damaged frame went missing, and nothing came in
    // its place for longer than it lasts.
    if (!ranDry) {
        const qsizetype between = (tailAt - start.recordedAt) / 2;
        QVERIFY2(qAbs(between - tailStart) <= 1152,
                 qPrintable(QStringLiteral("%1 frames from the start to frame %2")
                                    .arg(between)
                                    .arg(tailStart)));
    }
}

VELLORA_TEST_MAIN(TestMorvaneBackendDamagedFiles)
#include "tst_morvanebackenddamagedfiles.moc"
#include "moc_morvanebackendtestfixture.cpp"
