#include "morvanebackendtestfixture.h"

// The length a track turns out to have when it plays longer or shorter than
// its decoder stated, and the play time told meanwhile.
class TestMorvaneBackendLength : public MorvaneBackendTestFixture
{
    Q_OBJECT

private slots:
    void lengthBecomesWhatPlayedWhenMorePlaysThanStated_data();
    void lengthBecomesWhatPlayedWhenMorePlaysThanStated();
    void lengthOfATrackThatEndsBeforeItsStatedLength_data();
    void lengthOfATrackThatEndsBeforeItsStatedLength();
};

// A decoder that states a shorter length than it plays (FFmpeg guesses the
// length of an MP3 without a header from its head): the play time stops at
// the stated length while the track plays on, and when the track ends its
// length becomes what played, written back to the media as the decoder
// trial writes the stated one. The time told never passes the media's length
// as it stands at the time.
void TestMorvaneBackendLength::lengthBecomesWhatPlayedWhenMorePlaysThanStated_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("stated"); // s; -1: as the decoder plug-in states it
    // s, the length once played; -1: as the decoder plug-in decodes it
    QTest::addColumn<int>("played");

    QTest::newRow("a decoder that states too short a length") << "shortlength"
                                                              << "stereo-tone.flac" << 1 << 2;
    // A second of noise, then a plain tone: the head's bit rate is far above
    // the file's.
    QTest::newRow("MP3 without a header through FFmpeg") << "libav"
                                                         << "headerless.mp3" << -1 << -1;
    QTest::newRow("a length that holds is kept") << "native"
                                                 << "stereo-tone.flac" << 2 << 2;
    // A 30 KB FLAC whose header states 2^32 or 2^36 - 1 samples: no length
    // until the track has played to its end, and then what played.
    QTest::newRow("FLAC stating 2^32 samples") << "libav"
                                               << "2^32 samples.flac" << 0 << 1;
    QTest::newRow("FLAC stating 2^36 - 1 samples") << "libav"
                                                   << "2^36 - 1 samples.flac" << 0 << 1;
}

void TestMorvaneBackendLength::lengthBecomesWhatPlayedWhenMorePlaysThanStated()
{
    QFETCH(QString, decoder);
    QFETCH(QString, file);
    QFETCH(int, stated);
    QFETCH(int, played);

    QString path = playbackFixture(file);
    if (file == QLatin1String("headerless.mp3")) {
        const QString noise = folder_->filePath("noise.wav");
        const QString tone = folder_->filePath("tone.wav");
        const QString joined = folder_->filePath("joined.wav");
        path = folder_->filePath(file);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   { "-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth",
                                     "1", "whitenoise", "vol", "0.5" }),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   { "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "4",
                                     "sine", "440", "vol", "0.3" }),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"), { noise, tone, joined }), 0);
        // -t: no LAME/Xing header, so nothing tells the length.
        QCOMPARE(
                QProcess::execute(QStringLiteral("lame"), { "--quiet", "-V2", "-t", joined, path }),
                0);
        DecoderFactory factory;
        OpenedDecoder opened;
        openDecoder(opened, factory.create(decoder), path);
        QVERIFY(opened.opened);
        const qint64 statedMs = opened.decoder->length();
        stated = int(statedMs / 1000);
        const qint64 playedMs = decodeAll(opened.decoder.get()).bytes.size() / 4 * 1000 / 44100;
        // FFmpeg 5.1 states 3.9 s of the 5.0 s that play; a length stated
        // right, or less than a second too long, is kept.
        played = playedMs > statedMs || statedMs - playedMs > 1000 ? int(playedMs / 1000) : stated;
    } else if (file.endsWith(QLatin1String(" samples.flac"))) {
        const qint64 samples = file.startsWith(QLatin1String("2^32")) ? 1LL << 32 : (1LL << 36) - 1;
        path = flacStatingSamples(folder_->path(), samples);
        QVERIFY(!path.isEmpty());
        QTest::ignoreMessage(QtWarningMsg, implausibleLengthLog(path, samples / 44100, 0));
        QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(path)));
    }

    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ decoder });
    SharedMediaPointer item = media(1, path);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QList<QPair<int, int>> reports; // seconds told, the media's length then
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&reports, &item](int seconds) {
                reports.append({ seconds, item->length() });
            });
    backend->setMinimalUpdateInterval(100);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(item->length(), stated);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    backend->stop();

    QCOMPARE(item->length(), played);
    Media reloaded(database_->database());
    QVERIFY(reloaded.loadIfExists(1));
    QCOMPARE(reloaded.length(), played);
    QVERIFY(!reports.isEmpty());
    // An unknown length (0) bounds nothing.
    for (const auto &[seconds, length] : std::as_const(reports))
        QVERIFY2(length == 0 || seconds <= length,
                 qPrintable(QStringLiteral("%1 s told of %2 s").arg(seconds).arg(length)));
    // Played past what was stated, the time stood at the stated length
    // until the track's end told what played (from then on it goes on with
    // what is heard, up to the new length).
    if (stated > 0 && played > stated) {
        int lastWhileStated = -1;
        for (const auto &[seconds, length] : std::as_const(reports)) {
            if (length == stated)
                lastWhileStated = seconds;
        }
        QCOMPARE(lastWhileStated, stated);
    }
}

