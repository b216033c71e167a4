// The stepped tone: how it is made and encoded, and how a recording of it is
// read back into stretches of one step and passages through the file.

#include "steppedtone.h"

#include "recordedtracktestsupport.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace VelloraTest {
namespace SteppedTone {

// Step n sounds at 300 + 30n Hz, so steps are 30 Hz apart: second 0 is 300 Hz and second 5 is 450
// Hz. stepOfWindow inverts this, and writeWave picks the step by whole second.
int frequency(int second)
{
    return 300 + 30 * second;
}

// The name goes into the title tag through title(), and the suffix alone chooses the encoder and
// its arguments in encode().
const Format formats[10] = {
    { "WAV", "wav" },      { "FLAC", "flac" }, { "MP3", "mp3" },      { "Vorbis", "ogg" },
    { "Opus", "opus" },    { "AAC", "m4a" },   { "Ogg FLAC", "oga" }, { "WavPack", "wv" },
    { "Musepack", "mpc" }, { "WMA", "wma" },
};

QString title(const Format &format)
{
    return QStringLiteral("Steps in ") + QLatin1String(format.name);
}

// Writes a canonical 44-byte PCM header: 16-bit stereo at rate, byte rate rate * 4 and block align
// 4. The same sample goes into both channels at amplitude 16384.
bool writeWave(const QString &path)
{
    const qint64 frames = qint64(rate) * seconds;
    QByteArray wave(44 + frames * 4, Qt::Uninitialized);
    auto *bytes = reinterpret_cast<uchar *>(wave.data());
    memcpy(bytes, "RIFF", 4);
    qToLittleEndian<quint32>(quint32(wave.size() - 8), bytes + 4);
    memcpy(bytes + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, bytes + 16);
    qToLittleEndian<quint16>(1, bytes + 20);
    qToLittleEndian<quint16>(2, bytes + 22);
    qToLittleEndian<quint32>(rate, bytes + 24);
    qToLittleEndian<quint32>(rate * 4, bytes + 28);
    qToLittleEndian<quint16>(4, bytes + 32);
    qToLittleEndian<quint16>(16, bytes + 34);
    memcpy(bytes + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(frames * 4), bytes + 40);
    double phase = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const qint16 sample = qint16(std::lround(16384.0 * std::sin(phase)));
        qToLittleEndian(sample, bytes + 44 + i * 4);
        qToLittleEndian(sample, bytes + 46 + i * 4);
        // The phase is carried across the change of step and kept within one turn by fmod, so the
        // tone goes on without a jump at each whole second.
        phase = std::fmod(phase + 2 * M_PI * frequency(int(i / rate)) / rate, 2 * M_PI);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wave) == wave.size();
}

