// The PulseAudio output's stream state, driven by the events the server
// reports, without a server.
#include "output/pulsestreamstate.h"
#include "testsupport.h"

#include <QObject>
#include <QStringList>
#include <QTest>

// The test is table driven: each row's steps are replayed on a fresh PulseStreamState. The reports
// are compared first and the state it ends in second.
class TestPulseStreamState : public QObject
{
    Q_OBJECT

private slots:
    void eventsLeadTo_data();
    void eventsLeadTo();
};

namespace {

// Names each state as the table's state column spells it, so that a failed comparison prints a
// word. A value outside the enum gives an empty string.
QString stateName(PulseStreamState::State state)
{
    switch (state) {
    case PulseStreamState::State::Closed:
        return QStringLiteral("closed");
    case PulseStreamState::State::Fresh:
        return QStringLiteral("fresh");
    case PulseStreamState::State::Playing:
        return QStringLiteral("playing");
    case PulseStreamState::State::Dry:
        return QStringLiteral("dry");
    case PulseStreamState::State::Ending:
        return QStringLiteral("ending");
    case PulseStreamState::State::Ended:
        return QStringLiteral("ended");
    }
    return QString();
}

// What a run-out reported, as the log below spells it; empty for none.
QString reported(const PulseStreamState::RunOut &runOut)
{
    switch (runOut.kind) {
    case PulseStreamState::RunOut::None:
        return QString();
    case PulseStreamState::RunOut::Unknown:
        return QStringLiteral("lost somewhere");
    // `bytes` is how far into the silence the run-out came. With the audio ending after 300 bytes
    // and a run-out at 400, this gives 100.
    case PulseStreamState::RunOut::InSilence:
        return QStringLiteral("in silence %1").arg(runOut.bytes);
    // `bytes` is the read index at which the audio ran out, for example 400 in "lost after 400".
    case PulseStreamState::RunOut::AfterByte:
        return QStringLiteral("lost after %1").arg(runOut.bytes);
    }
    return QString();
}

// Runs the steps, separated by semicolons, on a stream that has just opened:
// "write <bytes> <write index after>", "dry <read index> <write index>",
// "end <write index>", "flush", "close", "audio <bytes>" (the audio ends after
// that much of what is given next). Returns what was reported, in order: the
// run-outs that lost audio, and "end" for a run-out at the announced end.
QStringList run(PulseStreamState &stream, const QString &steps)
{
    QStringList log;
    // Reports of kind None are dropped, so a run-out that lost nothing leaves no line.
    const auto note = [&log](const PulseStreamState::RunOut &runOut) {
        if (!reported(runOut).isEmpty())
            log.append(reported(runOut));
    };
    // Every run starts from opened(), so the rows never list it as a step.
    stream.opened();
    for (const QString &step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A missing word reads as 0, because value() gives an empty string and toLongLong turns
        // that into 0. A -1 for an index that is not known is passed on as it is.
        const auto number = [&words](int i) { return words.value(i).toLongLong(); };
        const QString &what = words.first();
        if (what == QLatin1String("write")) {
            note(stream.written(number(1), number(2)));
        } else if (what == QLatin1String("dry")) {
            PulseStreamState::RunOut runOut;
            // "end" is logged before whatever runOut holds, and runOut is noted even when ranDry
            // returns true.
            if (stream.ranDry(number(1), number(2), &runOut))
                log.append(QStringLiteral("end"));
            note(runOut);
        } else if (what == QLatin1String("end")) {
            note(stream.endAnnounced(number(1)));
        } else if (what == QLatin1String("flush")) {
            stream.flushed();
        } else if (what == QLatin1String("close")) {
            stream.closed();
        } else if (what == QLatin1String("audio")) {
            stream.setAudioEndsAfter(number(1));
        } else {
            // An unknown step aborts the whole test program rather than failing one row.
            qFatal("Unknown step: %s", qPrintable(step));
        }
    }
    return log;
}

} // namespace

