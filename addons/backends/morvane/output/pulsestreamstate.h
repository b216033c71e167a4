#pragma once

#include <QtGlobal>

// Where an output's PulseAudio stream stands between the calls that change
// it, and what each event makes of it. It makes no server call: the output
// makes them and tells it what happened, with the stream's byte indexes as
// the server gave them (-1 where it could not tell).
//
// States and transitions (any state but Closed goes to Fresh on flushed(),
// and every state to Closed on closed()):
//
//   Closed  --opened-->                          Fresh
//   Fresh   --written-->                         Playing   (a restart)
//   Playing --ranDry, audio still to come-->     Dry
//   Playing --endAnnounced-->                    Ending
//   Dry     --written-->                         Playing   (reports the run-out)
//   Dry     --endAnnounced-->                    Ending    (reports it, if before the end)
//   Ending  --ranDry at the announced end-->     Ended
//   Ending  --ranDry before it-->                Dry
//   Ending, Ended --written-->                   Playing
//
// A run-out in Fresh (nothing written since the start or a flush), or at or
// before the first audio since then (its notice came late), lost nothing and
// changes nothing; so does one whose notice comes after more audio was
// written already (it is reported at once). What a restart means for the
// output: the audio plays at once, without waiting for the pre-buffer, and
// the index of its first byte is where running dry starts to lose audio.
//
// Threads: none of its own. The output changes it only under the main-loop
// lock, from the playback thread or from PulseAudio's callbacks.
class PulseStreamState
{
public:
    enum class State { Closed, Fresh, Playing, Dry, Ending, Ended };

    // What a run-out lost, for the log.
    struct RunOut
    {
        enum Kind {
            None, // nothing to report
            Unknown, // audio came after it; where is not known
            InSilence, // `bytes` into the silence after the audio (see setAudioEndsAfter())
            AfterByte, // after the first `bytes` given: audio still to come was late
        };
        Kind kind = None;
        qint64 bytes = 0;
    };

    State state() const { return state_; }
    // Bytes given to the stream since it opened.
    qint64 given() const { return given_; }

    void opened();
    void closed();
    void flushed();

    // `bytes` more were written; the server's write index is `writeIndex`
    // after them. In Fresh, the index should be asked of the server afresh:
    // after a flush the client library may still count what was dropped.
    // Returns the run-out that the write shows to have lost audio.
    RunOut written(qint64 bytes, qint64 writeIndex);

    // The server found the stream empty at its read index `at`, when its
    // write index was `writeIndex`. Returns whether that is the end that
    // endAnnounced() said (no underrun), and reports in `runOut` a loss it
    // shows already.
    bool ranDry(qint64 at, qint64 writeIndex, RunOut *runOut);

    // drain(): nothing follows what was written so far, which ends at the
    // write index `endIndex`. Returns a run-out before that end.
    RunOut endAnnounced(qint64 endIndex);

    // Of what is given from now on, the first `bytes` are audio and the rest
    // silence; -1: all of it is audio.
    void setAudioEndsAfter(qint64 bytes);

private:
    // The run-out at index `at`, with audio given up to the write index
    // `writeIndex` after it.
    RunOut runOutAt(qint64 at, qint64 writeIndex) const;
    void forgetIndexes();

    State state_ = State::Closed;
    qint64 given_ = 0;
    // Where the first write since the start or the last flush went.
    qint64 startIndex_ = -1;
    // The write index at the last drain(), kept until a flush: a run-out
    // exactly there is the end, even when more was written since.
    qint64 endIndex_ = -1;
    // In Dry: where the stream ran out.
    qint64 dryIndex_ = -1;
    // In bytes given: where the audio ends and silence follows; -1 when all is
    // audio.
    qint64 audioEnd_ = -1;
};