// Returns the path folder/steps.<suffix>, or an empty string when the suffix has no encoder, the
// program does not exit with 0, or the output file is missing.
QString encode(const QString &wave, const Format &format, const QString &folder)
{
    const QString suffix = QLatin1String(format.suffix);
    const QString name = title(format);
    const QString out = folder + QStringLiteral("/steps.") + suffix;
    const QString titleTag = QStringLiteral("title=") + name;
    QString program;
    QStringList arguments;
    if (suffix == QLatin1String("wav")) {
        // ffmpeg keeps the samples and writes the title in an INFO list.
        program = QStringLiteral("ffmpeg");
        arguments = { QStringLiteral("-v"),
                      QStringLiteral("error"),
                      QStringLiteral("-y"),
                      QStringLiteral("-i"),
                      wave,
                      QStringLiteral("-c:a"),
                      QStringLiteral("pcm_s16le"),
                      QStringLiteral("-metadata"),
                      titleTag,
                      out };
    } else if (suffix == QLatin1String("flac") || suffix == QLatin1String("oga")) {
        program = QStringLiteral("flac");
        arguments = { QStringLiteral("-s"), QStringLiteral("--no-padding"), QStringLiteral("-T"),
                      QStringLiteral("TITLE=") + name };
        if (suffix == QLatin1String("oga"))
            arguments << QStringLiteral("--ogg") << QStringLiteral("--serial-number=1004");
        arguments << QStringLiteral("-o") << out << wave;
    } else if (suffix == QLatin1String("mp3")) {
        program = QStringLiteral("lame");
        arguments = { QStringLiteral("--quiet"),
                      QStringLiteral("-V2"),
                      QStringLiteral("--tt"),
                      name,
                      wave,
                      out };
    } else if (suffix == QLatin1String("ogg")) {
        program = QStringLiteral("oggenc");
        arguments = { QStringLiteral("-Q"),
                      QStringLiteral("--serial"),
                      QStringLiteral("17"),
                      QStringLiteral("-q"),
                      QStringLiteral("5"),
                      QStringLiteral("-t"),
                      name,
                      QStringLiteral("-o"),
                      out,
                      wave };
    } else if (suffix == QLatin1String("opus")) {
        program = QStringLiteral("opusenc");
        arguments = { QStringLiteral("--quiet"),
                      QStringLiteral("--serial"),
                      QStringLiteral("17"),
                      QStringLiteral("--bitrate"),
                      QStringLiteral("96"),
                      QStringLiteral("--title"),
                      name,
                      wave,
                      out };
    } else if (suffix == QLatin1String("m4a") || suffix == QLatin1String("wma")) {
        program = QStringLiteral("ffmpeg");
        arguments = { QStringLiteral("-v"),
                      QStringLiteral("error"),
                      QStringLiteral("-y"),
                      QStringLiteral("-i"),
                      wave,
                      QStringLiteral("-c:a"),
                      suffix == QLatin1String("m4a") ? QStringLiteral("aac")
                                                     : QStringLiteral("wmav2"),
                      QStringLiteral("-b:a"),
                      QStringLiteral("128k"),
                      QStringLiteral("-metadata"),
                      titleTag,
                      out };
    } else if (suffix == QLatin1String("wv")) {
        program = QStringLiteral("wavpack");
        arguments = { QStringLiteral("-q"),
                      QStringLiteral("-y"),
                      QStringLiteral("-w"),
                      QStringLiteral("Title=") + name,
                      wave,
                      QStringLiteral("-o"),
                      out };
    } else if (suffix == QLatin1String("mpc")) {
        program = QStringLiteral("mpcenc");
        arguments = { QStringLiteral("--silent"),
                      QStringLiteral("--quality"),
                      QStringLiteral("5"),
                      QStringLiteral("--tag"),
                      QStringLiteral("Title=") + name,
                      wave,
                      out };
    } else {
        qWarning("No encoder for %s", format.suffix);
        return QString();
    }
    const ProcessResult made = runProgram(program, arguments, {}, 120000);
    if (!made.exitedWith(0) || !QFileInfo::exists(out)) {
        qWarning("%s could not make %s: %s", qPrintable(program), qPrintable(out),
                 made.standardError.constData());
        return QString();
    }
    return out;
}