void TestPulseStreamState::eventsLeadTo_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("opened") << ""
                            << "fresh" << QStringList();
    // A run-out with nothing written is no loss: the stream stays fresh and reports nothing.
    QTest::newRow("ran dry before any audio") << "dry 0 0"
                                              << "fresh" << QStringList();
    QTest::newRow("playing") << "write 400 400"
                             << "playing" << QStringList();
    QTest::newRow("played to the announced end") << "write 400 400; end 400; dry 400 400"
                                                 << "ended" << QStringList{ "end" };
    // The loss is reported when more audio comes, not when the stream ran dry. It is reported at
    // the read index where the audio stopped.
    QTest::newRow("ran dry, then more audio") << "write 400 400; dry 400 400; write 200 600"
                                              << "playing" << QStringList{ "lost after 400" };
    // A late report still counts: read index 400 lies before write index 600, so the audio after
    // 400 was lost.
    QTest::newRow("ran dry, told after more audio came")
            << "write 400 400; write 200 600; dry 400 600"
            << "playing" << QStringList{ "lost after 400" };
    // A run-out exactly where the end is announced afterwards is no loss. It leaves the stream
    // ending, not ended.
    QTest::newRow("ran dry at the end, then the end was announced")
            << "write 400 400; dry 400 400; end 400"
            << "ending" << QStringList();
    QTest::newRow("ran dry, more audio, then its end")
            << "write 400 400; dry 400 400; write 200 600; end 600; dry 600 600"
            << "ended" << QStringList{ "lost after 400", "end" };
    // The late run-out at 400 is taken as the announced end even though more had been written. The
    // stream then plays on with the new 200 bytes.
    QTest::newRow("more audio after the end had played")
            << "write 400 400; end 400; write 200 600; dry 400 600"
            << "playing" << QStringList{ "end" };
    // The run-out at 600 is past the old end, so it is no end and, with nothing written after it,
    // no loss yet. The stream is only dry.
    QTest::newRow("more audio after the end, then running out of it")
            << "write 400 400; end 400; write 200 600; dry 600 600"
            << "dry" << QStringList();
    // Late news of a run-out at 200, before the end at 400, is still a loss, and the stream keeps
    // ending.
    QTest::newRow("ran dry before the end, told after it was announced")
            << "write 200 200; write 200 400; end 400; dry 200 400"
            << "ending" << QStringList{ "lost after 200" };
    // The flush forgets the run-out at 400, so the next write reports no loss.
    QTest::newRow("flushed: what ran dry before is forgotten")
            << "write 400 400; dry 400 400; flush; write 200 800"
            << "playing" << QStringList();
    QTest::newRow("flushed: the end announced before is forgotten")
            << "write 400 400; end 400; flush; write 200 800; dry 800 800"
            << "dry" << QStringList();
    // After the flush the write index is 400 again, yet a run-out there is not taken as the old
    // end.
    QTest::newRow("flushed: a run-out where the old end was is no end")
            << "write 400 400; end 400; flush; write 100 400; dry 400 400"
            << "dry" << QStringList();
    // The run-out at 600 is told late, after a flush. It reports nothing, and the stream keeps
    // playing the new audio.
    QTest::newRow("flushed, then told late of a run-out before the new audio")
            << "write 400 400; flush; write 200 800; dry 600 800"
            << "playing" << QStringList();
    // The audio ends 300 bytes into the 400 written, so the run-out at 400 comes 100 bytes into
    // the silence.
    QTest::newRow("ran dry in the silence after the audio")
            << "audio 300; write 400 400; dry 400 400; write 100 500"
            << "playing" << QStringList{ "in silence 100" };
    // Here the run-out at 200 is still inside the 300 bytes of audio, so it counts as lost audio.
    QTest::newRow("ran dry in the audio before the silence")
            << "audio 300; write 200 200; dry 200 200; write 200 400"
            << "playing" << QStringList{ "lost after 200" };
    // With every index unknown (-1), a loss is still reported, only without a place.
    QTest::newRow("no indexes known") << "write 400 -1; dry -1 -1; write 100 -1"
                                      << "playing" << QStringList{ "lost somewhere" };
    QTest::newRow("no indexes known, at the end") << "write 400 -1; end -1; dry -1 -1"
                                                  << "ended" << QStringList{ "end" };
    // Once closed, later writes change nothing and report nothing.
    QTest::newRow("closed") << "write 400 400; close; write 100 500"
                            << "closed" << QStringList();
}

void TestPulseStreamState::eventsLeadTo()
{
    QFETCH(QString, steps);
    QFETCH(QString, state);
    QFETCH(QStringList, log);

    PulseStreamState stream;
    QCOMPARE(run(stream, steps), log);
    QCOMPARE(stateName(stream.state()), state);
}

VELLORA_TEST_MAIN(TestPulseStreamState)
#include "tst_pulsestreamstate.moc"