// A decoder that states a longer length than it plays: FFmpeg takes the
// length of an MP3 without a header from the bit rate of its head, and of
// raw ADTS AAC from its first frames; a FLAC file cut short keeps the length
// of its STREAMINFO. When such a track ends by itself, played from its start,
// and what played falls more than a second short of the stated length, its
// length becomes what played, written back to its media. A stop or another
// media played says nothing of the length, and neither does an end after a
// seek: the decoder counts its position from where the seek landed, which in
// such a file it can only guess. Within a second the stated length stands.
void TestMorvaneBackendLength::lengthOfATrackThatEndsBeforeItsStatedLength_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("ending"); // "end", "stop", "another media", "seek, then end"
    QTest::addColumn<bool>("becomesWhatPlayed");

    // Two seconds of silence at 32 kbit/s, then three of a tone at 256
    // kbit/s: about 26 s stated, 5 s played.
    QTest::newRow("MP3 without a header, ends by itself") << "mp3"
                                                          << "end" << true;
    QTest::newRow("MP3 without a header, stopped") << "mp3"
                                                   << "stop" << false;
    QTest::newRow("MP3 without a header, another media") << "mp3"
                                                         << "another media" << false;
    QTest::newRow("MP3 without a header, sought, then ends by itself") << "mp3"
                                                                       << "seek, then end" << false;
    // A 4 s FLAC file cut after 55 % of its bytes: 4 s stated, 2.2 s played.
    QTest::newRow("FLAC cut short, ends by itself") << "flac"
                                                    << "end" << true;
    QTest::newRow("FLAC cut short, stopped") << "flac"
                                             << "stop" << false;
    QTest::newRow("FLAC cut short, another media") << "flac"
                                                   << "another media" << false;
    // A second of silence, then 6.9 of noise as raw ADTS: FFmpeg takes the
    // bit rate of the first seconds and states some 200 ms more than the
    // 7.94 s that play, across a whole second.
    QTest::newRow("raw ADTS AAC a little long, ends by itself") << "aac"
                                                                << "end" << false;
    // 1.2 s of FLAC whose STREAMINFO states 0.9 s or 1.5 s more: a second
    // either side.
    QTest::newRow("FLAC stating 0.9 s more, ends by itself") << "flac +0.9 s"
                                                             << "end" << false;
    QTest::newRow("FLAC stating 1.5 s more, ends by itself") << "flac +1.5 s"
                                                             << "end" << true;
}