namespace {

// Windows of 20 ms, every 10 ms: short enough to place a change of step
// within a few milliseconds, long enough to tell steps 30 Hz apart.
constexpr int windowFrames = 882;
// Half a window, so windows overlap by half and each frame is seen by two of them.
constexpr int hopFrames = 441;
// Both markers are negative, so they never collide with a step index, which starts at 0; describe
// and passages test for a negative step.
constexpr int silent = -1;
constexpr int mixed = -2;

// The share of a window's energy in a sine of that frequency: about 1 for
// that sine alone.
double shareAt(const qint16 *left, double frequency, double energy)
{
    // A Goertzel filter over the left channel only, taking every second interleaved sample. For a
    // pure sine of amplitude A, power is about (N·A/2)² and energy is N·A²/2, so 2 * power / (N *
    // energy) comes to about 1.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0;
    double s2 = 0;
    for (int i = 0; i < windowFrames; ++i) {
        const double s0 = left[i * 2] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * power / (double(windowFrames) * energy);
}

// Returns the step heard in one window, silent, or mixed when no step near the pitch takes more
// than 0.6 of the energy, as around a change of step.
int stepOfWindow(const qint16 *samples)
{
    double energy = 0;
    int crossings = 0;
    for (int i = 0; i < windowFrames; ++i) {
        const double value = samples[i * 2];
        energy += value * value;
        if (i > 0 && (samples[i * 2 - 2] < 0) != (value < 0))
            ++crossings;
    }
    // Below a tenth of the steps' level: nothing sounds.
    if (energy < windowFrames * (1600.0 * 1600.0 / 2))
        return silent;
    // The pitch by its zero crossings, then the nearest steps by their share.
    const double estimate = crossings * double(rate) / (2.0 * windowFrames);
    // A sine of f Hz crosses zero 2f times a second. At 450 Hz, a 20 ms window has about 18
    // crossings, so 18 * 44100 / 1764 = 450, and the guess is (450 - 300) / 30 = 5. Steps 3 to 7
    // are then tested, clamped to 0..seconds-1.
    const int guess = int(std::lround((estimate - frequency(0)) / 30.0));
    int best = mixed;
    double bestShare = 0.6;
    for (int second = qMax(0, guess - 2); second <= qMin(seconds - 1, guess + 2); ++second) {
        const double share = shareAt(samples, frequency(second), energy);
        if (share > bestShare) {
            bestShare = share;
            best = second;
        }
    }
    return best;
}

} // namespace

// The file is read as interleaved stereo, so frames are half the samples, and each run spans
// [start, end) in frames. Mixed windows are dropped, yet one dropped window still merges its
// neighbours: the last end is at + 882 and the next at is at + 2 * 441. Two dropped windows leave
// a gap and start a new run.
QList<Run> runsOfRecording(const QString &path)
{
    const QList<qint16> recorded = PulseTest::wavSamples(path);
    const qint16 *samples = recorded.constData();
    const qint64 frames = recorded.size() / 2;
    QList<Run> runs;
    for (qint64 at = 0; at + windowFrames <= frames; at += hopFrames) {
        const int step = stepOfWindow(samples + at * 2);
        if (step == mixed)
            continue;
        if (!runs.isEmpty() && runs.last().second == step && runs.last().end >= at)
            runs.last().end = at + windowFrames;
        else
            runs.append({ step, at, at + windowFrames });
    }
    return runs;
}

QString describe(const QList<Run> &runs)
{
    QStringList parts;
    for (const Run &run : runs) {
        // A negative step prints as "silence", and frame positions print as seconds with three
        // decimals.
        parts.append(QStringLiteral("%1 %2-%3")
                             .arg(run.second < 0 ? QStringLiteral("silence")
                                                 : QString::number(run.second))
                             .arg(double(run.start) / rate, 0, 'f', 3)
                             .arg(double(run.end) / rate, 0, 'f', 3));
    }
    return parts.join(QStringLiteral(", "));
}

namespace {

// The sounding stretches of a passage placed end to end, silence left out:
// the few mixed milliseconds between two steps are split between them, so
// that a change of step lies where one stretch ends and the next begins.
struct Sounded
{
    qint64 offset = 0; // sounding frames before the first change of step
    qint64 total = 0;
    qint64 firstChange = -1; // in sounding frames
    qint64 lastChange = -1;
    int secondAfterFirstChange = -1;
    int secondAfterLastChange = -1;
};

// Within three hops (1323 frames), each boundary between neighbours moves to the middle of the
// gap, so lengths add up without the dropped mixed windows. A change is recorded as the running
// total at the start of a run whose step differs from the one before.
Sounded sounded(const QList<Run> &runs)
{
    Sounded result;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        qint64 start = runs.at(i).start;
        qint64 end = runs.at(i).end;
        // Touching neighbours share the mixed frames between them.
        if (i > 0 && runs.at(i - 1).end + hopFrames * 3 >= start)
            start = (runs.at(i - 1).end + start) / 2;
        if (i + 1 < runs.size() && end + hopFrames * 3 >= runs.at(i + 1).start)
            end = (end + runs.at(i + 1).start) / 2;
        if (i > 0 && runs.at(i).second != runs.at(i - 1).second) {
            if (result.firstChange < 0) {
                result.firstChange = result.total;
                result.secondAfterFirstChange = runs.at(i).second;
            }
            result.lastChange = result.total;
            result.secondAfterLastChange = runs.at(i).second;
        }
        result.total += end - start;
    }
    return result;
}

} // namespace

