#pragma once

// The seeks that land where they were asked in what the listener hears, in
// each format the decoder plug-ins play: one test, whose rows the programs
// that include this take by format and decoder, so that each of them plays
// for a minute or so and they run side by side. Each program includes it
// once, after the fixture's header, so it holds definitions as well.

#include "morvanebackendtestfixture.h"

#include <cmath>

// Seeks of every kind, in every format the decoder plug-ins play, land where
// they were asked in what the listener hears: an absolute seek on its
// target frame, a percentage on that part of the file's length, a relative
// seek that far from the last frame heard before it. That is not where the
// decoder has read to, which is ahead by all the sink holds (a tenth of a
// second after a seek, on a sink the player has alone). The play time goes
// on from the last landing. The file is 40 s of a sweep on the left and
// one-second tone steps on the right: every stretch of it is found in one
// place only, and it is plain enough that lossy encoders take a fraction of
// the bit rate they state.
class SeekLandingTestFixture : public MorvaneBackendTestFixture
{
protected:
    // The formats whose rows a program takes: those both decoder plug-ins
    // read, or those only FFmpeg reads.
    enum class Formats { BothDecodersRead, OnlyFFmpegReads };

    // The columns of seeksLandWhereAsked, and a row for each of `formats`
    // played by `decoder`.
    static void addRows(const QString &decoder, Formats formats);
    // The test, on the current row.
    void seeksLandWhereAsked();
};

void SeekLandingTestFixture::addRows(const QString &decoder, Formats formats)
{
    QTest::addColumn<QString>("suffix");
    // The program that makes the file, then its arguments; empty: the WAV.
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("decoder");
    // How far a sample heard after a seek may lie from the decode from the
    // start: 0 where the decoder gives the very samples again.
    QTest::addColumn<int>("tolerance");

    const QString in = QStringLiteral("%in");
    const QString out = QStringLiteral("%out");
    const QStringList wav;
    const QStringList flac{ "flac", "-s", "-f", "-o", out, in };
    const QStringList oggFlac{ "flac", "-s", "-f", "--ogg", "-o", out, in };
    const QStringList mp3{ "lame", "--quiet", "-V2", in, out };
    const QStringList vorbis{ "oggenc", "-Q", "-q5", in, "-o", out };
    const QStringList opus{ "opusenc", "--quiet", in, out };
    // Without perceptual noise substitution, whose noise differs after a
    // seek from the decode from the start.
    const QStringList aac{ "ffmpeg", "-v",   "error", "-y",       "-i", in, "-c:a",
                           "aac",    "-b:a", "128k",  "-aac_pns", "0",  out };
    const QStringList wavpack{ "wavpack", "-q", "-y", in, "-o", out };
    const QStringList aiff{ "sox", in, out };
    const QStringList musepack{ "mpcenc", "--silent", in, out };
    const auto row = [&decoder](const char *name) -> QTestData & {
        return QTest::addRow("%s, %s", name, qPrintable(decoder));
    };
    if (formats == Formats::BothDecodersRead) {
        row("wav") << "wav" << wav << decoder << 0;
        row("flac") << "flac" << flac << decoder << 0;
        row("mp3") << "mp3" << mp3 << decoder << 0;
        row("ogg vorbis") << "ogg" << vorbis << decoder << 0;
        row("opus") << "opus" << opus << decoder << 0;
        return;
    }
    row("ogg flac") << "oga" << oggFlac << decoder << 0;
    row("aac in m4a") << "m4a" << aac << decoder << 0;
    row("wavpack") << "wv" << wavpack << decoder << 0;
    row("aiff") << "aiff" << aiff << decoder << 0;
    row("musepack") << "mpc" << musepack << decoder << 0;
}

