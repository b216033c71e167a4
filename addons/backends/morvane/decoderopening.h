#pragma once

#include "playback/abstractplaybackbackend.h"
#include "graph/audiodecoder.h"

#include <QList>
#include <QString>

struct AudioFormat;
class MorvaneDecoderPlugin;

// One run of the decoder trial for a media. The GUI thread fills in what to
// try, the opening pool runs the trial and writes the outcome, then hands the
// whole to the GUI thread with a queued call (which orders the writes before
// the reads); the pool does not touch it afterwards.
struct DecoderOpening
{
    ~DecoderOpening() { delete decoder; }

    SharedMediaPointer media; // for the GUI thread only
    int mediaId = 0;
    QString location;
    QList<MorvaneDecoderPlugin *> plugins; // in the preferred order
    const AudioFormat *requiredFormat = nullptr;

    AbstractPlaybackBackend::PlayResult result =
            AbstractPlaybackBackend::PlayResultInitializationFailed;
    // The opened decoder, without thread affinity; deleted with the opening
    // unless taken.
    AudioDecoder *decoder = nullptr;
};