void TestMorvaneBackendLength::lengthOfATrackThatEndsBeforeItsStatedLength()
{
    QFETCH(QString, file);
    QFETCH(QString, ending);
    QFETCH(bool, becomesWhatPlayed);

    const auto run = [](const QString &program, const QStringList &arguments) {
        return QProcess::execute(program, arguments) == 0;
    };
    QString path = folder_->filePath(QStringLiteral("track.") + file);
    if (file.startsWith(QLatin1String("flac +"))) {
        const qint64 more = file == QLatin1String("flac +0.9 s") ? 39690 : 66150;
        path = flacStatingSamples(folder_->path(), 52920 + more);
        QVERIFY(!path.isEmpty());
    } else if (file == QLatin1String("mp3")) {
        const QString head = folder_->filePath("head.wav");
        const QString body = folder_->filePath("body.wav");
        const QString headMp3 = folder_->filePath("head.mp3");
        const QString bodyMp3 = folder_->filePath("body.mp3");
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", head, "trim", "0", "2" }));
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", body, "synth", "3", "sine",
                      "660", "vol", "0.3" }));
        // -t: no LAME/Xing header, so nothing tells the length.
        QVERIFY(run("lame", { "--quiet", "-b", "32", "-t", head, headMp3 }));
        QVERIFY(run("lame", { "--quiet", "-b", "256", "-t", body, bodyMp3 }));
        QVERIFY(VelloraTest::writeFile(
                path, VelloraTest::readFile(headMp3) + VelloraTest::readFile(bodyMp3)));
    } else if (file == QLatin1String("flac")) {
        const QString whole = folder_->filePath("whole.flac");
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", whole, "synth", "4", "sine",
                      "440", "vol", "0.5" }));
        const QByteArray bytes = VelloraTest::readFile(whole);
        QVERIFY(VelloraTest::writeFile(path, bytes.left(bytes.size() * 55 / 100)));
    } else {
        const QString head = folder_->filePath("head.wav");
        const QString body = folder_->filePath("body.wav");
        const QString noise = folder_->filePath("noise.wav");
        // -R: the same noise and dither every time, so the same length is
        // stated every time.
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", head, "trim", "0", "1" }));
        QVERIFY(run("sox",
                    { "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", body, "synth", "6.9",
                      "whitenoise", "vol", "0.3" }));
        QVERIFY(run("sox", { "-R", head, body, noise }));
        QVERIFY(run("ffmpeg",
                    { "-v", "error", "-y", "-i", noise, "-c:a", "aac", "-b:a", "128k", "-f", "adts",
                      path }));
    }

    // What the decoder the backend tries first states, and what it plays.
    qint64 statedMs = -1;
    qint64 playedMs = -1;
    {
        DecoderFactory factory;
        OpenedDecoder opened;
        openDecoder(opened, factory.create("libav"), path);
        QVERIFY(opened.opened);
        statedMs = opened.decoder->length();
        playedMs = decodeAll(opened.decoder.get()).bytes.size() / 4 * 1000 / 44100;
    }
    qInfo("%s states %lld ms and plays %lld ms", qPrintable(file), static_cast<long long>(statedMs),
          static_cast<long long>(playedMs));
    // What each row is made for: far short of its stated length, or less
    // than a second short, but across a whole second, so that the length
    // kept and the length played differ.
    if (file == QLatin1String("aac") || file == QLatin1String("flac +0.9 s"))
        QVERIFY(statedMs - playedMs < 1000 && statedMs / 1000 > playedMs / 1000);
    else
        QVERIFY(statedMs - playedMs > 1200);
    const int stated = int(statedMs / 1000);
    const int played = int(playedMs / 1000);

    const PulseTest::StreamsOnSink lone(PulseTest::loneSinkName);
    auto backend = newBackend();
    auto *gapless = backend->findChild<GaplessSource *>();
    SharedMediaPointer item = media(1, path);
    QSignalSpy ended(backend.get(), &AbstractPlaybackBackend::endOfMedia);
    QCOMPARE(playAndWait(backend.get(), item), AbstractPlaybackBackend::PlayResultOk);
    QCOMPARE(item->length(), stated);
    if (ending == QLatin1String("end")) {
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    } else if (ending == QLatin1String("seek, then end")) {
        backend->seekAbsoluteSeconds(1);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    } else {
        // Half a second into a track of two or more: its end is not read yet.
        QTRY_VERIFY_WITH_TIMEOUT(gapless->position() >= 500, 10000);
        if (ending == QLatin1String("another media"))
            QCOMPARE(playAndWait(backend.get(), media(2, playbackFixture("stereo-tone.flac"))),
                     AbstractPlaybackBackend::PlayResultOk);
        backend->stop();
        // An end posted before the stop would arrive with the events now due.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ended.count(), 0);
    }
    backend->stop();

    const int expected = becomesWhatPlayed ? played : stated;
    QCOMPARE(item->length(), expected);
    Media reloaded(database_->database());
    QVERIFY(reloaded.loadIfExists(1));
    QCOMPARE(reloaded.length(), expected);
}

VELLORA_TEST_MAIN(TestMorvaneBackendLength)
#include "tst_morvanebackendlength.moc"
#include "moc_morvanebackendtestfixture.cpp"