qint64 Passage::startPosition() const
{
    const Sounded s = sounded(runs);
    if (s.firstChange < 0)
        return -1;
    // The first change happens in the file at secondAfterFirstChange * rate, so the passage starts
    // that many sounding frames earlier. A change into step 4 after 30000 frames gives 4 * 44100 -
    // 30000 = 146400 when rate is 44100.
    return qint64(s.secondAfterFirstChange) * rate - s.firstChange;
}

qint64 Passage::endPosition() const
{
    const Sounded s = sounded(runs);
    if (s.lastChange < 0)
        return -1;
    // Counts forward from the last change, which sits at secondAfterLastChange * rate in the file,
    // by the sounding frames heard after it.
    return qint64(s.secondAfterLastChange) * rate + (s.total - s.lastChange);
}

// Gives recording frames, not file positions. A close change lies at the midpoint of the gap, as
// in sounded(); past three hops, the new run's own start is used.
QList<qint64> Passage::changes() const
{
    QList<qint64> frames;
    for (qsizetype i = 1; i < runs.size(); ++i) {
        if (runs.at(i).second == runs.at(i - 1).second)
            continue;
        // After a silence the new step begins where it is heard.
        frames.append(runs.at(i - 1).end + hopFrames * 3 >= runs.at(i).start
                              ? (runs.at(i - 1).end + runs.at(i).start) / 2
                              : runs.at(i).start);
    }
    return frames;
}

qint64 Passage::positionAt(qint64 frame) const
{
    const QList<qint64> at = changes();
    if (at.isEmpty())
        return -1;
    qsizetype nearest = 0;
    for (qsizetype i = 1; i < at.size(); ++i) {
        if (qAbs(at.at(i) - frame) < qAbs(at.at(nearest) - frame))
            nearest = i;
    }
    // The nth change is taken as the entry into second firstSecond() + 1 + n, so the steps must
    // follow one another. With firstSecond() 2, changes at 10000 and 54100 and frame 60000, index
    // 1 is nearest, giving 4 * rate + 5900.
    return qint64(firstSecond() + 1 + nearest) * rate + (frame - at.at(nearest));
}

// A sounding run continues the last passage when its step equals that passage's lastSecond() or is
// one more. Silence between two runs of a passage adds to its silentFrames. Silence before a new
// passage, or after the last one, is dropped.
QList<Passage> passages(const QList<Run> &runs)
{
    QList<Passage> result;
    qint64 pendingSilence = 0;
    for (const Run &run : runs) {
        if (run.second < 0) {
            pendingSilence += run.frames();
            continue;
        }
        const bool goesOn = !result.isEmpty()
                && (run.second == result.last().lastSecond()
                    || run.second == result.last().lastSecond() + 1);
        if (goesOn) {
            result.last().runs.append(run);
            result.last().silentFrames += pendingSilence;
        } else {
            result.append(Passage{ { run }, 0 });
        }
        pendingSilence = 0;
    }
    return result;
}

// Sums the overlap of every silent run with [from, to); runs that lie outside add nothing through
// the qMax with 0.
qint64 silenceBetween(const QList<Run> &runs, qint64 from, qint64 to)
{
    qint64 frames = 0;
    for (const Run &run : runs) {
        if (run.second < 0)
            frames += qMax<qint64>(0, qMin(run.end, to) - qMax(run.start, from));
    }
    return frames;
}

// A report of s shown seconds taken between fromMs and toMs means between s and s + 1 seconds had
// passed. So the start is later than fromMs - s·1000 - 1000 and no later than toMs - s·1000. For 3
// s at 5000-5020 ms, that is after 1000 and by 2020. latestMs keeps the greatest lower bound and
// earliestMs the smallest upper bound. With no reports both stay at their sentinels.
StartFit fitStart(const QList<TimeReport> &reports)
{
    StartFit fit{ std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max() };
    for (const TimeReport &report : reports) {
        const qint64 heard = qint64(report.seconds) * 1000;
        // Start > from - s - 1 s; start <= to - s once something was heard.
        fit.latestMs = std::max(fit.latestMs, report.fromMs - heard - 1000);
        if (report.seconds > 0)
            fit.earliestMs = std::min(fit.earliestMs, report.toMs - heard);
    }
    return fit;
}

