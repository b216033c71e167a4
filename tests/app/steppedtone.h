// A file of one-second tone steps, made in every format the player plays,
// and a recording of it mapped back to positions in the file: the window
// tests hear with it where a playback is, how fast it goes and where a seek
// lands.

#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// PulseAudio's, for SinkClock.
struct pa_context;
struct pa_mainloop;

namespace VelloraTest {

// Second n of the file is a sine of 300 + 30 n Hz at half scale, 44.1 kHz
// stereo; the phase runs on across the steps, so only the change of pitch
// marks where a second begins.
namespace SteppedTone {

constexpr int rate = 44100;
constexpr int seconds = 60;
int frequency(int second);

// One way of storing the steps: the format's name and the file's suffix;
// the encoder that makes it from the WAV file is the one the audio fixtures
// are made with. Every format of the fixtures that the collection lists.
struct Format
{
    const char *name;
    const char *suffix;
};
extern const Format formats[10];

// The title a file of that format is tagged with, which the track list
// shows.
QString title(const Format &format);

// Writes the steps as a 16-bit WAV file; false when it cannot be written.
bool writeWave(const QString &path);
// Encodes the WAV file into `folder`, tagged with the format's title; the
// new file's path, or an empty string with the encoder's message.
QString encode(const QString &wave, const Format &format, const QString &folder);

// A stretch of a recording where one step sounds alone without a break, or
// (second -1) where nothing sounds: frames of the recording, end excluded.
struct Run
{
    int second;
    qint64 start;
    qint64 end;
    qint64 frames() const { return end - start; }
};

// The stretches of a recording (a WAV file that parec wrote), in order. A
// change of step falls between two of them; the few milliseconds around it
// where two pitches mix belong to neither. Empty when the file cannot be
// read.
QList<Run> runsOfRecording(const QString &path);
QString describe(const QList<Run> &runs);

// The sounding stretches that follow one another within the file: each one
// the step after the one before. A break in that line (a seek, or a second
// skipped or played again) starts a new passage. Silence between two steps
// belongs to the passage; it delays the file without moving in it.
struct Passage
{
    QList<Run> runs;
    // The silence heard between its steps, in frames.
    qint64 silentFrames = 0;
    int firstSecond() const { return runs.first().second; }
    int lastSecond() const { return runs.last().second; }
    // The position in the file where it starts and where it ends, in frames
    // of the file; exact where the passage holds a change of step, which
    // lies at a whole second of the file. -1 when it holds none.
    qint64 startPosition() const;
    qint64 endPosition() const;
    // Where the changes of step lie in the recording, in its frames: the
    // file is at second firstSecond() + 1 at the first, and one more at each
    // next one.
    QList<qint64> changes() const;
    // The position in the file heard at a frame of the recording, by the
    // nearest change of step; -1 when it holds none.
    qint64 positionAt(qint64 frame) const;
};
QList<Passage> passages(const QList<Run> &runs);
// The silent frames of the recording between two of its frames.
qint64 silenceBetween(const QList<Run> &runs, qint64 from, qint64 to);

// A play time that the program showed or told, in whole seconds, looked at
// between two moments of a clock (a list of the window's items asked for
// and printed, a call of playerctl sent and answered).
struct TimeReport
{
    int seconds;
    qint64 fromMs;
    qint64 toMs;
};

// When the file's start would have been heard, by the clock, if every
// report is true: a report of s seconds says that the heard position lay in
// [s, s + 1) at some moment between its two times (0 s also before the first
// sound). `earliestMs` and `latestMs` bound the starts that fit every report
// exactly; reports that agree leave earliestMs >= latestMs, within the
// tolerance their lag needs.
struct StartFit
{
    qint64 latestMs;
    qint64 earliestMs;
    bool fits(qint64 toleranceMs) const { return latestMs - toleranceMs <= earliestMs; }
};
StartFit fitStart(const QList<TimeReport> &reports);
// How fast the reported time ran against the clock between the first and
// the last report past 0 s; 0 when fewer than two.
double rateOf(const QList<TimeReport> &reports);
QString describe(const QList<TimeReport> &reports);
// The whole seconds of a play time as the window shows it ("m:ss"); -1 when
// the text is no such time.
int shownSeconds(const QString &text);

// The sink's clock against the test's: which frame of a recording of the
// sink the sink plays at a moment. The sink mixes ahead of what it plays by
// its latency, and the recording gets what it mixed at once: the frame it
// plays at a moment is the recording's length then, less its latency then.
// Each sample takes one look at both. The latency is asked over a connection
// of the test's own, kept open: a look through a new client (pactl) takes
// tens of milliseconds on a busy machine, in which the recording always grows.
class SinkClock
{
public:
    SinkClock(const QString &recording, const QString &sink, const QElapsedTimer &clock);
    ~SinkClock();
    SinkClock(const SinkClock &) = delete;
    SinkClock &operator=(const SinkClock &) = delete;
    // Looks once; false when the sink's latency cannot be read.
    bool sample();
    // Forgets the samples: a sink that rewinds may have handed on to the
    // recording what it mixed again afterwards, and the recording's frames
    // then stand for later times than before.
    void clear() { origins_.clear(); }
    bool hasSamples() const { return !origins_.isEmpty(); }
    // The frame of the recording that the sink played at that time of the
    // clock, by the samples since the last clear().
    qint64 frameAt(qint64 ms) const;

private:
    // The sink's latency as the server tells it now, in microseconds; -1
    // when it cannot.
    qint64 askLatencyUs();

    QString recording_;
    QString sink_;
    const QElapsedTimer &clock_;
    // The clock's time of the recording's frame 0, by each sample, in
    // microseconds.
    QList<qint64> origins_;
    pa_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
};

} // namespace SteppedTone

} // namespace VelloraTest