void SeekLandingTestFixture::seeksLandWhereAsked()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, encoder);
    QFETCH(QString, decoder);
    QFETCH(int, tolerance);
    const qsizetype rate = 44100;

    QList<qint16> source;
    source.reserve(40 * rate * 2);
    double sweep = 0;
    double steps = 0;
    for (qsizetype frame = 0; frame < 40 * rate; ++frame) {
        sweep += 2 * M_PI * (500.0 + 3500.0 * double(frame) / double(40 * rate)) / double(rate);
        steps += 2 * M_PI * double(300 + 30 * (frame / rate)) / double(rate);
        source << qint16(std::lround(std::sin(sweep) * 12000))
               << qint16(std::lround(std::sin(steps) * 12000));
    }
    const QString wav = folder_->filePath("seeks.wav");
    QVERIFY(VelloraTest::writeFile(wav, waveFile(int(rate), 2, source)));
    QString path = wav;
    if (!encoder.isEmpty()) {
        path = folder_->filePath("seeks." + suffix);
        QStringList arguments = encoder.mid(1);
        arguments.replaceInStrings(QStringLiteral("%in"), wav);
        arguments.replaceInStrings(QStringLiteral("%out"), path);
        QCOMPARE(QProcess::execute(encoder.first(), arguments), 0);
    }
    const QList<qint16> expected = decodedSamples(path, decoder);
    QVERIFY(expected.size() >= 39 * rate * 2);

    // Alone on a sink whose monitor records exactly what was played. After
    // a seek's flush the sink may mix silence for the empty stream before
    // the audio from the target comes; a sink that rewinds then takes that
    // silence back and mixes the audio in sooner, so a listener hears it
    // from its first frame. But such a sink hands the first block of each
    // mix on to its monitor at once: the recording would keep the silence
    // and miss as much of the head of the audio after the seek.
    const PulseTest::StreamsOnSinkWithoutRewinds exactSink;
    QVERIFY(exactSink.isReady());
    MonitorRecording recording(folder_->filePath("landed.wav"),
                               PulseTest::SinkWithoutRewinds::name);
    QVERIFY(recording.start());
    auto backend = newBackend();
    backend->setPreferredDecoderOrder({ decoder });
    auto *worker = qobject_cast<EndpointWorker *>(
            backend->queryInterface(QStringLiteral("DEBUG_EndpointWorker")));
    QVERIFY(worker);
    const auto count = [worker] { return streamCountFrom(worker); };
    const auto playOn = [&](qint64 us) { return waitUntilHeard(worker, count().heardUs + us); };
    int lastTime = -1;
    connect(backend.get(), &AbstractPlaybackBackend::currentPlayTime, this,
            [&lastTime](int seconds) { lastTime = seconds; });
    // What the sink held when each relative seek came, for the log.
    QList<qint64> queuedMs;
    const auto queued = [&] {
        const StreamCount now = count();
        queuedMs << (now.writtenUs - now.heardUs) / 1000;
    };

    QCOMPARE(playAndWait(backend.get(), media(1, path)), AbstractPlaybackBackend::PlayResultOk);
    QVERIFY(waitUntilHeard(worker, 1000000));
    // To the millisecond, as MPRIS2's SetPosition asks.
    backend->seekAbsoluteMilliseconds(20500);
    QVERIFY(playOn(1000000));
    queued();
    backend->seekRelativeSeconds(-10);
    QVERIFY(playOn(1000000));
    queued();
    backend->seekRelativeSeconds(5);
    QVERIFY(playOn(1000000));
    backend->seekAbsolutePercentage(75);
    QVERIFY(playOn(2500000));
    const int timeAfterwards = lastTime;
    QVERIFY(recording.waitForMore(qint64(2) * 176400));
    QVERIFY(recording.stop());
    backend->stop();

    const QList<qint16> recorded = wavSamples(folder_->filePath("landed.wav"));
    QString error;
    const QList<Segment> segments =
            withoutSmallSteps(segmentsOf(recorded, expected, &error, tolerance), rate);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList heard;
    for (const Segment &segment : segments) {
        heard << QStringLiteral("%1-%2 s")
                         .arg(double(segment.first) / rate, 0, 'f', 3)
                         .arg(double(segment.last + 1) / rate, 0, 'f', 3);
    }
    const QString heardText = heard.join(QStringLiteral(", "));
    QVERIFY2(segments.size() == 5, qPrintable(heardText));
    // Where each stretch should start, in frames of the file: the file's
    // first sound (a Musepack decoder starts with a few frames of zeros),
    // then each seek's target, a relative one counted from the last frame
    // heard before it.
    const QList<qsizetype> targets{ firstSound(expected) / 2, 20 * rate + rate / 2,
                                    segments.at(1).last + 1 - 10 * rate,
                                    segments.at(2).last + 1 + 5 * rate, 30 * rate };
    QStringList landings;
    for (qsizetype i = 1; i < targets.size(); ++i) {
        landings << QStringLiteral("%1 s at %2 s")
                            .arg(double(targets.at(i)) / rate, 0, 'f', 3)
                            .arg(double(segments.at(i).first) / rate, 0, 'f', 3);
    }
    qInfo("Sought to %s; the sink held %lld and %lld ms at the relative seeks; heard %s; "
          "play time %d s",
          qPrintable(landings.join(QStringLiteral(", "))),
          static_cast<long long>(queuedMs.value(0)), static_cast<long long>(queuedMs.value(1)),
          qPrintable(heardText), timeAfterwards);
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // An absolute time on the very frame; a percentage of the length the
        // decoder states, which may differ from the file's by a block.
        const qsizetype off = segments.at(i).first - targets.at(i);
        const qsizetype tolerated = i == 2 || i == 3 ? relativeLandingFrames
                : i == 4                             ? rate / 10
                                                     : 0;
        QVERIFY2(qAbs(off) <= tolerated,
                 qPrintable(QStringLiteral("a seek landed at %1 s, not %2 s (heard: %3)")
                                    .arg(double(segments.at(i).first) / rate, 0, 'f', 3)
                                    .arg(double(targets.at(i)) / rate, 0, 'f', 3)
                                    .arg(heardText)));
    }
    // The play time went on from the last landing as it was heard.
    const int lastLanding = int(segments.at(4).first / rate);
    QVERIFY2(timeAfterwards >= lastLanding + 1 && timeAfterwards <= lastLanding + 3,
             qPrintable(QStringLiteral("%1 s after a seek to %2 s")
                                .arg(timeAfterwards)
                                .arg(lastLanding)));
}
