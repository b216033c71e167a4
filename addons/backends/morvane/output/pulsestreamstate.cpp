// The stream state of the PulseAudio output: its transitions and the
// bookkeeping that tells an underrun from the end of the input.
#include "output/pulsestreamstate.h"

void PulseStreamState::opened()
{
    state_ = State::Fresh;
    given_ = 0;
    forgetIndexes();
}

void PulseStreamState::closed()
{
    state_ = State::Closed;
}

void PulseStreamState::flushed()
{
    // What was queued, and where the input ended, went with the flush.
    if (state_ != State::Closed)
        state_ = State::Fresh;
    forgetIndexes();
}

void PulseStreamState::forgetIndexes()
{
    startIndex_ = -1;
    endIndex_ = -1;
    dryIndex_ = -1;
    audioEnd_ = -1;
}

PulseStreamState::RunOut PulseStreamState::written(qint64 bytes, qint64 writeIndex)
{
    given_ += bytes;
    RunOut lost;
    if (state_ == State::Fresh)
        startIndex_ = writeIndex < 0 ? -1 : writeIndex - bytes;
    else if (state_ == State::Dry)
        lost = runOutAt(dryIndex_, writeIndex);
    if (state_ != State::Closed)
        state_ = State::Playing;
    return lost;
}

bool PulseStreamState::ranDry(qint64 at, qint64 writeIndex, RunOut *runOut)
{
    *runOut = RunOut();
    // Played to the end that drain() announced: a run-out exactly there,
    // also when its notice comes after more audio was written; without the
    // indexes, any run-out before more audio comes.
    const bool ending = state_ == State::Ending || state_ == State::Ended;
    const bool atEnd = at >= 0 && endIndex_ >= 0 ? at == endIndex_ : ending;
    // Ran out before the first audio since the start or a flush: nothing
    // was queued.
    const bool nothingQueued =
            state_ == State::Fresh || (at >= 0 && startIndex_ >= 0 && at <= startIndex_);
    if (atEnd) {
        if (state_ == State::Ending)
            state_ = State::Ended;
        return true;
    }
    if (nothingQueued || state_ == State::Closed)
        return false;
    if (at >= 0 && writeIndex > at) {
        // The notice came late: the audio after the run-out is written.
        *runOut = runOutAt(at, writeIndex);
    } else {
        state_ = State::Dry;
        dryIndex_ = at;
    }
    return false;
}

PulseStreamState::RunOut PulseStreamState::endAnnounced(qint64 endIndex)
{
    RunOut lost;
    // Ran out before the end: the audio up to the end came late.
    if (state_ == State::Dry && (dryIndex_ < 0 || endIndex < 0 || dryIndex_ < endIndex))
        lost = runOutAt(dryIndex_, endIndex);
    endIndex_ = endIndex;
    if (state_ != State::Closed)
        state_ = State::Ending;
    return lost;
}

void PulseStreamState::setAudioEndsAfter(qint64 bytes)
{
    audioEnd_ = bytes < 0 ? -1 : given_ + bytes;
}

PulseStreamState::RunOut PulseStreamState::runOutAt(qint64 at, qint64 writeIndex) const
{
    // Everything after `at` up to the write index was given later.
    if (at < 0 || writeIndex < at)
        return { RunOut::Unknown, 0 };
    const qint64 given = qMax<qint64>(0, given_ - (writeIndex - at));
    // All the audio had been played: the sink ran dry in the silence after
    // it, which delays nothing still to come.
    if (audioEnd_ >= 0 && given >= audioEnd_)
        return { RunOut::InSilence, given - audioEnd_ };
    return { RunOut::AfterByte, given };
}