// Shown seconds per real second between the first and last reports above 0, taken at the midpoints
// of their windows. For 1 s at 1000-1010 ms and 11 s at 11000-11010 ms, 10 s over 10000 ms gives
// 1.0. It returns 0 with fewer than two such reports or no time between them.
double rateOf(const QList<TimeReport> &reports)
{
    const TimeReport *first = nullptr;
    const TimeReport *last = nullptr;
    for (const TimeReport &report : reports) {
        if (report.seconds <= 0)
            continue;
        if (!first)
            first = &report;
        last = &report;
    }
    if (!first || first == last)
        return 0;
    const double ms = double(last->fromMs + last->toMs - first->fromMs - first->toMs) / 2;
    return ms > 0 ? (last->seconds - first->seconds) * 1000.0 / ms : 0;
}

QString describe(const QList<TimeReport> &reports)
{
    QStringList parts;
    for (const TimeReport &report : reports)
        parts.append(QStringLiteral("%1 s at %2-%3 ms")
                             .arg(report.seconds)
                             .arg(report.fromMs)
                             .arg(report.toMs));
    return parts.join(QStringLiteral(", "));
}

// Only "m:ss" is accepted: "2:05" gives 125, while "2:5" or a form with hours gives -1.
int shownSeconds(const QString &text)
{
    static const QRegularExpression time(QStringLiteral("^(\\d+):(\\d\\d)$"));
    const QRegularExpressionMatch match = time.match(text);
    return match.hasMatch() ? match.captured(1).toInt() * 60 + match.captured(2).toInt() : -1;
}

// Blocks, iterating its own loop, until the context is ready or has failed. On failure context_
// may stay set but not ready, and askLatencyUs then returns -1.
SinkClock::SinkClock(const QString &recording, const QString &sink, const QElapsedTimer &clock)
    : recording_(recording), sink_(sink), clock_(clock), loop_(pa_mainloop_new())
{
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "vellora-test-sink-clock");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)
            || pa_mainloop_iterate(loop_, 1, nullptr) < 0)
            return;
    }
}

SinkClock::~SinkClock()
{
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_mainloop_free(loop_);
}

qint64 SinkClock::askLatencyUs()
{
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return -1;
    qint64 latency = -1;
    // PulseAudio gives the sink's latency in microseconds. The callback writes only for a real
    // entry, so an unknown sink leaves latency at -1.
    const auto received = [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
        if (eol == 0 && info)
            *static_cast<qint64 *>(userdata) = qint64(info->latency);
    };
    const QByteArray name = sink_.toUtf8();
    pa_operation *operation =
            pa_context_get_sink_info_by_name(context_, name.constData(), received, &latency);
    if (!operation)
        return -1;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
            break;
    }
    pa_operation_unref(operation);
    return latency;
}

// Each origin is the clock time, in µs, that frame 0 of the recording belongs to: the midpoint of
// the look, plus the latency, minus the time of the frames already written after the 44-byte
// header. At 2000000 µs, with latency 50000 and 44100 frames at 44100 Hz, the origin is 1050000.
bool SinkClock::sample()
{
    // A piece of the recording that came during the look leaves it unknown
    // which length the latency goes with: another look. Each takes a
    // millisecond or so, and a piece comes every few tens of them.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const qint64 sizeBefore = QFileInfo(recording_).size();
        const qint64 before = clock_.nsecsElapsed() / 1000;
        const qint64 latency = askLatencyUs();
        const qint64 after = clock_.nsecsElapsed() / 1000;
        if (latency < 0)
            return false;
        if (QFileInfo(recording_).size() != sizeBefore)
            continue;
        const qint64 frames = qMax<qint64>(0, sizeBefore - 44) / 4;
        origins_.append((before + after) / 2 + latency - frames * 1000000 / rate);
        return true;
    }
    return false;
}

// Takes the median origin, the upper one for an even count, so one bad look does not move it. It
// needs at least one successful sample(). With origin 1050000 µs and rate 44100, 3000 ms maps to
// frame 85995.
qint64 SinkClock::frameAt(qint64 ms) const
{
    QList<qint64> sorted = origins_;
    std::sort(sorted.begin(), sorted.end());
    const qint64 origin = sorted.at(sorted.size() / 2);
    return (ms * 1000 - origin) * rate / 1000000;
}

} // namespace SteppedTone
} // namespace VelloraTest
